/* objects.cpp -- the layer's handle table, the same code on every system:
 * a HANDLE of the layer is the address of an entry (a file whose writes
 * are gathered, a pipe end, a thread), and ReadFile, WriteFile and
 * CloseHandle dispatch on its kind. A handle outside the table goes to the
 * edge (POSIX: the console; Windows: the console's cells, or the system's
 * own call). */
#include "layer.h"

static LayerObject objects[MAX_OBJECTS];
static LayerLock objects_lock;

LayerObject *object_from_handle(HANDLE handle, int kind) {
    LayerObject *object = (LayerObject *)handle;
    if (object < objects || object >= objects + MAX_OBJECTS) return 0;
    if (object->kind != kind) return 0;
    return object;
}

LayerObject *any_object(HANDLE handle) {
    LayerObject *object = (LayerObject *)handle;
    if (object < objects || object >= objects + MAX_OBJECTS || object->kind == OBJECT_FREE) return 0;
    return object;
}

HANDLE allocate_object(int kind) {
    lock_layer(&objects_lock);
    for (int i = 0; i < MAX_OBJECTS; i++) {
        if (objects[i].kind == OBJECT_FREE) {
            memset((void *)&objects[i], 0, sizeof objects[i]);
            objects[i].kind = kind;
            objects[i].fd = -1;
            objects[i].system_handle = INVALID_HANDLE_VALUE;
            objects[i].write_buffer = -1;
            unlock_layer(&objects_lock);
            return (HANDLE)&objects[i];
        }
    }
    unlock_layer(&objects_lock);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
}

void release_object(HANDLE handle) {
    lock_layer(&objects_lock);
    ((LayerObject *)handle)->kind = OBJECT_FREE;
    unlock_layer(&objects_lock);
}

void flush_all_files(void) {
    for (int i = 0; i < MAX_OBJECTS; i++)
        if (objects[i].kind == OBJECT_FILE) file_flush(&objects[i]);
}

/* The pipe and the file take nearly every call; every other path is out
 * of line, so that the dispatch itself takes no frame. */
BOOL write_handle(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written) {
    if (written) *written = 0;
    LayerObject *object = any_object(handle);
    if (!object) return write_outside_table(handle, data, count, written);
    if (object->kind == OBJECT_PIPE_SERVER || object->kind == OBJECT_PIPE_CLIENT)
        return pipe_write(object, data, count, written);
    if (object->kind == OBJECT_FILE) return file_write(object, data, count, written);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL read_handle(HANDLE handle, LPVOID data, DWORD count, LPDWORD read_count) {
    if (read_count) *read_count = 0;
    LayerObject *object = any_object(handle);
    if (!object) return read_outside_table(handle, data, count, read_count);
    if (object->kind == OBJECT_PIPE_SERVER || object->kind == OBJECT_PIPE_CLIENT)
        return pipe_read(object, data, count, read_count);
    if (object->kind == OBJECT_FILE) return file_read(object, data, count, read_count);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

BOOL close_handle(HANDLE handle) {
    LayerObject *object = any_object(handle);
    if (!object) return close_outside_table(handle);
    switch (object->kind) {
    case OBJECT_FILE: return file_close(object);
    case OBJECT_PIPE_SERVER:
    case OBJECT_PIPE_CLIENT: return pipe_close(object);
    case OBJECT_THREAD: return thread_close(object);
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
}
