/* A Book E (e200) program for the fixed-interval timer and the watchdog:
   IVPR at 0x10000, IVOR11 the FIT handler, which counts, keeps the time
   base of each tick, clears TSR[FIS] and returns with rfi, and IVOR12 the
   critical watchdog handler, which counts, keeps CSRR0, clears TSR's ENW
   and WIS and returns with rfci at "watchdog_return". main runs the FIT
   (period 2^10) for three ticks, then the watchdog (period 2^12) for two
   interrupts, and ends in the loop at "done". Freestanding at 0x10000. */
#include "freestanding.h"

volatile unsigned fit_ticks, fit_tb[4], wdt_ticks, wdt_return;
volatile unsigned fit_interval[2];

FREESTANDING_START();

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
        "\tlis 4,0xC000\n" /* ENW and WIS */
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

void main(void) {
    MTSPR(63, 0x00010000);                           /* IVPR */
    MTSPR(411, (unsigned)fit_handler & 0xFFFF);      /* IVOR11 */
    MTSPR(412, (unsigned)watchdog_handler & 0xFFFF); /* IVOR12 */
    MTSPR(340, 0x0281A000); /* TCR: FIE, FPEXT:FP 54 (period 2^10) */
    msr_set(0x8000);        /* EE */
    while (fit_ticks < 3) {
    }
    MTSPR(340, 0);
    for (int i = 0; i < 2; ++i) fit_interval[i] = fit_tb[i + 1] - fit_tb[i];
    msr_set(0x20000);       /* CE */
    MTSPR(340, 0x081A0000); /* TCR: WIE, WPEXT:WP 52 (period 2^12) */
    while (wdt_ticks < 2) {
    }
    MTSPR(340, 0);
    END_LOOP("done");
}
