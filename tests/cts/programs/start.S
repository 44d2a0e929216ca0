# Start-up of the replay test program: the stack below 0x100000, main,
# then sc, where the recording ends.
    .section .text.start,"ax"
    .globl _start
_start:
    lis r1,0x10
    addi r1,r1,-16
    bl main
    li r0,1
    sc

    .section .note.GNU-stack,"",@progbits
