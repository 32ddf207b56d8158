/* system_calls.cpp -- the table of the layer's system calls: each wrapper
 * asks the test hook, when one is set, and otherwise makes the call. */
#include "system_calls.h"
#include "posix_internal.h"
#include "system_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

const char *const system_call_names[SYSTEM_CALL_COUNT] = {
    "openat", "read", "write", "close", "fstat", "fstatat", "readlinkat", "mkdirat", "unlinkat", "renameat",
    "renameat2", "fsync", "fdatasync", "syncfs", "fstatvfs", "fchmod", "fchown", "ftruncate", "flock", "fcntl",
    "mmap",
};

int (*system_call_hook)(int call);

/* The hook's answer for call: 0 to make it, an errno, or SYSTEM_CALL_SHORT. */
static inline int fault_of(SystemCall call) {
    return QUOMBAX_UNLIKELY(system_call_hook != 0) ? system_call_hook(call) : 0;
}

/* Makes a call, or fails it as the hook says, and makes it again while a
 * signal cuts it short (EINTR), at most EINTR_RETRIES times more: then it
 * fails with EINTR, which the caller tells as it tells any other error.
 * The expression may look at fault_ (SYSTEM_CALL_SHORT). Every wrapper
 * but close's ends in it: the one retry of the layer. */
#define MAKE_CALL(call, type, failed, expression)                                                \
    for (int interrupted_ = 0;; interrupted_++) {                                                \
        int fault_ = fault_of(call);                                                             \
        type result_;                                                                            \
        if (fault_ > 0) {                                                                        \
            errno = fault_;                                                                      \
            result_ = (failed);                                                                  \
        } else {                                                                                 \
            result_ = (expression);                                                              \
        }                                                                                        \
        if (result_ != (failed) || errno != EINTR || interrupted_ == EINTR_RETRIES) return result_; \
    }

/* A read or write that the hook cuts short moves half its bytes. */
#define SHORTENED(size) (fault_ == SYSTEM_CALL_SHORT && (size) > 1 ? (size) / 2 : (size))

int sys_openat(int folder, const char *name, int flags, mode_t mode) {
    MAKE_CALL(SYS_OPENAT, int, -1, openat(folder, name, flags, mode));
}

ssize_t sys_read(int fd, void *data, size_t size) {
    MAKE_CALL(SYS_READ, ssize_t, -1, read(fd, data, SHORTENED(size)));
}

ssize_t sys_write(int fd, const void *data, size_t size) {
    MAKE_CALL(SYS_WRITE, ssize_t, -1, write(fd, data, SHORTENED(size)));
}

/* Never made again: Linux has closed the descriptor when it says EINTR,
 * and another thread may have its number by then. */
int sys_close(int fd) {
    int fault = fault_of(SYS_CLOSE);
    if (fault == EINTR) {
        close(fd); /* Linux has closed it when it says EINTR */
        errno = EINTR;
        return -1;
    }
    if (fault > 0) {
        close(fd); /* whatever close says, the descriptor is gone */
        errno = fault;
        return -1;
    }
    return close(fd);
}

int close_fd(int fd) {
    int result = sys_close(fd);
    return result != 0 && errno == EINTR ? 0 : result;
}

int sys_fstat(int fd, struct stat *about) {
    MAKE_CALL(SYS_FSTAT, int, -1, fstat(fd, about));
}

int sys_fstatat(int folder, const char *name, struct stat *about, int flags) {
    MAKE_CALL(SYS_FSTATAT, int, -1, fstatat(folder, name, about, flags));
}

ssize_t sys_readlinkat(int folder, const char *name, char *target, size_t size) {
    MAKE_CALL(SYS_READLINKAT, ssize_t, -1, readlinkat(folder, name, target, size));
}

int sys_mkdirat(int folder, const char *name, mode_t mode) {
    MAKE_CALL(SYS_MKDIRAT, int, -1, mkdirat(folder, name, mode));
}

int sys_unlinkat(int folder, const char *name, int flags) {
    MAKE_CALL(SYS_UNLINKAT, int, -1, unlinkat(folder, name, flags));
}

int sys_renameat(int from_folder, const char *from, int to_folder, const char *to) {
    MAKE_CALL(SYS_RENAMEAT, int, -1, renameat(from_folder, from, to_folder, to));
}

int sys_renameat_no_replace(int from_folder, const char *from, int to_folder, const char *to) {
    MAKE_CALL(SYS_RENAMEAT_NO_REPLACE, int, -1, rename_no_replace(from_folder, from, to_folder, to));
}

int sys_fsync(int fd) {
    MAKE_CALL(SYS_FSYNC, int, -1, fsync(fd));
}

int sys_fdatasync(int fd) {
    MAKE_CALL(SYS_FDATASYNC, int, -1, sync_file_data(fd));
}

int sys_syncfs(int fd) {
    MAKE_CALL(SYS_SYNCFS, int, -1, sync_file_system(fd));
}

int sys_fstatvfs(int fd, struct statvfs *room) {
    MAKE_CALL(SYS_FSTATVFS, int, -1, fstatvfs(fd, room));
}

int sys_fchmod(int fd, mode_t mode) {
    MAKE_CALL(SYS_FCHMOD, int, -1, fchmod(fd, mode));
}

int sys_fchown(int fd, uid_t owner, gid_t group) {
    MAKE_CALL(SYS_FCHOWN, int, -1, fchown(fd, owner, group));
}

int sys_ftruncate(int fd, off_t size) {
    MAKE_CALL(SYS_FTRUNCATE, int, -1, ftruncate(fd, size));
}

int sys_flock(int fd, int operation) {
    MAKE_CALL(SYS_FLOCK, int, -1, flock(fd, operation));
}

int sys_fcntl(int fd, int command, int argument) {
    MAKE_CALL(SYS_FCNTL, int, -1, fcntl(fd, command, argument));
}

void *sys_mmap(void *address, size_t size, int protection, int flags, int fd, off_t offset) {
    MAKE_CALL(SYS_MMAP, void *, MAP_FAILED, mmap(address, size, protection, flags, fd, offset));
}
