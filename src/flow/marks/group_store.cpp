#include "flow/marks/group_store.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "screen/win_output.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

constexpr const char* colour_keywords[group_colour_count] = {
    "NONE", "BLACK", "MAROON", "GREEN", "OLIVE", "NAVY", "PURPLE", "TEAL", "SILVER",
    "GREY", "RED",   "LIME",   "YELLOW", "BLUE", "FUCHSIA", "AQUA", "WHITE",
};
constexpr const char* other_name = "other";
constexpr window_cell blank_cell = ' ';
constexpr uint32_t invalid_word = 0xFFFFFFFFu;

bool spaces_kept(const group_store& g) { return g.symbols && symdb_spaces_kept(*g.symbols); }

// A place of the order: space key and offset.
struct place {
    uint32_t space, offset;
};

// (space key when kept, offset) of a against b.
int compare_at(const group_store& g, place a, place b) {
    if (spaces_kept(g) && a.space != b.space) return a.space < b.space ? -1 : 1;
    if (a.offset != b.offset) return a.offset < b.offset ? -1 : 1;
    return 0;
}
place start_of(const group_entry& e) { return {e.space, e.start.offset}; }
place end_of(const group_entry& e) { return {e.space, e.end.offset}; }

bool same_space(const group_store& g, uint32_t a, uint32_t b) { return !spaces_kept(g) || a == b; }

bool overlaps(const group_store& g, const group_entry& e, uint32_t space, uint32_t start, uint32_t end) {
    return same_space(g, e.space, space) && e.start.offset <= end && start <= e.end.offset;
}

int name_order(const char* a, const char* b) {
    const int c = strcasecmp(a, b);
    return c ? c : std::strcmp(a, b);
}

void fill_other(group_entry& o) {
    o = group_entry{};
    std::strcpy(o.name, other_name);
    o.summary = 1;
    o.kind = 2;
    o.used = 1;
    o.enabled = 1;
}

void mark_windows() {
    // The listings that show groups draw again at the next update.
    windows().refresh_flags |= wu_redraw;
}

}  // namespace

const char* group_colour_keyword(int colour) {
    return colour >= 0 && colour < group_colour_count ? colour_keywords[colour] : colour_keywords[0];
}

window_cell group_colour_cell(int colour) {
    if (colour >= 1 && colour <= 8) return window_cell(0xCE0 + colour - 1);
    if (colour >= 9 && colour <= 16) return window_cell(0xCF0 + colour - 9);
    return blank_cell;
}

bool group_name_is_other(const char* name) { return std::strcmp(name, other_name) == 0; }

void group_store_init(group_store& g) {
    symdb_state* symbols = g.symbols;
    const uint32_t changes = g.changes, range_changes = g.range_changes;
    g = group_store{};
    g.symbols = symbols;
    g.changes = changes;
    g.range_changes = range_changes;
    fill_other(g.other);
}

uint32_t group_space_key(const group_store& g, const address_value& a) {
    return g.symbols ? canonical_symbol_space(*g.symbols, a.offset, a.mode) : a.mode;
}

// --- address operations -----------------------------------------------------------

bool groups_exist(const group_store& g) { return !g.list.empty(); }

const group_entry* group_find_entry(group_store& g, const address_value& at) {
    if (g.index.empty()) return nullptr;
    const place a{group_space_key(g, at), at.offset};
    auto holds = [&](const group_entry& e) {
        return same_space(g, e.space, a.space) && e.start.offset <= a.offset &&
               (a.offset == e.start.offset || a.offset <= e.end.offset);
    };
    if (g.cache >= 0 && size_t(g.cache) < g.index.size()) {
        if (holds(*g.index[size_t(g.cache)])) return g.index[size_t(g.cache)];
        if (size_t(g.cache) + 1 < g.index.size() && holds(*g.index[size_t(g.cache) + 1])) {
            ++g.cache;
            return g.index[size_t(g.cache)];
        }
    }
    // The last entry whose (space, start) is at or below the address.
    auto it = std::upper_bound(g.index.begin(), g.index.end(), a,
                               [&](place x, const group_entry* e) { return compare_at(g, x, start_of(*e)) < 0; });
    if (it == g.index.begin()) return nullptr;
    size_t pos = size_t(it - g.index.begin()) - 1;
    if (!same_space(g, g.index[pos]->space, a.space)) {
        if (pos + 1 < g.index.size() && same_space(g, g.index[pos + 1]->space, a.space)) ++pos;
        else return nullptr;
    }
    g.cache = int(pos);
    const group_entry* e = g.index[pos];
    return same_space(g, e->space, a.space) && e->start.offset <= a.offset && a.offset <= e->end.offset ? e
                                                                                                           : nullptr;
}

