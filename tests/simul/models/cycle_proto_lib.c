/* A protocol decoder for bus-cycle decoding: every even sample is a
 * 32-bit write cycle, at 0x2000 + 4 x the sample's index, of the value
 * 0x1000 + the index on byte lanes 0-3 (the high word of the 64-bit data on
 * a big-endian bus). Its events hold, after their 64-bit time, the status
 * flags, the lane byte, the address, the word after it and the 64-bit data
 * (low word first). */
#include <stdint.h>
#include <string.h>

struct ops;
typedef int32_t (*decode_fn)(struct ops*, void*, int32_t, const void*, int32_t, void*);
struct ops {
    uintptr_t reserved;
    void* (*alloc)(struct ops*, uint32_t);
    void (*free)(struct ops*, void*);
    void (*set_level)(struct ops*, int32_t);
    int32_t (*argument)(struct ops*, void*, const char*, uint32_t);
    int32_t (*check_break)(struct ops*);
    int32_t (*read_sample)(struct ops*, int32_t, int64_t*, int32_t*);
    void (*write_line)(struct ops*, const char*);
    void (*print)(struct ops*, const char*, void*);
    void (*output)(struct ops*, int32_t);
    int32_t (*channel)(struct ops*, decode_fn, void*, int32_t, int32_t);
};

struct cycle_event {
    int64_t time;
    uint32_t flags, lanes, address, address_next, data_low, data_high;
};

static int32_t decode(struct ops* o, void* out, int32_t capacity, const void* input, int32_t count, void* data) {
    (void)input;
    (void)data;
    struct cycle_event* e = (struct cycle_event*)out;
    int32_t n = 0;
    for (int32_t i = 0; i < count; i += 2) {
        if (n >= capacity) return -1;
        int64_t time = 0;
        int32_t values[16];
        if (o->read_sample(o, i, &time, values) < 0) continue;
        memset(&e[n], 0, sizeof e[n]);
        e[n].time = time;
        e[n].flags = 0x41;
        e[n].lanes = 0x0F;
        e[n].address = 0x2000u + 4u * (uint32_t)i;
        e[n].data_high = 0x1000u + (uint32_t)i;
        ++n;
    }
    return n;
}

int PROTO_Interface(struct ops* o, uint32_t mode) {
    /* Bus-cycle decoding only. */
    if (mode != 6) return 0;
    o->channel(o, decode, 0, (int32_t)sizeof(struct cycle_event), 1);
    return 1;
}
