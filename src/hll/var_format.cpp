/*
 * Turns the "%" options in front of expressions into display format records. Each option keyword
 * carries a packed code naming an action, a value table and a byte offset, so one routine can
 * apply them without a case for each field. The changes gather in h.formats.current, which is
 * shared state: a command resets it from the default, parses options into it and then copies it or
 * works from it. Normalising comes after the options of one argument are read, because some fields
 * follow from others.
 */
#include "hll/var_format.h"

#include <cstddef>

#include "cli/args.h"
#include "cli/interp.h"
#include "hll/hll_entry.h"
#include "hll/var_complete.h"

namespace ksx {

namespace {

// What an option keyword does: copy a whole record, or write a value of
// its value table into one byte of the current record.
enum option_action : uint32_t {
    opt_all = 1,
    opt_default = 2,
    opt_standard = 3,
    opt_byte = 4,
};
// Which value table follows the option's ".".
enum option_values : uint32_t {
    values_on_off = 0,
    values_level = 1,
    values_tree = 2,
};

// Bits 0 to 3 hold the action, bits 4 to 7 the value table, and the bits from 8 up the field's
// offset. A level option for a field at offset 5 gives 4 | 1 << 4 | 5 << 8 = 0x514, which
// apply_option takes apart again.
constexpr uint32_t option(option_action action, option_values values = values_on_off, size_t field = 0) {
    return uint32_t(action) | uint32_t(values) << 4 | uint32_t(field) << 8;
}
constexpr uint32_t byte_option(size_t field, option_values values = values_on_off) {
    return option(opt_byte, values, field);
}

// A single byte is written at this offset, so a field named in the option table must be one byte
// wide.
#define VAR_FIELD(f) offsetof(var_display_format, f)

}  // namespace

const command_record var_format_on_off_values[] = {
    cmd_header(),
    cmd_value("ON", 1).label("   on    "),
    cmd_value("OFF", 0).label("   OFF   "),
    cmd_end(),
};

// ON equals level 1 and ALL equals level 5, so "%open.all" and "%open.5" store the same byte.
const command_record var_format_level_values[] = {
    cmd_header(),
    cmd_value("ON", 1).no_softkey(),
    cmd_value("1", 1).no_softkey(),
    cmd_value("2", 2).no_softkey(),
    cmd_value("3", 3).no_softkey(),
    cmd_value("4", 4).no_softkey(),
    cmd_value("5", 5).no_softkey(),
    cmd_value("OFF", 0).no_softkey(),
    cmd_value("ALL", 5).no_softkey(),
    cmd_end(),
};

// "OPEN" of the tree values: tree on and, when nothing is open, level 1.
inline constexpr uint32_t var_tree_open_value = 2;

// ON and OFF go into the tree byte as they are. OPEN's 2 is a marker that apply_option turns into
// changes of two fields; it is not stored in tree.
const command_record var_format_tree_values[] = {
    cmd_header(),
    cmd_value("ON", 1).label("   on    "),
    cmd_value("OFF", 0).label("   OFF   "),
    cmd_value("OPEN", var_tree_open_value).label("  OPEN   "),
    cmd_end(),
};

// The last two keyword rows, MULTILINE and RECURSIV, write the open and recursive bytes again
// under other spellings, without a softkey.
const command_record var_format_options[] = {
    cmd_header(),
    cmd_value("ALL", option(opt_all)).label("   all   "),
    cmd_value({"DEF", "DEFAULT"}, option(opt_default)).label(" DEFault "),
    cmd_value({"STD", "STANDARD"}, option(opt_standard)).label("STanDard "),
    cmd_value({"D", "DECIMAL"}, byte_option(VAR_FIELD(decimal))),
    cmd_value({"H", "HEX"}, byte_option(VAR_FIELD(hex))),
    cmd_value({"BIN", "BINARY"}, byte_option(VAR_FIELD(binary))).label(" BINary  "),
    cmd_value({"A", "ASCII"}, byte_option(VAR_FIELD(ascii))),
    cmd_value("DUMP", byte_option(VAR_FIELD(dump))),
    cmd_value("SCALED", byte_option(VAR_FIELD(scaled))),
    cmd_value({"C", "COMPACT"}, byte_option(VAR_FIELD(compact))),
    cmd_value({"F", "FIXED"}, byte_option(VAR_FIELD(fixed))),
    cmd_value("TREE", byte_option(VAR_FIELD(tree), values_tree)),
    cmd_value({"O", "OPEN"}, byte_option(VAR_FIELD(open), values_level)),
    cmd_value({"S", "STRING"}, byte_option(VAR_FIELD(string))),
    cmd_value({"WS", "WIDESTRING"}, byte_option(VAR_FIELD(widestring))).label("WideStrin"),
    cmd_value({"Y", "SYMBOL"}, byte_option(VAR_FIELD(symbol))),
    cmd_value("PDUMP", byte_option(VAR_FIELD(pdump))),
    cmd_value({"R", "RECURSIVE"}, byte_option(VAR_FIELD(recursive), values_level)),
    cmd_value({"I", "INDEX"}, byte_option(VAR_FIELD(index))),
    cmd_value({"T", "TYPE"}, byte_option(VAR_FIELD(type))),
    cmd_value({"L", "LOCATION"}, byte_option(VAR_FIELD(location))),
    cmd_value({"N", "NAME"}, byte_option(VAR_FIELD(name))),
    cmd_value({"IN", "INHERITED"}, byte_option(VAR_FIELD(inherited))),
    cmd_value({"HI", "HIDDEN"}, byte_option(VAR_FIELD(hidden))),
    cmd_value({"ME", "METHODS"}, byte_option(VAR_FIELD(methods))),
    cmd_value({"SP", "SPACES"}, byte_option(VAR_FIELD(spaces))),
    cmd_value("E", byte_option(VAR_FIELD(runtime_access))).label("    E    "),
    cmd_value({"SL", "SPOTLIGHT"}, byte_option(VAR_FIELD(spotlight))).label("SpotLight"),
    cmd_value({"M", "MULTILINE"}, byte_option(VAR_FIELD(open), values_level)).no_softkey(),
    cmd_value({"R", "RECURSIV"}, byte_option(VAR_FIELD(recursive), values_level)).no_softkey(),
    cmd_end(),
};

const command_record var_format_arguments[] = {
    cmd_header(),
    cmd_symbol("%", " formats ").with_table(var_format_options),
    cmd_prompt("  <var>  "),
    cmd_symbol("/", " options ", "_cbf_options"),
    cmd_end(),
};

// The condition commands' argument, then the softkeys that hand an action
// to the variable-command builder (never typed).
const command_record var_expression_arguments[] = {
    cmd_header(),
    cmd_prompt("  <var>  "),
    cmd_symbol("/", " options "),
    cmd_menu("V.V", "  [V.V]  ", nullptr).param(3),
    cmd_menu("V.AW", " [V.AW]  ", nullptr).param(10),
    cmd_menu("D.V", "  [D.V]  ", nullptr).param(4),
    cmd_menu("V.B.S/R", "[V.B.S/R]", nullptr).param(5),
    cmd_menu("V.B.S/W", "[V.B.S/W]", nullptr).param(6),
    cmd_menu("V.G", "  [V.G]  ", nullptr).param(7),
    cmd_menu("V.B.D", " [V.B.D] ", nullptr).param(8),
    cmd_menu("V.S.C", " [V.S.C] ", nullptr).param(9),
    cmd_menu("D.L", "  [D.L]  ", nullptr).param(11),
    cmd_end(),
};

namespace {
// Rows count from the header at 0. Inserting or moving a table row means changing these numbers
// too, or the wrong row gets disabled or marked.
constexpr int options_row = 1;  // "%" in var_format_arguments
constexpr int prompt_row = 2;   // "  <var>  " in var_format_arguments
constexpr int slash_row = 3;    // "/" in var_format_arguments
constexpr int expression_prompt_row = 1;  // in var_expression_arguments
constexpr int expression_slash_row = 2;

uint8_t* option_byte(var_display_format& f, uint32_t field) { return reinterpret_cast<uint8_t*>(&f) + field; }

// An option that names no value table has 0 here and so takes ON and OFF.
const command_record* value_table(uint32_t values) {
    switch (values) {
    case values_level: return var_format_level_values;
    case values_tree: return var_format_tree_values;
    default: return var_format_on_off_values;
    }
}

// One option keyword at the scan position, with its value after a ".".
void apply_option(hll_state& h) {
    // The code below uses the matched record at once, so it relies on the raise not returning.
    if (!args_match_keyword(var_format_options, match_like_command)) raise_cmd_error("##cbf_invkeyw");
    const command_record* r = cmd_last_match();
    parse_set_matched_record(r);
    // Taken before the value keyword is read, while the token still belongs to the option keyword.
    const bool has_value = interp().token == tok_group;
    const uint32_t code = r->value;
    var_display_format& f = h.formats.current;
    switch (option_action(code & 0xF)) {
    // The three record actions replace the whole current record, so options given earlier on the
    // line are lost: after "%fixed %all", fixed is back at the default's setting.
    case opt_all: f = h.formats.all; break;
    case opt_default: f = h.formats.default_format; break;
    case opt_standard: f = var_format_standard; break;
    case opt_byte: {
        const uint32_t values = (code >> 4) & 0xF;
        uint8_t* target = option_byte(f, code >> 8);
        // A keyword without a value means ON, which is level 1 for open and recursive.
        uint32_t v = 1;
        if (has_value) {
            const command_record* table = value_table(values);
            args_need_keyword(table);
            v = cmd_last_match()->value;
        }
        // Opening the tree must not lower a depth already chosen: "%open.3 %tree.open" keeps open
        // at 3, while with open at 0 it becomes 1.
        if (values == values_tree && v == var_tree_open_value) {
            f.tree = 1;
            if (f.open <= 0) f.open = 1;
        } else {
            *target = uint8_t(v);
        }
        break;
    }
    }
    // Leaves the scan position on the next "%" or on the expression, which is what the caller's
    // loop tests.
    skip_blanks();
}

}  // namespace

// Starts from a copy of the default, so fields not set here, such as binary, fixed and tree,
// follow it. Open and recursive are set to 1 even where the default holds a higher level. The
// current record is not touched.
void var_format_apply_default(hll_state& h) {
    var_display_format a = h.formats.default_format;
    a.type = a.decimal = a.hex = a.ascii = a.string = a.symbol = 1;
    a.open = 1;
    a.index = a.name = a.scaled = 1;
    a.recursive = 1;
    a.inherited = a.methods = a.compact = 1;
    h.formats.all = a;
    // The other spotlight windows start from the default's setting.
    h.formats.default_spotlight = int8_t(h.formats.default_format.spotlight);
}

// The default must be filled first, since both the "all" record and the current record are made
// from it.
void var_format_defaults_init(hll_state& h) {
    h.formats.default_format = var_format_standard;
    var_format_apply_default(h);
    h.formats.current = h.formats.default_format;
}

void var_format_reset(hll_state& h) { h.formats.current = h.formats.default_format; }

// Fields are only switched on for spotlight and tree, so "%tree %compact.off" still ends with
// compact set. With spotlight 1 and tree 0, both tree and compact become 1. A second call changes
// nothing further.
void var_format_normalize(var_display_format& f) {
    f.natural = !(f.decimal || f.hex || f.binary || f.ascii);
    if (f.spotlight) {
        if (f.tree) {
            f.compact = 1;
            return;
        }
        f.tree = 1;
    }
    if (f.tree) f.compact = 1;
}

void var_mark_expression_argument() { parse_set_matched_record(&var_format_arguments[prompt_row]); }

void var_mark_expression_prompt() { parse_set_matched_record(&var_expression_arguments[expression_prompt_row]); }

// The slash row is switched on or off at each call, so the choice of an earlier command does not
// carry over.
void var_push_expression_argument(bool with_options) {
    cmd_table_set_invalid_at(var_expression_arguments, expression_slash_row, !with_options);
    parse_push(var_expression_arguments);
}

// Adds to the current record without resetting it, so a caller that wants to start from the
// default calls var_format_reset first. When the line is already at its end, the record is left as
// it was, without normalising.
int var_parse_format_options(hll_state& h, int flags) {
    interp_state& s = interp();
    const bool no_expression = flags & var_options_no_expression;
    // Both optional rows are set at each call because the table is shared by commands that allow
    // different arguments.
    cmd_table_set_invalid_at(var_format_arguments, prompt_row, no_expression);
    cmd_table_set_invalid_at(var_format_arguments, slash_row, !(flags & var_options_slash));
    // The completion key offers members, enumerators and variables.
    var_complete_bind(h);
    const intptr_t callback = reinterpret_cast<intptr_t>(&var_expression_complete);
    parse_push_with_callback(var_format_arguments, callback);
    if (skip_blanks() == 0) return 0;
    while (s.buffer[s.scan] == '%') {
        ++s.scan;
        parse_set_matched_record(&var_format_arguments[options_row]);
        parse_push(var_format_options);
        var_display_format& f = h.formats.current;
        // Any nonzero setting becomes 1 before the keyword is applied; a following "E.OFF" can
        // still clear it.
        if (f.runtime_access) f.runtime_access = 1;
        if (skip_blanks() == 0) {
            // A "%" at the end of the line selects everything.
            f = h.formats.all;
        } else {
            apply_option(h);
        }
        // The option table was pushed for the keyword, so the argument table and its completion
        // callback go back in place for what follows.
        parse_push_with_callback(var_format_arguments, callback);
    }
    // Done after the loop so that the result reflects the final bytes and not a state between two
    // options.
    var_format_normalize(h.formats.current);
    return 1;
}

// The reset happens once, before the loop, so options carry over from one expression to the next:
// in "%hex a %decimal b", a has hex set and b has both hex and decimal set.
std::vector<var_expression_argument> var_read_expressions(hll_state& h, bool slash_options) {
    std::vector<var_expression_argument> items;
    interp_state& st = interp();
    var_format_reset(h);
    // At the limit the loop stops without an error and leaves the rest of the line at the scan
    // position.
    while (int(items.size()) < var_expression_list_max) {
        if (!var_parse_format_options(h, slash_options ? var_options_slash : 0)) break;
        const char c = st.buffer[st.scan];
        // Options with no expression behind them, as in "a %hex", add no item. Without
        // slash_options a "/" is left to the expression scanner.
        if (c == 0 || (slash_options && c == '/')) break;
        int start = 0;
        const int length = hll_expression_end(h, &start);
        var_mark_expression_argument();
        if (length <= 0) break;
        // The format is copied into the item, so fields changed by later options do not alter
        // those of expressions already read.
        items.push_back({std::string(st.buffer + start, size_t(length)), h.formats.current, start});
    }
    return items;
}

}  // namespace ksx
