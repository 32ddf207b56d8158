/* main.cpp -- the program's entry point: console set-up, the form, the
 * transfer, the final pause. */
#include "messages.h"

#include "../console/console.h"

int main(int argc, char **argv) {
    (void)argc; (void)argv; /* the program has no options */
    set_up_console();
    SetConsoleCtrlHandler(on_console_control, TRUE);
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;
    FormResult form = run_parameter_form(&input, &output);
    if (form == FORM_NO_OUTPUT_HANDLE) {
        tell(MESSAGE_NO_OUTPUT_HANDLE, NULL);
        return MESSAGES[MESSAGE_NO_OUTPUT_HANDLE].status;
    }
    if (form == FORM_INPUT_ENDED) {
        end_with(MESSAGE_INPUT_ENDED, NULL);
    }
    run_transfer(input, output);
    run_console_command("pause > NUL");
    end_run(0);
}
