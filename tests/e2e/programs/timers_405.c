/* A PPC405 program for its timers: EVPR at 0x20000, where the PIT (0x21000),
   FIT (0x21010) and watchdog (0x21020) vectors branch to their handlers.
   The PIT handler counts ticks and keeps the time base of each, as does the
   FIT handler; both clear their status in TSR and return with rfi. The
   watchdog handler is critical: it keeps SRR2 and TSR, clears ENW and WIS
   and returns with rfci. main runs the PIT with auto-reload for four ticks,
   the FIT for three, the watchdog until its first interrupt ("watchdog_done"),
   then asks the watchdog for a core reset and waits. Freestanding at 0x10000. */
#include "freestanding.h"

volatile unsigned pit_ticks, pit_tb[4], fit_ticks, fit_tb[4], wdt_ticks, wdt_return, wdt_tsr;
volatile unsigned pit_interval[3], fit_interval[2];

FREESTANDING_START();

__asm__(".section .evpr_timers,\"ax\"\n"
        "\tb pit_handler\n"
        "\t.org 0x10\n"
        "\tb fit_handler\n"
        "\t.org 0x20\n"
        "\tb watchdog_handler\n"
        "\t.text\n"
        TICK_HANDLER("pit_handler", "pit_ticks", "pit_tb", "mftb 5", "0x0800", "984")
        TICK_HANDLER("fit_handler", "fit_ticks", "fit_tb", "mftb 5", "0x0400", "984")
        /* The critical handler keeps r3 and r4 in SPRG4 and SPRG5. */
        "\t.globl watchdog_handler\n"
        "watchdog_handler:\n"
        "\tmtspr 276,3\n\tmtspr 277,4\n"
        ASM_INCREMENT("wdt_ticks")
        "\tmfspr 4,990\n" /* SRR2 */
        "\tlis 3,wdt_return@ha\n"
        "\tstw 4,wdt_return@l(3)\n"
        "\tmfspr 4,984\n" /* TSR */
        "\tlis 3,wdt_tsr@ha\n"
        "\tstw 4,wdt_tsr@l(3)\n"
        "\tlis 4,0xC000\n" /* ENW and WIS cleared */
        "\tmtspr 984,4\n"
        "\tmfspr 4,277\n\tmfspr 3,276\n"
        "\trfci\n");

void main(void) {
    MTSPR(982, 0x00020000); /* EVPR */
    MTSPR(987, 1000);       /* PIT */
    MTSPR(986, 0x04400000); /* TCR: PIE, ARE */
    msr_set(0x8000);        /* EE */
    while (pit_ticks < 4) {
    }
    MTSPR(986, 0);
    MTSPR(987, 0);
    for (int i = 0; i < 3; ++i) pit_interval[i] = pit_tb[i + 1] - pit_tb[i];
    MTSPR(986, 0x00800000); /* TCR: FIE, period 2^9 */
    while (fit_ticks < 3) {
    }
    MTSPR(986, 0);
    for (int i = 0; i < 2; ++i) fit_interval[i] = fit_tb[i + 1] - fit_tb[i];
    msr_set(0x20000);       /* CE */
    MTSPR(986, 0x08000000); /* TCR: WIE, period 2^17 */
    while (wdt_ticks < 1) {
    }
    MTSPR(986, 0);
    __asm__ volatile(".globl watchdog_done\nwatchdog_done: nop");
    MTSPR(986, 0x10000000); /* TCR: WRC core reset, no interrupt */
    END_LOOP("waiting");
}
