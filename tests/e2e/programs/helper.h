/* helper.h */
static int twice(int v)
{
    /* The callers in lines.c and lines_mid.c pass 2, giving 4. */
    return v * 2;
}
