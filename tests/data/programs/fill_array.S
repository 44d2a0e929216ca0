# Fills `array` with 3*i+1 for i = 0..63 and ends in a loop. The data
# section starts with values of every width, so that a dump before the run
# has something to show in each format.
        .text
        .globl _start
_start:
        lis     r3, array@ha
        addi    r3, r3, array@l
        li      r4, 64
        mtctr   r4
        li      r5, 1
1:      stb     r5, 0(r3)
        addi    r3, r3, 1
        addi    r5, r5, 3
        bdnz    1b
        .globl ksx_loop
ksx_loop:
        b       ksx_loop

        .data
        .globl values
values:
        .long   0x12345678, 0xFFFEFFFF, 0x80000000, 0x7FFFFFFF
        .short  0xFFFE, 0x0001, 0x8000, 0x7FFF
        .ascii  "Hello, dump!"
        .byte   0x00, 0x7F, 0x80, 0xFF
        .quad   0x0123456789ABCDEF, 0xFFFFFFFFFFFFFFFE
        .globl array
array:
        .fill   64, 1, 0xA5
