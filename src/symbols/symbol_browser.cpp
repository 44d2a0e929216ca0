#include "symbols/symbol_browser.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "debug/address_classes.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "symbols/name_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symtext.h"

namespace ksx {

namespace {

constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x200CC00;
constexpr window_cell attr_separator = 0xCC00;
// Entries that are entered rather than chosen.
constexpr window_cell attr_scope = 0x7E00;

// Room above the symbols the database holds: what a reload may add before
// the next match.
constexpr int extra_capacity = 100;

bool is_scope(const symdb_header& s) {
    return s.kind == symk_program || s.kind == symk_module || s.kind == symk_inc_module || s.kind == symk_function;
}

// The kinds the flags list; scopes that can be entered always pass.
bool kind_listed(uint32_t flags, const symdb_header& s) {
    if (browse_can_enter(flags, s)) return true;
    switch (flags & browse_kinds) {
        case browse_variables: return s.kind == symk_variable;
        case browse_functions: return s.kind == symk_function;
        case browse_modules: return s.kind == symk_module || s.kind == symk_inc_module;
        default: return true;
    }
}

int name_width(const symdb_state& st) { return st.settings.name_width + 1; }

void put_padded(const char* text, int length, int width, window_cell attribute) {
    out_attribute(attribute);
    if (length > width - 1) {
        // Cut at the column, the last cell marking the cut.
        out_text(text, width - 2);
        out_text(">", 1);
        length = width - 1;
    } else {
        out_text(text, length);
    }
    for (int i = length; i < width; ++i) out_text(" ", 1);
}

void browse_close(window_record* w) {
    if (browse_window_state* b = browse_window_of(w)) b->~browse_window_state();
}

void browse_refresh(window_record* w) { w->update_flags |= wu_live; }

void collect_again(window_record* w) {
    browse_window_state& b = *browse_window_of(w);
    b.matches = browse_collect(*b.st, b.flags, b.levels, b.type_pattern);
    b.generation = b.st->generation;
    b.selected = -1;
    w->content_height = int(b.matches.size());
    w->view.scroll_line = 0;
    w->update_flags |= wu_redraw;
}

}  // namespace

int browse_levels(symdb_state& st, uint32_t flags, const std::string& pattern, std::vector<std::string>& levels,
                  path_split& split) {
    const bool two = (flags & browse_kinds) == browse_modules;
    levels.clear();
    if (pattern.empty()) {
        levels.assign(two ? 2 : 3, "*");
        return int(levels.size());
    }
    auto slots = std::make_unique<path_slots>();
    const int n = split_path_pattern(st, pattern.c_str(), *slots, split);
    if (n < 1) return -1;
    for (int i = 0; i < n; ++i) levels.emplace_back(slots->slot[i]);
    for (size_t i = 0; i < levels.size() && i < 2; ++i)
        if (levels[i].empty()) levels[i] = "*";
    if (two && levels.size() == 3) levels.pop_back();
    return int(levels.size());
}

std::vector<symdb_header*> browse_collect(symdb_state& st, uint32_t flags, const std::vector<std::string>& levels,
                                          const std::string& type_pattern) {
    auto slots = std::make_unique<path_slots>();
    const int count = std::min<int>(int(levels.size()), path_component_count);
    for (int i = 0; i < count; ++i) {
        const std::string& l = levels[size_t(i)];
        const size_t n = std::min(l.size(), size_t(path_component_size - 1));
        std::memcpy(slots->slot[i], l.data(), n);
        slots->slot[i][n] = 0;
    }
    const int capacity = int(st.tables.names.count) + extra_capacity;
    std::vector<symdb_header*> out(size_t(capacity), nullptr);
    const int n = collect_matching_symbols(st, *slots, count, out.data(), type_pattern.c_str(), collect_labels, capacity);
    out.resize(size_t(std::max(n, 0)));
    std::erase_if(out, [flags](const symdb_header* s) { return !kind_listed(flags, *s); });
    return out;
}

bool browse_can_enter(uint32_t flags, const symdb_header& s) {
    switch (s.kind) {
        case symk_program: return true;
        case symk_module:
        case symk_inc_module: return (flags & browse_kinds) != browse_modules;
        case symk_function: return (flags & browse_kinds) == browse_variables;
        default: return false;
    }
}

std::string browse_symbol_name(symdb_state& st, const symdb_header& s) {
    std::vector<char> out(symtext_path_size + 64, 0);
    const int n = format_symbol_name_at_pc(st, out.data(), &s);
    if (n > 0) return std::string(out.data(), size_t(n));
    return std::string(s.name, s.name_length);
}

browse_window_state* browse_window_of(window_record* w) {
    return w && w->on_draw == browse_window_draw ? static_cast<browse_window_state*>(w->priv) : nullptr;
}

window_record* browse_symbols(symdb_state& st, uint32_t flags, const std::string& pattern,
                              const std::string& type_pattern, browse_action action) {
    if (!(flags & browse_kinds)) flags |= browse_symbols_all;
    std::vector<std::string> levels;
    path_split split{};
    if (browse_levels(st, flags, pattern, levels, split) < 1) browse_levels(st, flags, std::string(), levels, split);
    std::vector<symdb_header*> matches = browse_collect(st, flags, levels, type_pattern);
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(browse_window_state));
    if (!w) return nullptr;
    auto* b = new (w->priv) browse_window_state;
    b->st = &st;
    b->flags = flags;
    b->levels = std::move(levels);
    b->type_pattern = type_pattern;
    b->matches = std::move(matches);
    b->generation = st.generation;
    b->action = std::move(action);
    w->title_override = "Symbols";
    w->content_width = 2 * name_width(st) + address_settings{}.column_width + 2;
    w->content_height = int(b->matches.size());
    w->on_draw = browse_window_draw;
    w->on_prepare = browse_refresh;
    w->on_close = browse_close;
    w->on_window_event = browse_window_event;
    browse_window_draw(w);
    win_output_done();
    return w;
}

