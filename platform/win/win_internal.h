/* win_internal.h -- what the files of the Windows edge share: the system's
 * own calls (QUOMBAX_SYSTEM_CALLS), the shared mechanisms, and the handles
 * of the files whose writes are gathered. Not for the program. */
#ifndef QUOMBAX_WIN_INTERNAL_H
#define QUOMBAX_WIN_INTERNAL_H

#define QUOMBAX_SYSTEM_CALLS 1
#include "../platform.h"
#include "../shared/layer.h"

/* A layer handle for a file the system opened for writing, whose writes
 * are then gathered (the system's handle itself when the table is full). */
HANDLE gathered_file_of(HANDLE system_file);
/* The system's handle behind a layer file handle (any other handle as it is). */
HANDLE system_handle_of(HANDLE handle);

/* The console (console.cpp): the screen presented before the program
 * waits, and the cells' "cls". */
void console_before_wait(void);
void console_cleared(void);

#endif
