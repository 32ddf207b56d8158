/* ending.cpp -- the ways out of a run: the end with a status, and the
 * console control routine; both remove a partial dagoma0.g.part. */
#include "messages.h"

#include "../link/link.h"

#include <stdio.h>

void end_run(int status) {
    /* Nothing to do once the file is in place; a partial file that cannot
     * be removed is told, not left unsaid. */
    if (!discard_output_file()) {
        /* static: a path may take four times its length shown, and the
         * run may end on a thread's small stack */
        static char shown[SHOWN_NAME_BYTES];
        static char detail[SHOWN_NAME_BYTES + 512];
        char reason[256];
        describe_system_error(GetLastError(), reason, sizeof reason);
        snprintf(detail, sizeof detail, "%s: %s", show_name(output_file_part_path(), shown, sizeof shown), reason);
        tell(MESSAGE_CANNOT_REMOVE, detail);
    }
    ExitProcess((UINT)status);
}

BOOL WINAPI on_console_control(DWORD event) {
    (void)event;
    discard_output_file();
    return FALSE; /* the process ends as it would without this routine */
}
