#include "help/help_window.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "cli/args.h"
#include "cli/panel_dialog.h"
#include "core/message.h"
#include "core/timing.h"
#include "screen/local_menu.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "help/help_db.h"
#include "help/help_lookup.h"
#include "help/help_search.h"

namespace ksx {

namespace {

help_window_state g_help_window;

constexpr window_cell attr_list_header = 0xC800;
constexpr window_cell attr_list_plain = 0;

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ieq_prefix(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

bool iless(const std::string& a, const std::string& b) { return lower(a) < lower(b); }

const help_file_entry* file_of(int file) {
    const help_db_state& db = help_db();
    return file >= 0 && size_t(file) < db.files.size() ? &db.files[size_t(file)] : nullptr;
}

std::string file_path_of(int file) {
    const help_file_entry* e = file_of(file);
    return e ? help_file_path(e->name) : std::string();
}

// The bookmark mark of a line: '*' when bookmarked.
char mark_of(const std::string& key) { return help_bookmark_find(key) >= 0 ? '*' : ' '; }

std::string item_key(int file, const std::string& index, const std::string& find) {
    return help_bookmark_key(file_path_of(file), index, find);
}

// The manual a Find hit is a copy of: the page member's name with "pdf"
// for its last three characters.
std::string hit_manual_name(const help_search_hit& h) {
    const help_db_state& db = help_db();
    if (h.member < 0 || size_t(h.member) >= db.members.size()) return {};
    std::string name = db.members[size_t(h.member)].name;
    if (name.size() >= 3) name = name.substr(0, name.size() - 3) + "pdf";
    return name;
}

int hit_file(const help_search_hit& h) {
    const help_db_state& db = help_db();
    return h.member >= 0 && size_t(h.member) < db.members.size() ? db.members[size_t(h.member)].file_index : -1;
}

bool hit_listed(const help_search_hit& h) {
    const help_file_entry* e = file_of(hit_file(h));
    return e && e->filter;
}

std::string branch_symbol(bool has_children, bool open) { return !has_children ? "  " : open ? "- " : "+ "; }

void redraw() {
    help_db().redraw = true;
    if (g_help_window.window) g_help_window.window->update_flags |= wu_full_redraw | wu_redraw;
}

void load_tab_lists(int tab) {
    help_db_state& db = help_db();
    switch (tab) {
    case help_tab_content:
        if (!db.content_loaded) help_load_content();
        break;
    case help_tab_index:
        if (!db.index_loaded) help_load_index();
        break;
    case help_tab_tree:
        if (!g_help_window.commands_built) help_command_tree_build();
        break;
    case help_tab_bookmarks: help_bookmarks_create(); break;
    case help_tab_print:
        if (!g_help_window.print_built) help_print_list_build();
        break;
    default: break;
    }
}

void close_window(window_record* w) {
    (void)w;
    help_db_state& db = help_db();
    db.content.clear();
    db.content_loaded = false;
    db.index.clear();
    db.index_loaded = false;
    g_help_window.window = nullptr;
}

}  // namespace

help_window_state& help_window() { return g_help_window; }
void help_window_reset() { g_help_window = help_window_state{}; }

// --- bookmarks -------------------------------------------------------------------

std::string help_bookmark_key(const std::string& file, const std::string& index, const std::string& find) {
    return lower(file) + "_" + index + "_" + find;
}

void help_bookmarks_create() {
    help_window_state& s = g_help_window;
    if (s.bookmark_slots.empty()) s.bookmark_slots.assign(help_bookmark_slots, -1);
}

namespace {

int bookmark_probe(const std::string& key) {
    help_window_state& s = g_help_window;
    help_hash_table t;
    t.slots.swap(s.bookmark_slots);
    const int slot = help_hash_probe(t, key, help_skip_bookmark, [&](int32_t r) {
        const help_bookmark& b = s.bookmarks[size_t(r)];
        return help_bookmark_key(b.file, b.index, b.find);
    });
    t.slots.swap(s.bookmark_slots);
    return slot;
}

}  // namespace

int help_bookmark_find(const std::string& key) {
    help_window_state& s = g_help_window;
    if (s.bookmark_slots.empty()) return -1;
    const int slot = bookmark_probe(key);
    return slot >= 0 ? s.bookmark_slots[size_t(slot)] : -1;
}

int help_bookmark_add(const std::string& file, const std::string& find, const std::string& index,
                      const std::string& description, const std::string& title, int page) {
    help_window_state& s = g_help_window;
    help_bookmarks_create();
    auto cut = [](const std::string& t) { return t.substr(0, help_bookmark_text_max); };
    help_bookmark b{cut(file), cut(index), cut(find), cut(description), cut(title), page, true};
    const int slot = bookmark_probe(help_bookmark_key(b.file, b.index, b.find));
    if (slot < 0) return -1;
    if (s.bookmark_slots[size_t(slot)] >= 0) return s.bookmark_slots[size_t(slot)];
    const int record = int(s.bookmarks.size());
    s.bookmarks.push_back(std::move(b));
    s.bookmark_slots[size_t(slot)] = record;
    s.order.insert(s.order.begin(), record);
    redraw();
    return record;
}

void help_bookmark_remove(int record) {
    help_window_state& s = g_help_window;
    if (record < 0 || size_t(record) >= s.bookmarks.size() || !s.bookmarks[size_t(record)].used) return;
    s.bookmarks[size_t(record)].used = false;
    s.order.erase(std::remove(s.order.begin(), s.order.end(), record), s.order.end());
    // The table is built again from the bookmarks that stay, so that no
    // probe path is broken by the emptied slot.
    s.bookmark_slots.assign(help_bookmark_slots, -1);
    for (auto it = s.order.rbegin(); it != s.order.rend(); ++it) {
        const help_bookmark& b = s.bookmarks[size_t(*it)];
        const int slot = bookmark_probe(help_bookmark_key(b.file, b.index, b.find));
        if (slot >= 0 && s.bookmark_slots[size_t(slot)] < 0) s.bookmark_slots[size_t(slot)] = *it;
    }
    redraw();
}

const std::vector<int>& help_bookmark_order() { return g_help_window.order; }

void help_bookmarks_mark_lists() { redraw(); }

// --- content tree -------------------------------------------------------------------

void help_content_set_depth(int n) {
    for (help_content_node& c : help_db().content) c.visible = c.level <= n;
    redraw();
}

void help_content_toggle(int node) {
    std::vector<help_content_node>& c = help_db().content;
    if (node < 0 || size_t(node) >= c.size()) return;
    const size_t i = size_t(node);
    const int level = c[i].level;
    if (i + 1 < c.size() && c[i + 1].visible && c[i + 1].level > level) {
        for (size_t k = i + 1; k < c.size() && c[k].level > level; ++k) c[k].visible = false;
    } else {
        int children = 0, only = -1;
        for (size_t k = i + 1; k < c.size() && c[k].level > level; ++k) {
            if (c[k].level == level + 1) {
                c[k].visible = true;
                ++children;
                only = int(k);
            }
        }
        if (children == 1) help_content_toggle(only);
    }
    redraw();
}

// --- command tree -----------------------------------------------------------------------

namespace {

struct tree_builder {
    struct raw {
        help_command_node node;
        std::vector<int> children;
    };
    std::vector<raw> nodes;
    std::vector<int> roots;
    bool failed = false;

