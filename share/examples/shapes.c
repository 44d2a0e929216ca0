/* shapes.c - a shape's area and a recursion. */
#include "shapes.h"

int area(const struct rect *r)
{
    int a = r->width * r->height;
    return a;
}

unsigned factorial(unsigned n)
{
    if (n <= 1)
        return 1;
    return n * factorial(n - 1);
}
