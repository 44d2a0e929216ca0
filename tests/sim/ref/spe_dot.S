# SPE code run whole on the e500v2 and compared step by step, with the
# store area compared at the end: a fixed-point dot product accumulated in
# ACC with evmwumiaa, a bit-reversed (FFT order) copy whose addresses come
# from brinc, and doublewords moved with evldd/evstdd, then scaled and
# summed per half with evaddw and evmwumia.
    .globl _start
_start:
ksx_seed_start:
    # 1. Dot product of 16 unsigned words: ACC = sum a[i] * b[i] (64 bits).
    lis r3,vec_a@ha
    addi r3,r3,vec_a@l
    lis r4,vec_b@ha
    addi r4,r4,vec_b@l
    li r5,16
    li r6,0
    evsplati r7,0
    evmra r7,r7                 # ACC = 0
1:  lwzx r8,r3,r6
    lwzx r9,r4,r6
    evmwumiaa r10,r8,r9
    addi r6,r6,4
    addic. r5,r5,-1
    bne 1b
    lis r11,ksx_store_area@ha
    addi r11,r11,ksx_store_area@l
    evstdd r10,0(r11)           # the 64-bit sum

    # 2. Copy 16 words into bit-reversed order: brinc walks the index
    #    (a byte offset, mask 0x3C for 16 words of 4 bytes).
    li r12,0x3C                 # mask: index bits 2-5
    li r13,0                    # source index
    li r14,0                    # bit-reversed destination index
    li r5,16
    addi r15,r11,16             # destination
2:  lwzx r8,r3,r13
    stwx r8,r15,r14
    brinc r14,r14,r12
    addi r13,r13,4
    addic. r5,r5,-1
    bne 2b

    # 3. Doublewords through evldd/evstdd: each pair of words of vec_b, the
    #    halves summed with the pair of vec_a (evaddw), merged and stored.
    addi r15,r11,96
    li r5,8
    li r6,0
3:  evlddx r16,r4,r6
    evlddx r17,r3,r6
    evaddw r18,r16,r17
    evmergelohi r19,r18,r16
    evstddx r18,r15,r6
    evxor r20,r19,r18
    evstdd r20,64(r15)
    addi r15,r15,8
    addi r6,r6,8
    addic. r5,r5,-1
    bne 3b

    # 4. Halves scaled with evmwumia and splats, stored as words.
    evsplati r21,5
    evlwwsplat r22,4(r3)
    evmwumia r23,r22,r21
    evstwwo r23,0(r15)
    evstwwe r23,4(r15)
    evmergehi r24,r23,r10
    evstdd r24,8(r15)
ksx_free_end:
#include "store_area_exit.inc"

    .data
    .balign 16
vec_a:
    .long 0x00000001,0x00000002,0xFFFFFFFF,0x80000000,0x7FFFFFFF,0x12345678,0x9ABCDEF0,0x00010000
    .long 0x0000FFFF,0xFFFF0000,0x00000003,0xDEADBEEF,0x0BADF00D,0x00000000,0x55555555,0xAAAAAAAA
vec_b:
    .long 0x00000003,0x00000004,0xFFFFFFFF,0x00000002,0x00000002,0x87654321,0x0FEDCBA9,0x00010000
    .long 0x0000FFFF,0x00000100,0x00000007,0xCAFEBABE,0x00000010,0x12345678,0x00000003,0x00000005
    .balign 16
ksx_store_area:
    .space 256, 0xEE
ksx_store_area_end:
