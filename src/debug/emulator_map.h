// The emulator line's memory map as the probe reports it (request 25): the
// RAM it maps in all, for MAP.RAMSIZE().
#pragma once
#include <cstdint>

namespace ksx {

struct debugger_state;

// Size of a map entry of the reply.
inline constexpr uint32_t emulator_map_entry_size = 16;

// The sum of the entries' sizes (the word at entry offset 0); 0 off the
// emulator line (no request is sent) and when the request fails.
uint64_t emulator_map_ram_size(debugger_state& d);
// The same sum over a reply's entries (`length` bytes of them).
uint64_t emulator_map_ram_sum(const uint8_t* entries, uint32_t length);

}  // namespace ksx
