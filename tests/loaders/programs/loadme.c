/* A program for the loader tests: functions, initialised and zeroed data,
   read-only data, local and global symbols of several sizes, and a start
   that calls main and ends with a system call. */
__asm__(".section .text.start,\"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        "    bl main\n"
        "    li 0,1\n"
        "    li 3,0\n"
        "    sc\n"
        ".previous\n");

struct pair {
    int a;
    short b;
};

int counter = 5;
unsigned char small_table[3] = {1, 2, 3};
struct pair pairs[4] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
const char greeting[] = "hello, loader";
static int hidden_state = 42;
int zeroed[16];
static double scale = 2.5;

static int twice(int x) { return 2 * x + hidden_state; }

int accumulate(int n) {
    int s = 0;
    for (int i = 0; i < n; ++i) s += twice(i) + pairs[i & 3].a;
    return s;
}

int main(void) {
    counter += accumulate(10) + greeting[1] + small_table[2];
    zeroed[3] = counter;
    scale *= 2;
    return 0;
}
