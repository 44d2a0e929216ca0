#include "debug/tronchip_window.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/command_table.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/tronchip.h"
#include "debug/tronchip_names.h"
#include "screen/window.h"

namespace ksx {

namespace {

// One TrOnchip window at a time.
constexpr int32_t tronchip_window_key = 0x54524F4E;  // "TRON"

enum : int32_t {
    pk_label = 0,
    pk_radio = 7,   // radio item whose state the callback gives
    pk_check = 8,   // check box whose state the callback gives
    pk_button = 9,
    pk_edit = 10,
    pk_choice = 19,
};

// The text capacity of the value and count fields.
constexpr int32_t field_capacity = 16;

// What a check box or radio item shows (its element's value).
constexpr int32_t sid_convert = 0;
constexpr int32_t sid_var_convert = 1;
constexpr int32_t sid_evti = 2;
constexpr int32_t sid_bus_trigger_de = 3;
constexpr int32_t sid_set_x = 0x10;
constexpr int32_t sid_set_branch = 0x11;
constexpr int32_t sid_ton_ext = 0x12;
constexpr int32_t sid_ton_break = 0x13;
constexpr int32_t sid_event = 0x100;     // + the index of the debug event
constexpr int32_t sid_booke = 0x200;     // + the e200/e500 event
constexpr int32_t sid_watch = 0x300;     // + the watchpoint
constexpr int32_t sid_action = 0x400;    // + kind << 4 + target slot
constexpr int32_t sid_external = 0x500;  // + the EXTernal value
constexpr int32_t action_id(int kind, int slot) { return sid_action + (kind << 4) + slot; }

debugger_state* window_debugger() {
    window_record* w = windows().current;
    return w && w->key == tronchip_window_key && w->priv ? *static_cast<debugger_state**>(w->priv) : nullptr;
}

int copy_text(char* text, int capacity, const std::string& s) {
    if (!text || capacity <= 0) return 0;
    const int n = std::snprintf(text, size_t(capacity) + 1, "%s", s.c_str());
    return n > capacity ? capacity : n;
}

// The byte a check box or radio item shows.
uint8_t* setting_byte(debugger_state& d, int32_t id) {
    onchip_trigger_settings& s = d.tronchip;
    if (id >= sid_external) return &s.external;
    if (id >= sid_action) return &s.actions[(id >> 4) & 0xF][id & 0xF];
    if (id >= sid_watch) return &s.wp[id - sid_watch].watch;
    if (id >= sid_booke) return &s.booke[id - sid_booke];
    if (id >= sid_event) return &s.events[id - sid_event];
    switch (id) {
    case sid_convert: return &s.convert;
    case sid_var_convert: return &s.var_convert;
    case sid_evti: return &s.evti;
    case sid_bus_trigger_de: return &s.bus_trigger_de;
    case sid_set_x: return &s.set_x;
    case sid_set_branch: return &s.set_branch;
    case sid_ton_ext: return &s.ton_ext;
    default: return &s.ton_break;
    }
}

// Check boxes: on or off; activated, the command runs with the other value.
int check_box(const panel_element* e, char* text, int capacity, int mode) {
    debugger_state* d = window_debugger();
    if (!d) return 0;
    const bool on = *setting_byte(*d, e->value) != 0;
    if (mode == panel_cb_state) return on ? 1 : 0;
    if (mode != panel_cb_activate || !text) return 0;
    const size_t used = std::strlen(text);
    std::snprintf(text + used, size_t(capacity) + 1 - used, "%s", on ? " OFF" : " ON");
    return 1;
}

// Radio items: chosen when the setting has their value; activated, the
// command runs as it stands.
int radio_item(const panel_element* e, char*, int, int mode) {
    debugger_state* d = window_debugger();
    if (!d) return 0;
    if (mode == panel_cb_state) return *setting_byte(*d, sid_external) == (e->value - sid_external) ? 1 : 0;
    return mode == panel_cb_activate ? 1 : 0;
}

// The watchpoint a "TO.LW0." style command names, -1 none.
int watchpoint_of(const char* command) {
    static constexpr const char* names[owp_count] = {"LW0", "LW1", "IW0", "IW1", "IW2", "IW3"};
    if (std::strncmp(command, "TO.", 3) != 0) return -1;
    for (int n = 0; n < owp_count; ++n)
        if (std::strncmp(command + 3, names[n], 3) == 0 && command[6] == '.') return n;
    return -1;
}

constexpr const char* dma_names[] = {"OFF",         "TraceEnableDMA",  "TraceDataDMA",
                                     "TraceONDMA",  "TraceOFFDMA",     "TraceTriggerDMA",
                                     "BusTriggerDMA", "BusCountDMA",   "WATCHDMA"};

// The value a choice or field shows, by the command it runs: "TO.LW0.I ",
// "TO.G.M ", "TO.A " ...
std::string shown_value(const debugger_state& d, const char* command) {
    const onchip_trigger_settings& s = d.tronchip;
    if (const int n = watchpoint_of(command); n >= 0) {
        const onchip_watchpoint& w = s.wp[n];
        const char* field = command + 7;
        if (std::strncmp(field, "I ", 2) == 0) return onchip_marker_name(w.ibus);
        if (std::strncmp(field, "L ", 2) == 0) return onchip_marker_name(w.lbus);
        if (std::strncmp(field, "CY ", 3) == 0) return onchip_cycle_name(w.cycle);
        if (std::strncmp(field, "D ", 2) == 0) return onchip_data_name(w.data);
        if (std::strncmp(field, "C ", 2) == 0) return std::to_string(w.count) + ".";
        return {};
    }
    if (std::strncmp(command, "TO.G.", 5) == 0 || std::strncmp(command, "TO.H.", 5) == 0) {
        const onchip_data_comparator& c = s.gh[command[3] == 'H' ? 1 : 0];
        switch (command[5]) {
        case 'V': return onchip_value_text(c);
        case 'S': return onchip_size_name(c.size);
        default: return onchip_match_name(c.match);
        }
    }
    if (std::strlen(command) == 5 && command[3] >= 'A' && command[3] <= 'E') {
        const uint8_t v = s.dma[command[3] - 'A'];
        return v < sizeof dma_names / sizeof dma_names[0] ? dma_names[v] : "OFF";
    }
    return {};
}

// Choices and fields: the value shown; activated, the command runs with
// the chosen or typed value.
int value_shown(const panel_element* e, char* text, int capacity, int mode) {
    debugger_state* d = window_debugger();
    if (!d) return 0;
    if (mode == panel_cb_text) return copy_text(text, capacity, shown_value(*d, e->command));
    return mode == panel_cb_activate ? 1 : 0;
}

// --- the element list -----------------------------------------------------------------------

constexpr panel_element el(uint16_t mask, int left, int top, int right, int32_t kind, panel_callback cb,
                           int32_t value, const char* label, const char* command = nullptr) {
    panel_element e;
    e.mode_mask = mask;
    e.left = int16_t(left);
    e.top = int16_t(top);
    e.right = int16_t(right);
    e.bottom = -1;
    e.kind = kind;
    e.callback = cb;
    e.value = value;
    e.label = label;
    e.command = command;
    return e;
}
constexpr panel_element title(uint16_t mask, int left, int top, const char* text) {
    return el(mask, left, top, left + 11, pk_label, nullptr, 0, text);
}
// A check box 11 columns wide (a nine-character label between its marks).
constexpr panel_element check(uint16_t mask, int left, int top, int32_t id, const char* label, const char* command,
                              int width = 11) {
    return el(mask, left, top, left + width, pk_check, check_box, id, label, command);
}
constexpr panel_element choice(uint16_t mask, int left, int top, int width, const char* items, const char* command) {
    return el(mask, left, top, left + width, pk_choice, value_shown, 0, items, command);
}
constexpr panel_element field(uint16_t mask, int left, int top, int width, const char* command) {
    return el(mask, left, top, left + width, pk_edit, value_shown, field_capacity, nullptr, command);
}
constexpr panel_element group(uint16_t mask, int top, const panel_element* children) {
    panel_element e;
    e.mode_mask = uint16_t(panel_group | mask);
    e.top = int16_t(top);
    e.children = children;
    return e;
}
constexpr panel_element list_end() { return panel_element{}; }

constexpr uint16_t T = owb_title, C = owb_control;
constexpr uint16_t mpc5xx_8xx = owb_5xx | owb_8xx;
constexpr uint16_t mpc5xx_8xx_titles = owb_5xx_title | owb_8xx_title;
constexpr uint16_t booke = owb_booke | owb_55xx_nexus;

// Rows of the window.
constexpr int row_set = 1;            // three rows of debug events
constexpr int row_dma = 1;            // the MPC55xx with Nexus trace: DMA events and EXTernal
constexpr int row_set_second = 6;     // and its Set events below them
constexpr int row_watch = 5;          // LW0, IW0, LW1, IW1, G, IW2, H, IW3
constexpr int row_actions = 14;       // TEnable, TON, TOFF or BusTrigger, TTrigger
constexpr int row_evti = 17;

// Columns: titles at 0, controls from 11.
constexpr int col = 11;

constexpr panel_element general[] = {
    el(C, col, 0, col + 11, pk_button, nullptr, 0, "  RESet  ", "TO.RES"),
    check(C, 23, 0, sid_convert, " CONVert ", "TO.CONV"),
    check(C, 35, 0, sid_var_convert, "VarCONVert", "TO.VCONV", 12),
    check(owb_55xx_nexus, 48, 0, sid_evti, "  EVTI   ", "TO.EVTI"),
    check(owb_55xx_nexus, 60, 0, sid_bus_trigger_de, "BusTriggerDE", "TO.BTDE", 14),
    title(T, 0, 0, "  tronchip"),
    list_end(),
};

// The MPC5xx/8xx debug events, six to a row.
constexpr int event_col(int i) { return col + 12 * (i % 6); }
constexpr int event_row(int i) { return i / 6; }
constexpr int ev(const char* name) {
    constexpr const char* order[] = {"RSTE",   "CHSTPE", "MCIE",    "DSIE",    "ISIE",    "EXTIE",
                                     "ALIE",   "PRIE",   "FPUVIE",  "DECIE",   "SYSIE",   "TRE",
                                     "FPASIE", "SEIE",   "ITLBMSE", "DTLBMSE", "ITLBERE", "DTLBERE"};
    for (int i = 0; i < int(sizeof order / sizeof order[0]); ++i) {
        const char* a = order[i];
        const char* b = name;
        while (*a && *a == *b) ++a, ++b;
        if (!*a && !*b) return sid_event + i;
    }
    return -1;
}

constexpr panel_element set_first[] = {
    // 4xx.
    check(owb_4xx, col, 0, sid_set_x, "eXception", "TO.S X"),
    check(owb_4xx, col + 12, 0, sid_set_branch, " BRANCH  ", "TO.S BRANCH"),
    title(owb_4xx_title, 0, 0, "    Set"),
    check(owb_4xx, col, 1, sid_ton_ext, "   EXT   ", "TO.TON EXT"),
    check(owb_4xx, col + 12, 1, sid_ton_break, "  Break  ", "TO.TON B"),
    title(owb_4xx_title, 0, 1, "  TON"),
    // MPC5xx/8xx.
    check(mpc5xx_8xx, event_col(0), event_row(0), ev("RSTE"), "  RSTE   ", "TO.S RSTE"),
    check(mpc5xx_8xx, event_col(1), event_row(1), ev("CHSTPE"), " CHSTPE  ", "TO.S CHSTPE"),
    check(mpc5xx_8xx, event_col(2), event_row(2), ev("MCIE"), "  MCIE   ", "TO.S MCIE"),
    check(mpc5xx_8xx, event_col(3), event_row(3), ev("EXTIE"), "  EXTIE  ", "TO.S EXTIE"),
    check(mpc5xx_8xx, event_col(4), event_row(4), ev("ALIE"), "  ALIE   ", "TO.S ALIE"),
    check(mpc5xx_8xx, event_col(5), event_row(5), ev("PRIE"), "  PRIE   ", "TO.S PRIE"),
    check(mpc5xx_8xx, event_col(6), event_row(6), ev("FPUVIE"), " FPUVIE  ", "TO.S FPUVIE"),
    check(mpc5xx_8xx, event_col(7), event_row(7), ev("DECIE"), "  DECIE  ", "TO.S DECIE"),
    check(mpc5xx_8xx, event_col(8), event_row(8), ev("SYSIE"), "  SYSIE  ", "TO.S SYSIE"),
    check(mpc5xx_8xx, event_col(9), event_row(9), ev("SEIE"), "  SEIE   ", "TO.S SEIE"),
    check(mpc5xx_8xx, event_col(10), event_row(10), ev("ITLBERE"), " ITLBERE ", "TO.S ITLBERE"),
    check(mpc5xx_8xx, event_col(11), event_row(11), ev("DTLBERE"), " DTLBERE ", "TO.S DTLBERE"),
    check(owb_5xx, event_col(12), event_row(12), ev("DSIE"), "  DSIE   ", "TO.S DSIE"),
    check(owb_5xx, event_col(13), event_row(13), ev("ISIE"), "  ISIE   ", "TO.S ISIE"),
    check(owb_5xx, event_col(14), event_row(14), ev("FPASIE"), " FPASIE  ", "TO.S FPASIE"),
    check(owb_8xx, event_col(15), event_row(15), ev("ITLBMSE"), " ITLBMSE ", "TO.S ITLBMSE"),
    check(owb_8xx, event_col(16), event_row(16), ev("DTLBMSE"), " DTLBMSE ", "TO.S DTLBMSE"),
    title(mpc5xx_8xx_titles, 0, 0, "    Set"),
    // e200/e500.
    check(booke, col, 0, sid_booke + obe_brt, "   BRT   ", "TO.S BRT"),
    check(booke, col + 12, 0, sid_booke + obe_irpt, "  IRPT   ", "TO.S IRPT"),
    check(booke, col + 24, 0, sid_booke + obe_cirpt, "  CIRPT  ", "TO.S CIRPT"),
    check(booke, col + 36, 0, sid_booke + obe_ret, "   RET   ", "TO.S RET"),
    check(booke, col + 48, 0, sid_booke + obe_cret, "  CRET   ", "TO.S CRET"),
    title(booke, 0, 0, "    Set"),
    list_end(),
};

// The same e200/e500 events where the MPC55xx with Nexus trace shows them.
constexpr panel_element set_second[] = {
    check(booke, col, 0, sid_booke + obe_brt, "   BRT   ", "TO.S BRT"),
    check(booke, col + 12, 0, sid_booke + obe_irpt, "  IRPT   ", "TO.S IRPT"),
    check(booke, col + 24, 0, sid_booke + obe_cirpt, "  CIRPT  ", "TO.S CIRPT"),
    check(booke, col + 36, 0, sid_booke + obe_ret, "   RET   ", "TO.S RET"),
    check(booke, col + 48, 0, sid_booke + obe_cret, "  CRET   ", "TO.S CRET"),
    title(booke, 0, 0, "    Set"),
    list_end(),
};

constexpr const char* dma_items =
    "OFF,TraceEnableDMA,TraceDataDMA,TraceONDMA,TraceOFFDMA,TraceTriggerDMA,BusTriggerDMA,BusCountDMA,WATCHDMA";
constexpr panel_element dma[] = {
    choice(C, col, 0, 18, dma_items, "TO.A "),
    choice(C, col, 1, 18, dma_items, "TO.B "),
    choice(C, col, 2, 18, dma_items, "TO.C "),
    choice(C, col, 3, 18, dma_items, "TO.D "),
    choice(C, col, 4, 18, dma_items, "TO.E "),
    title(T, 0, 0, "  Alpha  "),
    list_end(),
};

constexpr panel_element external[] = {
    el(C, 42, 0, 53, pk_radio, radio_item, sid_external + 0, "   OFF   ", "TO.EXT OFF"),
    el(C, 54, 0, 65, pk_radio, radio_item, sid_external + 1, "   IN0   ", "TO.EXT IN0"),
    el(C, 66, 0, 77, pk_radio, radio_item, sid_external + 2, "   IN1   ", "TO.EXT IN1"),
    title(T, 31, 0, " EXTernal"),
    list_end(),
};

constexpr const char* marker_items = "OFF,Alpha,Beta,Charly,Delta,Echo";
// Columns of a watchpoint row.
constexpr int col_ibus = col, col_lbus = 21, col_cycle = 31, col_data = 41, col_watch = 50, col_count = 62;

#define KSX_LW_ROW(N, ROW)                                                                          \
    choice(C, col_ibus, ROW, 9, marker_items, "TO.LW" #N ".I "),                                   \
        choice(C, col_lbus, ROW, 9, marker_items, "TO.LW" #N ".L "),                               \
        choice(C, col_cycle, ROW, 9, "Read,Write,Access", "TO.LW" #N ".CY "),                      \
        choice(C, col_data, ROW, 8, "OFF,G,H,GORH,GANDH", "TO.LW" #N ".D "),                       \
        check(C, col_watch, ROW, sid_watch + owp_lw0 + N, "  Watch  ", "TO.LW" #N ".WATCH"),       \
        field(C, col_count, ROW, 13, "TO.LW" #N ".C "), title(T, 0, ROW, " LW" #N ".Ibus")

constexpr panel_element lw_rows[] = {
    KSX_LW_ROW(0, 0),
    KSX_LW_ROW(1, 2),
    list_end(),
};
#undef KSX_LW_ROW

constexpr panel_element iw_rows[] = {
    choice(C, col_ibus, 1, 9, marker_items, "TO.IW0.I "),
    check(C, col_watch, 1, sid_watch + owp_iw0, "  Watch  ", "TO.IW0.WATCH"),
    field(C, col_count, 1, 13, "TO.IW0.C "),
    title(T, 0, 1, " IW0.Ibus"),
    choice(C, col_ibus, 3, 9, marker_items, "TO.IW1.I "),
    check(C, col_watch, 3, sid_watch + owp_iw1, "  Watch  ", "TO.IW1.WATCH"),
    field(C, col_count, 3, 13, "TO.IW1.C "),
    title(T, 0, 3, " IW1.Ibus"),
    choice(C, col_ibus, 5, 9, marker_items, "TO.IW2.I "),
    check(C, col_watch, 5, sid_watch + owp_iw2, "  Watch  ", "TO.IW2.WATCH"),
    title(T, 0, 5, " IW2.Ibus"),
    choice(C, col_ibus, 7, 9, marker_items, "TO.IW3.I "),
    check(C, col_watch, 7, sid_watch + owp_iw3, "  Watch  ", "TO.IW3.WATCH"),
    title(T, 0, 7, " IW3.Ibus"),
    list_end(),
};

constexpr const char* match_items = "OFF,EQ,NE,LE,GE,LT,GT,ULE,UGE,ULT,UGT";
constexpr panel_element gh_rows[] = {
    field(C, col, 4, 12, "TO.G.V "),
    choice(C, 24, 4, 8, "Byte,Word,Long", "TO.G.S "),
    choice(C, 33, 4, 7, match_items, "TO.G.M "),
    title(T, 0, 4, "  G.Value"),
    field(C, col, 6, 12, "TO.H.V "),
    choice(C, 24, 6, 8, "Byte,Word,Long", "TO.H.S "),
    choice(C, 33, 6, 7, match_items, "TO.H.M "),
    title(T, 0, 6, "  H.Value"),
    list_end(),
};

// The trace actions of the six watchpoints: ALL first, then LW0 .. IW3.
constexpr int action_col(int n) { return 22 + 11 * n; }
#define KSX_SIX(MASK, ROW, KIND, HEAD)                                                                     \
    check(MASK, action_col(0), ROW, action_id(KIND, 1), "   LW0   ", HEAD "LW0"),                          \
        check(MASK, action_col(1), ROW, action_id(KIND, 2), "   LW1   ", HEAD "LW1"),                      \
        check(MASK, action_col(2), ROW, action_id(KIND, 3), "   IW0   ", HEAD "IW0"),                      \
        check(MASK, action_col(3), ROW, action_id(KIND, 4), "   IW1   ", HEAD "IW1"),                      \
        check(MASK, action_col(4), ROW, action_id(KIND, 5), "   IW2   ", HEAD "IW2"),                      \
        check(MASK, action_col(5), ROW, action_id(KIND, 6), "   IW3   ", HEAD "IW3")

constexpr panel_element trace_actions[] = {
    check(owb_trace_actions, col, 0, action_id(oak_enable, 0), "   ALL   ", "TO.TE ALL"),
    KSX_SIX(owb_trace_actions, 0, oak_enable, "TO.TE "),
    title(owb_trace_actions, 0, 0, " TEnable"),
    KSX_SIX(owb_trace_actions, 1, oak_on, "TO.TON "),
    title(owb_trace_actions, 0, 1, "  TON"),
    KSX_SIX(owb_trace_actions, 2, oak_off, "TO.TOFF "),
    title(owb_trace_actions, 0, 2, "  TOFF"),
    list_end(),
};

constexpr panel_element bus_triggers[] = {
    KSX_SIX(owb_56x_nexus, 0, oak_bus, "TO.BT "),
    check(owb_56x_nexus, action_col(0), 1, action_id(oak_bus, 7), "  LW01   ", "TO.BT LW01"),
    check(owb_56x_nexus, action_col(1), 1, action_id(oak_bus, 8), "  IW01   ", "TO.BT IW01"),
    check(owb_56x_nexus, action_col(2), 1, action_id(oak_bus, 9), "  IW23   ", "TO.BT IW23"),
    title(owb_56x_nexus, 0, 0, "BusTrigger"),
    KSX_SIX(owb_56x_nexus, 2, oak_trigger, "TO.TT "),
    title(owb_56x_nexus, 0, 2, " TTrigger"),
    list_end(),
};
#undef KSX_SIX

constexpr panel_element evti[] = {
    check(C, col, 0, sid_evti, "  EVTI   ", "TO.EVTI"),
    title(T, 0, 0, "  tronchip"),
    list_end(),
};

// Group masks.
constexpr uint16_t gm_general = 0x7FFF;
constexpr uint16_t gm_set = 0x77FC;
constexpr uint16_t gm_watch = 0xF0;

}  // namespace

constexpr panel_element onchip_trigger_window_elements[] = {
    group(gm_general, 0, general),
    group(gm_set, row_set, set_first),
    group(owb_55xx_nexus, row_set_second, set_second),
    group(owb_55xx_nexus, row_dma, dma),
    group(owb_55xx_nexus, row_dma, external),
    group(gm_watch, row_watch, lw_rows),
    group(gm_watch, row_watch, iw_rows),
    group(gm_watch, row_watch, gh_rows),
    group(gm_watch, row_actions, trace_actions),
    group(gm_watch, row_actions, bus_triggers),
    group(owb_56x_nexus, row_evti, evti),
    list_end(),
};

namespace {

// Each draw follows the CPU: another family shows other groups.
int window_draw(window_record* w) {
    if (debugger_state* d = w->priv ? *static_cast<debugger_state**>(w->priv) : nullptr) {
        onchip_trigger_adapt(*d);
        const int32_t mask = int32_t(d->tronchip.window_mask);
        if (w->view.panel_mode != mask) {
            w->view.panel_mode = mask;
            panel_measure(w);
            scr_send_window_controls(w, onchip_trigger_window_elements, mask);
            w->update_flags |= wu_redraw;
        }
    }
    return panel_on_draw(w);
}

}  // namespace

window_record* onchip_trigger_view(debugger_state& d) {
    onchip_trigger_adapt(d);
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, sizeof(debugger_state*), tronchip_window_key);
    if (!w) return nullptr;
    *static_cast<debugger_state**>(w->priv) = &d;
    w->view.panel_list = onchip_trigger_window_elements;
    w->view.panel_mode = int32_t(d.tronchip.window_mask);
    w->on_draw = window_draw;
    panel_measure(w);
    win_output_done();
    return w;
}

void onchip_trigger_view_command(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    onchip_trigger_view(debugger_for_call(call));
}

}  // namespace ksx
