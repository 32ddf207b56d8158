/* instance_locks.cpp -- the instance locks: what makes a server end of
 * the named pipe one of at most two of its name for the user, on POSIX
 * (the pipe's token that shared/pipe_slots.cpp asks for; pipe.cpp has the
 * pipe calls by their Windows names).
 *
 * The name and the instance limit hold across the processes of one user:
 * each server end holds a lock on a file "<pipe name>#<instance>.lock" in
 * a private folder of the user's ($XDG_RUNTIME_DIR, else "quombax" in the
 * user's cache folder), which the kernel releases when the process dies,
 * so a killed run never blocks the next one, and other users' runs never
 * count. A lock that cannot be used is made anew where it is the user's,
 * or another instance or place is used; where no place can be had the
 * pipe goes without the limit, which no other run could break: a client
 * that opens the name joins a waiting server end of its own kernel thread,
 * never another run's.
 *
 * Divisions, in order: their places, the repair of a lock name, the claim
 * (registry_claim); the token the pipe's slots ask for. */
#include "path_walk.h"
#include "posix_internal.h"
#include "system_calls.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The instance locks.
 *
 * Where they go: the first of these places that can be had.
 *   1. $XDG_RUNTIME_DIR, when it is an absolute path to a folder of the
 *      user's that no one else may enter. Never made.
 *   2. "quombax" in $XDG_CACHE_HOME, when that is an absolute path.
 *   3. "quombax" in $HOME/.cache, when $HOME is an absolute path to a
 *      folder of the user's.
 *   4. "quombax" in .cache in the user database's home of the effective
 *      user, when that is a folder of the user's (and not the one of 3).
 * A cache folder is the user's, or is made where it is missing in a folder
 * of the user's that no other user may write in; the "quombax" folder in
 * it is the user's with mode 0700, or is made so under the same rule. So a
 * run never makes anything in a folder of another user's (as sudo may
 * leave HOME, XDG_CACHE_HOME or XDG_RUNTIME_DIR pointing into the invoking
 * user's), nor in a folder where another user could have taken the name
 * first (a sticky folder open to all, even the user's own or root's), and
 * never uses a place that another user could take or block: another
 * user's folder, a link where a folder should be, or a folder open to
 * others, is not used, and the next place is tried. Every path is walked
 * by descriptors under the rule for links (path_walk.cpp: only the user's
 * and root's are followed); what is made is made relative to the folder
 * walked and then opened and checked.
 *
 * What is made gets its mode whatever the umask: the umask is set aside for
 * the one call that makes it (the process has one kernel thread), so that no
 * other run ever sees it closed to its user, and it is set again on the
 * descriptor afterwards.
 *
 * In a place, the instances are tried in turn. A lock name that cannot be
 * used is made anew when it is plainly the user's and safe to remove, under
 * a lock on the folder so that two runs never both do it: a link (dangling
 * or not), an empty folder, the user's own lock file that the user cannot
 * open (mode 000), a FIFO or socket. Anything else under it (another
 * user's object, a folder with something in it) is left as it is and that
 * instance is skipped. A place where no instance can be used at all gives
 * way to the next place.
 *
 * With no place to be had (no home of the user's, everything hostile), the
 * run goes on without the limit: on POSIX the pipe joins two threads of one
 * process, and no other run can take its end. Where a place works and every
 * instance is held, the run is refused (ERROR_PIPE_BUSY). */


/* Where the locks went: the lock's descriptor, or one of these. */
#define REGISTRY_REFUSED (-1)  /* every instance is held: the last error tells */
#define REGISTRY_NO_LIMIT (-2) /* no place for the locks: the run goes on without */

/* What became of one instance. */
enum ClaimResult { CLAIM_TAKEN, CLAIM_BUSY, CLAIM_UNUSABLE };

/* Makes the folder name in folder with mode 0700 whatever the umask (the
 * process has one kernel thread, so the umask is set back at once): 0, or
 * -1 with errno. */
int make_folder_at(int folder, const char *name) {
    mode_t mask = umask(077);
    int made = sys_mkdirat(folder, name, 0700);
    int saved = errno;
    umask(mask);
    errno = saved;
    return made;
}

/* Sets a mode on a descriptor; a failure leaves it as made. */
static void set_mode(int fd, mode_t mode) { sys_fchmod(fd, mode); }

/* Keeps an open folder when it is the user's, and with `closed` when no one
 * else may enter it either; else closes it. The descriptor, or -1. */
static int keep_own_folder(int fd, int closed) {
    if (fd < 0) return -1;
    struct stat about;
    if (sys_fstat(fd, &about) != 0 || !S_ISDIR(about.st_mode) || about.st_uid != geteuid() ||
        (closed && (about.st_mode & 077) != 0)) {
        close_fd(fd);
        return -1;
    }
    return fd;
}

/* The folder name in parent, open, never through a link; made with mode
 * 0700 where it is missing, and then only in a folder of the user's that
 * no other user may write in (where another could have taken the name
 * first: a sticky folder open to all such as /tmp, a group's folder). It
 * must be the user's. The descriptor, or -1. */
static int open_own_folder_at(int parent, const char *name) {
    int made = 0;
    int fd = open_folder_at(parent, name);
    if (fd < 0 && errno == ENOENT) {
        struct stat about;
        if (sys_fstat(parent, &about) != 0 || about.st_uid != geteuid() || others_may_write(&about)) return -1;
        made = make_folder_at(parent, name) == 0;
        if (!made && errno != EEXIST) return -1;
        fd = open_folder_at(parent, name);
    }
    fd = keep_own_folder(fd, 0);
    if (fd >= 0 && made) set_mode(fd, 0700);
    return fd;
}

/* The cache folder at path, open: walked under the rule for links; the
 * last folder made where it is missing and the folder it goes in is the
 * user's. It must be the user's. The descriptor, or -1. */
static int open_cache_folder(const char *path) {
    WalkEnd end;
    WalkResult walked = walk_path(path, 1, &end);
    if (walked == WALK_FOREIGN_LINK) close_fd(end.folder);
    if (walked != WALK_DONE) return -1;
    if (strcmp(end.name, ".") == 0) return keep_own_folder(end.folder, 0);
    int fd = open_own_folder_at(end.folder, end.name);
    close_fd(end.folder);
    return fd;
}

/* "quombax" in the cache folder at path: the user's, mode 0700, made so
 * where it is missing. The descriptor, or -1. */
static int open_quombax_folder(const char *cache_path) {
    int cache = open_cache_folder(cache_path);
    if (cache < 0) return -1;
    int fd = open_own_folder_at(cache, "quombax");
    close_fd(cache);
    struct stat about;
    if (fd >= 0 && (sys_fstat(fd, &about) != 0 || (about.st_mode & 0777) != 0700)) {
        close_fd(fd);
        fd = -1;
    }
    return fd;
}

/* The path's folder belongs to the user. */
static int own_folder(const char *path) {
    WalkEnd end;
    int fd = keep_own_folder(walk_to_folder(path, &end), 0);
    if (fd < 0) return 0;
    close_fd(fd);
    return 1;
}

/* The places of the locks, in the order they are tried. */
enum LockPlace { PLACE_RUNTIME, PLACE_CACHE_HOME, PLACE_HOME, PLACE_USER_HOME, PLACE_COUNT };

/* The folder of one place, open, or -1 when it cannot be had. */
static int open_lock_place(int place) {
    const char *home = getenv("HOME");
    if (home && home[0] != '/') home = 0;
    const char *path = 0;
    switch (place) {
    case PLACE_RUNTIME: {
        const char *runtime = getenv("XDG_RUNTIME_DIR");
        if (!runtime || runtime[0] != '/') return -1;
        WalkEnd end;
        return keep_own_folder(walk_to_folder(runtime, &end), 1);
    }
    case PLACE_CACHE_HOME: {
        const char *cache = getenv("XDG_CACHE_HOME");
        return cache && cache[0] == '/' ? open_quombax_folder(cache) : -1;
    }
    case PLACE_HOME:
        path = home;
        break;
    case PLACE_USER_HOME: {
        struct passwd *user = getpwuid(geteuid());
        path = user && user->pw_dir && user->pw_dir[0] == '/' ? user->pw_dir : 0;
        if (path && home && strcmp(path, home) == 0) return -1; /* tried as $HOME */
        break;
    }
    }
    if (!path || !own_folder(path)) return -1;
    char cache[PATH_MAX];
    int length = snprintf(cache, sizeof cache, "%s/.cache", path);
    if (length < 0 || length >= (int)sizeof cache) return -1;
    return open_quombax_folder(cache);
}

/* Takes the folder's lock, which a run holds while it makes a lock name
 * anew, waiting a little for another run's: 1, or 0 when it cannot be had
 * (a folder open only as a place to walk from cannot be locked). */
static int lock_folder(int folder) {
    for (int tries = 0; tries < FOLDER_LOCK_TRIES; tries++) {
        if (sys_flock(folder, LOCK_EX | LOCK_NB) == 0) return 1;
        if (errno != EWOULDBLOCK && errno != EINTR) return 0;
        struct timespec pause = {0, FOLDER_LOCK_PAUSE_NS};
        nanosleep(&pause, 0);
    }
    return 0;
}

/* Removes a name from the folder (a folder only when empty, with
 * AT_REMOVEDIR): 1 when it is gone. */
static int remove_name(int folder, const char *name, int flags) {
    int removed = sys_unlinkat(folder, name, flags);
    return removed == 0 || errno == ENOENT;
}

#define LOCK_OPEN_FLAGS (O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)

/* A lock name that could not be used, looked at under the folder's lock:
 * 1 when it was made fit to try again (removed, or usable by now), 0 when
 * it is left as it is and its instance skipped. */
static int repair_lock_name(int folder, const char *name) {
    if (!lock_folder(folder)) return 0;
    int again = 0;
    struct stat about;
    int found = sys_fstatat(folder, name, &about, AT_SYMLINK_NOFOLLOW);
    if (found != 0) {
        again = errno == ENOENT;
    } else if (about.st_uid != geteuid()) {
        again = 0; /* another user's: not the user's to remove */
    } else if (S_ISDIR(about.st_mode)) {
        again = remove_name(folder, name, AT_REMOVEDIR); /* only an empty one */
    } else if (S_ISREG(about.st_mode)) {
        /* Removed only when the user cannot open it (no run of the user's
         * can hold it then); otherwise it is tried again as it is. */
        int fd = sys_openat(folder, name, LOCK_OPEN_FLAGS, 0);
        if (fd >= 0) {
            close_fd(fd);
            again = 1;
        } else {
            again = errno == EACCES && remove_name(folder, name, 0);
        }
    } else {
        again = remove_name(folder, name, 0); /* a link, a FIFO, a socket */
    }
    sys_flock(folder, LOCK_UN);
    return again;
}

/* Opens the lock name, making it where it is missing with mode 0600
 * whatever the umask (*made then says so): the descriptor, or -1 with
 * errno. */
static int open_lock_file(int folder, const char *name, int *made) {
    *made = 0;
    for (int attempt = 0; attempt < CLAIM_ATTEMPTS; attempt++) {
        int fd = sys_openat(folder, name, LOCK_OPEN_FLAGS, 0);
        if (fd >= 0 || errno != ENOENT) return fd;
        mode_t mask = umask(077);
        fd = sys_openat(folder, name, LOCK_OPEN_FLAGS | O_CREAT | O_EXCL, 0600);
        int saved = errno;
        umask(mask);
        errno = saved;
        if (fd >= 0) {
            *made = 1;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EAGAIN;
    return -1;
}

/* One instance's lock in the folder: taken (*claimed holds it), held by
 * another run, or not to be had. */
static ClaimResult claim_instance(int folder, const char *name, int *claimed) {
    uid_t user = geteuid();
    for (int attempt = 0; attempt < CLAIM_ATTEMPTS; attempt++) {
        int made;
        int fd = open_lock_file(folder, name, &made);
        struct stat opened;
        if (fd >= 0 && (sys_fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != user)) {
            close_fd(fd);
            fd = -1;
        }
        if (fd < 0) {
            if (repair_lock_name(folder, name)) continue;
            return CLAIM_UNUSABLE;
        }
        /* Its mode, on what this run made or on the user's own lock file
         * (not on a file that has another name too). */
        if ((made || (opened.st_mode & 07777) != 0600) && opened.st_nlink == 1) set_mode(fd, 0600);
        int locked = sys_flock(fd, LOCK_EX | LOCK_NB);
        if (locked != 0) {
            int saved = errno;
            close_fd(fd);
            return saved == EWOULDBLOCK ? CLAIM_BUSY : CLAIM_UNUSABLE;
        }
        /* Still under its name, or removed meanwhile: then taken anew. */
        struct stat named;
        int found = sys_fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW);
        if (found == 0 && same_file(&named, &opened)) {
            *claimed = fd;
            return CLAIM_TAKEN;
        }
        close_fd(fd);
    }
    return CLAIM_UNUSABLE;
}

/* The name's instances in one folder, in turn: the first free one is
 * taken. CLAIM_BUSY when none is free and at least one is held. */
static ClaimResult claim_in_folder(int folder, const char *name, DWORD max_instances, int *claimed) {
    const char *short_name = name + strlen("\\\\.\\pipe\\");
    int busy = 0;
    for (DWORD instance = 0; instance < max_instances; instance++) {
        char file[PIPE_NAME_BYTES + 16];
        int length = 0;
        for (const char *c = short_name; *c; c++) file[length++] = *c == '/' || *c == '\\' ? '_' : *c;
        snprintf(file + length, sizeof file - (size_t)length, "#%u.lock", (unsigned)instance);
        ClaimResult result = claim_instance(folder, file, claimed);
        if (result == CLAIM_TAKEN) return result;
        if (result == CLAIM_BUSY) busy = 1;
    }
    return busy ? CLAIM_BUSY : CLAIM_UNUSABLE;
}

/* Claims one of the name's instances: an exclusive lock on the file
 * "<name>#<instance>.lock" in the first place that works, which the kernel
 * drops when the process dies, so a killed run never blocks the next one.
 * The lock's descriptor, REGISTRY_REFUSED when every instance is held, or
 * REGISTRY_NO_LIMIT when no place can be had. */
static int registry_claim(const char *name, DWORD max_instances) {
    for (int place = 0; place < PLACE_COUNT; place++) {
        int folder = open_lock_place(place);
        if (folder < 0) continue;
        int claimed = -1;
        ClaimResult result = claim_in_folder(folder, name, max_instances, &claimed);
        close_fd(folder);
        if (result == CLAIM_TAKEN) return claimed;
        if (result == CLAIM_BUSY) {
            SetLastError(ERROR_PIPE_BUSY);
            return REGISTRY_REFUSED;
        }
    }
    return REGISTRY_NO_LIMIT;
}

BOOL claim_pipe_token(const char *name, DWORD max_instances, intptr_t *token) {
    int fd = registry_claim(name, max_instances);
    if (fd == REGISTRY_REFUSED) return FALSE;
    *token = fd >= 0 ? fd : -1; /* -1: the run goes without the limit */
    return TRUE;
}

void release_pipe_token(intptr_t token) { close_fd((int)token); }
