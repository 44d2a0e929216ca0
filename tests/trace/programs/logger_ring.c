/* A target program that logs: while the host has armed the logger (control
   bit 0), it writes 100 data-write records (cycle kind 3, size 4, info byte
   the record's number, time stamp 1000 + 10 x number, address 0x5000 +
   4 x number, data the number squared) into the ring the header names,
   counts them in word 2, and sets status bit 0 once the ring was filled. */
struct header {
    unsigned area, capacity;
    volatile unsigned written, trigger, control, status, spare[2];
};

unsigned ring[64][4];
struct header logger_header = {(unsigned)ring, 64, 0, 0xffffffffu, 0, 0, {0, 0}};
volatile unsigned done;

void _start(void) {
    unsigned k = 0;
    while (k < 100) {
        if (!(logger_header.control & 1)) continue;
        unsigned cap = logger_header.capacity;
        unsigned *r = (unsigned *)logger_header.area + 4 * (logger_header.written % cap);
        unsigned long long ts = 1000ull + 10ull * k;
        r[0] = 3u << 28 | 4u << 24 | (k & 0xff) << 16 | (unsigned)(ts >> 32 & 0xffff);
        r[1] = (unsigned)ts;
        r[2] = 0x5000 + 4 * k;
        r[3] = k * k;
        logger_header.written = logger_header.written + 1;
        if (logger_header.written >= cap) logger_header.status |= 1;
        ++k;
    }
    done = 1;
    for (;;) {
    }
}
