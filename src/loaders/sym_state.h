// The state of a SYM load (a text symbol file and one ".loc" line file per
// module) between the calls of its read routine.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct symdb_module;
struct symdb_line;

enum class sym_phase : uint8_t {
    start,      // the first call
    symbols,    // the symbol file
    loc_files,  // one ".loc" file per call
    begin,      // the BEGIN block of the symbol file
};

enum : int {
    sym_loc_default = 0,
    sym_loc_on = 1,    // LOC
    sym_loc_off = 2,   // NOLOC
};

struct sym_scratch {
    sym_phase phase = sym_phase::start;
    int loc_mode = sym_loc_default;
    bool blocks_seen = false;          // a '[' or ']' scope line was read
    bool pearl = false;                // the current ".loc" file is PEARL
    symdb_module* next_module = nullptr;
    bool modules_started = false;
    std::string symbol_file;           // the symbol file's path (the job's file name while ".loc" files are read)
};

}  // namespace ksx
