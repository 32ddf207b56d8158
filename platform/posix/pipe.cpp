/* pipe.cpp -- named pipes for the POSIX layer.
 *
 * A pipe here only ever joins user-mode threads of one kernel thread
 * (thread.cpp), so its data path is a plain in-process slot for each
 * direction: a write fills the slot with up to 56 bytes, a read takes them;
 * a read that finds the slot empty, or a write that finds it full, waits,
 * and the wait lets the other end run. One write of up to 56 bytes is
 * therefore taken whole by one read that asks for at least as many bytes.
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
 * Divisions, in order: the pipe instances and the waits on their slots;
 * the instance locks: their places, the repair of a lock name, the claim
 * (registry_claim);
 * CreateNamedPipeA, the client's open and ConnectNamedPipe; the pipe ends'
 * process ids; writes and reads through the slots; PeekNamedPipe,
 * DisconnectNamedPipe and the close. */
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

#define SLOT_EMPTY_WRITE 0x80000000u /* the count of a slot that holds a write of 0 bytes */
#define PIPE_NAME_BYTES 96

/* One direction of a pipe: the bytes of one write (a longer write goes
 * through it in pieces). The reader takes bytes from `start` and empties
 * the slot when all are taken. */
struct PipeSlot {
    uint32_t count;      /* bytes in the slot, 0 when empty */
    uint32_t start;      /* reader's: first byte not yet taken */
    int broken;          /* an end of its pipe closed or disconnected */
    char data[SLOT_BYTES];
};

struct PipeInstance {
    int in_use;             /* guarded by pipes_lock */
    char name[PIPE_NAME_BYTES];
    int registry_fd;        /* the instance's lock; -1 for a pipe without the limit */
    void *owner;            /* the kernel thread whose user-mode threads it joins */
    int server_open;        /* guarded by pipes_lock */
    int client_open;        /* guarded by pipes_lock */
    int client_attached;    /* guarded by pipes_lock: a client has joined */
    PipeSlot to_server;
    PipeSlot to_client;
};

static PipeInstance pipes[MAX_PIPES];
static pthread_mutex_t pipes_lock = PTHREAD_MUTEX_INITIALIZER;

int is_pipe_name(const char *name) {
    return strncmp(name, "\\\\.\\pipe\\", 9) == 0;
}

/* What ends the waits of the two ends. */
static int slot_filled(void *slot) {
    PipeSlot *s = (PipeSlot *)slot;
    return s->count != 0 || s->broken;
}

static int slot_emptied(void *slot) {
    PipeSlot *s = (PipeSlot *)slot;
    return s->count == 0 || s->broken;
}

/* Both directions break together, so either one tells. */
static int pipe_broken(const PipeInstance *pipe) { return pipe->to_server.broken; }

