#include "sim/sim_cache.h"

#include <algorithm>
#include <cstring>

#include "sim/sim_core.h"
#include "sim/sim_insn.h"

namespace ksx {
namespace {

constexpr uint32_t sc_hid0_ice = 0x8000, sc_hid0_dce = 0x4000, sc_hid0_icfi = 0x800, sc_hid0_dcfi = 0x400;
constexpr uint32_t sc_l1csr_ce = 0x1, sc_l1csr_cfi = 0x2;
constexpr uint32_t sc_spr_hid0 = 1008, sc_spr_l1csr0 = 1010, sc_spr_l1csr1 = 1011;
constexpr uint32_t sc_spr_ic_cst = 560, sc_spr_ic_adr = 561, sc_spr_ic_dat = 562;
constexpr uint32_t sc_spr_dc_cst = 568, sc_spr_dc_adr = 569, sc_spr_dc_dat = 570, sc_spr_md_ctr = 792;
constexpr uint32_t sc_cst_enabled = 0x80000000u;
constexpr uint32_t sc_cst_command = 0x0E000000u;
constexpr uint32_t sc_cmd_enable = 0x02000000u, sc_cmd_disable = 0x04000000u, sc_cmd_invalidate = 0x0C000000u;
constexpr uint32_t sc_md_ctr_cidef = 0x20000000u;
constexpr uint32_t sc_spr_dccr = 1018, sc_spr_iccr = 1019;
constexpr uint32_t sc_spr_l2cr = 1017;
constexpr uint32_t sc_spr_mmucr = 946;
// The PPC440's TLB words and MMUCR.
constexpr uint32_t tlb_epn = 0xFFFFFC00u, tlb_v = 0x200u, tlb_ts = 0x100u, tlb_size = 0xF0u;
constexpr uint32_t tlb_rpn = 0xFFFFFC00u, tlb_erpn = 0xFu;
constexpr uint32_t tlb_attributes = 0x0000FFBFu, tlb_w = 0x800u, tlb_i = 0x400u;
constexpr uint32_t tlb_ux = 0x20u, tlb_uw = 0x10u, tlb_ur = 0x8u, tlb_sx = 0x4u, tlb_sw = 0x2u, tlb_sr = 0x1u;
constexpr uint32_t mmucr_stid = 0xFFu, mmucr_sts = 0x00010000u;
constexpr uint32_t msr_is = 0x20u, msr_ds = 0x10u;
constexpr uint32_t sc_l2cr_l2e = 0x80000000u, sc_l2cr_l2i = 0x00200000u;
constexpr uint32_t sc_l2ctl_l2e = 0x80000000u, sc_l2ctl_l2i = 0x40000000u;
// e200 L1CSR0: the way-disable bits of fetches (WID, AWID) and data (WDD,
// AWDD); ways 4-7 share one bit each.
constexpr uint32_t sc_wid0 = 0x80000000u, sc_awid = 0x00800000u, sc_wdd0 = 0x08000000u, sc_awdd = 0x00400000u;

// The ways the e200's L1CSR0 keeps fetches (or data) from filling.
uint64_t sc_disabled_ways(uint32_t l1csr0, bool fetch) {
    uint64_t m = 0;
    for (int n = 0; n < 4; ++n)
        if (l1csr0 & ((fetch ? sc_wid0 : sc_wdd0) >> n)) m |= uint64_t(1) << n;
    if (l1csr0 & (fetch ? sc_awid : sc_awdd)) m |= 0xF0u;
    return m;
}

// PPC4xx: the 128 MB region of address is cacheable in the register.
bool sc_region(uint32_t ccr, uint32_t address) { return (ccr >> (31 - (address >> 27))) & 1; }

int sc_log2_of(uint32_t n) {
    int l = 0;
    while ((1u << l) < n) ++l;
    return l;
}

void sc_shape(sim_cache& c, sim_cache_geometry g) {
    c = sim_cache{};
    if (g.sets == 0 || g.ways == 0 || g.line < 4 || (g.sets & (g.sets - 1)) || (g.line & (g.line - 1))) return;
    c.g = g;
    c.log2_line = sc_log2_of(g.line);
    const size_t n = size_t(g.sets) * g.ways;
    c.tags.assign(n, 0);
    c.state.assign(n, 0);
    c.age.resize(n);
    for (size_t i = 0; i < n; ++i) c.age[i] = uint8_t(i % g.ways);
    c.bytes.assign(n * g.line, 0);
    c.held.assign(n, sim_cache::no_line);
    // Twice as many guesses as lines (every guess a way index).
    size_t guesses = 16;
    while (guesses < 2 * n && guesses < (size_t(1) << 16)) guesses *= 2;
    c.hint.assign(guesses, 0);
    c.hint_mask = uint32_t(guesses - 1);
}

bool sc_present(const sim_cache& c) { return c.g.sets != 0; }
uint32_t sc_line_of(const sim_cache& c, uint32_t address) { return address & ~uint32_t(c.g.line - 1); }
uint32_t sc_set_of(const sim_cache& c, uint32_t address) { return (address >> c.log2_line) & (c.g.sets - 1u); }
uint8_t* sc_line_bytes(sim_cache& c, size_t way_index) { return c.bytes.data() + way_index * c.g.line; }

// The way of a set's held lines (ways of them) that holds line, or -1:
// sixteen ways compared at a time while so many are left.
long sc_scan(const uint32_t* held, size_t ways, uint32_t line) {
    size_t w = 0;
#if defined(__GNUC__)
    typedef uint32_t lanes __attribute__((vector_size(16)));
    const lanes key = {line, line, line, line};
    for (; w + 16 <= ways; w += 16) {
        lanes a, b, c, d;
        std::memcpy(&a, held + w, sizeof a);
        std::memcpy(&b, held + w + 4, sizeof b);
        std::memcpy(&c, held + w + 8, sizeof c);
        std::memcpy(&d, held + w + 12, sizeof d);
        const auto equal = (a == key) | (b == key) | (c == key) | (d == key);
        uint64_t any[2];
        std::memcpy(any, &equal, sizeof any);
        if (any[0] | any[1])
            for (size_t k = w; k < w + 16; ++k)
                if (held[k] == line) return long(k);
    }
#endif
    for (; w < ways; ++w)
        if (held[w] == line) return long(w);
    return -1;
}

uint32_t& sc_hint_of(const sim_cache& c, uint32_t line) { return c.hint[(line >> c.log2_line) & c.hint_mask]; }

// The way index holding line after its guess missed, or -1: the one a
// scan of the set finds (the guess from then on).
[[gnu::noinline]] long sc_find_in_set(const sim_cache& c, uint32_t line) {
    const size_t base = size_t(sc_set_of(c, line)) * c.g.ways;
    const long w = sc_scan(c.held.data() + base, c.g.ways, line);
    if (w < 0) return -1;
    sc_hint_of(c, line) = uint32_t(base + size_t(w));
    return long(base) + w;
}

// The way index holding the line of address, or -1 (the cache present):
// the way of the line's guess when it holds the line, else the set's.
[[gnu::always_inline]] inline long sc_find(const sim_cache& c, uint32_t address) {
    const uint32_t line = sc_line_of(c, address);
    const uint32_t guess = sc_hint_of(c, line);
    if (c.held[guess] == line) return long(guess);
    return sc_find_in_set(c, line);
}

// The way becomes the most recently used of its set (nothing changes
// when it is already).
[[gnu::always_inline]] inline void sc_touch(sim_cache& c, size_t way_index) {
    const uint8_t was = c.age[way_index];
    if (was == 0) return;
    // The way count is read once: the ages are bytes, which may alias it,
    // and the loop is vectorised only over a count the stores leave alone.
    const size_t ways = c.g.ways;
    const size_t base = (ways & (ways - 1)) == 0 ? way_index & ~(ways - 1) : way_index - way_index % ways;
    uint8_t* age = c.age.data() + base;
    size_t w = 0;
#if defined(__GNUC__)
    // Sixteen ages at a time: below 128 (a set of at most 128 ways) they
    // compare as signed bytes, which the host compares in one step.
    if (ways <= 128) {
        typedef int8_t ages __attribute__((vector_size(16)));
        ages key;
        for (int k = 0; k < 16; ++k) key[k] = int8_t(was);
        for (; w + 16 <= ways; w += 16) {
            ages v;
            std::memcpy(&v, age + w, sizeof v);
            v -= (v < key);  // -1 where younger: one older
            std::memcpy(age + w, &v, sizeof v);
        }
    }
#endif
    for (; w < ways; ++w) age[w] = uint8_t(age[w] + (age[w] < was));
    c.age[way_index] = 0;
}

const sim_model_services& sc_models(sim_core& core) { return core.services.models; }

// The second-level cache behind a first-level one, or null: when it is on
// and its lines hold whole first-level lines.
sim_cache* sc_behind(sim_core& core, const sim_cache& c) {
    sim_cache& l2 = core.cache.l2;
    if (&c == &l2 || !l2.enabled || !sc_present(l2) || l2.g.line < c.g.line) return nullptr;
    return &l2;
}

long sc_allocate(sim_core& core, sim_cache& c, uint32_t address, uint64_t disabled = 0, bool fill = true);

void sc_write_back(sim_core& core, sim_cache& c, size_t i) {
    if ((c.state[i] & (sim_line_valid | sim_line_dirty)) != (sim_line_valid | sim_line_dirty)) return;
    c.state[i] &= uint8_t(~sim_line_dirty);
    // A second-level cache that holds the line takes the bytes.
    if (sim_cache* l2 = sc_behind(core, c)) {
        const long j = sc_find(*l2, c.tags[i]);
        if (j >= 0) {
            std::memcpy(sc_line_bytes(*l2, size_t(j)) + (c.tags[i] - l2->tags[size_t(j)]), sc_line_bytes(c, i),
                        c.g.line);
            l2->state[size_t(j)] |= sim_line_dirty;
            return;
        }
    }
    const sim_model_services& m = sc_models(core);
    m.write_block(m.context, sc_line_bytes(c, i), sim_space_memory, c.tags[i], c.g.line, 4);
}

// The bytes of the line at line_address: from the second-level cache
// (filled there first when it misses) or from memory.
bool sc_fill(sim_core& core, sim_cache& c, uint8_t* out, uint32_t line_address) {
    if (sim_cache* l2 = sc_behind(core, c)) {
        long j = sc_find(*l2, line_address);
        if (j < 0) j = sc_allocate(core, *l2, line_address);
        if (j >= 0) {
            sc_touch(*l2, size_t(j));
            std::memcpy(out, sc_line_bytes(*l2, size_t(j)) + (line_address - l2->tags[size_t(j)]), c.g.line);
            return true;
        }
    }
    const sim_model_services& m = sc_models(core);
    return m.read_block(m.context, out, sim_space_memory, line_address, c.g.line, 4) == 1;
}

// Whether a way of the set of address could take a new line: one that is
// neither locked nor disabled.
bool sc_way_free(const sim_cache& c, uint32_t address, uint64_t disabled) {
    const size_t base = size_t(sc_set_of(c, address)) * c.g.ways;
    for (size_t w = 0; w < c.g.ways; ++w)
        if (!(c.state[base + w] & sim_line_locked) && !(w < 64 && ((disabled >> w) & 1))) return true;
    return false;
}

// The line of address, filled into the oldest unlocked way that is not
// disabled (whose dirty bytes are written back first); -1 when there is
// none. Without fill the line is allocated with zeroed bytes and memory
// is not read.
long sc_allocate(sim_core& core, sim_cache& c, uint32_t address, uint64_t disabled, bool fill) {
    const size_t base = size_t(sc_set_of(c, address)) * c.g.ways;
    long victim = -1;
    for (size_t w = 0; w < c.g.ways; ++w) {
        const size_t i = base + w;
        if ((c.state[i] & sim_line_locked) || (w < 64 && ((disabled >> w) & 1))) continue;
        if (!(c.state[i] & sim_line_valid)) {
            victim = long(i);
            break;
        }
        if (victim < 0 || c.age[i] > c.age[size_t(victim)]) victim = long(i);
    }
    if (victim < 0) return -1;
    const size_t i = size_t(victim);
    sc_write_back(core, c, i);
    const uint32_t line = sc_line_of(c, address);
    if (!fill) {
        std::memset(sc_line_bytes(c, i), 0, c.g.line);
    } else if (!sc_fill(core, c, sc_line_bytes(c, i), line)) {
        c.state[i] = 0;
        c.held[i] = sim_cache::no_line;
        return -1;
    }
    c.tags[i] = line;
    c.state[i] = sim_line_valid;
    c.held[i] = line;
    sc_hint_of(c, line) = uint32_t(i);
    return victim;
}

void sc_invalidate(sim_core& core, sim_cache& c, bool write_dirty) {
    for (size_t i = 0; i < c.state.size(); ++i) {
        if (write_dirty) sc_write_back(core, c, i);
        c.state[i] = 0;
        c.held[i] = sim_cache::no_line;
    }
}

bool sc_big_endian(sim_core& core) {
    const sim_fast_memory& f = sc_models(core).fast;
    return f.big_endian ? *f.big_endian : !core.services.cpu.little_endian;
}

// Plain memory only: registers of peripherals are never cached; an access
// across a line is the bus's.
bool sc_plain(sim_core& core, uint32_t address) {
    const sim_model_services& m = sc_models(core);
    if (m.plain_pages) {
        const uint8_t known = m.plain_pages[address >> 16];
        if (known != sim_plain_ask) return known == sim_plain_all;
    }
    return m.plain_memory && m.plain_memory(m.context, address);
}

// The families whose debug port reads and writes through the core.
bool sc_through_port(const sim_cache_unit& u) {
    return u.family == scf_8xx || u.family == scf_4xx || u.family == scf_440;
}

bool sc_cacheable(sim_core& core, uint32_t address, int width) {
    const sim_cache& c = core.cache.dc;
    const uint32_t last = address + uint32_t(width) - 1;
    if (core.cache.family == scf_4xx && !sc_region(core.cache.dccr, address)) return false;
    return sc_line_of(c, address) == sc_line_of(c, last) && sc_plain(core, address);
}

void sc_derive_flags(sim_core& core) {
    sim_cache_unit& u = core.cache;
    u.data_on = u.dc.enabled && sc_present(u.dc) && !(u.family == scf_8xx && (u.md_ctr & sc_md_ctr_cidef));
    const sim_cache& f = u.unified ? u.dc : u.ic;
    u.fetch_on = f.enabled && sc_present(f);
    core.debug.fetch_check = u.fetch_on;
    // A change inside a run takes effect at once: the engine's direct
    // memory follows the data cache, and the walk forgets the pages it
    // took from it.
    sim_engine& e = core.engine;
    if (e.in_backend) {
        const sim_fast_memory& f = core.services.models.fast;
        e.direct = f.pages && !core.debug.data_active && !u.data_on ? &f : nullptr;
        sim_walk& w = core.code.walk;
        w.read_key = w.write_key = 0x10000;
        sim_walk_forget_block_pages(w);
    }
}

// An 8xx cache command.
void sc_command_8xx(sim_core& core, sim_cache& c, uint32_t value, bool data) {
    switch (value & sc_cst_command) {
    case sc_cmd_enable: c.enabled = true; break;
    case sc_cmd_disable: c.enabled = false; break;
    case sc_cmd_invalidate: sc_invalidate(core, c, data); break;
    default: break;
    }
    sc_derive_flags(core);
}

// The 8xx tag word of the way IC_ADR/DC_ADR selects, or an instruction word
// of it with the array bit.
uint32_t sc_array_word_8xx(sim_cache& c, uint32_t adr, bool data) {
    if (!sc_present(c)) return 0;
    const uint32_t way_shift = 12;
    const uint32_t set = (adr >> 4) & (c.g.sets - 1u);
    const uint32_t way = (adr >> way_shift) & (c.g.ways - 1u);
    const size_t i = size_t(set) * c.g.ways + way;
    const uint32_t array_bit = c.g.ways > 2 ? 0x4000u : 0x2000u;
    if (!data && (adr & array_bit)) {
        const uint8_t* b = sc_line_bytes(c, i) + ((adr & uint32_t(c.g.line - 1)) & ~3u);
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    const uint32_t span = uint32_t(c.g.sets) * c.g.line;
    uint32_t w = c.tags[i] & ~(span - 1);
    if (c.state[i] & sim_line_valid) w |= c.g.sets > 32 ? 0x200u : 0x20u;
    if (c.state[i] & sim_line_dirty) w |= 0x40u;
    if (c.state[i] & sim_line_locked) w |= 0x100u;
    if (c.age[i] != 0) w |= 0x80u;
    if (!(c.state[i] & sim_line_valid)) w = 0;
    return w;
}

}  // namespace

void sim_cache_configure(sim_core& core, uint8_t family, sim_cache_geometry ic, sim_cache_geometry dc,
                         sim_cache_geometry l2) {
    sim_cache_unit& u = core.cache;
    const uint32_t generation = u.tlb.generation;
    u = sim_cache_unit{};
    u.tlb.generation = generation + 1;
    u.family = family;
    if (family == scf_none) {
        sc_derive_flags(core);
        return;
    }
    if (family == scf_e200) {
        // One cache for fetches and data, of the instruction cache's shape.
        u.unified = true;
        sc_shape(u.dc, ic);
    } else {
        sc_shape(u.ic, ic);
        sc_shape(u.dc, dc);
    }
    if (family == scf_6xx || family == scf_e500) sc_shape(u.l2, l2);
    if (family == scf_440) u.ic.enabled = u.dc.enabled = true;
    sc_derive_flags(core);
}

void sim_cache_reset(sim_core& core) {
    const sim_cache_unit& u = core.cache;
    const bool l2_config_word = u.l2_config_word;
    sim_cache_configure(core, u.family, u.unified ? u.dc.g : u.ic.g, u.unified ? sim_cache_geometry{} : u.dc.g,
                        u.l2.g);
    core.cache.l2_config_word = l2_config_word;
}

void sim_cache_derive(sim_core& core, const sim_context& ctx) {
    sim_cache_unit& u = core.cache;
    switch (u.family) {
    case scf_6xx: {
        // The flash-invalidate bits are commands: they empty the cache and
        // are not kept.
        const uint32_t hid0 = u.hid0;
        if (hid0 & sc_hid0_icfi) sc_invalidate(core, u.ic, false);
        if (hid0 & sc_hid0_dcfi) sc_invalidate(core, u.dc, false);
        u.hid0 &= ~(sc_hid0_icfi | sc_hid0_dcfi);
        u.ic.enabled = (hid0 & sc_hid0_ice) != 0;
        u.dc.enabled = (hid0 & sc_hid0_dce) != 0;
        break;
    }
    case scf_e500: u.dc.enabled = (ctx.reg[rw::l1csr0] & sc_l1csr_ce) != 0; break;
    case scf_e200:
        u.l1csr0 = ctx.reg[rw::l1csr0];
        u.dc.enabled = (u.l1csr0 & sc_l1csr_ce) != 0;
        break;
    case scf_4xx:
        u.dc.enabled = u.dccr != 0;
        u.ic.enabled = u.iccr != 0;
        break;
    default: break;
    }
    sc_derive_flags(core);
}

namespace {

// The data-cache line that holds the access, filled when it missed: the
// line's index, or -1 when the access goes past the cache (cacheable: the
// caller knows it is not).
long sc_data_line(sim_core& core, uint32_t address, int width, bool cacheable) {
    sim_cache& c = core.cache.dc;
    if (width < 1 || width > 4 || (!cacheable && !sc_cacheable(core, address, width))) return -1;
    long i = sc_find(c, address);
    if (i < 0) i = sc_allocate(core, c, address, core.cache.unified ? sc_disabled_ways(core.cache.l1csr0, false) : 0);
    if (i >= 0) sc_touch(c, size_t(i));
    return i;
}

// The value of width bytes (1-4) of a line in the core's byte order, and
// the bytes of a value so.
[[gnu::always_inline]] inline uint32_t sc_get(const uint8_t* b, int width, bool big) {
    switch (width) {
    case 1: return b[0];
    case 2: return big ? uint32_t(b[0]) << 8 | b[1] : uint32_t(b[1]) << 8 | b[0];
    case 4:
        return big ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                   : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
    default: break;
    }
    uint32_t v = 0;
    if (big)
        for (int k = 0; k < width; ++k) v = (v << 8) | b[k];
    else
        for (int k = width - 1; k >= 0; --k) v = (v << 8) | b[k];
    return v;
}

void sc_put(uint8_t* b, int width, bool big, uint32_t value) {
    if (big)
        for (int k = width - 1; k >= 0; --k, value >>= 8) b[k] = uint8_t(value);
    else
        for (int k = 0; k < width; ++k, value >>= 8) b[k] = uint8_t(value);
}

// The way that holds the line of the core's own access when the data
// cache alone serves it (sim_cache_serves) and holds the line, else -1.
// Real: the real address of the PPC440's translated access.
template <bool Real = false>
[[gnu::always_inline]] inline long sc_hit_way(sim_core& core, uint32_t address, int width) {
    const sim_cache_unit& u = core.cache;
    if (!u.data_on || core.debug.data_active || (!Real && u.family == scf_440 && u.tlb.valid)) return -1;
    if ((width != 1 && width != 2 && width != 4) || (address & uint32_t(width - 1))) return -1;
    // (Aligned, the access lies within one line.)
    if (u.family == scf_4xx && !sc_region(u.dccr, address)) return -1;
    if (!sc_plain(core, address)) return -1;
    return sc_find(u.dc, address);
}

}  // namespace

bool sim_cache_load(sim_core& core, uint32_t address, int width, uint32_t* value, bool served) {
    sim_cache& c = core.cache.dc;
    const long i = sc_data_line(core, address, width, served);
    if (i < 0) return false;
    *value = sc_get(sc_line_bytes(c, size_t(i)) + (address - c.tags[size_t(i)]), width, sc_big_endian(core));
    return true;
}

bool sim_cache_hit_load(sim_core& core, uint32_t address, int width, uint32_t* value) {
    const long i = sc_hit_way(core, address, width);
    if (i < 0) return false;
    sim_cache& c = core.cache.dc;
    sc_touch(c, size_t(i));
    *value = sc_get(sc_line_bytes(c, size_t(i)) + (address - c.tags[size_t(i)]), width, sc_big_endian(core));
    return true;
}

bool sim_cache_hit_store(sim_core& core, uint32_t address, int width, uint32_t value) {
    const long i = sc_hit_way(core, address, width);
    if (i < 0) return false;
    sim_cache& c = core.cache.dc;
    sc_touch(c, size_t(i));
    sc_put(sc_line_bytes(c, size_t(i)) + (address - c.tags[size_t(i)]), width, sc_big_endian(core), value);
    c.state[size_t(i)] |= sim_line_dirty;
    return true;
}

bool sim_cache_hit_load_real(sim_core& core, uint32_t real, int width, uint32_t* value) {
    const long i = sc_hit_way<true>(core, real, width);
    if (i < 0) return false;
    sim_cache& c = core.cache.dc;
    sc_touch(c, size_t(i));
    *value = sc_get(sc_line_bytes(c, size_t(i)) + (real - c.tags[size_t(i)]), width, sc_big_endian(core));
    return true;
}

bool sim_cache_hit_store_real(sim_core& core, uint32_t real, int width, uint32_t value) {
    const long i = sc_hit_way<true>(core, real, width);
    if (i < 0) return false;
    sim_cache& c = core.cache.dc;
    sc_touch(c, size_t(i));
    sc_put(sc_line_bytes(c, size_t(i)) + (real - c.tags[size_t(i)]), width, sc_big_endian(core), value);
    c.state[size_t(i)] |= sim_line_dirty;
    return true;
}

bool sim_cache_serves(sim_core& core, uint32_t address, int width) {
    const sim_cache_unit& u = core.cache;
    if (u.family == scf_440 && u.tlb.valid) return false;
    return sim_cache_serves_real(core, address, width);
}

bool sim_cache_serves_real(sim_core& core, uint32_t address, int width) {
    const sim_cache_unit& u = core.cache;
    if (!u.data_on || core.debug.data_active) return false;
    if (width != 1 && width != 2 && width != 4) return false;
    if (address & uint32_t(width - 1)) return false;
    if (!sc_cacheable(core, address, width)) return false;
    const sim_cache& d = u.dc;
    return sc_find(d, address) >= 0 || sc_way_free(d, address, u.unified ? sc_disabled_ways(u.l1csr0, false) : 0);
}

bool sim_cache_store(sim_core& core, uint32_t address, int width, uint32_t value, bool write_through, bool served) {
    sim_cache& c = core.cache.dc;
    const long i = sc_data_line(core, address, width, served);
    if (i < 0) return false;
    sc_put(sc_line_bytes(c, size_t(i)) + (address - c.tags[size_t(i)]), width, sc_big_endian(core), value);
    // A write-through store also goes to memory (the caller's): the line
    // stays as clean as it was.
    if (!write_through) c.state[size_t(i)] |= sim_line_dirty;
    return true;
}

bool sim_cache_zero_block(sim_core& core, uint32_t address, uint32_t length) {
    sim_cache_unit& u = core.cache;
    sim_cache& c = u.dc;
    if (!u.data_on || !sc_present(c)) return false;
    const uint32_t line = c.g.line;
    if (length < line || length % line || address % length) return false;
    const uint64_t disabled = u.unified ? sc_disabled_ways(u.l1csr0, false) : 0;
    // Every line of the block the cache's before any changes: a set that
    // cannot take its line sends the whole block to the stores.
    for (uint32_t at = address; at - address < length; at += line)
        if (!sc_cacheable(core, at, int(line)) || (sc_find(c, at) < 0 && !sc_way_free(c, at, disabled)))
            return false;
    for (uint32_t at = address; at - address < length; at += line) {
        long i = sc_find(c, at);
        if (i >= 0)
            std::memset(sc_line_bytes(c, size_t(i)), 0, line);
        else
            i = sc_allocate(core, c, at, disabled, false);
        if (i < 0) return false;  // (a free way was there)
        c.state[size_t(i)] |= sim_line_valid | sim_line_dirty;
        sc_touch(c, size_t(i));
    }
    return true;
}

namespace {

// The fetch past its first check (sim_cache_fetch).
[[gnu::noinline]] void sc_fetch(sim_core& core, uint32_t pc) {
    sim_cache_unit& u = core.cache;
    sim_cache& c = u.unified ? u.dc : u.ic;
    const bool translated = u.family == scf_440 && u.tlb.valid;
    if (u.family == scf_4xx && !sc_region(u.iccr, pc)) return;
    // On the PPC440 the line of the fetch's real address; nothing for a
    // fetch that takes its TLB's interrupt instead.
    if (translated) {
        bool inhibited = false;
        uint32_t real = pc;
        uint32_t real_key = 0;
        if (sim_tlb440_code_page(core, pc, &real_key)) {
            // (The page's translation as its decoded code took it.)
            real = (real_key << 16) | (pc & 0xFFFFu);
            inhibited = u.tlb.code_cache.inhibited;
        } else if (uint32_t real_part = 0; sim_tlb440_code_part(core, pc, &real_part, &inhibited)) {
            // (A part of a page of smaller entries, as its records took it.)
            real = (real_part << 12) | (pc & 0xFFFu);
        } else if (sim_tlb440_lookup(core, pc, sim_tlb440_executing, &real, &inhibited) != sim_tlb440_mapped) {
            return;
        }
        if (inhibited) return;
        pc = real;
    }
    if (!sc_plain(core, pc)) return;
    long i = sc_find(c, pc);
    if (i < 0) i = sc_allocate(core, c, pc, u.unified ? sc_disabled_ways(u.l1csr0, true) : 0);
    if (i >= 0) sc_touch(c, size_t(i));
}

}  // namespace

void sim_cache_fetch(sim_core& core, uint32_t pc) {
    const sim_cache_unit& u = core.cache;
    const sim_cache& c = u.unified ? u.dc : u.ic;
    // A line held in the youngest way of its set (the way of its guess)
    // would be found there and stay the youngest: the fetch changes
    // nothing, whatever the region, the memory map or the page's I
    // attribute say. (While the TLB maps the fetch the line is that of its
    // real address.)
    uint32_t real = pc;
    if (u.family == scf_440 && u.tlb.valid) {
        // The real address by the last translation of the fetches' page
        // or 4 KB part, when it is that of pc (else sc_fetch looks).
        const sim_tlb440& t = u.tlb;
        const uint32_t* r = core.engine.ctx.reg;
        const uint32_t msr = r[rw::msr] & (msr_is | msr_pr), pid = r[rw::pid] & mmucr_stid;
        const sim_tlb440::code_translation& page = t.code_cache;
        const sim_tlb440::code_translation& part = t.part_cache;
        if (page.valid && page.mapped && page.msr == msr && page.pid == pid && page.key == pc >> 16)
            real = (page.real << 16) | (pc & 0xFFFFu);
        else if (part.valid && part.mapped && part.msr == msr && part.pid == pid && part.key == pc >> 12)
            real = (part.real << 12) | (pc & 0xFFFu);
        else
            return sc_fetch(core, pc);
    }
    const uint32_t line = sc_line_of(c, real);
    const uint32_t guess = sc_hint_of(c, line);
    if (c.held[guess] == line && c.age[guess] == 0) return;
    sc_fetch(core, pc);
}

void sim_cache_debugger_read(sim_core& core, uint32_t address, uint8_t* data, uint32_t length) {
    sim_cache_unit& u = core.cache;
    if (!sc_through_port(u) || !u.data_on) return;
    sim_cache& c = u.dc;
    for (uint32_t k = 0; k < length;) {
        const uint32_t at = address + k;
        const uint32_t in_line = std::min<uint32_t>(length - k, c.g.line - (at & (c.g.line - 1u)));
        const long i = u.family == scf_4xx && !sc_region(u.dccr, at) ? -1 : sc_find(c, at);
        if (i >= 0) std::memcpy(data + k, sc_line_bytes(c, size_t(i)) + (at - c.tags[size_t(i)]), in_line);
        k += in_line;
    }
}

void sim_cache_debugger_write(sim_core& core, uint32_t address, const uint8_t* data, uint32_t length) {
    sim_cache_unit& u = core.cache;
    for (sim_cache* c : {&u.ic, &u.dc, &u.l2}) {
        if (!sc_present(*c)) continue;
        // A write through the core's port into its enabled data cache
        // leaves the line dirty.
        const bool through = c == &u.dc && sc_through_port(u) && u.data_on;
        for (uint32_t k = 0; k < length;) {
            const uint32_t at = address + k;
            const uint32_t in_line = std::min<uint32_t>(length - k, c->g.line - (at & (c->g.line - 1u)));
            const long i = sc_find(*c, at);
            if (i >= 0) {
                std::memcpy(sc_line_bytes(*c, size_t(i)) + (at - c->tags[size_t(i)]), data + k, in_line);
                if (through && !(u.family == scf_4xx && !sc_region(u.dccr, at))) c->state[size_t(i)] |= sim_line_dirty;
            }
            k += in_line;
        }
    }
}

void sim_cache_array_read(sim_core& core, int code, uint32_t offset, uint8_t* data, uint32_t length) {
    sim_cache_unit& u = core.cache;
    // A cache the core does not model reads as an empty array.
    std::memset(data, 0, length);
    if (u.family == scf_none || u.family == scf_8xx || code < 0 || code > 2) return;
    // The e200's unified cache is its instruction array.
    sim_cache& c = code == 2 ? u.l2 : code == 0 ? (u.unified ? u.dc : u.ic) : (u.unified ? u.ic : u.dc);
    if (!sc_present(c)) return;
    const uint32_t header_bytes = u.family == scf_440 ? 8u : 4u;
    const uint32_t entry = header_bytes + c.g.line;
    const uint32_t span = uint32_t(c.g.sets) * c.g.line;
    const uint32_t total = entry * c.g.ways * c.g.sets;
    for (uint32_t k = 0; k < length; ++k) {
        const uint32_t at = offset + k;
        if (at >= total) {
            data[k] = 0;
            continue;
        }
        const size_t i = at / entry;  // set * ways + way
        const uint32_t within = at % entry;
        if (within >= header_bytes) {
            data[k] = (c.state[i] & sim_line_valid) ? sc_line_bytes(c, i)[within - header_bytes] : 0;
            continue;
        }
        uint32_t header = 0;
        if (u.family == scf_440) {
            // The tag word with valid 0x80; the state word with dirty 0xF0
            // and the age.
            if (c.state[i] & sim_line_valid)
                header = within < 4 ? (c.tags[i] & ~(span - 1)) | 0x80u
                                    : ((c.state[i] & sim_line_dirty) ? 0xF0u : 0u) | (c.age[i] & 0xFu);
            data[k] = uint8_t(header >> (24 - 8 * (within & 3)));
            continue;
        }
        if (c.state[i] & sim_line_valid) {
            header = (c.tags[i] & ~(span - 1)) | 0x10u | (c.age[i] & 7u);
            if (c.state[i] & sim_line_dirty) header |= 0x20u;
            if (c.state[i] & sim_line_locked) header |= 0x40u;
        }
        data[k] = uint8_t(header >> (24 - 8 * within));
    }
    return;
}

void sim_cache_register_words(sim_core& core, uint32_t* words, int count) {
    const sim_cache_unit& u = core.cache;
    if (u.family == scf_6xx && u.l2_config_word && count > 61) {
        words[61] = u.l2cr;
        return;
    }
    if (u.family != scf_4xx || count < 63) return;
    words[61] = u.dccr;
    words[62] = u.iccr;
}

bool sim_tlb440_write(sim_core& core, uint32_t index, uint32_t ws, uint32_t value) {
    sim_cache_unit& u = core.cache;
    if (u.family != scf_440 || ws > 2) return false;
    sim_tlb440& t = u.tlb;
    const uint32_t e = index % sim_tlb440::entries;
    static constexpr uint32_t kept[3] = {tlb_epn | tlb_v | tlb_ts | tlb_size, tlb_rpn | tlb_erpn, tlb_attributes};
    t.word[e][ws] = value & kept[ws];
    if (ws == 0) t.tid[e] = uint8_t(t.mmucr & mmucr_stid);
    t.code_cache.valid = t.part_cache.valid = false;
    for (sim_tlb440::data_translation& d : t.data_cache) d.valid = false;
    ++t.generation;
    t.boot_page = false;
    t.valid = 0;
    for (const auto& w : t.word)
        if (w[0] & tlb_v) ++t.valid;
    return true;
}

bool sim_tlb440_read(sim_core& core, uint32_t index, uint32_t ws, uint32_t* value) {
    sim_cache_unit& u = core.cache;
    if (u.family != scf_440 || ws > 2) return false;
    sim_tlb440& t = u.tlb;
    const uint32_t e = index % sim_tlb440::entries;
    *value = t.word[e][ws];
    // Reading word 0 puts the entry's TID into MMUCR's STID.
    if (ws == 0) t.mmucr = (t.mmucr & ~mmucr_stid) | t.tid[e];
    return true;
}

namespace {

constexpr uint32_t tlb_image_entry = 16;

void tlb_image_entry_words(const sim_tlb440& t, int e, uint32_t w[4]) {
    w[0] = t.tid[e];
    w[1] = t.word[e][0];
    w[2] = t.word[e][2];
    w[3] = t.word[e][1];
}

}  // namespace

void sim_tlb440_image_read(sim_core& core, uint32_t offset, uint8_t* data, uint32_t length) {
    const sim_tlb440& t = core.cache.tlb;
    for (uint32_t k = 0; k < length; ++k) {
        const uint32_t at = offset + k;
        const uint32_t e = at / tlb_image_entry;
        if (e >= uint32_t(sim_tlb440::entries)) {
            data[k] = 0;
            continue;
        }
        uint32_t w[4];
        tlb_image_entry_words(t, int(e), w);
        const uint32_t within = at % tlb_image_entry;
        data[k] = uint8_t(w[within / 4] >> (24 - 8 * (within % 4)));
    }
}

void sim_tlb440_image_write(sim_core& core, uint32_t offset, const uint8_t* data, uint32_t length) {
    sim_tlb440& t = core.cache.tlb;
    if (core.cache.family != scf_440) return;
    for (uint32_t k = 0; k < length;) {
        const uint32_t at = offset + k;
        const uint32_t e = at / tlb_image_entry;
        if (e >= uint32_t(sim_tlb440::entries)) break;
        uint32_t w[4];
        tlb_image_entry_words(t, int(e), w);
        // The bytes of this entry, put into its words.
        for (; k < length && (offset + k) / tlb_image_entry == e; ++k) {
            const uint32_t within = (offset + k) % tlb_image_entry;
            const uint32_t shift = 24 - 8 * (within % 4);
            w[within / 4] = (w[within / 4] & ~(0xFFu << shift)) | uint32_t(data[k]) << shift;
        }
        // Word 0 takes its TID from MMUCR: the entry's TID goes there for
        // the write and MMUCR is put back.
        const uint32_t mmucr = t.mmucr;
        t.mmucr = (mmucr & ~mmucr_stid) | (w[0] & mmucr_stid);
        sim_tlb440_write(core, e, 0, w[1]);
        sim_tlb440_write(core, e, 1, w[3]);
        sim_tlb440_write(core, e, 2, w[2]);
        t.mmucr = mmucr;
    }
}

namespace {

// The page mask of an entry's SIZE (1 KB << 2 * SIZE; 4 GB and more: the
// whole space).
uint32_t tlb_page_mask(uint32_t w0) {
    const uint32_t size_code = (w0 & tlb_size) >> 4;
    return size_code >= 11 ? 0 : ~((uint32_t(1024) << (2 * size_code)) - 1);
}

// The first valid entry of the space (tlb_ts or 0) and TID that maps ea;
// -1 when none.
int tlb_find(const sim_tlb440& t, uint32_t ea, uint32_t space, uint32_t tid) {
    for (int e = 0; e < sim_tlb440::entries; ++e) {
        const uint32_t w0 = t.word[e][0];
        if (!(w0 & tlb_v) || (w0 & tlb_ts) != space || (t.tid[e] && t.tid[e] != tid)) continue;
        const uint32_t mask = tlb_page_mask(w0);
        if ((ea & mask) == (w0 & tlb_epn & mask)) return e;
    }
    return -1;
}

}  // namespace

bool sim_tlb440_search(sim_core& core, uint32_t ea, int* index) {
    const sim_cache_unit& u = core.cache;
    if (u.family != scf_440) return false;
    const uint32_t mmucr = u.tlb.mmucr;
    *index = tlb_find(u.tlb, ea, (mmucr & mmucr_sts) ? tlb_ts : 0, mmucr & mmucr_stid);
    return true;
}

namespace {

// The entry of a core access's lookup, -1 when none maps ea.
int tlb_entry_of(const sim_core& core, uint32_t ea, bool instruction) {
    const uint32_t msr = core.engine.ctx.reg[rw::msr];
    const uint32_t space = (msr & (instruction ? msr_is : msr_ds)) ? tlb_ts : 0;
    return tlb_find(core.cache.tlb, ea, space, core.engine.ctx.reg[rw::pid] & mmucr_stid);
}

uint32_t tlb_real(const sim_tlb440& t, int e, uint32_t ea) {
    const uint32_t mask = tlb_page_mask(t.word[e][0]);
    return (t.word[e][1] & tlb_rpn & mask) | (ea & ~mask);
}

}  // namespace

sim_tlb440_result sim_tlb440_lookup(const sim_core& core, uint32_t ea, sim_tlb440_access access, uint32_t* real,
                                    bool* inhibited) {
    *inhibited = false;
    *real = ea;
    const sim_cache_unit& u = core.cache;
    if (u.family != scf_440 || !u.tlb.valid) return sim_tlb440_mapped;
    const sim_tlb440& t = u.tlb;
    constexpr uint32_t boot_page_first = 0xFFFFF000u;
    if (access == sim_tlb440_executing && t.boot_page && ea >= boot_page_first) return sim_tlb440_mapped;
    const int e = tlb_entry_of(core, ea, access == sim_tlb440_executing);
    if (e < 0) return sim_tlb440_miss;
    const uint32_t w2 = t.word[e][2];
    static constexpr uint32_t user[3] = {tlb_ur, tlb_uw, tlb_ux}, supervisor[3] = {tlb_sr, tlb_sw, tlb_sx};
    const bool user_mode = (core.engine.ctx.reg[rw::msr] & msr_pr) != 0;
    if (!(w2 & (user_mode ? user : supervisor)[access])) return sim_tlb440_denied;
    *inhibited = (w2 & tlb_i) != 0;
    *real = tlb_real(t, e, ea);
    return sim_tlb440_mapped;
}

bool sim_tlb440_write_through(const sim_core& core, uint32_t ea) {
    const sim_cache_unit& u = core.cache;
    if (u.family != scf_440 || !u.tlb.valid) return false;
    const int e = tlb_entry_of(core, ea, false);
    return e >= 0 && (u.tlb.word[e][2] & tlb_w) != 0;
}

namespace {

// Whether an entry before `before` of the space and TID maps some address
// of first .. last.
bool tlb_earlier_overlaps(const sim_tlb440& t, int before, uint32_t first, uint32_t last, uint32_t space,
                          uint32_t tid) {
    for (int e = 0; e < before; ++e) {
        const uint32_t w0 = t.word[e][0];
        if (!(w0 & tlb_v) || (w0 & tlb_ts) != space || (t.tid[e] && t.tid[e] != tid)) continue;
        const uint32_t mask = tlb_page_mask(w0);
        const uint32_t start = w0 & tlb_epn & mask, end = start | ~mask;
        if (start <= last && first <= end) return true;
    }
    return false;
}

// The translation of the effective page of `shift` bits that holds ea, as
// `c` keeps it for the MSR's IS and PR and the PID: the first entry that
// maps any of the page's addresses must map them all (then no other is the
// first for any of them).
const sim_tlb440::code_translation& code_translation_of(const sim_core& core, uint32_t ea, unsigned shift,
                                                        sim_tlb440::code_translation& c) {
    const sim_tlb440& t = core.cache.tlb;
    const uint32_t msr = core.engine.ctx.reg[rw::msr] & (msr_is | msr_pr);
    const uint32_t pid = core.engine.ctx.reg[rw::pid] & mmucr_stid;
    const uint32_t key = ea >> shift;
    if (c.valid && c.msr == msr && c.pid == pid && c.key == key) return c;
    c = {.valid = true, .msr = msr, .pid = pid, .key = key};
    const uint32_t space = (msr & msr_is) ? tlb_ts : 0;
    const uint32_t first = key << shift, last = first | ((1u << shift) - 1);
    for (int e = 0; e < sim_tlb440::entries; ++e) {
        const uint32_t w0 = t.word[e][0];
        if (!(w0 & tlb_v) || (w0 & tlb_ts) != space || (t.tid[e] && t.tid[e] != pid)) continue;
        const uint32_t mask = tlb_page_mask(w0);
        const uint32_t start = w0 & tlb_epn & mask, end = start | ~mask;
        if (start > last || first > end) continue;
        const uint32_t execute = (msr & msr_pr) ? tlb_ux : tlb_sx;
        if (start <= first && last <= end && (t.word[e][2] & execute)) {
            c.mapped = true;
            c.real = tlb_real(t, e, first) >> shift;
            c.inhibited = (t.word[e][2] & tlb_i) != 0;
        }
        break;
    }
    return c;
}

}  // namespace

bool sim_tlb440_code_page(const sim_core& core, uint32_t ea, uint32_t* real_key) {
    const sim_tlb440::code_translation& c = code_translation_of(core, ea, 16, core.cache.tlb.code_cache);
    *real_key = c.real;
    return c.mapped;
}

uint32_t sim_tlb440_fetch_space(const sim_core& core) {
    const uint32_t* r = core.engine.ctx.reg;
    return (r[rw::msr] & (msr_is | msr_pr)) << 8 | (r[rw::pid] & mmucr_stid);
}

bool sim_tlb440_code_part(const sim_core& core, uint32_t ea, uint32_t* real_part, bool* inhibited) {
    const sim_tlb440::code_translation& c = code_translation_of(core, ea, 12, core.cache.tlb.part_cache);
    *real_part = c.real;
    if (inhibited) *inhibited = c.inhibited;
    return c.mapped;
}

bool sim_tlb440_data_real(const sim_core& core, uint32_t ea, bool store, uint32_t* real) {
    const sim_tlb440& t = core.cache.tlb;
    const uint32_t msr = core.engine.ctx.reg[rw::msr] & (msr_ds | msr_pr);
    const uint32_t pid = core.engine.ctx.reg[rw::pid] & mmucr_stid;
    sim_tlb440::data_translation& c = t.data_cache[((ea >> 12) ^ (ea >> 24)) % sim_tlb440::data_slots];
    if (!c.valid || c.msr != msr || c.pid != pid || (ea & c.mask) != c.base) {
        const int e = tlb_entry_of(core, ea, false);
        if (e < 0) return false;
        const uint32_t space = (msr & msr_ds) ? tlb_ts : 0;
        uint32_t mask = tlb_page_mask(t.word[e][0]);
        // An earlier entry within the page is the first for some of its
        // addresses: then only the smallest page around ea is e's alone.
        if (tlb_earlier_overlaps(t, e, ea & mask, (ea & mask) | ~mask, space, pid)) mask = tlb_epn;
        const uint32_t w2 = t.word[e][2];
        const bool user = (msr & msr_pr) != 0;
        c = {.valid = true,
             .msr = msr,
             .pid = pid,
             .base = ea & mask,
             .mask = mask,
             .real = tlb_real(t, e, ea & mask),
             .read = (w2 & (user ? tlb_ur : tlb_sr)) != 0,
             .write = (w2 & (user ? tlb_uw : tlb_sw)) != 0,
             .inhibited = (w2 & tlb_i) != 0,
             .write_through = (w2 & tlb_w) != 0};
    }
    if (!(store ? c.write : c.read) || c.inhibited || (store && c.write_through)) return false;
    *real = c.real + (ea - c.base);
    return true;
}

uint32_t sim_tlb440_translate(const sim_core& core, uint32_t ea, bool instruction, bool* inhibited) {
    *inhibited = false;
    const sim_cache_unit& u = core.cache;
    if (u.family != scf_440 || !u.tlb.valid) return ea;
    const int e = tlb_entry_of(core, ea, instruction);
    if (e < 0) return ea;
    *inhibited = (u.tlb.word[e][2] & tlb_i) != 0;
    return tlb_real(u.tlb, e, ea);
}

bool sim_cache_spr_read(sim_core& core, uint32_t spr, uint32_t* value) {
    sim_cache_unit& u = core.cache;
    if (u.family == scf_440 && spr == sc_spr_mmucr) {
        *value = u.tlb.mmucr;
        return true;
    }
    if (u.family == scf_e500 && spr == sc_spr_l1csr1) {
        *value = u.ic.enabled ? sc_l1csr_ce : 0;
        return true;
    }
    if (u.family == scf_6xx && spr == sc_spr_hid0) {
        *value = u.hid0;
        return true;
    }
    if (u.family == scf_6xx && spr == sc_spr_l2cr && sc_present(u.l2)) {
        *value = u.l2cr;
        return true;
    }
    if (u.family == scf_4xx && (spr == sc_spr_dccr || spr == sc_spr_iccr)) {
        *value = spr == sc_spr_dccr ? u.dccr : u.iccr;
        return true;
    }
    if (u.family != scf_8xx) return false;
    switch (spr) {
    case sc_spr_ic_cst: *value = u.ic.enabled ? sc_cst_enabled : 0; return true;
    case sc_spr_dc_cst: *value = u.dc.enabled ? sc_cst_enabled : 0; return true;
    case sc_spr_ic_adr: *value = u.ic_adr; return true;
    case sc_spr_dc_adr: *value = u.dc_adr; return true;
    case sc_spr_ic_dat: *value = sc_array_word_8xx(u.ic, u.ic_adr, false); return true;
    case sc_spr_dc_dat: *value = sc_array_word_8xx(u.dc, u.dc_adr, true); return true;
    case sc_spr_md_ctr: *value = u.md_ctr; return true;
    default: return false;
    }
}

bool sim_cache_spr_write(sim_core& core, uint32_t spr, uint32_t value) {
    sim_cache_unit& u = core.cache;
    if (u.family == scf_440 && spr == sc_spr_mmucr) {
        u.tlb.mmucr = value;
        return true;
    }
    if (u.family == scf_e500 && (spr == sc_spr_l1csr0 || spr == sc_spr_l1csr1)) {
        sim_cache& c = spr == sc_spr_l1csr0 ? u.dc : u.ic;
        if (value & sc_l1csr_cfi) sc_invalidate(core, c, false);
        c.enabled = (value & sc_l1csr_ce) != 0;
        sc_derive_flags(core);
        return spr == sc_spr_l1csr1;  // L1CSR0 is also the core's register word
    }
    if (u.family == scf_e200 && spr == sc_spr_l1csr0) {
        if (value & sc_l1csr_cfi) sc_invalidate(core, u.dc, false);
        u.l1csr0 = value & ~sc_l1csr_cfi;
        u.dc.enabled = (value & sc_l1csr_ce) != 0;
        sc_derive_flags(core);
        return false;  // also the core's register word
    }
    if (u.family == scf_6xx && spr == sc_spr_hid0) {
        u.hid0 = value;
        sim_cache_derive(core, core.engine.ctx);
        return true;
    }
    if (u.family == scf_6xx && spr == sc_spr_l2cr && sc_present(u.l2)) {
        // L2I empties the cache (its lines are not written back); the
        // invalidation is over at once, so the bit reads back as written
        // and the in-progress bit 0x1 stays clear.
        if (value & sc_l2cr_l2i) sc_invalidate(core, u.l2, false);
        u.l2cr = value & ~1u;
        u.l2.enabled = (value & sc_l2cr_l2e) != 0;
        return true;
    }
    if (u.family == scf_4xx && (spr == sc_spr_dccr || spr == sc_spr_iccr)) {
        (spr == sc_spr_dccr ? u.dccr : u.iccr) = value;
        sim_cache_derive(core, core.engine.ctx);
        return true;
    }
    if (u.family != scf_8xx) return false;
    switch (spr) {
    case sc_spr_ic_cst: sc_command_8xx(core, u.ic, value, false); return true;
    case sc_spr_dc_cst: sc_command_8xx(core, u.dc, value, true); return true;
    case sc_spr_ic_adr: u.ic_adr = value; return true;
    case sc_spr_dc_adr: u.dc_adr = value; return true;
    case sc_spr_md_ctr:
        u.md_ctr = value;
        sc_derive_flags(core);
        return true;
    case sc_spr_ic_dat:
    case sc_spr_dc_dat: return true;
    default: return false;
    }
}

uint32_t sim_cache_l2ctl_read(const sim_core& core) {
    const sim_cache_unit& u = core.cache;
    return u.family == scf_e500 && sc_present(u.l2) ? u.l2cr : 0;
}

void sim_cache_l2ctl_write(sim_core& core, uint32_t value) {
    sim_cache_unit& u = core.cache;
    if (u.family != scf_e500 || !sc_present(u.l2)) return;
    // The invalidation is over at once: L2I reads back clear.
    if (value & sc_l2ctl_l2i) sc_invalidate(core, u.l2, false);
    u.l2cr = value & ~sc_l2ctl_l2i;
    u.l2.enabled = (value & sc_l2ctl_l2e) != 0;
}

}  // namespace ksx
