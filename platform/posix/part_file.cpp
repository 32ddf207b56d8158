/* part_file.cpp -- the partial file's life in its place, every step
 * relative to the folder that find_file_place walked to: made anew and
 * held (a stale one removed only when it is the user's and can be told to
 * be a partial file), the room beside the file it replaces, the
 * permissions it keeps, the rename of exactly that file, and its removal.
 * Nothing but the run's own file is ever changed: what stands under the
 * partial name is looked at without changing it, and a name is removed
 * only while it stands for the file the run holds open.
 *
 * Divisions, in order: the removal of the run's own name; the stale
 * partial file; create_part_file; the room; the permissions; the rename;
 * the removal a signal handler may make. */
#include "path_walk.h"
#include "posix_internal.h"
#include "system_calls.h"
#include "system_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>


static int part_fd_of(HANDLE file) {
    LayerObject *object = object_from_handle(file, OBJECT_FILE);
    return object ? object->fd : -1;
}

/* ---- The removal of the run's own name ---- */

/* Removes name in folder: 0, or errno (a name already gone is removed).
 * Safe in a signal handler. */
static int unlink_name(int folder, const char *name) {
    int result = sys_unlinkat(folder, name, 0);
    return result == 0 || errno == ENOENT ? 0 : errno;
}

/* What name itself (not a link's target) stands for: 0, or -1 with errno. */
static int look_at(int folder, const char *name, struct stat *about) {
    return sys_fstatat(folder, name, about, AT_SYMLINK_NOFOLLOW);
}

/* Removes name where it stands if it stands for the file ours: 1 removed,
 * 0 left (nothing there, or another file), -1 with errno. The look and the
 * removal are two steps: the way of the systems without a folder aside. */
static int remove_in_place(int folder, const char *name, const struct stat *ours) {
    struct stat named;
    if (look_at(folder, name, &named) != 0) return errno == ENOENT ? 0 : -1;
    if (!same_file(&named, ours)) return 0;
    int error = unlink_name(folder, name);
    errno = error;
    return error == 0 ? 1 : -1;
}

/* The folder a removal takes a name aside into: ".quombax-removal-<pid>-<n>",
 * written without the stdio calls a signal handler may not make. */
#define ASIDE_PREFIX ".quombax-removal-"
#define ASIDE_NAME_BYTES (sizeof ASIDE_PREFIX + 24)

static void aside_name(char *name, int attempt) {
    char digits[24];
    int count = 0;
    unsigned long pid = (unsigned long)getpid();
    do digits[count++] = (char)('0' + pid % 10);
    while ((pid /= 10) != 0 && count < 20);
    size_t at = sizeof ASIDE_PREFIX - 1;
    memcpy(name, ASIDE_PREFIX, at);
    while (count > 0) name[at++] = digits[--count];
    name[at++] = '-';
    name[at++] = (char)('0' + attempt % 10);
    name[at] = 0;
}

/* Removes the folder aside (empty by then) while its name stands for the
 * folder made. */
static void remove_aside_folder(int folder, const char *name, const struct stat *made) {
    struct stat named;
    if (look_at(folder, name, &named) != 0 || !same_file(&named, made)) return;
    sys_unlinkat(folder, name, AT_REMOVEDIR);
}

/* Makes a folder aside in folder, one that only this user may change (the
 * user's, mode 0700): its descriptor, with *made, or -1 where none can be
 * had (a file system that keeps no owners or modes, a disk full even once
 * the run's own file, open for writing on own_fd, is emptied). */
static int make_aside_folder(int folder, char *name, struct stat *made, int own_fd) {
    int attempt = 0, emptied = 0;
    for (;;) {
        aside_name(name, attempt);
        if (make_folder_at(folder, name) == 0) break;
        if (errno == EEXIST && ++attempt < ASIDE_ATTEMPTS) continue;
        /* A full disk: the room that the run's own file takes, which is to
         * go anyway. */
        if ((errno == ENOSPC || errno == EDQUOT) && !emptied) {
            emptied = 1;
            if (sys_ftruncate(own_fd, 0) == 0) continue;
        }
        return -1;
    }
    int fd = sys_openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0 && sys_fstat(fd, made) == 0 && made->st_uid == geteuid() && (made->st_mode & 077) == 0) return fd;
    /* Not a folder that only this user may change (or not one to open):
     * not used, and removed if it is the user's. */
    int saved = errno;
    int looked = fd >= 0 ? sys_fstat(fd, made) : look_at(folder, name, made);
    if (looked == 0 && made->st_uid == geteuid()) remove_aside_folder(folder, name, made);
    if (fd >= 0) close_fd(fd);
    errno = saved;
    return -1;
}

