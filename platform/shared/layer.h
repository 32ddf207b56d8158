/* layer.h -- the mechanisms that the portability layer has in plain C++,
 * the same code on every system, and the calls each system's edge gives
 * them (platform/posix/ and platform/win/):
 *  - the handle table and the dispatch of ReadFile, WriteFile and
 *    CloseHandle on it (objects.cpp);
 *  - a file's writes gathered in a 256 KiB buffer (gathered_writes.cpp);
 *  - user-mode threads that take turns on one kernel thread, and the waits
 *    that let the other one run (turns.cpp);
 *  - the pipe between two such threads, one slot for each direction
 *    (pipe_slots.cpp);
 *  - the console's screen as a buffer of cells, presented in frames
 *    (screen_cells.cpp).
 * On POSIX these are the layer's own calls; on Windows platform.h sends the
 * program's calls of the same names here, and the edge calls the system.
 * Not for the program. */
#ifndef QUOMBAX_LAYER_H
#define QUOMBAX_LAYER_H

#include "../platform.h"

#include <atomic>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Compiler idioms, named once (g++ and clang, mingw-w64 among them). */
#define QUOMBAX_LIKELY(condition) __builtin_expect(!!(condition), 1)
#define QUOMBAX_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#define QUOMBAX_NOINLINE __attribute__((noinline))
/* Runs before main, and before the constructors of the program's files. */
#define QUOMBAX_AT_START __attribute__((constructor))
/* A vector of bytes bytes of the element type it follows. */
#define QUOMBAX_VECTOR(bytes) __attribute__((vector_size(bytes)))
/* A variable of each kernel thread. Not thread_local: another file's access
 * to an extern thread_local goes through a call that checks for a dynamic
 * initializer (g++ cannot see there is none); __thread is one load. */
#define QUOMBAX_THREAD_LOCAL __thread

/* A lock for the few tables that kernel threads share (the handles, the
 * pipes, the threads, the gather buffers): taken for a few instructions,
 * never across a wait, so a spin is all it needs. */
struct LayerLock {
    std::atomic_flag taken = ATOMIC_FLAG_INIT;
};
static inline void lock_layer(LayerLock *lock) {
    while (lock->taken.test_and_set(std::memory_order_acquire)) {
    }
}
static inline void unlock_layer(LayerLock *lock) { lock->taken.clear(std::memory_order_release); }

/* ---- The handle table (objects.cpp) ---- */

enum ObjectKind {
    OBJECT_FREE = 0,
    OBJECT_FILE,
    OBJECT_PIPE_SERVER,
    OBJECT_PIPE_CLIENT,
    OBJECT_THREAD,
};

struct PipeSlot;

/* A HANDLE of the layer is the address of one of these. */
struct LayerObject {
    int kind;
    int fd;                   /* OBJECT_FILE on POSIX: the descriptor */
    HANDLE system_handle;     /* OBJECT_FILE on Windows: the system's handle */
    int write_buffer;         /* OBJECT_FILE: index of its gather buffer, or -1 */
    int pipe;                 /* OBJECT_PIPE_*: index of the pipe instance */
    int thread;               /* OBJECT_THREAD: index of the thread record */
    PipeSlot *reads;          /* OBJECT_PIPE_*: the direction this end reads */
    PipeSlot *writes;         /* OBJECT_PIPE_*: the direction this end writes */
};

LayerObject *object_from_handle(HANDLE handle, int kind);
LayerObject *any_object(HANDLE handle); /* 0 for a handle outside the table */
HANDLE allocate_object(int kind);
void release_object(HANDLE handle);
/* WriteFile, ReadFile and CloseHandle on any handle. */
BOOL write_handle(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written);
BOOL read_handle(HANDLE handle, LPVOID data, DWORD count, LPDWORD read_count);
BOOL close_handle(HANDLE handle);
/* The edge: the same calls for a handle outside the table, and a file's
 * read and close. */
BOOL write_outside_table(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written);
BOOL read_outside_table(HANDLE handle, LPVOID data, DWORD count, LPDWORD read_count);
BOOL close_outside_table(HANDLE handle);
BOOL file_read(LayerObject *object, void *data, DWORD count, DWORD *read);
BOOL file_close(LayerObject *object);

/* ---- Gathered writes (gathered_writes.cpp) ---- */

/* Gives object a gather buffer, where one is free (else its writes go
 * straight through). */
