#include "debug/cache_access.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "debug/address_classes.h"
#include "debug/cache_model.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/spr_read.h"
#include "debug/system_settings.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

struct cache_access_module {
    cache_access_state state;
    // Set while a read through an image fetches the uncached bytes, or the
    // arrays are read: those accesses go to memory as they are.
    bool inside = false;
};
cache_access_module g_cache_access;

constexpr uint32_t spr_dccr = 1018, spr_iccr = 1019;
constexpr int file_dccr = 61, file_iccr = 62;
constexpr uint32_t cst_enabled = 0x80000000u;
constexpr uint32_t md_ctr_cidef = 0x20000000u;
constexpr uint32_t msr_ir = 0x20, msr_dr = 0x10;

bool is_4xx(const debugger_state& d) { return cpu_has(d.cpu, cff_4xx); }
bool is_8xx(const debugger_state& d) { return cpu_has(d.cpu, cff_8xx); }

// PPC4xx: DCCR or ICCR as the stopped target has it: the register file's
// entry while that holds the target's registers, else read from the core
// (a read before the register transfer would otherwise save a stale value
// and leave the cache off after the run).
uint32_t region_register(debugger_state& d, int entry, uint32_t spr) {
    const uint32_t* w = d.registers.words;
    if (w[regw::valid] == 1) return w[entry];
    uint32_t v = 0;
    return spr_word_read(d, spr * 4, &v) == link_result_done ? v : w[entry];
}

// PPC4xx: data caching off (DCCR 0), or on everywhere (all ones).
int dccr_write(debugger_state& d, uint32_t value, uint32_t state) {
    cache_access_state& s = g_cache_access.state;
    if (s.changed & state) return link_result_done;
    if (!s.changed) s.saved_cache = region_register(d, file_dccr, spr_dccr);
    s.changed = state;
    return spr_word_write(d, spr_dccr * 4, value);
}
int dccr_clear(debugger_state& d) { return dccr_write(d, 0, cac_data_off); }
int dccr_set_all(debugger_state& d) { return dccr_write(d, 0xFFFFFFFFu, cac_second); }

// MPC8xx: the data cache disabled for accesses that must see memory.
int dcache_disable_8xx(debugger_state& d) {
    cache_access_state& s = g_cache_access.state;
    if ((d.backend.flags & bf_any_controller) || (s.changed & cac_data_off)) return link_result_done;
    uint32_t cst = 0;
    int r = spr_word_read(d, spr_8xx_dc_cst * 4, &cst);
    if (r != link_result_done) return r;
    s.saved_cache = cst;
    if (cst & cst_enabled) r = spr_word_write(d, spr_8xx_dc_cst * 4, dc_cst_disable);
    s.changed |= cac_data_off;
    return r;
}

// MPC8xx: the data cache as the program set it, and cacheable by default,
// for accesses that must see what the core sees.
int dcache_default_8xx(debugger_state& d) {
    cache_access_state& s = g_cache_access.state;
    int r = link_result_done;
    if ((s.changed & cac_data_off) && (s.saved_cache & cst_enabled)) {
        r = spr_word_write(d, spr_8xx_dc_cst * 4, dc_cst_enable);
        if (r != link_result_done) return r;
        s.changed &= ~cac_data_off;
    }
    if (!(s.changed & cac_second)) {
        uint32_t md_ctr = 0;
        r = spr_word_read(d, spr_8xx_md_ctr * 4, &md_ctr);
        if (r != link_result_done) return r;
        s.saved_md_ctr = md_ctr;
        if (md_ctr & md_ctr_cidef) r = spr_word_write(d, spr_8xx_md_ctr * 4, md_ctr & ~md_ctr_cidef);
        s.changed |= cac_second;
    }
    return r;
}

bool region_cacheable(debugger_state& d, int entry, uint32_t spr, uint32_t msr_bit, uint32_t address) {
    return ((region_register(d, entry, spr) >> (31 - (address >> 27))) & 1) ||
           (d.registers.words[regw::msr] & msr_bit);
}