    static std::string label_of(const command_record& r) {
        std::string l;
        for (const char* p = r.softkey; *p; ++p)
            if (*p != ' ') l += *p;
        return l;
    }

    void walk(const command_record* table, const std::string& prefix, int level, int parent, int depth) {
        if (!table || failed || depth > 12) return;
        for (const command_record* r = table; !r->at_end() && !failed; ++r) {
            const uint32_t kind = r->kind();
            if (kind == ck_include) {
                if (!r->softkey[0]) walk(r->table(), prefix, level, parent, depth + 1);
                continue;
            }
            if (!r->softkey[0]) continue;
            if (kind != ck_group && kind != ck_value && kind != ck_qualifier && kind != ck_subtable) continue;
            const std::string label = label_of(*r);
            if (label.empty()) continue;
            raw n;
            n.node.level = level;
            n.node.parent = parent;
            n.node.name = prefix + label;
            std::string topic = r->help ? r->help : "";
            for (char& c : topic)
                if (c == ':' || c == '-') c = '.';
            n.node.topic = topic;
            for (char c : n.node.name)
                if (!std::islower(static_cast<unsigned char>(c))) n.node.short_path += c == ':' ? '.' : c;
            const int at = int(nodes.size());
            nodes.push_back(std::move(n));
            (parent < 0 ? roots : nodes[size_t(parent)].children).push_back(at);
            const bool has_table = (kind == ck_subtable || kind == ck_group) && r->table() && r->table() != table;
            if (kind == ck_subtable && !r->table()) {
                msg_set_param(0, "command " + prefix + "." + label);
                failed = true;
                return;
            }
            if (has_table) {
                const std::string inner = prefix + label + ".";
                walk(r->table(), inner, level + 1, at, depth + 1);
            }
        }
    }

    void sort_children(std::vector<int>& list) {
        std::stable_sort(list.begin(), list.end(),
                         [&](int a, int b) { return iless(nodes[size_t(a)].node.name, nodes[size_t(b)].node.name); });
    }

    void lay_out(int i, int parent_display, std::vector<help_command_node>& out) {
        raw& r = nodes[size_t(i)];
        help_command_node n = r.node;
        n.parent = parent_display;
        const int me = int(out.size());
        out.push_back(n);
        sort_children(r.children);
        for (int c : r.children) lay_out(c, me, out);
    }
};

}  // namespace

bool help_command_tree_build() {
    help_window_state& s = g_help_window;
    help_db_state& db = help_db();
    s.commands.clear();
    s.commands_built = false;
    if (!help_load_links()) return false;
    tree_builder b;
    for (const command_record* t : db.command_tables) {
        if (check_user_break()) {
            msg_set_param(0, "interrupted");
            b.failed = true;
        }
        b.walk(t, "", 0, -1, 0);
        if (b.failed) break;
    }
    if (b.failed) {
        cmd_show_error("#HLP_TREE");
        return false;
    }
    b.sort_children(b.roots);
    std::vector<help_command_node> out;
    for (int r : b.roots) b.lay_out(r, -1, out);
    if (out.size() != b.nodes.size()) {
        cmd_show_error("#HLP_TREE_DEF");
        return false;
    }
    help_io io;
    const bool io_ok = io.open();
    for (help_command_node& n : out) {
        int link = help_link_find(help_topic_key(help_topic_expand(n.topic)));
        if (link < 0) link = help_link_find(help_topic_key("." + n.short_path));
        if (link >= 0 && io_ok) {
            std::string line;
            std::vector<std::string> f;
            if (!io.line(db.links[size_t(link)].position, 255, line) || !help_split_fields(line, 3, f)) {
                cmd_show_error("#HLP_TREE_DEF");
                return false;
            }
            const int64_t file = help_field_number(f[1], -1);
            n.file = file >= 0 && file < int64_t(db.files.size()) ? int(file) : -1;
            n.destination = f[2];
            std::vector<std::string> all;
            if (help_split_fields(line, 4, all)) n.description = all[3];
        }
        n.visible = n.level == 0;
    }
    s.commands = std::move(out);
    s.commands_built = true;
    redraw();
    return true;
}

void help_command_tree_set_depth(int n) {
    for (help_command_node& c : g_help_window.commands) c.visible = c.level <= n;
    redraw();
}

void help_command_toggle(int node) {
    std::vector<help_command_node>& c = g_help_window.commands;
    if (node < 0 || size_t(node) >= c.size()) return;
    const size_t i = size_t(node);
    const int level = c[i].level;
    if (i + 1 < c.size() && c[i + 1].visible && c[i + 1].level > level) {
        for (size_t k = i + 1; k < c.size() && c[k].level > level; ++k) c[k].visible = false;
    } else {
        for (size_t k = i + 1; k < c.size() && c[k].level > level; ++k)
            if (c[k].level == level + 1) c[k].visible = true;
    }
    redraw();
}

void help_command_tree_find(const std::string& text) {
    help_window_state& s = g_help_window;
    s.command_text = text;
    for (size_t i = 0; i < s.commands.size(); ++i) {
        if (!ieq_prefix(s.commands[i].name, text)) continue;
        for (int k = int(i); k >= 0; k = s.commands[size_t(k)].parent) {
            s.commands[size_t(k)].visible = true;
            const int level = s.commands[size_t(k)].level;
            for (size_t j = size_t(k) + 1; j < s.commands.size() && s.commands[j].level > level; ++j)
                if (s.commands[j].level == level + 1) s.commands[j].visible = true;
        }
        s.command_cursor = text;
        break;
    }
    redraw();
}

// --- index search -----------------------------------------------------------------------------

void help_index_search(const std::string& text) {
    help_window_state& s = g_help_window;
    const std::vector<help_index_entry>& index = help_db().index;
    s.index_text = text;
    if (index.empty() || text.empty()) return;
    const size_t from = s.selected >= 0 ? size_t(s.selected) : 0;
    for (size_t n = 0; n < index.size(); ++n) {
        const size_t i = (from + n) % index.size();
        if (ieq_prefix(index[i].name, text)) {
            s.selected = int(i);
            if (s.window) s.window->cursor_line = int32_t(i);
            redraw();
            return;
        }
    }
}

// --- print list ---------------------------------------------------------------------------------

void help_print_list_build() {
    help_window_state& s = g_help_window;
    s.print.clear();
    const std::vector<help_file_entry>& files = help_db().files;
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].filter) s.print.push_back({int(i), false});
    s.print_built = true;
    redraw();
}

