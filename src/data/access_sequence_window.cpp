#include "data/access_sequence_window.h"

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "cli/panel_dialog.h"
#include "core/message.h"
#include "core/recovery.h"
#include "data/range_access.h"
#include "debug/debugger_state.h"
#include "screen/panel.h"
#include "screen/window.h"

namespace ksx {

int seq_window_state(access_state& s, debugger_state& d, seq_kind k) {
    const access_sequence* r = s.kinds[k].get();
    if (!r) return seq_off;
    // Only the kinds with a kind code can be run by the probe.
    return seq_kind_rows[k].code ? seq_query_state(s, d, k) : r->state;
}

std::string seq_count_text(const access_state& s, seq_kind k) {
    const access_sequence* r = s.kinds[k].get();
    if (r && r->result) return "stopped error";
    return std::to_string(int32_t(r ? r->runs : 0));
}

std::string seq_field_text(const access_state& s, debugger_state& d, seq_kind k, seq_window_field f) {
    const access_sequence* r = s.kinds[k].get();
    switch (f) {
        case seq_field_time: {
            char t[16] = {};
            const int n = format_time10(t, s.timer_period);
            return std::string(t, size_t(n));
        }
        case seq_field_condition: return r ? r->condition_text : std::string();
        case seq_field_sequence: return r ? r->display : std::string();
        case seq_field_target: {
            if (!r || !r->target.set()) return {};
            const seq_target& t = r->target;
            auto last = [](const address_value& a, uint32_t size) {
                address_value e = a;
                e.offset = a.offset + size - 1;
                return e;
            };
            return range_text(d, t.code, last(t.code, t.code_size)) + " " +
                   range_text(d, t.work, last(t.work, t.work_size));
        }
    }
    return {};
}

std::string seq_field_command(seq_kind k, seq_window_field f, const std::string& typed) {
    static const char* const sub_commands[] = {".T ", ".COND ", ".SEQ ", ".TARGET "};
    std::string t = std::string(seq_kind_rows[k].prefix) + sub_commands[f];
    if (f != seq_field_sequence) return t + typed;
    // The sequence is typed over several lines: each line break is a blank
    // between two operations.
    for (size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        if (c == '\r' && i + 1 < typed.size() && typed[i + 1] == '\n') continue;
        t += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return t;
}

namespace {

// One window per kind, keyed "SEQW" + the kind.
constexpr int32_t seq_window_key = 0x53455157;

// What a window works on, and what its last draw found.
struct seq_view {
    access_state* s;
    debugger_state* d;
    seq_kind kind;
    int state;         // the state shown by the radio buttons
    bool query_failed; // the probe's answer to the state query failed
};

// Element kinds of the panel language used here.
enum : int32_t {
    pk_label = 0,
    pk_frame = 4,
    pk_radio_cb = 7,  // a radio button whose state a callback gives
    pk_edit = 10,     // a one-line edit field
    pk_text = 11,     // a text the user cannot edit
    pk_medit = 29,    // an edit field of several lines
};

// Panel modes: every kind, the TIMER's period, the target routine, and one
// bit per kind for the label of its state field.
enum : uint16_t {
    sm_all = 0x1,
    sm_timer = 0x2,
    sm_target = 0x4,
    sm_kind = 0x8,  // << the kind
};
constexpr uint16_t kind_mode(seq_kind k) { return uint16_t(sm_kind << k); }

// The text capacity of the condition, sequence and target fields.
constexpr int32_t field_capacity = 4095;

seq_view* current_view() {
    window_record* w = windows().current;
    if (!w || !w->priv || w->key < seq_window_key || w->key >= seq_window_key + seq_kind_count) return nullptr;
    return static_cast<seq_view*>(w->priv);
}

// Puts a command into the activation's text buffer; false (nothing runs)
// when it does not fit.
bool put_command(char* text, int capacity, const std::string& command) {
    if (int(command.size()) > capacity) {
        msg_show_error("#cbf_linetoolong");
        return false;
    }
    panel_copy_text(text, capacity, command);
    return true;
}

// OFF (value 0) and ON (value 1): checked by the state, running the kind's
// OFF or ON.
int state_radio(const panel_element* e, char* text, int capacity, int mode) {
    seq_view* v = current_view();
    if (!v) return 0;
    if (mode == panel_cb_state) return v->state == e->value ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    return put_command(text, capacity,
                       std::string(seq_kind_rows[v->kind].prefix) + (e->value == seq_on ? ".ON" : ".OFF"));
}

int count_field(const panel_element*, char* text, int capacity, int mode) {
    seq_view* v = current_view();
    if (!v || mode != panel_cb_text) return 0;
    if (v->query_failed) return panel_copy_text(text, capacity, v->d->error.short_text);
    return panel_copy_text(text, capacity, seq_count_text(*v->s, v->kind));
}

// The edit fields: their text, and on an edit the kind's sub-command with
// the typed text (which arrives in `text`).
int edit_field(seq_window_field f, char* text, int capacity, int mode) {
    seq_view* v = current_view();
    if (!v) return 0;
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, seq_field_text(*v->s, *v->d, v->kind, f));
    if (mode != panel_cb_activate) return 0;
    return put_command(text, capacity, seq_field_command(v->kind, f, text));
}
template <seq_window_field F>
int field_cb(const panel_element*, char* text, int capacity, int mode) {
    return edit_field(F, text, capacity, mode);
}

panel_element element(uint16_t modes, int right, int bottom, int left, int top, int32_t kind, panel_callback cb,
                      int32_t value, const char* label) {
    return panel_element_make(modes, right, bottom, left, top, kind, cb, value, label);
}

// The frame around the state field, titled with the kind.
panel_element kind_frame(seq_kind k) { return element(kind_mode(k), 23, 3, 0, 1, pk_frame, nullptr, 0, seq_kind_rows[k].label); }

//  modes  right bottom left top  kind  callback  value  label
const panel_element seq_window_elements[] = {
    element(sm_all, 8, -1, 1, 0, pk_radio_cb, state_radio, seq_off, "OFF"),
    element(sm_all, 15, -1, 9, 0, pk_radio_cb, state_radio, seq_on, "ON"),
    kind_frame(seq_timer),
    kind_frame(seq_prolog),
    kind_frame(seq_epilog),
    kind_frame(seq_startup),
    kind_frame(seq_softprolog),
    kind_frame(seq_softepilog),
    kind_frame(seq_flash_prolog),
    kind_frame(seq_flash_epilog),
    element(sm_all, 8, -1, 1, 2, pk_label, nullptr, 0, "  count"),
    element(sm_all, 22, -1, 9, 2, pk_text, count_field, 16, nullptr),
    element(sm_timer, 48, 3, 24, 1, pk_frame, nullptr, 0, "   Time   "),
    element(sm_timer, 47, -1, 25, 2, pk_edit, field_cb<seq_field_time>, 32, nullptr),
    element(sm_all, 48, 6, 0, 4, pk_frame, nullptr, 0, "   CONDition"),
    element(sm_all, 47, -1, 1, 5, pk_edit, field_cb<seq_field_condition>, field_capacity, nullptr),
    element(sm_all, 48, 12, 0, 7, pk_frame, nullptr, 0, "   SEQuence"),
    element(sm_all, 47, 11, 1, 8, pk_medit, field_cb<seq_field_sequence>, field_capacity, nullptr),
    element(sm_target, 48, 15, 0, 13, pk_frame, nullptr, 0, "   TARGET"),
    element(sm_target, 47, -1, 1, 14, pk_edit, field_cb<seq_field_target>, field_capacity, nullptr),
    panel_element{},
};

// Every draw asks the probe for the state of a sequence it runs, once,
// before the elements take their states and texts.
int seq_window_draw(window_record* w) {
    seq_view& v = *static_cast<seq_view*>(w->priv);
    v.query_failed = false;
    try {
        v.state = seq_window_state(*v.s, *v.d, v.kind);
    } catch (const command_abort&) {
        // The error is on the message line; the state field shows it too.
        v.query_failed = true;
        v.state = v.s->kinds[v.kind] ? int(v.s->kinds[v.kind]->state) : int(seq_off);
    }
    return panel_on_draw(w);
}

}  // namespace

window_record* seq_window_open(access_state& s, debugger_state& d, seq_kind k) {
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, sizeof(seq_view), seq_window_key + k);
    if (!w) return nullptr;
    *static_cast<seq_view*>(w->priv) = {&s, &d, k, seq_off, false};
    w->view.panel_list = seq_window_elements;
    w->view.panel_mode = sm_all | kind_mode(k) | (k == seq_timer ? sm_timer : 0) |
                         (seq_kind_rows[k].has_target ? sm_target : 0);
    w->on_draw = seq_window_draw;
    panel_measure(w);
    win_output_done();
    return w;
}

void seq_window_command(access_state& s, debugger_state& d, seq_kind k) {
    if (args_end() == exec_preview) return;
    seq_window_open(s, d, k);
}

}  // namespace ksx
