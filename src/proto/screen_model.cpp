#include "proto/screen_model.h"

#include "proto/menu_wire.h"

namespace ksx::proto {
namespace {

char shown(uint8_t c) {
    if (c == 26) return ' ';
    return (c >= 32 && c < 127) ? char(c) : '.';
}

void trim(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

std::string shown_text(const std::string& t) {
    std::string o;
    for (char c : t) o += shown(uint8_t(c));
    return o;
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    size_t n = bytes.size();
    while (n > 0 && bytes[n - 1] == 0) --n;
    std::string o;
    for (size_t i = 0; i < n; ++i) {
        o += digits[bytes[i] >> 4];
        o += digits[bytes[i] & 15];
    }
    return o;
}

// A panel state as the dump shows it behind its control.
std::string state_text(const panel_state& st) {
    std::string o = " [state " + std::to_string(st.state);
    if (st.code == 8)
        o += " " + std::to_string(st.start) + "-" + std::to_string(st.end);
    else if (st.code > 3)
        o += " \"" + shown_text(st.text) + "\"";
    return o + "]";
}

// A control's label as the dump shows it: without the bracketed icon in
// front, which a screen side that draws icons is sent (the core drops it
// for the others), so that both programs' dumps agree.
std::string label_without_icon(uint8_t code, const std::string& text) {
    const bool label = code == 1 || code == 2 || code == 3 || code == 13 || code == 22 || code == 9 ||
                       (code >= 17 && code <= 19);
    if (!label || text.empty() || text[0] != '[') return text;
    const size_t close = text.find(']');
    if (close == std::string::npos) return text;
    const size_t start = text.find_first_not_of(' ', close + 1);
    return start == std::string::npos ? std::string() : text.substr(start);
}

}  // namespace

std::vector<std::string> panel_list_entries(const std::string& field) {
    std::vector<std::string> out;
    std::string entry;
    for (const char c : field) {
        if (c == 0) break;
        if (c == 1) {
            out.push_back(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }
    return out;
}

std::string model_window::title() const { return caption_text.empty() ? desc.title : caption_text; }

model_cell model_window::cell(int x, int y) const {
    if (x < 0 || y < 0 || x >= grid_w || y >= grid_h) return model_cell{};
    return cells[size_t(y) * size_t(grid_w) + size_t(x)];
}

void model_window::put(int x, int y, const model_cell& c) {
    if (x < 0 || y < 0 || x >= model_max_extent || y >= model_max_extent) return;
    if (x >= grid_w || y >= grid_h) {
        const int nw = x >= grid_w ? x + 1 : grid_w;
        const int nh = y >= grid_h ? y + 1 : grid_h;
        std::vector<model_cell> grown(size_t(nw) * size_t(nh));
        for (int r = 0; r < grid_h; ++r)
            for (int q = 0; q < grid_w; ++q) grown[size_t(r) * size_t(nw) + size_t(q)] = cells[size_t(r) * size_t(grid_w) + size_t(q)];
        cells.swap(grown);
        grid_w = nw;
        grid_h = nh;
    }
    cells[size_t(y) * size_t(grid_w) + size_t(x)] = c;
}

void model_reset(ScreenModel& m) { m = ScreenModel{}; }

std::string cells_text(const std::vector<model_cell>& cells) {
    std::string s;
    for (const model_cell& c : cells) s += shown(c.ch);
    trim(s);
    return s;
}

std::string model_dump(const ScreenModel& m) {
    std::string o;
    o += "message: " + cells_text(m.message) + "\n";
    std::string status;
    for (const auto& [field, text] : m.status_texts) {
        std::string t;
        for (char c : text) t += shown(uint8_t(c));
        trim(t);
        if (!status.empty()) status += " | ";
        status += t;
    }
    o += "status: " + status + "\n";
    if (!m.main_caption.empty()) o += "title: " + m.main_caption + "\n";
    if (!m.softkeys.empty()) {
        o += "softkeys:";
        for (const softkey_label& l : m.softkeys) {
            std::string t = l.text;
            trim(t);
            t.erase(0, t.find_first_not_of(' ') == std::string::npos ? t.size() : t.find_first_not_of(' '));
            o += " [" + t + "]";
        }
        o += "\n";
    }
    if (!m.command_line.prompt.empty() || !m.command_line.text.empty())
        o += "command: \"" + m.command_line.prompt + "\" \"" + m.command_line.text + "\" caret " +
             std::to_string(m.command_line.caret) + "\n";
    if (!m.pages.pages.empty()) {
        o += "pages:";
        for (const auto& [kind, label] : m.pages.pages) {
            std::string t = shown_text(label);
            trim(t);
            o += kind == 2 ? " [" + t + "]" : " " + t;
        }
        o += "\n";
    }
    if (m.dialog_pending) {
        o += "dialog: " + std::to_string(m.dialog.mode);
        for (const std::string& t : m.dialog.texts) o += " \"" + shown_text(t) + "\"";
        o += "\n";
    }
    for (int n = 0; n < model_window_slots; ++n) {
        const model_window& w = m.windows[n];
        if (!w.open) continue;
        o += "window " + std::to_string(n) + " \"" + w.title() + "\" " + std::to_string(w.columns) + "x" +
             std::to_string(w.lines) + (w.hidden ? " hidden" : "") + "\n";
        // A window with an icon of its own (a dialog's ICON).
        if (w.desc.icon == create_icon_text && !w.desc.icon_text.empty())
            o += "  icon \"" + shown_text(w.desc.icon_text) + "\"\n";
        // A window drawn with another font than the medium one.
        if (w.font == 1 || w.font == 2)
            o += std::string("  font ") + (w.font == 1 ? "small" : "large") + " " + std::to_string(w.desc.cell_w) + "x" +
                 std::to_string(w.desc.cell_h) + "\n";
        // An editor window shows its text instead of cells.
        const bool editor = (w.desc.flags & model_editor_flag) != 0;
        for (int y = 0; y < (editor ? 0 : w.lines); ++y) {
            std::string line;
            for (int x = 0; x < w.columns; ++x) {
                const model_cell c = w.cell(x, y);
                line += c.graphic ? '#' : shown(c.ch);
            }
            trim(line);
            o += "  |" + line + "\n";
        }
        for (size_t i = 0; i < w.controls.size(); ++i) {
            const panel_control& c = w.controls[i];
            o += "  control " + std::to_string(i) + " " + std::to_string(c.code) + " \"" +
                 shown_text(label_without_icon(c.code, c.text)) + "\"";
            const auto st = w.states.find(uint16_t(i));
            if (st != w.states.end()) o += state_text(st->second);
            // A list shows its entries too (an edit field's proposals do
            // not: they are what it offers, not what it holds).
            const auto items = w.list_items.find(uint16_t(i));
            if (c.code >= 17 && c.code <= 19 && items != w.list_items.end())
                o += " [entries \"" + shown_text(items->second.substr(0, items->second.find('\0'))) + "\"]";
            o += "\n";
        }
        // The in-place field over a cell range (removed by an empty text).
        if (!w.tip.text.empty())
            o += "  edit " + std::to_string(w.tip.start_col) + "," + std::to_string(w.tip.start_line) + " \"" +
                 shown_text(w.tip.text) + "\"\n";
        if (editor) {
            const editor_line l = editor_line_of(w.editor_text, w.editor_caret);
            o += "  editor line " + std::to_string(l.number) + " col " +
                 std::to_string(w.editor_caret - l.start + 1) + (w.editor_modified ? " modified" : "") + "\n";
            if (w.editor_line_mode >= 2) o += "  editor status \"" + shown_text(w.editor_line_text) + "\"\n";
            if (w.editor_line_mode == 1) {
                o += "  editor softkeys:";
                for (const softkey_label& k : w.softkeys) o += " [" + shown_text(k.text) + "]";
                o += "\n";
            }
            for (size_t at = 0; at < w.editor_text.size();) {
                size_t end = w.editor_text.find('\n', at);
                if (end == std::string::npos) end = w.editor_text.size();
                o += "  > " + shown_text(w.editor_text.substr(at, end - at)) + "\n";
                at = end + 1;
            }
        }
        if (!w.buttons.empty()) {
            o += "  buttons:";
            for (const button_record& b : w.buttons) {
                const int kind = b.kind & 0x7F;
                o += " [" + shown_text(b.text) + (kind == 3 ? " ____" : "") + (b.kind & 0x80 ? " (off)" : "") + "]";
            }
            o += "\n";
        }
        for (const auto& [at, bytes] : w.graphics) {
            const std::string h = hex_of(bytes);
            if (h.empty()) continue;
            o += "  graphic " + std::to_string(at % model_max_extent) + "," + std::to_string(at / model_max_extent) +
                 " " + h + "\n";
        }
    }
    return o;
}

namespace {

void dump_entries(std::string& o, const std::vector<model_menu_entry>& list, int depth) {
    for (const model_menu_entry& e : list) {
        o += std::string(size_t(2 * depth + 2), ' ');
        if (e.separator) {
            o += "separator\n";
            continue;
        }
        o += e.popup ? "popup " : e.title ? "title " : "item ";
        o += e.label;
        if (!e.key.empty()) o += " [" + e.key + "]";
        if (!e.icon.empty()) o += " icon " + e.icon;
        if (e.command) o += " " + std::to_string(e.command);
        if (e.disabled) o += " disabled";
        if (e.checked) o += " checked";
        if (e.is_default) o += " default";
        o += "\n";
        if (e.popup) dump_entries(o, e.children, depth + 1);
    }
}

}  // namespace

editor_line editor_line_of(const std::string& text, size_t offset) {
    if (offset > text.size()) offset = text.size();
    editor_line l;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] != '\n') continue;
        l.start = i + 1;
        ++l.number;
    }
    const size_t e = text.find('\n', l.start);
    l.end = e == std::string::npos ? text.size() : e;
    return l;
}

editor_line editor_line_number(const std::string& text, int line) {
    editor_line l;
    while (l.number < line) {
        const size_t e = text.find('\n', l.start);
        if (e == std::string::npos) break;
        l.start = e + 1;
        ++l.number;
    }
    const size_t e = text.find('\n', l.start);
    l.end = e == std::string::npos ? text.size() : e;
    return l;
}

size_t editor_caret_at(const std::string& text, size_t caret, int line, int column) {
    const editor_line l = line <= 0 ? editor_line_of(text, caret) : editor_line_number(text, line);
    const size_t c = column <= 1 ? 0 : size_t(column - 1);
    return l.start + (c < l.end - l.start ? c : l.end - l.start);
}

void editor_replace_caret_line(std::string& text, size_t& caret, const std::string& replacement) {
    const editor_line l = editor_line_of(text, caret);
    text.replace(l.start, l.end - l.start, replacement);
    caret = l.start + replacement.size();
}

void editor_set_line(std::string& text, size_t& caret, int line, const std::string& replacement) {
    if (line < 1) line = 1;
    editor_line l = editor_line_number(text, line);
    if (l.number < line) {
        // Enter at the end of the last line opens the lines up to it.
        text.insert(l.end, std::string(size_t(line - l.number), '\n'));
        l = editor_line_number(text, line);
    }
    text.replace(l.start, l.end - l.start, replacement);
    caret = l.start + replacement.size();
}

std::string menus_dump(const ScreenModel& m) {
    const model_menus& mm = m.menus;
    std::string o;
    if (mm.bar_set) {
        o += "menu bar:\n";
        dump_entries(o, mm.bar, 0);
    }
    if (mm.popup_pending) {
        o += "popup at " + std::to_string(mm.popup_x) + "," + std::to_string(mm.popup_y) + ":\n";
        dump_entries(o, mm.popup, 0);
    }
    if (!mm.accelerators.empty()) {
        o += "accelerators:";
        for (const model_accelerator& a : mm.accelerators) {
            if (!a.key) continue;
            o += " ";
            if (a.ctrl) o += "Ctrl+";
            if (a.shift) o += "Shift+";
            if (a.alt) o += "Alt+";
            o += a.key >= accelerator_function_key ? "F" + std::to_string(a.key - accelerator_function_key)
                                                  : std::string(1, char(a.key));
            o += "=" + std::to_string(a.command);
        }
        o += "\n";
    }
    if (mm.toolbar_set) {
        o += "toolbar:\n";
        for (const model_tool_item& t : mm.toolbar) {
            if ((t.kind & me_kind_mask) == me_separator) {
                o += "  separator\n";
                continue;
            }
            o += "  button " + t.tip + " icon " + t.icon + " " + std::to_string(t.command) + "\n";
        }
    }
    o += "bars: toolbar " + std::to_string(mm.toolbar_visible) + " statusbar " + std::to_string(mm.statusbar_visible) +
         "\n";
    return o;
}

}  // namespace ksx::proto
