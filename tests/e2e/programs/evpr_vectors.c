/* A PPC405 program that takes its interrupts at EVPR's prefix plus the
   fixed offsets: it points EVPR at 0x20000, where its system-call handler
   (0x20C00) and program handler (0x20700) stand, makes a system call, then
   drops into problem state and reads the MSR there, which a supervisor
   instruction may not do; the program handler records ESR and SRR0 and
   returns to the instruction in supervisor state, where it reads the MSR.
   Each handler counts and returns with rfi. Ends in the loop at "done".
   Freestanding at 0x10000. */
#include "freestanding.h"

volatile unsigned syscalls, program_faults, program_syndrome, program_address, msr_read;

FREESTANDING_START();

/* The handlers keep r3 and r4 in SPRG0 and SPRG1. */
__asm__(".section .evpr_program,\"ax\"\n"
        "\t.globl program_handler\n"
        "program_handler:\n"
        "\tmtsprg 0,3\n"
        "\tmtsprg 1,4\n"
        ASM_INCREMENT("program_faults")
        "\tmfspr 4,980\n" /* ESR */
        "\tlis 3,program_syndrome@ha\n"
        "\tstw 4,program_syndrome@l(3)\n"
        "\tmfsrr0 4\n"
        "\tlis 3,program_address@ha\n"
        "\tstw 4,program_address@l(3)\n"
        "\tmfsrr1 4\n"
        "\trlwinm 4,4,0,18,16\n" /* PR (0x4000) cleared: back in supervisor state */
        "\tmtsrr1 4\n"
        "\tmfsprg 4,1\n"
        "\tmfsprg 3,0\n"
        "\trfi\n"
        "\t.section .evpr_syscall,\"ax\"\n"
        "\t.globl syscall_handler\n"
        "syscall_handler:\n"
        "\tmtsprg 0,3\n"
        "\tmtsprg 1,4\n"
        ASM_INCREMENT("syscalls")
        "\tmfsprg 4,1\n"
        "\tmfsprg 3,0\n"
        "\trfi\n"
        "\t.text\n");

void main(void) {
    __asm__ volatile("mtspr 982,%0" : : "r"(0x00020000)); /* EVPR */
    __asm__ volatile("sc");
    unsigned msr;
    __asm__ volatile("mfmsr %0" : "=r"(msr));
    __asm__ volatile("mtmsr %0" : : "r"(msr | 0x4000)); /* PR: problem state */
    __asm__ volatile(".globl privileged\nprivileged: mfmsr %0" : "=r"(msr));
    msr_read = msr;
    END_LOOP("done");
}
