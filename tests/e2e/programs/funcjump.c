/* A known call graph with a jump (function analysis cases): leaf() is
   called from main() and from middle(), fact() recurses four levels deep,
   and vector() is entered by calls but leaves by a plain branch into
   handler(), the way an exception vector branches to its handler: handler()
   returns straight to vector()'s caller. Calls in one run: main 1, leaf 2,
   middle 1, fact 4, vector 2, handler 2 (each entered by that branch).
   The program's phase (an enumeration) and the letter leaf() writes are
   the variables its state charts show. Built freestanding at 0x10000;
   _start ends in the exit system call (label "done") so that the same
   program runs under qemu-ppc. */
enum phase { idle, calling, recursing, jumping };
volatile int sink;
volatile enum phase phase;
volatile char letter;

__attribute__((noinline)) int leaf(int x) {
    sink = x;
    letter = (char)('A' + x);
    return x + 1;
}

__attribute__((noinline)) int middle(int x) { return leaf(x) * 2; }

__attribute__((noinline)) int fact(int n) { return n <= 1 ? 1 : n * fact(n - 1); }

__attribute__((noinline)) int handler(int x) {
    sink = x;
    return x + 3;
}

/* Optimised on its own so that the call becomes a branch (a sibling call). */
__attribute__((noinline, optimize("O2", "optimize-sibling-calls"))) int vector(int x) { return handler(x + 1); }

__attribute__((noinline)) int main(void) {
    phase = calling;
    int a = leaf(1);
    a += middle(2);
    phase = recursing;
    a += fact(4);
    phase = jumping;
    a += vector(5);
    a += vector(a);
    phase = idle;
    sink = a;
    return a;
}

#include "freestanding.h"
FREESTANDING_START_EXIT()
