/*
 * Edits a display format through a panel and writes it back on request. Opening copies the record
 * into h.format_dialog.working; the check box and list box callbacks change that copy, and Ok or
 * Apply passes it to var_format_dialog_apply. The callbacks receive no HLL state, so they find it
 * through the current window's private data. The edited record belongs to someone else and may
 * outlive or precede the dialog's end, so its owner window is looked up again before writing.
 */
#include "hll/var_format_dialog.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "hll/var_format.h"
#include "hll/var_lines.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

namespace {

// Element kinds of the panel language used here.
enum : int32_t {
    pk_label = 0,
    pk_frame = 4,
    pk_check_cb = 8,  // check box whose state a callback gives
    pk_button = 9,
    pk_choice = 19,
    pk_default_button = 35,
};
// Each element is made with this bit and the window's panel mode is set to it; the element that
// ends the list has mode 0.
constexpr uint16_t mode_all = 0x1;
constexpr int32_t choice_capacity = 8;

// What an owner window is marked with after Apply: a full redraw.
constexpr uint32_t owner_redraw_flags = wu_full_redraw | wu_kind_request;

enum dialog_button : int32_t { button_ok = 0, button_apply = 1, button_cancel = 2 };

constexpr const char* dialog_title = "Change Variable Format";

// The HLL state of the dialog the current window is.
hll_state* dialog_hll() {
    // The key is tested before the private data is read, because other windows keep something else
    // there. Callbacks do nothing when this gives null.
    window_record* w = windows().current;
    return w && w->key == var_format_dialog_key && w->priv ? *static_cast<hll_state**>(w->priv) : nullptr;
}

// The offset comes from FIELD, and the result covers one byte, so it suits one-byte fields only.
uint8_t& field_at(hll_state& h, int32_t offset) {
    return reinterpret_cast<uint8_t*>(&h.format_dialog.working)[offset];
}

// A check box: with a query, whether its field is set; else it toggles
// the field. Its command text is never run.
int check_field(const panel_element* e, char*, int, int mode) {
    // The element's value is the offset of its field. Any nonzero byte shows as checked, and
    // toggling gives only 0 or 1: a stored 4 goes to 0 and then to 1.
    hll_state* h = dialog_hll();
    if (!h) return 0;
    uint8_t& f = field_at(*h, e->value);
    if (mode == panel_cb_state) return f ? 1 : 0;
    if (mode == panel_cb_activate) f = f ? 0 : 1;
    return 0;
}

// "OFF" or one digit 0-5: the level; -1 for any other text.
int level_of(const char* text) {
    // "3" gives 3, while "6", "12" and an empty text give -1.
    if (std::strcmp(text, "OFF") == 0) return 0;
    if (text[0] >= '0' && text[0] <= '5' && text[1] == 0) return text[0] - '0';
    return -1;
}

// Expects room for capacity characters plus the ending zero, hence the + 1. Levels of 0 and below
// print as OFF, the text that level_of reads back as 0.
int put_level(char* text, int capacity, int level) {
    return level <= 0 ? std::snprintf(text, size_t(capacity) + 1, "OFF")
                      : std::snprintf(text, size_t(capacity) + 1, "%d", level);
}

// The Open list box: the current level while the edited record has no
// line state of its own or the depth was changed here, else empty.
int open_choice(const panel_element*, char* text, int capacity, int mode) {
    hll_state* h = dialog_hll();
    if (!h) return 0;
    var_format_dialog_state& s = h->format_dialog;
    if (mode == panel_cb_text) {
        // With line state present, one depth need not describe the window, so the box stays empty
        // until a level is picked here.
        if ((s.target && s.target->line_marks) && !s.depth_changed) {
            text[0] = 0;
            return 0;
        }
        return put_level(text, capacity, s.working.open);
    }
    if (mode != panel_cb_activate) return 0;
    const int level = level_of(text);
    // Text that is no level takes back the change mark, so Apply will keep the record's line
    // state.
    if (level < 0) {
        s.depth_changed = false;
        return 0;
    }
    s.working.open = int8_t(level);
    s.depth_changed = true;
    return 0;
}

// Unlike Open, this level has no change mark, since Apply does not drop line state for it. Text
// that is no level leaves the field alone.
int recursive_choice(const panel_element*, char* text, int capacity, int mode) {
    hll_state* h = dialog_hll();
    if (!h) return 0;
    var_display_format& f = h->format_dialog.working;
    if (mode == panel_cb_text) return put_level(text, capacity, f.recursive);
    if (mode != panel_cb_activate) return 0;
    const int level = level_of(text);
    if (level >= 0) f.recursive = int8_t(level);
    return 0;
}

// Two tests cover the three buttons: Ok passes both and so applies and closes, Apply skips the
// closing, and Cancel skips the writing.
int button(const panel_element* e, char*, int, int mode) {
    hll_state* h = dialog_hll();
    if (mode != panel_cb_activate || !h) return 0;
    window_record* w = windows().current;
    if (e->value != button_cancel) var_format_dialog_apply(*h);
    if (e->value != button_apply) win_close(w);
    return 0;
}

#define FIELD(name) int32_t(offsetof(var_display_format, name))

// The field is a byte offset into the display format; left and top are panel cells.
struct check_row {
    const char* label;
    int32_t field;
    const char* command;
    int left, top;
};

// The check boxes by group: columns of 10 cells inside frames of 11.
constexpr check_row check_rows[] = {
    // "  radix"
    {" Decimal ", FIELD(decimal), "setup.v %d", 1, 1},
    {"   Hex   ", FIELD(hex), "setup.v %h", 1, 2},
    {"  BINary ", FIELD(binary), "setup.v %bin", 1, 3},
    {"  Ascii  ", FIELD(ascii), "setup.v %a", 1, 4},
    {"  DUMP   ", FIELD(dump), "setup.v %dump", 1, 5},
    {" SCALED  ", FIELD(scaled), "setup.v %scaled", 1, 6},
    // "  format"
    {" Compact ", FIELD(compact), "setup.v %c", 13, 1},
    {"  Fixed  ", FIELD(fixed), "setup.v %f", 13, 2},
    {"  TREE   ", FIELD(tree), "setup.v %tree", 13, 3},
    // " pointer"
    {" String  ", FIELD(string), "setup.v %s", 25, 1},
    {"WideString", FIELD(widestring), "setup.v %ws", 25, 2},
    {" sYmbol  ", FIELD(symbol), "setup.v %y", 25, 3},
    {"  PDUMP  ", FIELD(pdump), "setup.v %pdump", 25, 4},
    // " display"
    {"  Index  ", FIELD(index), "setup.v %i", 1, 9},
    {"  Type   ", FIELD(type), "setup.v %t", 1, 10},
    {"Location ", FIELD(location), "setup.v %l", 1, 11},
    {"  Name   ", FIELD(name), "setup.v %n", 1, 12},
    {"INherited", FIELD(inherited), "setup.v %in", 13, 9},
    {" HIdden  ", FIELD(hidden), "setup.v %hi", 13, 10},
    {" MEthods ", FIELD(methods), "setup.v %me", 13, 11},
    // "  other"
    {" SPaces  ", FIELD(spaces), "setup.v %sp", 25, 9},
    {"    E    ", FIELD(runtime_access), "setup.v %e", 25, 10},
    {"SpotLight", FIELD(spotlight), "setup.v %sl", 25, 11},
};

#undef FIELD

// Built once into a fixed array: 5 frames, 23 check boxes, 4 list box elements and 3 buttons make
// 35, and the end element takes the 36th place. More than four further elements need a larger
// array, as add does not test the index.
struct element_list {
    panel_element items[40];
    element_list() {
        int n = 0;
        const auto add = [&](const panel_element& e) { items[n++] = e; };
        // Frames: right and bottom are exclusive of the frame's last cell.
        add(panel_element_make(mode_all, 11, 7, 0, 0, pk_frame, nullptr, 0, "  radix"));
        add(panel_element_make(mode_all, 23, 7, 12, 0, pk_frame, nullptr, 0, "  format"));
        add(panel_element_make(mode_all, 35, 7, 24, 0, pk_frame, nullptr, 0, " pointer"));
        add(panel_element_make(mode_all, 23, 13, 0, 8, pk_frame, nullptr, 0, " display"));
        add(panel_element_make(mode_all, 35, 13, 24, 8, pk_frame, nullptr, 0, "  other"));
        // Each box ends 10 cells right of its start, so one at column 13 ends at 23, the right
        // edge given for its frame.
        for (const check_row& c : check_rows) {
            panel_element e =
                panel_element_make(mode_all, c.left + 10, -1, c.left, c.top, pk_check_cb, check_field, c.field, c.label);
            e.command = c.command;
            add(e);
        }
        // The Open and Recursive pairs use the rows left free below the check boxes of their
        // frames, so a new check box there must not take rows 4 and 5, or 5 and 6.
        add(panel_element_make(mode_all, 23, -1, 13, 4, pk_label, nullptr, 0, "   Open   "));
        add(panel_element_make(mode_all, 23, -1, 13, 5, pk_choice, open_choice, choice_capacity, "OFF,1,2,3,4,5,"));
        add(panel_element_make(mode_all, 35, -1, 25, 5, pk_label, nullptr, 0, " Recursive"));
        add(panel_element_make(mode_all, 35, -1, 25, 6, pk_choice, recursive_choice, choice_capacity,
                               "OFF,1,2,3,4,5"));
        add(panel_element_make(mode_all, 11, -1, 0, 14, pk_default_button, button, button_ok, "   Ok    "));
        add(panel_element_make(mode_all, 23, -1, 12, 14, pk_button, button, button_apply, "  Apply  "));
        add(panel_element_make(mode_all, 35, -1, 24, 14, pk_button, button, button_cancel, " Cancel  "));
        // The end element has mode 0, which is how a reader of the list finds its end.
        items[n] = panel_element{};
    }
};

// Compares pointers without reading through w, so it can be asked about a window that has since
// gone.
bool window_open(const window_record* w) {
    if (!w) return false;
    for (const window_record* v : windows().list)
        if (v == w) return true;
    return false;
}

}  // namespace

