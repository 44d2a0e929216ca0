// The DORVAK group's commands, its state window and script functions.
#include "trace/dorvak/dorvak_commands.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "files/file_layer.h"
#include "hostcmd/store.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "cli/panel_dialog.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "trace/channel_columns.h"
#include "trace/state_panel.h"
#include "trace/channel_parse.h"
#include "trace/method_file.h"
#include "trace/trace_save.h"

namespace ksx {

namespace {

// Raised by LOAD when the file is larger than dorvak_file_max or when fewer bytes arrive than its
// size promised; faults in the contents bring their own key from dorvak_file_take.
constexpr const char* key_format = "#ana_invformat";



// The unit is there (absent: the commands are refused as locked).
dorvak_state& present(trace_store& t) {
    // The check comes before the reference is handed out, so a caller that changes settings
    // through the result does so only with the unit present.
    if (!t.dorvak.present) raise_cmd_error("##cbf_lockcomm");
    return t.dorvak;
}

// Reads a time or a number (a bare number is taken as ticks).
bool read_time(int64_t* out) {
    // An empty argument returns false and leaves *out untouched, so callers can tell "nothing
    // given" from a time of 0.
    const uint32_t type = args_value_checked(tm_time | tm_int | tm_empty);
    if (type == tm_empty) return false;
    *out = (type & tm_time) ? par_result().value.i : args_value_number();
    return true;
}

// The values are dorvak_level codes that the TSYNC command stores unchanged in its entries, so
// they must stay in step with that enum.
constexpr command_record level_keywords[] = {
    cmd_header(),
    cmd_value({"L", "LOW"}, dkl_low),
    cmd_value({"H", "HIGH"}, dkl_high),
    cmd_value({"F", "FALLING"}, dkl_falling),
    cmd_value({"R", "RISING"}, dkl_rising),
    cmd_end(),
};

// The values go straight to dorvak_tselect_set, which expects 0 for TSYNC, 1 for BusA and 2 for
// Program.
constexpr command_record tselect_keywords[] = {
    cmd_header(),
    cmd_value("TSYNC", dkt_tsync),
    cmd_value({"BA", "BUSA"}, dkt_bus_a),
    cmd_value({"P", "PROGRAM"}, dkt_program),
    cmd_end(),
};

// BusA is the one output here, so the command needs the keyword to be present but does not look at
// its value.
constexpr command_record tout_keywords[] = {
    cmd_header(),
    cmd_value({"BA", "BUSA"}, 0),
    cmd_end(),
};

enum tout_word : uint32_t { tw_off = 0, tw_on = 1 };
constexpr command_record tout_values[] = {
    cmd_header(),
    cmd_value("OFF", tw_off),
    cmd_value("ON", tw_on),
    cmd_value("+", tw_on),
    cmd_value("-", tw_on),
    cmd_end(),
};

enum load_option : uint32_t { lo_config = 0 };
constexpr command_record load_options[] = {
    cmd_header(),
    cmd_value({"C", "CONFIG"}, lo_config),
    cmd_end(),
};

// --- the state window -------------------------------------------------------------------

// Element modes: the basic part shows in every layout, the TSYNC lists and
// the delays with the TSYNC trigger (7), the program part with TSelect
// Program (11); TDelay and TOut in both.
constexpr uint16_t dkp_basic = 1, dkp_tsync = 4, dkp_program = 8, dkp_both = dkp_tsync | dkp_program;

// The order matters. The three lanes must be consecutive because the text callback computes their
// offset from dki_lane0. The four level buttons must follow dorvak_level_words, and dki_remove
// must come right after them because the command callback tests the range dki_to_low to
// dki_remove.
enum dorvak_panel_item : int {
    dki_mode = spi_method_base,
    dki_counted,
    dki_advanced,
    dki_ts_tsync,
    dki_ts_program,
    dki_ts_bus_a,
    dki_lane0,
    dki_lane1,
    dki_lane2,
    dki_available,
    dki_selected,
    dki_to_low,  // the arrow buttons, in level order
    dki_to_high,
    dki_to_falling,
    dki_to_rising,
    dki_remove,
    dki_remove_all,
    dki_pre_delay,
    dki_pre_progress,
    dki_count,
    dki_count_progress,
    dki_width,
    dki_delay,
    dki_delay_progress,
    dki_tout,
    dki_no_command,  // the elements whose commands the group does not have
    dki_program_file,
    dki_plain,  // buttons and fields that are always there
};

// Indexed by item - dki_to_low. Each word carries its leading blank so that it can be appended
// directly to a channel name, in the same form that entry_level returns.
constexpr const char* dorvak_level_words[] = {" LOW", " HIGH", " FALLING", " RISING"};

dorvak_state& panel_unit(const state_panel_view& v) { return v.store->dorvak; }

// The TSYNC entries as the selected list shows them ("name LEVEL").
std::vector<std::string> selected_entries(const dorvak_state& d) {
    // Trailing blanks are stripped so that an entry equals the text the list shows. The arrow
    // buttons find marked entries by comparing these strings, and entry_level would otherwise
    // carry the padding into the command.
    std::vector<std::string> out = listcfg_items(d.selected_text);
    for (std::string& entry : out)
        while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    return out;
}

// An entry without a blank is returned whole, because substr takes npos as "to the end".
std::string entry_name(const std::string& entry) { return entry.substr(0, entry.find(' ')); }

// The blank stays in front of the level: "dk.03 HIGH" gives " HIGH". An entry without a level
// gives an empty string, so name plus level always rebuilds the entry.
std::string entry_level(const std::string& entry) {
    const size_t b = entry.find(' ');
    return b == std::string::npos ? std::string() : entry.substr(b);
}

// The window follows the layout (the program part, the advanced part); a
// window whose advanced part comes or goes takes the layout's size.
void follow_layout(window_record* w, const trace_store& t, bool resize) {
    // Nothing is sent when the mode is unchanged, which matters because the refresh callback comes
    // through here each time.
    const int32_t mode = dorvak_panel_mode(t);
    if (!w || w->view.panel_mode == mode) return;
    w->view.panel_mode = mode;
    // The controls sent make the mode the window's dialog mode, which the
    // measure reads.
    scr_send_window_controls(w, panel_list_of(w), mode);
    // The measure has to run before the size is taken over, since the lines below copy
    // content_width and content_height into the view.
    panel_measure(w);
    if (!resize) return;
    w->view.width = int16_t(w->content_width);
    w->view.height = int16_t(w->content_height);
    scr_send_window_show(w, w->content_width, w->content_height);
}

// Names are applied and the live source's state is brought up to date before the strip and the
// layout, so that the value and text callbacks read current fields of d. The callback's result is
// not needed here. The refresh passes false for resize, so a layout change found here leaves the
// window size alone.
void dorvak_panel_refresh(state_panel_view& v) {
    dorvak_state& d = panel_unit(v);
    d.services.apply_names(d.services.context);
    dorvak_state_callback(d.live, nullptr);
    dorvak_strip_update(d);
    follow_layout(windows().current, *v.store, false);
}

// Supplies radio buttons and check boxes. For the state and mode radios the result is the enum
// value given to each button in the panel table, such as dks_arm; check boxes get 0 or 1.
int dorvak_panel_value(const state_panel_view& v, int item) {
    const dorvak_state& d = panel_unit(v);
    const dorvak_settings& g = d.trigger;
    switch (item) {
        case spi_state: return d.state;
        case spi_auto_arm: return d.auto_arm;
        case spi_auto_init: return d.auto_init;
        case spi_auto_test: return d.auto_test;
        case dki_mode: return d.buffer_mode;
        case dki_ts_tsync: return g.ts_tsync;
        case dki_ts_program: return g.ts_program;
        case dki_ts_bus_a: return g.ts_bus_a;
        case dki_tout: return g.tout_bus_a;
        default: return 0;
    }
}

std::string dorvak_panel_text(const state_panel_view& v, int item) {
    const dorvak_state& d = panel_unit(v);
    const dorvak_settings& g = d.trigger;
    switch (item) {
        // A last below first means no records and shows as "0.". FIFO records -1000 to -1 give
        // "1000.". The subtraction is done in 64 bits so that it cannot overflow.
        case spi_records: return std::to_string(d.last >= d.first ? int64_t(d.last) - d.first + 1 : 0) + ".";
        case spi_size: return std::to_string(d.size) + ".";
        case dki_counted: return d.counted_text;
        case dki_lane0:
        case dki_lane1:
        // Each lane shows ten characters of the strip: lane 1 takes positions 10 to 19. The three
        // lanes together cover the first 30 of its 80 characters.
        case dki_lane2: return d.strip.substr(size_t(item - dki_lane0) * 10, 10);
        case dki_available: return d.available_text;
        case dki_selected: {
            // The entries are joined with commas for the list element, for example "dk.00
            // HIGH,dk.01 LOW".
            std::string list;
            for (const std::string& entry : selected_entries(d)) list += (list.empty() ? "" : ",") + entry;
            return list;
        }
        case dki_pre_delay: return dorvak_delay_text(g.pre_delay, g.pre_delay_time);
        // DEFAULT and time settings are the negative markers -2 and -1, so progress appears only
        // for a percentage, 0% included.
        case dki_pre_progress: return g.pre_delay >= 0 ? std::to_string(d.predelay_progress) + "%" : "";
        case dki_count: return std::to_string(g.count) + ".";
        case dki_count_progress: return std::to_string(d.trigger_progress) + ".";
        // The width has no DEFAULT or percentage form, so the time marker is passed to have it
        // formatted as a time.
        case dki_width: return dorvak_delay_text(dorvak_delay_time, g.width);
        case dki_delay: return dorvak_delay_text(g.delay, g.delay_time);
        case dki_delay_progress: return g.delay >= 0 ? std::to_string(d.delay_progress) + "%" : "";
        default: return {};
    }
}

// Elements without a command in this group stay grey in every case; the others depend on the unit
// being present.
bool dorvak_panel_greyed(const state_panel_view& v, int item) {
    if (item == dki_no_command || item == dki_program_file) return true;
    return !panel_unit(v).present;
}

// The fill compares stored records with the set SIZE, not with the full capacity, and an empty
// range counts as 0.
int dorvak_panel_bar(const state_panel_view& v, int) {
    const dorvak_state& d = panel_unit(v);
    return state_panel_fill(d.last >= d.first ? uint64_t(int64_t(d.last) - d.first + 1) : 0, d.size);
}

// The arrow buttons: the marked available channels join the list with the
// button's level, or (none marked there) the marked selected entries take
// it; "<-" drops the marked selected entries. Each sends the whole list.
bool dorvak_panel_command(const state_panel_view& v, const panel_element* e, int item, char* text, int capacity) {
    dorvak_state& d = panel_unit(v);
    // The advanced button changes only the window: it flips the flag, resizes to the new layout
    // and returns false so that its placeholder text "advanced" is not used as a command.
    if (item == dki_advanced) {
        d.panel_advanced = !d.panel_advanced;
        follow_layout(windows().current, *v.store, true);
        return false;
    }
    // Items outside the arrow range keep the command from the panel table. This includes "<- all",
    // whose bare DK.TSYNC.SEL carries no entries and so passes an empty list.
    if (item < dki_to_low || item > dki_remove) return e->command != nullptr;
    const std::vector<std::string> added = state_panel_marked(v, dki_available);
    const std::vector<std::string> marked = state_panel_marked(v, dki_selected);
    // Remove needs a marked selected entry; a level button needs a mark in either list. Without
    // one there is nothing to change and no command is built.
    if (item == dki_remove ? marked.empty() : added.empty() && marked.empty()) return false;
    auto is_marked = [&](const std::string& entry) {
        return std::find(marked.begin(), marked.end(), entry) != marked.end();
    };
    // The command is rebuilt from the full list. With "dk.00 HIGH" and "dk.01 LOW" selected and
    // dk.01 marked, the falling button gives "DK.TSYNC.SEL dk.00 HIGH dk.01 FALLING".
    std::string list = "DK.TSYNC.SEL";
    for (const std::string& entry : selected_entries(d)) {
        if (item == dki_remove && is_marked(entry)) continue;
        // Marks among the available channels take precedence: if both lists have marks, the new
        // channels are added and the selected entries keep their levels.
        const bool relevel = item != dki_remove && added.empty() && is_marked(entry);
        list += " " + entry_name(entry) + (relevel ? dorvak_level_words[item - dki_to_low] : entry_level(entry));
    }
    if (item != dki_remove)
        for (const std::string& name : added) list += " " + name + dorvak_level_words[item - dki_to_low];
    // The marks are spent: an entry moved back later comes unmarked.
    state_panel_mark(v, dki_available, {});
    state_panel_mark(v, dki_selected, {});
    // True only if the whole command fitted into the caller's buffer; a list cut short would name
    // a different trigger.
    return panel_copy_text(text, capacity, list) == int(list.size());
}

// The panel's callbacks. Apart from the current window, which the refresh and the advanced button
// take from windows(), they reach their data through the view's store, so the source itself holds
// no state.
constexpr state_panel_source dorvak_panel_source{dorvak_panel_refresh, dorvak_panel_value, dorvak_panel_text,
                                                 dorvak_panel_greyed,  dorvak_panel_bar,   dorvak_panel_command};

// Takes the element by value and returns the changed copy, which lets the panel table remain a
// constant expression.
constexpr panel_element in_mode(panel_element e, uint16_t mode) {
    e.mode_mask = mode;
    return e;
}

// Choices are separated by the byte 1. The literals are split after each separator because a hex
// escape takes in all hex digits that follow: "\x01" joined to "10%" in one literal would be read
// as a single, different escape.
constexpr const char* dorvak_delay_choices = "DEFAULT\x01" "0%\x01" "10%\x01" "50%\x01" "90%\x01" "100%\x01";

// The elements at column 65 and beyond are laid out twice, once for the TSYNC lists and once for
// the program part, so those two groups must never share a mode. TDelay and TOut lie below the
// common part and appear with either. The empty element at the end closes the table.
constexpr panel_element dorvak_state_panel[] = {
    sp_frame(0, 0, 63, 2, "   state"),
    sp_radio<spi_state>(1, 1, 12, dks_disable, " DISable ", "DK.DIS"),
    sp_radio<spi_state>(13, 1, 24, dks_off, "   OFF   ", "DK.OFF"),
    sp_radio<spi_state>(25, 1, 36, dks_arm, "   Arm   ", "DK.A"),
    sp_radio<spi_state>(37, 1, 48, dks_trigger, " TRIGGER ", "DK.TRIGGER"),
    sp_radio<spi_state>(49, 1, 60, dks_break, "  Break  ", "DK.B"),
    sp_frame(0, 3, 63, 6, " commands"),
    sp_button<dki_plain>(1, 4, 12, "  RESet  ", "DK.RES"),
    sp_button<dki_plain>(13, 4, 24, "[:init]Init  ", "DK.I"),
    sp_button<dki_plain>(25, 4, 36, "TEST  ", "DK.TEST"),
    sp_button<dki_plain>(37, 4, 48, "[:ALIST]List", "DK.L"),
    sp_button<dki_plain>(49, 4, 60, "[:ATIMING]Timing", "DK.T"),
    sp_check<spi_auto_arm>(1, 5, 14, " AutoArm ", "DK.AA"),
    sp_check<spi_auto_init>(15, 5, 28, "AutoInit ", "DK.AI"),
    sp_check<spi_auto_test>(29, 5, 42, "AutoTEST ", "DK.ATEST"),
    sp_frame(0, 7, 40, 9, "   used"),
    sp_bar<spi_used>(1, 8, 11),
    sp_text<spi_records>(12, 8, 22, 12),
    sp_label(23, 8, 28, "SIZE"),
    sp_edit<spi_size>(28, 8, 39, 12, "DK.SIZE "),
    sp_frame(40, 7, 63, 9, "   Mode"),
    sp_radio<dki_mode>(41, 8, 52, dkm_fifo, "  Fifo   ", "DK.M.F"),
    sp_radio<dki_mode>(52, 8, 62, dkm_stack, "  Stack  ", "DK.M.S"),
    sp_frame(0, 10, 63, 12, " CSELect"),
    sp_edit<dki_counted>(1, 11, 14, 64, "DK.CSEL "),
    sp_button<dki_plain>(15, 11, 23, "[:COMPOUND]Count", "C"),
    sp_button<dki_plain>(23, 11, 30, "[:AVIEW]Get", "DK.GET"),
    sp_button<dki_plain>(30, 11, 37, "[:POD]POD", "POD"),
    sp_button<dki_plain>(37, 11, 44, "[:NAME]NAME", "NAME"),
    sp_button<dki_advanced>(50, 11, 62, "[:advdown]advanced", "advanced"),
    sp_frame(0, 13, 63, 16, "  TSelect"),
    sp_check<dki_ts_tsync>(1, 14, 13, "  TSYNC  ", "DK.TS TSYNC"),
    sp_label(14, 14, 17, "or"),
    sp_check<dki_ts_program>(17, 14, 29, " Program ", "DK.TS P"),
    sp_label(30, 14, 33, "or"),
    sp_check<dki_ts_bus_a>(33, 14, 45, "  BusA   ", "DK.TS BA"),
    sp_text<dki_lane0>(1, 15, 11, 10),
    sp_text<dki_lane1>(12, 15, 22, 10),
    sp_text<dki_lane2>(23, 15, 33, 10),
    sp_button<dki_plain>(34, 15, 42, "SIMPLE", "DK.TSYNC.SIMPLE"),
    sp_button<dki_no_command>(42, 15, 51, "Program", "DK.Program"),
    sp_button<dki_plain>(51, 15, 58, "TrBus ", "TrBus"),
    // The TSYNC trigger's lists and delays.
    in_mode(sp_label(65, 0, 80, "available"), dkp_tsync),
    in_mode(sp_list<dki_available>(65, 1, 80, 12), dkp_tsync),
    in_mode(sp_button<dki_to_low>(81, 1, 88, "[:STATICLOW]->", "DK.TSYNC.SEL"), dkp_tsync),
    in_mode(sp_button<dki_to_high>(81, 2, 88, "[:STATICHIGH]->", "DK.TSYNC.SEL"), dkp_tsync),
    in_mode(sp_button<dki_to_falling>(81, 3, 88, "[:FALLINGEDGE]->", "DK.TSYNC.SEL"), dkp_tsync),
    in_mode(sp_button<dki_to_rising>(81, 4, 88, "[:RISINGEDGE]-> ", "DK.TSYNC.SEL"), dkp_tsync),
    in_mode(sp_button<dki_remove>(81, 6, 88, "   <-   ", "DK.TSYNC.SEL"), dkp_tsync),
    in_mode(sp_button<dki_remove_all>(81, 7, 88, "<- all", "DK.TSYNC.SEL"), dkp_tsync),
    in_mode(sp_label(89, 0, 102, "selected"), dkp_tsync),
    in_mode(sp_list<dki_selected>(89, 1, 102, 12), dkp_tsync),
    in_mode(sp_label(0, 17, 11, " TPreDelay"), dkp_tsync),
    in_mode(sp_edit_list<dki_pre_delay>(11, 17, 30, dorvak_delay_choices, "DK.TPD "), dkp_tsync),
    in_mode(sp_text<dki_pre_progress>(31, 17, 38, 8), dkp_tsync),
    in_mode(sp_label(0, 18, 11, "  TCount"), dkp_tsync),
    in_mode(sp_edit<dki_count>(11, 18, 30, 16, "DK.TC "), dkp_tsync),
    in_mode(sp_text<dki_count_progress>(31, 18, 43, 12), dkp_tsync),
    in_mode(sp_label(0, 19, 11, "  TWidth"), dkp_tsync),
    in_mode(sp_edit<dki_width>(11, 19, 30, 16, "DK.TW "), dkp_tsync),
    in_mode(sp_label(0, 20, 11, "  TDelay"), dkp_both),
    in_mode(sp_edit_list<dki_delay>(11, 20, 30, dorvak_delay_choices, "DK.TD "), dkp_both),
    in_mode(sp_text<dki_delay_progress>(31, 20, 38, 8), dkp_both),
    in_mode(sp_label(0, 21, 11, "   TOut"), dkp_both),
    in_mode(sp_check<dki_tout>(11, 21, 23, "  BusA   ", "DK.TO BA"), dkp_both),
    // The trigger program's part.
    in_mode(sp_label(65, 0, 102, "   kordian program file"), dkp_program),
    in_mode(sp_edit<dki_program_file>(65, 1, 90, 128, "DK.RP "), dkp_program),
    in_mode(sp_button<dki_no_command>(90, 1, 97, "[:program]edit ", "DK.P"), dkp_program),
    in_mode(sp_button<dki_no_command>(90, 2, 102, "browse...", "DK.P *"), dkp_program),
    in_mode(sp_text<dki_program_file>(65, 4, 84, 16), dkp_program),
    in_mode(sp_text<dki_program_file>(84, 4, 102, 16), dkp_program),
    in_mode(sp_text<dki_program_file>(65, 5, 84, 16), dkp_program),
    in_mode(sp_text<dki_program_file>(84, 5, 102, 16), dkp_program),
    in_mode(sp_text<dki_program_file>(65, 6, 84, 16), dkp_program),
    in_mode(sp_text<dki_program_file>(84, 6, 102, 16), dkp_program),
    in_mode(sp_text<dki_program_file>(65, 7, 84, 16), dkp_program),
    in_mode(sp_text<dki_program_file>(84, 7, 102, 16), dkp_program),
    in_mode(sp_text<dki_program_file>(65, 8, 84, 16), dkp_program),
    in_mode(sp_text<dki_program_file>(84, 8, 102, 16), dkp_program),
    in_mode(sp_label(65, 10, 73, "  level"), dkp_program),
    in_mode(sp_edit<dki_program_file>(73, 10, 90, 16, "DK.LV "), dkp_program),
    panel_element{},
};

}  // namespace

// Gives 3 for the basic window, 7 for the advanced window with the TSYNC part and 11 with the
// program part. Mode 3 shares no bit with dkp_tsync (4) or dkp_program (8), so neither part shows.
// With both triggers selected, Program decides the layout.
int32_t dorvak_panel_mode(const trace_store& t) {
    const dorvak_state& d = t.dorvak;
    if (!d.panel_advanced) return dkp_basic | 2;
    return d.trigger.ts_program ? 11 : 7;
}

// The store gets pointers to the unit's cells, not to the sources, so a later change in d.cells is
// seen through t.cells as well. Both live inside the store, which therefore must not move while
// they are set. d.cells has five places, so trace_cell_count must not exceed that.
void dorvak_select_sources(trace_store& t) {
    dorvak_state& d = t.dorvak;
    for (int i = 0; i < trace_cell_count; ++i) d.cells[i] = nullptr;
    d.cells[tc_primary] = &d.live;
    d.cells[tc_current] = &d.live;
    d.cells[tc_secondary] = &d.file.source;
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &d.cells[i];
}

// An absent unit is refused before anything changes. via_trace has to be set before the dispatch
// because the state command reads it to choose between the general trace window and this unit's
// own.
void dorvak_root(trace_store& t, const cmd_call&, const command_record* table, bool direct) {
    present(t);
    t.dorvak.via_trace = !direct;
    if (direct) dorvak_select_sources(t);
    cmd_table_set_invalid(table, "METHOD", direct ? 1 : 0);
    cmd_record_dispatch(table);
}

void dorvak_state_command(trace_store& t, const cmd_call& call) {
    if (t.dorvak.via_trace) {
        trace_state_window_command(t, call);
        return;
    }
    // args_end closes the argument parsing and reports a preview pass, in which a command must
    // have no effect. The commands in this group test it before they change settings.
    if (args_end() == exec_preview) return;
    const dorvak_settings& g = t.dorvak.trigger;
    // The window opens with its advanced part when a TSYNC list, BusA or Program is in use, or
    // when the command record carries a nonzero value. This must precede dorvak_panel_mode below,
    // which reads the flag.
    t.dorvak.panel_advanced = !g.tsync.empty() || g.ts_bus_a || g.ts_program || call.rec.value != 0;
    state_panel_view v;
    v.store = &t;
    v.source = &dorvak_panel_source;
    state_panel_open(dorvak_state_panel, v, nullptr, dorvak_panel_mode(t));
}

// One handler serves all the plain steps, told apart by the value in the command record. The views
// are marked as changed after each of them.
void dorvak_step_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    dorvak_state& d = present(t);
    switch (call.rec.value) {
    case dk_cmd_disable: dorvak_disable(d); break;
    case dk_cmd_off:
        // OFF given as a command also ends AutoTEST; the flag is cleared here because Disable,
        // Arm, Trigger and Break do not touch it in this handler.
        d.auto_test = 0;
        dorvak_off(d);
        break;
    case dk_cmd_arm: dorvak_arm(d); break;
    case dk_cmd_trigger: dorvak_trigger(d); break;
    case dk_cmd_break: dorvak_break(d); break;
    case dk_cmd_init:
        // Init goes through OFF first and also clears AutoTEST, so the unit is not left in an
        // automatic test after being initialised by hand.
        dorvak_off(d);
        d.auto_test = 0;
        dorvak_init(d);
        break;
    case dk_cmd_test: dorvak_test(d); break;
    case dk_cmd_reset:
        // The defaults are restored before the Init, so the unit is initialised with the default
        // settings in place.
        dorvak_reset_defaults(d);
        dorvak_init(d);
        break;
    default: break;
    }
    trace_mark_changed(t);
}

