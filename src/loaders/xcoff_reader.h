// The XCOFF reader: the load side of the format record "XCOFF" (big-endian
// RS/6000 object files with the 72-byte auxiliary header). It writes the
// sections into target memory, enters the sections, and builds modules,
// functions, blocks, labels, debug symbols and line records from the symbol
// table and the line-number tables. Debug symbols carry stab strings in the
// XCOFF dialect (xcoff_stabs.cpp). The DBX loader hands an a.out symbol
// table in XCOFF form to the same symbol reader ("DBX/XCOFF").
//
// Like the other object-file readers it is a resumable state machine: each
// call of xcoff_read works until the job's time slice is used up and
// returns 1 (call again) or 0 (done). Malformed input ends the load with a
// message key, never a crash or a hang.
#pragma once
#include <cstdint>

#include "core/command_table.h"
#include "loaders/load_job.h"

namespace ksx {

int xcoff_prepare(load_job& job);
void xcoff_options(load_job& job);
int xcoff_read(load_job& job);
void xcoff_finish(load_job& job);

extern const command_record xcoff_option_table[];

// For the DBX loader: the symbol table (symbol bytes long, at the job file's
// current position) and the string table at `string_offset`, which also
// holds the debug names (from its fifth byte on).
void xcoff_symbols_open(load_job& job, uint32_t symbol_bytes, uint32_t string_offset);
// One time slice of the symbol phase for the DBX loader: 1 more, 0 done.
int xcoff_read_symbols(load_job& job, bool swapped);

// --- the XCOFF stab-string dialect (xcoff_stabs.cpp) -------------------------------------

// Registers the language ("XCOFF-C" or "XCOFF-C++") with its built-in types.
void xcoff_open_language(load_job& job);
// Empties the module's type table (a new C_FILE).
void xcoff_clear_types(load_job& job);
// A debug symbol's stab string with its value: 1 handled, 0 no ':' in the
// string, -1 rejected (the caller warns "#load_wwrongitem"). A continuation
// ends the load with "#load_wrongitem"; type numbers above 500,000 with
// "#load_typeov".
int xcoff_parse_symbol(load_job& job, uint32_t value, const char* text, size_t length);
// Parses the type text after '=' for type number `number` (keyed) with the
// name (a negative length marks a typedef name); returns the position behind
// the type. Throws on a rejected string (used by xcoff_parse_symbol).
const char* xcoff_parse_type(load_job& job, const char* text, int32_t number, const char* name, int name_length);

// The size of a type in bytes (0 unknown).
int32_t xcoff_type_size(const symdb_type* t);

}  // namespace ksx
