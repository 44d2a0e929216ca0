/* Fills its store area with a long computation, writes the area to standard
   output (a system call under qemu-ppc; on the simulator the sc leaves the
   program text for the exception vector), then ends through the harness's
   _start. */
__asm__(".section .data\n"
        ".globl ksx_store_area\n"
        ".globl ksx_store_area_end\n"
        ".balign 8\n"
        "ksx_store_area:\n"
        ".space 256\n"
        "ksx_store_area_end:\n"
        ".previous\n");
extern unsigned ksx_store_area[];

static unsigned mix(unsigned x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

int main(void) {
    unsigned x = 0x12345678u;
    for (unsigned round = 0; round < 400; ++round)
        for (unsigned i = 0; i < 64; ++i) {
            x = mix(x + i);
            ksx_store_area[i] += x;
        }
    register unsigned r0 __asm__("r0") = 4;  /* write */
    register unsigned r3 __asm__("r3") = 1;
    register unsigned r4 __asm__("r4") = (unsigned)ksx_store_area;
    register unsigned r5 __asm__("r5") = 256;
    __asm__ volatile("sc" : "+r"(r3) : "r"(r0), "r"(r4), "r"(r5) : "memory", "cr0", "ctr", "r6", "r7", "r8", "r9",
                     "r10", "r11", "r12");
    return 0;
}