void dorvak_flag_command(trace_store& t, const cmd_call& call) {
    dorvak_state& d = present(t);
    // A value other than AutoTEST or AutoInit selects AutoArm.
    uint8_t* flag = call.rec.value == dkf_auto_test ? &d.auto_test : call.rec.value == dkf_auto_init ? &d.auto_init : &d.auto_arm;
    // The parser receives the current setting as 0 or 1 and works on this copy; the flag is
    // written only after the line has been accepted and is not a preview.
    uint8_t v = *flag ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    *flag = v;
    trace_mark_changed(t);
}

void dorvak_mode_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    dorvak_state& d = present(t);
    d.buffer_mode = uint8_t(call.rec.value);
    // The configuration is applied with the new mode before the Init. FIFO and STACK number their
    // records differently (-n to -1 against 1 to n), so the old recording is not carried over.
    dorvak_apply_config(d);
    dorvak_init(d);
    trace_mark_changed(t);
}

void dorvak_size_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_prompted("<records>", 0);
    // An empty argument leaves the size as it is; the 0 only fills v and is not checked or stored.
    const int64_t v = type == tm_empty ? 0 : args_value_number();
    if (args_end() == exec_preview || type == tm_empty) return;
    dorvak_state& d = present(t);
    // The check sees the full 64-bit number. Narrowing to 32 bits first could turn an excessive
    // size into one that passes.
    if (const char* key = dorvak_size_check(v)) raise_cmd_error(key);
    trace_mark_changed(t);
    d.size = uint32_t(v);
    dorvak_apply_config(d);
    dorvak_init(d);
}

