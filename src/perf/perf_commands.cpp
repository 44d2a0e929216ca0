/*
 * Turns PERF command lines into settings, sets up the measurement from them, and shows the
 * resulting table in a List window, a View window and a state panel. Most commands keep one order:
 * read keywords and values, close the line with args_end(), return on exec_preview before anything
 * changes, write the settings, call perf_setup or perf_resetup where the table depends on them,
 * and end with perf_update_locks. The windows and the panel share one perf_state through raw
 * pointers, so it must outlive them. Drawing a List or View window also advances the measurement.
 */
#include "perf/perf_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/state_panel.h"
#include "core/message.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "symbols/symdb_lookup.h"
#include "symbols/tree_list.h"
#include "symbols/symdb_state.h"
#include "hostcmd/edit.h"
#include "hostcmd/prog_loader.h"
#include "hostcmd/store.h"
#include "perf/perf_measure.h"
#include "perf/perf_program.h"
#include "perf/perf_windows.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "symbols/symdb_records.h"
#include "symbols/symref.h"

namespace ksx {

// --- keyword tables -----------------------------------------------------------------

constexpr command_record perf_mode_keywords[] = {
    cmd_header(),
    cmd_value("OFF", pm_off),
    cmd_value({"P", "PROGRAM"}, pm_program),
    cmd_value("TREE", pm_tree),
    cmd_value("LINE", pm_line),
    cmd_value({"F", "FUNCTION"}, pm_function),
    cmd_value({"M", "MODULE"}, pm_module),
    cmd_value({"FM", "FUNCMOD"}, pm_funcmod),
    cmd_value("LABEL", pm_label),
    cmd_value("RANGE", pm_range),
    cmd_value("S10", pm_s10),
    cmd_value("S100", pm_s100),
    cmd_value("S1000", pm_s1000),
    cmd_value({"DB", "DISTRIBUTION"}, pm_distribution),
    cmd_value({"VS", "VARSTATE"}, pm_varstate),
    cmd_value("TASK", pm_task),
    cmd_value({"LV", "LEVEL"}, pm_level),
    cmd_value({"FLAG", "FLAGS"}, pm_flags),
    cmd_end(),
};

// Two rows give pme_stopandgo. keyword_of takes the first row that matches a value, so the order
// of PCSNOOP and STOPANDGO decides which name perf_store_lines writes for that method; both read
// back as the same value.
constexpr command_record perf_method_keywords[] = {
    cmd_header(),
    cmd_value("H", pme_hardware).label("Hardware"),
    cmd_value({"BS", "BUSSNOOP"}, pme_bussnoop),
    cmd_value({"PCS", "PCSNOOP"}, pme_stopandgo).no_softkey(),
    cmd_value({"SAG", "STOPANDGO"}, pme_stopandgo),
    cmd_value({"T", "TRACE"}, pme_trace),
    cmd_value({"S", "SNOOP"}, pme_snoop),
    cmd_value({"COMM", "DCC"}, pme_dcc).label("DCC"),
    cmd_end(),
};

// The names here are also looked up by perf_update_locks and by the panel through panel_sorts, so
// a renamed keyword has to be changed in all three places.
constexpr command_record perf_sort_keywords[] = {
    cmd_header(),
    cmd_value("OFF", ps_off),
    cmd_value({"A", "ADDRESS"}, ps_address),
    cmd_value({"Y", "SYMBOL"}, ps_symbol),
    cmd_value({"R", "RATIO"}, ps_ratio),
    cmd_end(),
};

// The value of a row is the access width in bytes and goes into snoop_size unchanged.
// perf_snoopaddress_command derives the same 1, 2 or 4 from the length of a range.
constexpr command_record perf_snoopsize_keywords[] = {
    cmd_header(),
    cmd_value({"B", "BYTE"}, 1),
    cmd_value({"W", "WORD"}, 2),
    cmd_value({"L", "LONG"}, 4),
    cmd_end(),
};

// List items and item sets (sets above 0x100: 0x101 DEFAULT, 0x102
// DYNAMIC, 0x103 ALL).
enum : uint32_t { pls_default = 0x101, pls_dynamic = 0x102, pls_all = 0x103 };
// A row below 0x100 stands for one column; the three sets are expanded by read_list_items and
// never reach a window's item list. BAR and DBAR carry the logarithmic code, which a following LOG
// or LIN may still change. A keyword being present here does not mean it is accepted:
// read_list_items refuses some of them with the locked message.
constexpr command_record perf_list_keywords[] = {
    cmd_header(),
    cmd_value({"N", "NAME"}, pli_name),
    cmd_value({"TI", "TIME"}, pli_time),
    cmd_value({"WTI", "WATCHTIME"}, pli_watchtime),
    cmd_value({"AVR", "AVERAGE"}, pli_average),
    cmd_value({"DAVR", "DAVERAGE"}, pli_daverage),
    cmd_value({"R", "RATIO"}, pli_ratio),
    cmd_value({"DR", "DRATIO"}, pli_dratio),
    cmd_value("BAR", pli_bar_log),
    cmd_value("DBAR", pli_dbar_log),
    cmd_value({"P", "PASSES"}, pli_passes),
    cmd_value({"E", "ENTRYS"}, pli_entrys),
    cmd_value({"H", "HITS"}, pli_hits),
    cmd_value({"A", "ADDRESS"}, pli_address),
    cmd_value({"B", "BREAK"}, pli_break),
    cmd_value({"DEF", "DEFAULT"}, pls_default),
    cmd_value({"DYN", "DYNAMIC"}, pls_dynamic),
    cmd_value("ALL", pls_all),
    cmd_end(),
};

namespace {

// The value is an offset added to a logarithmic bar code: LOG adds 0, LIN adds 1. This relies on
// each linear code directly following its logarithmic one in the item enumeration.
constexpr command_record scale_keywords[] = {
    cmd_header(),
    cmd_value("LOG", 0),
    cmd_value({"LIN", "LINEAR"}, 1),
    cmd_end(),
};

constexpr command_record list_options[] = {
    cmd_header(),
    cmd_value({"T", "TRACK"}, 1),
    cmd_end(),
};

// The attribute sits in the high byte of a cell and the character in the low byte, which is why
// the clear calls can OR in a blank: attr_header | ' ' is 0x0100 | 0x20 = 0x0120.
constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x0100;
constexpr window_cell attr_highlight = 0x0200;
constexpr window_cell attr_cursor = 0x0300;

// Commands that parse addresses or times call this before they read any argument, so without a
// debugger they stop with the locked message and leave the settings as they were.
debugger_state& debugger_of(perf_state& p) {
    if (!p.debugger) raise_message("##cbf_lockcomm");
    return *p.debugger;
}

// A keyword of a table, or nothing; a locked keyword raises.
const command_record* optional_keyword(const command_record* table) {
    // Cleared first, because a flag left by an earlier lookup would turn a plain "no keyword here"
    // into the locked error. After a failed try, the flag tells a locked keyword from text that is
    // no keyword of the table.
    interp().locked_seen = false;
    if (args_try_keyword(table)) return cmd_last_match();
    if (interp().locked_seen) raise_cmd_error("##cbf_lockcomm");
    return nullptr;
}

// Returns nullptr when the argument is left out, that is at the end of the line or before a '/'
// option; other text that matches no row is an error. Callers therefore have to handle nullptr as
// "not given": perf_mode_command falls back to the program mode, perf_sort_command leaves the
// setting alone.
const command_record* needed_keyword(const command_record* table) {
    const command_record* r = optional_keyword(table);
    const char c = skip_blanks();
    if (!r && c != 0 && c != '/') raise_cmd_error("##cbf_invkeyw");
    return r;
}

// The reverse of a keyword lookup, used to write settings back as commands. The search starts at
// table + 1 to step over the header record, the first row with the value wins, and the full name
// is preferred to the short one. A value without a row gives an empty string.
std::string keyword_of(const command_record* table, uint32_t value) {
    for (const command_record* r = table + 1; !r->at_end(); ++r)
        if (r->value == value && (r->full_name || r->abbrev)) return r->full_name ? r->full_name : r->abbrev;
    return "";
}

// The longest result is "0xFFFFFFFF", 10 characters and the NUL, so the 16-byte buffer cannot be
// overrun.
std::string hex_text(uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%X", v);
    return t;
}

// The formatter's return value is taken as the text length, so the result does not depend on a
// terminating NUL. time_text works the same way.
std::string percent_text(int32_t v) {
    char t[16];
    const int n = format_percent(t, v);
    return std::string(t, size_t(n));
}

std::string time_text(int64_t ticks) {
    char t[24];
    const int n = format_time10(t, ticks);
    return std::string(t, size_t(n));
}

// right() pads but never cuts, so a figure wider than its column stays complete and pushes the
// rest of the row along: right("12", 5) is three blanks and "12", right("123456", 5) is unchanged.
// left() cuts as well as pads, so its result has exactly w characters, which keeps long symbol
// names inside the name column.
std::string right(const std::string& s, size_t w) { return s.size() >= w ? s : std::string(w - s.size(), ' ') + s; }
std::string left(const std::string& s, size_t w) {
    std::string r = s.substr(0, w);
    r.resize(w, ' ');
    return r;
}

// A bar of 50 cells for a share in thousandths of a percent.
std::string bar_text(uint32_t v, bool logarithmic) {
    // The linear bar first limits the share to perf_percent_full and then rounds down: a quarter
    // of it gives 50 / 4 = 12 cells. The logarithmic bar takes its length from log_scale_position,
    // with at least 1 for a share above 0.
    int cells = logarithmic ? (v == 0 ? 0 : std::max(1, log_scale_position(v, 50)))
                            : int(uint64_t(std::min(v, perf_percent_full)) * 50 / perf_percent_full);
    // A tiny linear share rounds down to 0 cells; one cell is forced so that an entry with some
    // time can be told from one with none.
    if (v > 0 && cells == 0) cells = 1;
    cells = std::min(cells, 50);
    return std::string(size_t(cells), '#') + std::string(size_t(50 - cells), ' ');
}

// Uses the same 50 cells as bar_text so that the scale stands over the bars. The zeroed buffer
// ends the text, and left() brings it to exactly 50 characters.
std::string bar_header(bool logarithmic) {
    char labels[64] = {};
    bar_scale_build(nullptr, labels, 1, 50, logarithmic);
    return left(labels, 50);
}

// The column widths shared by the header and the rows; both add one more separating blank per
// column. A bar takes 52: its 50 cells and the two blanks that item_cell and column_header append.
// The address column's 24 leave room for the 18 characters of range_column. Changing a width here
// moves header and cells together, but a new bar length has to be changed in bar_text and
// bar_header too.
int item_width(uint32_t code) {
    switch (code) {
    case pli_name: return 41;
    case pli_ratio:
    case pli_dratio: return 9;
    case pli_bar_log:
    case pli_bar_linear:
    case pli_dbar_log:
    case pli_dbar_linear: return 52;
    case pli_address: return 24;
    default: return 11;
    }
}

const char* item_header(uint32_t code) {
    switch (code) {
    case pli_name: return "name";
    case pli_time: return "time";
    case pli_watchtime: return "watchtime";
    case pli_average: return "average";
    case pli_daverage: return "daverage";
    case pli_ratio: return "ratio";
    case pli_dratio: return "dratio";
    case pli_passes: return "passes";
    case pli_entrys: return "entrys";
    case pli_hits: return "hits";
    case pli_address: return "address";
    case pli_break: return "break";
    default: return "undef";
    }
}

// Always 8 + 2 + 8 = 18 characters, for example "00001000--00001FFF"; range_width is set to that
// length.
std::string range_column(uint32_t s, uint32_t e) {
    char t[40];
    std::snprintf(t, sizeof t, "%08X--%08X", s, e);
    return t;
}

// Gives one cell padded to its column, so that a value that is absent still leaves the columns
// after it in place. The name is shown even when figures is false. row_body lets an entry that is
// not measuring through only for index 0, so the pes_new test on the watchtime matters for that
// row alone. The daverage is multiplied by perf_ticks_per_us to reach the ticks that time_text
// takes. Codes without a case, such as entrys and break, give blanks.
std::string item_cell(const perf_state& p, const perf_entry& e, uint32_t index, uint32_t code, bool figures) {
    const int w = item_width(code);
    if (code == pli_name) return left(e.name, size_t(w));
    if (!figures) return std::string(size_t(w), ' ');
    switch (code) {
    case pli_time: return right(time_text(int64_t(e.time)), size_t(w));
    case pli_watchtime:
        return right(e.state == pes_new ? "" : time_text(int64_t(e.watchtime)), size_t(w));
    case pli_ratio: return right(percent_text(int32_t(e.ratio)), size_t(w));
    case pli_dratio: return right(percent_text(int32_t(e.dratio)), size_t(w));
    case pli_bar_log: return bar_text(e.ratio, true) + "  ";
    case pli_bar_linear: return bar_text(e.ratio, false) + "  ";
    case pli_dbar_log: return bar_text(e.dratio, true) + "  ";
    case pli_dbar_linear: return bar_text(e.dratio, false) + "  ";
    case pli_passes:
    case pli_hits: return right(std::to_string(e.hits), size_t(w));
    case pli_average: return right(time_text(int64_t(e.average)), size_t(w));
    case pli_daverage: return right(time_text(int64_t(e.gate_average) * perf_ticks_per_us), size_t(w));
    case pli_address:
        return left(e.start_class && e.has_effective() ? range_column(e.eff_start, e.eff_end) : "", size_t(w));
    default: (void)p; (void)index; return std::string(size_t(w), ' ');
    }
}

// Private data of a View window. The address counts only while has_address is set, because 0 is a
// valid address, and a nonzero track takes precedence over it in perf_view_lines.
struct view_view {
    perf_state* p;
    uint32_t address;
    uint8_t has_address;
    uint8_t track;
};

// A window with `fixed` lines (status and column header) over its rows;
// the row `cursor` (-1 none) in the cursor attribute.
void draw_lines(window_record* w, const std::vector<std::string>& lines, int fixed, window_cell plain,
                int cursor = -1) {
    // The fixed lines and the rows go to different regions, and row numbers start again at 0 in
    // the second. content_height therefore counts the rows alone: the View's 12 lines with one
    // fixed give a height of 11. The width is the longest line of both groups. Clearing from row y
    // downwards removes what a longer earlier drawing left behind.
    win_select_region(region_whole);
    int width = 0;
    for (int i = 0; i < fixed && i < int(lines.size()); ++i) {
        out_attribute(attr_header);
        out_position(0, i);
        out_text(lines[size_t(i)].data(), int(lines[size_t(i)].size()));
        win_clear_to_eol(attr_header | ' ');
        width = std::max(width, int(lines[size_t(i)].size()));
    }
    win_select_region(region_scroll_all);
    int y = 0;
    for (size_t i = size_t(fixed); i < lines.size(); ++i, ++y) {
        const window_cell a = y == cursor ? attr_cursor : plain;
        out_attribute(a);
        out_position(0, y);
        out_text(lines[i].data(), int(lines[i].size()));
        win_clear_to_eol(a | ' ');
        width = std::max(width, int(lines[i].size()));
    }
    out_attribute(plain);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    w->content_width = width;
}

// The List's left column: the effective range (a value in the data modes)
// and a separator cell; it does not scroll sideways.
constexpr int range_width = 18;
// 18 + 1 = 19 cells. It is the width given to win_open as well as the length of each left column
// text, so these must change together.
constexpr int left_width = range_width + 1;

// An entry without a class or without an effective range gives a blank column of full length,
// which overwrites old text. In the data modes the start alone is printed, as the value: 0x10
// becomes "00000010", set right in the 18 cells.
std::string left_column_text(const perf_state& p, const perf_entry& e) {
    if (!e.start_class || !e.has_effective()) return std::string(size_t(left_width), ' ');
    if (perf_data_mode(p.settings.mode)) {
        char h[12];
        std::snprintf(h, sizeof h, "%08X", e.eff_start);
        return right(h, size_t(range_width)) + " ";
    }
    return right(range_column(e.eff_start, e.eff_end), size_t(range_width)) + " ";
}

// Has to follow item_cell in alignment: name and address to the left, figures to the right, bars
// with their scale. The range test needs the four bar codes to be consecutive. For name, ratio and
// bar the header is 42 + 10 + 53 = 105 characters, and list_draw takes that length as the width of
// the content.
std::string column_header(const std::vector<uint32_t>& items) {
    std::string header;
    for (uint32_t code : items) {
        if (code >= pli_bar_log && code <= pli_dbar_linear)
            header += bar_header(code == pli_bar_log || code == pli_dbar_log) + "  ";
        else if (code == pli_name || code == pli_address)
            header += left(item_header(code), size_t(item_width(code)));
        else
            header += right(item_header(code), size_t(item_width(code)));
        header += " ";
    }
    return header;
}

// Each cell is followed by a blank, matching column_header. Trailing blanks are dropped at the
// end, since list_draw clears the remainder of the line in the row's own attribute.
std::string row_body(const perf_state& p, const perf_entry& e, uint32_t index, const std::vector<uint32_t>& items) {
    // Figures only for a measured entry with a class, and for "(other)".
    const bool figures = index == 0 || (e.state == pes_measuring && e.start_class != 0);
    std::string row;
    for (uint32_t code : items) row += item_cell(p, e, index, code, figures) + " ";
    while (!row.empty() && row.back() == ' ') row.pop_back();
    return row;
}

// Before the rows are drawn: a new symbol set sets the table up again, two
// measurement steps (before and at the start of the draw), the display
// sort and, with SCAN on, one SCAN step.
void list_prepare_table(perf_state& p) {
    perf_settings& s = p.settings;
    if (p.symbols && p.symbols->generation != p.table.symbol_generation && s.mode != pm_level &&
        s.mode != pm_flags)
        perf_resetup(p);
    // Tested after the possible perf_resetup, so that the steps below work on the table as it
    // stands now. Their order matters: levels and tree are prepared before measuring, and the sort
    // follows the measurement so that rows are ordered by the figures about to be shown.
    if (!p.has_table) return;
    perf_level_entries_prepare(p);
    perf_tree_prepare(p);
    perf_measure_step(p);
    perf_measure_step(p);
    perf_sort_entries(p);
    if (perf_code_mode(s.mode) && s.sort != ps_off && s.scan) perf_scan_step(p);
}

// Line 0 is the title line (shown by a printout only), line 1 the status
// line, line 2 the column header; the left column holds the ranges.
int list_draw(window_record* w) {
    auto* v = static_cast<perf_list_view*>(w->priv);
    if (!v || !v->p) return 0;
    perf_state& p = *v->p;
    // The columns come from the window and not from p.settings, so several List windows can show
    // different items of the same table.
    const std::vector<uint32_t> items(v->items, v->items + v->item_count);
    perf_list_take_track(w);
    if (p.has_table) list_prepare_table(p);
    // Read once list_prepare_table has run, because a new setup in there may change it; the rest
    // of the drawing uses this one answer.
    const bool table = p.has_table;
    if (table) perf_list_track(w, w->visible_rows());
    // The cursor stays on a row that shows an entry.
    if (v->cursor >= 0 && perf_row_entry(p, v->cursor) < 0) v->cursor = -1;
    const int32_t height = perf_list_height(p);

    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 1);
    win_clear_to_eol(attr_header | ' ');
    const std::string status = perf_list_status(p);
    out_position(left_width, 1);
    out_text(status.data(), int(status.size()));
    const std::string range_head = table ? right("range", size_t(range_width)) + " " : std::string();
    out_position(0, 2);
    out_text(range_head.data(), int(range_head.size()));
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_header_all);
    out_attribute(attr_header);
    out_position(0, 0);
    const std::string header = table ? column_header(items) : std::string();
    out_text(header.data(), int(header.size()));
    win_clear_to_eol(attr_header | ' ');

