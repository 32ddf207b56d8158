/* console_terminal.cpp -- the real terminal behind the POSIX console: raw
 * keys, its size, the program's messages below the screen, and the
 * terminal put back as it was on every way out (normal end, ExitProcess
 * after a failure, a return from main, and every signal whose default
 * action ends the process: signals.cpp calls in here), with bounded
 * writes. Only the foreground process group touches the terminal: Ctrl-Z
 * gives it back before stopping, and a run continued in the foreground
 * takes it again and redraws.
 *
 * Divisions, in order:
 *  - writing to the terminal: bounded on the way out, frames dropped in
 *    the background;
 *  - its size and its character set;
 *  - giving the terminal back and taking it again, safe in a signal handler;
 *  - messages on standard output;
 *  - start (console_initialize, open_terminal) and end (console_shutdown,
 *    console_test_mode). */
#include "console_internal.h"
#include "system_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

ConsoleState console;
std::atomic<int> console_ready;
SignalFlags signal_flags;
TerminalState terminal;


int on_main_thread(void) {
    return console_ready.load(std::memory_order_acquire) && pthread_equal(pthread_self(), console.main_thread) &&
           on_first_user_thread();
}

/* Our process group owns the terminal (or fd is no controlling terminal,
 * where no other group can own it). Safe in a signal handler. */
int terminal_in_foreground(int fd) {
    pid_t group = tcgetpgrp(fd);
    return group < 0 || group == getpgrp();
}

/* Writes within the way out's one second: non-blocking, waiting for room
 * only until then; what does not fit is dropped. Safe in a signal handler. */
static void write_bounded(const char *data, size_t size) {
    if (terminal.way_out_fd < 0) return;
    if (!signal_flags.deadline_set) {
        clock_gettime(CLOCK_MONOTONIC, &terminal.leave_deadline);
        terminal.leave_deadline.tv_sec += WAY_OUT_SECONDS;
        signal_flags.deadline_set = 1;
    }
    write_all(terminal.way_out_fd, data, size, &terminal.leave_deadline);
}

/* Waits for room as long as it takes; a terminal that is gone shows
 * nothing more. */
void write_terminal(const char *data, size_t size) {
    if (signal_flags.leaving) return write_bounded(data, size);
    write_all(terminal_fd, data, size, NULL);
}

/* Writes a frame of the screen, while the run is in the foreground: a run
 * that another process group's job control put in the background (Ctrl-Z,
 * then bg, while the frame waited for room) drops the rest of it, so that
 * nothing of the screen lands among the shell's lines. 0 when dropped:
 * the next frame redraws the whole screen. */
int write_screen(const char *data, size_t size) {
    if (signal_flags.leaving || terminal.screen_fd < 0) {
        write_terminal(data, size);
        return 1;
    }
    if (terminal.frame_cut && terminal_in_foreground(terminal_fd)) {
        terminal.frame_cut = 0;
        if (!write_screen("\x18", 1)) return 0;
    }
    size_t left = size;
    while (left > 0) {
        if (!terminal_in_foreground(terminal_fd)) {
            if (left < size) terminal.frame_cut = 1;
            return 0;
        }
        ssize_t n = write(terminal.screen_fd, data + (size - left), left);
        if (n > 0) {
            left -= (size_t)n;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            struct pollfd writable = {terminal.screen_fd, POLLOUT, 0};
            poll(&writable, 1, -1); /* a signal ends it too: the loop looks again */
        } else if (n == 0 || errno != EINTR) {
            return 1; /* a terminal that is gone shows nothing more */
        }
    }
    return 1;
}

void drain_wake_pipe(void) {
    if (terminal.wake_fd < 0) return;
    char bytes[64];
    while (read(terminal.wake_fd, bytes, sizeof bytes) > 0) {
    }
}

void wake_input(char reason) {
    if (terminal.wake_write_fd >= 0) {
        ssize_t ignored = write(terminal.wake_write_fd, &reason, 1);
        (void)ignored;
    }
}

