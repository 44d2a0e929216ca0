/*
 * Translates target addresses between logical and physical form through a table of ranges. Ranges
 * are appended to a deque, and mmu_index_rebuild then fills two sorted pointer indexes that the
 * lookups search, so an appended range takes effect after a rebuild. mmu_translate tries a small
 * cache, then the forward index, then perhaps the automatic scan; mmu_lookup_translation goes the
 * other way through the reverse index. Cached results do not record the settings they were made
 * under, so the caches must be emptied when settings or ranges change. mmu_cleanup drops contained
 * ranges, splits physical overlaps and joins neighbours. Space ids live in a separate table with a
 * sorted view.
 */
#include "cpuviews/mmu_table.h"

#include <algorithm>

namespace ksx {

// Returning 0 reports that no translations were entered, so mmu_translate takes the miss as final
// instead of searching again.
int mmu_no_autoscan(void*, mmu_state&, const address_value&) { return 0; }
void mmu_no_cache_invalidate(void*) {}

bool mmu_register_like(uint32_t access_class) {
    // The mask drops the runtime and absolute bits and the low 16 bits, so 0x80820005 still
    // compares as 0x00820000 and counts as register-like.
    const uint32_t s = access_class & mmu_class_space_bits;
    return s == mmu_space_spr || s == mmu_space_dcr || s == mmu_space_pmr || s == mmu_space_dbg ||
           s == mmu_space_tlb;
}

namespace {

// One past the last 32-bit address. Exclusive ends are held in 64 bits because this value does not
// fit in 32.
constexpr uint64_t space_end = 0x100000000ull;

bool in_window(uint32_t start, uint32_t end, uint32_t offset) { return start <= offset && offset <= end; }

// With spaces not in use every range gets key 0 and logical start alone decides the order. Sorting
// and searching both rest on this key, so a change of spaces_in_use needs an index rebuild before
// the next lookup.
uint32_t space_key(const mmu_state& m, uint32_t cls) { return m.spaces_in_use ? (cls & mmu_class_space_id) : 0; }

// The order forward_start's binary search relies on. Class bits above the space id take no part,
// so ranges of different classes can share a start and lie side by side.
bool forward_before(const mmu_state& m, const mmu_range* a, const mmu_range* b) {
    const uint32_t ka = space_key(m, a->log_class), kb = space_key(m, b->log_class);
    if (ka != kb) return ka < kb;
    return a->log_start < b->log_start;
}

bool reverse_before(const mmu_range* a, const mmu_range* b) {
    if (a->phys_start != b->phys_start) return a->phys_start < b->phys_start;
    return a->log_start < b->log_start;
}

// A range with the default bit serves an address of any class; otherwise both class words must
// agree in the given bits. With bits 0x3F100000, classes 0x00210000 and 0x00220000 differ only in
// 0x00030000, which the mask leaves out, so they match.
bool class_covers(uint32_t range_class, uint32_t address_class, uint32_t bits) {
    return (range_class & mmu_class_default) || ((range_class ^ address_class) & bits) == 0;
}

// The first index position whose key is not below (space, offset) minus one:
// the last entry with a key not above it, stepped back to the first of equal
// keys; 0 when every key is above.
size_t forward_start(const mmu_state& m, uint32_t space, uint32_t offset) {
    // With starts 0x1000, 0x2000, 0x2000, 0x3000 in one space and offset 0x2500, the first search
    // ends at 3, the last candidate is 2, and stepping back gives 1, so the caller sees both
    // ranges that start at 0x2000.
    const auto& f = m.forward;
    size_t lo = 0, hi = f.size();
    while (lo < hi) {  // first entry with key above (space, offset)
        const size_t mid = (lo + hi) / 2;
        const uint32_t k = space_key(m, f[mid]->log_class);
        if (k < space || (k == space && f[mid]->log_start <= offset)) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return 0;
    size_t at = lo - 1;
    const uint32_t k = space_key(m, f[at]->log_class), s = f[at]->log_start;
    // Step back over equal keys: doubling, then a binary search.
    size_t step = 1, low = at;
    // low stays on an entry with the wanted key while the probe distance doubles, so a long run of
    // equal starts is crossed in few steps.
    while (low > 0) {
        const size_t probe = low >= step ? low - step : 0;
        if (space_key(m, f[probe]->log_class) == k && f[probe]->log_start == s) {
            low = probe;
            step *= 2;
        } else {
            // The entry at probe differs and the one at low matches, so the run must begin between
            // them.
            size_t a = probe + 1, b = low;  // first equal in (probe, low]
            while (a < b) {
                const size_t mid = (a + b) / 2;
                if (space_key(m, f[mid]->log_class) == k && f[mid]->log_start == s) b = mid;
                else a = mid + 1;
            }
            low = a;
            break;
        }
    }
    return low;
}

// Clears any when the index is empty or each physical start lies above offset; the returned 0 is
// then no usable position. Otherwise returns the first entry among those sharing the highest start
// not above offset.
size_t reverse_start(const mmu_state& m, uint32_t offset, bool* any) {
    const auto& r = m.reverse;
    size_t lo = 0, hi = r.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (r[mid]->phys_start <= offset) lo = mid + 1;
        else hi = mid;
    }
    *any = lo > 0;
    if (lo == 0) return 0;
    size_t at = lo - 1;
    const uint32_t s = r[at]->phys_start;
    while (at > 0 && r[at - 1]->phys_start == s) --at;
    return at;
}

void remember(mmu_state& m, uint32_t key, uint64_t s, uint64_t e, uint32_t physical_at_s, uint32_t physical_class) {
    // The four slots are filled in turn, the oldest entry being overwritten first.
    mmu_forward_cache_entry& c = m.forward_cache[m.forward_fill];
    c.key = key;
    c.start = uint32_t(s);
    // The end is stored inclusive so that a stretch reaching the top of the address space fits:
    // 0x100000000 becomes 0xFFFFFFFF.
    c.end = uint32_t(e - 1);
    c.physical = physical_at_s;
    c.physical_class = physical_class;
    m.forward_fill = (m.forward_fill + 1) & 3;
}

}  // namespace

// Both window bounds are inclusive. The default start 0xFFFFFFFF with end 0 holds no offset, so a
// window left unset never matches.
bool mmu_in_common_window(const mmu_state& m, uint32_t offset) {
    if (!m.windows_enabled) return false;
    return in_window(m.window1_start, m.window1_end, offset) || in_window(m.window2_start, m.window2_end, offset);
}

void mmu_translate(mmu_state& m, const address_value& logical, address_value* physical, uint32_t* length,
                   uint32_t* range_start, int mode) {
    // These copies are taken first and physical is written last, so physical may be the same
    // object as logical.
    const uint32_t offset = logical.offset, cls = logical.mode;
    address_value out = logical;
    // The stretch [s, e) around offset within which one linear rule holds. Each later step may
    // only narrow it without losing offset, since the whole stretch goes into the cache.
    uint64_t s = 0, e = space_end;
    bool cacheable = true;

    // The whole class word is compared, so the same offset with another space id or runtime bit
    // needs its own entry. A hit skips the table, the mask and the windows, whose effects are
    // already in the stored stretch.
    for (const mmu_forward_cache_entry& c : m.forward_cache) {
        if (c.key != cls || offset < c.start || offset > c.end) continue;
        out.offset = c.physical + (offset - c.start);
        out.mode = c.physical_class;
        s = c.start;
        e = uint64_t(c.end) + 1;
        *physical = out;
        if (length) {
            // For offset 0x1100 in the stretch 0x1000 to 0x1FFF, e is 0x2000 and the length 0xF00.
            const uint64_t n = e - offset;
            *length = (n == 0 || n > 0x7FFFFFFFu) ? mmu_length_far : uint32_t(n);
            if (range_start) *range_start = uint32_t(s);
        }
        return;
    }

    bool untranslated = true;
    if (mmu_register_like(cls)) {
        // Clearing untranslated below also keeps physical_mask from being applied to register
        // numbers.
        out.mode |= mmu_class_absolute;
        untranslated = false;
    } else if ((!m.translation && !(mode & mtm_force)) || (cls & mmu_class_absolute)) {
        out.mode |= mmu_class_absolute;
    } else {
        // Runs at most twice: a second round needs the autoscan bit, which is cleared before the
        // scan is called.
        for (;;) {
            // Inside a common window all spaces share the ranges of space 0. logical_class_for
            // strips the space id under the same test when a range is added, and the two must
            // agree.
            const uint32_t space = mmu_in_common_window(m, offset) ? 0 : (cls & mmu_class_space_id);
            const uint32_t key = m.spaces_in_use ? space : 0;
            // The bounds start afresh in each round because the scan may have changed the table.
            s = 0;
            e = space_end;
            const mmu_range* hit = nullptr;
            for (size_t i = forward_start(m, key, offset); i < m.forward.size(); ++i) {
                const mmu_range* r = m.forward[i];
                if (r->direction == mdir_deleted) continue;
                const uint32_t rk = space_key(m, r->log_class);
                if (rk != key) {
                    // The search may start on the last entry of a lower space. With entries (1,
                    // 0x8000) and (2, 0x3000), looking up offset 0x1000 in space 2 starts at the
                    // first, and the second sets e to 0x3000.
                    if (rk < key && i + 1 < m.forward.size() && space_key(m, m.forward[i + 1]->log_class) == key)
                        e = m.forward[i + 1]->log_start;
                    break;
                }
                // Together with the branch below this measures the gap around a miss: between
                // ranges 0x1000-0x1FFF and 0x4000-0x4FFF, offset 0x2800 gets s = 0x2000 and e =
                // 0x4000.
                if (r->log_start > offset) {
                    e = r->log_start;
                    break;
                }
                if (r->log_end < offset) {
                    s = uint64_t(r->log_end) + 1;
                    continue;
                }
                if (class_covers(r->log_class, cls, mmu_class_space_bits)) {
                    hit = r;
                    break;
                }
            }
            if (hit) {
                uint32_t pc = hit->phys_class | (cls & mmu_class_runtime);
                // When both sides are default ranges the address keeps its own class and takes
                // only the space id from the physical side: address class 0x00200005 and physical
                // class 0x7F100000 give 0x00200000, then 0x40200000 with the absolute bit.
                if ((hit->log_class & mmu_class_default) && (hit->phys_class & mmu_class_default))
                    pc = (cls & ~mmu_class_space_id) | (hit->phys_class & mmu_class_space_id);
                switch (hit->kind) {
                case mkind_translated:
                    out.offset = hit->phys_start + (offset - hit->log_start);
                    out.mode = pc | mmu_class_absolute;
                    break;
                // Class 0 marks the result as having no physical address; the offset stays the
                // logical one.
                case mkind_protected: out.mode = 0; break;
                default:
                    // Transparent: the same offset, as a physical address of
                    // the address's own class, looked up anew every time.
                    out.mode = cls | mmu_class_absolute;
                    cacheable = false;
                    break;
                }
                s = hit->log_start;
                e = uint64_t(hit->log_end) + 1;
                untranslated = false;
                break;
            }
            // Only an address with a nonzero space id is worth a scan. For the second round to
            // find anything, the scan must also leave the forward index rebuilt, because
            // mmu_range_add does not touch it.
            if ((mode & mtm_autoscan) && (cls & mmu_class_space_id)) {
                mode &= ~mtm_autoscan;
                if (m.services.autoscan_space(m.services.owner, m, logical)) continue;
            }
            // With protection on, a miss looks like a protected range; otherwise the logical
            // offset is used as the physical one, still subject to physical_mask below.
            out.mode = m.protection ? 0 : (cls | mmu_class_absolute);
            break;
        }
    }

    // The physical side wraps at the mask, so the stretch must end there. With mask 0x0FFFFFFF and
    // offset 0x1FFFF000 in a full-size stretch, the physical offset is 0x0FFFF000, e drops to
    // 0x20000000 and s rises to 0x10000000.
    if (untranslated && m.physical_mask != 0xFFFFFFFFu) {
        out.offset = offset & m.physical_mask;
        const uint64_t physical_end = uint64_t(out.offset) + (e - offset);  // exclusive
        if (physical_end - 1 > m.physical_mask) e -= physical_end - 1 - m.physical_mask;
        const uint64_t zero = uint64_t(offset) - out.offset;
        if (s < zero) s = zero;
    }

    // The space used for the search changes at a window edge, so a cached stretch must not reach
    // across one. Each bound is the first address after a change: a window 0x8000-0x8FFF gives
    // 0x8000 and 0x9000, and offset 0x8100 keeps just the part between them.
    if (m.windows_enabled && !(cls & mmu_class_absolute)) {
        uint64_t bounds[4];
        int n = 0;
        if (m.window1_start != 0) bounds[n++] = m.window1_start;
        if (m.window1_end != 0xFFFFFFFFu) bounds[n++] = uint64_t(m.window1_end) + 1;
        if (m.window2_start != 0xFFFFFFFFu && m.window2_start != 0) bounds[n++] = m.window2_start;
        if (m.window2_start != 0xFFFFFFFFu && m.window2_end != 0xFFFFFFFFu) bounds[n++] = uint64_t(m.window2_end) + 1;
        for (int i = 0; i < n; ++i) {
            const uint64_t b = bounds[i];
            if (s < b && e - 1 > b) {
                if (offset < b) e = b;
                else s = b;
            }
        }
    }
    // The physical offset is moved back to the start of the stretch, as a cache hit adds the
    // distance from there. Transparent results get the key of an empty slot, so that they are
    // looked up again.
    remember(m, cacheable ? cls : 0xFFFFFFFFu, s, e, uint32_t(out.offset - (offset - s)), out.mode);

    *physical = out;
    if (length) {
        const uint64_t n = e - offset;
        *length = (n == 0 || n > 0x7FFFFFFFu) ? mmu_length_far : uint32_t(n);
        if (range_start) *range_start = uint32_t(s);
    }
}

uint32_t mmu_translate_to(mmu_state& m, const address_value& a, address_value* physical, address_value* second,
                          uint32_t* length) {
    address_value p{};
    uint32_t n = 0;
    // The local result lets either output be null.
    mmu_translate(m, a, &p, &n, nullptr, m.autoscan ? mtm_autoscan : 0);
    if (physical) *physical = p;
    if (second) *second = p;
    if (length) *length = n;
    return n;
}

uint32_t mmu_translate_bounded(mmu_state& m, const address_value& a, address_value* physical, uint32_t* count) {
    uint32_t n = 0;
    mmu_translate(m, a, physical, &n, nullptr, 0);
    if (count) *count = n;
    // A physical offset of 0x1FF0 leaves 0x10 bytes in its page. The minimum also brings the far
    // length down to a real byte count. physical must not be null here.
    const uint32_t page_left = 0x1000u - (physical->offset & 0xFFFu);
    return std::min(n, page_left);
}

int mmu_lookup_translation(mmu_state& m, const address_value& physical, address_value* logical) {
    *logical = physical;
    const uint32_t cls = physical.mode, offset = physical.offset;
    // An address without the absolute bit is already logical and is returned unchanged as a
    // success.
    if (!(cls & mmu_class_absolute)) return 0;
    if (!m.translation) {
        logical->mode &= ~mmu_class_absolute;
        return 0;
    }
    size_t start = 0;
    int refresh = -1;
    for (int i = 0; i < 2; ++i) {
        const mmu_reverse_cache_entry& c = m.reverse_cache[i];
        if (c.key != cls || c.position >= m.reverse.size()) continue;
        const mmu_range* r = m.reverse[c.position];
        // The cached position is just a starting point: the loop below checks direction and class
        // again, so a range marked deleted since then is skipped.
        if (r->phys_start <= offset && offset <= r->phys_end) {
            start = c.position;
            refresh = i;
            break;
        }
    }
    if (refresh < 0) {
        if (m.reverse.empty()) return -1;
        bool any = false;
        start = reverse_start(m, offset, &any);
        if (!any) return -1;
        refresh = m.reverse_fill;
    }
    for (size_t i = start; i < m.reverse.size(); ++i) {
        const mmu_range* r = m.reverse[i];
        // The index is sorted by physical start, so no later entry can contain the offset either.
        if (r->phys_start > offset) return -1;
        if (r->direction == mdir_deleted || r->phys_end < offset) continue;
        if (!class_covers(r->phys_class, cls, mmu_class_match_bits)) continue;
        logical->offset = r->log_start + (offset - r->phys_start);
        logical->mode = r->log_class | (cls & mmu_class_runtime);
        if ((r->phys_class & mmu_class_default) && (r->log_class & mmu_class_default))
            logical->mode = (cls & ~(mmu_class_absolute | mmu_class_space_id)) | (r->log_class & mmu_class_space_id);
        // The slot just used is refreshed and the other becomes the next to be replaced, so the
        // two slots hold the most recent hits.
        m.reverse_cache[refresh] = {cls, i};
        m.reverse_fill = refresh ^ 1;
        return 0;
    }
    return -1;
}

void mmu_for_each_logical_alias(const mmu_state& m, const address_value& physical,
                                void (*callback)(void* context, const address_value& logical), void* context) {
    // Walks the whole reverse index, as aliases may come from wide ranges that start far below.
    // Forward-only ranges are not in it and cause no callback. The callback must not rebuild the
    // index while this loop runs.
    for (const mmu_range* r : m.reverse) {
        if (r->direction == mdir_deleted) continue;
        if (physical.offset < r->phys_start || physical.offset > r->phys_end) continue;
        if (!class_covers(r->phys_class, physical.mode, mmu_class_match_bits)) continue;
        // mmu_class_match_bits leaves out the low 16 bits, so with extended physical addresses
        // they are compared here, even for default ranges.
        if (m.extended_physical && ((r->phys_class ^ physical.mode) & mmu_class_space_id)) continue;
        address_value l{};
        l.kind = physical.kind;
        l.offset = r->log_start + (physical.offset - r->phys_start);
        l.mode = r->log_class;
        callback(context, l);
    }
}

// --- maintenance -------------------------------------------------------------------------

namespace {

// The window test uses the settings at the time of adding; a range added earlier keeps its space
// id when the windows change later.
uint32_t logical_class_for(const mmu_state& m, uint32_t cls, uint32_t offset) {
    cls &= ~(mmu_class_runtime | mmu_class_absolute);
    if (mmu_in_common_window(m, offset)) cls &= ~mmu_class_space_id;
    return cls;
}

uint32_t physical_class_for(uint32_t cls) { return (cls & ~mmu_class_runtime) | mmu_class_absolute; }

// A copy of a range's classes over new bounds (clean-up pieces).
void add_piece(mmu_state& m, const mmu_range& like, uint32_t ls, uint32_t le, uint32_t ps, uint32_t pe,
               uint8_t direction) {
    mmu_range r = like;
    r.log_start = ls;
    r.log_end = le;
    r.phys_start = ps;
    r.phys_end = pe;
    r.direction = direction;
    // push_back on a deque leaves pointers to existing elements valid, so the indexes being walked
    // stay usable. The piece itself joins them at the next rebuild.
    m.ranges.push_back(r);
}

}  // namespace

int mmu_range_add(mmu_state& m, const address_value& log_start, const address_value& log_end,
                  const address_value& phys_start, const address_value& phys_end, int choice) {
    mmu_range r;
    r.log_start = log_start.offset;
    r.log_class = logical_class_for(m, log_start.mode, log_start.offset);
    r.log_end = log_end.offset;
    r.log_end_class = logical_class_for(m, log_end.mode, log_end.offset);
    r.phys_start = phys_start.offset;
    r.phys_class = physical_class_for(phys_start.mode);
    r.phys_end = phys_end.offset;
    r.phys_end_class = physical_class_for(phys_end.mode);
    r.direction = uint8_t(choice + 1);
    // The kind is read from the caller's class word because physical_class_for has already altered
    // the stored one: 0xFFFFFFFF is kept as 0x7FFFFFFF.
    r.kind = phys_start.mode == mmu_class_protected     ? mkind_protected
             : phys_start.mode == mmu_class_transparent ? mkind_transparent
                                                        : mkind_translated;
    m.ranges.push_back(r);
    return 1;
}

int mmu_range_add_scanned(mmu_state& m, const address_value& log_start, const address_value& log_end,
                          const address_value& phys_start, const address_value& phys_end, bool alias) {
    int choice = mchoice_forward;
    if (!alias) {
        const bool was = m.translation;
        // With translation off the lookup would report success for any address, so it is switched
        // on for this one question. The caches are emptied before and after so that no result
        // crosses the switch.
        m.translation = true;
        mmu_caches_reset(m, false);
        address_value p = phys_start, l{};
        p.mode |= mmu_class_absolute;
        // Consults the reverse index as last rebuilt; ranges appended since then do not count as
        // existing mappings.
        const int found = mmu_lookup_translation(m, p, &l);
        m.translation = was;
        mmu_caches_reset(m, false);
        choice = found == 0 ? mchoice_forward : mchoice_both;
    }
    return mmu_range_add(m, log_start, log_end, phys_start, phys_end, choice);
}

void mmu_caches_reset(mmu_state& m, bool clear_latch) {
    for (auto& c : m.forward_cache) c = mmu_forward_cache_entry{};
    for (auto& c : m.reverse_cache) c = mmu_reverse_cache_entry{};
    m.forward_fill = m.reverse_fill = 0;
    if (clear_latch) m.autoscan_latch = false;
}

void mmu_index_rebuild(mmu_state& m) {
    m.services.memory_cache_invalidate(m.services.owner);
    // Reverse cache entries are positions in the index and would point at other ranges once it is
    // refilled.
    mmu_caches_reset(m, false);
    m.forward.clear();
    m.reverse.clear();
    // Deleted ranges are left out of both indexes but stay in the deque until mmu_ranges_free.
    for (mmu_range& r : m.ranges) {
        if (r.direction == mdir_both || r.direction == mdir_forward) m.forward.push_back(&r);
        if (r.kind == mkind_translated && (r.direction == mdir_both || r.direction == mdir_reverse))
            m.reverse.push_back(&r);
    }
    // Stability keeps creation order among equal starts, so the range added first is tried first.
    std::stable_sort(m.forward.begin(), m.forward.end(),
                     [&m](const mmu_range* a, const mmu_range* b) { return forward_before(m, a, b); });
    std::stable_sort(m.reverse.begin(), m.reverse.end(), reverse_before);
}

void mmu_cleanup(mmu_state& m) {
    mmu_index_rebuild(m);
    // Ranges contained in their logical predecessor.
    for (int pass = 0; pass < 1000; ++pass) {
        bool changed = false;
        mmu_range* prev = nullptr;
        for (mmu_range* r : m.forward) {
            if (r->direction == mdir_deleted) continue;
            // Within one class the index is sorted by start, so comparing ends is enough:
            // 0x2000-0x2FFF after 0x1000-0x4FFF is contained and goes. prev then stays put, so
            // several contained ranges fall in one pass.
            if (prev && prev->log_class == r->log_class && prev->log_end >= r->log_end) {
                r->direction = mdir_deleted;
                changed = true;
                continue;
            }
            prev = r;
        }
        if (!changed) break;
        mmu_index_rebuild(m);
    }
    // Physical overlaps: one reverse mapping per physical byte.
    for (int pass = 0; pass < 1000; ++pass) {
        bool changed = false;
        for (size_t i = 0; i + 1 < m.reverse.size(); ++i) {
            mmu_range* a = m.reverse[i];
            mmu_range* b = m.reverse[i + 1];
            if (a->direction == mdir_deleted || b->direction == mdir_deleted) continue;
            if (a->phys_end < b->phys_start) continue;
            changed = true;
            // The later range sticks out, so its overlapping head becomes forward only. With a at
            // physical 0x1000-0x1FFF and b at 0x1800-0x27FF, cut is 0x800, b now starts at 0x2000
            // and the new piece covers 0x1800-0x1FFF.
            if (b->phys_end > a->phys_end) {
                const mmu_range old = *b;
                const uint32_t cut = a->phys_end - b->phys_start + 1;
                b->phys_start += cut;
                b->log_start += cut;
                if (b->phys_start > b->phys_end || b->log_start > b->log_end) b->direction = mdir_deleted;
                add_piece(m, old, old.log_start, old.log_start + cut - 1, old.phys_start, a->phys_end,
                          mdir_forward);
                // Moving b's physical start may break the sort order, so the index is rebuilt
                // before any further pair is compared.
                break;
            }
            // Here b lies inside a and keeps the reverse mapping, while a is split. With a at
            // 0x1000-0x4FFF and b at 0x2000-0x2FFF, a shrinks to 0x1000-0x1FFF, a tail
            // 0x3000-0x4FFF keeps the old direction, and the middle becomes forward only. The copy
            // preserves the bounds the pieces are computed from.
            const mmu_range old = *a;
            const uint32_t head = b->phys_start - old.phys_start;
            if (head == 0) {
                a->direction = mdir_deleted;
            } else {
                a->phys_end = b->phys_start - 1;
                a->log_end = old.log_start + head - 1;
            }
            if (b->phys_end < old.phys_end) {
                const uint32_t tail_at = b->phys_end + 1 - old.phys_start;
                add_piece(m, old, old.log_start + tail_at, old.log_end, b->phys_end + 1, old.phys_end, old.direction);
            }
            add_piece(m, old, old.log_start + head, old.log_start + (b->phys_end - old.phys_start), b->phys_start,
                      b->phys_end, mdir_forward);
        }
        if (!changed) break;
        mmu_index_rebuild(m);
    }
    // Merging of logically and physically adjacent neighbours.
    bool merged = false;
    mmu_range* prev = nullptr;
    for (mmu_range* r : m.forward) {
        if (r->direction == mdir_deleted) continue;
        // The last test guards against wrap-around: an end of 0xFFFFFFFF plus 1 is 0 and would
        // look adjacent to a range starting at 0.
        if (prev && prev->log_class == r->log_class && prev->phys_class == r->phys_class &&
            prev->direction == r->direction && prev->kind == r->kind && prev->log_end + 1 == r->log_start &&
            prev->phys_end + 1 == r->phys_start && prev->log_end != 0xFFFFFFFFu) {
            // The later range absorbs the earlier one and becomes prev, so a chain of neighbours
            // collapses in one walk.
            r->log_start = prev->log_start;
            r->log_class = prev->log_class;
            r->phys_start = prev->phys_start;
            r->phys_class = prev->phys_class;
            prev->direction = mdir_deleted;
            merged = true;
        }
        prev = r;
    }
    if (merged) mmu_index_rebuild(m);
    mmu_caches_reset(m, false);
}

int mmu_range_delete_first_match(mmu_state& m, const address_value& start, const address_value& end) {
    // The forward index comes first; the reverse one adds the ranges that map physical to logical
    // only. Its logical bounds are still what is compared.
    for (const std::vector<mmu_range*>* index : {&m.forward, &m.reverse}) {
        for (mmu_range* r : *index) {
            if (r->direction == mdir_deleted) continue;
            if (m.spaces_in_use && ((r->log_class ^ start.mode) & mmu_class_space_id)) continue;
            if (r->log_start > end.offset || r->log_end < start.offset) continue;
            if (!class_covers(r->log_class, start.mode & ~mmu_class_space_id, mmu_class_match_bits)) continue;
            // Only the mark is set. Index searches skip the range at once, but stretches in
            // forward_cache last until the caches are reset.
            r->direction = mdir_deleted;
            return 1;
        }
    }
    return 0;
}

void mmu_ranges_free(mmu_state& m) {
    m.ranges.clear();
    // The indexes point into the deque just cleared, so they must be emptied with it.
    m.forward.clear();
    m.forward.shrink_to_fit();
    m.reverse.clear();
    m.reverse.shrink_to_fit();
    mmu_caches_reset(m, false);
}

void mmu_reset_translation(mmu_state& m) {
    m.translation = false;
    m.autoscan = false;
    mmu_caches_reset(m, true);
    mmu_ranges_free(m);
    m.space_ids.clear();
    m.space_ids_sorted.clear();
    // With no ranges left this serves to make the host memory cache forget data read under the old
    // translation.
    mmu_index_rebuild(m);
}

// --- space ids ---------------------------------------------------------------------------

int mmu_space_id_add(mmu_state& m, uint32_t id, uint32_t value) {
    // Ids are cut to 16 bits, so 0x12345 is stored as 0x2345. Duplicates are accepted.
    m.space_ids.push_back({id & 0xFFFFu, value, true});
    mmu_space_id_sort(m);  // the view points into the table
    return 1;
}

void mmu_space_id_sort(mmu_state& m) {
    m.space_ids_sorted.clear();
    for (const mmu_space_id_entry& e : m.space_ids)
        if (e.valid) m.space_ids_sorted.push_back(&e);
    std::stable_sort(m.space_ids_sorted.begin(), m.space_ids_sorted.end(),
                     [](const mmu_space_id_entry* a, const mmu_space_id_entry* b) { return a->id < b->id; });
}

int mmu_space_id_delete(mmu_state& m, uint32_t id) {
    for (mmu_space_id_entry& e : m.space_ids)
        if (e.valid && e.id == (id & 0xFFFFu)) {
            // Marking instead of erasing leaves the other entries in place; the view drops the
            // entry when it is sorted again. With duplicate ids, one call removes the oldest valid
            // one.
            e.valid = false;
            mmu_space_id_sort(m);
            return 1;
        }
    return 0;
}

int mmu_space_id_export(const mmu_state& m, std::vector<int32_t>& ids, std::vector<uint32_t>& values) {
    ids.clear();
    values.clear();
    for (const mmu_space_id_entry* e : m.space_ids_sorted) {
        ids.push_back(int32_t(e->id));
        values.push_back(e->value);
    }
    // Ids are at most 0xFFFF, so -1 cannot be mistaken for one. The returned count leaves it out:
    // ids 1 and 5 give {1, 5, -1} and 2.
    ids.push_back(-1);
    return int(values.size());
}

uint32_t mmu_space_id_of(const mmu_state& m, uint32_t key, uint32_t fallback) {
    if (m.space_ids_sorted.empty()) return fallback & 0xFFFFu;
    // Searches in insertion order, not by id, so among entries with the same value the one added
    // first wins.
    for (const mmu_space_id_entry& e : m.space_ids)
        if (e.valid && e.value == key) return e.id;
    return 0;
}

}  // namespace ksx