    // Only the rows in the buffer are drawn: a list of candidates may have
    // millions of them.
    const bool code = perf_code_mode(p.settings.mode);
    const bool tree = p.settings.mode == pm_tree && p.symbols;
    // Rows are counted from the scroll position: with buf_height 30, fixed_lines 3 and scroll_line
    // 100, rows 100 to 126 are drawn. Rows at or past the table's height get index -1 and are
    // still drawn, as blanks, so that nothing stale stays on the screen. The max keeps a window
    // smaller than its header from giving a negative count.
    const int32_t first = w->view.scroll_line;
    const int32_t rows = std::max(0, int(w->buf_height) - int(w->fixed_lines));
    for (int32_t y = first; y < first + rows; ++y) {
        const int32_t index = y < height ? perf_row_entry(p, y) : -1;
        std::string left_text(size_t(left_width), ' '), body;
        window_cell a = attr_plain;
        if (index >= 0) {
            const perf_entry& e = p.table.entries[size_t(index)];
            left_text = left_column_text(p, e);
            body = row_body(p, e, uint32_t(index), items);
            if (index == 0 && code) a = attr_highlight;
        }
        // Set last so that the cursor shows even on the highlighted first row.
        if (y == v->cursor) a = attr_cursor;
        win_select_region(region_fixed_cols_all);
        out_attribute(a);
        out_position(0, y);
        out_text(left_text.data(), int(left_text.size()));
        win_select_region(region_scroll_all);
        out_attribute(a);
        out_position(0, y);
        if (index >= 0 && tree && !items.empty() && items[0] == pli_name) {
            // The name column is the tree row as the symbol browser draws it.
            draw_tree_entry(*p.symbols, p.table.tree.entries[size_t(y)], item_width(pli_name));
            // The name is already drawn by draw_tree_entry, so the remaining items are formatted
            // on their own and placed at column 41 + 1 = 42, where the header has its second
            // column. The attribute is set again because the tree drawing may have changed it.
            // This path needs the name as first item; with other orders the tree mode prints plain
            // rows.
            const std::vector<uint32_t> rest(items.begin() + 1, items.end());
            const std::string tail = row_body(p, p.table.entries[size_t(index)], uint32_t(index), rest);
            out_attribute(a);
            out_position(item_width(pli_name) + 1, y);
            out_text(tail.data(), int(tail.size()));
        } else {
            out_text(body.data(), int(body.size()));
        }
        win_clear_to_eol(a | ' ');
    }
    out_attribute(attr_plain);
    // The height is that of the whole list and not of the rows just drawn, so that scrolling can
    // reach all of it. The width leaves out the left column, which stays in place.
    w->content_height = height;
    w->content_width = int32_t(header.size());
    return 1;
}

