/* messages.h -- the program's messages and how a run ends: the table of
 * every line printed on standard output with the status that follows it
 * (messages.cpp), how a message shows a name (show_name), and the ways
 * out.
 *
 * The ways out of a run, all of them:
 *  - the end: main() after the final key, end_run(0);
 *  - a failure: end_with(message), one line, then end_run(its status),
 *    which removes the partial file (ending.cpp);
 *  - "GetStdHandle error": main() returns -1 (status 255), no file made;
 *  - a signal that ends the process (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, ...;
 *    on Windows Ctrl-C, Ctrl-Break, the console closed): the POSIX layer's
 *    handler (platform/posix/signals.cpp) runs on_console_control
 *    (ending.cpp), which removes the partial file; the handler then
 *    restores the terminal and the process ends by that signal (on
 *    Windows the system's own routine ends it). */
#ifndef QUOMBAX_MESSAGES_H
#define QUOMBAX_MESSAGES_H

#include "driver.h"

enum Message {
    MESSAGE_NO_OUTPUT_HANDLE,
    MESSAGE_INPUT_ENDED,
    MESSAGE_CANNOT_CREATE,
    MESSAGE_ANOTHER_RUN,
    MESSAGE_NO_ROOM,
    MESSAGE_CANNOT_WRITE,
    MESSAGE_CANNOT_REPLACE,
    MESSAGE_CHANGED_AFTER_RENAME,
    MESSAGE_CANNOT_CLOSE,
    MESSAGE_CANNOT_REMOVE,
    MESSAGE_NO_PIPE,
    MESSAGE_NO_THREAD,
    MESSAGE_NO_CLIENT,
    MESSAGE_LINK_BROKE,
    MESSAGE_COUNT
};

struct MessageForm {
    const char *format; /* the line without its "\n"; "%s" for the detail */
    int status;         /* the exit status after it */
};

extern const MessageForm MESSAGES[MESSAGE_COUNT];

/* How every message shows a name or path (a file's, a link's, a user's),
 * so that what the name holds never acts on the terminal and the message
 * stays one line: a backslash is shown as \\; ESC, line feed, carriage
 * return and tab as \e, \n, \r and \t; every other control byte (below
 * 0x20, and 0x7f) as \x and two hexadecimal digits; bytes 0x80 to 0x9f
 * that are not part of a UTF-8 character, and both bytes of a UTF-8 C1
 * control (U+0080 to U+009F), as \x and two digits each. Every other byte
 * (printable ASCII, valid UTF-8, any other byte) is shown as it is. So each
 * backslash shown begins one of these escapes. */
#define SHOWN_NAME_BYTES (4 * (PLACE_PATH_BYTES + PLACE_OWNER_BYTES))
/* A detail that holds up to two shown names. */
#define DETAIL_BYTES (2 * SHOWN_NAME_BYTES + 512)

/* Puts name, shown as above, into text (cut short, at a whole character
 * or escape, where it does not fit); returns text. */
char *show_name(const char *name, char *text, size_t size);

/* Prints the message's line with its detail (NULL: none). */
void tell(Message message, const char *detail);
/* The same with the system's text for an error code as the detail. */
void tell_system_error(Message message, DWORD code);
/* Tells the message, then ends the run with its status. */
[[noreturn]] void end_with(Message message, const char *detail);
[[noreturn]] void end_with_system_error(Message message, DWORD code);

#endif
