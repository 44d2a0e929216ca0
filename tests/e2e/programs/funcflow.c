/* A known call graph for the function analysis cases: leaf() is called
   from main() and from middle(), fact() recurses four levels deep.
   Calls in one run: main 1, leaf 2, middle 1, fact 4. Built freestanding
   at 0x10000; _start ends in the exit system call (label "done") so that
   the same program runs under qemu-ppc. */
volatile int sink;

__attribute__((noinline)) int leaf(int x) {
    sink = x;
    return x + 1;
}

__attribute__((noinline)) int middle(int x) { return leaf(x) * 2; }

__attribute__((noinline)) int fact(int n) { return n <= 1 ? 1 : n * fact(n - 1); }

__attribute__((noinline)) int main(void) {
    int a = leaf(1);
    a += middle(2);
    a += fact(4);
    sink = a;
    return a;
}

#include "freestanding.h"
FREESTANDING_START_EXIT()
