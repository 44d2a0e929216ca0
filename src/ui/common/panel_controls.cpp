/*
 * Answers a view's questions about panel controls with pure functions that keep no state. An
 * element code is looked up in a table, and the resulting family and traits then steer the
 * placement on the grid and the modified-text rule. The other functions take apart or build the
 * texts exchanged with the core: item lists, selections, drag orders, edit reports and button
 * faces. Bar values are turned into pixel spans here as well.
 */
#include "ui/common/panel_controls.h"

#include <algorithm>

namespace ksx {

namespace {

// Rows are found by comparing code, not by position, so their order in the table carries no
// meaning.
struct kind_row {
    uint8_t code;
    panel_kind kind;
};
// One row per element code of message 49.
constexpr kind_row kind_table[] = {
    {1, {panel_family::check, panel_id_button, pc_wide}},
    {2, {panel_family::radio, panel_id_button, pc_wide}},
    {3, {panel_family::button, panel_id_button, 0}},
    {4, {panel_family::frame, panel_id_static, 0}},
    {5, {panel_family::caption, panel_id_static, 0}},
    {6, {panel_family::edit, panel_id_edit, 0}},
    {7, {panel_family::text, panel_id_static, 0}},
    {8, {panel_family::bar, panel_id_static, 0}},
    {9, {panel_family::pulldown, panel_id_pulldown, 0}},
    {10, {panel_family::edit, panel_id_edit, pc_large}},
    {11, {panel_family::text, panel_id_static, pc_large}},
    {12, {panel_family::bar, panel_id_static, 0}},
    {13, {panel_family::button, panel_id_button, pc_default}},
    {14, {panel_family::edit, panel_id_edit, pc_first_focus}},
    {15, {panel_family::edit, panel_id_edit, pc_multi_line}},
    {16, {panel_family::edit, panel_id_edit, pc_multi_line | pc_first_focus}},
    {17, {panel_family::list, panel_id_list, 0}},
    {18, {panel_family::list, panel_id_list, pc_drag}},
    {19, {panel_family::list, panel_id_list, pc_multi_select}},
    {20, {panel_family::combo, panel_id_combo, 0}},
    {21, {panel_family::combo, panel_id_combo, pc_first_focus}},
    {22, {panel_family::picture, panel_id_static, 0}},
    {23, {panel_family::combo, panel_id_combo, pc_on_request}},
    {24, {panel_family::combo, panel_id_combo, pc_on_request | pc_first_focus}},
    {25, {panel_family::hot_edit, panel_id_hot_edit, 0}},
    {26, {panel_family::hot_edit, panel_id_hot_edit, pc_first_focus}},
    {27, {panel_family::combo, panel_id_combo, pc_hot}},
    {28, {panel_family::combo, panel_id_combo, pc_hot | pc_first_focus}},
    {29, {panel_family::combo, panel_id_combo, pc_hot | pc_on_request}},
    {30, {panel_family::combo, panel_id_combo, pc_hot | pc_on_request | pc_first_focus}},
};

// Zero is not a marker, so the 0 that panel_items uses for an empty item strips nothing.
bool is_marker(uint8_t c) { return (c >= 1 && c < 0x20) || c >= 0x80; }

}  // namespace

panel_kind panel_kind_of(uint8_t code) {
    for (const kind_row& r : kind_table)
        if (r.code == code) return r.kind;
    // An unlisted code gives family none with id class 0 and no traits.
    return {};
}

area_rect panel_control_rect(uint8_t right, uint8_t bottom, uint8_t left, uint8_t top, cell_size cell,
                             const panel_kind& k) {
    constexpr uint8_t open_edge = 255;
    // An edge that lies before its start counts as open too. With 8 × 16 cells, left 2, top 4 and
    // both edges 255, r is 41 and b is 7, which gives x 10, y 18, width 160 and height 16.
    const int r = right != open_edge && right >= left ? right : left + 39;
    const int b = bottom != open_edge && bottom >= top ? bottom : top + 3;
    int x = panel_margin + left * cell.width / 2;
    int y = panel_margin + top * cell.height / 4;
    // Multiplying before dividing makes neighbours meet: a control ending at half cell 5 and one
    // starting at 6 both compute 6 * width / 2, even when the cell width is odd.
    int x2 = panel_margin + (r + 1) * cell.width / 2;
    int y2 = panel_margin + (b + 1) * cell.height / 4;
    if (k.traits & pc_wide) x2 += cell.width / 2;
    if (k.traits & pc_large) {
        // Only the top moves up here, so the control grows by these 2 pixels as well as by the
        // quarter line below.
        y -= 2;
        y2 += cell.height / 4;
    }
    return {x, y, x2 - x, y2 - y};
}

std::vector<panel_item> panel_items(const std::string& text, char separator) {
    std::vector<panel_item> out;
    // An empty text has no items, but empty parts of other texts are kept: "a,,b" gives three
    // items and "a," gives two.
    if (text.empty()) return out;
    size_t s = 0;
    for (;;) {
        const size_t e = text.find(separator, s);
        std::string part = text.substr(s, e == std::string::npos ? std::string::npos : e - s);
        const uint8_t first = part.empty() ? 0 : uint8_t(part[0]);
        // A left-out item takes no place in the result, so indexes count the kept items only.
        if (first != 0x02) {
            panel_item it;
            it.clear = first == 0x08;
            if (is_marker(first)) part.erase(0, 1);
            it.text = std::move(part);
            out.push_back(std::move(it));
        }
        if (e == std::string::npos) break;
        s = e + 1;
    }
    return out;
}

std::vector<panel_item> panel_list_record_items(const std::string& field) {
    const std::string t = field.substr(0, field.find('\0'));
    // Once a byte 1 is present, commas belong to the entries: "a,b\x01c\x01" gives "a,b" and "c".
    if (t.find('\x01') == std::string::npos) return panel_items(t, ',');
    // Entries ended by the byte 1: the last separator closes the last entry.
    std::vector<panel_item> out = panel_items(t, '\x01');
    // Only one empty entry is removed, the one the final separator produces; an empty entry the
    // core ended itself stays.
    if (!out.empty() && out.back().text.empty() && !t.empty() && t.back() == '\x01') out.pop_back();
    return out;
}

std::vector<std::string> panel_selection(const std::string& text) {
    std::vector<std::string> out;
    const std::string t = text.substr(0, text.find('\0'));
    if (t.empty()) return out;
    size_t s = 0;
    for (;;) {
        const size_t e = t.find(',', s);
        // Names are taken as they stand: unlike panel_items, no marker byte is removed.
        out.push_back(t.substr(s, e == std::string::npos ? std::string::npos : e - s));
        if (e == std::string::npos) break;
        s = e + 1;
    }
    return out;
}

std::string panel_drag_order(const std::vector<std::string>& items, int from, int to) {
    const int n = int(items.size());
    if (from < 0 || from >= n) return {};
    // A drop on the item itself yields that one name, not the whole list.
    if (to == from) return items[size_t(from)];
    std::string out;
    const auto add = [&](int i) {
        if (!out.empty()) out += ',';
        out += items[size_t(i)];
    };
    bool reached = false;
    for (int i = 0; i < n; ++i) {
        // The moved item goes in front of the target: with A,B,C, from 0 and to 2 give "B,A,C".
        if (i == to) {
            add(from);
            reached = true;
        }
        if (i != from) add(i);
    }
    // With no target met, as for -1, the item goes to the end: "B,C,A".
    if (!reached) add(from);
    return out;
}

bar_span panel_bar_span(int width, int start, int end) {
    if (width <= 0) return {};
    // The start rounds down and the end rounds up, and a value above 0 reaches at least pixel 1.
    // Width 100 with 1 to 3 gives 1 and 2, a span of one pixel.
    const auto at = [width](int v, bool up) {
        if (v <= 0) return 0;
        if (v >= 200) return width;
        const int p = up ? (v * width + 199) / 200 : v * width / 200;
        return std::max(p, 1);
    };
    const int a = at(start, false);
    int b = at(end, true);
    // A small range that rounds to nothing still shows one pixel: width 100 with 1 to 2 gives 1
    // and 1, so b becomes 2. The limit keeps the span inside the bar.
    if (b <= a && start < end) b = std::min(width, a + 1);
    if (b <= a) return {a, 0};
    return {a, b - a};
}

std::string panel_edit_report(const std::string& text) {
    std::string out;
    int lines = 0;
    for (const char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            // The second line break ends the report: "a\r\nb\nc" gives "ab".
            if (++lines >= 2) break;
            continue;
        }
        out += c;
    }
    return out;
}

