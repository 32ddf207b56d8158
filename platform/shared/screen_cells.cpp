/* screen_cells.cpp -- the console's screen as a buffer of 120 x 30 cells,
 * a character and an attribute each, behind the console's output calls,
 * the same code on every system: text written at the cursor (the common
 * case, the live line among them, sixteen bytes at a time), the cursor
 * moved, the cells read back, "cls"; and the frames: the edge presents the
 * cells (POSIX: VT sequences on a terminal, console_render.cpp; Windows:
 * the console's own calls, win/console.cpp) when a frame is due, at most
 * every 16 ms while the program writes, and always before it waits or
 * ends. */
#include "layer.h"

ScreenState screen;

void screen_reset(void) {
    screen = ScreenState();
    screen_clear();
}

/* "cls": every cell a space in the attribute in force (without grid
 * lines), the cursor home; the console is cleared on the next present. */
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

void cells_write(const char *bytes, DWORD count) {
    /* The common case, the live line among them, sixteen bytes at a time;
     * the comparison has no sum that could wrap. */
    DWORD done = count < (DWORD)(SCREEN_COLUMNS - screen.cursor_x) ? write_plain_bytes(bytes, count) : 0;
    if (done < count) put_bytes(bytes + done, count - done);
    screen.dirty = 1;
    if (screen_is_shown() && ++screen.writes_since_check >= WRITES_PER_CLOCK_CHECK) {
        screen.writes_since_check = 0;
        present_if_due();
    }
}

BOOL cells_move_cursor(COORD position) {
    if (position.X < 0 || position.X >= SCREEN_COLUMNS || position.Y < 0 || position.Y >= SCREEN_ROWS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    screen.cursor_x = position.X;
    screen.cursor_y = position.Y;
    if (screen.cursor_visible) screen.dirty = 1;
    return TRUE;
}

BOOL cells_read_back(LPSTR characters, LPWORD attributes, DWORD length, COORD first, DWORD *read_count) {
    *read_count = 0;
    if (first.X < 0 || first.X >= SCREEN_COLUMNS || first.Y < 0 || first.Y >= SCREEN_ROWS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD start = (DWORD)(first.Y * SCREEN_COLUMNS + first.X);
    DWORD total = SCREEN_ROWS * SCREEN_COLUMNS;
    DWORD n = length < total - start ? length : total - start;
    if (characters) memcpy(characters, &screen.chars[0][0] + start, n);
    if (attributes) memcpy(attributes, &screen.attributes[0][0] + start, n * sizeof(WORD));
    *read_count = n;
    return TRUE;
}

void present_if_due(void) {
    if (frame_clock_ns() - screen.last_present_ns >= PRESENT_INTERVAL_NS) present_screen();
}
