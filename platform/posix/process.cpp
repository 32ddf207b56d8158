/* process.cpp -- the process around the program: the standard descriptors
 * made safe at start, and the process's id. */
#include "console_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

/* A standard descriptor that was closed when the program started is opened
 * on the null device, before main: a file the program opens then never
 * takes number 0, 1 or 2, so no message can land in it. */
QUOMBAX_AT_START static void open_closed_standard_descriptors(void) {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

DWORD GetCurrentProcessId(void) { return (DWORD)getpid(); }
