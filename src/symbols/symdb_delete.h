// Deleting programs and clearing the whole database.
//
// A program's records lie in the global tables among those of the other
// programs; deletion removes them table by table (each removal one linear
// pass that keeps the order of the rest, then the table's index rebuilt and
// its links renewed) and then releases the program's pool in one piece.
// Membership: statics, locals, sections, sources, modules and names belong
// to the program at the top of their parent chain, lines to that of their
// source file; the owner-merged records (stacks, frames, attributes,
// imports, load ranges, macros, types) name their program in their link.
#pragma once
#include <cstdint>

#include "symbols/symdb_state.h"

namespace ksx {

// Full deletion from every table, then the program's loaded-file entries
// and the program itself; the current language is chosen again. The other
// programs' line records are ordered again and take their own ends back.
void symdb_delete_program(symdb_state& st, symdb_program* p);
// Deletes the program of that name, if any (nothing for an empty name).
void symdb_delete_program_by_name(symdb_state& st, const char* name);
// Deletion from the tables a user-built program can be in (statics,
// functions, modules, macros, attribute, names), then the program.
void symdb_delete_program_partial(symdb_state& st, symdb_program* p);
// The user-built program (format "(none)") of that name, deleted partially.
void symdb_delete_user_program(symdb_state& st, const char* name);
// Removes every entry whose name begins with '@' from the statics, locals
// and names tables, then the program with its other entries (function
// tagging gave up).
void symdb_delete_tag_program(symdb_state& st, symdb_program* p);
// Releases the program's pool and record and takes it out of the program
// table (no table is searched).
void symdb_free_program(symdb_state& st, symdb_program* p);
// Clears everything but the user's settings; returns the bookmark refresh
// result.
int symdb_clear_all(symdb_state& st);
// Closes the source files the source readers keep open.
void symdb_close_source_files(symdb_state& st);

}  // namespace ksx
