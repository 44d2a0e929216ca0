// The KORDIAN command handlers, the probe's state window and the script
// functions.
#include "devices/dravonel/kordian_commands.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/state_panel.h"
#include "trace/state_panel.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "devices/dravonel/dravonel_focus_view.h"
#include "devices/dravonel/kordian_timing.h"
#include "trace/analyzer/showfocus_window.h"
#include "devices/pld_hex.h"
#include "trigger/sxta/sxta_frontend.h"
#include "files/file_layer.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "trace/channel_parse.h"
#include "trace/trace_save.h"

namespace ksx {

namespace {

// Turns the KORDIAN command lines into changes of the probe's settings and shows those settings as
// a text window or as a panel of controls. A setting handler parses its whole line first, returns
// when args_end reports a preview, and then writes k.probe.s. The trigger, mode and sampling
// handlers finish with applied or applied_and_init, so the probe, the channel map and the trace
// windows follow the change. Panel controls carry command texts and so come back through the same
// handlers. The rest loads and saves recordings, searches a sample point and answers the script
// functions from the same probe object.
constexpr window_cell attr_plain = 0x0000;

// Clears from the end of the text to the end of the line, so a row that has become shorter leaves
// nothing of its earlier text on the screen.
void put_row(int y, const std::string& text) {
    out_attribute(attr_plain);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr_plain | ' ');
}
std::string choice(const char* label, bool on) { return std::string(on ? "(x) " : "( ) ") + label + "  "; }
std::string check(const char* label, bool on) { return std::string(on ? "[x] " : "[ ] ") + label + "  "; }

// Lives in the private memory that win_open is asked for by sizeof(window_data). It holds a
// pointer to the method, not a copy, so the method has to outlive the window.
struct window_data {
    kordian_method* k;
    bool advanced;
};

// The number of rows varies: one without a probe, more with the advanced view or a trigger
// program. The row returned by kordian_state_panel therefore gives the content height, and what
// lies below it is cleared in case the previous drawing was longer.
int state_draw(window_record* w) {
    window_data& d = *static_cast<window_data*>(w->priv);
    win_select_region(region_scroll_all);
    const int y = kordian_state_panel(*d.k, 0, d.advanced);
    out_attribute(attr_plain);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    w->content_width = 72;
    return 1;
}

// The private data is filled before the first state_draw, which follows its pointer at once. When
// no window can be opened the command ends without a message.
void open_state_window(kordian_method& k, bool advanced) {
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(window_data));
    if (!w) return;
    *static_cast<window_data*>(w->priv) = window_data{&k, advanced};
    w->on_draw = state_draw;
    w->update_flags |= wu_live;
    state_draw(w);
    win_output_done();
}

// The common end of a settings change that needs no new initialization, such as a trigger or delay
// setting. A handler calls it after writing k.probe.s, because the settings are taken from there.
void applied(kordian_method& k, trace_store& t) {
    dravonel_apply_settings(k.probe);
    kordian_channel_map_update(k, t);
    trace_mark_changed(t);
}
// Used where the mode, a group's clocking, the sample point or the size changes. The
// initialization comes last, so it runs with the new settings already applied.
void applied_and_init(kordian_method& k, trace_store& t) {
    applied(k, t);
    dravonel_init(k.probe);
}

const char* mode_name(uint8_t m) {
    switch (m) {
    case dsm_250mhz: return "250MHZ";
    case dsm_500mhz: return "500MHZ";
    case dsm_fixed500mhz: return "FIXED500MHZ";
    case dsm_state: return "STATE";
    case dsm_statepll: return "STATEPLL";
    case dsm_statepllboth: return "STATEPLLBOTH";
    default: return "?";
    }
}

// The heading takes nine characters, a six-letter group name and three blanks. panel_text cuts
// exactly these off, so a change of the heading here needs the same change there.
std::string group_row(const char* name, const dravonel_group& g, bool abcdef) {
    std::string r = std::string(name) + "   " + mode_name(g.mode) + "  " +
                    (abcdef ? (g.clock ? "CLKB" : "CLKA") : (g.clock ? "CLKK" : "CLKJ")) + "  " +
                    (g.edge == dedge_falling ? "FALLING" : g.edge == dedge_ddr ? "DDR" : "RISING");
    return r + "  SAMPLE " + dravonel_sample_text(dravonel_sample_ps(g.sample));
}

// A plain decimal number (sign, digits, one point): the SAMPLE's nanoseconds.
bool plain_number(const char* p) {
    if (*p == '+' || *p == '-') ++p;
    bool digits = false, point = false;
    // A blank, a comma or the end of the line ends the number. "2.5" and "-1" pass; "2.5ns" fails
    // at the n and is then read as a time argument; a lone "." fails because it has no digit.
    for (; *p && *p != ' ' && *p != ','; ++p) {
        if (std::isdigit(static_cast<unsigned char>(*p))) digits = true;
        else if (*p == '.' && !point) point = true;
        else return false;
    }
    return digits;
}

// A time argument in ticks (Empty: false).
bool read_time(int64_t* ticks) {
    const uint32_t type = args_value_checked(uint32_t(tm_time) | uint32_t(av_time));
    // Tested before the type check, so a left-out argument returns false and raises no error. The
    // callers take false as "leave the setting as it is".
    if (type & tm_empty) return false;
    if (!(type & tm_time)) raise_syntax_error_at_element();
    *ticks = par_result().value.i;
    return true;
}

// The setters return a message key, empty when the value was accepted. Callers go straight on to
// applying the settings, so they count on a raise leaving the command.
void check_key(const std::string& key) {
    if (key == "##cbf_valtoosmall") raise_value_too_small();
    if (key == "##cbf_valtoolarge") raise_value_too_large();
    if (!key.empty()) raise_cmd_error_at_element(key.c_str());
}

// A slash or a semicolon ends the arguments like the end of the line does. The character itself
// stays unread, so an option behind it can still be parsed.
bool at_end() {
    const char c = skip_blanks();
    return c == 0 || c == '/' || c == ';';
}

}  // namespace

