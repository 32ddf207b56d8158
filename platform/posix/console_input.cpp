/* console_input.cpp -- the console input buffer for the POSIX layer: key
 * records decoded from the terminal's bytes (or injected by the tests with
 * WriteConsoleInputA), the blocking wait on the input handle, and the
 * command interpreter's two commands, "cls" and "pause > NUL".
 *
 * Divisions, in order: the queue of records; keys from the terminal's
 * bytes; the wait on the input handle; the console input calls; standard
 * input read as a file; the two commands. */
#include "console_internal.h"

#include "../key_decoder.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define QUEUE_CAPACITY 256

void (*console_input_hook)(void);

/* The queue of records. Records of one batch (one WriteConsoleInputA call,
 * or one press or one release from the terminal) can be read together; a
 * read never takes records of two batches, so a key's press and its
 * release are always two reads. */
struct QueuedRecord {
    INPUT_RECORD record;
    uint32_t batch;
};

/* The input's whole state. */
struct InputState {
    QueuedRecord queue[QUEUE_CAPACITY];
    int queue_head;
    int queue_count;
    uint32_t next_batch;
    int injected; /* records were injected: the input counts as a console */
    /* Bytes from the terminal that do not make a whole key yet (fewer than
     * KEY_HOLD_MAX between reads), and the decoder's sequence under way. */
    unsigned char terminal_bytes[TERMINAL_READ_BYTES];
    size_t terminal_byte_count;
    KeyDecoder decoder;
    struct timespec last_byte_time;
    int terminal_ended;
};
static InputState input_state;

void input_reset(void) { input_state = InputState(); }

void input_discard_terminal_bytes(void) {
    input_state.terminal_byte_count = 0;
    memset(&input_state.decoder, 0, sizeof input_state.decoder);
}

static int input_available(void) { return console.input_terminal || input_state.injected; }

static int push_record(const INPUT_RECORD *record, uint32_t batch) {
    if (input_state.queue_count == QUEUE_CAPACITY) return 0;
    QueuedRecord *slot = &input_state.queue[(input_state.queue_head + input_state.queue_count) % QUEUE_CAPACITY];
    slot->record = *record;
    slot->batch = batch;
    input_state.queue_count++;
    return 1;
}

static INPUT_RECORD pop_record(void) {
    INPUT_RECORD record = input_state.queue[input_state.queue_head].record;
    input_state.queue_head = (input_state.queue_head + 1) % QUEUE_CAPACITY;
    input_state.queue_count--;
    return record;
}

static void push_key(const DecodedKey *key) {
    if (!key->present) return;
    INPUT_RECORD records[2];
    key_event_records(key, records);
    push_record(&records[0], input_state.next_batch++);
    push_record(&records[1], input_state.next_batch++);
}

static long long ms_since(const struct timespec *then) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return nanoseconds_between(then, &now) / 1000000;
}

/* Decodes what the terminal sent; at_end after the decoder's time-out,
 * which also drops a sequence left unfinished. */
static void decode_terminal_bytes(int at_end) {
    size_t done = 0;
    for (;;) {
        DecodedKey key;
        size_t taken = decode_terminal_key(&input_state.decoder, input_state.terminal_bytes + done,
                                           input_state.terminal_byte_count - done, at_end, &key);
        if (taken == 0) break;
        push_key(&key);
        done += taken;
    }
    memmove(input_state.terminal_bytes, input_state.terminal_bytes + done, input_state.terminal_byte_count - done);
    input_state.terminal_byte_count -= done;
}

/* Keys are taken from the terminal only while it shows the screen: not
 * while the terminal is too small (keys wait there until it is large
 * enough), nor while another process group has it (a read would stop the
 * program). */
static int terminal_keys_wanted(void) {
    if (!console.input_terminal || input_state.terminal_ended) return 0;
    if (console.output_terminal && terminal_too_small()) return 0;
    return terminal_in_foreground(0);
}

