/* A floating-point kernel for the simulator-versus-qemu benchmark: a small
   particle system in double precision (multiply-adds, a division and a
   Newton square root per pair), a single-precision filter over an array,
   and conversions to integers for the checksum that is written to
   standard output (sys_write) before the program exits. Built bare-metal
   (no C library, no libm) so the same file runs under qemu-ppc and on the
   simulator; ROUNDS scales the work. */
#ifndef ROUNDS
#define ROUNDS 3000
#endif

#include "bare_io.h"

#define BODIES 16
#define SAMPLES 512

static double px[BODIES], py[BODIES], vx[BODIES], vy[BODIES], mass[BODIES];
static float signal[SAMPLES], filtered[SAMPLES], noise[64];
static u32 seed = 0x2545F491u;

static double uniform(void) { return (double)(xorshift32(&seed) >> 8) * (1.0 / 16777216.0); }

/* 1/sqrt(x) by Newton steps from a rough start: no fsqrt on every core. */
static __attribute__((noinline)) double inverse_root(double x) {
    double y = 1.0;
    if (x > 4.0) y = 0.25;
    if (x > 64.0) y = 0.0625;
    for (int k = 0; k < 6; ++k) y = y * (1.5 - 0.5 * x * y * y);
    return y;
}

static __attribute__((noinline)) void step(double dt) {
    for (int i = 0; i < BODIES; ++i) {
        double ax = 0.0, ay = 0.0;
        for (int j = 0; j < BODIES; ++j) {
            if (i == j) continue;
            double dx = px[j] - px[i], dy = py[j] - py[i];
            double d2 = dx * dx + dy * dy + 0.01;
            double inv = inverse_root(d2);
            double f = mass[j] * inv * inv * inv;
            ax += f * dx;
            ay += f * dy;
        }
        vx[i] += ax * dt;
        vy[i] += ay * dt;
    }
    for (int i = 0; i < BODIES; ++i) {
        px[i] += vx[i] * dt;
        py[i] += vy[i] * dt;
        if (px[i] > 10.0 || px[i] < -10.0) vx[i] = -vx[i] / (1.0 + mass[i]);
        if (py[i] > 10.0 || py[i] < -10.0) vy[i] = -vy[i] / (1.0 + mass[i]);
    }
}

/* A second-order filter in single precision. */
static __attribute__((noinline)) float filter(float k, int round) {
    float y1 = 0.0f, y2 = 0.0f, energy = 0.0f;
    for (int i = 0; i < SAMPLES; ++i) {
        float y = signal[i] * k + 1.6f * y1 - 0.64f * y2;
        filtered[i] = y;
        energy += y * y;
        y2 = y1;
        y1 = y;
    }
    /* New noise every round keeps the values away from the denormals. */
    for (int i = 0; i < SAMPLES; ++i)
        signal[i] = signal[i] * 0.5f + filtered[i] * (1.0f / 1024.0f) + noise[(i + round) & 63];
    return energy;
}

int main(void) {
    for (int i = 0; i < BODIES; ++i) {
        px[i] = uniform() * 8.0 - 4.0;
        py[i] = uniform() * 8.0 - 4.0;
        vx[i] = uniform() - 0.5;
        vy[i] = uniform() - 0.5;
        mass[i] = 0.5 + uniform();
    }
    for (int i = 0; i < SAMPLES; ++i) signal[i] = (float)(uniform() - 0.5);
    for (int i = 0; i < 64; ++i) noise[i] = (float)(uniform() - 0.5);
    u32 check = 0;
    for (int r = 0; r < ROUNDS; ++r) {
        step(0.001);
        float e = filter(0.05f + (float)(r & 7) * 0.01f, r);
        int a = (int)(px[r % BODIES] * 65536.0);
        int b = (int)(e * 1024.0f);
        check = (check << 5 | check >> 27) ^ (u32)a ^ ((u32)b << 3);
    }
    write_checksum(check);
    return 0;
}
