/* console_screen.cpp -- the console's screen buffer for the POSIX layer:
 * 120 x 30 cells of a character and an attribute behind the Windows output
 * calls (the standard handles, modes, title, cursor, the fast write of the
 * live line), read back for the tests. console_render.cpp presents it on
 * the terminal. */
#include "console_internal.h"
#include "system_seam.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

static int console_input_object;
static int console_output_object;

/* The clock is read once per this many writes, to present a frame when one is due. */
#define WRITES_PER_CLOCK_CHECK 256

ScreenState screen;

int is_console_handle(HANDLE handle) {
    return handle == (HANDLE)&console_input_object || handle == (HANDLE)&console_output_object;
}

int is_console_input(HANDLE handle) { return handle == (HANDLE)&console_input_object; }

static int is_console_output(HANDLE handle) { return handle == (HANDLE)&console_output_object; }

HANDLE GetStdHandle(DWORD which) {
    console_ensure_init();
    if (which == STD_INPUT_HANDLE) return (HANDLE)&console_input_object;
    if (which == STD_OUTPUT_HANDLE || which == STD_ERROR_HANDLE) return (HANDLE)&console_output_object;
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
}

void screen_reset(void) {
    screen = ScreenState();
    screen_clear();
}

/* "cls": every cell a space in the attribute in force (without grid
 * lines), the cursor home; the terminal is cleared on the next present. */
void screen_clear(void) {
    memset(screen.chars, ' ', sizeof screen.chars);
    WORD fill = (WORD)(screen.text_attribute & 0x00FF);
    for (int r = 0; r < SCREEN_ROWS; r++)
        for (int c = 0; c < SCREEN_COLUMNS; c++) screen.attributes[r][c] = fill;
    screen.cursor_x = 0;
    screen.cursor_y = 0;
    screen.dirty = 1;
    screen.full_redraw = 1;
}

static BOOL bad_output(HANDLE output) {
    if (is_console_output(output)) return FALSE;
    SetLastError(ERROR_INVALID_HANDLE);
    return TRUE;
}

int output_is_console(void) { return console.output_terminal || console.test_mode; }

DWORD screen_output_mode(void) { return screen.output_mode; }

/* The input's mode is the layer's own (raw keys while it is the terminal):
 * only the output's is set here. */
