// C++ names for the debugger: plain functions, methods, a namespace with a
// variable, a template instantiated twice, single and multiple inheritance
// with a virtual override, references.
#define CALLED __attribute__((noinline, used))

enum color { RED, GREEN, BLUE };

namespace geo {
int scale_calls;
struct Box {
    int w;
    int h;
};
CALLED int scale(int v, int k) {
    scale_calls++;
    return v * k;
}
}  // namespace geo

struct Shape {
    int id;
    CALLED virtual int area() const { return 0; }
};

struct Rect : Shape {
    int w;
    int h;
    CALLED int area() const override { return w * h; }
};

struct Named {
    int tag;
};

struct Square : Rect, Named {
    CALLED int area() const override { return w * w; }
};

template <typename T> CALLED T biggest(T a, T b) { return a > b ? a : b; }

CALLED int use(int v) { return v + 1; }

CALLED int measure(const Shape& s, int& total) {
    total += s.area();
    return total;
}

Square sq;
Rect rc;
geo::Box box;
color paint = GREEN;
int total;
Shape* current = &rc;

extern "C" CALLED void halt(void) {}

int main(void) {
    rc.w = 3;
    rc.h = 4;
    sq.w = 5;
    sq.tag = 7;
    box.w = geo::scale(2, 3);
    measure(rc, total);
    measure(sq, total);
    total += biggest(3, 9) + (int)biggest(2.5, 1.5) + use(1);
    halt();
    return total;
}