void take_file_buffer(LayerObject *object);
/* A file handle of the table, with a gather buffer, for what the edge
 * opened: a descriptor (POSIX) or the system's handle (Windows). */
HANDLE gathered_file(int fd, HANDLE system_handle);
void give_back_file_buffer(LayerObject *object);
BOOL file_write(LayerObject *object, const void *data, DWORD count, DWORD *written);
/* Writes what was gathered: FALSE with the last error when that failed. */
BOOL file_flush(LayerObject *object);
void flush_all_files(void);
/* The edge: every byte to the file itself, or FALSE with the last error. */
BOOL write_through(LayerObject *object, const void *data, DWORD count);

/* ---- User-mode threads that take turns (turns.cpp) ---- */

/* wait_until runs the kernel thread's other user-mode threads until
 * ready(context) holds (ready 0: never), the time is up, or no wait can
 * end any more. */
enum WaitEnd { WAIT_END_READY, WAIT_END_TIME_UP, WAIT_END_STUCK };
int wait_until(int (*ready)(void *context), void *context, DWORD milliseconds);
void *kernel_thread_tag(void);     /* the same for all user-mode threads of one kernel thread */
int on_first_user_thread(void);    /* the kernel thread's own stack runs, no thread of CreateThread */
/* CreateThread, WaitForSingleObject on a thread, GetExitCodeThread and the
 * close of a thread's handle. */
HANDLE create_user_thread(size_t stack_size, LPTHREAD_START_ROUTINE routine, LPVOID argument, LPDWORD thread_id);
DWORD wait_for_thread(HANDLE handle, DWORD milliseconds);
BOOL thread_exit_code(HANDLE handle, LPDWORD exit_code);
BOOL thread_close(LayerObject *object);

/* What the edge keeps of one thread's stack and place. */
#ifdef _WIN32
struct ThreadPlace {
    void *fiber;
};
#else
#include <setjmp.h>
/* The switch between two stacks (platform/posix/switch.cpp). */
struct SwitchContext {
    void *sp;     /* the native switch's stack pointer */
    jmp_buf env;  /* the portable switch's place */
};
struct ThreadPlace {
    SwitchContext context;
    char *mapping;     /* its stack with the guard page; 0 for a kernel thread's own */
    size_t mapping_bytes;
    /* what the sanitizers know of its stack */
    void *asan_fake_stack;
    const void *stack_bottom;
    size_t stack_size;
    void *tsan_fiber;
};
#endif
struct UserThread;
/* The edge: a stack of at least bytes (0: the system's usual) on which
 * the first switch to thread calls thread_entry; TRUE, or FALSE with the
 * last error. */
BOOL make_thread_stack(UserThread *thread, size_t bytes);
void release_thread_stack(UserThread *thread);
/* The kernel thread's own place, on its first use. */
void adopt_kernel_thread(UserThread *own);
/* The switch from the running thread to another, and what the thread that
 * runs again does first (from: the thread it was switched from). */
void switch_threads(UserThread *from, UserThread *to);
void finish_switch(UserThread *self, UserThread *from);
void thread_entry(void); /* the first procedure on a new stack */
/* The running thread's error state, kept while another thread runs. */
void save_error_state(UserThread *thread);
void restore_error_state(UserThread *thread);
/* A monotonic clock, and a sleep of the kernel thread. */
long long monotonic_ns(void);
void sleep_ns(long long nanoseconds);

/* ---- The pipe between two user-mode threads (pipe_slots.cpp) ---- */

/* The longest pipe name, with its terminator. */
#define PIPE_NAME_BYTES 96
int is_pipe_name(const char *name);
/* CreateNamedPipeA, CreateFileA of a pipe's name, ConnectNamedPipe, the
 * pipe ends' process ids (both this process's), PeekNamedPipe and
 * DisconnectNamedPipe. */
HANDLE create_pipe_server(LPCSTR name, DWORD max_instances);
HANDLE pipe_open_client(const char *name);
BOOL connect_pipe(HANDLE handle);
BOOL pipe_process_id(HANDLE handle, PULONG id);
BOOL peek_pipe(HANDLE handle, LPVOID buffer, DWORD buffer_size, LPDWORD read_count, LPDWORD total_available,
               LPDWORD left_this_message);
