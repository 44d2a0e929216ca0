# Start: the constructors of the globals (each object's table of virtual
# functions), then main. The stack is the one the loader or the debugger
# gives.
    .text
    .globl _start
_start:
    stwu 1, -16(1)
    lis 31, __init_array_start@ha
    addi 31, 31, __init_array_start@l
    lis 30, __init_array_end@ha
    addi 30, 30, __init_array_end@l
1:  cmplw 31, 30
    bge 2f
    lwz 0, 0(31)
    mtctr 0
    bctrl
    addi 31, 31, 4
    b 1b
2:  bl main
3:  b 3b
