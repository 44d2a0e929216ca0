/* Fixture of the value tests: initialised globals of the basic C types,
   arrays, structs, unions, enums, bit-fields, floats and pointers, and a
   function whose locals hold known values at the label ksx_stop. */
struct point {
    int x;
    int y;
};

struct node {
    int value;
    struct node *next;
    struct point at;
    char name[6];
};

struct bits {
    int a : 3;
    unsigned int b : 32;
    unsigned long long c : 40;
    unsigned int d : 5;
    unsigned int e : 12;
};

union word {
    unsigned int u;
    unsigned char b[4];
    struct {
        unsigned short hi;
        unsigned short lo;
    };
};

enum color { RED, GREEN = 5, BLUE, CYAN = 5, MAGENTA = -2 };

typedef struct point point_t;

signed char sc = -5;
unsigned char uc = 200;
char ch = 'A';
short ss = -1234;
unsigned short us = 60000;
int si = -123456;
unsigned int ui = 4000000000u;
long sl = -7;
unsigned long ul = 0x89abcdefUL;
long long sll = -81985529216486895LL;
unsigned long long ull = 0xfedcba9876543210ULL;
float fl = 3.25f;
double db = -1234.5625;
float fneg = -0.1f;
double dbig = 1.0e300;
int table[10] = {0, 11, 22, 33, 44, 55, 66, 77, 88, 99};
short grid[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
char text[16] = "hello";
struct point origin = {3, -4};
point_t corner = {100, 200};
struct node list[3] = {
    {10, &list[1], {1, 2}, "one"},
    {20, &list[2], {3, 4}, "two"},
    {30, 0, {5, 6}, "three"},
};
struct node *head = &list[0];
struct bits flags = {-3, 0xdeadbeef, 0x123456789aULL, 17, 0xabc};
union word w = {0x11223344u};
enum color paint = BLUE;
enum color shade = MAGENTA;
int *ip = &table[4];
char *cp = text;
double ratios[3] = {0.5, -2.25, 1e-3};
int zero = 0;
int minint = -2147483647 - 1;

int leaf(int a, int b) {
    int sum = a + b;
    short half = (short)(sum / 2);
    double scaled = sum * 1.5;
    struct point p = {a, b};
    int arr[3] = {a, b, sum};
    __asm__ volatile(".globl ksx_stop\nksx_stop:");
    return sum + half + (int)scaled + p.x + arr[2];
}

int main(void) {
    return leaf(7, 35);
}

/* The entry: a static stack with a zero back chain, main, then exit. */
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
