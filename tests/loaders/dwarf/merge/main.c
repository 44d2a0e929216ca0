/* The symbol merge's program: results of every kind, variables with
   labels of their own name, units whose module names clash. */
struct pair {
    int a, b;
};
typedef struct pair pair_t;

int counter_global = 5;
double scale = 1.5;
static int hidden_static = 3;

int a_x(void);
int b_x(void);
int asm_x(void);
int zh(void);
int y_func(void);

int f_int(int x) {
    static int calls;
    calls += x;
    return calls + hidden_static;
}
double f_double(double x) { return x * scale; }
float f_float(float x) { return x + 1.0f; }
struct pair f_struct(int a) {
    struct pair p = {a, a + 1};
    return p;
}
pair_t f_typedef_struct(int a) {
    pair_t p = {a, a};
    return p;
}
void f_void(int* p) { *p = 0; }
char* f_pointer(char* s) { return s + 1; }

int main(void) {
    char text[4] = "abc";
    int z = 1;
    f_void(&z);
    return f_int(z) + (int)f_double(2.0) + (int)f_float(1.0f) + f_struct(1).b + f_typedef_struct(2).a +
           *f_pointer(text) + a_x() + b_x() + asm_x() + zh() + y_func() + counter_global;
}
