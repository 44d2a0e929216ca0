/* shapes.h - the example program's shapes (see README, "Debugging a program"). */
#ifndef SHAPES_H
#define SHAPES_H

struct point {
    int x;
    int y;
};

struct rect {
    struct point corner;
    int width;
    int height;
};

/* The sum of the areas; main's loop adds to it. */
extern int total_area;

int area(const struct rect *r);
unsigned factorial(unsigned n);

#endif
