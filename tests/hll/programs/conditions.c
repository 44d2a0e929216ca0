/* A loop for run conditions: a breakpoint in its body (the line marked
   LOOP) stops once per turn, and the global x is written every third turn
   (the line marked WRITE). After the loop, halt() runs where the loop's
   counter is out of scope. */
#define CALLED __attribute__((noinline, used))

volatile int x;
int total;
struct big {
    int w[50];
} big_one; /* too large for a change condition */

CALLED void halt(void) { total += 1; }

CALLED int run_loop(int n) {
    int i;
    for (i = 0; i < n; ++i) {
        total += i; /* LOOP */
        if (i % 3 == 2)
            x = x + i; /* WRITE */
    }
    return total;
}

int main(void) {
    run_loop(12);
    halt();
    return 0;
}