void help_print_select(int n) {
    help_window_state& s = g_help_window;
    if (!s.print_built) help_print_list_build();
    for (size_t i = 0; i < s.print.size(); ++i)
        if (n < 0 || size_t(n) == i) s.print[i].selected = true;
    redraw();
}

void help_print_unselect(int n) {
    help_window_state& s = g_help_window;
    if (!s.print_built) help_print_list_build();
    for (size_t i = 0; i < s.print.size(); ++i)
        if (n < 0 || size_t(n) == i) s.print[i].selected = false;
    redraw();
}

namespace {

void send_print(const std::vector<std::string>& paths) {
    help_window_state& s = g_help_window;
    std::vector<uint8_t> data;
    data.reserve(4000);
    for (const std::string& p : paths) {
        data.insert(data.end(), p.begin(), p.end());
        data.push_back(0);
    }
    s.last_print = paths;
    scr_send_help_data(data.data(), data.size(), uint8_t(paths.size()), s.print_dialog ? 1 : 0);
}

}  // namespace

void help_print_selected() {
    help_window_state& s = g_help_window;
    std::vector<std::string> paths;
    for (help_print_entry& e : s.print)
        if (e.selected) paths.push_back(file_path_of(e.file));
    send_print(paths);
    help_print_unselect(-1);
}

void help_find_history_add(const std::string& text) {
    help_window_state& s = g_help_window;
    std::string out = text;
    size_t i = 0;
    const std::string& h = s.find_history;
    while (i < h.size()) {
        size_t j = h.find('\x01', i);
        if (j == std::string::npos) j = h.size();
        const std::string e = h.substr(i, j - i);
        if (!e.empty() && lower(e) != lower(text)) {
            if (out.size() + 1 + e.size() > help_find_history_max) break;
            out += '\x01' + e;
        }
        i = j + 1;
    }
    s.find_history = out.substr(0, help_find_history_max);
}

// --- lines -----------------------------------------------------------------------------------------

namespace {

// A list line with an attribute per character.
struct line_builder {
    std::string text;
    std::vector<uint32_t> attr;
    void put(const std::string& t, uint32_t a = 0) {
        text += t;
        attr.insert(attr.end(), t.size(), a);
    }
    void put(char c, uint32_t a = 0) { put(std::string(1, c), a); }
    void to(size_t column) {
        if (text.size() < column) put(std::string(column - text.size(), ' '));
    }
};

// The attributes of the lines last built, header first.
std::vector<std::vector<uint32_t>> g_help_window_attributes;

constexpr uint32_t attr_dim = 0x400;
constexpr uint32_t attr_marker = 0x7E00;

// The node where the document of node i begins: its nearest ancestor with a
// manual whose own parent has none; -1 when there is none.
int document_start(const std::vector<help_content_node>& c, int i) {
    for (int a = c[size_t(i)].parent; a >= 0; a = c[size_t(a)].parent) {
        if (c[size_t(a)].file < 0) continue;
        const int up = c[size_t(a)].parent;
        if (up < 0 || c[size_t(up)].file < 0) return a;
    }
    return -1;
}

}  // namespace