void dorvak_tsync_command(trace_store& t, const cmd_call& call) {
    dorvak_state& d = present(t);
    std::vector<dorvak_tsync_entry> entries;
    std::vector<int64_t> keys;
    size_t taken = 0;
    // taken counts channel keys, not entries, and a source can bring several at once, so one step
    // may pass 17. The final limit is left to dorvak_tsync_set.
    while (taken < size_t(dorvak_tsync_max)) {
        // Parsing ends at the first text that is not a channel; args_end below then deals with
        // what remains. With no channel at all the list stays empty.
        if (parse_channel_source_keys(t.channels, 65, keys) == 0) break;
        taken += keys.size();
        if (args_try_keyword(level_keywords)) {
            const uint8_t level = uint8_t(cmd_last_match()->value);
            // A level word applies to every key of the source, so a group of lines takes the same
            // level or edge.
            for (int64_t k : keys) entries.push_back({k, level});
        } else {
            const uint32_t type = args_value_checked(tm_int | tm_bitmask);
            const expr_value& v = par_result().value;
            // A number or bit mask spreads over the keys, bit 0 to the first. The value 5 on three
            // keys gives high, low, high. Edges cannot be given this way.
            const uint64_t value = (type & tm_bitmask) ? v.bitmask.value_bits : uint64_t(args_value_number());
            const uint64_t dont_care = (type & tm_bitmask) ? v.bitmask.mask_bits : 0;
            // The 64 limit matches the width of the value; shifting a 64-bit number by 64 or more
            // is undefined in C++.
            for (size_t i = 0; i < keys.size() && i < 64; ++i) {
                // A don't-care bit makes no entry for its key, so that line takes no part in the
                // list rather than being required low.
                if ((dont_care >> i) & 1) continue;
                entries.push_back({keys[i], uint8_t(((value >> i) & 1) ? dkl_high : dkl_low)});
            }
        }
        // The comma between groups is optional; blanks alone separate them too.
        if (skip_blanks() == ',') ++call.interp.scan;
    }
    if (args_end() == exec_preview) return;
    // The list is handed over in one piece after the whole line has been read, so a syntax error
    // midway leaves the old trigger intact. Value 1 stands for SIMPLE.
    dorvak_tsync_set(d, entries, call.rec.value == 1);
    trace_mark_changed(t);
}

