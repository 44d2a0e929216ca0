/* An inline function whose rows lie in a header. */
static inline int twice(int x) {
    return x * 2;
}
