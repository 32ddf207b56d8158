// win_support.h -- what the Windows tests share: temporary folders, files,
// the typed texts, running a routine on a generator thread over the link
// into a real dagoma0.g, the system's named pipe of the link's name (the
// token of the two-instance limit) opened as any program may, and starting
// this test program again as another process that takes the pipe's name.
#ifndef QUOMBAX_WIN_SUPPORT_H
#define QUOMBAX_WIN_SUPPORT_H

#include "link/link.h"

#include "support/test_text.h"

#include <string>
#include <vector>

// Long enough for any machine; only a hang reaches it.
#define GUARD_MS 60000

std::string make_temp_dir();

// The system's named pipe of the link's name, opened as a client with the
// system's own call (CreateFileW, which the layer leaves to the system):
// an instance exists for every server end of the link, and nothing goes
// through it. INVALID_HANDLE_VALUE with the system's error otherwise
// (ERROR_FILE_NOT_FOUND: no server end anywhere).
HANDLE open_system_pipe();

typedef void (*LinkRoutine)(HANDLE link, void *context);

// What one transfer over the real link gave.
struct LinkRun {
    ReceiveResult result;
    std::string content;   // dagoma0.g afterwards
    DWORD thread_result;   // the generator side's result: 0, or 1 when a send failed
    int thread_ended;      // the generator side ended (it is waited for)
};

// The main thread serves the link with the real receive loop into a fresh
// dagoma0.g while a generator thread (the layer's fiber, which runs while
// the main thread waits) opens its end with open_link_client, runs
// routine, and (if send_end_marker) sends the end marker. A loop that
// fails disconnects and closes the server end, which ends the generator's
// wait; on every path the server end and the file are closed, so that no
// instance of the pipe outlives the call.
LinkRun run_link(LinkRoutine routine, void *context, int send_end_marker);

// Starts this program again with the given arguments (see test_main.cpp).
HANDLE start_helper_process(const std::string &arguments);
DWORD wait_for_process(HANDLE process);
std::string unique_name(const char *what);

#endif
