/* turns.cpp -- threads that take turns: the threads of CreateThread are
 * user-mode threads of the kernel thread that made them, the same code on
 * every system; the edge gives each its stack and makes the switch (POSIX:
 * an mmap'd stack and a switch of stack pointers, thread.cpp and
 * switch*.cpp; Windows: a fiber, win/fibers.cpp).
 *
 * The model. A thread that CreateThread starts is a user-mode thread of
 * the calling kernel thread: a stack of its own that takes turns with the
 * kernel thread's own stack and its other user-mode threads. Only one of
 * them runs at a time, and a thread runs until it waits; the switch is a
 * function call.
 *  - Waits that switch: a pipe read that finds no bytes, a pipe write that
 *    finds the previous write not yet read, ConnectNamedPipe before a client
 *    came, WaitForSingleObject on a thread, and Sleep (Sleep(0) lets every
 *    other thread that can run take its turn first). The next thread to run
 *    is the next one round the ring whose wait has ended; the lock step's
 *    pair (two threads, each waiting without a time limit for what the
 *    other just did) takes a shorter road to the same choice, at the top
 *    of wait_until.
 *  - Waits that do not switch: file and console I/O, the console's input
 *    waits and the command interpreter's commands block the kernel thread
 *    with every user-mode thread on it.
 *  - When every user-mode thread waits: if some wait has a time limit, the
 *    kernel thread sleeps until the first limit, and that wait ends with
 *    WAIT_TIMEOUT (Sleep returns). If none has, no wait can ever end: the
 *    wait that finds this ends with a report instead of hanging, the
 *    others go on waiting. A pipe read or write fails as on a broken pipe
 *    (ERROR_BROKEN_PIPE or ERROR_PIPE_NOT_CONNECTED, ERROR_NO_DATA),
 *    ConnectNamedPipe fails with ERROR_POSSIBLE_DEADLOCK (ERROR_NO_DATA
 *    stays for a pipe disconnected or closed first), WaitForSingleObject gives
 *    WAIT_FAILED with ERROR_POSSIBLE_DEADLOCK, Sleep(INFINITE) returns.
 *  - A pipe joins user-mode threads of one kernel thread: a client can open
 *    only a server end that its own kernel thread made. A thread handle is
 *    waited on from the kernel thread that made it.
 *  - GetLastError belongs to each user-mode thread: the value is kept in
 *    the thread's record while another one runs.
 *  - ExitProcess from any user-mode thread ends the process at once, as it
 *    does from the main thread: the files' gathered bytes are written, the
 *    console is put back.
 *  - A thread whose routine returned is gone at once; its stack is given
 *    back by the next thread that runs, its record once its handle is
 *    closed too.
 *
 * Divisions, in order: the ring and the wait (wait_until), where every
 * switch is made; CreateThread and a thread's start and end;
 * WaitForSingleObject, GetExitCodeThread. */
#include "turns.h"

#include <stdlib.h>

static UserThread threads[MAX_THREADS];
static LayerLock threads_lock;
static QUOMBAX_THREAD_LOCAL KernelThread kernel_thread;

static KernelThread *this_kernel_thread(void) {
    KernelThread *k = &kernel_thread;
    if (QUOMBAX_UNLIKELY(!k->current)) {
        k->own.owner = k;
        k->own.next = &k->own;
        k->own.deadline = NO_DEADLINE;
        adopt_kernel_thread(&k->own);
        k->current = &k->own;
    }
    return k;
}

void *kernel_thread_tag(void) { return this_kernel_thread(); }

int on_first_user_thread(void) {
    return kernel_thread.current == 0 || kernel_thread.current == &kernel_thread.own;
}

/* Whether a thread can run: it is new, or its wait has ended. */
static inline int can_run(UserThread *thread, long long *now) {
    if (!thread->ready && thread->deadline == NO_DEADLINE) return 1;
    if (thread->ready && thread->ready(thread->ready_context)) return 1;
    if (thread->deadline == NO_DEADLINE) return 0;
    if (*now < 0) *now = monotonic_ns();
    return *now >= thread->deadline;
}

/* The thread to run after self, which waits or has ended (and then left
 * the ring): the next one round the ring that can run, else self if it
 * can, else the one whose time is up first, after sleeping until then;
 * 0 when no wait can end any more. */
static UserThread *pick_next(KernelThread *k, UserThread *self) {
    long long now = -1;
    UserThread *start = self->finished ? k->own.next : self->next;
    UserThread *thread = start;
    do {
        if (thread != self && can_run(thread, &now)) return thread;
        thread = thread->next;
    } while (thread != start);
    if (!self->finished && can_run(self, &now)) return self;
    UserThread *soonest = 0;
    thread = start;
    do {
        if (thread->deadline != NO_DEADLINE && (!soonest || thread->deadline < soonest->deadline))
            soonest = thread;
        thread = thread->next;
    } while (thread != start);
    if (!soonest) return 0;
    long long left = soonest->deadline - monotonic_ns();
    if (left > 0) sleep_ns(left); /* cut short by a signal: the caller looks again */
    return soonest;
}

static void release_stack(UserThread *thread) {
    release_thread_stack(thread);
    lock_layer(&threads_lock);
    thread->has_stack = 0;
    if (!thread->handle_open) thread->in_use = 0;
    unlock_layer(&threads_lock);
}

