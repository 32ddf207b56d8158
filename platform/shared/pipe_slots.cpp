/* pipe_slots.cpp -- the named pipe between two user-mode threads of one
 * kernel thread (turns.cpp), the same code on every system: its data path
 * is a plain in-process slot for each direction. A write fills the slot
 * with up to 56 bytes, a read takes them; a read that finds the slot
 * empty, or a write that finds it full, waits, and the wait lets the other
 * end run. One write of up to 56 bytes is therefore taken whole by one
 * read that asks for at least as many bytes. The name's limit of instances
 * holds across the user's processes through a token the edge keeps for
 * each server end (POSIX: a lock file, instance_locks.cpp; Windows: the system's own
 * named pipe, win/calls.cpp); a client that opens the name joins a
 * waiting server end of its own kernel thread, never another run's.
 *
 * Divisions, in order: the pipe instances and the waits on their slots;
 * the server end's creation, the client's open and the connection; the
 * pipe ends' process ids; writes and reads through the slots; the peek,
 * the disconnection and the close. */
#include "layer.h"

#include <stdio.h>

#define SLOT_EMPTY_WRITE 0x80000000u /* the count of a slot that holds a write of 0 bytes */

/* One direction of a pipe: the bytes of one write (a longer write goes
 * through it in pieces). The reader takes bytes from `start` and empties
 * the slot when all are taken. */
struct PipeSlot {
    uint32_t count;      /* bytes in the slot, 0 when empty */
    uint32_t start;      /* reader's: first byte not yet taken */
    int broken;          /* an end of its pipe closed or disconnected */
    char data[SLOT_BYTES];
};

struct PipeInstance {
    int in_use;             /* guarded by pipes_lock */
    char name[PIPE_NAME_BYTES];
    intptr_t token;         /* the edge's token of the instance; -1 for a pipe without the limit */
    void *owner;            /* the kernel thread whose user-mode threads it joins */
    int server_open;        /* guarded by pipes_lock */
    int client_open;        /* guarded by pipes_lock */
    int client_attached;    /* guarded by pipes_lock: a client has joined */
    PipeSlot to_server;
    PipeSlot to_client;
};

static PipeInstance pipes[MAX_PIPES];
static LayerLock pipes_lock;

int is_pipe_name(const char *name) {
    return strncmp(name, "\\\\.\\pipe\\", 9) == 0;
}

/* What ends the waits of the two ends. */
static int slot_filled(void *slot) {
    PipeSlot *s = (PipeSlot *)slot;
    return s->count != 0 || s->broken;
}

static int slot_emptied(void *slot) {
    PipeSlot *s = (PipeSlot *)slot;
    return s->count == 0 || s->broken;
}

/* Both directions break together, so either one tells. */
static int pipe_broken(const PipeInstance *pipe) { return pipe->to_server.broken; }

static int client_came(void *pipe) {
    PipeInstance *p = (PipeInstance *)pipe;
    return p->client_attached || pipe_broken(p);
}

