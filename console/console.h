/* console.h -- the console front end: set-up, the static screen with its
 * grid-line frame, and the numeric entry field. */
#ifndef QUOMBAX_CONSOLE_H
#define QUOMBAX_CONSOLE_H

#include "../common/quombax.h"
#include "../common/screen_map.h"

#define CONSOLE_TITLE "Brindlewoxhaft | Quelt"
#define CONSOLE_CODE_PAGE 28591
#define HEADER_TEXT "Brindlewoxhaft - 3d quelt dagoma printing"
#define HEADER_ATTRIBUTE 6
#define TEXT_ATTRIBUTE (FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE)

/* The form's prompts; the entry field echoes a number one cell after its
 * prompt. */
#define CALIBRATION_PROMPT "Enter calibrating point (number between -40.000 and 200.000):"
#define TEMPERATURE_PROMPT "Enter heating temperature (depends on filament number between 170 and 270):"
#define SPEED_PROMPT "Enter speed value (200 strongly encouraged 600 maximum):"
#define CALIBRATION_PROMPT_LENGTH ((SHORT)(sizeof CALIBRATION_PROMPT - 1))
#define TEMPERATURE_PROMPT_LENGTH ((SHORT)(sizeof TEMPERATURE_PROMPT - 1))
#define SPEED_PROMPT_LENGTH ((SHORT)(sizeof SPEED_PROMPT - 1))

/* The entry field. */
#define ENTRY_LENGTH 10
#define ERROR_SHOW_MS 4000
#define ERROR_TEXT "Error:            typed number is invalid"

/* How reading one number ended. */
enum EntryResult {
    ENTRY_ACCEPTED = 1,
    ENTRY_CANCELLED = -1,   /* cancelled, or rejected after the error line */
    ENTRY_INPUT_ENDED = -2, /* piped input ended (or the console went away) */
};

void set_up_console(void);
void draw_static_screen(HANDLE output);
void draw_frame(HANDLE output, COORD top_left);

/* Reads one number on the prompt's row into text: ENTRY_ACCEPTED,
 * ENTRY_CANCELLED, or ENTRY_INPUT_ENDED when no more input can come. */
EntryResult read_number_field(HANDLE output, HANDLE input, COORD prompt, char *text, FieldKind kind);

#endif
