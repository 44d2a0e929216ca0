/* A second unit that uses the same header. */
#include "twice.h"

int other(int v) {
    return twice(v) + twice(v + 1);
}
