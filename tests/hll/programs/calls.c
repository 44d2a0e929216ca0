/* Functions that expressions call on the target: nine register and stack
   arguments, 64-bit arguments kept in globals, a double, a structure
   result, a string argument and one that a breakpoint stops. */
#define CALLED __attribute__((noinline, used))

int g_a;
long long g_x, g_y;
struct triple {
    int a;
    int b;
    double c;
};
volatile int sink;

CALLED int sum9(int a, int b, int c, int d, int e, int f, int g, int h, int i) {
    return a + b + c + d + e + f + g + h + i;
}

CALLED long long keep(int a, long long x, long long y, int z) {
    g_x = x;
    g_y = y;
    g_a = a * 10 + z;
    return x - y;
}

CALLED double scale(double v, int k) { return v * k + 0.25; }

CALLED struct triple make(int a, int b) {
    struct triple t;
    t.a = a;
    t.b = b;
    t.c = a * 1.5 + b;
    return t;
}

CALLED int length(const char *s) {
    int n = 0;
    while (s[n]) ++n;
    return n;
}

CALLED int trapped(int v) { return v * 3 + 1; }

CALLED void halt(void) { sink = 1; }

int main(void) {
    halt();
    sink = sum9(1, 2, 3, 4, 5, 6, 7, 8, 9) + (int)keep(1, 2, 3, 4) + (int)scale(1.0, 2) + make(1, 2).a +
           length("x") + trapped(1);
    return 0;
}
