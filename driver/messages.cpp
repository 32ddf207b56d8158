/* messages.cpp -- every message the program prints, with the status the
 * run ends with after it, in one table; and the run's ways out. A lower
 * layer returns a result; the driver turns it into one of these lines. */
#include "messages.h"

#include <stdio.h>
#include <string.h>

/* "%s" stands for the detail: the system's text for an error, or the path
 * and reason of a refusal. The README's exit-status table names each of
 * these texts under its status (a test holds them together). */
const MessageForm MESSAGES[MESSAGE_COUNT] = {
    {"GetStdHandle error", -1},
    {"Input ended before three numbers were accepted; dagoma0.g was not written.", 1},
    {"Cannot create dagoma0.g: %s", 1},
    {"Cannot create dagoma0.g: another run is writing it in this folder.", 1},
    {"Cannot write dagoma0.g: not enough space on the disk: %s", 1},
    {"Cannot write dagoma0.g: %s", 1},
    {"Cannot replace dagoma0.g: %s", 1},
    {"Cannot replace dagoma0.g: right after the rename, %s was not the file this run wrote (names in its folder were "
     "changed at that moment); they are left as they are.",
     1},
    {"Cannot close dagoma0.g: %s", 1},
    {"Cannot remove %s", 1},
    {"Cannot create named pipe.", 1},
    {"Cannot create thread.", 1},
    {"Cannot open pipe.", 1},
    {"The link to the generator broke: %s", 1},
};

void tell(Message message, const char *detail) {
    /* The line with its detail in place of "%s" (a format of our own, so
     * no text is ever taken as a format). */
    const char *format = MESSAGES[message].format;
    const char *slot = strstr(format, "%s");
    if (slot) {
        fwrite(format, 1, (size_t)(slot - format), stdout);
        fputs(detail ? detail : "", stdout);
        fputs(slot + 2, stdout);
    } else {
        fputs(format, stdout);
    }
    fputs("\n", stdout);
    fflush(stdout);
}

void tell_system_error(Message message, DWORD code) {
    char reason[256];
    describe_system_error(code, reason, sizeof reason);
    tell(message, reason);
}

void end_with(Message message, const char *detail) {
    tell(message, detail);
    end_run(MESSAGES[message].status);
}

void end_with_system_error(Message message, DWORD code) {
    tell_system_error(message, code);
    end_run(MESSAGES[message].status);
}