panel_face panel_face_of(const std::string& text) {
    // This test must come before the icon search, or "[[x]" would be read as an icon. Dropping one
    // bracket leaves "[x]" as the caption.
    if (text.size() >= 2 && text[0] == '[' && text[1] == '[') return {"", text.substr(1)};
    if (text.empty() || text[0] != '[') return {"", text};
    const size_t end = text.find(']');
    // Without a closing bracket the whole text is the caption, its '[' included.
    if (end == std::string::npos) return {"", text};
    return {text.substr(1, end - 1), text.substr(end + 1)};
}

panel_faces panel_faces_of(const std::string& text, bool two_faces) {
    panel_faces f;
    // The ',' that splits the faces stands behind the main face's icon.
    size_t from = 0;
    if (text.size() >= 2 && text[0] == '[' && text[1] != '[') {
        const size_t end = text.find(']');
        // A comma inside the icon name must not split the faces: "[A,B]Save,Stop" gives
        // "[A,B]Save" and "Stop".
        if (end != std::string::npos) from = end + 1;
    }
    const size_t comma = two_faces ? text.find(',', from) : std::string::npos;
    // With no comma the count is npos, which takes the whole text. Later commas stay in the
    // alternative.
    f.main_text = text.substr(0, comma);
    f.main = panel_face_of(f.main_text);
    if (comma != std::string::npos) {
        f.alternative_text = text.substr(comma + 1);
        f.alternative = panel_face_of(f.alternative_text);
        f.has_alternative = true;
    }
    return f;
}

bool panel_shows_modified(const panel_kind& k) {
    // The hot_edit family fails both tests, so it needs no check of its own.
    return k.family == panel_family::edit || (k.family == panel_family::combo && !(k.traits & pc_hot));
}

}  // namespace ksx
