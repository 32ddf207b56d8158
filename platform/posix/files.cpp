/* files.cpp -- the POSIX layer's files: CreateFileA with its locks,
 * gathered writes and their flush, the reads, writes and close behind the
 * handle calls, and a file handle for a descriptor opened elsewhere (the
 * output file's place, path_walk.cpp and part_file.cpp).
 *
 * Divisions, in order: the edge of the gathered writes
 * (shared/gathered_writes.cpp); the writer's lock; CreateFileA; the reads,
 * flush and close behind the handle calls. */
#include "posix_internal.h"
#include "path_walk.h"
#include "system_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

/* The edge of the gathered writes (shared/gathered_writes.cpp). */
BOOL write_through(LayerObject *object, const void *data, DWORD count) {
    return write_fd(object->fd, data, count);
}

/* Takes the exclusive lock that marks a file as being written (a run's
 * partial file among them), without waiting: 0, or the error. */
int lock_now(int fd) {
    int locked = sys_flock(fd, LOCK_EX | LOCK_NB);
    return locked == 0 ? 0 : errno;
}

/* The last error of a lock refused by lock_now: a lock another holds is a
 * sharing violation, as on Windows. */
void set_lock_error(int error) {
    if (error == EWOULDBLOCK) SetLastError(ERROR_SHARING_VIOLATION);
    else set_error_from_errno(error);
}

/* Opens name; with exclusive, a regular file also gets an exclusive flock,
 * without waiting, and only then, with truncate, is it emptied: an open
 * that is refused changes nothing. The lock is taken on what the name stood
 * for when it was opened: if another process renamed or removed that file
 * meanwhile (a run that finished and moved its file into place), the open
 * is made anew. Gives the descriptor, or -1 with the last error set. */
static int open_locked(const char *name, int open_flags, int exclusive, int truncate) {
    if (!exclusive && truncate) open_flags |= O_TRUNC;
    for (int attempt = 0; attempt < 100; attempt++) {
        int fd = sys_openat(AT_FDCWD, name, open_flags, 0666);
        if (fd < 0) {
            set_error_from_errno(errno);
            return -1;
        }
        if (!exclusive) return fd;
        struct stat opened;
        if (sys_fstat(fd, &opened) != 0) {
            set_error_from_errno(errno);
            close_fd(fd);
            return -1;
        }
        if (!S_ISREG(opened.st_mode)) return fd; /* a device or a FIFO: nothing to lock or empty */
        int error = lock_now(fd);
        if (error != 0) {
            close_fd(fd);
            set_lock_error(error);
            return -1;
        }
        struct stat named;
        if (sys_fstatat(AT_FDCWD, name, &named, 0) != 0 || !same_file(&named, &opened)) {
            close_fd(fd);
            continue;
        }
        if (truncate && ftruncate(fd, 0) != 0) {
            set_error_from_errno(errno);
            close_fd(fd);
            return -1;
        }
        return fd;
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return -1;
}

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags, HANDLE template_file) {
    (void)security; (void)flags; (void)template_file;
    if (name == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (is_pipe_name(name)) return pipe_open_client(name);

    /* A file size limit or a FIFO's lost reader is a failed write. */
    ignore_write_signals();

    int open_flags = O_CLOEXEC;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) open_flags |= O_RDWR;
    else if (access & GENERIC_WRITE) open_flags |= O_WRONLY;
    else open_flags |= O_RDONLY;
    switch (creation) {
    case CREATE_NEW: open_flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: open_flags |= O_CREAT; break;
    case OPEN_ALWAYS: open_flags |= O_CREAT; break;
    default: break;
    }
    int truncate = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
    /* A share mode that does not share writing keeps other writers out. */
    int exclusive = (access & GENERIC_WRITE) && !(share_mode & FILE_SHARE_WRITE);
    HANDLE handle = allocate_object(OBJECT_FILE);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    int fd = open_locked(name, open_flags, exclusive, truncate);
    if (fd < 0) {
        release_object(handle); /* keeps the last error */
        return INVALID_HANDLE_VALUE;
    }
    LayerObject *object = (LayerObject *)handle;
    object->fd = fd;
    if (access & GENERIC_WRITE) take_file_buffer(object);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE file_handle_of(int fd) {
    ignore_write_signals(); /* as in CreateFileA */
    return gathered_file(fd, INVALID_HANDLE_VALUE);
}

/* A read from a file: what was gathered for it is written first. */
QUOMBAX_NOINLINE BOOL file_read(LayerObject *object, void *data, DWORD count, DWORD *read_count) {
    if (!file_flush(object)) return FALSE;
    return read_fd(object->fd, data, count, read_count);
}

BOOL FlushFileBuffers(HANDLE handle) {
    LayerObject *object = object_from_handle(handle, OBJECT_FILE);
    if (!object) {
        if (is_console_handle(handle)) return TRUE;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!file_flush(object)) return FALSE;
    /* The bytes go on to the device, so that a failure the system only
     * finds when it writes them back is told here. A device that cannot
     * be synchronised (/dev/null, a terminal) has nothing to wait for. */
    int synced = sys_fdatasync(object->fd);
    if (synced != 0 && errno != EINVAL && errno != EROFS) {
        set_error_from_errno(errno);
        return FALSE;
    }
    return TRUE;
}

/* CloseHandle of a file: what was gathered is written, the buffer given
 * back, the descriptor closed. */
BOOL file_close(LayerObject *object) {
    BOOL ok = file_flush(object);
    int saved = errno;
    give_back_file_buffer(object);
    if (close_fd(object->fd) != 0 && ok) {
        saved = errno;
        ok = FALSE;
    }
    release_object((HANDLE)object);
    if (!ok) set_error_from_errno(saved);
    return ok;
}

