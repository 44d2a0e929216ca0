#include "symbols/name_lookup.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/memory.h"
#include "debug/address_classes.h"
#include "symbols/demangle.h"
#include "symbols/name_keys.h"
#include "symbols/sym_wildcard.h"
#include "symbols/symref.h"
#include "symbols/symtab_sort.h"
#include "symbols/type_complete.h"

namespace ksx {

namespace {

// Demangled scans look at this many entries at most (types: one more).
constexpr int demangled_scan_limit = 10000;
constexpr int type_scan_limit = 10001;
// Scope keys of this length or more are not looked up.
constexpr int scope_key_limit = 255;

const symtab_collation_map& folded() { return symtab_collation_nocase(); }

// A text with its length.
struct span {
    const char* text;
    int length;
};

span whole(const char* s) { return {s, int(std::strlen(s))}; }

// Folded comparison of two spans (a shorter one first on a tie).
int compare_folded(span a, span b) {
    return symtab_compare_mapped_n(a.text, size_t(a.length), b.text, size_t(b.length), folded());
}

// Equal under the current comparison.
bool equal_current(const symdb_state& st, span a, span b) {
    if (a.length != b.length) return false;
    if (st.settings.case_sensitive) return std::memcmp(a.text, b.text, size_t(a.length)) == 0;
    return compare_folded(a, b) == 0;
}

// a begins with b, folded.
bool begins_folded(span a, span b) { return a.length >= b.length && compare_folded({a.text, b.length}, b) == 0; }

bool is_prefix_char(const symdb_state& st, char c) {
    return c && ((st.settings.prefix && c == st.settings.prefix) || (st.settings.prefix2 && c == st.settings.prefix2));
}

// A name as the names table orders it: one leading prefix character
// dropped while a prefix is set, else one trailing postfix character.
span table_form(const symdb_state& st, span s) {
    if (st.settings.prefix) {
        if (s.length > 0 && is_prefix_char(st, s.text[0])) return {s.text + 1, s.length - 1};
        return s;
    }
    if (st.settings.postfix && s.length > 0 && s.text[s.length - 1] == st.settings.postfix) return {s.text, s.length - 1};
    return s;
}

const symtab_table& names(const symdb_state& st) { return st.tables.names; }
symdb_header* name_at(const symdb_state& st, int32_t i) { return names(st).at<symdb_header>(uint32_t(i)); }
span name_span(const symdb_header* h) { return {h->name, int(h->name_length)}; }

// An entry's sort key: the first sixteen folded characters of a text, the
// first in the highest byte of `high`, missing ones zero (no character
// folds to 0).
constexpr int name_key_bytes = 16;
constexpr int name_key_half = 8;
symdb_name_key name_key_of(span s) {
    symdb_name_key k{};
    const int n = std::min(s.length, name_key_bytes);
    for (int i = 0; i < n; ++i) {
        const uint64_t c = folded()[uint8_t(s.text[i])];
        if (i < name_key_half) k.high |= c << (8 * (name_key_half - 1 - i));
        else k.low |= c << (8 * (name_key_bytes - 1 - i));
    }
    return k;
}

// The first `bytes` characters of a key (the rest zero).
symdb_name_key key_prefix(symdb_name_key k, int bytes) {
    auto mask = [](int n) { return n <= 0 ? 0 : n >= name_key_half ? ~uint64_t(0) : ~uint64_t(0) << (8 * (name_key_half - n)); };
    return {k.high & mask(bytes), k.low & mask(bytes - name_key_half)};
}

int compare_keys(symdb_name_key a, symdb_name_key b) {
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    return 0;
}

// A hash of a text's folded characters (64-bit FNV-1a): names that are
// equal folded hash alike. The low bits choose the slot, the high sixteen
// are the slot's tag.
uint64_t name_hash(span s) {
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < s.length; ++i) h = (h ^ folded()[uint8_t(s.text[i])]) * 1099511628211ull;
    return h;
}
uint16_t run_tag(uint64_t h) { return uint16_t(h >> 48); }

void free_name_keys(symdb_name_keys& k) {
    mem_free(k.keys);
    mem_free(k.samples);
    mem_free(k.run_slots);
    k.keys = k.samples = nullptr;
    k.run_slots = nullptr;
    k.capacity = 0;
    k.run_mask = 0;
    k.run_capacity = 0;
}

// The names table's keys, taken again when the table or the prefix and
// postfix characters changed since; null when the table is empty or the
// memory for them is not there (the search then reads the names alone).
const symdb_name_keys* name_keys(symdb_state& st) {
    symdb_name_keys& k = st.lookup.name_keys;
    const symtab_table& t = names(st);
    const symdb_settings& set = st.settings;
    if (k.valid && k.entries == t.entries && k.count == t.count && k.prefix == set.prefix &&
        k.prefix2 == set.prefix2 && k.postfix == set.postfix)
        return &k;
    k.valid = false;
    if (t.count == 0) return nullptr;
    if (t.count > k.capacity) {
        free_name_keys(k);
        k.keys = static_cast<symdb_name_key*>(mem_block_alloc(size_t(t.count) * sizeof(symdb_name_key)));
        k.samples =
            static_cast<symdb_name_key*>(mem_block_alloc(size_t(t.count / symdb_key_block + 1) * sizeof(symdb_name_key)));
        if (!k.keys || !k.samples) {
            free_name_keys(k);
            return nullptr;
        }
        k.capacity = t.count;
    }
    // One pass over the names: each entry's key, and where the runs of
    // equal names begin (an entry that differs from the one before it)
    // with the hash of each run's name.
    struct run_start {
        uint64_t hash;
        uint32_t position;
    };
    auto* starts = static_cast<run_start*>(mem_block_alloc(size_t(t.count) * sizeof(run_start)));
    if (!starts) {
        free_name_keys(k);
        return nullptr;
    }
    uint32_t runs = 0;
    span previous{nullptr, 0};
    for (uint32_t i = 0; i < t.count; ++i) {
        const span e = table_form(st, name_span(name_at(st, int32_t(i))));
        k.keys[i] = name_key_of(e);
        if (i > 0 && compare_keys(k.keys[i], k.keys[i - 1]) == 0 && compare_folded(e, previous) == 0) continue;
        starts[runs++] = {name_hash(e), i};
        previous = e;
    }
    k.sample_count = 0;
    for (uint32_t i = 0; i < t.count; i += symdb_key_block) k.samples[k.sample_count++] = k.keys[i];
    uint32_t slots = 1;
    while (slots < 2 * runs) slots <<= 1;
    if (slots > k.run_capacity) {
        mem_free(k.run_slots);
        k.run_capacity = 0;
        k.run_slots = static_cast<symdb_name_run*>(mem_block_alloc(size_t(slots) * sizeof(symdb_name_run)));
        if (!k.run_slots) {
            mem_free(starts);
            free_name_keys(k);
            return nullptr;
        }
        k.run_capacity = slots;
    }
    k.run_mask = slots - 1;
    std::fill(k.run_slots, k.run_slots + slots, symdb_name_run{});
    for (uint32_t r = 0; r < runs; ++r) {
        const uint32_t first = starts[r].position;
        const uint32_t length = (r + 1 < runs ? starts[r + 1].position : t.count) - first;
        uint32_t slot = uint32_t(starts[r].hash) & k.run_mask;
        while (k.run_slots[slot].first) slot = (slot + 1) & k.run_mask;
        k.run_slots[slot] = {name_at(st, int32_t(first)), length > 1 ? name_at(st, int32_t(first + 1)) : nullptr, first,
                             run_tag(starts[r].hash), uint16_t(std::min(length, symdb_name_run_long))};
    }
    mem_free(starts);
    k.entries = t.entries;
    k.count = t.count;
    k.prefix = set.prefix;
    k.prefix2 = set.prefix2;
    k.postfix = set.postfix;
    ++k.generation;
    k.valid = true;
    return &k;
}

// The end of the run of equal names that holds position i, when the last
// lookup through the hash found that run under the current keys; -1 when
// it is not known.
int32_t known_run_end(symdb_state& st, int32_t i) {
    const symdb_lookup_state& lk = st.lookup;
    if (i < lk.name_run_first || i >= lk.name_run_end) return -1;
    const symdb_name_keys* k = name_keys(st);
    return k && k->generation == lk.name_run_generation ? lk.name_run_end : -1;
}

// The first key position whose key, cut to `bytes` characters, is above
// `key` (above) or not below it: the samples choose a block of 64, the keys
// the place in it.
uint32_t keys_bound(const symdb_name_keys& k, symdb_name_key key, int bytes, bool above) {
    auto before = [&](symdb_name_key v) {
        const int c = compare_keys(key_prefix(v, bytes), key);
        return above ? c <= 0 : c < 0;
    };
    uint32_t slo = 0, shi = k.sample_count;
    while (slo < shi) {
        const uint32_t mid = slo + (shi - slo) / 2;
        if (before(k.samples[mid])) slo = mid + 1;
        else shi = mid;
    }
    if (slo == 0) return 0;
    uint32_t lo = (slo - 1) * symdb_key_block + 1, hi = std::min(k.count, slo * symdb_key_block);
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (before(k.keys[mid])) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The first entry whose table form is not below key (folded); with
// as_prefix only the key's length of each entry counts. The keys narrow
// the search to the entries whose first sixteen characters tie with the
// key's; only those are compared whole.
int32_t names_lower_bound(symdb_state& st, span key, bool as_prefix) {
    uint32_t lo = 0, hi = names(st).count;
    if (const symdb_name_keys* k = name_keys(st)) {
        const int compared = as_prefix ? std::min(key.length, name_key_bytes) : name_key_bytes;
        const symdb_name_key packed = name_key_of(key);
        lo = keys_bound(*k, packed, compared, false);
        hi = keys_bound(*k, packed, compared, true);
    }
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        span e = table_form(st, name_span(name_at(st, int32_t(mid))));
        if (as_prefix && e.length > key.length) e.length = key.length;
        if (compare_folded(e, key) < 0) lo = mid + 1;
        else hi = mid;
    }
    return int32_t(lo);
}

// --- the name cursor's rules -------------------------------------------------

// One phase of a run rule: the run of entries whose table form equals key
// (folded), and which of them are taken.
struct run_phase {
    span key;
    enum accept_kind { all, full_equal, ends_with_postfix } accept;
    span full;  // the name the full_equal phase compares with
};

// The phases of the prefix and postfix rules for the typed name.
int rule_phases(const symdb_state& st, span typed, int mode, run_phase* out, char* work) {
    const symdb_settings& s = st.settings;
    if (s.prefix || mode == name_match_exact) {
        if (mode == name_match_exact) {
            out[0] = {table_form(st, typed), run_phase::full_equal, typed};
            if (!s.prefix) out[0].key = typed;
            return 1;
        }
        if (typed.length > 0 && is_prefix_char(st, typed.text[0])) {
            out[0] = {{typed.text + 1, typed.length - 1}, run_phase::full_equal, typed};
            // One more prefix character in front.
            work[0] = typed.text[0];
            std::memcpy(work + 1, typed.text, size_t(typed.length));
            out[1] = {typed, run_phase::full_equal, {work, typed.length + 1}};
            return 2;
        }
        out[0] = {typed, run_phase::all, typed};
        return 1;
    }
    if (s.postfix && typed.length > 0 && typed.text[typed.length - 1] == s.postfix) {
        out[0] = {{typed.text, typed.length - 1}, run_phase::ends_with_postfix, typed};
        return 1;
    }
    out[0] = {typed, run_phase::all, typed};
    return 1;
}

bool run_accepts(const symdb_state& st, const run_phase& ph, span entry) {
    switch (ph.accept) {
    case run_phase::full_equal:
        return equal_current(st, entry, ph.full);
    case run_phase::ends_with_postfix:
        return entry.length > 0 && entry.text[entry.length - 1] == st.settings.postfix &&
               equal_current(st, table_form(st, entry), ph.key);
    case run_phase::all:
        return equal_current(st, table_form(st, entry), ph.key);
    }
    return false;
}

// The first entry whose table form equals key (folded), through the hash
// of runs (which also leaves the run's bounds in the cursor); n when there
// is none.
int32_t names_first_equal(symdb_state& st, span key) {
    const int32_t n = int32_t(names(st).count);
    const symdb_name_keys* k = name_keys(st);
    if (!k) {
        const int32_t i = names_lower_bound(st, key, false);
        return i < n && compare_folded(table_form(st, name_span(name_at(st, i))), key) == 0 ? i : n;
    }
    const uint64_t h = name_hash(key);
    const uint16_t tag = run_tag(h);
    for (uint32_t slot = uint32_t(h) & k->run_mask; k->run_slots[slot].first; slot = (slot + 1) & k->run_mask) {
        const symdb_name_run& r = k->run_slots[slot];
        if (r.tag != tag) continue;
        // The second record, and the entries the cursor steps through
        // next, are fetched while the first is compared.
        if (r.second) {
            __builtin_prefetch(r.second);
            __builtin_prefetch(names(st).entries + r.position + 1);
        }
        if (compare_folded(table_form(st, name_span(r.first)), key) != 0) continue;
        symdb_lookup_state& lk = st.lookup;
        if (r.length < symdb_name_run_long) {
            lk.name_run_first = int32_t(r.position);
            lk.name_run_end = int32_t(r.position + r.length);
            lk.name_run_generation = k->generation;
        } else {
            lk.name_run_first = lk.name_run_end = 0;
        }
        return int32_t(r.position);
    }
    return n;
}

// Continues a run phase after the cursor (or from its start); true with
// the cursor on the next accepted entry. Inside a run whose bounds are
// known no name is compared with the key, and the run's end is not read.
bool run_next(symdb_state& st, const run_phase& ph, bool started) {
    symdb_lookup_state& lk = st.lookup;
    int32_t i = started ? lk.name_position + 1 : names_first_equal(st, ph.key);
    const int32_t n = int32_t(names(st).count);
    if (i >= n) return false;
    const int32_t end = known_run_end(st, started ? i - 1 : i);
    for (; i < n; ++i) {
        if (end >= 0 && i >= end) break;
        const span e = name_span(name_at(st, i));
        if (end < 0 && compare_folded(table_form(st, e), ph.key) != 0) break;
        if (run_accepts(st, ph, e)) {
            lk.name_position = i;
            return true;
        }
    }
    return false;
}

symdb_header* rule_next(symdb_state& st, span typed, int mode) {
    symdb_lookup_state& lk = st.lookup;
    char work[path_component_size + 2];
    if (typed.length > path_component_size) return nullptr;
    run_phase phases[2];
    const int count = rule_phases(st, typed, mode, phases, work);
    for (;;) {
        if (lk.name_phase < 0) {
            lk.name_phase = 0;
            lk.name_started = false;
        }
        if (lk.name_phase >= count) return nullptr;
        if (run_next(st, phases[lk.name_phase], lk.name_started)) {
            lk.name_started = true;
            return name_at(st, lk.name_position);
        }
        ++lk.name_phase;
        lk.name_started = false;
    }
}

// --- demangled matching --------------------------------------------------------

// The steps of demangled matching: slot keys scanned with demangling, then
// the plain candidates compared with the prefix rules.
struct demangled_step {
    bool scan;
    span text;
};

struct demangled_plan {
    demangled_step steps[lookup_key_slot_count + 2];
    int count;
    bool has_arguments;
    bool qualified;
    char plain[path_component_size + 4];
};

void plan_demangled(symdb_state& st, span typed, int mode, demangled_plan& plan) {
    plan.count = 0;
    const int first = sym_build_lookup_keys(st, typed.text);
    const symdb_demangle_state& d = st.demangle;
    plan.has_arguments = d.key_flags.has_arguments;
    plan.qualified = d.key_flags.qualified;
    if (first < 0) return;
    const char p = st.settings.prefix ? st.settings.prefix : '_';
    for (int k = first; k < lookup_key_slot_count && d.keys.text[k]; ++k) {
        const char* key = d.keys.text[k];
        if ((k & 1) && !(mode == name_match_tolerant && key[0] == p && key[1] == p)) continue;
        plan.steps[plan.count++] = {true, {key, d.keys.length[k]}};
    }
    if (plan.qualified) return;
    if (mode == name_match_tolerant && typed.length > 0 && is_prefix_char(st, typed.text[0]))
        plan.steps[plan.count++] = {false, {typed.text + 1, typed.length - 1}};
    // The base name completed by the family.
    int base = 0;
    while (base < typed.length && typed.text[base] != '(' && typed.text[base] != ' ') ++base;
    if (base + 3 > path_component_size) return;
    int n = 0;
    const uint32_t o = d.options;
    if (o & dmo_itanium) {
        std::memcpy(plan.plain, typed.text, size_t(base));
        n = base;
    } else if (o & dmo_tilde) {
        std::memcpy(plan.plain, typed.text, size_t(base));
        plan.plain[base] = '$';
        n = base + 1;
    } else if (o & dmo_at_name) {
        plan.plain[0] = '@';
        std::memcpy(plan.plain + 1, typed.text, size_t(base));
        plan.plain[base + 1] = '@';
        n = base + 2;
    } else {
        std::memcpy(plan.plain, typed.text, size_t(base));
        plan.plain[base] = plan.plain[base + 1] = '_';
        n = base + 2;
    }
    plan.plain[n] = '\0';
    plan.steps[plan.count++] = {false, {plan.plain, n}};
}

// A key's form for positioning and comparing: one leading prefix
// character ignored in tolerant mode.
span key_form(const symdb_state& st, span s, int mode) {
    if (mode == name_match_tolerant && s.length > 0 && is_prefix_char(st, s.text[0])) return {s.text + 1, s.length - 1};
    if (!st.settings.prefix) return s;
    return table_form(st, s);
}

// Whether a demangled name is qualified: "::" in its name part, outside
// template arguments and before the parameter list (whose types may be
// qualified in an unqualified function's name).
bool qualified_name_part(span text) {
    int depth = 0;
    for (int i = 0; i < text.length; ++i) {
        const char c = text.text[i];
        if (c == '<') ++depth;
        else if (c == '>' && depth > 0) --depth;
        else if (c == '(' && depth == 0) return false;
        else if (c == ':' && depth == 0 && i + 1 < text.length && text.text[i + 1] == ':') return true;
    }
    return false;
}

// The entry's demangled name (or stored name) equals the typed name.
bool demangled_equal(symdb_state& st, const demangled_plan& plan, span typed, const symdb_header* e) {
    const int arg_mode = plan.has_arguments ? 0 : -1;
    const char p = st.settings.prefix ? st.settings.prefix : '_';
    for (int skip = 0; skip < 2; ++skip) {
        if (skip && !(e->name_length > 0 && e->name[0] == p)) break;
        const char* d = demangle_cfront_name(st, e->name + skip, arg_mode);
        span text = d ? span{d, demangle_result_length(st)} : span{e->name + skip, int(e->name_length) - skip};
        if (!plan.qualified && d && qualified_name_part(text)) continue;
        if (equal_current(st, text, typed)) return true;
    }
    return false;
}

bool scan_begins(const symdb_state& st, span key, int mode, const symdb_header* e) {
    return begins_folded(key_form(st, name_span(e), mode), key);
}

// An entry the scans before step s accept already.
bool seen_by_scans(symdb_state& st, const demangled_plan& plan, int s, span typed, int mode, const symdb_header* e) {
    for (int k = 0; k < s; ++k) {
        if (!plan.steps[k].scan) continue;
        if (scan_begins(st, key_form(st, plan.steps[k].text, mode), mode, e) && demangled_equal(st, plan, typed, e))
            return true;
    }
    return false;
}

symdb_header* demangled_next(symdb_state& st, span typed, int mode) {
    symdb_lookup_state& lk = st.lookup;
    demangled_plan plan;
    plan_demangled(st, typed, mode, plan);
    const int32_t n = int32_t(names(st).count);
    char work[path_component_size + 2];
    for (;;) {
        if (lk.name_phase < 0) {
            lk.name_phase = 0;
            lk.name_started = false;
        }
        if (lk.name_phase >= plan.count) return nullptr;
        const demangled_step& step = plan.steps[lk.name_phase];
        if (step.scan) {
            const span key = key_form(st, step.text, mode);
            int32_t i;
            if (!lk.name_started) {
                lk.name_scanned = 0;
                i = names_lower_bound(st, key, true);
                if (i < n && !scan_begins(st, key, mode, name_at(st, i))) ++i;
                if (i >= n || !scan_begins(st, key, mode, name_at(st, i))) i = n;
            } else {
                i = lk.name_position + 1;
            }
            lk.name_started = true;
            for (; i < n && lk.name_scanned < demangled_scan_limit; ++i) {
                symdb_header* e = name_at(st, i);
                if (!scan_begins(st, key, mode, e)) break;
                ++lk.name_scanned;
                if (demangled_equal(st, plan, typed, e)) {
                    lk.name_position = i;
                    return e;
                }
            }
        } else {
            // A plain candidate with the prefix rules.
            run_phase phases[2];
            const int count = rule_phases(st, step.text, mode, phases, work);
            for (int ph = 0; ph < count; ++ph) {
                // The plain step keeps its sub-phase in the scanned count.
                if (ph < lk.name_scanned) continue;
                bool started = lk.name_started && ph == lk.name_scanned;
                while (run_next(st, phases[ph], started)) {
                    started = true;
                    lk.name_started = true;
                    lk.name_scanned = ph;
                    symdb_header* e = name_at(st, lk.name_position);
                    if (!seen_by_scans(st, plan, lk.name_phase, typed, mode, e)) return e;
                }
                lk.name_started = false;
            }
        }
        ++lk.name_phase;
        lk.name_started = false;
        lk.name_scanned = 0;
    }
}

}  // namespace

