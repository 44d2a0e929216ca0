/* A small program for the list windows: calls, loops, a switch with a
   jump table and floating point. Built at test time with the cross
   compiler; nothing here runs on the host. */
volatile int sink;
volatile double fsink;

static int __attribute__((noinline)) classify(int v) {
    switch (v & 7) {
        case 0: return 11;
        case 1: return 23;
        case 2: return 37;
        case 3: return 41;
        case 4: return 53;
        case 5: return 67;
        default: return -1;
    }
}

double __attribute__((noinline)) scale(double x, int n) {
    double acc = 0.0;
    for (int i = 0; i < n; ++i) acc = acc * 0.5 + x / (i + 1);
    return acc;
}

int __attribute__((noinline)) sum_to(int n) {
    int s = 0;
    for (int i = 1; i <= n; ++i) s += classify(i);
    return s;
}

int main(void) {
    int total = 0;
    for (int k = 0; k < 3; ++k) total += sum_to(k + 4);
    sink = total;
    fsink = scale(2.5, total & 15);
    return 0;
}

void _start(void) {
    main();
    for (;;) {
    }
}
