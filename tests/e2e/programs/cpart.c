/* A C unit: its tagged types are named "struct point" and "union cvalue". */
struct point {
    int x;
    int y;
};
union cvalue {
    int i;
    char c;
};
struct point c_point;
union cvalue c_value;

int c_part(void) { return c_point.x + c_value.i; }
