/* platform.h -- the subset of the Windows interface that quombax calls.
 *
 * On Windows this is the system's own <windows.h>. Everywhere else the same
 * names, types and constants are declared here and implemented in
 * platform/posix/, which is POSIX (termios, poll, flock, mmap, job control
 * through the controlling terminal) with a few Linux (glibc) calls, each
 * behind one seam with a portable fallback (posix/system_seam.h): Linux is
 * tested on both paths, other POSIX systems would take the fallbacks but
 * are untested there. A few helpers that both
 * builds need (the command interpreter's two commands, the output file's
 * safe creation) follow at the end. The POSIX layer's test hooks are in
 * posix/test_hooks.h. */
#ifndef QUOMBAX_PLATFORM_H
#define QUOMBAX_PLATFORM_H

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

/* The calls to which the layer gives the same meaning on Windows as on
 * POSIX, with the mechanisms of platform/shared/: a thread of CreateThread
 * is a fiber that takes turns with the main thread, the named pipe joins
 * the two through an in-process slot (the system's own named pipe stays as
 * the token of the two-instance limit), a file's writes are gathered, and
 * the console's output goes into the screen's cells, presented with the
 * console's own calls at most every 16 ms and before every wait. The
 * program's calls of these names come here; platform/win/ calls the
 * system's (it defines QUOMBAX_SYSTEM_CALLS). */
HANDLE layer_create_thread(LPSECURITY_ATTRIBUTES security, SIZE_T stack_size, LPTHREAD_START_ROUTINE routine,
                           LPVOID argument, DWORD flags, LPDWORD thread_id);
