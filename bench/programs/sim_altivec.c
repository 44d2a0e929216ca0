/* A vector program for the simulator-versus-qemu benchmark: saturating
   adds, permutes, fused multiply-add dot products, conversions, rounding,
   merges and packs over 4 KB of data, ROUNDS times, and a checksum of the
   results written to standard output (sys_write) before the program exits.
   Built bare-metal with -mcpu=7400 -maltivec. */
#include <altivec.h>

#ifndef ROUNDS
/* Another value changes the checksum too, so compare only runs built with the same count. */
#define ROUNDS 40000
#endif

#include "bare_io.h"

/* Must stay a power of two: N - 1 serves as an index mask. */
#define N 128
static vector unsigned char bytes[N] __attribute__((aligned(16)));
static vector float floats[N] __attribute__((aligned(16)));
static vector unsigned char out[8] __attribute__((aligned(16)));

static u32 seed = 0x2545F491u;

static u32 next_random(void) { return xorshift32(&seed); }

static __attribute__((noinline)) void fill(void) {
    for (int i = 0; i < N; ++i) {
        union {
            u32 u[4];
            vector unsigned char v;
        } b, f;
        for (int j = 0; j < 4; ++j) {
            b.u[j] = next_random();
            /* Keeps the random sign and fraction but forces the exponent field to 120..135, so
               magnitudes run from 2^-7 to below 2^9, with no NaN, infinity or denormal. */
            f.u[j] = (next_random() & 0x807FFFFFu) | ((120u + (next_random() & 15u)) << 23);
        }
        bytes[i] = b.v;
        floats[i] = (vector float)f.v;
    }
}

static __attribute__((noinline)) void pass(u32 round) {
    vector unsigned char acc = vec_splat_u8(0), x = acc;
    vector float dot = (vector float){0, 0, 0, 0}, ndot = dot;
    vector signed int ints = vec_splat_s32(0);
    const vector unsigned char reverse = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    /* Stops at N - 2 because the body reads element i + 1. */
    for (int i = 0; i + 1 < N; ++i) {
        acc = vec_adds(acc, vec_subs(bytes[i], bytes[i + 1]));
        /* Only computes a permute control from the low four bits, with no memory access: 3 selects
           bytes 3..15 of bytes[i], then 0..2 of bytes[i + 1]. */
        const vector unsigned char align = vec_lvsl((i + round) & 15, (unsigned char*)0);
        x = vec_xor(x, vec_perm(vec_perm(bytes[i], bytes[i + 1], align), bytes[i], reverse));
        dot = vec_madd(floats[i], floats[i + 1], dot);
        ndot = vec_nmsub(floats[i], vec_round(floats[(i * 7) & (N - 1)]), ndot);
        ints = vec_adds(ints, vec_cts(floats[i], 4));
        const vector unsigned short hi = (vector unsigned short)vec_mergeh(bytes[i], x);
        const vector unsigned short lo = (vector unsigned short)vec_mergel(bytes[i], acc);
        /* Each halfword has a byte of bytes[i] on top, so the saturating pack gives 255 where that
           byte is nonzero and otherwise the byte of x or acc: 0x0140 becomes 255, 0x0040 stays
           0x40. */
        bytes[i] = vec_packsu(hi, lo);
    }
    /* Feeds this round's sums into later rounds; vec_ctf divides by 4096. */
    floats[round & (N - 1)] = vec_add(vec_ctf(ints, 12), dot);
    out[0] = acc;
    out[1] = x;
    out[2] = (vector unsigned char)dot;
    out[3] = (vector unsigned char)ndot;
    out[4] = (vector unsigned char)ints;
}

int main(void) {
    fill();
    u32 check = 0;
    for (u32 r = 0; r < ROUNDS; ++r) {
        pass(r);
        const u32* w = (const u32*)out;
        /* Twenty words are the five vectors pass stores. The odd multiplier loses no bits modulo
           2^32. */
        for (int i = 0; i < 20; ++i) check = (check ^ w[i]) * 0x01000193u;
    }
    write_checksum(check);
    return 0;
}
