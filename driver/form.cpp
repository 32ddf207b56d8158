/* form.cpp -- the parameter form: each cycle clears the screen,
 * gets the handles, hides the cursor, draws the static screen and asks the
 * three numbers; any cancelled or rejected entry starts a new cycle. When
 * standard input is no console the numbers come one per line from it
 * (console/field_input.h), the last line perhaps without its line feed,
 * and its end ends the form. */
#include "driver.h"

#include "../console/console.h"
#include "../console/field_input.h"

PrintParams print_params;

struct FormEntry {
    FieldKind kind;
    SHORT row;
    const char *prompt;
    DWORD length;
    char *text;
};

#define PROMPT(text) text, (DWORD)(sizeof text - 1)

FormResult run_parameter_form(HANDLE *input, HANDLE *output) {
    const FormEntry entries[3] = {
        {FIELD_CALIBRATION, CALIBRATION_PROMPT_ROW, PROMPT(CALIBRATION_PROMPT), print_params.calibration_text},
        {FIELD_TEMPERATURE, TEMPERATURE_PROMPT_ROW, PROMPT(TEMPERATURE_PROMPT), print_params.temperature_text},
        {FIELD_SPEED, SPEED_PROMPT_ROW, PROMPT(SPEED_PROMPT), print_params.speed_text},
    };
    for (;;) {
        run_console_command("cls");
        HANDLE cycle_input = GetStdHandle(STD_INPUT_HANDLE);
        HANDLE cycle_output = GetStdHandle(STD_OUTPUT_HANDLE);
        if (cycle_output == INVALID_HANDLE_VALUE) return FORM_NO_OUTPUT_HANDLE;
        *input = cycle_input;
        *output = cycle_output;
        CONSOLE_CURSOR_INFO cursor;
        cursor.dwSize = 1;
        cursor.bVisible = FALSE;
        SetConsoleCursorInfo(cycle_output, &cursor);
        draw_static_screen(cycle_output);

        int accepted = 0;
        for (; accepted < 3; accepted++) {
            const FormEntry *entry = &entries[accepted];
            COORD prompt;
            prompt.X = LABEL_COLUMN;
            prompt.Y = entry->row;
            write_at(cycle_output, prompt.X, prompt.Y, entry->prompt, entry->length);
            field_input_flush(cycle_input);
            EntryResult result = read_number_field(cycle_output, cycle_input, prompt, entry->text, entry->kind);
            if (result == ENTRY_INPUT_ENDED) return FORM_INPUT_ENDED;
            if (result < 0) break;
        }
        if (accepted == 3) return FORM_DONE;
    }
}
