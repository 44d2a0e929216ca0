/* Returns a file-local variable, so a_x depends on static data. */
static int which = 1;
int a_x(void) { return which; }
