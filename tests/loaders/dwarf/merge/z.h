/* A unit whose name is a header's. */
int zh(void) { return 4; }
