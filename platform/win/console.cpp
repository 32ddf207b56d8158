/* console.cpp -- the Windows edge of the screen's cells
 * (shared/screen_cells.cpp): the program's writes, cursor moves and
 * attributes on standard output go into the cells, and a frame presents
 * the rows that changed with WriteConsoleOutputA (the grid-line attributes
 * travel in each cell), then sets the console's own cursor and attribute,
 * so that a message on standard output and "pause" follow the screen as
 * before. Frames come at most every 16 ms while the program writes, and
 * always before it waits, reads a key, prints a message or ends. Another
 * console buffer (the tests' own) is the system's. Where standard output
 * is no console, the calls fail at once, as the system's do. */
#include "win_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The Windows console's whole state. */
struct WinConsole {
    int started;
    HANDLE output;   /* the process's standard output */
    int is_console;  /* it is a console: its output goes through the cells */
    DWORD presenter; /* the thread that presents (the main thread) */
    CHAR_INFO frame[SCREEN_ROWS][SCREEN_COLUMNS]; /* what the console shows */
    int frame_known;  /* frame holds what the console shows */
    COORD cursor;     /* the console's own cursor, as last set */
    WORD attribute;   /* the console's own attribute, as last set */
    int cursor_known;
};
static WinConsole win_console;

static void flush_at_exit(void) {
    flush_all_files();
    console_before_wait();
}

static void start_console(void) {
    if (win_console.started) return;
    win_console.started = 1;
    win_console.output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    win_console.is_console = win_console.output != NULL && win_console.output != INVALID_HANDLE_VALUE &&
                             GetConsoleMode(win_console.output, &mode);
    win_console.presenter = GetCurrentThreadId();
    screen_reset();
    atexit(flush_at_exit);
}

/* The console output handle of the process, whose calls go to the cells. */
static int is_screen_output(HANDLE handle) {
    start_console();
    return handle == win_console.output && handle != NULL && handle != INVALID_HANDLE_VALUE;
}

int screen_is_shown(void) { return win_console.is_console; }

long long frame_clock_ns(void) { return (long long)GetTickCount64() * 1000000LL; }

void present_screen(void) {
    if (!win_console.started || !win_console.is_console || GetCurrentThreadId() != win_console.presenter) return;
    screen.last_present_ns = frame_clock_ns();
    int top = SCREEN_ROWS, bottom = -1;
    if (screen.dirty || screen.full_redraw || !win_console.frame_known) {
        int every_row = screen.full_redraw || !win_console.frame_known;
        for (int r = 0; r < SCREEN_ROWS; r++) {
            int changed = every_row;
            for (int c = 0; c < SCREEN_COLUMNS; c++) {
                CHAR_INFO *cell = &win_console.frame[r][c];
                if (cell->Char.AsciiChar != screen.chars[r][c] || cell->Attributes != screen.attributes[r][c]) {
                    cell->Char.AsciiChar = screen.chars[r][c];
                    cell->Attributes = screen.attributes[r][c];
                    changed = 1;
                }
            }
            if (changed) {
                if (r < top) top = r;
                bottom = r;
            }
        }
    }
    if (bottom >= top) {
        COORD size = {SCREEN_COLUMNS, SCREEN_ROWS};
        COORD from = {0, (SHORT)top};
        SMALL_RECT region = {0, (SHORT)top, SCREEN_COLUMNS - 1, (SHORT)bottom};
        WriteConsoleOutputA(win_console.output, &win_console.frame[0][0], size, from, &region);
    }
    win_console.frame_known = 1;
    screen.dirty = 0;
    screen.full_redraw = 0;
    COORD cursor = {(SHORT)screen.cursor_x, (SHORT)screen.cursor_y};
    if (!win_console.cursor_known || cursor.X != win_console.cursor.X || cursor.Y != win_console.cursor.Y)
        SetConsoleCursorPosition(win_console.output, cursor);
    if (!win_console.cursor_known || screen.text_attribute != win_console.attribute)
        SetConsoleTextAttribute(win_console.output, screen.text_attribute);
    win_console.cursor = cursor;
    win_console.attribute = screen.text_attribute;
    win_console.cursor_known = 1;
}

void console_before_wait(void) {
    if (win_console.started && (screen.dirty || screen.full_redraw)) present_screen();
}

/* The message moves the console's own cursor: the next frame sets it anew. */
void console_before_message(void) {
    console_before_wait();
    fflush(stdout);
    win_console.cursor_known = 0;
}

/* After "cls": the cells cleared, and the next frame draws every row. */
void console_cleared(void) {
    screen_clear();
    win_console.frame_known = 0;
    win_console.cursor_known = 0;
}

BOOL layer_write_console(HANDLE output, const void *text, DWORD count, LPDWORD written, LPVOID reserved) {
    if (!is_screen_output(output)) return WriteConsoleA(output, text, count, written, reserved);
    if (written) *written = 0;
    if (!win_console.is_console) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    cells_write((const char *)text, count);
    if (written) *written = count;
    return TRUE;
}

BOOL layer_set_console_cursor_position(HANDLE output, COORD position) {
    if (!is_screen_output(output)) return SetConsoleCursorPosition(output, position);
    if (!win_console.is_console) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return cells_move_cursor(position);
}

BOOL layer_set_console_text_attribute(HANDLE output, WORD attribute) {
    if (!is_screen_output(output)) return SetConsoleTextAttribute(output, attribute);
    if (!win_console.is_console) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    screen.text_attribute = attribute;
    return TRUE;
}

BOOL layer_read_console_input(HANDLE input, PINPUT_RECORD records, DWORD length, LPDWORD read) {
    console_before_wait();
    return ReadConsoleInputA(input, records, length, read);
}

/* The command interpreter's two commands, after a frame; the cells follow
 * "cls". */
int run_console_command(const char *command) {
    start_console();
    console_before_wait();
    int status = system(command);
    if (strcmp(command, "cls") == 0) console_cleared();
    return status;
}
