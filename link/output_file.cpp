/* output_file.cpp -- dagoma0.g is whole or untouched: the run writes
 * dagoma0.g.part, made anew next to the file's final place, and only once
 * every byte is on the disk does one rename put exactly that file there.
 * Any other way out removes the partial file, if the name still stands for
 * it. A dagoma0.g that is a device or a FIFO is written in place. Links
 * of other users in shared folders, their files there, and whatever else
 * stands under the partial file's name make the run fail before it changes
 * anything. The place (the final folder, held open on POSIX) is found once
 * at the start; every later step is made there. */
#include "link.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

/* The first bytes of every dagoma0.g: what tells a partial file that a run
 * left from a file of the user's that only has the same name. */
#define OUTPUT_FIRST_BYTES "G90\n"

enum OutputState {
    OUTPUT_NONE = 0,   /* nothing created */
    OUTPUT_PARTIAL,    /* dagoma0.g.part is being written */
    OUTPUT_RENAMING,   /* the rename is under way: made or not, the part name tells */
    OUTPUT_FINISHED,   /* in place: renamed, or written where it stands */
    OUTPUT_DISCARDED,  /* the partial file was removed, or is not this run's any more */
};

/* The run's output file. */
struct OutputFile {
    FilePlace place;        /* where it goes; its folder held open */
    OutputRefusal refusal;  /* why the last create_output_file gave no file */
    char refused_path[PLACE_PATH_BYTES + sizeof PART_SUFFIX];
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
    case PART_NOT_OURS: return REFUSAL_PART_NOT_OURS;
    case PART_NOT_REFUSED: break;
    }
    return REFUSAL_NONE;
}

static void refuse(OutputRefusal refusal, const char *path) {
    output.refusal = refusal;
    snprintf(output.refused_path, sizeof output.refused_path, "%s", path);
}

HANDLE create_output_file(void) {
    output.refusal = REFUSAL_NONE;
    output.refused_path[0] = 0;
    /* Found in a place of its own: a failed second call leaves a run's
     * file as it was. */
    static FilePlace place;
    switch (find_file_place(OUTPUT_FILE_NAME, &place)) {
    case TARGET_ERROR:
    case TARGET_DIRECTORY:
        release_file_place(&place);
        return INVALID_HANDLE_VALUE;
    case TARGET_FOREIGN_LINK:
        refuse(REFUSAL_FOREIGN_LINK, place.path);
        release_file_place(&place);
        return INVALID_HANDLE_VALUE;
    case TARGET_FOREIGN_FILE:
        refuse(REFUSAL_FOREIGN_FILE, place.path);
        release_file_place(&place);
        return INVALID_HANDLE_VALUE;
    case TARGET_NO_READER:
        refuse(REFUSAL_NO_READER, place.path);
        release_file_place(&place);
        return INVALID_HANDLE_VALUE;
    case TARGET_OTHER:
        release_file_place(&place);
        output.place = place;
        output.file = place.in_place;
        output.state.store(OUTPUT_FINISHED);
        return place.in_place;
    case TARGET_NONE:
    case TARGET_FILE:
        break;
    }
    /* Made anew and held: a second run in the same folder is refused here,
     * before it changes anything. */
    PartRefusal why = PART_NOT_REFUSED;
    HANDLE file = create_part_file(&place, OUTPUT_FIRST_BYTES, &why);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (why != PART_NOT_REFUSED) refuse(refusal_of(why), place.part_path);
        release_file_place(&place);
        SetLastError(error);
        return file;
    }
    output.place = place;
    output.file = file;
    output.state.store(OUTPUT_PARTIAL);
    return file;
}

OutputRefusal output_file_refusal(const char **path) {
    if (path) *path = output.refused_path;
    return output.refusal;
}

BOOL output_file_fits(uint64_t needed, OutputSpace *space) {
    space->needed = needed;
    space->free_bytes = 0;
    space->old_bytes = 0;
    if (output.state.load() != OUTPUT_PARTIAL) return TRUE; /* written in place: nothing is kept beside it */
    uint64_t free_bytes = 0, old_bytes = 0;
    if (!file_place_room(&output.place, &free_bytes, &old_bytes)) return TRUE; /* not known: the writes will tell */
    space->free_bytes = free_bytes;
    if (needed <= free_bytes) return TRUE;
    /* The previous file stays until the rename: its room is not free. */
    space->old_bytes = old_bytes;
    return FALSE;
}

OutputResult finish_output_file(HANDLE file) {
    if (!FlushFileBuffers(file)) return FINISH_NOT_WRITTEN;
    /* Written where it stands: it keeps its permissions. */
    if (output.state.load() == OUTPUT_FINISHED) return FINISH_IN_PLACE;
    /* A replaced file passes its permissions on; a new one has the umask's. */
    if (!set_final_permissions(&output.place, file)) return FINISH_NOT_WRITTEN;
    int expected = OUTPUT_PARTIAL;
    if (!output.state.compare_exchange_strong(expected, OUTPUT_RENAMING))
        return expected == OUTPUT_FINISHED ? FINISH_IN_PLACE : FINISH_NOT_REPLACED;
    DWORD error;
    switch (rename_part_file(&output.place, file)) {
    case RENAME_DONE:
        output.state.store(OUTPUT_FINISHED);
        return FINISH_IN_PLACE;
    case RENAME_PART_REPLACED:
        /* What stands under the partial name is not this run's: left alone. */
        output.state.store(OUTPUT_DISCARDED);
        return FINISH_PART_REPLACED;
    case RENAME_NOT_FLUSHED:
        /* In place, its partial name gone; the new name may not be on the disk. */
        output.state.store(OUTPUT_FINISHED);
        return FINISH_NOT_REPLACED;
    case RENAME_FAILED:
        break;
    }
    error = GetLastError();
    output.state.store(OUTPUT_PARTIAL);
    SetLastError(error);
    return FINISH_NOT_REPLACED;
}

const char *output_file_part_path(void) { return output.place.part_path; }

/* Removes the partial file if its name still stands for this run's file:
 * TRUE when it is gone or another's, FALSE with the error when it could
 * not be removed, or not be told to be this run's (then it stays). */
static BOOL remove_if_ours(void) {
    if (part_names_file(&output.place, output.file)) return remove_part_file(&output.place);
    return GetLastError() == ERROR_SUCCESS;
}

BOOL discard_output_file(void) {
    for (int waited = 0;; waited += RENAME_WAIT_STEP_MS) {
        int expected = OUTPUT_PARTIAL;
        if (output.state.compare_exchange_strong(expected, OUTPUT_DISCARDED)) {
            /* Only the file this run wrote: another may stand there now. */
            return remove_if_ours();
        }
        if (expected != OUTPUT_RENAMING) return TRUE;
        if (!ctrl_routines_run_beside_program()) {
            /* A routine that stopped the main thread around its rename,
             * which is made or not: the partial name tells which. */
            return remove_if_ours();
        }
        /* The routine runs on a thread of its own while the main thread
         * renames: the outcome is waited for. */
        if (waited >= RENAME_WAIT_MS) return TRUE;
        Sleep(RENAME_WAIT_STEP_MS);
    }
}
