/*
 * Answers for target addresses whether they sit in a cache, in which way and in what state, from
 * host images that are filled on demand. The geometry must be set with cache_views_configure
 * first, since a cache of size 0 has no rows. cache_mark_range then walks a range line by line and
 * has cache_read_set fetch a set that is not yet held, through the cache SPRs or an array read,
 * and both routes end in cache_decode_set. The decoded ways stay in the shared g_cache_model until
 * cache_views_invalidate marks them stale or a new geometry drops them. Cell texts and statistics
 * are built from the resulting status words alone, without looking at the rows.
 */
#include "debug/cache_model.h"

#include "debug/cache_access.h"

#include <cstdio>
#include <cstring>

#include "base/scaled_fmt.h"

#include "base/bytes.h"
#include "core/message.h"
#include "debug/backend_select.h"
#include "debug/cache_access.h"
#include "debug/bp_query.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/spr_read.h"
#include "debug/target_memory.h"

namespace ksx {

cache_model_state g_cache_model;
cache_model_state& cache_model() { return g_cache_model; }
// The geometry goes as well as the rows, so until the next cache_views_configure each cache has
// size 0 and its addresses are marked as not cached memory.
void cache_model_reset() { g_cache_model = cache_model_state{}; }

namespace {

// Header state bits (the header word's last byte).
constexpr uint8_t hdr_valid = 0x10;
constexpr uint8_t hdr_dirty = 0x20;
constexpr uint8_t hdr_locked = 0x40;
// Split-valid lines: valid and dirty bits of the first and second half.
constexpr uint8_t hdr_first_valid = 0x10;
// The second half uses bits that whole-line headers leave to other uses or unused, while 0x40
// stays the lock bit and the low three bits stay the LRU value in both layouts.
constexpr uint8_t hdr_second_valid = 0x08;
constexpr uint8_t hdr_first_dirty = 0x20;
constexpr uint8_t hdr_second_dirty = 0x80;

// Rounds up: 32 gives 5, 24 also gives 5, and 0 or 1 give 0.
int log2_of(int n) {
    int l = 0;
    while ((1 << l) < n) ++l;
    return l;
}

}  // namespace

// The order decides for a CPU that carries several flags: one with both the 440 and the 4xx flag
// must come out as PPC440, because its header is 8 bytes long and the wrong family would shift
// each way after the first.
cache_family cache_family_of(const cpu_profile& p) {
    if (cpu_has(p, cff_440)) return cf_ppc440;
    if (cpu_has(p, cff_4xx)) return cf_ppc4xx;
    if (cpu_has(p, cff_55xx)) return cf_mpc55xx;
    if (cpu_has(p, cff_5xx | cff_8xx)) return cf_mpc5xx_8xx;
    return cf_common;
}

int cache_descriptor_set_geometry(cache_descriptor& c, int sets, int ways, int line_bytes, int sectors,
                                  bool physical) {
    // This has to be worked out before the descriptor is cleared below. For "no cache" the values
    // compared are those of an empty descriptor, whose line_bytes() is 1 because log2_line is 0.
    const bool unchanged = c.sets == (sets > 0 ? sets : 0) && c.ways == (sets > 0 ? ways : 0) &&
                           c.line_bytes() == (sets > 0 ? line_bytes : 1) && c.sectors == (sets > 0 ? sectors : 0) &&
                           c.physical == (sets > 0 && physical);
    c = cache_descriptor{};
    if (sets <= 0 || ways <= 0 || line_bytes <= 0) return unchanged ? 0 : 1;
    c.physical = physical;
    c.sectors = sectors;
    c.sets = sets;
    c.ways = ways;
    // Lines are expected to be a power of two: 32 is stored as 5 and line_bytes() gives 32 again,
    // while the masks built from it elsewhere rely on that.
    c.log2_line = log2_of(line_bytes);
    c.size = uint32_t(sets) * uint32_t(ways) * uint32_t(line_bytes);
    return unchanged ? 0 : 1;
}

// Does nothing for a cache of size 0, so code that indexes rows afterwards needs a configured
// cache and a set below c.sets.
void cache_descriptor_alloc(cache_descriptor& c) {
    if (!c.rows.empty() || c.size == 0) return;
    c.rows.resize(size_t(c.sets));
    for (auto& r : c.rows) r.ways.resize(size_t(c.ways));
}

void cache_views_configure(const debugger_state& d) {
    // The order must follow cache_code, as the same index picks the geometry here and the
    // descriptor in the model.
    const cache_geometry* g[cache_code_count] = {&d.cpu.icache, &d.cpu.dcache, &d.cpu.l2cache};
    for (int i = 0; i < cache_code_count; ++i)
        // No CPU of the table has a sectored cache: split-valid lines come
        // only with a sector count given to the descriptor.
        // The second-level cache is always physically tagged; the CPU table
        // names no first-level cache that is.
        cache_descriptor_set_geometry(g_cache_model.caches[i], g[i]->sets, g[i]->ways, g[i]->line, 0,
                                      i == cc_level2);
}

// Keeps the geometry, so the next cache_read_set allocates the rows again by itself. Clearing
// alone would keep the capacity, hence the request to shrink.
void cache_views_free() {
    for (cache_descriptor& c : g_cache_model.caches) {
        c.rows.clear();
        c.rows.shrink_to_fit();
        c.loaded = false;
    }
}

// Leaves the rows and their read flags untouched; cache_read_set clears the flags when it next
// finds loaded false. This makes a flush cheap even if nobody looks at the cache afterwards.
void cache_views_invalidate() {
    for (cache_descriptor& c : g_cache_model.caches) c.loaded = false;
}

int cache_header_bytes(cache_family f) { return f == cf_ppc440 ? 8 : 4; }

uint32_t cache_array_class(cache_family f, const cpu_profile& p, int code) {
    // The 6xx class and the Book E cores (the e500 and the MPC55xx's e200).
    if ((f == cf_common && !cpu_has(p, cff_4xx)) || f == cf_mpc55xx) return cache_array_class_6xx + uint32_t(code);
    return code == cc_instruction ? cache_array_class_ic : code == cc_data ? cache_array_class_dc : cache_array_class_l2;
}

// Expects c.ways entries one after the other, each a header followed by the line. With a 4-byte
// header and 32-byte lines way 1 starts at byte 36. A set outside the geometry is ignored.
void cache_decode_set(cache_descriptor& c, cache_family f, int code, int set, const uint8_t* bytes,
                      uint32_t ic_ways, uint32_t dc_ways) {
    cache_descriptor_alloc(c);
    if (set < 0 || set >= c.sets) return;
    const int header = cache_header_bytes(f);
    const int line = c.line_bytes();
    // The bytes one way covers: 64 sets of 32 bytes give 0x800. Address bits below this are not in
    // the tag but follow from the set and the offset in the line.
    const uint32_t set_span = uint32_t(c.sets) * uint32_t(line);
    cache_descriptor::row& row = c.rows[size_t(set)];
    for (int w = 0; w < c.ways; ++w) {
        const uint8_t* e = bytes + size_t(w) * size_t(header + line);
        const uint32_t word = get_u32be(e);
        const uint8_t last = uint8_t(word);
        cache_way& way = row.ways[size_t(w)];
        way = cache_way{};
        // The header's low bits carry state, so they are masked off and the set number supplies
        // that part of the address. With a span of 0x800 and 32-byte lines, word 0x12345830 in set
        // 5 gives 0x12345800 | 0xA0 = 0x123458A0.
        way.tag = (word & ~(set_span - 1)) | uint32_t(set) << c.log2_line;
        // A sector count overrides the family's layout except on the PPC440 and PPC4xx, which keep
        // their own; -1 is no cache_family value and so cannot clash with one.
        switch (c.split_valid() && f != cf_ppc440 && f != cf_ppc4xx ? -1 : int(f)) {
        case -1:  // split-valid: bit 0 the first half, bit 1 the second
            way.valid = uint8_t(((last & hdr_second_valid) ? 2 : 0) | ((last & hdr_first_valid) ? 1 : 0));
            way.dirty = uint8_t(((last & hdr_second_dirty) ? 2 : 0) | ((last & hdr_first_dirty) ? 1 : 0));
            way.locked = (last & hdr_locked) ? 1 : 0;
            way.lru = last & 7;
            break;
        case cf_ppc440: {
            const uint32_t v = get_u32be(e + 4);
            way.valid = (word & 0x80) ? 1 : 0;
            // The second header word is shared: bits 4-7 are the dirty bits and bits 0-3 go to lru
            // below.
            way.dirty = uint8_t((v >> 4) & 0xF);
            // Outside the instruction cache this is just a flag, 1 when any of the low four bits
            // of the first word is set.
            way.extra = code == cc_instruction ? (v & 0x3FF) : ((word & 0xF) ? 1 : 0);
            way.lru = uint8_t(v & 0xF);
            break;
        }
        case cf_ppc4xx:
            way.valid = (last & hdr_valid) ? 1 : 0;
            way.dirty = (last & hdr_dirty) ? 1 : 0;
            way.lru = last & 1;
            break;
        case cf_mpc5xx_8xx: {
            // The tag word of the cache SPRs: its state bits move with the
            // number of sets.
            const bool large = c.sets > 32;
            way.valid = (word & (large ? 0x200u : 0x20u)) ? 1 : 0;
            way.dirty = (word & 0x40u) ? 1 : 0;
            way.locked = (word & 0x100u) ? 1 : 0;
            // Large caches with more than two ways keep the field in place as a mask of bits 2-7;
            // the others reduce it to a single 0 or 1.
            way.lru = large && c.ways > 2 ? uint8_t(word & 0xFCu) : ((word & 0x80u) ? 1 : 0);
            break;
        }
        case cf_mpc55xx:
            way.valid = (last & hdr_valid) ? 1 : 0;
            way.dirty = (last & hdr_dirty) ? 1 : 0;
            // Bits 0 and 1 tell instruction and data locks, and bit 2 is added when the lock comes
            // from a way mask. A line locked in its header gives 3; if its way is also in ic_ways
            // the result is 3 | 5 = 7.
            way.locked = uint8_t(((last & hdr_locked) ? 3 : 0) | ((ic_ways >> w) & 1 ? 5 : 0) |
                                 ((dc_ways >> w) & 1 ? 6 : 0));
            break;
        default:
            way.valid = (last & hdr_valid) ? 1 : 0;
            way.dirty = (last & hdr_dirty) ? 1 : 0;
            way.locked = (last & hdr_locked) ? 1 : 0;
            way.lru = last & 7;
            break;
        }
        way.data.assign(e + header, e + header + line);
    }
    // Set last and for the whole row, so a set whose read failed before decoding stays unread and
    // is tried again on the next request.
    row.read = true;
}

// For example 0x48000000 locks way 1 for instructions (0x80000000 >> 1) and way 0 for data
// (0x08000000 >> 0), giving the masks 0x2 and 0x1.
void cache_55xx_way_masks(uint32_t l1csr0, uint32_t& ic_ways, uint32_t& dc_ways) {
    ic_ways = dc_ways = 0;
    for (int n = 0; n < 4; ++n) {
        if (l1csr0 & (0x80000000u >> n)) ic_ways |= 1u << n;
        if (l1csr0 & (0x08000000u >> n)) dc_ways |= 1u << n;
    }
    if (l1csr0 & 0x00800000u) ic_ways |= 0xF0u;
    if (l1csr0 & 0x00400000u) dc_ways |= 0xF0u;
}

namespace {

// The SPR-path transfers of one set: each step stops at the first failure
// and keeps its result; the restoring writes run whatever happened.
struct spr_steps {
    debugger_state& d;
    int result = link_result_done;
    bool ok() const { return result == link_result_done; }
    // Gives 0 once a step has failed, without touching the target. Check ok() before the value
    // decides anything or is written back.
    uint32_t read(uint32_t spr) {
        uint32_t v = 0;
        if (ok()) result = spr_word_read(d, spr * 4, &v);
        return v;
    }
    void write(uint32_t spr, uint32_t value) {
        if (ok()) result = spr_word_write(d, spr * 4, value);
    }
    // Written even after a failure, but the first error is kept; a failing restore becomes the
    // result only if all went well before.
    void restore(uint32_t spr, uint32_t value) {
        const int r = spr_word_write(d, spr * 4, value);
        if (ok()) result = r;
    }
};

// The array address of a way's tag in IC_ADR/DC_ADR.
uint32_t spr_way_address(int set, int way) { return (uint32_t(set) | uint32_t(way) << 8) << 4; }

}  // namespace

// Builds the bytes in the same form as an array read, so that cache_decode_set serves both routes.
// It does not look at the row's read flag: cache_read_set decides whether a read is needed.
int cache_read_set_sprs(debugger_state& d, int code, int set) {
    cache_descriptor& c = g_cache_model.caches[code];
    cache_descriptor_alloc(c);
    const int line = c.line_bytes();
    const size_t entry = size_t(4 + line);
    std::vector<uint8_t> bytes(size_t(c.ways) * entry, 0);
    spr_steps s{d};
    if (code == cc_instruction) {
        const uint32_t array = d.cpu.large_cache_8xx ? spr_8xx_ic_array_large : spr_8xx_ic_array;
        const uint32_t saved = s.read(spr_8xx_ic_adr);
        // Nothing has been written yet, so there is nothing to restore. Once the loop has started,
        // the way out must pass the restore below.
        if (!s.ok()) return s.result;
        for (int w = 0; w < c.ways && s.ok(); ++w) {
            uint8_t* e = bytes.data() + size_t(w) * entry;
            s.write(spr_8xx_ic_adr, spr_way_address(set, w));
            put_u32be(e, s.read(spr_8xx_ic_dat));
            for (int i = 0; i < line / 4 && s.ok(); ++i) {
                // The byte offset of the word goes below the set field. With 16-byte lines, set 5,
                // way 1, word 2 and the array bit 0x2000 this is 0x1050 | 0x8 | 0x2000 = 0x3058.
                s.write(spr_8xx_ic_adr, spr_way_address(set, w) | uint32_t(4 * i) | array);
                put_u32be(e + 4 + 4 * i, s.read(spr_8xx_ic_dat));
            }
        }
        s.restore(spr_8xx_ic_adr, saved);
    } else {
        const uint32_t saved = s.read(spr_8xx_dc_adr);
        const uint32_t cst = s.read(spr_8xx_dc_cst);
        if (!s.ok()) return s.result;
        // The enable state is remembered, so that a data cache found on is neither switched on
        // again nor switched off at the end.
        const bool disabled = !(cst & 0x80000000u);
        if (disabled) s.write(spr_8xx_dc_cst, dc_cst_enable);
        const uint32_t md_ctr = s.read(spr_8xx_md_ctr);
        // If this read failed, md_ctr holds 0 rather than the register's value, and restoring it
        // would overwrite the register with a wrong value.
        const bool md_ctr_read = s.ok();
        s.write(spr_8xx_md_ctr, md_ctr & ~0x20000000u);
        const uint32_t valid_bit = c.sets <= 32 ? 0x20u : 0x200u;
        const uint32_t set_span = uint32_t(c.sets) * uint32_t(line);
        for (int w = 0; w < c.ways && s.ok(); ++w) {
            uint8_t* e = bytes.data() + size_t(w) * entry;
            s.write(spr_8xx_dc_adr, spr_way_address(set, w));
            const uint32_t tag = s.read(spr_8xx_dc_dat);
            put_u32be(e, tag);
            // An invalid way has no line to fetch, so its data stay zero from the buffer's start
            // value. After a failed step the loop condition ends the loop.
            if (!s.ok() || !(tag & valid_bit)) continue;
            // The data array cannot be read: the line's bytes come from
            // physical memory.
            address_value a{};
            // The same address that cache_decode_set later stores as the tag: the set's part
            // joined with the tag bits above one way's span.
            a.offset = (uint32_t(set) << c.log2_line) | (tag & ~(set_span - 1));
            a.mode = cache_line_memory_class;
            s.result = mem_read(d, a, uint32_t(line), 4, e + 4);
        }
        // These run whatever happened in the loop, so a failed way does not leave the data cache
        // enabled or MD_CTR altered without an attempt to put them back.
        if (md_ctr_read) s.restore(spr_8xx_md_ctr, md_ctr);
        if (disabled) s.restore(spr_8xx_dc_cst, dc_cst_disable);
        s.restore(spr_8xx_dc_adr, saved);
    }
    // A failed restore also counts as an error here: the set is then not decoded although its
    // bytes were read.
    if (!s.ok()) return s.result;
    cache_decode_set(c, cf_mpc5xx_8xx, code, set, bytes.data());
    return link_result_done;
}

int cache_read_set(debugger_state& d, int code, int set) {
    cache_descriptor& c = g_cache_model.caches[code];
    cache_descriptor_alloc(c);
    // The first read after an invalidation drops the read flags of all rows at once. Without this,
    // rows fetched before the invalidation would pass for current as soon as one set was read
    // again.
    if (!c.loaded) {
        for (auto& r : c.rows) r.read = false;
        c.loaded = true;
    }
    if (c.rows[size_t(set)].read) return link_result_done;
    // Lives until the function returns and so covers both routes below. The SPR and memory reads
    // would otherwise go through the hooks, which may change the very cache settings the read
    // depends on.
    const cache_access_quiet quiet;
    const cache_family f = cache_family_of(d.cpu);
    // The MPC5xx/8xx arrays are reached through the cache SPRs, unless an
    // emulator reads them for us.
    if (f == cf_mpc5xx_8xx && !(d.backend.flags & bf_any_controller)) return cache_read_set_sprs(d, code, set);
    // The MPC55xx tells in L1CSR0 which ways are locked for instructions
    // and for data.
    uint32_t ic_ways = 0, dc_ways = 0;
    if (f == cf_mpc55xx) {
        uint32_t l1csr0 = 0;
        const int r = spr_word_read(d, spr_l1csr0 * 4, &l1csr0);
        if (r != link_result_done) return r;
        cache_55xx_way_masks(l1csr0, ic_ways, dc_ways);
    }
    const uint32_t entry = uint32_t(cache_header_bytes(f) + c.line_bytes());
    const uint32_t length = uint32_t(c.ways) * entry;
    std::vector<uint8_t> bytes(length);
    address_value a{};
    // The array class is addressed linearly, set after set: with 4 ways of 4 + 32 bytes a set
    // takes 144 bytes, and set 3 starts at 432.
    a.offset = length * uint32_t(set);
    a.mode = cache_array_class(f, d.cpu, code);
    const int r = mem_read(d, a, length, 4, bytes.data());
    if (r != link_result_done) return r;
    cache_decode_set(c, f, code, set, bytes.data(), ic_ways, dc_ways);
    return link_result_done;
}

// --- the cache state of addresses ---------------------------------------------

int cache_code_of_class(uint32_t access_class) {
    switch (class_part_of(access_class)) {
        case class_ic: return cc_instruction;
        case class_dc: return cc_data;
        case class_l2: return cc_level2;
        default: return -1;
    }
}

uint32_t cache_class_of(int code, uint32_t access_class) {
    static constexpr uint32_t classes[cache_code_count] = {class_ic, class_dc, class_l2};
    return classes[code] | (access_class & acc_space_mask);
}

namespace {

// The status of one address in the read rows of cache `c` (its set read).
uint32_t line_status(const cache_descriptor& c, uint32_t address) {
    const uint32_t line = address & ~uint32_t(c.line_bytes() - 1);
    const uint32_t set = (address >> c.log2_line) & uint32_t(c.sets - 1);
    // A split-valid line holds its halves apart: the half of the address.
    const uint8_t sector = c.split_valid() ? ((address & uint32_t(c.line_bytes() / 2)) ? 2 : 1) : 0xFF;
    const cache_descriptor::row& r = c.rows[set];
    for (int w = 0; w < c.ways; ++w) {
        const cache_way& way = r.ways[size_t(w)];
        // The valid test is needed besides the tag, because decoding gives invalid ways a tag too,
        // from whatever their header holds.
        if (!(way.valid & sector) || way.tag != line) continue;
        uint32_t status = uint32_t(w) | cache_mark_cached;
        if (way.dirty & sector) status |= cache_mark_dirty;
        if (way.locked) status |= cache_mark_locked;
        return status;
    }
    return 0;
}

// Every set read: false (and the error in `result`) when one fails.
bool read_all_sets(debugger_state& d, int code, int& result) {
    const cache_descriptor& c = g_cache_model.caches[code];
    for (int set = 0; set < c.sets; ++set) {
        const int r = cache_read_set(d, code, set);
        if (r != link_result_done) {
            result = r;
            return false;
        }
    }
    return true;
}

// The nearest cached lines below and above [first, last].
void find_neighbours(const cache_descriptor& c, uint32_t first, uint32_t last, cache_neighbours& n) {
    n.searched = true;
    for (const cache_descriptor::row& r : c.rows)
        for (const cache_way& way : r.ways) {
            if (!way.valid || way.tag == 0xFFFFFFFFu) continue;
            const uint32_t line_end = way.tag + uint32_t(c.line_bytes() - 1);
            // Keeps the highest line end below the range and the lowest line start above it; a
            // line overlapping the range fits neither test. A line at 0x1000 with 32 bytes ends at
            // 0x101F.
            if (line_end < first && (!n.below_found || line_end > n.below)) {
                n.below = line_end;
                n.below_found = true;
            }
            if (way.tag > last && (!n.above_found || way.tag < n.above)) {
                n.above = way.tag;
                n.above_found = true;
            }
        }
}

}  // namespace

int cache_mark_range(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode,
                     cache_neighbours* around) {
    if (around) *around = cache_neighbours{};
    // The breakpoint types must be in place before the cache status is merged in; in the other
    // modes the words have to start from zero because the code below ORs into them or keeps their
    // upper bits.
    if (mode == 2 || mode == -2) bp_types_for_addresses(d, words, nullptr, a, count, mode == 2 ? 1 : -1);
    else std::memset(words, 0, size_t(count) * sizeof(uint32_t));
    const int code = cache_code_of_class(a.mode);
    cache_descriptor& c = code < 0 ? g_cache_model.caches[0] : g_cache_model.caches[code];
    // Also taken for an IC, DC or L2 class when the CPU has no such cache. The test on the code
    // comes first, since c is then just a placeholder.
    if (code < 0 || c.size == 0) {
        for (uint32_t i = 0; i < count; ++i) words[i] |= cache_mark_not_cache;
        return link_result_done;
    }
    int result = link_result_done;
    bool any = false;
    const uint32_t line_bytes = uint32_t(c.line_bytes());
    // A physically tagged cache holds the addresses the MMU makes of ours.
    const bool translate = c.physical && d.memory.services.mmu_on(d);
    for (uint32_t i = 0; i < count;) {
        uint32_t address = a.offset + i;
        uint32_t left = count - i;
        if (translate) {
            address_value t = a;
            t.offset = address;
            uint32_t length = left;
            if (!d.memory.services.mmu_translate(d, t, &length)) {
                // Nothing maps the address: no line can hold it.
                const uint32_t skip = line_bytes - (address & (line_bytes - 1));
                i += skip < left ? skip : left;
                continue;
            }
            address = t.offset;
            // The translated address holds only for the length returned, so the piece must not run
            // past it; the next round translates again.
            if (length != 0 && length < left) left = length;
        }
        const int set = int((address >> c.log2_line) & uint32_t(c.sets - 1));
        // The addresses of this line up to the end of the range.
        const uint32_t in_line = line_bytes - (address & (line_bytes - 1));
        const uint32_t n = in_line < left ? in_line : left;
        const int r = cache_read_set(d, code, set);
        if (r != link_result_done) {
            // The walk goes on after a failure, so other sets are still shown, and the last error
            // is the one returned. The error mark replaces the whole word, breakpoint types
            // included.
            result = r;
            for (uint32_t k = 0; k < n; ++k) words[i + k] = cache_mark_error;
        } else {
            for (uint32_t k = 0; k < n; ++k) {
                // Split-valid lines differ per half: each address on its own.
                const uint32_t status = line_status(c, address + k);
                if (status & cache_mark_cached) any = true;
                // The low 12 bits belong to the cache status and the rest is kept: 0x3005 with
                // status 0x401 becomes 0x3401.
                words[i + k] = (words[i + k] & ~0xFFFu) | status;
            }
        }
        if (n == 0) break;
        i += n;
    }
    // The search needs every set of the cache read from the target, so it is kept for long ranges
    // that are read without error and hold no cached address. If one of these extra reads fails,
    // its error becomes the result and searched stays false.
    if (around && result == link_result_done && !any && count >= 4096) {
        if (read_all_sets(d, code, result)) find_neighbours(c, a.offset, a.offset + count - 1, *around);
    }
    return result;
}

namespace {

// Works on a copy, so the caller's address keeps its class. No neighbours are asked for, which
// spares the read of the whole cache.
int mark_forced(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode, int code) {
    address_value at = a;
    at.mode = cache_class_of(code, a.mode);
    return cache_mark_range(d, at, count, words, mode);
}

}  // namespace

int cache_mark_ic(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode) {
    return mark_forced(d, a, count, words, mode, cc_instruction);
}
int cache_mark_dc(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode) {
    return mark_forced(d, a, count, words, mode, cc_data);
}
int cache_mark_l2(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode) {
    return mark_forced(d, a, count, words, mode, cc_level2);
}

// Fills exactly 10 characters without a terminating zero. Of the marks found anywhere in the cell,
// an error wins over a wrong class, that over no access, and that over the way.
void cache_mark_text(int count, const uint32_t* words, char* cell) {
    std::memset(cell, ' ', 10);
    if (count <= 0) return;
    uint32_t any = 0;
    for (int i = 0; i < count; ++i) any |= words[i];
    if (any & cache_mark_error) {
        std::memcpy(cell, "     error", 10);
        return;
    }
    if (any & cache_mark_not_cache) {
        std::memcpy(cell, " not IC/DC", 10);
        return;
    }
    if (any & cache_mark_no_access) {
        std::memcpy(cell, " no access", 10);
        return;
    }
    int cached = -1;
    bool mixed = false;
    for (int i = 0; i < count; ++i) {
        if (!(words[i] & cache_mark_cached)) continue;
        if (cached < 0) cached = i;
        else if ((words[i] & cache_mark_way) != (words[cached] & cache_mark_way)) mixed = true;
    }
    if (cached < 0) return;
    // One dirty address is enough for the whole cell, and dirty hides locked: way 3 with both
    // marks reads "dirtway 03".
    const char* kind = (any & cache_mark_dirty) ? "dirtway " : (any & cache_mark_locked) ? "lockway " : "    way ";
    std::memcpy(cell, kind, 8);
    if (mixed) {
        cell[8] = cell[9] = 'x';
    } else {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", unsigned(words[cached] & cache_mark_way));
        cell[8] = digits[0];
        cell[9] = digits[1];
    }
}

// Mode -1 starts from empty words, so no breakpoint bits mix in. The counters are updated after a
// failed read too, with the unreadable addresses under errors.
int cache_stat_range(debugger_state& d, const address_value& a, uint32_t count, cache_statistics& s) {
    std::vector<uint32_t> words(count);
    const int r = cache_mark_range(d, a, count, words.data(), -1);
    s.total += count;
    for (uint32_t w : words) {
        // Each address falls into one class at most; an uncached one counts in total alone and so
        // lowers the percentages.
        if (w & cache_mark_error) ++s.errors;
        else if (w & cache_mark_not_cache) ++s.not_cache;
        else if (w & cache_mark_no_access) ++s.no_access;
        else if (w & cache_mark_cached) {
            ++s.valid;
            if (w & cache_mark_dirty) ++s.dirty;
            if (w & cache_mark_locked) ++s.locked;
        }
    }
    return r;
}

std::string cache_stat_text(bool header, const cache_statistics& s) {
    if (header) return "  valid   dirty   locked  ";
    if (s.errors) return "  error   error   error   ";
    if (s.no_access) return "  noacc   noacc   noacc   ";
    // Blank at the full width of 26 characters, and also what keeps the division below from a
    // total of 0.
    if (!s.total) return std::string(26, ' ');
    std::string t;
    for (uint32_t n : {s.valid, s.dirty, s.locked}) {
        char buf[16];
        // The share in thousandths of a percent: 1 of 8 gives 12500. The 64-bit product is needed
        // because 32 bits overflow from 42950 addresses on.
        const int length = format_percent(buf, int32_t(uint64_t(n) * 100000u / s.total));
        if (!t.empty()) t += ' ';
        std::string field(buf, size_t(length > 0 ? length : 0));
        // Pads or cuts to 8 characters, so three fields and two separating blanks match the 26
        // characters of the header.
        field.resize(8, ' ');
        t += field;
    }
    return t;
}

}  // namespace ksx
