/* part_file.cpp -- the partial file's life in its place, every step
 * relative to the folder that find_file_place walked to: made anew and
 * held (a stale one removed only when it is the user's and can be told to
 * be a partial file), the room beside the file it replaces, the
 * permissions it keeps, the rename of exactly that file, and its removal.
 *
 * Divisions, in order: the stale partial file; create_part_file; the room;
 * the permissions; the rename; the checks and removal a signal handler
 * may make. */
#include "path_walk.h"
#include "posix_internal.h"
#include "system_calls.h"
#include "system_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>


static int part_fd_of(HANDLE file) {
    PosixObject *object = object_from_handle(file, OBJECT_FILE);
    return object ? object->fd : -1;
}

/* Removes name in folder: 0, or errno (a name already gone is removed).
 * Safe in a signal handler. */
static int unlink_name(int folder, const char *name) {
    int result = sys_unlinkat(folder, name, 0);
    return result == 0 || errno == ENOENT ? 0 : errno;
}

/* Gives the user's own regular file under name the mode 0600, without
 * following a link: through a descriptor of the name itself where the
 * system has one (Linux's O_PATH), else with fchmodat, which follows no
 * link where the system can say so, and otherwise only in a folder where
 * no one else could have swapped the name for a link. 1, or 0 with errno. */
