// The e500 cores' configuration space on the simulated bus (MPC85xx, the
// space at CCSRBAR, 0xFF700000 from reset): CCSRBAR itself at offset 0 and
// the second-level cache's control register L2CTL at offset 0x20000.
// CCSRBAR holds the space's base in its bits 0x00FFFF00 (the upper 16 bits
// of the 36-bit address, 1 MB steps); a write moves both registers to the
// new base (the simulated bus has 32 address bits: the base is taken
// within them). L2E (0x80000000) switches the cache on, L2I (0x40000000)
// empties it (over at once: the bit reads back clear); the other bits read
// back as written.
#pragma once
#include <cstdint>

#include "simul/simul_instance.h"

namespace ksx {

inline constexpr uint32_t simul_ccsr_base = 0xFF700000u;
inline constexpr uint32_t simul_ccsrbar_offset = 0x0u;
inline constexpr uint32_t simul_l2ctl_offset = 0x20000u;
inline constexpr uint32_t simul_ccsrbar_base_bits = 0x00FFFF00u;
inline constexpr const char* simul_ccsr_model_name = "ccsr";

// The base a CCSRBAR value gives (within the 32-bit bus).
inline constexpr uint32_t simul_ccsr_base_of(uint32_t ccsrbar) {
    return uint32_t(uint64_t(ccsrbar & simul_ccsrbar_base_bits) << 12);
}

// Puts the registers on the bus at the reset base for a CPU with them
// (replacing the ones of a former selection), or takes them away (false).
simul_model* simul_ccsr_attach(simul_instance& s, bool present);

}  // namespace ksx
