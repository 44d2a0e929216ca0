// Symbol references: the text a command argument, an expression or a
// browser uses to name a symbol ("name", "\mod\name", "\\prog\mod\name",
// "func\3\5" for a line below a function, "\12" for a line of the module of
// the program counter, "`a quoted name`"), resolved into a record of the
// database as it is visible from the current program counter. Failures
// never raise: they leave a message key and the position of the failing
// component in st.symref; callers decide what to show.
//
// The program counter is register word 33 and its class register word 88
// (through the services); its space is that class's space id, or 0 inside
// a common range.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "symbols/symdb_state.h"

namespace ksx {

// The program counter and its class as the resolution sees them.
uint32_t symref_pc(const symdb_state& st);
uint32_t symref_pc_class(const symdb_state& st);

// Resolves a reference; st.symref holds the error key and position, the
// line record of a line reference ("##sym_isline") and the choose request.
symdb_header* resolve_symbol_reference(symdb_state& st, const char* text);

// Among the symbols of a name, the one visible from the address: -1 no
// symbol of that name, -2 none visible, -3 several memory symbols and none
// visible, 0 one choice, 1 a choice among several. Without an out symbol
// the scope tests of locals and modules are skipped (is the bare name
// unambiguous anywhere?).
int choose_same_named_symbol(symdb_state& st, const char* name, int mode, uint32_t offset, uint32_t access_class,
                             symdb_symbol** out);

// The local "this" of the function at the program counter.
symdb_symbol* find_this_at_pc(symdb_state& st);
// The struct type of the member function at the program counter.
symdb_type* find_class_at_pc(symdb_state& st);
// The scopes of the C++ function at the PC, innermost first: for
// "ns::Class::method" the texts "ns::Class" and "ns"; none for a function
// without a qualified name. Unqualified names of an expression stopped
// there are looked up in them after the global ones.
std::vector<std::string> scopes_at_pc(symdb_state& st);
// The first symbol of the name when it is a VARIABLE.
symdb_symbol* find_variable_by_name(symdb_state& st, const char* name);
// The VARIABLE the choice at the address answers when it is unique.
symdb_symbol* find_variable_at(symdb_state& st, const char* name, uint32_t offset, uint32_t access_class);
// "\\prog\sec", "\mod\sec", "\sec" or "sec": the section named; errors in
// st.symref.
symdb_section* resolve_section_reference(symdb_state& st, const char* text);

// The line record of line n (and column c, -1 any) of a source file.
symdb_line* find_line_by_number(symdb_state& st, int line, int column, symdb_source_file* file);
// The same in a module's source file.
symdb_line* find_line_in_module(symdb_state& st, int line, int column, symdb_module* module);
// The source file of a module (the file named as the module, else its
// first file that is no header), or none.
symdb_source_file* module_source_file(const symdb_state& st, const symdb_header* module);

}  // namespace ksx