std::vector<std::string> help_window_lines() {
    help_window_state& s = g_help_window;
    const help_db_state& db = help_db();
    std::vector<std::string> lines;
    g_help_window_attributes.clear();
    s.line_items.clear();
    line_builder header;
    switch (s.tab) {
    case help_tab_index:
        header.to(70), header.put("file");
        header.to(85), header.put("type");
        break;
    case help_tab_find: header.to(70), header.put("file"); break;
    case help_tab_tree: header.put("command"), header.to(40), header.put("description"); break;
    case help_tab_bookmarks:
        header.put("description"), header.to(40), header.put("title");
        header.to(70), header.put("filename");
        break;
    case help_tab_print:
        header.put("title"), header.to(40), header.put("filename");
        header.to(70), header.put("num pages");
        header.to(85), header.put("print");
        break;
    default: break;
    }
    lines.push_back(header.text);
    g_help_window_attributes.push_back(std::vector<uint32_t>(header.text.size(), uint32_t(attr_list_header)));
    auto add = [&](line_builder l, int item) {
        while (!l.text.empty() && l.text.back() == ' ') {
            l.text.pop_back();
            l.attr.pop_back();
        }
        lines.push_back(std::move(l.text));
        g_help_window_attributes.push_back(std::move(l.attr));
        s.line_items.push_back(item);
    };
    auto tag_of = [](const help_file_entry* f) {
        return f && !f->tag.empty() && f->tag[0] != ' ' ? f->tag : std::string();
    };
    switch (s.tab) {
    case help_tab_content: {
        const std::vector<help_content_node>& c = db.content;
        for (size_t i = 0; i < c.size(); ++i) {
            if (!c[i].visible) continue;
            // Nodes outside the filters are dimmed while the filters are off.
            const uint32_t a = !db.use_filter && !c[i].match ? attr_dim : 0;
            const bool has_children = i + 1 < c.size() && c[i + 1].level > c[i].level;
            const bool open = has_children && c[i + 1].visible;
            line_builder l;
            l.put(std::string(size_t(c[i].level) * 4, ' '));
            // The column of the node where the document of this line
            // begins starts with the marker cell.
            const int start = document_start(c, int(i));
            if (start >= 0) {
                const size_t at = size_t(c[size_t(start)].level) * 4;
                l.text[at] = char(help_document_marker & 0xFF);
                l.attr[at] = help_document_marker & 0xFF00;
            }
            l.put(branch_symbol(has_children, open), help_branch_field | a);
            l.put(c[i].title, a);
            if (mark_of(item_key(c[i].file, c[i].destination, "")) == '*') l.put(" *", a);
            add(std::move(l), int(i));
        }
        break;
    }
    case help_tab_index: {
        const std::vector<help_index_entry>& x = db.index;
        for (size_t i = 0; i < x.size(); ++i) {
            std::string name = x[i].name;
            const size_t colon = name.find(':');
            if (colon != std::string::npos && i > 0 && ieq_prefix(x[i - 1].name, name.substr(0, colon + 1))) {
                const size_t indent = std::min<size_t>(colon + 1, 11);
                name = std::string(indent, ' ') + name.substr(colon + 1);
            }
            line_builder l;
            l.put(name, x[i].colour);
            l.to(39);
            const bool searched = !x[i].destination.empty() && x[i].destination[0] == ' ';
            l.put(mark_of(searched ? item_key(x[i].file, "", x[i].name) : item_key(x[i].file, x[i].destination, "")));
            l.put(x[i].text);
            l.to(69);
            l.put(' ', attr_marker);
            l.put(tag_of(file_of(x[i].file)));
            l.to(84);
            l.put(' ', attr_marker);
            l.put(x[i].type);
            add(std::move(l), int(i));
        }
        break;
    }
    case help_tab_find: {
        const std::vector<help_search_hit>& hits = help_search().hits;
        for (size_t i = 0; i < hits.size(); ++i) {
            if (!hit_listed(hits[i])) continue;
            std::vector<bool> marks;
            std::string excerpt = help_search_excerpt(hits[i], marks);
            if (excerpt.size() > 68) excerpt.resize(68);
            line_builder l;
            for (size_t k = 0; k < excerpt.size(); ++k)
                l.put(excerpt[k], k < marks.size() && marks[k] ? help_hit_mark : hits[i].attribute);
            l.to(69);
            l.put(mark_of(help_bookmark_key(help_file_path(hit_manual_name(hits[i])), hits[i].location, hits[i].term)));
            l.put(' ');
            l.put(tag_of(file_of(hit_file(hits[i]))), attr_dim);
            add(std::move(l), int(i));
        }
        if (s.line_items.empty()) {
            line_builder l;
            l.put(help_search().status);
            add(std::move(l), -1);
        }
        break;
    }
    case help_tab_tree: {
        for (size_t i = 0; i < s.commands.size(); ++i) {
            const help_command_node& n = s.commands[i];
            if (!n.visible) continue;
            const bool has_children = i + 1 < s.commands.size() && s.commands[i + 1].level > n.level;
            line_builder l;
            l.put(std::string(size_t(n.level) * 4, ' '));
            l.put(branch_symbol(has_children, has_children && s.commands[i + 1].visible), help_branch_field);
            l.put(n.name);
            l.to(39);
            l.put(mark_of(item_key(n.file, n.destination, "")));
            l.put(' ' + n.description);
            add(std::move(l), int(i));
        }
        break;
    }
    case help_tab_bookmarks: {
        for (int r : s.order) {
            const help_bookmark& b = s.bookmarks[size_t(r)];
            line_builder l;
            l.put(b.description);
            l.to(39);
            l.put(' ' + b.title);
            l.to(69);
            l.put(' ' + b.file);
            add(std::move(l), r);
        }
        break;
    }
    case help_tab_print: {
        for (size_t i = 0; i < s.print.size(); ++i) {
            const help_file_entry* f = file_of(s.print[i].file);
            if (!f) continue;
            line_builder l;
            l.put(f->title);
            l.to(39);
            l.put(mark_of(help_bookmark_key(help_file_path(f->name), "", "")) + f->name);
            l.to(69);
            l.put(' ' + std::to_string(f->pages));
            l.to(84);
            l.put(s.print[i].selected ? " [x]" : " [ ]");
            add(std::move(l), int(i));
        }
        break;
    }
    default: break;
    }
    return lines;
}

std::vector<uint32_t> help_window_line_attributes(size_t line) {
    return line < g_help_window_attributes.size() ? g_help_window_attributes[line] : std::vector<uint32_t>();
}

