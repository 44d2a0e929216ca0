# The interrupt test's program: external interrupts enabled, then a loop
# that counts in r3. The external-interrupt vector 0x500 and the vector
# 0x900 each set r5 to their address and stay there.
    .section .text.start,"ax"
    .globl _start
_start:
    li r3,0
    li r5,0
    mfmsr r4
    ori r4,r4,0x8000
    mtmsr r4
loop:
    addi r3,r3,1
    b loop

    .section .ext_vector,"ax"
ext_vector:
    li r5,0x500
    b ext_vector

    .section .vector_900,"ax"
vector_900:
    li r5,0x900
    b vector_900

    .section .note.GNU-stack,"",@progbits
