// The statistic column catalogue, the format lists that select columns, and
// the STATistic commands that need no window (PreFetch, Ignore, Use,
// LISTCONFIG).
#include "traceview/statistic/tstat_columns.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "trace/trace_methods.h"
#include "traceview/statistic/tstat_config_dialog.h"

namespace ksx {

namespace {

// One set of settings serves the parser, the column builder and the Config commands. Width options
// are read when a column is added, not when it is printed.
tstat_globals g_tstat_columns;

// These short names keep the catalogue rows on one line. A T column is dropped for a source
// without time and widens under TIMEFIXED.
constexpr uint32_t T = tcf_used | tcf_time;                      // 5
// Without tcf_without_time these columns, too, are dropped for a source without time, but
// TIMEFIXED leaves their width alone.
constexpr uint32_t P = tcf_used;                                  // 1
// Call counts stay meaningful without time, so these columns survive in tstat_apply_columns.
constexpr uint32_t C = tcf_used | tcf_without_time;               // 9
// Name columns also take the width given by %LEN.
constexpr uint32_t N = tcf_used | tcf_len | tcf_without_time;     // 11
// Since tcf_time is set as well, TIMEFIXED widens energy columns to 20, which their cell routine
// tests.
constexpr uint32_t E = tcf_used | tcf_time | tcf_energy;          // 0x15

}  // namespace

// A row's position is its identity: action_rows, the default lists and the state groups all refer
// to it by number, so inserting a row in the middle shifts all of them. Bars come in pairs,
// logarithmic first, and state columns in runs of five in the order und, run, rdy, wait, susp.
const tstat_column tstat_column_templates[tstat_template_count] = {
    {T, "time", 10, tstat_cell_time, 0},
    {T, "min", 10, tstat_cell_time, 1},
    {T, "max", 10, tstat_cell_time, 2},
    {T, "avr", 10, tstat_cell_time, 3},
    {T, "internal ", 10, tstat_cell_time, 4},
    {T, "iavr", 10, tstat_cell_time, 5},
    {T, "external", 10, tstat_cell_time, 6},
    {T, "eavr", 10, tstat_cell_time, 7},
    {T, "maxintr", 10, tstat_cell_time, 8},
    {C, "count", 13, tstat_cell_count, 0},
    {P, "ratio%  ", 8, tstat_cell_ratio, 0},  // 10
    {P, nullptr, 51, tstat_cell_bar_ratio, 1},
    {P, nullptr, 51, tstat_cell_bar_ratio, 0},
    {T, "time.und ", 10, tstat_cell_time, 0x10},  // 13
    {T, "time.run ", 10, tstat_cell_time, 0x11},
    {T, "time.rdy ", 10, tstat_cell_time, 0x12},
    {T, "time.wait ", 10, tstat_cell_time, 0x13},
    {T, "time.susp ", 10, tstat_cell_time, 0x14},
    {T, "max.und  ", 10, tstat_cell_time, 0x20},  // 18
    {T, "max.run  ", 10, tstat_cell_time, 0x21},
    {T, "max.rdy  ", 10, tstat_cell_time, 0x22},
    {T, "max.wait ", 10, tstat_cell_time, 0x23},
    {T, "max.susp ", 10, tstat_cell_time, 0x24},
    {T, "avr.und  ", 10, tstat_cell_time, 0x30},  // 23
    {T, "avr.run  ", 10, tstat_cell_time, 0x31},
    {T, "avr.rdy  ", 10, tstat_cell_time, 0x32},
    {T, "avr.wait ", 10, tstat_cell_time, 0x33},
    {T, "avr.susp ", 10, tstat_cell_time, 0x34},
    {P, "c.und ", 6, tstat_cell_state_count, 0},  // 28
    {P, "c.run ", 6, tstat_cell_state_count, 1},
    {P, "c.rdy ", 6, tstat_cell_state_count, 2},
    {P, "c.wait", 6, tstat_cell_state_count, 3},
    {P, "c.susp", 6, tstat_cell_state_count, 4},
    {C, "count%  ", 8, tstat_cell_count_ratio, 0},  // 33
    {C, nullptr, 51, tstat_cell_bar_count, 1},
    {C, nullptr, 51, tstat_cell_bar_count, 0},
    {N, "tree", 31, tstat_cell_name, 0},  // 36
    {P, nullptr, 51, tstat_cell_bar_time, 1},
    {P, nullptr, 51, tstat_cell_bar_time, 0},
    {P, "time%   ", 8, tstat_cell_time_ratio, 0},  // 39
    {T, "maxtask  ", 10, tstat_cell_time, 9},
    {T, "imin   ", 10, tstat_cell_time, 10},
    {T, "imax   ", 10, tstat_cell_time, 11},
    {T, "emin   ", 10, tstat_cell_time, 12},
    {T, "emax   ", 10, tstat_cell_time, 13},
    {N, "name", 31, tstat_cell_name, 1},  // 45
    {P, "intern% ", 8, tstat_cell_ratio, 0},
    {P, nullptr, 51, tstat_cell_bar_internal, 1},
    {P, nullptr, 51, tstat_cell_bar_internal, 0},
    {T, "omin", 10, tstat_cell_time, 14},  // 49
    {T, "omax", 10, tstat_cell_time, 15},
    {T, "own", 10, tstat_cell_time, 22},
    {T, "oavr", 10, tstat_cell_time, 23},
    {P, "own%    ", 8, tstat_cell_own_ratio, 0},  // 53
    {P, nullptr, 51, tstat_cell_bar_own, 1},
    {P, nullptr, 51, tstat_cell_bar_own, 0},
    {E, "energy", 10, tstat_cell_energy, 0},  // 56
    {E, "min", 10, tstat_cell_energy, 1},
    {E, "max", 10, tstat_cell_energy, 2},
    {E, "avr", 10, tstat_cell_energy, 3},
};

// Hands out the live settings, not a copy; the cell routines read plain_numbers through it at each
// print.
tstat_globals& tstat_settings() { return g_tstat_columns; }
void tstat_settings_reset() { g_tstat_columns = tstat_globals{}; }

// Copies a template into the list and adjusts the copy by the current width settings. A full list
// raises an error, while a template number out of range is ignored. The terminator is written
// behind the last column, so the array needs one slot more than tstat_columns_max.
void tstat_add_column(tstat_column_list& list, int n) {
    if (list.count >= tstat_columns_max) raise_cmd_error("##cbf_tmitems");
    if (n < 0 || n >= tstat_template_count) return;
    tstat_column c = tstat_column_templates[n];
    // A len_width of 0 means that the template's own width holds.
    if ((c.flags & tcf_len) && g_tstat_columns.len_width != 0) c.width = g_tstat_columns.len_width;
    // Only the copy changes; the template keeps its width of 10. As tcf_len is set after the test
    // above, a %LEN width does not reach time columns.
    if ((c.flags & tcf_time) && g_tstat_columns.time_fixed) {
        c.width = 20;
        c.flags |= tcf_len;
    }
    list.columns[list.count++] = c;
    // The empty entry has no flags, which is how tstat_config_lists finds the end of a column
    // array.
    list.columns[list.count] = tstat_column{};
}

// --- format lists ------------------------------------------------------------------------

namespace {

// What a format keyword appends.
enum format_action : uint32_t {
    // The values index action_rows and are stored in the keyword tables, so a new action needs its
    // row at the same position.
    fa_default,
    fa_all,
    fa_name,
    fa_tree,
    fa_time,
    fa_min,
    fa_max,
    fa_avr,
    fa_internal,
    fa_iavr,
    fa_imin,
    fa_imax,
    fa_external,
    fa_eavr,
    fa_emin,
    fa_emax,
    fa_own,
    fa_oavr,
    fa_omin,
    fa_omax,
    fa_maxintr,
    fa_maxtask,
    fa_count,
    fa_time_ratio,
    fa_time_bar,
    fa_internal_ratio,
    fa_internal_bar,
    fa_own_ratio,
    fa_own_bar,
    fa_ratio,
    fa_bar,
    fa_count_ratio,
    fa_count_bar,
    fa_state_time,
    fa_state_max,
    fa_state_avr,
    fa_state_count,
    format_action_count,
};

// as_one adds one template, as_bar one of a pair, as_state one or all of a run of five, and as_set
// a whole list chosen by run_set.
enum action_shape : uint8_t { as_one, as_bar, as_state, as_set };

struct action_row {
    action_shape shape;
    // An int8_t is enough while template numbers stay below 128. The as_set rows do not use it.
    int8_t first;  // the template (or the first of a BAR or STATE group)
};

// Rows follow format_action. For example fa_own has the value 16, and row 16 names template 51,
// "own".
constexpr action_row action_rows[format_action_count] = {
    {as_set, 0},  {as_set, 0},  {as_one, 45}, {as_one, 36}, {as_one, 0},    {as_one, 1},    {as_one, 2},
    {as_one, 3},  {as_one, 4},  {as_one, 5},  {as_one, 41}, {as_one, 42},   {as_one, 6},    {as_one, 7},
    {as_one, 43}, {as_one, 44}, {as_one, 51}, {as_one, 52}, {as_one, 49},   {as_one, 50},   {as_one, 8},
    {as_one, 40}, {as_one, 9},  {as_one, 39}, {as_bar, 37}, {as_one, 46},   {as_bar, 47},   {as_one, 53},
    {as_bar, 54}, {as_one, 10}, {as_bar, 11}, {as_one, 33}, {as_bar, 34},   {as_state, 13}, {as_state, 18},
    {as_state, 23}, {as_state, 28},
};

// In the TASKState table the plain keywords take state groups.
constexpr format_action task_state_action(format_action a) {
    // Lets the TASKState table share the plain keyword actions: MAX becomes fa_state_max and so
    // leads to templates 18 to 22 instead of template 2. RATIO, BAR and the set keywords pass
    // unchanged.
    switch (a) {
        case fa_time: return fa_state_time;
        case fa_max: return fa_state_max;
        case fa_avr: return fa_state_avr;
        case fa_count: return fa_state_count;
        default: return a;
    }
}

// The third argument is pasted onto fa_, so it must be the exact tail of an action name; this is
// also why the C++ keyword default can stand there.
#define K(ab, full, action) cmd_value({ab, full}, fa_##action)

// The order of the rows is also the order in which the Config window lists the available columns.
constexpr command_record fmt_func[] = {
    cmd_header(),
    K("DEF", "DEFAULT", default), K("ALL", "ALL", all), K("NAME", "NAME", name),
    K("TI", "TIME", time), K("MIN", "MIN", min), K("MAX", "MAX", max), K("AVR", "AVERAGE", avr),
    K("I", "INTERNAL", internal), K("IAVR", "IAVERAGE", iavr), K("IMIN", "IMIN", imin), K("IMAX", "IMAX", imax),
    K("E", "EXTERNAL", external), K("EAVR", "EAVERAGE", eavr), K("EMIN", "EMIN", emin), K("EMAX", "EMAX", emax),
    K("O", "OWN", own), K("OAVR", "OAVERAGE", oavr), K("OMIN", "OMIN", omin), K("OMAX", "OMAX", omax),
    K("MAXI", "MAXINTR", maxintr), K("MAXT", "MAXTASK", maxtask), K("C", "COUNT", count),
    K("TIR", "TIMERATIO", time_ratio), K("TIBAR", "TIMEBAR", time_bar),
    K("IR", "INTERNALRATIO", internal_ratio), K("IBAR", "INTERNALBAR", internal_bar),
    K("OR", "OWNRATIO", own_ratio), K("OBAR", "OWNBAR", own_bar),
    cmd_end(),
};

// The same keywords as for functions, with TREE in the place of NAME. A keyword added to one table
// does not appear in the other by itself.
constexpr command_record fmt_tree[] = {
    cmd_header(),
    K("DEF", "DEFAULT", default), K("ALL", "ALL", all), K("TREE", "TREE", tree),
    K("TI", "TIME", time), K("MIN", "MIN", min), K("MAX", "MAX", max), K("AVR", "AVERAGE", avr),
    K("I", "INTERNAL", internal), K("IAVR", "IAVERAGE", iavr), K("IMIN", "IMIN", imin), K("IMAX", "IMAX", imax),
    K("E", "EXTERNAL", external), K("EAVR", "EAVERAGE", eavr), K("EMIN", "EMIN", emin), K("EMAX", "EMAX", emax),
    K("O", "OWN", own), K("OAVR", "OAVERAGE", oavr), K("OMIN", "OMIN", omin), K("OMAX", "OMAX", omax),
    K("MAXI", "MAXINTR", maxintr), K("MAXT", "MAXTASK", maxtask), K("C", "COUNT", count),
    K("TIR", "TIMERATIO", time_ratio), K("TIBAR", "TIMEBAR", time_bar),
    K("IR", "INTERNALRATIO", internal_ratio), K("IBAR", "INTERNALBAR", internal_bar),
    K("OR", "OWNRATIO", own_ratio), K("OBAR", "OWNBAR", own_bar),
    cmd_end(),
};

constexpr command_record fmt_linkage[] = {
    cmd_header(),
    K("DEF", "DEFAULT", default), K("ALL", "ALL", all), K("NAME", "NAME", name),
    K("TI", "TIME", time), K("MIN", "MIN", min), K("MAX", "MAX", max), K("AVR", "AVERAGE", avr),
    K("C", "COUNT", count), K("TIR", "TIMERATIO", time_ratio), K("TIBAR", "TIMEBAR", time_bar),
    cmd_end(),
};

constexpr command_record fmt_task[] = {
    cmd_header(),
    K("DEF", "DEFAULT", default), K("ALL", "ALL", all),
    K("TI", "TIME", time), K("MIN", "MIN", min), K("MAX", "MAX", max), K("AVR", "AVERAGE", avr),
    K("MAXI", "MAXINTR", maxintr), K("C", "COUNT", count), K("R", "RATIO", ratio), K("BAR", "BAR", bar),
    cmd_end(),
};

// TIME, MAX, AVERAGE and COUNT carry the plain actions here; both readers of this table pass them
// through task_state_action before looking up the row.
constexpr command_record fmt_task_state[] = {
    cmd_header(),
    K("DEF", "DEFAULT", default), K("ALL", "ALL", all),
    K("TI", "TIME", time), K("MAX", "MAX", max), K("AVR", "AVERAGE", avr), K("C", "COUNT", count),
    K("R", "RATIO", ratio), K("BAR", "BAR", bar),
    cmd_end(),
};

// The only table with COUNTRATIO and COUNTBAR.
constexpr command_record fmt_symbol[] = {
    cmd_header(),
    K("DEF", "DEFAULT", default), K("ALL", "ALL", all),
    K("TI", "TIME", time), K("MIN", "MIN", min), K("MAX", "MAX", max), K("AVR", "AVERAGE", avr),
    K("C", "COUNT", count), K("R", "RATIO", ratio), K("BAR", "BAR", bar),
    K("CR", "COUNTRATIO", count_ratio), K("CBAR", "COUNTBAR", count_bar),
    cmd_end(),
};

#undef K

// Indexed by the table number, so the order must match the tft_ values used in run_set.
constexpr const command_record* format_tables[tstat_format_table_count] = {
    fmt_func, fmt_tree, fmt_linkage, fmt_task, fmt_task_state, fmt_symbol,
};

// The value is added to the first template of the pair: TIMEBAR.LIN gives 37 + 1 = 38.
constexpr command_record bar_kinds[] = {
    cmd_header(),
    cmd_value({"LOG", "LOG"}, 0).label("   log   "),
    cmd_value({"LIN", "LINEAR"}, 1),
    cmd_end(),
};

// Values 0 to 4 are offsets into a state group; 5 stands for the whole group.
constexpr command_record state_kinds[] = {
    cmd_header(),
    cmd_value({"ALL", "ALL"}, 5).label("   all   "),
    cmd_value({"UND", "UND"}, 0),
    cmd_value({"RUN", "RUN"}, 1),
    cmd_value({"RDY", "RDY"}, 2),
    cmd_value({"WAIT", "WAIT"}, 3),
    cmd_value({"SUSP", "SUSP"}, 4),
    cmd_end(),
};

enum percent_option : uint32_t { po_default, po_len, po_time_auto, po_time_fixed };
constexpr command_record percent_options[] = {
    cmd_header(),
    cmd_value({"DEF", "DEFAULT"}, po_default),
    cmd_value({"LEN", "LEN"}, po_len),
    cmd_value({"TA", "TIMEAUTO"}, po_time_auto),
    cmd_value({"TF", "TIMEFIXED"}, po_time_fixed),
    cmd_end(),
};

void add_list(tstat_column_list& list, std::initializer_list<int> templates) {
    for (int n : templates) tstat_add_column(list, n);
}

// Relies on the five states of a group lying next to each other in the catalogue, starting at
// first.
void add_state_group(tstat_column_list& list, int first) {
    for (int i = 0; i < 5; ++i) tstat_add_column(list, first + i);
}

void func_default(tstat_column_list& list) {
    // In energy mode templates 56 to 59 replace the four time columns; count, internal percentage
    // and logarithmic bar are the same in both modes.
    if (g_tstat_columns.mode == tsm_energy)
        add_list(list, {56, 57, 58, 59, 9, 46, 47});
    else
        add_list(list, {0, 1, 2, 3, 9, 46, 47});
}

// Adds the columns of DEFAULT or ALL for a table. Only the function, tree and symbol tables
// distinguish the two; the others give the same list for both.
void run_set(tstat_column_list& list, int table, format_action a) {
    switch (table) {
        case tft_func:
            if (a == fa_default)
                func_default(list);
            else
                add_list(list, {0, 1, 2, 3, 4, 5, 6, 7, 51, 52, 8, 40, 9});
            break;
        case tft_tree:
            // The tree column comes first, then the same columns as in the function table.
            tstat_add_column(list, 36);
            if (a == fa_default)
                func_default(list);
            else
                add_list(list, {0, 1, 2, 3, 4, 5, 6, 7, 51, 52, 8, 40, 9});
            break;
        case tft_linkage: add_list(list, {0, 1, 2, 3, 9, 39, 37}); break;
        case tft_task: add_list(list, {0, 3, 8, 9, 10, 11}); break;
        case tft_task_state:
            // Four groups of five states plus ratio and bar make 22 columns in one step.
            add_state_group(list, 13);
            add_state_group(list, 18);
            add_state_group(list, 23);
            add_state_group(list, 28);
            add_list(list, {10, 11});
            break;
        default:
            add_list(list, {0, 1, 2, 3, 9, 10, 11});
            // ALL adds the count percentage and its logarithmic bar to the default symbol columns.
            if (a == fa_all) add_list(list, {33, 34});
            break;
    }
}

// A keyword read as the command scanner reads one, so that a '.' ends it
// and announces a sub-keyword (TImeBAR.LINear).
const command_record* need_format_keyword(const command_record* table) {
    // Raises an error when no keyword matches, so callers may use the returned record without a
    // test.
    if (!args_match_keyword(table, match_like_command)) raise_cmd_error("##cbf_invkeyw");
    const command_record* r = cmd_last_match();
    parse_set_matched_record(r);
    return r;
}

char current_char() {
    interp_state& in = interp();
    // Looks at the character under the scan position without moving past it.
    return in.buffer[in.scan];
}

// Reads one % option. It changes only the settings, so it affects the columns named after it:
// "%LEN 40 NAME" gives a name column of 40, whereas "NAME %LEN 40" leaves it at 31.
void read_percent_option() {
    interp_state& in = interp();
    ++in.scan;  // the '%'
    const char c = current_char();
    uint32_t option = po_default;
    // A % followed by a blank, a slash or the end of the text counts as %DEFAULT and resets both
    // width settings.
    if (c && c != ' ' && c != '\t' && c != '/') {
        args_need_keyword(percent_options);
        option = cmd_last_match()->value;
    }
    switch (option) {
        case po_default:
            g_tstat_columns.len_width = 0;
            g_tstat_columns.time_fixed = 0;
            break;
        case po_len: {
            const uint32_t type = args_value_prompted(" <width> ", 0);
            // %LEN without a number keeps the width already set.
            if (type == tm_empty) break;
            const int64_t v = args_value_number();
            // Widths from 4 to 255 are accepted; the setting is written only after both checks.
            if (v < 4) raise_value_too_small();
            if (v >= 256) raise_value_too_large();
            g_tstat_columns.len_width = int32_t(v);
            break;
        }
        case po_time_auto: g_tstat_columns.time_fixed = 0; break;
        default: g_tstat_columns.time_fixed = 1; break;
    }
}

}  // namespace

// For callers without format keywords. Width settings still apply, since the columns go through
// tstat_add_column.
void tstat_default_columns(tstat_column_list& list, int table) { run_set(list, table, fa_default); }

// Reads format keywords and % options up to the end of the line, a slash or a semicolon and
// appends the columns in the order typed. Options start afresh at each call, even if the table
// number then turns out invalid. Without a keyword the list stays as it came; no default is filled
// in.
void tstat_parse_formats(tstat_column_list& list, int table) {
    g_tstat_columns.len_width = 0;
    g_tstat_columns.time_fixed = 0;
    if (table < 0 || table >= tstat_format_table_count) return;
    interp_state& in = interp();
    for (;;) {
        const char c = skip_blanks();
        if (!c || c == '/' || c == '\n' || c == ';') break;
        if (c == '%') {
            read_percent_option();
            continue;
        }
        format_action a = format_action(need_format_keyword(format_tables[table])->value);
        // In the TASKState table "TI.RUN" turns fa_time into fa_state_time, whose group starts at
        // 13; RUN adds 1 and gives template 14, "time.run".
        if (table == tft_task_state) a = task_state_action(a);
        const action_row& row = action_rows[a];
        switch (row.shape) {
            case as_set:
                run_set(list, table, a);
                break;
            case as_one:
                tstat_add_column(list, row.first);
                break;
            case as_bar: {
                int linear = 0;
                // The token left by reading the keyword tells whether a sub-keyword follows.
                // Without one the bar is logarithmic.
                if (in.token == tok_group) linear = int(need_format_keyword(bar_kinds)->value);
                tstat_add_column(list, row.first + linear);
                break;
            }
            case as_state: {
                // A state keyword without a sub-keyword adds all five states.
                int which = 5;
                if (in.token == tok_group) which = int(need_format_keyword(state_kinds)->value);
                if (which == 5)
                    add_state_group(list, row.first);
                else
                    tstat_add_column(list, row.first + which);
                break;
            }
        }
    }
}

// Copies the columns that suit the source into out, with their widths beside them, and returns the
// total width. Each column counts one extra position. Default function columns take 4 * 11 + 14 +
// 9 + 52 = 119; without time only the count remains, at 14. Both arrays need room for the list and
// a terminator.
int tstat_apply_columns(const tstat_column_list& list, bool source_has_time, tstat_column* out, int32_t* widths) {
    int total = 0, i = 0;
    for (int k = 0; k < list.count; ++k) {
        const tstat_column& c = list.columns[k];
        if (!source_has_time && !(c.flags & tcf_without_time)) continue;
        out[i] = c;
        widths[i] = c.width + 1;
        // Columns with a heading, except names, are marked as fixed in width; bars and names are
        // not. The total below is summed from the plain width, so the mark bit never enters it.
        if (c.heading && c.cell != tstat_cell_name) widths[i] = int32_t(uint32_t(widths[i]) | tstat_fixed_width_bit);
        total += c.width + 1;
        ++i;
    }
    out[i] = tstat_column{};
    // The width list ends with -1, the column list with an entry without flags.
    widths[i] = -1;
    return total;
}

bool tstat_source_has_time(const trace_store& t, const trace_source& s) {
    // Decides whether time columns make sense for a source. For some kinds the answer is fixed;
    // on-chip traces depend on the store's timestamp setting, and the kinds not named here on the
    // source's own flag.
    switch (s.kind) {
        case tsk_port:
        case tsk_snooper:
        case tsk_kordian:
        case tsk_probe:
        case tsk_fdx:
        case tsk_pattern:
        case tsk_dorvak:
            return true;
        case tsk_art:
            return false;
        case tsk_logger:
            return false;  // the LOGGER method and its time-stamp setting are not in this build
        case tsk_onchip:
            return t.onchip_timestamps != 0;
        default:
            return !(s.flags & tsf_no_time);
    }
}

// --- commands -----------------------------------------------------------------------------

namespace {

// The source options of the trace services: the cell each one selects.
enum source_option : uint32_t { so_file = tc_secondary, so_ht = tc_ht, so_flow = tc_flow, so_bus = tc_primary };
constexpr command_record source_options[] = {
    cmd_header(),
    cmd_value({"FILE", "FILE"}, so_file),
    cmd_value({"HT", "HT"}, so_ht),
    cmd_value({"FT", "FLOWTRACE"}, so_flow),
    cmd_value({"BT", "BUSTRACE"}, so_bus),
    cmd_end(),
};

// The source a command works on: the current cell, or the option's.
int read_source_option() {
    // With several options the last one wins. Reading stops at the first character that is not a
    // slash, leaving it to the caller's end check.
    int cell = tc_current;
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(source_options);
        cell = int(cmd_last_match()->value);
    }
    return cell;
}

}  // namespace

