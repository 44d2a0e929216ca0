// How the symbol database ends or warns the running load: the load's
// error exit and warnings of the load driver, reached through the
// services so that the load driver decides what "the running load" is.
#pragma once
#include <cstdint>

#include "symbols/symdb_state.h"

namespace ksx {

// "FATAL ERROR: out of memory" through the load's error exit.
[[noreturn]] void symdb_out_of_memory(symdb_state& st);
// "#load_inconsp" with the number as its parameter, through the same exit.
[[noreturn]] void symdb_load_error_inconsistent(symdb_state& st, int number);
// A raise by key that the database's own callers see as a load error
// ("#sym_tmprog", "#load_iclf").
[[noreturn]] void symdb_load_error(symdb_state& st, const char* key);
// A load warning with the program name (parameter 0) and an address in
// "0x" hexadecimal (parameter 1): "#load_overlap", "#load_frameoverlap".
void symdb_load_warning_at(symdb_state& st, const char* key, const char* program_name, uint32_t address);
// The user asked to stop: "interrupted" shown (by the break check) and the
// command unwound. Checked between steps of long work, never inside a
// comparison.
void symdb_check_break(symdb_state& st);

}  // namespace ksx
