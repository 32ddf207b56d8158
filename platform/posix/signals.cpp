/* signals.cpp -- the signals of the POSIX layer, in one place: the
 * console control routines' registry (SetConsoleCtrlHandler) and their
 * call on the way out, every handler (the signals that end the process,
 * Ctrl-Z and continue, the terminal's resize) and their installation.
 * The handlers touch only what is safe there: the terminal's restore and
 * its flags (console_terminal.cpp, SignalFlags) and the control routines. */
#include "console_internal.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

/* ---- The console control routines ---- */

/* The routines run inside the signal handler, on the thread it stopped. */
BOOL ctrl_routines_run_beside_program(void) { return FALSE; }

#define MAX_CTRL_HANDLERS 8

static PHANDLER_ROUTINE ctrl_handlers[MAX_CTRL_HANDLERS];
static std::atomic<int> ctrl_handler_count;

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
    console_ensure_init(); /* the signal handlers are in place from here on */
    int count = ctrl_handler_count.load();
    if (add) {
        if (!routine || count == MAX_CTRL_HANDLERS) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        ctrl_handlers[count] = routine;
        ctrl_handler_count.store(count + 1);
        return TRUE;
    }
    for (int i = count - 1; i >= 0; i--) {
        if (ctrl_handlers[i] != routine) continue;
        for (int j = i; j + 1 < count; j++) ctrl_handlers[j] = ctrl_handlers[j + 1];
        ctrl_handler_count.store(count - 1);
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

/* Called from a signal handler: the last registered routine first. */
void call_ctrl_handlers(int signal_number) {
    DWORD event = signal_number == SIGINT ? CTRL_C_EVENT : signal_number == SIGQUIT ? CTRL_BREAK_EVENT
                                                                                    : CTRL_CLOSE_EVENT;
    for (int i = ctrl_handler_count.load() - 1; i >= 0; i--) ctrl_handlers[i](event);
}

/* ---- The handlers ---- */

static void set_default_action(int signal_number) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal_number, &action, NULL);
}

/* Raises the signal from inside its own handler, where it is blocked, so
 * that its action (by then the default one) is taken at once. */
static void raise_now(int signal_number) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, NULL);
    raise(signal_number);
}

/* A signal ends the program with its own default action (core dump, the
 * shell's "Aborted"). A fault raised by an instruction is left to happen
 * again on return; any other signal is raised anew. */
static void end_by_default(int signal_number, const siginfo_t *info) {
    set_default_action(signal_number);
    int fault = signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE || signal_number == SIGILL;
    if (fault && info && info->si_code > 0) return;
    raise_now(signal_number);
    _exit(128 + signal_number);
}

static void on_fatal_signal(int signal_number, siginfo_t *info, void *context) {
    (void)context;
    if (signal_flags.fatal_signal_taken.exchange(1) == 0) {
        restore_terminal();
        call_ctrl_handlers(signal_number);
    }
    end_by_default(signal_number, info);
}

static void install(int signal_number, void (*handler)(int), int flags);

/* Ctrl-Z: the terminal is given back (bounded, as on the way out) before
 * the process stops; continuing takes it again if it is in the foreground. */
static void on_stop_signal(int signal_number) {
    int saved_errno = errno;
    sig_atomic_t was_leaving = signal_flags.leaving;
    signal_flags.leaving = 1;
    signal_flags.deadline_set = 0;
    give_back_screen();
    give_back_modes();
    signal_flags.leaving = was_leaving;
    signal_flags.deadline_set = 0;
    set_default_action(signal_number);
    raise_now(signal_number); /* stops here until SIGCONT */
    install(signal_number, on_stop_signal, SA_RESTART);
    errno = saved_errno;
}

static void on_continue_signal(int signal_number) {
    (void)signal_number;
    int saved_errno = errno;
    take_modes();
    signal_flags.redraw_pending = 1;
    wake_input('c');
    errno = saved_errno;
}

static void on_resize_signal(int signal_number) {
    (void)signal_number;
    int saved_errno = errno;
    signal_flags.resize_pending = 1;
    wake_input('w');
    errno = saved_errno;
}

static void install(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal_number, &action, NULL);
}

/* A signal left as it was found: ignored (nohup, a background job of a
 * script) or handled by someone else (a sanitizer's runtime). */
static int signal_taken_elsewhere(int signal_number) {
    struct sigaction current;
    if (sigaction(signal_number, NULL, &current) != 0) return 1;
    return (current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL;
}

/* The two signals the kernel sends a process for a write it refuses: a
 * FIFO (dagoma0.g, or standard output) whose reader went away, and a write
 * past the file size limit (ulimit -f). Ignored, the write fails with
 * EPIPE or EFBIG instead, and the run tells it in one line, cleans up and
 * ends with status 1, as for a full disk; by default either would end the
 * run without a word. A kill of either is ignored as well: the kernel's
 * signal cannot be told from another process's everywhere. */
void ignore_write_signals(void) {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

/* Every signal whose default action ends the process, but SIGPIPE and
 * SIGXFSZ (ignore_write_signals). */
static const int FATAL_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                                    SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM,   SIGTERM, SIGXCPU,
                                    SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
                                    SIGSTKFLT,
#endif
#ifdef SIGPWR
                                    SIGPWR,
#endif
#ifdef SIGIO
                                    SIGIO,
#endif
};

/* The main thread's handlers run on a stack of their own, so a stack
 * overflow still restores the terminal. */
static char signal_stack[64 * 1024];

void install_fatal_handlers(void) {
    ignore_write_signals();
    stack_t current;
    if (sigaltstack(NULL, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t stack;
        memset(&stack, 0, sizeof stack);
        stack.ss_sp = signal_stack;
        stack.ss_size = sizeof signal_stack;
        sigaltstack(&stack, NULL);
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fatal_signal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int signal_number : FATAL_SIGNALS)
        if (!signal_taken_elsewhere(signal_number)) sigaction(signal_number, &action, NULL);
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++)
        if (!signal_taken_elsewhere(signal_number)) sigaction(signal_number, &action, NULL);
#endif
}

/* The terminal's size, followed while standard output is the terminal. */
void install_resize_handler(void) { install(SIGWINCH, on_resize_signal, SA_RESTART); }

/* Ctrl-Z (unless someone else took it) and the continue after it. */
void install_job_control_handlers(void) {
    if (!signal_taken_elsewhere(SIGTSTP)) install(SIGTSTP, on_stop_signal, SA_RESTART);
    install(SIGCONT, on_continue_signal, SA_RESTART);
}