void tstat_root(trace_store&, const cmd_call&, const command_record* table, int32_t mode) {
    // The mode must be set before the dispatch, because func_default reads it while the subcommand
    // builds its columns.
    g_tstat_columns.mode = mode;
    cmd_record_dispatch(table);
}

void teval_prefetch_command(trace_store& t, const cmd_call&) {
    teval_globals& g = teval_settings();
    // An optional ON or OFF; without one the flag toggles.
    uint8_t flag = g.prefetch;
    const char c = skip_blanks();
    // An argument that starts like a number is not tried as ON or OFF. So "PreFetch 5" toggles the
    // flag and sets the cycles to 5.
    const bool number_next = (c >= '0' && c <= '9') || c == '-' || c == '(';
    if (number_next || !args_match_on_off(&flag)) flag = g.prefetch ? 0 : 1;
    const uint32_t type = args_value_prompted("<cycles> ", 0);
    const int64_t v = args_value_number();
    // Cycles range from 0 to 10; leaving them out sets 0 rather than keeping the old number.
    if (type != tm_empty) {
        if (v < 0) raise_value_too_small();
        if (v > 10) raise_value_too_large();
    }
    // The settings are written only after the whole line has been read, so a preview or a bad
    // argument leaves them untouched.
    if (args_end() == exec_preview) return;
    g.prefetch = flag;
    g.prefetch_cycles = type == tm_empty ? 0 : uint8_t(v);
    // The setting is global, so both the primary and the secondary source are handled, whichever
    // exist, not just the current one.
    for (trace_source* s : {trace_cell_source(t, tc_primary), trace_cell_source(t, tc_secondary)})
        if (s) tchart_clear_bitmap(*s);
    g.recompute = true;
    trace_mark_changed(t);
}

