#include "cli/completion.h"

#include <cstring>
#include <vector>

#include "screen/area.h"
#include "cli/args_words.h"
#include "cli/command_line.h"
#include "core/command_table.h"
#include "core/devices.h"
#include "cli/interp.h"
#include "core/message.h"
#include "cli/softkeys.h"

namespace ksx {
namespace {

completion_state g_completion;


bool typeable(uint32_t kind) {
    switch (kind) {
        case ck_group:
        case ck_value:
        case ck_device:
        case ck_qualifier:
        case ck_final:
        case ck_subtable:
        case ck_symbol:
        case ck_symbol2: return true;
        default: return false;
    }
}

bool begins_with(const char* name, const std::string& prefix) {
    return std::strncmp(name, prefix.c_str(), prefix.size()) == 0;
}

void add_name(const command_record& r, const char* name, const std::string& prefix) {
    if (!name) return;
    // The unnamed prefix of the OS device is its "::" alone.
    if (!*name && r.kind() != ck_device) return;
    if (!begins_with(name, prefix)) return;
    choice_list_add_unique((std::string(name) + keyword_suffix(r.kind())).c_str());
}

void add_table_names(const command_record* table, const std::string& prefix, int depth) {
    if (!table || depth > cmd_include_depth_max) return;
    for (const command_record* r = table;; ++r) {
        if (r->at_end()) {
            if (!r->table()) return;
            r = r->table() - 1;
            continue;
        }
        if (cmd_inactive(*r) || cmd_locked(*r)) continue;
        // Included tables are searched in place when a keyword is typed,
        // those behind a softkey of their own too: their names are offered.
        if (cmd_is_plain_include(*r)) {
            add_table_names(r->table(), prefix, depth + 1);
            continue;
        }
        if (!typeable(r->kind()) || !cmd_record_labelled(*r)) continue;
        add_name(*r, r->abbrev, prefix);
        add_name(*r, r->full_name, prefix);
    }
}

void insert_text(const std::string& text) {
    command_line_state& cl = cmdline();
    cl.ops->replace(g_completion.start, cl.cursor, text.c_str());
    cl.ops->set_cursor(g_completion.start + int(text.size()));
    cmdline_parse();
    cmdline_refresh();
}

// Builds a new list for the element on top of the main stack.
void build_list() {
    completion_close();
    command_line_state& cl = cmdline();
    const parse_element* top = parse_main_saved_top();
    const int prompt_end = int(cl.prompt.size());
    int start = top ? top->start : prompt_end;
    if (start < prompt_end) start = prompt_end;
    if (start > cl.cursor) start = cl.cursor;
    const std::string line = cl.prompt + cl.edit;
    std::string typed = size_t(start) < line.size() ? line.substr(size_t(start), size_t(cl.cursor - start)) : "";
    if (typed.size() > size_t(cmd_typed_max)) typed.resize(size_t(cmd_typed_max));
    g_completion.start = start;
    g_completion.cursor = cl.cursor;
    g_completion.typed = typed.substr(0, completion_typed_max);
    const command_record* table = top ? top->element : nullptr;
    completion_fn cb = arg_element_completion(table);
    // An element pushed with a callback of its own (an expression
    // argument); a page of softkeys keeps its start there instead.
    if (!cb && top && top->callback && top->matched != softkey_paging_record())
        cb = reinterpret_cast<completion_fn>(top->callback);
    // The end of the arguments (the root table a command pushes at the end
    // of its line) leaves the completion to the argument before it.
    if (!cb && top && table == cmd_root_table() && top > parse_main_base()) {
        const parse_element* below = top - 1;
        if (below->callback && below->matched != softkey_paging_record())
            cb = reinterpret_cast<completion_fn>(below->callback);
    }
    if (cb) {
        cb(top, typed.c_str());
        return;
    }
    // A lone argument prompt offers no keywords.
    if (table && table->kind() == ck_argument) return;
    std::string prefix = typed;
    for (char& c : prefix)
        if (c >= 'a' && c <= 'z') c = char(c - ('a' - 'A'));
    add_table_names(table, prefix, 0);
    // What the interpreter accepts there is offered: a device's top table
    // falls back to the OS device's commands, and the start of the line
    // takes device prefixes.
    if (device_is_top_table(table) && device_os()) add_table_names(device_os()->commands, prefix, 0);
    if (start == prompt_end) add_table_names(devreg().prefix_table, prefix, 0);
}

}  // namespace

completion_state& completion() { return g_completion; }
void completion_reset() { g_completion = completion_state{}; }

int choice_list_add(const char* text) {
    if (!text) return g_completion.count;
    const size_t n = std::strlen(text);
    if (g_completion.choices.size() + n + 1 >= choice_list_max) return g_completion.count;
    g_completion.choices.append(text, n);
    g_completion.choices += '\n';
    return ++g_completion.count;
}

int choice_list_add_unique(const char* text) {
    if (!text) return g_completion.count;
    for (int i = 0; i < g_completion.count; ++i)
        if (choice_at(i) == text) return g_completion.count;
    return choice_list_add(text);
}

std::string choice_at(int n) {
    size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        pos = g_completion.choices.find('\n', pos);
        if (pos == std::string::npos) return "";
        ++pos;
    }
    const size_t end = g_completion.choices.find('\n', pos);
    if (end == std::string::npos) return "";
    return g_completion.choices.substr(pos, end - pos);
}

