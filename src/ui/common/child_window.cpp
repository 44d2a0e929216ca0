/*
 * Turns the core's window messages into descriptors, sizes, positions and layouts for child
 * windows, and turns keys, mouse actions and menu picks into the codes sent back. child_desc_of
 * builds the descriptor, child_outer_size measures it, and child_place takes that size to find a
 * position; child_layout later divides the client area. The geometry and code functions compute
 * from their arguments, except that child_place advances the caller's cascade offset.
 * child_key_send and system_command change the model in gui_side and raise events, and both return
 * what is left for the caller to do.
 */
#include "ui/common/child_window.h"

#include <algorithm>
#include <cstdlib>

#include "proto/picture.h"
#include "ui/common/gui_side.h"
#include "ui/common/input_events.h"

namespace ksx {

namespace {

// One blank replaces one tab, so the length of the text and the positions in it stay the same.
std::string tabs_to_blanks(std::string t) {
    std::replace(t.begin(), t.end(), '\t', ' ');
    return t;
}

// Rounds up, so a partly covered cell counts: 17 pixels in cells of 8 give 24 / 8 = 3. A zero or
// negative divisor gives 0 instead of a division fault.
int ceil_div(int a, int b) { return b > 0 ? (a + b - 1) / b : 0; }

}  // namespace

// Returns false with d untouched when the window number has no slot in the model. After that d is
// rebuilt from scratch, so nothing of an earlier window survives in it.
bool child_desc_of(const proto::msg_window_create& m, bool mdi, child_desc& d) {
    if (m.window >= proto::model_window_slots) return false;
    d = child_desc{};
    d.index = m.window;
    d.flags = m.flags;
    const bool text = (m.flags & wf_text_mask) != 0;
    // The editor bit counts only when a bit of wf_text_mask is set; without one the window is a
    // dialog whatever else its flags say.
    d.cls = !text ? child_class::dialog : (m.flags & wf_editor) ? child_class::editor : child_class::text;
    // Outside MDI there is no parent to hold the window, so each one is top level and the flag
    // matters only under MDI.
    d.top_level = !mdi || (m.flags & wf_top_level);
    d.show = m.show;
    d.drop_mode = m.kind[0];
    d.scroll = text ? m.scroll : 0;
    // An editor has both bars whatever the message asks for, and none of the page button bits.
    if (d.cls == child_class::editor) d.scroll = sf_hbar | sf_vbar;
    // The two bits are independent: a window may come with a fixed x while child_place still picks
    // its y.
    d.x_given = (m.position & 1) != 0;
    d.y_given = (m.position & 2) != 0;
    d.x = m.x;
    d.y = m.y;
    // Dialogs ignore the cell size of the message. For the others a zero width or height is
    // replaced on its own, so 0 × 20 becomes 8 × 20.
    if (d.cls == child_class::dialog) d.cell = cell_size{8, 20};
    else d.cell = cell_size{m.cell_w ? m.cell_w : 8, m.cell_h ? m.cell_h : 16};
    d.columns = m.columns;
    d.lines = m.lines;
    d.fixed_columns = m.fixed_cols_shown;
    d.fixed_lines = m.fixed_lines_shown;
    // The scale bytes: the fixed columns and lines the core keeps.
    d.hscale = m.fixed_cols != 0;
    d.vscale = m.fixed_lines_less1 != 0;
    d.sub_dialog_lines = text && (m.flags & wf_sub_dialog) ? m.header_height : 0;
    d.button_bar = m.entries != 0 || (d.cls == child_class::editor && (m.flags & wf_editor_bar));
    d.title = tabs_to_blanks(m.title);
    // The icon is either a text or a number from 1 to 89; with other values both fields keep their
    // defaults.
    if (m.icon == proto::create_icon_text) d.icon_text = m.icon_text;
    else if (m.icon >= 1 && m.icon <= 89) d.icon = m.icon;
    return true;
}

// Icon numbers start at 1 while icon_name counts from 0, hence the minus one. A number beyond
// window_icon_count falls through to the icon text.
std::string child_icon_text(const child_desc& d) {
    if (d.icon >= 1 && d.icon <= proto::window_icon_count) return std::string(":") + proto::icon_name(d.icon - 1);
    return d.icon_text;
}

// Without sub-dialog lines the height is 0, border included. Otherwise 3 lines of 16 with a border
// of 2 take 48 + 4 + 1 = 53 pixels.
int child_sub_dialog_height(const child_desc& d, const child_metrics& m) {
    if (!d.sub_dialog_lines) return 0;
    return d.sub_dialog_lines * d.cell.height + 2 * m.dialog_border + 1;
}

// Adds everything around the cells: frame, caption, sub-dialog and button bar, then either the
// dialog border or the client edge with the scroll bars. 80 × 25 cells of 8 × 16 start from 640 ×
// 400. A part added to child_layout has to be added here too, or the data area loses that space.
pixel_size child_outer_size(const child_desc& d, const child_metrics& m) {
    int w = d.columns * d.cell.width + 2 * m.frame_w;
    int h = d.lines * d.cell.height + 2 * m.frame_h + m.caption_h + child_sub_dialog_height(d, m);
    if (d.button_bar) h += m.button_bar_h;
    if (d.cls == child_class::dialog) {
        w += 2 * m.dialog_border;
        h += 2 * m.dialog_border;
    } else {
        w += 2 * m.client_edge;
        h += 2 * m.client_edge;
        if (d.scroll & sf_vbar) w += m.scroll_w;
        if (d.scroll & sf_hbar) h += m.scroll_h;
    }
    return {w, h};
}

// Text and editor windows without wf_centred cascade; dialogs and centred windows are centred in
// the coordinates not given. A cascaded window is also pulled back when its given coordinates make
// it stick out at the right or bottom: width 400 at x 700 in an area of 1000 from 0 moves to 600.
// The std::max keeps a window larger than the area at the area's origin.
area_rect child_place(cascade_state& c, const child_desc& d, pixel_size outer, area_rect area, bool mdi_child,
                      area_rect frame, pixel_size screen) {
    area_rect r{d.x, d.y, outer.width, outer.height};
    const bool cascade = d.cls != child_class::dialog && !(d.flags & wf_centred);
    if (cascade) {
        // One offset serves both coordinates and grows by 10 for each one chosen. From offset 0,
        // with neither given, the first window gets 0 and 10, the next 20 and 30.
        if (!d.x_given) {
            if (c.offset > 500 || c.offset + outer.width > area.width) c.offset = 0;
            r.x = area.x + c.offset;
            // A top-level window lines up with the frame while the frame is in the left half of
            // the screen, and otherwise starts 20 pixels in.
            if (!mdi_child) r.x += frame.x < screen.width / 2 ? frame.x : 20;
            c.offset += 10;
        }
        if (!d.y_given) {
            // Vertically only the offset modulo 100 counts, so 110 places the window 10 pixels
            // down and the cascade climbs back up while x goes on. A reset here also restarts x
            // for the next window.
            if (c.offset > 500 || c.offset % 100 + outer.height > area.height) c.offset = 0;
            r.y = area.y + c.offset % 100;
            // With the frame in the top third of the screen the window goes 30 pixels below it, so
            // that the frame stays uncovered.
            if (!mdi_child) r.y += frame.y < screen.height / 3 ? frame.y + frame.height + 30 : 20;
            c.offset += 10;
        }
        // Back inside the area when it sticks out.
        if (r.x + r.width > area.x + area.width) r.x = std::max(area.x, area.x + area.width - r.width);
        if (r.y + r.height > area.y + area.height) r.y = std::max(area.y, area.y + area.height - r.height);
        return r;
    }
    // Centred in each coordinate not given; larger than the area: the
    // area's size at its origin.
    if (!d.x_given) {
        // Only the coordinate being centred is cut to the area; a given one keeps its full size.
        // Width 600 in an area of 800 starts 100 pixels in.
        if (r.width > area.width) {
            r.width = area.width;
            r.x = area.x;
        } else {
            r.x = area.x + (area.width - r.width) / 2;
        }
    }
    if (!d.y_given) {
        if (r.height > area.height) {
            r.height = area.height;
            r.y = area.y;
        } else {
            r.y = area.y + (area.height - r.height) / 2;
        }
    }
    return r;
}

// --- layout -----------------------------------------------------------------------

child_layout_out child_layout(const child_layout_in& in, const child_metrics& m) {
    // The strips at the top are stacked first, then the bars take the bottom and right edges, and
    // the data area gets the rest. Rectangles of absent parts keep their default.
    child_layout_out o;
    const int w = in.client.width, h = in.client.height;
    int y = 0;
    if (in.sub_dialog_h) o.sub_dialog = {0, y, w, in.sub_dialog_h};
    y += in.sub_dialog_h;
    if (in.button_bar_h) o.button_bar = {0, y, w, in.button_bar_h};
    y += in.button_bar_h;
    const bool hrow = in.text && (in.scroll & sf_hbar), vcol = in.text && (in.scroll & sf_vbar);
    // In a client area too short for its strips the bottom stops at y, so the data height becomes
    // 0 rather than negative.
    const int bottom = std::max(y, hrow ? h - m.scroll_h : h);
    const int right = std::max(0, vcol ? w - m.scroll_w : w);
    if (hrow) {
        int x = 0;
        if (in.hscale) {
            // The scale is never narrower than the split handle, even with no header width.
            const int sw = std::max(in.header_w, m.split_size);
            o.hscale = {x, bottom, sw, m.scroll_h};
            x += sw;
            o.hsplit = {x, bottom, m.split_size, m.scroll_h};
            x += m.split_size;
        }
        if (in.scroll & sf_hbuttons) {
            o.hpage_less = {x, bottom, m.scroll_button, m.scroll_h};
            o.hdrag = {x + m.scroll_button, bottom, m.scroll_button, m.scroll_h};
            o.hpage_more = {x + 2 * m.scroll_button, bottom, m.scroll_button, m.scroll_h};
            x += 3 * m.scroll_button;
        }
        // The bar takes what the scale, split handle and buttons leave up to the right edge, and
        // shrinks to 0 when they use it all.
        o.hscroll = {x, bottom, std::max(0, right - x), m.scroll_h};
    }
    if (vcol) {
        // The column starts below the sub-dialog and button bar and ends above the horizontal bar,
        // unlike the row, which starts at x 0.
        int vy = y;
        if (in.vscale) {
            const int sh = std::max(in.header_h, m.split_size);
            o.vscale = {right, vy, m.scroll_w, sh};
            vy += sh;
            o.vsplit = {right, vy, m.scroll_w, m.split_size};
            vy += m.split_size;
        }
        if (in.scroll & sf_vbuttons) {
            o.vpage_less = {right, vy, m.scroll_w, m.scroll_button};
            o.vdrag = {right, vy + m.scroll_button, m.scroll_w, m.scroll_button};
            o.vpage_more = {right, vy + 2 * m.scroll_button, m.scroll_w, m.scroll_button};
            vy += 3 * m.scroll_button;
        }
        o.vscroll = {right, vy, m.scroll_w, std::max(0, bottom - vy)};
    }
    // The corner belongs to neither bar and exists only when both are there.
    if (hrow && vcol) o.size_box = {right, bottom, m.scroll_w, m.scroll_h};
    // The header cells are not taken off: the data area includes the fixed columns and lines.
    o.data = {0, y, right, std::max(0, bottom - y)};
    return o;
}

// Rounds the part beyond the fixed pixels to the nearest whole cell, with at least one cell left.
// Client width 645 with 20 fixed and cells of 8: 625 becomes 78 × 8 = 624, so the result is 644. A
// cell size of 0 or less leaves the value as it is.
pixel_size child_snap(pixel_size client, pixel_size fixed, cell_size cell) {
    auto snap = [](int v, int unit) {
        if (unit <= 0) return v;
        return std::max(unit, (v + unit / 2) / unit * unit);
    };
    return {snap(client.width - fixed.width, cell.width) + fixed.width,
            snap(client.height - fixed.height, cell.height) + fixed.height};
}

// Counts cells that show only in part: 100 pixels of 16-pixel lines are 7 lines. Negative sizes
// count as 0.
pixel_size cells_of(pixel_size data, cell_size cell) {
    return {ceil_div(std::max(0, data.width), cell.width), ceil_div(std::max(0, data.height), cell.height)};
}

// The start is rounded down and the end up, and the end is exclusive: x 10 and width 10 in cells
// of 8 give columns 1 to 3, so 1 and 2 are painted. The end is not limited to the window's own
// columns and lines.
cell_span repaint_cells(area_rect p, cell_size cell) {
    if (cell.width <= 0 || cell.height <= 0) return {};
    return {std::max(0, p.x) / cell.width, std::max(0, p.y) / cell.height, ceil_div(p.x + p.width, cell.width),
            ceil_div(p.y + p.height, cell.height)};
}

// --- keys and the mouse ---------------------------------------------------------

namespace {

// Scroll codes of a key alone and with Ctrl. In the table the Ctrl code is the plain one plus 16,
// except that End and Home share the Ctrl codes of page down and page up.
struct key_scroll {
    child_key key;
    uint16_t plain, ctrl;
};
constexpr key_scroll key_scrolls[] = {
    {child_key::page_up, 104, 120}, {child_key::page_down, 98, 114}, {child_key::end, 113, 114},
    {child_key::home, 116, 120},    {child_key::left, 84, 100},      {child_key::up, 88, 104},
    {child_key::right, 81, 97},     {child_key::down, 82, 98},
};

}  // namespace

// Decides only and changes nothing, so the order of the tests is the rule: special keys, then the
// scroll table, then characters. A scroll key therefore scrolls even in a window that takes typed
// characters.
key_action child_key_action(child_key k, bool ctrl, bool alt, uint16_t ch, uint16_t flags, bool help_pick,
                            bool no_escape) {
    switch (k) {
        case child_key::pause: return {key_effect::focus_command, 0};
        case child_key::escape:
            // Leaving help comes first, so Escape in help mode never closes the window. After that
            // it closes, unless the window has its own keys or no_escape is set; then it can only
            // arrive as character 27.
            if (help_pick) return {key_effect::leave_help, 0};
            if (!(flags & wf_own_keys) && !no_escape) return {key_effect::close, 0};
            if (flags & wf_typed_chars) return {key_effect::input, uint16_t(wi_char + 27)};
            return {};
        case child_key::del: return {key_effect::input, wi_clear};
        default: break;
    }
    for (const key_scroll& s : key_scrolls)
        if (s.key == k) return {key_effect::scroll, ctrl ? s.ctrl : s.plain};
    // Enter may arrive without a character; it then counts as 13, or the next test would drop it.
    if (k == child_key::enter && !ch) ch = 13;
    if (!ch) return {};
    // Tested before Alt, so a window with typed characters gets Alt combinations too. The mask
    // keeps the sum within the 256 codes from wi_char.
    if (flags & wf_typed_chars) return {key_effect::input, uint16_t(wi_char + (ch & 0xFF))};
    if (alt) return {};
    // Of the control characters only 13 reaches the command line; 127 is kept out as well.
    if (ch == 13 || (ch >= 32 && ch != 127)) return {key_effect::type_command, ch};
    return {};
}

// Carries out the effects that concern the model and the core. focus_command and type_command are
// only returned, for the caller to act on. A window number outside the slots is treated as having
// no flags.
key_action child_key_send(gui_side& s, int window, child_key k, bool ctrl, bool alt, uint16_t ch) {
    const uint16_t flags = window >= 0 && window < proto::model_window_slots ? s.model.windows[window].desc.flags : 0;
    const key_action a = child_key_action(k, ctrl, alt, ch, flags, s.help_pick_mode, s.settings.no_escape);
    switch (a.effect) {
        case key_effect::leave_help:
            // The mode is kept in both gui_side and the model, so both are cleared, and before the
            // cursor is worked out again.
            s.help_pick_mode = false;
            s.model.help_pick = false;
            gui_cursor_update(s);
            s.host.busy_changed(s);
            break;
        case key_effect::close: event_close(s, window); break;
        case key_effect::scroll: event_scroll(s, window, a.code, 0); break;
        case key_effect::input: event_window_input(s, window, a.code, 0, 0); break;
        default: break;
    }
    return a;
}

// Names are matched exactly, case included; anything else must be a single character. "Ctrl+A"
// gives 'A' & 0x1F = 1, while a named key keeps its character under Ctrl. On false, ctrl has
// already been set but k and ch are untouched.
bool child_key_named(const std::string& name_in, child_key& k, bool& ctrl, uint16_t& ch) {
    std::string name = name_in;
    ctrl = name.rfind("Ctrl+", 0) == 0;
    if (ctrl) name = name.substr(5);
    static constexpr struct {
        const char* name;
        child_key key;
        uint16_t ch;
    } names[] = {
        {"Home", child_key::home, 0},   {"End", child_key::end, 0},       {"PgUp", child_key::page_up, 0},
        {"PgDn", child_key::page_down, 0}, {"Left", child_key::left, 0},  {"Right", child_key::right, 0},
        {"Up", child_key::up, 0},       {"Down", child_key::down, 0},     {"Esc", child_key::escape, 27},
        {"Del", child_key::del, 0},     {"Enter", child_key::enter, 13},  {"Pause", child_key::pause, 0},
    };
    for (const auto& n : names) {
        if (name != n.name) continue;
        k = n.key;
        ch = n.ch;
        return true;
    }
    if (name.size() != 1) return false;
    k = child_key::other;
    ch = uint8_t(name[0]);
    if (ctrl) ch &= 0x1F;
    return true;
}

// Help mode changes only the left press. A kind that is neither press nor release counts as a
// double click, which the right button answers with 0, no code.
uint16_t data_mouse_code(mouse_button b, mouse_kind k, bool help_pick) {
    switch (b) {
        case mouse_button::left:
            if (k == mouse_kind::press) return help_pick ? wi_help_pick : wi_left_down;
            return k == mouse_kind::release ? wi_left_up : wi_left_double;
        case mouse_button::right:
            // The context menu is asked for when the right button is let go.
            if (k == mouse_kind::press) return wi_right_down;
            return k == mouse_kind::release ? wi_context : 0;
        case mouse_button::middle:
            if (k == mouse_kind::press) return wi_middle_down;
            return k == mouse_kind::release ? wi_middle_up : wi_middle_double;
    }
    return 0;
}

uint16_t bar_scroll_code(bool horizontal, bar_action a) {
    using namespace proto;
    // In the order of bar_action: a line, a page, the thumb let go and
    // dragged, the far ends.
    static constexpr uint16_t h[] = {scroll_left,        scroll_right,   scroll_page | scroll_left,
                                     scroll_page | scroll_right,         scroll_thumb_end_h,
                                     scroll_thumb_h,     scroll_far | scroll_left,
                                     scroll_far | scroll_right};
    static constexpr uint16_t v[] = {scroll_up,          scroll_down,    scroll_page | scroll_up,
                                     scroll_page | scroll_down,          scroll_thumb_end_v,
                                     scroll_thumb_v,     scroll_far | scroll_up,
                                     scroll_far | scroll_down};
    // The action is used as an index without a check, so a change to bar_action needs the same
    // change in both tables.
    return (horizontal ? h : v)[int(a)];
}

// Gives the same codes as the page actions of bar_scroll_code, so the core sees no difference
// between button and bar. Other controls give 0.
uint16_t page_button_code(int control) {
    switch (control) {
        case ctl_hpage_less: return proto::scroll_page | proto::scroll_left;
        case ctl_hpage_more: return proto::scroll_page | proto::scroll_right;
        case ctl_vpage_less: return proto::scroll_page | proto::scroll_up;
        case ctl_vpage_more: return proto::scroll_page | proto::scroll_down;
        default: return 0;
    }
}

// The larger movement of this step decides, and a tie goes along the bar. Across, the distance
// since the press is reported; along, just the step. For a horizontal handle, steps of 2 and -5
// with dy_press -12 give drag_h_cross and -12. No movement gives the empty result.
drag_move drag_handle_move(bool horizontal, int dx_step, int dy_step, int dx_press, int dy_press) {
    const int along = horizontal ? dx_step : dy_step, across = horizontal ? dy_step : dx_step;
    if (std::abs(across) > std::abs(along))
        return {horizontal ? drag_h_cross : drag_v_cross, horizontal ? dy_press : dx_press};
    if (along == 0) return {};
    return {horizontal ? drag_h_step : drag_v_step, along};
}

// Cells count from 1, and 0 means no split: with cells of 8, position 7 gives 1 and position 17
// gives 3.
int split_cell(int pos, int cell) { return pos <= 0 || cell <= 0 ? 0 : pos / cell + 1; }
// The header is taken off first, so a click inside it gives 0. With a header of 40 and cells of 8,
// x 57 is column 3.
int tab_column(int x, int header_w, int cell_w) { return split_cell(x - header_w, cell_w); }

// --- the system menu ---------------------------------------------------------------

const system_entry system_entries[] = {
    {sys_separator, "", false, 0},
    {sys_command_line, "Command &Line", false, 121},
    {sys_reset_position, "Reset Position", true, 113},
    {sys_freeze, "&Freeze", true, 122},
    {sys_freeze_parameter, "Freeze Parameter", true, 129},
    {sys_transparent, "Transparent", false, 126},
    {sys_page_popup, "Window Page", false, 0},
    {sys_separator, "", true, 0},
    {sys_font_small, "Small Font", true, 124},
    {sys_font_medium, "Medium Font", true, 124},
    {sys_font_large, "Large Font", true, 124},
    {sys_separator, "", true, 0},
    {sys_print, "&Print", true, 123},
    {sys_print_all, "Print all", true, 131},
    {sys_clipboard, "To Clipboard", true, 125},
    {sys_separator, "", false, 0},
    {sys_store_command, "Store Command", false, 130},
};
const int system_entry_count = int(sizeof system_entries / sizeof system_entries[0]);

// The separators around the text-only groups are text-only themselves, so a dialog's shorter menu
// has no two separators in a row.
std::vector<system_entry> system_menu_of(child_class c) {
    std::vector<system_entry> out;
    for (const system_entry& e : system_entries)
        if (!e.text_only || c != child_class::dialog) out.push_back(e);
    return out;
}

// The test for a positive id keeps such entries as separators from matching. 0 means no help,
// which also holds for the page popup and for ids outside the table.
uint8_t system_help_code(int id) {
    for (const system_entry& e : system_entries)
        if (e.id == id && e.id > 0) return e.help;
    return 0;
}

// These kinds index the model's font_cells and are not in menu order: medium, like any other id,
// is 0.
uint8_t system_font_kind(int id) {
    switch (id) {
        case sys_font_small: return 1;
        case sys_font_large: return 2;
        default: return 0;
    }
}

// A width or height of 0 in the model falls back to 8 or 16, each on its own.
cell_size system_font_cell(const gui_side& s, int id) {
    const uint8_t* c = s.model.font_cells[system_font_kind(id)];
    return {c[0] ? c[0] : 8, c[1] ? c[1] : 16};
}

system_effect system_command(gui_side& s, int index, child_class c, int id, int x, int y) {
    // In help mode an entry with a help code is explained instead of run. One without a code goes
    // on and runs as usual. The mode itself is not ended here.
    if (s.help_pick_mode) {
        if (const uint8_t help = system_help_code(id)) {
            event_help_command(s, help);
            return system_effect::none;
        }
    }
    auto command = [&](int16_t code) { event_window_command(s, index, code); };
    switch (id) {
        case sys_command_line:
            // The position is sent before command 0, so the core gets the coordinates ahead of the
            // command.
            event_window_moved(s, index, x, y);
            command(0);
            return system_effect::focus_command;
        case sys_freeze: command(-1); return system_effect::none;
        case sys_print: command(-2); return system_effect::none;
        case sys_font_small:
        case sys_font_medium:
        case sys_font_large: {
            // The window is drawn with the font's cells from now on; the
            // core keeps the kind with the window.
            if (index >= 0 && index < proto::model_window_slots) {
                // Kind and cell size change together, because later painting and sizing read the
                // cells from the descriptor. The command below is sent even when the index has no
                // slot.
                proto::model_window& w = s.model.windows[index];
                const cell_size cell = system_font_cell(s, id);
                w.font = system_font_kind(id);
                w.desc.cell_w = uint8_t(cell.width);
                w.desc.cell_h = uint8_t(cell.height);
            }
            // The small font sends 253 and the others less by the distance of their id, so the
            // order of the font ids is part of the protocol.
            command(int16_t(253 - (id - sys_font_small)));
            return system_effect::font;
        }
        case sys_clipboard:
            // Nothing is sent for an editor; the caller does the copying.
            if (c == child_class::editor) return system_effect::editor_clipboard;
            command(-6);
            return system_effect::none;
        case sys_transparent: command(-7); return system_effect::none;
        case sys_reset_position:
            if (c == child_class::text) event_find(s, index, 8, "", "");
            return system_effect::none;
        case sys_freeze_parameter: command(-8); return system_effect::none;
        case sys_store_command: command(-9); return system_effect::none;
        case sys_print_all: command(-10); return system_effect::none;
        default: break;
    }
    if (id >= sys_page_first && id <= sys_page_last) {
        // The code falls as the page id rises, so the page ids must stay consecutive.
        command(int16_t(224 - id));
        return system_effect::focus_command;
    }
    return system_effect::none;
}

// --- updates --------------------------------------------------------------------------

bar_state scroll_bar_of_model(const proto::model_scroll& b) {
    bar_state st;
    // A bar the model does not know, or one with bit 0x80, gets the default state.
    if (!b.known || (b.code & 0x80)) return st;
    // With bit 0x40 the model's numbers are ignored, and the total keeps its default.
    if (b.code & 0x40) {
        st.page = 333;
        st.position = 333;
    } else {
        st.total = b.total;
        st.page = b.page;
        st.position = b.position;
    }
    // The bar works only when there is more than one page shows: total 100 with page 25 is
    // enabled, with page 100 it is not.
    st.enabled = st.total > st.page && st.page >= 0;
    return st;
}

// The text is cut to 1023 characters before brackets are added. Present brackets are not doubled,
// and without cap_brackets they are removed: "[Main]" becomes "Main". The size test keeps a lone
// "[" from making size() - 2 wrap around.
std::string caption_shown(const std::string& current_in, uint8_t flags) {
    std::string current = tabs_to_blanks(current_in.substr(0, 1023));
    if (flags & cap_brackets) {
        if (!current.empty() && current[0] == '[') return current;
        return "[" + current + "]";
    }
    if (!current.empty() && current[0] == '[') return current.size() >= 2 ? current.substr(1, current.size() - 2) : "";
    return current;
}

std::vector<bar_item> button_bar_items(const std::vector<proto::button_record>& records, const bar_metrics_in& m) {
    std::vector<bar_item> out;
    // x is where the next label or button goes, next_free where a text field goes. position
    // numbers the buttons alone, so other records leave no gaps in it.
    int x = 0, next_free = 0, position = 0;
    for (const proto::button_record& r : records) {
        // The low seven bits are the kind, the top bit marks the item as disabled.
        const int kind = r.kind & 0x7F;
        const bool disabled = (r.kind & 0x80) != 0;
        if (kind == 3) {
            // One record makes two items, a label and an edit field ten cells wide. "Name:" in
            // cells of 8 gives a 40-pixel label, a field from 40 to 120, and 130 as the next x.
            const int lw = int(r.text.size()) * m.dialog_cell_w;
            out.push_back({bar_item_kind::label, 0, {x, 2, lw, m.button_h - 4}, r.text, disabled, false});
            const area_rect e{x + lw, 0, 10 * m.dialog_cell_w, m.button_h};
            out.push_back({bar_item_kind::edit, 0, e, "", disabled, false});
            x = next_free = e.x + e.width + 10;
            continue;
        }
        if (kind == 4 || kind == 5) {
            out.push_back({bar_item_kind::text_field, 0, {next_free, 2, 500, m.button_h - 4}, r.text, disabled, kind == 5});
            continue;
        }
        // Kinds 6 and 7 are a third and two thirds of a button: of 90 pixels, 30 and 60.
        const int bw = kind == 6 ? m.button_w / 3 : kind == 7 ? 2 * m.button_w / 3 : m.button_w;
        out.push_back({bar_item_kind::button, position++, {x, 0, bw, m.button_h}, r.text, disabled, false});
        x += bw;
    }
    return out;
}

uint16_t bar_item_code(int control_id) { return uint16_t(control_id + bar_item_base); }

// A leading bracket part is split off: "[F1]Help" gives " Help" and "F1". A doubled bracket stands
// for a literal one, so "[[x" gives "[x"; it must be tested first, or it would be taken for a
// bracket part. Without a closing bracket the first part is one blank.
button_face button_face_of(const std::string& text) {
    if (text.size() >= 2 && text[0] == '[' && text[1] == '[') return {text.substr(1), ""};
    if (!text.empty() && text[0] == '[') {
        const size_t end = text.find(']');
        if (end == std::string::npos) return {" ", text.substr(1)};
        return {" " + text.substr(end + 1), text.substr(1, end - 1)};
    }
    return {text, ""};
}

// Width 0 means up to the right edge of the data: column 10 in cells of 8 with 640 pixels gives x
// 80 and width 560.
area_rect edit_field_rect(int column, int line, int width, cell_size cell, int data_width) {
    const int x = column * cell.width;
    return {x, line * cell.height, width ? width * cell.width : std::max(0, data_width - x), cell.height};
}

// Rises with the cell height, with 1 for normal; these are not the numbers of system_font_kind,
// where 0 is medium.
int edit_field_font(int cell_h, int normal_h) { return cell_h < normal_h ? 0 : cell_h == normal_h ? 1 : 2; }

// Leaves out frame and caption, which child_outer_size includes; bars_above is already in pixels.
pixel_size show_size(int columns, int lines, cell_size cell, bool hbar, bool vbar, int bars_above,
                     const child_metrics& m) {
    return {columns * cell.width + (vbar ? m.scroll_w : 0) + 2 * m.client_edge,
            lines * cell.height + (hbar ? m.scroll_h : 0) + bars_above + 2 * m.client_edge};
}

// Columns count from 1, as in tab_column. The mark lies in the last header line and is one pixel
// short, leaving the header's bottom row free. Column 3 with a 40 × 32 header and cells of 8 × 16
// gives x 56, y 16, size 8 × 15.
area_rect tab_mark_rect(int column, int header_w, int header_h, cell_size cell) {
    return {header_w + (column - 1) * cell.width, header_h - cell.height, cell.width, cell.height - 1};
}

// The corners may come in either order and both belong to the area, hence the plus one: columns 5
// and 3 in cells of 8 give x 24 and width 24.
area_rect tip_rect(const proto::msg_edit_state& t, cell_size cell) {
    const int left = std::min(t.start_col, t.end_col), right = std::max(t.start_col, t.end_col);
    const int top = std::min(t.start_line, t.end_line), bottom = std::max(t.start_line, t.end_line);
    return {left * cell.width, top * cell.height, (right + 1 - left) * cell.width, (bottom + 1 - top) * cell.height};
}

}  // namespace ksx