// Sets the marks of a span of records when the command value is 1 and clears them otherwise.
// Without an argument it covers the whole trace, with one number a single record, with a range
// both ends and all between.
void tstat_ignore_command(trace_store& t, const cmd_call& call) {
    const bool set = call.rec.value == 1;
    int32_t first = trace_record_unset, last = trace_record_unset;
    const char c = skip_blanks();
    if (c && c != '/') {
        const uint32_t type = args_value_checked(tm_range | tm_integer | tm_hex | tm_empty);
        const expr_result& r = par_result();
        if (type == tm_range && r.value.r.elnumber >= 2) {
            first = int32_t(int64_t(r.value.r.elemente[0]));
            last = int32_t(int64_t(r.value.r.elemente[1]));
        } else if (type != tm_empty) {
            first = int32_t(args_value_number());
        }
    }
    const int cell = read_source_option();
    if (args_end() == exec_preview) return;
    trace_source* s = trace_cell_source(t, cell);
    if (!s || !s->mark_support) raise_cmd_error("##cbf_lockcomm");
    // Both ends count, hence the + 1. The subtraction is done in 64 bits so that far apart record
    // numbers cannot overflow.
    const int64_t records = int64_t(trace_source_last(*s)) - trace_source_first(*s) + 1;
    if (records <= 0) return;
    int64_t index = 0, count = 0;
    if (first == trace_record_unset) {
        count = records;
    } else {
        count = last == trace_record_unset ? 1 : int64_t(last) - first + 1;
        // Marks are indexed from the first record of the trace, not by record number. With records
        // -1000 to -1, the range -1010 to -990 gives count 21 and index -10; cutting off the part
        // before the trace leaves index 0 and count 11.
        index = int64_t(first) - trace_source_first(*s);
        if (index < 0) {
            count += index;
            index = 0;
        }
    }
    if (index >= records) index = records - 1;
    // A range whose end lies before its start, or one wholly before the trace, has nothing left
    // here and changes nothing.
    if (count <= 0) return;
    if (index + count > records) count = records - index;
    uint8_t* bits = nullptr;
    if (set) {
        // Setting asks for the bitmap and treats null as out of memory. Clearing below never asks
        // for one: without a bitmap there are no marks to remove.
        bits = teval_mark_bitmap(*s);
        if (!bits) raise_out_of_memory();
    } else {
        if (s->marks.bits.empty()) return;
        bits = s->marks.bits.data();
    }
    // One bit per record, lowest bit first: index 11 is bit 3 of byte 1.
    for (int64_t k = index; k < index + count; ++k) {
        if (set)
            bits[k / 8] = uint8_t(bits[k / 8] | (1u << (k % 8)));
        else
            bits[k / 8] = uint8_t(bits[k / 8] & ~(1u << (k % 8)));
    }
    s->marks.changed = 1;
    trace_mark_changed(t);
}

