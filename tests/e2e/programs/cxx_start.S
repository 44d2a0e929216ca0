/* Start of a C++ program: the constructors of the globals (the tables of
   virtual functions of the objects), main, then the exit system call with
   the result of main, so that the same program runs under qemu-ppc. */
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
    li 0, 1
    sc
3:  b 3b
