// Classes for C++ expressions: a base chain with a virtual base, virtual
// and overloaded methods, a static member, an anonymous union, pointers
// to members and operator functions.
#define CALLED __attribute__((noinline, used))

struct Base {
    int x;
    int bx;
    static int count;
    CALLED virtual int vf() { return 1 + x; }
    CALLED int f(int v) { return v + 100; }
    CALLED int f(char c) { return c + 200; }
};
int Base::count = 42;

struct Left : virtual Base {
    int lx;
    CALLED int vf() override { return 10 + lx; }
};

struct Right : virtual Base {
    int rx;
};

struct Derived : Left, Right {
    int x;
    int dy;
    union {
        int u;
        short us;
    };
    CALLED int vf() override { return 20 + dy; }
    CALLED int twice(int v) { return 2 * v + dy; }
};

// Operator functions: members taking a reference, an int, nothing; a
// compound assignment returning a reference; prefix and postfix forms.
struct Vec {
    int a;
    int b;
    CALLED Vec operator+(const Vec& o) const { return Vec{a + o.a, b + o.b}; }
    CALLED int operator*(int k) const { return a * k + b; }
    CALLED bool operator==(const Vec& o) const { return a == o.a && b == o.b; }
    CALLED bool operator<(const Vec& o) const { return a < o.a; }
    CALLED int operator[](int i) const { return i ? b : a; }
    CALLED int operator-() const { return -a - b; }
    CALLED bool operator!() const { return a == 0; }
    CALLED Vec& operator+=(int k) {
        a += k;
        return *this;
    }
    CALLED int operator++() { return ++b; }
    CALLED int operator++(int) { return a++; }
};

// A destructor called by name (obj.~Counted()): it adds n to destroyed.
int destroyed;
struct Counted {
    int n;
    CALLED ~Counted() { destroyed += n; }
};
// Storage without a static destructor (there is no start-up library).
alignas(Counted) char counted_storage[sizeof(Counted)];
Counted* counted = reinterpret_cast<Counted*>(counted_storage);

// Overloads that differ in their result: &Pick::half where a pointer of
// one of the two types is expected picks that overload.
struct Pick {
    int base;
    CALLED short half(short v) { return short(v / 2 + base); }
    CALLED long half(long v) { return v * 2 + base; }
};
Pick picker = {1};
short (Pick::*pick_short)(short) = nullptr;
long (Pick::*pick_long)(long) = nullptr;

Vec va = {3, 4};
Vec vb = {10, 20};
Derived obj;
Left left_only;
Base* as_base = &obj;
// A pointer of the second base's type, inside the Derived object.
Right* as_right = &obj;
int Derived::*pm = &Derived::dy;
int (Derived::*pmf)(int) = &Derived::twice;
int (Base::*pvf)() = &Base::vf;
volatile int sink;

CALLED void halt() { sink = 1; }

// No start-up library: main runs the global constructors itself.
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

int main() {
    for (void (**c)() = __init_array_start; c < __init_array_end; ++c) (*c)();
    obj.Base::x = 3;
    obj.bx = 4;
    obj.lx = 5;
    obj.rx = 6;
    obj.x = 7;
    obj.dy = 8;
    obj.u = 0x10002;
    left_only.lx = 9;
    left_only.x = 11;
    counted->n = 5;
    halt();
    sink = obj.vf() + as_base->vf() + obj.f(1) + obj.f('c') + (obj.*pmf)(2) + obj.*pm + (obj.*pvf)() + left_only.vf() + (va + vb).a +
           (va * 2) + (va == vb) + (va < vb) + va[1] + -va + !va + (va += 1).a + ++va + va++;
    sink = picker.half(short(8)) + int(picker.half(8L));
    counted->~Counted();
    return 0;
}