/* What a thread does first whenever it runs again after a switch. */
static void after_switch(KernelThread *k, UserThread *self) {
    UserThread *from = k->switched_from;
    finish_switch(self, from);
    restore_error_state(self);
    if (QUOMBAX_UNLIKELY(from->finished) && from->has_stack) release_stack(from);
}

static inline void switch_to(KernelThread *k, UserThread *from, UserThread *to) {
    save_error_state(from);
    k->current = to;
    k->switched_from = from;
    switch_threads(from, to);
    after_switch(k, from);
}

int wait_until(int (*ready)(void *context), void *context, DWORD milliseconds) {
    if (ready && ready(context)) return WAIT_END_READY;
    KernelThread *k = this_kernel_thread();
    UserThread *self = k->current;
    self->ready = ready;
    self->ready_context = context;
    /* (a thread that does not wait has no deadline) */
    if (milliseconds != INFINITE) self->deadline = monotonic_ns() + milliseconds * 1000000LL;
    /* The lock step's case, the same choice as pick_next's made shorter: a
     * pair of threads that wait without time limits take turns, each
     * waiting for what the other one just did. */
    if (ready && milliseconds == INFINITE) {
        for (;;) {
            UserThread *other = self->next;
            if (other == self || other->next != self || other->deadline != NO_DEADLINE || !other->ready ||
                !other->ready(other->ready_context))
                break;
            switch_to(k, self, other);
            if (ready(context)) {
                self->ready = 0;
                return WAIT_END_READY;
            }
        }
    }
    int end;
    for (;;) {
        UserThread *next = pick_next(k, self);
        if (!next) {
            end = WAIT_END_STUCK;
            break;
        }
        if (next != self) switch_to(k, self, next);
        if (ready && ready(context)) {
            end = WAIT_END_READY;
            break;
        }
        if (self->deadline != NO_DEADLINE && monotonic_ns() >= self->deadline) {
            end = WAIT_END_TIME_UP;
            break;
        }
    }
    self->ready = 0;
    self->deadline = NO_DEADLINE;
    return end;
}

void thread_entry(void) {
    KernelThread *k = &kernel_thread;
    UserThread *self = k->current;
    after_switch(k, self);
    self->result = self->routine(self->argument);
    self->finished = 1;
    UserThread *before = &k->own; /* leave the ring */
    while (before->next != self) before = before->next;
    before->next = self->next;
    UserThread *next = pick_next(k, self);
    /* none can run: the kernel thread's own stack finds that out in its wait */
    switch_to(k, self, next ? next : &k->own);
    abort(); /* never switched to again */
}

HANDLE create_user_thread(size_t stack_size, LPTHREAD_START_ROUTINE routine, LPVOID argument, LPDWORD thread_id) {
    KernelThread *k = this_kernel_thread();
    HANDLE handle = allocate_object(OBJECT_THREAD);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    lock_layer(&threads_lock);
    int index = -1;
    for (int i = 0; i < MAX_THREADS; i++) {
        if (!threads[i].in_use) {
            index = i;
            threads[i].in_use = 1;
            threads[i].handle_open = 1;
            break;
        }
    }
    unlock_layer(&threads_lock);
    if (index < 0) {
        release_object(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    UserThread *thread = &threads[index];
    thread->finished = 0;
    thread->routine = routine;
    thread->argument = argument;
    thread->result = STILL_ACTIVE;
    thread->owner = k;
    thread->ready = 0;
    thread->ready_context = 0;
    thread->deadline = NO_DEADLINE;
    thread->last_error = ERROR_SUCCESS;
    thread->last_errno = 0;
    if (!make_thread_stack(thread, stack_size)) {
        DWORD error = GetLastError();
        lock_layer(&threads_lock);
        thread->in_use = 0;
        unlock_layer(&threads_lock);
        release_object(handle);
        SetLastError(error);
        return 0;
    }
    thread->has_stack = 1;
    UserThread *last = &k->own; /* joins the ring at its end */
    while (last->next != &k->own) last = last->next;
    thread->next = &k->own;
    last->next = thread;
    ((LayerObject *)handle)->thread = index;
    if (thread_id) *thread_id = (DWORD)(index + 1);
    return handle;
}

BOOL thread_close(LayerObject *object) {
    lock_layer(&threads_lock);
    UserThread *thread = &threads[object->thread];
    thread->handle_open = 0;
    if (thread->finished && !thread->has_stack) thread->in_use = 0;
    unlock_layer(&threads_lock);
    release_object((HANDLE)object);
    return TRUE;
}

static int thread_has_ended(void *thread) { return ((UserThread *)thread)->finished; }

DWORD wait_for_thread(HANDLE handle, DWORD milliseconds) {
    LayerObject *object = object_from_handle(handle, OBJECT_THREAD);
    if (!object || threads[object->thread].owner != this_kernel_thread()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    switch (wait_until(thread_has_ended, &threads[object->thread], milliseconds)) {
    case WAIT_END_READY: return WAIT_OBJECT_0;
    case WAIT_END_TIME_UP: return WAIT_TIMEOUT;
    default:
        SetLastError(ERROR_POSSIBLE_DEADLOCK);
        return WAIT_FAILED;
    }
}

BOOL thread_exit_code(HANDLE handle, LPDWORD exit_code) {
    LayerObject *object = object_from_handle(handle, OBJECT_THREAD);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    UserThread *thread = &threads[object->thread];
    *exit_code = thread->finished ? thread->result : STILL_ACTIVE;
    return TRUE;
}
