/* Vector registers for the VPU window: at `leaf` VR2 holds a loaded
   vector, VR3 a saturated sum (which sets VSCR[SAT]) and VR6 a modulo sum. */
    .globl _start
_start:
    lis r3,vdata@ha
    addi r3,r3,vdata@l
    lvx v2,0,r3
    li r4,16
    lvx v4,r3,r4
    vaddsws v3,v4,v4
    vspltisw v5,-3
    vadduwm v6,v2,v5
    .globl leaf
leaf:
    nop
    li r0,1
    li r3,0
    sc

    .data
    .balign 16
vdata:
    .long 0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F
    .long 0x7FFFFFFF, 0x40000000, 0x80000000, 0x00000005
