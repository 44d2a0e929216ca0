# Loops counted on CTR (bdnz, bdz, bdnzf and their link forms), compared
# instruction by instruction after the set-up loads CTR.
    .globl _start
_start:
    li r0,25
    mtctr r0
    li r0,0
    mtxer r0
    mtcrf 0xff,r0
ksx_seed_start:
    li r3,0
    li r4,1
1:  addi r3,r3,3
    rlwinm r4,r4,1,0,31
    cmplwi cr1,r4,0x100
    bdnzf 5,1b                # until CTR runs out or r4 reaches 0x100
    li r5,0
2:  addi r5,r5,1
    bdnz 2b                   # the rest of the count
    bdz 3f                    # CTR is 0: decremented to -1, not taken
    li r6,1
3:  addic r7,r5,-1
    bcl 20,31,4f              # the position-independent-code idiom
4:  addi r8,r3,0
    bdnzl 5f                  # CTR -1 -> -2: taken, with link
    li r9,1
5:  addic. r10,r3,-100
    blt 6f
    li r11,2
6:  b ksx_free_end

ksx_free_end:
    li r0,1
    li r3,0
    sc
