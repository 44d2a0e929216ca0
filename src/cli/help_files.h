// The help files and help command tables the devices register at their
// start: the help system looks topics up in these files and walks these
// tables for its command tree. A device registers a ';'-separated list of
// file names (the debugger its target driver's files), a command table, or
// both.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

// At most 20 help files of at most 254 characters; at most 10 tables.
inline constexpr size_t help_files_max = 20;
inline constexpr size_t help_file_name_max = 254;
inline constexpr size_t help_tables_max = 10;

struct help_files_state {
    std::vector<std::string> files;
    std::vector<const command_record*> tables;
};

// Registers each name of the list (null: none) that is not registered yet
// and appends the table (null: none) unless it is registered already.
// Empty names, names too long and names past the limits are left out.
void help_register_files(const char* list, const command_record* table);
const help_files_state& help_files();
void help_files_reset();

}  // namespace ksx
