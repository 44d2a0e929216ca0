/* Double arguments for the FPU window: at leaf's entry F1-F4 hold the four
   arguments of the call, computed in main so that the FPU has worked. */
volatile double sink;
volatile double seed = 0.75;

__attribute__((noinline)) double leaf(double a, double b, double c, double d) {
    sink = a;
    return a * b + c / d;
}

int main(void) {
    double x = seed * 2.0;
    double y = x - 3.75;
    double z = y / 3.0;
    return (int)leaf(x, y, z, x * y * z);
}
