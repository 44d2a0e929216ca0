/* A small sensor pipeline as an engineer would debug it: structs in a
   linked list, an array of function pointers, a switch, floats, recursion,
   statics and a string. Built freestanding at 0x10000; _start ends in the
   exit system call so that the same program runs under qemu-ppc (exit
   code 173). Optimised, walk() and classify() are inlined into main(). */
struct sample {
    int id;
    float value;
    unsigned char flags;
    struct sample *next;
};

typedef int (*filter_fn)(const struct sample *s);

struct sample pool[6];
struct sample *head;
int counts[4] = {1, 2, 3, 4};
volatile int total;
static int calls;
const char banner[] = "sensor v1";
double scale = 2.5;

static int keep_even(const struct sample *s) { calls++; return (s->id & 1) == 0; }
static int keep_big(const struct sample *s) { calls++; return s->value > 3.0f; }

filter_fn filters[2] = {keep_even, keep_big};

int classify(int v)
{
    switch (v) {
    case 0: return 10;
    case 1: return 20;
    case 2: return 30;
    case 3: return 40;
    case 5: return 60;
    default: return -1;
    }
}

int fib(int n)
{
    if (n < 2)
        return n;
    return fib(n - 1) + fib(n - 2);
}

void build(int n)
{
    int i;
    head = 0;
    for (i = 0; i < n; i++) {
        struct sample *s = &pool[i];
        s->id = i;
        s->value = (float)i * 1.5f;
        s->flags = (unsigned char)(i * 3);
        s->next = head;
        head = s;
    }
}

int walk(filter_fn f)
{
    int n = 0;
    struct sample *p;
    for (p = head; p; p = p->next) {
        if (f(p))
            n++;
    }
    return n;
}

float average(void)
{
    float sum = 0.0f;
    int n = 0;
    struct sample *p = head;
    while (p) {
        sum += p->value;
        n++;
        p = p->next;
    }
    return n ? sum / n : 0.0f;
}

int main(void)
{
    int r = 0;
    int k;
    float avg;
    build(6);
    for (k = 0; k < 2; k++)
        r += walk(filters[k]);
    avg = average();
    total = r + classify(counts[2] - 1) + fib(7);
    total += (int)(avg * scale) + banner[0];
    return total;
}

void _start(void)
{
    int r = main();
    __asm__ volatile("mr 3,%0\n\t.globl done\ndone:\n\tli 0,1\n\tsc" : : "r"(r) : "r0", "r3");
    for (;;) {
    }
}
