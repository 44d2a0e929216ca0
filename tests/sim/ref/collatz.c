/* A small C program for the reference routes: compiled bare-metal with the
   cross compiler, started by the harness's own _start. */
static unsigned collatz_steps(unsigned n) {
    unsigned steps = 0;
    while (n != 1) {
        n = (n & 1) ? 3 * n + 1 : n >> 1;
        ++steps;
    }
    return steps;
}

volatile unsigned result;

int main(void) {
    unsigned total = 0;
    for (unsigned i = 1; i < 12; ++i) total += collatz_steps(i) << (i & 3);
    result = total;
    return 0;
}
