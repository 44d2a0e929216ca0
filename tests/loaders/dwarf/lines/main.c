/* The main unit of the line tests: rows of its own and of a header. */
#include "twice.h"

int counter;

int step(int a) {
    int b = twice(a);
    if (b > 10)
        b -= 3;
    return b + 1;
}

int main(void) {
    for (int i = 0; i < 4; ++i)
        counter += step(i);
    return counter;
}
