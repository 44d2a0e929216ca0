# Code that runs from flash while FLASH.AUTO collects writes to it: two
# loads of immediates the test rewrites, a relative branch and the end.
        .text
        .globl _start
_start:
        li      r3, 1
        li      r4, 2
        b       over
        li      r5, 7
over:
        li      r6, 9
        .globl final
final:
        b       final
