/* gathered_writes.cpp -- a file's writes gathered in a buffer of 256 KiB
 * and written in one piece when it is full, when the file is flushed, read
 * or closed, and on the way out of the process: one system write per
 * 256 KiB instead of one per line. The same code on every system; the edge
 * writes the bytes through (write_through: POSIX write(2), Windows the
 * system's WriteFile). A failed write is told by the call that made it
 * happen: the write that filled the buffer, or the flush. */
#include "layer.h"

static char file_buffers[FILE_BUFFERS][FILE_BUFFER_BYTES];
static DWORD file_buffer_used[FILE_BUFFERS];
static int file_buffer_taken[FILE_BUFFERS]; /* guarded by buffers_lock */
static LayerLock buffers_lock;

void take_file_buffer(LayerObject *object) {
    lock_layer(&buffers_lock);
    for (int i = 0; i < FILE_BUFFERS; i++) {
        if (!file_buffer_taken[i]) {
            file_buffer_taken[i] = 1;
            file_buffer_used[i] = 0;
            object->write_buffer = i;
            break;
        }
    }
    unlock_layer(&buffers_lock);
}

HANDLE gathered_file(int fd, HANDLE system_handle) {
    HANDLE handle = allocate_object(OBJECT_FILE);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    LayerObject *object = (LayerObject *)handle;
    object->fd = fd;
    object->system_handle = system_handle;
    take_file_buffer(object);
    return handle;
}

void give_back_file_buffer(LayerObject *object) {
    if (object->write_buffer < 0) return;
    lock_layer(&buffers_lock);
    file_buffer_taken[object->write_buffer] = 0;
    unlock_layer(&buffers_lock);
    object->write_buffer = -1;
}

BOOL file_flush(LayerObject *object) {
    int b = object->write_buffer;
    if (b < 0 || file_buffer_used[b] == 0) return TRUE;
    DWORD used = file_buffer_used[b];
    file_buffer_used[b] = 0; /* what failed is not written twice */
    return write_through(object, file_buffers[b], used);
}

QUOMBAX_NOINLINE BOOL file_write(LayerObject *object, const void *data, DWORD count, DWORD *written) {
    int b = object->write_buffer;
    if (b < 0) {
        if (!write_through(object, data, count)) return FALSE;
    } else if (count <= FILE_BUFFER_BYTES - file_buffer_used[b]) { /* never wraps: used <= the size */
        if (count <= 64) copy_small(file_buffers[b] + file_buffer_used[b], (const char *)data, count);
        else memcpy(file_buffers[b] + file_buffer_used[b], data, count);
        file_buffer_used[b] += count;
        if (file_buffer_used[b] == FILE_BUFFER_BYTES && !file_flush(object)) return FALSE;
    } else {
        if (!file_flush(object)) return FALSE;
        if (count >= FILE_BUFFER_BYTES) {
            if (!write_through(object, data, count)) return FALSE;
        } else {
            memcpy(file_buffers[b], data, count);
            file_buffer_used[b] = count;
        }
    }
    if (written) *written = count;
    return TRUE;
}