// One line, the "values" heading, is fixed. perf_view_lines takes two measurement steps, so each
// redraw moves the measurement on.
int view_draw(window_record* w) {
    auto* v = static_cast<view_view*>(w->priv);
    if (!v || !v->p) return 0;
    draw_lines(w, perf_view_lines(*v->p, v->track != 0, v->address, v->has_address != 0), 1, attr_plain);
    return 1;
}

// Items of PERF.List or PERF.LISTCONFIG: keywords up to the end or a '/'.
std::vector<uint32_t> read_list_items(perf_state& p, uint8_t* track) {
    std::vector<uint32_t> items;
    for (;;) {
        const char c = skip_blanks();
        if (c == 0 || c == '/') break;
        const command_record* r = needed_keyword(perf_list_keywords);
        if (!r) break;
        uint32_t code = r->value;
        // These columns are refused even though the keyword table knows them; BREAK is open only
        // with a trace port in the backend.
        if (code == pli_average || code == pli_daverage || code == pli_passes || code == pli_entrys ||
            (code == pli_break && !(p.services.backend_flags(p.services.context) & pbf_trace_port)))
            raise_cmd_error("##cbf_lockcomm");
        // Reads an optional LOG or LIN directly after the bar keyword: "BAR LIN" gives pli_bar_log
        // + 1, a bare "BAR" stays logarithmic. DEFAULT and DYNAMIC call it too, so "DEFAULT LIN"
        // is name, ratio and a linear bar. It consumes input, so it must be called exactly once
        // for each bar.
        auto scale = [&](uint32_t base) {
            const command_record* s = optional_keyword(scale_keywords);
            return base + (s ? s->value : 0);
        };
        if (code == pli_bar_log || code == pli_dbar_log) code = scale(code);
        if (code == pls_default) {
            items.insert(items.end(), {pli_name, pli_ratio, scale(pli_bar_log)});
        } else if (code == pls_dynamic) {
            items.insert(items.end(), {pli_name, pli_dratio, scale(pli_dbar_log)});
        } else if (code == pls_all) {
            items.insert(items.end(),
                         {pli_name, pli_time, pli_watchtime, pli_ratio, pli_dratio, pli_address, pli_hits});
        } else {
            items.push_back(code);
        }
    }
    // The slash is stepped over by hand before the option keyword is read. LISTCONFIG passes no
    // track pointer: it accepts the option without effect.
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(list_options);
        if (track) *track = 1;
    }
    // No items at all means the same columns as DEFAULT. The limit is checked after the sets are
    // expanded, so ALL counts as seven items. It has to be enforced here, since both callers copy
    // the list into the window's item array without a check of their own.
    if (items.empty()) items = {pli_name, pli_ratio, pli_bar_log};
    if (items.size() > perf_list_items_max) raise_value_too_large();
    return items;
}

}  // namespace

