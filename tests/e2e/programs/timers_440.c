/* A PPC440 program for its fixed-interval timer and watchdog: it maps
   itself with one 64 KB TLB entry at 0x10000 (code, data and stack), sets
   IVPR to 0x10000, IVOR11 to the FIT handler, which counts, keeps the time
   base of each tick, clears TSR[FIS] and returns with rfi, and IVOR12 to
   the critical watchdog handler, which counts, keeps CSRR0 and TSR, clears
   ENW and WIS and returns with rfci at "watchdog_return". main runs the FIT
   (period 2^13) for three ticks, then the watchdog (period 2^21) until its
   first interrupt ("watchdog_done"), then asks the watchdog for a core
   reset with its interrupt off and waits: the reset vector is fetched
   through the boot page the reset leaves mapped. Freestanding at 0x10000. */
volatile unsigned fit_ticks, fit_tb[4], wdt_ticks, wdt_return, wdt_tsr;
volatile unsigned fit_interval[2];

#define MTSPR(n, v) __asm__ volatile("mtspr %0,%1" : : "i"(n), "r"(v))

__asm__(".section .text.start,\"ax\"\n"
        "\t.globl _start\n"
        "_start:\n"
        "\tlis 1,0x1F000@ha\n"
        "\taddi 1,1,0x1F000@l\n"
        "\tb main\n");

/* The FIT handler keeps r3-r5 in SPRG0-2, the critical watchdog handler
   r3 and r4 in SPRG4 and SPRG5. */
__asm__(".text\n"
        "\t.align 4\n"
        "\t.globl fit_handler\n"
        "fit_handler:\n"
        "\tmtsprg 0,3\n\tmtsprg 1,4\n\tmtsprg 2,5\n"
        "\tmfspr 5,268\n" /* TBL */
        "\tlis 3,fit_ticks@ha\n"
        "\tlwz 4,fit_ticks@l(3)\n"
        "\trlwinm 3,4,2,28,29\n"
        "\taddi 4,4,1\n"
        "\tmtsprg 3,3\n"
        "\tlis 3,fit_ticks@ha\n"
        "\tstw 4,fit_ticks@l(3)\n"
        "\tmfsprg 4,3\n"
        "\tlis 3,fit_tb@ha\n"
        "\taddi 3,3,fit_tb@l\n"
        "\tstwx 5,3,4\n"
        "\tlis 4,0x0400\n" /* FIS */
        "\tmtspr 336,4\n"
        "\tmfsprg 5,2\n\tmfsprg 4,1\n\tmfsprg 3,0\n"
        "\trfi\n"
        "\t.align 4\n"
        "\t.globl watchdog_handler\n"
        "watchdog_handler:\n"
        "\tmtspr 276,3\n\tmtspr 277,4\n"
        "\tlis 3,wdt_ticks@ha\n"
        "\tlwz 4,wdt_ticks@l(3)\n"
        "\taddi 4,4,1\n"
        "\tstw 4,wdt_ticks@l(3)\n"
        "\tmfspr 4,58\n" /* CSRR0 */
        "\tlis 3,wdt_return@ha\n"
        "\tstw 4,wdt_return@l(3)\n"
        "\tmfspr 4,336\n" /* TSR */
        "\tlis 3,wdt_tsr@ha\n"
        "\tstw 4,wdt_tsr@l(3)\n"
        "\tlis 4,0xC000\n" /* ENW and WIS cleared */
        "\tmtspr 336,4\n"
        "\tmfspr 4,277\n\tmfspr 3,276\n"
        "\t.globl watchdog_return\n"
        "watchdog_return:\n"
        "\trfci\n");

extern char fit_handler[], watchdog_handler[];

static void msr_set(unsigned bits) {
    unsigned msr;
    __asm__ volatile("mfmsr %0" : "=r"(msr));
    __asm__ volatile("mtmsr %0" : : "r"(msr | bits));
}

/* Word 0 (with the valid bit) last: the entry maps from that write on. */
static void tlb_write(unsigned index, unsigned epn_word, unsigned rpn_word, unsigned attributes) {
    __asm__ volatile("tlbwe %0,%1,1" : : "r"(rpn_word), "r"(index));
    __asm__ volatile("tlbwe %0,%1,2" : : "r"(attributes), "r"(index));
    __asm__ volatile("tlbwe %0,%1,0" : : "r"(epn_word), "r"(index));
    __asm__ volatile("isync");
}

void main(void) {
    /* Word 0: EPN, valid 0x200, size code 3 (64 KB) << 4; word 2:
       supervisor execute/write/read 0x4/0x2/0x1 and user 0x38. */
    tlb_write(0, 0x00010000 | 0x200 | 0x30, 0x00010000, 0x3F);
    MTSPR(63, 0x00010000);                           /* IVPR */
    MTSPR(411, (unsigned)fit_handler & 0xFFFF);      /* IVOR11 */
    MTSPR(412, (unsigned)watchdog_handler & 0xFFFF); /* IVOR12 */
    MTSPR(340, 0x00800000); /* TCR: FIE, FP 0 (period 2^13) */
    msr_set(0x8000);        /* EE */
    while (fit_ticks < 3) {
    }
    MTSPR(340, 0);
    for (int i = 0; i < 2; ++i) fit_interval[i] = fit_tb[i + 1] - fit_tb[i];
    msr_set(0x20000);       /* CE */
    MTSPR(340, 0x08000000); /* TCR: WIE, WP 0 (period 2^21) */
    while (wdt_ticks < 1) {
    }
    MTSPR(340, 0);
    __asm__ volatile(".globl watchdog_done\nwatchdog_done: nop");
    MTSPR(340, 0x10000000); /* TCR: WRC core reset, no interrupt */
    __asm__ volatile(".globl waiting\nwaiting: b waiting");
}
