/* A program whose stabs cover the reader's main records. */
typedef unsigned int u32;
struct point { int x; int y; };
union word { u32 whole; unsigned char bytes[4]; };
enum colour { red, green = 5, blue = -1 };
struct flags { unsigned a : 3; unsigned b : 5; int c; };
struct node { struct node *next; double weight; };

struct point origin = { 1, 2 };
union word w;
enum colour paint = green;
struct flags fl;
struct node head;
static int counter;
int table[10];
const char *name = "x";

static int helper(int v)
{
    /* calls keeps its value between calls, so the first call returns v + 1. */
    static int calls;
    calls++;
    return v + calls;
}

double scale(double d, int n)
{
    double r = d;
    int i;
    for (i = 0; i < n; i++) {
        double t = r * 2.0;
        r = t;
    }
    return r;
}

int sum(struct point *p)
{
    int s = p->x;
    {
        int inner = p->y;
        s += inner;
    }
    return s + helper(counter);
}

void _start(void)
{
    /* counter is still 0 when sum reads it: 1 + 2 + helper(0) gives 4. scale doubles 1.5 twice to
       6, green adds 5 and the zeroed globals add nothing, so counter ends at 15. */
    counter = sum(&origin) + table[3] + (int)scale(1.5, 2) + paint + fl.c + (int)head.weight + w.bytes[1];
    for (;;)
        ;
}
