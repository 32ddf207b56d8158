/* screen_map.h -- every fixed place on the screen, in one table: who
 * writes what where, and write_at, the one way every subsystem writes
 * there. Every text on the screen is written at one of these names; no
 * other file holds a column or a row.
 *
 *  Place (column, row)           Cells  What                                   Written by
 *  (35, 4)                       41     the header, attribute 6                console/screen.cpp
 *  columns 1-118, rows 9-21      frame  the grid-line frame                    console/screen.cpp
 *  (4, 11)                       35     "3d object:" and the object's name     console/screen.cpp
 *  (4, 12)                       36     "Version:" and the version             console/screen.cpp
 *  (4, 13)                       18     "Writing gcode:" label                 console/screen.cpp
 *  (22, 13)                      47     the line just stored (the live line)   link/progress.cpp
 *  (4, 14)                       19     "Progress:" label, the bar's left mark
 *                                       "|" at column 22                       console/screen.cpp
 *  (4, 14)                       41     the entry field's error line, OVER the
 *                                       progress label (one row, two uses:
 *                                       the form and the transfer never meet) console/entry_field.cpp
 *  (23, 14) to (103, 14)         1 each the bar's marks, then its closing "|"  link/progress.cpp
 *  (106, 14)                     <= 7   the percentage                         link/progress.cpp
 *  (4, 15)                       50     the completion line                    driver/run.cpp
 *  (4, 16), (4, 17), (4, 18)     61, 75, 56  the three prompts                 driver/form.cpp
 *  right after each prompt + 1   1 each the echo of its number (10 cells)      console/entry_field.cpp
 */
#ifndef QUOMBAX_SCREEN_MAP_H
#define QUOMBAX_SCREEN_MAP_H

#include "../platform/platform.h"

/* Positions the cursor at (column, row) and writes length characters there. */
static inline void write_at(HANDLE output, int column, int row, const char *text, DWORD length) {
    COORD position;
    position.X = (SHORT)column;
    position.Y = (SHORT)row;
    SetConsoleCursorPosition(output, position);
    DWORD written = 0;
    WriteConsoleA(output, text, length, &written, NULL);
}

/* Every label starts at LABEL_COLUMN and is 18 characters wide, so its
 * value starts at VALUE_COLUMN. */
#define LABEL_COLUMN 4
#define VALUE_COLUMN 22

#define HEADER_COLUMN 35
#define HEADER_ROW 4

#define FRAME_TOP_ROW 9
#define FRAME_LEFT_COLUMN 1
#define FRAME_RIGHT_COLUMN 118

#define OBJECT_ROW 11
#define VERSION_ROW 12
#define LIVE_LINE_ROW 13   /* "Writing gcode:" and the live line */
#define PROGRESS_ROW 14    /* "Progress:" and the bar */
#define ERROR_ROW PROGRESS_ROW /* the entry field's error line, during the form only */
#define BAR_FIRST_COLUMN (VALUE_COLUMN + 1)
#define PERCENT_COLUMN 106
#define COMPLETION_ROW 15

/* The prompts' rows, by FieldKind. */
#define CALIBRATION_PROMPT_ROW 16
#define TEMPERATURE_PROMPT_ROW 17
#define SPEED_PROMPT_ROW 18

/* The echo of a field whose prompt has prompt_length characters: its n-th
 * character (from 1) stands at ECHO_BEFORE_FIRST(prompt_length) + n, one
 * blank cell after the prompt. */
#define ECHO_BEFORE_FIRST(prompt_length) (LABEL_COLUMN + (prompt_length) + 1)

#endif
