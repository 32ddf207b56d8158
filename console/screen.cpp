/* screen.cpp -- console set-up and the static screen: the header, the
 * grid-line frame and the four label lines. */
#include "console.h"

// The length comes from sizeof, so text must be a string literal or char array; a pointer would
// give the pointer's size instead.
#define WRITE_TEXT_AT(output, column, row, text) write_at(output, column, row, text, (DWORD)(sizeof text - 1))

void set_up_console(void) {
    SetConsoleTitleA(CONSOLE_TITLE);
    SetConsoleCP(CONSOLE_CODE_PAGE);
    SetConsoleOutputCP(CONSOLE_CODE_PAGE);
    HWND window = GetConsoleWindow();
    LONG style = GetWindowLongA(window, GWL_STYLE);
    // Taking away the maximize box and sizing border keeps the window from being resized, so the
    // fixed columns up to FRAME_RIGHT_COLUMN stay in place.
    style &= ~(LONG)(WS_MAXIMIZEBOX | WS_SIZEBOX);
    SetWindowLongA(window, GWL_STYLE, style);
    /* The console draws the frame's grid lines outside the CJK code pages
     * only with this mode; the output's other modes stay as they were. */
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(output, &mode)) SetConsoleMode(output, mode | ENABLE_LVB_GRID_WORLDWIDE);
}

// The cell is only a blank; what it shows comes from the grid attribute set just before each call.
static void frame_cell(HANDLE output, SHORT column, SHORT row) { write_at(output, column, row, " ", 1); }

void draw_frame(HANDLE output, COORD top_left) {
    const SHORT top = top_left.Y;
    const SHORT left = FRAME_LEFT_COLUMN;
    const SHORT right = FRAME_RIGHT_COLUMN;
    SetConsoleTextAttribute(output, TEXT_ATTRIBUTE | COMMON_LVB_GRID_HORIZONTAL | COMMON_LVB_GRID_LVERTICAL);
    frame_cell(output, left, top);
    SetConsoleTextAttribute(output, TEXT_ATTRIBUTE | COMMON_LVB_GRID_HORIZONTAL);
    for (SHORT x = left + 1; x <= right - 1; x++) frame_cell(output, x, top);
    SetConsoleTextAttribute(output, TEXT_ATTRIBUTE | COMMON_LVB_GRID_HORIZONTAL | COMMON_LVB_GRID_RVERTICAL);
    frame_cell(output, right, top);
    SetConsoleTextAttribute(output, TEXT_ATTRIBUTE | COMMON_LVB_GRID_RVERTICAL);
    // With top at FRAME_TOP_ROW 9, the sides cover rows 10 to 20 and the bottom row is 21, which
    // matches rows 9-21 in screen_map.h.
    for (SHORT y = top + 1; y <= top + 11; y++) frame_cell(output, right, y);
    SetConsoleTextAttribute(output, TEXT_ATTRIBUTE | COMMON_LVB_GRID_HORIZONTAL);
    for (SHORT x = right; x >= left; x--) frame_cell(output, x, top + 12);
    SetConsoleTextAttribute(output, TEXT_ATTRIBUTE | COMMON_LVB_GRID_LVERTICAL);
    for (SHORT y = top + 11; y >= top + 1; y--) frame_cell(output, left, y);
}

void draw_static_screen(HANDLE output) {
    SetConsoleTextAttribute(output, HEADER_ATTRIBUTE);
    WRITE_TEXT_AT(output, HEADER_COLUMN, HEADER_ROW, HEADER_TEXT);
    COORD top;
    top.X = 0;
    top.Y = FRAME_TOP_ROW;
    draw_frame(output, top);
    // draw_frame leaves its last grid attribute set, so the plain attribute must be restored
    // before the labels.
    SetConsoleTextAttribute(output, TEXT_ATTRIBUTE);
    WRITE_TEXT_AT(output, LABEL_COLUMN, OBJECT_ROW, "3d object:        quombax collector");
    WRITE_TEXT_AT(output, LABEL_COLUMN, VERSION_ROW, "Version:          " QUOMBAX_VERSION " - 10/03/2022");
    WRITE_TEXT_AT(output, LABEL_COLUMN, LIVE_LINE_ROW, "Writing gcode:    ");
    // The label is padded to 18 characters, so "|" lands at column 4 + 18 = 22 (VALUE_COLUMN), the
    // bar's left mark.
    WRITE_TEXT_AT(output, LABEL_COLUMN, PROGRESS_ROW, "Progress:         |");
}