// PERF windows are recognised by their draw function, so a new kind of PERF window has to be added
// to this test. The windows are only marked here, not drawn.
void perf_windows_redraw() {
    for (window_record* w : windows().list)
        if (w->on_draw == list_draw || w->on_draw == view_draw) w->update_flags |= wu_redraw;
}

// Until this has been called, perf_update_locks handles just the mode, method and sort tables, and
// the panel treats the commands of the root table as not locked.
void perf_note_root(perf_state& p, const command_record* root) {
    p.root_table = root;
    perf_update_locks(p);
}

// Works out all keyword locks anew from the mode, the method and the services; true means locked.
// It has to run after every change of mode or method, since the parser and the state panel read
// these locks and do not test the conditions themselves.
void perf_update_locks(perf_state& p) {
    const perf_settings& s = p.settings;
    const uint32_t hw = p.services.backend_flags(p.services.context);
    const bool trace = p.services.trace_hw_present(p.services.context);
    const uint8_t mode = s.mode;
    const bool code = perf_code_mode(mode), data = perf_data_mode(mode);
    auto set = [](const command_record* table, const char* name, bool on) {
        if (table) cmd_table_set_locked(table, name, on ? 1 : 0);
    };
    // The method and sort tables start fully open, because some of their locks below are set only
    // under a condition and would otherwise stay on after the mode changes. The mode table needs
    // no such step: the two keywords handled there are written on each call.
    cmd_table_unlock_all(perf_method_keywords);
    cmd_table_unlock_all(perf_sort_keywords);
    set(perf_method_keywords, "H", true);
    set(perf_method_keywords, "DCC", true);
    set(perf_method_keywords, "STOPANDGO", p.services.nonstop_mode(p.services.context) || mode == pm_level);
    // Bus snooping is available through counters, through a trace port with trace hardware
    // present, or when the probe says so. Even then it is locked in the LEVEL mode and the data
    // modes.
    const bool bus =
        (hw & pbf_counters) || ((hw & pbf_trace_port) && trace) || p.services.bus_snoop_probe(p.services.context);
    set(perf_method_keywords, "BUSSNOOP", !bus || mode == pm_level || data);
    if (mode == pm_level) {
        set(perf_method_keywords, "PCSNOOP", true);
        set(perf_method_keywords, "TRACE", true);
    }
    set(perf_method_keywords, "SNOOP", code && !p.services.runtime_pc_sampling(p.services.context));
    set(perf_mode_keywords, "FLAGS", true);
    // LEVEL needs the level names of a bus-analyzer trigger program.
    std::string names[8];
    set(perf_mode_keywords, "LEVEL", !p.services.level_names(p.services.context, names, 8));
    set(perf_sort_keywords, "ADDRESS", code);
    set(perf_sort_keywords, "SYMBOL", code);
    set(perf_sort_keywords, "RATIO", mode == pm_tree);
    // The commands below are locked by mode and method together. With a mode set that is neither
    // LEVEL nor a data mode, the BUSSNOOP method locks ANYACCESS but leaves PREFETCH open,
    // STOPANDGO locks both, and the hardware method locks neither. With the mode OFF the method
    // does not matter to them.
    const command_record* root = p.root_table;
    if (!root) return;
    // No entry counting in this system: ENTRY is locked in every mode.
    set(root, "ENTRY", true);
    set(root, "ANYACCESS", mode == pm_level || data || (mode != pm_off && s.method != pme_hardware));
    set(root, "PREFETCH",
        mode == pm_level || data || (mode != pm_off && s.method != pme_hardware && s.method != pme_bussnoop));
    set(root, "TOPROGRAM", (mode != pm_off && !code) || mode == pm_tree);
    set(root, "SCAN", mode == pm_level || mode == pm_tree || data);
}

void perf_settings_defaults(perf_state& p) {
    perf_settings& s = p.settings;
    const uint32_t hw = p.services.backend_flags(p.services.context);
    s.last_mode = s.effective_mode = 0;
    s.mode = pm_off;
    // The starting method follows the hardware: bus snooping if there are counters or a working
    // trace port, otherwise stop and go, which needs neither.
    s.method = ((hw & pbf_counters) || ((hw & pbf_trace_port) && p.services.trace_hw_present(p.services.context)))
                   ? pme_bussnoop
                   : pme_stopandgo;
    s.prefetch = 1;
    s.mmuspaces = s.sort = s.scan = s.entry = s.anyaccess = 0;
    s.entry_size = 12;
    s.gate_ms = 1000;
    s.range_start = 0;
    s.range_end = p.services.max_target_address(p.services.context);
    s.range_start_class = s.range_end_class = perf_neutral_class;
    s.range_class_filter = 0;
    // Called after the settings are filled in, as it receives the whole state, and before the
    // locks, which depend on the mode and method.
    perf_setup(p, pm_off, s.method);
    perf_update_locks(p);
}

// Writes the settings as commands that rebuild them when run in this order. RESET comes first so
// that the rest starts from the defaults, and MODE last so that the measurement is set up with
// method, range and snoop settings in place. ANYACCESS ON clears prefetch, so the PREFETCH line
// after it says OFF in that case, and OFF does not touch anyaccess.
std::vector<std::string> perf_store_lines(const perf_state& p) {
    const perf_settings& s = p.settings;
    std::vector<std::string> out;
    char t[64];
    out.push_back("PERF.RESET");
    out.push_back("PERF.METHOD " + keyword_of(perf_method_keywords, s.method));
    // One millisecond is 12,800,000 ticks, so the default gate of 1000 gives 12,800,000,000 ticks,
    // which is one second. panel_text and perf_gate_command use the same factor.
    const int n = format_time_seconds_compact(t, int64_t(s.gate_ms) * 12'800'000);
    std::string gate(t, size_t(n));
    out.push_back("PERF.GATE " + gate);
    out.push_back("PERF.ADDRESS " + hex_text(s.range_start) + "--" + hex_text(s.range_end));
    if (s.anyaccess) out.push_back("PERF.ANYACCESS ON");
    out.push_back(std::string("PERF.PREFETCH ") + (s.prefetch ? "ON" : "OFF"));
    out.push_back("PERF.SNOOPADDRESS " + hex_text(s.snoop_address));
    out.push_back("PERF.SNOOPSIZE " + keyword_of(perf_snoopsize_keywords, s.snoop_size));
    out.push_back("PERF.SORT " + keyword_of(perf_sort_keywords, s.sort));
    out.push_back("PERF.MODE " + keyword_of(perf_mode_keywords, s.mode));
    out.push_back("");
    return out;
}

// --- the List and View windows -----------------------------------------------------------

