/* What the freestanding programs share: their entry, the loop they end in,
   writes of a special-purpose register and of MSR bits, and the pieces of
   their interrupt handlers. */
#ifndef FREESTANDING_H
#define FREESTANDING_H

/* The entry of a program at 0x10000 whose stack lies in its own first
   64 KB: _start sets the stack top and branches to main. A top-level
   statement: FREESTANDING_START(); */
#define FREESTANDING_START()                                                                                           \
    __asm__(".section .text.start,\"ax\"\n"                                                                            \
            "\t.globl _start\n"                                                                                        \
            "_start:\n"                                                                                                \
            "\tlis 1,0x1F000@ha\n"                                                                                     \
            "\taddi 1,1,0x1F000@l\n"                                                                                   \
            "\tb main\n")

/* The entry of a program that also runs under qemu-ppc: _start calls main
   and ends in the exit system call with main's result, at the label
   "done". */
#define FREESTANDING_START_EXIT()                                                                                      \
    void _start(void) {                                                                                                \
        int r = main();                                                                                                \
        __asm__ volatile("mr 3,%0\n\t.globl done\ndone:\n\tli 0,1\n\tsc" : : "r"(r) : "r0", "r3");                     \
        for (;;) {                                                                                                     \
        }                                                                                                              \
    }

/* The loop a program ends in, at a global label the cases stop at. */
#define END_LOOP(label) __asm__ volatile(".globl " label "\n" label ": b " label)

#define MTSPR(n, v) __asm__ volatile("mtspr %0,%1" : : "i"(n), "r"(v))

/* MSR with `bits` set as well. */
static inline void msr_set(unsigned bits) {
    unsigned msr;
    __asm__ volatile("mfmsr %0" : "=r"(msr));
    __asm__ volatile("mtmsr %0" : : "r"(msr | bits));
}

/* Interrupt handlers' pieces, strings of a top-level __asm__. */

/* One added to the word at `var`, through r3 and r4. */
#define ASM_INCREMENT(var)                                                                                             \
    "\tlis 3," var "@ha\n"                                                                                             \
    "\tlwz 4," var "@l(3)\n"                                                                                           \
    "\taddi 4,4,1\n"                                                                                                   \
    "\tstw 4," var "@l(3)\n"

/* A noncritical tick handler that returns with rfi: r3-r5 kept in
   SPRG0-2; the count, the time base (read into r5 by `read_tb`) of the
   tick in the array (four entries), the status bit cleared in the TSR
   whose SPR number is `tsr`. */
#define TICK_HANDLER(name, count, array, read_tb, status, tsr)                                                         \
    "\t.globl " name "\n" name ":\n"                                                                                   \
    "\tmtsprg 0,3\n\tmtsprg 1,4\n\tmtsprg 2,5\n"                                                                       \
    "\t" read_tb "\n"                                                                                                  \
    "\tlis 3," count "@ha\n"                                                                                           \
    "\tlwz 4," count "@l(3)\n"                                                                                         \
    "\trlwinm 3,4,2,28,29\n"                                                                                           \
    "\taddi 4,4,1\n"                                                                                                   \
    "\tmtsprg 3,3\n"                                                                                                   \
    "\tlis 3," count "@ha\n"                                                                                           \
    "\tstw 4," count "@l(3)\n"                                                                                         \
    "\tmfsprg 4,3\n"                                                                                                   \
    "\tlis 3," array "@ha\n"                                                                                           \
    "\taddi 3,3," array "@l\n"                                                                                         \
    "\tstwx 5,3,4\n"                                                                                                   \
    "\tlis 4," status "\n"                                                                                             \
    "\tmtspr " tsr ",4\n"                                                                                              \
    "\tmfsprg 5,2\n\tmfsprg 4,1\n\tmfsprg 3,0\n"                                                                       \
    "\trfi\n"

#endif
