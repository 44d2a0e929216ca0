/* The context-tracking target: a loop calls add() and keeps the running
   sum in the global total; the program ends in done(). Built at 0x10000,
   without optimisation, so every step of the loop is in memory. */
int total;

__attribute__((noinline)) int add(int sum, int step) {
    int next = sum + step;
    return next;
}

__attribute__((noinline)) void done(void) {
    for (;;) {
    }
}

void _start(void) {
    int i;
    for (i = 1; i <= 4; i++) {
        total = add(total, i);
    }
    done();
}
