/* pipe.cpp -- the named pipe's calls by their Windows names on POSIX: the
 * pipe itself is shared/pipe_slots.cpp's, its instance limit
 * instance_locks.cpp's. */
#include "posix_internal.h"

// Gives the Windows named-pipe calls by forwarding each to the layer's pipe routine of the same
// role. Only the name and the instance limit reach create_pipe_server; the modes, buffer sizes,
// timeout and security attributes are ignored.
HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                        DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout,
                        LPSECURITY_ATTRIBUTES security) {
    (void)open_mode; (void)pipe_mode; (void)out_buffer_size; (void)in_buffer_size;
    (void)default_timeout; (void)security;
    return create_pipe_server(name, max_instances);
}

BOOL ConnectNamedPipe(HANDLE handle, LPOVERLAPPED overlapped) {
    (void)overlapped;
    // The overlapped structure is ignored, so the result is connect_pipe's alone.
    return connect_pipe(handle);
}

// The client's and the server's id both come from pipe_process_id, which is not told which side is
// asked.
BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG id) { return pipe_process_id(pipe, id); }

BOOL GetNamedPipeServerProcessId(HANDLE pipe, PULONG id) { return pipe_process_id(pipe, id); }

BOOL PeekNamedPipe(HANDLE handle, LPVOID buffer, DWORD buffer_size, LPDWORD read_count,
                   LPDWORD total_available, LPDWORD left_this_message) {
    return peek_pipe(handle, buffer, buffer_size, read_count, total_available, left_this_message);
}

BOOL DisconnectNamedPipe(HANDLE handle) { return disconnect_pipe(handle); }
