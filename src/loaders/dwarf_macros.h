// The macro stage (Data.LOAD option MACRO): the macro information of every
// DWARF unit becomes macros of the symbol database, from .debug_macinfo
// (DWARF 2-4) or .debug_macro (gcc's -g3 form at every version and DWARF
// 5's: defines and undefines inline or by string offset, file marks,
// imported units read once per program). A define "NAME VALUE" is split at
// its first blank; a define without a blank, undefines and vendor entries
// are read and dropped. Malformed entries end the load with
// "#load_wrongitem".
#pragma once
#include <cstdint>
#include <unordered_set>

#include "loaders/dwarf_reader.h"

namespace ksx {

struct load_job;

struct dwarf_macro_stage {
    uint32_t unit = 0;                        // next unit record
    bool started = false;
    std::unordered_set<uint64_t> imported;    // .debug_macro units read
    uint32_t defines = 0;
};

// Reads the macro lists of the units until the time slice is used up (1:
// call again) or every unit is done (0).
int dwarf_read_macros(load_job& job, const dwarf_state& d, dwarf_macro_stage& s);

}  // namespace ksx
