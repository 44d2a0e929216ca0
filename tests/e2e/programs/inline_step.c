/* An inlined helper inside a line of leaf that also makes a call
   (stepping cases). */
int y;
static inline __attribute__((always_inline)) int twice_in(int v)
{
    return v * 2;
}
__attribute__((noinline)) int add_three(int v)
{
    return v + 3;
}
int leaf(int x)
{
    y = add_three(x) + twice_in(x);
    y = y + 1;
    return y;
}
void _start(void) { for (;;) leaf(2); }
