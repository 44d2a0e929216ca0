/* A CPU-bound program for the simulator-versus-qemu benchmark: loops with
   loads and stores over arrays, calls, a small sort and a checksum that is
   written to standard output (sys_write) before the program exits. Built
   bare-metal (no C library) so the same file runs under qemu-ppc and on the
   simulator; ROUNDS scales the work (about 1 G instructions at the
   default). */
#ifndef ROUNDS
#define ROUNDS 14000
#endif

#include "bare_io.h"

#define N 2048
static u32 a[N];
static u32 b[N];
static unsigned short h[N];
static unsigned char bytes[N];

static u32 seed = 0x9E3779B9u;

static u32 next_random(void) { return xorshift32(&seed); }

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

int main(void) {
    fill();
    u32 check = 0;
    for (u32 r = 0; r < ROUNDS; ++r) {
        check = mix(check, pass(r));
        sort_window(b + ((r * 64) & (N - 64)), 48);
        check += b[(r * 64) & (N - 64)];
    }
    write_checksum(check);
    return 0;
}