// The bytes of [a, a + length) as the cache shows them: the lines a valid
// way holds from the image, the runs between them from memory.
int read_through(debugger_state& d, int code, const address_value& a, uint8_t* out, uint32_t length) {
    cache_descriptor& c = cache_model().caches[code];
    const uint32_t memory_class = (code == cc_instruction ? class_p : class_d) | acc_absolute;
    if (c.sets == 0) {
        // No such cache on this core: memory as it is.
        address_value m = a;
        m.mode = memory_class;
        g_cache_access.inside = true;
        const int r = mem_read(d, m, length, 0, out);
        g_cache_access.inside = false;
        return r;
    }
    const uint32_t line = uint32_t(c.line_bytes());
    uint32_t run_start = 0, k = 0;
    auto flush_run = [&](uint32_t end) {
        if (end <= run_start) return int(link_result_done);
        address_value m = a;
        m.offset = a.offset + run_start;
        m.mode = memory_class;
        g_cache_access.inside = true;
        const int r = mem_read(d, m, end - run_start, 0, out + run_start);
        g_cache_access.inside = false;
        return r;
    };
    while (k < length) {
        const uint32_t at = a.offset + k;
        const uint32_t in_line = std::min(length - k, line - (at & (line - 1)));
        const int set = int((at >> c.log2_line) & uint32_t(c.sets - 1));
        int r = cache_read_set(d, code, set);
        if (r != link_result_done) return r;
        const cache_way* hit = nullptr;
        for (const cache_way& w : c.rows[size_t(set)].ways)
            if ((w.valid & 1) && w.tag == (at & ~(line - 1))) hit = &w;
        if (hit) {
            r = flush_run(k);
            if (r != link_result_done) return r;
            std::memcpy(out + k, hit->data.data() + (at & (line - 1)), in_line);
            run_start = k + in_line;
        }
        k += in_line;
    }
    return flush_run(length);
}

int done_or(int r) { return r == link_result_done ? 0 : r; }

// PPC4xx with the data cache frozen: the bytes of a write that the data
// cache's image holds go into the image's lines, which become dirty, and
// to the target with data caching on everywhere (so the core's lines take
// them); the others go to memory with data caching off. The image stays
// what the target now holds.
int write_frozen(debugger_state& d, const address_value& a, const uint8_t* data, uint32_t length, int width) {
    cache_descriptor& c = cache_model().caches[cc_data];
    if (c.sets == 0) return 0;
    const uint32_t line = uint32_t(c.line_bytes());
    for (uint32_t k = 0; k < length;) {
        const uint32_t at = a.offset + k;
        const uint32_t in_line = std::min(length - k, line - (at & (line - 1)));
        const int set = int((at >> c.log2_line) & uint32_t(c.sets - 1));
        int r = cache_read_set(d, cc_data, set);
        if (r != link_result_done) return r;
        cache_way* hit = nullptr;
        for (cache_way& w : c.rows[size_t(set)].ways)
            if ((w.valid & 1) && w.tag == (at & ~(line - 1))) hit = &w;
        if (hit) {
            std::memcpy(hit->data.data() + (at & (line - 1)), data + k, in_line);
            hit->dirty = 1;
        }
        r = hit ? dccr_set_all(d) : dccr_clear(d);
        if (r != link_result_done) return r;
        address_value piece = a;
        piece.offset = at;
        g_cache_access.inside = true;
        r = mem_write(d, piece, in_line, width > 0 && in_line % unsigned(width) == 0 ? width : 0, data + k, mwm_write);
        g_cache_access.inside = false;
        if (r != link_result_done) return r;
        k += in_line;
    }
    return link_result_done;
}

}  // namespace

cache_access_state& cache_access() { return g_cache_access.state; }
void cache_access_reset() { g_cache_access = cache_access_module{}; }

cache_access_quiet::cache_access_quiet() : was(g_cache_access.inside) { g_cache_access.inside = true; }
cache_access_quiet::~cache_access_quiet() { g_cache_access.inside = was; }

