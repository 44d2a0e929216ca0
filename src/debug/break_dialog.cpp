/*
 * Builds the Break.Set and Break.SELect dialogs as panel windows whose result is a line of command
 * text. The Break.Set form lives in the debugger state; opening the dialog presets it, from a
 * breakpoint record when one is given or found, and builds a panel element list that points into
 * it. The element callbacks edit the form in place, finding the debugger through the current
 * window's key and private data. A press of Ok, Set or Delete goes through
 * break_dialog_button_press, which turns the form into a command and hands it to the command
 * service. A mode mask, worked out again when the action or the advanced section changes, decides
 * which elements show.
 */
#include "debug/break_dialog.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/numfmt.h"
#include "core/services.h"
#include "debug/address_classes.h"
#include "debug/break_commands.h"
#include "debug/breakpoints.h"
#include "debug/debugger_state.h"
#include "debug/settings_writers.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

// The dialogs' window keys: one instance each.
constexpr int32_t break_dialog_key = 0x42534554;   // "BSET"
constexpr int32_t select_dialog_key = 0x4253454C;  // "BSEL"

// The session's argument histories the address text goes into.
constexpr int history_plain = 0;
constexpr int history_address = 1;
constexpr int history_range = 2;

// The unavailable mark of a choice entry.
constexpr char unavailable_mark = 2;

// Element kinds of the panel language used here.
enum : int32_t {
    pk_label = 0,
    pk_check = 1,       // check box of a bit of the bound byte
    pk_frame = 4,
    pk_radio_cb = 7,    // radio button whose state a callback gives
    pk_check_cb = 8,    // check box whose state a callback gives
    pk_button = 9,
    pk_edit = 10,
    pk_choice = 19,
    pk_default_button = 35,
};

// Panel modes: which elements a dialog shows. The advanced elements each
// need the section shown and their own condition, so each combination has
// its bit.
enum : uint16_t {
    bm_all = 0x1,
    bm_data = 0x2,          // capability 0x400000: data values
    bm_adv = 0x4,           // the advanced section
    bm_adv_memory = 0x8,    // ... and memory watches
    bm_adv_register = 0x10, // ... and register watches
    // Set together with either of the two bits above, because the frame, the address field and the
    // HLL box serve memory and register watches alike.
    bm_adv_watch = 0x20,    // ... and either
    bm_adv_task = 0x40,     // ... and the current-task variable is known
    bm_adv_stop = 0x80,     // ... and the action is stop
};

// Ties an action number to its word. The name is both the entry of the choice list and, except for
// stop and the markers, the option written after '/', so a changed name changes the command the
// dialog sends.
struct action_name {
    int action;
    const char* name;
    uint32_t option;      // the breakpoint option it sets (0 for stop and markers)
    uint32_t capability;  // 0: always offered
};
// In the order of the choice list.
constexpr action_name actions[] = {
    {bda_stop, "stop", 0, 0},
    {bda_spot, "Spot", bpo_spot, 0},
    {bda_alpha + 0, "Alpha", 0, 0},
    {bda_alpha + 1, "Beta", 0, 0},
    {bda_alpha + 2, "Charly", 0, 0},
    {bda_alpha + 3, "Delta", 0, 0},
    {bda_alpha + 4, "Echo", 0, 0},
    {bda_watch, "WATCH", bpo_watch, bpo_watch},
    {bda_trace_enable, "TraceEnable", bpo_trace_enable, bpo_trace_enable},
    {bda_trace_data, "TraceData", bpo_trace_data, bpo_trace_data},
    {bda_trace_on, "TraceON", bpo_trace_on, bpo_trace_on},
    {bda_trace_off, "TraceOFF", bpo_trace_off, bpo_trace_off},
    {bda_trace_trigger, "TraceTrigger", bpo_trace_trigger, bpo_trace_trigger},
    {bda_bus_trigger, "BusTrigger", bpo_bus_trigger, bpo_bus_trigger},
    {bda_bus_count, "BusCount", bpo_bus_count, bpo_bus_count},
};
// The order in which a breakpoint's options give its action.
constexpr int action_preset_order[] = {bda_spot,          bda_trace_enable, bda_trace_data,   bda_trace_on, bda_trace_off,
                                       bda_trace_trigger, bda_watch,        bda_bus_trigger, bda_bus_count};

// Gives null for a number without a row. The preset loop uses the result unchecked, so each action
// in action_preset_order needs a row in the table.
const action_name* action_entry(int action) {
    for (const action_name& a : actions)
        if (a.action == action) return &a;
    return nullptr;
}

struct width_name {
    int width;
    const char* choice;  // the choice's entry
    const char* suffix;  // the DATA option's width suffix
};
// The suffix carries its own trailing space because the value is appended right behind it: width 4
// and value 0x12 give " /DATA.Long 0x12", width 0 gives " /DATA 0x12". The first row is also the
// fallback of width_entry, so it has to stay first.
constexpr width_name widths[] = {
    {0, " ", " "},       {1, "Byte", ".Byte "},   {2, "Word", ".Word "}, {4, "Long", ".Long "},
    {8, "Quad", ".Quad "}, {3, "TByte", ".TByte "}, {6, "TWord", ".TWord "},
};

// A width without a row, such as 5, falls back to the first row: the choice shows blank and the
// command gets no width suffix.
const width_name& width_entry(int width) {
    for (const width_name& w : widths)
        if (w.width == width) return w;
    return widths[0];
}

// Indexed by bit number of the type word, so the order has to follow the bpt_ bits: bit 0 writes
// P, bit 3 R, bit 4 W, bit 5 A. The loop in break_dialog_command runs over exactly these ten
// letters.
constexpr char type_letters[] = "PHSRWABCDE";

bool is_watch(uint32_t type) { return (type & bpt_watch_kinds) != 0; }

