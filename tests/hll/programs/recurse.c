/* A recursion for the stack unwinder: main -> descend(DEPTH) -> ... ->
   descend(0) -> bottom, a leaf. descend keeps n across its call, so at -O1
   it lives in a saved callee register (r31); at -O0 r31 is the frame
   pointer. */
#ifndef DEPTH
#define DEPTH 5
#endif

volatile int sink;

__attribute__((noinline)) int bottom(int n) {
    sink = n;
    return n * 3;
}

__attribute__((noinline)) int descend(int n) {
    int r;
    if (n > 0)
        r = descend(n - 1) + n;
    else
        r = bottom(n + 7);
    sink += r;
    return r;
}

int main(void) {
    return descend(DEPTH) & 0x7F;
}
