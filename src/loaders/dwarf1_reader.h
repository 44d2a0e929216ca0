// The DWARF version 1 reader: the ".debug" entries of an ELF file (a
// length, a tag and a list of attributes each, nested by their AT_sibling
// references), its ".line" tables and the ".debug_srcinfo"/".debug_sfnames"
// extension become modules, functions, blocks, variables, parameters,
// labels, types, source files and line records of the symbol database,
// the same records the DWARF 2 reader makes for the same program.
//
// The ELF reader hands over the sections (views of bytes it holds, with
// each section's address as bias), calls dwarf1_start once, then
// dwarf1_read_entries until it returns 0 and then one of the line readers
// until it returns 0; each call works until the job's time slice is used
// up. dwarf1_end frees the walk's tables.
//
// Every length, reference, string and block is checked against its entry
// and its section: a malformed entry ends the load with "#load_wrongitem"
// (or a warning where it can be dropped), never a crash or a hang.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loaders/dwarf_reader.h"

namespace ksx {

struct load_job;
struct symdb_module;
struct symdb_source_file;
struct dwarf1_tables;

// The sections the reader takes.
enum dwarf1_section_id : int {
    d1s_debug,     // ".debug"
    d1s_line,      // ".line"
    d1s_srcinfo,   // ".debug_srcinfo"
    d1s_sfnames,   // ".debug_sfnames"
    d1s_count,
};

// One compilation unit as the line readers need it.
struct dwarf1_unit {
    symdb_module* module = nullptr;
    symdb_source_file* source = nullptr;
    uint32_t line_offset = 0xFFFFFFFFu;     // AT_stmt_list (-1: none)
    uint32_t srcinfo_offset = 0xFFFFFFFFu;  // the vendor source-info attribute
    uint8_t variant = 0;                    // 0 plain, 1 VLE, 2 class byte per table
    uint32_t language = 0;
    bool removed = false;                   // at address 0 without ZEROSYM
    bool has_high = false;
    int repeats = -1;                       // the unit whose name it repeats
    std::string name, comp_dir, producer;
};

struct dwarf1_counts {
    uint32_t entries = 0, units = 0, functions = 0, variables = 0, locals = 0, types = 0, lines = 0;
};

struct dwarf1_state {
    dwarf_section_view sec[d1s_count];
    bool big_endian = true;
    std::vector<dwarf1_unit> units;
    dwarf1_counts counts;
    std::unique_ptr<dwarf1_tables> tables;
    uint32_t position = 0;       // next entry in .debug
    uint32_t line_unit = 0;      // next unit of the line readers
    bool started = false;

    dwarf1_state();
    ~dwarf1_state();
    dwarf1_state(dwarf1_state&&) noexcept;
    dwarf1_state& operator=(dwarf1_state&&) noexcept;
};

void dwarf1_reset(dwarf1_state& d);
// Prepares the predefined types and the scope stack; the sections must be
// set.
void dwarf1_start(load_job& job, dwarf1_state& d);
// The entry walk: 1 call again, 0 done.
int dwarf1_read_entries(load_job& job, dwarf1_state& d);
// The ".line" tables of the units: 1 call again, 0 done.
int dwarf1_read_lines(load_job& job, dwarf1_state& d);
// The same with source switching through ".debug_srcinfo" (INCLUDE).
int dwarf1_read_lines_srcinfo(load_job& job, dwarf1_state& d);
void dwarf1_end(dwarf1_state& d);

// DWARF 1 register number to register-file index.
uint32_t ppc_register_from_dwarf1(uint32_t n);

}  // namespace ksx
