// The state of a SAUF load between the calls of its read routine: the
// module and section tables, the data block being gathered, and the
// debug-information state (type-number table, base-type slots, scopes,
// the open type bodies, sources and lines).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "symbols/symdb_records.h"

namespace ksx {

struct symdb_module;
struct symdb_header;
struct symdb_symbol;
struct symdb_type;
struct symdb_source_file;

struct sauf_section {
    uint32_t start = 0, end = 0, access_class = 0;
    uint8_t flags = 0;
};

struct sauf_module {
    symdb_module* record = nullptr;
    uint8_t flags = 0;                  // bit 0x10: long debug-symbol records
    uint32_t section_count = 0;         // announced
    std::vector<sauf_section> sections;
};

// One slot of the type-number table: a type or a symbol by number.
struct sauf_number {
    symdb_type* type = nullptr;
    symdb_symbol* symbol = nullptr;
};

// A function being read: its symbol, its body and the addresses of its
// function-address records.
struct sauf_function {
    symdb_symbol* symbol = nullptr;
    std::vector<uint32_t> addresses;
};

// An enumeration or struct/union body being read inside a type block.
struct sauf_body {
    char kind = 0;                      // 'J' enumeration, 'L' struct or union
    symdb_type* type = nullptr;
    std::vector<symdb_member> members;
    std::vector<symdb_enumerator> values;
};

inline constexpr uint32_t sauf_number_initial = 1000;
inline constexpr uint32_t sauf_number_limit = 131070;

struct sauf_state {
    bool cfront = false;
    bool started = false;
    bool header_seen = false;
    uint32_t records = 0;

    // Modules and sections.
    uint32_t module_count = 0;
    std::vector<sauf_module> modules;
    bool entry = false;
    uint32_t entry_module = 0, entry_section = 0, entry_offset = 0;
    int current = -1;                   // module of the data records
    bool wide_addresses = false;        // the last module has 64-bit addresses
    uint32_t address = 0, access_class = 0;

    // The data block being gathered.
    std::vector<uint8_t> block;
    uint32_t block_start = 0;

    // Debug information.
    int debug_module = -1;
    std::vector<sauf_number> numbers;
    symdb_type* slots[256] = {};
    symdb_type* builtin[24] = {};
    uint32_t scope_base = 0;
    std::vector<symdb_header*> scopes;  // [0] the module, [1] the function, [2] its body, then blocks
    std::vector<sauf_function> functions;
    symdb_symbol* symbol = nullptr;     // the current symbol
    symdb_type* type = nullptr;         // the current type
    int type_block = 0;                 // nesting of type blocks (record 66)
    std::vector<sauf_body> bodies;
    std::vector<symdb_source_file*> sources;
    symdb_source_file* source = nullptr;
    uint32_t line_base = 0;
    std::vector<symdb_symbol*> locals; // variable locals, for the lifetimes at the end
};

}  // namespace ksx
