/* Supplies the b_x term of main's sum, without static data. */
int b_x(void) { return 2; }