DWORD layer_wait_for_single_object(HANDLE handle, DWORD milliseconds);
BOOL layer_get_exit_code_thread(HANDLE thread, LPDWORD exit_code);
void layer_sleep(DWORD milliseconds);
[[noreturn]] void layer_exit_process(UINT status);
BOOL layer_close_handle(HANDLE handle);
BOOL layer_read_file(HANDLE handle, LPVOID data, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL layer_write_file(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
BOOL layer_flush_file_buffers(HANDLE handle);
HANDLE layer_create_file(LPCSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                         DWORD creation, DWORD flags, HANDLE template_file);
HANDLE layer_create_named_pipe(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                               DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout,
                               LPSECURITY_ATTRIBUTES security);
BOOL layer_connect_named_pipe(HANDLE pipe, LPOVERLAPPED overlapped);
BOOL layer_disconnect_named_pipe(HANDLE pipe);
BOOL layer_peek_named_pipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD read, LPDWORD total_available,
                           LPDWORD left_this_message);
BOOL layer_get_named_pipe_client_process_id(HANDLE pipe, PULONG id);
BOOL layer_get_named_pipe_server_process_id(HANDLE pipe, PULONG id);
BOOL layer_write_console(HANDLE output, const void *text, DWORD count, LPDWORD written, LPVOID reserved);
BOOL layer_set_console_cursor_position(HANDLE output, COORD position);
BOOL layer_set_console_text_attribute(HANDLE output, WORD attribute);
BOOL layer_read_console_input(HANDLE input, PINPUT_RECORD records, DWORD length, LPDWORD read);
#ifndef QUOMBAX_SYSTEM_CALLS
#undef CreateThread
#define CreateThread layer_create_thread
#define WaitForSingleObject layer_wait_for_single_object
#define GetExitCodeThread layer_get_exit_code_thread
#define Sleep layer_sleep
#define ExitProcess layer_exit_process
#define CloseHandle layer_close_handle
#define ReadFile layer_read_file
#define WriteFile layer_write_file
#define FlushFileBuffers layer_flush_file_buffers
#define CreateFileA layer_create_file
#define CreateNamedPipeA layer_create_named_pipe
#define ConnectNamedPipe layer_connect_named_pipe
#define DisconnectNamedPipe layer_disconnect_named_pipe
#define PeekNamedPipe layer_peek_named_pipe
#define GetNamedPipeClientProcessId layer_get_named_pipe_client_process_id
#define GetNamedPipeServerProcessId layer_get_named_pipe_server_process_id
#define WriteConsoleA layer_write_console
#define SetConsoleCursorPosition layer_set_console_cursor_position
#define SetConsoleTextAttribute layer_set_console_text_attribute
#define ReadConsoleInputA layer_read_console_input
#endif

#else /* POSIX: our own declarations */

#include <stdint.h>
#include <stddef.h>

#define WINAPI

typedef void *HANDLE;
typedef void *HWND;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef int16_t SHORT;
typedef char CHAR;
typedef uint16_t WCHAR;
typedef uint32_t UINT;
typedef uint32_t ULONG;
typedef ULONG *PULONG;
typedef DWORD *LPDWORD;
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef WORD *LPWORD;

#define TRUE 1
#define FALSE 0

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

typedef struct SECURITY_ATTRIBUTES_ *LPSECURITY_ATTRIBUTES;
typedef struct OVERLAPPED_ *LPOVERLAPPED;

typedef struct _COORD {
    SHORT X;
    SHORT Y;
} COORD;

typedef struct _CONSOLE_CURSOR_INFO {
    DWORD dwSize;
    BOOL bVisible;
} CONSOLE_CURSOR_INFO;

typedef struct _KEY_EVENT_RECORD {
    BOOL bKeyDown;
    WORD wRepeatCount;
    WORD wVirtualKeyCode;
    WORD wVirtualScanCode;
    union {
        WCHAR UnicodeChar;
        CHAR AsciiChar;
    } uChar;
    DWORD dwControlKeyState;
} KEY_EVENT_RECORD;

typedef struct _WINDOW_BUFFER_SIZE_RECORD {
    COORD dwSize;
} WINDOW_BUFFER_SIZE_RECORD;

typedef struct _INPUT_RECORD {
    WORD EventType;
    union {
        KEY_EVENT_RECORD KeyEvent;
        WINDOW_BUFFER_SIZE_RECORD WindowBufferSizeEvent;
    } Event;
} INPUT_RECORD;

typedef DWORD(WINAPI *LPTHREAD_START_ROUTINE)(LPVOID);

/* Error codes (GetLastError). */
#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_HANDLE_EOF 38
#define ERROR_HANDLE_DISK_FULL 39
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_DISK_FULL 112
#define ERROR_INVALID_NAME 123
#define ERROR_BAD_PATHNAME 161
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILE_TOO_LARGE 223
#define ERROR_PIPE_BUSY 231
#define ERROR_NO_DATA 232
#define ERROR_PIPE_NOT_CONNECTED 233
#define ERROR_MORE_DATA 234
#define ERROR_DIRECTORY 267
#define ERROR_PIPE_CONNECTED 535
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_POSSIBLE_DEADLOCK 1131

/* Files and pipes. */
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define FILE_SHARE_DELETE 0x4
#define PIPE_ACCESS_DUPLEX 0x3
#define PIPE_TYPE_BYTE 0x0
#define PIPE_READMODE_BYTE 0x0
#define PIPE_WAIT 0x0
#define PIPE_UNLIMITED_INSTANCES 255

/* Standard handles. */
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

/* Console input records. */
#define KEY_EVENT 0x0001
#define WINDOW_BUFFER_SIZE_EVENT 0x0004

/* Text attributes. */
#define FOREGROUND_BLUE 0x0001
#define FOREGROUND_GREEN 0x0002
#define FOREGROUND_RED 0x0004
#define FOREGROUND_INTENSITY 0x0008
#define BACKGROUND_BLUE 0x0010
#define BACKGROUND_GREEN 0x0020
#define BACKGROUND_RED 0x0040
#define BACKGROUND_INTENSITY 0x0080
#define COMMON_LVB_GRID_HORIZONTAL 0x0400
#define COMMON_LVB_GRID_LVERTICAL 0x0800
#define COMMON_LVB_GRID_RVERTICAL 0x1000

/* Output modes of the console (GetConsoleMode, SetConsoleMode). */
#define ENABLE_PROCESSED_OUTPUT 0x0001
#define ENABLE_WRAP_AT_EOL_OUTPUT 0x0002
#define ENABLE_LVB_GRID_WORLDWIDE 0x0010

/* Window style. */
#define GWL_STYLE (-16)
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_SIZEBOX 0x00040000L

/* Virtual-key codes the entry field knows by name. */
#define VK_CANCEL 0x03
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_NUMPAD0 0x60
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE
#define VK_OEM_RESET 0xE9
#define VK_OEM_CLEAR 0xFE

/* Errors. */
DWORD GetLastError(void);
void SetLastError(DWORD code);

/* Files, pipes and handles. A regular file opened for writing with a share
 * mode that does not share writing holds an exclusive lock (flock) for as
 * long as it is open: a second such open, in any process, fails with
 * ERROR_SHARING_VIOLATION and changes nothing (CREATE_ALWAYS empties the
 * file only once the lock is had). The kernel drops the lock with the
 * process. Readers that do not lock are not kept out. */
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags, HANDLE template_file);
BOOL WriteFile(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
BOOL ReadFile(HANDLE handle, LPVOID data, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
BOOL FlushFileBuffers(HANDLE handle);
BOOL CloseHandle(HANDLE handle);
HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout,
                        LPSECURITY_ATTRIBUTES security);
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
BOOL DisconnectNamedPipe(HANDLE pipe);
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD read,
                   LPDWORD total_available, LPDWORD left_this_message);