int group_filter_active(const group_store& g) {
    if (!groups_exist(g)) return 0;
    for (const group_entry* e : g.index)
        if (e->hidden) return 1;
    return g.other.hidden;
}

int64_t group_index_at_address(group_store& g, const address_value& a) {
    if (!groups_exist(g)) return -2;
    const group_entry* e = group_find_entry(g, a);
    return e ? int64_t(e->key.offset) : -1;
}

bool group_start_at_address(group_store& g, const address_value& a, address_value* out) {
    if (!groups_exist(g)) return false;
    const group_entry* e = group_find_entry(g, a);
    *out = address_value{};
    if (e) *out = e->key;
    return true;
}

int address_group_enabled(group_store& g, const address_value& a) {
    if (!groups_exist(g)) return 1;
    const group_entry* e = group_find_entry(g, a);
    return (e ? e->hidden : g.other.hidden) ? 0 : 1;
}

bool group_marker_cell(group_store& g, const address_value& a, window_cell* out) {
    if (!groups_exist(g)) return false;
    if (a.offset == invalid_word && a.mode == invalid_word) {
        *out = blank_cell;
        return true;
    }
    const group_entry* e = group_find_entry(g, a);
    const int colour = e ? e->colour : g.other.colour;
    *out = colour ? group_colour_cell(colour) : blank_cell;
    return true;
}

void draw_group_marker(group_store& g, const address_value& a) {
    window_cell c;
    if (group_marker_cell(g, a, &c)) out_cell(c);
}

void draw_group_blank_if_no_groups(const group_store& g) {
    if (!groups_exist(g)) out_cell(blank_cell);
}

void draw_group_blank_if_groups(const group_store& g) {
    if (groups_exist(g)) out_cell(blank_cell);
}

std::string group_name_at_address(group_store& g, const address_value& a) {
    if (!groups_exist(g)) return "none";
    const group_entry* e = group_find_entry(g, a);
    return e ? e->name : other_name;
}

std::string group_name_proposals(const group_store& g) {
    std::string out;
    for (const group_entry* e : g.list)
        if (e->summary) {
            out += e->name;
            out += '\1';
        }
    if (!out.empty()) out.pop_back();
    return out;
}

// --- store operations ---------------------------------------------------------------

void group_rebuild(group_store& g, bool refresh) {
    // Windows are told only when groups were shown before or are now.
    const bool had = !g.list.empty();
    ++g.changes;
    if (refresh) ++g.range_changes;
    g.cache = -1;
    g.index.clear();
    g.list.clear();
    g.summaries.clear();
    if (!g.pool.empty()) {
        for (const group_entry& e : g.pool) {
            if (!e.used) continue;
            g.list.push_back(&e);
            if (e.enabled) g.index.push_back(&e);
        }
        auto by_range = [&](const group_entry* a, const group_entry* b) {
            const int c = compare_at(g, start_of(*a), start_of(*b));
            if (c) return c < 0;
            return a->end.offset < b->end.offset;
        };
        std::sort(g.index.begin(), g.index.end(), by_range);
        // One summary per name: enabled and hidden in common or 2, the
        // first entry's colour, the enabled ranges' lowest start and
        // highest end.
        std::vector<const group_entry*> ranges = g.list;
        std::stable_sort(ranges.begin(), ranges.end(), [&](const group_entry* a, const group_entry* b) {
            const int c = name_order(a->name, b->name);
            return c ? c < 0 : by_range(a, b);
        });
        g.summaries.reserve(ranges.size());
        for (size_t i = 0; i < ranges.size();) {
            size_t j = i;
            group_entry s = *ranges[i];
            s.summary = 1;
            s.kind = 1;
            bool any_enabled = false;
            const group_entry* low = nullptr;
            const group_entry* high = nullptr;
            for (; j < ranges.size() && std::strcmp(ranges[j]->name, s.name) == 0; ++j) {
                const group_entry& e = *ranges[j];
                if (e.enabled != ranges[i]->enabled) s.enabled = 2;
                if (e.hidden != ranges[i]->hidden) s.hidden = 2;
                if (!e.enabled) continue;
                if (!any_enabled || compare_at(g, start_of(e), start_of(*low)) < 0) low = &e;
                if (!any_enabled || compare_at(g, end_of(e), end_of(*high)) > 0) high = &e;
                any_enabled = true;
            }
            if (any_enabled) {
                s.start = low->start;
                s.space = low->space;
                s.end = high->end;
            } else {
                s.start = address_value{};
                s.start.offset = invalid_word;
                s.end = address_value{};
            }
            s.key = s.start;
            for (size_t k = i; k < j; ++k) const_cast<group_entry*>(ranges[k])->key = s.start;
            g.summaries.push_back(s);
            i = j;
        }
        for (const group_entry& s : g.summaries) g.list.push_back(&s);
        g.list.push_back(&g.other);
        std::sort(g.list.begin(), g.list.end(), [&](const group_entry* a, const group_entry* b) {
            const bool ao = a == &g.other, bo = b == &g.other;
            if (ao != bo) return bo;
            const int c = name_order(a->name, b->name);
            if (c) return c < 0;
            if (a->summary != b->summary) return a->summary > b->summary;
            return by_range(a, b);
        });
    }
    if (had || !g.list.empty()) mark_windows();
}

