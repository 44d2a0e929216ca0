/* The PERF sources target: work() calls cold() and then hot(), which runs
   twenty times as long; hot() lies at the highest address of the three,
   so a list sorted by ratio shows it first only when it was measured.
   Built freestanding at 0x10000. */
volatile unsigned sink;

__attribute__((noinline)) void cold(void) {
    for (unsigned i = 0; i < 100; i++) sink += i;
}

__attribute__((noinline)) void work(void);

__attribute__((noinline)) void hot(void) {
    for (unsigned i = 0; i < 2000; i++) sink += i;
}

__attribute__((noinline)) void work(void) {
    cold();
    hot();
}

void _start(void) {
    for (;;) work();
}
