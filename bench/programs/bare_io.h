/* What the bare-metal benchmark programs share: the Linux system call that
   writes their checksum line (the same under qemu-ppc and on the
   simulator, which serves sc), the xorshift step of their data, and the
   line itself. No C library. */
#ifndef BENCH_BARE_IO_H
#define BENCH_BARE_IO_H

typedef unsigned int u32;

static long sys_call3(long n, long a, long b, long c) {
    register long r0 __asm__("r0") = n;
    register long r3 __asm__("r3") = a;
    register long r4 __asm__("r4") = b;
    register long r5 __asm__("r5") = c;
    __asm__ volatile("sc" : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5) : : "memory", "cr0", "ctr", "r6", "r7", "r8",
                     "r9", "r10", "r11", "r12");
    return r3;
}

static u32 xorshift32(u32* state) {
    u32 s = *state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    *state = s;
    return s;
}

/* "checksum xxxxxxxx" on standard output. */
static void write_checksum(u32 v) {
    static char line[] = "checksum 00000000\n";
    for (int i = 0; i < 8; ++i) {
        u32 d = (v >> (28 - 4 * i)) & 15;
        line[9 + i] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
    }
    sys_call3(4, 1, (long)line, sizeof line - 1);
}

#endif
