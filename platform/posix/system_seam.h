/* system_seam.h -- the one place where the POSIX layer chooses between a
 * Linux (glibc) call and its portable POSIX fallback. The build tells what
 * the system has (QUOMBAX_HAVE_* from CMake's checks); with
 * QUOMBAX_PORTABLE_POSIX=ON it tells nothing, and every fallback is used.
 * Not for the program. */
#ifndef QUOMBAX_SYSTEM_SEAM_H
#define QUOMBAX_SYSTEM_SEAM_H

#include <stddef.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <time.h>

/* The clock of the screen's frame pacing: a cheap coarse clock where there
 * is one (Linux), else the monotonic clock. */
#ifdef QUOMBAX_HAVE_CLOCK_MONOTONIC_COARSE
#define FRAME_CLOCK CLOCK_MONOTONIC_COARSE
#else
#define FRAME_CLOCK CLOCK_MONOTONIC
#endif

/* Flags of a user-mode thread's stack mapping that not every system has. */
#ifdef MAP_STACK
#define STACK_MAP_FLAGS (MAP_STACK | STACK_MAP_NORESERVE)
#else
#define STACK_MAP_FLAGS STACK_MAP_NORESERVE
#endif
#ifdef MAP_NORESERVE
#define STACK_MAP_NORESERVE MAP_NORESERVE
#else
#define STACK_MAP_NORESERVE 0
#endif

/* Opening a folder only as a place to walk from, where the user may
 * search it but not read it (Linux's O_PATH); 0 where there is no such
 * open, and such a folder cannot be walked. */
#if defined(QUOMBAX_HAVE_O_PATH)
#include <fcntl.h>
#define FOLDER_PATH_ONLY O_PATH
#else
#define FOLDER_PATH_ONLY 0
#endif

/* A pipe whose two ends do not block and are closed on exec: 0, or -1
 * with errno. pipe2 where there is one, else pipe and fcntl. */
int open_wake_pipe(int fds[2]);

/* Puts a file's data on the device (fdatasync, else fsync): 0, or -1. */
int sync_file_data(int fd);

/* Puts every change of the file system that holds fd on the device, its
 * names included (syncfs, else sync, which tells no failure): 0, or -1. */
int sync_file_system(int fd);

/* Renames from to to only while nothing stands under to (else EEXIST):
 * renameat2 with RENAME_NOREPLACE where the system has it, else, and on a
 * file system that refuses that flag, a hard link under the new name and
 * the old name's removal. 0, or -1 with errno. Safe in a signal handler. */
int rename_no_replace(int from_folder, const char *from, int to_folder, const char *to);

/* What the program prints on standard output goes to sink instead, while
 * standard output is the terminal, and the layer writes the screen to
 * terminal_fd from then on: fopencookie hands it over in every write
 * (with glibc, whose stdout may be assigned; musl's is const);
 * the portable fallback turns descriptor 1 into a pipe, which
 * pass_on_captured_stdout empties into sink (the layer calls it before it
 * waits and on the way out). Gives 1 when standard output is captured. */
int capture_stdout(ssize_t (*sink)(const char *data, size_t size));
void pass_on_captured_stdout(void);
extern int terminal_fd;

#endif