void query_terminal_size(void) {
    struct winsize size;
    if (ioctl(terminal_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        console.terminal_columns = size.ws_col;
        console.terminal_rows = size.ws_row;
    } else {
        console.terminal_columns = 120;
        console.terminal_rows = 30;
    }
}

static int locale_is_utf8(void) {
    const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char *name : names) {
        const char *value = getenv(name);
        if (!value || !*value) continue;
        return strstr(value, "UTF-8") || strstr(value, "utf-8") || strstr(value, "UTF8") || strstr(value, "utf8");
    }
    return 0;
}

/* ---- Giving the terminal back and taking it again, safe in a signal handler (signals.cpp calls these) ---- */

static size_t append(char *buffer, size_t length, const char *text) {
    while (*text) buffer[length++] = *text++;
    return length;
}

static size_t append_number(char *buffer, size_t length, int value) {
    char digits[12];
    int n = 0;
    do digits[n++] = (char)('0' + value % 10);
    while ((value /= 10) > 0 && n < 11);
    while (n > 0) buffer[length++] = digits[--n];
    return length;
}

/* Leaves the screen to the shell, once for what was drawn: CAN ends any
 * sequence a signal may have cut, then plain characters, default colours,
 * the cursor shown, and the cursor on a fresh line below the screen (or
 * below the messages once they stand there). Only in the foreground. */
void give_back_screen(void) {
    if (!signal_flags.screen_on_terminal) return;
    signal_flags.screen_on_terminal = 0;
    if (!console.output_terminal || !terminal_in_foreground(terminal_fd)) return;
    char buffer[64];
    size_t length = append(buffer, 0, "\x18\x1b(B\x1b[0m\x1b[?25h");
    if (!console.frozen && signal_flags.park_line > 0) {
        length = append(buffer, length, "\x1b[");
        length = append_number(buffer, length, signal_flags.park_line);
        length = append(buffer, length, ";1H\r\n");
    } else if (console.frozen && !signal_flags.message_at_line_start) {
        length = append(buffer, length, "\r\n");
    }
    signal_flags.message_at_line_start = 1;
    write_terminal(buffer, length);
}

void give_back_modes(void) {
    if (signal_flags.raw_active && terminal_in_foreground(0)) tcsetattr(0, TCSANOW, &terminal.saved_termios);
    signal_flags.raw_active = 0;
}

/* Raw keys again, when they are wanted and the terminal is ours. */
void take_modes(void) {
    if (signal_flags.raw_wanted && !signal_flags.raw_active && terminal_in_foreground(0) &&
        tcsetattr(0, TCSANOW, &terminal.raw_termios) == 0)
        signal_flags.raw_active = 1;
}

/* The whole way back, at the end: the screen, the title we pushed, the
 * modes; each only if it is ours to give back, so never twice. */
void restore_terminal(void) {
    signal_flags.leaving = 1;
    give_back_screen();
    if (signal_flags.title_pushed && console.output_terminal && terminal_in_foreground(terminal_fd)) {
        signal_flags.title_pushed = 0;
        write_terminal("\x1b[23;0t", 7);
    }
    give_back_modes();
}

/* Raw keys from the main thread, with the signals held off meanwhile so
 * that no handler sees the mode half set. */
void take_terminal_modes(void) {
    if (!signal_flags.raw_wanted || signal_flags.raw_active) return;
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    take_modes();
    pthread_sigmask(SIG_SETMASK, &previous, NULL);
}

/* ---- Messages on standard output ---- */

/* A message on the terminal: the first one puts the screen's last frame
 * up, moves below the screen and stops the drawing, so the message stands
 * whole above the prompt. In the background it is only written. */
static void show_message(const char *data, size_t size) {
    if (!console.frozen) {
        if (terminal_in_foreground(terminal_fd)) {
            present_screen();
            give_back_screen();
        }
        console.frozen = 1;
    }
    write_terminal(data, size);
    signal_flags.message_at_line_start = data[size - 1] == '\n';
    signal_flags.screen_on_terminal = 1;
}

/* Standard output, while it is the terminal, goes through here. Messages
 * of other threads wait for the way out. */