int help_window_draw(window_record* w) {
    help_window_state& s = g_help_window;
    // A tab shows its own controls: a changed set goes to the screen side
    // again (once the window was described, which sends the first set).
    const int32_t mode = help_panel_mode(s.tab);
    if (w->view.panel_mode != mode) {
        w->view.panel_mode = mode;
        w->panel_header_height = int16_t(panel_measure_height(w));
    }
    if (w->dialog_list && w->dialog_mode != mode) scr_send_window_controls(w, help_panel_elements(), mode);
    const std::vector<std::string> lines = help_window_lines();
    if (!s.command_cursor.empty() && s.tab == help_tab_tree) {
        for (size_t i = 0; i < s.line_items.size(); ++i) {
            if (ieq_prefix(s.commands[size_t(s.line_items[i])].name, s.command_cursor)) {
                s.selected = int(i);
                w->cursor_line = int32_t(i);
                break;
            }
        }
        s.command_cursor.clear();
    }
    if (s.selected >= int(s.line_items.size())) s.selected = -1;
    // A list that became shorter than the view's start is shown from its
    // top, and a cursor beyond it is released.
    const int32_t count = int32_t(lines.size()) - 1;
    if (w->view.scroll_line >= count) w->view.scroll_line = 0;
    if (w->cursor_line >= count) w->cursor_line = -1;
    // The lines with their attributes: the header in the fixed line, the
    // list in the scroll region.
    win_select_region(region_whole);
    std::vector<window_cell> cells;
    auto put_line = [&](size_t i) {
        const std::vector<uint32_t> attr = help_window_line_attributes(i);
        cells.assign(lines[i].size(), 0);
        for (size_t k = 0; k < lines[i].size(); ++k)
            cells[k] = window_cell(static_cast<unsigned char>(lines[i][k])) | (k < attr.size() ? attr[k] : 0);
        out_cells(cells.data(), int(cells.size()));
    };
    // The column titles in the shown fixed line (the first fixed line is
    // the one only printouts show).
    out_attribute(attr_list_plain);
    out_position(0, 0);
    win_clear_to_eol(attr_list_plain | ' ');
    out_attribute(attr_list_header);
    out_position(0, 1);
    put_line(0);
    win_clear_to_eol(attr_list_header | ' ');
    win_select_region(region_scroll_all);
    int width = int(lines[0].size());
    for (size_t i = 1; i < lines.size(); ++i) {
        out_attribute(attr_list_plain);
        out_position(0, int(i - 1));
        put_line(i);
        win_clear_to_eol(attr_list_plain | ' ');
        width = std::max(width, int(lines[i].size()));
    }
    out_attribute(attr_list_plain);
    out_position(0, int(lines.size() - 1));
    win_clear_to_region_bottom();
    w->content_height = int32_t(lines.size() - 1);
    w->content_width = width + 1;
    help_db().redraw = false;
    panel_serialize_state(w);
    return 1;
}

// --- acting on lines ------------------------------------------------------------------------------------

namespace {

// The list item of the selected line, -1 none.
int selected_item() {
    const help_window_state& s = g_help_window;
    return s.selected >= 0 && size_t(s.selected) < s.line_items.size() ? s.line_items[size_t(s.selected)] : -1;
}

void open_item(int tab, int item) {
    help_window_state& s = g_help_window;
    const help_db_state& db = help_db();
    if (item < 0) return;
    switch (tab) {
    case help_tab_content: help_open_file_at(db.content[size_t(item)].file, db.content[size_t(item)].destination); break;
    case help_tab_index: {
        const help_index_entry& e = db.index[size_t(item)];
        if (!e.destination.empty() && e.destination[0] == ' ') help_open_file_find(e.file, e.name);
        else help_open_file_at(e.file, e.destination);
        break;
    }
    case help_tab_find: {
        const help_search_hit& h = help_search().hits[size_t(item)];
        const std::string path = help_file_path(hit_manual_name(h));
        scr_send_help_find(path, help_search().last_text, help_search().case_sensitive ? 4 : 0, false, h.location);
        help_diag("Open helpfile " + path + ", \"" + help_search().last_text + "\", index " + h.location);
        break;
    }
    case help_tab_tree: help_open_file_at(s.commands[size_t(item)].file, s.commands[size_t(item)].destination); break;
    case help_tab_bookmarks: {
        const help_bookmark& b = s.bookmarks[size_t(item)];
        if (!b.index.empty() && !b.find.empty()) scr_send_help_find(b.file, b.find, 0, false, b.index);
        else if (!b.find.empty()) scr_send_help_request_at(b.file, b.find, 0, uint8_t(b.page), false, 0);
        else scr_send_help_request(b.file, b.index, false);
        help_diag("Open helpfile " + b.file + ", index " + b.index);
        break;
    }
    case help_tab_print: help_open_file_at(s.print[size_t(item)].file, ""); break;
    default: break;
    }
}

int item_file(int tab, int item) {
    const help_window_state& s = g_help_window;
    const help_db_state& db = help_db();
    if (item < 0) return -1;
    switch (tab) {
    case help_tab_content: return db.content[size_t(item)].file;
    case help_tab_index: return db.index[size_t(item)].file;
    case help_tab_find: return hit_file(help_search().hits[size_t(item)]);
    case help_tab_tree: return s.commands[size_t(item)].file;
    case help_tab_print: return s.print[size_t(item)].file;
    default: return -1;
    }
}

}  // namespace

void help_show_selected() { open_item(g_help_window.tab, selected_item()); }

void help_print_selected_file() {
    help_window_state& s = g_help_window;
    const int item = selected_item();
    if (item < 0) return;
    if (s.tab == help_tab_find) {
        send_print({help_file_path(hit_manual_name(help_search().hits[size_t(item)]))});
        return;
    }
    const int file = item_file(s.tab, item);
    if (file >= 0) send_print({file_path_of(file)});
}

void help_bookmark_toggle() {
    help_window_state& s = g_help_window;
    const help_db_state& db = help_db();
    const int item = selected_item();
    if (item < 0) return;
    help_bookmarks_create();
    std::string file, index, find, description, title;
    int page = 0;
    const int f = item_file(s.tab, item);
    if (const help_file_entry* e = file_of(f)) {
        file = help_file_path(e->name);
        title = e->title;
    }
    switch (s.tab) {
    case help_tab_content:
        index = db.content[size_t(item)].destination;
        description = db.content[size_t(item)].title;
        break;
    case help_tab_index: {
        const help_index_entry& e = db.index[size_t(item)];
        description = e.name;
        if (!e.destination.empty() && e.destination[0] == ' ') find = e.name;
        else index = e.destination;
        break;
    }
    case help_tab_find: {
        const help_search_hit& h = help_search().hits[size_t(item)];
        file = help_file_path(hit_manual_name(h));
        find = description = h.term;
        index = h.location;
        if (const help_file_entry* e = file_of(hit_file(h))) page = e->start_page;
        break;
    }
    case help_tab_tree:
        index = s.commands[size_t(item)].destination;
        description = s.commands[size_t(item)].name;
        break;
    case help_tab_bookmarks: help_bookmark_remove(item); return;
    case help_tab_print: description = title; break;
    default: return;
    }
    if (file.empty()) return;
    const int existing = help_bookmark_find(help_bookmark_key(file, index, find));
    if (existing >= 0) help_bookmark_remove(existing);
    else help_bookmark_add(file, find, index, description, title, page);
}