// The list is built at the first call and then shared. It is static because the window keeps a
// pointer to it.
const panel_element* var_format_dialog_elements() {
    static const element_list list;
    return list.items;
}

window_record* var_format_dialog(hll_state& h, var_display_format* record, window_record* owner) {
    // The loop ends right after closing, since the close may change the list being walked.
    for (window_record* v : windows().list)
        if (v->key == var_format_dialog_key) {
            win_close(v);
            break;
        }
    var_format_dialog_state& s = h.format_dialog;
    // The copy includes the record's line state pointers, but Apply puts the record's own ones
    // back and does not use these.
    s.working = *record;
    s.depth_changed = false;
    s.target = record;
    s.owner = owner;
    // The private data holds just a pointer to the HLL state, which dialog_hll reads back.
    window_record* w = win_open_keyed(wo_panel, 0, 0, 0, 0, sizeof(hll_state*), var_format_dialog_key);
    if (!w) return nullptr;
    *static_cast<hll_state**>(w->priv) = &h;
    w->view.panel_list = var_format_dialog_elements();
    w->view.panel_mode = mode_all;
    // If the owner already has a child, the dialog is not linked to it, yet s.owner still names
    // the window for Apply.
    if (owner) {
        // A child goes when its owner goes; an owner holds one child.
        if (!owner->child) {
            w->owner = owner;
            owner->child = w;
        }
        w->title_override = dialog_title;
    }
    // Measuring comes after the element list and mode are set, as it works from them.
    panel_measure(w);
    win_output_done();
    return w;
}