void dorvak_tselect_command(trace_store& t, const cmd_call&) {
    if (!args_try_keyword(tselect_keywords)) {
        // Without a switch name nothing is changed; args_end still checks the rest of the line.
        args_end();
        return;
    }
    const uint32_t which = cmd_last_match()->value;
    dorvak_state& d = present(t);
    // The present setting of the named switch is what the on/off parser starts from.
    const bool now = which == dkt_tsync ? d.trigger.ts_tsync : which == dkt_bus_a ? d.trigger.ts_bus_a : d.trigger.ts_program;
    uint8_t v = now ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    dorvak_tselect_set(d, int(which), v != 0);
    trace_mark_changed(t);
}

void dorvak_tout_command(trace_store& t, const cmd_call&) {
    args_need_keyword(tout_keywords);
    dorvak_state& d = present(t);
    uint8_t v = d.trigger.tout_bus_a ? 1 : 0;
    // The words of this table are tried first; other forms go to the general on/off parser, which
    // starts from the current setting. Both ways pass args_end or its on/off counterpart before
    // the setting is stored.
    if (args_try_keyword(tout_values)) {
        v = cmd_last_match()->value == tw_on ? 1 : 0;
        if (args_end() == exec_preview) return;
    } else if (args_on_off_end(&v) == exec_preview) {
        return;
    }
    d.trigger.tout_bus_a = v != 0;
    dorvak_apply_config(d);
    trace_mark_changed(t);
}

