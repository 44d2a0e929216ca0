// The sYmbol.AutoLOAD commands (Create, List, CHECKLINUX, CHECK, TOUCH,
// SET, CLEAR, RESet) and the list window's lines.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct symdb_state;

// One line per entry: range column, the name (23), the dynamic and loaded
// marks, the command; columns separated by list_separator.
std::vector<std::string> autoload_list_lines(symdb_state& st);
// The check against the OS awareness's object list (forced: also when the
// list has not changed).
void autoload_check(symdb_state& st, bool forced);

void autoload_create_command(symdb_state& st, const cmd_call& call);
void autoload_list_command(symdb_state& st, const cmd_call& call);
void autoload_checklinux_command(symdb_state& st, const cmd_call& call);
void autoload_check_command(symdb_state& st, const cmd_call& call);
// TOUCH (0), SET (1), CLEAR (2).
void autoload_mark_command(symdb_state& st, const cmd_call& call);
void autoload_reset_command(symdb_state& st, const cmd_call& call);

}  // namespace ksx
