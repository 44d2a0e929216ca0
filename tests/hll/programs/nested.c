/* A GNU C nested function called from a deeper frame of its own enclosing
   function: the nearest `outer` frame on the stack is not the one `inner`
   belongs to; only the static link names that one. */
int sink;

/* The trampoline set-up code of libgcc calls abort() on a bad size. */
void abort(void) {
    for (;;) {
    }
}

int outer(int level, int (*f)(int)) {
    int scale = level * 10 + 3;
    int inner(int k) {
        int t = k + scale;
        sink = t;
        return t;
    }
    if (level == 0) return f ? f(1) : 0;
    return outer(level - 1, level == 2 ? inner : f);
}

int main(void) { return outer(2, 0) == 0; }
