/* Data.TAG with /Parameter: scale() is tagged at its entry, where its two
   parameters are still in r3 and r4, and at its return, where r3 holds the
   result; the stubs store them into the slots after the tag address. */
volatile int result;

__attribute__((noinline)) int scale(int value, int factor) { return value * factor + 1; }

void _start(void) {
    result = scale(6, 7);
    for (;;) {
    }
}