void help_bookmark_delete_selected() {
    if (g_help_window.tab == help_tab_bookmarks) help_bookmark_remove(selected_item());
}

// --- the window --------------------------------------------------------------------------------------------

int help_window_event(window_record* w, int code) {
    help_window_state& s = g_help_window;
    // The panel's controls first.
    if ((code == hook_choice || code == hook_choice_keys) && panel_on_event(w, code)) return 1;
    switch (code) {
    case 2: {
        const int line = mouse().line - w->view.fixed_lines_shown + w->view.scroll_line;
        s.selected = line >= 0 && size_t(line) < s.line_items.size() ? line : -1;
        s.pending_toggle = false;
        const int item = selected_item();
        if (item < 0) return 1;
        // A click on a branch symbol: the cell's field code is 3 (768).
        const int column = mouse().column + w->view.scroll_col;
        if (s.tab == help_tab_content || s.tab == help_tab_tree) {
            const std::vector<uint32_t> attr = help_window_line_attributes(size_t(line) + 1);
            if (column >= 0 && size_t(column) < attr.size() && (attr[size_t(column)] >> 16 & 0xFF00) == 768) {
                s.pending_toggle = true;
                return 1;
            }
        }
        if (s.tab == help_tab_print) {
            s.pending_toggle = true;
            return 1;
        }
        if (const help_file_entry* e = file_of(item_file(s.tab, item))) s.edit_line = e->title + " (" + e->name + ")";
        return 1;
    }
    case 4: {
        const int item = selected_item();
        open_item(s.tab, item);
        if (s.tab == help_tab_content && item >= 0) {
            const std::vector<help_content_node>& c = help_db().content;
            if (size_t(item) + 1 < c.size() && c[size_t(item) + 1].level > c[size_t(item)].level &&
                !c[size_t(item) + 1].visible)
                help_content_toggle(item);
        }
        return 1;
    }
    case hook_double_done: {
        if (!s.pending_toggle) return 1;
        s.pending_toggle = false;
        const int item = selected_item();
        if (s.tab == help_tab_content) help_content_toggle(item);
        else if (s.tab == help_tab_tree) help_command_toggle(item);
        else if (s.tab == help_tab_print && item >= 0) {
            if (s.print[size_t(item)].selected) help_print_unselect(item);
            else help_print_select(item);
        }
        return 1;
    }
    default: return 0;
    }
}

namespace {

enum : uint32_t { menu_show = 0, menu_print_file = 1, menu_toggle_bookmark = 2 };

void menu_entry(const cmd_call& call) {
    switch (call.rec.value) {
    case menu_show: help_show_selected(); break;
    case menu_print_file: help_print_selected_file(); break;
    case menu_toggle_bookmark: help_bookmark_toggle(); break;
    default: break;
    }
}

// The window's local menu: every entry acts on the selected line.
constexpr command_record help_menu_table[] = {
    cmd_header(),
    cmd_menu("[:view]Show", "", menu_entry).param(menu_show),
    cmd_menu("[:printer]Print this file", "", menu_entry).param(menu_print_file),
    cmd_menu("[:bookmark]Toggle Bookmark", "", menu_entry).param(menu_toggle_bookmark),
    cmd_end(),
};
constinit const local_menu_tables help_local_menu{{help_menu_table}, {}, nullptr};

}  // namespace

bool help_window_open() {
    help_window_state& s = g_help_window;
    help_ensure_loaded();
    if (help_db().state != help_state_lists) {
        help_report_unavailable();
        return false;
    }
    // The panel is laid out in half columns and quarter lines.
    window_record* w = win_open_keyed(wo_text8 | wo_panel | wo_fine_units, 0, 2, 0, 2, 0, help_window_key);
    if (!w) return false;
    s.window = w;
    s.tab = help_tab_content;
    s.selected = -1;
    // 110 columns of the list are shown at first, and as many lines as fit.
    if (!w->requested_width) w->requested_width = 110;
    if (!w->requested_height) w->requested_height = 500;
    w->view.panel_list = help_panel_elements();
    w->view.panel_mode = help_panel_mode(help_tab_content);
    w->panel_header_height = int16_t(panel_measure_height(w));
    w->on_draw = help_window_draw;
    w->on_close = close_window;
    w->on_window_event = help_window_event;
    w->local_menu = &help_local_menu;
    w->update_flags |= wu_live;
    return true;
}

void help_window_set_tab(int tab) {
    help_window_state& s = g_help_window;
    if (tab < help_tab_content || tab > help_tab_print) return;
    if (s.tab != tab) s.selected = -1;
    s.tab = tab;
    load_tab_lists(tab);
    redraw();
}

void help_window_show_tab(int tab, const std::string& text) {
    help_window_state& s = g_help_window;
    const bool opened = !s.window;
    if (opened && !help_window_open()) return;
    help_window_set_tab(tab);
    if (tab == help_tab_index && !text.empty()) {
        s.index_text = text;
        help_index_search(text);
    }
    // A window opened now is drawn and shown; one that was open keeps its
    // place and size and is drawn again at the next update.
    if (opened && s.window) {
        help_window_draw(s.window);
        win_output_done();
    }
}

// --- what the commands and the panel share ----------------------------------------------

void help_index_set_mode(int mode) {
    help_db_state& db = help_db();
    if (db.index_mode == mode) return;
    db.index_mode = mode;
    if (db.index_loaded) help_load_index();
    redraw();
}

