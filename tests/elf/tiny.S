@ The smallest image the ELF tests need: a vector table, a function with a
@ size and, last in .text, a label without one, then code in a section of
@ its own with no symbol at all.
    .syntax unified
    .thumb
    .section .isr_vector,"a"
    .word 0x20001000
    .word reset + 1

    .text
    .global sized
    .type sized, %function
sized:
    nop
    bx lr
    .size sized, . - sized

    .global reset
    .type reset, %function
reset:
    nop
    b reset

    .section .far,"ax"
far:
    nop
    nop
