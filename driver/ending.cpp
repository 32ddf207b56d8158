/* ending.cpp -- the ways out of a run: the end with a status, and the
 * console control routine; both remove a partial dagoma0.g.part. */
#include "driver.h"

#include "../link/link.h"

#include <stdio.h>

void end_run(int status) {
    /* Nothing to do once the file is in place; a partial file that cannot
     * be removed is told, not left unsaid. */
    if (!discard_output_file()) {
        char what[PLACE_PATH_BYTES + 32];
        snprintf(what, sizeof what, "Cannot remove %s", output_file_part_path());
        report_system_error(what, GetLastError());
    }
    ExitProcess((UINT)status);
}

BOOL WINAPI on_console_control(DWORD event) {
    (void)event;
    discard_output_file();
    return FALSE; /* the process ends as it would without this routine */
}
