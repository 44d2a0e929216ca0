#include "sxprobe/sx_state_panel.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/panel_dialog.h"
#include "screen/panel.h"
#include "screen/window.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_timing.h"
#include "trigger/sxta/sxta_frontend.h"

namespace ksx {

namespace {

std::string sxp_time_text(int64_t t) { return sx_time_text(t); }
std::string sxp_bit_pattern(uint32_t value, uint32_t mask, int bits) { return sx_bit_pattern(value, mask, bits); }

// Which copy's window shows the trigger part without a trigger set (TVIEW,
// or switched by "advanced"): the device copy 0, the PROBE method's 1.
// The entry chosen in each of the four lists (the channel selection's
// available and selected lists, TSYNC's available and selected lists), by
// name; an entry no longer in its list falls back to the list's first.
enum sxp_list : int { sxl_available = 0, sxl_selected, sxl_tsync_available, sxl_tsync_selected, sxl_count };
struct sx_state_panel_module {
    bool tview[2] = {};
    std::string chosen[2][sxl_count];
};
sx_state_panel_module g_sx_state_panel;

constexpr int32_t sxp_mode_base = 7, sxp_mode_trigger = 11;
// The trigger part's elements are shown in the modes with this bit.
constexpr uint16_t sxp_trigger_part = 8;

bool& sxp_tview_of(const sx_copy& c) { return g_sx_state_panel.tview[c.device_copy ? 0 : 1]; }
std::string& sxp_chosen_of(const sx_copy& c, int list) { return g_sx_state_panel.chosen[c.device_copy ? 0 : 1][list]; }

bool sxp_trigger_set(const sx_copy& c) {
    const sx_analyzer_settings& s = c.set;
    return (s.tselect_tsync && !c.d.tsync_list.empty()) || s.tselect_async || s.tselect_busa || s.tselect_program ||
           s.tselect_pattern;
}

enum sx_panel_item : int {
    sxi_state = 0,
    sxi_auto_arm,
    sxi_auto_test,
    sxi_auto_init,
    sxi_used,
    sxi_records,
    sxi_size,
    sxi_period,
    sxi_rate,
    sxi_rate_mode,
    sxi_memory,
    sxi_clock,
    sxi_layout,
    sxi_selected,
    sxi_mux,
    sxi_unselect_all,  // the channel selection's "<- all"
    sxi_cselect,
    sxi_word,
    sxi_ts_tsync,
    sxi_ts_async,
    sxi_ts_pattern,
    sxi_ts_program,
    sxi_ts_busa,
    sxi_hit_row,  // five rows from here: TSYNC, ASYNC, PATTERN, Program, BusA
    sxi_tpredelay = sxi_hit_row + 5,
    sxi_tpredelay_measured,
    sxi_tdelay,
    sxi_tdelay_measured,
    sxi_tcount,
    sxi_tcount_measured,
    sxi_twidth,
    sxi_tout_busa,
    sxi_tsync_selected,
    sxi_program_file,
    sxi_level,
    sxi_counter_row,  // five rows from here
    sxi_advanced = sxi_counter_row + 5,
    sxi_plain,  // buttons that only run their command
};

sx_copy& sxp_copy_of(const state_panel_view& v) { return *static_cast<sx_copy*>(v.owner); }

int64_t sxp_records_used(const sx_copy& c) {
    return c.rec.last >= c.rec.first ? int64_t(c.rec.last) - c.rec.first + 1 : 0;
}

// The hit row of a trigger source in the display's order (TSYNC, ASYNC,
// BUSA, trigger program, PATTERN).
std::string sxp_hit_row(const sx_copy& c, int row) {
    static constexpr int display_rows[5] = {0, 1, 4, 3, 2};
    const auto& h = c.hits[size_t(display_rows[row])];
    return std::string(h.data(), h.size());
}

std::string sxp_delay_text(int32_t mode, int64_t time) {
    if (mode == sx_delay_default) return "DEFAULT";
    if (mode == sx_delay_time) return sxp_time_text(time);
    return std::to_string(mode) + "%";
}

// What the probe measured beside a delay: its per mille of the size while
// the setting is a percentage, else the records as a time.
std::string sxp_measured_delay(const sx_copy& c, int32_t mode, int32_t records) {
    if (records < 0) return {};
    const int64_t size = int64_t(c.set.size) << c.d.shift;
    if (mode >= 0) return std::to_string(size > 0 ? (size / 2 + int64_t(records) * 1000) / size : 0) + "%";
    return sxp_time_text(int64_t(records) * c.set.sample_period);
}

// The direct channels TSYNC does not watch yet, for its "available" list.
std::string sxp_tsync_available(const sx_copy& c) {
    std::string t;
    for (int ch = 0; ch < c.d.channel_count; ++ch) {
        bool watched = false;
        for (int32_t w : c.set.tsync_channel) watched = watched || w == ch;
        if (!watched) t += (t.empty() ? "" : ",") + sx_channel_name(c, ch);
    }
    return t;
}

std::string sxp_layout_text(const sx_copy& c) {
    const int groups = (c.set.channel_layout >> 4) & 0x0F;
    return std::to_string(1 << (c.set.channel_layout & 0x0F)) + "X" + std::to_string(groups * 8);
}

// What the status reply holds of the trigger program (the bytes kept for
// this window): its current level, then its three counters and timers as
// 64-bit counts; a timer counts units of 256 ticks (128 with the fast
// timer of the clocks above 50 MHz).
constexpr size_t sxp_status_level = 0, sxp_status_counters = 1, sxp_status_counter_bytes = 8;

uint64_t sxp_status_counter(const sx_copy& c, int slot) {
    uint64_t v = 0;
    const size_t at = sxp_status_counters + size_t(slot) * sxp_status_counter_bytes;
    for (size_t i = 0; i < sxp_status_counter_bytes; ++i) v |= uint64_t(c.rec.status_extra[at + i]) << (8 * i);
    return v;
}

// The program's counters and timers as "symbol value" rows: the name from
// the compiled program, the value from the status reply.
std::string sxp_counter_row(const sx_copy& c, int row) {
    const sxta_global_data& g = sxta_frontend().sornix.global;
    int n = 0;
    for (int slot = 0; slot < int(std::size(g.counters)); ++slot) {
        const auto& k = g.counters[slot];
        if (!k.used) continue;
        if (n++ != row) continue;
        std::string name = k.name;
        name.resize(std::max<size_t>(name.size() + 1, 14), ' ');
        const uint64_t count = sxp_status_counter(c, slot);
        if (k.kind == skw_timecounter) return name + sxp_time_text(int64_t(count << (c.d.base50 ? 8 : 7)));
        return name + std::to_string(count) + ".";
    }
    return {};
}

// The level the program is at: its name in the compiled program, else its
// number in parentheses; nothing without a compiled program's levels.
std::string sxp_level_text(const sx_copy& c) {
    const sxta_global_data& g = sxta_frontend().sornix.global;
    if (g.level_count == 0) return {};
    const int level = c.rec.status_extra[sxp_status_level];
    if (level < int(std::size(g.level_named)) && level < g.level_count && g.level_named[level])
        return g.level_names[level];
    return "(" + std::to_string(level) + ")";
}

void sxp_panel_refresh(state_panel_view& v) {
    sx_copy& c = sxp_copy_of(v);
    if (c.apply_name_changes) c.apply_name_changes(c);
    // A recording that cannot be read now still gets a status, so that the
    // hit rows stay current.
    if (sx_live_source_state(c, true, nullptr) < 0 && c.set.state != sxs_no_probe && c.set.state != sxs_other_copy &&
        c.set.state != sxs_disabled)
        sx_analyzer_status(c);
    sx_update_hits(c, false);
    // The window of the copy itself follows the layout (the Trace state
    // window does so on its own).
    window_record* w = windows().current;
    const panel_element* own = sx_state_panel_method(c).elements;
    const int32_t mode = int32_t(sx_state_panel_mode(c));
    if (w && w->view.panel_list == own && w->view.panel_mode != mode) {
        w->view.panel_mode = mode;
        panel_measure(w);
        scr_send_window_controls(w, own, mode);
    }
}

int sxp_panel_value(const state_panel_view& v, int item) {
    const sx_copy& c = sxp_copy_of(v);
    const sx_analyzer_settings& s = c.set;
    switch (item) {
        case sxi_state: return s.state;
        case sxi_auto_arm: return s.auto_arm;
        case sxi_auto_test: return s.auto_test == 1;
        case sxi_auto_init: return s.auto_init;
        case sxi_rate_mode: return s.rate_mode;
        case sxi_memory: return s.memory_mode;
        case sxi_clock: return s.clock_mode;
        case sxi_ts_tsync: return s.tselect_tsync;
        case sxi_ts_async: return s.tselect_async;
        case sxi_ts_pattern: return s.tselect_pattern;
        case sxi_ts_program: return s.tselect_program;
        case sxi_ts_busa: return s.tselect_busa;
        case sxi_tout_busa: return s.tout_busa;
        default: return 0;
    }
}

std::string sxp_panel_text(const state_panel_view& v, int item) {
    const sx_copy& c = sxp_copy_of(v);
    const sx_analyzer_settings& s = c.set;
    switch (item) {
        case sxi_records: return std::to_string(sxp_records_used(c)) + ".";
        case sxi_size: return std::to_string(int64_t(s.size) << c.d.shift) + ".";
        case sxi_period: return sxp_time_text(s.sample_period);
        case sxi_rate: return std::to_string(s.sample_rate) + ".";
        case sxi_layout: return sxp_layout_text(c);
        case sxi_selected: return c.d.selected_list;
        case sxi_mux: return std::to_string(c.d.groups_in_use.size());
        case sxi_cselect: return s.cselect_text;
        case sxi_word: return sxp_bit_pattern(s.sync_word_value, s.sync_word_mask, 4);
        case sxi_tpredelay: return sxp_delay_text(s.trigger_predelay_mode, s.trigger_predelay_time);
        case sxi_tpredelay_measured: return sxp_measured_delay(c, s.trigger_predelay_mode, c.rec.measured_predelay);
        case sxi_tdelay: return sxp_delay_text(s.trigger_delay_mode, s.trigger_delay_time);
        case sxi_tdelay_measured: return sxp_measured_delay(c, s.trigger_delay_mode, c.rec.measured_delay);
        case sxi_tcount: return std::to_string(s.trigger_count) + ".";
        case sxi_tcount_measured: return std::to_string(std::max(c.rec.measured_count, 0)) + ".";
        case sxi_twidth: return sxp_time_text(s.trigger_width);
        case sxi_tsync_selected: return c.d.tsync_list;
        case sxi_program_file: return c.id.program_logic_present ? sxta_frontend().sornix.program_file : std::string();
        case sxi_level: return s.tselect_program ? sxp_level_text(c) : std::string();
        default: break;
    }
    if (item >= sxi_hit_row && item < sxi_hit_row + 5) return sxp_hit_row(c, item - sxi_hit_row);
    if (item >= sxi_counter_row && item < sxi_counter_row + 5 && s.tselect_program)
        return sxp_counter_row(c, item - sxi_counter_row);
    return {};
}

bool sxp_panel_greyed(const state_panel_view& v, int item) {
    const sx_copy& c = sxp_copy_of(v);
    const bool absent = c.set.state == sxs_no_probe;
    switch (item) {
        case sxi_auto_init: return true;
        case sxi_auto_arm:
        case sxi_auto_test: return absent;
        case sxi_period:
        case sxi_rate: return c.set.rate_mode != sx_rate_fix;
        case sxi_layout:
        case sxi_selected:
        case sxi_mux:
        case sxi_unselect_all: return !c.id.multiplexer_present;
        case sxi_ts_pattern:
        case sxi_ts_program:
        case sxi_program_file: return !c.id.program_logic_present;
        default: return false;
    }
}

int sxp_panel_bar(const state_panel_view& v, int) {
    const sx_copy& c = sxp_copy_of(v);
    return state_panel_fill(uint64_t(sxp_records_used(c)), uint64_t(int64_t(c.set.size) << c.d.shift));
}

// What a sxp_field runs, after the copy's prefix, before the typed text.
const char* sxp_field_command(int item) {
    switch (item) {
        case sxi_size: return "SIZE ";
        case sxi_period:
        case sxi_rate: return "R ";
        case sxi_layout: return "M ";
        case sxi_selected: return "SEL ";
        case sxi_cselect: return "CSEL ";
        case sxi_tpredelay: return "TPD ";
        case sxi_tdelay: return "TD ";
        case sxi_tcount: return "TC ";
        case sxi_twidth: return "TW ";
        case sxi_tsync_selected: return "TSYNC.SEL ";
        default: return nullptr;
    }
}

// Puts `s` into the activation's text; false when it does not fit.
bool sxp_put(char* text, int capacity, const std::string& s) {
    if (int(s.size()) > capacity) return false;
    std::snprintf(text, size_t(capacity) + 1, "%s", s.c_str());
    return true;
}

bool sxp_panel_command(const state_panel_view& v, const panel_element* e, int item, char* text, int capacity) {
    sx_copy& c = sxp_copy_of(v);
    if (item == sxi_advanced) {
        bool& t = sxp_tview_of(c);
        t = !t;
        if (windows().current) windows().current->update_flags |= wu_redraw;
        return false;
    }
    if (e->command) {
        // The commands of the copy's own group.
        std::string cmd = text;
        if (cmd.compare(0, 2, "A.") == 0) cmd = c.prefix + cmd.substr(2);
        return sxp_put(text, capacity, cmd);
    }
    const char* what = sxp_field_command(item);
    if (!what) return false;
    std::string typed = text;
    // The lists hold names separated by commas.
    if (item == sxi_selected || item == sxi_tsync_selected) std::replace(typed.begin(), typed.end(), ',', ' ');
    return sxp_put(text, capacity, c.prefix + std::string(what) + typed);
}

constexpr state_panel_source sx_panel_source{sxp_panel_refresh, sxp_panel_value, sxp_panel_text, sxp_panel_greyed, sxp_panel_bar,
                                             sxp_panel_command};

// --- the sync clocks' edge boxes and the word's sxp_field ---------------------------------------

// The copy of the current panel: the view's owner, or in the Trace state
// window (whose view has none) the PROBE method's copy.
sx_copy& sxp_view_copy(const state_panel_view& v) { return v.owner ? sxp_copy_of(v) : sx_probe_method_copy(); }

constexpr const char* sxp_edge_keywords[4] = {"NONE", "RISING", "FALLING", "BOTH"};

// value: the clock (0-3 SCLK0-SCLK3, 4 WORD) times two, plus 1 for the
// falling edge's box.
int sxp_sync_edge_check(const panel_element* e, char* text, int capacity, int mode) {
    state_panel_view* v = state_panel_current();
    if (!v) return 0;
    sx_copy& c = sxp_view_copy(*v);
    const int clock = e->value / 2, bit = 1 << (e->value & 1);
    const uint8_t edge = c.set.sync_clock_edge[size_t(clock)];
    if (mode == panel_cb_state) return (edge & bit) ? 1 : 0;
    if (mode != panel_cb_activate || !text) return 0;
    const std::string name = clock < 4 ? "SCLK" + std::to_string(clock) : std::string("WORD");
    std::string cmd = c.prefix + std::string("SC ") + name + " ";
    if (clock == 4) cmd += sxp_bit_pattern(c.set.sync_word_value, c.set.sync_word_mask, 4) + " ";
    return sxp_put(text, capacity, cmd + sxp_edge_keywords[(edge ^ bit) & 3]) ? 1 : 0;
}

// The word's pattern sxp_field: the typed pattern with the word's edge.
int sxp_sync_word_field(const panel_element* e, char* text, int capacity, int mode) {
    state_panel_view* v = state_panel_current();
    if (!v) return 0;
    sx_copy& c = sxp_view_copy(*v);
    if (mode == panel_cb_text)
        return panel_copy_text(text, capacity, sxp_bit_pattern(c.set.sync_word_value, c.set.sync_word_mask, 4));
    if (mode != panel_cb_activate || !text) return 0;
    (void)e;
    const std::string typed = text;
    return sxp_put(text, capacity,
               c.prefix + std::string("SC WORD ") + typed + " " + sxp_edge_keywords[c.set.sync_clock_edge[4] & 3])
               ? 1
               : 0;
}

// --- the channel lists' choices and arrow buttons ----------------------------------------

std::vector<std::string> sxp_split(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        if (comma > at) out.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

// An entry's channel name: the entry up to its position mark or level.
std::string sxp_entry_name(const std::string& entry) {
    const size_t b = entry.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return entry.substr(b, entry.find(' ', b) - b);
}

std::vector<std::string> sxp_list_entries(const sx_copy& c, int list) {
    switch (list) {
        case sxl_available: return sxp_split(c.d.available_list);
        case sxl_selected: return sxp_split(c.d.selected_list);
        case sxl_tsync_available: return sxp_split(sxp_tsync_available(c));
        default: return sxp_split(c.d.tsync_list);
    }
}

// The chosen entry of a list: the one of the chosen name, else the first;
// -1 for an empty list.
int sxp_chosen_index(const sx_copy& c, int list, const std::vector<std::string>& entries) {
    if (entries.empty()) return -1;
    const std::string& name = sxp_chosen_of(c, list);
    for (size_t i = 0; i < entries.size(); ++i)
        if (sxp_entry_name(entries[i]) == name) return int(i);
    return 0;
}

// The channel selection's lists need the multiplexer; TSYNC's do not.
bool sxp_list_greyed(const sx_copy& c, int list) {
    return (list == sxl_available || list == sxl_selected) && !c.id.multiplexer_present;
}

void sxp_redraw() {
    if (windows().current) windows().current->update_flags |= wu_redraw;
}

// A list's choice: shows the chosen entry, offers the whole list, and
// choosing (or typing) an entry of it makes that the chosen one; it runs
// nothing itself (the arrow buttons do).
template <int List>
int sxp_list_choice(const panel_element*, char* text, int capacity, int mode) {
    state_panel_view* v = state_panel_current();
    if (!v) return 0;
    sx_copy& c = sxp_view_copy(*v);
    if (mode == panel_cb_state) return sxp_list_greyed(c, List) ? state_panel_greyed : 0;
    const std::vector<std::string> entries = sxp_list_entries(c, List);
    if (mode == panel_cb_text) {
        const int i = sxp_chosen_index(c, List, entries);
        return panel_copy_text(text, capacity, i < 0 ? std::string() : entries[size_t(i)]);
    }
    if (mode == panel_cb_proposals) {
        std::string all;
        for (const std::string& entry : entries) all += entry + '\x01';
        return panel_copy_text(text, capacity, all);
    }
    if (mode != panel_cb_activate || !text || sxp_list_greyed(c, List)) return 0;
    const std::string name = sxp_entry_name(text);
    for (const std::string& entry : entries)
        if (sxp_entry_name(entry) == name) {
            sxp_chosen_of(c, List) = name;
            sxp_redraw();
            break;
        }
    return 0;
}

// The arrow buttons: move the chosen channel of one list to the other and
// run the whole new selection as the copy's SELECT or TSYNC.SELECT.
enum sxp_arrow : int {
    sxa_select = 0,   // "->" of the channel selection
    sxa_deselect,     // "<-" of the channel selection
    sxa_tsync_low,    // TSYNC's four "->", the level each appends
    sxa_tsync_high,
    sxa_tsync_falling,
    sxa_tsync_rising,
    sxa_tsync_remove,  // TSYNC's "<-"
};

template <int Arrow>
int sxp_arrow_button(const panel_element*, char* text, int capacity, int mode) {
    state_panel_view* v = state_panel_current();
    if (!v) return 0;
    sx_copy& c = sxp_view_copy(*v);
    const bool channels = Arrow == sxa_select || Arrow == sxa_deselect;
    const int from = Arrow == sxa_select ? sxl_available
                     : Arrow == sxa_deselect ? sxl_selected
                     : Arrow == sxa_tsync_remove ? sxl_tsync_selected
                                                 : sxl_tsync_available;
    const int to = Arrow == sxa_select ? sxl_selected
                   : Arrow == sxa_deselect ? sxl_available
                   : Arrow == sxa_tsync_remove ? sxl_tsync_available
                                               : sxl_tsync_selected;
    if (mode == panel_cb_state) return sxp_list_greyed(c, from) ? state_panel_greyed : 0;
    if (mode != panel_cb_activate || !text || sxp_list_greyed(c, from)) return 0;
    const std::vector<std::string> source = sxp_list_entries(c, from);
    const int chosen = sxp_chosen_index(c, from, source);
    if (chosen < 0) return 0;
    const std::string moved = sxp_entry_name(source[size_t(chosen)]);
    // The selection that stays: names alone for the channel selection,
    // names with their levels for TSYNC.
    const std::vector<std::string> kept = sxp_list_entries(c, channels ? sxl_selected : sxl_tsync_selected);
    std::string list;
    for (const std::string& entry : kept) {
        if (sxp_entry_name(entry) == moved) continue;
        const size_t b = entry.find_first_not_of(' ');
        list += " " + (channels ? sxp_entry_name(entry) : entry.substr(b == std::string::npos ? 0 : b));
    }
    static constexpr const char* levels[4] = {" LOW", " HIGH", " FALLING", " RISING"};
    if (Arrow == sxa_select) list += " " + moved;
    if (Arrow >= sxa_tsync_low && Arrow <= sxa_tsync_rising) list += " " + moved + levels[Arrow - sxa_tsync_low];
    // The moved channel stays chosen in the list it went to.
    sxp_chosen_of(c, to) = moved;
    return sxp_put(text, capacity, c.prefix + std::string(channels ? "SEL" : "TSYNC.SEL") + list) ? 1 : 0;
}

template <int List>
constexpr panel_element sxp_choice(int left, int top, int right) {
    return state_panel_element(left, top, right, -1, spk_edit_list, sxp_list_choice<List>, 256, nullptr);
}
template <int Arrow>
constexpr panel_element sxp_arrow(int left, int top, int right, const char* label) {
    return state_panel_element(left, top, right, -1, spk_button, sxp_arrow_button<Arrow>, 0, label);
}

constexpr panel_element sxp_edge_box(int left, int top, int clock, bool falling, const char* label) {
    return state_panel_element(left, top, left + 4, -1, spk_check, sxp_sync_edge_check, clock * 2 + (falling ? 1 : 0),
                               label);
}

// A sxp_field whose typed text runs the copy's command for the item.
template <int Item>
constexpr panel_element sxp_field(int left, int top, int right, int32_t capacity) {
    return state_panel_element(left, top, right, -1, spk_edit, state_panel_field<Item>, capacity, nullptr);
}
template <int Item>
constexpr panel_element sxp_field_list(int left, int top, int right, const char* proposals) {
    return state_panel_element(left, top, right, -1, spk_edit_list, state_panel_field<Item>, 256, proposals);
}

// The trigger part's elements carry its mode bit.
constexpr panel_element sxp_in_trigger_part(panel_element e) {
    e.mode_mask = sxp_trigger_part;
    return e;
}

constexpr const char* sxp_delay_choices = "DEFAULT\x01" "0%\x01" "10%\x01" "50%\x01" "90%\x01" "100%\x01";
constexpr const char* sxp_layouts = "1X32,2X32,4X32,8X32,16X32,32X32,1X16,2X16,4X16,8X16,16X16,32X16,"
                                "1X8,2X8,4X8,8X8,16X8,32X8";

constexpr panel_element sx_state_elements[] = {
    sp_frame(0, 0, 64, 2, "   state"),
    sp_radio<sxi_state>(1, 1, 12, sxs_disabled, " DISable ", "A.DIS"),
    sp_radio<sxi_state>(13, 1, 24, sxs_off, "   OFF   ", "A.OFF"),
    sp_radio<sxi_state>(25, 1, 36, sxs_armed, "   Arm   ", "A.A"),
    sp_radio<sxi_state>(37, 1, 48, sxs_triggered, " TRIGGER ", "A.TRIGGER"),
    sp_radio<sxi_state>(49, 1, 60, sxs_break, "  Break  ", "A.B"),
    sp_frame(0, 3, 64, 6, " commands"),
    sp_button<sxi_plain>(1, 4, 12, "  RESet  ", "A.RES"),
    sp_button<sxi_plain>(13, 4, 24, "[:init]Init  ", "A.I"),
    sp_button<sxi_plain>(25, 4, 36, "   TEST  ", "A.TEST"),
    sp_button<sxi_plain>(37, 4, 48, "[:ALIST]List", "A.L"),
    sp_button<sxi_plain>(49, 4, 60, "[:ATIMING]Timing", "A.T"),
    sp_check<sxi_auto_arm>(1, 5, 13, " AutoArm ", "A.AA"),
    sp_check<sxi_auto_test>(14, 5, 26, "AutoTEST ", "A.ATEST"),
    sp_check<sxi_auto_init>(27, 5, 39, "AutoInit ", "A.AI"),
    sp_button<sxi_advanced>(49, 5, 60, "advanced", "A.TV"),
    sp_frame(0, 7, 64, 9, "   used"),
    sp_bar<sxi_used>(1, 8, 12),
    sp_text<sxi_records>(13, 8, 24, 12),
    sp_label(26, 8, 36, "   Size   "),
    sxp_field<sxi_size>(36, 8, 48, 16),
    sp_frame(0, 10, 64, 12, "   Rate"),
    sxp_field<sxi_period>(1, 11, 13, 16),
    sxp_field<sxi_rate>(14, 11, 27, 16),
    sp_radio<sxi_rate_mode>(28, 11, 39, sx_rate_fix, "   Fix   ", "A.R F"),
    sp_radio<sxi_rate_mode>(40, 11, 51, sx_rate_mux, "   Mux   ", "A.R M"),
    sp_radio<sxi_rate_mode>(52, 11, 63, sx_rate_transient, "Transient", "A.R T"),
    sp_frame(0, 13, 64, 16, "   Mode"),
    sp_radio<sxi_memory>(1, 14, 12, sx_memory_fifo, "  Fifo   ", "A.M.F"),
    sp_radio<sxi_memory>(13, 14, 24, sx_memory_stack, "  Stack  ", "A.M.S"),
    sp_label(37, 14, 47, "   soc    "),
    sp_choice<sxi_layout>(48, 14, 63, sxp_layouts),
    sp_radio<sxi_clock>(1, 15, 12, sx_clock_50, "  50MHZ  ", "A.M.50MHZ"),
    sp_radio<sxi_clock>(13, 15, 24, sx_clock_100, " 100MHZ  ", "A.M.100MHZ"),
    sp_radio<sxi_clock>(25, 15, 36, sx_clock_200, " 200MHZ  ", "A.M.200MHZ"),
    sp_radio<sxi_clock>(37, 15, 48, sx_clock_400, " 400MHZ  ", "A.M.400MHZ"),
    sp_frame(0, 17, 64, 20, " channel selection"),
    sp_label(1, 18, 11, "available"),
    sxp_choice<sxl_available>(11, 18, 27),
    sxp_arrow<sxa_select>(28, 18, 35, "  ->  "),
    sxp_arrow<sxa_deselect>(36, 18, 43, "  <-  "),
    sp_button<sxi_unselect_all>(44, 18, 51, "<- all", "A.SEL"),
    sp_label(53, 18, 58, "mux: "),
    sp_text<sxi_mux>(58, 18, 63, 4),
    sp_label(1, 19, 11, "selected"),
    sxp_field<sxi_selected>(11, 19, 44, 256),
    sxp_choice<sxl_selected>(45, 19, 63),
    sp_label(1, 21, 9, "CSELect"),
    sxp_field<sxi_cselect>(9, 21, 24, 32),
    sp_button<sxi_plain>(26, 21, 35, "[:COMPOUND]Count", "C"),
    sp_button<sxi_plain>(36, 21, 45, "[:AVIEW]Get", "A.GET"),
    sp_button<sxi_plain>(46, 21, 54, "[:POD]POD", "POD"),
    sp_button<sxi_plain>(55, 21, 63, "[:NAME]NAME", "NAME"),
    sp_frame(0, 22, 64, 25, " SyncClock"),
    sp_label(1, 23, 7, "SCLK0"),
    sxp_edge_box(7, 23, 0, false, "[:RISINGEDGE]"),
    sxp_edge_box(11, 23, 0, true, "[:FALLINGEDGE]"),
    sp_label(16, 23, 22, "SCLK1"),
    sxp_edge_box(22, 23, 1, false, "[:RISINGEDGE]"),
    sxp_edge_box(26, 23, 1, true, "[:FALLINGEDGE]"),
    sp_label(31, 23, 37, "SCLK2"),
    sxp_edge_box(37, 23, 2, false, "[:RISINGEDGE]"),
    sxp_edge_box(41, 23, 2, true, "[:FALLINGEDGE]"),
    sp_label(46, 23, 52, "SCLK3"),
    sxp_edge_box(52, 23, 3, false, "[:RISINGEDGE]"),
    sxp_edge_box(56, 23, 3, true, "[:FALLINGEDGE]"),
    sp_label(1, 24, 7, "WORD"),
    sxp_edge_box(7, 24, 4, false, "[:RISINGEDGE]"),
    sxp_edge_box(11, 24, 4, true, "[:FALLINGEDGE]"),
    state_panel_element(16, 24, 28, -1, spk_edit, sxp_sync_word_field, 8, nullptr),
    // The trigger part, to the right.
    sxp_in_trigger_part(sp_frame(65, 0, 103, 6, " TSelect")),
    sxp_in_trigger_part(sp_check<sxi_ts_tsync>(66, 1, 78, "  TSYNC  ", "A.TS TSYNC")),
    sxp_in_trigger_part(sp_text<sxi_hit_row>(80, 1, 91, 10)),
    sxp_in_trigger_part(sp_check<sxi_ts_async>(66, 2, 78, "  ASYNC  ", "A.TS ASYNC")),
    sxp_in_trigger_part(sp_text<sxi_hit_row + 1>(80, 2, 91, 10)),
    sxp_in_trigger_part(sp_check<sxi_ts_pattern>(66, 3, 78, " PATTERN ", "A.TS PATTERN")),
    sxp_in_trigger_part(sp_text<sxi_hit_row + 2>(80, 3, 91, 10)),
    sxp_in_trigger_part(sp_check<sxi_ts_program>(66, 4, 78, " Program ", "A.TS P")),
    sxp_in_trigger_part(sp_text<sxi_hit_row + 3>(80, 4, 91, 10)),
    sxp_in_trigger_part(sp_check<sxi_ts_busa>(66, 5, 78, "  BusA   ", "A.TS BA")),
    sxp_in_trigger_part(sp_text<sxi_hit_row + 4>(80, 5, 91, 10)),
    sxp_in_trigger_part(sp_button<sxi_plain>(66, 7, 73, "SIMPLE", "A.TSYNC.SIMPLE")),
    sxp_in_trigger_part(sp_button<sxi_plain>(73, 7, 80, "ASYNC ", "A.ASYNC")),
    sxp_in_trigger_part(sp_button<sxi_plain>(80, 7, 88, "PATTERN", "PATTERN")),
    sxp_in_trigger_part(sp_button<sxi_plain>(88, 7, 96, "Program", "A.Program")),
    sxp_in_trigger_part(sp_button<sxi_plain>(96, 7, 103, "TrBus ", "TrBus")),
    sxp_in_trigger_part(sp_label(66, 9, 76, " TPreDelay")),
    sxp_in_trigger_part(sxp_field_list<sxi_tpredelay>(76, 9, 90, sxp_delay_choices)),
    sxp_in_trigger_part(sp_text<sxi_tpredelay_measured>(91, 9, 103, 16)),
    sxp_in_trigger_part(sp_label(66, 10, 76, "  TDelay")),
    sxp_in_trigger_part(sxp_field_list<sxi_tdelay>(76, 10, 90, sxp_delay_choices)),
    sxp_in_trigger_part(sp_text<sxi_tdelay_measured>(91, 10, 103, 16)),
    sxp_in_trigger_part(sp_label(66, 11, 76, "  TCount")),
    sxp_in_trigger_part(sxp_field<sxi_tcount>(76, 11, 90, 16)),
    sxp_in_trigger_part(sp_text<sxi_tcount_measured>(91, 11, 103, 16)),
    sxp_in_trigger_part(sp_label(66, 12, 76, "  TWidth")),
    sxp_in_trigger_part(sxp_field<sxi_twidth>(76, 12, 90, 16)),
    sxp_in_trigger_part(sp_label(66, 13, 76, "   TOut")),
    sxp_in_trigger_part(sp_check<sxi_tout_busa>(76, 13, 88, "  BusA   ", "A.TO BA")),
    sxp_in_trigger_part(sp_label(66, 14, 103, "\tavailable     TSYNC  selected")),
    sxp_in_trigger_part(sxp_choice<sxl_tsync_available>(66, 15, 84)),
    sxp_in_trigger_part(sxp_arrow<sxa_tsync_low>(85, 15, 89, "[:STATICLOW]->")),
    sxp_in_trigger_part(sxp_arrow<sxa_tsync_high>(89, 15, 93, "[:STATICHIGH]->")),
    sxp_in_trigger_part(sxp_arrow<sxa_tsync_falling>(93, 15, 97, "[:FALLINGEDGE]->")),
    sxp_in_trigger_part(sxp_arrow<sxa_tsync_rising>(97, 15, 103, "[:RISINGEDGE]-> ")),
    sxp_in_trigger_part(sxp_field<sxi_tsync_selected>(66, 16, 82, 256)),
    sxp_in_trigger_part(sxp_choice<sxl_tsync_selected>(83, 16, 90)),
    sxp_in_trigger_part(sxp_arrow<sxa_tsync_remove>(90, 16, 96, "   <-   ")),
    sxp_in_trigger_part(sp_button<sxi_plain>(96, 16, 103, "<- all", "A.TSYNC.SEL")),
    sxp_in_trigger_part(sp_label(66, 17, 103, "   analyzer program file")),
    sxp_in_trigger_part(sp_text<sxi_program_file>(66, 18, 86, 256)),
    sxp_in_trigger_part(sp_button<sxi_plain>(87, 18, 94, "[:program]edit ", "A.P")),
    sxp_in_trigger_part(sp_button<sxi_plain>(95, 18, 103, "browse...", "A.P *")),
    sxp_in_trigger_part(sp_label(66, 19, 73, "  level")),
    sxp_in_trigger_part(sp_text<sxi_level>(73, 19, 103, 64)),
    sxp_in_trigger_part(sp_label(66, 20, 103, "\tsymbol        value")),
    sxp_in_trigger_part(sp_text<sxi_counter_row>(66, 21, 103, 64)),
    sxp_in_trigger_part(sp_text<sxi_counter_row + 1>(66, 22, 103, 64)),
    sxp_in_trigger_part(sp_text<sxi_counter_row + 2>(66, 23, 103, 64)),
    sxp_in_trigger_part(sp_text<sxi_counter_row + 3>(66, 24, 103, 64)),
    sxp_in_trigger_part(sp_text<sxi_counter_row + 4>(66, 25, 103, 64)),
    panel_element{},
};

// --- the ASYNC window ---------------------------------------------------------------------

// A bit button of the ASYNC window. value: the group (0 data, 1 clock)
// times 16, the bit times 2, plus the value the button sets (0 or 1).
int sxp_async_bit(const panel_element* e, char* text, int capacity, int mode) {
    state_panel_view* v = state_panel_current();
    if (!v || !v->owner) return 0;
    sx_copy& c = sxp_copy_of(*v);
    const bool clock = e->value >= 16;
    const int bit = (e->value & 15) / 2, want = e->value & 1;
    uint32_t value = clock ? c.set.async_clock_value : c.set.async_data_value;
    uint32_t mask = clock ? c.set.async_clock_mask : c.set.async_data_mask;
    const bool dont_care = (mask >> bit) & 1;
    const int shown = dont_care ? -1 : int((value >> bit) & 1);
    if (mode == panel_cb_state) return shown == want ? 1 : 0;
    if (mode != panel_cb_activate || !text) return 0;
    // The value the button names, or don't care when the bit shows it.
    if (shown == want) {
        mask |= 1u << bit;
    } else {
        mask &= ~(1u << bit);
        value = want ? value | (1u << bit) : value & ~(1u << bit);
    }
    const std::string cmd = c.prefix + std::string(clock ? "ASYNC.C " : "ASYNC.D ") + sxp_bit_pattern(value, mask, 8);
    return sxp_put(text, capacity, cmd) ? 1 : 0;
}

constexpr panel_element sxp_async_button(int left, int top, int group, int bit, int value) {
    return state_panel_element(left, top, left + 3, -1, spk_check, sxp_async_bit, group * 16 + bit * 2 + value,
                               value ? "1" : "0");
}

// Its update sends a status request, as the state window's does.
void sxp_async_refresh(state_panel_view& v) {
    sx_copy& c = sxp_copy_of(v);
    if (c.set.state != sxs_no_probe && c.set.state != sxs_other_copy) sx_analyzer_status(c);
}

constexpr state_panel_source sxp_async_source{sxp_async_refresh, nullptr, nullptr, nullptr, nullptr, nullptr};

// Bits 7 to 0 from the left; the buttons 0 and 1 of a bit one above the
// other.
constexpr auto sxp_async_elements = [] {
    constexpr const char* bits[8] = {"0", "1", "2", "3", "4", "5", "6", "7"};
    std::array<panel_element, 2 * (3 + 8 * 3) + 1> l{};
    size_t n = 0;
    for (int group = 0; group < 2; ++group) {
        const int top = group * 5;
        l[n++] = sp_frame(0, top, 46, top + 4, group ? " clock" : " data");
        l[n++] = sp_label(1, top + 1, 4, "1");
        l[n++] = sp_label(1, top + 3, 4, "0");
        for (int bit = 7; bit >= 0; --bit) {
            const int left = 5 + (7 - bit) * 5;
            l[n++] = sp_label(left, top + 2, left + 3, bits[bit]);
            l[n++] = sxp_async_button(left, top + 1, group, bit, 1);
            l[n++] = sxp_async_button(left, top + 3, group, bit, 0);
        }
    }
    l[n] = panel_element{};
    return l;
}();

}  // namespace

void sx_async_panel_open(sx_copy& c) {
    state_panel_view v;
    v.owner = &c;
    v.source = &sxp_async_source;
    state_panel_open(sxp_async_elements.data(), v, nullptr);
}

state_panel_method sx_state_panel_method(sx_copy& c) {
    if (c.set.state == sxs_no_probe && !c.model_without_probe) return {};
    return {sx_state_elements, &sx_panel_source, &c};
}

uint32_t sx_state_panel_mode(const sx_copy& c) {
    return uint32_t(sxp_trigger_set(c) || sxp_tview_of(c) ? sxp_mode_trigger : sxp_mode_base);
}

void sx_state_panel_open(sx_copy& c, bool tview) {
    if (tview) sxp_tview_of(c) = true;
    state_panel_view v;
    v.owner = &c;
    v.source = &sx_panel_source;
    window_record* w = state_panel_open(sx_state_elements, v, nullptr);
    if (!w) return;
    w->view.panel_mode = int32_t(sx_state_panel_mode(c));
    panel_measure(w);
    scr_send_window_controls(w, sx_state_elements, w->view.panel_mode);
}

void sx_state_panel_reset() { g_sx_state_panel = {}; }

}  // namespace ksx
