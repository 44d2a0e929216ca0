// C++ classes whose stabs (g++ -gstabs+) carry base classes, members,
// methods and an operator.
struct Base {
    int id;
    virtual int get() const { return id; }
};

struct Derived : Base {
    int extra;
    int get() const override { return id + extra; }
    Derived operator+(const Derived& o) const {
        Derived d;
        d.id = id + o.id;
        d.extra = extra;
        return d;
    }
};

Derived global_d;

extern "C" void _start()
{
    Derived a;
    a.id = 1;
    a.extra = 2;
    global_d = a + a;
    for (;;)
        ;
}
