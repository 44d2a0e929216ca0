// The COFF reader's state between its calls (one load runs at a time; the
// prepare routine resets it): the file's header facts, the string table,
// the section table, the DWARF section images, the relocation requests,
// the options, and the working state of the symbol pass and the line pass.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "loaders/section_reloc.h"

namespace ksx {

struct symdb_header;
struct symdb_section;
struct symdb_module;
struct symdb_symbol;
struct symdb_type;
struct symdb_source_file;
struct symdb_line;

// States of the reader's state machine.
enum class coff_step : uint8_t {
    header,
    strings,
    section_headers,
    contents,
    debug,         // the start of the DWARF passes (or the symbol pass)
    dwarf_units,
    dwarf_frames,
    dwarf_lines,
    symbols,
    line_numbers,
    done,
};

struct coff_options {
    bool mcs2 = false;
    bool icc = false;
    bool puzzled = true;
    bool int16 = false;
    bool short8 = false;
    bool pack = false;
    bool all_lines = false;
    bool any_symbols = false;
    bool gnucpp = false;
    bool gcc3 = false;
    bool cfront = false;
    bool ghills = false;
    bool logical_load = false;
    bool function_line = false;
    bool coff_only = false;    // COFF: ".debug_info" ignored
    bool stabs = false;
    bool mri_bugfix = false;
    bool module_path = false;
    bool cplus() const { return gnucpp || cfront; }
};

// One RELOC request: a section placed AT an address or AFTER another.
using coff_reloc_request = load_reloc_request;
inline constexpr int coff_reloc_max = 64;
inline constexpr size_t coff_reloc_name_max = 63;

// One section header as the later steps need it (index = section number).
struct coff_section_info {
    symdb_section* record = nullptr;   // null: not entered
    bool code = false;
    bool placed = false;
    int32_t displacement = 0;
    uint32_t raw_position = 0;         // 0: no raw data
    uint32_t line_position = 0;
    uint32_t line_count = 0;
};

// A DWARF section inside the file.
struct coff_dwarf_section {
    bool present = false;
    uint32_t position = 0, size = 0;
    std::vector<uint8_t> data;   // read whole (".debug_abbrev", ".debug_loc" at once, the others at the DWARF step)
};

// The line anchor of the entry after a function or C_FILE symbol.
struct coff_line_anchor {
    const char* name = nullptr;
    char type_code = ' ';
    int32_t line_base = 0;
    uint32_t start = 0;
    symdb_source_file* source = nullptr;
    symdb_module* module = nullptr;   // set for a file anchor
};

// One slot of the symbol index table.
struct coff_slot {
    symdb_type* type = nullptr;
    coff_line_anchor* anchor = nullptr;
};

// Kinds of scope-stack entries.
enum : int {
    coff_scope_program = 0,
    coff_scope_body = 1,
    coff_scope_block = 2,
    coff_scope_function = 3,
    coff_scope_file = 4,
};
inline constexpr int coff_scope_max = 100;

struct coff_scope {
    symdb_header* record = nullptr;
    int kind = coff_scope_program;
};

// A function symbol of the pass and what its scopes gave it.
struct coff_function {
    symdb_symbol* symbol = nullptr;
    symdb_symbol* body = nullptr;
    coff_line_anchor* anchor = nullptr;
};

struct coff_state {
    coff_step step = coff_step::header;
    coff_options options;
    std::vector<coff_reloc_request> reloc_requests;
    bool relocating = false;

    bool big_endian = true;
    uint32_t section_count = 0;
    uint32_t symbol_position = 0;
    uint32_t symbol_count = 0;
    uint32_t optional_header = 0;
    uint32_t string_position = 0;
    uint32_t string_length = 0;
    uint32_t string_read = 0;
    std::vector<char> strings;            // length + 1, NUL-terminated
    std::vector<coff_section_info> sections;   // by section number (0 unused)
    uint32_t section_index = 0;           // the walk of the contents and line steps
    uint32_t copy_address = 0, copy_left = 0, copy_class = 0;
    bool copying = false;
    uint32_t code_start = 0xFFFFFFFFu, code_end = 0;

    coff_dwarf_section info, abbrev, loc, line, frame, stab, stabstr;
    bool dwarf_big_endian = true;
    symdb_module* global_module = nullptr;

    // Progress.
    uint64_t symbol_work = 0;
    uint64_t symbol_done = 0;

    // The symbol pass.
    uint32_t symbol_index = 0;
    std::vector<coff_slot> slots;
    std::deque<coff_line_anchor> anchors;
    std::vector<coff_scope> scopes;
    coff_function* pending = nullptr;     // the last function symbol with an auxiliary entry
    std::deque<coff_function> functions;
    symdb_type* definition = nullptr;     // the open definition
    int definition_kind = 0;              // 6 struct, 7 union, 9 enum
    uint32_t definition_index = 0;
    std::vector<uint8_t> members;         // symdb_member entries, by bytes
    std::vector<uint8_t> enumerators;     // symdb_enumerator entries, by bytes
    uint32_t file_low = 0xFFFFFFFFu, file_high = 0;
    bool file_function_seen = false;
    uint32_t asm_language = 0, default_language = 0;   // loaded-file entries
    symdb_type* base[16] = {};
    symdb_type* pointer_to[16] = {};
    symdb_type* unknown = nullptr;
    symdb_source_file* current_source = nullptr;
    symdb_source_file* first_source = nullptr;
    bool program_started = false;
    // PACK: the mark of the types' list and the symbol index.
    uint32_t pack_index = 0;
    symdb_type* pack_types = nullptr;
    symdb_header* pack_globals = nullptr;
    symdb_header* pack_locals = nullptr;
    symdb_header* pack_functions = nullptr;

    // The line pass.
    uint32_t line_section = 0;
    uint32_t line_entry = 0;
    symdb_source_file* line_source = nullptr;
    int32_t line_base = 0;
    bool line_base_set = false;
    symdb_line* line_previous = nullptr;
    int32_t line_last = 0;   // the last line of the run (NoPuzzled)
};

void coff_state_reset(coff_state& s);

}  // namespace ksx