void group_reset(group_store& g) {
    group_store_init(g);
    group_rebuild(g, true);
}

void group_add_range(group_store& g, address_value start, address_value end, const char* name, int enabled,
                     int colour, int hidden) {
    if (group_name_is_other(name)) {
        g.other.hidden = uint8_t(hidden);
        g.other.colour = uint8_t(colour);
        group_rebuild(g, true);
        return;
    }
    const uint32_t space = group_space_key(g, start);
    for (group_entry& e : g.pool) {
        if (!e.used || !e.enabled) continue;
        if (std::strcmp(e.name, name) == 0) {
            e.hidden = uint8_t(hidden);
            e.colour = uint8_t(colour);
        }
        if (overlaps(g, e, space, start.offset, end.offset)) e.used = 0;
    }
    group_rebuild(g, true);
    // A free slot at or after the search position, else anywhere; the pool
    // grows to twice its size and 16 when every slot is used.
    size_t slot = g.pool.size();
    if (!g.search_none)
        for (size_t i = g.search; i < g.pool.size(); ++i)
            if (!g.pool[i].used) {
                slot = i;
                break;
            }
    if (slot == g.pool.size())
        for (size_t i = 0; i < g.pool.size(); ++i)
            if (!g.pool[i].used) {
                slot = i;
                break;
            }
    if (slot == g.pool.size()) {
        g.search_none = true;
        g.pool.resize(2 * g.pool.size() + 16);
        // The index and list pointed into the old pool.
        g.index.clear();
        g.list.clear();
    }
    g.search = slot + 1;
    g.search_none = false;
    group_entry& e = g.pool[slot];
    e = group_entry{};
    std::strncpy(e.name, name, group_name_max);
    e.start = start;
    e.end = end;
    e.space = space;
    e.used = 1;
    e.enabled = uint8_t(enabled);
    e.colour = uint8_t(colour);
    e.hidden = uint8_t(hidden);
    e.summary = 0;
    e.kind = 2;
    e.reserved = 0;
    group_rebuild(g, true);
}

bool group_entry_matches(const group_store& g, const group_entry& e, const group_match& m) {
    switch (m.kind) {
    case group_match::all: return true;
    case group_match::by_name: return m.name == e.name;
    case group_match::by_range: return overlaps(g, e, group_space_key(g, m.start), m.start.offset, m.end.offset);
    }
    return false;
}

void group_delete(group_store& g, const group_match& m) {
    for (group_entry& e : g.pool)
        if (e.used && e.enabled && group_entry_matches(g, e, m)) e.used = 0;
    group_rebuild(g, true);
}

std::vector<group_entry> group_remove(group_store& g, const char* name, const address_value* start,
                                     const address_value* end) {
    std::vector<group_entry> removed;
    for (group_entry& e : g.pool) {
        if (!e.used || std::strcmp(e.name, name) != 0) continue;
        if (start && end &&
            (e.start.offset != start->offset || e.end.offset != end->offset || e.start.mode != start->mode))
            continue;
        removed.push_back(e);
        e.used = 0;
    }
    group_rebuild(g, true);
    return removed;
}

