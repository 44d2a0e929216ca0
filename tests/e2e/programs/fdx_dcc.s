# FDX over the debug data channel: waits for the host's first word, sends
# the record "hello" (its length byte, then the bytes), then returns every
# word the host sends as it came, so the records the host writes to its
# in-channel come back on its out-channel. A word carries four bytes, the
# first in the low byte (SPR 1011 the data, SPR 1012 the status: bit 0x1 a
# word from the host waits, bit 0x2 room for a word to the host).
    .text
    .globl _start
_start:
first:
    mfspr 4,1012
    andi. 4,4,1
    beq first
    mfspr 6,1011
    lis 5,greeting@ha
    addi 5,5,greeting@l
    lwz 3,0(5)
    bl put
    lwz 3,4(5)
    bl put
    mr 3,6
    bl put
echo:
    mfspr 4,1012
    andi. 4,4,1
    beq echo
    mfspr 3,1011
    bl put
    b echo
put:
    mfspr 4,1012
    andi. 4,4,2
    beq put
    mtspr 1011,3
    blr

    .data
    .align 2
# 5 'h' 'e' 'l' | 'l' 'o' 0 0, each word's first byte lowest.
greeting:
    .long 0x6c656805
    .long 0x00006f6c
