// The sYmbol.AddInfo commands: display hints for types, members of types,
// variables and address ranges (strings, string descriptors, most derived
// classes, scalings), made by command into the named-entry and
// address-entry tables, removed by name or all at once, and listed in a
// window.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "symbols/symdb_state.h"

namespace ksx {

// The record parameter of the adding commands: the target of the entry.
enum addinfo_command_target : int {
    addinfo_cmd_type = 0,
    addinfo_cmd_member = 1,
    addinfo_cmd_variable = 2,
    addinfo_cmd_address = 3,
};

// Type/Member/Var/Address name(s) ATTRIBUTE arguments: one entry and the
// index rebuilt. Attributes: ZSTRING; NSTRING [length or bit mask] (types
// only); MostDerived "type" ["type"]; DESCRIPTOR value-or-mask "text"
// ["text"] (types only); Scaled and RScaled [factor [offset]] ["unit"]
// (not for types). A single address covers [address, address - 1].
void addinfo_add_command(symdb_state& st, const cmd_call& call);
// Delete name: every named entry of exactly that name (address entries
// stay).
void addinfo_delete_command(symdb_state& st, const cmd_call& call);
// RESet: every entry.
void addinfo_reset_command(symdb_state& st, const cmd_call& call);
// LOADASAP2 file: the value conversions of an ASAP2 file (symdb services).
void addinfo_load_asap2_command(symdb_state& st, const cmd_call& call);
// List: the window of the entries (addinfo_list_lines).
void addinfo_list_command(symdb_state& st, const cmd_call& call);

// The list's columns: name or address range, member ("(type)",
// "(variable)" or the member's name), info.
struct addinfo_list_line {
    std::string name;
    std::string member;
    std::string info;
};
// The named entries in index order, then the address entries.
std::vector<addinfo_list_line> addinfo_list_lines(const symdb_state& st);
// The info column of one entry.
std::string addinfo_info_text(const addinfo_entry& e);

}  // namespace ksx