// " /CMD "..."": quotes doubled; a line break followed by more text closes
// the option and starts another.
std::string command_options(const std::string& text) {
    // Worked example: the text a, two line breaks, b gives /CMD "a" /CMD "b", and a line break at
    // the very end adds nothing.
    std::string out = " /CMD \"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            out += "\"\"";
        } else if (c == '\n' || c == '\r') {
            // Takes a whole run of CR and LF as one separator, so CR LF pairs and blank lines
            // between two commands do not produce empty options. The index then steps back by one
            // because the loop adds one again.
            size_t j = i + 1;
            while (j < text.size() && (text[j] == '\n' || text[j] == '\r')) ++j;
            if (j < text.size()) out += "\" /CMD \"";
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out + '"';
}

std::string decimal_with_mark(uint32_t v) {
    char buf[24];
    // The formatter returns the length, and the string is built from that rather than from a
    // terminator.
    const int n = format_signed_decimal_mark(buf, int32_t(v));
    return std::string(buf, size_t(n));
}

std::string hex0x(uint32_t v) {
    char buf[16];
    return std::string(buf, size_t(format_hex_0x(buf, v)));
}

// The type a breakpoint shows in the dialog: its qualifiers when it has
// any (all three: default), else its type word without markers.
uint32_t dialog_type_of(const breakpoint_record& r) {
    // Qualifier bits in the option word win over the type word. A result of 0 selects the
    // "default" radio button and makes break_dialog_command write no type letter.
    const uint32_t q = r.options & (bpo_qualifier_p | bpo_qualifier_r | bpo_qualifier_w);
    if (q) {
        if (q == (bpo_qualifier_p | bpo_qualifier_r | bpo_qualifier_w)) return 0;
        uint32_t t = 0;
        if (q & bpo_qualifier_p) t |= bpt_program;
        if (q & bpo_qualifier_r) t |= bpt_read;
        if (q & bpo_qualifier_w) t |= bpt_write;
        return t;
    }
    // Watch kinds come before the plain types because the form holds a single type choice; any
    // program, read or write bits beside them are dropped from the form.
    if (const uint32_t w = r.types & bpt_watch_kinds) return w;
    const uint32_t t = r.types & bpt_qualifiers;
    return t == bpt_qualifiers ? 0 : t;
}

}  // namespace

// --- the command a form builds -------------------------------------------------------------------

std::string break_dialog_action_list(uint32_t capabilities) {
    // An action whose capability bit is missing stays in the list with the mark byte in front of
    // its name. action_choice refuses such an entry, and break_dialog_action_of skips the mark
    // when it looks a name up.
    std::string list;
    for (const action_name& a : actions) {
        if (!list.empty()) list += ',';
        if (a.capability && !(capabilities & a.capability)) list += unavailable_mark;
        list += a.name;
    }
    return list;
}

// Returns -1 for null or an unknown name, which action_choice takes as "keep the present action".
int break_dialog_action_of(const char* entry) {
    if (!entry) return -1;
    while (*entry == unavailable_mark) ++entry;
    for (const action_name& a : actions)
        if (std::strcmp(a.name, entry) == 0) return a.action;
    return -1;
}

// Null and unknown entries give 0, the same as the blank entry: no width.
int break_dialog_width_of(const char* entry) {
    if (!entry) return 0;
    for (const width_name& w : widths)
        if (std::strcmp(w.choice, entry) == 0) return w.width;
    return 0;
}

// Picks the history by the look of the text: "0x100--0x1FF" goes to the range history and "0x100"
// to the address history. An HLL expression goes to the plain history without a look at its
// separators.
int break_dialog_history(const break_dialog_state& s) {
    if (s.hll) return history_plain;
    const std::string& t = s.address;
    if (t.find("--") != std::string::npos || t.find("++") != std::string::npos || t.find("..") != std::string::npos)
        return history_range;
    return history_address;
}

