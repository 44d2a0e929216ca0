/*
 * Runs panel windows whose elements read settings and issue commands through the functions of a
 * state_panel_source. A draw makes its window current and refreshes the source, and the element
 * callbacks then find their view through the current window and answer according to the mode asked
 * for. On activation, radios, check boxes, buttons and fields complete the command in the text
 * buffer and return 1 if it is to run. The marks of lists live outside the windows, in a map keyed
 * by the view's address and the item number.
 */
#include "cli/state_panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "cli/panel_dialog.h"
#include "screen/window.h"

namespace ksx {

namespace {

// Marks the windows of this family (their private data is a view).
constexpr int32_t state_panel_key = 0x54535050;  // "TSPP"

bool greyed(const state_panel_view& v, int item) { return v.source->greyed && v.source->greyed(v, item); }

int greyed_state(const state_panel_view& v, int item) { return greyed(v, item) ? state_panel_greyed : 0; }

// The marked entries of each list, by the view of its window and the
// list's item. A window opened over the same storage starts without marks.
std::map<std::pair<const state_panel_view*, int>, std::vector<std::string>>& marks() {
    static std::map<std::pair<const state_panel_view*, int>, std::vector<std::string>> m;
    return m;
}

// Completes the command of an activation; false runs nothing.
bool complete(const state_panel_view& v, const panel_element* e, int item, char* text, int capacity) {
    // A source with a command function decides alone, even for an element that has no command of
    // its own.
    if (v.source->command) return v.source->command(v, e, item, text, capacity);
    return e->command != nullptr;
}

int draw(window_record* w) {
    state_panel_view& v = *static_cast<state_panel_view*>(w->priv);
    // The callbacks find the view through the current window.
    windows().current = w;
    if (v.source->refresh) v.source->refresh(v);
    return panel_on_draw(w);
}

}  // namespace

state_panel_view* state_panel_current() {
    window_record* w = windows().current;
    // The key is checked before the cast because the private data of other windows is not a
    // state_panel_view.
    if (!w || w->key != state_panel_key || !w->priv) return nullptr;
    return static_cast<state_panel_view*>(w->priv);
}

window_record* state_panel_open(const panel_element* elements, const state_panel_view& view, const char* title,
                                int32_t mode) {
    window_record* w = win_open(wo_panel, 0, 0, 0, 0, sizeof(state_panel_view));
    if (!w) return nullptr;
    // Several windows of the family may be open at once: the key only
    // marks what the private data is.
    w->key = state_panel_key;
    // Marks are dropped here and not when a window closes, so those left by an earlier window at
    // this address have to go now.
    std::erase_if(marks(), [&](const auto& m) { return m.first.first == w->priv; });
    *static_cast<state_panel_view*>(w->priv) = view;
    if (title) w->title_override = title;
    w->view.panel_list = elements;
    w->view.panel_mode = mode;
    w->on_draw = draw;
    w->update_flags |= wu_live;
    // The view, list and mode are stored by now; panel_measure gets nothing but the window to work
    // from.
    panel_measure(w);
    win_output_done();
    return w;
}

std::vector<std::string> state_panel_marked(const state_panel_view& v, int item) {
    // The lookup goes by the address of v, so a copy of the view finds no marks: pass the one in
    // the window's private data.
    const auto found = marks().find({&v, item});
    if (found == marks().end()) return {};
    std::vector<std::string> out;
    // Walking the list and not the marks gives the list's order: with "C" and "A" marked in
    // "A,B,C" the result is A, C. If the list becomes "B,C", only C is returned, and A stays
    // unmarked even if it comes back later.
    for (const std::string& entry : listcfg_items(v.source->text(v, item)))
        if (std::find(found->second.begin(), found->second.end(), entry) != found->second.end()) out.push_back(entry);
    // An entry that left the list is unmarked for good: the screen side no
    // longer shows it selected.
    found->second = out;
    return out;
}

void state_panel_mark(const state_panel_view& v, int item, const std::string& names) {
    const std::vector<std::string> entries = listcfg_items(v.source->text(v, item));
    std::vector<std::string> kept;
    for (const std::string& name : listcfg_items(names))
        if (std::find(entries.begin(), entries.end(), name) != entries.end()) kept.push_back(name);
    // The old marks are replaced as a whole, so an empty names, or one that matches no entry,
    // clears them.
    marks()[{&v, item}] = std::move(kept);
}

int state_panel_fill(uint64_t used, uint64_t size) {
    // Tested before size, so 0 of 0 is empty while any use of a buffer of size 0 shows as full.
    if (used == 0) return 0;
    if (size == 0 || used >= size) return 200;
    // The division rounds down: of 1000, 500 gives 100 and 999 gives 199, while 1 gives 0 and is
    // lifted to 1 below.
    uint64_t v = used * 200 / size;
    if (v < 1) v = 1;
    if (v > 199) v = 199;
    return int(v);
}

int state_panel_radio_of(int item, const panel_element* e, char* text, int capacity, int mode) {
    state_panel_view* v = state_panel_current();
    if (!v) return 0;
    // Bit 0 says on and state_panel_greyed is bit 1, so a chosen radio that is greyed answers 3.
    if (mode == panel_cb_state) return (v->source->value(*v, item) == e->value ? 1 : 0) | greyed_state(*v, item);
    if (mode != panel_cb_activate) return 0;
    return complete(*v, e, item, text, capacity) ? 1 : 0;
}

int state_panel_check_of(int item, const panel_element* e, char* text, int capacity, int mode) {
    state_panel_view* v = state_panel_current();
    if (!v) return 0;
    // Read before the command is completed; the suffix below asks for the opposite of this state.
    const bool on = v->source->value(*v, item) != 0;
    if (mode == panel_cb_state) return (on ? 1 : 0) | greyed_state(*v, item);
    if (mode != panel_cb_activate || !text) return 0;
    if (!complete(*v, e, item, text, capacity)) return 0;
    const size_t used = std::strlen(text);
    // Room is required for the longer suffix, " OFF", in either case. With capacity 20 a command
    // of 16 characters still fits, while one of 17 runs nothing rather than a cut command.
    if (used + 4 > size_t(capacity)) return 0;
    std::snprintf(text + used, size_t(capacity) + 1 - used, "%s", on ? " OFF" : " ON");
    return 1;
}

int state_panel_button_of(int item, const panel_element* e, char* text, int capacity, int mode) {
    state_panel_view* v = state_panel_current();
    if (!v) return 0;
    if (mode == panel_cb_state) return greyed_state(*v, item);
    if (mode != panel_cb_activate) return 0;
    return complete(*v, e, item, text, capacity) ? 1 : 0;
}

int state_panel_field_of(int item, const panel_element* e, char* text, int capacity, int mode) {
    state_panel_view* v = state_panel_current();
    if (!v) return 0;
    // The result depends on the mode: state bits, the length of the text copied, or whether a
    // command is to run.
    switch (mode) {
        case panel_cb_state: return greyed_state(*v, item);
        case panel_cb_text: return panel_copy_text(text, capacity, v->source->text(*v, item));
        case panel_cb_activate: return complete(*v, e, item, text, capacity) ? 1 : 0;
        default: return 0;
    }
}

int state_panel_list_of(int item, const panel_element*, char* text, int capacity, int mode) {
    state_panel_view* v = state_panel_current();
    if (!v) return 0;
    switch (mode) {
        case panel_cb_state: return greyed_state(*v, item);
        case panel_cb_proposals: return panel_copy_text(text, capacity, v->source->text(*v, item));
        case panel_cb_text: {
            // The selection: the marked entries.
            std::string marked;
            // Asking for the selection also prunes it, since state_panel_marked forgets entries
            // that have left the list.
            for (const std::string& m : state_panel_marked(*v, item)) marked += (marked.empty() ? "" : ",") + m;
            return panel_copy_text(text, capacity, marked);
        }
        case panel_cb_activate:
            // A null text or a greyed list leaves the marks as they are, but an empty text clears
            // them.
            if (text && !greyed(*v, item)) state_panel_mark(*v, item, text);
            return 0;
        default: return 0;
    }
}

int state_panel_bar_of(int item, const panel_element*, char* text, int capacity, int mode) {
    state_panel_view* v = state_panel_current();
    if (!v) return 0;
    if (mode == panel_cb_state) return greyed_state(*v, item);
    if (mode != panel_cb_text || !text || capacity < 2) return 0;
    const int fill = v->source->bar ? v->source->bar(*v, item) : 0;
    // The fill goes out as two raw bytes and not as digits: 150 becomes the bytes 0 and 150. The
    // reader has to go by the returned length, since the leading 0 would end a C string, and take
    // the second byte as unsigned.
    text[0] = 0;
    text[1] = char(uint8_t(fill < 0 ? 0 : fill > 200 ? 200 : fill));
    return 2;
}

}  // namespace ksx
