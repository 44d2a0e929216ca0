// C++ program of the accessibility test: bases, data members, static
// members and methods of every access, in a class (private by default) and
// in a structure (public by default), with virtual and non-virtual bases.
struct Base {
    int b;
    virtual int kind() const { return 1; }
};
struct Other {
    int o;
};
struct Third {
    int t;
};

class Counter : public Base, Other, protected virtual Third {
    int n;
protected:
    int p;
    void bump() { ++n; }
public:
    int q;
    short bits : 3;
    static int made;
    int next() { bump(); return n; }
    int kind() const override { return 2; }
private:
    int hidden() { return n; }
};
int Counter::made = 0;

struct Plain : private Base, protected Other, virtual Third {
    int pub;
private:
    int priv;
    static int kept;
protected:
    int prot;
public:
    int get() { return priv + kept; }
private:
    int secret() { return prot; }
};
int Plain::kept = 3;

Counter counter;
Plain plain;

extern "C" void _start() {
    int total = counter.next() + plain.get() + counter.kind();
    Counter::made = total;
    for (;;) {
    }
}
