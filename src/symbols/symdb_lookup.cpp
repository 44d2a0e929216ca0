/*
 * Turns an address and its class word into the symbol, function, module, line, stack, frame,
 * attribute or autoload record that covers it. Table lookups choose a view of an address-sorted
 * table, either the whole table or the run of one space, halve their way through a compact copy of
 * the start keys, and then apply the validity rule for that kind of record. The searches leave
 * cursors in st.lookup, from which the stepping functions go on and which sequential line and
 * point lookups try first. Cursors and cached runs point into the tables, so code that changes a
 * table has to drop them with symdb_reset_lookup_caches. Line lookups may also read a file's
 * deferred line information and queue an autoload command, which waits for
 * symdb_run_queued_commands.
 */
#include "symbols/symdb_lookup.h"

#include <algorithm>
#include <cstring>

#include "base/memstr.h"
#include "core/memory.h"
#include "debug/address_classes.h"
#include "symbols/symdb_lines.h"
#include "symbols/symtab.h"
#include "symbols/symtab_sort.h"

namespace ksx {

// --- space keys ----------------------------------------------------------------

uint32_t map_space_key(uint32_t cls) {
    // Classes of the class_cp part stay distinct and lose only the absolute and runtime bits.
    // Other classes collapse to the generic class plus their space bits, so two words that differ
    // elsewhere share one key and one run.
    if (class_part_of(cls) == class_cp) return cls & ~(acc_absolute | acc_runtime);
    return class_generic | (cls & acc_space_mask);
}

// Both ends of a range are inclusive. While the ranges are disabled no offset is common, whatever
// the arrays hold.
bool symdb_in_common_range(const symdb_state& st, uint32_t offset) {
    const symdb_common_ranges& c = st.common;
    if (!c.enabled) return false;
    for (int i = 0; i < 2; ++i)
        if (c.start[i] <= offset && offset <= c.end[i]) return true;
    return false;
}

// Inside a common range only the high half of the class word counts, so class words that differ
// only below it find the same records there.
uint32_t symdb_lookup_class(const symdb_state& st, uint32_t offset, uint32_t cls) {
    return symdb_in_common_range(st, offset) ? cls & acc_high_half : cls;
}

uint32_t symdb_address_space(const symdb_state& st, uint32_t offset, uint32_t cls) {
    return symdb_lookup_class(st, offset, cls) & acc_space_mask;
}

// With space ids kept this gives the same key that choose_view compares runs by, so both must go
// on using map_space_key. Without them a class_j word passes through whole, and other words keep
// just their absolute and variant bits on top of the generic class.
uint32_t canonical_symbol_space(const symdb_state& st, uint32_t offset, uint32_t cls) {
    if (symdb_spaces_kept(st)) return map_space_key(symdb_lookup_class(st, offset, cls));
    if ((cls & acc_high_half) == class_j) return cls;
    return (cls & (acc_absolute | acc_variants)) | class_generic;
}

// Replaces both ranges at once. Disabling ignores the four addresses, and the second pair is taken
// only when s2 <= e2, so an inverted pair leaves a single range. Class words are derived through
// these ranges, so answers found under the old ones are dropped.
void symdb_set_common_ranges(symdb_state& st, bool enable, uint32_t s1, uint32_t e1, uint32_t s2, uint32_t e2) {
    symdb_common_ranges c;
    if (enable) {
        c.enabled = true;
        c.start[0] = s1;
        c.end[0] = e1;
        if (s2 <= e2) {
            c.start[1] = s2;
            c.end[1] = e2;
        }
    }
    st.common = c;
    symdb_reset_lookup_caches(st);
}

namespace {

uint32_t start_at(const symtab_view& v, uint32_t i) {
    // Reading the key straight from an entry requires each record type in these tables to begin
    // with its 32-bit start address.
    return v.starts ? v.starts[i] : *static_cast<const uint32_t*>(v.first[i]);
}

// The table's start keys, taken again when the table changed since.
const uint32_t* start_keys(symdb_start_keys& k, const symtab_table& t) {
    // Only the array pointer and the count are compared. A table re-sorted in place looks
    // unchanged here, so code that reorders entries must call symdb_forget_start_keys or reset the
    // caches.
    if (k.valid && k.entries == t.entries && k.count == t.count) return k.starts;
    // The buffers only grow. The old contents are not copied over, because all keys are taken
    // again below.
    if (t.count > k.capacity) {
        mem_free(k.starts);
        mem_free(k.samples);
        k.starts = k.samples = nullptr;
        k.capacity = 0;
        k.starts = static_cast<uint32_t*>(mem_alloc_checked(size_t(t.count) * sizeof(uint32_t)));
        // The division rounds down, and the extra slot holds the sample of a partly filled last
        // block. When the count is an exact multiple of the block size that slot stays unused.
        k.samples = static_cast<uint32_t*>(
            mem_alloc_checked(size_t(t.count / symdb_key_block + 1) * sizeof(uint32_t)));
        k.capacity = t.count;
    }
    for (uint32_t i = 0; i < t.count; ++i) k.starts[i] = *static_cast<const uint32_t*>(t.entries[i]);
    k.sample_count = 0;
    // Sample j is the start of entry j * symdb_key_block, which last_at_or_below relies on to turn
    // a sample number back into an index.
    for (uint32_t i = 0; i < t.count; i += symdb_key_block) k.samples[k.sample_count++] = k.starts[i];
    k.entries = t.entries;
    k.count = t.count;
    k.valid = true;
    return k.starts;
}

// Algorithm 1: the whole table, or (space ids kept) the space run of the
// address's class word, cached per kind by the raw class word.
bool choose_view(symdb_state& st, const symtab_table& t, symdb_run_cache& cache, symdb_start_keys& keys,
                 uint32_t offset, uint32_t cls, symtab_space_fn space, symtab_view& out) {
    // The whole table counts as found even when it is empty; it then has no keys, and the searches
    // answer -1 from the zero count. Samples are handed out only on this path, since they are
    // counted from entry 0 of the table.
    if (!symdb_spaces_kept(st) || !space || !t.runs) {
        out = {t.entries, t.count};
        if (t.count) {
            out.starts = start_keys(keys, t);
            out.samples = keys.samples;
            out.sample_count = keys.sample_count;
        }
        return true;
    }
    const uint32_t word = symdb_lookup_class(st, offset, cls);
    if (!cache.valid || cache.class_word != word) {
        const uint32_t key = map_space_key(word);
        // The result is stored for failures too: with found left unset, a class without a run does
        // not scan the runs again until the word changes or the caches are reset.
        cache = {};
        cache.valid = true;
        cache.class_word = word;
        // Runs are ordered by their records' class words; several words
        // can map to one key, so the first run with the key is taken.
        for (uint32_t r = 0; r < t.run_count; ++r) {
            const symtab_run& run = t.runs[r];
            if (run.count && map_space_key(space(run.first[0])) == key) {
                // The keys cover the whole table, so their pointer is moved by the run's distance
                // from the first entry to line up with run.first. The view holds no samples, which
                // makes its search a plain halving. It stays good only while the table and the key
                // array stay in place.
                cache.view = {run.first, run.count, start_keys(keys, t) + (run.first - t.entries)};
                cache.found = true;
                break;
            }
        }
    }
    out = cache.view;
    return cache.found;
}

// The last entry whose start is at or below the offset; -1 when every
// start is above it.
int32_t last_at_or_below(const symtab_view& v, uint32_t offset) {
    // For starts 10, 20, 20, 30 and offset 25, the first probe at 2 moves lo to 3, the probe at 3
    // moves hi to 3, and the answer is 2, the last of the equal starts.
    uint32_t lo = 0, hi = v.count;  // answer in [lo - 1, hi)
    if (v.samples) {
        // The block: the last sample at or below the offset.
        uint32_t slo = 0, shi = v.sample_count;
        while (slo < shi) {
            const uint32_t mid = slo + (shi - slo) / 2;
            if (v.samples[mid] > offset)
                shi = mid;
            else
                slo = mid + 1;
        }
        // Sample 0 is the first entry's start, so when even that one lies above the offset there
        // is nothing to find.
        if (slo == 0) return -1;
        // slo now counts the samples at or below the offset, so entry (slo - 1) * block is already
        // known to qualify and the next sample is known not to. If blocks were 64 long, slo = 3
        // would leave only the indexes from 129 up to but excluding 192.
        lo = (slo - 1) * symdb_key_block + 1;
        hi = std::min(v.count, slo * symdb_key_block);
    }
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (start_at(v, mid) > offset)
            hi = mid;
        else
            lo = mid + 1;
    }
    return int32_t(lo) - 1;
}

// Back to the first of the entries that share entry i's start: probes at
// distances 2, 4, 8 ... then a halving search in the last window.
int32_t first_of_equal(const symtab_view& v, int32_t i) {
    // The caller passes a valid index; -1 has to be caught before, as range_search does.
    const uint32_t s = start_at(v, uint32_t(i));
    if (i == 0 || start_at(v, uint32_t(i - 1)) != s) return i;
    int32_t hi = i;  // start == s
    int32_t lo = i;
    int32_t d = 2;
    for (;;) {
        // Distances are measured from i, not from the last probe. With i = 10 and equal starts
        // from 5 on, the probes 8 and 6 match and 2 does not; halving between 2 and 6 then tries 4
        // and 5 and returns 5.
        const int32_t probe = i - d;
        // A probe past the front is pulled back to entry 0, which may itself share the start. That
        // is why lo is tested once more after the loop.
        if (probe <= 0) {
            lo = 0;
            break;
        }
        if (start_at(v, uint32_t(probe)) != s) {
            lo = probe;
            break;
        }
        hi = probe;
        d *= 2;
    }
    if (start_at(v, uint32_t(lo)) == s) return lo;
    // start(lo) < s == start(hi): the first equal lies in (lo, hi].
    while (hi - lo > 1) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (start_at(v, uint32_t(mid)) == s)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// Algorithm 2 up to the validity rule: the first entry of the greatest
// start at or below the offset, or -1.
int32_t range_search(const symtab_view& v, uint32_t offset) {
    const int32_t i = last_at_or_below(v, offset);
    return i < 0 ? -1 : first_of_equal(v, i);
}

// An end one below the start marks a symbol without a known extent, which holds each offset up to
// the next start: start 0x100 with end 0xFF answers for 0x180. The lower bound is not tested, so
// the caller must already know that start <= offset.
bool symbol_holds(const symdb_header* s, uint32_t offset) {
    return s->end == s->start - 1 || offset <= s->end;
}

// Line records and autoload entries: their range, and always their start.
bool range_holds(uint32_t start, uint32_t end, uint32_t offset) {
    return offset == start || (start <= offset && offset <= end);
}

// Compares the array pointer and the count, not the entries, so a cursor into a table reordered in
// place would still pass. Such changes need a cache reset.
bool same_view(const symtab_view& a, const symtab_view& b) { return a.first == b.first && a.count == b.count; }

}  // namespace

// --- symbols -------------------------------------------------------------------------

symdb_symbol* find_symbol_at_address(symdb_state& st, uint32_t offset, uint32_t cls) {
    symdb_lookup_state& lk = st.lookup;
    symtab_view v;
    if (!choose_view(st, st.tables.statics, lk.statics_run, lk.statics_keys, offset, cls, symtab_space_of_header, v)) {
        lk.statics_cursor = {};
        return nullptr;
    }
    const int32_t i = range_search(v, offset);
    // The cursor is set before the range test, so next_symbol and previous_symbol can walk from
    // the nearest entry even when this search returns null.
    lk.statics_cursor = {v, i};
    if (i < 0) return nullptr;
    auto* s = static_cast<symdb_symbol*>(v.first[i]);
    // Only the first entry of the greatest start is tested. A longer symbol that begins lower and
    // also covers the offset is not looked for.
    return symbol_holds(s, offset) ? s : nullptr;
}

// Prefers a variable to a label: when the address search gives a label, the entries before it are
// walked back to the nearest variable. The walk moves the shared statics cursor, so later stepping
// goes on from where it stopped.
symdb_symbol* find_variable_at_address(symdb_state& st, uint32_t offset, uint32_t cls) {
    symdb_symbol* s = find_symbol_at_address(st, offset, cls);
    if (!s || s->kind != symk_label) return s;
    symdb_cursor& c = st.lookup.statics_cursor;
    while (c.position > 0) {
        --c.position;
        auto* e = static_cast<symdb_symbol*>(c.view.first[c.position]);
        if (e->kind != symk_variable) continue;
        // The nearest variable decides alone. If it ends before the offset the label is returned,
        // and variables further back are not tried.
        return e->end >= offset ? e : s;
    }
    return s;
}

symdb_symbol* find_symbol_starting_at(symdb_state& st, uint32_t offset, uint32_t cls) {
    symdb_lookup_state& lk = st.lookup;
    symtab_view v;
    if (!choose_view(st, st.tables.statics, lk.statics_run, lk.statics_keys, offset, cls, symtab_space_of_header, v)) {
        lk.statics_cursor = {};
        return nullptr;
    }
    // A lower-bound search: lo ends at the first entry whose start is not below the offset, which
    // is also the first of several entries sharing that start. next_symbol_same_start can
    // therefore reach the others.
    uint32_t lo = 0, hi = v.count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (start_at(v, mid) < offset)
            lo = mid + 1;
        else
            hi = mid;
    }
    // On a miss the cursor stands on the next higher entry, or at v.count when every start is
    // lower. previous_symbol can step back from either place.
    lk.statics_cursor = {v, int32_t(lo)};
    if (lo < v.count && start_at(v, lo) == offset) return static_cast<symdb_symbol*>(v.first[lo]);
    return nullptr;
}

