/* Breakpoint target: main calls callee five times; callee counts its calls
   in a global and calls leaf. The tests break at the bl to leaf inside
   callee (its argument in r3, main's return address in LR) and watch the
   counter for a data value. */
volatile int counter;
volatile int result;

__attribute__((noinline)) int leaf(int x) { return x * 3 + 1; }

__attribute__((noinline)) int callee(int x) {
    counter = counter + 1;
    return leaf(x) + 2;
}

int main(void) {
    int sum = 0;
    for (int i = 1; i <= 5; ++i) sum += callee(i);
    result = sum;
    return sum;
}
