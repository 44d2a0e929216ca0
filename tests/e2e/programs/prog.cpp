// Runs compute once on counter, stores the result back and then idles. Each pass adds both results
// of helper, so 3 gives 7 + 11 + 15 = 33.
struct point { int x; int y; };
struct base_a { int a; virtual int fa() { return a; } };
struct base_b { int b; };
struct derived : base_a, base_b { point where; int d; int fa() override { return d; } };
enum colour { red, green = 5, blue };
typedef unsigned int word;

int counter = 3;
static word hidden = 7;
derived shape;
colour paint = green;

static int helper(int value, int* out) {
    int twice = value * 2;
    *out = twice + hidden;
    return twice;
}

int compute(int n) {
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        int part = 0;
        sum += helper(i, &part);
        sum += part;
    }
    // Must precede fa(), which returns d: 33 + 33 makes 66.
    shape.d = sum;
    return sum + shape.fa();
}

extern "C" void _start() {
    counter = compute(counter);
    for (;;) {}
}
