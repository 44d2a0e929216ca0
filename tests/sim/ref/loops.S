# Straight-line and looping integer code compared instruction by instruction
# from one starting point: rotates and immediates in a checksum loop, a
# counted loop on CTR, calls through bl/blr, compares driving branches, CR
# logic and a jump through CTR. Only the set-up before ksx_seed_start and
# the exit after ksx_free_end run on the reference alone.
    .globl _start
_start:
    lis r0,table@h
    ori r0,r0,table@l
    mtctr r0                  # CTR = the jump table entry
    li r0,0
    mtxer r0
    lis r0,0x1234
    ori r0,r0,0x5678
    mtcrf 0xff,r0
ksx_seed_start:
    # Checksum loop: 40 rounds of rotate-and-mix, counted down with addic.
    lis r3,0x9E37
    ori r3,r3,0x79B9
    li r4,40
    li r5,0
1:  rlwinm r6,r3,5,0,31
    xori r6,r6,0x5A5A
    addis r5,r5,1
    rlwimi r5,r6,13,4,19
    rlwnm r3,r6,r4,1,30
    addic r3,r3,-7
    mulli r7,r3,-3
    subfic r8,r7,0x1234
    addic. r4,r4,-1
    bne 1b
    # Branch on CR from compares and CR logic.
    cmpwi cr2,r5,0
    cmplwi cr3,r8,0x8000
    crxor 9,10,13
    crorc 0,9,14
    mcrf cr5,cr2
    bt 0,2f
    li r9,1
    b 3f
2:  li r9,2
3:  creqv 20,20,20            # cr5 bit = 1
    bc 12,20,4f
    li r9,99
4:  # Calls: bl sets LR, the leaf returns through it.
    li r10,0
    bl leaf
    bl leaf
    addi r10,r10,100
    # A jump through CTR into the table.
    bcctrl 20,0
    addi r11,r11,1
    # Immediate logic with CR0.
    andi. r12,r10,0xFF
    andis. r13,r3,0xFFFF
    oris r14,r12,0x8000
    xoris r15,r14,0x8001
    cmpwi r15,-1
    isync
    b ksx_free_end

leaf:
    addi r10,r10,3
    rlwinm. r10,r10,1,0,31
    blr

table:
    li r11,7
    blr

ksx_free_end:
    li r0,1
    li r3,0
    sc