int browse_choose(window_record* w, int line) {
    browse_window_state* b = browse_window_of(w);
    if (!b || line < 0 || line >= int(b->matches.size())) return 0;
    const symdb_header& s = *b->matches[size_t(line)];
    if (browse_can_enter(b->flags, s)) {
        // The scope's name replaces the last level; a new "*" level follows.
        if (b->levels.empty()) b->levels.emplace_back("*");
        b->levels.back() = std::string(s.name, s.name_length);
        if (int(b->levels.size()) < path_component_count) b->levels.emplace_back("*");
        collect_again(w);
        return 1;
    }
    // The action may open or close windows; the browser goes first.
    symdb_state& st = *b->st;
    browse_action action = std::move(b->action);
    const symdb_header* chosen = &s;
    win_close(w);
    if (action) action(st, *chosen);
    return 1;
}

int browse_window_draw(window_record* w) {
    browse_window_state* bp = browse_window_of(w);
    if (!bp) return 0;
    browse_window_state& b = *bp;
    symdb_state& st = *b.st;
    if (st.generation != b.generation) {
        const int keep = w->view.scroll_line;
        collect_again(w);
        w->view.scroll_line = std::min(keep, std::max(0, int(b.matches.size()) - 1));
    }
    const int nw = name_width(st);
    win_select_region(region_whole);
    out_position(0, 0);
    put_padded("symbol", 6, nw, attr_header);
    put_padded("address", 7, address_settings{}.column_width + 1, attr_header);
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_scroll_all);
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    int line = top;
    for (; line < int(b.matches.size()) && line < top + rows; ++line) {
        const symdb_header& s = *b.matches[size_t(line)];
        out_position(0, line);
        const std::string name = browse_symbol_name(st, s);
        put_padded(name.data(), int(name.size()), nw, browse_can_enter(b.flags, s) ? attr_scope : attr_plain);
        out_attribute(attr_separator);
        out_text(" ", 1);
        out_attribute(attr_plain);
        if (!browse_can_enter(b.flags, s) && !(is_scope(s) && s.end + 1 == s.start && s.start == 0)) {
            address_settings as{};
            address_value a{};
            a.kind = adr_kind_std;
            a.offset = s.start;
            a.mode = s.access_class;
            char text[address_text_max + 1] = {};
            const int n = format_address(as, text, a);
            out_text(text, std::max(n, 0));
        }
        win_clear_to_eol(attr_plain | ' ');
    }
    for (; line < top + rows; ++line) {
        out_position(0, line);
        win_clear_to_eol(attr_plain | ' ');
    }
    w->content_height = int(b.matches.size());
    return int(b.matches.size()) <= top + rows ? 1 : 2;
}

int browse_window_event(window_record* w, int code) {
    browse_window_state* b = browse_window_of(w);
    if (!b) return 0;
    const window_ops_state& m = mouse();
    const int line = m.line - w->view.fixed_lines_shown + w->view.scroll_line;
    switch (code) {
        case 2:
            if (line < 0 || line >= int(b->matches.size())) return 0;
            b->selected = line;
            return 1;
        case 4: return browse_choose(w, line);
        default: return 0;
    }
}

}  // namespace ksx
