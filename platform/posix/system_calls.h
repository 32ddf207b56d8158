/* system_calls.h -- the system calls of the POSIX layer's files, folders,
 * locks and stacks, each through one entry of a table that a test may
 * watch: every call asks system_call_hook (test_hooks.h) first, when it is
 * set, which may fail it with an errno, cut a read or write short, or let
 * it through. The fault-injection test counts and fails them by the names
 * in system_call_names, so a call added here is swept without a change to
 * the test. EINTR from the hook behaves as the kernel's: the call is not
 * made, except close, which Linux has done by then.
 *
 * A call that a signal cut short (EINTR) is made again here, in its
 * wrapper, and nowhere else: at most EINTR_RETRIES times more (settings.h),
 * each time through the hook, so that a file system that answers EINTR
 * for ever fails the call with EINTR instead of holding the run. close is
 * never made again (close_fd). Not for the program. */
#ifndef QUOMBAX_SYSTEM_CALLS_H
#define QUOMBAX_SYSTEM_CALLS_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

/* The table's entries, in the order of system_call_names. */
enum SystemCall {
    SYS_OPENAT,
    SYS_READ,
    SYS_WRITE,
    SYS_CLOSE,
    SYS_FSTAT,
    SYS_FSTATAT,
    SYS_READLINKAT,
    SYS_MKDIRAT,
    SYS_UNLINKAT,
    SYS_RENAMEAT,
    SYS_RENAMEAT_NO_REPLACE,
    SYS_FSYNC,
    SYS_FDATASYNC,
    SYS_SYNCFS,
    SYS_FSTATVFS,
    SYS_FCHMOD,
    SYS_FCHOWN,
    SYS_FTRUNCATE,
    SYS_FLOCK,
    SYS_FCNTL,
    SYS_MMAP,
    SYSTEM_CALL_COUNT
};

extern const char *const system_call_names[SYSTEM_CALL_COUNT];

/* What the hook may answer besides 0 (make the call) or an errno. */
#define SYSTEM_CALL_SHORT (-1) /* a read or write moves half its bytes (at least one) */

int sys_openat(int folder, const char *name, int flags, mode_t mode);
ssize_t sys_read(int fd, void *data, size_t size);
ssize_t sys_write(int fd, const void *data, size_t size);
int sys_close(int fd);
int sys_fstat(int fd, struct stat *about);
int sys_fstatat(int folder, const char *name, struct stat *about, int flags);
ssize_t sys_readlinkat(int folder, const char *name, char *target, size_t size);
int sys_mkdirat(int folder, const char *name, mode_t mode);
int sys_unlinkat(int folder, const char *name, int flags);
int sys_renameat(int from_folder, const char *from, int to_folder, const char *to);
/* The rename that never replaces what stands under to (EEXIST): see
 * rename_no_replace in system_seam.h. */
int sys_renameat_no_replace(int from_folder, const char *from, int to_folder, const char *to);
int sys_fsync(int fd);
int sys_fdatasync(int fd); /* fdatasync where the system has it, else fsync */
int sys_syncfs(int fd);    /* the file system that holds fd: see sync_file_system in system_seam.h */
int sys_fstatvfs(int fd, struct statvfs *room);
int sys_fchmod(int fd, mode_t mode);
int sys_fchown(int fd, uid_t owner, gid_t group);
int sys_ftruncate(int fd, off_t size);
int sys_flock(int fd, int operation);
int sys_fcntl(int fd, int command, int argument);
void *sys_mmap(void *address, size_t size, int protection, int flags, int fd, off_t offset);

/* close, where EINTR means the descriptor is closed all the same (Linux,
 * and POSIX 2024's posix_close): 0, or -1 with errno. */
int close_fd(int fd);

#endif
