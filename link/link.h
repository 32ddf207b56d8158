/* link.h -- the named pipe between the generator thread and the main
 * thread, the file sink that stores every line in dagoma0.g, and the
 * progress display that shows the run. */
#ifndef QUOMBAX_LINK_H
#define QUOMBAX_LINK_H

#include "../common/quombax.h"

#include <stdint.h>

#define LINK_PIPE_NAME "\\\\.\\pipe\\pipe_quombax"
#define OUTPUT_FILE_NAME "dagoma0.g"
#define END_MARKER "-EOT-"
#define ACK "-"
#define MAX_MESSAGE_BYTES 47
#define RECEIVE_BUFFER_BYTES 48
#define LINK_INSTANCES 2
#define LINK_BUFFER_BYTES 255

/* The bar: a mark for the first message, then one for the first message
 * whose count exceeds EXPECTED_MESSAGES / 100 (62967) times the running sum
 * of the steps so far. No count of marks is written anywhere: a whole run
 * draws 80 (its 80th at 100.8 %, no 81st below 6,347,073.6 messages), from
 * column 23 to 102, and the closing "|" at 103. */
#define EXPECTED_MESSAGES 6296731ull
#define PERCENT_STEP 1.26

/* The bar of "=" marks on row 14 and its percentage. */
struct ProgressBar {
    int32_t next_column;
    double percent;
    HANDLE output; /* the console output handle it draws on */
};

/* How a receive loop ended. */
enum ReceiveResult {
    RECEIVE_DONE = 0,       /* the end marker came and was answered */
    RECEIVE_FILE_FAILED,    /* a write to dagoma0.g failed */
    RECEIVE_LINK_BROKEN,    /* the pipe broke for good */
    RECEIVE_BAD_MESSAGE,    /* an empty message, or one longer than 47 bytes */
};

/* What the receive loop saw; read by the driver and by the tests. */
struct ReceiveStatus {
    uint64_t message_count;
    DWORD error; /* the system's error code of a failure */
};

extern ReceiveStatus receive_status;

/* How the finished file was put in place. */
enum OutputResult {
    FINISH_IN_PLACE = 0,   /* dagoma0.g is this run's whole file, on the disk */
    FINISH_NOT_WRITTEN,    /* the last bytes could not be written (GetLastError) */
    FINISH_NOT_REPLACED,   /* the finished file could not be renamed into place (GetLastError) */
    FINISH_PART_REPLACED,  /* dagoma0.g.part is not this run's file any more: nothing renamed */
    FINISH_CHANGED_AFTER_RENAME, /* renamed, but right after it dagoma0.g was not this run's file */
};

/* Why create_output_file gave no file, where no system error tells it. */
enum OutputRefusal {
    REFUSAL_NONE = 0,       /* a failure of the system: GetLastError */
    REFUSAL_FOREIGN_LINK,          /* another user's link (not the user's, not root's): not followed */
    REFUSAL_FOREIGN_FILE,          /* a file that only another user may replace there */
    REFUSAL_PART_LINK,             /* dagoma0.g.part is a symbolic link */
    REFUSAL_PART_DIRECTORY,        /* dagoma0.g.part is a directory */
    REFUSAL_PART_NOT_REGULAR,      /* dagoma0.g.part is a device, a FIFO or a socket */
    REFUSAL_PART_OF_ANOTHER_USER,  /* dagoma0.g.part is another user's file */
    REFUSAL_PART_NOT_OURS,         /* dagoma0.g.part is a file no run of this program left */
    REFUSAL_PART_UNREADABLE,       /* dagoma0.g.part is the user's file that the user may not read */
    REFUSAL_NO_READER,             /* dagoma0.g is a FIFO that no program reads */
};

/* The room a run needs beside the previous file, and what it found. */
struct OutputSpace {
    uint64_t needed;      /* bytes the finished file will hold */
    uint64_t free_bytes;  /* what the user may still fill on its file system */
    uint64_t old_bytes;   /* the previous dagoma0.g's size (0: none) */
};

/* Creates the file the run writes: dagoma0.g.part, always made anew, next
 * to where dagoma0.g ends up (the final target of its symbolic links), or a
 * device or FIFO that dagoma0.g names, in place. INVALID_HANDLE_VALUE when
 * it cannot: output_file_refusal tells why, or else the last error
 * (ERROR_SHARING_VIOLATION when another run is writing it). */
HANDLE create_output_file(void);
/* Why the last create_output_file failed (REFUSAL_NONE: the last
 * error tells), with the path it concerns. */
OutputRefusal output_file_refusal(const char **path);
/* REFUSAL_FOREIGN_LINK: the refused link's owner, as messages name a user. */
const char *output_file_refused_owner(void);
/* FALSE when the folder of the file just created has less room than
 * needed bytes: the previous file still takes its room until the rename.
 * TRUE when it fits, when the room cannot be told, and for a file written
 * in place. */
BOOL output_file_fits(uint64_t needed, OutputSpace *space);
/* Flushes the file to the disk, gives it its permissions (those of the file
 * it replaces, or the umask's) and renames it over dagoma0.g, only while
 * dagoma0.g.part still stands for it; FINISH_IN_PLACE only when right after
 * the rename dagoma0.g stands for it. A file written in place keeps its
 * permissions. */
OutputResult finish_output_file(HANDLE file);
/* The partial file's path as walked, for messages. */
const char *output_file_part_path(void);
/* The final file's path as walked (dagoma0.g, or its link's target), for
 * messages. */
const char *output_file_path(void);
/* Removes the partial file unless it is already in place: on every way
 * out but the finished run, from the moment it exists. Only the file this
 * run made: another file under its name stays. FALSE when this run's
 * partial file stays because its removal failed (GetLastError). Safe
 * inside a signal handler, also while the file is made and while the
 * rename is under way. */
BOOL discard_output_file(void);
HANDLE create_link_server(void);
void wait_for_client(HANDLE pipe);
HANDLE open_link_client(void);
BOOL send_command(HANDLE pipe, const char *text);
ReceiveResult receive_loop(HANDLE pipe, HANDLE file, ProgressBar *bar);
/* Disconnects and closes the pipe, then closes the file: FALSE when that close failed. */
BOOL close_link_and_file(HANDLE pipe, HANDLE file);

void reset_progress(ProgressBar *bar, HANDLE output);
void advance_progress(ProgressBar *bar, uint64_t message_count);
void show_live_line(ProgressBar *bar, char *buffer, DWORD n);
void close_progress_bar(ProgressBar *bar);

#endif