symdb_symbol* next_symbol_same_start(symdb_state& st) {
    symdb_cursor& c = st.lookup.statics_cursor;
    if (c.position < 0 || uint32_t(c.position) + 1 >= c.view.count) return nullptr;
    const uint32_t from = start_at(c.view, uint32_t(c.position));
    // The cursor advances even when the next entry has another start and null is returned. A
    // further call would compare against that new start, so a caller stops at the first null.
    ++c.position;
    return start_at(c.view, uint32_t(c.position)) == from ? static_cast<symdb_symbol*>(c.view.first[c.position])
                                                          : nullptr;
}

symdb_symbol* previous_symbol(symdb_state& st) {
    symdb_cursor& c = st.lookup.statics_cursor;
    if (c.position <= 0) {
        // A cursor at -1 in a real view, left by a search below the first start, is moved to entry
        // 0 so that next_symbol can step on from there. A cursor without a view stays as it is.
        if (c.position == 0 || c.view.first) c.position = 0;
        return nullptr;
    }
    --c.position;
    return static_cast<symdb_symbol*>(c.view.first[c.position]);
}

symdb_symbol* next_symbol(symdb_state& st) {
    symdb_cursor& c = st.lookup.statics_cursor;
    // A negative position means that no search has placed the cursor, or that the last one found
    // nothing, and the walk does not start by itself.
    if (c.position < 0 || uint32_t(c.position) + 1 >= c.view.count) return nullptr;
    ++c.position;
    return static_cast<symdb_symbol*>(c.view.first[c.position]);
}

