// The DWARF line-number stage: after the entry walk, the line program of
// every compilation unit (its DW_AT_stmt_list in .debug_line) is run and
// its rows become line records tied to source files.
//
// Versions 2 to 5 of the line header are read, in the 32-bit and the
// 64-bit form: version 4's maximum operations per instruction, version 5's
// address and selector sizes and its directory and file entry formats
// (DW_LNCT_path, directory_index, timestamp, size, MD5 in any of the forms
// the format allows; in version 5 entry 0 is the unit's own file and file
// numbers count from 0). Rows are made only for is_stmt rows of the
// unit's main source file, or of every file under the Data.LOAD option
// INCLUDE; a sequence that starts at address 0 (code the linker dropped)
// makes none unless ZEROSYM. BUGFIX2 selects the compatibility mode for
// old compilers (a row after every opcode, any file selectable).
//
// Every header field, operand and program is checked against the section:
// a malformed program ends the load with "#load_wrongitem", a version or a
// layout the reader cannot use skips the unit with "#load_wwrongitem".
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "loaders/dwarf_reader.h"

namespace ksx {

struct load_job;
struct symdb_module;
struct symdb_source_file;

// What the stage keeps between its calls (one load).
struct dwarf_line_stage {
    uint32_t unit = 0;                 // next unit record
    uint32_t beyond_table = 0;         // set_file operands beyond a file table
    uint32_t rows = 0;                 // line records made
    bool started = false;
    // The first module of each unit name: the target of the unit's rows.
    std::unordered_map<std::string, symdb_module*> first_by_name;
    // The main source file of each target module.
    std::unordered_map<const symdb_module*, symdb_source_file*> main_source;
    // Source files of the program by path.
    std::unordered_map<std::string, symdb_source_file*> sources;
    // Header-named modules renamed after a source: the source's path and
    // the earlier module of that name (null when the module is the first).
    std::unordered_map<const symdb_module*, std::pair<std::string, symdb_module*>> renamed;
};

// A name that stands for a header: it begins with '<' or ends in .h, .H,
// .inl, .hpp or .hxx.
bool dwarf_is_header_name(const char* name, size_t length);

// Runs the line programs of the units until the time slice is used up
// (1: call again) or every unit is done (0); the sections are the entry
// reader's (dws_line). A slice ends only between units.
int dwarf_read_lines(load_job& job, const dwarf_state& d, dwarf_line_stage& s);

// Gives a header-named module the name of a source file: the base name of
// the path (the whole path under MODULEPATH). Returns the module that
// receives the unit's rows: the first module of that name, else the module
// itself.
symdb_module* dwarf_source_module(load_job& job, dwarf_line_stage& s, symdb_module* module, const std::string& path);

}  // namespace ksx
