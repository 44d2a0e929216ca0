/* A kernel of the system words that user code runs, for the
   simulator-versus-qemu benchmark: a producer and a consumer of a ring
   buffer that order their stores with sync, eieio and isync, touch and
   flush its lines (dcbt, dcbtst, dcbst, dcbf), a code-patching step that
   makes its stores visible to the fetches (dcbst, sync, icbi, isync), and
   time-base reads (mftbu, mftb) that check the clock never runs backwards.
   The checksum is written to standard output (sys_write) before the
   program exits; it depends on no clock value. Built bare-metal (no C
   library) so the same file runs under qemu-ppc and on the simulator;
   ROUNDS scales the work. */
#ifndef ROUNDS
#define ROUNDS 200000
#endif

#include "bare_io.h"

#define RING 64
static u32 ring[RING];
static u32 seed = 0x2545F491u;

static inline void sync(void) { __asm__ volatile("sync" ::: "memory"); }
static inline void eieio(void) { __asm__ volatile("eieio" ::: "memory"); }
static inline void isync(void) { __asm__ volatile("isync" ::: "memory"); }
static inline void touch(const void* p) { __asm__ volatile("dcbt 0,%0" : : "r"(p) : "memory"); }
static inline void touch_for_store(const void* p) { __asm__ volatile("dcbtst 0,%0" : : "r"(p) : "memory"); }
static inline void store_line(const void* p) { __asm__ volatile("dcbst 0,%0" : : "r"(p) : "memory"); }
static inline void flush_line(const void* p) { __asm__ volatile("dcbf 0,%0" : : "r"(p) : "memory"); }
static inline void forget_code(const void* p) { __asm__ volatile("icbi 0,%0" : : "r"(p) : "memory"); }

/* The time base, its upper half read again until it held still. */
static inline unsigned long long time_base(void) {
    u32 upper, lower, again;
    do {
        __asm__ volatile("mftbu %0" : "=r"(upper));
        __asm__ volatile("mftb %0" : "=r"(lower));
        __asm__ volatile("mftbu %0" : "=r"(again));
    } while (upper != again);
    return ((unsigned long long)upper << 32) | lower;
}

static __attribute__((noinline)) u32 produce(u32 round) {
    u32 sum = 0;
    for (int i = 0; i < RING; i += 8) {
        touch_for_store(&ring[i]);
        for (int k = 0; k < 8; ++k) ring[i + k] = xorshift32(&seed) + round;
        eieio();
        store_line(&ring[i]);
    }
    sync();
    for (int i = 0; i < RING; ++i) sum += ring[i] >> (i & 7);
    return sum;
}

static __attribute__((noinline)) u32 consume(void) {
    u32 sum = 0;
    for (int i = 0; i < RING; i += 8) {
        touch(&ring[i]);
        isync();
        for (int k = 0; k < 8; ++k) sum = (sum << 1 | sum >> 31) ^ ring[i + k];
        flush_line(&ring[i]);
    }
    return sum;
}

int main(void) {
    u32 total = 0, forward = 0;
    unsigned long long last = time_base();
    for (u32 r = 0; r < ROUNDS; ++r) {
        total += produce(r);
        total ^= consume();
        /* As after a store into code: the line written back, the fetches
           told to forget it. */
        store_line(&ring[r % RING]);
        sync();
        forget_code(&ring[r % RING]);
        isync();
        const unsigned long long now = time_base();
        forward += now >= last;
        last = now;
    }
    write_checksum(total + forward);
    return 0;
}
