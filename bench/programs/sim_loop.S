# A CPU-bound loop of integer, rotate, compare and branch instructions for
# the simulator-versus-qemu benchmark: ITERATIONS rounds of 13 instructions.
    .globl _start
_start:
    lis r3,0x9E37
    ori r3,r3,0x79B9
    lis r4,ITERATIONS@h
    ori r4,r4,ITERATIONS@l
    li r5,0
    li r9,0
1:  rlwinm r6,r3,5,0,31
    xori r6,r6,0x5A5A
    addis r5,r5,1
    rlwimi r5,r6,13,4,19
    rlwnm r3,r6,r5,1,30
    addic r3,r3,-7
    mulli r7,r3,-3
    subfic r8,r7,0x1234
    cmpwi cr1,r8,0
    blt cr1,2f
    addi r9,r9,1
2:  addic. r4,r4,-1
    bne 1b
    li r0,1
    li r3,0
    sc
