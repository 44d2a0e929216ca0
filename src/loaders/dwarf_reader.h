// The DWARF debug-information reader (versions 2 to 5): it walks the
// compilation units of .debug_info with their abbreviation tables and
// turns the entries into modules, functions, blocks, variables,
// parameters, labels and types of the symbol database.
//
// The calling loader hands over the sections (dwarf_sections: views of
// bytes it holds, with each section's bias), then calls dwarf_begin_info
// once and dwarf_read_units until it returns 0; each call works until the
// job's time slice is used up (a slice ends between units). dwarf_end
// frees the load's tables. Every offset, length and operand is checked
// against its section; malformed data ends the load with "#load_wrongitem"
// (or a warning where the item can be dropped), never a crash or a hang.
//
// What the later stages use (line programs, call frames):
//   - dwarf_state::units: per compilation unit its module, stmt_list,
//     macro offset and form, compilation directory, language, version,
//     address size and the unit's bases (dwarf_unit_record);
//   - the entry reader itself (dwarf_entry_cursor in dwarf_entries.h);
//   - the call-frame walker (dwarf_cfa.h).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "symbols/function_frame.h"

namespace ksx {

struct load_job;
struct symdb_state;
struct symdb_module;
struct symdb_symbol;
struct symdb_type;
struct dwarf_reader_tables;

// The sections the reader takes (views; the caller keeps the bytes).
enum dwarf_section_id : int {
    dws_info,
    dws_abbrev,
    dws_str,
    dws_loc,
    dws_ranges,
    dws_rnglists,
    dws_loclists,
    dws_str_offsets,
    dws_addr,
    dws_line_str,
    dws_frame,
    dws_eh_frame,
    dws_line,        // the later stages' sections
    dws_macinfo,
    dws_macro,
    dws_count,
};

struct dwarf_section_view {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t bias = 0;      // the section's address in its header
    bool present = false;
};

struct dwarf_sections {
    dwarf_section_view sec[dws_count];
    uint32_t info_alignment = 0;   // 0 when 1
    bool big_endian = true;
};

// The declaration line of a function (under GNU, GHS and GHILLS).
struct dwarf_declaration_line {
    uint32_t start;     // the function's start address
    uint32_t file;      // DW_AT_decl_file
    uint32_t line;      // DW_AT_decl_line
};

// One compilation unit as the later stages need it.
struct dwarf_unit_record {
    symdb_module* module = nullptr;
    uint32_t offset = 0;            // of the unit header in .debug_info
    uint16_t version = 0;
    uint8_t address_size = 4;
    uint32_t stmt_list = 0xFFFFFFFFu;
    uint32_t macros = 0xFFFFFFFFu;  // DW_AT_macro_info / DW_AT_macros / DW_AT_GNU_macros
    uint8_t macro_form = 0;         // 0 macinfo, 5 DWARF 5 macros, 4 GNU macros
    uint32_t language = 0;
    uint32_t low_pc = 0;            // base address of its lists
    bool has_low_pc = false;
    bool suppressed = false;
    uint64_t str_offsets_base = 0, addr_base = 0, rnglists_base = 0, loclists_base = 0;
    std::string name, comp_dir, producer;
    std::vector<dwarf_declaration_line> declarations;   // in the order met
};

// Counters the tests and the benchmark print.
struct dwarf_counts {
    uint32_t units = 0, entries = 0, modules = 0, functions = 0, variables = 0, locals = 0, types = 0;
    uint32_t unknown_attributes = 0, skipped_units = 0;
};

struct dwarf_state {
    dwarf_sections sections;
    std::vector<dwarf_unit_record> units;
    dwarf_counts counts;
    std::unique_ptr<dwarf_reader_tables> tables;   // the walk's tables (dwarf_end frees them)
    uint32_t position = 0;          // next unit header in .debug_info
    bool started = false;

    dwarf_state();
    ~dwarf_state();
    dwarf_state(dwarf_state&&) noexcept;
    dwarf_state& operator=(dwarf_state&&) noexcept;
};

// Clears the reader's state (the loader's prepare routine).
void dwarf_reset(dwarf_state& d);
// Prepares the tables and the predefined types for the load; the sections
// must be set.
void dwarf_begin_info(load_job& job, dwarf_state& d);
// Reads units until the time slice is used up (1: call again) or
// .debug_info is exhausted (0).
int dwarf_read_units(load_job& job, dwarf_state& d);
// Frees the load's tables (the unit records stay).
void dwarf_end(dwarf_state& d);

// The frame description of a function the DWARF readers make, its
// reference for the FUNCTION symbol's location1: no registers saved,
// R0-R12 unknown after unwinding, a standard frame (under GHILLS with
// flag 0x800 too), size 0. Under GHS and GHILLS (dialect 1, 2) the saved
// registers and the frame size are the two frame values of a DWARF 1
// entry (the first without bit 0). A nested function's static link goes
// into the description's static-link words.
uint32_t dwarf_function_frame(symdb_state& st, int dialect, uint32_t saved_registers, uint32_t frame_size,
                              const static_link_rule& link = {});

// The dialect's frame settings of the program's symbols: the default frame
// register (1, or 39 under GHILLS, dialect 2) and the frame-register mode
// (-1 none; 1 under GHILLS: the debugger computes register 39 from R1 and
// the frame description of the function at the PC).
void dwarf_set_frame_dialect(symdb_state& st, int dialect);

// The type made for a DIE at a .debug_info offset (null when none).
symdb_type* dwarf_type_of_die(const dwarf_state& d, uint32_t offset);

}  // namespace ksx