void dorvak_cselect_command(trace_store& t, const cmd_call&) {
    dorvak_state& d = present(t);
    std::vector<int64_t> keys;
    const int n = parse_channel_source_keys(t.channels, 66, keys);
    if (args_end() == exec_preview) return;
    // One channel can be counted, so only the first key of a group is used. No channel clears the
    // selection. dorvak_apply_config then derives the counted line and its text.
    d.trigger.counted = n > 0 ? keys[0] : dorvak_no_key;
    dorvak_apply_config(d);
    trace_mark_changed(t);
}

void dorvak_delay_command(trace_store& t, const cmd_call& call) {
    interp_state& in = call.interp;
    skip_blanks();
    // The argument up to the first blank, tab, comma, "%" or the end.
    const char* text = in.buffer + in.scan;
    // The argument is measured without moving in.scan. The position advances only once a form is
    // recognised, so read_time still sees the text from its beginning.
    size_t n = 0;
    while (text[n] && text[n] != ' ' && text[n] != '\t' && text[n] != ',' && text[n] != '%') ++n;
    int kind = 0;  // 0 nothing, 1 percentage, 2 time, 3 DEFAULT
    int32_t percent = 0;
    int64_t time = 0;
    if (text[n] == '%') {
        int64_t v = 0;
        // A lone "%" has no number in front of it and would otherwise pass as 0%.
        if (n == 0) raise_cmd_error("##cbf_serror");
        for (size_t i = 0; i < n; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) raise_cmd_error("##cbf_serror");
            v = v * 10 + (text[i] - '0');
            // Testing inside the loop keeps v small however many digits follow: 1000 passes, 1001
            // is refused, and v cannot overflow.
            if (v > dorvak_percent_max) raise_cmd_error("##cbf_serror");
        }
        // The extra one steps over the "%" sign.
        in.scan += n + 1;
        percent = int32_t(v);
        kind = 1;
    } else if (n > 0 && n <= 7 && strncasecmp(text, "DEFAULT", n) == 0) {
        // Any beginning of DEFAULT is accepted in either case, such as "d" or "DEF". The n > 0
        // test is needed because strncasecmp with length 0 reports a match.
        in.scan += n;
        kind = 3;
    } else if (read_time(&time)) {
        kind = 2;
    }
    if (args_end() == exec_preview || kind == 0) return;
    // Only times need this check; a percentage was already limited while its digits were read.
    if (kind == 2)
        if (const char* key = dorvak_delay_check(time)) raise_cmd_error(key);
    dorvak_state& d = present(t);
    const bool pre = call.rec.value == dkd_predelay;
    // References let TPreDelay and TDelay share the code below while each keeps its own setting
    // and time.
    int32_t& setting = pre ? d.trigger.pre_delay : d.trigger.delay;
    int64_t& setting_time = pre ? d.trigger.pre_delay_time : d.trigger.delay_time;
    // The setting holds either the percentage or a negative marker: "50%" stores 50, a time stores
    // -1 and DEFAULT stores -2. The time itself goes into the second field, which the other two
    // forms leave unchanged.
    setting = kind == 1 ? percent : kind == 2 ? dorvak_delay_time : dorvak_delay_default;
    if (kind == 2) setting_time = time;
    // The strip is cleared for the pre-delay but not for the delay; TWidth and TCount clear it as
    // well.
    if (pre) dorvak_strip_clear(d);
    dorvak_apply_config(d);
    trace_mark_changed(t);
}

