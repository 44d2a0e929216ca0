/* A vector program for the reference comparison: saturating adds, permutes,
 * fused multiply-add dot products, conversions, rounding, merges and packs
 * over a few kilobytes of generated data. Every result goes into
 * ksx_store_area, which the start-up code writes to standard output under
 * qemu and the harness reads back from the simulator.
 * Built with -mcpu=7400 -maltivec, freestanding. */
#include <altivec.h>

#define N 128 /* vectors of data: 2 KB of bytes and 2 KB of floats */

unsigned char ksx_store_area[4096] __attribute__((aligned(16)));
__asm__(".globl ksx_store_area_end\n.set ksx_store_area_end, ksx_store_area + 4096\n");

static vector unsigned char bytes[N] __attribute__((aligned(16)));
static vector float floats[N] __attribute__((aligned(16)));

static unsigned int seed = 0x2545F491u;

static unsigned int next(void) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

/* Floats of moderate size with both signs, some exact halves for the
 * rounding, a few zeros and tiny values. */
static float make_float(unsigned int r) {
    union {
        unsigned int u;
        float f;
    } v;
    switch (r & 7) {
    case 0: return (float)(int)((r >> 8) & 0xFF) * 0.5f - 64.0f;
    case 1: v.u = (r & 0x807FFFFFu); return v.f; /* a denormal or zero */
    default: v.u = (r & 0x807FFFFFu) | ((112u + ((r >> 23) & 31u)) << 23); return v.f;
    }
}

static void fill(void) {
    for (int i = 0; i < N; ++i) {
        union {
            unsigned int u[4];
            vector unsigned char v;
        } b;
        union {
            float f[4];
            vector float v;
        } f;
        for (int j = 0; j < 4; ++j) {
            b.u[j] = next();
            f.f[j] = make_float(next());
        }
        bytes[i] = b.v;
        floats[i] = f.v;
    }
}

static int out_at;

static void put(vector unsigned char v) {
    vec_st(v, out_at, ksx_store_area);
    out_at = (out_at + 16) & 4095;
}

int main(void) {
    fill();
    /* Saturating adds and subtracts over the bytes, folded into sums. */
    vector unsigned char acc = vec_splat_u8(0);
    vector signed short sacc = vec_splat_s16(0);
    for (int i = 0; i + 1 < N; ++i) {
        acc = vec_adds(acc, vec_subs(bytes[i], bytes[i + 1]));
        sacc = vec_adds(sacc, (vector signed short)bytes[i]);
    }
    put(acc);
    put((vector unsigned char)sacc);
    /* Permutes: a byte reversal and an unaligned read through lvsl. */
    const vector unsigned char reverse = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    vector unsigned char x = vec_splat_u8(0);
    for (int i = 0; i + 1 < N; ++i) {
        const vector unsigned char align = vec_lvsl(i & 15, (unsigned char*)0);
        x = vec_xor(x, vec_perm(vec_perm(bytes[i], bytes[i + 1], align), bytes[i], reverse));
    }
    put(x);
    /* Dot products with the fused multiply-add and negative multiply-subtract. */
    vector float dot = (vector float){0, 0, 0, 0}, ndot = dot;
    for (int i = 0; i + 1 < N; ++i) {
        dot = vec_madd(floats[i], floats[i + 1], dot);
        ndot = vec_nmsub(floats[i], floats[(i * 7) % N], ndot);
    }
    put((vector unsigned char)dot);
    put((vector unsigned char)ndot);
    /* Conversions both ways with scale factors, and rounding. */
    vector signed int ints = vec_splat_s32(0);
    vector float back = (vector float){0, 0, 0, 0};
    for (int i = 0; i < N; i += 3) {
        const vector signed int t = vec_cts(floats[i], 4);
        ints = vec_adds(ints, t);
        back = vec_add(back, vec_ctf(t, 7));
        put((vector unsigned char)vec_round(floats[i]));
        put((vector unsigned char)vec_floor(floats[i + 1 < N ? i + 1 : i]));
    }
    put((vector unsigned char)ints);
    put((vector unsigned char)back);
    /* Merges and packs. */
    for (int i = 0; i + 1 < N; i += 5) {
        const vector unsigned short hi = (vector unsigned short)vec_mergeh(bytes[i], bytes[i + 1]);
        const vector unsigned short lo = (vector unsigned short)vec_mergel(bytes[i], bytes[i + 1]);
        put(vec_packsu(hi, lo));
        put((vector unsigned char)vec_packs((vector signed int)bytes[i], (vector signed int)bytes[i + 1]));
        put((vector unsigned char)vec_mergeh((vector float)bytes[i], floats[i]));
    }
    /* Compares and selects, and the saturation bit. */
    vector bool int gt = vec_cmpgt(floats[0], floats[1]);
    put((vector unsigned char)vec_sel(floats[2], floats[3], gt));
    put((vector unsigned char)vec_mfvscr());
    return 0;
}
