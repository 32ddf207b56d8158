/* handles.cpp -- the POSIX edge of the handle calls: CloseHandle,
 * ReadFile and WriteFile (shared/objects.cpp dispatches them), the console
 * behind a handle outside the table; the last error of each thread, errno
 * as Windows codes, and the system's texts for them; whole writes and
 * reads of a descriptor. */
#include "posix_internal.h"
#include "system_calls.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

QUOMBAX_THREAD_LOCAL DWORD last_error;
QUOMBAX_THREAD_LOCAL int last_errno;

DWORD GetLastError(void) { return last_error; }

/* Setting the error that is already the last one keeps its errno, so that
 * a caller who saved and restores it keeps its text. */
void SetLastError(DWORD code) {
    if (code != last_error) last_errno = 0;
    last_error = code;
}

/* An errno with no Windows code of its own: a code in the range Windows
 * leaves to applications (bit 29), the errno in its low bits, so that its
 * text is the same wherever it is told. */
#define ERRNO_CODE_BIT 0x20000000u
#define ERRNO_CODE_MASK 0xFFFFu

static DWORD code_from_errno(int error_number) {
    switch (error_number) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES: case EPERM: case EROFS: case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EPIPE: return ERROR_NO_DATA;
    case EIO: return ERROR_WRITE_FAULT;
    default: return ERRNO_CODE_BIT | ((DWORD)error_number & ERRNO_CODE_MASK);
    }
}

/* The errno a Windows code stands for, where one does: its text is the
 * code's text, with or without the errno at hand. 0 for the codes that
 * only the layer itself gives (the pipe's, a sharing violation). */
static int errno_of_code(DWORD code) {
    if (code & ERRNO_CODE_BIT) return (int)(code & ERRNO_CODE_MASK);
    switch (code) {
    case ERROR_FILE_NOT_FOUND: return ENOENT;
    case ERROR_PATH_NOT_FOUND: return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_INVALID_NAME: return ENAMETOOLONG;
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_WRITE_FAULT: return EIO;
    default: return 0;
    }
}

void set_error_from_errno(int error_number) {
    last_error = code_from_errno(error_number);
    last_errno = error_number;
}

void describe_system_error(DWORD code, char *text, size_t size) {
    if (size == 0) return;
    const char *reason = 0;
    if (last_errno != 0 && code == last_error) reason = strerror(last_errno);
    else if (errno_of_code(code) != 0) reason = strerror(errno_of_code(code));
    else {
        switch (code) {
        case ERROR_BROKEN_PIPE: reason = "The pipe has been ended."; break;
        case ERROR_PIPE_BUSY: reason = "All pipe instances are busy."; break;
        case ERROR_PIPE_NOT_CONNECTED: reason = "No process is on the other end of the pipe."; break;
        case ERROR_HANDLE_EOF: reason = "Reached the end of the file."; break;
        case ERROR_SHARING_VIOLATION:
            reason = "The process cannot access the file because it is being used by another process.";
            break;
        default: break;
        }
    }
    if (reason) snprintf(text, size, "%s", reason);
    else snprintf(text, size, "system error %u", (unsigned)code);
}

int write_all(int fd, const void *data, size_t size, const struct timespec *deadline) {
    const char *bytes = (const char *)data;
    while (size > 0) {
        ssize_t n = sys_write(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= (size_t)n;
            continue;
        }
        if (n == 0) { /* no room and no error: nothing will ever go */
            errno = EIO;
            return 0;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
        int wait_ms = -1;
        if (deadline) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long left = nanoseconds_between(&now, deadline) / 1000000;
            if (left <= 0) return 0;
            wait_ms = (int)left;
        }
        struct pollfd writable = {fd, POLLOUT, 0};
        poll(&writable, 1, wait_ms);
    }
    return 1;
}

BOOL write_fd(int fd, const void *data, DWORD count) {
    if (write_all(fd, data, count, NULL)) return TRUE;
    set_error_from_errno(errno);
    return FALSE;
}

BOOL read_fd(int fd, void *data, DWORD count, DWORD *read_count) {
    ssize_t n = sys_read(fd, data, count);
    if (n < 0) {
        set_error_from_errno(errno);
        return FALSE;
    }
    if (read_count) *read_count = (DWORD)n;
    return TRUE;
}

/* A handle outside the table: the console's, or none. */
BOOL write_outside_table(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written) {
    if (is_console_handle(handle)) return console_write_file(handle, data, count, written);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL read_outside_table(HANDLE handle, LPVOID data, DWORD count, LPDWORD read_count) {
    if (is_console_handle(handle)) return console_read_file(handle, data, count, read_count);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL close_outside_table(HANDLE handle) {
    (void)handle;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL WriteFile(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    (void)overlapped;
    return write_handle(handle, data, count, written);
}

BOOL ReadFile(HANDLE handle, LPVOID data, DWORD count, LPDWORD read_count, LPOVERLAPPED overlapped) {
    (void)overlapped;
    return read_handle(handle, data, count, read_count);
}

BOOL CloseHandle(HANDLE handle) { return close_handle(handle); }