/* Milliseconds until the decoder's time-out, or -1 when it waits for nothing. */
static long long decoder_wait_left(void) {
    int wait = key_decoder_wait_ms(&input_state.decoder, input_state.terminal_byte_count);
    if (wait == 0) return -1;
    long long left = wait - ms_since(&input_state.last_byte_time);
    return left > 0 ? left : 0;
}

/* Takes the bytes the terminal has now, without waiting, as far as the
 * queue has room for their keys; after the decoder's time-out, a lone
 * Escape is a key and an unfinished sequence is dropped. */
static void read_terminal(void) {
    if (!terminal_keys_wanted()) return;
    for (;;) {
        size_t room = sizeof input_state.terminal_bytes - input_state.terminal_byte_count;
        if (input_state.queue_count + 2 * (int)room > QUEUE_CAPACITY) break;
        struct pollfd readable = {0, POLLIN, 0};
        if (poll(&readable, 1, 0) <= 0) break;
        ssize_t n = read(0, input_state.terminal_bytes + input_state.terminal_byte_count, room);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        if (n <= 0) {
            input_state.terminal_ended = 1; /* hung up */
            break;
        }
        input_state.terminal_byte_count += (size_t)n;
        clock_gettime(CLOCK_MONOTONIC, &input_state.last_byte_time);
        decode_terminal_bytes(0);
    }
    if (decoder_wait_left() == 0) decode_terminal_bytes(1);
}

/* Waits in poll() for standard input (fd 0; -1: not for it) and for the
 * wake pipe, up to timeout_ms (-1: no limit), then presents the screen
 * again when a resize or a continue came meanwhile, or when redraw asks
 * it. -1 when poll failed (errno tells), else 1 when standard input has
 * bytes or its end, 0 when not. */
static int wait_input_or_wake(int fd, int timeout_ms, int redraw) {
    struct pollfd fds[2];
    fds[0].fd = fd;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    fds[1].fd = terminal.wake_fd;
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    int result = poll(fds, 2, timeout_ms);
    if (result < 0 && errno != EINTR) return -1;
    if (redraw || signal_flags.resize_pending || signal_flags.redraw_pending || (result > 0 && fds[1].revents)) {
        drain_wake_pipe();
        present_screen();
    }
    return result > 0 && fds[0].revents != 0;
}

/* WaitForSingleObject on the console input handle: blocks, with poll(),
 * until a record is there; the screen is presented first and again after
 * every resize and every continue. Fails when no record can come (no
 * terminal, or it hung up). The poll wakes only for a byte, a signal, the
 * caller's time-out or the decoder's (at least ESCAPE_WAIT_MS); in the
 * background also every BACKGROUND_CHECK_MS, to see whether the run was
 * put in the foreground (fg sends no signal to a running job). */
DWORD console_wait_input(HANDLE handle, DWORD milliseconds) {
    console_ensure_init();
    if (!is_console_input(handle)) return WAIT_OBJECT_0;
    console_before_wait();
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (input_state.queue_count > 0) return WAIT_OBJECT_0;
        if (!console.input_terminal) {
            if (console_input_hook) {
                console_input_hook();
                if (input_state.queue_count > 0) return WAIT_OBJECT_0;
            }
            SetLastError(ERROR_HANDLE_EOF);
            return WAIT_FAILED;
        }
        take_terminal_modes();
        read_terminal();
        if (input_state.queue_count > 0) return WAIT_OBJECT_0;
        if (input_state.terminal_ended) {
            SetLastError(ERROR_HANDLE_EOF);
            return WAIT_FAILED;
        }
        long long left = -1;
        if (milliseconds != INFINITE) {
            left = (long long)milliseconds - ms_since(&start);
            if (left <= 0) return WAIT_TIMEOUT;
        }
        int keys_wanted = terminal_keys_wanted();
        int background = !terminal_in_foreground(0);
        long long wake_in = background ? BACKGROUND_CHECK_MS : keys_wanted ? decoder_wait_left() : -1;
        if (wake_in >= 0) {
            if (wake_in < 1) wake_in = 1;
            if (left < 0 || wake_in < left) left = wake_in;
        }
        if (wait_input_or_wake(keys_wanted ? 0 : -1, (int)left, background) < 0) {
            SetLastError(ERROR_READ_FAULT);
            return WAIT_FAILED;
        }
    }
}

