# A VLE program for the simulator's back-end: a counted loop, a system
# call through IVPR|IVOR8 and back with se_rfi, then e_lmw at a misaligned
# address, which the back-end turns into an alignment exception (IVOR5);
# its handler notes SRR0, DEAR and ESR and stops on se_illegal.
    .section .text_vle,"axv"
    .globl _start
_start:
    e_lis   r7,3
    mtspr   63,r7           # IVPR = 0x00030000
    e_li    r7,0x100
    mtspr   408,r7          # IVOR8: system call
    e_li    r7,0x200
    mtspr   405,r7          # IVOR5: alignment
    e_li    r3,0x12345
    se_li   r4,10
    e_li    r30,0x77
    e_li    r31,0x88
loop:
    se_add  r3,r4
    se_subi. r4,1
    se_bne  loop
    e_lis   r5,2
    e_stw   r3,0(r5)
    se_sc
    .globl after_sc
after_sc:
    e_li    r6,2
    .globl lmw_at
lmw_at:
    e_lmw   r30,2(r5)
    se_illegal

    .section .sc_handler,"axv"
    mfspr   r20,26
    se_rfi

    .section .align_handler,"axv"
    mfspr   r21,26
    mfspr   r22,61
    mfspr   r23,62
    .globl stop_at
stop_at:
    se_illegal