// Writes the verb, the address, the type, then the other options in a fixed order. For example,
// address main with type Program and action stop gives "Break.Set main /P"; an HLL form with x and
// ReadWrite gives "Var.Break.Set (x); /R /W".
std::string break_dialog_command(const break_dialog_state& s, int button, uint32_t capabilities) {
    const bool remove = button == bdb_delete;
    // While a breakpoint is being edited, Delete has no command text: break_dialog_button_press
    // removes the record itself and returns before it asks for a line.
    if (remove && s.editing) return {};
    std::string t = s.hll ? "Var." : "";
    // The Temporary box is expressed by the verb alone, Break in place of Break.Set; no option is
    // written for it further down.
    t += remove ? "Break.Delete " : s.temporary ? "Break " : "Break.Set ";
    // Parentheses and the closing ';' bound an HLL expression, so the '/' of the options that
    // follow stands outside it.
    t += s.hll ? "(" + s.address + ");" : s.address;

    // Any action number from bda_alpha upward counts as a marker, and its letter comes from the
    // distance: bda_alpha + 2 writes /C. Other actions therefore have to be numbered below
    // bda_alpha.
    const bool marker = s.action >= bda_alpha;
    if (is_watch(s.type)) {
        // The Var forms do not tell memory from register watches, so both read kinds are folded
        // into one mask and both write kinds into another.
        const uint32_t reads = bpt_memory_read | bpt_register_read, writes = bpt_memory_write | bpt_register_write;
        if (s.data_hll) {
            const bool r = s.type & reads, w = s.type & writes;
            t += r && w ? " /VarReadWrite " : r ? " /VarRead " : " /VarWrite ";
            t += "(" + s.data_address + ");";
        } else {
            // The cases compare the whole type word, one per watch radio button, with register
            // write as the default.
            switch (s.type) {
            case bpt_memory_read | bpt_memory_write: t += " /MemoryReadWrite "; break;
            case bpt_memory_read: t += " /MemoryRead "; break;
            case bpt_memory_write: t += " /MemoryWrite "; break;
            case bpt_register_read | bpt_register_write: t += " /RegisterReadWrite "; break;
            case bpt_register_read: t += " /RegisterRead "; break;
            default: t += " /RegisterWrite "; break;
            }
            t += s.data_address;
        }
    } else if (!marker || (capabilities & bp_cap_markers_combined)) {
        // Type 0 writes nothing here, which is what the "default" button means. A marker action
        // reaches this loop just on targets whose capability word allows a marker beside a type;
        // elsewhere the marker letter stands alone.
        for (int bit = 0; bit < 10; ++bit)
            if (s.type & (1u << bit)) {
                t += " /";
                t += type_letters[bit];
            }
    }
    // Delete selects by address and type, so the action, the realisation and the remaining options
    // stay out of its line.
    if (remove) return t;

    if (marker) {
        t += " /";
        t += char('A' + (s.action - bda_alpha));
    } else if (s.action != bda_stop) {
        // Stop is what a breakpoint without an action option does, so it writes no word; the other
        // non-marker actions write their table name.
        if (const action_name* a = action_entry(s.action)) t += std::string(" /") + a->name;
    }
    // Indexed by the form's realisation, in the same order as the names in realisation_choice; the
    // two arrays have to change together. Auto (0) and values outside the table write nothing.
    static constexpr const char* realisations[] = {"", " /SOFT", " /HARD", " /Onchip"};
    if (s.realisation > 0 && s.realisation < 4) t += realisations[s.realisation];
    if (s.disable) t += " /DISable";
    if (s.disable_hit) t += " /DISableHIT";
    if (s.exclude) t += " /EXclude";
    if (s.nomark) t += " /NOMARK";
    if (!s.data_value.empty()) {
        t += " /DATA";
        t += width_entry(s.width).suffix;
        t += s.data_value;
        if (s.hll) t += ';';
    }
    // A closed advanced section keeps its field contents, but count, task, condition and command
    // are left out of the line until it is opened again.
    if (s.advanced) {
        // Counts 0 and 1 are not written. The base the user typed is kept, so a count entered in
        // hexadecimal goes out in hexadecimal.
        if (s.count > 1) t += " /COUNT " + (s.count_base == 16 ? hex0x(s.count) : decimal_with_mark(s.count));
        if (!s.task.empty()) t += " /TASK " + s.task;
        // Condition and command belong to the stop action (their fields
        // are shown only then, and Break.Set refuses them beside another).
        if (s.action == bda_stop) {
            if (!s.condition.empty())
                t += s.condition_hll ? " /VCOND (" + s.condition + ")" : " /COND " + s.condition;
            if (!s.command.empty()) {
                // RESUME depends on a command being present; a ticked box beside an empty command
                // field has no effect on the line.
                t += command_options(s.command);
                if (s.resume) t += " /RESUME";
            }
        }
    }
    return t;
}

// --- presets -------------------------------------------------------------------------------------

void break_dialog_preset(debugger_state& d, break_dialog_state& s, bool hll_mode, const std::string& address_text,
                         uint32_t address_class, uint32_t types, uint32_t options, const breakpoint_record* bp) {
    // Clears the whole form, including the element list and the action text a panel points into.
    // An open dialog has to be closed before this runs, and both have to be built again
    // afterwards, as break_set_dialog_open does.
    s = break_dialog_state{};
    s.hll = hll_mode ? 1 : 0;
    s.address = address_text;
    const uint32_t q = options & (bpo_qualifier_p | bpo_qualifier_r | bpo_qualifier_w);
    // Merges the type bits with the qualifier bits of the option word. Program wins over Read and
    // Write when both are given; with neither, HLL mode or a pure data class suggests ReadWrite
    // and anything else Program.
    const uint32_t given = (types & bpt_qualifiers) | (q & bpo_qualifier_p ? uint32_t(bpt_program) : 0u) |
                           (q & bpo_qualifier_r ? uint32_t(bpt_read) : 0u) | (q & bpo_qualifier_w ? uint32_t(bpt_write) : 0u);
    if (given & bpt_program) s.type = bpt_program;
    else if (given & (bpt_read | bpt_write)) s.type = given & (bpt_read | bpt_write);
    else if (hll_mode || ((address_class & acc_data) && !(address_class & acc_program))) s.type = bpt_read | bpt_write;
    else s.type = bpt_program;
    // Without a record the form describes a new breakpoint, and the fields handled below keep
    // their defaults.
    if (!bp) return;

    const breakpoint_store& store = d.bp;
    // The symbolic output setting is shared by the whole debugger. It is forced on while the two
    // address texts are made and put back right after, so no return may be added in between.
    const bool symbolic = d.addresses.symbolic_output;
    d.addresses.symbolic_output = true;
    s.address = break_address_text(d, *bp);
    s.hll = (bp->options & bpo_hll_address) ? 1 : 0;
    if (bp->types & bpt_watch_kinds) {
        format_address_symbolic(d.addresses, s.data_address, bp->data_start, bp->data_end, bp->data_is_range != 0);
        s.data_hll = (bp->options & bpo_hll_data_address) ? 1 : 0;
        s.advanced = 1;
    }
    d.addresses.symbolic_output = symbolic;
    // Replaces the type guessed from the address above with the one the record really has.
    s.type = dialog_type_of(*bp);
    s.temporary = (bp->options & bpo_temporary) ? 1 : 0;
    s.disable = (bp->options & bpo_disable) ? 1 : 0;
    s.disable_hit = (bp->options & bpo_disable_hit) ? 1 : 0;
    s.exclude = (bp->options & bpo_exclude) ? 1 : 0;
    s.nomark = (bp->options & bpo_nomark) ? 1 : 0;
    // The counter index is checked against the table before use. The form takes the counter's
    // initial value, the one a new COUNT option would need.
    if ((bp->options & bpo_count) && bp->counter >= 0 && size_t(bp->counter) < store.counters.size()) {
        s.count = store.counters[size_t(bp->counter)].initial;
        s.advanced = 1;
    }
    if (bp->options & bpo_task) {
        // No task names without OS awareness: the magic as a number.
        s.task = hex0x(bp->task);
        s.advanced = 1;
    }
    s.action = bda_stop;
    // The first match in the preset order wins, as the form holds one action: a record with both
    // TraceEnable and WATCH shows TraceEnable.
    for (int a : action_preset_order)
        if (bp->options & action_entry(a)->option) {
            s.action = a;
            break;
        }
    // Markers are looked at just when no option gave an action. The compare is for equality, so
    // exactly one marker bit has to be set; two markers leave the action at stop. The shift relies
    // on the five marker bits lying side by side from bpt_alpha.
    if (s.action == bda_stop)
        for (int i = 0; i < 5; ++i)
            if ((bp->types & bpt_markers) == (bpt_alpha << i)) s.action = bda_alpha + i;
    s.realisation = (bp->options & bpo_soft) ? bdr_soft : (bp->options & bpo_hard) ? bdr_hard
                  : (bp->options & bpo_onchip) ? bdr_onchip : bdr_auto;
    if ((bp->options & bpo_data) && bp->data_condition >= 0 &&
        size_t(bp->data_condition) < store.main.conditions.entries.size()) {
        const data_value_condition& c = store.main.conditions.entries[size_t(bp->data_condition)];
        s.data_value = bp_format_datacond(c, false);
        // Going through width_entry turns a width the choice list cannot show into 0.
        s.width = width_entry(c.width).width;
    }
    // Gives null for a negative index, one past the table or an entry no longer in use, so the
    // form field stays empty instead of showing text of another breakpoint.
    auto text_of = [](const std::vector<bp_text_entry>& t, int32_t i) -> const bp_text_entry* {
        return i >= 0 && size_t(i) < t.size() && t[size_t(i)].in_use ? &t[size_t(i)] : nullptr;
    };
    if (const bp_text_entry* e = (bp->options & bpo_condition) ? text_of(store.conditions, bp->condition) : nullptr) {
        s.condition = e->text;
        s.condition_hll = e->hll;
        s.advanced = 1;
    }
    if (const bp_text_entry* e = (bp->options & bpo_cmd) ? text_of(store.commands, bp->command) : nullptr) {
        s.command = e->text;
        s.resume = e->resume;
        s.advanced = 1;
    }
    // The edited breakpoint is remembered by its values, not by a pointer, because commands can
    // change the list while the dialog is open. edited_record looks it up again from these four
    // fields.
    s.editing = true;
    s.edited_offset = bp->start.offset;
    s.edited_mode = bp->start.mode;
    s.edited_types = bp->types;
    s.edited_options = bp->options;
}

