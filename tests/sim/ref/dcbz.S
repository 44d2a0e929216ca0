# dcbz over a store area filled with 0xa5, compared instruction by
# instruction and as a whole at the end: through rA + rB at an address
# inside a block, through rB alone (rA field 0) at a block's last byte, at
# a block's first byte, and the words around each block read back.
    .globl _start
_start:
ksx_seed_start:
    lis r4,ksx_store_area@ha
    addi r4,r4,ksx_store_area@l
    # 1. rA + rB: the block that holds area + 0x33.
    li r5,0x33
    dcbz r4,r5
    lwz r6,0x1c(r4)
    lwz r7,0x20(r4)
    lwz r8,0x3c(r4)
    lwz r9,0x40(r4)
    # 2. rB alone: the block that holds area + 0x9f.
    addi r10,r4,0x9f
    dcbz 0,r10
    lwz r11,0x7c(r4)
    lwz r12,0x80(r4)
    lwz r13,0x9c(r4)
    lwz r14,0xa0(r4)
    # 3. A block's first byte, after stores into it.
    li r15,0x1234
    stw r15,0xc4(r4)
    stb r15,0xdf(r4)
    addi r16,r4,0xc0
    dcbz 0,r16
    lwz r17,0xc4(r4)
    lbz r18,0xdf(r4)
    lwz r19,0xe0(r4)
ksx_free_end:
#include "store_area_exit.inc"

    .data
    .balign 128
ksx_store_area:
    .fill 256,1,0xa5
ksx_store_area_end:
