// The set-up the DWARF fuzz targets share: a load job on a fresh symbol
// store with a program being built, and the entry reader run over
// sections cut from the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "fuzz/fuzz_fixture.h"
#include "hll/hll_value.h"
#include "loaders/dwarf_reader.h"
#include "loaders/loader_fixture.h"
#include "symbols/symdb_state.h"
#include "symbols/type_complete.h"
#include "symbols/type_names.h"

namespace ksx::test {

struct dwarf_fuzz : loader_test {
    // The units' stage ended with an error: a real load ends there, so the
    // later stages do not run on what it left (types still staged, never
    // committed).
    bool units_failed = false;
};

// The input as sections: a flags byte (bit 0 little-endian, bit 1
// GLOBTYPES, bit 2 ZEROSYM, bit 3 ABSLIFETIMES, bits 4-5 PACK (1, 3) or
// FASTPACK (2), bit 6 TYPEMAX 8, bit 7 GHS on a CPU with SPE), then, in the order of
// dwarf_section_id, each section as a 2-byte big-endian length and its
// bytes (cut at the end of the input).
inline dwarf_sections cut_sections(const uint8_t* data, size_t size, uint8_t* flags) {
    dwarf_sections s;
    *flags = size ? data[0] : 0;
    size_t at = size ? 1 : 0;
    s.big_endian = !(*flags & 1);
    for (int id = 0; id < dws_count && at + 2 <= size; ++id) {
        size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        n = std::min(n, size - at);
        s.sec[id].data = data + at;
        s.sec[id].size = uint32_t(n);
        s.sec[id].present = true;
        at += n;
    }
    return s;
}

// A debugger whose CPU has the SPE unit (its predefined vector types).
inline debugger_state* spe_debugger() {
    static debugger_state* d = [] {
        auto* s = new debugger_state();
        for (const cpu_entry& c : cpu_entries) {
            s->system.cpu_code = c.code;
            if (cpu_has_spe(*s)) break;
        }
        return s;
    }();
    return d;
}

// Reads every unit of the sections; a load ends normally or with a message
// key, never otherwise.
inline void read_all_units(dwarf_fuzz& f, const dwarf_sections& sections, uint8_t flags) {
    symdb_new_program(*f.st);
    f.job.elf.global_module = symdb_add_global_module(*f.st);
    f.job.elf.options.global_types = (flags & 2) ? 1 : 0;
    f.job.elf.options.zero_symbols = (flags & 4) != 0;
    f.job.elf.options.abs_lifetimes = (flags & 8) != 0;
    f.job.elf.options.pack = (flags >> 4 & 3) == 2 ? 2 : (flags >> 4 & 3) ? 1 : 0;
    f.job.settings.type_max = (flags & 0x40) ? 8 : 0;
    f.job.elf.options.dialect = (flags & 0x80) ? 1 : 0;
    f.job.debugger = (flags & 0x80) ? spe_debugger() : nullptr;
    f.job.time_slice_ms = 1000;
    dwarf_state& d = f.job.elf.dwarf;
    d.sections = sections;
    try {
        dwarf_begin_info(f.job, d);
        while (dwarf_read_units(f.job, d)) {
        }
    } catch (const command_abort&) {
        const std::string& key = msg_state().last_key;
        if (key.empty() || key[0] != '#') std::abort();
        f.units_failed = true;
    }
    dwarf_end(d);
}

// Runs a later stage (lines, frames, macros) on the program of
// read_all_units when its units were read without an error; it ends
// normally or with a message key.
template <class Stage>
void run_stage(dwarf_fuzz& f, Stage stage) {
    if (!f.st->build.current || f.units_failed) return;
    try {
        stage();
    } catch (const command_abort&) {
        const std::string& key = msg_state().last_key;
        if (key.empty() || key[0] != '#') std::abort();
    }
}

// Walks the types the units left as the views read them: each completed
// (the lazy part of the reader), named with the types it depends on, and
// sized. Hostile entries (cycles through typedefs, bases, array elements,
// forward references completed later) must end here as in the views.
inline void walk_types(dwarf_fuzz& f) {
    run_stage(f, [&] {
        constexpr uint32_t walked_max = 4000;
        uint32_t n = 0;
        char name[type_name_buffer_size];
        for (symdb_type* t = f.st->build.current->types.head; t && n < walked_max; t = t->link.next, ++n) {
            complete_type_record(*f.st, t);
            symdb_type_name_nested(*f.st, t, name);
            (void)hll_type_size(t);
            (void)hll_target_type(t);
        }
    });
}

}  // namespace ksx::test
