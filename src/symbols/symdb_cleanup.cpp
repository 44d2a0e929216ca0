/*
 * Removes repeated types, modules, statics and source files from the merged symbol tables and
 * undoes cross-program removals when the surviving copy's program is deleted. Each clean-up
 * collects doomed records in a set, notes those whose twin lives in another program in st.cleanup,
 * takes them out of the tables, then sorts and links again. Records leave only the tables, not
 * their pools, so their parent, file and name pointers stay readable until their program is freed.
 * symdb_cleanup_program_deleted must therefore run before that program's pool goes. The duplicate
 * searches for types, modules and statics look at neighbours, so they rely on sorted tables.
 */
#include "symbols/symdb_cleanup.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/memory.h"
#include "core/message.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_state.h"
#include "symbols/symtab.h"
#include "symbols/symtab_sort.h"
#include "symbols/type_stage.h"

namespace ksx {
namespace {

using record_set = std::unordered_set<const void*>;

// Relies on the outermost scope of a record being its program; the cast has no check of its own.
symdb_program* program_of_header(const void* r) {
    return const_cast<symdb_program*>(
        static_cast<const symdb_program*>(symdb_top_scope(static_cast<const symdb_header*>(r))));
}

// A line has no scope chain and reaches its program through its file. Without a file the result is
// null, and remember() then skips the record.
symdb_program* program_of_line(const void* r) {
    const symdb_source_file* f = static_cast<const symdb_line*>(r)->file;
    return f ? program_of_header(f) : nullptr;
}

symdb_program* program_of(const void* r, cleanup_table table) {
    return table == cleanup_in_lines ? program_of_line(r) : program_of_header(r);
}

// The first enclosing scope of kind MODULE (the record itself when it is
// one), or null.
const symdb_header* enclosing_module(const symdb_header* h) {
    // The walk starts at the parent, so a module record passed in gives the module around it, if
    // there is one. Callers that want the record itself test its kind first.
    for (const symdb_header* s = h->parent; s; s = s->parent)
        if (s->kind == symk_module) return s;
    return nullptr;
}

// Names are counted, so the lengths must match before memcmp may read that many bytes of both.
bool same_name(const symdb_header* a, const symdb_header* b) {
    return a->name_length == b->name_length && std::memcmp(a->name, b->name, a->name_length) == 0;
}

// Has the callback shape that symtab_remove_if expects; the set travels as the untyped argument.
bool in_set(const void* e, const void* set) { return static_cast<const record_set*>(set)->count(e) != 0; }

symtab_table& table_of(symdb_state& st, cleanup_table t) {
    switch (t) {
    case cleanup_in_statics: return st.tables.statics;
    case cleanup_in_functions: return st.tables.functions;
    case cleanup_in_locals: return st.tables.locals;
    case cleanup_in_modules: return st.tables.modules;
    case cleanup_in_sources: return st.tables.sources;
    case cleanup_in_lines: return st.tables.lines;
    }
    return st.tables.statics;
}

// Remembers a record removed for a twin of another program.
void remember(symdb_state& st, void* record, cleanup_table table, symdb_program* twin, void* before = nullptr) {
    // A record whose twin is in the same program needs no memory: both lie in pools that go
    // together, so there would be nobody left to put it back for.
    symdb_program* owner = program_of(record, table);
    if (!owner || !twin || owner == twin) return;
    st.cleanup.drops.push_back({record, owner, twin, before, table});
}

// Removes the set's records from a table; each removed record is
// remembered with the twin program the callback names.
template <class TwinOf>
uint32_t remove_and_remember(symdb_state& st, cleanup_table which, const record_set& set, TwinOf twin_of) {
    // The drops are noted before the removal because the old neighbours are needed. For locals A,
    // B, C with B and C removed, B remembers A and C remembers B; putting them back in that order
    // finds A, then B, and gives A, B, C again.
    symtab_table& t = table_of(st, which);
    void* before = nullptr;
    for (uint32_t i = 0; i < t.count; ++i) {
        void* e = t.entries[i];
        if (set.count(e)) remember(st, e, which, twin_of(e), which == cleanup_in_locals ? before : nullptr);
        before = e;
    }
    return symtab_remove_if(t, in_set, &set);
}

// Puts records back: a new entries array with room for them.
void insert_records(symdb_state& st, symtab_table& t, const std::vector<const cleanup_drop*>& drops) {
    // The order of the drops matters: a record put back early can be the predecessor a later one
    // looks for. Without a remembered predecessor, or when it is no longer in the table, the
    // record goes to the end.
    if (drops.empty()) return;
    std::vector<void*> entries(t.entries, t.entries + t.count);
    for (const cleanup_drop* d : drops) {
        auto at = entries.end();
        if (d->before) {
            auto it = std::find(entries.begin(), entries.end(), d->before);
            if (it != entries.end()) at = it + 1;
        }
        entries.insert(at, d->record);
    }
    // One slot more than the count holds the null that closes the entries array.
    void** e = static_cast<void**>(mem_alloc_checked(sizeof(void*) * (entries.size() + 1)));
    std::copy(entries.begin(), entries.end(), e);
    e[entries.size()] = nullptr;
    // The array shared by empty tables is not this table's own, so it must not be freed.
    if (t.entries != st.empty_table) mem_free(t.entries);
    t.entries = e;
    t.count = uint32_t(entries.size());
    // The space runs describe positions in the old array. The caller has to sort the table again
    // to get valid ones.
    t.run_count = 0;
}

// Locals are linked but not sorted, so their load order survives. That is why a dropped local
// needs its predecessor while the records of the other tables find their place by sorting.
void reorder_symbols(symdb_state& st) {
    symtab_sort_statics(st);
    if (!symdb_spaces_kept(st)) st.tables.statics.run_count = 0;
    symtab_link_statics(st);
    symtab_sort_functions(st);
    symtab_link_locals(st);
    symtab_build_names(st);
}

void changed(symdb_state& st) {
    symdb_reset_lookup_caches(st);
    st.services.symbols_changed();
    ++st.generation;
}

// A file without a path is identified by its name. The path is measured up to its terminator, the
// name has a stored length.
const char* path_of(const symdb_source_file* f, uint32_t* length) {
    if (f->path[0]) {
        *length = uint32_t(std::strlen(f->path));
        return f->path;
    }
    *length = f->name_length;
    return f->name;
}

}  // namespace

// --- types ---------------------------------------------------------------------------------

void cleanup_types(symdb_state& st) {
    // The comparison flags live in shared load state, so they are set for this run and put back at
    // the end. The loop ends because each further pass needs either an incomplete type that became
    // complete or an entry that was dropped, and both run out.
    type_hash_state& th = st.load_tables.type_hash;
    const type_hash_state saved = th;
    th.names_compared = true;
    th.names_decide = false;
    th.member_details = false;
    for (;;) {
        symtab_table& t = st.tables.types;
        const uint32_t named = st.tables.named_types;
        bool any = false;
        // 1. Incomplete named types take a complete twin's header.
        for (uint32_t i = 0; i < named; ++i) {
            symdb_type* x = t.at<symdb_type>(i);
            if (x->size != 0) continue;
            // The twin must match in exact case, belong to the same program and be complete, that
            // is, have a size other than 0.
            auto twin = [&](uint32_t j) {
                const symdb_type* y = t.at<symdb_type>(j);
                return y != x && y->link.owner == x->link.owner && y->name_length == x->name_length &&
                       std::memcmp(y->name, x->name, x->name_length) == 0 && y->size != 0;
            };
            // Only bounds the search: names equal without regard to case stand together in the
            // named part, so the scan may stop at the first one that differs. Spellings such as
            // Node and NODE are passed over, not taken as twins.
            auto folded_equal = [&](uint32_t j) {
                const symdb_type* y = t.at<symdb_type>(j);
                return symtab_compare_mapped_n(y->name, y->name_length, x->name, x->name_length,
                                               symtab_collation_nocase()) == 0;
            };
            int32_t found = -1;
            // The index is signed so that the search from entry 0 starts at -1 and ends at once.
            for (int32_t j = int32_t(i) - 1; j >= 0 && folded_equal(uint32_t(j)); --j)
                if (twin(uint32_t(j))) {
                    found = j;
                    break;
                }
            for (uint32_t j = i + 1; found < 0 && j < named && folded_equal(j); ++j)
                if (twin(j)) found = int32_t(j);
            // The record is overwritten in place, so pointers to the incomplete type now see the
            // complete one. The two are then alike, and step 2 can drop one of them if they are
            // neighbours.
            if (found >= 0) {
                *x = *t.at<symdb_type>(uint32_t(found));
                any = true;
            }
        }
        // 2. Equal neighbours of one program: the first goes.
        record_set drop;
        // Written as i + 1 < named so that an empty named part does not wrap around.
        for (uint32_t i = 0; i + 1 < named; ++i) {
            const symdb_type* a = t.at<symdb_type>(i);
            const symdb_type* b = t.at<symdb_type>(i + 1);
            if (a->link.owner != b->link.owner || a->name_length != b->name_length) continue;
            // Types with an empty name are never dropped here, and the cheap name test spares the
            // deep comparison for most unequal pairs.
            if (a->name_length == 0 || a->name[0] != b->name[0] || std::memcmp(a->name, b->name, a->name_length) != 0)
                continue;
            th.last_equal_a = th.last_equal_b = nullptr;
            // The earlier one goes, so the last of a run stays: of equal A, B, C, the pairs A-B
            // and B-C drop A and B in one pass.
            if (type_hash_equal(st, a, b, type_hash_top_depth)) drop.insert(a);
        }
        // 3. The unnamed part moves down.
        if (!drop.empty()) {
            uint32_t out = 0;
            // Named types come first and named_types marks where they end, so both numbers must
            // shrink together. With 5 named types and 2 dropped, the first unnamed one moves from
            // index 5 to 3 and named_types becomes 3.
            for (uint32_t i = 0; i < t.count; ++i)
                if (i >= named || !drop.count(t.entries[i])) t.entries[out++] = t.entries[i];
            t.entries[out] = nullptr;
            t.count = out;
            st.tables.named_types = named - uint32_t(drop.size());
            any = true;
        }
        st.services.poll_link();
        if (!any) break;
    }
    th.names_compared = saved.names_compared;
    th.names_decide = saved.names_decide;
    th.member_details = saved.member_details;
    th.last_equal_a = th.last_equal_b = nullptr;
}

// --- modules -----------------------------------------------------------------------------------

uint32_t cleanup_modules(symdb_state& st) {
    bool removed_any = false;
    for (;;) {
        symtab_table& modules = st.tables.modules;
        // The source files of each module.
        std::unordered_map<const void*, std::vector<void*>> sources_of;
        // Built again in each pass, since the pass before took sources out of the table. Files
        // outside any module are in no list and stay.
        for (uint32_t i = 0; i < st.tables.sources.count; ++i) {
            void* f = st.tables.sources.entries[i];
            const symdb_header* h = static_cast<const symdb_header*>(f);
            const symdb_header* m = h->kind == symk_module ? h : enclosing_module(h);
            if (m) sources_of[m].push_back(f);
        }
        std::unordered_map<const void*, symdb_program*> twin_of_module;
        record_set gone_modules, gone_sources;
        bool limit = false;
        // The earlier module of a pair goes and names its direct neighbour's program as twin, even
        // if that neighbour goes too. For equal A, B, C of programs P1, P2, P3, A remembers P2 and
        // B remembers P3; deleting P3 brings back B, while A waits for P2.
        for (uint32_t i = 0; i + 1 < modules.count; ++i) {
            const auto* a = modules.at<symdb_header>(i);
            const auto* b = modules.at<symdb_header>(i + 1);
            if (a->start != b->start || a->end != b->end || !same_name(a, b)) continue;
            if (a->name_length == 6 && std::memcmp(a->name, "Global", 6) == 0) continue;
            const auto s = sources_of.find(a);
            const size_t n = s == sources_of.end() ? 0 : s->second.size();
            // The first module of a pass is taken whatever its number of sources, or a very large
            // one would end the clean-up with its duplicate still in place. One with 12000 files
            // goes alone; the next duplicate sets the limit flag and waits for another pass.
            if (gone_modules.size() >= cleanup_module_limit ||
                (!gone_modules.empty() && gone_sources.size() + n > cleanup_source_limit)) {
                limit = true;
                break;
            }
            gone_modules.insert(a);
            twin_of_module[a] = program_of_header(b);
            if (s != sources_of.end())
                for (void* f : s->second) gone_sources.insert(f);
        }
        if (gone_modules.empty()) break;
        removed_any = true;
        auto module_twin = [&](const void* e) -> symdb_program* {
            const symdb_header* h = static_cast<const symdb_header*>(e);
            // Works for the module itself and for anything below it. A record outside the removed
            // modules gives null, which remember() ignores.
            const symdb_header* m = h->kind == symk_module && gone_modules.count(h) ? h : enclosing_module(h);
            auto it = twin_of_module.find(m);
            return it == twin_of_module.end() ? nullptr : it->second;
        };
        // Lines of the removed sources.
        record_set gone_lines;
        for (uint32_t i = 0; i < st.tables.lines.count; ++i) {
            const symdb_line* l = st.tables.lines.at<symdb_line>(i);
            if (l->file && gone_sources.count(l->file)) gone_lines.insert(l);
        }
        auto line_twin = [&](const void* e) { return module_twin(static_cast<const symdb_line*>(e)->file); };
        // Statics, functions and locals of the removed modules (one
        // decision for a run of records with the same owner).
        auto symbols_of = [&](symtab_table& t) {
            // The enclosing module depends only on the parent, so neighbours with one parent share
            // the answer. The test for i == 0 covers a first record whose parent is null, like the
            // initial last_parent.
            record_set out;
            const void* last_parent = nullptr;
            bool last_gone = false;
            for (uint32_t i = 0; i < t.count; ++i) {
                const symdb_header* h = t.at<symdb_header>(i);
                if (h->parent != last_parent || i == 0) {
                    last_parent = h->parent;
                    const symdb_header* m = enclosing_module(h);
                    last_gone = m && gone_modules.count(m);
                }
                if (last_gone) out.insert(h);
            }
            return out;
        };
        const record_set gone_statics = symbols_of(st.tables.statics);
        const record_set gone_functions = symbols_of(st.tables.functions);
        const record_set gone_locals = symbols_of(st.tables.locals);
        // The twins of sources, lines and symbols are still found after the modules left their
        // table, because the callbacks follow pointers between records and do not search the
        // tables.
        remove_and_remember(st, cleanup_in_modules, gone_modules, module_twin);
        remove_and_remember(st, cleanup_in_sources, gone_sources, module_twin);
        remove_and_remember(st, cleanup_in_lines, gone_lines, line_twin);
        remove_and_remember(st, cleanup_in_statics, gone_statics, module_twin);
        remove_and_remember(st, cleanup_in_functions, gone_functions, module_twin);
        remove_and_remember(st, cleanup_in_locals, gone_locals, module_twin);
        st.services.poll_link();
        // Without a limit the pass has seen the whole module table, so a second one is not needed.
        if (!limit) break;
    }
    // Sorting and linking wait until the last pass; in between, the removals keep the order that
    // the neighbour test needs.
    if (removed_any) {
        st.sort.enabled = true;
        symdb_order_modules(st);
        symtab_sort_sources(st);
        symdb_resort_lines(st);
        reorder_symbols(st);
    }
    // Called even when nothing was removed, so the returned generation is a new one in any case.
    changed(st);
    return st.generation;
}

// --- statics ---------------------------------------------------------------------------------------

void cleanup_statics(symdb_state& st) {
    symtab_table& t = st.tables.statics;
    record_set gone;
    std::unordered_map<const void*, symdb_program*> twin;
    const symdb_header* kept = nullptr;
    for (uint32_t i = 0; i < t.count; ++i) {
        const symdb_header* h = t.at<symdb_header>(i);
        // Compared with the last record that stayed, not with the one just before, so the first of
        // a run survives and is the twin of all the others. The module and type clean-ups keep the
        // last one instead.
        if (kept && h->kind == kept->kind && h->start == kept->start && h->end == kept->end &&
            h->access_class == kept->access_class && same_name(h, kept)) {
            gone.insert(h);
            twin[h] = program_of_header(kept);
            continue;
        }
        kept = h;
    }
    // A FUNCTION's range shares its name: ranges of removed functions go
    // with them.
    std::unordered_map<const char*, const void*> function_names;
    // The key is the name pointer, not its text: a range belongs to a removed function only if
    // both point to the same characters. A function of the same name elsewhere keeps its range.
    for (const void* e : gone) {
        const symdb_header* h = static_cast<const symdb_header*>(e);
        if (h->kind == symk_function) function_names[h->name] = e;
    }
    record_set gone_ranges;
    for (uint32_t i = 0; i < st.tables.functions.count; ++i) {
        const symdb_header* r = st.tables.functions.at<symdb_header>(i);
        auto it = function_names.find(r->name);
        if (it == function_names.end()) continue;
        gone_ranges.insert(r);
        // The range takes over its function's twin, so both come back on the deletion of the same
        // program.
        twin[r] = twin[it->second];
    }
    remove_and_remember(st, cleanup_in_statics, gone, [&](const void* e) { return twin[e]; });
    remove_and_remember(st, cleanup_in_functions, gone_ranges, [&](const void* e) { return twin[e]; });
    st.sort.enabled = true;
    symtab_sort_statics(st);
    symtab_link_statics(st);
    if (!gone_ranges.empty()) symtab_sort_functions(st);
    symtab_build_names(st);
    st.services.poll_link();
}

// Modules must go before statics. cleanup_statics keeps the first copy and cleanup_modules the
// last module, so in the other order the static that was kept could leave with its module and the
// symbol would be lost. The last call announces the removals of cleanup_statics, which does not do
// so itself.
void symdb_cleanup_symbols(symdb_state& st) {
    cleanup_types(st);
    cleanup_modules(st);
    cleanup_statics(st);
    changed(st);
}

// --- shared sources ------------------------------------------------------------------------------------

void share_sources(symdb_state& st) {
    symtab_table& sources = st.tables.sources;
    std::unordered_map<const void*, symdb_source_file*> kept_for;
    for (uint32_t i = 0; i < sources.count; ++i) {
        auto* keep = sources.at<symdb_source_file>(i);
        // A merged file never becomes a keeper, and a keeper is never merged later because the
        // inner loop only looks ahead. So one lookup in kept_for leads to the final record.
        if (kept_for.count(keep)) continue;
        uint32_t kl = 0;
        const char* kp = path_of(keep, &kl);
        uint32_t merged = 0;
        // At the limit the next duplicate becomes a keeper of its own. Of 1501 records with one
        // path, the first takes 1000, the next free one takes the remaining 499, and two stay.
        for (uint32_t j = i + 1; j < sources.count && merged < share_sources_limit; ++j) {
            auto* other = sources.at<symdb_source_file>(j);
            if (kept_for.count(other)) continue;
            uint32_t ol = 0;
            const char* op = path_of(other, &ol);
            if (ol != kl || std::memcmp(op, kp, kl) != 0) continue;
            kept_for[other] = keep;
            ++merged;
        }
        st.services.poll_link();
    }
    if (kept_for.empty()) return;
    // Line records of the removed files point to the kept ones; files of
    // another program are remembered with their lines.
    std::unordered_map<const void*, size_t> share_of;
    for (const auto& [removed, keep] : kept_for) {
        auto* r = static_cast<symdb_source_file*>(const_cast<void*>(removed));
        if (program_of_header(r) == program_of_header(keep)) continue;
        // An index, since pointers into shares would break when the vector grows.
        share_of[r] = st.cleanup.shares.size();
        st.cleanup.shares.push_back({r, keep, {}});
    }
    for (uint32_t i = 0; i < st.tables.lines.count; ++i) {
        symdb_line* l = st.tables.lines.at<symdb_line>(i);
        auto it = kept_for.find(l->file);
        if (it == kept_for.end()) continue;
        auto s = share_of.find(l->file);
        // The line has to be noted before its file is overwritten; afterwards nothing tells which
        // file it came from.
        if (s != share_of.end()) st.cleanup.shares[s->second].lines.push_back(l);
        l->file = it->second;
    }
    record_set gone;
    for (const auto& [removed, keep] : kept_for) gone.insert(removed);
    symtab_remove_if(sources, in_set, &gone);
    // The order again, with the space runs of what is left.
    st.sort.enabled = true;
    symtab_sort_sources(st);
    changed(st);
}

// --- deletion of a twin -----------------------------------------------------------------------------------

void symdb_cleanup_program_deleted(symdb_state& st, symdb_program* p) {
    // Runs while the records of p are still in the tables and its pool is alive, since the owner
    // tests below read them. The caller takes p's own records out afterwards.
    symdb_cleanup_memory& mem = st.cleanup;
    if (mem.drops.empty() && mem.shares.empty()) return;
    // Source files merged into a file of p (or files of p merged away) take
    // their own records and lines back.
    bool sources_back = false, lines_moved = false;
    std::vector<cleanup_share> keep_shares;
    std::vector<symdb_source_file*> reinsert;
    for (cleanup_share& s : mem.shares) {
        const bool removed_of_p = program_of_header(s.removed) == p;
        const bool kept_of_p = program_of_header(s.kept) == p;
        if (!removed_of_p && !kept_of_p) {
            keep_shares.push_back(std::move(s));
            continue;
        }
        // Needed in both directions. If the removed file was p's, its lines must point to it
        // again, because a line is deleted by the program of its file; otherwise they would pass
        // for lines of the keeper's program and stay in the table.
        for (symdb_line* l : s.lines) l->file = s.removed;
        lines_moved = true;
        // A removed file of p itself is not put back, as it is about to go. If files of two other
        // programs were merged into one of p, both return as separate records.
        if (kept_of_p && !removed_of_p) reinsert.push_back(s.removed);
    }
    mem.shares = std::move(keep_shares);
    if (!reinsert.empty()) {
        std::vector<cleanup_drop> tmp;
        // insert_records reads only the record and its predecessor, so owner and twin can stay
        // null. The pointers are taken once tmp is full, because growth would move its elements.
        for (symdb_source_file* f : reinsert) tmp.push_back({f, nullptr, nullptr, nullptr, cleanup_in_sources});
        std::vector<const cleanup_drop*> ptrs;
        for (const cleanup_drop& d : tmp) ptrs.push_back(&d);
        insert_records(st, st.tables.sources, ptrs);
        sources_back = true;
    }
    // Records removed for a twin in p.
    std::vector<const cleanup_drop*> back[cleanup_in_lines + 1];
    std::vector<cleanup_drop> rest, restored;
    for (const cleanup_drop& d : mem.drops) {
        // Drops owned by p are forgotten here, since their records go with its pool.
        if (d.owner == p) continue;
        if (d.twin == p)
            restored.push_back(d);
        else
            rest.push_back(d);
    }
    // A static that equals one of its own program's statics in the table
    // (or one put back before it) stays out, as the clean-up of that
    // program alone would have it; so does the range of such a function.
    auto same_static = [](const symdb_header* a, const symdb_header* b) {
        return a->kind == b->kind && a->start == b->start && a->end == b->end && a->access_class == b->access_class &&
               same_name(a, b);
    };
    // Holds name pointers, matched by address as in cleanup_statics.
    std::unordered_set<const char*> skipped_names;
    std::unordered_multimap<uint32_t, const symdb_header*> by_start;
    bool indexed = false;
    for (const cleanup_drop& d : restored) {
        if (d.table == cleanup_in_statics) {
            // The index by start address is built once, and only if a static is to come back.
            if (!indexed) {
                for (uint32_t i = 0; i < st.tables.statics.count; ++i) {
                    const symdb_header* e = st.tables.statics.at<symdb_header>(i);
                    by_start.emplace(e->start, e);
                }
                indexed = true;
            }
            const auto* h = static_cast<const symdb_header*>(d.record);
            bool twin_of_own = false;
            // Example: statics X1 and X2 of P2 both went for a twin in P1. When P1 is deleted, X1
            // finds no equal of P2 and returns; X2 then meets X1 in the index and stays out for
            // good.
            for (auto [it, end] = by_start.equal_range(h->start); it != end && !twin_of_own; ++it)
                twin_of_own = program_of_header(it->second) == d.owner && same_static(it->second, h);
            if (twin_of_own) {
                if (h->kind == symk_function) skipped_names.insert(h->name);
                continue;
            }
            by_start.emplace(h->start, h);
        }
        // Works because each clean-up remembers its statics before its function ranges, so the
        // skipped names are known by the time a range is looked at.
        if (d.table == cleanup_in_functions && skipped_names.count(static_cast<const symdb_header*>(d.record)->name))
            continue;
        back[d.table].push_back(&d);
    }
    // The lists point into restored, which must not change until all tables are filled.
    for (int t = 0; t <= cleanup_in_lines; ++t) insert_records(st, table_of(st, cleanup_table(t)), back[t]);
    mem.drops = std::move(rest);
    if (restored.empty() && !sources_back && !lines_moved) return;
    // Sorting is switched on only for the repair; the caller's setting returns at the end.
    const bool sorting = st.sort.enabled;
    st.sort.enabled = true;
    // Records put back went in without regard to the sort order and cleared the space runs, so
    // each table that received some is ordered again; the others are left alone.
    if (!back[cleanup_in_modules].empty()) symdb_order_modules(st);
    if (sources_back || !back[cleanup_in_sources].empty()) symtab_sort_sources(st);
    if (!back[cleanup_in_lines].empty()) symdb_resort_lines(st);
    if (!back[cleanup_in_statics].empty() || !back[cleanup_in_functions].empty() || !back[cleanup_in_locals].empty())
        reorder_symbols(st);
    st.sort.enabled = sorting;
}

// The remembered pointers lead into program pools. Once those are destroyed, as in
// symdb_clear_all, the entries can only be discarded, not put back.
void symdb_cleanup_forget(symdb_state& st) {
    st.cleanup.drops.clear();
    st.cleanup.shares.clear();
}

}  // namespace ksx