void dorvak_width_command(trace_store& t, const cmd_call&) {
    int64_t v = 0;
    const bool given = read_time(&v);
    if (args_end() == exec_preview || !given) return;
    dorvak_state& d = present(t);
    // The width is checked before it is stored, so a refused value leaves the old one in force.
    if (const char* key = dorvak_width_check(v)) raise_cmd_error(key);
    d.trigger.width = v;
    dorvak_strip_clear(d);
    dorvak_apply_config(d);
    trace_mark_changed(t);
}

void dorvak_count_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_checked(tm_int | tm_empty);
    const int64_t v = type == tm_empty ? 0 : args_value_number();
    // An empty argument keeps the present count instead of setting it to 0.
    if (args_end() == exec_preview || type == tm_empty) return;
    dorvak_state& d = present(t);
    d.trigger.count = uint32_t(v);  // taken as it comes
    dorvak_strip_clear(d);
    dorvak_apply_config(d);
    trace_mark_changed(t);
}

void dorvak_load_command(trace_store& t, const cmd_call& call) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional);
    bool config = false;
    interp_state& in = call.interp;
    // Options may be repeated; each needs its own slash and a known keyword.
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(load_options);
        if (cmd_last_match()->value == lo_config) config = true;
    }
    if (args_end() == exec_preview) return;
    trace_mark_changed(t);
    dorvak_file_source& f = t.dorvak.file;
    // The old recording goes before the new one is read. LOAD without a name therefore just
    // unloads, and a failed LOAD leaves no recording behind.
    dorvak_file_unload(f);
    if (name.empty()) return;
    file_handle* h = file_open(name.c_str(), FILE_READ | FILE_ABORT_MASK);
    const uint64_t size = file_get_size64(h);
    // The size is tested before the buffer is allocated. The limit of 2^30 bytes also keeps the
    // length within the int that file_read returns.
    if (size > dorvak_file_max) {
        file_close(h);
        raise_message(key_format);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // An empty file is not read at all; it reaches dorvak_file_take as an empty buffer, which
    // decides about it.
    const int got = size ? file_read(h, bytes.data(), bytes.size()) : 0;
    if (got < 0 || uint64_t(got) != size) {
        // The handle is closed before each message is raised, since control is not expected to
        // come back here to do it.
        file_close(h);
        raise_message(key_format);
    }
    if (const char* key = dorvak_file_take(f, std::move(bytes))) {
        file_close(h);
        raise_message(key);
    }
    // The configuration block runs from the same open file and only after the recording has been
    // accepted. Its error is kept until the file is closed.
    const char* block = config ? store_block_run(h) : nullptr;
    file_close(h);
    if (block) raise_message(block);
}

