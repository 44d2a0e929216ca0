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
        /* The time base from TBL; FIS cleared in TSR. */
        TICK_HANDLER("fit_handler", "fit_ticks", "fit_tb", "mfspr 5,268", "0x0400", "336")
        "\t.align 4\n"
        "\t.globl watchdog_handler\n"
        "watchdog_handler:\n"
        "\tmtspr 276,3\n\tmtspr 277,4\n"
        ASM_INCREMENT("wdt_ticks")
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
