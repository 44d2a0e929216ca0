# Supervisor-level moves on an e500v2 (qemu-system-ppc -M ppce500), step by
# step against the simulator configured as an SPE core: every special
# register the simulator keeps as a register word goes out with mtspr and
# comes back with mfspr, then the MSR moves, and isel.
    .globl _start
_start:
ksx_seed_0:
    lis r3,0x1234
    ori r3,r3,0x5678
    lis r4,0x8765
    ori r4,r4,0x4321
    # SRR0/1, CSRR0/1, SPRG0-7
    mtspr 26,r3
    mfspr r5,26
    mtspr 27,r4
    mfspr r6,27
    mtspr 58,r4
    mfspr r7,58
    mtspr 59,r3
    mfspr r8,59
    mtspr 272,r3
    mtspr 273,r4
    mtspr 274,r3
    mtspr 275,r4
    mtspr 276,r4
    mtspr 277,r3
    mtspr 278,r4
    mtspr 279,r3
    mfspr r9,272
    mfspr r10,273
    mfspr r11,274
    mfspr r12,275
    mfspr r13,276
    mfspr r14,277
    mfspr r15,278
    mfspr r16,279
    # LR, CTR, XER
    mtspr 8,r3
    mfspr r17,8
    mtspr 9,r4
    mfspr r18,9
    lis r19,0xe000
    ori r19,r19,0x7f
    mtspr 1,r19
    mfspr r20,1
    # PID, DECAR, IVPR, the MMU assist registers, HID0, TCR
    li r21,5
    mtspr 48,r21
    mfspr r22,48
    mtspr 54,r3        # DECAR is write-only: the compared decar field shows it
    lis r24,0x0010
    mtspr 63,r24
    mfspr r25,63
    lis r26,0x1001
    mtspr 624,r26
    mfspr r27,624
    lis r28,0x8000
    ori r28,r28,0x0100
    mtspr 625,r28
    mfspr r29,625
    lis r30,0x0020
    ori r30,r30,0x0008
    mtspr 626,r30
    mfspr r31,626
    lis r3,0x0020
    ori r3,r3,0x0015
    mtspr 627,r3
    mfspr r4,627
    lis r5,0x0000
    ori r5,r5,0x0100
    mtspr 628,r5
    mfspr r6,628
    lis r7,0x0040
    mtspr 340,r7
    mfspr r8,340
    # PVR reads the processor version
    mfspr r9,287
    # HID0; L1CSR0 with CINV (a command bit, never kept) and CE
    li r10,0x0004
    mtspr 1008,r10
    mfspr r11,1008
    li r12,0x0003
    mtspr 1010,r12
    mfspr r13,1010
    # TSR bits are cleared by writing ones on Book E cores
    lis r14,0x0800
    mtspr 336,r14
    mfspr r15,336
    # The time base and the decrementer count in real time in the
    # reference: the reads are compared in everything but the value read.
    lis r10,0x0001
    mtspr 284,r10
    li r11,7
    mtspr 285,r11
ksx_time_1:
    mfspr r12,269
ksx_time_2:
    mfspr r13,268
    # The largest count: the reference's decrementer runs in real time
    # and must not reach zero (setting TSR[DIS]) before the program ends,
    # however slowly a loaded machine steps it.
    lis r14,0x7fff
    ori r14,r14,0xffff
    mtspr 22,r14
ksx_time_3:
    mfspr r15,22
ksx_seed_3:
    # MSR: moves and wrtee/wrteei
    mfmsr r16
    lis r17,0x0202
    ori r17,r17,0x0200
    mtmsr r17
    mfmsr r18
    li r19,0
    ori r19,r19,0x8000
    wrtee r19
    mfmsr r20
    wrteei 0
    mfmsr r21
    wrtee r19
    wrteei 0
    li r0,0
    mtmsr r0
    li r3,0x1000
ksx_div_mtmsr_me_e500__1:
    mtmsr r3
    mfmsr r4
    li r0,0
    mtmsr r0
    # isel on every CR bit value
    lis r22,0x8000
    mtcrf 0xff,r22
    li r23,11
    li r24,22
    isel r25,r23,r24,0
    isel r26,r23,r24,1
    isel r27,0,r24,0
    isel r28,0,r24,5
ksx_end:
    b ksx_end
