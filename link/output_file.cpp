/* output_file.cpp -- dagoma0.g is whole or untouched: the run writes
 * dagoma0.g.part, made anew next to the file's final place, and only once
 * every byte is on the disk does one rename put it there. Any other way
 * out removes the partial file. A dagoma0.g that is a device or a FIFO is
 * written in place. Links of other users in shared folders, and whatever
 * else stands under the partial file's name, make the run fail before it
 * changes anything. */
#include "link.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

#define PART_SUFFIX ".part"
#define OUTPUT_PATH_BYTES 4096
/* How long a console control routine waits, at most, for a rename that the
 * main thread is making (Windows: the routine has a thread of its own). */
#define RENAME_WAIT_MS 5000
#define RENAME_WAIT_STEP_MS 10

enum OutputState {
    OUTPUT_NONE = 0,   /* nothing created */
    OUTPUT_PARTIAL,    /* dagoma0.g.part is being written */
    OUTPUT_RENAMING,   /* the rename is under way: made or not, the part name tells */
    OUTPUT_FINISHED,   /* in place: renamed, or written where it stands */
    OUTPUT_DISCARDED,  /* the partial file was removed */
};

/* The run's output file. */
struct OutputFile {
    char final_path[OUTPUT_PATH_BYTES];  /* where dagoma0.g ends up; a refused link's own path */
    char part_path[OUTPUT_PATH_BYTES + sizeof PART_SUFFIX];
    FileTarget target;                   /* what stood at final_path when the run began */
    OutputRefusal refusal;
    HANDLE file;
    /* Changed by the main thread and by a console control routine, which
     * may run in a signal handler or on a thread of its own. */
    std::atomic<int> state;
};

static OutputFile output;

static OutputRefusal refusal_of(PartRefusal why) {
    switch (why) {
    case PART_IS_LINK: return REFUSAL_PART_LINK;
    case PART_IS_DIRECTORY: return REFUSAL_PART_DIRECTORY;
    case PART_NOT_REGULAR: return REFUSAL_PART_NOT_REGULAR;
    case PART_OF_ANOTHER_USER: return REFUSAL_PART_OF_ANOTHER_USER;
    case PART_NOT_REFUSED: break;
    }
    return REFUSAL_NONE;
}

HANDLE create_output_file(void) {
    output.refusal = REFUSAL_NONE;
    output.part_path[0] = 0;
    output.target = find_file_target(OUTPUT_FILE_NAME, output.final_path, sizeof output.final_path);
    switch (output.target) {
    case TARGET_ERROR:
    case TARGET_DIRECTORY:
        return INVALID_HANDLE_VALUE;
    case TARGET_FOREIGN_LINK:
        output.refusal = REFUSAL_FOREIGN_LINK;
        return INVALID_HANDLE_VALUE;
    case TARGET_FOREIGN_FILE:
        output.refusal = REFUSAL_FOREIGN_FILE;
        return INVALID_HANDLE_VALUE;
    case TARGET_OTHER: {
        HANDLE file = CreateFileA(output.final_path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  NULL);
        if (file != INVALID_HANDLE_VALUE) output.state.store(OUTPUT_FINISHED);
        return file;
    }
    case TARGET_NONE:
    case TARGET_FILE:
        break;
    }
    snprintf(output.part_path, sizeof output.part_path, "%s" PART_SUFFIX, output.final_path); /* always fits */
    /* Made anew and held: a second run in the same folder is refused here,
     * before it changes anything. */
    PartRefusal why = PART_NOT_REFUSED;
    HANDLE file = create_part_file(output.part_path, &why);
    if (file == INVALID_HANDLE_VALUE) {
        output.refusal = refusal_of(why);
        return file;
    }
    output.file = file;
    output.state.store(OUTPUT_PARTIAL);
    return file;
}

OutputRefusal output_file_refusal(const char **path) {
    if (path) *path = output.refusal == REFUSAL_FOREIGN_LINK || output.refusal == REFUSAL_FOREIGN_FILE
                          ? output.final_path
                          : output.part_path;
    return output.refusal;
}

/* The folder part of path, with its last separator ("." for a bare name). */
static void folder_of(const char *path, char *folder, size_t size) {
    const char *slash = strrchr(path, '/');
    const char *backslash = strrchr(path, '\\');
    if (backslash && (!slash || backslash > slash)) slash = backslash;
    if (!slash) snprintf(folder, size, ".");
    else snprintf(folder, size, "%.*s", (int)(slash - path + 1), path);
}

BOOL output_file_fits(uint64_t needed, OutputSpace *space) {
    space->needed = needed;
    space->free_bytes = 0;
    space->old_bytes = 0;
    if (output.state.load() != OUTPUT_PARTIAL) return TRUE; /* written in place: nothing is kept beside it */
    char folder[OUTPUT_PATH_BYTES];
    folder_of(output.final_path, folder, sizeof folder);
    ULARGE_INTEGER free_to_caller;
    if (!GetDiskFreeSpaceExA(folder, &free_to_caller, NULL, NULL)) return TRUE; /* not known: the writes will tell */
    space->free_bytes = free_to_caller.QuadPart;
    if (needed <= space->free_bytes) return TRUE;
    /* The previous file stays until the rename: its room is not free. */
    WIN32_FILE_ATTRIBUTE_DATA old;
    if (output.target == TARGET_FILE && GetFileAttributesExA(output.final_path, GetFileExInfoStandard, &old))
        space->old_bytes = ((uint64_t)old.nFileSizeHigh << 32) | old.nFileSizeLow;
    return FALSE;
}

OutputResult finish_output_file(HANDLE file) {
    if (!FlushFileBuffers(file)) return FINISH_NOT_WRITTEN;
    /* A replaced file keeps its permissions; a new one has the umask's. */
    if (!set_final_permissions(file, output.target == TARGET_FILE ? output.final_path : NULL))
        return FINISH_NOT_WRITTEN;
    int expected = OUTPUT_PARTIAL;
    if (!output.state.compare_exchange_strong(expected, OUTPUT_RENAMING))
        return expected == OUTPUT_FINISHED ? FINISH_IN_PLACE : FINISH_NOT_REPLACED;
    if (!MoveFileExA(output.part_path, output.final_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        /* The folder's flush may fail after the rename is made: then the
         * file is in place already, and its partial name gone. */
        output.state.store(names_open_file(output.part_path, file) ? OUTPUT_PARTIAL : OUTPUT_FINISHED);
        SetLastError(error);
        return FINISH_NOT_REPLACED;
    }
    output.state.store(OUTPUT_FINISHED);
    return FINISH_IN_PLACE;
}

void discard_output_file(void) {
    for (int waited = 0;; waited += RENAME_WAIT_STEP_MS) {
        int expected = OUTPUT_PARTIAL;
        if (output.state.compare_exchange_strong(expected, OUTPUT_DISCARDED)) {
            DeleteFileA(output.part_path);
            return;
        }
        if (expected != OUTPUT_RENAMING) return;
        if (!ctrl_routines_run_beside_program()) {
            /* A routine that stopped the main thread around its rename,
             * which is made or not: the partial name tells which. */
            if (names_open_file(output.part_path, output.file)) DeleteFileA(output.part_path);
            return;
        }
        /* The routine runs on a thread of its own while the main thread
         * renames: the outcome is waited for. */
        if (waited >= RENAME_WAIT_MS) return;
        Sleep(RENAME_WAIT_STEP_MS);
    }
}
