/* A program whose past state the replay rebuilds: calls with stack
   frames, loops over a table in memory, results stored in globals. */
struct node {
    int key;
    int value;
};

static struct node table[48];
static const int weights[8] = {3, 5, 7, 11, 13, 17, 19, 23};
volatile int results[8];
int rounds_done;

static int __attribute__((noinline)) mix(int a, int b) { return (a * 31) ^ (b + weights[a & 7]); }

static int __attribute__((noinline)) fill(struct node* t, int n, int seed) {
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        t[i].key = mix(i, seed);
        t[i].value = i * seed;
        sum += t[i].key;
    }
    return sum;
}

static int __attribute__((noinline)) search(const struct node* t, int n, int key) {
    int best = 0;
    for (int i = 0; i < n; ++i)
        if ((t[i].key & 15) == (key & 15)) best += t[i].value;
    return best;
}

int main(void) {
    int total = 0;
    for (int round = 0; round < 24; ++round) {
        total += fill(table, 48, round);
        total ^= search(table, 48, round * 3);
        results[round & 7] = total;
        rounds_done = round + 1;
    }
    results[0] = total;
    return 0;
}