namespace {

// Whether a local belongs to the function: walking up through its BLOCK
// ancestors reaches the function's symbol (or its function range, which
// shares the symbol's name).
bool local_of_function(const symdb_header* local, const symdb_header* fn) {
    const symdb_header* p = local->parent;
    while (p && p->kind == symk_block) p = p->parent;
    // Names are compared as pointers, so a function range matches its symbol only when both
    // records share the same string.
    return p && (p == fn || p->name == fn->name);
}

// The first full-form local of the function that passes the test.
template <class Test>
symdb_symbol* find_local(symdb_state& st, const symdb_header* fn, Test test) {
    // Walks the whole locals table, and the first match in table order wins, however deeply its
    // block is nested. The form is checked before the test runs, because the tests read fields of
    // the full record.
    const symtab_table& t = st.tables.locals;
    for (uint32_t i = 0; i < t.count; ++i) {
        auto* s = t.at<symdb_symbol>(i);
        if (s->form != symform_full || !local_of_function(s, fn)) continue;
        if (test(s)) return s;
    }
    return nullptr;
}

// Both ends of the live range are inclusive.
bool live_at(const symdb_symbol* s, uint32_t offset) { return s->location1 <= offset && offset <= s->location2; }

}  // namespace

// Resolves an operand by its base: -1 takes value as an address, -2 as the register of a local
// live at offset, and the frame pointer as the displacement of a based local. Registers 2 and 13
// and the static base add the register's present contents to value. With other bases value alone
// is looked up.
symdb_symbol* find_symbol_for_operand(symdb_state& st, uint32_t offset, uint32_t cls, uint32_t value, int base) {
    auto exact = [&](uint32_t at) -> symdb_symbol* {
        // These three values never resolve to a symbol, even if one starts there. The branch for
        // registers 2 and 13 does not pass through this filter.
        if (at == 0 || at == 1 || at == 0xFFFFFFFFu) return nullptr;
        return find_symbol_starting_at(st, at, cls);
    };
    if (base == -1) return exact(value);
    if (base == -2) {
        const symdb_function_range* fn = find_function_at_address(st, offset, cls);
        if (!fn) return nullptr;
        return find_local(st, fn, [&](const symdb_symbol* s) {
            return (s->flags & symf_register) && s->start == value && live_at(s, offset);
        });
    }
    // The sum wraps at 32 bits, so negative displacements work: 0xFFFFFFF0 on a register holding
    // 0x1000 gives 0xFF0. This test comes before the frame one and wins if the frame pointer is
    // one of these registers.
    if (base == 2 || base == 13) return find_symbol_starting_at(st, value + st.services.register_word(base), cls);
    if (base >= 0 && base == st.pointers.frame) {
        const symdb_function_range* fn = find_function_at_address(st, offset, cls);
        if (!fn) return nullptr;
        return find_local(st, fn, [&](const symdb_symbol* s) {
            // A match needs symf_based set and symf_memory clear. The displacement must equal the
            // local's start exactly, so an operand pointing into the middle of a local finds
            // nothing.
            return (s->flags & (symf_based | symf_memory)) == symf_based && int(s->access_class) == base &&
                   s->start == value && live_at(s, offset);
        });
    }
    if (base >= 0 && base == st.pointers.static_base) value += st.services.register_word(base);
    return exact(value);
}

