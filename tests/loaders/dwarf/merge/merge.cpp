// The symbol merge's C++ program: overloads, templates, constructors and
// classes with a virtual base; functions named by their linkage names.
struct Base {
    virtual int vf() { return x; }
    int x = 1;
};
struct Mid : virtual Base {
    int m = 2;
};
struct Derived : Mid {
    explicit Derived(int v) : d(v) {}
    int vf() override { return d; }
    int d;
};

// Its table pointer comes from its first base: no own one at offset 0.
struct Poly {
    virtual int pv() { return 7; }
};
struct Both : Poly, virtual Base {
    int b = 6;
};
typedef Mid MidAlias;
typedef unsigned int Count;
typedef Count Tally;

int over(int a) { return a; }
int over(double a) { return int(a); }
template <class T>
T twice(T v) {
    return v + v;
}
static int file_counter = 4;

int main() {
    Derived d(3);
    Base* b = &d;
    Both both;
    MidAlias alias;
    Tally tally = 2;
    return over(1) + over(2.0) + twice(4) + int(twice<long>(5)) + b->vf() + file_counter + d.m + both.b + both.x +
           alias.m + int(tally);
}
