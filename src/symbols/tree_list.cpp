/*
 * Turns records of the symbol database into the flat, indented list a window shows, and expands,
 * collapses and draws single entries of it. build_symbol_tree collects the records that pass a
 * range filter; for functions, variables and lines it sorts them by module and merges them with
 * the module table, then stores the result with the database's generation. toggle_tree_node edits
 * that array in place and reports the change through the tree's callback. The entries hold plain
 * pointers into the database, so build_symbol_tree has to run again once the generation has moved
 * on.
 */
#include "symbols/tree_list.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "base/memstr.h"
#include "screen/win_output.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_state.h"
#include "symbols/symtext.h"

namespace ksx {
namespace {

// Cell attributes of the entries.
constexpr window_cell attr_blank = 0x7E00;
constexpr window_cell attr_marker = 0x5600;
constexpr window_cell attr_name = 0x0000;
constexpr window_cell attr_function = 0x1C00;
constexpr window_cell attr_line = 0x1D00;
// The marker field sits in the top byte of a cell: field 3 gives 0x03000000, which leaves the
// attribute and character bits below it free.
constexpr window_cell marker_field = window_cell(tree_marker_field) << 24;
// The second marker cell: an open branch when expanded, a closed one else.
constexpr uint8_t glyph_open_branch = ',';
constexpr uint8_t glyph_closed_branch = 0x27;
constexpr uint8_t glyph_truncated = 29;
constexpr size_t growth_slack = 500;

// Gives null for a line entry. The cast from void is right only because the entries are filled
// from symdb_header pointers, so a new kind of entry must convert its record to that base before
// storing it.
const symdb_header* header_of(const tree_entry& e) {
    return e.kind == te_line ? nullptr : static_cast<const symdb_header*>(e.record);
}

const symdb_line* line_of(const tree_entry& e) {
    return e.kind == te_line ? static_cast<const symdb_line*>(e.record) : nullptr;
}

// The module a record lies in: its parents walked up to a MODULE record.
const symdb_header* module_ancestor(const symdb_header* from) {
    for (const symdb_header* p = from; p; p = p->parent)
        if (p->kind == symk_module) return p;
    return nullptr;
}

// A line reaches its module through its source file. A symbol starts at its parent, so a module
// entry is not its own ancestor. The result is null when no MODULE record is met on the way up.
const symdb_header* ancestor_of(const tree_entry& e) {
    if (const symdb_line* l = line_of(e)) return module_ancestor(l->file);
    const symdb_header* h = header_of(e);
    return h ? module_ancestor(h->parent) : nullptr;
}

uint32_t start_of(const tree_entry& e) {
    if (const symdb_line* l = line_of(e)) return l->start;
    return header_of(e)->start;
}

// A module of a group with another head is listed under that head.
const symdb_header* group_head(const symdb_header* module) {
    // The cast to symdb_module is made only for the two module kinds; any other record comes back
    // as its own head.
    if (module->kind != symk_module && module->kind != symk_inc_module) return module;
    const auto* m = static_cast<const symdb_module*>(module);
    return m->owner ? m->owner : module;
}

bool has_group_head(const symdb_header* module) {
    if (module->kind != symk_module && module->kind != symk_inc_module) return false;
    return static_cast<const symdb_module*>(module)->owner != nullptr;
}

struct range_filter {
    const address_value* start;
    uint32_t end;
    bool spaces;
    bool passes(uint32_t first, uint32_t last, uint32_t space_word) const {
        if (!start) return true;
        const bool inside = (first >= start->offset && first <= end) || (last >= start->offset && last <= end);
        if (!inside) return false;
        return !spaces || (space_word & 0xFFFF) == (start->mode & 0xFFFF);
    }
    bool passes(const symdb_header* h) const { return passes(h->start, h->end, h->access_class); }
    bool passes(const symdb_line* l) const {
        return passes(l->start, l->end, spaces ? l->space_key : (l->file ? l->file->access_class : 0));
    }
};

void sort_entries(symdb_state& st, std::vector<tree_entry>& v, size_t from, size_t to) {
    std::sort(v.begin() + ptrdiff_t(from), v.begin() + ptrdiff_t(to),
              [&st](const tree_entry& a, const tree_entry& b) { return tree_entry_compare(st, a, b) < 0; });
}

// The merge of kinds 1, 2 and 4: per module of the table (matched through
// its group head), the module entry and the children collected for it.
template <class Owner>
void merge_by_module(symdb_state& st, std::vector<tree_entry>& out, const std::vector<tree_entry>& children,
                     Owner owner_of, bool lines_under_functions, const std::vector<tree_entry>& lines) {
    // Both cursors only move forward. The children must therefore come in the order of the module
    // table: a child that matches no module from here on holds back the ones behind it.
    size_t next = 0, next_line = 0;
    const symtab_table& modules = st.tables.modules;
    for (uint32_t i = 0; i < modules.count; ++i) {
        const symdb_header* m = modules.at<symdb_header>(i);
        const symdb_header* owner = group_head(m);
        if (next >= children.size() || owner_of(children[next]) != owner) continue;
        out.push_back({m, te_module, uint8_t(tef_expandable | tef_expanded), 0});
        while (next < children.size() && owner_of(children[next]) == owner) {
            tree_entry f = children[next++];
            out.push_back(f);
            if (!lines_under_functions) continue;
            // Lines go by the function's end alone. With functions at 100-1FF and 200-2FF, a line
            // at 150 lands under the first and one at 210 under the second; a line beyond the end
            // of every function is not listed.
            const uint32_t fend = header_of(f)->end;
            while (next_line < lines.size() && line_of(lines[next_line])->start <= fend)
                out.push_back(lines[next_line++]);
        }
    }
}

// The owner used for functions: the immediate parent, replaced by its group head. Without a parent
// it is null, which equals no module of the table.
const symdb_header* direct_parent(const tree_entry& e) {
    const symdb_header* h = header_of(e);
    return h && h->parent ? group_head(h->parent) : nullptr;
}

// The owner used for variables, which may lie inside functions and blocks: the walk goes up to the
// module before the group head is taken.
const symdb_header* grouped_ancestor(const tree_entry& e) {
    const symdb_header* m = ancestor_of(e);
    return m ? group_head(m) : nullptr;
}

int store_built(symdb_state& st, tree_list& tree, std::vector<tree_entry>&& built) {
    // Room is made before the old entries are touched, so a failed growth leaves the previous
    // list, its generation and its built flag standing. The assign below then fits the capacity
    // and allocates nothing.
    if (tree_list_reserve(tree, built.size()) < 0) return -1;
    tree.entries.assign(built.begin(), built.end());
    // Read after collecting, so that any change the deferred line readers made to the generation
    // during the build is already counted and does not ask for another rebuild.
    tree.generation = st.generation;
    tree.built = true;
    return 1;
}

// Inserts `children` behind `at` and tells the window.
void insert_behind(tree_list& tree, int index, size_t at, const std::vector<tree_entry>& children) {
    // Growing may move the array, so a reference to an entry taken before this call must not be
    // used after it. toggle_tree_node sets its flags before it calls here.
    if (tree_list_reserve(tree, tree.entries.size() + children.size()) < 0) return;
    tree.entries.insert(tree.entries.begin() + ptrdiff_t(at), children.begin(), children.end());
    if (tree.changed) tree.changed(tree, index, int(children.size()));
}

// Removes the entries behind `index` up to the first one `stops`.
template <class Stop>
int remove_behind(tree_list& tree, int index, Stop stops) {
    // Searches for the first entry that ends the run, or the end of the list. With index 2 and the
    // next stop at 6, entries 3 to 5 go and the result is 3.
    size_t end = size_t(index) + 1;
    while (end < tree.entries.size() && !stops(tree.entries[end])) ++end;
    const int removed = int(end - size_t(index) - 1);
    tree.entries.erase(tree.entries.begin() + index + 1, tree.entries.begin() + ptrdiff_t(end));
    return removed;
}

bool is_top(const tree_entry& e) { return e.kind == te_module || e.kind == te_program; }

std::vector<tree_entry> function_ranges_of(symdb_state& st, const symdb_header* module) {
    std::vector<tree_entry> v;
    const symtab_table& t = st.tables.functions;
    for (uint32_t i = 0; i < t.count; ++i) {
        const symdb_header* f = t.at<symdb_header>(i);
        if (module_ancestor(f->parent) == module) v.push_back({f, te_function, tef_expandable, 0});
    }
    return v;
}

// The line records of a function's range, in table order; false when a
// deferred line reader had to run first (the table changed: start over).
bool lines_of(symdb_state& st, const symdb_header* f, std::vector<tree_entry>& v, bool& failed) {
    const symtab_table& t = st.tables.lines;
    for (uint32_t i = 0; i < t.count; ++i) {
        const symdb_line* l = t.at<symdb_line>(i);
        // A line belongs to the function when its start lies in the function's range, both ends
        // included; its own end is not looked at.
        if (l->start < f->start || l->start > f->end) continue;
        if (l->file && l->file->deferred) {
            // What v holds at this point is incomplete, so the caller clears it and calls again,
            // or gives up when `failed` is set.
            if (lines_load_deferred(st, l->file) < 0) failed = true;
            return false;
        }
        v.push_back({l, te_line, 0, 0});
    }
    return true;
}

}  // namespace

void init_tree_list(tree_list& tree, int kind, tree_change_fn changed) {
    tree.entries.clear();
    tree.kind = kind;
    tree.generation = 0;
    tree.built = false;
    tree.changed = changed;
}

int tree_list_reserve(tree_list& tree, size_t needed) {
    // Capacity is compared, not size, so `needed` is the total wanted and not the number of
    // entries to add. Asking for 1200 with room for 1000 reserves at least 1700.
    if (tree.entries.capacity() >= needed) return 0;
    try {
        tree.entries.reserve(needed + growth_slack);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 1;
}

void free_tree_entries(tree_list& tree) {
    tree.entries.clear();
    tree.entries.shrink_to_fit();
    tree.built = false;
}

int tree_entry_compare(symdb_state& st, const tree_entry& a, const tree_entry& b) {
    const symdb_header* ma = ancestor_of(a);
    const symdb_header* mb = ancestor_of(b);
    if (ma != mb && ma && mb) {
        // The space ranks before the address only while address spaces are in use. Modules at the
        // same offset in spaces 1 and 2 are then told apart here and not by their names.
        if (st.space.mode != 0) {
            const uint32_t sa = ma->access_class & 0xFFFF, sb = mb->access_class & 0xFFFF;
            if (sa != sb) return sa < sb ? -1 : 1;
        }
        if (ma->start != mb->start) return ma->start < mb->start ? -1 : 1;
        const int c = text_compare_folded(ma->name, mb->name, fold_table_upper());
        if (c) return c < 0 ? -1 : 1;
    } else if (ma != mb) {
        // Records without a module come before those with one, so a missing ancestor still gives a
        // consistent order.
        return ma ? 1 : -1;
    }
    const uint32_t sa = start_of(a), sb = start_of(b);
    return sa < sb ? -1 : sa > sb ? 1 : 0;
}

int build_symbol_tree(symdb_state& st, tree_list& tree, const address_value* start, uint32_t end) {
    // The range is not part of this test. To list another range while the database stands still,
    // built has to be cleared first, as free_tree_entries and init_tree_list do.
    if (tree.built && tree.generation == st.generation) return 0;
    const range_filter filter{start, end, st.space.mode != 0};
    std::vector<tree_entry> built;
    switch (tree.kind) {
        case tk_modules:
        case tk_symbols:
        case tk_module_variables:
        default: {
            // The program level appears from two programs up; with fewer, the modules are the top.
            // A tk_modules tree shows modules in either case.
            if (tree.kind == tk_modules || st.programs.count < 2) {
                const symtab_table& t = st.tables.modules;
                for (uint32_t i = 0; i < t.count; ++i) {
                    const symdb_header* m = t.at<symdb_header>(i);
                    if (!has_group_head(m) && filter.passes(m)) built.push_back({m, te_module, tef_expandable, 0});
                }
            } else {
                for (uint32_t i = 0; i < st.programs.count; ++i) {
                    const symdb_header* p = st.programs.items[i];
                    if (p && filter.passes(p)) built.push_back({p, te_program, tef_expandable, 0});
                }
            }
            break;
        }
        case tk_functions:
        case tk_variables: {
            const bool functions = tree.kind == tk_functions;
            const symtab_table& t = functions ? st.tables.functions : st.tables.statics;
            std::vector<tree_entry> children;
            for (uint32_t i = 0; i < t.count; ++i) {
                const symdb_header* s = t.at<symdb_header>(i);
                if (!functions && s->kind != symk_variable) continue;
                if (!filter.passes(s)) continue;
                children.push_back({s, uint8_t(functions ? te_function : te_variable),
                                    uint8_t(functions ? tef_expandable : 0), 0});
            }
            sort_entries(st, children, 0, children.size());
            if (functions) merge_by_module(st, built, children, direct_parent, false, {});
            else merge_by_module(st, built, children, grouped_ancestor, false, {});
            break;
        }
        case tk_lines: {
            // Deferred sources are read before the line table is walked, because reading them
            // changes that table; the loop below then meets the lines they added.
            const symtab_table& sources = st.tables.sources;
            for (uint32_t i = 0; i < sources.count; ++i) {
                auto* f = sources.at<symdb_source_file>(i);
                if (f->deferred) lines_load_deferred(st, f);
            }
            std::vector<tree_entry> lines, functions;
            const symtab_table& lt = st.tables.lines;
            for (uint32_t i = 0; i < lt.count; ++i) {
                const symdb_line* l = lt.at<symdb_line>(i);
                if (filter.passes(l)) lines.push_back({l, te_line, 0, 0});
            }
            sort_entries(st, lines, 0, lines.size());
            const symtab_table& ft = st.tables.functions;
            for (uint32_t i = 0; i < ft.count; ++i) {
                const symdb_header* f = ft.at<symdb_header>(i);
                if (filter.passes(f)) functions.push_back({f, te_function, uint8_t(tef_expandable | tef_expanded), 0});
            }
            sort_entries(st, functions, 0, functions.size());
            // Lines before the first function of their module have no
            // function to stand under: they are consumed with it.
            merge_by_module(st, built, functions, direct_parent, true, lines);
            break;
        }
    }
    return store_built(st, tree, std::move(built));
}

int toggle_tree_node(symdb_state& st, tree_list& tree, int index, int mode) {
    if (index < 0 || index >= tree.count()) return 0;
    tree_entry& e = tree.entries[size_t(index)];
    const size_t behind = size_t(index) + 1;
    switch (e.kind) {
        case te_module: {
            const symdb_header* m = header_of(e);
            if (mode & 1) {
                // Bit 0 of mode switches tef_functions only and leaves tef_expanded as it is. The
                // functions of this view are inserted without an expand marker.
                if (e.flags & tef_functions) {
                    e.flags &= uint8_t(~tef_functions);
                    const int removed = remove_behind(tree, index, [](const tree_entry& x) { return x.kind != te_function; });
                    if (tree.changed) tree.changed(tree, index, -removed);
                } else {
                    std::vector<tree_entry> v;
                    const symtab_table& t = st.tables.statics;
                    for (uint32_t i = 0; i < t.count; ++i) {
                        const symdb_header* s = t.at<symdb_header>(i);
                        if (s->kind == symk_function && module_ancestor(s->parent) == m) v.push_back({s, te_function, 0, 0});
                    }
                    e.flags |= tef_functions;
                    insert_behind(tree, index, behind, v);
                }
                return 1;
            }
            if (e.flags & tef_expanded) {
                // Both flags go, because the removal runs to the next module or program and takes
                // the functions of the flat view along with the other descendants.
                e.flags &= uint8_t(~(tef_expanded | tef_functions));
                const int removed = remove_behind(tree, index, is_top);
                if (tree.changed) tree.changed(tree, index, -removed);
                return 1;
            }
            std::vector<tree_entry> v;
            size_t at = behind;
            if (tree.kind == tk_symbols) {
                st.services.poll_link();
                const symtab_table& t = st.tables.statics;
                for (uint32_t i = 0; i < t.count; ++i) {
                    const symdb_header* s = t.at<symdb_header>(i);
                    // The direct parent is compared, so symbols nested in functions or blocks are
                    // left out here. The variable trees below climb to the module instead and do
                    // list nested variables.
                    if (s->parent != m) continue;
                    if (s->kind == symk_function) v.push_back({s, te_function, tef_expandable, 0});
                    else v.push_back({s, te_variable, 0, 0});
                }
            } else if (tree.kind == tk_variables || tree.kind == tk_module_variables) {
                const symtab_table& t = st.tables.statics;
                for (uint32_t i = 0; i < t.count; ++i) {
                    const symdb_header* s = t.at<symdb_header>(i);
                    if (s->kind == symk_variable && module_ancestor(s->parent) == m) v.push_back({s, te_variable, 0, 0});
                }
                // Behind the function entries that already follow the module.
                while (at < tree.entries.size() && tree.entries[at].kind == te_function) ++at;
            } else {
                v = function_ranges_of(st, m);
            }
            tree.entries[size_t(index)].flags |= tef_expanded;
            insert_behind(tree, index, at, v);
            return 1;
        }
        case te_function: {
            if (e.flags & tef_expanded) {
                e.flags &= uint8_t(~tef_expanded);
                const int removed = remove_behind(tree, index, [](const tree_entry& x) {
                    return x.kind == te_module || x.kind == te_function || x.kind == te_program;
                });
                if (tree.changed) tree.changed(tree, index, -removed);
                return 1;
            }
            const symdb_header* f = header_of(e);
            std::vector<tree_entry> v;
            if (tree.kind == tk_symbols) {
                if (f->kind != symk_function) return 1;
                // The locals whose scope is this function, in load order, up
                // to the scope of another function.
                const symtab_table& t = st.tables.locals;
                // One unbroken run of the table is taken: it starts at the first local whose scope
                // is f and ends at the first one whose scope is not. This relies on a function's
                // locals lying together in load order.
                bool inside = false;
                for (uint32_t i = 0; i < t.count; ++i) {
                    const symdb_header* s = t.at<symdb_header>(i);
                    // Blocks are climbed through, so a local two blocks deep still counts for its
                    // function. The climb starts at the parent, so a block record is itself judged
                    // by the scope around it.
                    const symdb_header* scope = s->parent;
                    while (scope && scope->kind == symk_block) scope = scope->parent;
                    if (!inside) {
                        if (scope != f) continue;
                        inside = true;
                    } else if (s->kind == symk_block && s->parent && s->parent->kind == symk_function &&
                               s->parent != f) {
                        break;
                    } else if (scope != f) {
                        break;
                    }
                    v.push_back({s, te_member, 0, 0});
                }
                // Without locals the flag stays clear and the window is not told, so the marker
                // keeps its closed form.
                if (v.empty()) return 1;
            } else {
                // lines_of answers false after running a deferred reader, and what it collected by
                // then is dropped. The loop ends when a full pass meets no deferred file in the
                // function's range, or on a failed load, which leaves the entry collapsed.
                bool failed = false;
                while (!lines_of(st, f, v, failed)) {
                    if (failed) return 1;
                    v.clear();
                }
            }
            tree.entries[size_t(index)].flags |= tef_expanded;
            insert_behind(tree, index, behind, v);
            return 1;
        }
        case te_program: {
            if (e.flags & tef_expanded) {
                e.flags &= uint8_t(~tef_expanded);
                const int removed = remove_behind(tree, index, [](const tree_entry& x) { return x.kind == te_program; });
                if (tree.changed) tree.changed(tree, index, -removed);
                return 1;
            }
            st.services.poll_link();
            std::vector<tree_entry> v;
            const symtab_table& t = st.tables.modules;
            for (uint32_t i = 0; i < t.count; ++i) {
                const symdb_header* m = t.at<symdb_header>(i);
                if (m->parent == header_of(e)) v.push_back({m, te_module, tef_expandable, 0});
            }
            tree.entries[size_t(index)].flags |= tef_expanded;
            insert_behind(tree, index, behind, v);
            return 1;
        }
        default: return 1;
    }
}

void draw_tree_entry(symdb_state& st, const tree_entry& e, int width) {
    const int c = output().column;
    // Indexed by tree_entry_kind: 0 blanks for programs, 2 for modules, 4 for functions and
    // variables, 6 for lines and members. A new kind needs a place in this table and in the bound
    // below.
    static constexpr int indent[] = {0, 2, 4, 6, 4, 6, 0};
    const int blanks = e.kind <= te_program ? indent[e.kind] : 0;
    for (int i = 0; i < blanks; ++i) out_cell(attr_blank | ' ');
    if (e.flags & tef_expandable) {
        const bool open = e.flags & tef_expanded;
        out_cell(marker_field | attr_marker | uint8_t(open ? '-' : '+'));
        out_cell(marker_field | attr_marker | (open ? glyph_open_branch : glyph_closed_branch));
    } else {
        out_cell(attr_blank | ' ');
        out_cell(attr_blank | ' ');
    }
    if (width < 1) return;
    // The top byte of the current attribute, its field, is kept, so the text stays in the caller's
    // field while the marker cells carry their own.
    const window_cell field = output().attribute & 0xFF000000u;
    const symdb_header* h = header_of(e);
    switch (e.kind) {
        case te_module:
        case te_program:
            out_attribute(field | attr_name);
            out_text(h->name, h->name_length);
            break;
        case te_function:
            out_attribute(field | attr_function);
            print_symbol_name(st, h->name, h->name_length);
            break;
        case te_variable: {
            out_attribute(field | attr_name);
            // A variable inside a function is shown with the function's name and a backslash in
            // front. Blocks in between are passed over, and a module as parent adds nothing.
            const symdb_header* p = h->parent;
            while (p && p->kind == symk_block) p = p->parent;
            if (p && p->kind != symk_module && p->kind != symk_inc_module) {
                print_symbol_name(st, p->name, p->name_length);
                out_char('\\');
            }
            print_symbol_name(st, h->name, h->name_length);
            break;
        }
        case te_member:
            out_attribute(field | attr_name);
            print_symbol_name(st, h->name, h->name_length);
            break;
        case te_line: {
            const symdb_line* l = line_of(e);
            out_attribute(field | attr_line);
            if (l->file) out_text(l->file->name, l->file->name_length);
            const bool spaces = st.space.mode != 0;
            char buf[64];
            int n = std::snprintf(buf, sizeof buf, "\\%u", unsigned(l->line));
            if (spaces && l->column_start != -1) n += std::snprintf(buf + n, sizeof buf - size_t(n), "\\%u", unsigned(uint16_t(l->column_start)));
            n += std::snprintf(buf + n, sizeof buf - size_t(n), "--%u", unsigned(l->column));
            if (spaces && l->column_end != -1) n += std::snprintf(buf + n, sizeof buf - size_t(n), "\\%u", unsigned(uint16_t(l->column_end)));
            out_text(buf, n);
            break;
        }
        default: break;
    }
    // Output that reaches the limit has its last cell overwritten with the mark. With c 10 and
    // width 20 the mark goes to column 29, and the output position ends at 30 however long or
    // short the text was.
    if (output().column >= c + width) {
        out_position(c + width - 1, output().line);
        out_char(glyph_truncated);
    }
    out_position(c + width, output().line);
}

const tree_entry* tree_entry_range(symdb_state& st, const tree_list& tree, int index, address_value& start,
                                   address_value& end) {
    if (index < 0 || index >= tree.count()) return nullptr;
    const tree_entry& e = tree.entries[size_t(index)];
    start = end = address_value{};
    if (const symdb_line* l = line_of(e)) {
        // While address spaces are in use the line's own key counts. Otherwise it is the class of
        // its file, or the load's default class for a line without a file.
        const uint32_t cls = st.space.mode != 0 ? l->space_key : l->file ? l->file->access_class : st.load.default_class;
        start.offset = l->start;
        end.offset = l->end;
        start.mode = end.mode = cls;
    } else {
        const symdb_header* h = header_of(e);
        start.offset = h->start;
        end.offset = h->end;
        start.mode = end.mode = h->access_class;
    }
    return &e;
}

const void* tree_entry_record(const tree_list& tree, int index) {
    if (index < 0 || index >= tree.count()) return nullptr;
    const tree_entry& e = tree.entries[size_t(index)];
    return e.kind == te_line ? nullptr : e.record;
}

}  // namespace ksx
