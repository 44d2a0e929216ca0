// The display format of HLL values: the stored records (current, SETUP.VAR
// default, "all"), the reset every Var command starts with, the "%"
// options in front of an expression argument, and the " <var> " argument
// of the condition commands.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "hll/hll_state.h"

namespace ksx {

// The SETUP.VAR default from the standard record, and the "all" record
// derived from it (start-up).
void var_format_defaults_init(hll_state& h);
// The default copied into the current record (line state included).
void var_format_reset(hll_state& h);
// natural from the number bases; spotlight implies tree, tree compact.
void var_format_normalize(var_display_format& f);
// The "all" record: the default with type, decimal, hex, ascii, string,
// symbol, open, index, name, scaled, recursive, inherited, methods and
// compact set; the default's spotlight becomes the other windows' default.
void var_format_apply_default(hll_state& h);

enum var_option_flag : int {
    var_options_no_expression = 0x1,  // the command takes no expression
    var_options_slash = 0x2,          // the "/" options element is active
};
// Reads the "%" options at the scan position into the current record and
// leaves the scan position at the expression. 0 when the line ends right
// after the command, else 1 (the record normalised). An option keyword
// alone is its value ON; with "." the next keyword comes from its value
// table ("%open.3", "%hex.off", "%tree.open").
int var_parse_format_options(hll_state& h, int flags);
// Marks the expression element as the matched one (help, error mark).
void var_mark_expression_argument();

// One expression of a command's list: its text, the format its "%" options
// made (from the default on) and where it starts in the command line.
inline constexpr int var_expression_list_max = 100;
struct var_expression_argument {
    std::string text;
    var_display_format format;
    int start = 0;
};
// Up to 100 expressions, each after its own "%" options; the list ends at
// the line's end, or at "/" when options follow it.
std::vector<var_expression_argument> var_read_expressions(hll_state& h, bool slash_options);
// The condition commands' " <var> " argument (with its "/" options record
// active or not), and its mark.
void var_push_expression_argument(bool with_options);
void var_mark_expression_prompt();

// The argument table: "%" formats, " <var> ", "/" options.
extern const command_record var_format_arguments[];
// The option keywords behind "%", and their value tables.
extern const command_record var_format_options[];
extern const command_record var_format_on_off_values[];
extern const command_record var_format_level_values[];
extern const command_record var_format_tree_values[];
// " <var> ", "/" and the nine softkeys of the variable-command builder.
extern const command_record var_expression_arguments[];

}  // namespace ksx