// --- the Break.Set dialog window -----------------------------------------------------------------

namespace {

// The callbacks get no debugger pointer, so it is read from the private data of the current
// window. Null when another window is current or the private data is absent, and the callbacks
// then do nothing.
debugger_state* dialog_debugger(int32_t key) {
    window_record* w = windows().current;
    return w && w->key == key && w->priv ? *static_cast<debugger_state**>(w->priv) : nullptr;
}
break_dialog_state* dialog_form() {
    debugger_state* d = dialog_debugger(break_dialog_key);
    return d ? &d->breaks.dialog : nullptr;
}

// Works the mask out from the form and the target's capabilities. With the advanced section open,
// memory watches but no register watches or data values, no current-task variable and action stop,
// it is 0x1 + 0x4 + 0x8 + 0x20 + 0x80 = 0xAD.
uint16_t dialog_mode(debugger_state& d, const break_dialog_state& s) {
    const uint32_t caps = d.cpu.bp_feature_word;
    uint16_t m = bm_all;
    if (caps & bp_cap_data_with_range) m |= bm_data;
    if (s.advanced) {
        m |= bm_adv;
        if (caps & bp_cap_memory_watch) m |= bm_adv_memory | bm_adv_watch;
        if (caps & bp_cap_register_watch) m |= bm_adv_register | bm_adv_watch;
        address_value at{};
        int size = 0;
        // Asked purely as a yes or no question; the address and size are thrown away. The default
        // services know no task, so the TASK field depends on the OS awareness.
        if (d.breaks.tasks.current_task_variable(d, &at, &size)) m |= bm_adv_task;
        if (s.action == bda_stop) m |= bm_adv_stop;
    }
    return m;
}

// The shown elements follow the form: a changed mode sends the controls
// again and measures the window.
void relayout(window_record* w) {
    debugger_state* d = dialog_debugger(break_dialog_key);
    if (!d || !w) return;
    const uint16_t m = dialog_mode(*d, d->breaks.dialog);
    // An unchanged mode needs no new controls. Otherwise the new mode has to be stored before the
    // window is measured, because the size depends on which elements show.
    if (w->view.panel_mode == m) return;
    w->view.panel_mode = m;
    w->dialog_mode = m;
    panel_measure(w);
    scr_send_window_controls(w, d->breaks.dialog.elements.data(), m);
    w->update_flags |= wu_redraw;
}

// Check boxes change their bound byte themselves; nothing runs.
int toggle_bit(const panel_element* e, char*, int, int mode) {
    // Flips the bits named by the low byte of the element's value in the byte bound to it. The
    // boxes of the Break.Set dialog use value 1, so their bytes switch between 0 and 1.
    if (mode == panel_cb_activate && e->variable) *e->variable ^= uint8_t(e->value & 0xFF);
    return 0;
}

int text_field(std::string& field, char* text, int capacity, int mode) {
    // The capacity counts characters without the terminator, hence the one added for snprintf.
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", field.c_str());
    if (mode == panel_cb_activate) field = text;
    return 0;
}

int form_text(const panel_element* e, char* text, int capacity, int mode) {
    break_dialog_state* s = dialog_form();
    if (!s) return 0;
    // The upper 16 bits of the value name the form field and the lower 16 hold the text limit, as
    // text_element packs them. The default case is the command field.
    switch (e->value >> 16) {
    case bdf_address: return text_field(s->address, text, capacity, mode);
    case bdf_data_address: return text_field(s->data_address, text, capacity, mode);
    case bdf_data_value: return text_field(s->data_value, text, capacity, mode);
    case bdf_task: return text_field(s->task, text, capacity, mode);
    case bdf_condition: return text_field(s->condition, text, capacity, mode);
    default: return text_field(s->command, text, capacity, mode);
    }
}

// COUNT: a number; "0x" selects hexadecimal and is kept for display.
int count_field(const panel_element*, char* text, int capacity, int mode) {
    break_dialog_state* s = dialog_form();
    if (!s) return 0;
    if (mode == panel_cb_text) {
        const std::string v = s->count_base == 16 ? hex0x(s->count) : std::to_string(s->count);
        return std::snprintf(text, size_t(capacity) + 1, "%s", v.c_str());
    }
    if (mode != panel_cb_activate) return 0;
    const char* p = text;
    while (*p == ' ') ++p;
    // The prefix is recognised by hand and the base passed explicitly, so "010" is read as decimal
    // 10 and not as octal. "0x10" stores 16 with base 16.
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    char* end = nullptr;
    const unsigned long v = std::strtoul(hex ? p + 2 : p, &end, hex ? 16 : 10);
    // Text without a digit, such as "0x" alone, or a value above 32 bits leaves both the old count
    // and its base in place.
    if (end && end != (hex ? p + 2 : p) && v <= 0xFFFFFFFFul) {
        s->count = uint32_t(v);
        s->count_base = hex ? 16 : 10;
    }
    return 0;
}

// HLL: with an empty address a Program type becomes ReadWrite when it is
// switched on; switched off, a type without Program becomes Program.
int hll_check(const panel_element*, char*, int, int mode) {
    break_dialog_state* s = dialog_form();
    if (!s) return 0;
    if (mode == panel_cb_state) return s->hll ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    s->hll ^= 1;
    // A type that is 0 or a watch also counts as one without Program, so switching HLL off over an
    // empty address resets those too. Once an address is entered the type is left alone.
    if (s->address.empty()) {
        if (s->hll && s->type == bpt_program) s->type = bpt_read | bpt_write;
        else if (!s->hll && !(s->type & bpt_program)) s->type = bpt_program;
    }
    return 0;
}

// Shared by the plain type buttons and the watch buttons. Both compare with the same type word, so
// choosing a watch clears the plain type and the other way round.
int type_radio(const panel_element* e, char*, int, int mode) {
    break_dialog_state* s = dialog_form();
    if (!s) return 0;
    if (mode == panel_cb_state) return s->type == uint32_t(e->value) ? 1 : 0;
    if (mode == panel_cb_activate) s->type = uint32_t(e->value);
    return 0;
}

int width_choice(const panel_element*, char* text, int capacity, int mode) {
    break_dialog_state* s = dialog_form();
    if (!s) return 0;
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", width_entry(s->width).choice);
    if (mode == panel_cb_activate) s->width = break_dialog_width_of(text);
    return 0;
}

int realisation_choice(const panel_element*, char* text, int capacity, int mode) {
    break_dialog_state* s = dialog_form();
    if (!s) return 0;
    static constexpr const char* names[] = {"auto", "SOFT", "HARD", "Onchip"};
    // The mask keeps the index inside the four names.
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", names[s->realisation & 3]);
    if (mode == panel_cb_activate)
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(text, names[i]) == 0) s->realisation = i;
    return 0;
}