void help_index_toggle_short() {
    help_db_state& db = help_db();
    db.short_index = !db.short_index;
    if (db.short_index) db.index_mode = help_index_all;
    if (db.state == help_state_lists) help_load_index();
    redraw();
}

void help_find_toggle_case() {
    help_window_state& s = g_help_window;
    s.case_sensitive = !s.case_sensitive;
    help_search().case_sensitive = s.case_sensitive;
    redraw();
}

void help_find_start(const std::string& text) {
    help_window_state& s = g_help_window;
    s.find_text = text;
    help_find_history_add(text);
    help_search_run(text);
    redraw();
}

void help_filter_toggle() {
    help_db_state& db = help_db();
    db.use_filter = !db.use_filter;
    help_reload_lists();
    g_help_window.selected = -1;
    // The print list follows the filter flags of the manuals.
    if (g_help_window.print_built) help_print_list_build();
    redraw();
}

// --- the panel -------------------------------------------------------------------------------

namespace {

// Element kinds of the panel.
enum : int32_t {
    pk_frame = 0,
    pk_radio = 7,
    pk_check = 8,
    pk_button = 9,
    pk_file_field = 10,
    pk_text = 11,
    pk_default_button = 27,
    pk_history_field = 39,
    pk_edit_field = 41,
};

// The set bits of the elements, and each tab's mask of them.
enum : uint16_t {
    set_tabs = 0x2,
    set_filter = 0x4,
    set_index = 0x8,
    set_content = 0x10,
    set_find = 0x20,
    set_tree = 0x40,
    set_bookmarks = 0x80,
    set_print = 0x100,
};
constexpr int32_t tab_masks[] = {0, 0x17, 0x0F, 0x27, 0x43, 0x83, 0x107};

// What a button does: its element's value.
enum : int32_t {
    act_content_close = 1,
    act_content_open,
    act_find,
    act_tree_close,
    act_tree_open,
    act_bookmark_show,
    act_bookmark_delete,
    act_print_selected,
    act_print_select_all,
    act_print_unselect_all,
};

int tab_button(const panel_element* e, char*, int, int mode) {
    if (mode == panel_cb_state) return g_help_window.tab == e->value ? 1 : 0;
    if (mode == panel_cb_activate) help_window_set_tab(e->value);
    return 0;
}

int action_button(const panel_element* e, char*, int, int mode) {
    if (mode != panel_cb_activate) return 0;
    help_window_state& s = g_help_window;
    switch (e->value) {
    case act_content_close: help_content_set_depth(0); break;
    case act_content_open: help_content_set_depth(10); break;
    case act_find: help_find_start(s.find_text); break;
    case act_tree_close: help_command_tree_set_depth(0); break;
    case act_tree_open: help_command_tree_set_depth(10); break;
    case act_bookmark_show: help_show_selected(); break;
    case act_bookmark_delete: help_bookmark_delete_selected(); break;
    case act_print_selected: help_print_selected(); break;
    case act_print_select_all: help_print_select(-1); break;
    case act_print_unselect_all: help_print_unselect(-1); break;
    default: break;
    }
    return 0;
}

int filter_check(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_state) return help_db().use_filter ? 1 : 0;
    if (mode == panel_cb_activate) help_filter_toggle();
    return 0;
}

int filter_field(const panel_element*, char* text, int capacity, int mode) {
    return mode == panel_cb_text ? panel_copy_text(text, capacity, help_db().filter_text) : 0;
}

int index_mode_radio(const panel_element* e, char*, int, int mode) {
    if (mode == panel_cb_state) return help_db().index_mode == e->value ? 1 : 0;
    if (mode == panel_cb_activate) help_index_set_mode(e->value);
    return 0;
}

int short_index_check(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_state) return help_db().short_index ? 1 : 0;
    if (mode == panel_cb_activate) help_index_toggle_short();
    return 0;
}

int index_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, g_help_window.index_text);
    if (mode == panel_cb_activate) {
        help_index_search(text);
        redraw();
    }
    return 0;
}

// The find text: entering it presses the Find button (the default button).
int find_field(const panel_element*, char* text, int capacity, int mode) {
    help_window_state& s = g_help_window;
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, s.find_text);
    if (mode == panel_cb_proposals) return panel_copy_text(text, capacity, s.find_history);
    if (mode == panel_cb_activate) help_find_start(text);
    return 0;
}

int case_check(const panel_element*, char*, int, int mode) {
    help_window_state& s = g_help_window;
    if (mode == panel_cb_state) return s.case_sensitive ? 1 : 0;
    if (mode == panel_cb_activate) {
        help_find_toggle_case();
        if (!s.find_text.empty()) help_search_run(s.find_text);
    }
    return 0;
}

int command_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, g_help_window.command_text);
    if (mode == panel_cb_activate) help_command_tree_find(text);
    return 0;
}

// The bookmark file: its name becomes a STOre of the HELP settings, run in
// the window's device.
int bookmark_file_field(const panel_element*, char* text, int capacity, int mode) {
    help_window_state& s = g_help_window;
    if (mode == panel_cb_text) return panel_copy_text(text, capacity, s.bookmark_file);
    if (mode != panel_cb_activate) return 0;
    s.bookmark_file = text;
    if (s.bookmark_file.empty()) return 0;
    return panel_copy_text(text, capacity, "store " + s.bookmark_file + " help") > 0 ? 1 : 0;
}

int print_dialog_radio(const panel_element* e, char*, int, int mode) {
    help_window_state& s = g_help_window;
    if (mode == panel_cb_state) return (s.print_dialog ? 1 : 0) == e->value ? 1 : 0;
    if (mode == panel_cb_activate) s.print_dialog = e->value != 0;
    return 0;
}

