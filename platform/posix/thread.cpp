/* thread.cpp -- the POSIX edge of the threads that take turns
 * (shared/turns.cpp holds the model and the waits): each thread's stack
 * (mmap, with a guard page below it), the switch between stacks
 * (switch.cpp), the sanitizers told of every switch and every stack
 * through their fiber interfaces; the clock; CreateThread,
 * WaitForSingleObject, GetExitCodeThread, Sleep with its test hook, and
 * ExitProcess. */
#include "posix_internal.h"
#include "system_calls.h"
#include "system_seam.h"

#include "../shared/turns.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#ifdef QUOMBAX_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef QUOMBAX_TSAN
#include <sanitizer/tsan_interface.h>
#endif

long long monotonic_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void sleep_ns(long long nanoseconds) {
    struct timespec span;
    span.tv_sec = (time_t)(nanoseconds / 1000000000LL);
    span.tv_nsec = (long)(nanoseconds % 1000000000LL);
    nanosleep(&span, NULL); /* a signal cuts it short: the caller looks again */
}

void adopt_kernel_thread(UserThread *own) {
#ifdef QUOMBAX_TSAN
    own->place.tsan_fiber = __tsan_get_current_fiber();
#else
    (void)own;
#endif
}

void save_error_state(UserThread *thread) {
    thread->last_error = last_error;
    thread->last_errno = last_errno;
}

void restore_error_state(UserThread *thread) {
    last_error = thread->last_error;
    last_errno = thread->last_errno;
}

void switch_threads(UserThread *from, UserThread *to) {
#ifdef QUOMBAX_ASAN
    __sanitizer_start_switch_fiber(from->finished ? 0 : &from->place.asan_fake_stack, to->place.stack_bottom,
                                   to->place.stack_size);
#endif
#ifdef QUOMBAX_TSAN
    __tsan_switch_to_fiber(to->place.tsan_fiber, 0);
#endif
    context_switch(&from->place.context, &to->place.context);
}

void finish_switch(UserThread *self, UserThread *from) {
#ifdef QUOMBAX_ASAN
    __sanitizer_finish_switch_fiber(self->place.asan_fake_stack, &from->place.stack_bottom, &from->place.stack_size);
#else
    (void)self; (void)from;
#endif
}

BOOL make_thread_stack(UserThread *thread, size_t stack_size) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    /* The default size is the stack size limit, as for the system's own
     * threads; only the pages a thread touches take memory. */
    struct rlimit limit;
    size_t bytes = stack_size;
    if (bytes == 0)
        bytes = getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? (size_t)limit.rlim_cur
                                                                                      : UNLIMITED_STACK_BYTES;
    if (bytes < MIN_STACK_BYTES) bytes = MIN_STACK_BYTES;
    bytes = (bytes + page - 1) / page * page;
    char *mapping = (char *)sys_mmap(NULL, bytes + page, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS | STACK_MAP_FLAGS, -1, 0);
    if (mapping == MAP_FAILED || mprotect(mapping, page, PROT_NONE) != 0) { /* the guard page */
        int saved = errno;
        if (mapping != MAP_FAILED) munmap(mapping, bytes + page);
        set_error_from_errno(saved);
        return FALSE;
    }
    ThreadPlace *place = &thread->place;
    place->mapping = mapping;
    place->mapping_bytes = bytes + page;
    place->asan_fake_stack = 0;
    place->stack_bottom = mapping + page;
    place->stack_size = bytes;
#ifdef QUOMBAX_TSAN
    place->tsan_fiber = __tsan_create_fiber(0);
#endif
    context_prepare(&place->context, mapping + page, bytes, thread_entry);
    return TRUE;
}

void release_thread_stack(UserThread *thread) {
    ThreadPlace *place = &thread->place;
#ifdef QUOMBAX_TSAN
    __tsan_destroy_fiber(place->tsan_fiber);
#endif
#ifdef QUOMBAX_ASAN
    __asan_unpoison_memory_region(place->mapping, place->mapping_bytes);
#endif
    munmap(place->mapping, place->mapping_bytes);
    place->mapping = 0;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, size_t stack_size, LPTHREAD_START_ROUTINE routine,
                    LPVOID argument, DWORD flags, LPDWORD thread_id) {
    (void)security; (void)flags;
    return create_user_thread(stack_size, routine, argument, thread_id);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (is_console_handle(handle)) return console_wait_input(handle, milliseconds);
    return wait_for_thread(handle, milliseconds);
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exit_code) { return thread_exit_code(handle, exit_code); }

/* Test hook (test_hooks.h). */
void (*sleep_hook)(DWORD milliseconds);

void Sleep(DWORD milliseconds) {
    console_before_wait();
    if (sleep_hook) {
        sleep_hook(milliseconds);
        milliseconds = 0;
    }
    wait_until(0, 0, milliseconds);
}

void ExitProcess(UINT status) {
    flush_all_files();
    console_shutdown();
    fflush(stdout);
    _exit((int)status);
}