static int make_readable(int folder, const char *name, const struct stat *named) {
    if (FOLDER_PATH_ONLY != 0) {
        int path_fd = sys_openat(folder, name, FOLDER_PATH_ONLY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (path_fd < 0) return 0;
        struct stat opened;
        char proc_name[64];
        snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", path_fd);
        int made = sys_fstat(path_fd, &opened) == 0 && same_file(&opened, named) && S_ISREG(opened.st_mode) &&
                   sys_fchmodat(AT_FDCWD, proc_name, 0600, 0) == 0;
        int saved = made ? 0 : EACCES;
        close_fd(path_fd);
        errno = saved;
        return made;
    }
    if (sys_fchmodat(folder, name, 0600, AT_SYMLINK_NOFOLLOW) == 0) return 1;
    if (errno != EOPNOTSUPP && errno != ENOTSUP && errno != EINVAL) return 0;
    struct stat folder_about;
    if (sys_fstat(folder, &folder_about) != 0 || folder_about.st_uid != geteuid() ||
        (folder_about.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EACCES;
        return 0;
    }
    return sys_fchmodat(folder, name, 0600, 0) == 0;
}

/* Opens the user's own regular file under name to look at it and lock it:
 * never for writing, never through a link, never waiting for a writer (a
 * FIFO put there meanwhile). A file whose mode lets its owner neither read
 * nor write is the user's to open: its mode is set to 0600 first, on that
 * file only. -1 with errno. */
static int open_to_examine(int folder, const char *name, const struct stat *named) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = sys_openat(folder, name, O_RDONLY | flags, 0);
    if (fd >= 0 || errno != EACCES || geteuid() == 0) return fd;
    /* Mode 000 and the like: made the owner's to read, on that file only
     * (never through a link), then opened. */
    if (!make_readable(folder, name, named)) return -1;
    fd = sys_openat(folder, name, O_RDONLY | flags, 0);
    return fd;
}

/* A partial file this program left: empty (killed before its first
 * bytes), or beginning with first_bytes: 1, 0, or -1 when it cannot be
 * read (errno). */
static int left_by_a_run(int fd, const struct stat *about, const char *first_bytes) {
    if (about->st_size == 0) return 1;
    size_t wanted = strlen(first_bytes);
    char head[64];
    if (wanted > sizeof head || (off_t)wanted > about->st_size) return 0;
    size_t got = 0;
    while (got < wanted) {
        ssize_t n = sys_read(fd, head + got, wanted - got);
        if (n < 0) return -1;
        if (n == 0) return 0;
        got += (size_t)n;
    }
    return memcmp(head, first_bytes, wanted) == 0;
}

enum StaleResult { STALE_GONE, STALE_REFUSED, STALE_FAILED };

/* What stands under the partial name, where a new partial file is to be
 * made: gone already, or removed when it is a partial file that a run left
 * (a regular file of this user, empty or beginning with first_bytes, that
 * no run holds); else refused (*refusal), or failed (the last error,
 * ERROR_SHARING_VIOLATION while a run holds it). A run removes or renames
 * its partial file only while it holds it, so the lock decides: the name is
 * removed only while this call holds the file it stands for, and only if
 * it still stands for that file. */
static StaleResult remove_stale_part(FilePlace *place, const char *first_bytes, PartRefusal *refusal) {
    struct stat named;
    int found = sys_fstatat(place->folder, place->part_name, &named, AT_SYMLINK_NOFOLLOW);
    if (found != 0) {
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
    int fd = open_to_examine(place->folder, place->part_name, &named);
    if (fd < 0) {
        /* changed meanwhile (gone, or a link now): looked at anew */
        if (errno == ENOENT || errno == ELOOP || errno == EMLINK) return STALE_GONE;
        set_error_from_errno(errno);
        return STALE_FAILED;
    }
    StaleResult result = STALE_GONE;
    struct stat opened, again;
    int error, left;
    if (sys_fstat(fd, &opened) != 0) {
        set_error_from_errno(errno);
        result = STALE_FAILED;
    } else if (!same_file(&opened, &named)) {
        /* another file now: looked at anew */
    } else if ((error = lock_now(fd)) != 0) {
        set_lock_error(error);
        result = STALE_FAILED;
    } else if ((left = left_by_a_run(fd, &opened, first_bytes)) <= 0) {
        if (left < 0) {
            set_error_from_errno(errno);
            result = STALE_FAILED;
        } else {
            *refusal = PART_NOT_OURS;
            set_error_from_errno(EEXIST);
            result = STALE_REFUSED;
        }
    } else if (sys_fstatat(place->folder, place->part_name, &again, AT_SYMLINK_NOFOLLOW) != 0) {
        /* gone meanwhile: looked at anew */
        if (errno != ENOENT) {
            set_error_from_errno(errno);
            result = STALE_FAILED;
        }
    } else if (same_file(&again, &opened) && (error = unlink_name(place->folder, place->part_name)) != 0) {
        set_error_from_errno(error);
        result = STALE_FAILED;
    }
    close_fd(fd);
    return result;
}

/* Whether the partial name still stands for the file open on fd: 1, 0
 * (nothing there, or another file), or -1 when it cannot be told (errno).
 * Safe in a signal handler. */
static int part_is_file(const FilePlace *place, int fd) {
    struct stat opened, named;
    int result = sys_fstat(fd, &opened);
    if (result != 0) return -1;
    result = sys_fstatat(place->folder, place->part_name, &named, AT_SYMLINK_NOFOLLOW);
    if (result != 0) return errno == ENOENT ? 0 : -1;
    return same_file(&opened, &named);
}

HANDLE create_part_file(FilePlace *place, const char *first_bytes, PartRefusal *refusal) {
    *refusal = PART_NOT_REFUSED;
    int attempt;
    for (attempt = 0; attempt < PART_ATTEMPTS; attempt++) {
        int fd = sys_openat(place->folder, place->part_name,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST) {
                set_error_from_errno(errno);
                break;
            }
            StaleResult stale = remove_stale_part(place, first_bytes, refusal);
            if (stale == STALE_GONE) continue;
            break;
        }
        /* Another run may have taken the new, still empty file for a stale
         * one before it was locked, and removed it: then it is made anew. */
        int error = lock_now(fd);
        if (error == 0 && part_is_file(place, fd) == 1) {
            /* 0600 whatever the umask, so that another run can look at it. */
            sys_fchmod(fd, 0600);
            HANDLE handle = file_handle_of(fd);
            if (handle != INVALID_HANDLE_VALUE) {
                SetLastError(ERROR_SUCCESS);
                return handle;
            }
            error = ENFILE;
        }
        if (error != 0 && error != EWOULDBLOCK) {
            /* A file system that cannot lock: the file made here goes. */
            if (part_is_file(place, fd) == 1) unlink_name(place->folder, place->part_name);
            close_fd(fd);
            if (error == ENFILE) SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            else set_lock_error(error);
            break;
        }
        close_fd(fd);
    }
    /* Made and taken from under it time after time: other runs are at it. */
    if (attempt == PART_ATTEMPTS) SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

BOOL file_place_room(FilePlace *place, uint64_t *free_bytes, uint64_t *old_bytes) {
    *free_bytes = 0;
    *old_bytes = 0;
    struct statvfs room;
    int result = sys_fstatvfs(place->folder, &room);
    if (result != 0) {
        set_error_from_errno(errno);
        return FALSE;
    }
    /* A file system that tells no size at all (fusefat on some FAT32
     * cards says 0 blocks, 0 free) gives no figure to trust: the room is
     * not known, and the writes will tell. */
    if (room.f_blocks == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    uint64_t unit = room.f_frsize ? room.f_frsize : room.f_bsize;
    *free_bytes = (uint64_t)room.f_bavail * unit;
    struct stat old;
    if (sys_fstatat(place->folder, place->name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
        *old_bytes = (uint64_t)old.st_size;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

/* The errors of a file system that keeps no permissions or owners. */
static int keeps_no_permissions(int error) {
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

BOOL set_final_permissions(FilePlace *place, HANDLE file) {
    int fd = part_fd_of(file);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    struct stat replaced, folder;
    int found = sys_fstatat(place->folder, place->name, &replaced, AT_SYMLINK_NOFOLLOW);
    if (found != 0 && errno != ENOENT) {
        set_error_from_errno(errno);
        return FALSE;
    }
    if (found == 0 && sys_fstat(place->folder, &folder) != 0) {
        set_error_from_errno(errno);
        return FALSE;
    }
    uid_t user = geteuid();
    mode_t mask = umask(0); /* read back at once: the process has one kernel thread */
    umask(mask);
    mode_t new_file_mode = 0666 & ~mask;
    /* A file that no one else can have put there passes its permissions
     * on: the user's own, with no other link, in a folder of the user's
     * that only the user may write. The user's file where another user
     * could have linked or moved it (a folder others may write, a second
     * link) passes on only the bits a new file would have too, so that
     * no one can arrange for the new file to be open to them; another
     * user's file, or none, gives the umask's. */
    int users_file = found == 0 && S_ISREG(replaced.st_mode) && replaced.st_uid == user;
    int only_users_doing = users_file && replaced.st_nlink == 1 && folder.st_uid == user &&
                           (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    mode_t mode = new_file_mode;
    if (only_users_doing) {
        mode = replaced.st_mode & 0777;
        struct stat own;
        /* Refused unless the user belongs to that group (or is root): the
         * file then keeps the user's own group. */
        if (sys_fstat(fd, &own) == 0 && own.st_gid != replaced.st_gid) sys_fchown(fd, (uid_t)-1, replaced.st_gid);
    } else if (users_file) {
        mode = replaced.st_mode & new_file_mode;
    }
    int changed = sys_fchmod(fd, mode);
    if (changed != 0 && !keeps_no_permissions(errno)) {
        set_error_from_errno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL part_names_file(const FilePlace *place, HANDLE file) {
    int fd = part_fd_of(file);
    int ours = fd >= 0 && place->folder >= 0 ? part_is_file(place, fd) : 0;
    if (ours < 0) set_error_from_errno(errno);
    else SetLastError(ERROR_SUCCESS);
    return ours == 1;
}

BOOL remove_part_file(const FilePlace *place) {
    if (place->folder < 0) return FALSE;
    int error = unlink_name(place->folder, place->part_name);
    if (error != 0) {
        set_error_from_errno(error);
        return FALSE;
    }
    return TRUE;
}

RenameResult rename_part_file(FilePlace *place, HANDLE file) {
    int fd = part_fd_of(file);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return RENAME_FAILED;
    }
    /* Only the file this run wrote: another user who can write in the
     * folder, or a clean-up job, may have put another one there. */
    int ours = part_is_file(place, fd);
    if (ours < 0) {
        set_error_from_errno(errno);
        return RENAME_FAILED;
    }
    if (!ours) return RENAME_PART_REPLACED;
    int renamed = sys_renameat(place->folder, place->part_name, place->folder, place->name);
    if (renamed != 0) {
        int error = errno;
        /* A rename made although the call said otherwise (a network file
         * system that lost its answer): the final name tells. */
        struct stat opened, named;
        if (sys_fstat(fd, &opened) == 0 && sys_fstatat(place->folder, place->name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(&opened, &named) && part_is_file(place, fd) == 0) {
            renamed = 0;
        } else {
            set_error_from_errno(error);
            return RENAME_FAILED;
        }
    }
    /* The new name itself goes to the disk: the folder is flushed. A folder
     * open only as a place (EBADF), or one that cannot be flushed, has
     * nothing to wait for. */
    int flushed = sys_fsync(place->folder);
    if (flushed != 0 && errno != EINVAL && errno != EROFS && errno != EBADF) {
        set_error_from_errno(errno);
        return RENAME_NOT_FLUSHED;
    }
    SetLastError(ERROR_SUCCESS);
    return RENAME_DONE;
}