BOOL GetConsoleMode(HANDLE handle, LPDWORD mode) {
    console_ensure_init();
    int console_there = is_console_input(handle) ? input_available() : is_console_handle(handle) && output_is_console();
    if (!console_there) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (mode) *mode = is_console_input(handle) ? 0x0007 : screen_output_mode();
    return TRUE;
}

static BOOL no_input(HANDLE handle) {
    if (is_console_input(handle) && input_available()) return FALSE;
    SetLastError(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL GetNumberOfConsoleInputEvents(HANDLE input, LPDWORD count) {
    console_ensure_init();
    *count = 0;
    if (no_input(input)) return FALSE;
    read_terminal();
    *count = (DWORD)input_state.queue_count;
    return TRUE;
}

BOOL ReadConsoleInputA(HANDLE input, INPUT_RECORD *records, DWORD length, LPDWORD read_count) {
    console_ensure_init();
    *read_count = 0;
    if (no_input(input)) return FALSE;
    if (length == 0) return TRUE;
    if (input_state.queue_count == 0) console_wait_input(input, INFINITE);
    if (input_state.queue_count == 0) {
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    uint32_t batch = input_state.queue[input_state.queue_head].batch;
    DWORD n = 0;
    while (n < length && input_state.queue_count > 0 && input_state.queue[input_state.queue_head].batch == batch)
        records[n++] = pop_record();
    *read_count = n;
    return TRUE;
}

BOOL WriteConsoleInputA(HANDLE input, const INPUT_RECORD *records, DWORD length, LPDWORD written) {
    console_ensure_init();
    *written = 0;
    if (!is_console_input(input)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    input_state.injected = 1;
    uint32_t batch = input_state.next_batch++;
    DWORD n = 0;
    while (n < length && push_record(&records[n], batch)) n++;
    *written = n;
    return TRUE;
}

BOOL FlushConsoleInputBuffer(HANDLE input) {
    console_ensure_init();
    if (no_input(input)) return FALSE;
    if (console.input_terminal) {
        if (terminal_in_foreground(0)) tcflush(0, TCIFLUSH);
        input_discard_terminal_bytes();
    }
    input_state.queue_count = 0;
    return TRUE;
}

/* Standard input that does not block (a pipe its writer set so) has no
 * bytes yet: waits for them, or for its end, as a blocking read would;
 * the screen is presented again after a resize or a continue meanwhile.
 * 0 when it cannot wait. */
static int wait_for_standard_input(void) {
    for (;;) {
        int ready = wait_input_or_wake(0, -1, 0);
        if (ready != 0) return ready > 0;
    }
}

BOOL console_read_file(HANDLE handle, void *data, DWORD count, DWORD *read_count) {
    console_ensure_init();
    if (!is_console_input(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    console_before_wait();
    for (;;) {
        if (read_fd(0, data, count, read_count)) return TRUE;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for_standard_input()) return FALSE;
    }
}

/* "pause > NUL": one key press, with no prompt. From a console, the first
 * press record (keys typed during the run count); otherwise one byte of
 * standard input, or its end. */
static void wait_for_one_key(void) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input_available()) {
        for (;;) {
            if (input_state.queue_count == 0 && console_wait_input(input, INFINITE) != WAIT_OBJECT_0) return;
            INPUT_RECORD record = pop_record();
            if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
        }
    }
    char byte;
    DWORD got = 0;
    console_read_file(input, &byte, 1, &got);
}

int run_console_command(const char *command) {
    console_ensure_init();
    if (strcmp(command, "cls") == 0) {
        screen_clear();
        return 0;
    }
    if (strcmp(command, "pause > NUL") == 0) {
        wait_for_one_key();
        return 0;
    }
    SetLastError(ERROR_NOT_SUPPORTED); /* nothing is handed to a shell */
    return -1;
}
