/* switch_native.cpp -- the native switch between the stacks of two
 * user-mode threads, quombax_switch_stacks: a few instructions for x86-64
 * (System V) and AArch64 (switch.cpp lays out a new stack for it).
 *
 * Shadow stacks (x86-64 CET): the switch returns on another stack than the
 * one the processor's shadow stack holds, so the program must never be
 * marked shadow-stack ready. The linker marks it SHSTK only when every
 * object is marked so; the build compiles this file alone with
 * -fcf-protection=branch (indirect branch tracking, which the switch
 * keeps: it is only ever called directly) and without link-time
 * optimisation, which would give it the marks of the other files. Its
 * object is therefore never marked SHSTK, nor is the program. A build
 * that would mark it stops here. */
#include "posix_internal.h"

#if HAVE_NATIVE_SWITCH && defined(__x86_64__) && defined(__CET__)
#if __CET__ & 2
#error "switch_native.cpp must be built without shadow stack marking (-fcf-protection=branch)"
#endif
#endif

#if HAVE_NATIVE_SWITCH && defined(__x86_64__)
/* quombax_switch_stacks(&from->sp, to->sp): pushes the registers that a
 * call preserves on the running stack, keeps that stack's pointer, loads
 * the other one and pops the same from it. A new stack is laid out as if it
 * had switched away at the start of its entry procedure. The SSE and x87
 * control words are not switched (loading them costs more than the rest):
 * all user-mode threads of a kernel thread share them, and the program
 * never changes them. */
asm(R"(
    .text
    .globl quombax_switch_stacks
    .hidden quombax_switch_stacks
    .type quombax_switch_stacks, @function
    .p2align 4
quombax_switch_stacks:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size quombax_switch_stacks, .-quombax_switch_stacks
)");
#elif HAVE_NATIVE_SWITCH && defined(__aarch64__)
/* The same for AArch64: x19 to x30 and d8 to d15, 160 bytes (FPCR is shared). */
asm(R"(
    .text
    .globl quombax_switch_stacks
    .hidden quombax_switch_stacks
    .type quombax_switch_stacks, %function
    .p2align 4
quombax_switch_stacks:
    sub sp, sp, #160
    stp x19, x20, [sp, #0]
    stp x21, x22, [sp, #16]
    stp x23, x24, [sp, #32]
    stp x25, x26, [sp, #48]
    stp x27, x28, [sp, #64]
    stp x29, x30, [sp, #80]
    stp d8, d9, [sp, #96]
    stp d10, d11, [sp, #112]
    stp d12, d13, [sp, #128]
    stp d14, d15, [sp, #144]
    mov x2, sp
    str x2, [x0]
    mov sp, x1
    ldp x19, x20, [sp, #0]
    ldp x21, x22, [sp, #16]
    ldp x23, x24, [sp, #32]
    ldp x25, x26, [sp, #48]
    ldp x27, x28, [sp, #64]
    ldp x29, x30, [sp, #80]
    ldp d8, d9, [sp, #96]
    ldp d10, d11, [sp, #112]
    ldp d12, d13, [sp, #128]
    ldp d14, d15, [sp, #144]
    add sp, sp, #160
    ret
    .size quombax_switch_stacks, .-quombax_switch_stacks
)");
#endif
