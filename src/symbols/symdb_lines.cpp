/*
 * Gives line records their address ranges and, file by file on demand, the ranges of source lines
 * they cover. symdb_sort_lines orders the list of the program being built, closes the ends and
 * sees that each of its source files has a reader. lines_load_deferred_at later collects one
 * file's records from the global line table, runs that reader, normally lets per_file_step build
 * the file's own table, and has merge_back put the surviving records back in address order.
 * Between those two steps a null file marks a dropped record.
 */
#include "symbols/symdb_lines.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/recovery.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symtab.h"
#include "symbols/symtab_sort.h"

namespace ksx {

namespace {

// The end of the module that encloses a source file; false when none.
bool module_end_of(const symdb_source_file* f, uint32_t* end) {
    for (const symdb_header* h = f ? f->parent : nullptr; h; h = h->parent)
        if (h->kind == symk_module) {
            *end = h->end;
            return true;
        }
    return false;
}

// An end one below the start means that no end is known yet, such as start 0x100 with end 0xFF. At
// start 0 the subtraction wraps to 0xFFFFFFFF.
bool end_unknown(const symdb_line* l) { return l->end == l->start - 1; }

// Range closing over records in address order (one space); returns the
// new count (duplicates dropped).
uint32_t close_ranges(std::vector<symdb_line*>& r, uint32_t gap) {
    // The input must already be in program_line_order: duplicates are looked for only next to each
    // other, and ends are taken from the records that follow.
    std::vector<symdb_line*> out;
    out.reserve(r.size());
    const size_t n = r.size();
    size_t i = 0;
    while (i < n) {
        symdb_line* a = r[i];
        size_t j = i + 1;
        // 1. Duplicates: A takes B's line, column and file.
        while (j < n && r[j]->start == a->start && r[j]->line == a->line && r[j]->column == a->column) {
            a->file = r[j]->file;
            ++j;
        }
        out.push_back(a);
        if (j >= n) {
            i = j;
            break;
        }
        symdb_line* b = r[j];
        uint32_t a_module_end = 0;
        const bool has_module = module_end_of(a->file, &a_module_end);
        if (b->start == a->start) {
            // 2. Same start, another line or column.
            a->end = a->start - 1;
            size_t k = j;
            while (k < n && r[k]->start == a->start) ++k;
            if (k < n) {
                const symdb_line* c = r[k];
                const uint32_t distance = c->start - a->start;
                if (c->file == a->file) {
                    if (distance < gap) a->end = c->start - 1;
                } else if (has_module && a_module_end >= a->start && a_module_end < c->start) {
                    // The module's end wins over the next file's start: with the module ending at
                    // 0x10F and the next record at 0x120, the range stops at 0x10F, not at 0x11F.
                    a->end = a_module_end;
                } else if (distance < gap) {
                    a->end = c->start - 1;
                } else {
                    const symdb_line* last = r[k - 1];
                    if (last->end >= a->end) a->end = last->end;
                }
            }
        } else if (end_unknown(a)) {
            // 3. The next record starts later.
            const uint32_t distance = b->start - a->start;
            // Only an unknown end is filled in here; one that came with the record is kept. Within
            // one file, a distance at or above the gap leaves the end unknown.
            if (b->file == a->file) {
                if (distance < gap) a->end = b->start - 1;
            } else if (has_module && a_module_end >= a->start && a_module_end < b->start) {
                a->end = a_module_end;
            } else if (distance < gap) {
                a->end = b->start - 1;
            }
        }
        i = j;
    }
    // 4. The last record reaches its module's end when that lies close.
    if (!out.empty()) {
        symdb_line* last = out.back();
        uint32_t mend = 0;
        if (end_unknown(last) && module_end_of(last->file, &mend) && mend >= last->start &&
            mend - last->start < line_module_end_reach) {
            for (size_t k = out.size(); k-- > 0 && out[k]->start == last->start;)
                if (end_unknown(out[k])) out[k]->end = mend;
        }
    }
    r.swap(out);
    return uint32_t(r.size());
}

uint32_t gap_limit(const symdb_state& st) {
    return st.services.ccomp_enabled() ? line_gap_limit_ccomp : line_gap_limit;
}

void raise_highest_line(symdb_state& st, int32_t line) {
    if (line > st.program_settings.highest_line) st.program_settings.highest_line = line;
}

}  // namespace

// Leaves the chain as it is; the answer 1 makes lines_load_deferred_at go on to per_file_step.
int lines_default_reader(symdb_state&, symdb_source_file*, symdb_line**, uint32_t) { return 1; }

namespace {

// The program sort's order: start, line, column, then load order (kept in
// the cache offsets while the sort runs), so that of two records with the
// same start, line and column the one loaded second is the one whose file
// range closing keeps, whatever way the sort went.
int program_line_order(const symdb_state& st, const void* pa, const void* pb) {
    const int c = symdb_compare_line_numbers(st, pa, pb);
    if (c) return c;
    const int32_t a = static_cast<const symdb_line*>(pa)->cache_offset;
    const int32_t b = static_cast<const symdb_line*>(pb)->cache_offset;
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

void symdb_sort_lines(symdb_state& st, int flags) {
    symdb_program* p = st.build.current;
    if (!p) return;
    // With both load switches set the multi option wins, because it is added after being taken
    // away.
    if (st.load.single_line) flags &= ~line_opt_multi;
    if (st.load.multi_line) flags |= line_opt_multi;
    st.program_settings.line_options |= flags;
    std::vector<symdb_line*> all;
    all.reserve(p->lines.count);
    for (symdb_line* l = p->lines.head; l; l = l->next) all.push_back(l);
    std::vector<int32_t> cache_offsets(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        // The field is borrowed for the load position, so its value is put aside here and written
        // back after the sort.
        cache_offsets[i] = all[i]->cache_offset;
        all[i]->cache_offset = int32_t(i);
    }
    // The other vector is reordered below; this one keeps the load order by which cache_offsets is
    // indexed, and still holds the duplicates that range closing drops.
    const std::vector<symdb_line*> loaded(all);
    const uint32_t gap = gap_limit(st);
    std::vector<symdb_line*> result;
    result.reserve(all.size());
    auto process = [&](std::vector<symdb_line*>& run) {
        if (!run.empty())
            symtab_sort_address(st, reinterpret_cast<void**>(run.data()), uint32_t(run.size()), program_line_order,
                                symtab_line_run_cap);
        close_ranges(run, gap);
        result.insert(result.end(), run.begin(), run.end());
    };
    if (symdb_spaces_kept(st)) {
        // Each space is sorted and closed as a run of its own, so that a record never gets its end
        // from one in another space.
        std::stable_sort(all.begin(), all.end(),
                         [](const symdb_line* a, const symdb_line* b) { return a->space_key < b->space_key; });
        for (size_t i = 0; i < all.size();) {
            size_t j = i;
            while (j < all.size() && all[j]->space_key == all[i]->space_key) ++j;
            std::vector<symdb_line*> run(all.begin() + long(i), all.begin() + long(j));
            process(run);
            i = j;
        }
    } else {
        process(all);
    }
    for (size_t i = 0; i < loaded.size(); ++i) loaded[i]->cache_offset = cache_offsets[i];
    for (size_t i = 0; i < result.size(); ++i) result[i]->next = i + 1 < result.size() ? result[i + 1] : nullptr;
    p->lines.head = result.empty() ? nullptr : result.front();
    p->lines.tail = result.empty() ? nullptr : result.back();
    p->lines.count = uint32_t(result.size());
    // A file without a reader gets the default one; with a null reader lines_load_deferred_at
    // would return at once and the file would get no line table.
    for (symdb_source_file* f = p->sources.head; f; f = static_cast<symdb_source_file*>(f->next))
        if (!f->deferred) f->deferred = lines_default_reader;
    st.program_settings.lines_final = true;
}

void symdb_note_max_line(symdb_state& st) {
    symdb_program* p = st.build.current;
    if (p)
        for (symdb_line* l = p->lines.head; l; l = l->next) raise_highest_line(st, l->line);
    st.program_settings.lines_final = true;
}

namespace {

// The per-file step: orders the file's records by line, gives each the
// range of source lines it covers, drops the ones that add nothing and
// builds the file's table. `chain` holds the records in address order;
// dropped ones leave it (their file becomes null).
void per_file_step(symdb_state& st, symdb_source_file* f, std::vector<symdb_line*>& chain) {
    if (!f->name || !f->name[0] || chain.empty()) return;
    const int options = st.program_settings.line_options;
    const bool extended = st.space.level >= 1;
    const bool columns = extended && (options & line_opt_columns);
    const bool forward = options & line_opt_forward;
    int32_t highest = 0;
    for (const symdb_line* l : chain) highest = std::max(highest, l->line);
    f->highest_line = highest;
    raise_highest_line(st, highest);
    // The copy is sorted by line, while chain itself stays in address order for merge_back.
    std::vector<symdb_line*> by_line(chain);
    std::stable_sort(by_line.begin(), by_line.end(), [&](const symdb_line* a, const symdb_line* b) {
        if (a->line != b->line) return a->line < b->line;
        if (columns && a->column != b->column) return a->column < b->column;
        return a->start < b->start;
    });
    // The loader's line and column of every record, compared below while
    // the fields are rewritten.
    struct old_values {
        int32_t line, column;
    };
    std::vector<old_values> old(by_line.size());
    for (size_t i = 0; i < by_line.size(); ++i) old[i] = {by_line[i]->line, by_line[i]->column};
    std::vector<bool> dropped(by_line.size(), false);
    auto clear_columns = [&](symdb_line* l) {
        if (extended) l->column_start = l->column_end = -1;
    };
    symdb_line* a = by_line[0];
    size_t ai = 0;
    a->line = forward ? old[0].line : 1;
    a->column = old[0].line;
    clear_columns(a);
    for (size_t bi = 1; bi < by_line.size(); ++bi) {
        symdb_line* b = by_line[bi];
        const old_values ob = old[bi];
        const old_values oa = old[ai];
        if (ob.line != oa.line) {
            if (forward) {
                a->column = ob.line - 1;
                b->line = ob.line;
            } else {
                b->line = a->column + 1;
            }
            b->column = ob.line;
            clear_columns(b);
            a = b;
            ai = bi;
        } else if (ob.column != oa.column && columns) {
            // For columns 4 and 9 on one line, the own-column option ends a at 8 and starts b at 9
            // with an open end of -1; without it a ends at 4 and b covers 5 to 9.
            if (options & line_opt_own_column) {
                a->column_end = int16_t(ob.column - 1);
                b->column_start = int16_t(ob.column);
                b->column_end = -1;
            } else {
                a->column_end = int16_t(oa.column);
                b->column_start = int16_t(oa.column + 1);
                b->column_end = int16_t(ob.column);
            }
            b->line = ob.line;
            b->column = ob.line;
            // Two columns at one start address share one record: a takes over b's end, b is
            // dropped, and a stays the record to compare with.
            if (a->start == b->start) {
                a->column_end = b->column_end;
                a->column = b->column;
                dropped[bi] = true;
                b->line = a->line;
                b->file = nullptr;
            } else {
                a = b;
                ai = bi;
            }
        } else if ((ob.column == oa.column || !columns) && (options & line_opt_multi)) {
            // (Columns that are not kept apart do not tell records apart.)
            b->line = a->line;
            b->column = a->column;
            if (extended) {
                b->column_start = a->column_start;
                b->column_end = a->column_end;
            }
            a = b;
            ai = bi;
        } else {
            // The sort put lower addresses first, so among repeats the one with the lowest start
            // is kept.
            dropped[bi] = true;
            b->line = a->line;
            b->column = a->column;
            b->file = nullptr;
        }
    }
    uint32_t kept = 0;
    for (size_t i = 0; i < by_line.size(); ++i) kept += dropped[i] ? 0 : 1;
    auto** table = static_cast<symdb_line**>(symdb_alloc(st, (kept + 1) * sizeof(symdb_line*)));
    uint32_t k = 0;
    for (size_t i = 0; i < by_line.size(); ++i) {
        if (dropped[i]) continue;
        by_line[i]->cache_offset = -1;
        table[k++] = by_line[i];
    }
    table[k] = nullptr;
    f->lines = table;
    f->line_count = kept;
    // Erasing keeps the address order of the rest. The dropped records leave the line table in
    // merge_back, which skips entries without a file.
    chain.erase(std::remove_if(chain.begin(), chain.end(), [](const symdb_line* l) { return !l->file; }),
                chain.end());
}

symdb_program* program_of(const symdb_source_file* f) {
    return const_cast<symdb_program*>(static_cast<const symdb_program*>(symdb_top_scope(f)));
}

// The file's program current with its pool for allocations, and back.
struct pool_resume {
    symdb_state& st;
    symdb_program* p;
    symdb_program* saved_current;
    pool saved_pool;
    pool_resume(symdb_state& s, symdb_program* prog)
        : st(s), p(prog), saved_current(s.build.current), saved_pool(s.build.pool_chunks) {
        st.build.current = p;
        st.build.pool_chunks = p->pool_chunks;
    }
    // Allocations may have changed the head of the pool, so it is stored in the program before the
    // caller's pool returns. As a destructor this also runs when an error unwinds.
    ~pool_resume() {
        p->pool_chunks = st.build.pool_chunks;
        st.build.current = saved_current;
        st.build.pool_chunks = saved_pool;
    }
};

// Steps 6 and 7: the file's records (address order) go back into the line
// table from `first` on; the file's old entries and merged-away entries
// leave it. Then the ends around the merged part are closed; the file's
// own records also close their own ends by the same rule, taken from their
// own ends and `own_bound`.
void merge_back(symdb_state& st, const symdb_source_file* f, std::vector<symdb_line*>& collected,
                std::vector<symdb_line*>& fresh, uint32_t first, uint32_t bound, uint32_t own_bound) {
    std::sort(collected.begin(), collected.end());
    auto was_collected = [&](symdb_line* l) { return std::binary_search(collected.begin(), collected.end(), l); };
    symtab_table& t = st.tables.lines;
    const bool kept = symdb_spaces_kept(st);
    auto before = [&](const symdb_line* x, const symdb_line* y) {
        if (kept && x->space_key != y->space_key) return x->space_key < y->space_key;
        return x->start < y->start;
    };
    // A reader may add records out of order, and the merge below needs them by space and start.
    std::stable_sort(fresh.begin(), fresh.end(), before);
    std::vector<void*> merged;
    merged.reserve(t.count - first + fresh.size());
    size_t ni = 0;
    // Settles ties: at an equal start a fresh record goes in front of a table entry only if the
    // last one placed was fresh too, which keeps the file's records together; otherwise it comes
    // after the entry.
    bool last_was_new = false;
    uint32_t last_new_position = first;
    for (uint32_t i = first; i < t.count; ++i) {
        auto* e = t.at<symdb_line>(i);
        while (ni < fresh.size() &&
               (before(fresh[ni], e) ||
                (!before(e, fresh[ni]) && fresh[ni]->start == e->start && last_was_new))) {
            last_new_position = first + uint32_t(merged.size());
            merged.push_back(fresh[ni++]);
            last_was_new = true;
        }
        // The old places of the file's records are left out, as those still wanted come back
        // through fresh.
        if (!e->file || was_collected(e)) continue;
        merged.push_back(e);
        last_was_new = false;
    }
    for (; ni < fresh.size(); ++ni) {
        last_new_position = first + uint32_t(merged.size());
        merged.push_back(fresh[ni]);
    }
    const uint32_t count = first + uint32_t(merged.size());
    // A new block is needed only when the table gets longer, with one slot more for the null at
    // its end. Entries before first are copied here, since the copy below writes only from first
    // on.
    if (count > t.count) {
        void** e = static_cast<void**>(symdb_heap_alloc(st, (count + 1) * sizeof(void*)));
        std::copy(t.entries, t.entries + first, e);
        if (t.entries != st.empty_table) mem_free(t.entries);
        t.entries = e;
    }
    std::copy(merged.begin(), merged.end(), t.entries + first);
    t.count = count;
    t.entries[count] = nullptr;
    // Links from the entry before the first index on.
    for (uint32_t i = first ? first - 1 : 0; i < t.count; ++i)
        t.at<symdb_line>(i)->next = i + 1 < t.count ? t.at<symdb_line>(i + 1) : nullptr;
    // Ends: entries that do not reach their successor's start close at it
    // when it lies close and within the merged part.
    const uint32_t window = std::min(t.count, last_new_position + 11);
    // Every entry of a start takes the same end, also those of other files
    // that stand before the first index.
    uint32_t from = first;
    while (from > 0 && from < t.count && t.at<symdb_line>(from - 1)->start == t.at<symdb_line>(from)->start &&
           (!kept || t.at<symdb_line>(from - 1)->space_key == t.at<symdb_line>(from)->space_key))
        --from;
    // Each turn handles the group of entries from i up to j that share a start and, where spaces
    // are kept, a space. The window stops the work shortly after the last fresh record.
    for (uint32_t i = from; i < window && i + 1 < t.count;) {
        symdb_line* e = t.at<symdb_line>(i);
        uint32_t j = i + 1;
        while (j < t.count && t.at<symdb_line>(j)->start == e->start &&
               (!kept || t.at<symdb_line>(j)->space_key == e->space_key))
            ++j;
        const symdb_line* next = j < t.count ? t.at<symdb_line>(j) : nullptr;
        const symdb_line* last_same = t.at<symdb_line>(j - 1);
        const bool next_in_space = next && (!kept || next->space_key == e->space_key);
        if (next_in_space && last_same->end + 1 != next->start) {
            uint32_t end = last_same->end;
            // The difference is unsigned, so an end beyond next->start wraps to a huge value and
            // is left alone. An end of 0x10B before a start of 0x110 is 5 away and becomes 0x10F,
            // provided the reach is larger than 5 and bound is at least 0x110.
            if (next->start <= bound && next->start - last_same->end < line_module_end_reach) end = next->start - 1;
            for (uint32_t k = i; k < j; ++k) t.at<symdb_line>(k)->end = end;
        }
        for (uint32_t k = i; k < j && next_in_space; ++k) {
            symdb_line* l = t.at<symdb_line>(k);
            if (l->file == f && l->own_end + 1 != next->start && next->start <= own_bound &&
                next->start - l->own_end < line_module_end_reach)
                l->own_end = next->start - 1;
        }
        i = j;
    }
    if (kept) symtab_space_runs(st, t, symtab_space_of_line);
}

}  // namespace

int lines_load_deferred_at(symdb_state& st, symdb_source_file* f, uint32_t hint, uint32_t limit) {
    // Returns 0 when there is nothing to load, -1 for a failed reader and 1 for a finished file.
    // The failure is kept in cache_state, and while it stands the reader is not started again.
    if (!f || !f->deferred) return 0;
    if (f->cache_state[0] == source_cache_failed) return -1;
    symdb_program* p = program_of(f);
    symtab_table& t = st.tables.lines;
    // 3. The file's records from the hint on.
    std::vector<symdb_line*> records;
    uint32_t first = t.count;
    uint32_t bound = 0, own_bound = 0;
    // The search never goes back, so the hint must not lie past the file's first record; a hint
    // past the table starts at 0. The bounds end up one past the ends of the last record found.
    for (uint32_t i = hint < t.count ? hint : 0; i < t.count; ++i) {
        symdb_line* l = t.at<symdb_line>(i);
        if (l->file != f) continue;
        if (records.empty()) first = i;
        records.push_back(l);
        bound = l->end + 1;
        own_bound = l->own_end + 1;
        if (limit && records.size() >= limit) break;
    }
    // The table's ends of the records, to tell those a reader sets.
    std::vector<std::pair<symdb_line*, uint32_t>> table_ends;
    table_ends.reserve(records.size());
    for (symdb_line* l : records) table_ends.emplace_back(l, l->end);
    std::sort(table_ends.begin(), table_ends.end());
    int answer = 0;
    {
        pool_resume resume(st, p);
        // The reader gets a copy ended by null, so records keeps the original set that merge_back
        // has to take out.
        std::vector<symdb_line*> array(records);
        array.push_back(nullptr);
        for (size_t i = 0; i + 1 < array.size(); ++i) array[i]->next = array[i + 1];
        const symdb_line_reader reader = f->deferred;
        bool failed = false;
        try {
            answer = reader(st, f, array.data(), uint32_t(records.size()));
        } catch (const command_abort&) {
            // The abort stops here and becomes a failed file: the caller gets -1 instead of an
            // unwound command.
            failed = true;
        }
        if (failed || answer == -1) {
            f->cache_state[0] = source_cache_failed;
        } else {
            // The reader may have changed the chain: follow it from its head.
            std::vector<symdb_line*> chain;
            for (symdb_line* l = array[0]; l; l = l->next) chain.push_back(l);
            // An end the reader set, or a record it added, is the record's own.
            for (symdb_line* l : chain) {
                // The pair with 0 sorts before or level with any pair of the same pointer, so the
                // search lands on the record itself if it was there before.
                const auto it = std::lower_bound(table_ends.begin(), table_ends.end(), std::make_pair(l, 0u));
                if (it == table_ends.end() || it->first != l || it->second != l->end) l->own_end = l->end;
            }
            // Answer 2 skips per_file_step, so a table of the file is then the reader's work; only
            // the highest line is worked out here.
            if (answer == 2) {
                int32_t highest = 1;
                for (const symdb_line* l : chain) highest = std::max(highest, l->line);
                f->highest_line = highest;
                raise_highest_line(st, highest);
            } else {
                per_file_step(st, f, chain);
            }
            merge_back(st, f, records, chain, first, bound, own_bound);
            // Cleared only on success, so that another call returns 0 at once.
            f->deferred = nullptr;
        }
    }
    if (f->cache_state[0] == source_cache_failed) {
        lines_fix_same_address(st);
        symdb_reset_lookup_caches(st);
        return -1;
    }
    symdb_reset_lookup_caches(st);
    return 1;
}

int lines_load_deferred(symdb_state& st, symdb_source_file* f) { return lines_load_deferred_at(st, f, 0, 0); }

void lines_generate_all(symdb_state& st) {
    const symtab_table& lines = st.tables.lines;
    const symtab_table& sources = st.tables.sources;
    struct file_span {
        symdb_source_file* file;
        uint32_t first;
        uint32_t count;
    };
    std::vector<file_span> spans;
    spans.reserve(sources.count);
    for (uint32_t i = 0; i < sources.count; ++i) spans.push_back({sources.at<symdb_source_file>(i), 0, 0});
    std::sort(spans.begin(), spans.end(), [](const file_span& a, const file_span& b) { return a.file < b.file; });
    auto span_of = [&](const symdb_source_file* f) -> file_span* {
        auto it = std::lower_bound(spans.begin(), spans.end(), f,
                                   [](const file_span& s, const symdb_source_file* x) { return s.file < x; });
        return it != spans.end() && it->file == f ? &*it : nullptr;
    };
    // One pass notes the first place and the number of records of each file, which spares every
    // later load a search of the whole table.
    for (uint32_t i = 0; i < lines.count; ++i) {
        file_span* s = span_of(lines.at<symdb_line>(i)->file);
        if (!s) continue;
        if (!s->count) s->first = i;
        ++s->count;
    }
    // Loading goes by first place in the table, so entries removed for earlier files can only have
    // moved the later files' records towards the front.
    std::sort(spans.begin(), spans.end(), [](const file_span& a, const file_span& b) { return a.first < b.first; });
    uint32_t removed = 0;
    for (const file_span& s : spans) {
        if (!s.file->deferred) continue;
        const uint32_t before = st.tables.lines.count;
        // Signed arithmetic lets the hint fall below zero. First place 500 with 30 removed starts
        // the search at 460, which includes 10 entries of slack; first place 20 with 15 removed
        // gives -5 and starts at 0.
        const int64_t hint = int64_t(s.first) - int64_t(removed) - 10;
        lines_load_deferred_at(st, s.file, hint < 0 ? 0 : uint32_t(hint), s.count);
        if (st.tables.lines.count < before) removed += before - st.tables.lines.count;
        symdb_poll_step(st);
    }
}

}  // namespace ksx
