// The XCOFF reader's state between its calls (one load runs at a time; the
// prepare routine resets it): the options and RELOC requests, the header
// facts, the section table, the string table and the ".debug" names, the
// symbol-index table, the scope stack and the per-module type table of the
// XCOFF stab-string dialect, and the walk of the line-number tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "loaders/section_reloc.h"

namespace ksx {

struct file_handle;
struct symdb_header;
struct symdb_module;
struct symdb_section;
struct symdb_symbol;
struct symdb_type;
struct symdb_source_file;

enum class xcoff_phase : uint8_t {
    header,
    section_headers,
    loading,
    symbols,
    line_numbers,
    done,
};

struct xcoff_settings {
    bool cpp = false;
    bool pack = false;
};

inline constexpr int xcoff_reloc_max = 64;
inline constexpr size_t xcoff_reloc_name_max = 63;
inline constexpr uint32_t xcoff_symbol_max = 16777216;
inline constexpr size_t xcoff_scope_max = 40;
inline constexpr uint32_t xcoff_type_limit = 500000;

// Kinds of scope-stack entries.
enum : int {
    xcoff_scope_body = 1,
    xcoff_scope_block = 2,
    xcoff_scope_function = 3,
    xcoff_scope_module = 4,
};

struct xcoff_scope {
    symdb_header* symbol = nullptr;
    int kind = 0;
};

// One section header as the later phases need it (index = section number).
struct xcoff_section_info {
    symdb_section* record = nullptr;   // null: skipped
    std::string name;
    uint32_t flags = 0;
    uint32_t raw_position = 0;
    uint32_t line_position = 0;
    uint32_t line_count = 0;
    int32_t delta = 0;                 // RELOC: how far the section moved
    bool placed = false;
};

// One slot of the symbol-index table: the symbol made for an entry, and for
// a function the source file it belongs to and its ".bf" line and address.
struct xcoff_index_slot {
    symdb_symbol* symbol = nullptr;
    symdb_source_file* source = nullptr;
    int32_t bf_line = 0;
    uint32_t bf_address = 0;
    bool function = false;
};

struct xcoff_state {
    xcoff_phase phase = xcoff_phase::header;
    xcoff_settings options;
    std::vector<load_reloc_request> reloc_requests;
    bool dbx_mode = false;             // the DBX loader's XCOFF-form symbol table

    bool swapped = false;              // magic read as 0xDF01
    uint32_t section_count = 0;
    uint32_t symbol_position = 0;
    uint32_t symbol_count = 0;
    std::vector<char> strings;         // the string table, NUL-terminated
    std::vector<char> debug_names;     // the ".debug" section, NUL-terminated
    std::vector<xcoff_section_info> sections;   // by section number (0 unused)
    uint32_t section_index = 0;
    uint32_t copy_left = 0, copy_address = 0;
    bool copying = false;
    uint32_t text_start = 0xFFFFFFFFu, text_end = 0;

    // The symbol phase.
    uint32_t symbol_index = 0;
    std::vector<xcoff_index_slot> index;
    std::vector<xcoff_scope> scopes;
    symdb_module* global_module = nullptr;
    symdb_module* module = nullptr;
    symdb_source_file* source = nullptr;
    std::string source_name;
    uint32_t unnamed_files = 0;
    uint32_t module_low = 0xFFFFFFFFu, module_high = 0;
    symdb_symbol* function = nullptr;       // the last FUNCTION made from the symbol table
    uint32_t function_index = 0;
    symdb_symbol* body = nullptr;
    bool in_static_block = false;
    uint32_t static_csect = 0;
    std::vector<symdb_symbol*> pending;     // globals resolved by name at the end
    std::vector<symdb_symbol*> csect_relative;   // symbols relative to a csect (by symbol index)
    symdb_header* body_mark = nullptr;      // the local list's tail before the open body

    // The dialect's type table of the current module.
    std::vector<symdb_type*> types;
    symdb_type* builtin[17] = {};
    symdb_type* function_type = nullptr;
    uint32_t language = 1;

    // The line phase.
    uint32_t line_section = 0;
    uint32_t line_entry = 0;
    symdb_source_file* line_source = nullptr;
    int32_t line_base = 0;
    uint32_t line_delta = 0;

    // PACK: the tails of the lists when the module began.
    symdb_type* pack_types = nullptr;
    symdb_header* pack_globals = nullptr;
    symdb_header* pack_locals = nullptr;
    symdb_header* pack_functions = nullptr;

    file_handle* diag = nullptr;
};

void xcoff_state_reset(xcoff_state& s);

}  // namespace ksx
