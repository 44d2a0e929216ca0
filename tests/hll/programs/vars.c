/* Fixture of the expression tests: globals of the common C shapes, a
   function with arguments and locals, and macros for the -g3 build. */
#define MAX(a, b) ((a) > (b) ? (a) : (b))
#define SQ(x) ((x) * (x))
#define TWICE(y) (SQ(y) + SQ(y))
#define LIMIT 10
#define stdin stdin

struct point {
    int x;
    int y;
};

struct node {
    int value;
    struct node *next;
    struct point at;
};

typedef struct point point_t;
enum color { RED, GREEN, BLUE };
union word {
    unsigned int u;
    unsigned char b[4];
};

int counter;
int table[LIMIT];
long big;
unsigned short flags;
char text[16] = "hello";
struct point origin;
struct node list[3];
struct node *head;
point_t corner;
enum color paint;
union word w;
double ratio;
int (*handler)(int, int);

int add(int a, int b) {
    int sum = a + b;
    return MAX(sum, SQ(a));
}

int main(void) {
    head = &list[0];
    list[0].next = &list[1];
    handler = add;
    counter = handler(1, 2) + TWICE(2);
    return counter;
}

/* The entry: registers cleared so every reference CPU starts alike, a
   static stack with a zero back chain, main, then exit. */
static char stack[8192] __attribute__((aligned(16)));
char *const stack_top = stack + sizeof stack - 16;

__asm__(
    ".globl _start\n"
    "_start:\n"
    "  li 0,0\n li 2,0\n li 3,0\n li 4,0\n li 5,0\n li 6,0\n li 7,0\n li 8,0\n"
    "  li 9,0\n li 10,0\n li 11,0\n li 12,0\n li 13,0\n li 14,0\n li 15,0\n li 16,0\n"
    "  li 17,0\n li 18,0\n li 19,0\n li 20,0\n li 21,0\n li 22,0\n li 23,0\n li 24,0\n"
    "  li 25,0\n li 26,0\n li 27,0\n li 28,0\n li 29,0\n li 30,0\n li 31,0\n"
    "  mtcrf 0xff,0\n mtxer 0\n mtctr 0\n"
    "  lis 1,stack_top@ha\n lwz 1,stack_top@l(1)\n"
    "  stw 0,0(1)\n"
    "  bl main\n"
    "  li 0,1\n sc\n");