BOOL SetConsoleMode(HANDLE handle, DWORD mode) {
    console_ensure_init();
    if (is_console_input(handle)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!is_console_output(handle) || !output_is_console()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (mode & ~(DWORD)OUTPUT_MODE_BITS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    screen.output_mode = mode;
    return TRUE;
}

BOOL SetConsoleTitleA(LPCSTR title) {
    console_ensure_init();
    size_t n = 0;
    for (; title && title[n] && n < sizeof screen.title - 1; n++) screen.title[n] = title[n];
    screen.title[n] = 0;
    screen.title_changed = 1; /* shown with the next frame */
    return TRUE;
}

DWORD GetConsoleTitleA(LPSTR title, DWORD size) {
    console_ensure_init();
    DWORD length = (DWORD)strlen(screen.title);
    if (size == 0) return length;
    DWORD n = length < size - 1 ? length : size - 1;
    memcpy(title, screen.title, n);
    title[n] = 0;
    return n;
}

BOOL SetConsoleCP(UINT code_page) {
    (void)code_page;
    return TRUE;
}
BOOL SetConsoleOutputCP(UINT code_page) {
    (void)code_page;
    return TRUE;
}
/* There is no console window: the style calls find none and change nothing. */
HWND GetConsoleWindow(void) { return 0; }
LONG GetWindowLongA(HWND window, int index) {
    (void)window; (void)index;
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}
LONG SetWindowLongA(HWND window, int index, LONG value) {
    (void)window; (void)index; (void)value;
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

BOOL SetConsoleCursorInfo(HANDLE output, const CONSOLE_CURSOR_INFO *info) {
    console_ensure_init();
    if (bad_output(output)) return FALSE;
    if (!info || info->dwSize < 1 || info->dwSize > 100) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    screen.cursor_size = info->dwSize;
    screen.cursor_visible = info->bVisible ? 1 : 0;
    screen.dirty = 1;
    return TRUE;
}

BOOL SetConsoleTextAttribute(HANDLE output, WORD attribute) {
    if (bad_output(output)) return FALSE;
    screen.text_attribute = attribute;
    return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE output, COORD position) {
    if (bad_output(output)) return FALSE;
    if (position.X < 0 || position.X >= SCREEN_COLUMNS || position.Y < 0 || position.Y >= SCREEN_ROWS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    screen.cursor_x = position.X;
    screen.cursor_y = position.Y;
    if (screen.cursor_visible) screen.dirty = 1;
    return TRUE;
}

/* Moves the cursor to the next row, scrolling the buffer up at its end. */
static void new_line(void) {
    screen.cursor_x = 0;
    if (++screen.cursor_y < SCREEN_ROWS) return;
    screen.cursor_y = SCREEN_ROWS - 1;
    memmove(screen.chars[0], screen.chars[1], sizeof screen.chars[0] * (SCREEN_ROWS - 1));
    memmove(screen.attributes[0], screen.attributes[1], sizeof screen.attributes[0] * (SCREEN_ROWS - 1));
    memset(screen.chars[SCREEN_ROWS - 1], ' ', SCREEN_COLUMNS);
    for (int c = 0; c < SCREEN_COLUMNS; c++) screen.attributes[SCREEN_ROWS - 1][c] = screen.text_attribute & 0x00FF;
}

static void put_byte(char byte) {
    switch (byte) {
    case '\n': new_line(); return;
    case '\r': screen.cursor_x = 0; return;
    case '\b': if (screen.cursor_x > 0) screen.cursor_x--; return;
    case '\a': return;
    case '\t':
        do put_byte(' ');
        while (screen.cursor_x % 8 != 0);
        return;
    default: break;
    }
    screen.chars[screen.cursor_y][screen.cursor_x] = byte;
    screen.attributes[screen.cursor_y][screen.cursor_x] = screen.text_attribute;
    if (++screen.cursor_x == SCREEN_COLUMNS) new_line();
}

/* Sixteen bytes, and eight attributes, in one vector register. */
typedef unsigned char Bytes16 QUOMBAX_VECTOR(16);
typedef WORD Words8 QUOMBAX_VECTOR(16);

/* Writes the sixteen bytes at bytes + at into the cells from chars + at and
 * attributes + at on, unless one of them is a control byte (below 0x20);
 * gives whether it wrote them. */
static inline int write_plain_16(const char *bytes, DWORD at, char *chars, WORD *attributes, Words8 attribute) {
    Bytes16 v;
    memcpy(&v, bytes + at, 16);
    Bytes16 control = v < (unsigned char)0x20;
    uint64_t halves[2];
    memcpy(halves, &control, 16);
    if (halves[0] | halves[1]) return 0;
    memcpy(chars + at, &v, 16);
    memcpy(attributes + at, &attribute, 16);
    memcpy(attributes + at + 8, &attribute, 16);
    return 1;
}

/* Writes the leading bytes of text that hold no control byte straight into
 * the cells from the cursor on, sixteen at a time, as put_byte would one at
 * a time (the caller has made sure that the row has room for all count
 * bytes), and moves the cursor past them; gives how many it wrote: count,
 * or where put_byte has to take over. The last sixteen bytes overlap the
 * ones before instead of a loop over single bytes. */
static DWORD write_plain_bytes(const char *bytes, DWORD count) {
    if (count < 16) return 0;
    char *chars = &screen.chars[screen.cursor_y][screen.cursor_x];
    WORD *attributes = &screen.attributes[screen.cursor_y][screen.cursor_x];
    Words8 attribute = {0, 0, 0, 0, 0, 0, 0, 0};
    attribute += screen.text_attribute;
    DWORD done = 0;
    while (count - done > 16 && write_plain_16(bytes, done, chars, attributes, attribute)) done += 16;
    if (count - done <= 16 && write_plain_16(bytes, count - 16, chars, attributes, attribute)) done = count;
    screen.cursor_x += (int)done;
    return done;
}

/* What write_plain_bytes leaves, one byte at a time; out of line, so
 * that the common case takes no frame. */
QUOMBAX_NOINLINE static void put_bytes(const char *bytes, DWORD count) {
    for (DWORD i = 0; i < count; i++) put_byte(bytes[i]);
}

BOOL WriteConsoleA(HANDLE output, const void *text, DWORD count, LPDWORD written, LPVOID reserved) {
    (void)reserved;
    if (written) *written = 0;
    if (bad_output(output)) return FALSE;
    console_ensure_init();
    const char *bytes = (const char *)text;
    /* The common case, the live line among them, sixteen bytes at a time;
     * the comparison has no sum that could wrap. */
    DWORD done = count < (DWORD)(SCREEN_COLUMNS - screen.cursor_x) ? write_plain_bytes(bytes, count) : 0;
    if (done < count) put_bytes(bytes + done, count - done);
    screen.dirty = 1;
    if (written) *written = count;
    if (console.output_terminal && ++screen.writes_since_check >= WRITES_PER_CLOCK_CHECK) {
        screen.writes_since_check = 0;
        present_if_due();
    }
    return TRUE;
}

BOOL console_write_file(HANDLE handle, const void *data, DWORD count, DWORD *written) {
    return WriteConsoleA(handle, data, count, written, 0);
}

/* The cells a read-back takes: from first onward, row after row, to the
 * end of the buffer. FALSE for a bad handle or a position off the screen. */
static BOOL read_back_range(HANDLE output, DWORD length, COORD first, DWORD *start, DWORD *n) {
    if (bad_output(output)) return FALSE;
    console_ensure_init();
    if (first.X < 0 || first.X >= SCREEN_COLUMNS || first.Y < 0 || first.Y >= SCREEN_ROWS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *start = (DWORD)(first.Y * SCREEN_COLUMNS + first.X);
    DWORD total = SCREEN_ROWS * SCREEN_COLUMNS;
    *n = length < total - *start ? length : total - *start;
    return TRUE;
}

BOOL ReadConsoleOutputCharacterA(HANDLE output, LPSTR characters, DWORD length, COORD first, LPDWORD read_count) {
    *read_count = 0;
    DWORD start, n;
    if (!read_back_range(output, length, first, &start, &n)) return FALSE;
    memcpy(characters, &screen.chars[0][0] + start, n);
    *read_count = n;
    return TRUE;
}

BOOL ReadConsoleOutputAttribute(HANDLE output, LPWORD attributes, DWORD length, COORD first, LPDWORD read_count) {
    *read_count = 0;
    DWORD start, n;
    if (!read_back_range(output, length, first, &start, &n)) return FALSE;
    memcpy(attributes, &screen.attributes[0][0] + start, n * sizeof(WORD));
    *read_count = n;
    return TRUE;
}

