/* A global written in a loop, for the on-chip comparators: step() stores
   3 * i into `counter` for i = 1 .. 20, after adding i to `total`. */
volatile unsigned int counter;
unsigned int total;

__attribute__((noinline)) void step(unsigned int i) {
    total += i;
    counter = i * 3;
}

int main(void) {
    for (unsigned int i = 1; i <= 20; ++i) step(i);
    return 0;
}
