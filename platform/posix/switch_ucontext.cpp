/* switch_ucontext.cpp -- the portable switch's way into a new stack:
 * entered once through ucontext, its first procedure keeps its place with
 * _setjmp and jumps back at once; every switch after that is a
 * _setjmp/_longjmp (switch.cpp). Where the native switch serves (x86-64
 * and AArch64), only the tests take this path, through use_portable_switch,
 * so that the program itself imports no ucontext call (musl has none). */

/* macOS declares the ucontext calls only to programs that ask for the
 * X/Open interface, before any header. */
#if defined(__APPLE__) && !defined(_XOPEN_SOURCE)
#define _XOPEN_SOURCE 700
#endif

/* The checked longjmp of _FORTIFY_SOURCE refuses a jump to another stack. */
#undef _FORTIFY_SOURCE

#include "posix_internal.h"

#include <setjmp.h>
#include <stdlib.h>
#include <ucontext.h>

static SwitchContext *entering;
static void (*entering_entry)(void);
static jmp_buf *entering_back;

static void portable_first_procedure(void) {
    SwitchContext *context = entering;
    void (*entry)(void) = entering_entry;
    if (_setjmp(context->env) == 0) _longjmp(*entering_back, 1);
    entry();
    abort(); /* the entry procedure switches away for good, never returns */
}

void prepare_portable(SwitchContext *context, char *stack, size_t size, void (*entry)(void)) {
    ucontext_t here, there;
    getcontext(&there);
    there.uc_stack.ss_sp = stack;
    there.uc_stack.ss_size = size;
    there.uc_link = 0;
    makecontext(&there, portable_first_procedure, 0);
    jmp_buf back;
    entering = context;
    entering_entry = entry;
    entering_back = &back;
    if (_setjmp(back) == 0) swapcontext(&here, &there);
}

void use_portable_switch(int on) {
#if HAVE_NATIVE_SWITCH
    portable_prepare = on ? prepare_portable : 0;
    portable_switch = on;
#else
    (void)on; /* the portable switch is the only one */
#endif
}
