// State windows as panels: radio buttons bound to a setting, buttons and
// check boxes that run commands, fields that show and set values, fill
// bars, lists whose entries the user marks. The trace methods' state windows (FDX, LOGGER, ONCHIP, ART), the
// FDX channel windows and the PERF state window are built from them. Each
// window's owner gives one `state_panel_source` that reads its settings by
// item number; the element callbacks here find the window's view through
// the current window (the panel core makes the window current before it
// asks).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "screen/panel.h"

namespace ksx {

struct trace_store;
struct window_record;

// Element kinds of the panel language used by these windows.
enum state_panel_kind : int32_t {
    spk_label = 0,
    spk_frame = 4,
    spk_radio = 7,       // a radio button whose state the callback gives
    spk_check = 8,       // a check box whose state the callback gives
    spk_button = 9,
    spk_edit = 10,       // a one-line edit field
    spk_text = 11,       // a text the user cannot edit
    spk_bar = 18,        // a fill bar in 200ths
    spk_choice = 19,     // a pull-down choice
    spk_list = 33,       // a list whose entries the user marks, several at once
    spk_edit_list = 34,  // an edit field with a drop-down list of proposals
};

// The state byte a callback gives for an element drawn greyed.
constexpr int state_panel_greyed = 2;

struct state_panel_view;

// What a method's panel reads and runs. `item` is the element's item
// number (the method's own numbering).
struct state_panel_source {
    // Brings the state up to date before the panel is serialised.
    void (*refresh)(state_panel_view& v);
    // Radios and check boxes: the setting's value.
    int (*value)(const state_panel_view& v, int item);
    // Fields and texts: what they show. Lists: their entries, separated by
    // commas.
    std::string (*text)(const state_panel_view& v, int item);
    // Whether the element is drawn greyed (null: never).
    bool (*greyed)(const state_panel_view& v, int item);
    // Bars: the fill in 200ths.
    int (*bar)(const state_panel_view& v, int item);
    // The command an activation runs: `text` holds the element's command (a
    // field without one: the typed text) and is completed in place; false
    // runs nothing. Null: the element's command as it stands.
    bool (*command)(const state_panel_view& v, const panel_element* e, int item, char* text, int capacity);
};

// The private data of every window of this family.
struct state_panel_view {
    trace_store* store = nullptr;  // the trace methods' windows
    void* owner = nullptr;         // the other windows' state
    const state_panel_source* source = nullptr;
    uint32_t channel = 0;  // the FDX channel windows: the channel's key
};

// The view of the current window when it is one of these panels, else null.
state_panel_view* state_panel_current();

// Opens a panel window showing `elements` (all modes) over the view; the
// window is redrawn while live, and its draw runs the source's refresh
// first. `title` may be null; `mode` picks the elements shown (those whose
// mode mask shares a bit with it).
window_record* state_panel_open(const panel_element* elements, const state_panel_view& view, const char* title,
                                int32_t mode = 1);

// The entries of the list `item` of the view's window the user marked and
// that are still in the list, in the list's order (an entry seen gone is
// unmarked for good). Buttons build their commands from them.
std::vector<std::string> state_panel_marked(const state_panel_view& v, int item);
// Marks the entries named (comma-separated) in the list, forgetting the
// others; names not in the list are dropped.
void state_panel_mark(const state_panel_view& v, int item, const std::string& names);

// The fill of `used` in a buffer of `size`, in 200ths: any amount shows at
// least 1, a buffer not quite full at most 199.
int state_panel_fill(uint64_t used, uint64_t size);

// --- callbacks -------------------------------------------------------------------------

int state_panel_radio_of(int item, const panel_element* e, char* text, int capacity, int mode);
int state_panel_check_of(int item, const panel_element* e, char* text, int capacity, int mode);
int state_panel_button_of(int item, const panel_element* e, char* text, int capacity, int mode);
int state_panel_field_of(int item, const panel_element* e, char* text, int capacity, int mode);
int state_panel_bar_of(int item, const panel_element* e, char* text, int capacity, int mode);
int state_panel_list_of(int item, const panel_element* e, char* text, int capacity, int mode);

template <int Item>
int state_panel_radio(const panel_element* e, char* text, int capacity, int mode) {
    return state_panel_radio_of(Item, e, text, capacity, mode);
}
template <int Item>
int state_panel_check(const panel_element* e, char* text, int capacity, int mode) {
    return state_panel_check_of(Item, e, text, capacity, mode);
}
template <int Item>
int state_panel_button(const panel_element* e, char* text, int capacity, int mode) {
    return state_panel_button_of(Item, e, text, capacity, mode);
}
template <int Item>
int state_panel_field(const panel_element* e, char* text, int capacity, int mode) {
    return state_panel_field_of(Item, e, text, capacity, mode);
}
template <int Item>
int state_panel_list(const panel_element* e, char* text, int capacity, int mode) {
    return state_panel_list_of(Item, e, text, capacity, mode);
}
template <int Item>
int state_panel_bar(const panel_element* e, char* text, int capacity, int mode) {
    return state_panel_bar_of(Item, e, text, capacity, mode);
}

// --- element constructors (cell units) ---------------------------------------------------

constexpr panel_element state_panel_element(int left, int top, int right, int bottom, int32_t kind,
                                            panel_callback cb, int32_t value, const char* label,
                                            const char* command = nullptr) {
    panel_element e;
    e.mode_mask = 1;
    e.left = int16_t(left);
    e.top = int16_t(top);
    e.right = int16_t(right);
    e.bottom = int16_t(bottom);
    e.kind = kind;
    e.callback = cb;
    e.value = value;
    e.label = label;
    e.command = command;
    return e;
}
// A titled frame around the lines top to bottom.
constexpr panel_element sp_frame(int left, int top, int right, int bottom, const char* title) {
    return state_panel_element(left, top, right, bottom, spk_frame, nullptr, 0, title);
}
constexpr panel_element sp_label(int left, int top, int right, const char* text) {
    return state_panel_element(left, top, right, -1, spk_label, nullptr, 0, text);
}
// A radio button on when the item's value equals `value`.
template <int Item>
constexpr panel_element sp_radio(int left, int top, int right, int32_t value, const char* label,
                                 const char* command = nullptr) {
    return state_panel_element(left, top, right, -1, spk_radio, state_panel_radio<Item>, value, label, command);
}
// A check box on while the item is not 0; with a command, activation runs
// it followed by " ON" or " OFF".
template <int Item>
constexpr panel_element sp_check(int left, int top, int right, const char* label, const char* command = nullptr) {
    return state_panel_element(left, top, right, -1, spk_check, state_panel_check<Item>, 0, label, command);
}
template <int Item>
constexpr panel_element sp_button(int left, int top, int right, const char* label, const char* command) {
    return state_panel_element(left, top, right, -1, spk_button, state_panel_button<Item>, 0, label, command);
}
// An edit field: with a command, an entered text runs the command followed
// by the text.
template <int Item>
constexpr panel_element sp_edit(int left, int top, int right, int32_t capacity, const char* command = nullptr) {
    return state_panel_element(left, top, right, -1, spk_edit, state_panel_field<Item>, capacity, nullptr, command);
}
// An edit field with a drop-down list (the proposals, each ended by the
// byte 1).
template <int Item>
constexpr panel_element sp_edit_list(int left, int top, int right, const char* proposals, const char* command) {
    return state_panel_element(left, top, right, -1, spk_edit_list, state_panel_field<Item>, 256, proposals, command);
}
template <int Item>
constexpr panel_element sp_text(int left, int top, int right, int32_t capacity) {
    return state_panel_element(left, top, right, -1, spk_text, state_panel_field<Item>, capacity, nullptr);
}
template <int Item>
constexpr panel_element sp_bar(int left, int top, int right) {
    return state_panel_element(left, top, right, -1, spk_bar, state_panel_bar<Item>, 0, nullptr);
}
// A list over the lines top to bottom: the source's text gives its entries;
// what the user picks becomes the marked entries (several at once), and
// picking runs nothing.
template <int Item>
constexpr panel_element sp_list(int left, int top, int right, int bottom) {
    return state_panel_element(left, top, right, bottom, spk_list, state_panel_list<Item>, 1024, nullptr);
}
// A choice among the comma-separated items; choosing runs nothing unless
// the source's command says so.
template <int Item>
constexpr panel_element sp_choice(int left, int top, int right, const char* items) {
    return state_panel_element(left, top, right, -1, spk_choice, state_panel_field<Item>, 0, items);
}

}  // namespace ksx