// --- scopes ----------------------------------------------------------------------------

symdb_function_range* find_function_at_address(symdb_state& st, uint32_t offset, uint32_t cls) {
    symdb_lookup_state& lk = st.lookup;
    const bool kept = symdb_spaces_kept(st);
    // The last function found answers again without a search while the offset stays in its range.
    // Spaces are compared only when they are kept, and through the same key as the runs. A failed
    // lookup leaves the hit in place; a cache reset clears it.
    if (const symdb_symbol* h = lk.function_hit) {
        if (h->start <= offset && offset <= h->end &&
            (!kept || map_space_key(h->access_class) == map_space_key(symdb_lookup_class(st, offset, cls))))
            return const_cast<symdb_symbol*>(h);
    }
    symtab_view v;
    if (!choose_view(st, st.tables.functions, lk.functions_run, lk.functions_keys, offset, cls,
                     symtab_space_of_header, v))
        return nullptr;
    // Of several functions with the same start this takes the last in table order, unlike symbol
    // and module lookups, which go back to the first.
    const int32_t i = last_at_or_below(v, offset);
    if (i < 0) return nullptr;
    auto* f = static_cast<symdb_function_range*>(v.first[i]);
    if (offset > f->end) return nullptr;
    lk.function_hit = f;
    return f;
}

