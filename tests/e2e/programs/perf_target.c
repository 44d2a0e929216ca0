/* The PERF target: busy() runs twenty times as long as light(); phase
   tells which of them runs. Built freestanding at 0x10000. */
volatile unsigned sink;
volatile unsigned phase;

__attribute__((noinline)) void busy(void) {
    phase = 1;
    for (unsigned i = 0; i < 2000; i++) sink += i;
}

__attribute__((noinline)) void light(void) {
    phase = 2;
    for (unsigned i = 0; i < 100; i++) sink += i;
}

void _start(void) {
    for (;;) {
        busy();
        light();
    }
}
