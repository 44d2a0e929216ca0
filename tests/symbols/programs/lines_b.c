#include "lines.h"

static __attribute__((noinline)) int mix(int a, int b) {
    int s = step(a) + step(b);
    return clamp(s, 0, 99);
}

int walk(int x, int n) {
    for (int i = 0; i < n; ++i)
        x = mix(x, i);
    return x;
}

int far_apart(int x) {
    x = step(x);
    /* 5,000 bytes without line rows: the record before them keeps an
       unknown end under the 4,096-byte gap limit. */
    __asm__ volatile(".skip 5000");
    return clamp(x, 1, 50);
}