// Does nothing without a target or once the owner window has gone. The dialog may stay open, so a
// later Apply writes the working copy again.
void var_format_dialog_apply(hll_state& h) {
    var_format_dialog_state& s = h.format_dialog;
    if (!s.target) return;
    // The record of a window that went meanwhile is not written.
    if (s.owner && !window_open(s.owner)) return;
    // Normalises the working copy itself, so an open dialog also shows the implied settings, such
    // as Compact ticked after TREE.
    var_format_normalize(s.working);
    var_display_format& t = *s.target;
    // Taken before the overwrite. The window may have replaced its line state since the dialog
    // opened, so the pointers in the working copy can be stale.
    const var_display_format kept = t;
    t = s.working;
    // The record keeps its own line state.
    t.line_marks = kept.line_marks;
    t.spotlight_table = kept.spotlight_table;
    t.line_types = kept.line_types;
    t.line_capacity = kept.line_capacity;
    // Values above 1 are stored as 4, while 0 and 1 stay as they are: 2 becomes 4.
    if (t.fixed > 1) t.fixed = 4;
    // Runs after the record's own pointers are back, so it releases the state the record really
    // holds; the old line marks would otherwise override the new depth.
    if (s.depth_changed) var_line_state_free(t);
    // With an owner, its window is marked for redraw. Without one, the default record was edited,
    // so the "all" record is derived from it again.
    if (s.owner) s.owner->update_flags |= owner_redraw_flags;
    else var_format_apply_default(h);
}

}  // namespace ksx
