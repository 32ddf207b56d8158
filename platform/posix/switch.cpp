/* switch.cpp -- the switch between the stacks of two user-mode threads:
 * a new stack laid out for the native switch (switch_native.cpp, x86-64
 * and AArch64), and the portable switch for every other processor
 * (_setjmp/_longjmp for every switch, after switch_ucontext.cpp entered
 * the new stack once). */

/* The checked longjmp of _FORTIFY_SOURCE refuses a jump to another stack. */
#undef _FORTIFY_SOURCE

#include "posix_internal.h"

#include <setjmp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

int portable_switch = !HAVE_NATIVE_SWITCH;

int native_switch_available(void) { return HAVE_NATIVE_SWITCH; }

#if HAVE_NATIVE_SWITCH && defined(__x86_64__)
#define SAVED_WORDS 6   /* what quombax_switch_stacks pushes (switch_native.cpp) */
#elif HAVE_NATIVE_SWITCH && defined(__aarch64__)
#define SAVED_WORDS 20
#endif

#if HAVE_NATIVE_SWITCH
static void prepare_native(SwitchContext *context, char *stack, size_t size, void (*entry)(void)) {
    uintptr_t top = ((uintptr_t)(stack + size)) & ~(uintptr_t)15;
    void **sp = (void **)top;
#if defined(__x86_64__)
    *--sp = 0;               /* the entry's return address: it never returns */
    *--sp = (void *)entry;   /* where the first switch returns to */
    sp -= SAVED_WORDS;
    memset(sp, 0, SAVED_WORDS * sizeof *sp);
#else
    sp -= SAVED_WORDS;
    memset(sp, 0, SAVED_WORDS * sizeof *sp);
    sp[11] = (void *)entry;  /* x30: where the first switch returns to */
#endif
    context->sp = sp;
}

/* The portable switch's entry, where a native switch serves: set only by
 * the test hook use_portable_switch, so that the program itself takes no
 * ucontext call. */
void (*portable_prepare)(SwitchContext *context, char *stack, size_t size, void (*entry)(void));

void context_prepare(SwitchContext *context, char *stack, size_t size, void (*entry)(void)) {
    if (portable_switch && portable_prepare) portable_prepare(context, stack, size, entry);
    else prepare_native(context, stack, size, entry);
}
#else
void context_prepare(SwitchContext *context, char *stack, size_t size, void (*entry)(void)) {
    prepare_portable(context, stack, size, entry);
}
#endif

void portable_context_switch(SwitchContext *from, SwitchContext *to) {
    if (_setjmp(from->env) == 0) _longjmp(to->env, 1);
}