symdb_header* name_cursor_first(symdb_state& st, const char* name, int mode) {
    st.lookup.name_run_first = st.lookup.name_run_end = 0;
    st.lookup.name_phase = -1;
    st.lookup.name_position = -1;
    st.lookup.name_started = false;
    st.lookup.name_scanned = 0;
    return name_cursor_next(st, name, mode);
}

symdb_header* name_cursor_next(symdb_state& st, const char* name, int mode) {
    if (!name) return nullptr;
    symdb_lookup_state& lk = st.lookup;
    const int32_t n = int32_t(names(st).count);
    if (lk.name_position >= n) return nullptr;
    // The next entry has the same stored name, unless the cursor is on the
    // last entry of a known run.
    if (lk.name_position >= 0 && lk.name_position + 1 < n &&
        known_run_end(st, lk.name_position) != lk.name_position + 1) {
        const symdb_header* cur = name_at(st, lk.name_position);
        symdb_header* next = name_at(st, lk.name_position + 1);
        if (next->name == cur->name ||
            (next->name_length == cur->name_length &&
             std::memcmp(next->name, cur->name, cur->name_length) == 0)) {
            ++lk.name_position;
            return next;
        }
    }
    const span typed = whole(name);
    if (st.demangle.enabled) return demangled_next(st, typed, mode);
    return rule_next(st, typed, mode);
}