/* The process at each end of a pipe. A pipe here joins threads of one
 * process: both give this process's id for either end of a pipe, and fail
 * with ERROR_INVALID_HANDLE for any other handle. */
BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG id);
BOOL GetNamedPipeServerProcessId(HANDLE pipe, PULONG id);
DWORD GetCurrentProcessId(void);

/* Threads and time. A thread of CreateThread is a user-mode thread of the
 * calling kernel thread: the threads take turns, one runs until it waits
 * on a pipe, a thread or Sleep, and file and console I/O block them all.
 * A wait that no thread could ever end fails instead of hanging (for
 * ConnectNamedPipe and WaitForSingleObject with ERROR_POSSIBLE_DEADLOCK,
 * for the pipe calls as on a broken pipe). The whole
 * model, with what each wait gives then, is told in posix/thread.cpp. */
HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, size_t stack_size, LPTHREAD_START_ROUTINE routine,
                    LPVOID argument, DWORD flags, LPDWORD thread_id);
void Sleep(DWORD milliseconds);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);
[[noreturn]] void ExitProcess(UINT status);
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259

/* Console control events: the signals that end the process call the
 * registered routines first (SIGINT as CTRL_C_EVENT, SIGQUIT as
 * CTRL_BREAK_EVENT, the others as CTRL_CLOSE_EVENT); the process then ends
 * whatever they answer. The routines run inside a signal handler. */
typedef BOOL(WINAPI *PHANDLER_ROUTINE)(DWORD event);
#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add);

/* Console. */
HANDLE GetStdHandle(DWORD which);
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);
/* Only the output handle's mode can be set; the layer keeps it for
 * GetConsoleMode, and the terminal shows the screen the same whatever it
 * holds (the grid lines included). */
BOOL SetConsoleMode(HANDLE console, DWORD mode);
BOOL SetConsoleTitleA(LPCSTR title);
DWORD GetConsoleTitleA(LPSTR title, DWORD size);
BOOL SetConsoleCP(UINT code_page);
BOOL SetConsoleOutputCP(UINT code_page);
HWND GetConsoleWindow(void);
LONG GetWindowLongA(HWND window, int index);
LONG SetWindowLongA(HWND window, int index, LONG value);
BOOL SetConsoleCursorInfo(HANDLE output, const CONSOLE_CURSOR_INFO *info);
BOOL SetConsoleTextAttribute(HANDLE output, WORD attribute);
BOOL SetConsoleCursorPosition(HANDLE output, COORD position);
BOOL WriteConsoleA(HANDLE output, const void *text, DWORD count, LPDWORD written, LPVOID reserved);
BOOL FlushConsoleInputBuffer(HANDLE input);
BOOL GetNumberOfConsoleInputEvents(HANDLE input, LPDWORD count);
BOOL ReadConsoleInputA(HANDLE input, INPUT_RECORD *records, DWORD length, LPDWORD read);
BOOL WriteConsoleInputA(HANDLE input, const INPUT_RECORD *records, DWORD length, LPDWORD written);
BOOL ReadConsoleOutputCharacterA(HANDLE output, LPSTR characters, DWORD length, COORD first, LPDWORD read);
BOOL ReadConsoleOutputAttribute(HANDLE output, LPWORD attributes, DWORD length, COORD first, LPDWORD read);

