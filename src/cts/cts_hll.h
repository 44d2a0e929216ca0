// What the event pages ask of the HLL side for their line, call and return
// nodes: the variables in scope at an address and their formatted values in
// the replay's registers and reconstructed memory. A variable is named by an
// opaque handle of the installer. The defaults know no variables.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct cts_state;

// Which variables `variables` collects.
enum cts_hll_which : int {
    chw_scope = 0,    // every variable in scope at the address
    chw_locals = 1,   // the locals of the function holding the address
    chw_return = 2,   // the function's return value
};

inline constexpr int cts_hll_slots = 20;
inline constexpr int cts_hll_cells = 255;

int cts_hll_unnamed(cts_state& c, uintptr_t variable);

struct cts_hll_services {
    // Up to `max` handles of the variables; their count.
    int (*variables)(cts_state& c, uint32_t address, int which, uintptr_t* out, int max);
    // Whether the variable is in scope at the address.
    bool (*valid_at)(cts_state& c, uintptr_t variable, uint32_t address);
    // "name = value" (at most cts_hll_cells characters) in the replay's
    // registers and memory, the name padded to `name_width` when the
    // variables' display format aligns names (0: no padding); false when
    // it cannot be formatted.
    bool (*format)(cts_state& c, uintptr_t variable, int name_width, std::string* text);
    // The length of the variable's name.
    int (*name_length)(cts_state& c, uintptr_t variable) = cts_hll_unnamed;
};

cts_hll_services cts_hll_default_services();

}  // namespace ksx
