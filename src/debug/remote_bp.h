// The breakpoints a remote back-end (a GDB stub, an OSE debug server)
// should have in the target: the program breakpoints of the per-core debug
// back end, each an address and a size. The back-end brings what it placed
// in line with this list at go and at its polls.
#pragma once
#include <cstdint>

namespace ksx {

inline constexpr int remote_bp_max = 256;
struct remote_bp_entry {
    uint32_t address = 0;
    uint8_t size = 4;
};
struct remote_bp_table {
    int count = 0;
    remote_bp_entry entries[remote_bp_max];
};

}  // namespace ksx
