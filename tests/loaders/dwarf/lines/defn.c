/* The unit that defines the structure. */
struct hidden {
    int a;
    char b;
};
struct hidden one;
