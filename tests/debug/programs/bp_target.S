# A target program for the breakpoint tests: a loop that never ends and a
# function nothing calls.
        .text
        .globl _start
_start:
        li      r3, 0
loop:
        addi    r3, r3, 1
        b       loop

        .globl never_called
never_called:
        li      r4, 42
        stw     r4, 0(r3)
        blr