int action_choice(const panel_element*, char* text, int capacity, int mode) {
    break_dialog_state* s = dialog_form();
    if (!s) return 0;
    if (mode == panel_cb_text) {
        const action_name* a = action_entry(s->action);
        return std::snprintf(text, size_t(capacity) + 1, "%s", a ? a->name : "stop");
    }
    if (mode != panel_cb_activate) return 0;
    // An unavailable entry is not taken.
    if (text[0] == unavailable_mark) return 0;
    const int a = break_dialog_action_of(text);
    if (a >= 0) s->action = a;
    // The condition and command fields show for stop alone, so a new action can change the layout.
    relayout(windows().current);
    return 0;
}

int advanced_toggle(const panel_element*, char*, int, int mode) {
    break_dialog_state* s = dialog_form();
    if (!s) return 0;
    if (mode == panel_cb_state) return s->advanced ? 1 : 0;
    if (mode != panel_cb_activate) return 0;
    s->advanced ^= 1;
    relayout(windows().current);
    return 0;
}

int button(const panel_element* e, char*, int, int mode) {
    debugger_state* d = dialog_debugger(break_dialog_key);
    if (mode != panel_cb_activate || !d) return 0;
    window_record* w = windows().current;
    // The negative value is Cancel: the window closes and no command runs. The others go to
    // break_dialog_button_press.
    if (e->value < 0) win_close(w);
    else break_dialog_button_press(*d, w, e->value);
    return 0;
}