void dorvak_save_command(trace_store& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional | fname_save);
    if (args_end() == exec_preview) return;
    // The current cell may refer to the loaded file, so a file recording can be saved again.
    // Without a source there, the live one is taken.
    trace_source* s = trace_cell_source(t, tc_current);
    if (!s) s = &t.dorvak.live;
    // The state is checked first because the range below depends on the records the source holds
    // at this moment.
    trace_source_check_state(*s);
    if (trace_save_to_dialog(t, name, false)) return;
    int32_t first = trace_record_unset, last = trace_record_unset;
    // Starting from unset limits, the default range is filled in and then clamped to the records
    // that exist.
    trace_default_range(*s, first, last);
    trace_clamp_range(*s, first, last);
    method_file_write(name.c_str(), dorvak_file_build(*s, first, last));
}

// Unlike the save command, this one works on the live source whatever the current cell holds.
void dorvak_export_command(trace_store& t, const cmd_call& call) {
    recording_form form;
    form.magic = dorvak_magic_text;
    form.kind = tsk_dorvak;
    form.header.time_stamps = 1;
    recording_save_command(t, call, t.dorvak.live, form);
}

// Both conditions are needed for 1: the unit was found and its state is not the absent one.
void fn_dorvak_present(trace_store& t, expr_value* r) { r->i = t.dorvak.present && t.dorvak.state != dks_absent ? 1 : 0; }

