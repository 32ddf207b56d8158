/* messages.cpp -- every message the program prints, with the status the
 * run ends with after it, in one table; how a message shows a name; and
 * the run's ways out. A lower layer returns a result; the driver turns it
 * into one of these lines. */
#include "messages.h"

#include <stdio.h>
#include <string.h>

/* "%s" stands for the detail: the system's text for an error, or the path
 * (shown with show_name) and reason of a refusal. The README's exit-status table names each of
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

/* The length of the UTF-8 character at text (2 to 4 bytes, each there
 * before the string's end), or 0 where none begins: a byte that cannot
 * lead one, a cut or overlong form, a surrogate, beyond U+10FFFF. */
static size_t utf8_length(const unsigned char *text) {
    unsigned char first = text[0];
    size_t length;
    unsigned long code;
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
        code = first & 0x1fu;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        code = first & 0x0fu;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        code = first & 0x07u;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; i++) {
        if ((text[i] & 0xc0) != 0x80) return 0; /* the string's end too */
        code = code << 6 | (text[i] & 0x3fu);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

/* Puts \xHH for byte into piece: its length. */
static size_t hex_escape(unsigned char byte, char *piece) {
    static const char HEX[] = "0123456789abcdef";
    piece[0] = '\\';
    piece[1] = 'x';
    piece[2] = HEX[byte >> 4];
    piece[3] = HEX[byte & 0xf];
    return 4;
}

/* Puts the escape of a byte that is not part of a UTF-8 character into
 * piece: its length, or 0 when the byte is shown as it is. */
static size_t escape_byte(unsigned char byte, char *piece) {
    char letter = byte == '\\' ? '\\' : byte == 0x1b ? 'e' : byte == '\n' ? 'n' : byte == '\r' ? 'r' : byte == '\t' ? 't' : 0;
    if (letter) {
        piece[0] = '\\';
        piece[1] = letter;
        return 2;
    }
    if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && byte < 0xa0)) return hex_escape(byte, piece);
    return 0;
}

char *show_name(const char *name, char *text, size_t size) {
    if (size == 0) return text;
    size_t used = 0;
    const unsigned char *at = (const unsigned char *)(name ? name : "");
    while (*at) {
        char piece[8];
        size_t length = 0, taken = 1;
        size_t character = *at >= 0x80 ? utf8_length(at) : 0;
        if (character == 2 && at[0] == 0xc2 && at[1] < 0xa0) {
            /* a C1 control in UTF-8: both bytes escaped */
            length = hex_escape(at[0], piece);
            length += hex_escape(at[1], piece + length);
            taken = 2;
        } else if (character > 0) {
            memcpy(piece, at, character);
            length = taken = character;
        } else {
            length = escape_byte(*at, piece);
            if (length == 0) {
                piece[0] = (char)*at;
                length = 1;
            }
        }
        if (used + length >= size) break;
        memcpy(text + used, piece, length);
        used += length;
        at += taken;
    }
    text[used] = 0;
    return text;
}

void tell(Message message, const char *detail) {
    /* The line with its detail in place of "%s" (a format of our own, so
     * no text is ever taken as a format). */
    const char *format = MESSAGES[message].format;
    console_before_message();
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