BOOL disconnect_pipe(HANDLE handle);
BOOL pipe_read(LayerObject *object, void *data, DWORD count, DWORD *read);
BOOL pipe_write(LayerObject *object, const void *data, DWORD count, DWORD *written);
BOOL pipe_close(LayerObject *object);
/* The edge: the token that makes a server end one of at most
 * max_instances of its name for the user (POSIX: a lock file; Windows: the
 * system's own named pipe), in *token; TRUE, TRUE with *token -1 where the
 * end goes without the limit, or FALSE with the last error
 * (ERROR_PIPE_BUSY when every instance is held). */
BOOL claim_pipe_token(const char *name, DWORD max_instances, intptr_t *token);
void release_pipe_token(intptr_t token);

/* ---- The screen's cells (screen_cells.cpp) ---- */

#define SCREEN_COLUMNS 120
#define SCREEN_ROWS 30
#define DEFAULT_ATTRIBUTE 7
#define GRID_BITS (COMMON_LVB_GRID_HORIZONTAL | COMMON_LVB_GRID_LVERTICAL | COMMON_LVB_GRID_RVERTICAL)
/* The output mode a console starts with, and every bit an output mode may
 * hold (processed output, wrap at the line's end, VT processing, no auto
 * return, grid lines in every code page). */
#define DEFAULT_OUTPUT_MODE (ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT)
#define OUTPUT_MODE_BITS 0x001F

/* The screen buffer's whole state, which the edge presents. */
struct ScreenState {
    char chars[SCREEN_ROWS][SCREEN_COLUMNS] = {};
    WORD attributes[SCREEN_ROWS][SCREEN_COLUMNS] = {};
    int cursor_x = 0;
    int cursor_y = 0;
    WORD text_attribute = DEFAULT_ATTRIBUTE;
    int cursor_visible = 1;
    DWORD cursor_size = 25;
    char title[256] = {};
    int title_changed = 0;                   /* shown with the next frame */
    DWORD output_mode = DEFAULT_OUTPUT_MODE; /* as SetConsoleMode left it; it changes nothing drawn */
    int dirty = 1;                           /* changed since the last frame */
    int full_redraw = 1;                     /* the next frame clears the console and draws every cell */
    unsigned writes_since_check = 0;
    long long last_present_ns = 0;           /* frame_clock_ns() of the last frame */
};
extern ScreenState screen;
void screen_reset(void);
void screen_clear(void);
/* The writes behind the console calls, on the cells: text at the cursor,
 * then a frame if one is due. */
void cells_write(const char *bytes, DWORD count);
BOOL cells_move_cursor(COORD position);
/* The cells a read-back takes: from first onward, row after row, to the
 * end of the buffer. FALSE for a position off the screen. */
BOOL cells_read_back(LPSTR characters, LPWORD attributes, DWORD length, COORD first, DWORD *read_count);
/* A frame, when the last one is older than PRESENT_INTERVAL_NS. */
void present_if_due(void);
/* The edge: the screen presented now (only what changed), and the clock
 * that frames are timed by. */
void present_screen(void);
long long frame_clock_ns(void);
/* The edge: the screen is presented as the console (POSIX: on a terminal;
 * Windows: standard output is a console), so frames are worth timing. */
int screen_is_shown(void);

/* ---- Copies ---- */

/* Sixteen bytes in two word loads and stores. */
static inline void copy_16(char *to, const char *from) {
    uint64_t words[2];
    memcpy(words, from, 16);
    memcpy(to, words, 16);
}

/* Copies n bytes, at most 64, in a few loads and stores that may overlap
 * (the last ones end at the last byte) instead of a loop or a call. */
static inline void copy_small(char *to, const char *from, uint32_t n) {
    uint64_t word;
    uint32_t half;
    if (n >= 16) {
        copy_16(to, from);
        if (n > 32) copy_16(to + 16, from + 16);
        if (n > 48) copy_16(to + 32, from + 32);
        copy_16(to + n - 16, from + n - 16);
    } else if (n >= 8) {
        memcpy(&word, from, 8);
        memcpy(to, &word, 8);
        memcpy(&word, from + n - 8, 8);
        memcpy(to + n - 8, &word, 8);
    } else if (n >= 4) {
        memcpy(&half, from, 4);
        memcpy(to, &half, 4);
        memcpy(&half, from + n - 4, 4);
        memcpy(to + n - 4, &half, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

#endif