void fn_dorvak_records(trace_store& t, expr_value* r) {
    // The callback is run for its effect on d, so that the count is not taken from old limits. An
    // empty recording, first 0 and last -1, gives 0.
    dorvak_state_callback(t.dorvak.live, nullptr);
    r->i = int64_t(t.dorvak.last) - t.dorvak.first + 1;
}

void fn_dorvak_state(trace_store& t, expr_value* r) {
    dorvak_state_callback(t.dorvak.live, nullptr);
    r->i = t.dorvak.state;
}

void fn_dorvak_ref(trace_store& t, expr_value* r) {
    dorvak_state_callback(t.dorvak.live, nullptr);
    r->i = t.dorvak.reference;
}

// Returns the live source's cursor as it stands, without asking for the state first.
void fn_dorvak_track_record(trace_store& t, expr_value* r) { r->i = t.dorvak.live.cursor; }

void fn_dorvak_get(trace_store& t, expr_value* r, void* const* args) {
    std::string name = fn_arg_text(args, 0);
    // The lookup uses the name in capitals, while the error details below quote the argument as it
    // was typed.
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    r->i = 0;
    // Without the unit no lookup is made, and the function reports the same error as for an
    // unknown channel.
    const channel_record* ch = t.dorvak.present ? parse_channel_name(t.channels, name.c_str()) : nullptr;
    if (!ch) {
        par_set_function_error("##ANA_NOSCHAN");
        par_error_detail(par_err::function_failed, fn_arg_text(args, 0), 0, false);
    }
    trace_record rec;
    // Current levels can be read only in the states OFF and Break; in others the function fails
    // with its own message.
    if (!dorvak_read_current_sample(t.dorvak, rec)) {
        par_set_function_error("#ANA_NOTREAD");
        par_error_detail(par_err::function_failed, fn_arg_text(args, 0), 0, false);
    }
    column_context c;
    c.source_kind = tsk_dorvak;
    // A channel with a size is a word put together from several lines; size 0 means a single line,
    // whose level is returned.
    if (ch->size != 0)
        r->i = int64_t(eval_trace_channel_word(c, rec, *ch));
    else
        r->i = eval_trace_channel_bit(c, rec, *ch);
}

}  // namespace ksx
