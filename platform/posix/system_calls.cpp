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

/* Fails the call with the hook's errno, if it gave one. */
#define FAIL_IF_HOOKED(call, failed)                   \
    do {                                               \
        int fault_ = fault_of(call);                   \
        if (fault_ > 0) {                              \
            errno = fault_;                            \
            return failed;                             \
        }                                              \
    } while (0)

int sys_openat(int folder, const char *name, int flags, mode_t mode) {
    FAIL_IF_HOOKED(SYS_OPENAT, -1);
    return openat(folder, name, flags, mode);
}

ssize_t sys_read(int fd, void *data, size_t size) {
    int fault = fault_of(SYS_READ);
    if (fault > 0) {
        errno = fault;
        return -1;
    }
    if (fault == SYSTEM_CALL_SHORT && size > 1) size /= 2;
    return read(fd, data, size);
}

ssize_t sys_write(int fd, const void *data, size_t size) {
    int fault = fault_of(SYS_WRITE);
    if (fault > 0) {
        errno = fault;
        return -1;
    }
    if (fault == SYSTEM_CALL_SHORT && size > 1) size /= 2;
    return write(fd, data, size);
}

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
    FAIL_IF_HOOKED(SYS_FSTAT, -1);
    return fstat(fd, about);
}

int sys_fstatat(int folder, const char *name, struct stat *about, int flags) {
    FAIL_IF_HOOKED(SYS_FSTATAT, -1);
    return fstatat(folder, name, about, flags);
}

ssize_t sys_readlinkat(int folder, const char *name, char *target, size_t size) {
    FAIL_IF_HOOKED(SYS_READLINKAT, -1);
    return readlinkat(folder, name, target, size);
}

int sys_mkdirat(int folder, const char *name, mode_t mode) {
    FAIL_IF_HOOKED(SYS_MKDIRAT, -1);
    return mkdirat(folder, name, mode);
}

int sys_unlinkat(int folder, const char *name, int flags) {
    FAIL_IF_HOOKED(SYS_UNLINKAT, -1);
    return unlinkat(folder, name, flags);
}

int sys_renameat(int from_folder, const char *from, int to_folder, const char *to) {
    FAIL_IF_HOOKED(SYS_RENAMEAT, -1);
    return renameat(from_folder, from, to_folder, to);
}

int sys_renameat_no_replace(int from_folder, const char *from, int to_folder, const char *to) {
    FAIL_IF_HOOKED(SYS_RENAMEAT_NO_REPLACE, -1);
    return rename_no_replace(from_folder, from, to_folder, to);
}

int sys_fsync(int fd) {
    FAIL_IF_HOOKED(SYS_FSYNC, -1);
    return fsync(fd);
}

int sys_fdatasync(int fd) {
    FAIL_IF_HOOKED(SYS_FDATASYNC, -1);
    return sync_file_data(fd);
}

int sys_syncfs(int fd) {
    FAIL_IF_HOOKED(SYS_SYNCFS, -1);
    return sync_file_system(fd);
}

int sys_fstatvfs(int fd, struct statvfs *room) {
    FAIL_IF_HOOKED(SYS_FSTATVFS, -1);
    return fstatvfs(fd, room);
}

int sys_fchmod(int fd, mode_t mode) {
    FAIL_IF_HOOKED(SYS_FCHMOD, -1);
    return fchmod(fd, mode);
}

int sys_fchown(int fd, uid_t owner, gid_t group) {
    FAIL_IF_HOOKED(SYS_FCHOWN, -1);
    return fchown(fd, owner, group);
}

int sys_ftruncate(int fd, off_t size) {
    FAIL_IF_HOOKED(SYS_FTRUNCATE, -1);
    return ftruncate(fd, size);
}

int sys_flock(int fd, int operation) {
    FAIL_IF_HOOKED(SYS_FLOCK, -1);
    return flock(fd, operation);
}

int sys_fcntl(int fd, int command, int argument) {
    FAIL_IF_HOOKED(SYS_FCNTL, -1);
    return fcntl(fd, command, argument);
}

void *sys_mmap(void *address, size_t size, int protection, int flags, int fd, off_t offset) {
    FAIL_IF_HOOKED(SYS_MMAP, MAP_FAILED);
    return mmap(address, size, protection, flags, fd, offset);
}
