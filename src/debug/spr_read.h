// One word of the target's SPR space, read or written through a memory request of the
// installed back-end (class SPR, address = SPR number x 4). The simulator
// asks for the registers it does not keep itself this way.
#pragma once
#include <cstdint>

namespace ksx {

struct debugger_state;

// 1 and the word (the target's byte order is big-endian on the wire), or
// the failing result with the error state set.
int spr_word_read(debugger_state& d, uint32_t address, uint32_t* out);
// Writes one word there: 1, or the failing result with the error state set.
int spr_word_write(debugger_state& d, uint32_t address, uint32_t value);

}  // namespace ksx
