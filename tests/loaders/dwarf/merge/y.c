/* Supplies the y_func term that merge/main.c adds to its result. */
int y_func(void) { return 9; }
