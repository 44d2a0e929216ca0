/* Locals held in registers at -O1: their DWARF locations are location
   lists naming a register or a register pair. The function is kept apart
   and fed from volatile globals so the values are live at ksx_stop. */
volatile int seed = 1234;
volatile long long wide_seed = 0x0123456789abcdefLL;
volatile int sink;

__attribute__((noinline)) int touch(int v) {
    sink = v;
    return v + 1;
}

/* Five members kept apart in registers: a location in five pieces, which
   the loader stores as a list of its own. */
struct five {
    int p, q, r, s, t;
};
/* Assigned to it whole by the debugger. */
struct five spare = {7, 8, 9, 10, 11};

__attribute__((noinline)) int held(int a, int b) {
    int count = a * 3 + b;
    unsigned mask = (unsigned)a ^ 0xf0f0f0f0u;
    short small = (short)(b - a);
    char letter = (char)('A' + (a & 7));
    long long wide = wide_seed + a;
    unsigned long long uwide = (unsigned long long)wide * 3u;
    struct five split = {a + 1, b * 2, a ^ b, a - b, a * b};
    count += touch(count);
    split.r += touch(split.p);
    __asm__ volatile(".globl ksx_stop\nksx_stop:" : : "r"(count), "r"(mask), "r"(small), "r"(letter), "r"(wide),
                     "r"(uwide), "r"(split.p), "r"(split.q), "r"(split.r), "r"(split.s), "r"(split.t));
    return count + (int)mask + small + letter + (int)(wide >> 7) + (int)(uwide >> 3) + split.p + split.q + split.r +
           split.s + split.t;
}

int main(void) {
    return held(seed, 35);
}

static char stack[8192] __attribute__((aligned(16)));
char *const stack_top = stack + sizeof stack - 16;

__asm__(
    ".text\n"
    ".globl _start\n"
    "_start:\n"
    "  li 0,0\n"
    "  lis 1,stack_top@ha\n lwz 1,stack_top@l(1)\n"
    "  stw 0,0(1)\n"
    "  bl main\n"
    "  li 0,1\n sc\n");
