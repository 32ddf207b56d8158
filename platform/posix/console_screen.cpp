/* console_screen.cpp -- the console's output calls for the POSIX layer,
 * over the screen's cells (shared/screen_cells.cpp): the standard handles,
 * modes, title, cursor, the writes and the read-back for the tests.
 * console_render.cpp presents the cells on the terminal. */
#include "console_internal.h"
#include "system_seam.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

// Console output calls in the shape of the Windows console API, answered from the shared screen
// cells rather than a real console window. The standard handles are the addresses of two static
// objects, one for input and one for output, so every call checks its handle by comparing
// addresses. Writes, cursor moves and read-back go to the cells_ functions. Mode, title and cursor
// info are kept in screen, where the title and cursor marks tell the next frame what to draw.
// GetStdHandle initializes the console, and many other calls do so as well.
static int console_input_object;
static int console_output_object;

int is_console_handle(HANDLE handle) {
    return handle == (HANDLE)&console_input_object || handle == (HANDLE)&console_output_object;
}

int is_console_input(HANDLE handle) { return handle == (HANDLE)&console_input_object; }

static int is_console_output(HANDLE handle) { return handle == (HANDLE)&console_output_object; }

HANDLE GetStdHandle(DWORD which) {
    console_ensure_init();
    if (which == STD_INPUT_HANDLE) return (HANDLE)&console_input_object;
    // Standard error shares the output object with standard output. Any other value fails with
    // ERROR_INVALID_PARAMETER.
    if (which == STD_OUTPUT_HANDLE || which == STD_ERROR_HANDLE) return (HANDLE)&console_output_object;
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
}

static BOOL bad_output(HANDLE output) {
    if (is_console_output(output)) return FALSE;
    SetLastError(ERROR_INVALID_HANDLE);
    return TRUE;
}

// Test mode counts as a console even without a terminal, so the tests can set the mode and read
// the screen back.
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
    // A single bit outside OUTPUT_MODE_BITS rejects the whole call, and the stored mode stays as
    // it was.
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
    // A null title gives an empty title. Longer titles are cut to the buffer less one byte for the
    // terminator.
    for (; title && title[n] && n < sizeof screen.title - 1; n++) screen.title[n] = title[n];
    screen.title[n] = 0;
    screen.title_changed = 1; /* shown with the next frame */
    return TRUE;
}

DWORD GetConsoleTitleA(LPSTR title, DWORD size) {
    console_ensure_init();
    DWORD length = (DWORD)strlen(screen.title);
    // A size of 0 writes nothing and returns the full length. Otherwise it returns the count
    // copied: for the title "abc" and size 3, n is 2, "ab" is copied and 2 is returned.
    if (size == 0) return length;
    DWORD n = length < size - 1 ? length : size - 1;
    memcpy(title, screen.title, n);
    title[n] = 0;
    return n;
}

// Code pages are ignored and reported as set.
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
    // dwSize must lie in 1..100. A null info fails the same way.
    if (!info || info->dwSize < 1 || info->dwSize > 100) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    screen.cursor_size = info->dwSize;
    screen.cursor_visible = info->bVisible ? 1 : 0;
    // Marking the screen dirty makes the next present_screen pass its early return and show or
    // hide the cursor.
    screen.dirty = 1;
    return TRUE;
}

BOOL SetConsoleTextAttribute(HANDLE output, WORD attribute) {
    if (bad_output(output)) return FALSE;
    // Only stored here; no cell changes.
    screen.text_attribute = attribute;
    return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE output, COORD position) {
    if (bad_output(output)) return FALSE;
    return cells_move_cursor(position);
}

BOOL WriteConsoleA(HANDLE output, const void *text, DWORD count, LPDWORD written, LPVOID reserved) {
    (void)reserved;
    // The count is zeroed before the handle check, so a failed call reports 0 bytes written.
    if (written) *written = 0;
    if (bad_output(output)) return FALSE;
    console_ensure_init();
    cells_write((const char *)text, count);
    if (written) *written = count;
    return TRUE;
}

// Unlike output_is_console, test mode does not count here.
int screen_is_shown(void) { return console.output_terminal; }

BOOL console_write_file(HANDLE handle, const void *data, DWORD count, DWORD *written) {
    return WriteConsoleA(handle, data, count, written, 0);
}

BOOL ReadConsoleOutputCharacterA(HANDLE output, LPSTR characters, DWORD length, COORD first, LPDWORD read_count) {
    *read_count = 0;
    if (bad_output(output)) return FALSE;
    console_ensure_init();
    // Passing NULL for the attributes asks for characters only; the attribute call below passes
    // NULL for the characters.
    return cells_read_back(characters, NULL, length, first, read_count);
}

BOOL ReadConsoleOutputAttribute(HANDLE output, LPWORD attributes, DWORD length, COORD first, LPDWORD read_count) {
    *read_count = 0;
    if (bad_output(output)) return FALSE;
    console_ensure_init();
    return cells_read_back(NULL, attributes, length, first, read_count);
}
