// The variable-state evaluation (engine mode 9): the data accesses of the
// records write their bytes into the value of the variable they touch, and
// after every access a snapshot node of the change list holds the values of
// all variables at that moment. The variable charts draw from these nodes.
//
// Snapshot nodes: `time`, `position` (record << 16), `entry_slot` (the
// variable written) and `nibbles`, which holds 8 value bytes per entry in
// slot order (the entry count at the time is nibbles.size() / 8).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "traceview/eval/teval.h"

namespace ksx {

// The value a variable shows before its first write.
inline constexpr uint32_t unknown_value_low = 0x12345678u;
inline constexpr uint32_t unknown_value_high = 0x71624324u;
inline constexpr int tvar_value_bytes = 8;

// A variable as the symbol lookup gives it.
struct tvar_symbol {
    uint32_t start = 0;
    uint32_t size = 0;  // 0: a symbol without size
    std::string name;
    bool named_only = false;  // the nearest symbol names the address, no variable holds it
    const symdb_type* type = nullptr;  // the variable's type, when the symbol has one
};
// The variable holding an address; false when none.
using tvar_symbol_fn = bool (*)(void* context, const trace_address& a, tvar_symbol* out);

struct tvar_state {
    teval_state eval;
    bool big_endian = true;
    // The symbol lookup (null: the state's symbol database).
    tvar_symbol_fn symbol_at = nullptr;
    void* symbol_context = nullptr;
    // The records the walk passes over (the chart's Filter; null: none).
    bool (*skip)(void* context, trace_source& s, int32_t record, const trace_record& r) = nullptr;
    void* skip_context = nullptr;
    // Per entry slot: the value bytes (the second 8 bytes are the second
    // buffer), and whether a symbol stands behind it (else the value counts
    // the accesses).
    std::vector<std::array<uint8_t, 2 * tvar_value_bytes>> values;
    std::vector<uint8_t> has_symbol;
};

// Prepares a new walk.
void tvar_restart(tvar_state& v, bool full);
// One step: 0 finished, 0x800 the slice ran out or the table grew.
int tvar_walk(trace_source& s, tvar_state& v);
// The entry of the variable that holds the address (made when new);
// teval_none when the table is full.
int32_t tvar_entry(tvar_state& v, const trace_address& a, int32_t record);
// An entry's value as shown (the first 8 bytes as a 64-bit number in the
// target's byte order, the variable's size taken from its range).
uint64_t tvar_value(const tvar_state& v, int32_t slot);

}  // namespace ksx
