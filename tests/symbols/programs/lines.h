/* Small helpers inlined into both modules, so that their line rows share
   addresses with the rows of the module that uses them. */
static inline int step(int x) {
    if (x & 1)
        return 3 * x + 1;
    return x / 2;
}

static inline int clamp(int x, int lo, int hi) {
    return x < lo ? lo : x > hi ? hi : x;
}
