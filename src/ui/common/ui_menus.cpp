/*
 * Builds the model's menu bar, local menus and tool bar from their messages, and resolves command
 * ids and label paths. A menu may span several messages, so ui_menu_build gathers entries,
 * accelerators and the stack of open child lists in s.menu_build, with add_entries handling each
 * message's entries, and moves the result into the model when the build ends. ui_toolbar_build
 * gathers its items in the same state object under a flag of its own. Lookup by path reads the
 * finished model only.
 */
#include "ui/common/ui_menus.h"

#include <cctype>

#include "core/input_queue.h"
#include "proto/input_items.h"
#include "proto/menu_wire.h"
#include "ui/common/edit_find.h"
#include "ui/common/gui_side.h"

namespace ksx {

namespace {

using proto::model_accelerator;
using proto::model_menu_entry;

// The fixed shortcuts of the edit commands, one each.
constexpr struct {
    char key;
    uint16_t command;
} fixed_accelerators[] = {{'C', edit_copy}, {'X', edit_cut}, {'V', edit_paste}, {'Z', edit_undo}, {'F', edit_find}};

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "[icon]label": the icon split off; "[[label" keeps one '[' and has none.
void split_icon(std::string& label, std::string& icon) {
    if (label.empty() || label[0] != '[') return;
    if (label.size() > 1 && label[1] == '[') {
        label.erase(0, 1);
        return;
    }
    const size_t close = label.find(']');
    if (close == std::string::npos) return;
    icon = label.substr(0, close + 1);
    label.erase(0, close + 1);
}

// Appends the rows of the built-in table that carry this marker, in table order. A row with
// command 0 becomes a separator.
void built_ins(model_menu_entry& popup, uint8_t marker, bool mdi) {
    if (marker == proto::marker_window && !mdi) return;
    for (const proto::menu_builtin_entry& b : proto::menu_builtins) {
        if (b.marker != marker) continue;
        model_menu_entry e;
        if (b.command == 0) {
            e.separator = true;
            e.kind = proto::me_separator;
        } else {
            const std::string l = b.label;
            const size_t tab = l.find('\t');
            e.kind = proto::me_item;
            e.command = b.command;
            // "Copy", a tab and "Ctrl+C" become label "Copy" and key "Ctrl+C". Without a tab,
            // substr runs to the end and the whole text is the label.
            e.label = l.substr(0, tab);
            if (tab != std::string::npos) e.key = l.substr(tab + 1);
            e.help = b.help;
            e.is_default = b.command == proto::menu_find_command;
        }
        popup.children.push_back(std::move(e));
    }
}

// A translation entry after an Edit, Window or Help popup renames the
// built-in entry whose key it names (the key text behind the tab stays).
void translate_built_in(model_menu_entry& popup, const proto::menu_wire_entry& t) {
    for (const proto::menu_builtin_entry& b : proto::menu_builtins) {
        if (b.command == 0 || t.label != b.key) continue;
        for (model_menu_entry& e : popup.children)
            if (e.command == b.command) e.label = t.second;
    }
}

// New entries go into the list on top of b.stack: a popup pushes its child list, a list end pops
// it. The stack lives in b, so a menu cut off inside a popup goes on there with the next message.
void add_entries(gui_side& s, ui_menu_build_state& b, const std::vector<proto::menu_wire_entry>& entries) {
    for (const proto::menu_wire_entry& w : entries) {
        const uint8_t kind = w.base_kind();
        if (kind == proto::me_list_end) {
            if (!b.stack.empty()) b.stack.pop_back();
            continue;
        }
        if (b.stack.empty()) continue;  // entries behind the top list's end
        std::vector<model_menu_entry>& list = *b.stack.back();
        // Depth 1 of the main bar is the bar itself, where separators are dropped.
        const bool top_of_bar = b.main_bar && b.stack.size() == 1;
        if (kind == proto::me_translation) {
            // Only the built-in list of the popup just opened takes them.
            if (b.stack.size() >= 2) {
                // The list on top of the stack is the child list of its parent's last entry, so
                // parent.back() is the popup now open.
                std::vector<model_menu_entry>& parent = *b.stack[b.stack.size() - 2];
                if (!parent.empty() && parent.back().popup) translate_built_in(parent.back(), w);
            }
            continue;
        }
        if (b.too_many) continue;
        if (++b.records >= ui_menu_records_max) {
            // The flag lasts until the next build starts, continued messages included, so the box
            // is shown once per build.
            b.too_many = true;
            s.host.box(s, {box_kind::warning, "too many menu items", ""});
            continue;
        }
        model_menu_entry e;
        e.kind = w.kind;
        e.disabled = (w.kind & proto::me_disabled) != 0;
        e.checked = (w.kind & proto::me_checked) != 0;
        if (kind == proto::me_separator) {
            if (top_of_bar) continue;
            e.separator = true;
            list.push_back(std::move(e));
            continue;
        }
        e.label = w.label;
        split_icon(e.label, e.icon);
        if (kind == proto::me_title) {
            e.title = true;
            e.command = proto::menu_command_of(w.id);
            list.push_back(std::move(e));
            continue;
        }
        if (w.is_popup()) {
            e.popup = true;
            e.is_default = (kind & 1) != 0;
            e.marker = w.marker;
            // The built-in entries go in before the popup's list is opened, so translations that
            // follow find them and the message's own entries come after them.
            if (e.marker == proto::marker_edit || e.marker == proto::marker_window)
                built_ins(e, e.marker, s.settings.mdi);
            list.push_back(std::move(e));
            // The pointer is taken after the move, from the entry's final place. It stays valid
            // because the parent list can grow only once this child list has been popped.
            b.stack.push_back(&list.back().children);
            continue;
        }
        if (kind != proto::me_item && kind != proto::me_item_default) continue;
        e.command = proto::menu_command_of(w.id);
        e.is_default = kind == proto::me_item_default;
        // Only items are split at the first comma: "Save, ctrl+s" gives label "Save" and key
        // "CTRL+S". In a title or popup label a comma stays.
        const size_t comma = e.label.find(',');
        if (comma != std::string::npos) {
            size_t k = comma + 1;
            while (k < e.label.size() && e.label[k] == ' ') ++k;
            e.key = upper(e.label.substr(k));
            e.label.resize(comma);
            // Local menus, and items beyond the limit, still carry their key text but add no
            // accelerator.
            if (b.main_bar && int(b.accelerators.size()) < ui_accelerators_max)
                b.accelerators.push_back(ui_accelerator_of(e.key, e.command));
        }
        list.push_back(std::move(e));
    }
}

}  // namespace

model_accelerator ui_accelerator_of(const std::string& text, uint16_t command) {
    model_accelerator a;
    a.command = command;
    a.text = text;
    std::string t = upper(text);
    // Passes repeat until one strips nothing, so the modifiers may come in any order.
    // "SHIFT+CTRL+F5" loses "SHIFT+" in the first pass and "CTRL+" in the second, which leaves
    // "F5".
    for (bool more = true; more;) {
        more = false;
        for (const char* m : {"CTRL+", "SHIFT+", "ALT+"}) {
            const std::string p = m;
            if (t.compare(0, p.size(), p) == 0) {
                (p == "CTRL+" ? a.ctrl : p == "SHIFT+" ? a.shift : a.alt) = true;
                t.erase(0, p.size());
                more = true;
            }
        }
    }
    if (t.size() == 1 && std::isalnum(static_cast<unsigned char>(t[0]))) {
        a.key = t[0];
    } else if (t.size() >= 2 && t.size() <= 3 && t[0] == 'F' && std::isdigit(static_cast<unsigned char>(t[1])) &&
               (t.size() == 2 || std::isdigit(static_cast<unsigned char>(t[2])))) {
        // The test above lets at most two digits through, so stoi cannot fail or overflow. "F5"
        // gives accelerator_function_key + 5, while "F0" and "F20" leave a.key at its default. "F"
        // alone was taken as a letter.
        const int n = std::stoi(t.substr(1));
        if (n >= 1 && n <= 19) a.key = proto::accelerator_function_key + n;
    }
    return a;
}

bool ui_menu_build(gui_side& s, const std::vector<uint8_t>& operands) {
    proto::menu_message m;
    const bool whole = proto::menu_message_read(operands.data(), operands.size(), m);
    ui_menu_build_state& b = s.menu_build;
    if (m.kind != proto::menu_continued) {
        // A start message drops whatever an unfinished menu had gathered. The reset must come
        // before &b.entries is pushed, as the stack points into b itself; for the same reason b
        // must not be copied during a build.
        b = ui_menu_build_state{};
        b.active = true;
        b.main_bar = m.kind == proto::menu_bar;
        b.x = m.x;
        b.y = m.y;
        b.stack.push_back(&b.entries);
    } else if (!b.active) {
        return false;  // a continuation without its start
    }
    add_entries(s, b, m.entries);
    // A message for which the reader returned false ends the build even when it announces more,
    // and the entries read so far go into the model.
    if (m.goes_on && whole) return false;
    proto::model_menus& mm = s.model.menus;
    if (b.main_bar) {
        mm.bar = std::move(b.entries);
        mm.bar_set = true;
        mm.accelerators = std::move(b.accelerators);
        // A menu's own accelerator wins over a fixed one only on an exact match: an item with
        // CTRL+F keeps the fixed find shortcut out, one with CTRL+SHIFT+F does not. These come on
        // top of ui_accelerators_max.
        for (const auto& f : fixed_accelerators) {
            model_accelerator a;
            a.ctrl = true;
            a.key = f.key;
            a.command = f.command;
            a.text = std::string("CTRL+") + f.key;
            bool taken = false;
            for (const model_accelerator& o : mm.accelerators)
                taken = taken || (o.ctrl && !o.shift && !o.alt && o.key == a.key);
            if (!taken) mm.accelerators.push_back(a);
        }
    } else {
        mm.popup = std::move(b.entries);
        mm.popup_pending = true;
        mm.popup_x = b.x;
        mm.popup_y = b.y;
    }
    // A tool bar still being gathered shares this struct, so it is carried across the reset that
    // ends the menu build.
    const bool toolbar_kept = b.toolbar_active;
    std::vector<proto::model_tool_item> toolbar = std::move(b.toolbar);
    b = ui_menu_build_state{};
    b.toolbar_active = toolbar_kept;
    b.toolbar = std::move(toolbar);
    return true;
}

bool ui_toolbar_build(gui_side& s, const std::vector<uint8_t>& operands) {
    proto::toolbar_message m;
    const bool whole = proto::toolbar_message_read(operands.data(), operands.size(), m);
    ui_menu_build_state& b = s.menu_build;
    if (m.kind != proto::menu_continued) {
        b.toolbar.clear();
        b.toolbar_active = true;
    } else if (!b.toolbar_active) {
        return false;
    }
    for (const proto::toolbar_wire_entry& e : m.entries) {
        proto::model_tool_item t;
        t.kind = e.kind;
        if ((e.kind & proto::me_kind_mask) != proto::me_separator) {
            t.command = proto::menu_command_of(e.id);
            t.tip = e.tip;
            t.icon = e.icon;
        }
        b.toolbar.push_back(std::move(t));
    }
    if (m.goes_on && whole) return false;
    s.model.menus.toolbar = std::move(b.toolbar);
    s.model.menus.toolbar_set = true;
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    b.toolbar = {};
    b.toolbar_active = false;
    return true;
}

bool ui_bars_visibility(gui_side& s, uint8_t toolbar, uint8_t statusbar) {
    proto::model_menus& mm = s.model.menus;
    if (mm.toolbar_visible == toolbar && mm.statusbar_visible == statusbar) return false;
    mm.toolbar_visible = toolbar;
    mm.statusbar_visible = statusbar;
    ++mm.bars_changes;
    return true;
}

uint16_t ui_menu_event_of(uint16_t command) {
    if (command == proto::cmd_stop) return item_user_break;
    if (command >= proto::cmd_recent_first) return uint16_t(proto::menu_event_base + command);
    return 0;
}

std::vector<page_menu_entry> ui_page_menu(const proto::msg_page_list& pages) {
    std::vector<page_menu_entry> out;
    uint16_t id = proto::cmd_page_first;
    for (const auto& [flags, label] : pages.pages) {
        if (id >= proto::cmd_page_last) break;  // room kept for "&New Page"
        out.push_back({id++, label, (flags & 2) != 0, false});
    }
    out.push_back({0, "", false, true});
    out.push_back({id, page_menu_new_label, false, false});
    return out;
}

// Keeps the offset from the first page id. With three pages, "&New Page" has cmd_page_first + 3
// and so becomes in_page_first + 3.
uint16_t ui_page_menu_event(uint16_t command) {
    return uint16_t(proto::in_page_first + (command - proto::cmd_page_first));
}

namespace {

// A label as the path names it: '&' optional, the key text left out.
bool label_is(const std::string& label, const std::string& name) {
    // Both sides lose their '&', so "E&xit" equals "Exit"; case still counts. The key text is
    // absent because add_entries cut it from the label.
    std::string a, b;
    for (char c : label)
        if (c != '&') a += c;
    for (char c : name)
        if (c != '&') b += c;
    return a == b;
}

const model_menu_entry* find_path(const std::vector<model_menu_entry>& list, const std::string& path) {
    const size_t slash = path.find('/');
    const std::string head = path.substr(0, slash);
    for (const model_menu_entry& e : list) {
        if (e.separator || !label_is(e.label, head)) continue;
        if (slash == std::string::npos) return &e;
        // The first popup with a matching label decides: if the rest of the path is not in it,
        // later popups of the same name are not tried. A plain item of that name is passed over.
        if (e.popup) return find_path(e.children, path.substr(slash + 1));
    }
    return nullptr;
}

}  // namespace

// The result points into m's own lists, so it must not be kept once a later build replaces them.
// in_popup may be null.
const model_menu_entry* ui_menu_find(const proto::ScreenModel& m, const std::string& path, bool* in_popup) {
    if (in_popup) *in_popup = false;
    if (m.menus.popup_pending) {
        if (const model_menu_entry* e = find_path(m.menus.popup, path)) {
            if (in_popup) *in_popup = true;
            return e;
        }
    }
    return find_path(m.menus.bar, path);
}

}  // namespace ksx