/* Puts what was taken aside back under name, never over what has taken
 * that name meanwhile (then under the folder aside's name with ".kept").
 * Where neither can be had, the folder aside stays, opened to all but
 * sticky, so that the file's owner alone may take it out. */
static void put_back(int aside, const char *entry, int folder, const char *name, const char *aside_folder_name) {
    int result = sys_renameat_no_replace(aside, entry, folder, name);
    if (result == 0) return;
    if (errno == EEXIST) {
        char kept[ASIDE_NAME_BYTES + 8];
        size_t length = strlen(aside_folder_name);
        memcpy(kept, aside_folder_name, length);
        memcpy(kept + length, ".kept", sizeof ".kept");
        result = sys_renameat_no_replace(aside, entry, folder, kept);
        if (result == 0) return;
    }
    sys_fchmod(aside, 01777);
}

/* Removes name in folder only if it stands for the file open on fd: 1
 * removed, 0 left as it is (nothing there, or another file: never
 * removed), -1 with errno when the run's file stays. Where the name stands
 * for that file, what stands under it is taken aside, in one rename, into
 * a new folder of the user's that no one else may change; there it is
 * looked at again, and removed if it is the run's file, else put back. So
 * another user who may write in the folder, and exchanges names there at
 * any moment, never has a file of hers removed. Where no such folder can
 * be had (a file system without owners or modes, a disk still full once
 * the run's own file is emptied), the last look and the removal are two
 * steps. Safe in a signal handler; other signals wait until it is done, so
 * that nothing stays aside. */
static int remove_own_name(int folder, const char *name, int fd) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    int result = -1;
    struct stat ours, aside_about, taken;
    char aside[ASIDE_NAME_BYTES];
    int aside_fd = -1, looked;
    if (sys_fstat(fd, &ours) != 0) {
        /* errno tells */
    } else if ((looked = look_at(folder, name, &taken)) != 0 || !same_file(&taken, &ours)) {
        /* Nothing there, or another file: nothing to take aside. */
        result = looked == 0 || errno == ENOENT ? 0 : -1;
    } else if ((aside_fd = make_aside_folder(folder, aside, &aside_about, fd)) < 0) {
        result = remove_in_place(folder, name, &ours);
    } else {
        int moved = sys_renameat(folder, name, aside_fd, name);
        if (moved != 0) {
            /* Nothing there; or what is there cannot be moved (another
             * user's folder, a sticky folder): looked at where it stands. */
            result = errno == ENOENT ? 0 : remove_in_place(folder, name, &ours);
        } else if (look_at(aside_fd, name, &taken) == 0 && same_file(&taken, &ours)) {
            int error = unlink_name(aside_fd, name);
            if (error != 0) put_back(aside_fd, name, folder, name, aside);
            errno = error;
            result = error == 0 ? 1 : -1;
        } else {
            put_back(aside_fd, name, folder, name, aside);
            result = 0;
        }
        int saved = errno;
        remove_aside_folder(folder, aside, &aside_about);
        close_fd(aside_fd);
        errno = saved;
    }
    int saved = errno;
    pthread_sigmask(SIG_SETMASK, &previous, NULL);
    errno = saved;
    return result;
}

/* ---- The stale partial file ---- */

/* Opens the user's own regular file under name to look at it and lock it:
 * never for writing, never through a link, never waiting for a writer (a
 * FIFO put there meanwhile), and never changing it: a file its owner may
 * not read stays closed (EACCES). -1 with errno. */