std::string perf_list_status(const perf_state& p) {
    if (!p.has_table) return {};
    const perf_settings& s = p.settings;
    const perf_table& t = p.table;
    const bool code = perf_code_mode(s.mode);
    std::string line;
    // Brings the line to a given column, by adding blanks or by cutting, so that the coverage
    // begins at 22 and the runtime at 42 whatever stands before them.
    auto at = [&](size_t col) { line.resize(col, ' '); };
    // The scan part appears only when the table is full, that is when not all candidates need fit
    // at once. A progress below 0 is shown as 0.
    if (code && s.sort != ps_off && t.count >= t.capacity) {
        line += "scan:";
        if (s.scan) {
            char n[16];
            std::snprintf(n, sizeof n, "%5u", t.scans_done);
            line += n;
            line += ". " + percent_text(std::max(perf_scan_progress(p), 0));
        } else {
            line += " stop";
        }
    }
    // A negative result means there is no coverage to show, so the column stays out; the runtime
    // share below follows the same rule.
    const int32_t coverage = perf_coverage(p);
    if (code && coverage >= 0) {
        at(22);
        line += "coverage: " + percent_text(coverage);
    }
    const int32_t runtime = perf_runtime_share(p);
    if (runtime >= 0) {
        at(42);
        line += "runtime: " + percent_text(runtime);
    }
    // Cuts the line back to column 42, so a count of failures takes the place of the runtime.
    if (p.clock.fail_count) {
        at(42);
        line += "fails: " + std::to_string(p.clock.fail_count) + ".";
    }
    return line;
}

int32_t perf_list_height(const perf_state& p) {
    if (!p.has_table) return 0;
    // One row per candidate and the "(other)" row.
    if (p.settings.mode == pm_tree) return p.table.tree.count();
    // The sum is made in 64 bits and then limited, because row numbers are signed 32-bit:
    // 0xFFFFFFFF candidates plus one would wrap to 0, and is limited to 0x7FFFFFFF instead.
    if (perf_list_candidate_rows(p))
        return int32_t(std::min<uint64_t>(uint64_t(p.table.candidates) + 1, 0x7FFFFFFFu));
    return int32_t(p.table.count);
}

namespace {
// The first shown entry (in row order) whose defined range holds the address.
int32_t profile_entry(const perf_state& p, uint32_t address) {
    // Walks the display order and returns an entry index, not a row. Where ranges overlap, the
    // current sort therefore decides which entry is found. Index 0, the "(other)" entry, and
    // entries without a row are passed over. Both ends belong to the range: 1000 to 1FFF holds
    // 1FFF but not 2000.
    for (uint32_t q = 0; q < p.table.count; ++q) {
        const uint32_t i = p.table.order[q];
        if (i == 0 || perf_position_row(p, q) < 0) continue;
        const perf_entry& e = p.table.entries[size_t(i)];
        if (e.start_class && e.start <= address && address <= e.end) return int32_t(i);
    }
    return -1;
}
}  // namespace

// Builds the text of the View: a heading and 11 labelled values, or one empty line without a
// table. Tracking shows the chosen entry and ignores the address. The labels are printed even when
// no entry is found, so the window keeps its height.
std::vector<std::string> perf_view_lines(perf_state& p, bool track, uint32_t address, bool has_address) {
    static const char* const labels[] = {" symbolname", "       time", "  watchtime", "      ratio",
                                         "    average", "     dratio", "   daverage", "       hits",
                                         "     entrys", "    address", "breakpoints"};
    std::vector<std::string> lines{"values "};
    if (!p.has_table) return {""};
    perf_measure_step(p);
    perf_measure_step(p);
    int32_t index = -1;
    if (track) {
        index = p.chosen;
    } else if (has_address) {
        index = profile_entry(p, address);
    }
    std::string values[11];
    // The chosen index can lie outside the present table, so it is checked against the count
    // before use. Entries not yet measuring keep blank values. The slots for average, daverage,
    // entrys and breakpoints are never filled.
    if (index >= 0 && uint32_t(index) < p.table.count && p.table.entries[size_t(index)].state == pes_measuring) {
        const perf_entry& e = p.table.entries[size_t(index)];
        values[0] = e.name;
        values[1] = time_text(int64_t(e.time));
        values[2] = time_text(int64_t(e.watchtime));
        values[3] = percent_text(int32_t(e.ratio));
        values[5] = percent_text(int32_t(e.dratio));
        values[7] = std::to_string(e.hits);
        if (e.start_class) values[9] = hex_text(e.start) + "--" + hex_text(e.end);
    }
    for (int i = 0; i < 11; ++i) lines.push_back(std::string(labels[i]) + " " + values[i]);
    return lines;
}

int perf_profile_poll(perf_state& p) {
    if (!p.has_table) return 0;
    return perf_measure_step(p);
}


// An empty request counts as covered even without a table. Otherwise each address must fall into a
// shown entry; whether that entry is already measuring is tested only by perf_profile_values.
int perf_profile_covers(const perf_state& p, const uint32_t* addresses, int n) {
    if (n <= 0) return 1;
    if (!p.has_table) return 0;
    for (int k = 0; k < n; ++k)
        if (profile_entry(p, addresses[k]) < 0) return 0;
    return 1;
}

// Returns 1 only if every address lies in an entry that is measuring. On -1 part of times may
// already be written, so callers must use the outputs only after a 1. The watchtime is the one of
// the last address, and with n of 0 neither output is touched.
int perf_profile_values(perf_state& p, const uint32_t* addresses, int n, uint64_t* times, uint64_t* watchtime) {
    if (!p.has_table) return -1;
    perf_measure_step(p);
    for (int k = 0; k < n; ++k) {
        const int32_t i = profile_entry(p, addresses[k]);
        if (i < 0 || p.table.entries[size_t(i)].state != pes_measuring) return -1;
        times[k] = p.table.entries[size_t(i)].time_acc;
        *watchtime = p.table.entries[size_t(i)].watchtime;
    }
    return 1;
}

// --- the state window --------------------------------------------------------------------

