/* calls.cpp -- the Windows edge of the handle calls: the files whose
 * writes are gathered (shared/gathered_writes.cpp) over the system's
 * handles, the named pipe's calls over the slots (shared/pipe_slots.cpp)
 * with the system's named pipe as the token of the instance limit, and
 * ReadFile, WriteFile, CloseHandle and FlushFileBuffers as the program
 * calls them (shared/objects.cpp dispatches). A handle outside the layer's
 * table is the system's and goes to the system. */
#include "win_internal.h"

/* ---- Files ---- */

HANDLE gathered_file_of(HANDLE system_file) {
    HANDLE handle = gathered_file(-1, system_file);
    return handle == INVALID_HANDLE_VALUE ? system_file : handle;
}

HANDLE system_handle_of(HANDLE handle) {
    LayerObject *object = object_from_handle(handle, OBJECT_FILE);
    return object ? object->system_handle : handle;
}

BOOL write_through(LayerObject *object, const void *data, DWORD count) {
    const char *bytes = (const char *)data;
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(object->system_handle, bytes, count, &written, NULL)) return FALSE;
        if (written == 0) { /* no room and no error: nothing will ever go */
            SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        bytes += written;
        count -= written;
    }
    return TRUE;
}

BOOL file_read(LayerObject *object, void *data, DWORD count, DWORD *read_count) {
    if (!file_flush(object)) return FALSE;
    return ReadFile(object->system_handle, data, count, read_count, NULL);
}

BOOL file_close(LayerObject *object) {
    BOOL ok = file_flush(object);
    DWORD error = GetLastError();
    give_back_file_buffer(object);
    if (!CloseHandle(object->system_handle) && ok) {
        error = GetLastError();
        ok = FALSE;
    }
    release_object((HANDLE)object);
    if (!ok) SetLastError(error);
    return ok;
}

HANDLE layer_create_file(LPCSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                         DWORD creation, DWORD flags, HANDLE template_file) {
    if (name && is_pipe_name(name)) return pipe_open_client(name);
    HANDLE file = CreateFileA(name, access, share_mode, security, creation, flags, template_file);
    /* A disk file opened for writing has its writes gathered. */
    if (file == INVALID_HANDLE_VALUE || !(access & GENERIC_WRITE) || GetFileType(file) != FILE_TYPE_DISK)
        return file;
    DWORD error = GetLastError(); /* ERROR_ALREADY_EXISTS tells what CREATE_ALWAYS found */
    HANDLE gathered = gathered_file_of(file);
    SetLastError(error);
    return gathered;
}

BOOL layer_flush_file_buffers(HANDLE handle) {
    LayerObject *object = object_from_handle(handle, OBJECT_FILE);
    if (!object) return FlushFileBuffers(handle);
    if (!file_flush(object)) return FALSE;
    return FlushFileBuffers(object->system_handle);
}

/* ---- The handle calls ---- */

BOOL write_outside_table(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written) {
    return WriteFile(handle, data, count, written, NULL);
}

BOOL read_outside_table(HANDLE handle, LPVOID data, DWORD count, LPDWORD read_count) {
    return ReadFile(handle, data, count, read_count, NULL);
}

BOOL close_outside_table(HANDLE handle) { return CloseHandle(handle); }

BOOL layer_write_file(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    if (overlapped && !any_object(handle)) return WriteFile(handle, data, count, written, overlapped);
    return write_handle(handle, data, count, written);
}

BOOL layer_read_file(HANDLE handle, LPVOID data, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
    if (overlapped && !any_object(handle)) return ReadFile(handle, data, count, read, overlapped);
    return read_handle(handle, data, count, read);
}

BOOL layer_close_handle(HANDLE handle) { return close_handle(handle); }

/* ---- The named pipe ---- */

/* The token of one server end: an instance of the system's named pipe of
 * that name, which the system refuses beyond max_instances in the whole
 * session. Nothing goes through it; a client of another process that
 * opens the name finds an end that never answers. */
BOOL claim_pipe_token(const char *name, DWORD max_instances, intptr_t *token) {
    HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   max_instances, SLOT_BYTES, SLOT_BYTES, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE) return FALSE;
    *token = (intptr_t)pipe;
    return TRUE;
}

void release_pipe_token(intptr_t token) { CloseHandle((HANDLE)token); }

static int is_pipe_end(HANDLE handle) {
    return object_from_handle(handle, OBJECT_PIPE_SERVER) || object_from_handle(handle, OBJECT_PIPE_CLIENT);
}

HANDLE layer_create_named_pipe(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                               DWORD out_buffer_size, DWORD in_buffer_size, DWORD default_timeout,
                               LPSECURITY_ATTRIBUTES security) {
    (void)open_mode; (void)pipe_mode; (void)out_buffer_size; (void)in_buffer_size;
    (void)default_timeout; (void)security;
    return create_pipe_server(name, max_instances);
}

BOOL layer_connect_named_pipe(HANDLE pipe, LPOVERLAPPED overlapped) {
    if (!is_pipe_end(pipe)) return ConnectNamedPipe(pipe, overlapped);
    return connect_pipe(pipe);
}

BOOL layer_disconnect_named_pipe(HANDLE pipe) {
    if (!is_pipe_end(pipe)) return DisconnectNamedPipe(pipe);
    return disconnect_pipe(pipe);
}

BOOL layer_peek_named_pipe(HANDLE pipe, LPVOID buffer, DWORD buffer_size, LPDWORD read, LPDWORD total_available,
                           LPDWORD left_this_message) {
    if (!is_pipe_end(pipe)) return PeekNamedPipe(pipe, buffer, buffer_size, read, total_available, left_this_message);
    return peek_pipe(pipe, buffer, buffer_size, read, total_available, left_this_message);
}

BOOL layer_get_named_pipe_client_process_id(HANDLE pipe, PULONG id) {
    if (!is_pipe_end(pipe)) return GetNamedPipeClientProcessId(pipe, id);
    return pipe_process_id(pipe, id);
}

BOOL layer_get_named_pipe_server_process_id(HANDLE pipe, PULONG id) {
    if (!is_pipe_end(pipe)) return GetNamedPipeServerProcessId(pipe, id);
    return pipe_process_id(pipe, id);
}
