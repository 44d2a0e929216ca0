/* Floating point a compiler turns into FPU code, on values whose results
   are exact: conversions between int and double, sums and products of
   dyadic numbers, a polynomial by Horner's rule (fused multiply-add),
   comparisons, absolute values, single precision.
   The conversions to int take non-negative values just computed: the high
   word of fctiwz's result and FPRF after it are undefined on the processor
   (the divergence list's fctiw_high_word and fprf_select_convert rows). */
static volatile double dsink[32];
static volatile int isink[32];
static volatile float fsink[8];

static double poly(double x) {
    static const double c[] = {0.5, -1.25, 3.0, 0.125, -2.0};
    double r = 0;
    for (int i = 0; i < 5; ++i) r = r * x + c[i];
    return r;
}

int main(void) {
    double acc = 0;
    for (int i = -8; i <= 8; ++i) {
        double x = (double)i / 4;
        double y = poly(x);
        acc += y;
        dsink[i + 8] = y;
        isink[i + 8] = (int)(y * y * 64);
    }
    dsink[17] = acc;
    double m = dsink[0];
    for (int i = 1; i < 17; ++i)
        if (dsink[i] > m) m = dsink[i];
    dsink[18] = m;
    dsink[19] = __builtin_fabs(dsink[3]) - dsink[4];
    dsink[20] = -dsink[5] * 0.75;
    unsigned u = 3000000000u;
    dsink[21] = (double)u;
    float f = 1.5f;
    for (int i = 0; i < 4; ++i) {
        f = f * 2.5f + 0.25f;
        fsink[i] = f;
    }
    isink[17] = (int)f;
    isink[18] = dsink[2] < dsink[3];
    return 0;
}
