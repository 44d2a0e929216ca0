// Types for the type browser windows: a class with two bases, a member
// class met twice, a member through a typedef, a static member, an enum,
// a union and a class in a namespace.
struct point_xy {
    int x;
    int y;
};
typedef point_xy corner;
enum colour { red, green = 5, blue };
class base_a {
public:
    int a;
    int get_a() const { return a; }
};
struct base_b {
    int b;
};
class derived : public base_a, public base_b {
public:
    point_xy where;
    corner other;
    int d;
    static int count;
    int area() const;
};
int derived::count;
int derived::area() const { return where.x * other.y + d + count; }
struct holder {
    derived first;
    derived second;
};
union number {
    int i;
    float f;
};
namespace geo {
class shape {
public:
    int sides;
};
}  // namespace geo

derived the_derived;
holder the_holder;
number the_number;
colour the_colour;
geo::shape the_shape;

extern "C" int c_part();

extern "C" int main() {
    return the_derived.area() + the_holder.first.d + the_number.i + the_colour + the_shape.sides +
           the_derived.get_a() + c_part();
}
