/*
 * Calls leaf(2) forever; each pass leaves y at 5.
 */
#include "helper.h"
int y;
int leaf(int x)
{
    y = twice(x);
    y = y + 1;
    return y;
}
void _start(void) { for (;;) leaf(2); }
