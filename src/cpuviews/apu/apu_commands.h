// The APU command group: load the unit's library, pass it commands, run,
// step and stop the unit, keep its software breakpoints, change its
// memory and open its register and peripheral views. Everything goes
// through the unit of `apu_system_unit` (apu_unit.h).
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "cpuviews/apu/apu_unit.h"
#include "screen/local_menu.h"

namespace ksx {

// The system's unit (its host is installed at start-up).
apu_unit& apu_system_unit();

// The breakpoint list window: its header line ("address" over the
// address column, "types  " over the rest) and one line per breakpoint:
// the address (or range) in the address column, the kind, the type mark
// and the symbolic address in 60 columns.
inline constexpr int apu_address_column = 23;
std::string apu_breakpoint_list_header();
std::vector<std::string> apu_breakpoint_list_lines(apu_unit& u, const apu_symbol_finder& find);
// The status line of a selected breakpoint: its address and the symbol
// there.
std::string apu_breakpoint_status_text(apu_unit& u, const apu_breakpoint& b, const apu_symbol_finder& find);
// The same for an address (the status line of the unit's code list).
std::string apu_address_status_text(apu_unit& u, const address_value& a, const apu_symbol_finder& find);

// The commands the code list and data dump build for a tracked address:
// "APU.B " or "APU.G " (while running / stopped) and "APU.B.D " or
// "APU.B.S " (a breakpoint there / none), with the address as the unit
// writes it.
std::string apu_code_click_command(const apu_unit& u, const address_value& a);
std::string apu_toggle_breakpoint_command(const apu_unit& u, const address_value& a);
// The breakpoint column of the unit's data dump: one word per byte of
// [offset, offset + count), 0x10001 where a program breakpoint covers it;
// the cell of a unit "         P" when a word has bit 0, else ten blanks.
void apu_breakpoint_marks(const apu_unit& u, uint32_t offset, uint32_t count, uint32_t* words);
void apu_breakpoint_cell(int count, const uint32_t* words, char* cell);

// The commands of the APU pop-up menu for an address: "Go Till Here"
// ("APU.G" when a breakpoint is there already, else "APU.G " and the
// address) and "Set PC Here" ("APU.R.S PC " and the address).
std::string apu_go_till_command(const apu_unit& u, const address_value& a);
std::string apu_set_pc_command(const apu_unit& u, const address_value& a);

// The APU pop-up menu ("[:gotill]&Go Till Here", "[:break]&Breakpoint",
// checked while a breakpoint is at the tracked address, "[:here]Set PC
// &Here") of the unit's windows; it acts on the tracked address, which the
// windows hand over with `apu_track_address` (nothing without one).
extern const local_menu_tables apu_popup_menu;
void apu_track_address(const address_value& a);

// The group's rows in front of the list windows' (APU.List, APU.Data):
// the default (a library command), View, Register, Step, Go, Break, LOAD
// and RESet; and the Data sub-group's Set.
extern const command_record apu_command_rows[];
extern const command_record apu_data_set_rows[];

}  // namespace ksx