HANDLE create_pipe_server(LPCSTR name, DWORD max_instances) {
    if (name == 0 || !is_pipe_name(name) || strlen(name) >= PIPE_NAME_BYTES || max_instances == 0 ||
        max_instances > PIPE_UNLIMITED_INSTANCES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = allocate_object(OBJECT_PIPE_SERVER);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    lock_layer(&pipes_lock);
    int index = -1;
    for (int i = 0; i < MAX_PIPES; i++) {
        if (!pipes[i].in_use) {
            index = i;
            break;
        }
    }
    intptr_t token = -1;
    if (index < 0 || !claim_pipe_token(name, max_instances, &token)) {
        if (index < 0) SetLastError(ERROR_PIPE_BUSY);
        unlock_layer(&pipes_lock);
        DWORD saved = GetLastError();
        release_object(handle);
        SetLastError(saved);
        return INVALID_HANDLE_VALUE;
    }
    PipeInstance *pipe = &pipes[index];
    pipe->in_use = 1;
    snprintf(pipe->name, sizeof pipe->name, "%s", name);
    pipe->token = token; /* -1: the run goes without the limit */
    pipe->server_open = 1;
    pipe->client_open = 0;
    pipe->client_attached = 0;
    pipe->owner = kernel_thread_tag();
    pipe->to_server.count = 0;
    pipe->to_server.start = 0;
    pipe->to_server.broken = 0;
    pipe->to_client.count = 0;
    pipe->to_client.start = 0;
    pipe->to_client.broken = 0;
    unlock_layer(&pipes_lock);
    LayerObject *object = (LayerObject *)handle;
    object->pipe = index;
    object->reads = &pipe->to_server;
    object->writes = &pipe->to_client;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE pipe_open_client(const char *name) {
    HANDLE handle = allocate_object(OBJECT_PIPE_CLIENT);
    if (handle == INVALID_HANDLE_VALUE) return handle;
    lock_layer(&pipes_lock);
    int found = -1, busy = 0;
    void *owner = kernel_thread_tag();
    for (int i = 0; i < MAX_PIPES; i++) {
        PipeInstance *pipe = &pipes[i];
        if (!pipe->in_use || !pipe->server_open || pipe_broken(pipe) || pipe->owner != owner ||
            strcmp(pipe->name, name) != 0)
            continue;
        if (pipe->client_attached) {
            busy = 1;
            continue;
        }
        found = i;
        break;
    }
    if (found < 0) {
        unlock_layer(&pipes_lock);
        release_object(handle);
        SetLastError(busy ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    PipeInstance *pipe = &pipes[found];
    pipe->client_attached = 1;
    pipe->client_open = 1;
    unlock_layer(&pipes_lock);
    LayerObject *object = (LayerObject *)handle;
    object->pipe = found;
    object->reads = &pipe->to_client;
    object->writes = &pipe->to_server;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL connect_pipe(HANDLE handle) {
    LayerObject *object = object_from_handle(handle, OBJECT_PIPE_SERVER);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    PipeInstance *pipe = &pipes[object->pipe];
    if (pipe->client_attached) {
        SetLastError(pipe_broken(pipe) ? ERROR_NO_DATA : ERROR_PIPE_CONNECTED);
        return FALSE;
    }
    /* Ends when the client comes, or fails when the pipe is disconnected or
     * closed first (ERROR_NO_DATA, as for a client that came and went), or
     * when no user-mode thread that could come is left. */
    int end = wait_until(client_came, pipe, INFINITE);
    if (end == WAIT_END_STUCK) {
        SetLastError(ERROR_POSSIBLE_DEADLOCK);
        return FALSE;
    }
    if (end != WAIT_END_READY || !pipe->client_attached) {
        SetLastError(ERROR_NO_DATA);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

/* Both ends of a pipe belong to this process. */
BOOL pipe_process_id(HANDLE handle, PULONG id) {
    if (!object_from_handle(handle, OBJECT_PIPE_SERVER) && !object_from_handle(handle, OBJECT_PIPE_CLIENT)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *id = (ULONG)GetCurrentProcessId();
    return TRUE;
}

static PipeInstance *pipe_of(LayerObject *object) { return &pipes[object->pipe]; }

/* Puts one write of up to SLOT_BYTES bytes into an empty slot. A write of
 * 0 bytes still reaches the reader, as one read of 0 bytes. */
static inline void fill_slot(PipeSlot *slot, const char *bytes, uint32_t chunk) {
    copy_small(slot->data, bytes, chunk);
    slot->count = chunk ? chunk : SLOT_EMPTY_WRITE;
}

/* A write that is longer than the slot or finds it full: in pieces, each
 * after the wait for the slot to be emptied. */
QUOMBAX_NOINLINE static BOOL pipe_write_waiting(LayerObject *object, const char *bytes, DWORD count,
                                                         DWORD *written) {
    PipeSlot *slot = object->writes;
    DWORD done = 0;
    do {
        /* a wait that cannot end leaves the slot full, as a broken pipe does */
        if ((slot->count != 0 && wait_until(slot_emptied, slot, INFINITE) != WAIT_END_READY) || slot->broken) {
            SetLastError(object->kind == OBJECT_PIPE_SERVER ? ERROR_NO_DATA : ERROR_PIPE_NOT_CONNECTED);
            if (written) *written = done;
            return FALSE;
        }
        uint32_t chunk = count - done < SLOT_BYTES ? count - done : SLOT_BYTES;
        fill_slot(slot, bytes + done, chunk);
        done += chunk;
    } while (done < count);
    if (written) *written = done;
    return TRUE;
}

/* The lock step's write, which finds the slot empty, needs no wait and no
 * frame; every other one is pipe_write_waiting's. */
BOOL pipe_write(LayerObject *object, const void *data, DWORD count, DWORD *written) {
    PipeSlot *slot = object->writes;
    if (count > SLOT_BYTES || slot->count != 0 || slot->broken)
        return pipe_write_waiting(object, (const char *)data, count, written);
    fill_slot(slot, (const char *)data, count);
    if (written) *written = count;
    return TRUE;
}

/* The wait of a read that found the slot empty, kept out of line so that
 * the lock step's reads that need no wait take no frame: 1 once the slot
 * holds bytes, 0 when the pipe broke or no wait could end any more. */
QUOMBAX_NOINLINE static int wait_for_bytes(PipeSlot *slot) {
    wait_until(slot_filled, slot, INFINITE);
    return slot->count != 0;
}

BOOL pipe_read(LayerObject *object, void *data, DWORD count, DWORD *read_count) {
    PipeSlot *slot = object->reads;
    uint32_t filled = slot->count;
    if (QUOMBAX_UNLIKELY(filled == 0)) {
        if (!wait_for_bytes(slot)) {
            SetLastError(object->kind == OBJECT_PIPE_SERVER ? ERROR_BROKEN_PIPE : ERROR_PIPE_NOT_CONNECTED);
            return FALSE;
        }
        filled = slot->count;
    }
    if (filled == SLOT_EMPTY_WRITE) filled = 0; /* taken as a read of 0 bytes */
    uint32_t available = filled - slot->start;
    uint32_t chunk = available < count ? available : count;
    copy_small((char *)data, slot->data + slot->start, chunk);
    if (chunk == available) {
        slot->start = 0;
        slot->count = 0;
    } else {
        slot->start += chunk;
    }
    if (read_count) *read_count = chunk;
    return TRUE;
}

BOOL peek_pipe(HANDLE handle, LPVOID buffer, DWORD buffer_size, LPDWORD read_count, LPDWORD total_available,
               LPDWORD left_this_message) {
    LayerObject *object = object_from_handle(handle, OBJECT_PIPE_SERVER);
    if (!object) object = object_from_handle(handle, OBJECT_PIPE_CLIENT);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    PipeSlot *slot = object->reads;
    uint32_t filled = slot->count;
    uint32_t available = filled && filled != SLOT_EMPTY_WRITE ? filled - slot->start : 0;
    if (available == 0 && slot->broken) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    uint32_t chunk = available < buffer_size ? available : buffer_size;
    if (buffer) memcpy(buffer, slot->data + slot->start, chunk);
    if (read_count) *read_count = buffer ? chunk : 0;
    if (total_available) *total_available = available;
    if (left_this_message) *left_this_message = 0;
    return TRUE;
}

/* Every wait on the pipe ends: its condition looks at `broken`. */
static void break_pipe(PipeInstance *pipe) {
    pipe->to_server.broken = 1;
    pipe->to_client.broken = 1;
}

BOOL disconnect_pipe(HANDLE handle) {
    LayerObject *object = object_from_handle(handle, OBJECT_PIPE_SERVER);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    /* The client's end is cut off; this layer does not reconnect an instance. */
    break_pipe(pipe_of(object));
    return TRUE;
}

BOOL pipe_close(LayerObject *object) {
    PipeInstance *pipe = pipe_of(object);
    break_pipe(pipe);
    lock_layer(&pipes_lock);
    if (object->kind == OBJECT_PIPE_SERVER) {
        pipe->server_open = 0;
        if (pipe->token >= 0) release_pipe_token(pipe->token);
        pipe->token = -1;
    } else {
        pipe->client_open = 0;
    }
    if (!pipe->server_open && !pipe->client_open) pipe->in_use = 0;
    unlock_layer(&pipes_lock);
    release_object((HANDLE)object);
    return TRUE;
}
