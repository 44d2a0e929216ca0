// Names of command-table records for messages: the keyword a value stands
// for ("mode LowValue") and the list of a table's choices.
#pragma once
#include <cstdint>
#include <string>

#include "core/command_table.h"

namespace ksx {

// Shows the text followed by the names of the table's records that have a
// softkey and a non-empty text parameter (" nothing" when none).
void msg_show_table_names(const char* text, const command_record* table);
// The prefix followed by the name of the record (included tables searched)
// whose value matches: in its low byte (for_value) or whole (for_param).
// 1 when found; else out is the prefix alone and 0 is returned.
int cmd_table_name_for_value(std::string& out, const char* prefix, const command_record* table, uint32_t value);
int cmd_table_name_for_param(std::string& out, const char* prefix, const command_record* table, uint32_t value);
void msg_show_keyword_for_value(const char* text, const command_record* table, uint32_t value);

}  // namespace ksx
