// The special-purpose registers the debugger keeps in its register file:
// the debugger's own entry into debug mode changes them on the target, so
// an SPR-class read of one of them is answered from the register file
// (while it holds the stopped target's registers), and a write updates the
// file as well as the target.
#pragma once
#include <cstdint>

namespace ksx {

struct debugger_state;
struct address_value;

// The register-file entry that answers an SPR on the selected core, -1 none.
int spr_file_entry(const debugger_state& d, uint32_t spr);
// The memory layer's providers of the core's SPR space: 0 when the access
// goes to the target, else the result with the bytes. Reads are clipped to
// one 32-bit register. Accesses of the memory classes are the cache-aware
// ones (cache_access.h).
int spr_space_read(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length, int width);
int spr_space_write(debugger_state& d, const address_value& a, const uint8_t* data, uint32_t length, int width);
// While a replay is shown on the Book E and MPC55xx cores, the MMU assist
// registers, HID0 and L1CSR0 (SPRs 624-628, 631, 799, 1008, 1010) come
// from the replayed register file `words` with its known masks `known`:
// link_result_done with the bytes, emu_err_memory_not_valid when the
// replay does not know the whole register, 0 for any other access.
int spr_replay_read(const debugger_state& d, const address_value& a, const uint32_t* words, const uint32_t* known,
                    uint8_t* out, uint32_t length);

}  // namespace ksx