void group_set_attribute(group_store& g, const group_match& m, group_attribute what, int value) {
    for (group_entry& e : g.pool) {
        if (!e.used || !group_entry_matches(g, e, m)) continue;
        switch (what) {
        case ga_hidden: e.hidden = uint8_t(value); break;
        case ga_enabled: e.enabled = uint8_t(value); break;
        case ga_colour: e.colour = uint8_t(value); break;
        }
    }
    if (m.kind == group_match::by_name && group_name_is_other(m.name.c_str())) {
        if (what == ga_hidden) g.other.hidden = uint8_t(value);
        if (what == ga_colour) g.other.colour = uint8_t(value);
    }
    group_rebuild(g, what == ga_enabled);
}

std::string group_format_range(const group_entry& e, int mode, const group_range_formatter& f) {
    if (mode != 0) {
        std::string s = f.symbolic(f.context, e.start, e.end, mode);
        if (!s.empty()) return s;
    }
    return f.plain(f.context, e.start, e.end, mode == 2);
}

std::vector<std::string> group_store_lines(const group_store& g, bool symbolic, const group_range_formatter& f) {
    std::vector<std::string> out{"GROUP.RESET"};
    for (const group_entry* e : g.list) {
        if (e->summary) continue;
        std::string l = "GROUP.CREATE \"" + std::string(e->name) + "\" " + group_format_range(*e, symbolic ? 1 : 0, f);
        if (!e->enabled) l += " /DISABLE";
        if (e->hidden) l += " /HIDE";
        if (e->colour) l += std::string(" /") + group_colour_keyword(e->colour);
        out.push_back(l);
    }
    if (g.other.hidden) out.push_back("GROUP.HIDE \"other\"");
    if (g.other.colour) out.push_back(std::string("GROUP.COLOR \"other\" ") + group_colour_keyword(g.other.colour));
    out.emplace_back();
    return out;
}

// --- the list window's model --------------------------------------------------------

namespace {
constexpr int name_width = 33, check_width = 7;

std::string check_column(int on) { return on ? std::string("   \x1F  ") : std::string(6, ' '); }

std::string pad(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// The argument naming a record: the quoted name of a summary, the plain
// range of a range entry.
std::string record_argument(const group_entry& e, const group_range_formatter& f) {
    if (e.summary) return "\"" + std::string(e.name) + "\"";
    return group_format_range(e, 0, f);
}
}  // namespace

int group_list_zone(int column) {
    if (column < 2) return gz_marker;
    if (column < 1 + name_width) return gz_name;
    if (column < 1 + name_width + 6) return gz_enable;
    if (column < 1 + name_width + 12) return gz_hide;
    return gz_colour;
}

std::string group_list_header() {
    return pad("group", name_width) + pad("enable", check_width) + pad("hide  ", check_width) +
           pad("color ", check_width);
}

std::string group_list_line(const group_entry& e, const group_range_formatter& f) {
    std::string name;
    if (e.summary)
        name = std::string(group_name_is_other(e.name) ? "*" : " ") + "\"" + e.name + "\"";
    else
        name = "    " + group_format_range(e, 2, f);
    std::string l = pad(name, name_width - 1) + " ";
    l += check_column(e.enabled) + " ";
    l += check_column(e.hidden) + " ";
    if (e.colour) l += group_colour_keyword(e.colour);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l;
}

std::string group_activation_command(const group_entry& e, int zone, const group_range_formatter& f) {
    if (zone == gz_colour)
        return "GROUP.COLOR \"" + std::string(e.name) + "\" " + group_colour_keyword((e.colour + 1) % group_colour_count);
    if (zone == gz_name && !(e.summary && group_name_is_other(e.name)))
        return "Data.List " + f.address(f.context, e.start);
    return "";
}

std::string group_zone_click_command(const group_entry& e, int zone, const group_range_formatter& f) {
    if (zone == gz_enable) return std::string(e.enabled ? "GROUP.DISABLE " : "GROUP.ENABLE ") + record_argument(e, f);
    if (zone == gz_hide)
        return std::string(e.hidden ? "GROUP.SHOW " : "GROUP.HIDE ") + "\"" + std::string(e.name) + "\"";
    return "";
}

std::string group_delete_command(const group_entry& e, const group_range_formatter& f) {
    return "GROUP.DELETE " + record_argument(e, f);
}

}  // namespace ksx
