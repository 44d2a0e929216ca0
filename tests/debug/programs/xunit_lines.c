/* The exception unit's lines on an MPC8xx: the reset vector starts the
   program again and records the SRR0 it was entered with (0 after a hard
   reset, the interrupted instruction after a system reset), the external
   interrupt's handler counts its entries and records where it came from,
   and the main loop counts. */
volatile unsigned boots, last_srr0, irqs, irq_srr0, ticks;
unsigned char stack[2048] __attribute__((aligned(16)));

void boot(unsigned srr0) {
    boots++;
    last_srr0 = srr0;
}

void irq_handler(unsigned srr0) {
    irqs++;
    irq_srr0 = srr0;
}

void spin(void) {
    for (;;) ticks++;
}

/* The vectors, the start and the interrupt's entry, which keeps the
   volatile registers and the interrupted state around the C handler. Both
   entries set MSR[RI] (the interrupted state is saved) before C code runs,
   as a debugger resumes an MPC8xx only with RI set; the start enables the
   external interrupt. */
__asm__(
    "    .section .reset_vector,\"ax\"\n"
    "    b _start\n"
    "    .section .irq_vector,\"ax\"\n"
    "    b irq_entry\n"
    "    .text\n"
    "    .globl _start\n"
    "_start:\n"
    "    lis r1,(stack+2032)@ha\n"
    "    addi r1,r1,(stack+2032)@l\n"
    "    mfsrr0 r3\n"
    "    li r0,0\n"
    "    ori r0,r0,0x8002\n"
    "    mtmsr r0\n"
    "    bl boot\n"
    "    b spin\n"
    "irq_entry:\n"
    "    stwu r1,-96(r1)\n"
    "    stw r0,8(r1)\n"
    "    mflr r0\n"
    "    stw r0,12(r1)\n"
    "    mfcr r0\n"
    "    stw r0,16(r1)\n"
    "    mfctr r0\n"
    "    stw r0,20(r1)\n"
    "    mfxer r0\n"
    "    stw r0,24(r1)\n"
    "    stmw r3,28(r1)\n"
    "    mfmsr r0\n"
    "    ori r0,r0,0x2\n"
    "    mtmsr r0\n"
    "    mfsrr0 r3\n"
    "    bl irq_handler\n"
    "    lmw r3,28(r1)\n"
    "    lwz r0,24(r1)\n"
    "    mtxer r0\n"
    "    lwz r0,20(r1)\n"
    "    mtctr r0\n"
    "    lwz r0,16(r1)\n"
    "    mtcr r0\n"
    "    lwz r0,12(r1)\n"
    "    mtlr r0\n"
    "    lwz r0,8(r1)\n"
    "    addi r1,r1,96\n"
    "    rfi\n");
