/* test_hooks.h -- the POSIX layer's test hooks, in one place: what the
 * tests may set or call to drive the console, time and the stack switch
 * without a terminal, a clock or a second machine, and what they need to
 * know of the build. The program itself never refers to any of them. */
#ifndef QUOMBAX_TEST_HOOKS_H
#define QUOMBAX_TEST_HOOKS_H

#include "../platform.h"

/* The sanitizer the build has, as g++ or clang tells it: QUOMBAX_ASAN
 * (AddressSanitizer), QUOMBAX_TSAN (ThreadSanitizer), and QUOMBAX_SANITIZED
 * for either. Here rather than in posix_internal.h so that the tests can
 * ask without the layer's internals. */
#if defined(__SANITIZE_ADDRESS__)
#define QUOMBAX_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define QUOMBAX_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(QUOMBAX_ASAN)
#define QUOMBAX_ASAN 1
#endif
#if __has_feature(thread_sanitizer) && !defined(QUOMBAX_TSAN)
#define QUOMBAX_TSAN 1
#endif
#endif
#if defined(QUOMBAX_ASAN) || defined(QUOMBAX_TSAN)
#define QUOMBAX_SANITIZED 1
#endif

/* The console (console_terminal.cpp): forgets the screen, the input
 * records and the injection, and treats neither standard input nor
 * standard output as a terminal from then on. The tests call it before
 * they use the console. */
void console_test_mode(void);

/* The console input (console_input.cpp): when set, a wait or a blocking
 * read on the console input that finds no record calls it first; it may
 * inject records with WriteConsoleInputA. Used while standard input is no
 * terminal. */
extern void (*console_input_hook)(void);

/* Time (thread.cpp): when set, Sleep calls it instead of sleeping, and only
 * lets the other user-mode threads take their turn. */
extern void (*sleep_hook)(DWORD milliseconds);

/* The system calls (system_calls.cpp): when set, every call of the table
 * asks it first with its SystemCall number; it answers 0 to make the
 * call, an errno to fail it, or SYSTEM_CALL_SHORT to cut a read or write
 * short (system_calls.h). */
extern int (*system_call_hook)(int call);

/* The stack switch (switch.cpp, switch_ucontext.cpp): whether the native
 * switch serves on this machine, and the portable one taken instead (on:
 * 1) or not; changed only while no user-mode thread but the caller exists. */
int native_switch_available(void);
void use_portable_switch(int on);

#endif
