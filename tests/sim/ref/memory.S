# Memory traffic compared instruction by instruction from one starting
# point, and the store area compared as a whole at the end: word copies with
# update forms, a byte reversal, word and halfword copies at every address
# modulo 4, sign-extended halfwords, calls that build stack frames and
# save registers with stmw/lmw, and doubles and singles moved through FPRs.
# The stack lives inside the store area, so the frames are compared too.
    .globl _start
_start:
    lis r1,stack_top@ha
    addi r1,r1,stack_top@l
ksx_seed_start:
    # 1. Copy 24 words with lwzu/stwu.
    lis r3,source@ha
    addi r3,r3,source@l
    addi r3,r3,-4
    lis r4,ksx_store_area@ha
    addi r4,r4,ksx_store_area@l
    addi r4,r4,-4
    li r5,24
1:  lwzu r6,4(r3)
    stwu r6,4(r4)
    addic. r5,r5,-1
    bne 1b
    # 2. Reverse 37 bytes into the next slot with lbz/stb.
    lis r3,source@ha
    addi r3,r3,source@l
    addi r7,r4,4+36             # last byte of the destination
    li r5,37
2:  lbz r6,0(r3)
    stb r6,0(r7)
    addi r3,r3,1
    addi r7,r7,-1
    addic. r5,r5,-1
    bne 2b
    # 3. Words and halfwords copied from and to every address modulo 4.
    lis r3,source@ha
    addi r3,r3,source@l
    addi r4,r4,48
    li r8,0
3:  lwz r6,1(r3)
    stw r6,3(r4)
    lhz r9,3(r3)
    sth r9,10(r4)
    lha r10,5(r3)
    sthu r10,13(r4)
    lwz r11,2(r3)
    stw r11,6(r4)
    addi r3,r3,7
    addic. r8,r8,1
    cmpwi cr1,r8,9
    bne cr1,3b
    # 4. 16 halfwords at odd addresses, sign-extended, stored as words.
    lis r3,source@ha
    addi r3,r3,source@l+1
    addi r7,r4,16
    li r5,16
4:  lhau r6,2(r3)
    stwu r6,4(r7)
    addic. r5,r5,-1
    bne 4b
    addi r4,r7,4
    # 5. Calls with stack frames; the callee saves r26-r31 with stmw.
    li r26,0x26
    li r27,0x27
    li r28,0x28
    li r29,0x29
    li r30,0x30
    li r31,0x31
    li r3,5
    bl frame
    li r3,9
    bl frame
    stmw r26,24(r4)
    # 6. Doubles and singles through the FPRs, misaligned on both sides.
    lis r3,doubles@ha
    addi r3,r3,doubles@l
    lfd f1,0(r3)
    lfd f2,9(r3)
    lfs f3,18(r3)
    lfsu f4,23(r3)
    stfd f1,49(r4)
    stfdu f2,58(r4)
    stfs f3,6(r4)
    stfs f1,10(r4)
    stfd f4,15(r4)
    lfdu f5,-23(r3)
    stfsu f5,22(r4)
ksx_free_end:
#include "store_area_exit.inc"

# frame(n): a 64-byte frame, r26-r31 saved and changed, n words written into
# the frame, the frame popped with lwz r1,0(r1).
frame:
    stwu r1,-64(r1)
    stmw r26,40(r1)
    addi r26,r3,100
    addi r27,r3,200
    mulli r28,r3,7
    addi r5,r1,8
5:  stw r28,0(r5)
    addi r28,r28,-1
    addi r5,r5,4
    addic. r3,r3,-1
    bne 5b
    lmw r26,40(r1)
    lwz r1,0(r1)
    blr

    .data
    .balign 16
source:
    .byte 0x80,0x01,0x7f,0xff,0x12,0x34,0x56,0x78,0x9a,0xbc,0xde,0xf0,0x00,0x80,0xff,0x7f
    .byte 0x11,0x22,0x33,0x44,0x55,0x66,0x77,0x88,0x99,0xaa,0xbb,0xcc,0xdd,0xee,0xff,0x00
    .byte 0xfe,0xdc,0xba,0x98,0x76,0x54,0x32,0x10,0x8f,0x7e,0x6d,0x5c,0x4b,0x3a,0x29,0x18
    .byte 0x01,0x03,0x05,0x07,0x09,0x0b,0x0d,0x0f,0x81,0x83,0x85,0x87,0x89,0x8b,0x8d,0x8f
    .byte 0xa5,0x5a,0xc3,0x3c,0x96,0x69,0xf0,0x0f,0xe1,0x1e,0xd2,0x2d,0xb4,0x4b,0x78,0x87
    .byte 0x80,0x00,0x80,0x00,0xff,0xff,0x7f,0xff,0x00,0x01,0x80,0x01,0xc0,0x00,0x40,0x00
    .byte 0x12,0x12,0x34,0x34,0x56,0x56,0x78,0x78,0x9a,0x9a,0xbc,0xbc,0xde,0xde,0xf0,0xf0
    .byte 0x31,0x41,0x59,0x26,0x53,0x58,0x97,0x93,0x23,0x84,0x62,0x64,0x33,0x83,0x27,0x95
doubles:
    .byte 0x3f,0xf0,0x00,0x00,0x00,0x00,0x00,0x01      # 1 + 2^-52 at +0
    .byte 0x00                                         # +8
    .byte 0xc0,0x09,0x21,0xfb,0x54,0x44,0x2d,0x18      # -pi at +9
    .byte 0x00                                         # +17
    .byte 0x3e,0xaa,0xaa,0xab                          # 1/3 as a single at +18
    .byte 0x00                                         # +22
    .byte 0x00,0x80,0x00,0x00                          # the smallest normal single at +23
    .balign 16
ksx_store_area:
    .fill 512,1,0xa5
stack:
    .fill 256,1,0x5a
stack_top:
ksx_store_area_end:
