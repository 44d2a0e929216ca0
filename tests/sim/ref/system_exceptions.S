# System calls and returns from interrupts on an e500v2 (qemu-system-ppc -M
# ppce500), step by step against the simulator configured as an SPE core:
# IVPR and IVOR8 place the system-call vector, rfi enters code with the MSR
# from SRR1 (supervisor and user state), sc saves SRR0/SRR1 and vectors.
    .globl _start
_start:
ksx_seed_0:
    lis r3,0x0010
    mtspr 63,r3            # IVPR: vectors at 0x0010xxxx
    li r4,0x800
    mtspr 408,r4           # IVOR8: the system call at 0x00100800
    # rfi to the next block with CE and SPE set in the MSR
    lis r5,after_rfi@h
    ori r5,r5,after_rfi@l
    mtsrr0 r5
    lis r6,0x0202
    mtsrr1 r6
    rfi
    b ksx_end              # never reached
after_rfi:
    mfmsr r7
    li r0,0
    mtmsr r0
    li r3,42
    sc                     # MSR 0: the same state after the entry everywhere
    mfmsr r8
    mfsrr0 r9
    mfsrr1 r10
    # With SPE set: a Book E core clears it on the entry.
    lis r0,0x0200
    mtmsr r0
ksx_div_booke_interrupt_msr__1:
    sc
ksx_seed_2:
    li r0,0
    mtmsr r0
    # Into user state and back with sc.
    lis r5,user@h
    ori r5,r5,user@l
    mtsrr0 r5
    li r6,0x4000
    mtsrr1 r6
    rfi
user:
    li r3,7
    addi r3,r3,1
    sc                     # back in supervisor state, at the handler
    mfsrr1 r11
ksx_end:
    b ksx_end

    .org 0x800
sc_handler:
    mfsrr0 r20
    mfsrr1 r21
    mfmsr r22
    andi. r23,r21,0x4000   # from user state: return to supervisor code
    bne from_user
    rfi
from_user:
    lis r24,ksx_end@h
    ori r24,r24,ksx_end@l
    mtsrr0 r24
    li r25,0
    mtsrr1 r25
    rfi
