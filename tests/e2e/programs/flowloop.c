/* A loop with a call and a taken branch for the flow trace cases: step()
   is a leaf that returns through LR, main() saves and restores LR around
   its calls, and the odd rounds take the branch around the call. Built
   freestanding at 0x10000 for the integer-only cores (PPC403 up); _start
   ends at the label "done". The second entry "moves" first moves r1 into
   LR and CTR, then branches to _start: a trace that opens with values on
   its serial channel. */
volatile int sink;

__attribute__((noinline)) int step(int x) {
    sink = x;
    return x * 3 + 1;
}

__attribute__((noinline)) int main(void) {
    int total = 0;
    for (int i = 0; i < 6; ++i) {
        if (i & 1)
            total -= i;
        else
            total += step(i);
    }
    sink = total;
    return total;
}

/* The third entry "exceptions" (for the PPC440, whose vectors are IVPR's
   prefix and the offset in the cause's IVOR) moves the MSR into itself,
   points IVPR at 0x10000 and IVOR8 at 0xC00, makes a system call whose
   handler at 0x10C00 returns at once, then branches to _start. */
__asm__(".globl exceptions\n"
        "exceptions:\n"
        "\tmfmsr 0\n"
        "\tmtmsr 0\n"
        "\tlis 0,1\n"
        "\tmtspr 63,0\n"
        "\tli 0,0xC00\n"
        "\tmtspr 408,0\n"
        "\tsc\n"
        "\tb _start\n"
        "\t.section .vectors,\"ax\"\n"
        "\t.globl system_call\n"
        "system_call:\n"
        "\taddi 0,0,1\n"
        "\trfi\n"
        "\t.text\n");

__asm__(".globl moves\n"
        "moves:\n"
        "\tmtlr 1\n"
        "\tmtctr 1\n"
        "\tb _start\n");

void _start(void) {
    int r = main();
    __asm__ volatile("mr 3,%0\n\t.globl done\ndone:\n\tnop" : : "r"(r) : "r3");
    for (;;) {
    }
}