symdb_module* find_module_at_address(symdb_state& st, uint32_t offset, uint32_t cls) {
    symtab_view v;
    if (!choose_view(st, st.tables.modules, st.lookup.modules_run, st.lookup.modules_keys, offset, cls,
                     symtab_space_of_header, v))
        return nullptr;
    const int32_t i = range_search(v, offset);
    if (i < 0) return nullptr;
    auto* m = static_cast<symdb_module*>(v.first[i]);
    return offset <= m->end ? m : nullptr;
}

symdb_program* find_program_by_name(const symdb_state& st, const char* name) {
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        symdb_program* p = st.programs.items[i];
        // The match follows the case setting, and with folding the first program in list order
        // wins when two names differ only in case.
        const bool equal = st.settings.case_sensitive ? std::strcmp(p->name, name) == 0
                                                      : text_compare_folded(p->name, name, fold_table_upper()) == 0;
        if (equal) return p;
    }
    return nullptr;
}

symdb_program* find_program_at_address(const symdb_state& st, uint32_t offset, uint32_t cls) {
    const bool kept = symdb_spaces_kept(st);
    const uint32_t space = symdb_address_space(st, offset, cls);
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        symdb_program* p = st.programs.items[i];
        // Here the bare space bits are compared rather than map_space_key. Programs are scanned in
        // list order, so the first one covering the address wins where ranges overlap.
        if (kept && (p->access_class & acc_space_mask) != space) continue;
        if (p->start <= offset && offset <= p->end) return p;
    }
    return nullptr;
}

// --- lines ------------------------------------------------------------------------------

