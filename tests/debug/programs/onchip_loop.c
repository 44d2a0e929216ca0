/* A global written in a loop, for the on-chip comparators: step() adds i to
   `total`, then stores 3 * i into `counter`, for i = 1 .. 20. Each global
   has a double word of its own (the 6xx data comparator watches one). */
volatile unsigned int counter __attribute__((aligned(8)));
unsigned int total __attribute__((aligned(8)));

__attribute__((noinline)) void step(unsigned int i) {
    total += i;
    counter = i * 3;
}

int main(void) {
    for (unsigned int i = 1; i <= 20; ++i) step(i);
    return 0;
}
