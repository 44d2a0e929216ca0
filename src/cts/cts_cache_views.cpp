/*
 * Translates the replay's cache and TLB blocks into the rows that the debugger's views display.
 * For caches, cts_views_from_cts walks the images and fills them set by set, taking flags and tags
 * from the block and line contents from the replay's memory. TLB entries are fetched one at a
 * time, with the entry count serving as the bounds check. Entries the replay does not know are
 * left blank and are not treated as errors.
 */
#include "cts/cts_cache_views.h"

#include "cts/cts_cache.h"
#include "cts/cts_cache_commands.h"
#include "debug/emu_errors.h"

namespace ksx {
namespace {

cts_cache_state* block_of(cts_state& c, int code) {
    switch (code) {
        case cc_instruction: return cts_ic_state(c);
        case cc_data: return cts_data_state(c);
        case cc_level2: return cts_l2_state(c);
        default: return nullptr;
    }
}

// The class the line's bytes are read in: program for the instruction
// cache, data for the data cache, absolute for the second level.
uint32_t line_class(int code) {
    return code == cc_instruction ? 0x11000000u : code == cc_data ? 0x21000000u : 0x3F100000u;
}

}  // namespace

// The row is cleared and marked read before the block is looked up, so a return of 0 for a missing
// or different block leaves empty ways, not old contents.
int cts_cache_view_set(cts_state& c, cache_descriptor& view, int code, int set) {
    if (set < 0 || set >= view.sets) return 0;
    if (view.rows.size() != size_t(view.sets)) cache_descriptor_alloc(view);
    cache_descriptor::row& row = view.rows[size_t(set)];
    row.read = true;
    row.ways.resize(size_t(view.ways));
    for (cache_way& w : row.ways) {
        w = cache_way{};
        w.data.assign(size_t(view.line_bytes()), 0);
    }
    cts_cache_state* b = block_of(c, code);
    // The line index comes from the block's own layout, so set and way numbers of the image are
    // valid for it only when both geometries agree.
    if (!b || b->d.sets != view.sets || b->d.ways != view.ways || b->d.width != view.line_bytes()) return 0;
    for (int w = 0; w < view.ways; ++w) {
        const int i = b->line(set, w);
        const uint8_t f = b->flags[i];
        if (!(f & clf_known)) continue;
        cache_way& x = row.ways[size_t(w)];
        x.tag = b->tags[i];
        x.valid = f & clf_valid ? 1 : 0;
        x.dirty = uint8_t((f & clf_dirty) >> 1);
        x.locked = uint8_t((f & clf_no_fetch_alloc ? 1 : 0) | (f & clf_no_data_alloc ? 2 : 0));
        // The tag serves as the line's address. A known but invalid line keeps the zero bytes
        // assigned above.
        if (x.valid) cts_memory_read(c, x.tag, line_class(code), x.data.data(), uint32_t(x.data.size()));
    }
    return 1;
}

void cts_views_from_cts(cts_state& c, cache_model_state& m) {
    if (!cts_views_valid(c)) return;
    for (int code = 0; code < cache_code_count; ++code) {
        cache_descriptor& view = m.caches[code];
        if (view.sets <= 0 || view.ways <= 0) continue;
        for (int s = 0; s < view.sets; ++s) cts_cache_view_set(c, view, code, s);
        view.loaded = true;
    }
}

int cts_tlb_view_entries(const cts_state& c, int unit) {
    if (unit < 0 || unit >= cts_tlb_count) return 0;
    return c.cache.tlbs[unit].entries > 0 ? c.cache.tlbs[unit].entries : 0;
}

int cts_tlb_view_entry(cts_state& c, int unit, int entry, cts_tlb_view_row* out) {
    *out = cts_tlb_view_row{};
    if (!c.run) return emu_err_not_implemented;
    if (entry < 0 || entry >= cts_tlb_view_entries(c, unit)) return emu_err_not_implemented;
    cts_tlb_state* t = cts_tlb_block(c, unit);
    if (!t) return emu_err_not_implemented;
    const uint8_t f = t->flags[entry];
    // An unknown entry still counts as filled: the result is 1 and known stays false.
    if (!(f & ctf_known)) return 1;
    out->known = true;
    out->valid = f & ctf_valid ? 1 : 0;
    out->global = f & ctf_global ? 1 : 0;
    out->ts = f & ctf_space ? 1 : 0;
    out->tid = t->effective[entry] & 0xFF;
    out->attributes = uint8_t(t->real[entry] & (cta_inhibited | cta_write_through));
    const uint32_t mask = t->mask[entry];
    out->log_start = t->effective[entry] & mask;
    // ~mask is the page size less one. Mask 0xFFFFF000 and start 0x40001000 give end 0x40001FFF.
    out->log_end = out->log_start + ~mask;
    out->phys_start = t->real[entry] & mask;
    out->phys_end = out->phys_start + ~mask;
    if (c.cache.e200) {
        out->mas = true;
        out->mas_words[0] = out->valid ? cts_tlb_mas_valid : 0;
        // Clearing the low ten bits removes the TID byte before the attributes go in.
        out->mas_words[1] = (t->effective[entry] & ~0x3FFu) | out->attributes;
        out->mas_words[2] = t->real[entry] & ~0x3FFu;
    }
    return 1;
}

}  // namespace ksx