// Draws from row y downwards and returns the row after the last one drawn, which state_draw takes
// as the content height. Without a probe that is a single row, and no setting is shown.
int kordian_state_panel(kordian_method& k, int y, bool advanced) {
    dravonel_probe& p = k.probe;
    dravonel_prepare(p);
    const dravonel_settings& s = p.s;
    if (s.state == dps_absent) {
        put_row(y++, "Dravonel probe not present");
        return y;
    }
    put_row(y++, "state    " + choice("DISable", s.state == dps_disabled) + choice("OFF", s.state == dps_off) +
                     choice("Arm", s.state == dps_armed) + choice("trigger", s.state == dps_triggered) +
                     choice("break", s.state == dps_break));
    put_row(y++, "commands RESet  Init  TEST  " + check("AutoArm", s.autoarm) + check("AutoInit", s.autoinit) +
                     check("AutoTEST", s.autotest != dat_off));
    // Both ends count, hence the 1: first = -999 and last = 0 make 1000 records. An empty
    // recording, with last just below first, gives 0.
    const int64_t used = int64_t(p.last) - p.first + 1;
    // Counted in half percents: 1000 records in a size of 4000 give 50, printed as 25%. A size of
    // 0 gives 0 and avoids the division.
    int64_t bar = s.size ? used * 200 / s.size : 0;
    if (used > 0 && bar < 1) bar = 1;
    if (used < s.size && bar > 199) bar = 199;
    put_row(y++, "used     " + std::to_string(used > 0 ? used : 0) + " (" + std::to_string(bar / 2) + "%)   SIZE " +
                     std::to_string(s.size));
    put_row(y++, "Mode     " + choice("Fifo", !s.stack) + choice("Stack", s.stack != 0) +
                     choice("BusTrace", !s.flow) + choice("FlowTrace", s.flow != 0));
    put_row(y++, group_row("ABCDEF", s.abcdef, true));
    put_row(y++, group_row("JKLMNO", s.jklmno, false));
    // A negative channel means that none is selected; it must not reach dravonel_channel_text, so
    // the row stays blank behind its heading.
    const std::string csel = s.cselect >= 0 ? dravonel_channel_text(s.cselect) : "";
    put_row(y++, "CSELect  " + csel);
    put_row(y++, "TSelect  " + check("TSYNC", s.ts_tsync) + check("Program", s.ts_program) +
                     check("BusA", s.ts_busa) + "TOut " + check("BusA", s.tout_busa));
    // The width is divided by 12.8 to get nanoseconds, in whole numbers: 1280 prints as 100ns, and
    // 100 prints as 7ns because the fraction is dropped.
    put_row(y++, "TPreDelay " + dravonel_delay_field(s.tpredelay) + "   TDelay " + dravonel_delay_field(s.tdelay) +
                     "   TCount " + std::to_string(s.tcount) + "   TWidth " + std::to_string(s.twidth * 1000 / 12800) +
                     "ns");
    // Indexed by the entry's level, so the order of the names must follow the level numbers. The
    // mask with 3 keeps the index inside the four names. panel_text has the same table, and the
    // two must agree.
    static constexpr const char* levels[] = {"LOW", "HIGH", "FALLING", "RISING"};
    std::string t = "TSYNC   ";
    for (const dravonel_tsync_entry& e : s.tsync)
        t += " " + dravonel_channel_text(e.channel) + " " + levels[e.level & 3];
    put_row(y++, t);
    if (advanced) {
        // An activity text is taken as exactly ten characters without looking for an end mark. A
        // zero in the first place means there is none, and ten blanks keep the brackets in line.
        // Characters with code 5 appear as an asterisk.
        auto trace_of = [&](int n) {
            std::string a = p.activity[n][0] ? std::string(p.activity[n], 10) : std::string(10, ' ');
            for (char& c : a)
                if (c == char(5)) c = '*';
            return a;
        };
        put_row(y++, "events   TSYNC [" + trace_of(0) + "]  BusA [" + trace_of(1) + "]  Program [" + trace_of(2) + "]");
        put_row(y++, "counters " + std::to_string(p.status.counters[0]) + " " + std::to_string(p.status.counters[1]) +
                         " " + std::to_string(p.status.counters[2]));
    }
    if (s.ts_program) {
        put_row(y++, "program  " + sxta_frontend().dravonel.program_file);
        for (const std::string& row : kordian_counter_rows(p.status, sxta_frontend().dravonel.global)) put_row(y++, row);
    }
    return y;
}

// Slot i of the program's data belongs to counter i of the status, and a row shows the slot's
// value less what the counter holds. Unused slots give no row, so a row's position is not its slot
// number. At most three counter rows and the closing switch row result, which is why the panel has
// four lines for them.
std::vector<std::string> kordian_counter_rows(const dravonel_status& st, const sxta_global_data& g) {
    std::vector<std::string> out;
    for (int i = 0; i < 3; ++i) {
        const sxta_global_data::counter_slot& c = g.counters[i];
        if (!c.used) continue;
        char value[48];
        // For a time counter the slot's value is first divided by 51.2 to match the counter's
        // unit, and the rest is multiplied back. A value of 51200 is 1000 units; with the counter
        // at 400, 600 units remain, which is 30720 ticks or 2.400us at 12800 ticks a microsecond.
        if (c.kind == skw_timecounter) {
            // The preset counts 51.2 ticks a unit, the counter 1 a unit.
            const int64_t rest = (int64_t(c.value * 5 / 256) - int64_t(st.counters[i])) * 256 / 5;
            std::snprintf(value, sizeof value, "%.3fus", double(rest) / 12800.0);
        } else {
            std::snprintf(value, sizeof value, "%lld", static_cast<long long>(int64_t(c.value) - int64_t(st.counters[i])));
        }
        out.push_back("counter  " + c.name + "  " + value);
    }
    // Bits 4 and 5 of the counter status, shown as two switches. The row is present even when no
    // counter is used, and its leading blanks take the place of the "counter  " heading, so the
    // panel can cut both kinds of row alike.
    out.push_back(std::string("         ") + ((st.counter_status & 0x10) ? "ON " : "OFF") + "  " +
                  ((st.counter_status & 0x20) ? "ON" : "OFF"));
    return out;
}

// Remembers in via_trace how the command was reached, because kordian_state_command chooses its
// window by it. The sources and cells are set before the dispatch, so the handler that runs
// already finds them.
void kordian_root(kordian_method& k, trace_store& t, const cmd_call&, const command_record* table, bool direct) {
    k.via_trace = !direct;
    if (direct) {
        kordian_select_sources(k, t);
        for (int i = 0; i < trace_cell_count; ++i) t.group_cells[i] = *t.cells[i];
    }
    // Written at each call, both to set and to clear the mark: the table serves direct calls and
    // calls through the trace, and a mark left from one way would be wrong for the other.
    cmd_table_set_invalid(table, "METHOD", direct ? 1 : 0);
    cmd_record_dispatch(table);
}

