/* Code included by wrapper.h. */
int body(int x) {
    return x - 7;
}
