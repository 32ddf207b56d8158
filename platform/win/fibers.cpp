/* fibers.cpp -- the Windows edge of the threads that take turns
 * (shared/turns.cpp holds the model and the waits): each thread is a fiber,
 * the main thread becomes one on its first use, and a switch is
 * SwitchToFiber; the clock; CreateThread, WaitForSingleObject,
 * GetExitCodeThread, Sleep and ExitProcess as the program calls them. A
 * handle that is not one of the layer's threads goes to the system. */
#include "win_internal.h"

#include "../shared/turns.h"

#include <stdio.h>

long long monotonic_ns(void) {
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    long long seconds = now.QuadPart / frequency.QuadPart;
    long long rest = now.QuadPart % frequency.QuadPart;
    return seconds * 1000000000LL + rest * 1000000000LL / frequency.QuadPart;
}

void sleep_ns(long long nanoseconds) { Sleep((DWORD)((nanoseconds + 999999) / 1000000)); }

/* GetCurrentFiber reads the thread's block through the gs segment, which
 * g++ takes for an access out of an empty array. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
void adopt_kernel_thread(UserThread *own) {
    own->place.fiber = IsThreadAFiber() ? GetCurrentFiber() : ConvertThreadToFiber(NULL);
}
#pragma GCC diagnostic pop

void save_error_state(UserThread *thread) { thread->last_error = GetLastError(); }

void restore_error_state(UserThread *thread) { SetLastError(thread->last_error); }

void switch_threads(UserThread *from, UserThread *to) {
    (void)from;
    SwitchToFiber(to->place.fiber);
}

void finish_switch(UserThread *self, UserThread *from) { (void)self; (void)from; }

static VOID CALLBACK fiber_start(LPVOID argument) {
    (void)argument;
    thread_entry();
}

BOOL make_thread_stack(UserThread *thread, size_t bytes) {
    thread->place.fiber = CreateFiber(bytes, fiber_start, NULL);
    return thread->place.fiber != NULL;
}

void release_thread_stack(UserThread *thread) {
    DeleteFiber(thread->place.fiber);
    thread->place.fiber = NULL;
}

HANDLE layer_create_thread(LPSECURITY_ATTRIBUTES security, SIZE_T stack_size, LPTHREAD_START_ROUTINE routine,
                           LPVOID argument, DWORD flags, LPDWORD thread_id) {
    (void)security; (void)flags;
    return create_user_thread(stack_size, routine, argument, thread_id);
}

DWORD layer_wait_for_single_object(HANDLE handle, DWORD milliseconds) {
    if (object_from_handle(handle, OBJECT_THREAD)) return wait_for_thread(handle, milliseconds);
    console_before_wait();
    return WaitForSingleObject(handle, milliseconds);
}

BOOL layer_get_exit_code_thread(HANDLE thread, LPDWORD exit_code) {
    if (object_from_handle(thread, OBJECT_THREAD)) return thread_exit_code(thread, exit_code);
    return GetExitCodeThread(thread, exit_code);
}

void layer_sleep(DWORD milliseconds) {
    console_before_wait();
    wait_until(0, 0, milliseconds);
}

void layer_exit_process(UINT status) {
    flush_all_files();
    console_before_wait();
    fflush(stdout);
    ExitProcess(status);
}
