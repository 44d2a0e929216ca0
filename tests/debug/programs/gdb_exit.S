# A Linux user program for the GDB client's tests under qemu-ppc: a loop
# stores a counter into .data, then passes `target` and exits with code 7.
        .text
        .globl _start
_start:
        lis     r4, counter@ha
        addi    r4, r4, counter@l
        li      r5, 0
        li      r6, 100
loop:
        addi    r5, r5, 1
        stw     r5, 0(r4)
        cmpw    r5, r6
        blt     loop
        .globl target
target:
        nop
        li      r0, 1           # exit
        li      r3, 7
        sc

        .data
        .globl counter
        .align  2
counter:
        .long   0
        .globl block
block:
        .set    i, 0
        .rept   1100
        .long   0x01020304 + i * 0x04040404
        .set    i, i + 1
        .endr
