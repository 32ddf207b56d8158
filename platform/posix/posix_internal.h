/* posix_internal.h -- what the POSIX files of the portability layer share,
 * each part with the file that provides it: the last error and whole
 * writes and reads of a descriptor (handles.cpp); the switch between
 * stacks (switch.cpp, switch_native.cpp, switch_ucontext.cpp); the file
 * operations behind the handle calls (files.cpp); the control routines
 * (signals.cpp); the console's handles and its way out (console_*.cpp, see
 * console_internal.h). The mechanisms every system shares (the handle
 * table, gathered writes, the threads that take turns, the pipe's slots,
 * the screen's cells) are in ../shared/layer.h. The test hooks are in
 * test_hooks.h. Not for the program. */
#ifndef QUOMBAX_POSIX_INTERNAL_H
#define QUOMBAX_POSIX_INTERNAL_H

#include "../platform.h"
#include "../shared/layer.h"
#include "test_hooks.h"

#include <pthread.h>
#include <time.h>
#include <setjmp.h>
#include <string.h>

/* Errors: sets the thread's last error from errno (keeping errno for its text). */
void set_error_from_errno(int error_number);
/* The running thread's error state. A kernel thread's own; a user-mode
 * thread keeps its copy in its record while another one runs. */
extern QUOMBAX_THREAD_LOCAL DWORD last_error;
extern QUOMBAX_THREAD_LOCAL int last_errno;

/* Nanoseconds from one reading of a clock to a later one. */
static inline long long nanoseconds_between(const struct timespec *from, const struct timespec *to) {
    return (to->tv_sec - from->tv_sec) * 1000000000LL + (to->tv_nsec - from->tv_nsec);
}

/* Writes every byte to fd (a write a signal cut short is made again by the
 * system-call table) and, on a descriptor that does not block, waits for
 * room until deadline
 * (CLOCK_MONOTONIC; NULL: no limit). 1 when all went, else 0 with errno (a
 * write that takes no byte counts as EIO). Safe in a signal handler. */
int write_all(int fd, const void *data, size_t size, const struct timespec *deadline);

/* One read(2) (made again by the system-call table when a signal cut it
 * short); errors as GetLastError. */
BOOL read_fd(int fd, void *data, DWORD count, DWORD *read_count);
/* write_all without a limit; errors as GetLastError. */
BOOL write_fd(int fd, const void *data, DWORD count);

/* The switch between two stacks (switch.cpp); SwitchContext is in shared/layer.h. */
/* Lays out a new stack [stack, stack + size) so that the first switch to
 * it calls entry, which must never return. */
void context_prepare(SwitchContext *context, char *stack, size_t size, void (*entry)(void));
/* The portable switch: a new stack entered once through ucontext
 * (switch_ucontext.cpp), then _setjmp/_longjmp. */
extern int portable_switch;
void portable_context_switch(SwitchContext *from, SwitchContext *to);
void prepare_portable(SwitchContext *context, char *stack, size_t size, void (*entry)(void));
/* Where a native switch serves, the portable one is taken only through
 * the test hook use_portable_switch (test_hooks.h), which sets this; the
 * program never refers to it, so it takes no ucontext call. */
extern void (*portable_prepare)(SwitchContext *context, char *stack, size_t size, void (*entry)(void));
#if (defined(__x86_64__) || defined(__aarch64__)) && defined(__ELF__) /* ELF assemblers: Linux, the BSDs */
#define HAVE_NATIVE_SWITCH 1
extern "C" void quombax_switch_stacks(void **save_sp, void *load_sp);
#else
#define HAVE_NATIVE_SWITCH 0
#endif
/* Keeps the running stack's place in from and goes on where to left off. */
static inline void context_switch(SwitchContext *from, SwitchContext *to) {
#if HAVE_NATIVE_SWITCH
    if (QUOMBAX_LIKELY(!portable_switch)) {
        quombax_switch_stacks(&from->sp, to->sp);
        return;
    }
#endif
    portable_context_switch(from, to);
}

/* File operations behind the generic handle calls (files.cpp); the pipe's
 * and the thread's are in shared/. */
BOOL file_read(LayerObject *object, void *data, DWORD count, DWORD *read);
BOOL file_close(LayerObject *object);
/* instance_locks.cpp: the folder name in folder made with mode 0700 whatever the
 * umask: 0, or -1 with errno. Safe in a signal handler. */
int make_folder_at(int folder, const char *name);
HANDLE file_handle_of(int fd);             /* files.cpp: a file handle, with its gather buffer, for fd */
int lock_now(int fd);                      /* files.cpp: the writer's exclusive flock, not waiting: 0 or errno */
void set_lock_error(int error);            /* files.cpp: a lock another holds is a sharing violation */
/* The program's console control routines, for a signal that ends the
 * process; safe inside a signal handler (signals.cpp). */
void call_ctrl_handlers(int signal_number);
/* SIGPIPE and SIGXFSZ ignored, so that a write to a FIFO whose reader went
 * away, or past the file size limit, fails with EPIPE or EFBIG and is told
 * like any failed write (signals.cpp). */
void ignore_write_signals(void);

/* Console handles and the terminal's restore on the way out (console_screen.cpp,
 * console_input.cpp, console_terminal.cpp). */
int is_console_handle(HANDLE handle);
BOOL console_read_file(HANDLE handle, void *data, DWORD count, DWORD *read);
BOOL console_write_file(HANDLE handle, const void *data, DWORD count, DWORD *written);
void console_shutdown(void);
void console_before_wait(void); /* presents the screen before the program waits */
DWORD console_wait_input(HANDLE handle, DWORD milliseconds); /* WaitForSingleObject on the console input */

#endif
