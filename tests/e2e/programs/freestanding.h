/* What the freestanding programs share: their entry, the loop they end in
   and a write of a special-purpose register. */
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

#endif
