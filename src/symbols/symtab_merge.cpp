/*
 * Joins a finished program's record lists to the tables that span all programs, then orders, links
 * and indexes those tables. Each merge except that of types hands its list to append_list, which
 * fills a larger array and installs it; for owned records the list link then becomes a pointer to
 * the program. The sort steps share one switch, st.sort.enabled: when it is off they set
 * st.sort.pending and leave the order alone. Relinking and the clean-up of equal addresses read
 * neighbours in the table, so they run after the ordering. Statics and locals are appended without
 * being sorted, and the names table is built from the other tables by a separate call.
 */
#include "symbols/symtab.h"

#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/memstr.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_undo.h"
#include "symbols/symtab_sort.h"

namespace ksx {
namespace {

// A new entries array with room for `add` more, the old entries copied;
// the table is not changed yet.
void** grown_entries(symdb_state& st, const symtab_table& t, uint32_t add) {
    // The count is widened to size_t before the additions, so the sum cannot wrap at 32 bits. The
    // extra slot is for the null terminator that install_entries writes.
    void** e = static_cast<void**>(symdb_heap_alloc(st, sizeof(void*) * (size_t(t.count) + add + 1)));
    if (t.count) std::memcpy(e, t.entries, sizeof(void*) * t.count);
    return e;
}

// Puts a filled array in place of the table's (the count and terminator
// set); the space runs pointed into the old array and are dropped.
void install_entries(symdb_state& st, symtab_table& t, void** e, uint32_t count) {
    // The array must have count + 1 slots, or the terminator lands behind its end.
    e[count] = nullptr;
    // st.empty_table is a shared placeholder for tables without entries, so it must not be freed
    // here. Any other old array belongs to the table and is released.
    if (t.entries != st.empty_table) mem_free(t.entries);
    t.entries = e;
    t.count = count;
    t.run_count = 0;
}

// Appends a list of `count` records linked through next_of; when owner is
// given, each record's link is then overwritten by it.
template <class R, class Next, class SetOwner>
void append_list(symdb_state& st, symtab_table& t, R* head, uint32_t count, Next next_of, SetOwner set_owner) {
    // An empty list leaves the table exactly as it was, its space runs included, and allocates
    // nothing.
    if (count == 0 || !head) return;
    void** e = grown_entries(st, t, count);
    uint32_t n = t.count;
    // The walk stops at the null link or after count records, whichever comes first. With 10 old
    // entries and 3 new ones it fills slots 10 to 12 and ends at n = 13, leaving slot 13 for the
    // terminator.
    for (R* r = head; r && n < t.count + count; r = next_of(r)) e[n++] = r;
    install_entries(st, t, e, n);
    // Owners are set in a second pass because for owned records the owner shares its word with the
    // next link, which the walk above still needed. Counting back from n relies on the list really
    // holding count records.
    for (uint32_t i = n - count; i < n; ++i) set_owner(static_cast<R*>(e[i]));
}

// Afterwards the program's list can no longer be walked through link.next, since that word now
// holds the owner; the records are reached through the table.
template <class R>
void append_owned(symdb_state& st, symtab_table& t, const symdb_list<R>& list, symdb_program* p) {
    append_list(
        st, t, list.head, list.count, [](R* r) { return r->link.next; }, [p](R* r) { r->link.owner = p; });
}

// The records' next links survive the append, so the program's own list stays walkable until a
// relink threads them along the table.
template <class R>
void append_headers(symdb_state& st, symtab_table& t, const symdb_list<R>& list) {
    append_list(
        st, t, list.head, list.count, [](R* r) { return static_cast<R*>(r->next); }, [](R*) {});
}

// Compares instead of subtracting, because the difference of two unsigned 32-bit values need not
// fit an int.
int compare_u32(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Modules, sources: start, then folded name.
int module_tie(const symdb_state&, const void* pa, const void* pb) {
    return text_compare_folded(static_cast<const symdb_header*>(pa)->name, static_cast<const symdb_header*>(pb)->name,
                               fold_table_upper());
}

// Among descriptions of one address the lower first byte sorts first, so empty ones (0) come ahead
// of all others. symtab_sort_frames resolves neighbours in that order.
int frame_tie(const symdb_state&, const void* pa, const void* pb) {
    const uint8_t a = static_cast<const symdb_frame_record*>(pa)->data[0];
    const uint8_t b = static_cast<const symdb_frame_record*>(pb)->data[0];
    return a < b ? -1 : a > b ? 1 : 0;
}

// Ranges of equal start are ordered by sequence as a signed number.
int map_tie(const symdb_state&, const void* pa, const void* pb) {
    const int32_t a = static_cast<const symdb_load_range*>(pa)->sequence;
    const int32_t b = static_cast<const symdb_load_range*>(pb)->sequence;
    return a < b ? -1 : a > b ? 1 : 0;
}

const char* type_name(const void* r) { return static_cast<const symdb_type*>(r)->name; }
const char* macro_name(const void* r) { return static_cast<const symdb_macro*>(r)->name; }

// Asking has a side effect: when sorting is off, the pending flag records that an order is owed.
// Callers must return at once on false and leave the table as appended.
bool sorting(symdb_state& st) {
    if (st.sort.enabled) return true;
    st.sort.pending = true;
    return false;
}

// Gives the warnings a valid string even when no program is being built.
const char* current_program_name(const symdb_state& st) {
    return st.build.current ? st.build.current->name : "";
}

// While space ids are not kept, the keys are ignored and any two records count as being in one
// space.
bool same_space(const symdb_state& st, uint32_t a, uint32_t b) { return !symdb_spaces_kept(st) || a == b; }

// Overwrites the next link of every record in the table, so a chain that followed a program's own
// list now runs on through the records of all programs.
void relink_headers(symtab_table& t) {
    for (uint32_t i = 0; i < t.count; ++i)
        t.at<symdb_header>(i)->next = i + 1 < t.count ? t.at<symdb_header>(i + 1) : nullptr;
}

}  // namespace

// --- space keys -----------------------------------------------------------------

uint32_t symtab_space_of_header(const void* r) { return static_cast<const symdb_header*>(r)->access_class; }
uint32_t symtab_space_of_line(const void* r) { return static_cast<const symdb_line*>(r)->space_key; }
uint32_t symtab_space_of_stack(const void* r) { return static_cast<const symdb_stack_record*>(r)->access_class; }
uint32_t symtab_space_of_frame(const void* r) { return static_cast<const symdb_frame_record*>(r)->access_class; }
uint32_t symtab_space_of_attribute(const void* r) {
    return static_cast<const symdb_attribute_record*>(r)->access_class;
}
uint32_t symtab_space_of_autoload(const void* r) { return static_cast<const autoload_entry*>(r)->access_class; }

// --- types, macros, sources, sections, modules, lines ---------------------------------

void symtab_merge_types(symdb_state& st, symdb_program* p) {
    // Both conditions must hold: a type with the named flag but the code symt_unnamed_kept goes to
    // the unnamed part.
    const auto is_named = [](const symdb_type* t) { return (t->flags & symtf_named) && t->code != symt_unnamed_kept; };
    symtab_table& t = st.tables.types;
    const uint32_t add = p->types.count;
    if (add > 0 && p->types.head) {
        void** e = static_cast<void**>(symdb_heap_alloc(st, sizeof(void*) * (size_t(t.count) + add + 1)));
        uint32_t n = 0, named = 0;
        // The array is filled in four stretches: old named, new named, old unnamed, new unnamed.
        // With 3 named types among 5 entries, adding 2 named and 1 unnamed gives slots 0-2, 3-4,
        // 5-6 and 7, so count becomes 8 and named_types 5.
        for (uint32_t i = 0; i < st.tables.named_types; ++i) e[n++] = t.entries[i];
        // One walk of the program's list: named types go in behind the
        // named ones, the others wait for the end; each record's link
        // becomes its owner (the link word holds either).
        std::vector<symdb_type*> unnamed;
        unnamed.reserve(add);
        for (symdb_type* ty = p->types.head; ty;) {
            // Must be read before the owner is stored below, which overwrites the same word.
            symdb_type* next = ty->link.next;
            if (is_named(ty)) e[n++] = ty, ++named;
            else unnamed.push_back(ty);
            ty->link.owner = p;
            ty = next;
        }
        for (uint32_t i = st.tables.named_types; i < t.count; ++i) e[n++] = t.entries[i];
        for (symdb_type* ty : unnamed) e[n++] = ty;
        install_entries(st, t, e, n);
        // Raised only now, because the two copy loops above need the old boundary between named
        // and unnamed types.
        st.tables.named_types += named;
    }
    // Runs even when the program brought no types, so an order left pending by earlier loads is
    // still made up.
    symtab_sort_types(st);
}

void symtab_sort_types(symdb_state& st) {
    if (!sorting(st)) return;
    // Only the first named_types entries are sorted; the unnamed types behind them keep their load
    // order.
    symtab_sort_names(st, st.tables.types.entries, st.tables.named_types, type_name, symtab_compare_type_names,
                      key_plain);
}

void symtab_merge_macros(symdb_state& st, symdb_program* p) {
    append_owned(st, st.tables.macros, p->macros, p);
    symtab_sort_macros(st);
}

void symtab_sort_macros(symdb_state& st) {
    if (!sorting(st)) return;
    symtab_sort_names(st, st.tables.macros.entries, st.tables.macros.count, macro_name, symtab_compare_macro_names,
                      key_plain);
}

void symtab_merge_sources(symdb_state& st, symdb_program* p) {
    // Taken before the append, so that the loop below visits only the files added now.
    const uint32_t before = st.tables.sources.count;
    append_headers(st, st.tables.sources, p->sources);
    for (uint32_t i = before; i < st.tables.sources.count; ++i) {
        auto* f = st.tables.sources.at<symdb_source_file>(i);
        // The nearest enclosing module decides; a file with no module above it keeps the class it
        // has. This must precede the sort, which groups by access_class while space ids are kept.
        for (const symdb_header* h = f->parent; h; h = h->parent) {
            if (h->kind == symk_module) {
                f->access_class = h->access_class;
                break;
            }
        }
    }
    symtab_sort_sources(st);
}

void symtab_sort_sources(symdb_state& st) {
    if (!sorting(st)) return;
    // The next links are not renewed here, unlike those of modules and sections.
    symtab_order_table(st, st.tables.sources, symtab_space_of_header, module_tie, false);
}

void symtab_merge_sections(symdb_state& st, symdb_program* p) {
    append_headers(st, st.tables.sections, p->sections);
    symdb_order_sections(st);
}

void symdb_order_sections(symdb_state& st) {
    if (!sorting(st)) return;
    // Without a tie-break, sections of equal start compare equal and no key settles their order
    // among themselves. The links are set afterwards because they copy the final order.
    symtab_order_table(st, st.tables.sections, symtab_space_of_header, nullptr, false);
    symtab_link_sections(st);
}

void symtab_link_sections(symdb_state& st) { relink_headers(st.tables.sections); }

void symtab_merge_modules(symdb_state& st, symdb_program* p) {
    append_headers(st, st.tables.modules, p->modules);
    symdb_order_modules(st);
}

void symdb_order_modules(symdb_state& st) {
    if (!sorting(st)) return;
    symtab_order_table(st, st.tables.modules, symtab_space_of_header, module_tie, false);
    symtab_link_modules(st);
}

void symtab_link_modules(symdb_state& st) {
    symtab_table& t = st.tables.modules;
    relink_headers(t);
    // All second links are cleared in a pass of their own. An owner may stand behind its members
    // in the table, and clearing it inside the loop below would wipe the chain start just stored
    // in it.
    for (uint32_t i = 0; i < t.count; ++i) t.at<symdb_module>(i)->next_same_owner = nullptr;
    // Each owner's second link starts its chain; the chain continues
    // through the members' second links, in table order.
    std::unordered_map<symdb_module*, symdb_module*> last;
    // The map holds the latest member of each owner's chain, so a member is appended without
    // walking the chain. If A and B name M and stand in that order, M points to A, A to B, and B
    // keeps its null.
    for (uint32_t i = 0; i < t.count; ++i) {
        symdb_module* m = t.at<symdb_module>(i);
        if (!m->owner) continue;
        auto it = last.find(m->owner);
        if (it == last.end()) {
            m->owner->next_same_owner = m;
            last.emplace(m->owner, m);
        } else {
            it->second->next_same_owner = m;
            it->second = m;
        }
    }
}

void symtab_merge_lines(symdb_state& st, symdb_program* p) {
    // The ends the program's loader and range closing gave its records.
    uint32_t n = 0;
    // Saved before symdb_resort_lines widens end to cover a whole run of equal starts; own_end is
    // what later sorts compute from. The walk uses the program's own links, so it has to come
    // before the table is relinked.
    for (symdb_line* l = p->lines.head; l && n < p->lines.count; l = l->next, ++n) l->own_end = l->end;
    append_list(
        st, st.tables.lines, p->lines.head, p->lines.count, [](symdb_line* l) { return l->next; },
        [](symdb_line*) {});
    symdb_resort_lines(st);
}

int symdb_compare_line_numbers(const symdb_state&, const void* pa, const void* pb) {
    const auto* a = static_cast<const symdb_line*>(pa);
    const auto* b = static_cast<const symdb_line*>(pb);
    if (a->line != b->line) return a->line < b->line ? -1 : 1;
    if (a->column != b->column) return a->column < b->column ? -1 : 1;
    return 0;
}

int symdb_compare_lines(const symdb_state& st, const void* pa, const void* pb) {
    const auto* a = static_cast<const symdb_line*>(pa);
    const auto* b = static_cast<const symdb_line*>(pb);
    if (a->file == b->file) {
        // A difference in line or column settles it. The column bounds are consulted only from
        // space level 1 upward; below that, records of equal line and column compare equal.
        const int c = symdb_compare_line_numbers(st, a, b);
        if (c || st.space.level < 1) return c;
        if (a->column_start != b->column_start) return a->column_start < b->column_start ? -1 : 1;
        if (a->column_end != b->column_end) return a->column_end < b->column_end ? -1 : 1;
        return 0;
    }
    const symdb_header* pa_parent = a->file ? a->file->parent : nullptr;
    const symdb_header* pb_parent = b->file ? b->file->parent : nullptr;
    // Two files under the same parent, or both without one, compare equal, so this comparator does
    // not keep their records together. lines_fix_same_address makes up for part of that by looking
    // at the preceding record.
    if (pa_parent == pb_parent) return 0;
    // A missing parent counts as start 0 and serial 0, which puts such records first.
    const int c = compare_u32(pa_parent ? pa_parent->start : 0, pb_parent ? pb_parent->start : 0);
    if (c) return c;
    return compare_u32(pa_parent ? pa_parent->serial : 0, pb_parent ? pb_parent->serial : 0);
}

void symdb_resort_lines(symdb_state& st) {
    symtab_table& t = st.tables.lines;
    // The count is tested first, so an empty table does not raise the pending flag.
    if (t.count == 0 || !sorting(st)) return;
    symtab_order_table(st, t, symtab_space_of_line, symdb_compare_lines, false, symtab_line_run_cap);
    // A run of equal starts (in one space) covers the largest end of its
    // records, each taken as its own program gave it: an end widened by a
    // program since deleted does not stay.
    for (uint32_t i = 0; i < t.count;) {
        // Three records starting at 0x100 with own ends 0x103, 0x107 and 0x105 form one run, and
        // all three get end 0x107. The own_end fields stay untouched, so the result is the same
        // however often this runs.
        const auto* first = t.at<symdb_line>(i);
        uint32_t j = i + 1;
        uint32_t end = first->own_end;
        const bool kept = symdb_spaces_kept(st);
        while (j < t.count && t.at<symdb_line>(j)->start == first->start &&
               (!kept || t.at<symdb_line>(j)->space_key == first->space_key)) {
            const uint32_t e = t.at<symdb_line>(j)->own_end;
            if (e > end) end = e;
            ++j;
        }
        for (uint32_t k = i; k < j; ++k) {
            symdb_line* l = t.at<symdb_line>(k);
            // Records that already have the right end are skipped, which avoids a needless undo
            // call. For the others that call must come before the assignment, while the old value
            // is still in place.
            if (l->end == end) continue;
            symdb_undo_word(st, &l->end);
            l->end = end;
        }
        i = j;
    }
    lines_fix_same_address(st);
}

void lines_fix_same_address(symdb_state& st) {
    symtab_table& t = st.tables.lines;
    const bool kept = symdb_spaces_kept(st);
    auto line_at = [&](uint32_t i) { return t.at<symdb_line>(i); };
    for (uint32_t i = 0; i + 1 < t.count; ++i) {
        symdb_line* a = line_at(i);
        symdb_line* b = line_at(i + 1);
        if (a->start != b->start || (kept && a->space_key != b->space_key)) continue;
        // If the record before the pair belongs to b's file, the swap joins b to it: files 2, 1, 2
        // become 2, 2, 1. Without a preceding record the pair stays.
        if (a->file != b->file) {
            if (i > 0 && line_at(i - 1)->file == b->file) std::swap(t.entries[i], t.entries[i + 1]);
            continue;
        }
        // The line test needs a neighbour on both sides, so a pair at either end of the table is
        // left alone.
        if (i == 0 || i + 2 >= t.count) continue;
        const symdb_line* prev = line_at(i - 1);
        const symdb_line* next = line_at(i + 2);
        if (prev->file != a->file || next->file != a->file) continue;
        // Widened to 64 bits so that the differences below cannot overflow.
        const int64_t lp = prev->line, l1 = a->line, l2 = b->line, ln = next->line;
        if (l2 - lp < l2 - l1 && ln - l1 < l2 - l1) std::swap(t.entries[i], t.entries[i + 1]);
    }
    // Needed even when nothing was swapped, since the sort before this pass may have moved any
    // record.
    symtab_link_lines(st);
}

void symtab_link_lines(symdb_state& st) {
    symtab_table& t = st.tables.lines;
    for (uint32_t i = 0; i < t.count; ++i)
        t.at<symdb_line>(i)->next = i + 1 < t.count ? t.at<symdb_line>(i + 1) : nullptr;
}

// --- stacks, frames, attributes, imports, load ranges ---------------------------------

void symtab_merge_stacks(symdb_state& st, symdb_program* p) {
    append_owned(st, st.tables.stacks, p->stacks, p);
    symtab_sort_stacks(st);
}

void symtab_sort_stacks(symdb_state& st) {
    if (!sorting(st)) return;
    // No relinking follows: the link word of a stack record now names its program.
    symtab_order_table(st, st.tables.stacks, symtab_space_of_stack, nullptr, false);
}

void symtab_merge_frames(symdb_state& st, symdb_program* p) {
    append_owned(st, st.tables.frames, p->frames, p);
    symtab_sort_frames(st);
}

void symtab_sort_frames(symdb_state& st, const char* program_name) {
    if (!sorting(st)) return;
    symtab_table& t = st.tables.frames;
    symtab_order_table(st, t, symtab_space_of_frame, frame_tie, false);
    uint32_t out = 0;
    bool removed = false;
    for (uint32_t i = 0; i < t.count; ++i) {
        auto* b = t.at<symdb_frame_record>(i);
        if (out > 0) {
            auto* a = t.at<symdb_frame_record>(out - 1);
            if (a->address == b->address && same_space(st, a->access_class, b->access_class)) {
                const uint8_t fa = a->data[0], fb = b->data[0];
                // The lengths are compared first, so memcmp runs only when a's length holds for
                // both records.
                const bool differ = a->length != b->length || std::memcmp(a->data, b->data, a->length) != 0;
                if (fa == 0) {
                    t.entries[out - 1] = b;  // the first, empty, gives way
                    removed = true;
                    continue;
                }
                if (fb == 0) {
                    symdb_undo_frame(st, b);
                    b->data = a->data;
                    b->length = a->length;
                    t.entries[out - 1] = b;
                    removed = true;
                    continue;
                }
                // A description beginning with byte 2 wins over one with another non-zero first
                // byte, whether it stands first (here) or second (next test).
                if (fa == 2 && fb != 2) {
                    removed = true;  // the function's first description stays
                    continue;
                }
                if (fb == 2 && fa != 2) {
                    t.entries[out - 1] = b;
                    removed = true;
                    continue;
                }
                // Here either both descriptions begin with byte 2 or neither does. Two of the
                // first kind leave the later one even when they differ; otherwise only identical
                // ones are merged.
                if (fa == 2 || !differ) {
                    t.entries[out - 1] = b;
                    removed = true;
                    continue;
                }
                // Both records stay, as control falls through to the append below. Each such
                // neighbouring pair gives its own warning.
                symdb_load_warning_at(st, "#load_frameoverlap",
                                      program_name ? program_name : current_program_name(st), b->address);
            }
        }
        // out never passes i, so compacting in place cannot overwrite an entry that is still to be
        // read.
        t.entries[out++] = b;
    }
    if (removed) {
        t.entries[out] = nullptr;
        t.count = out;
        // The runs made by the ordering still count the removed entries and must be rebuilt; when
        // nothing was removed they remain valid.
        if (symdb_spaces_kept(st)) symtab_space_runs(st, t, symtab_space_of_frame);
    }
}

void symtab_merge_attributes(symdb_state& st, symdb_program* p) {
    append_owned(st, st.tables.attribute, p->attributes, p);
    symtab_sort_attributes(st);
}

void symtab_sort_attributes(symdb_state& st) {
    if (!sorting(st)) return;
    symtab_table& t = st.tables.attribute;
    symtab_order_table(st, t, symtab_space_of_attribute, nullptr, false);
    // While space ids are kept, records of equal address are all left in the table.
    if (symdb_spaces_kept(st)) return;
    uint32_t out = 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        auto* b = t.at<symdb_attribute_record>(i);
        if (out > 0) {
            auto* a = t.at<symdb_attribute_record>(out - 1);
            if (a->address == b->address) {
                // The last record of a group survives and collects the bits of those before it.
                // Values 1, 2 and 4 at one address become 3 in the second record, then 7 in the
                // third.
                symdb_undo_word(st, &b->value);
                b->value |= a->value;
                t.entries[out - 1] = b;
                continue;
            }
        }
        t.entries[out++] = b;
    }
    t.entries[out] = nullptr;
    t.count = out;
}

// Imports stay in load order; they are not sorted and do not raise the pending flag.
void symtab_merge_imports(symdb_state& st, symdb_program* p) { append_owned(st, st.tables.imports, p->imports, p); }

void symtab_merge_maps(symdb_state& st, symdb_program* p) {
    append_owned(st, st.tables.maps, p->load_ranges, p);
    symtab_sort_maps(st);
}

void symtab_sort_maps(symdb_state& st) {
    if (!sorting(st)) return;
    symtab_table& t = st.tables.maps;
    // Sorted by start across all spaces even while space ids are kept, so neighbours may belong to
    // different spaces and the table has no space runs.
    symtab_sort_address(st, t.entries, t.count, map_tie);
    t.run_count = 0;
    for (uint32_t i = 0; i + 1 < t.count; ++i) {
        const auto* a = t.at<symdb_load_range>(i);
        const auto* b = t.at<symdb_load_range>(i + 1);
        // Ranges with sequence 0 do not count. The end is inclusive: a range ending at 0x1FF does
        // not overlap one starting at 0x200, but does overlap one starting at 0x1FF.
        if (a->sequence == 0 || b->sequence == 0 || a->end < b->start || !same_space(st, a->space, b->space)) continue;
        if (st.load.writes_code) symdb_load_warning_at(st, "#load_overlap", current_program_name(st), b->start);
        // Ends the search at the first overlap, whether or not it was reported, so one call gives
        // at most one warning.
        break;
    }
}

// --- statics, functions, locals -----------------------------------------------------

void symtab_merge_statics(symdb_state& st, symdb_program* p) {
    // The walk is not bounded by the stored count, so lists that are too long are noticed as well
    // as short ones. It must come before the append, which relies on that count.
    uint32_t n = 0;
    for (const symdb_symbol* s = p->globals.head; s; s = static_cast<const symdb_symbol*>(s->next)) ++n;
    if (n != p->globals.count) symdb_load_error_inconsistent(st, 1000);
    append_headers(st, st.tables.statics, p->globals);
}

void symtab_sort_statics(symdb_state& st) {
    if (!sorting(st)) return;
    // The last argument asks for a check first: a table already in order, ties included, is left
    // as it is without a sort.
    symtab_order_table(st, st.tables.statics, symtab_space_of_header, symtab_symbol_tie, true);
}

void symtab_link_statics(symdb_state& st) { relink_headers(st.tables.statics); }
void symtab_link_locals(symdb_state& st) { relink_headers(st.tables.locals); }

void symtab_merge_functions(symdb_state& st, symdb_program* p) {
    append_headers(st, st.tables.functions, p->functions);
    symtab_sort_functions(st);
}

void symtab_sort_functions(symdb_state& st) {
    if (!sorting(st)) return;
    symtab_order_table(st, st.tables.functions, symtab_space_of_header, symtab_symbol_tie, true);
}

void symtab_merge_locals(symdb_state& st, symdb_program* p) {
    symtab_table& t = st.tables.locals;
    // Read before the append, after which the last entry is one of the new records.
    symdb_symbol* previous_last = t.count ? t.at<symdb_symbol>(t.count - 1) : nullptr;
    append_headers(st, t, p->locals);
    // Joins the two chains at their seam, so the chain through all locals grows without relinking
    // the whole table.
    if (previous_last && p->locals.head) previous_last->next = p->locals.head;
}

// --- names and programs --------------------------------------------------------------

void symtab_build_names(symdb_state& st) {
    symtab_table& t = st.tables.names;
    if (!st.sort.enabled) {
        st.sort.pending = true;
        // The table is emptied instead of kept, so lookups cannot meet an index that no longer
        // matches the other tables.
        symtab_make_empty(st, t);
        return;
    }
    const symdb_tables& tb = st.tables;
    auto top_module = [](const symdb_module* m) { return m->kind == symk_module && !m->owner; };
    auto named_static = [](const symdb_symbol* s) { return !(s->kind == symk_variable && (s->flags & symf_local)); };
    auto named_local = [](const symdb_symbol* s) { return s->kind != symk_block; };
    // The entries are counted first and stored in a second pass. Both passes use the same
    // predicates, so k ends equal to n and the array fits exactly.
    uint32_t n = st.programs.count;
    for (uint32_t i = 0; i < tb.modules.count; ++i) n += top_module(tb.modules.at<symdb_module>(i));
    for (uint32_t i = 0; i < tb.statics.count; ++i) n += named_static(tb.statics.at<symdb_symbol>(i));
    for (uint32_t i = 0; i < tb.locals.count; ++i) n += named_local(tb.locals.at<symdb_symbol>(i));
    void** e = static_cast<void**>(symdb_heap_alloc(st, sizeof(void*) * (size_t(n) + 1)));
    uint32_t k = 0;
    // Programs, modules and symbols share one array, and the comparator reads each entry as a
    // symdb_header, so anything added here must be readable as one.
    for (uint32_t i = 0; i < st.programs.count; ++i) e[k++] = st.programs.items[i];
    for (uint32_t i = 0; i < tb.modules.count; ++i)
        if (top_module(tb.modules.at<symdb_module>(i))) e[k++] = tb.modules.entries[i];
    for (uint32_t i = 0; i < tb.statics.count; ++i)
        if (named_static(tb.statics.at<symdb_symbol>(i))) e[k++] = tb.statics.entries[i];
    for (uint32_t i = 0; i < tb.locals.count; ++i)
        if (named_local(tb.locals.at<symdb_symbol>(i))) e[k++] = tb.locals.entries[i];
    // Sorts the new array while the table still holds the old one. The null name function makes
    // the sort take the header's name.
    symtab_sort_names(st, e, k, nullptr, symtab_compare_named, key_names);
    // Only the first name in sorted order is examined. Its second character is read only after the
    // first matched, so a short name is not read past its terminator.
    if ((st.demangle.options & 0x40) && k > 0) {
        const char* first = static_cast<const symdb_header*>(e[0])->name;
        if (first[0] == '_' && first[1] == '$') st.demangle.options &= ~uint32_t(0x40);
    }
    if (t.entries != st.empty_table) mem_free(t.entries);
    // A new array can take the old one's place and size: the name lookups'
    // keys of the old order are forgotten here, not by their address.
    st.lookup.name_keys.valid = false;
    t.entries = e;
    t.entries[k] = nullptr;
    t.count = k;
    t.run_count = 0;
}

void symtab_link_programs(symdb_state& st) {
    // The last program's link becomes null, which ends the chain.
    for (uint32_t i = 0; i < st.programs.count; ++i)
        st.programs.items[i]->next = i + 1 < st.programs.count ? st.programs.items[i + 1] : nullptr;
}

// --- removal ---------------------------------------------------------------------------

uint32_t symtab_remove_if(symtab_table& t, bool (*remove)(const void* entry, const void* key), const void* key) {
    // Entries are dropped from the array, not freed. Neither space runs nor the named_types
    // boundary is adjusted here, so a caller that removes from a table using them has to bring
    // them up to date.
    uint32_t out = 0;
    for (uint32_t i = 0; i < t.count; ++i)
        if (!remove(t.entries[i], key)) t.entries[out++] = t.entries[i];
    const uint32_t removed = t.count - out;
    // When nothing matched, the table's count and terminator are not written.
    if (removed) {
        t.entries[out] = nullptr;
        t.count = out;
    }
    return removed;
}

}  // namespace ksx
