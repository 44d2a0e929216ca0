/* Defines one global int, zero at startup since nothing initialises it. */
int a;