namespace {

// Accesses the hooks leave alone: their own, those of a running target, a
// replay's, and on back-ends that reach memory without the core's debug
// port (an OSE or monitor client, a GDB stub, another instance the
// requests are forwarded to, which keeps its own cache state).
bool left_alone(debugger_state& d, const address_value& a) {
    constexpr uint32_t without_port = bf_ose | bf_monitor_module | bf_link_monitor | bf_gdb | bf_forward;
    return g_cache_access.inside || (a.mode & acc_runtime) || (d.backend.flags & without_port) ||
           d.memory.services.cts_active(d);
}

}  // namespace

int cache_aware_read(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length, int) {
    if (left_alone(d, a)) return 0;
    const uint32_t part = class_part_of(a.mode);
    const bool ic = part == class_ic, dc = part == class_dc, nc = part == class_nc;
    const bool program = (a.mode & acc_program) != 0, data = (a.mode & acc_data) != 0;
    if (!ic && !dc && !nc && !program && !data) return 0;
    const system_settings& s = d.system;
    if (!sys_on(s, so_dcfreeze)) {
        const int r = cache_access_restore(d);
        if (r != link_result_done) return r;
        cache_views_invalidate();
    }
    if (ic || dc) {
        const int r = is_4xx(d) ? dccr_clear(d) : cache_access_restore(d);
        if (r != link_result_done) return r;
        return read_through(d, ic ? cc_instruction : cc_data, a, out, length);
    }
    if (nc) {
        if (is_4xx(d)) return done_or(dccr_clear(d));
        if (is_8xx(d)) return done_or(dcache_disable_8xx(d));
        return 0;
    }
    if (program && sys_on(s, so_icread)) {
        if (is_4xx(d) && !region_cacheable(d, file_iccr, spr_iccr, msr_ir, a.offset)) return 0;
        return read_through(d, cc_instruction, a, out, length);
    }
    if (!data) return 0;
    if (sys_on(s, so_dcread)) {
        if (is_8xx(d)) return done_or(dcache_default_8xx(d));
        if (is_4xx(d) && sys_on(s, so_dcfreeze) && region_cacheable(d, file_dccr, spr_dccr, msr_dr, a.offset))
            return read_through(d, cc_data, a, out, length);
    }
    if (is_4xx(d)) return done_or(dccr_clear(d));
    if (is_8xx(d)) return done_or(dcache_disable_8xx(d));
    return 0;
}

int cache_aware_write(debugger_state& d, const address_value& a, const uint8_t* bytes, uint32_t length, int width) {
    if (left_alone(d, a)) return 0;
    const uint32_t part = class_part_of(a.mode);
    const bool nc = part == class_nc, data = (a.mode & acc_data) != 0, program = (a.mode & acc_program) != 0;
    if (!nc && !data && !program) return 0;
    if (is_4xx(d) && data && !nc && sys_on(d.system, so_dcfreeze) &&
        region_cacheable(d, file_dccr, spr_dccr, msr_dr, a.offset))
        return write_frozen(d, a, bytes, length, width);
    cache_views_invalidate();
    if (is_8xx(d) && (nc || data)) {
        if (data && !nc && sys_on(d.system, so_dcread)) dcache_default_8xx(d);
        else dcache_disable_8xx(d);
    } else if (is_4xx(d)) {
        dccr_clear(d);
    }
    return 0;
}

int cache_access_restore(debugger_state& d) {
    cache_access_state& s = g_cache_access.state;
    int r = link_result_done;
    if (!s.changed) return r;
    if (is_4xx(d)) {
        if (s.saved_cache != 0 || (s.changed & cac_second)) r = spr_word_write(d, spr_dccr * 4, s.saved_cache);
    } else if (is_8xx(d)) {
        if ((s.changed & cac_data_off) && (s.saved_cache & cst_enabled))
            r = spr_word_write(d, spr_8xx_dc_cst * 4, dc_cst_enable);
        if ((s.changed & cac_second) && (s.saved_md_ctr & md_ctr_cidef)) {
            const int m = spr_word_write(d, spr_8xx_md_ctr * 4, s.saved_md_ctr);
            if (r == link_result_done) r = m;
        }
    }
    s = cache_access_state{};
    return r;
}

}  // namespace ksx
