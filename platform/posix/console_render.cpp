/* console_render.cpp -- the console's screen presented on a terminal with
 * VT sequences: only the cells that changed, at most about 60 times a
 * second while the program writes, and always before it waits or ends;
 * grid lines as line-drawing characters, the notice of a terminal too
 * small, the title. */
#include "console_internal.h"
#include "system_seam.h"

#include <stdio.h>
#include <string.h>
#include <time.h>


/* The renderer's whole state. */
struct RenderState {
    /* What the terminal shows: glyph << 16 | attribute, per cell. */
    uint32_t shown[SCREEN_ROWS][SCREEN_COLUMNS];
    int notice_shown;
    int terminal_cursor_visible; /* -1: not known */
    int title_pushed;            /* the terminal's own title was pushed */
    char out[64 * 1024];         /* the frame being built */
    size_t out_length;
};
static RenderState render = {{}, 0, -1, 0, {}, 0};

/* The clock that frames are timed by: a coarse one where the system has
 * it, read once per WRITES_PER_CLOCK_CHECK writes. */
long long frame_clock_ns(void) {
    struct timespec now;
    clock_gettime(FRAME_CLOCK, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

/* Writes what was built, unless Ctrl-Z gave the terminal back meanwhile,
 * or the run went on in the background while it waited for the terminal:
 * then it is dropped and the next frame redraws the whole screen. */
static void out_flush(void) {
    if (!signal_flags.screen_on_terminal || !write_screen(render.out, render.out_length)) {
        screen.full_redraw = 1;
        render.terminal_cursor_visible = -1;
    }
    render.out_length = 0;
}

static void out_bytes(const char *data, size_t size) {
    if (render.out_length + size > sizeof render.out) out_flush();
    memcpy(render.out + render.out_length, data, size);
    render.out_length += size;
}

static void out_text(const char *text) { out_bytes(text, strlen(text)); }

/* The title: the terminal's own is pushed first, once (it is popped on the
 * way out), then ours is set by OSC 0, control characters left out. */
static void out_title(void) {
    if (!render.title_pushed) {
        out_text("\x1b[22;0t");
        render.title_pushed = 1;
        console_note_title_pushed();
    }
    out_text("\x1b]0;");
    for (const char *p = screen.title; *p; p++) {
        unsigned char byte = (unsigned char)*p;
        if (byte >= 0x20 && byte != 0x7F) out_bytes(p, 1);
    }
    out_text("\x07");
    screen.title_changed = 0;
}

static void out_number(int value) {
    char digits[12];
    int n = snprintf(digits, sizeof digits, "%d", value);
    out_bytes(digits, (size_t)n);
}

static void out_move(int row, int column) {
    out_text("\x1b[");
    out_number(row + 1);
    out_text(";");
    out_number(column + 1);
    out_text("H");
}

/* The line-drawing glyphs: UTF-8, and the DEC special graphics letter. */
enum BoxGlyph { BOX_H, BOX_V, BOX_DR, BOX_DL, BOX_UR, BOX_UL, BOX_UDR, BOX_UDL, BOX_DLR, BOX_ULR, BOX_ALL };
static const char *const box_utf8[] = {"\xe2\x94\x80", "\xe2\x94\x82", "\xe2\x94\x8c", "\xe2\x94\x90",
                                       "\xe2\x94\x94", "\xe2\x94\x98", "\xe2\x94\x9c", "\xe2\x94\xa4",
                                       "\xe2\x94\xac", "\xe2\x94\xb4", "\xe2\x94\xbc"};
static const char box_dec[] = "qxlkmjtuwvn";

static int grid_at(int row, int column) {
    if (row < 0 || row >= SCREEN_ROWS || column < 0 || column >= SCREEN_COLUMNS) return 0;
    return screen.attributes[row][column] & GRID_BITS;
}

/* A cell with grid-line bits is drawn as the line-drawing character that
 * joins it to its neighbours' lines, so the frame's top line, its sides
 * and its bottom line (on the top border of the row below the last) make
 * one closed outline. */
static int box_glyph(int row, int column) {
    const int H = COMMON_LVB_GRID_HORIZONTAL;
    const int V = COMMON_LVB_GRID_LVERTICAL | COMMON_LVB_GRID_RVERTICAL;
    int grid = grid_at(row, column);
    int above = grid_at(row - 1, column);
    int below = grid_at(row + 1, column);
    int up = 0, down = 0, left = 0, right = 0;
    if (grid & H) {
        left = (grid_at(row, column - 1) & H) != 0;
        right = (grid_at(row, column + 1) & H) != 0;
        if (!(grid & V) && (above & V)) up = 1; /* a bottom corner */
    }
    if (grid & V) {
        up = up || (above & (grid & V));
        down = (below & (grid & V)) || ((below & H) && !(below & V));
    }
    int mask = up << 3 | down << 2 | left << 1 | right;
    switch (mask) {
    case 0x5: return BOX_DR;
    case 0x6: return BOX_DL;
    case 0x9: return BOX_UR;
    case 0xA: return BOX_UL;
    case 0xD: return BOX_UDR;
    case 0xE: return BOX_UDL;
    case 0x7: return BOX_DLR;
    case 0xB: return BOX_ULR;
    case 0xF: return BOX_ALL;
    case 0xC: case 0x8: case 0x4: return BOX_V;
    case 0x1: case 0x2: case 0x3: return BOX_H;
    default: return (grid & H) ? BOX_H : BOX_V;
    }
}

/* What a cell shows: the glyph (a byte, or 0x100 + a box glyph) and the
 * colours; a blank shows only its background. */
static uint32_t cell_look(int row, int column) {
    WORD attribute = screen.attributes[row][column];
    uint32_t glyph;
    if (attribute & GRID_BITS) glyph = 0x100u + (uint32_t)box_glyph(row, column);
    else glyph = (unsigned char)screen.chars[row][column];
    if (glyph == 0) glyph = ' ';
    uint32_t colours = attribute & 0x00FF;
    if (glyph == ' ') colours &= 0x00F0;
    return glyph << 16 | colours;
}

static const uint32_t BLANK_LOOK = (uint32_t)' ' << 16;

static int ansi_colour(int windows_colour) {
    return ((windows_colour & FOREGROUND_RED) ? 1 : 0) | ((windows_colour & FOREGROUND_GREEN) ? 2 : 0) |
           ((windows_colour & FOREGROUND_BLUE) ? 4 : 0);
}

/* Foreground as the attribute says (6 dark yellow, 7 grey); a black
 * background is the terminal's own. */
static void out_colours(uint32_t colours) {
    int foreground = colours & 0x0F;
    int background = (colours >> 4) & 0x0F;
    out_text("\x1b[0;");
    out_number(((foreground & FOREGROUND_INTENSITY) ? 90 : 30) + ansi_colour(foreground));
    out_text(";");
    if (background == 0) out_number(49);
    else out_number(((background & FOREGROUND_INTENSITY) ? 100 : 40) + ansi_colour(background));
    out_text("m");
}

static void out_glyph(uint32_t glyph, int *line_drawing) {
    if (glyph >= 0x100) {
        int box = (int)(glyph - 0x100);
        if (console.utf8) {
            out_text(box_utf8[box]);
        } else {
            if (!*line_drawing) out_text("\x1b(0");
            *line_drawing = 1;
            out_bytes(&box_dec[box], 1);
        }
        return;
    }
    if (*line_drawing) {
        out_text("\x1b(B");
        *line_drawing = 0;
    }
    char byte = (char)glyph;
    if (glyph < 0x20 || glyph == 0x7F || (glyph >= 0x80 && (!console.utf8 || glyph < 0xA0))) {
        byte = '?';
    } else if (glyph >= 0x80) {
        char two[2] = {(char)(0xC0 | (glyph >> 6)), (char)(0x80 | (glyph & 0x3F))}; /* ISO 8859-1 */
        out_bytes(two, 2);
        return;
    }
    out_bytes(&byte, 1);
}

int terminal_too_small(void) {
    return console.terminal_columns < MIN_TERMINAL_COLUMNS || console.terminal_rows < MIN_TERMINAL_ROWS;
}

static void present_notice(void) {
    char text[400];
    int n = snprintf(text, sizeof text,
                     "\x1b(B\x1b[0m\x1b[?25l\x1b[H\x1b[2J"
                     "quombax needs a terminal of at least %d columns by %d rows; this one has %d by %d.\r\n"
                     "Enlarge it and the screen appears (Ctrl-C ends the program).\r\n",
                     MIN_TERMINAL_COLUMNS, MIN_TERMINAL_ROWS, console.terminal_columns, console.terminal_rows);
    out_bytes(text, (size_t)n);
    render.terminal_cursor_visible = 0;
    int columns = console.terminal_columns > 0 ? console.terminal_columns : 80;
    signal_flags.park_line = (sig_atomic_t)((86 + columns - 1) / columns + (61 + columns - 1) / columns);
}

void present_screen(void) {
    if (!console.output_terminal || console.frozen || !on_main_thread()) return;
    /* Another process group has the terminal (a run stopped, then put in
     * the background): nothing is drawn until the terminal is ours again. */
    if (!terminal_in_foreground(terminal_fd)) return;
    if (!signal_flags.screen_on_terminal) {
        /* The first frame, or the first since the terminal was given back:
         * raw keys again and the whole screen. */
        take_terminal_modes();
        screen.full_redraw = 1;
        render.terminal_cursor_visible = -1;
        signal_flags.screen_on_terminal = 1;
    }
    screen.last_present_ns = frame_clock_ns();
    if (signal_flags.resize_pending) {
        signal_flags.resize_pending = 0;
        drain_wake_pipe();
        query_terminal_size();
        screen.full_redraw = 1;
    }
    if (signal_flags.redraw_pending) {
        signal_flags.redraw_pending = 0;
        screen.full_redraw = 1;
        render.terminal_cursor_visible = -1;
    }
    render.out_length = 0;
    if (screen.title_changed) out_title();
    if (terminal_too_small()) {
        if (!render.notice_shown || screen.full_redraw) present_notice();
        render.notice_shown = 1;
        screen.full_redraw = 0;
        out_flush();
        return;
    }
    if (render.notice_shown) {
        render.notice_shown = 0;
        screen.full_redraw = 1;
    }
    if (!screen.dirty && !screen.full_redraw && render.terminal_cursor_visible == screen.cursor_visible) {
        if (render.out_length > 0) out_flush();
        return;
    }
    if (render.terminal_cursor_visible != 0) out_text("\x1b[?25l");
    render.terminal_cursor_visible = 0;
    if (screen.full_redraw) {
        out_text("\x1b(B\x1b[0m\x1b[H\x1b[2J");
        for (int r = 0; r < SCREEN_ROWS; r++)
            for (int c = 0; c < SCREEN_COLUMNS; c++) render.shown[r][c] = BLANK_LOOK;
        screen.full_redraw = 0;
    }
    int rows = console.terminal_rows < SCREEN_ROWS ? console.terminal_rows : SCREEN_ROWS;
    int columns = console.terminal_columns < SCREEN_COLUMNS ? console.terminal_columns : SCREEN_COLUMNS;
    int at_row = -1, at_column = -1; /* where the terminal's cursor stands, if known */
    uint32_t colours = 0xFFFFFFFFu;  /* colours in force, not known */
    int line_drawing = 0;
    int last_line = 0;
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < columns; c++) {
            uint32_t look = cell_look(r, c);
            if (look != render.shown[r][c]) {
                if (at_row != r || at_column != c) out_move(r, c);
                if ((look & 0xFFFF) != colours) {
                    colours = look & 0xFFFF;
                    out_colours(colours);
                }
                out_glyph(look >> 16, &line_drawing);
                render.shown[r][c] = look;
                at_row = r;
                at_column = c + 1;
                if (at_column >= console.terminal_columns) at_row = -1; /* wrap pending: move anew */
            }
            if (render.shown[r][c] != BLANK_LOOK) last_line = r + 1;
        }
    }
    if (line_drawing) out_text("\x1b(B");
    if (colours != 0xFFFFFFFFu) out_text("\x1b[0m");
    if (screen.cursor_visible && screen.cursor_y < rows && screen.cursor_x < columns) {
        out_move(screen.cursor_y, screen.cursor_x);
        out_text("\x1b[?25h");
        render.terminal_cursor_visible = 1;
    }
    signal_flags.park_line = (sig_atomic_t)last_line;
    screen.dirty = 0;
    out_flush();
}