#endif /* _WIN32 */

/* The sizes and times the program chooses, for every build. */
#include "settings.h"

/* Helpers that both builds provide, in platform/posix/ and platform/win/. */
#include <stdint.h>

/* Runs one of the two command-interpreter commands the program uses,
 * "cls" and "pause > NUL". Windows hands them to system(); the POSIX layer
 * clears its screen, or waits for one key, itself. */
int run_console_command(const char *command);

/* TRUE where the console control routines run on a thread of their own
 * while the program's threads go on (Windows): a routine may wait for what
 * the main thread is doing. FALSE where a routine interrupts the thread it
 * runs on (the POSIX layer calls them inside the signal handler): what it
 * interrupted stands still until the process ends. */
BOOL ctrl_routines_run_beside_program(void);

/* Presents what the screen holds before a message goes to standard
 * output, so that the message stands where the screen's cursor is (POSIX:
 * the layer's capture of standard output already does). */
void console_before_message(void);

/* Puts the system's text for an error code (GetLastError) into text. */
void describe_system_error(DWORD code, char *text, size_t size);

/* What stands at the end of a name's chain of symbolic links. */
enum FileTarget {
    TARGET_ERROR = -1,   /* the name cannot be followed: GetLastError tells why */
    TARGET_NONE = 0,     /* nothing yet: a file can be created there */
    TARGET_FILE,         /* a regular file */
    TARGET_DIRECTORY,    /* a directory (GetLastError as opening it for writing gives) */
    TARGET_OTHER,        /* a device or a FIFO, opened to be written in place */
    TARGET_FOREIGN_LINK, /* another user's link (neither the running user's nor root's): not followed */
    TARGET_FOREIGN_FILE, /* another user's object that only they may replace or write there */
    TARGET_NO_READER,    /* a FIFO that no program reads: nothing would take the bytes */
};

#define PLACE_PATH_BYTES 4096
#define PLACE_NAME_BYTES 256
#define PLACE_OWNER_BYTES 320
#define PART_SUFFIX ".part"

/* Where the run's file goes, found once by find_file_place and held until
 * release_file_place: on POSIX the final folder stays open, and every later
 * step (the partial file's creation, the checks, the rename, the folder's
 * flush, the removal) is made relative to it, so that a folder on the way
 * swapped meanwhile redirects nothing. */
struct FilePlace {
    FileTarget target;
    char path[PLACE_PATH_BYTES];   /* the final name as walked (a refused object's own path) */
    char part_path[PLACE_PATH_BYTES + sizeof PART_SUFFIX]; /* the partial file's, for messages */
    char owner[PLACE_OWNER_BYTES]; /* TARGET_FOREIGN_LINK: the link's owner, "name (uid N)" or "uid N" */
    HANDLE in_place;               /* TARGET_OTHER: the object, open for writing */
#ifdef _WIN32
    char folder[PLACE_PATH_BYTES]; /* the final folder, with its last separator */
    HANDLE part_file;              /* the partial file create_part_file made; INVALID_HANDLE_VALUE before */
#else
    int folder;                    /* the final folder's descriptor, -1 when none */
    char name[PLACE_NAME_BYTES];   /* the final name in it */
    char part_name[PLACE_NAME_BYTES + sizeof PART_SUFFIX];
    /* The partial file create_part_file made, open, from the moment it
     * exists (a signal handler's clean-up reads it); -1 before. */
    int part_fd;
#endif
};

/* Follows name through its symbolic links, also to a target that does not
 * exist yet, and fills place. On POSIX the path is walked by descriptors,
 * and a link on the way, at its end or in its middle, is followed only
 * when it belongs to the running user or to root: another user's link,
 * wherever it stands, gives TARGET_FOREIGN_LINK (place->path is the link's
 * path, place->owner its owner). In a sticky folder, another user's
 * regular file (for a user other than root) and another user's FIFO or
 * device (for root too) give TARGET_FOREIGN_FILE. A device or FIFO is
 * opened here, without following a link and without waiting for a reader,
 * and checked to be the object walked to (place->in_place); it keeps its
 * permissions. */