// "[:symbols]": the symbol browser over the symbols the field's text
// matches when it holds "*" or "?" (else all); the chosen symbol's name
// replaces the text of the open dialog.
void take_symbol(window_record*, const std::string& name) {
    // When the choice arrives the symbol browser may be the current window, so the dialog is
    // searched by its key instead of through dialog_form. If the dialog has been closed meanwhile,
    // the choice is dropped.
    for (window_record* v : windows().list)
        if (v->key == break_dialog_key && v->priv) {
            break_dialog_state& s = (*static_cast<debugger_state**>(v->priv))->breaks.dialog;
            (s.browse_field == bdf_data_address ? s.data_address : s.address) = name;
            v->update_flags |= wu_redraw;
            return;
        }
}
int symbols_button(const panel_element* e, char*, int, int mode) {
    debugger_state* d = dialog_debugger(break_dialog_key);
    if (mode != panel_cb_activate || !d) return 0;
    break_dialog_state& s = d->breaks.dialog;
    // Has to be set before the browser opens, because take_symbol gets just the name and reads
    // here which field it belongs to.
    s.browse_field = e->value;
    const std::string& text = e->value == bdf_data_address ? s.data_address : s.address;
    d->menus.browse_symbols(text.find_first_of("*?") != std::string::npos ? text : std::string(), windows().current,
                            take_symbol);
    return 0;
}

// An edit field of a text of the form (4,095 characters).
panel_element text_element(uint16_t mode, int right, int left, int top, int32_t field) {
    return panel_element_make(mode, right, -1, left, top, pk_edit, form_text, (field << 16) | 4095, nullptr);
}

// The elements hold raw pointers to bytes of the form and to the text of action_list, so
// action_list has to be filled first and left alone while the panel is open. Coordinates go in the
// order right, bottom, left, top, with -1 as the bottom of elements that are not frames.
void build_elements(break_dialog_state& s) {
    std::vector<panel_element>& v = s.elements;
    v.clear();
    // Address.
    v.push_back(panel_element_make(bm_all, 60, 2, 0, 0, pk_frame, nullptr, 0, "address / expression"));
    v.push_back(text_element(bm_all, 44, 1, 1, bdf_address));
    v.push_back(panel_element_make(bm_all, 50, -1, 45, 1, pk_button, symbols_button, bdf_address, "[:symbols]"));
    v.push_back(panel_element_make(bm_all, 59, -1, 51, 1, pk_check_cb, hll_check, 0, "HLL"));
    // Type.
    v.push_back(panel_element_make(bm_all, 60, 5, 0, 3, pk_frame, nullptr, 0, "type"));
    static constexpr struct {
        const char* label;
        uint32_t type;
        int left, right;
    } types[] = {{"Program", bpt_program, 1, 12},          {"ReadWrite", bpt_read | bpt_write, 13, 26},
                 {"Read", bpt_read, 27, 35},                {"Write", bpt_write, 36, 45},
                 {"default", 0, 46, 58}};
    for (const auto& t : types)
        v.push_back(panel_element_make(bm_all, t.right, -1, t.left, 4, pk_radio_cb, type_radio, int32_t(t.type), t.label));
    // Options.
    v.push_back(panel_element_make(bm_all, 38, 10, 0, 6, pk_frame, nullptr, 0, "options"));
    v.push_back(panel_element_make(bm_all, 12, -1, 1, 7, pk_check, toggle_bit, 1, "EXclude", &s.exclude));
    v.push_back(panel_element_make(bm_all, 24, -1, 13, 7, pk_check, toggle_bit, 1, "NOMARK", &s.nomark));
    v.push_back(panel_element_make(bm_all, 37, -1, 25, 7, pk_check, toggle_bit, 1, "Temporary", &s.temporary));
    v.push_back(panel_element_make(bm_all, 12, -1, 1, 8, pk_check, toggle_bit, 1, "DISable", &s.disable));
    v.push_back(panel_element_make(bm_all, 27, -1, 13, 8, pk_check, toggle_bit, 1, "DISableHIT", &s.disable_hit));
    v.push_back(panel_element_make(bm_data, 6, -1, 1, 9, pk_label, nullptr, 0, "DATA"));
    v.push_back(text_element(bm_data, 27, 6, 9, bdf_data_value));
    // The entries have to match the choice texts of the width table letter for letter, since
    // break_dialog_width_of compares the whole word; an entry without a match is stored as 0.
    v.push_back(
        panel_element_make(bm_data, 37, -1, 28, 9, pk_choice, width_choice, 8, " ,Byte,Word,Long,Quad,TByte,TWord"));
    // Implementation.
    v.push_back(panel_element_make(bm_all, 60, 10, 39, 6, pk_frame, nullptr, 0, "implementation"));
    v.push_back(panel_element_make(bm_all, 59, -1, 40, 7, pk_choice, realisation_choice, 8, "auto,SOFT,HARD,Onchip"));
    v.push_back(panel_element_make(bm_all, 46, -1, 40, 8, pk_label, nullptr, 0, "action"));
    v.push_back(panel_element_make(bm_all, 59, -1, 47, 8, pk_choice, action_choice, 16, s.action_list.c_str()));
    v.push_back(panel_element_make(bm_all, 59, -1, 40, 9, pk_check_cb, advanced_toggle, 0, "[:advdown]advanced"));
    // Buttons.
    v.push_back(panel_element_make(bm_all, 71, -1, 62, 1, pk_default_button, button, bdb_ok, "Ok"));
    v.push_back(panel_element_make(bm_all, 71, -1, 62, 3, pk_button, button, bdb_set, "Set"));
    v.push_back(panel_element_make(bm_all, 71, -1, 62, 5, pk_button, button, bdb_delete, "Delete"));
    v.push_back(panel_element_make(bm_all, 71, -1, 62, 7, pk_button, button, -1, "Cancel"));
    // Advanced: watches.
    v.push_back(panel_element_make(bm_adv_watch, 71, 15, 0, 11, pk_frame, nullptr, 0, "memory / register / var"));
    // Each row has its own mode bit, so a target with one kind of watch gets just that row. The
    // rows keep their fixed places, and the shared address field below does not move.
    static constexpr struct {
        const char* label;
        uint32_t type;
        uint16_t mode;
        int left, right, top;
    } watches[] = {
        {"MemoryReadWrite", bpt_memory_read | bpt_memory_write, bm_adv_memory, 1, 22, 12},
        {"MemoryRead", bpt_memory_read, bm_adv_memory, 23, 40, 12},
        {"MemoryWrite", bpt_memory_write, bm_adv_memory, 41, 60, 12},
        {"RegisterReadWrite", bpt_register_read | bpt_register_write, bm_adv_register, 1, 22, 13},
        {"RegisterRead", bpt_register_read, bm_adv_register, 23, 40, 13},
        {"RegisterWrite", bpt_register_write, bm_adv_register, 41, 60, 13},
    };
    for (const auto& w : watches)
        v.push_back(
            panel_element_make(w.mode, w.right, -1, w.left, w.top, pk_radio_cb, type_radio, int32_t(w.type), w.label));
    v.push_back(text_element(bm_adv_watch, 54, 1, 14, bdf_data_address));
    v.push_back(
        panel_element_make(bm_adv_watch, 60, -1, 55, 14, pk_button, symbols_button, bdf_data_address, "[:symbols]"));
    v.push_back(panel_element_make(bm_adv_watch, 70, -1, 61, 14, pk_check, toggle_bit, 1, "HLL", &s.data_hll));
    // Advanced: task and count.
    v.push_back(panel_element_make(bm_adv_task, 35, 18, 0, 16, pk_frame, nullptr, 0, "TASK"));
    v.push_back(text_element(bm_adv_task, 34, 1, 17, bdf_task));
    v.push_back(panel_element_make(bm_adv, 71, 18, 36, 16, pk_frame, nullptr, 0, "COUNT"));
    v.push_back(panel_element_make(bm_adv, 70, -1, 37, 17, pk_edit, count_field, 16, nullptr));
    // Advanced: condition and command (the stop action).
    v.push_back(panel_element_make(bm_adv_stop, 71, 21, 0, 19, pk_frame, nullptr, 0, "CONDition"));
    v.push_back(text_element(bm_adv_stop, 60, 1, 20, bdf_condition));
    v.push_back(panel_element_make(bm_adv_stop, 70, -1, 61, 20, pk_check, toggle_bit, 1, "HLL", &s.condition_hll));
    v.push_back(panel_element_make(bm_adv_stop, 5, -1, 1, 21, pk_label, nullptr, 0, "CMD"));
    v.push_back(text_element(bm_adv_stop, 60, 5, 21, bdf_command));
    v.push_back(panel_element_make(bm_adv_stop, 70, -1, 61, 21, pk_check, toggle_bit, 1, "RESUME", &s.resume));
    // The panel receives a bare pointer to the first element, so an empty element marks the end of
    // the list.
    v.push_back(panel_element{});
}

