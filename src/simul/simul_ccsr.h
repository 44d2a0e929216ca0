// The e500 cores' configuration space on the simulated bus (MPC85xx, the
// space at CCSRBAR, 0xFF700000 from reset): the second-level cache's
// control register L2CTL at offset 0x20000. L2E (0x80000000) switches the
// cache on, L2I (0x40000000) empties it (over at once: the bit reads back
// clear); the other bits read back as written.
#pragma once
#include <cstdint>

#include "simul/simul_instance.h"

namespace ksx {

inline constexpr uint32_t simul_ccsr_base = 0xFF700000u;
inline constexpr uint32_t simul_l2ctl_offset = 0x20000u;
inline constexpr const char* simul_ccsr_model_name = "ccsr";

// Puts the register on the bus for a CPU with it (replacing the one of a
// former selection), or takes it away (false).
simul_model* simul_ccsr_attach(simul_instance& s, bool present);

}  // namespace ksx