// Replaces the columns of the configured window. The formats are parsed first, so a preview checks
// them without touching the target. The new columns and widths are written straight into the
// target's arrays, which must hold the list and its terminator.
void tstat_listconfig_command(trace_store&, const cmd_call&) {
    tstat_column_list list;
    if (g_tstat_columns.config_format_table >= 0) tstat_parse_formats(list, g_tstat_columns.config_format_table);
    if (args_end() == exec_preview) return;
    if (!g_tstat_columns.config_target || !g_tstat_columns.config_target_widths) return;
    g_tstat_columns.config_target_width = tstat_apply_columns(list, g_tstat_columns.config_target_has_time, g_tstat_columns.config_target,
                                                      g_tstat_columns.config_target_widths);
    // The change count goes up before the notification, so whoever is notified finds the new
    // columns and the new count together.
    ++g_tstat_columns.config_changes;
    tstat_config_columns_changed();
}

}  // namespace ksx

// --- the Config window's lists ------------------------------------------------------

namespace ksx {

namespace {

// In the order of the state numbers 0 to 4, as the suffix index is also the offset into the
// template group.
constexpr const char* state_suffixes[5] = {".UND", ".RUN", ".RDY", ".WAIT", ".SUSP"};

// Falls back to the abbreviation for a record without a full name.
std::string keyword_of(const command_record& r) { return r.full_name ? r.full_name : r.abbrev; }

// The template a column was copied from (-1: none).
int template_of(const tstat_column& c) {
    // Width and flags are left out of the comparison, because tstat_add_column may have changed
    // them in the copy. The heading is needed to tell "ratio%" (10) from "intern%" (46).
    for (int n = 0; n < tstat_template_count; ++n) {
        const tstat_column& t = tstat_column_templates[n];
        // The ratio columns share a cell routine and differ in heading only.
        const bool same_heading = t.heading && c.heading ? std::strcmp(t.heading, c.heading) == 0 : t.heading == c.heading;
        if (t.cell == c.cell && t.argument == c.argument && same_heading) return n;
    }
    return -1;
}

// Every keyword form of a table with the template it gives, in table order.
std::vector<std::pair<std::string, int>> keyword_forms(int table) {
    std::vector<std::pair<std::string, int>> out;
    // Starts behind the header record. DEFAULT and ALL are skipped further down since they stand
    // for lists, while BAR gives the two forms BAR.LOG (11) and BAR.LIN (12).
    for (const command_record* r = format_tables[table] + 1; r->declared != ck_end; ++r) {
        format_action a = format_action(r->value);
        if (table == tft_task_state) a = task_state_action(a);
        const action_row& row = action_rows[a];
        const std::string k = keyword_of(*r);
        switch (row.shape) {
            case as_one: out.push_back({k, row.first}); break;
            case as_bar:
                out.push_back({k + ".LOG", row.first});
                out.push_back({k + ".LIN", row.first + 1});
                break;
            case as_state:
                for (int i = 0; i < 5; ++i) out.push_back({k + state_suffixes[i], row.first + i});
                break;
            case as_set: break;
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& items, char separator) {
    std::string out;
    for (const std::string& s : items) {
        if (!out.empty()) out += separator;
        out += s;
    }
    return out;
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    size_t from = 0;
    // The test admits a start at the very end of the text, which yields an empty item and is
    // dropped, as are the gaps between doubled commas.
    while (from <= list.size()) {
        const size_t to = list.find(',', from);
        const std::string item = list.substr(from, to == std::string::npos ? std::string::npos : to - from);
        if (!item.empty()) out.push_back(item);
        if (to == std::string::npos) break;
        from = to + 1;
    }
    return out;
}

}  // namespace

// Describes a column array as two comma-separated keyword lists: those in use, in column order,
// and the remaining ones, in table order. The array may be null, which makes every keyword
// available; otherwise an entry without flags must end it.
tstat_config_texts tstat_config_lists(int table, const tstat_column* columns) {
    tstat_config_texts out;
    if (table < 0 || table >= tstat_format_table_count) return out;
    const std::vector<std::pair<std::string, int>> forms = keyword_forms(table);
    std::vector<std::string> selected, available;
    std::vector<int> used;
    for (int i = 0; columns && columns[i].flags; ++i) {
        const int n = template_of(columns[i]);
        used.push_back(n);
        // A column that no keyword of this table gives, such as an energy column, has no form here
        // and is left out of the selected list.
        for (const auto& f : forms)
            if (f.second == n) {
                selected.push_back(f.first);
                break;
            }
    }
    for (const auto& f : forms)
        if (std::find(used.begin(), used.end(), f.second) == used.end() &&
            std::find(available.begin(), available.end(), f.first) == available.end())
            available.push_back(f.first);
    out.selected = joined(selected, ',');
    out.available = joined(available, ',');
    return out;
}

// Builds the command that inserts a column behind another, or at the end if that one is not in the
// list. MIN after NAME in "NAME,TIME" gives "A.STAT.LISTCONFIG NAME MIN TIME": commas in the
// window's list, blanks in the command.
std::string tstat_config_insert_text(const std::string& selected, const std::string& entry, const std::string& after) {
    std::vector<std::string> items = split(selected);
    auto at = std::find(items.begin(), items.end(), after);
    items.insert(at == items.end() ? items.end() : at + 1, entry);
    return "A.STAT.LISTCONFIG " + joined(items, ' ');
}

std::string tstat_config_remove_text(const std::string& selected, const std::string& entry) {
    std::vector<std::string> items = split(selected);
    // Removes each occurrence of the entry, so a column selected twice disappears altogether.
    std::erase(items, entry);
    return "A.STAT.LISTCONFIG " + joined(items, ' ');
}

// The list already has the new order; only the commas turn into blanks.
std::string tstat_config_reorder_text(const std::string& list) { return "A.STAT.LISTCONFIG " + joined(split(list), ' '); }

std::string tstat_config_sort_text(const char* criterion, bool all_windows) {
    // One of two commands is built, depending on whether the order is for all windows. The
    // criterion is appended as it stands and must not be null.
    return std::string(all_windows ? "T.STAT.SORT " : "T.STAT.SORTCONFIG ") + criterion;
}

}  // namespace ksx
