/* A Book E (e500) program for the interrupt and return debug events: it
   points IVPR at 0x10000 and IVOR8 at its system-call handler, which counts
   and returns with rfi at "handler_return", makes two system calls and ends
   in the loop at "done". Freestanding at 0x10000. */
#include "freestanding.h"

volatile unsigned syscalls;

FREESTANDING_START();

/* The handler keeps r3 and r4 in SPRG0 and SPRG1. */
__asm__(".text\n"
        "\t.align 4\n"
        "\t.globl syscall_handler\n"
        "syscall_handler:\n"
        "\tmtsprg 0,3\n"
        "\tmtsprg 1,4\n"
        ASM_INCREMENT("syscalls")
        "\tmfsprg 4,1\n"
        "\tmfsprg 3,0\n"
        "\t.globl handler_return\n"
        "handler_return:\n"
        "\trfi\n");

extern char syscall_handler[];

void main(void) {
    MTSPR(63, 0x00010000);                          /* IVPR */
    MTSPR(408, (unsigned)syscall_handler & 0xFFFF); /* IVOR8 */
    __asm__ volatile("sc");
    __asm__ volatile("sc");
    END_LOOP("done");
}