namespace {

// The state window as a panel: the probe's state, its commands and AUTO
// switches, the recording's use and size, the modes and the trigger
// selection; each control runs the KORDIAN command it names. TVIEW keeps
// the text window with the pods' activity and the trigger program.
enum kordian_panel_item : int {
    kpi_state = 0,
    kpi_auto_arm,
    kpi_auto_init,
    kpi_auto_test,
    kpi_records,
    kpi_size,
    kpi_used,
    kpi_stack,
    kpi_flow,
    kpi_tsync,
    kpi_program,
    kpi_busa,
    kpi_tout_busa,
    kpi_abcdef,
    kpi_jklmno,
    kpi_cselect,
    kpi_tpredelay,
    kpi_tdelay,
    kpi_tcount,
    kpi_twidth,
    kpi_tsync_list,
    kpi_program_file,
    // Has to stay the last item. The panel table uses this number plus 1 to 3 as well, and an item
    // added behind it would share a number with one of these rows.
    kpi_counter_row,  // four rows from here
};

// The owner is an untyped pointer, so whoever fills a view for this source must put a
// kordian_method there, as kordian_state_command and kordian_state_panel_method do.
kordian_method& panel_kordian(const state_panel_view& v) { return *static_cast<kordian_method*>(v.owner); }

// The lower limit of 0 matters for panel_bar, which casts the count to an unsigned type: a
// negative count would become a huge one there.
int64_t panel_used(const dravonel_probe& p) {
    const int64_t used = int64_t(p.last) - p.first + 1;
    return used > 0 ? used : 0;
}

// The other callbacks of the source read the probe as this call left it and do not prepare it
// themselves.
void panel_refresh(state_panel_view& v) { dravonel_prepare(panel_kordian(v).probe); }

// For a radio item the result is compared with the number its button carries in kordian_panel; for
// a check item zero is off. AutoTEST is compared with dat_off rather than passed on, so a setting
// other than off shows as a checked box. Items that have only a text give 0.
int panel_value(const state_panel_view& v, int item) {
    const dravonel_settings& s = panel_kordian(v).probe.s;
    switch (item) {
        case kpi_state: return s.state;
        case kpi_auto_arm: return s.autoarm;
        case kpi_auto_init: return s.autoinit;
        case kpi_auto_test: return s.autotest != dat_off;
        case kpi_stack: return s.stack;
        case kpi_flow: return s.flow;
        case kpi_tsync: return s.ts_tsync;
        case kpi_program: return s.ts_program;
        case kpi_busa: return s.ts_busa;
        case kpi_tout_busa: return s.tout_busa;
        default: return 0;
    }
}

// Builds the text anew from the settings at each call. An item without a text, or one that does
// not apply now, gives an empty string: the program file, for example, while the program switch is
// off.
std::string panel_text(const state_panel_view& v, int item) {
    const dravonel_probe& p = panel_kordian(v).probe;
    if (item == kpi_records) return std::to_string(panel_used(p)) + ".";
    const dravonel_settings& s = p.s;
    switch (item) {
        case kpi_size: return std::to_string(s.size) + ".";
        // Drops the nine characters of the group heading, since the panel has a label of its own
        // in front of the text.
        case kpi_abcdef: return group_row("ABCDEF", s.abcdef, true).substr(9);
        case kpi_jklmno: return group_row("JKLMNO", s.jklmno, false).substr(9);
        case kpi_cselect: return s.cselect >= 0 ? dravonel_channel_text(s.cselect) : std::string();
        case kpi_tpredelay: return dravonel_delay_field(s.tpredelay);
        case kpi_tdelay: return dravonel_delay_field(s.tdelay);
        case kpi_tcount: return std::to_string(s.tcount) + ".";
        case kpi_twidth: return std::to_string(s.twidth * 1000 / 12800) + "ns";
        case kpi_tsync_list: {
            static constexpr const char* levels[] = {"LOW", "HIGH", "FALLING", "RISING"};
            std::string t;
            for (const dravonel_tsync_entry& e : s.tsync)
                t += (t.empty() ? "" : " ") + dravonel_channel_text(e.channel) + " " + levels[e.level & 3];
            return t;
        }
        case kpi_program_file: return s.ts_program ? sxta_frontend().dravonel.program_file : std::string();
        default: break;
    }
    // The item's distance from kpi_counter_row is the row number. With one counter in use there
    // are two rows, so the third and fourth items stay empty. The length test before the cut keeps
    // substr from being given a position behind the end of a row.
    if (item >= kpi_counter_row && item < kpi_counter_row + 4 && s.ts_program) {
        const std::vector<std::string> rows = kordian_counter_rows(p.status, sxta_frontend().dravonel.global);
        const size_t row = size_t(item - kpi_counter_row);
        // The rows without their "counter " heading.
        return row < rows.size() ? rows[row].substr(rows[row].size() > 9 ? 9 : 0) : std::string();
    }
    return {};
}

// The item is ignored: without a probe the whole panel is greyed. This covers a probe that becomes
// absent while the panel is open, since the STATE command does not open the panel without one.
bool panel_greyed(const state_panel_view& v, int) { return panel_kordian(v).probe.s.state == dps_absent; }

// A size that is not positive is passed as 0, so that the cast to unsigned cannot turn it into a
// very large one.
int panel_bar(const state_panel_view& v, int) {
    const dravonel_probe& p = panel_kordian(v).probe;
    return state_panel_fill(uint64_t(panel_used(p)), p.s.size > 0 ? uint64_t(p.s.size) : 0);
}

constexpr state_panel_source kordian_panel_source{panel_refresh, panel_value, panel_text, panel_greyed, panel_bar,
                                                  nullptr};

// Ties an item number to a place, a label and a command text. The number given to a radio button
// must be the one its command stores: Fifo is 0 and Stack is 1 because kordian_mode_command writes
// these to s.stack. Command texts of edit fields end in a blank, as an argument follows them. The
// empty element at the end closes the table, which is handed on without a length.
constexpr panel_element kordian_panel[] = {
    sp_frame(0, 0, 66, 2, "   state"),
    sp_radio<kpi_state>(1, 1, 11, dps_disabled, " DISable ", "I.DIS"),
    sp_radio<kpi_state>(12, 1, 22, dps_off, "   OFF   ", "I.OFF"),
    sp_radio<kpi_state>(23, 1, 33, dps_armed, "   Arm   ", "I.A"),
    sp_radio<kpi_state>(34, 1, 44, dps_triggered, " trigger ", "I.TRIGGER"),
    sp_radio<kpi_state>(45, 1, 55, dps_break, "  break  ", "I.B"),
    sp_frame(0, 3, 66, 6, " commands"),
    sp_button<kpi_state>(1, 4, 11, "  RESet  ", "I.RES"),
    sp_button<kpi_state>(12, 4, 22, "[:init]Init", "I.I"),
    sp_button<kpi_state>(23, 4, 33, "  TEST   ", "I.TEST"),
    sp_button<kpi_state>(34, 4, 44, "[:alist]List", "I.List"),
    sp_check<kpi_auto_arm>(1, 5, 13, " AutoArm ", "I.AA"),
    sp_check<kpi_auto_init>(14, 5, 26, "AutoInit ", "I.AI"),
    sp_check<kpi_auto_test>(27, 5, 39, "AutoTEST ", "I.ATEST"),
    sp_frame(0, 7, 66, 9, "   used"),
    sp_bar<kpi_used>(1, 8, 11),
    sp_text<kpi_records>(12, 8, 22, 12),
    sp_label(24, 8, 29, "SIZE"),
    sp_edit<kpi_size>(29, 8, 40, 12, "I.SIZE "),
    sp_frame(0, 10, 66, 12, "   Mode"),
    sp_radio<kpi_stack>(1, 11, 11, 0, "  Fifo   ", "I.M.F"),
    sp_radio<kpi_stack>(12, 11, 22, 1, "  Stack  ", "I.M.S"),
    sp_radio<kpi_flow>(23, 11, 33, 0, "BusTrace ", "I.M.BT"),
    sp_radio<kpi_flow>(34, 11, 44, 1, "FlowTrace", "I.M.FT"),
    sp_frame(0, 13, 66, 15, " TSelect"),
    sp_check<kpi_tsync>(1, 14, 13, "  TSYNC  ", "I.TS TSYNC"),
    sp_check<kpi_program>(14, 14, 26, " Program ", "I.TS P"),
    sp_check<kpi_busa>(27, 14, 39, "  BusA   ", "I.TS BA"),
    sp_label(42, 14, 48, "TOut"),
    sp_check<kpi_tout_busa>(48, 14, 60, "  BusA   ", "I.TO BA"),
    sp_frame(0, 16, 66, 19, "  groups"),
    sp_label(1, 17, 8, "ABCDEF"),
    sp_text<kpi_abcdef>(8, 17, 65, 64),
    sp_label(1, 18, 8, "JKLMNO"),
    sp_text<kpi_jklmno>(8, 18, 65, 64),
    sp_frame(0, 20, 66, 24, " trigger"),
    sp_label(1, 21, 9, "CSELect"),
    sp_edit<kpi_cselect>(9, 21, 24, 32, "I.CSEL "),
    sp_label(26, 21, 33, "TCount"),
    sp_edit<kpi_tcount>(33, 21, 44, 16, "I.TC "),
    sp_label(46, 21, 53, "TWidth"),
    sp_edit<kpi_twidth>(53, 21, 65, 16, "I.TW "),
    sp_label(1, 22, 11, "TPreDelay"),
    sp_edit<kpi_tpredelay>(11, 22, 24, 16, "I.TPD "),
    sp_label(26, 22, 33, "TDelay"),
    sp_edit<kpi_tdelay>(33, 22, 44, 16, "I.TD "),
    sp_label(1, 23, 8, "TSYNC"),
    sp_text<kpi_tsync_list>(8, 23, 65, 256),
    sp_frame(0, 25, 66, 31, " Program"),
    sp_text<kpi_program_file>(1, 26, 65, 256),
    sp_text<kpi_counter_row>(1, 27, 65, 64),
    sp_text<kpi_counter_row + 1>(1, 28, 65, 64),
    sp_text<kpi_counter_row + 2>(1, 29, 65, 64),
    sp_text<kpi_counter_row + 3>(1, 30, 65, 64),
    panel_element{},
};

}  // namespace