// The edited breakpoint, found again in the main list (null when it is
// gone).
breakpoint_record* edited_record(debugger_state& d, const break_dialog_state& s) {
    // Returns the first record in use that agrees in all four remembered values. A breakpoint
    // whose types or options were changed since the preset no longer matches; Ok then removes
    // nothing and just runs the new line.
    if (!s.editing) return nullptr;
    breakpoint_list& l = d.bp.main;
    for (breakpoint_record& r : l.slots)
        if ((r.state & bps_in_use) && r.start.offset == s.edited_offset && r.start.mode == s.edited_mode &&
            r.types == s.edited_types && r.options == s.edited_options)
            return &r;
    return nullptr;
}

}  // namespace

window_record* break_set_dialog_open(debugger_state& d, bool hll_mode, const std::string& address_text,
                                     const address_value* at, uint32_t types, uint32_t options,
                                     breakpoint_record* bp, const break_set_block* parsed) {
    break_dialog_state& s = d.breaks.dialog;
    // The open dialog goes before its elements are built again.
    for (window_record* v : windows().list)
        if (v->key == break_dialog_key) {
            // The open window's panel points into the element list that the preset is about to
            // clear. The loop ends right after the close because closing can change the list it
            // walks.
            win_close(v);
            break;
        }
    if (!bp && at) {
        // The first enabled breakpoint that starts at the address.
        if (d.bp.main.dirty || d.bp.main.sorted.empty()) bp_sort_main(d, false);
        for (size_t i = 0; i < bp_count(d.bp.main) && !bp; ++i) {
            // Disabled breakpoints are passed over, and the lower 16 bits of the address mode have
            // to agree besides the offset.
            breakpoint_record* r = d.bp.main.sorted[i];
            if (r && !bp_disabled(*r) && r->start.offset == at->offset &&
                (r->start.mode & 0xFFFF) == (at->mode & 0xFFFF))
                bp = r;
        }
    }
    break_dialog_preset(d, s, hll_mode, address_text, at ? at->mode : 0, types, options, bp);
    // A breakpoint found at the address takes precedence: its own watch and condition fill the
    // form, and what the command line gave for them is not used.
    if (!bp && parsed) {
        // What Break.Set read besides the address.
        if (parsed->data_address && (parsed->types & bpt_watch_kinds)) {
            format_address_symbolic(d.addresses, s.data_address, parsed->data_start, parsed->data_end,
                                    parsed->data_end.offset != parsed->data_start.offset);
            s.type = parsed->types & bpt_watch_kinds;
            s.data_hll = 0;
            s.advanced = 1;
        }
        if (parsed->condition.text[0]) {
            s.condition = parsed->condition.text;
            s.condition_hll = parsed->condition.hll;
            s.advanced = 1;
        }
    }
    // The order matters: build_elements stores a pointer to this text, so it has to exist before
    // the elements are made.
    s.action_list = break_dialog_action_list(d.cpu.bp_feature_word);
    build_elements(s);
    // The private data has room for one pointer, the debugger; dialog_debugger reads it back for
    // the callbacks. The list and the mode are set next, since measuring needs both. If no window
    // can be opened, the form stays preset and null is returned.
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, sizeof(debugger_state*), break_dialog_key);
    if (!w) return nullptr;
    *static_cast<debugger_state**>(w->priv) = &d;
    w->view.panel_list = s.elements.data();
    w->view.panel_mode = dialog_mode(d, s);
    panel_measure(w);
    win_output_done();
    return w;
}

