/* turns.h -- the records of the threads that take turns (turns.cpp), for
 * the edges that give them their stacks and switch between them. Not for
 * the program. */
#ifndef QUOMBAX_TURNS_H
#define QUOMBAX_TURNS_H

#include "layer.h"

#define MAX_THREADS 16
#define NO_DEADLINE (-1LL)

struct KernelThread;

struct UserThread {
    int in_use;        /* guarded by threads_lock */
    int handle_open;   /* guarded by threads_lock */
    int has_stack;     /* guarded by threads_lock: its stack is not given back yet */
    int finished;      /* its routine returned */
    LPTHREAD_START_ROUTINE routine;
    LPVOID argument;
    DWORD result;
    KernelThread *owner;
    UserThread *next;  /* the ring of the kernel thread's running threads */
    ThreadPlace place; /* the edge's: its stack and where it stands */
    /* while it waits: what ends the wait, and when its time is up */
    int (*ready)(void *context);
    void *ready_context;
    long long deadline; /* monotonic_ns(), or NO_DEADLINE */
    DWORD last_error;   /* its error state while another thread runs */
    int last_errno;
};

struct KernelThread {
    UserThread own;          /* the kernel thread's own stack */
    UserThread *current;     /* 0 until the first use */
    UserThread *switched_from;
};

#endif