namespace {

// A limit of 0 or less means none, and a positive cutline can only tighten it: with cutline 5,
// limits 0 and 10 become 5 while 3 stays 3.
int effective_line_limit(const symdb_state& st, int limit) {
    const int cut = st.settings.cutline;
    if (cut > 0 && (limit <= 0 || cut < limit)) return cut;
    return limit;
}

// The position of the line record for the address in its view (-1 none),
// with the cursor shortcut; deferred line information is read on the way.
int32_t line_position(symdb_state& st, uint32_t offset, uint32_t cls, symtab_view& v) {
    symdb_lookup_state& lk = st.lookup;
    // Reading deferred information changes the line table, so the view is chosen and searched
    // again afterwards. The new record may belong to another deferred file; four rounds bound the
    // repetition, after which there is no answer.
    for (int round = 0; round < 4; ++round) {
        if (!choose_view(st, st.tables.lines, lk.lines_run, lk.lines_keys, offset, cls, symtab_space_of_line, v))
            return -1;
        int32_t i = -1;
        // The cursor answers when it stands in the same view and what it
        // answers is what the search would find: the record holds the
        // address, no later record starts at or below it, and it is the
        // first of its start.
        symdb_cursor& c = lk.line_cursor;
        auto usable = [&](int32_t k) {
            const auto* l = static_cast<const symdb_line*>(v.first[k]);
            if (!(l->start <= offset && range_holds(l->start, l->end, offset))) return false;
            // This also turns away a record whose successor has the same start, so groups of equal
            // starts go through the full search.
            if (uint32_t(k) + 1 < v.count && start_at(v, uint32_t(k) + 1) <= offset) return false;
            return k == 0 || start_at(v, uint32_t(k) - 1) != l->start;
        };
        if (c.position >= 0 && same_view(c.view, v)) {
            const auto* l = static_cast<const symdb_line*>(v.first[c.position]);
            // Tries the cursor's record and then the one after it, which serves lookups at rising
            // addresses without a search.
            if (l->start != 0 && usable(c.position))
                i = c.position;
            else if (l->start <= offset && uint32_t(c.position) + 1 < v.count && usable(c.position + 1))
                i = c.position + 1;
        }
        if (i < 0) i = range_search(v, offset);
        c = {v, i};
        if (i < 0) return -1;
        const auto* l = static_cast<const symdb_line*>(v.first[i]);
        if (!range_holds(l->start, l->end, offset) || !l->file) return -1;
        if (!l->file->deferred) return i;
        // When the read fails the address has no line at all, although a record covers it.
        if (lines_load_deferred(st, l->file) < 0) return -1;
        // The table changed: search again.
    }
    return -1;
}

int line_count_from(const symtab_view& v, int32_t i, int limit, int32_t* last) {
    const uint32_t s = start_at(v, uint32_t(i));
    int sum = 0;
    int32_t k = i;
    for (; uint32_t(k) < v.count && start_at(v, uint32_t(k)) == s; ++k) {
        const auto* l = static_cast<const symdb_line*>(v.first[k]);
        int n = l->column - l->line + 1;
        if (n < 0) n = 0;
        if (limit > 0 && n > limit) n = limit;
        sum += n;
    }
    if (last) *last = k - 1;
    return sum;
}

symdb_line* line_lookup(symdb_state& st, uint32_t offset, uint32_t cls, int* count, int limit, bool want_last) {
    // Cleared first, so that each early return reports zero lines.
    if (count) *count = 0;
    if (!st.sort.enabled) return nullptr;
    limit = effective_line_limit(st, limit);
    // This has to come before the search because it may reset the caches. The command is only
    // queued, so lines it brings in are found by a later lookup, after the queue has run.
    if (st.tables.autoload.count) autoload_at_address(st, offset, cls);
    symtab_view v;
    const int32_t i = line_position(st, offset, cls, v);
    if (i < 0) return nullptr;
    int32_t last = i;
    const int n = line_count_from(v, i, limit, &last);
    if (count) *count = n;
    return static_cast<symdb_line*>(v.first[want_last ? last : i]);
}

}  // namespace

symdb_line* find_line_at_address(symdb_state& st, uint32_t offset, uint32_t cls, int* count, int limit) {
    return line_lookup(st, offset, cls, count, limit, false);
}

symdb_line* find_last_line_at_address(symdb_state& st, uint32_t offset, uint32_t cls, int* count, int limit) {
    return line_lookup(st, offset, cls, count, limit, true);
}

symdb_line* find_line_starting_at(symdb_state& st, uint32_t offset, uint32_t cls, int* count, int limit) {
    symdb_line* l = line_lookup(st, offset, cls, count, limit, false);
    if (l && l->start == offset) return l;
    // line_lookup has already stored the count of the covering record, which must not reach the
    // caller when that record starts elsewhere.
    if (count) *count = 0;
    return nullptr;
}

// Answers from the table as it stands: it triggers no autoload, reads no deferred information and
// leaves the line cursor alone. It can therefore return 1 where find_line_at_address returns null
// because a file's deferred read failed.
int has_line_at_address(symdb_state& st, uint32_t offset, uint32_t cls) {
    if (!st.sort.enabled) return 0;
    symtab_view v;
    if (!choose_view(st, st.tables.lines, st.lookup.lines_run, st.lookup.lines_keys, offset, cls,
                     symtab_space_of_line, v))
        return 0;
    const int32_t i = range_search(v, offset);
    if (i < 0) return 0;
    const auto* l = static_cast<const symdb_line*>(v.first[i]);
    return range_holds(l->start, l->end, offset) && l->file ? 1 : 0;
}

// --- address-keyed records ------------------------------------------------------------

namespace {

// Decides how far the last record of a view reaches, as it has no successor to end it. With starts
// 0x10 and 0x20, offset 0x25 finds the second record under all_above and nothing under own_start,
// while 0x20 finds it under both.
enum class last_rule { own_start, all_above };

// Algorithm 11: records valid from their start up to the next record's
// start; the cursor answers and advances for sequential addresses.
int32_t point_lookup(symdb_state& st, const symtab_table& t, symdb_run_cache& cache, symdb_start_keys& keys,
                     symdb_cursor& c, uint32_t offset, uint32_t cls, symtab_space_fn space, last_rule rule,
                     symtab_view& v) {
    if (!choose_view(st, t, cache, keys, offset, cls, space, v)) return -1;
    auto answers = [&](int32_t k) {
        if (start_at(v, uint32_t(k)) > offset) return false;
        if (uint32_t(k) + 1 < v.count) return start_at(v, uint32_t(k) + 1) > offset;
        return rule == last_rule::all_above || start_at(v, uint32_t(k)) == offset;
    };
    if (c.position >= 0 && same_view(c.view, v)) {
        if (answers(c.position)) return c.position;
        if (uint32_t(c.position) + 1 < v.count && answers(c.position + 1)) return ++c.position;
    }
    const int32_t i = last_at_or_below(v, offset);
    // The cursor is kept even when the last-record rule then rejects the entry, so
    // next_attribute_record steps from the nearest record below the address.
    c = {v, i};
    if (i < 0) return -1;
    return answers(i) ? i : -1;
}

}  // namespace

