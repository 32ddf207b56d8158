/* files.cpp -- the POSIX layer's files: CreateFileA with its locks,
 * gathered writes and their flush, MoveFileExA, DeleteFileA and what a name
 * stands for; the room on a file system; the walk along links as the
 * kernel's rule for shared folders allows, the partial file made anew, the
 * permissions it keeps, and the check that a name still stands for an open
 * file.
 *
 * Divisions, in order: gathered writes; CreateFileA and its locks; the
 * reads, writes, flush and close behind the handle calls; MoveFileExA,
 * DeleteFileA, GetFileAttributesExA, GetDiskFreeSpaceExA; the walk along
 * links (find_file_target); the partial file (create_part_file), its
 * permissions and the check of its name. */
#include "posix_internal.h"
#include "system_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

/* Gathers file writes: one write(2) per buffer instead of one per call. */
#define FILE_BUFFER_BYTES (256 * 1024)
#define FILE_BUFFERS 4
static char file_buffers[FILE_BUFFERS][FILE_BUFFER_BYTES];
static DWORD file_buffer_used[FILE_BUFFERS];
static int file_buffer_taken[FILE_BUFFERS]; /* guarded by buffers_lock */
static pthread_mutex_t buffers_lock = PTHREAD_MUTEX_INITIALIZER;

static void take_file_buffer(PosixObject *object) {
    pthread_mutex_lock(&buffers_lock);
    for (int i = 0; i < FILE_BUFFERS; i++) {
        if (!file_buffer_taken[i]) {
            file_buffer_taken[i] = 1;
            file_buffer_used[i] = 0;
            object->write_buffer = i;
            break;
        }
    }
    pthread_mutex_unlock(&buffers_lock);
}

BOOL file_flush(PosixObject *object) {
    int b = object->write_buffer;
    if (b < 0 || file_buffer_used[b] == 0) return TRUE;
    DWORD used = file_buffer_used[b];
    file_buffer_used[b] = 0; /* what failed is not written twice */
    return write_fd(object->fd, file_buffers[b], used);
}

