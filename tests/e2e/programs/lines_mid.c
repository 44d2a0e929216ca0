/* Loops on leaf(2); the prototype lets _start precede leaf's definition. */
int y;
int leaf(int x);
void _start(void) { for (;;) leaf(2); }
#include "helper.h"
int leaf(int x)
{
    y = twice(x);
    y = y + 1;
    return y;
}
