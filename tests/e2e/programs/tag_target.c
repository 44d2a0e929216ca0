/* Data.TAG with /Parameter: scale() is tagged at its entry, where its two
   parameters are still in r3 and r4; the stub stores them into the slots
   after the tag address before scale() goes on. */
volatile int result;

__attribute__((noinline)) int scale(int value, int factor) { return value * factor + 1; }

void _start(void) {
    result = scale(6, 7);
    for (;;) {
    }
}
