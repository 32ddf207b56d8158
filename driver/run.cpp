/* run.cpp -- the transfer: dagoma0.g and the pipe are created, the
 * generator thread streams the toolpath and the receive loop stores it. */
#include "driver.h"

#include "../console/console.h"
#include "../link/link.h"
#include "../toolpath/toolpath.h"

#include <stdio.h>

#define COMPLETION_TEXT "Created file:     dagoma0.g (in current directory)"
#define GENERATOR_END_WAIT_MS 2000
#define MESSAGE_BYTES 5000

/* Why dagoma0.g could not be created, in one line. */
static void report_create_failure(void) {
    const char *path = "";
    OutputRefusal refusal = output_file_refusal(&path);
    const char *reason = 0;
    switch (refusal) {
    case REFUSAL_FOREIGN_LINK:
        reason = "is another user's symbolic link in a shared folder (sticky, writable by all); it is not followed";
        break;
    case REFUSAL_FOREIGN_FILE:
        reason = "belongs to another user, who alone may replace it in this folder (sticky)";
        break;
    case REFUSAL_PART_LINK: reason = "is a symbolic link"; break;
    case REFUSAL_PART_DIRECTORY: reason = "is a directory"; break;
    case REFUSAL_PART_NOT_REGULAR: reason = "is not a regular file"; break;
    case REFUSAL_PART_OF_ANOTHER_USER: reason = "belongs to another user"; break;
    case REFUSAL_PART_NOT_OURS: reason = "is not a partial file that this program left; it is left as it is"; break;
    case REFUSAL_NO_READER: reason = "is a FIFO that no program reads"; break;
    case REFUSAL_NONE: break;
    }
    if (reason) {
        char message[MESSAGE_BYTES];
        snprintf(message, sizeof message, "Cannot create " OUTPUT_FILE_NAME ": %s %s.\n", path, reason);
        report_error(message);
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
        report_error("Cannot create " OUTPUT_FILE_NAME ": another run is writing it in this folder.\n");
    } else {
        report_system_error("Cannot create " OUTPUT_FILE_NAME, GetLastError());
    }
}

/* The file would not fit beside the previous one: the figures, and the
 * previous file's size where removing it would make room. */
static void report_no_room(const OutputSpace *space) {
    char message[MESSAGE_BYTES];
    int length = snprintf(message, sizeof message,
                          "Cannot write " OUTPUT_FILE_NAME ": not enough space on the disk: %llu bytes needed, %llu free",
                          (unsigned long long)space->needed, (unsigned long long)space->free_bytes);
    if (space->old_bytes > 0 && space->needed <= space->free_bytes + space->old_bytes)
        length += snprintf(message + length, sizeof message - (size_t)length,
                           " (removing the old " OUTPUT_FILE_NAME " would free %llu)",
                           (unsigned long long)space->old_bytes);
    snprintf(message + length, sizeof message - (size_t)length, ".\n");
    report_error(message);
}

static void report_receive_failure(ReceiveResult result) {
    switch (result) {
    case RECEIVE_FILE_FAILED:
        report_system_error("Cannot write " OUTPUT_FILE_NAME, receive_status.error);
        break;
    case RECEIVE_LINK_BROKEN:
        report_system_error("The link to the generator broke", receive_status.error);
        break;
    case RECEIVE_BAD_MESSAGE:
        report_error("The link to the generator broke: a message was empty or longer than 47 bytes.\n");
        break;
    case RECEIVE_DONE:
        break;
    }
}

int run_transfer(HANDLE input, HANDLE output) {
    HANDLE file = create_output_file();
    if (file == INVALID_HANDLE_VALUE) {
        report_create_failure();
        end_run(1);
    }
    /* Before the first byte: the file and the previous one side by side. */
    OutputSpace space;
    if (!output_file_fits(output_file_bytes(&print_params), &space)) {
        report_no_room(&space);
        end_run(1);
    }
    HANDLE pipe = create_link_server();
    if (pipe == INVALID_HANDLE_VALUE) {
        report_error("Cannot create named pipe.\n");
        end_run(1);
    }
    HANDLE thread = CreateThread(NULL, 0, generator_thread, NULL, 0, NULL);
    if (thread == NULL) {
        report_error("Cannot create thread.\n");
        end_run(1);
    }
    wait_for_client(pipe);

    ProgressBar bar;
    reset_progress(&bar, output);
    FlushConsoleInputBuffer(input);
    ReceiveResult result = receive_loop(pipe, file, &bar);
    if (result != RECEIVE_DONE) {
        report_receive_failure(result);
        end_run(1);
    }
    /* Every byte is on the disk under the name dagoma0.g, or the failure
     * is told, before the completion line. */
    switch (finish_output_file(file)) {
    case FINISH_NOT_WRITTEN:
        report_system_error("Cannot write " OUTPUT_FILE_NAME, GetLastError());
        end_run(1);
    case FINISH_NOT_REPLACED:
        report_system_error("Cannot replace " OUTPUT_FILE_NAME, GetLastError());
        end_run(1);
    case FINISH_PART_REPLACED: {
        char message[MESSAGE_BYTES];
        snprintf(message, sizeof message,
                 "Cannot replace " OUTPUT_FILE_NAME ": %s is not the file this run wrote any more; nothing was renamed.\n",
                 output_file_part_path());
        report_error(message);
        end_run(1);
    }
    case FINISH_IN_PLACE:
        break;
    }

    write_at(output, LABEL_COLUMN, COMPLETION_ROW, COMPLETION_TEXT, (DWORD)(sizeof COMPLETION_TEXT - 1));

    /* The generator closes its end right after the last reply; waiting for
     * it means the server end is never cut while the thread still uses it. */
    WaitForSingleObject(thread, GENERATOR_END_WAIT_MS);
    if (!close_link_and_file(pipe, file)) {
        report_system_error("Cannot close " OUTPUT_FILE_NAME, GetLastError());
        end_run(1);
    }
    return 0;
}
