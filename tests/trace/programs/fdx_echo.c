/* A target program that speaks FDX: every record of the in-channel comes
   back on the out-channel, and each one is also sent as a trace record
   (cycle byte 0x24, time stamp the record's number, address the number,
   data the length) on the trace channel. Byte marker units. */
#define D 480

struct fdx {
    volatile unsigned w[8];
    volatile unsigned char d[D];
};

struct fdx fdx_out, fdx_in, fdx_trace;
volatile unsigned echoed;
static unsigned out_pos, trace_pos, in_pos;
unsigned char stack[4096];
static unsigned char record[4200];

__asm__(".globl _start\n"
        "_start:\n"
        " lis 1, stack+4080@ha\n"
        " addi 1, 1, stack+4080@l\n"
        " bl main\n"
        "1: b 1b\n");

/* Writes a record into an out-buffer: payload, empty marker behind it,
   then the marker. When it does not fit, the writer waits until the host
   has read everything, empties the start, writes the wrap marker and waits
   until the host has followed it, then writes at the start. */
static void put(struct fdx *b, unsigned *pos, const unsigned char *p, unsigned n) {
    unsigned hdr = n > 250 ? 3 : 1;
    unsigned at = *pos, i;
    if (at + hdr + n + 1 > D) {
        while (b->w[2] != at) {
        }
        b->d[0] = 0;
        b->d[at] = 0xff;
        while (b->w[2] != 0) {
        }
        at = 0;
    }
    for (i = 0; i < n; ++i) b->d[at + hdr + i] = p[i];
    b->d[at + hdr + n] = 0;
    if (hdr == 3) {
        b->d[at + 1] = n & 0xff;
        b->d[at + 2] = n >> 8;
        b->d[at] = 0xfe;
    } else {
        b->d[at] = n;
    }
    *pos = at + hdr + n;
}

/* Takes one record of the in-buffer into record[]: its length, or -1. */
static int get(struct fdx *b) {
    for (;;) {
        unsigned m = b->d[in_pos], n, i, start;
        if (m == 0) return -1;
        if (m == 0xff) {
            /* Following the wrap is published too: the host may only
               reuse the bottom once the target has left it. */
            in_pos = D - 1;
            b->w[3] = in_pos;
            continue;
        }
        if (m == 0xfe) {
            n = b->d[in_pos - 2] | b->d[in_pos - 1] << 8;
            start = in_pos - 2 - n;
            in_pos = in_pos - n - 3;
        } else {
            n = m;
            start = in_pos - n;
            in_pos = in_pos - n - 1;
        }
        for (i = 0; i < n; ++i) record[i] = b->d[start + i];
        b->w[3] = in_pos;
        return (int)n;
    }
}

int main(void) {
    for (;;) {
        int n = get(&fdx_in);
        unsigned char t[15];
        unsigned k;
        if (n < 0) continue;
        put(&fdx_out, &out_pos, record, (unsigned)n);
        k = echoed++;
        t[0] = 0x24;
        t[1] = 0;
        t[2] = 0;
        t[3] = k >> 24, t[4] = k >> 16, t[5] = k >> 8, t[6] = k;
        t[7] = 0x12, t[8] = 0x34, t[9] = k >> 8, t[10] = k;
        t[11] = 0, t[12] = 0, t[13] = n >> 8, t[14] = n;
        put(&fdx_trace, &trace_pos, t, 15);
    }
}