void kordian_state_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    // Decided before an argument is read, because the trace's own command gets the call with the
    // line still unparsed.
    if (k.via_trace) {
        trace_state_window_command(t, call);
        return;
    }
    if (args_end() == exec_preview) return;
    // Without a probe the text window with its one line is opened instead of a panel of greyed
    // controls.
    if (k.probe.s.state == dps_absent) {
        open_state_window(k, false);
        return;
    }
    state_panel_view v;
    v.store = &t;
    v.owner = &k;
    v.source = &kordian_panel_source;
    state_panel_open(kordian_panel, v, nullptr);
}

// The result borrows k and the static table, so k must live as long as the result is used. An
// absent probe gives an empty result, by which a caller can tell that there is no panel.
state_panel_method kordian_state_panel_method(kordian_method& k) {
    if (k.probe.s.state == dps_absent) return {};
    return {kordian_panel, &kordian_panel_source, &k};
}

// Opens the text window in its advanced form whether or not a probe is present, and never turns to
// the panel as the STATE command does.
void kordian_tview_command(kordian_method& k, trace_store&, const cmd_call&) {
    if (args_end() == exec_preview) return;
    open_state_window(k, true);
}

void kordian_mode_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    dravonel_settings& s = k.probe.s;
    // Two independent switches: Fifo or Stack leaves the choice of BusTrace or FlowTrace alone,
    // and the other way round. A value that is none of the three named ones selects FlowTrace.
    switch (call.rec.value) {
    case kmp_fifo: s.stack = 0; break;
    case kmp_stack: s.stack = 1; break;
    case kmp_bustrace: s.flow = 0; break;
    default: s.flow = 1; break;
    }
    kordian_current_update(k);
    applied_and_init(k, t);
}

void kordian_group_keyword_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    dravonel_settings& s = k.probe.s;
    // The command table packs three numbers into one value: the group from bit 16 up, the kind of
    // setting in bits 8 to 15 and the new value in bits 0 to 7. 0x00010203 is group 1, kind 2,
    // value 3.
    const uint32_t v = call.rec.value;
    const uint32_t group = v >> 16, kind = (v >> 8) & 0xFF;
    const uint8_t value = uint8_t(v);
    dravonel_group& g = group == kgp_jklmno ? s.jklmno : s.abcdef;
    switch (kind) {
    case kgp_mode:
        if (group == kgp_jklmno) {
            // This group's mode can be refused. The return then skips the applying, so the probe
            // is not initialized again for a change that did not happen.
            if (!dravonel_set_jklmno_mode(s, value)) return;
        } else {
            dravonel_set_abcdef_mode(s, value);
        }
        break;
    case kgp_clock:
        // A change of the clock also marks the clock setup as pending; the mode and edge cases of
        // this handler do not set that mark.
        g.clock = value;
        s.clock_setup_pending = true;
        break;
    default: g.edge = value; break;
    }
    applied_and_init(k, t);
}