// --- sections, types, macros ------------------------------------------------------

bool symdb_names_equal(const symdb_state& st, const char* a, size_t a_length, const char* b, size_t b_length) {
    return equal_current(st, {a, int(a_length)}, {b, int(b_length)});
}

symdb_section* find_section_by_name(symdb_state& st, const char* name) {
    st.lookup.section_position = -1;
    return next_section_by_name(st, name);
}

symdb_section* next_section_by_name(symdb_state& st, const char* name) {
    const symtab_table& t = st.tables.sections;
    const span want = whole(name);
    for (int32_t i = st.lookup.section_position + 1; i < int32_t(t.count); ++i) {
        symdb_section* s = t.at<symdb_section>(uint32_t(i));
        if (equal_current(st, name_span(s), want)) {
            st.lookup.section_position = i;
            return s;
        }
    }
    st.lookup.section_position = int32_t(t.count);
    return nullptr;
}

namespace {

span type_span(const symdb_type* t) { return {t->name, int(t->name_length)}; }

int32_t types_lower_bound(const symdb_state& st, span key, bool as_prefix) {
    uint32_t lo = 0, hi = st.tables.named_types;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        span e = type_span(st.tables.types.at<symdb_type>(mid));
        if (as_prefix && e.length > key.length) e.length = key.length;
        if (compare_folded(e, key) < 0) lo = mid + 1;
        else hi = mid;
    }
    return int32_t(lo);
}

}  // namespace

