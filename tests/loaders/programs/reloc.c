/* A relocatable object for section relocation: code without relocation
   entries (pure arithmetic), initialised data, zeroed data and common
   symbols of alignments 8, 4 and 1. */
int base_value = 7;
int table[4] = {1, 2, 3, 4};
static int quiet;
double common_wide;
int common_word;
char common_byte;

int square(int x) { return x * x; }
int add3(int a, int b, int c) { return a + b + c; }
static int twice(int x) { return x + x; }
int quad(int x) { return twice(twice(x)); }
