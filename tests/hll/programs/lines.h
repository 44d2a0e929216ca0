/* A header whose code lands in the line table of the unit that includes
   it: a static function (inlined at -O2) and one that stays a call. */
static int twice(int v)
{
    int r = v * 2;
    return r;
}

static __attribute__((noinline)) int plus3(int v)
{
    return v + 3;
}
