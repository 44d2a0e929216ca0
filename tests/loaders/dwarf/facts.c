/* C program of the debug-information tests: structs, unions, enums, bit
   fields, a 2-D array, typedef chains, statics and locals. */
typedef unsigned int u32;
typedef u32 word;
typedef word count_t;

struct point {
    int x, y;
};

struct flags {
    unsigned a : 3;
    unsigned b : 5;
    int c : 7;
    unsigned char tail;
};

union either {
    int i;
    float f;
    unsigned char bytes[4];
};

enum colour { RED, GREEN = 5, BLUE = 200 };
/* MINUS needs a signed underlying type, unlike colour, whose values are all non-negative; ZERO is
   0 and PLUS is 1. */
enum sign { MINUS = -1, ZERO, PLUS };

struct node {
    struct node *next;
    struct point at;
    enum colour colour;
    count_t hits;
};

int grid[3][4];
struct node nodes[2];
union either shared;
struct flags bits;
static int hidden = 3;
const char *message = "facts";
volatile enum sign direction;

static int twice(int v) { return v * 2; }

/* rows may be at most 3, the first dimension of grid; 0 or less gives 0. */
int sum_grid(int rows) {
    int total = 0;
    for (int r = 0; r < rows; ++r) {
        int c;
        for (c = 0; c < 4; ++c) total += grid[r][c];
    }
    return total;
}

/* Stops at a null link or after limit nodes. The two nodes of _start still have x 0, so their hits
   stay 0 and the result is 2 + 3 = 5. */
count_t walk(struct node *n, word limit) {
    static int calls;
    count_t k = 0;
    ++calls;
    while (n && k < limit) {
        n->hits += twice(n->at.x);
        n = n->next;
        ++k;
    }
    return k + hidden;
}

void _start(void) {
    nodes[0].next = &nodes[1];
    bits.a = 1;
    shared.i = sum_grid(3);
    direction = PLUS;
    walk(nodes, 2);
    for (;;) {
    }
}
