// exchange_names.cpp -- a test tool: what another user who may write in a
// folder can do to a run there. It exchanges two names of one folder
// atomically (Linux's renameat2 with RENAME_EXCHANGE), count times, or
// with count 0 again and again until SIGTERM or SIGINT, or until seconds
// have passed (default 120), whichever comes first. A name that is missing
// for a moment is tried again in the loop. At the end it prints
// "exchanged N times" and ends with status 0 when it exchanged at least
// once, else "not exchanged: <reason>" and status 1.
// Usage: exchange_names folder name-a name-b count [seconds]
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stop_asked;

static void on_stop(int signal_number) {
    (void)signal_number;
    stop_asked = 1;
}

static double now_seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: exchange_names folder name-a name-b count [seconds]\n");
        return 2;
    }
    long count = strtol(argv[4], NULL, 10);
    double seconds = argc == 6 ? strtod(argv[5], NULL) : 120.0;
    int folder = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        printf("not exchanged: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    double deadline = now_seconds() + seconds;
    long exchanged = 0, tries = 0;
    int last_error = 0;
    while (!stop_asked && (count == 0 || tries < count)) {
        tries++;
        if (renameat2(folder, argv[2], folder, argv[3], RENAME_EXCHANGE) == 0) {
            exchanged++;
        } else {
            last_error = errno;
            if (last_error != ENOENT && last_error != EINTR && count == 0) break;
        }
        if ((tries & 1023) == 0 && now_seconds() > deadline) break;
    }
    if (exchanged == 0) {
        printf("not exchanged: %s\n", strerror(last_error));
        return 1;
    }
    printf("exchanged %ld times\n", exchanged);
    return 0;
}
