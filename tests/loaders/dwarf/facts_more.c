/* Second unit of the two-unit program of the type tests: the same
   structures and typedefs as facts.c, which a PACK load keeps once. */
typedef unsigned int u32;
typedef u32 word;
typedef word count_t;

struct point {
    int x, y;
};

enum colour { RED, GREEN = 5, BLUE = 200 };

struct node {
    struct node *next;
    struct point at;
    enum colour colour;
    count_t hits;
};

struct segment {
    struct point ends[2];
    struct node *owner;
    int (*measure)(void);   /* parameter types are not kept */
};

struct segment segments[3];

int segment_length(struct segment *s) {
    return s->ends[1].x - s->ends[0].x + (s->owner ? (int)s->owner->hits : 0);
}
