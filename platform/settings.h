/* settings.h -- the sizes and times that quombax chooses itself, named
 * once, each with why it has that value (in the manner of Lua's
 * luaconf.h). The values that the program's own behaviour fixes (the 47
 * bytes of a message, the two pipe instances, the 4 seconds of the error
 * line, the screen's places) stay with their subsystems; these are the
 * implementer's choices, all in one place, for every build. */
#ifndef QUOMBAX_SETTINGS_H
#define QUOMBAX_SETTINGS_H

/* ---- The run (driver/) ---- */

/* How long the main thread waits, after the last reply, for the generator
 * to close its end: it closes it at once; the limit only keeps a broken
 * thread from holding the run. */
#define GENERATOR_END_WAIT_MS 2000

/* ---- The link (link/) ---- */

/* Consecutive failed reads after which the link counts as broken for good:
 * a working pipe never fails even once, so a thousand is certainty, and
 * still ends a stuck run within a second. */
#define READ_RETRIES 1000
/* The client's attempts at its own server end, and the pause between
 * them: about five seconds for a run whose end another run's client took
 * by mistake (Windows, where every run serves the same pipe name). */
#define LINK_OPEN_ATTEMPTS 250
#define LINK_OPEN_PAUSE_MS 20
/* How long a console control routine on a thread of its own (Windows)
 * waits, at most, for a rename the main thread is making, and how often it
 * looks: a rename takes microseconds, a folder's flush a few milliseconds;
 * five seconds covers a slow network share, and stays below Windows' own
 * limit for a routine of the console's close. */
#define RENAME_WAIT_MS 5000
#define RENAME_WAIT_STEP_MS 10
/* Attempts at making the partial file anew while other runs make and
 * remove theirs: each lost race is another run's progress, so a hundred
 * losses mean that runs are at it without end. */
#define PART_ATTEMPTS 100
/* Names tried for the folder a clean-up takes the partial name aside into,
 * where earlier runs of the same process id left theirs: a kill -9 at that
 * very moment leaves one. */
#define ASIDE_ATTEMPTS 8

/* ---- The terminal (platform/key_decoder, platform/posix/console_*) ---- */

/* How long the terminal may fall silent after a lone Escape before it is
 * the Escape key: terminals send a sequence's bytes together, and a person
 * types no second key within 30 ms. */
#define ESCAPE_WAIT_MS 30
/* How long a sequence may stay unfinished before it is dropped whole: a
 * second is far beyond any terminal's pause inside one. */
#define SEQUENCE_WAIT_MS 1000
/* The screen is presented at most every 16 ms, about 60 frames a second:
 * as often as a display shows them, and never once per line (6 million). */
#define PRESENT_INTERVAL_NS 16000000L
/* The clock is read once per this many writes to the screen, to present a
 * frame when one is due: a clock read costs as much as a hundred writes of
 * the live line, and 256 writes take well under a frame's 16 ms. */
#define WRITES_PER_CLOCK_CHECK 256
/* How long the way out may wait for a terminal that takes no output: the
 * terminal is put back in any case, and a second is not felt as a hang. */
#define WAY_OUT_SECONDS 1
/* How often a run in the background looks whether it is in the
 * foreground again: ten times a second, unseen by a person, cheap. */
#define BACKGROUND_CHECK_MS 100
/* Bytes taken from the terminal per read: a paste or a long sequence
 * comes in a few reads, a key in one. */
#define TERMINAL_READ_BYTES 64

/* ---- The POSIX layer (platform/posix/) ---- */

/* The file's gather buffer: one write(2) per 256 KiB instead of one per
 * line (423 writes for the reference file); larger buffers gain nothing
 * measurable, smaller ones cost system calls. Four: one output file, and
 * room for the tests' own. */
#define FILE_BUFFER_BYTES (256 * 1024)
#define FILE_BUFFERS 4
/* A pipe slot holds one write whole up to this size: a message is at most
 * 47 bytes, and 56 keeps the slot's record within one cache line. */
#define SLOT_BYTES 56u
/* Handles and pipes at once: a run needs a file, two pipe ends and a
 * thread; the tests hold several runs' worth. */
#define MAX_OBJECTS 64
#define MAX_PIPES 8
/* A user-mode thread's stack when the stack size limit is unlimited, and
 * the least it is given: the generator needs a few kilobytes; the system's
 * usual 8 MiB costs nothing until touched. */
#define UNLIMITED_STACK_BYTES (8 * 1024 * 1024)
#define MIN_STACK_BYTES (64 * 1024)
/* How often a call of the layer's table is made again when a signal cut
 * it short (EINTR) before the run gives up with that reason. A signal has
 * to come while a call waits for it to be cut short again, and the
 * program's own signals (a resize, Ctrl-Z and continue) restart the
 * calls: even a storm of signals cuts one call a few times in a row. A
 * hundred in a row is a file system that answers EINTR whatever happens
 * (a FUSE or network one in trouble); a hundred quick answers take well
 * under a second, and then the run ends with one line instead of spinning
 * for ever. */
#define EINTR_RETRIES 100
/* Links followed in one walk of a path, as the kernel allows (ELOOP). */
#define MAX_LINK_HOPS 40
/* Walks made anew when what a walk found was swapped before it could be
 * opened: another user may win a race now and then, never ten in a row. */
#define PLACE_ATTEMPTS 10
/* The instance locks: attempts at one lock name, which another run's
 * repair may replace between the look and the lock; and the wait for that
 * repair, in tries of a pause (about a second in all). */
#define CLAIM_ATTEMPTS 4
#define FOLDER_LOCK_TRIES 100
#define FOLDER_LOCK_PAUSE_NS (10 * 1000 * 1000)

#endif