namespace {

// The state window's items: the radios of a group each have an item of
// their own (each is tied to its keyword's lock).
enum perf_panel_item : int {
    // The group items have to stay consecutive, since panel_value and panel_greyed test them as
    // ranges and index the name arrays by the difference. The modes take 0 to 15, the sorts 23 to
    // 26 and the methods 27 to 32, so ppi_address is 33. A new radio needs the group size changed
    // here, in both functions and in its name array.
    ppi_mode = 0,  // 16 mode radios from here
    ppi_toprogram = 16,
    ppi_anyaccess,
    ppi_prefetch,
    ppi_entry,
    ppi_scan,
    ppi_mmuspaces,
    ppi_gate,
    ppi_sort,  // 4 sort radios from here
    ppi_method = ppi_sort + 4,  // 6 method radios from here
    ppi_address = ppi_method + 6,
    ppi_snoop_address,
    ppi_snoop_size,
    ppi_program,
    ppi_scans,
    ppi_progress,
    ppi_coverage,
    ppi_runtime,
    ppi_fails,
};

// The keyword each radio stands for, in its table.
constexpr const char* panel_modes[16] = {"OFF",    "PROGRAM", "TREE",  "LINE",         "FUNCTION", "MODULE",
                                         "FUNCMOD", "LABEL",  "RANGE", "S10",          "S100",     "S1000",
                                         "DISTRIBUTION", "VARSTATE", "TASK", "LEVEL"};
// The position must agree with the offset used in perf_state_panel: ppi_sort + 2 is the symbol
// radio and looks up the lock of "SYMBOL", entry 2. The same holds for panel_methods with
// ppi_method.
constexpr const char* panel_sorts[4] = {"OFF", "ADDRESS", "SYMBOL", "RATIO"};
constexpr const char* panel_methods[6] = {"H", "BUSSNOOP", "STOPANDGO", "TRACE", "SNOOP", "DCC"};

perf_state& panel_perf(const state_panel_view& v) { return *static_cast<perf_state*>(v.owner); }

// A table not known yet, or a name the table does not have, counts as not locked.
bool keyword_locked(const command_record* table, const char* name) {
    const command_record* r = table ? cmd_table_find(table, name) : nullptr;
    return r && cmd_locked(*r);
}

// The locks also depend on services that can change without a PERF command, so they are computed
// again here; panel_greyed then only looks them up.
void panel_refresh(state_panel_view& v) { perf_update_locks(panel_perf(v)); }

// All radios of a group return the group's current setting; the value given to sp_radio tells them
// apart. Items without a state of their own give 0.
int panel_value(const state_panel_view& v, int item) {
    const perf_settings& s = panel_perf(v).settings;
    if (item >= ppi_mode && item < ppi_mode + 16) return s.mode;
    if (item >= ppi_sort && item < ppi_sort + 4) return s.sort;
    if (item >= ppi_method && item < ppi_method + 6) return s.method;
    switch (item) {
        case ppi_anyaccess: return s.anyaccess;
        case ppi_prefetch: return s.prefetch;
        case ppi_entry: return s.entry;
        case ppi_scan: return s.scan;
        case ppi_mmuspaces: return s.mmuspaces;
        default: return 0;
    }
}

std::string panel_text(const state_panel_view& v, int item) {
    const perf_state& p = panel_perf(v);
    const perf_settings& s = p.settings;
    switch (item) {
        case ppi_gate: {
            char gate[24];
            const int n = format_time_compact(gate, int64_t(s.gate_ms) * 12'800'000);
            return std::string(gate, size_t(n));
        }
        case ppi_address: return hex_text(s.range_start) + "--" + hex_text(s.range_end);
        case ppi_snoop_address: return hex_text(s.snoop_address);
        case ppi_snoop_size: return s.snoop_size == 1 ? "Byte" : s.snoop_size == 2 ? "Word" : "Long";
        case ppi_program: return p.has_table ? p.table.program_name : std::string();
        default: break;
    }
    // The figures: empty without a table.
    if (!p.has_table) return {};
    // From here on the texts are measured figures. When the candidates are fewer than the table's
    // capacity they all fit and there is nothing to scan: 400 candidates in a table of 1000 show
    // "no scan". Negative progress, coverage or runtime gives an empty field.
    const perf_table& t = p.table;
    switch (item) {
        case ppi_scans:
            if (!perf_code_mode(s.mode) || s.sort == ps_off) return {};
            return t.candidates >= t.capacity ? std::to_string(t.scans_done) : "no scan";
        case ppi_progress: {
            const int32_t progress = t.candidates >= t.capacity ? perf_scan_progress(p) : -1;
            return progress >= 0 ? percent_text(progress) : std::string();
        }
        case ppi_coverage: {
            const int32_t cov = perf_coverage(p);
            return cov >= 0 ? percent_text(cov) : std::string();
        }
        case ppi_runtime: {
            const int32_t run = perf_runtime_share(p);
            return run >= 0 ? percent_text(run) : std::string();
        }
        case ppi_fails:
            // The trace method shows the count even at 0; with other methods it appears once
            // something has failed.
            return s.method == pme_trace || p.clock.fail_count ? std::to_string(p.clock.fail_count) : std::string();
        default: return {};
    }
}

// Radios follow the lock of their keyword, the options that of their command in the root table.
// The address is greyed in the data modes, the snoop fields in the code modes and the program
// mode. Items not named here, ppi_gate among them, are never greyed.
bool panel_greyed(const state_panel_view& v, int item) {
    const perf_state& p = panel_perf(v);
    const perf_settings& s = p.settings;
    if (item >= ppi_mode && item < ppi_mode + 16) return keyword_locked(perf_mode_keywords, panel_modes[item - ppi_mode]);
    if (item >= ppi_sort && item < ppi_sort + 4) return keyword_locked(perf_sort_keywords, panel_sorts[item - ppi_sort]);
    if (item >= ppi_method && item < ppi_method + 6)
        return keyword_locked(perf_method_keywords, panel_methods[item - ppi_method]);
    switch (item) {
        case ppi_toprogram: return keyword_locked(p.root_table, "TOPROGRAM");
        case ppi_anyaccess: return keyword_locked(p.root_table, "ANYACCESS");
        case ppi_prefetch: return keyword_locked(p.root_table, "PREFETCH");
        case ppi_entry: return keyword_locked(p.root_table, "ENTRY");
        case ppi_scan: return keyword_locked(p.root_table, "SCAN");
        case ppi_address: return perf_data_mode(s.mode);
        case ppi_snoop_address:
        case ppi_snoop_size: return perf_code_mode(s.mode) || s.mode == pm_program;
        default: return false;
    }
}

constexpr state_panel_source perf_panel_source{panel_refresh, panel_value, panel_text, panel_greyed, nullptr,
                                               nullptr};

// Places a mode radio in one of four columns of 15 cells: column 2 runs from 1 + 30 = 31 to 15 +
// 30 = 45. Item is the index into panel_modes, so it must name the same mode as the value and the
// command.
template <int Item>
constexpr panel_element mode_radio(int column, int line, int32_t mode, const char* label, const char* command) {
    return sp_radio<ppi_mode + Item>(1 + 15 * column, line, 15 + 15 * column, mode, label, command);
}

// Elements carry PERF commands as text, so a change made in the panel goes through the same
// parsing and locks as a typed one. Buttons that must stay usable are tied to ppi_gate, for which
// panel_greyed returns false; ToProgram has an item of its own because its command can be locked.
// The empty element closes the table.
constexpr panel_element perf_state_panel[] = {
    sp_frame(0, 0, 62, 5, "Mode"),
    mode_radio<0>(0, 1, pm_off, "OFF", "PERF.M OFF"),
    mode_radio<1>(1, 1, pm_program, "Program", "PERF.M P"),
    mode_radio<2>(2, 1, pm_tree, "TREE", "PERF.M TREE"),
    mode_radio<3>(3, 1, pm_line, "LINE", "PERF.M LINE"),
    mode_radio<4>(0, 2, pm_function, "Function", "PERF.M F"),
    mode_radio<5>(1, 2, pm_module, "Module", "PERF.M M"),
    mode_radio<6>(2, 2, pm_funcmod, "FuncMod", "PERF.M FM"),
    mode_radio<7>(3, 2, pm_label, "LABEL", "PERF.M LABEL"),
    mode_radio<8>(0, 3, pm_range, "RANGE", "PERF.M RANGE"),
    mode_radio<9>(1, 3, pm_s10, "S10", "PERF.M S10"),
    mode_radio<10>(2, 3, pm_s100, "S100", "PERF.M S100"),
    mode_radio<11>(3, 3, pm_s1000, "S1000", "PERF.M S1000"),
    mode_radio<12>(0, 4, pm_distribution, "DistriBution", "PERF.M DB"),
    mode_radio<13>(1, 4, pm_varstate, "VarState", "PERF.M VS"),
    mode_radio<14>(2, 4, pm_task, "TASK", "PERF.M TASK"),
    mode_radio<15>(3, 4, pm_level, "LeVel", "PERF.M LV"),
    sp_frame(0, 6, 62, 8, " commands"),
    sp_button<ppi_gate>(1, 7, 12, "[:program]Program", "PERF.P"),
    sp_button<ppi_toprogram>(13, 7, 24, "ToProgram", "PERF.TP"),
    sp_button<ppi_gate>(25, 7, 36, "[:pperf]List", "PERF.L"),
    sp_button<ppi_gate>(37, 7, 48, "[:init]Init", "PERF.I"),
    sp_button<ppi_gate>(49, 7, 60, "RESet", "PERF.RES"),
    sp_frame(0, 9, 62, 11, "options"),
    sp_check<ppi_anyaccess>(1, 10, 12, "AnyAccess", "PERF.AA"),
    sp_check<ppi_prefetch>(13, 10, 24, "PreFetch", "PERF.PF"),
    sp_check<ppi_entry>(25, 10, 33, "Entry", "PERF.E"),
    sp_check<ppi_scan>(34, 10, 42, "SCAN", "PERF.SCAN"),
    sp_check<ppi_mmuspaces>(43, 10, 56, "MMUSPACES", "PERF.MMUSPACES"),
    sp_frame(0, 12, 18, 14, "Gate"),
    sp_edit<ppi_gate>(1, 13, 16, 16, "PERF.G "),
    sp_frame(19, 12, 62, 14, "Sort"),
    sp_radio<ppi_sort>(20, 13, 29, ps_off, "OFF", "PERF.S OFF"),
    sp_radio<ppi_sort + 1>(30, 13, 40, ps_address, "Address", "PERF.S A"),
    sp_radio<ppi_sort + 2>(41, 13, 51, ps_symbol, "sYmbol", "PERF.S Y"),
    sp_radio<ppi_sort + 3>(52, 13, 61, ps_ratio, "Ratio", "PERF.S R"),
    sp_frame(0, 15, 62, 17, "METHOD"),
    sp_radio<ppi_method>(1, 16, 10, pme_hardware, "Hardware", "PERF.METHOD H"),
    sp_radio<ppi_method + 1>(11, 16, 20, pme_bussnoop, "BusSnoop", "PERF.METHOD BS"),
    sp_radio<ppi_method + 2>(21, 16, 31, pme_stopandgo, "StopAndGo", "PERF.METHOD SAG"),
    sp_radio<ppi_method + 3>(32, 16, 40, pme_trace, "Trace", "PERF.METHOD T"),
    sp_radio<ppi_method + 4>(41, 16, 49, pme_snoop, "Snoop", "PERF.METHOD S"),
    sp_radio<ppi_method + 5>(50, 16, 57, pme_dcc, "DCC", "PERF.METHOD COMM"),
    sp_frame(0, 18, 62, 20, "Address"),
    sp_edit<ppi_address>(1, 19, 60, 64, "PERF.A "),
    sp_frame(0, 21, 62, 23, "SnoopAddress"),
    sp_edit<ppi_snoop_address>(1, 22, 20, 32, "PERF.SA "),
    sp_label(22, 22, 31, "SnoopSize"),
    state_panel_element(32, 22, 42, -1, spk_choice, state_panel_field<ppi_snoop_size>, 0, "Byte,Word,Long",
                        "PERF.SS "),
    sp_frame(0, 24, 62, 26, "performance program file"),
    sp_edit<ppi_program>(1, 25, 40, 255, "PERF.RP "),
    sp_button<ppi_gate>(41, 25, 50, " edit ", "PERF.P"),
    sp_button<ppi_gate>(51, 25, 60, "browse", "PERF.P *"),
    sp_frame(0, 27, 62, 30, "scans done"),
    sp_text<ppi_scans>(1, 28, 10, 12),
    sp_label(11, 28, 21, " curr.scan"),
    sp_text<ppi_progress>(21, 28, 30, 12),
    sp_label(31, 28, 41, " cov.time "),
    sp_text<ppi_coverage>(41, 28, 50, 12),
    sp_label(51, 28, 61, " run.time "),
    sp_text<ppi_runtime>(1, 29, 10, 12),
    sp_label(11, 29, 22, "snoop.fails"),
    sp_text<ppi_fails>(23, 29, 32, 12),
    panel_element{},
};

}  // namespace

