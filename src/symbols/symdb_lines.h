// Line records: ordering a program's records by address and closing the
// address ranges the debug information leaves open, the per-file tables
// ordered by line number in which every record covers a range of source
// lines, and the deferred reading of a file's line information on first
// use (a loader's reader, or the default one), merged back into the global
// line table.
//
// After the per-file step a record's `line` is the first source line it
// covers and its `column` the last one.
#pragma once
#include <cstdint>

#include "symbols/symdb_state.h"

namespace ksx {

// Bits of the line options (st.program_settings.line_options); each load
// ORs its bits in, clearing all symbols sets 0.
enum line_option : int {
    line_opt_columns = 0x01,       // records of one line with different columns are kept apart
    line_opt_multi = 0x02,         // several records of one line are kept
    line_opt_tab_blank_columns = 0x04,  // each blank of an expanded tab counts a column
    line_opt_own_column = 0x08,    // a column range starts at the record's own column
    line_opt_tab_no_column = 0x10,  // a tab counts no column (else one)
    line_opt_forward = 0x20,       // line ranges extend forward
};

// The gap up to which a range closes at its successor's start.
inline constexpr uint32_t line_gap_limit = 4096;
inline constexpr uint32_t line_gap_limit_ccomp = 4u * 1024 * 1024;
// A last record takes its module's end when that lies this close.
inline constexpr uint32_t line_module_end_reach = 256;

// Sorts the current program's line records by address (per space while
// space ids are kept), closes their ranges and gives every source file of
// the program without a reader the default one; ORs flags (with the load's
// /SingleLine and /MultiLine adjustment) into the line options. Loaders
// call it once per program after adding lines.
void symdb_sort_lines(symdb_state& st, int flags);
// Raises the highest line number to the current program's largest and
// marks line numbers final (loaders that do not sort).
void symdb_note_max_line(symdb_state& st);
// The default deferred reader: asks for the per-file step.
int lines_default_reader(symdb_state& st, symdb_source_file* file, symdb_line** lines, uint32_t count);
// Reads a file's deferred line information: 1 done, 0 nothing deferred,
// -1 failed (also when it failed before).
int lines_load_deferred(symdb_state& st, symdb_source_file* file);
// The same with a hint where the file's records start in the line table
// and a limit on how many are collected (0: no limit).
int lines_load_deferred_at(symdb_state& st, symdb_source_file* file, uint32_t hint, uint32_t count);
// sYmbol.GENLINES: the deferred step for every file that still has a reader.
void lines_generate_all(symdb_state& st);

// Cache state of a source file whose line information could not be read.
inline constexpr int32_t source_cache_failed = -2;

}  // namespace ksx