symdb_type* find_type_by_name(symdb_state& st, const char* name) {
    const span want = whole(name);
    int32_t i = types_lower_bound(st, want, false);
    const int32_t n = int32_t(st.tables.named_types);
    // Case-sensitive: the folded run holds the exact name further on.
    for (; i < n; ++i) {
        symdb_type* t = st.tables.types.at<symdb_type>(uint32_t(i));
        if (compare_folded(type_span(t), want) != 0) break;
        if (equal_current(st, type_span(t), want)) {
            st.lookup.type_position = i;
            return t;
        }
    }
    st.lookup.type_position = -1;
    return nullptr;
}

symdb_type* next_type_same_name(symdb_state& st) {
    const int32_t i = st.lookup.type_position;
    if (i < 0 || i + 1 >= int32_t(st.tables.named_types)) return nullptr;
    symdb_type* cur = st.tables.types.at<symdb_type>(uint32_t(i));
    symdb_type* next = st.tables.types.at<symdb_type>(uint32_t(i + 1));
    if (!equal_current(st, type_span(next), type_span(cur))) return nullptr;
    st.lookup.type_position = i + 1;
    return next;
}

symdb_type* find_type_by_demangled_name(symdb_state& st, int arg_mode, const char* name) {
    if (symdb_type* t = find_type_by_name(st, name)) return t;
    st.lookup.status_key = "##sym_notfnd";
    st.lookup.status_position = 0;
    if (!st.demangle.enabled) return nullptr;
    const char* key = sym_scope_key(st, name);
    if (!key) return nullptr;
    const int key_length = demangle_result_length(st);
    if (key_length >= scope_key_limit) return nullptr;
    char copy[scope_key_limit + 1];
    std::memcpy(copy, key, size_t(key_length) + 1);
    if (symdb_type* t = find_type_by_name(st, copy)) return t;
    const span k{copy, key_length};
    const span want = whole(name);
    int32_t i = types_lower_bound(st, k, true);
    const int32_t n = int32_t(st.tables.named_types);
    for (int scanned = 0; i < n && scanned < type_scan_limit; ++i, ++scanned) {
        symdb_type* t = st.tables.types.at<symdb_type>(uint32_t(i));
        if (!begins_folded(type_span(t), k)) break;
        const char* d = demangle_cfront_name(st, t->name, arg_mode);
        if (d && equal_current(st, {d, demangle_result_length(st)}, want)) {
            st.lookup.type_position = i;
            return t;
        }
    }
    return nullptr;
}