// --- commands -----------------------------------------------------------------------------

void perf_state_command(perf_state& p, const cmd_call&) {
    if (args_end() == exec_preview) return;
    state_panel_view v;
    v.owner = &p;
    v.source = &perf_panel_source;
    state_panel_open(perf_state_panel, v, nullptr);
}

// The items are read before anything else, so an invalid one raises an error with no window opened
// and the settings unchanged. They are then kept both in the settings and in the window's own
// view.
void perf_list_command(perf_state& p, const cmd_call&) {
    uint8_t track = 0;
    const std::vector<uint32_t> items = read_list_items(p, &track);
    if (args_end() == exec_preview) return;
    p.settings.list_items = items;
    window_record* w = win_open(wo_text8, left_width, 3, 0, 1, sizeof(perf_list_view));
    if (!w) return;
    // The view is built in the private memory that win_open reserved for it by the size passed
    // there, so the two types must stay the same. The window's draw function reads it, which is
    // why it is filled before list_draw is called.
    auto* v = new (w->priv) perf_list_view;
    v->p = &p;
    v->item_count = uint32_t(items.size());
    std::copy(items.begin(), items.end(), v->items);
    v->track = track;
    // PERF.LISTCONFIG acts on this window, so the List opened last is the one it changes.
    p.config_window = w;
    w->on_draw = list_draw;
    w->update_flags |= wu_live;
    perf_list_attach(w);
    list_draw(w);
    // The window opens as high as the table can grow before it must.
    if (p.has_table) w->content_height = std::max(w->content_height, int32_t(p.table.capacity));
    win_output_done();
}

void perf_listconfig_command(perf_state& p, const cmd_call&) {
    const std::vector<uint32_t> items = read_list_items(p, nullptr);
    if (args_end() == exec_preview) return;
    p.settings.list_items = items;
    auto* w = static_cast<window_record*>(p.config_window);
    // The remembered window may have been closed since, so the pointer is only compared with the
    // windows that exist and is not followed before a match. The draw function is checked as well,
    // in case another kind of window now has the same address. Without a match the items are kept
    // in the settings alone.
    for (window_record* x : windows().list)
        if (x == w && x->on_draw == list_draw) {
            auto* v = static_cast<perf_list_view*>(x->priv);
            v->item_count = uint32_t(items.size());
            std::copy(items.begin(), items.end(), v->items);
            x->update_flags |= wu_full_redraw;
        }
}

// Takes an optional address or number and the TRACK option. The view is put together in a local
// variable and copied into the window only once the whole line has been read and is not a preview.
void perf_view_command(perf_state& p, const cmd_call&) {
    debugger_state& d = debugger_of(p);
    view_view v{&p, 0, 0, 0};
    skip_blanks();
    if (skip_blanks() != '/' && skip_blanks() != 0) {
        const uint32_t type = parse_argument(d, tm_address | tm_int | tm_empty | arg_slash_ends);
        if (type != tm_empty) {
            v.address = type == tm_address ? par_result().value.adr.offset : uint32_t(par_result().value.i);
            v.has_address = 1;
        }
    }
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(list_options);
        v.track = 1;
    }
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(view_view));
    if (!w) return;
    *static_cast<view_view*>(w->priv) = v;
    w->on_draw = view_draw;
    w->update_flags |= wu_live;
    view_draw(w);
    win_output_done();
}

// With a hook for the trace views the arguments are left unread, and the hook has to deal with
// them and with a preview itself.
void perf_profile_command(perf_state& p, const cmd_call&) {
    if (p.services.open_profile) {
        p.services.open_profile(p.services.context);
        return;
    }
    // Without the trace views: the arguments are read and nothing opens.
    while (skip_blanks()) ++interp().scan;
    if (args_end() == exec_preview) return;
    raise_not_implemented_msg();
}

// With the mode OFF this goes back to the last mode used, if there was one; with a measurement set
// up it clears the counters and keeps the mode.
void perf_init_command(perf_state& p, const cmd_call&) {
    if (args_end() == exec_preview) return;
    if (p.settings.mode == pm_off) {
        if (p.settings.last_mode) perf_setup(p, p.settings.last_mode, p.settings.method);
    } else if (p.has_table) {
        perf_counters_reset(p);
    }
    perf_update_locks(p);
}

namespace {

// The compile callback of the editor receives just a name, so the state to compile into is passed
// through this static pointer. PERF.Program and PERF.ReProgram set it before they hand over to the
// editor or loader, and the last one to do so wins. While it is null, compile_source does nothing.
perf_state*& compiling() {
    static perf_state* p = nullptr;
    return p;
}

void compile_source(const char* name) {
    if (perf_state* p = compiling()) perf_program_compile(*p, prog_source_text(), name ? name : "");
}

// The editor's hooks check a line and compile the whole text.
const editor_params perf_editor{"PERF", 11, compile_source, "EMU:PERF.P", nullptr};

}  // namespace

void perf_program_command(perf_state& p, const cmd_call&) {
    compiling() = &p;
    edit_open_window(perf_editor);
}

void perf_reprogram_command(perf_state& p, const cmd_call&) {
    compiling() = &p;
    prog_compile(prog_kind_no_default_a, "", perf_editor, compile_source, nullptr, 0);
    perf_update_locks(p);
}

