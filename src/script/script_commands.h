// The commands of the VESK script group that start, stop and steer scripts:
// DO and its variants, ENDDO, END, STOP, CONTinue, PBREAK, PSTEP, GOTO,
// JUMPTO, GOSUB, RETURN, IF, ELSE, WHILE, RePeaT, ON, LOCAL, GLOBAL, ENTRY,
// the PMACRO group and the PLIST window. The group is included in the OS
// device's top table, so every device understands it. Its first record is a
// hidden include of the commands that ON CMD registers.
#pragma once
#include <string>

#include "core/command_table.h"

namespace ksx {

struct device_record;
struct script_frame;
struct script_line;

// The script group (flow commands); PRINT and the I/O commands are in the
// table that includes it.
extern const command_record script_command_table[];
// The ON event keywords of the OS device.
const command_record* script_on_event_table();
// A device with events of its own (the debugger: SYSUP, BREAK, ...) gives
// ON a table of them; it should include the OS device's list at its end.
void script_set_device_on_table(device_record* dev, const command_record* table);
// The value of a device's event record whose event takes an optional
// number before the action ("ON PBREAKAT 0x1000 GOSUB ..."): the event's
// name is the keyword, a blank and the number in "0x" compact hexadecimal,
// so that 4096 and 0x1000 name the same event.
constexpr uint32_t on_event_with_address = 0x100;

// --- commands registered by ON CMD ---------------------------------------------
constexpr int script_cmd_max = 64;
// Makes the command visible (adds a record the first time); raises
// "#pra_toomanycmd" when the table is full.
void script_cmd_register(const char* name);
// One registration less; a command without any is hidden, and the table is
// emptied when none is left.
void script_cmd_unregister(const char* name);
const command_record* script_cmd_table();
void script_cmd_reset();

// --- argument readers shared by the script commands -----------------------------
// The rest of the line, substituted when executing.
std::string script_arg_rest_of_line(const command_record* prompt);
// A label or a line number of the current script: false when neither is
// given (or in a preview). Raises "##pra_nosline", "#pra_labdbl",
// "#pra_labnotfnd".
bool script_arg_label_or_line(script_line** target, script_frame** holder);
// Looks a label up from the current frame's table down to the base frame.
bool script_label_find(const char* label, script_line** target, script_frame** holder);
// An optional script file name (default extension ".cmm"), resolved to a
// full path; false when omitted.
bool script_arg_file_name(std::string& path);

// ENTRY's list of macro names: up to `max` names, each beginning with '&'
// and optionally behind "%LINE" (whole_line). Returns their number.
int script_arg_macro_names(std::string* names, bool* whole_line, int max);
// Puts a text in place of the rest of the command line and splits it over
// the macros as ENTRY does (a LINE macro takes the whole rest, a value in
// double quotes keeps its quotes, a missing value is empty); then asserts
// the end of the arguments, so text left over raises "##cbf_nomorearg".
void script_split_into_macros(const std::string* names, const bool* whole_line, int n, const char* text);

// Marks the running command as a script-control command.
void script_mark_flow();

// IF and WHILE over a condition the command has read itself (Var.IF and
// Var.WHILE read a source-language expression); `from_variable` as
// script_arg_condition reports it. Called only while executing.
void script_if_condition(bool c, bool from_variable);
void script_while_condition(bool c, bool from_variable);

}  // namespace ksx
