/* console_internal.h -- what the files of the POSIX console share: the
 * screen buffer (console_screen.cpp), its presentation on the terminal
 * (console_render.cpp), the terminal's modes, messages and the way out
 * (console_terminal.cpp), the signal handlers (signals.cpp), and the input
 * records (console_input.cpp). Each
 * keeps its state in one record. Everything here belongs to the main
 * thread, except the flags that signal handlers set (SignalFlags). */
#ifndef QUOMBAX_CONSOLE_INTERNAL_H
#define QUOMBAX_CONSOLE_INTERNAL_H

#include "posix_internal.h"

#include <atomic>
#include <signal.h>
#include <termios.h>

/* The smallest terminal the screen fits in. */
#define MIN_TERMINAL_COLUMNS 119
#define MIN_TERMINAL_ROWS 22

struct ConsoleState {
    int test_mode;        /* console_test_mode(): no terminal at all */
    int input_terminal;   /* standard input is a terminal, in raw mode */
    int output_terminal;  /* standard output is a terminal: the screen is drawn */
    int utf8;             /* the terminal takes UTF-8 (else DEC line drawing) */
    int frozen;           /* a message was printed below the screen: no more drawing */
    int terminal_columns = SCREEN_COLUMNS;
    int terminal_rows = SCREEN_ROWS;
    pthread_t main_thread = pthread_t();
};
extern ConsoleState console;
/* Set once the state above is complete (by the main thread, on its first
 * console call); other threads read it before they look at the state. */
extern std::atomic<int> console_ready;

/* The flags that signal handlers set or read (signals.cpp, console_terminal.cpp). */
struct SignalFlags {
    /* Set by signal handlers, read and cleared by the main thread. */
    volatile sig_atomic_t resize_pending;
    volatile sig_atomic_t redraw_pending;
    /* The terminal line (1-based) of the screen's last drawn line: where
     * the way out puts the prompt below. 0 while nothing stands there. */
    volatile sig_atomic_t park_line;
    /* The program's screen stands on the terminal: drawn since the
     * terminal was last given back to the shell (set by the main thread,
     * cleared by the way out and by Ctrl-Z). */
    volatile sig_atomic_t screen_on_terminal;
    volatile sig_atomic_t raw_wanted;    /* keys are read raw while in the foreground */
    volatile sig_atomic_t raw_active;    /* the terminal is in raw mode, set by us */
    volatile sig_atomic_t title_pushed;  /* the way out pops the terminal's own title */
    volatile sig_atomic_t message_at_line_start = 1;
    volatile sig_atomic_t leaving;       /* the program ends: writes are bounded from then on */
    volatile sig_atomic_t deadline_set;  /* the way out's deadline is set */
    std::atomic<int> fatal_signal_taken; /* the first fatal signal restores the terminal */
};
extern SignalFlags signal_flags;

/* The terminal's whole state (console_terminal.cpp). */
struct TerminalState {
    /* The pipe the handlers write to, to wake a waiting poll: its read end
     * (console_input.cpp polls it) and its write end. */
    int wake_fd = -1;
    int wake_write_fd = -1;
    /* The terminal opened a second time, non-blocking: the way out writes
     * through it, so a terminal that takes nothing cannot hold the end. */
    int way_out_fd = -1;
    /* The same descriptor for the screen's frames, where it is the
     * terminal of standard output: a frame that waits for room waits in
     * poll, which every signal cuts short, so that a run continued in the
     * background can drop the rest of it. -1: frames are written to
     * terminal_fd. */
    int screen_fd = -1;
    /* A frame was dropped part way: the next one first ends any escape
     * sequence it cut. */
    int frame_cut = 0;
    struct termios saved_termios = {};
    struct termios raw_termios = {};
    struct timespec leave_deadline = {};
    int shutdown_done = 0;
    /* Messages that a thread other than the main thread printed: shown on
     * the way out, below the screen. */
    pthread_mutex_t message_lock = PTHREAD_MUTEX_INITIALIZER;
    char other_thread_messages[4096] = {};
    size_t other_thread_message_length = 0;
};
extern TerminalState terminal;

/* console_terminal.cpp */
void console_initialize(void);
static inline void console_ensure_init(void) {
    if (!console_ready.load(std::memory_order_acquire)) console_initialize();
}
int on_main_thread(void);
int terminal_in_foreground(int fd);
void take_terminal_modes(void);
void query_terminal_size(void);
void write_terminal(const char *data, size_t size);
int write_screen(const char *data, size_t size);
void drain_wake_pipe(void);
void console_note_title_pushed(void);
/* What the signal handlers call; safe in a signal handler. */
void give_back_screen(void);  /* the screen left to the shell, once for what was drawn */
void give_back_modes(void);   /* the terminal's own modes again */
void take_modes(void);        /* raw keys again, when wanted and the terminal is ours */
void restore_terminal(void);  /* the whole way back, at the end */
void wake_input(char reason);  /* wakes a poll that waits for input */

/* signals.cpp */
void install_fatal_handlers(void);       /* every signal that ends the process */
void install_resize_handler(void);       /* SIGWINCH */
void install_job_control_handlers(void); /* SIGTSTP and SIGCONT */

/* console_screen.cpp (the cells themselves are shared/screen_cells.cpp's) */
int is_console_input(HANDLE handle);
/* The output handle is a console: standard output is the terminal, or the
 * tests read the screen back. */
int output_is_console(void);
DWORD screen_output_mode(void);

/* console_render.cpp */
int terminal_too_small(void);

/* console_input.cpp */
void input_reset(void);
void input_discard_terminal_bytes(void);

#endif