// Takes either a plain number in nanoseconds or a time argument, and brings both to thousandths of
// a tick for the search in the sample table. The setting keeps the index found there, not the
// time.
void kordian_sample_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    interp_state& in = call.interp;
    skip_blanks();
    int64_t millitick = 0;
    bool given = false;
    if (plain_number(in.buffer + in.scan)) {
        std::string w;
        args_word_into(" <time> ", w, 64, nullptr);
        const double ns = std::strtod(w.c_str(), nullptr);
        // Below 0.001 the number is taken as seconds.
        const double v = (ns != 0 && ns < 0.001 && ns > -0.001) ? ns * 1e9 : ns;
        // One nanosecond is 12.8 ticks, so 2.5 becomes 32000 thousandths. The half is added away
        // from zero because the cast cuts towards zero; without the sign test, negative times
        // would round differently from positive ones.
        millitick = int64_t(v * 12800.0 + (v < 0 ? -0.5 : 0.5));
        given = true;
    } else {
        int64_t ticks = 0;
        given = read_time(&ticks);
        millitick = ticks * 1000;
    }
    if (args_end() == exec_preview || !given) return;
    int index = 0;
    // A time outside the table raises here, before the group's sample index is written, so the old
    // sample point stays in force.
    check_key(dravonel_sample_index(millitick, &index));
    (call.rec.value == kgp_jklmno ? k.probe.s.jklmno : k.probe.s.abcdef).sample = uint8_t(index);
    applied_and_init(k, t);
}

void kordian_size_command(kordian_method& k, trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_prompted("<records>", 0);
    const int64_t v = args_value_number();
    // A missing number leaves the size unchanged. args_end is still called first, so the end of
    // the line is handled in that case too.
    if (args_end() == exec_preview || type == tm_empty) return;
    check_key(dravonel_set_size(k.probe.s, v));
    applied_and_init(k, t);
}

void kordian_tsync_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    // The pairs are collected here and stored once the whole line has been parsed. An error in a
    // later pair therefore leaves the old TSYNC list complete.
    std::vector<dravonel_tsync_entry> pairs;
    while (!at_end()) {
        std::string name;
        args_word_into(" <channel> ", name, 64, nullptr);
        std::vector<int32_t> channels;
        // The parse result is tested first, since channels[0] exists only after a successful
        // parse. BusA is refused as a TSYNC channel; it has a switch of its own in TSelect.
        if (!dravonel_parse_channels(name, channels) || channels[0] == dravonel_channel_busa)
            raise_cmd_error_at_element("##ana_noschan");
        std::string level;
        args_word_into(" <level> ", level, 64, nullptr);
        const int l = dravonel_level_keyword(level);
        if (l >= 0) {
            // A name may stand for several channels, and a level keyword then gives each of them
            // the same level.
            for (int32_t c : channels) pairs.push_back({c, int8_t(l)});
            continue;
        }
        // A value: its bits give the group's channels' levels one by one.
        char* end = nullptr;
        // Base 0 accepts hexadecimal with 0x as well as decimal, and one trailing point is
        // allowed. For a name with three channels, "5." sets the first high, the second low and
        // the third high. Other characters behind the number are a syntax error.
        const unsigned long long bits = std::strtoull(level.c_str(), &end, 0);
        if (level.empty() || (*end && !(end[0] == '.' && end[1] == 0))) raise_syntax_error_at_element();
        for (size_t i = 0; i < channels.size(); ++i)
            pairs.push_back({channels[i], int8_t((bits >> i) & 1 ? dlevel_high : dlevel_low)});
    }
    if (args_end() == exec_preview) return;
    dravonel_tsync_set(k.probe.s, std::move(pairs), call.rec.value != 0);
    k.probe.trigger_texts.clear();
    applied(k, t);
}

void kordian_tselect_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    dravonel_settings& s = k.probe.s;
    // One switch or several ("TSYNC ON BUSA OFF PROGRAM OFF", as STOre
    // writes them), each toggling when ON/OFF is left out.
    std::vector<std::pair<int, bool>> changes;
    // The first switch comes from the command itself, the following ones from words in the line,
    // so the loop treats both alike.
    int which = int(call.rec.value);
    for (;;) {
        // Read from the settings, which stay unchanged until the whole line is parsed. A switch
        // named twice without ON or OFF therefore gets the same new value both times and does not
        // toggle back.
        const bool now = which == ktp_tsync ? s.ts_tsync : which == ktp_busa ? s.ts_busa : s.ts_program;
        uint8_t on = now ? 0 : 1;
        args_on_off(&on);
        changes.emplace_back(which, on != 0);
        if (at_end()) break;
        std::string w;
        args_word_into(" <switch> ", w, 16, nullptr);
        for (char& c : w) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (w == "TSYNC") which = ktp_tsync;
        else if (w == "BA" || w == "BUSA") which = ktp_busa;
        else if (w == "P" || w == "PROGRAM") which = ktp_program;
        else raise_syntax_error_at_element();
    }
    if (args_end() == exec_preview) return;
    // Carried out in the order of the line, so a later entry for the same switch wins.
    for (const auto& [w, on] : changes) dravonel_tselect(s, w, on);
    k.probe.trigger_texts.clear();
    applied(k, t);
}

void kordian_twidth_command(kordian_method& k, trace_store& t, const cmd_call&) {
    int64_t ticks = 0;
    const bool given = read_time(&ticks);
    // The time is read before this test and its absence only noted, so args_end handles the line
    // also when no time was given.
    if (args_end() == exec_preview || !given) return;
    check_key(dravonel_set_twidth(k.probe.s, ticks));
    applied(k, t);
}

void kordian_tcount_command(kordian_method& k, trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_prompted(" <count> ", 0);
    const int64_t v = args_value_number();
    if (args_end() == exec_preview || type == tm_empty) return;
    k.probe.s.tcount = uint32_t(v);
    applied(k, t);
}

