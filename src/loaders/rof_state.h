// The state of a ROF load between the calls of its read routine: the two
// bases, the options, the phase, and the debug file's type table, scopes
// and line bookkeeping.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct file_handle;
struct symdb_header;
struct symdb_module;
struct symdb_symbol;
struct symdb_type;
struct symdb_source_file;
struct symdb_line;

enum class rof_phase : uint8_t {
    start,
    module,
    symbols_stb,
    symbols_map,
    debug,
    done,
};

inline constexpr uint32_t rof_type_limit = 1000000;
inline constexpr uint32_t rof_buffer_initial = 30000;

struct rof_state {
    // Bases (offset and class) and options.
    uint32_t code_base = 0, code_class = 0;
    uint32_t data_base = 0, data_class = 0;
    bool load_module = true, load_stb = true, load_dbg = true;
    bool map = false, puzzled = false, fpu = false, include = false;
    bool cpp = false, cfront = false, turbopack = false;

    rof_phase phase = rof_phase::start;
    std::string module_path;              // the named file (side files are found next to it)
    std::vector<uint8_t> buffer;          // module blocks, symbol entries
    uint32_t address = 0;                 // the next code address of the module
    uint32_t entries_left = 0, entries_at = 0;
    int empty_reads = 0;
    uint32_t lines_read = 0;

    // The debug file.
    uint32_t version = 0;
    std::vector<symdb_type*> types;
    symdb_module* global_module = nullptr;
    symdb_module* module = nullptr;
    std::vector<symdb_source_file*> source_stack;   // nested sources (includes)
    symdb_source_file* source = nullptr;
    symdb_symbol* function = nullptr;
    symdb_type* function_return = nullptr;
    bool function_pending = false;        // a function record came; its start has no line record yet
    uint32_t function_start = 0;
    std::vector<symdb_header*> scopes;    // function, body, blocks
    bool body_open = false;
    uint32_t last_block_end = 0;
    symdb_line* last_line = nullptr;
    int32_t last_line_number = 0;
    uint32_t module_high = 0;
};

}  // namespace ksx
