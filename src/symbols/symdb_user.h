// User-defined symbols: the small programs that sYmbol.CREATE, sYmbol.NEW
// and function tagging build without a program file. Such a program has
// the format name "(none)" and the file text "(user defined symbols)";
// its symbols go into its module "Global". The first definition opens the
// program "User" (reopening it when it exists); definitions collect in its
// lists until symdb_finish_program moves them into the tables, replacing
// same-named definitions of that program.
//
// Every operation runs under a recovery point: a failure removes the user
// program concerned (and nothing else) and unwinds quietly.
#pragma once
#include <cstdint>
#include <string>

#include "symbols/symdb_state.h"

namespace ksx {

// The program name a text gives: the text inside "(...)" up to its last
// ')', else the last path component without its extension.
std::string symdb_user_program_name(const char* text);
// The user-built program of that name; null when none.
symdb_program* symdb_find_user_program(const symdb_state& st, const char* name);

// Begins a new user program; an existing one of that name is replaced when
// the new one is finished. Returns its "Global" module.
symdb_module* symdb_user_begin(symdb_state& st, const char* name);
// Reopens the user program of that name for more definitions (its earlier
// records stay in the tables), else begins one.
void symdb_user_open(symdb_state& st, const char* name);

// A point label: end = start - 1; the class mapped to its space key.
symdb_symbol* symdb_user_add_label(symdb_state& st, uint32_t offset, uint32_t access_class, const char* name);
symdb_symbol* symdb_user_add_label_range(symdb_state& st, uint32_t offset, uint32_t access_class, uint32_t end,
                                         const char* name);
// A FUNCTION symbol and its function range.
symdb_symbol* symdb_user_add_function(symdb_state& st, uint32_t offset, uint32_t access_class, uint32_t end,
                                      const char* name);
// A static variable of the type over [offset, end]; the type must live in
// the user program (symdb_add_type while it is open).
symdb_symbol* symdb_user_add_variable(symdb_state& st, uint32_t offset, uint32_t access_class, uint32_t end,
                                      symdb_type* type, const char* name);
symdb_module* symdb_user_add_module(symdb_state& st, uint32_t offset, uint32_t access_class, uint32_t end,
                                    const char* name);
symdb_attribute_record* symdb_user_add_attribute(symdb_state& st, const symdb_attribute_record& record);
symdb_macro* symdb_user_add_macro(symdb_state& st, const char* name, const char* body);

}  // namespace ksx
