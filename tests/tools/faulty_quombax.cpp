// faulty_quombax.cpp -- the real program with the POSIX layer's system
// calls watched, for the fault-injection sweep (tests/e2e/fault_sweep.py).
// QUOMBAX_FAULT in the environment says what to do:
//   count:<file>                 keep, in <file>, how often each call of the
//                                table was made (rewritten at every call, so
//                                that it holds however the process ends)
//   fail:<call>:<n>:<errno>      fail the n-th call of that name with errno
//                                (a number), or "short": cut it short
//   fail:<call>:<n>+:<errno>     the same for the n-th call and every later
//                                one: a file system that keeps failing
//                                (EINTR for ever, as a FUSE one in trouble)
//   <call> "any"                 every call of the table, counted together
// Without it the program runs as the real one. The program is linked from
// the same library as quombax; only this hook is added.
#include "platform/posix/system_calls.h"
#include "platform/posix/test_hooks.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

const int ANY_CALL = -2;

struct FaultPlan {
    int count_fd;                          // count mode: where the counts go
    int call;                              // fail mode: the call to fail, ANY_CALL, -1 none
    long nth;                              // its n-th call
    int for_ever;                          // and every later one too
    int answer;                            // the errno, or SYSTEM_CALL_SHORT
    long counts[SYSTEM_CALL_COUNT];
    long all_calls;                        // of every name together
};

FaultPlan plan = {-1, -1, 0, 0, 0, {}, 0};

int watch(int call) {
    long made = ++plan.counts[call];
    long all = ++plan.all_calls;
    if (plan.count_fd >= 0) {
        // the counts as text, one "name count" line each
        char text[1024];
        size_t used = 0;
        for (int i = 0; i < SYSTEM_CALL_COUNT; i++) {
            const char *name = system_call_names[i];
            size_t length = strlen(name);
            memcpy(text + used, name, length);
            used += length;
            text[used++] = ' ';
            char digits[24];
            int n = 0;
            long value = plan.counts[i];
            do digits[n++] = (char)('0' + value % 10);
            while ((value /= 10) != 0);
            while (n > 0) text[used++] = digits[--n];
            text[used++] = '\n';
        }
        int saved = errno;
        (void)!pwrite(plan.count_fd, text, used, 0);
        errno = saved;
    }
    long nth = plan.call == ANY_CALL ? all : call == plan.call ? made : 0;
    if (nth == plan.nth || (plan.for_ever && nth > plan.nth)) return plan.answer;
    return 0;
}

__attribute__((constructor)) void install_plan(void) {
    const char *fault = getenv("QUOMBAX_FAULT");
    if (!fault) return;
    if (strncmp(fault, "count:", 6) == 0) {
        plan.count_fd = open(fault + 6, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } else if (strncmp(fault, "fail:", 5) == 0) {
        char name[32];
        const char *field = fault + 5;
        const char *colon = strchr(field, ':');
        if (!colon || colon - field >= (long)sizeof name) return;
        memcpy(name, field, (size_t)(colon - field));
        name[colon - field] = 0;
        for (int i = 0; i < SYSTEM_CALL_COUNT; i++)
            if (strcmp(system_call_names[i], name) == 0) plan.call = i;
        if (strcmp(name, "any") == 0) plan.call = ANY_CALL;
        char *end = nullptr;
        plan.nth = strtol(colon + 1, &end, 10);
        if (*end == '+') {
            plan.for_ever = 1;
            end++;
        }
        if (*end != ':') return;
        field = end + 1;
        plan.answer = strcmp(field, "short") == 0 ? SYSTEM_CALL_SHORT : atoi(field);
    }
    system_call_hook = watch;
}

} // namespace
