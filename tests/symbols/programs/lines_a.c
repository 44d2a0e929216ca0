/*
 * Adds the step counts and clamped doubles of 1 to 19 into a global, then runs it through the
 * other module.
 */
#include "lines.h"

int total;
extern int far_apart(int x);
extern int walk(int x, int n);

static __attribute__((noinline)) int twice(int x) { return clamp(2 * x, -1000, 1000); }

static __attribute__((noinline)) int count(int x) {
    int n = 0;
    while (x > 1) {
        x = step(x);
        ++n;
    }
    return n;
}

int entry(void) {
    for (int i = 1; i < 20; ++i) total += count(i) + twice(i);
    total += far_apart(total);
    return walk(total, 5);
}
