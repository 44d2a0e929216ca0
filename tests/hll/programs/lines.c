/* Line references in a unit whose line table holds a header's code: the
   header is included before the unit's own functions (PLACE 0), between
   them (1) or after them (2). */
#if PLACE == 0
#include "lines.h"
#endif
static int twice(int v);
static int plus3(int v);

volatile int y;
int count;

__attribute__((noinline)) int leaf(int x)
{
    y = twice(x);
    y = y + 1;
    count = count + plus3(y);
    return y;
}
#if PLACE == 1
#include "lines.h"
#endif

int main(void)
{
    int i;
    for (i = 1; i <= 3; i++)
        count += leaf(i) + twice(i);
    return count & 0x7F;
}
#if PLACE == 2
#include "lines.h"
#endif