static ssize_t stdout_to_terminal(const char *data, size_t size) {
    if (size == 0) return 0;
    if (!on_main_thread()) {
        pthread_mutex_lock(&terminal.message_lock);
        size_t room = sizeof terminal.other_thread_messages - terminal.other_thread_message_length;
        size_t n = size < room ? size : room;
        memcpy(terminal.other_thread_messages + terminal.other_thread_message_length, data, n);
        terminal.other_thread_message_length += n;
        pthread_mutex_unlock(&terminal.message_lock);
        return (ssize_t)size;
    }
    show_message(data, size);
    return (ssize_t)size;
}

/* ---- Start and end ---- */

static void open_terminal(void);

/* The handlers come first, for every run (a piped one too), so that no
 * signal finds the terminal raw without them. */
void console_initialize(void) {
    console.main_thread = pthread_self();
    console.terminal_columns = SCREEN_COLUMNS;
    console.terminal_rows = SCREEN_ROWS;
    screen_reset();
    if (!console.test_mode) {
        install_fatal_handlers();
        open_terminal();
    }
    console_ready.store(1, std::memory_order_release);
}

/* Standard input and output as terminals: raw keys, job control, size. */
static void open_terminal(void) {
    console.input_terminal = isatty(0) && tcgetattr(0, &terminal.saved_termios) == 0;
    console.output_terminal = isatty(1);
    if (!console.input_terminal && !console.output_terminal) return;

    int fds[2];
    if (open_wake_pipe(fds) == 0) {
        terminal.wake_fd = fds[0];
        terminal.wake_write_fd = fds[1];
    }
    if (console.output_terminal) {
        /* The terminal opened anew, non-blocking for the way out only. */
        const char *name = ttyname(1);
        if (name) terminal.way_out_fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (terminal.way_out_fd < 0)
            terminal.way_out_fd = open("/dev/tty", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        query_terminal_size();
        console.utf8 = locale_is_utf8();
        capture_stdout(stdout_to_terminal);
        struct stat way_out, output;
        if (terminal.way_out_fd >= 0 && fstat(terminal.way_out_fd, &way_out) == 0 && fstat(terminal_fd, &output) == 0 &&
            S_ISCHR(way_out.st_mode) && way_out.st_rdev == output.st_rdev)
            terminal.screen_fd = terminal.way_out_fd;
        install_resize_handler();
    }
    install_job_control_handlers();
    atexit(console_shutdown);
    if (console.input_terminal) {
        /* Raw keys: no echo, no line editing, Enter as CR, no flow
         * control; Ctrl-C, Ctrl-\ and Ctrl-Z keep their signals. Set only
         * while the process is in the foreground. */
        terminal.raw_termios = terminal.saved_termios;
        terminal.raw_termios.c_iflag &= ~(tcflag_t)(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
        terminal.raw_termios.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
        terminal.raw_termios.c_cc[VMIN] = 1;
        terminal.raw_termios.c_cc[VTIME] = 0;
        signal_flags.raw_wanted = 1;
        take_terminal_modes();
    }
}

void console_before_wait(void) {
    if (!on_main_thread()) return;
    pass_on_captured_stdout();
    present_screen();
}

void console_note_title_pushed(void) { signal_flags.title_pushed = 1; }

/* The way out of a normal end: the last frame, the messages of other
 * threads below it, the terminal given back; bounded like every way out. */
void console_shutdown(void) {
    if (!console_ready.load(std::memory_order_acquire) || console.test_mode || terminal.shutdown_done) return;
    terminal.shutdown_done = 1;
    int main_thread = on_main_thread();
    if (main_thread) {
        fflush(stdout);
        pass_on_captured_stdout();
    }
    signal_flags.leaving = 1;
    if (console.output_terminal) {
        if (main_thread) present_screen();
        pthread_mutex_lock(&terminal.message_lock);
        if (terminal.other_thread_message_length > 0)
            show_message(terminal.other_thread_messages, terminal.other_thread_message_length);
        terminal.other_thread_message_length = 0;
        pthread_mutex_unlock(&terminal.message_lock);
    }
    restore_terminal();
}

void console_test_mode(void) {
    console = ConsoleState();
    console.test_mode = 1;
    console.main_thread = pthread_self();
    console_input_hook = 0;
    screen_reset();
    input_reset();
    console_ready.store(1, std::memory_order_release);
}

/* A message on standard output: the capture of standard output presents
 * the screen before it writes the message below it. */
void console_before_message(void) {}