symdb_stack_record* find_stack_record_at_address(symdb_state& st, uint32_t offset, uint32_t cls) {
    symdb_lookup_state& lk = st.lookup;
    symtab_view v;
    const int32_t i = point_lookup(st, st.tables.stacks, lk.stacks_run, lk.stacks_keys, lk.stack_cursor, offset, cls,
                                   symtab_space_of_stack, last_rule::all_above, v);
    return i < 0 ? nullptr : static_cast<symdb_stack_record*>(v.first[i]);
}

int32_t find_frame_record_at_address(symdb_state& st, uint32_t offset, uint32_t cls) {
    symdb_lookup_state& lk = st.lookup;
    symtab_view v;
    const int32_t i = point_lookup(st, st.tables.frames, lk.frames_run, lk.frames_keys, lk.frame_cursor, offset, cls,
                                   symtab_space_of_frame, last_rule::own_start, v);
    // The position is relative to the view, which may be a space run, while callers get an index
    // into the whole table. Position 2 in a run that begins at entry 40 returns 42.
    return i < 0 ? -1 : int32_t(v.first - st.tables.frames.entries) + i;
}

symdb_attribute_record* find_attribute_at_address(symdb_state& st, uint32_t offset, uint32_t cls) {
    symdb_lookup_state& lk = st.lookup;
    symtab_view v;
    const int32_t i = point_lookup(st, st.tables.attribute, lk.attribute_run, lk.attribute_keys, lk.attribute_cursor,
                                   offset, cls, symtab_space_of_attribute, last_rule::own_start, v);
    return i < 0 ? nullptr : static_cast<symdb_attribute_record*>(v.first[i]);
}

// Steps on from where find_attribute_at_address left the cursor, whatever the distance to the next
// record. It stops at the end of the view, so it does not leave a space run.
symdb_attribute_record* next_attribute_record(symdb_state& st) {
    symdb_cursor& c = st.lookup.attribute_cursor;
    if (c.position < 0 || uint32_t(c.position) + 1 >= c.view.count) return nullptr;
    ++c.position;
    return static_cast<symdb_attribute_record*>(c.view.first[c.position]);
}

// --- autoload ----------------------------------------------------------------------------

autoload_entry* find_autoload_entry(symdb_state& st, uint32_t offset, uint32_t cls) {
    symdb_lookup_state& lk = st.lookup;
    symtab_view v;
    if (!choose_view(st, st.tables.autoload, lk.autoload_run, lk.autoload_keys, offset, cls,
                     symtab_space_of_autoload, v))
        return nullptr;
    const int32_t i = range_search(v, offset);
    lk.autoload_cursor = {v, i};
    if (i < 0) return nullptr;
    auto* e = static_cast<autoload_entry*>(v.first[i]);
    return range_holds(e->start, e->end, offset) ? e : nullptr;
}

int autoload_at_address(symdb_state& st, uint32_t offset, uint32_t cls) {
    if (!st.sort.enabled) return 0;
    autoload_entry* e = find_autoload_entry(st, offset, cls);
    if (!e || e->loaded) return 0;
    // Marked before the command is queued, so an entry fires once: lookups made while the command
    // is waiting or running do not queue it again, and a command that fails is not repeated. The
    // result is 1 even when the entry has no command.
    e->loaded = 1;
    symdb_reset_lookup_caches(st);
    if (e->command && e->command[0]) symdb_queue_command(st, e->command);
    return 1;
}

// The queue owns a private copy of the text, so the caller may free its own at once. Capacity
// starts at 8 and doubles when full.
void symdb_queue_command(symdb_state& st, const char* text) {
    auto& q = st.queued;
    if (q.count == q.capacity) {
        const uint32_t cap = q.capacity ? 2 * q.capacity : 8;
        auto** items = static_cast<char**>(mem_alloc_checked(cap * sizeof(char*)));
        if (q.count) std::memcpy(items, q.items, q.count * sizeof(char*));
        mem_free(q.items);
        q.items = items;
        q.capacity = cap;
    }
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(mem_alloc_checked(n + 1));
    std::memcpy(copy, text, n + 1);
    q.items[q.count++] = copy;
}

