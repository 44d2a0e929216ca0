/* Integer work a compiler turns into opcode-31 code: divisions and
   remainders, multiplications (high words too), shifts of every kind,
   byte and halfword accesses through pointers, a jump table, string copies. */
typedef unsigned int u32;
typedef unsigned long long u64;

static volatile u32 sink[64];
static char text[] = "The quick brown fox jumps over the lazy dog";
static char copy[64];

static u32 crc32(const char* p, int n) {
    u32 c = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        c ^= (unsigned char)p[i];
        /* Negating the unsigned low bit makes a mask: 1 becomes 0xFFFFFFFF and folds the
           polynomial in, while 0 stays 0 and leaves a plain shift. */
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & -(c & 1));
    }
    return ~c;
}

static int classify(int x) {
    /* In two's complement x & 7 lies in 0 to 7 for negative x as well, so -1 gives 7 and takes the
       default branch. */
    switch (x & 7) {
    case 0: return x * 3;
    case 1: return x / 7;
    case 2: return x % 11;
    case 3: return x << 3;
    case 4: return x >> 2;
    case 5: return -x;
    case 6: return x ^ 0x55;
    default: return x | 0x100;
    }
}

static void sort(int* a, int n) {
    for (int i = 1; i < n; ++i) {
        int v = a[i], j = i - 1;
        while (j >= 0 && a[j] > v) { a[j + 1] = a[j]; --j; }
        a[j + 1] = v;
    }
}

int main(void) {
    int values[16];
    u32 seed = 12345;
    for (int i = 0; i < 16; ++i) {
        seed = seed * 1103515245u + 12345u;
        /* seed >> 8 is at most 0xFFFFFF, so the values lie between -0x400000 and 0xBFFFFF and both
           signs can reach classify. */
        values[i] = (int)(seed >> 8) - 0x400000;
    }
    sort(values, 16);
    for (int i = 0; i < 16; ++i) sink[i] = (u32)classify(values[i]);
    u64 wide = (u64)seed * 0x9E3779B9u;
    sink[16] = (u32)(wide >> 32);
    sink[17] = (u32)values[3] / 13u;
    sink[18] = (u32)((long long)values[5] * values[6] >> 32);
    int n = 0;
    while (text[n]) { copy[n] = text[n]; ++n; }
    copy[n] = 0;
    sink[19] = crc32(copy, n);
    unsigned short* h = (unsigned short*)(copy + 2);
    sink[20] = h[3] + h[5];
    /* The | 1 keeps the argument non-zero, because __builtin_clz is undefined for 0. */
    sink[21] = (u32)__builtin_clz(sink[19] | 1);
    return 0;
}