//   set right bottom left top kind callback value label
const panel_element help_panel[] = {
    {set_tabs, 29, 3, 1, 0, pk_button, tab_button, help_tab_content, "[:help]Content", nullptr, nullptr, nullptr},
    {set_tabs, 59, 3, 31, 0, pk_button, tab_button, help_tab_index, "[:index]Index", nullptr, nullptr, nullptr},
    {set_tabs, 89, 3, 61, 0, pk_button, tab_button, help_tab_find, "[:find]Find", nullptr, nullptr, nullptr},
    {set_tabs, 119, 3, 91, 0, pk_button, tab_button, help_tab_tree, "[:tree]Command Tree", nullptr, nullptr, nullptr},
    {set_tabs, 149, 3, 121, 0, pk_button, tab_button, help_tab_bookmarks, "[:bookmark]Bookmarks", nullptr, nullptr,
     nullptr},
    {set_tabs, 179, 3, 151, 0, pk_button, tab_button, help_tab_print, "[:printer]Print", nullptr, nullptr, nullptr},
    {set_filter, 109, 12, 91, 9, pk_check, filter_check, 0, "use filter:", nullptr, nullptr, nullptr},
    {set_filter, 147, 12, 111, 9, pk_text, filter_field, 255, nullptr, nullptr, nullptr, nullptr},
    {set_index, 179, 27, 1, 5, pk_frame, nullptr, 0, " Index", nullptr, nullptr, nullptr},
    {set_index, 19, 12, 3, 9, pk_text, nullptr, 0, "Find Index: ", nullptr, nullptr, nullptr},
    {set_index, 74, 12, 21, 9, pk_edit_field, index_field, 255, nullptr, nullptr, nullptr, nullptr},
    {set_index, 11, 18, 3, 15, pk_radio, index_mode_radio, help_index_all, "all", nullptr, nullptr, nullptr},
    {set_index, 47, 18, 16, 15, pk_radio, index_mode_radio, help_index_basic, "basic commands", nullptr, nullptr,
     nullptr},
    {set_index, 75, 18, 50, 15, pk_radio, index_mode_radio, help_index_commands, "all commands", nullptr, nullptr,
     nullptr},
    {set_index, 108, 18, 78, 15, pk_radio, index_mode_radio, help_index_functions, "functions only", nullptr, nullptr,
     nullptr},
    {set_index, 43, 24, 3, 21, pk_check, short_index_check, 0, "short index file", nullptr, nullptr, nullptr},
    {set_content, 179, 27, 1, 5, pk_frame, nullptr, 0, " Content", nullptr, nullptr, nullptr},
    {set_content, 23, 12, 3, 9, pk_button, action_button, act_content_close, "close all", nullptr, nullptr, nullptr},
    {set_content, 45, 12, 25, 9, pk_button, action_button, act_content_open, "open all", nullptr, nullptr, nullptr},
    {set_find, 179, 27, 1, 5, pk_frame, nullptr, 0, " Find", nullptr, nullptr, nullptr},
    {set_find, 19, 12, 3, 9, pk_default_button, action_button, act_find, "Find", nullptr, nullptr, nullptr},
    {set_find, 78, 12, 24, 9, pk_history_field, find_field, 4096, nullptr, nullptr, nullptr, nullptr},
    {set_find, 28, 18, 3, 15, pk_check, case_check, 0, "case sensitive", nullptr, nullptr, nullptr},
    {set_tree, 179, 27, 1, 5, pk_frame, nullptr, 0, " CommandTree", nullptr, nullptr, nullptr},
    {set_tree, 80, 12, 3, 9, pk_text, nullptr, 0, "Shows a list of all available commands (softkey line)", nullptr,
     nullptr, nullptr},
    {set_tree, 27, 18, 3, 15, pk_text, nullptr, 0, "Find Command:", nullptr, nullptr, nullptr},
    {set_tree, 80, 18, 30, 15, pk_edit_field, command_field, 255, nullptr, nullptr, nullptr, nullptr},
    {set_tree, 23, 24, 3, 21, pk_button, action_button, act_tree_close, "close all", nullptr, nullptr, nullptr},
    {set_tree, 45, 24, 25, 21, pk_button, action_button, act_tree_open, "open all", nullptr, nullptr, nullptr},
    {set_bookmarks, 179, 27, 1, 5, pk_frame, nullptr, 0, " Bookmarks", nullptr, nullptr, nullptr},
    {set_bookmarks, 35, 12, 3, 9, pk_text, nullptr, 0, "Selected bookmark: ", nullptr, nullptr, nullptr},
    {set_bookmarks, 50, 12, 37, 9, pk_button, action_button, act_bookmark_show, "show", nullptr, nullptr, nullptr},
    {set_bookmarks, 66, 12, 52, 9, pk_button, action_button, act_bookmark_delete, "delete", nullptr, nullptr, nullptr},
    {set_bookmarks, 35, 18, 3, 15, pk_text, nullptr, 0, "Store bookmarks to file: ", nullptr, nullptr, nullptr},
    {set_bookmarks, 74, 18, 37, 15, pk_file_field, bookmark_file_field, 255, nullptr, nullptr, nullptr, nullptr},
    {set_print, 179, 27, 1, 5, pk_frame, nullptr, 0, " Print", nullptr, nullptr, nullptr},
    {set_print, 29, 12, 3, 9, pk_button, action_button, act_print_selected, "Print Selected", nullptr, nullptr,
     nullptr},
    {set_print, 42, 18, 3, 15, pk_radio, print_dialog_radio, 0, "no print dialog", nullptr, nullptr, nullptr},
    {set_print, 90, 18, 45, 15, pk_radio, print_dialog_radio, 1, "show print-dialog", nullptr, nullptr, nullptr},
    {set_print, 29, 24, 3, 21, pk_button, action_button, act_print_select_all, "select all", nullptr, nullptr, nullptr},
    {set_print, 59, 24, 31, 21, pk_button, action_button, act_print_unselect_all, "unselect all", nullptr, nullptr,
     nullptr},
    {},
};

}  // namespace

const panel_element* help_panel_elements() { return help_panel; }

int32_t help_panel_mode(int tab) {
    return tab >= help_tab_content && tab <= help_tab_print ? tab_masks[tab] : tab_masks[help_tab_content];
}

void help_open_topic(const std::string& text) {
    if (!help_window_open()) return;
    // The content tree was freed with the window that was closed: it is
    // loaded again here, so the tab does not stay empty.
    help_window_set_tab(help_tab_content);
    help_index_open(text);
}

}  // namespace ksx
