/* run.cpp -- the transfer: dagoma0.g and the pipe are created, the
 * generator thread streams the toolpath and the receive loop stores it. */
#include "messages.h"

#include "../console/console.h"
#include "../link/link.h"
#include "../toolpath/toolpath.h"

#include <stdio.h>

#define COMPLETION_TEXT "Created file:     dagoma0.g (in current directory)"

/* A refusal's detail: the path shown safely, then the reason (static: a
 * path may take four times its length shown). */
static char detail[DETAIL_BYTES];
static char shown_path[SHOWN_NAME_BYTES];

/* Why dagoma0.g could not be created, in one line, and the end. */
[[noreturn]] static void end_with_create_failure(void) {
    const char *path = "";
    OutputRefusal refusal = output_file_refusal(&path);
    const char *reason = 0;
    switch (refusal) {
    case REFUSAL_FOREIGN_LINK: {
        static char shown_owner[SHOWN_NAME_BYTES];
        snprintf(detail, sizeof detail,
                 "%s is a symbolic link of another user, %s; only the running user's links and root's are followed.",
                 show_name(path, shown_path, sizeof shown_path),
                 show_name(output_file_refused_owner(), shown_owner, sizeof shown_owner));
        end_with(MESSAGE_CANNOT_CREATE, detail);
    }
    case REFUSAL_FOREIGN_FILE:
        reason = "belongs to another user, who alone may replace it in this folder (sticky)";
        break;
    case REFUSAL_PART_LINK: reason = "is a symbolic link"; break;
    case REFUSAL_PART_DIRECTORY: reason = "is a directory"; break;
    case REFUSAL_PART_NOT_REGULAR: reason = "is not a regular file"; break;
    case REFUSAL_PART_OF_ANOTHER_USER: reason = "belongs to another user"; break;
    case REFUSAL_PART_NOT_OURS: reason = "is not a partial file that this program left; it is left as it is"; break;
    case REFUSAL_PART_UNREADABLE:
        reason = "is not readable by its owner, so it cannot be told a partial file that this program left; it is "
                 "left as it is";
        break;
    case REFUSAL_NO_READER: reason = "is a FIFO that no program reads"; break;
    case REFUSAL_NONE: break;
    }
    if (reason) {
        snprintf(detail, sizeof detail, "%s %s.", show_name(path, shown_path, sizeof shown_path), reason);
        end_with(MESSAGE_CANNOT_CREATE, detail);
    }
    if (GetLastError() == ERROR_SHARING_VIOLATION) end_with(MESSAGE_ANOTHER_RUN, NULL);
    end_with_system_error(MESSAGE_CANNOT_CREATE, GetLastError());
}

/* The file would not fit beside the previous one: the figures, and the
 * previous file's size where removing it would make room. */
[[noreturn]] static void end_with_no_room(const OutputSpace *space) {
    int length = snprintf(detail, sizeof detail, "%llu bytes needed, %llu free", (unsigned long long)space->needed,
                          (unsigned long long)space->free_bytes);
    if (space->old_bytes > 0 && space->needed <= space->free_bytes + space->old_bytes)
        length += snprintf(detail + length, sizeof detail - (size_t)length,
                           " (removing the old " OUTPUT_FILE_NAME " would free %llu)",
                           (unsigned long long)space->old_bytes);
    snprintf(detail + length, sizeof detail - (size_t)length, ".");
    end_with(MESSAGE_NO_ROOM, detail);
}

[[noreturn]] static void end_with_receive_failure(ReceiveResult result) {
    if (result == RECEIVE_FILE_FAILED) end_with_system_error(MESSAGE_CANNOT_WRITE, receive_status.error);
    if (result == RECEIVE_BAD_MESSAGE) end_with(MESSAGE_LINK_BROKE, "a message was empty or longer than 47 bytes.");
    end_with_system_error(MESSAGE_LINK_BROKE, receive_status.error);
}

DWORD WINAPI run_generator(LPVOID unused) {
    DWORD result = generator_thread(unused);
    if (result == GENERATOR_NO_CLIENT) end_with(MESSAGE_NO_CLIENT, NULL);
    return result;
}

int run_transfer(HANDLE input, HANDLE output) {
    HANDLE file = create_output_file();
    if (file == INVALID_HANDLE_VALUE) end_with_create_failure();
    /* Before the first byte: the file and the previous one side by side. */
    OutputSpace space;
    if (!output_file_fits(output_file_bytes(&print_params), &space)) end_with_no_room(&space);
    HANDLE pipe = create_link_server();
    if (pipe == INVALID_HANDLE_VALUE) end_with(MESSAGE_NO_PIPE, NULL);
    HANDLE thread = CreateThread(NULL, 0, run_generator, NULL, 0, NULL);
    if (thread == NULL) end_with(MESSAGE_NO_THREAD, NULL);
    wait_for_client(pipe);

    ProgressBar bar;
    reset_progress(&bar, output);
    FlushConsoleInputBuffer(input);
    ReceiveResult result = receive_loop(pipe, file, &bar);
    if (result != RECEIVE_DONE) end_with_receive_failure(result);
    /* Every byte is on the disk under the name dagoma0.g, or the failure
     * is told, before the completion line. */
    switch (finish_output_file(file)) {
    case FINISH_NOT_WRITTEN: end_with_system_error(MESSAGE_CANNOT_WRITE, GetLastError());
    case FINISH_NOT_REPLACED: end_with_system_error(MESSAGE_CANNOT_REPLACE, GetLastError());
    case FINISH_PART_REPLACED:
        snprintf(detail, sizeof detail, "%s is not the file this run wrote any more; nothing was renamed.",
                 show_name(output_file_part_path(), shown_path, sizeof shown_path));
        end_with(MESSAGE_CANNOT_REPLACE, detail);
    case FINISH_CHANGED_AFTER_RENAME:
        end_with(MESSAGE_CHANGED_AFTER_RENAME, show_name(output_file_path(), shown_path, sizeof shown_path));
    case FINISH_IN_PLACE:
        break;
    }

    write_at(output, LABEL_COLUMN, COMPLETION_ROW, COMPLETION_TEXT, (DWORD)(sizeof COMPLETION_TEXT - 1));

    /* The generator closes its end right after the last reply; waiting for
     * it means the server end is never cut while the thread still uses it. */
    WaitForSingleObject(thread, GENERATOR_END_WAIT_MS);
    if (!close_link_and_file(pipe, file)) end_with_system_error(MESSAGE_CANNOT_CLOSE, GetLastError());
    return 0;
}
