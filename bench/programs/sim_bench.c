/* A CPU-bound program for the simulator-versus-qemu benchmark: loops with
   loads and stores over arrays, calls, a small sort and a checksum that is
   written to standard output (sys_write) before the program exits. Built
   bare-metal (no C library) so the same file runs under qemu-ppc and on the
   simulator; ROUNDS scales the work (about 1 G instructions at the
   default). */
#ifndef ROUNDS
#define ROUNDS 14000
#endif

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

#define N 2048
static u32 a[N];
static u32 b[N];
static unsigned short h[N];
static unsigned char bytes[N];

static u32 seed = 0x9E3779B9u;

static u32 next_random(void) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

static __attribute__((noinline)) u32 mix(u32 x, u32 y) { return ((x << 7) | (x >> 25)) ^ (y * 0x01000193u); }

static __attribute__((noinline)) void fill(void) {
    for (int i = 0; i < N; ++i) {
        a[i] = next_random();
        h[i] = (unsigned short)a[i];
        bytes[i] = (unsigned char)(a[i] >> 11);
    }
}

static __attribute__((noinline)) u32 pass(u32 round) {
    u32 sum = round;
    for (int i = 0; i < N; ++i) {
        u32 v = a[i] + h[(i * 7) & (N - 1)] + bytes[(i + round) & (N - 1)];
        b[i] = mix(v, sum);
        sum += b[i] >> 3;
    }
    for (int i = 1; i < N; ++i) a[i] ^= b[i - 1] + (a[i] >> 5);
    return sum;
}

/* Insertion sort of a small window: compares, branches and shifted stores. */
static __attribute__((noinline)) void sort_window(u32* w, int n) {
    for (int i = 1; i < n; ++i) {
        u32 x = w[i];
        int j = i - 1;
        while (j >= 0 && w[j] > x) {
            w[j + 1] = w[j];
            --j;
        }
        w[j + 1] = x;
    }
}

static void put_hex(char* out, u32 v) {
    for (int i = 0; i < 8; ++i) {
        u32 d = (v >> (28 - 4 * i)) & 15;
        out[i] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
    }
}

int main(void) {
    fill();
    u32 check = 0;
    for (u32 r = 0; r < ROUNDS; ++r) {
        check = mix(check, pass(r));
        sort_window(b + ((r * 64) & (N - 64)), 48);
        check += b[(r * 64) & (N - 64)];
    }
    static char line[] = "checksum 00000000\n";
    put_hex(line + 9, check);
    sys_call3(4, 1, (long)line, sizeof line - 1);
    return 0;
}