static int open_to_examine(int folder, const char *name) {
    int fd = sys_openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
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
    int fd = open_to_examine(place->folder, place->part_name);
    if (fd < 0) {
        /* changed meanwhile (gone, or a link now): looked at anew */
        if (errno == ENOENT || errno == ELOOP || errno == EMLINK) return STALE_GONE;
        /* A file of the user's that the user may not read (mode 000, 0200):
         * its first bytes cannot tell, and it is not made readable. */
        if (errno == EACCES) {
            *refusal = PART_UNREADABLE;
            set_error_from_errno(EEXIST);
            return STALE_REFUSED;
        }
        set_error_from_errno(errno);
        return STALE_FAILED;
    }
    StaleResult result = STALE_GONE;
    struct stat opened;
    int error, left;
    if (sys_fstat(fd, &opened) != 0 || !same_file(&opened, &named)) {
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
    } else if (remove_own_name(place->folder, place->part_name, fd) < 0) {
        set_error_from_errno(errno);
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
    if (sys_fstat(fd, &opened) != 0) return -1;
    if (look_at(place->folder, place->part_name, &named) != 0) return errno == ENOENT ? 0 : -1;
    return same_file(&opened, &named);
}

/* Makes the partial file anew, with mode 0600 whatever the umask, and
 * tells place->part_fd before any signal can come in between: a signal
 * handler's clean-up (remove_part_file) finds the file from the moment it
 * exists. The signals wait for this one open. -1 with errno. */
static int make_part_file(FilePlace *place) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    mode_t mask = umask(077);
    int fd = sys_openat(place->folder, place->part_name,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    int saved = errno;
    umask(mask);
    place->part_fd = fd;
    pthread_sigmask(SIG_SETMASK, &previous, NULL);
    errno = saved;
    return fd;
}

/* Lets go of a partial file made here: no clean-up looks at it any more. */
static void forget_part_file(FilePlace *place, int fd) {
    place->part_fd = -1;
    close_fd(fd);
}

HANDLE create_part_file(FilePlace *place, const char *first_bytes, PartRefusal *refusal) {
    *refusal = PART_NOT_REFUSED;
    place->part_fd = -1;
    ignore_write_signals(); /* a full disk or a file size limit is a failed write, not a signal */
    int attempt;
    for (attempt = 0; attempt < PART_ATTEMPTS; attempt++) {
        int fd = make_part_file(place);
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
            HANDLE handle = file_handle_of(fd);
            if (handle != INVALID_HANDLE_VALUE) {
                SetLastError(ERROR_SUCCESS);
                return handle;
            }
            error = ENFILE;
        }
        if (error != 0 && error != EWOULDBLOCK) {
            /* A file system that cannot lock: the file made here goes. */
            remove_own_name(place->folder, place->part_name, fd);
            forget_part_file(place, fd);
            if (error == ENFILE) SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            else set_lock_error(error);
            break;
        }
        forget_part_file(place, fd);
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

BOOL remove_part_file(const FilePlace *place) {
    if (place->folder < 0 || place->part_fd < 0) return TRUE;
    if (remove_own_name(place->folder, place->part_name, place->part_fd) < 0) {
        set_error_from_errno(errno);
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
    int error = renamed != 0 ? errno : 0;
    /* Right after the rename, the final name must stand for this run's
     * file. Another user who may write in the folder can exchange names
     * between the check above and the rename, or just after it: then what
     * the final name stands for is not this run's, and the run says so.
     * Also tells a rename made although the call said otherwise (a network
     * file system that lost its answer). */
    int in_place = -1; /* not known: errno */
    struct stat opened, named;
    if (sys_fstat(fd, &opened) == 0) {
        if (look_at(place->folder, place->name, &named) == 0) in_place = same_file(&opened, &named);
        else if (errno == ENOENT) in_place = 0;
    }
    if (renamed != 0) {
        if (in_place != 1 || part_is_file(place, fd) != 0) {
            set_error_from_errno(error);
            return RENAME_FAILED;
        }
    } else if (in_place < 0) {
        /* Renamed, but what the final name stands for cannot be told: the
         * partial name is not the run's any more, and the run fails with
         * the reason, its file left where the rename put it. */
        set_error_from_errno(errno);
        return RENAME_NOT_FLUSHED;
    } else if (in_place == 0) {
        return RENAME_CHANGED_AFTER;
    }
    /* The new name itself goes to the disk: the folder is flushed. A folder
     * open only as a place (one the user may write in but not read) cannot
     * be flushed by itself: the whole file system that holds the file is.
     * A folder that cannot be flushed (EINVAL) has nothing to wait for. */
    int flushed = sys_fsync(place->folder);
    if (flushed != 0 && errno == EBADF) flushed = sys_syncfs(fd);
    if (flushed != 0 && errno != EINVAL && errno != EROFS) {
        set_error_from_errno(errno);
        return RENAME_NOT_FLUSHED;
    }
    SetLastError(ERROR_SUCCESS);
    return RENAME_DONE;
}