namespace {

// A macro's name up to its parameter list.
span macro_name(const symdb_macro* m) {
    const char* paren = static_cast<const char*>(std::memchr(m->name, '(', m->name_length));
    return {m->name, paren ? int(paren - m->name) : int(m->name_length)};
}

}  // namespace

symdb_macro* find_macro(symdb_state& st, const char* name, int length) {
    const symtab_table& t = st.tables.macros;
    const span want{name, length};
    uint32_t lo = 0, hi = t.count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (compare_folded(macro_name(t.at<symdb_macro>(mid)), want) < 0) lo = mid + 1;
        else hi = mid;
    }
    for (uint32_t i = lo; i < t.count; ++i) {
        symdb_macro* m = t.at<symdb_macro>(i);
        const span mn = macro_name(m);
        if (compare_folded(mn, want) != 0) break;
        if (equal_current(st, mn, want)) {
            st.lookup.macro_position = int32_t(i);
            return m;
        }
    }
    st.lookup.macro_position = int32_t(lo);
    return nullptr;
}

// --- path patterns ------------------------------------------------------------------

int split_path_pattern(symdb_state& st, const char* pattern, path_slots& slots, path_split& split) {
    split = {};
    for (auto& s : slots.slot) s[0] = '\0';
    auto fail = [&](const char* key, int position) {
        split.error_key = key;
        split.error_position = position;
        return -1;
    };
    const char* p = pattern;
    int level;
    if (p[0] == '\\' && p[1] == '\\') {
        level = 0;
        p += 2;
    } else if (p[0] == '\\') {
        level = 1;
        p += 1;
    } else {
        level = 2;
    }
    const int strip = st.settings.strip;
    for (;;) {
        const int at = int(p - pattern);
        const char* e = std::strchr(p, '\\');
        const int n = e ? int(e - p) : int(std::strlen(p));
        if (level >= path_component_count) return fail("##sym_syntax", at);
        if (n == 0) return fail("##sym_syntax", at);
        if ((level == 1 || level == 2) && p[0] >= '0' && p[0] <= '9') return fail("##sym_isline", at);
        int keep = n;
        if (strip > 0 && keep > strip) keep = strip;
        if (keep >= path_component_size) return fail("##sym_syntax", at);
        std::memcpy(slots.slot[level], p, size_t(keep));
        slots.slot[level][keep] = '\0';
        if (sym_is_wildcard(slots.slot[level])) split.wildcard = true;
        ++level;
        if (!e) break;
        p = e + 1;
    }
    return level;
}

