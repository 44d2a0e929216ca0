/* Built twice (PART 1 and 2): two units of one name. */
#if PART == 1
int one(void) { return 1; }
#else
int two(void) { return 2; }
#endif
