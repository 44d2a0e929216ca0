// C++ program of the debug-information tests: bases, a virtual base,
// overloads, static members, a value template, member pointers, methods
// of every access.
struct Base {
    int id;
    virtual int kind() const { return 1; }
    static int made;
};
int Base::made = 0;

struct Left : virtual Base {
    short left;
};
struct Right : virtual Base {
    short right;
    int kind() const override { return 2; }
};
// Left and Right share one virtual Base here, so Right::kind is its single final overrider and
// Both needs none of its own.
struct Both : Left, Right {
    long both;
};

template <int N>
struct A {
    int cells[N];
    int size() const { return N; }
};

namespace shapes {
struct Box {
    int w, h;
    int area() const { return w * h; }
    int scaled(int f) const { return area() * f; }
};
int count = 7;
}  // namespace shapes

class Counter {
    int n;
protected:
    void bump() { ++n; }
public:
    int next() { bump(); return n; }
};

int overload(int v) { return v + 1; }
int overload(int v, int w) { return v + w; }
double overload(double v) { return v * 2; }

A<5> five;
Both both;
shapes::Box box = {2, 3};
Counter counter;
int shapes::Box::*member = &shapes::Box::h;
int (shapes::Box::*method)() const = &shapes::Box::area;

// The reference keeps the whole object, so kind is chosen by its dynamic type instead of being
// sliced to Base.
static int use(const Base& b) {
    int local = b.kind();
    return local + b.id;
}

extern "C" void _start() {
    // Argument count and type pick a different overload for each call: 2 + 5 + 3 = 10.
    int total = overload(1) + overload(2, 3) + int(overload(1.5));
    // member reads h, 3; method gives the area, 2 * 3 = 6; scaled(2) doubles that to 12.
    total += five.size() + use(both) + box.*member + (box.*method)() + box.scaled(2) + shapes::count + counter.next();
    Base::made = total;
    for (;;) {
    }
}