// --- collections ----------------------------------------------------------------------

namespace {

constexpr int collect_poll_every = 256;
constexpr int types_poll_every = 4096;

// How a component compares with names.
enum component_form { form_stored, form_demangled_args, form_demangled_plain };

component_form form_of(const symdb_state& st, const char* c) {
    if (!st.demangle.enabled) return form_stored;
    if (std::strchr(c, '(')) return form_demangled_args;
    if (std::strpbrk(c, ":<")) return form_demangled_plain;
    return form_stored;
}

bool component_matches(symdb_state& st, const char* comp, component_form form, int level, uint32_t flags,
                       const symdb_header* e) {
    if (level == 0 && e->kind != symk_program) return false;
    if (level == 1) {
        if (e->kind != symk_module && e->kind != symk_inc_module) return false;
    } else if (level > 1 && (e->kind == symk_program || e->kind == symk_module || e->kind == symk_inc_module)) {
        return false;
    }
    if (comp[0] == '*' && comp[1] == '\0') {
        if (level == 1 && (flags & collect_source_modules)) return module_source_file(st, e) != nullptr;
        return true;
    }
    if (level == 1 && (flags & collect_source_modules)) {
        const symdb_source_file* s = module_source_file(st, e);
        return s && sym_match_wildcard(comp, s->name) == 0;
    }
    if (level > 1 && form != form_stored) {
        const char* d = demangle_cfront_name(st, e->name, form == form_demangled_args ? 0 : -1);
        return sym_match_wildcard(comp, d ? d : e->name) == 0;
    }
    // The stored name without a postfix or prefix the component lacks.
    char buf[path_component_size];
    int n = e->name_length;
    const char* s = e->name;
    const size_t cl = std::strlen(comp);
    const char post = st.settings.postfix;
    if (post && n > 0 && s[n - 1] == post && !(cl > 0 && comp[cl - 1] == post)) --n;
    if (n > 0 && is_prefix_char(st, s[0]) && !is_prefix_char(st, comp[0])) {
        ++s;
        --n;
    }
    if (n >= path_component_size) return false;
    std::memcpy(buf, s, size_t(n));
    buf[n] = '\0';
    return sym_match_wildcard(comp, buf) == 0;
}

bool kind_passes(const symdb_header* e, uint32_t flags) {
    if (flags & collect_no_kind_filter) return true;
    switch (e->kind) {
    case symk_label:
        return flags & collect_labels;
    case symk_variable:
        if (flags & collect_no_variables) return false;
        if ((e->flags & (symf_register | symf_based)) && (flags & collect_no_register_variables)) return false;
        return true;
    case symk_function:
        return !(flags & collect_no_functions);
    default:
        return true;
    }
}

bool type_passes(const char* pattern, const symdb_header* e) {
    if (!pattern || !pattern[0]) return true;
    if (e->kind == symk_program || e->kind == symk_module || e->kind == symk_inc_module) return true;
    if (e->kind != symk_function && e->kind != symk_variable) return false;
    if (e->form == symform_minimal) return false;
    const symdb_type* t = static_cast<const symdb_symbol*>(e)->type;
    return t && t->name && sym_match_wildcard(pattern, t->name) == 0;
}

}  // namespace

