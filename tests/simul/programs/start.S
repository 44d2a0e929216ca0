# Start-up and decrementer vector of the model-program test: the stack below
# 0x100000, main, then sc (whose vector 0xC00 holds no code: the simulator
# stops there). The decrementer interrupt counts in the results word at
# 0x20008 and pushes the next decrementer interrupt far out.
    .section .text.start,"ax"
    .globl _start
_start:
    lis r1,0x10
    addi r1,r1,-16
    bl main
    li r0,1
    sc

    .section .dec_vector,"ax"
    .globl dec_vector
dec_vector:
    mtsprg 0,r3
    mtsprg 1,r4
    lis r3,0x2
    lwz r4,8(r3)
    addi r4,r4,1
    stw r4,8(r3)
    lis r4,0x7FFF
    mtdec r4
    mfsprg r4,1
    mfsprg r3,0
    rfi

    .section .note.GNU-stack,"",@progbits