static int same_file(const struct stat *a, const struct stat *b) {
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

/* Takes the exclusive lock that marks a file as being written (a run's
 * partial file among them), without waiting: 0, or the error. */
static int lock_now(int fd) {
    int locked;
    do locked = flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}

/* The last error of a lock refused by lock_now: a lock another holds is a
 * sharing violation, as on Windows. */
static void set_lock_error(int error) {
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
        int fd;
        do fd = open(name, open_flags, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            set_error_from_errno(errno);
            return -1;
        }
        if (!exclusive) return fd;
        struct stat opened;
        if (fstat(fd, &opened) != 0) {
            set_error_from_errno(errno);
            close(fd);
            return -1;
        }
        if (!S_ISREG(opened.st_mode)) return fd; /* a device or a FIFO: nothing to lock or empty */
        int error = lock_now(fd);
        if (error != 0) {
            close(fd);
            set_lock_error(error);
            return -1;
        }
        struct stat named;
        if (stat(name, &named) != 0 || !same_file(&named, &opened)) {
            close(fd);
            continue;
        }
        if (truncate && ftruncate(fd, 0) != 0) {
            set_error_from_errno(errno);
            close(fd);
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

    /* A full disk or a file size limit is a failed write, not a signal. */
    signal(SIGXFSZ, SIG_IGN);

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
    PosixObject *object = (PosixObject *)handle;
    object->fd = fd;
    if (access & GENERIC_WRITE) take_file_buffer(object);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

/* A write to a file: gathered in its buffer. */
QUOMBAX_NOINLINE BOOL file_write(PosixObject *object, const void *data, DWORD count, DWORD *written) {
    int b = object->write_buffer;
    if (b < 0) {
        if (!write_fd(object->fd, data, count)) return FALSE;
    } else if (count <= FILE_BUFFER_BYTES - file_buffer_used[b]) { /* never wraps: used <= the size */
        if (count <= 64) copy_small(file_buffers[b] + file_buffer_used[b], (const char *)data, count);
        else memcpy(file_buffers[b] + file_buffer_used[b], data, count);
        file_buffer_used[b] += count;
        if (file_buffer_used[b] == FILE_BUFFER_BYTES && !file_flush(object)) return FALSE;
    } else {
        if (!file_flush(object)) return FALSE;
        if (count >= FILE_BUFFER_BYTES) {
            if (!write_fd(object->fd, data, count)) return FALSE;
        } else {
            memcpy(file_buffers[b], data, count);
            file_buffer_used[b] = count;
        }
    }
    if (written) *written = count;
    return TRUE;
}

/* A read from a file: what was gathered for it is written first. */
QUOMBAX_NOINLINE BOOL file_read(PosixObject *object, void *data, DWORD count, DWORD *read_count) {
    if (!file_flush(object)) return FALSE;
    return read_fd(object->fd, data, count, read_count);
}

BOOL FlushFileBuffers(HANDLE handle) {
    PosixObject *object = object_from_handle(handle, OBJECT_FILE);
    if (!object) {
        if (is_console_handle(handle)) return TRUE;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!file_flush(object)) return FALSE;
    /* The bytes go on to the device, so that a failure the system only
     * finds when it writes them back is told here. A device that cannot
     * be synchronised (/dev/null, a terminal) has nothing to wait for. */
    if (sync_file_data(object->fd) != 0 && errno != EINVAL && errno != EROFS) {
        set_error_from_errno(errno);
        return FALSE;
    }
    return TRUE;
}

/* CloseHandle of a file: what was gathered is written, the buffer given
 * back, the descriptor closed. */
BOOL file_close(PosixObject *object) {
    BOOL ok = file_flush(object);
    int saved = errno;
    if (object->write_buffer >= 0) {
        pthread_mutex_lock(&buffers_lock);
        file_buffer_taken[object->write_buffer] = 0;
        pthread_mutex_unlock(&buffers_lock);
    }
    if (close(object->fd) != 0 && ok) {
        saved = errno;
        ok = FALSE;
    }
    release_object((HANDLE)object);
    if (!ok) set_error_from_errno(saved);
    return ok;
}

/* The folder part of path ("." for a bare name) into folder. */
static void folder_of(const char *path, char *folder, size_t size) {
    const char *slash = strrchr(path, '/');
    if (!slash) {
        snprintf(folder, size, ".");
        return;
    }
    size_t length = slash == path ? 1 : (size_t)(slash - path);
    snprintf(folder, size, "%.*s", (int)length, path);
}

BOOL MoveFileExA(LPCSTR existing_name, LPCSTR new_name, DWORD flags) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && access(new_name, F_OK) == 0) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (rename(existing_name, new_name) != 0) {
        set_error_from_errno(errno);
        return FALSE;
    }
    if (flags & MOVEFILE_WRITE_THROUGH) {
        /* The new name itself goes to the disk: the folder is synchronised. */
        char folder[PATH_MAX];
        folder_of(new_name, folder, sizeof folder);
        int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)) {
            int saved = errno;
            if (fd >= 0) close(fd);
            set_error_from_errno(saved);
            return FALSE;
        }
        close(fd);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

/* Safe inside a signal handler. */
BOOL DeleteFileA(LPCSTR name) {
    if (unlink(name) != 0) {
        set_error_from_errno(errno);
        return FALSE;
    }
    return TRUE;
}

/* Seconds since 1970 as a FILETIME: 100-nanosecond steps since 1601. */
static FILETIME file_time_of(time_t seconds) {
    uint64_t steps = ((uint64_t)seconds + 11644473600ull) * 10000000ull;
    FILETIME time;
    time.dwLowDateTime = (DWORD)steps;
    time.dwHighDateTime = (DWORD)(steps >> 32);
    return time;
}

BOOL GetFileAttributesExA(LPCSTR name, GET_FILEEX_INFO_LEVELS level, void *information) {
    if (name == 0 || information == 0 || level != GetFileExInfoStandard) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat about;
    if (lstat(name, &about) != 0) {
        set_error_from_errno(errno);
        return FALSE;
    }
    WIN32_FILE_ATTRIBUTE_DATA *data = (WIN32_FILE_ATTRIBUTE_DATA *)information;
    DWORD attributes = 0;
    if (S_ISDIR(about.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISLNK(about.st_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (!(about.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    data->dwFileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    data->ftCreationTime = file_time_of(about.st_ctime);
    data->ftLastAccessTime = file_time_of(about.st_atime);
    data->ftLastWriteTime = file_time_of(about.st_mtime);
    uint64_t size = (uint64_t)about.st_size;
    data->nFileSizeHigh = (DWORD)(size >> 32);
    data->nFileSizeLow = (DWORD)size;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER free_to_caller, PULARGE_INTEGER total,
                         PULARGE_INTEGER total_free) {
    struct statvfs room;
    int result;
    do result = statvfs(directory ? directory : ".", &room);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        set_error_from_errno(errno);
        return FALSE;
    }
    uint64_t unit = room.f_frsize ? room.f_frsize : room.f_bsize;
    if (free_to_caller) free_to_caller->QuadPart = (uint64_t)room.f_bavail * unit;
    if (total) total->QuadPart = (uint64_t)room.f_blocks * unit;
    if (total_free) total_free->QuadPart = (uint64_t)room.f_bfree * unit;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

#define MAX_LINK_HOPS 40

/* A folder that is sticky and that everybody may write in: /tmp and the
 * like, where a name may have been made by anyone. */
static int shared_folder(const struct stat *folder) {
    return (folder->st_mode & S_ISVTX) && (folder->st_mode & S_IWOTH);
}

FileTarget find_file_target(const char *name, char *path, size_t size) {
    if (snprintf(path, size, "%s", name) >= (int)size) {
        set_error_from_errno(ENAMETOOLONG);
        return TARGET_ERROR;
    }
    uid_t user = geteuid();
    for (int hop = 0; hop <= MAX_LINK_HOPS; hop++) {
        struct stat about;
        if (lstat(path, &about) != 0) {
            if (errno == ENOENT) return TARGET_NONE;
            set_error_from_errno(errno);
            return TARGET_ERROR;
        }
        if (S_ISDIR(about.st_mode)) {
            set_error_from_errno(EISDIR);
            return TARGET_DIRECTORY;
        }
        if (!S_ISLNK(about.st_mode) && !S_ISREG(about.st_mode)) return TARGET_OTHER;
        char folder[PATH_MAX];
        folder_of(path, folder, sizeof folder);
        struct stat folder_about;
        if (stat(folder, &folder_about) != 0) {
            set_error_from_errno(errno);
            return TARGET_ERROR;
        }
        if (S_ISREG(about.st_mode)) {
            /* In a sticky folder only the file's owner, the folder's owner
             * and root may replace it: the rename at the end would fail. */
            if ((folder_about.st_mode & S_ISVTX) && about.st_uid != user && folder_about.st_uid != user &&
                user != 0) {
                set_error_from_errno(EPERM);
                return TARGET_FOREIGN_FILE;
            }
            return TARGET_FILE;
        }
        /* The kernel's rule for links in shared folders, which the walk
         * here would otherwise go around: such a link is followed only when
         * it belongs to the running user or to the folder's owner. */
        if (shared_folder(&folder_about) && about.st_uid != user && about.st_uid != folder_about.st_uid) {
            set_error_from_errno(EACCES);
            return TARGET_FOREIGN_LINK;
        }
        char target[PATH_MAX];
        ssize_t length = readlink(path, target, sizeof target - 1);
        if (length < 0) {
            set_error_from_errno(errno);
            return TARGET_ERROR;
        }
        target[length] = 0;
        /* A relative target is taken from the link's own folder. */
        int written = target[0] == '/' || strcmp(folder, ".") == 0
                          ? snprintf(path, size, "%s", target)
                          : snprintf(path, size, "%s/%s", folder, target);
        if (written < 0 || written >= (int)size) {
            set_error_from_errno(ENAMETOOLONG);
            return TARGET_ERROR;
        }
    }
    set_error_from_errno(ELOOP);
    return TARGET_ERROR;
}

enum StaleResult { STALE_GONE, STALE_REFUSED, STALE_FAILED };

/* What stands under name, where a new partial file is to be made: gone
 * already, or removed when it is a partial file that a run left (a
 * regular file of this user that no run holds); else refused (*refusal),
 * or failed (the last error, ERROR_SHARING_VIOLATION while a run holds
 * it). A run removes or renames its partial file only while it holds it,
 * so the lock decides: the name is removed only while this call holds the
 * file it stands for, and only if it still stands for that file. */
static StaleResult remove_stale_part(const char *name, PartRefusal *refusal) {
    struct stat named;
    if (lstat(name, &named) != 0) {
        if (errno == ENOENT) return STALE_GONE;
        set_error_from_errno(errno);
        return STALE_FAILED;
    }
    PartRefusal why = S_ISLNK(named.st_mode)  ? PART_IS_LINK
                      : S_ISDIR(named.st_mode) ? PART_IS_DIRECTORY
                      : !S_ISREG(named.st_mode) ? PART_NOT_REGULAR
                      : named.st_uid != geteuid() ? PART_OF_ANOTHER_USER
                                                  : PART_NOT_REFUSED;
    if (why != PART_NOT_REFUSED) {
        *refusal = why;
        set_error_from_errno(EEXIST);
        return STALE_REFUSED;
    }
    /* Opened only to be locked: never for writing, never through a link,
     * never waiting for a writer (a FIFO put there meanwhile). */
    int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd;
    do fd = open(name, O_RDONLY | flags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EACCES) {
        do fd = open(name, O_WRONLY | flags);
        while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        /* changed meanwhile (gone, or a link now): looked at anew */
        if (errno == ENOENT || errno == ELOOP || errno == EMLINK) return STALE_GONE;
        set_error_from_errno(errno);
        return STALE_FAILED;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !same_file(&opened, &named)) {
        close(fd);
        return STALE_GONE;
    }
    int error = lock_now(fd);
    if (error != 0) {
        close(fd);
        set_lock_error(error);
        return STALE_FAILED;
    }
    struct stat again;
    if (lstat(name, &again) == 0 && same_file(&again, &opened) && unlink(name) != 0 && errno != ENOENT) {
        set_error_from_errno(errno);
        close(fd);
        return STALE_FAILED;
    }
    close(fd);
    return STALE_GONE;
}

#define PART_ATTEMPTS 100

HANDLE create_part_file(const char *name, PartRefusal *refusal) {
    *refusal = PART_NOT_REFUSED;
    /* A full disk or a file size limit is a failed write, not a signal. */
    signal(SIGXFSZ, SIG_IGN);
    HANDLE handle = allocate_object(OBJECT_FILE);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    int attempt;
    for (attempt = 0; attempt < PART_ATTEMPTS; attempt++) {
        int fd;
        do fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno != EEXIST) {
                set_error_from_errno(errno);
                break;
            }
            StaleResult stale = remove_stale_part(name, refusal);
            if (stale == STALE_GONE) continue;
            break;
        }
        /* Another run may have taken the new, still empty file for a stale
         * one before it was locked, and removed it: then it is made anew. */
        struct stat opened, named;
        int error = lock_now(fd);
        if (error == 0 && fstat(fd, &opened) == 0 && lstat(name, &named) == 0 && same_file(&opened, &named)) {
            PosixObject *object = (PosixObject *)handle;
            object->fd = fd;
            take_file_buffer(object);
            SetLastError(ERROR_SUCCESS);
            return handle;
        }
        close(fd);
        if (error != 0 && error != EWOULDBLOCK) {
            set_lock_error(error);
            break;
        }
    }
    /* Made and taken from under it time after time: other runs are at it. */
    if (attempt == PART_ATTEMPTS) SetLastError(ERROR_SHARING_VIOLATION);
    release_object(handle); /* keeps the last error */
    return INVALID_HANDLE_VALUE;
}

BOOL set_final_permissions(HANDLE file, const char *model) {
    PosixObject *object = object_from_handle(file, OBJECT_FILE);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    mode_t mode;
    struct stat about;
    /* Only the user's own file passes its permissions on: another user's
     * could hand that user the new file (0666). */
    if (model && lstat(model, &about) == 0 && S_ISREG(about.st_mode) && about.st_uid == geteuid()) {
        mode = about.st_mode & 0777;
        /* Refused unless the user belongs to that group (or is root): the
         * file then keeps the user's own group. */
        struct stat own;
        int kept_own_group = fstat(object->fd, &own) != 0 || own.st_gid == about.st_gid ||
                             fchown(object->fd, (uid_t)-1, about.st_gid) != 0;
        (void)kept_own_group;
    } else {
        mode_t mask = umask(0); /* read back at once: the process has one kernel thread */
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(object->fd, mode) != 0) {
        set_error_from_errno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL names_open_file(const char *name, HANDLE file) {
    PosixObject *object = object_from_handle(file, OBJECT_FILE);
    struct stat opened, named;
    return object && fstat(object->fd, &opened) == 0 && lstat(name, &named) == 0 && same_file(&opened, &named);
}