int collect_matching_symbols(symdb_state& st, const path_slots& slots, int count, symdb_header** out,
                             const char* type_pattern, uint32_t flags, int capacity) {
    if (count < 1 || count > path_component_count) return 0;
    st.services.show_busy();
    component_form forms[path_component_count];
    for (int k = 0; k < count; ++k) forms[k] = form_of(st, slots.slot[k]);
    int stored = 0;
    const symtab_table& t = names(st);
    for (uint32_t i = 0; i < t.count; ++i) {
        if ((i + 1) % collect_poll_every == 0) st.services.poll_link();
        symdb_header* e = t.at<symdb_header>(i);
        if (!kind_passes(e, flags)) continue;
        // Components from the last down against the entry and its
        // ancestors (BLOCK scopes skipped).
        const symdb_header* h = e;
        bool ok = true;
        for (int level = count - 1; level >= 0; --level) {
            const char* comp = slots.slot[level];
            if (!comp[0]) break;  // an empty component accepts the rest
            while (h && h->kind == symk_block) h = h->parent;
            if (!h || !component_matches(st, comp, forms[level], level, flags, h)) {
                ok = false;
                break;
            }
            h = h->parent;
        }
        if (!ok) continue;
        if (!type_passes(type_pattern, e)) continue;
        // Variables and entries outside program memory count by their parent's address.
        const symdb_header* g = e;
        if ((e->kind == symk_variable || !(e->access_class & acc_program)) && e->parent) g = e->parent;
        if (!st.services.address_group_enabled(g->start, g->access_class)) continue;
        if (stored < capacity) out[stored++] = e;
    }
    return stored;
}

