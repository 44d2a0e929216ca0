/* Fixture of the Var table and chain windows: arrays with runs of equal
   elements, markers into them, and linked lists (null-terminated,
   circular, linked by an integer, and one whose link is 8 bytes). */
struct point {
    int x;
    int y;
};

struct node {
    int value;
    struct node *next;
};

struct ilink {
    int value;
    unsigned int next;
};

struct wide {
    int value;
    long long next;
};

int same[1000] = {[0 ... 999] = 7};
int table[10] = {0, 11, 22, 33, 44, 55, 66, 77, 88, 99};
int runs[8] = {1, 1, 1, 2, 2, 3, 3, 3};
struct point pts[3] = {{1, 2}, {30, 40}, {500, 600}};
int five = 5;
int *third = &table[2];
char *inside = (char *)&runs[4] + 2;
int two = 2;

struct node lone = {1, 0};
struct node list[3] = {{10, &list[1]}, {20, &list[2]}, {30, 0}};
struct node ring[3] = {{1, &ring[1]}, {2, &ring[2]}, {3, &ring[0]}};
struct node *second = &list[1];
struct ilink ilist[3];
struct wide wlist[2] = {{1, 0}, {2, 0}};

int leaf(int a) {
    register int kept __asm__("r14") = a * 3;
    ilist[0].value = 100;
    ilist[0].next = (unsigned int)&ilist[1];
    ilist[1].value = 200;
    ilist[1].next = (unsigned int)&ilist[2];
    ilist[2].value = 300;
    ilist[2].next = 0;
    __asm__ volatile(".globl ksx_stop\nksx_stop:" : : "r"(kept));
    return a + ilist[2].value + kept;
}

int main(void) {
    return leaf(1);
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