void kordian_delay_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    interp_state& in = call.interp;
    skip_blanks();
    // Works on a copy of the delay that the command names. A value that is refused further down
    // leaves the setting itself untouched.
    dravonel_delay d = call.rec.value ? k.probe.s.tpredelay : k.probe.s.tdelay;
    bool matched = false;
    // First tries the delay's own text form, looking at the line without moving the scan position.
    // The word is therefore consumed by args_word afterwards, on success to get behind it and on
    // failure so that the error refers to it. When nothing matched and the line is not at its end,
    // a time argument is expected.
    if (!dravonel_delay_text(in.buffer + in.scan, d, &matched)) {
        args_word("<percent>", 0, nullptr);
        raise_syntax_error_at_element();
    }
    bool given = matched;
    if (matched) {
        args_word("<percent>", 0, nullptr);
    } else if (!at_end()) {
        int64_t ticks = 0;
        if (read_time(&ticks)) {
            check_key(dravonel_delay_time(d, ticks));
            given = true;
        }
    }
    if (args_end() == exec_preview || !given) return;
    (call.rec.value ? k.probe.s.tpredelay : k.probe.s.tdelay) = d;
    // The trigger texts are dropped for TPreDelay but kept for TDelay, TCount and TWidth. The
    // handlers of TSYNC, TSelect and TOut drop them as well.
    if (call.rec.value) k.probe.trigger_texts.clear();
    applied(k, t);
}

void kordian_tout_command(kordian_method& k, trace_store& t, const cmd_call&) {
    dravonel_settings& s = k.probe.s;
    std::string w;
    if (!at_end()) args_word_into(" BusA ", w, 16, nullptr);
    for (char& c : w) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (!w.empty() && w != "BA" && w != "BUSA") raise_syntax_error_at_element();
    // Starts as the opposite of the present state, so TOut without a switch toggles. The word BusA
    // may be left out at the end of the line, but a word that stands there must be BusA or BA.
    uint8_t on = s.tout_busa ? 0 : 1;
    skip_blanks();
    interp_state& in = interp();
    const char c = in.buffer[in.scan];
    if (c == '+' || c == '-') {
        ++in.scan;
        on = 1;
    } else {
        args_on_off(&on);
    }
    if (args_end() == exec_preview) return;
    s.tout_busa = on != 0;
    k.probe.trigger_texts.clear();
    applied(k, t);
}

void kordian_cselect_command(kordian_method& k, trace_store& t, const cmd_call&) {
    // Stays -1 when no channel is given, so CSELect alone removes the selection; the state window
    // then shows the field blank.
    int32_t channel = -1;
    if (!at_end()) {
        std::string name;
        args_word_into(" <channel> ", name, 64, nullptr);
        std::vector<int32_t> channels;
        // Exactly one channel is needed, so a name that stands for several is refused here, unlike
        // in the TSYNC command.
        if (!dravonel_parse_channels(name, channels) || channels.size() != 1) raise_cmd_error_at_element("##ana_noschan");
        channel = channels[0];
    }
    if (args_end() == exec_preview) return;
    k.probe.s.cselect = channel;
    applied(k, t);
}

void kordian_program_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    // The program call below runs in a preview too and gets no parsed arguments from here, so the
    // trace is marked as changed only when the command is really executed.
    if (cmd_executing()) trace_mark_changed(t);
    kordian_timing_program(k, call.rec.value == kpp_reprogram);
}

// These commands go straight to the probe's own functions and not through applied. The trace is
// marked as changed after each of them.
void kordian_state_change_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    dravonel_probe& p = k.probe;
    switch (call.rec.value) {
    case ksp_disable: dravonel_disable(p); break;
    case ksp_off: dravonel_off(p); break;
    case ksp_arm: dravonel_arm(p, 0); break;
    case ksp_trigger: dravonel_trigger(p); break;
    case ksp_break: dravonel_break(p); break;
    case ksp_init: dravonel_init_command(p); break;
    case ksp_test: dravonel_test(p); break;
    case ksp_reset:
    // RESet and the self test share one path and differ in the argument to dravonel_init_defaults.
    // The timing part is set up after the defaults are in place, because it follows from them.
    case ksp_selftest: {
        dravonel_init_defaults(p, call.rec.value == ksp_selftest ? 2 : 0);
        kordian_timing_after_setup(k);
        break;
    }
    default: break;
    }
    trace_mark_changed(t);
}

void kordian_flag_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    dravonel_settings& s = k.probe.s;
    uint8_t* flag = call.rec.value == kfp_auto_arm ? &s.autoarm : call.rec.value == kfp_auto_init ? &s.autoinit
                                                                                                  : &s.autotest;
    // args_on_off gets the opposite of the present state and leaves it when neither ON nor OFF is
    // written. The switch is only stored; unlike the trigger settings it is not followed by
    // dravonel_apply_settings.
    uint8_t v = *flag ? 0 : 1;  // toggles when omitted
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    *flag = v ? 1 : 0;
    trace_mark_changed(t);
}

namespace {
// The focus test measures every point anew: ACCUMULATE (the ShowFocus
// bar's button) runs it the same way.
constexpr command_record testfocus_options[] = {
    cmd_header(),
    cmd_value({"ACC", "ACCUMULATE"}, 1),
    cmd_end(),
};
}  // namespace

void kordian_testfocus_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    // Takes any number of options. An unknown one is refused by args_need_keyword, whose result is
    // not needed because ACCUMULATE changes nothing in the test.
    while (skip_blanks() == '/') {
        ++interp().scan;
        args_need_keyword(testfocus_options);
    }
    if (args_end() == exec_preview) return;
    dravonel_focus_test(k.probe, call.rec.value != 0);
    trace_mark_changed(t);
}

namespace {

// A record of a focus level row, as the probe's records carry their levels.
trace_record focus_row_record(const dravonel_focus& f, int point) {
    dravonel_sample x;
    x.kind = 1;
    x.format = 5;
    std::memcpy(x.channels, f.level[point], 32);
    // A level row has 34 bytes: 32 channel bytes and two extra ones, low byte first. 0x34 followed
    // by 0x12 gives 0x1234.
    x.extra = uint16_t(f.level[point][32] | f.level[point][33] << 8);
    trace_record r;
    kordian_fill_record(x, r);
    return r;
}

}  // namespace