static int client_came(void *pipe) {
    PipeInstance *p = (PipeInstance *)pipe;
    return p->client_attached || pipe_broken(p);
}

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
 * A cache folder is the user's, or is made in a folder of the user's where
 * it is missing; the "quombax" folder in it is the user's with mode 0700,
 * or is made so. So a run never makes anything in a folder of another
 * user's (as sudo may leave HOME, XDG_CACHE_HOME or XDG_RUNTIME_DIR
 * pointing into the invoking user's), and never uses a place that another
 * user could take or block: another user's folder, a link where a folder
 * should be, or a folder open to others, is not used, and the next place
 * is tried. Every path is walked by descriptors under the rule for links in
 * shared folders (path_walk.cpp); what is made is made relative to the
 * folder walked and then opened and checked.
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
static int make_folder_at(int folder, const char *name) {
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
 * 0700 where it is missing, and then only in a folder of the user's. It
 * must be the user's. The descriptor, or -1. */
static int open_own_folder_at(int parent, const char *name) {
    int made = 0;
    int fd = open_folder_at(parent, name);
    if (fd < 0 && errno == ENOENT) {
        struct stat about;
        if (sys_fstat(parent, &about) != 0 || about.st_uid != geteuid()) return -1;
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

HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout,
                        LPSECURITY_ATTRIBUTES security) {
    (void)open_mode; (void)pipe_mode; (void)out_buffer_size; (void)in_buffer_size;
    (void)default_timeout; (void)security;
    if (name == 0 || !is_pipe_name(name) || strlen(name) >= PIPE_NAME_BYTES || max_instances == 0 ||
        max_instances > PIPE_UNLIMITED_INSTANCES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = allocate_object(OBJECT_PIPE_SERVER);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    pthread_mutex_lock(&pipes_lock);
    int index = -1;
    for (int i = 0; i < MAX_PIPES; i++) {
        if (!pipes[i].in_use) {
            index = i;
            break;
        }
    }
    int fd = index < 0 ? REGISTRY_REFUSED : registry_claim(name, max_instances);
    if (index < 0 || fd == REGISTRY_REFUSED) {
        if (index < 0) SetLastError(ERROR_PIPE_BUSY);
        pthread_mutex_unlock(&pipes_lock);
        DWORD saved = GetLastError();
        release_object(handle);
        SetLastError(saved);
        return INVALID_HANDLE_VALUE;
    }
    PipeInstance *pipe = &pipes[index];
    pipe->in_use = 1;
    snprintf(pipe->name, sizeof pipe->name, "%s", name);
    pipe->registry_fd = fd >= 0 ? fd : -1; /* -1: the run goes without the limit */
    pipe->server_open = 1;
    pipe->client_open = 0;
    pipe->client_attached = 0;
    pipe->owner = kernel_thread_tag();
    pipe->to_server.count = 0;
    pipe->to_server.start = 0;
    pipe->to_server.broken = 0;
    pipe->to_client.count = 0;
    pipe->to_client.start = 0;
    pipe->to_client.broken = 0;
    pthread_mutex_unlock(&pipes_lock);
    PosixObject *object = (PosixObject *)handle;
    object->pipe = index;
    object->reads = &pipe->to_server;
    object->writes = &pipe->to_client;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE pipe_open_client(const char *name) {
    HANDLE handle = allocate_object(OBJECT_PIPE_CLIENT);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    pthread_mutex_lock(&pipes_lock);
    int found = -1, busy = 0;
    void *owner = kernel_thread_tag();
    for (int i = 0; i < MAX_PIPES; i++) {
        PipeInstance *pipe = &pipes[i];
        if (!pipe->in_use || !pipe->server_open || pipe_broken(pipe) || pipe->owner != owner ||
            strcmp(pipe->name, name) != 0)
            continue;
        if (pipe->client_attached) {
            busy = 1;
            continue;
        }
        found = i;
        break;
    }
    if (found < 0) {
        pthread_mutex_unlock(&pipes_lock);
        release_object(handle);
        SetLastError(busy ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    PipeInstance *pipe = &pipes[found];
    pipe->client_attached = 1;
    pipe->client_open = 1;
    pthread_mutex_unlock(&pipes_lock);
    PosixObject *object = (PosixObject *)handle;
    object->pipe = found;
    object->reads = &pipe->to_client;
    object->writes = &pipe->to_server;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL ConnectNamedPipe(HANDLE handle, LPOVERLAPPED overlapped) {
    (void)overlapped;
    PosixObject *object = object_from_handle(handle, OBJECT_PIPE_SERVER);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    PipeInstance *pipe = &pipes[object->pipe];
    if (pipe->client_attached) {
        SetLastError(pipe_broken(pipe) ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED);
        return FALSE;
    }
    /* Ends when the client comes, or fails when the pipe is disconnected or
     * closed first (ERROR_NO_DATA, as for a client that came and went), or
     * when no user-mode thread that could come is left. */
    int end = wait_until(client_came, pipe, INFINITE);
    if (end == WAIT_END_STUCK) {
        SetLastError(ERROR_POSSIBLE_DEADLOCK);
        return FALSE;
    }
    if (end != WAIT_END_READY || !pipe->client_attached) {
        SetLastError(ERROR_NO_DATA);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

/* Both ends of a pipe belong to this process. */
static BOOL pipe_process_id(HANDLE handle, PULONG id) {
    if (!object_from_handle(handle, OBJECT_PIPE_SERVER) && !object_from_handle(handle, OBJECT_PIPE_CLIENT)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *id = (ULONG)getpid();
    return TRUE;
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG id) { return pipe_process_id(pipe, id); }

BOOL GetNamedPipeServerProcessId(HANDLE pipe, PULONG id) { return pipe_process_id(pipe, id); }

static PipeInstance *pipe_of(PosixObject *object) { return &pipes[object->pipe]; }

/* Puts one write of up to SLOT_BYTES bytes into an empty slot. A write of
 * 0 bytes still reaches the reader, as one read of 0 bytes. */
static inline void fill_slot(PipeSlot *slot, const char *bytes, uint32_t chunk) {
    copy_small(slot->data, bytes, chunk);
    slot->count = chunk ? chunk : SLOT_EMPTY_WRITE;
}

/* A write that is longer than the slot or finds it full: in pieces, each
 * after the wait for the slot to be emptied. */
QUOMBAX_NOINLINE static BOOL pipe_write_waiting(PosixObject *object, const char *bytes, DWORD count,
                                                         DWORD *written) {
    PipeSlot *slot = object->writes;
    DWORD done = 0;
    do {
        /* a wait that cannot end leaves the slot full, as a broken pipe does */
        if ((slot->count != 0 && wait_until(slot_emptied, slot, INFINITE) != WAIT_END_READY) || slot->broken) {
            SetLastError(object->kind == OBJECT_PIPE_SERVER ? ERROR_NO_DATA : ERROR_PIPE_NOT_CONNECTED);
            if (written) *written = done;
            return FALSE;
        }
        uint32_t chunk = count - done < SLOT_BYTES ? count - done : SLOT_BYTES;
        fill_slot(slot, bytes + done, chunk);
        done += chunk;
    } while (done < count);
    if (written) *written = done;
    return TRUE;
}

/* The lock step's write, which finds the slot empty, needs no wait and no
 * frame; every other one is pipe_write_waiting's. */
BOOL pipe_write(PosixObject *object, const void *data, DWORD count, DWORD *written) {
    PipeSlot *slot = object->writes;
    if (count > SLOT_BYTES || slot->count != 0 || slot->broken)
        return pipe_write_waiting(object, (const char *)data, count, written);
    fill_slot(slot, (const char *)data, count);
    if (written) *written = count;
    return TRUE;
}

/* The wait of a read that found the slot empty, kept out of line so that
 * the lock step's reads that need no wait take no frame: 1 once the slot
 * holds bytes, 0 when the pipe broke or no wait could end any more. */
QUOMBAX_NOINLINE static int wait_for_bytes(PipeSlot *slot) {
    wait_until(slot_filled, slot, INFINITE);
    return slot->count != 0;
}

BOOL pipe_read(PosixObject *object, void *data, DWORD count, DWORD *read_count) {
    PipeSlot *slot = object->reads;
    uint32_t filled = slot->count;
    if (QUOMBAX_UNLIKELY(filled == 0)) {
        if (!wait_for_bytes(slot)) {
            SetLastError(object->kind == OBJECT_PIPE_SERVER ? ERROR_BROKEN_PIPE : ERROR_PIPE_NOT_CONNECTED);
            return FALSE;
        }
        filled = slot->count;
    }
    if (filled == SLOT_EMPTY_WRITE) filled = 0; /* taken as a read of 0 bytes */
    uint32_t available = filled - slot->start;
    uint32_t chunk = available < count ? available : count;
    copy_small((char *)data, slot->data + slot->start, chunk);
    if (chunk == available) {
        slot->start = 0;
        slot->count = 0;
    } else {
        slot->start += chunk;
    }
    if (read_count) *read_count = chunk;
    return TRUE;
}

BOOL PeekNamedPipe(HANDLE handle, LPVOID buffer, DWORD buffer_size, LPDWORD read_count,
                   LPDWORD total_available, LPDWORD left_this_message) {
    PosixObject *object = object_from_handle(handle, OBJECT_PIPE_SERVER);
    if (!object) object = object_from_handle(handle, OBJECT_PIPE_CLIENT);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    PipeSlot *slot = object->reads;
    uint32_t filled = slot->count;
    uint32_t available = filled && filled != SLOT_EMPTY_WRITE ? filled - slot->start : 0;
    if (available == 0 && slot->broken) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    uint32_t chunk = available < buffer_size ? available : buffer_size;
    if (buffer) memcpy(buffer, slot->data + slot->start, chunk);
    if (read_count) *read_count = buffer ? chunk : 0;
    if (total_available) *total_available = available;
    if (left_this_message) *left_this_message = 0;
    return TRUE;
}

/* Every wait on the pipe ends: its condition looks at `broken`. */
static void break_pipe(PipeInstance *pipe) {
    pipe->to_server.broken = 1;
    pipe->to_client.broken = 1;
}

BOOL DisconnectNamedPipe(HANDLE handle) {
    PosixObject *object = object_from_handle(handle, OBJECT_PIPE_SERVER);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    /* The client's end is cut off; this layer does not reconnect an instance. */
    break_pipe(pipe_of(object));
    return TRUE;
}

BOOL pipe_close(PosixObject *object) {
    PipeInstance *pipe = pipe_of(object);
    break_pipe(pipe);
    pthread_mutex_lock(&pipes_lock);
    if (object->kind == OBJECT_PIPE_SERVER) {
        pipe->server_open = 0;
        if (pipe->registry_fd >= 0) close_fd(pipe->registry_fd);
        pipe->registry_fd = -1;
    } else {
        pipe->client_open = 0;
    }
    if (!pipe->server_open && !pipe->client_open) pipe->in_use = 0;
    pthread_mutex_unlock(&pipes_lock);
    release_object((HANDLE)object);
    return TRUE;
}