int symbol_enumerate(symdb_state& st, const char* pattern, void (*callback)(void* context, symdb_header* symbol),
                     void* context, path_split* split) {
    auto slots = std::make_unique<path_slots>();
    path_split own{};
    path_split& sp = split ? *split : own;
    const int count = split_path_pattern(st, pattern, *slots, sp);
    if (count < 1) return -1;
    std::vector<symdb_header*> found(symbol_enumerate_limit);
    const int n = collect_matching_symbols(st, *slots, count, found.data(), nullptr, collect_labels,
                                           symbol_enumerate_limit);
    for (int i = 0; i < n; ++i) callback(context, found[size_t(i)]);
    return n;
}

int collect_matching_types(symdb_state& st, const char* pattern, symdb_type** out, int capacity, int selector) {
    st.services.show_busy();
    int stored = 0;
    const bool any = !pattern || !pattern[0] || (pattern[0] == '*' && pattern[1] == '\0');
    const symdb_type* previous = nullptr;
    for (uint32_t i = 0; i < st.tables.named_types; ++i) {
        if ((i + 1) % types_poll_every == 0) st.services.poll_link();
        symdb_type* t = st.tables.types.at<symdb_type>(i);
        switch (selector) {
        case type_select_enums:
            if (t->code != symt_enum) continue;
            break;
        case type_select_structs:
            if (t->code != symt_struct && t->code != symt_union) continue;
            break;
        case type_select_classes:
            if (t->code != symt_struct || !(t->flags & symtf_class_header)) continue;
            break;
        default:
            break;
        }
        complete_type_record(st, t);
        if (previous && previous->name_length == t->name_length &&
            std::memcmp(previous->name, t->name, t->name_length) == 0)
            continue;
        previous = t;
        if (!any) {
            const char* d = st.demangle.enabled ? demangle_cfront_name(st, t->name, -1) : nullptr;
            if (sym_match_wildcard(pattern, d ? d : t->name) != 0) continue;
        }
        if (stored < capacity) out[stored++] = t;
    }
    return stored;
}

}  // namespace ksx