int break_dialog_button_press(debugger_state& d, window_record* w, int button) {
    break_dialog_state& s = d.breaks.dialog;
    // Without an address nothing runs: Break.Set alone would open the
    // dialog again, Break alone stop the target and Break.Delete alone
    // delete every breakpoint.
    if (s.address.empty()) return 0;
    // The address enters the history before the command runs, so a line that fails can still be
    // recalled.
    services().session.arg_history_add(break_dialog_history(s), s.address.c_str());
    // Ok and Delete take the edited breakpoint away first (Delete does
    // nothing else); Ok puts it back when its line fails, so a mistyped
    // field loses nothing.
    std::string restore;
    // Set is left out: it runs the new line without first taking the edited breakpoint away.
    if (s.editing && button != bdb_set) {
        if (breakpoint_record* r = edited_record(d, s)) {
            // The line that recreates the breakpoint has to be written while the record still
            // exists.
            restore = break_set_line(d, *r);
            bp_delete_record(d, *r);
        }
        // Reports success even when the record was already gone. Editing ends here but the window
        // stays open, so a second Delete runs Break.Delete on the address shown.
        if (button == bdb_delete) {
            s.editing = false;
            return 1;
        }
    }
    const std::string line = break_dialog_command(s, button, d.cpu.bp_feature_word);
    // execute_in_window takes no window argument, so the dialog is made current just before the
    // call.
    windows().current = w;
    const int result = services().command.execute_in_window(line.c_str());
    // The failed result is still returned after the old breakpoint is restored, and editing stays
    // on, so the user can correct the field and press Ok again.
    if (!result && !restore.empty()) services().command.execute_in_window(restore.c_str());
    if (result && button == bdb_ok) {
        s.editing = false;
        // The command may itself have closed the dialog. The pointer is compared with the windows
        // still in the list before it is used.
        for (window_record* v : windows().list)
            if (v == w) {
                win_close(w);
                break;
            }
    }
    return result;
}

// --- the Break.SELect dialog ---------------------------------------------------------------------

namespace {

// Maps a button's position to the preference value of bp_select_preference; the fourth button
// stands for 4, not 3, as the values are bits.
constexpr int select_realisations[4] = {0, 1, 2, 4};
// Runs in the same group order as the names below and as bp_select_dialog_types. All three are
// indexed by the same group number, so they have to change together.
constexpr uint32_t select_type_bits[8] = {bpt_program, bpt_read, bpt_write, bpt_alpha,
                                          bpt_beta,    bpt_charly, bpt_delta, bpt_echo};
constexpr const char* select_group_names[8] = {"Program", "Read", "Write", "Alpha", "Beta", "Charly", "Delta", "Echo"};

// value: group * 4 + button.
int select_radio(const panel_element* e, char* text, int capacity, int mode) {
    debugger_state* d = dialog_debugger(select_dialog_key);
    if (!d) return 0;
    // Undoes the packing: value 14 is group 3, Alpha, and button 2, whose preference value is 2,
    // hardware.
    const int group = e->value / 4, b = e->value % 4;
    // The state is read from the debugger at each request and not stored in the dialog, so the
    // buttons also follow a preference changed by a typed command.
    if (mode == panel_cb_state) return bp_select_preference(*d, select_type_bits[group]) == select_realisations[b];
    if (mode != panel_cb_activate) return 0;
    // The command is left in the text buffer and 1 is returned; it is not executed here, unlike
    // the buttons of the Break.Set dialog.
    std::snprintf(text, size_t(capacity) + 1, "%s",
                  bp_select_dialog_command(bp_select_dialog_types[group], select_realisations[b]).c_str());
    return 1;
}

const panel_element* select_elements() {
    // Built once and shared by all openings. It holds no debugger pointer and is not changed
    // afterwards, so the returned pointer stays valid.
    static const std::vector<panel_element> list = [] {
        std::vector<panel_element> v;
        for (int g = 0; g < 8; ++g) {
            // Lays the eight groups out in two rows of four, each cell 12 columns by 6 rows. Group
            // 5, Charly, lands at left 12 and top 6, with its four buttons on rows 7 to 10 inside
            // the frame that ends at row 11.
            const int left = (g % 4) * 12, top = (g / 4) * 6;
            panel_element frame;
            frame.mode_mask = 1;
            frame.right = int16_t(left + 11);
            frame.bottom = int16_t(top + 5);
            frame.left = int16_t(left);
            frame.top = int16_t(top);
            frame.kind = pk_frame;
            frame.label = select_group_names[g];
            v.push_back(frame);
            for (int b = 0; b < 4; ++b) {
                panel_element e;
                e.mode_mask = 1;
                e.right = int16_t(left + 11);
                e.left = int16_t(left + 1);
                e.top = int16_t(top + 1 + b);
                e.kind = pk_radio_cb;
                e.callback = select_radio;
                e.value = g * 4 + b;
                e.label = bp_select_dialog_labels[b];
                v.push_back(e);
            }
        }
        v.push_back(panel_element{});
        return v;
    }();
    return list.data();
}

}  // namespace

// There is no form to preset: the radio buttons ask the debugger for their state. Mode 1 matches
// the mask given to the elements of the list, so the whole panel shows.
window_record* break_select_dialog_open(debugger_state& d) {
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, sizeof(debugger_state*), select_dialog_key);
    if (!w) return nullptr;
    *static_cast<debugger_state**>(w->priv) = &d;
    w->view.panel_list = select_elements();
    w->view.panel_mode = 1;
    panel_measure(w);
    win_output_done();
    return w;
}

}  // namespace ksx
