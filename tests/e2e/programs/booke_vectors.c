/* A PPC440 program that takes its interrupts through IVPR and the IVORs:
   it maps itself with its TLB (one guarded 64 KB page at 0x10000 for code,
   data and stack, and a read-only 4 KB page at 0x30000), points IVOR8 (system
   call), IVOR2 (data storage) and IVOR10 (decrementer) at its handlers, and
   then makes a system call, a store into the read-only page and waits for
   a decrementer interrupt; each handler counts, records what the core
   gave it and returns with rfi. Ends in the loop at "done". Freestanding
   at 0x10000. */
#include "freestanding.h"

volatile unsigned syscalls, storage_faults, fault_address, fault_syndrome, decrements;
volatile unsigned read_only_word __attribute__((section(".ro_page"))) = 0x5A5A5A5A;

FREESTANDING_START();

/* The handlers keep r3 and r4 in SPRG0 and SPRG1. */
__asm__(".text\n"
        "\t.align 4\n"
        "\t.globl syscall_handler\n"
        "syscall_handler:\n"
        "\tmtsprg 0,3\n"
        "\tmtsprg 1,4\n"
        ASM_INCREMENT("syscalls")
        "\tmfsprg 4,1\n"
        "\tmfsprg 3,0\n"
        "\trfi\n"
        "\t.align 4\n"
        "\t.globl storage_handler\n"
        "storage_handler:\n"
        "\tmtsprg 0,3\n"
        "\tmtsprg 1,4\n"
        ASM_INCREMENT("storage_faults")
        "\tmfspr 4,61\n" /* DEAR */
        "\tlis 3,fault_address@ha\n"
        "\tstw 4,fault_address@l(3)\n"
        "\tmfspr 4,62\n" /* ESR */
        "\tlis 3,fault_syndrome@ha\n"
        "\tstw 4,fault_syndrome@l(3)\n"
        "\tmfsrr0 4\n" /* past the faulting store */
        "\taddi 4,4,4\n"
        "\tmtsrr0 4\n"
        "\tmfsprg 4,1\n"
        "\tmfsprg 3,0\n"
        "\trfi\n"
        "\t.align 4\n"
        "\t.globl decrementer_handler\n"
        "decrementer_handler:\n"
        "\tmtsprg 0,3\n"
        "\tmtsprg 1,4\n"
        ASM_INCREMENT("decrements")
        "\tli 4,0\n"
        "\tmtspr 340,4\n" /* TCR: no further decrementer interrupt */
        "\tlis 4,0x0800\n"
        "\tmtspr 336,4\n" /* TSR: DIS cleared */
        "\tmfsprg 4,1\n"
        "\tmfsprg 3,0\n"
        "\trfi\n");

extern char syscall_handler[], storage_handler[], decrementer_handler[];

/* Word 0 (with the valid bit) last: the entry maps from that write on. */
static void tlb_write(unsigned index, unsigned epn_word, unsigned rpn_word, unsigned attributes) {
    __asm__ volatile("tlbwe %0,%1,1" : : "r"(rpn_word), "r"(index));
    __asm__ volatile("tlbwe %0,%1,2" : : "r"(attributes), "r"(index));
    __asm__ volatile("tlbwe %0,%1,0" : : "r"(epn_word), "r"(index));
    __asm__ volatile("isync");
}

void main(void) {
    /* Word 0: EPN, valid 0x200, size code << 4 (3: 64 KB, 1: 4 KB); word 2:
       G 0x100, supervisor execute/write/read 0x4/0x2/0x1. */
    tlb_write(0, 0x00010000 | 0x200 | 0x30, 0x00010000, 0x100 | 0x3F);
    tlb_write(1, 0x00030000 | 0x200 | 0x10, 0x00030000, 0x01);
    MTSPR(63, 0x00010000);                                  /* IVPR */
    MTSPR(408, (unsigned)syscall_handler & 0xFFFF);         /* IVOR8 */
    MTSPR(402, (unsigned)storage_handler & 0xFFFF);         /* IVOR2 */
    MTSPR(410, (unsigned)decrementer_handler & 0xFFFF);     /* IVOR10 */
    __asm__ volatile("sc");
    read_only_word = 1;
    MTSPR(340, 0x04000000);                                 /* TCR: DIE */
    MTSPR(22, 2000);                                        /* DEC */
    __asm__ volatile("wrteei 1");
    while (decrements == 0)
        ;
    __asm__ volatile("wrteei 0");
    END_LOOP("done");
}