FileTarget find_file_place(const char *name, FilePlace *place);
/* Closes what find_file_place holds open (the folder; not in_place). */
void release_file_place(FilePlace *place);

/* Why create_part_file left what stands under its name alone. */
enum PartRefusal {
    PART_NOT_REFUSED = 0,  /* no refusal: GetLastError tells what failed */
    PART_IS_LINK,          /* a symbolic link (on Windows any reparse point) */
    PART_IS_DIRECTORY,
    PART_NOT_REGULAR,      /* a device, a FIFO, a socket */
    PART_OF_ANOTHER_USER,  /* a regular file that another user owns */
    PART_NOT_OURS,         /* a file that is neither empty nor begins with first_bytes */
    PART_UNREADABLE,       /* the user's file that the user may not read: it cannot be told */
};

/* Creates the place's partial file (its name with ".part") as a new file
 * for writing; what stood under the name is never opened for writing, nor
 * changed in any way unless it is removed. A stale partial file (the
 * running user's regular file that the user may read, empty or beginning
 * with first_bytes, that no such call holds) is removed first; anything
 * else under the name is left as it is and refused (*refusal says why,
 * INVALID_HANDLE_VALUE). The new file is held while it is open: the same
 * call for that name, in any process, meanwhile fails with
 * ERROR_SHARING_VIOLATION and changes nothing. The place knows the new
 * file from the moment it exists, so that remove_part_file, from a signal
 * handler too, finds it. On POSIX the file has mode 0600 until
 * set_final_permissions. */
HANDLE create_part_file(FilePlace *place, const char *first_bytes, PartRefusal *refusal);

/* The room the user may still fill where the place is, and the size of
 * the regular file the partial file will replace (0: none). FALSE when
 * the room is not known: the call failed, or the file system tells no
 * size at all (0 blocks in all). */
BOOL file_place_room(FilePlace *place, uint64_t *free_bytes, uint64_t *old_bytes);

/* Gives the partial file the permissions it keeps. The regular file it
 * replaces passes on its read, write and execute bits (and its group,
 * where the user may set it) where it can only be the user's own doing:
 * it belongs to the user, has no other link, and stands in a folder of
 * the user's that no one else may write in. The user's file elsewhere
 * passes on only the bits the umask gives a new file too; another user's
 * file, or nothing, gives the umask's. A file system that keeps no
 * permissions (FAT, some FUSE and network ones) is left as it is. FALSE
 * when the replaced file cannot be looked at. On Windows the file keeps
 * what it inherited from its folder. */
BOOL set_final_permissions(FilePlace *place, HANDLE file);

/* How rename_part_file ended. */
enum RenameResult {
    RENAME_DONE = 0,
    RENAME_FAILED,        /* not renamed: GetLastError */
    RENAME_PART_REPLACED, /* the partial name no longer stands for file: nothing renamed */
    RENAME_NOT_FLUSHED,   /* renamed, but the folder's flush failed, or what the final name
                           * stands for right after it could not be told: GetLastError */
    RENAME_CHANGED_AFTER, /* renamed, but right after it the final name did not stand for file */
};

/* Puts file, open from create_part_file, in the place of the final name:
 * only while the partial name still stands for it; then checks that the
 * final name stands for it right after the rename, and flushes the folder
 * so that the new name is on the disk (on POSIX, where the folder cannot
 * be opened to be flushed, the whole file system that holds it). */
RenameResult rename_part_file(FilePlace *place, HANDLE file);

/* Removes the partial file that create_part_file made for place, and
 * nothing else: on POSIX the partial name only while it stands for that
 * file, never a file that another user put under it, even one exchanged
 * for it at that moment; on Windows that file by its own handle. TRUE when
 * the partial name no longer stands for the run's file (removed, or never
 * made, or another file there, left as it is); FALSE when the run's file
 * stays because its removal failed (GetLastError). On POSIX safe inside a
 * signal handler. */
BOOL remove_part_file(const FilePlace *place);

#endif /* QUOMBAX_PLATFORM_H */
