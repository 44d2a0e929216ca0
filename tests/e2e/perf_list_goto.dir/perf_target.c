/* The PERF target: busy() runs twenty times as long as light(); phase
   tells which of them runs. perf.elf beside it is built by
   powerpc-linux-gnu-gcc -nostdlib -static -ffreestanding -O1 -g -mcpu=7400
   -Wl,-Ttext=0x10000 -Wl,-Tbss=0x11000 -Wl,--build-id=none
   -Wl,-z,max-page-size=0x100 -o perf.elf perf_target.c */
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