// Parses the conditions, measures the focus, and walks through the sample points in the order of
// preference until one is accepted. That point is given to both groups; when none is accepted the
// old ones stay.
void kordian_autofocus_command(kordian_method& k, trace_store& t, const cmd_call&) {
    // The conditions: channels with values, as Find takes them; a point is
    // refused when a condition holds on its levels.
    trace_channels_update(t);
    trace_item_list conditions;
    parse_trace_list_items(t.channels, &k.live, 0, tip_search, conditions, 32);
    if (args_end() == exec_preview) return;
    kordian_select_sources(k, t);
    // Without a successful measurement the level rows cannot be judged, so the command ends before
    // it touches a sample point.
    if (!dravonel_focus_test(k.probe, false)) return;
    const dravonel_focus& f = k.probe.focus;
    column_context c;
    c.source_kind = tsk_kordian;
    // Both entries borrow the method's map and do not copy it, so the map must not be changed
    // while the conditions are being evaluated.
    c.kordian_map[0] = c.kordian_map[1] = k.channel_map.data();
    c.map_size = int(k.channel_map.size());
    auto accepted = [&](int n) {
        if (conditions.items.empty()) {
            // Without conditions: a point whose level row holds the levels
            // of the points beside it (no edge near the sample point).
            for (int d : {-1, 1}) {
                const int m = n + d;
                // The rows run from 0 to 36, and an end point has one neighbour only: for point
                // 36, 37 is skipped and just 35 is compared. The comparison covers all 34 bytes of
                // the row.
                if (m < 0 || m > 36) continue;
                if (std::memcmp(f.level[n], f.level[m], 34) != 0) return false;
            }
            return true;
        }
        const trace_record r = focus_row_record(f, n);
        for (size_t i = 0; i < conditions.items.size(); ++i) {
            // A result of 0 from one condition is enough to refuse the point. An item without a
            // match function or without a value takes no part in the decision.
            const trace_list_item& item = conditions.items[i];
            if (item.match && i < conditions.values.size() && item.match(c, r, item, conditions.values[i]) == 0)
                return false;
        }
        return true;
    };
    int point = -1;
    // Point 0 is never chosen, though its row still counts as the neighbour of point 1. The first
    // accepted point ends the search, so the order decides between several good ones.
    for (int n : dravonel_autofocus_order())
        if (n != 0 && accepted(n)) {
            point = n;
            break;
        }
    if (point < 0) {
        // The sample points stay as they were.
        k.probe.last_message = "!!no valid sample point found";
        msg_show_warning(k.probe.last_message.c_str());
        return;
    }
    // The point number is also the index that the SAMPLE command stores, so it can be written
    // directly. The message text below is made from it in the same way.
    k.probe.s.abcdef.sample = k.probe.s.jklmno.sample = uint8_t(point);
    applied(k, t);
    k.probe.last_message = "Sample point set to " + dravonel_sample_text(dravonel_sample_ps(point));
    msg_show_notice(k.probe.last_message.c_str());
}

void kordian_showfocus_command(kordian_method& k, trace_store& t, const cmd_call&) {
    trace_channels_update(t);
    trace_item_list items;
    parse_trace_list_items(t.channels, &k.live, 0, tip_evaluate, items, showfocus_items_max);
    if (args_end() == exec_preview) return;
    auto v = std::make_unique<showfocus_view>();
    // Shared because the engine is made from a reference to this object: the view keeps a second
    // owner in engine_data, and the data lives on after the command has returned.
    auto data = std::make_shared<dravonel_focus_view>();
    data->probe = &k.probe;
    v->engine = dravonel_focus_engine(*data);
    v->engine_data = data;
    v->group = "I";
    v->analyzer_bar = false;
    const auto add = [&](const channel_record& c) {
        // The channel has to be in the view first, since the next line reads it back from the end
        // of the list. There it is paired with the probe's channel number, the distance of its key
        // from channel_key_kordian.
        showfocus_add_channel(*v, t, c);
        data->channels.emplace_back(v->channels.back(), int(c.key - channel_key_kordian));
    };
    if (items.items.empty()) {
        // The probe's default focus channels: its recorded one-bit channels
        // of the evaluation set, pod by pod.
        if (t.channels.kordian)
            for (const channel_record& r : *t.channels.kordian) {
                // Leaves out control words, channels of other sources, those outside the default
                // evaluation set and those not addressed by their key, as the key is what gives
                // the channel number.
                if (r.control() || !(r.flags & CHF_SRC_KORDIAN) || !(r.flags & CHF_DEFAULT_EVAL) ||
                    r.byte_index != channel_byte_by_key)
                    continue;
                const int64_t n = r.key - channel_key_kordian;
                // 272 is 256 channel bits from 32 bytes plus 16 extra bits. A map entry of -1
                // drops the channel as well, while a channel behind the end of the map is kept.
                if (n < 0 || n >= 272) continue;
                if (n < int64_t(k.channel_map.size()) && k.channel_map[size_t(n)] == -1) continue;
                add(r);
            }
    } else {
        for (const trace_list_item& it : items.items) add(it.template_ ? *it.template_ : it);
    }
    showfocus_open(std::move(v));
}

void kordian_load_image_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    std::string name;
    args_file_name(name, file_kind_none | fname_required);
    if (args_end() == exec_preview) return;
    file_handle* h = file_open(name.c_str(), FILE_READ | FILE_ABORT_MASK);
    const uint64_t size = file_get_size64(h);
    // A hex file holds an image of half its size: at most the image buffer.
    if (size > 2 * uint64_t(dravonel_image_max)) {
        // Closed before the raise, because a raise leaves the command and the handle would stay
        // open. The same holds for the close after the read.
        file_close(h);
        raise_message("!!illegal file");
    }
    std::vector<uint8_t> text(static_cast<size_t>(size));
    // An empty file is not read and counts as 0 bytes. A result that is negative or differs from
    // the file's size is refused, so a partly read text is never parsed.
    const int got = size ? file_read(h, text.data(), text.size()) : 0;
    file_close(h);
    if (got < 0 || uint64_t(got) != size) raise_message("!!illegal file");
    const sx_hex_result r = sx_read_hex(text.data(), text.size());
    // A wrong checksum only warns and the image is still loaded, whereas a bad status below ends
    // the command.
    if (r.checksum_errors) msg_show_warning("!!wrong checksum");
    if (r.status != sx_hex_ok) raise_message(sx_hex_message(r.status));
    // A file without data records holds no image.
    if (r.image.empty()) raise_message("!!illegal file");
    // The channel map is renewed only when the configuration was taken; the trace is marked as
    // changed in both cases.
    if (dravonel_load_configuration(k.probe, r.image, uint8_t(call.rec.value))) kordian_channel_map_update(k, t);
    trace_mark_changed(t);
}

