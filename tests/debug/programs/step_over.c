/* Stepping target: main's lines each call, assign or branch once, so that
   every line has one line-table row at -O0. middle is a non-leaf function
   (frame, LR saved); two_ret is an assembler leaf with two blr. */
volatile int total;

int two_ret(int x);
__asm__(".text\n"
        ".globl two_ret\n"
        ".type two_ret, @function\n"
        "two_ret:\n"
        "    cmpwi r3, 0\n"
        "    beq 1f\n"
        "    li r3, 7\n"
        "    blr\n"
        "1:  li r3, 9\n"
        "    blr\n"
        ".size two_ret, .-two_ret\n");

__attribute__((noinline)) int leaf(int x) { return x * 3 + 1; }

__attribute__((noinline)) int middle(int x) {
    int y = leaf(x);
    y = y + two_ret(x & 1);
    return y;
}

int main(void) {
    int a = 1;
    int b = middle(a);
    if (b < 100)
        b = b + 3;
    else
        b = 0;
    total = b;
    b = middle(b);
    b = b + 1;
    return total;
}