// Turns the current table into program text, replaces the contents of the buffer "()" with it and
// compiles that same text under the same name, so that buffer and compiled program agree.
void perf_toprogram_command(perf_state& p, const cmd_call&) {
    if (args_end() == exec_preview) return;
    if (!p.has_table) return;
    const std::string text = perf_program_to_text(p);
    const int buffer = edit_find_buffer("()", perf_editor, edit_no_save);
    edit_buffer_clear(buffer);
    size_t at = 0;
    while (at < text.size()) {
        const size_t eol = text.find('\n', at);
        edit_buffer_append_line(buffer, text.substr(at, eol - at));
        at = eol + 1;
    }
    perf_program_compile(p, text, "()");
    perf_update_locks(p);
}

void perf_mode_command(perf_state& p, const cmd_call&) {
    // LEVEL is open while a trigger program publishes level names.
    perf_update_locks(p);
    const command_record* r = needed_keyword(perf_mode_keywords);
    if (args_end() == exec_preview) return;
    // PERF.Mode without a keyword selects the program mode. The method is passed on unchanged.
    perf_setup(p, r ? uint8_t(r->value) : uint8_t(pm_program), p.settings.method);
    perf_update_locks(p);
}

void perf_method_command(perf_state& p, const cmd_call&) {
    const command_record* r = needed_keyword(perf_method_keywords);
    if (args_end() == exec_preview || !r) return;
    // Without a table the method is only noted for the next setup; with one, the measurement is
    // set up again in the same mode.
    if (p.has_table)
        perf_setup(p, p.settings.mode, uint8_t(r->value));
    else
        p.settings.method = uint8_t(r->value);
    perf_update_locks(p);
}

void perf_sort_command(perf_state& p, const cmd_call&) {
    const command_record* r = needed_keyword(perf_sort_keywords);
    if (args_end() == exec_preview || !r) return;
    p.settings.sort = uint8_t(r->value);
    // Whether sorting is off decides if a code mode scans its candidates at all, so the table is
    // set up again there. ADDRESS and SYMBOL need no such case, being locked in the code modes; in
    // other modes list_draw sorts again on its next pass.
    if ((r->value == ps_off || r->value == ps_ratio) && perf_code_mode(p.settings.mode)) perf_resetup(p);
    perf_update_locks(p);
}

void perf_gate_command(perf_state& p, const cmd_call&) {
    debugger_state& d = debugger_of(p);
    const uint32_t type = parse_argument(d, tm_time | tm_empty);
    int64_t ticks = 0;
    if (type != tm_empty) ticks = par_result().value.i;
    // The limits are checked before args_end, so a bad time raises an error before the setting is
    // touched. The time may be 0 to 100,000 ms, and fractions of a millisecond are dropped:
    // 6,400,000,000 ticks become a gate of 500.
    if (type != tm_empty) {
        if (ticks < 0) raise_value_too_small();
        if (ticks / 12'800'000 > 100'000) raise_value_too_large();
    }
    if (args_end() == exec_preview) return;
    if (type != tm_empty) p.settings.gate_ms = uint32_t(ticks / 12'800'000);
    if (p.has_table) p.table.gate_deadline = 1;
    perf_update_locks(p);
}

void perf_address_command(perf_state& p, const cmd_call&) {
    debugger_state& d = debugger_of(p);
    const uint32_t type = parse_argument(d, tm_addressrange | tm_address | tm_empty);
    perf_settings& s = p.settings;
    // These values stand when no argument is given: the command then selects the whole 32-bit
    // range.
    uint32_t start = 0, start_class = 0, end = 0xFFFFFFFFu, end_class = 0;
    if (type == tm_addressrange) {
        const adrrange_value& r = par_result().value.adrr;
        start = r.elemente[0].offset;
        start_class = r.elemente[0].mode;
        end = r.elemente[1].offset;
        end_class = r.elemente[1].mode;
    } else if (type == tm_address) {
        // A symbol name gives its own range.
        const address_value a = par_result().value.adr;
        start = end = a.offset;
        start_class = end_class = a.mode;
        // An address that is exactly the start of a symbol is widened to the symbol's end: for a
        // symbol at 1000 to 10FF, the argument 1000 selects all of it, while 1004 selects that one
        // address. A symbol whose end lies before its start is not used.
        if (p.symbols) {
            if (const symdb_symbol* sym = find_symbol_at_address(*p.symbols, a.offset, a.mode))
                if (sym->start == a.offset && uint32_t(sym->end + 1) > sym->start) end = sym->end;
        }
    }
    if (args_end() == exec_preview) return;
    s.range_start = start;
    s.range_end = end;
    // Class 0 means that the argument named none, and is stored as the neutral class.
    s.range_start_class = start_class ? start_class : perf_neutral_class;
    s.range_end_class = end_class ? end_class : perf_neutral_class;
    // Classes are compared only if a range was given and the symbol database keeps address spaces
    // apart.
    s.range_class_filter = type != tm_empty && p.symbols && symdb_spaces_kept(*p.symbols) ? 1 : 0;
    perf_resetup(p);
    perf_update_locks(p);
}

void perf_switch_command(perf_state& p, const cmd_call& call) {
    perf_settings& s = p.settings;
    uint8_t* flag = nullptr;
    switch (call.rec.value) {
    case psw_anyaccess: flag = &s.anyaccess; break;
    case psw_prefetch: flag = &s.prefetch; break;
    case psw_entry: flag = &s.entry; break;
    case psw_scan: flag = &s.scan; break;
    case psw_mmuspaces: flag = &s.mmuspaces; break;
    default: flag = &s.diag; break;
    }
    // The switch is read into a copy, so a preview leaves the real flag as it was.
    uint8_t v = *flag;
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    *flag = v;
    // Anyaccess and prefetch exclude each other: turning one on turns the other off, while turning
    // one off leaves the other alone. Only these two and mmuspaces require a new setup; the
    // remaining switches take effect without one.
    if (call.rec.value == psw_anyaccess && v) s.prefetch = 0;
    if (call.rec.value == psw_prefetch && v) s.anyaccess = 0;
    if (call.rec.value == psw_anyaccess || call.rec.value == psw_prefetch || call.rec.value == psw_mmuspaces)
        perf_resetup(p);
    perf_update_locks(p);
}

// Without a value the stored entry size is kept.
void perf_entrysize_command(perf_state& p, const cmd_call&) {
    const uint32_t type = args_value_prompted(" <len> ", 0);
    const int64_t v = args_value_number();
    if (args_end() == exec_preview) return;
    if (type != tm_empty) p.settings.entry_size = uint32_t(v);
}

void perf_snoopaddress_command(perf_state& p, const cmd_call&) {
    debugger_state& d = debugger_of(p);
    const uint32_t type = parse_argument(d, tm_addressrange | tm_address | tm_empty);
    if (args_end() == exec_preview || type == tm_empty) return;
    perf_settings& s = p.settings;
    if (type == tm_address) {
        s.snoop_address = par_result().value.adr.offset;
        s.snoop_class = par_result().value.adr.mode;
    } else {
        const adrrange_value& r = par_result().value.adrr;
        s.snoop_address = r.elemente[0].offset;
        s.snoop_class = r.elemente[0].mode;
        // A range also sets the access width if its length is one the hardware keyword table
        // knows: 100 to 103 is 4 bytes and selects LONG, while 100 to 107 is 8 and leaves the size
        // unchanged. The sum is made in 64 bits so that the full range gives 0x100000000 and not
        // 0.
        const uint64_t span = uint64_t(r.elemente[1].offset) - r.elemente[0].offset + 1;
        if (span == 1 || span == 2 || span == 4) s.snoop_size = uint8_t(span);
    }
    perf_resetup(p);
    perf_update_locks(p);
}

void perf_snoopsize_command(perf_state& p, const cmd_call&) {
    const command_record* r = needed_keyword(perf_snoopsize_keywords);
    if (args_end() == exec_preview || !r) return;
    p.settings.snoop_size = uint8_t(r->value);
    perf_resetup(p);
    perf_update_locks(p);
}

void perf_reset_command(perf_state& p, const cmd_call&) {
    if (args_end() == exec_preview) return;
    perf_settings_defaults(p);
}

}  // namespace ksx
