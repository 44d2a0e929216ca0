// The pseudo-random generator that memory patterns, the memory test and
// randomised waits share: a 64-bit state stepped by the multiplier of the
// drand48 family (0x5DEECE66D) with the addend 0xB0000, the whole 64-bit
// word taking part. Its state is passed explicitly; the system keeps one for
// the whole process so every user draws from one sequence.
#pragma once
#include <cstdint>

namespace ksx {

struct rand48_state {
    uint64_t s = 0;
};

// The state becomes the seed, zero-extended.
inline void rand48_seed(rand48_state& g, uint32_t seed) { g.s = seed; }

// Steps the state; the upper 32 bits of the new state, sign-extended.
inline int64_t drand48_next(rand48_state& g) {
    g.s = g.s * 0x5DEECE66Dull + 0xB0000ull;
    return int64_t(int32_t(uint32_t(g.s >> 32)));
}

}  // namespace ksx