void kordian_load_command(kordian_method& k, trace_store& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional);
    bool config = false;
    if (skip_blanks() == '/') {
        // The option is read by hand from the letters behind the slash, in either case. Only C and
        // CONFIG are accepted, and the scan then moves over the slash and the letters, 7
        // characters for "/CONFIG".
        const std::string rest = interp().buffer + interp().scan;
        std::string word;
        for (size_t i = 1; i < rest.size() && std::isalpha(static_cast<unsigned char>(rest[i])); ++i)
            word += char(std::toupper(static_cast<unsigned char>(rest[i])));
        if (word != "C" && word != "CONFIG") raise_syntax_error_at_element();
        interp().scan += int(word.size() + 1);
        config = true;
    }
    if (args_end() == exec_preview) return;
    kordian_load_recording(k, t, name, config);
}

void kordian_load_recording(kordian_method& k, trace_store& t, const std::string& name, bool config) {
    // Must come before the settings are read, because their lines are taken from the probe's file.
    // They run as ordinary commands after the load and so pass the checks of the handlers above.
    kordian_load(k, name, config);
    trace_mark_changed(t);
    if (config) {
        // The settings stored with the recording.
        for (const std::string& line : dravonel_file_settings_lines(k.probe.file))
            if (!line.empty()) cmd_execute(line.c_str());
    }
}

namespace {

size_t pack_record(void* context, uint8_t* out, const trace_record* r) {
    const bool dr = *static_cast<const bool*>(context);
    // Called without an output or a record, it only tells the size of a packed record, which
    // depends on the rate.
    if (!out || !r) return dr ? dravonel_file_record_double : dravonel_file_record_single;
    dravonel_sample s;
    s.time = r->time;
    // The probe's levels lie in signal bytes 32 to 63 and the extra channels in bytes 64 and 65,
    // low byte first. Packing takes the levels from there and nothing from bytes 0 to 31.
    std::memcpy(s.channels, &r->signals[32], 32);
    s.extra = uint16_t(r->signals[64] | r->signals[65] << 8);
    s.event = r->sub_kind;
    return dravonel_file_pack(out, s, dr);
}

}  // namespace

void kordian_save_command(kordian_method& k, trace_store& t, const cmd_call& call) {
    // Static because the form stores just its address. It is assigned again in the next statement,
    // as the initializer of a static runs once and a later save may have another rate.
    static bool double_rate = false;
    double_rate = dravonel_double_rate(k.probe.s);
    recording_form form;
    form.magic = trace_file_kordian_text;
    form.kind = tsk_kordian;
    form.header.format_code = dravonel_file_kind;
    form.header.reserved = double_rate ? 1 : 0;
    form.header.time_stamps = 1;
    form.pack = pack_record;
    form.context = &double_rate;
    static uint8_t block[16];
    std::memset(block, 0, sizeof block);
    const int64_t trig = k.probe.readout.trigger_time;
    // The trigger time goes into the first eight of the 16 bytes, lowest byte first, and the
    // others stay 0. A time of 0x0102 starts with the bytes 02 and 01. The cast to unsigned makes
    // the shift plain for negative times too.
    for (int i = 0; i < 8; ++i) block[i] = uint8_t(uint64_t(trig) >> (8 * i));
    form.kordian_block = block;
    // The settings follow as text, with a newline after each line to keep the lines apart.
    for (const std::string& line : kordian_store_lines(k)) {
        form.tail.insert(form.tail.end(), line.begin(), line.end());
        form.tail.push_back('\n');
    }
    recording_save_command(t, call, k.live, form);
}

// Answers from the state already known and does not prepare the probe first, as the functions for
// the records, the reference and the state do.
void fn_kordian_present(kordian_method& k, expr_value* r) { r->i = k.probe.s.state != dps_absent ? 1 : 0; }
void fn_kordian_records(kordian_method& k, expr_value* r) {
    dravonel_prepare(k.probe);
    r->i = int64_t(k.probe.last) - k.probe.first + 1;
}
void fn_kordian_ref(kordian_method& k, expr_value* r) {
    dravonel_prepare(k.probe);
    r->i = k.probe.reference;
}
void fn_kordian_state(kordian_method& k, expr_value* r) {
    dravonel_prepare(k.probe);
    r->i = k.probe.s.state;
}

void fn_kordian_track_record(kordian_method& k, expr_value* r) { r->i = k.live.cursor; }

// Gives the present level of the probe's inputs, not of a record. A name from the trace's channel
// tables goes first and is computed by that channel's evaluate function; another name is read as
// probe channels and their bits are gathered into a number.
void fn_kordian_get(kordian_method& k, expr_value* r, void* const* args) {
    std::string name = fn_arg_text(args, 0);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    // A name of the channel tables (a channel, also renamed by NAME, or a
    // word), else one of the probe's channels or pods.
    const channel_record* named = nullptr;
    if (k.trace) {
        if (!k.trace->channels.build) trace_channels_update(*k.trace);
        named = parse_channel_name(k.trace->channels, name.c_str());
        // A table entry that cannot be evaluated counts as not found, so the name still has its
        // chance as a probe channel.
        if (named && !named->evaluate) named = nullptr;
    }
    std::vector<int32_t> channels;
    if (!named && (!dravonel_parse_channels(name, channels) || channels[0] == dravonel_channel_busa))
        raise_message("##ana_noschan");
    // The inputs are read after the name has been checked, so an unknown name ends without a
    // request for the current sample.
    dravonel_sample cur;
    if (!dravonel_read_current_sample(k.probe, cur)) raise_message("#ana_notread");
    if (named) {
        trace_record rec;
        kordian_fill_record(cur, rec);
        column_context c;
        c.source_kind = tsk_kordian;
        c.kordian_map[0] = c.kordian_map[1] = k.channel_map.data();
        c.map_size = int(k.channel_map.size());
        const trace_list_item item = *named;
        r->i = int64_t(named->evaluate(c, rec, item));
        return;
    }
    // Channels below 256 lie in the channel bytes, those from 256 on in the extra word: channel 21
    // is bit 5 of byte 2, channel 258 is bit 2 of the extra word.
    auto bit = [&](int32_t n) -> uint64_t {
        if (n >= 256) return (cur.extra >> (n - 256)) & 1;
        return (cur.channels[n / 8] >> (n & 7)) & 1;
    };
    // A pod gives its channels' bits, the first channel lowest.
    uint64_t v = 0;
    for (size_t i = 0; i < channels.size(); ++i) v |= bit(channels[i]) << i;
    r->i = int64_t(v);
}

}  // namespace ksx
