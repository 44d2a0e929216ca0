/* demo.c - the example program: a loop over shapes, then a recursion. */
#include "shapes.h"

int total_area;
unsigned result;

static struct rect shapes[4] = {
    { { 0, 0 }, 2, 3 },
    { { 5, 1 }, 4, 4 },
    { { 2, 7 }, 10, 1 },
    { { 8, 8 }, 3, 5 },
};

int main(void)
{
    int i;

    for (i = 0; i < 4; i++) {
        struct rect *r = &shapes[i];
        total_area += area(r);
    }
    result = factorial(5);
    return total_area;
}