int symdb_run_queued_commands(symdb_state& st, void (*exec)(const char* text)) {
    int ran = 0;
    // Commands may queue more (a load that reaches another autoload
    // range); they run in the same call, in order.
    while (st.queued.count) {
        char* text = st.queued.items[0];
        // The entry leaves the queue before it runs, because exec may queue more and so replace
        // the items array. The text itself stays allocated until exec returns.
        --st.queued.count;
        std::memmove(st.queued.items, st.queued.items + 1, st.queued.count * sizeof(char*));
        exec(text);
        mem_free(text);
        ++ran;
    }
    // Told once after the whole batch, and not at all when the queue was empty.
    if (ran) st.services.symbols_changed();
    return ran;
}

// --- caches --------------------------------------------------------------------------------

void symdb_reset_lookup_caches(symdb_state& st) {
    // Must run after a change to the tables, since everything cleared here is a position in them
    // or a pointer to one of their records. The start keys are only marked invalid: their buffers
    // stay allocated, and start_keys refills them at the next lookup.
    symdb_lookup_state& lk = st.lookup;
    ++lk.resets;
    // Positions into tables that may have changed.
    lk.name_position = -1;
    lk.name_phase = -1;
    lk.section_position = -1;
    lk.type_position = -1;
    lk.macro_position = -1;
    for (symdb_run_cache* r : {&lk.statics_run, &lk.functions_run, &lk.modules_run, &lk.lines_run, &lk.stacks_run,
                               &lk.frames_run, &lk.attribute_run, &lk.autoload_run})
        *r = {};
    lk.function_hit = nullptr;
    for (symdb_cursor* c : {&lk.statics_cursor, &lk.line_cursor, &lk.stack_cursor, &lk.frame_cursor,
                            &lk.attribute_cursor, &lk.autoload_cursor})
        *c = {};
    for (symdb_start_keys* k : {&lk.statics_keys, &lk.functions_keys, &lk.modules_keys, &lk.lines_keys,
                                &lk.stacks_keys, &lk.frames_keys, &lk.attribute_keys, &lk.autoload_keys})
        k->valid = false;
    lk.name_keys.valid = false;
    lk.name_run_first = lk.name_run_end = 0;
    lk.this_symbol = nullptr;
    lk.this_known = false;
    lk.this_pc = lk.this_space = 0xFFFFFFFFu;
    lk.class_function = nullptr;
    lk.class_type = nullptr;
    lk.class_known = false;
    lk.class_pc = lk.class_space = 0xFFFFFFFFu;
    st.services.symbols_changed();
    st.services.lookup_caches_dropped();
}

// For a table whose entries changed in place, where the pointer and count checked by start_keys
// would not show it. Only key copies taken from this entries array are marked; run caches and
// cursors are left to symdb_reset_lookup_caches.
void symdb_forget_start_keys(symdb_state& st, const symtab_table& t) {
    symdb_lookup_state& lk = st.lookup;
    for (symdb_start_keys* k : {&lk.statics_keys, &lk.functions_keys, &lk.modules_keys, &lk.lines_keys,
                                &lk.stacks_keys, &lk.frames_keys, &lk.attribute_keys, &lk.autoload_keys})
        if (k->entries == t.entries) k->valid = false;
    if (lk.name_keys.entries == t.entries) lk.name_keys.valid = false;
}

void symdb_release_lookup_keys(symdb_state& st) {
    symdb_lookup_state& lk = st.lookup;
    for (symdb_start_keys* k : {&lk.statics_keys, &lk.functions_keys, &lk.modules_keys, &lk.lines_keys,
                                &lk.stacks_keys, &lk.frames_keys, &lk.attribute_keys, &lk.autoload_keys}) {
        // Here the buffers themselves are given back, and the structure is cleared with them so
        // that a later start_keys call allocates afresh instead of writing to freed memory.
        mem_free(k->starts);
        mem_free(k->samples);
        *k = {};
    }
    mem_free(lk.name_keys.keys);
    mem_free(lk.name_keys.samples);
    mem_free(lk.name_keys.run_slots);
    // The build count goes on, so that no run bounds of the cursor match a
    // later build.
    const uint32_t generation = lk.name_keys.generation;
    lk.name_keys = {};
    lk.name_keys.generation = generation;
    lk.name_run_first = lk.name_run_end = 0;
}

// The search begins at the record's parent, so a function is not nested in itself. Functions are
// matched by start and end rather than by pointer, which lets a separate record of the same
// function count. A null argument gives false.
bool nested_in_function(const symdb_header* record, const symdb_header* function) {
    if (!record || !function) return false;
    for (const symdb_header* up = record->parent; up; up = up->parent)
        if (up->kind == symk_function && up->start == function->start && up->end == function->end) return true;
    return false;
}

}  // namespace ksx
