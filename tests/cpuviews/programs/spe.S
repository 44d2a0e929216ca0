/* 64-bit registers for the SPE window: at `leaf` R3 holds a per-half sum
   (the double 3.141592653589793 plus one unit in the last place), R5 a
   loaded doubleword, ACC and R7 the product evmwumia left, R10 a single
   sum. */
    .globl _start
_start:
    lis r4,sdata@ha
    addi r4,r4,sdata@l
    evldd r5,0(r4)
    evldd r6,8(r4)
    evldd r11,16(r4)
    evldd r12,24(r4)
    evaddw r3,r11,r12
    evmwumia r7,r5,r6
    lis r8,0x3F80
    lis r9,0x4000
    efsadd r10,r8,r9
    .globl leaf
leaf:
    nop
    li r0,1
    li r3,0
    sc

    .data
    .balign 8
sdata:
    .long 0x11223344, 0x55667788
    .long 0x01020304, 0x00000003
    .long 0x400921FB, 0x54442D18
    .long 0x00000000, 0x00000001