void completion_close() {
    const bool shown = g_completion.open;
    g_completion.choices.clear();
    g_completion.count = 0;
    g_completion.current = -1;
    g_completion.open = false;
    if (shown) msg_clear(msg_class_info);
}

void cmdline_complete(int backwards, int cont) {
    if (!cont || !g_completion.open) {
        build_list();
        if (g_completion.count == 0) return;
        if (g_completion.count == 1) {
            const std::string only = choice_at(0);
            completion_close();
            insert_text(only);
            return;
        }
        g_completion.open = true;
        g_completion.current = -1;
        cmdline_show_choices();
        return;
    }
    const int next = g_completion.current < 0 ? (backwards ? g_completion.count - 1 : 0) : g_completion.current + (backwards ? -1 : 1);
    if (next < 0 || next >= g_completion.count) {
        // Past the last choice: the typed text comes back.
        const std::string typed = g_completion.typed;
        completion_close();
        insert_text(typed);
        return;
    }
    g_completion.current = next;
    insert_text(choice_at(next));
}

void cmdline_show_choices() {
    if (g_completion.count == 0) {
        msg_clear(msg_class_info);
        return;
    }
    std::vector<uint32_t> cells;
    const int column = g_completion.start < 0 ? 0 : (g_completion.start > 200 ? 200 : g_completion.start);
    // Blanks up to the element, an arrow pair pointing at it, the choices
    // and the typed text at the end (the list returns to it).
    cells.assign(size_t(column), 0x8020);
    cells.push_back(attr_highlight | '>');
    cells.push_back(attr_highlight | '>');
    for (int i = 0; i < g_completion.count; ++i) {
        std::string c = choice_at(i);
        while (!c.empty() && c.back() == ' ') c.pop_back();
        for (char ch : c) cells.push_back(attr_text | static_cast<unsigned char>(ch));
        cells.push_back(attr_highlight | ' ');
    }
    for (char ch : g_completion.typed) cells.push_back(attr_highlight | static_cast<unsigned char>(ch));
    if (cells.size() > size_t(msg_max_cells)) cells.resize(size_t(msg_max_cells));
    const int n = int(cells.size());
    if (msg_set_state(nullptr, msg_class_info, "")) {
        message_state& m = msg_state();
        std::memcpy(m.cells, cells.data(), sizeof(uint32_t) * size_t(n));
        m.cell_count = n;
        m.mark_column = -1;
        m.last_key.clear();
    }
    area_write_cells(0, cells.data(), n, nullptr);
}

}  // namespace ksx
