// libFuzzer target: the translation structures read from target memory.
// The input is the target's memory (a 64 KB window at physical 0, repeated
// over the 32-bit space); its first words choose the table format, the
// table base, SDR1 and the TLB shape. Every TLB entry, the hashed page
// table, the BATs and page-table walks of several addresses are decoded,
// and the scanned ranges go through the translation table and its
// clean-up. No fault, walks stay within their tables, and a translation of
// a covered address lands inside its range.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "cpuviews/mmu_decode.h"
#include "cpuviews/mmu_table.h"
#include "debug/link_request.h"

namespace {

struct memory {
    const uint8_t* data;
    size_t size;
};

int read(void* owner, const ksx::address_value& a, uint8_t* out, uint32_t length, int) {
    const memory& m = *static_cast<const memory*>(owner);
    if (m.size == 0) return 16;
    for (uint32_t i = 0; i < length; ++i) out[i] = m.data[(size_t(a.offset) + i) % m.size];
    return ksx::link_result_done;
}

uint32_t word(const memory& m, size_t at) {
    uint8_t b[4] = {};
    for (int i = 0; i < 4; ++i) b[i] = m.size ? m.data[(at + size_t(i)) % m.size] : 0;
    return ksx::get_u32be(b);
}

ksx::address_value av(uint32_t offset, uint32_t cls) {
    ksx::address_value a{};
    a.offset = offset;
    a.mode = cls;
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 16 || size > 65536) return 0;
    memory mem{data, size};
    const mmu_reader r{&mem, read, (data[0] & 1) != 0};
    static constexpr int formats[] = {ptf_std, ptf_linux, ptf_lynxos, ptf_linux26, ptf_linuxext};
    const int format = formats[data[1] % 5];
    const uint32_t base = word(mem, 4) & 0xFFFFu;
    mmu_state table;
    table.translation = true;
    table.spaces_in_use = (data[0] & 2) != 0;

    // TLB images of every kind.
    for (uint32_t i = 0; i + 16 <= size && i < 1024; i += 16) {
        const uint32_t w[4] = {word(mem, i), word(mem, i + 4), word(mem, i + 8), word(mem, i + 12)};
        const tlb_entry_image e = tlb_decode_booke(w, (data[0] & 4) != 0);
        if (e.log_end.offset < e.log_start.offset) __builtin_trap();
        const tlb_entry_image f = tlb_decode_4xx(w, (i & 16) != 0);
        if (f.log_end.offset < f.log_start.offset) __builtin_trap();
        const tlb_entry_image g = tlb_decode_8xx(w[0], w[1], w[2], (i & 32) != 0);
        if (g.valid) mmu_range_add_scanned(table, g.log_start, g.log_end, g.phys_start, g.phys_end, false);
        if (e.valid) mmu_range_add_scanned(table, e.log_start, e.log_end, e.phys_start, e.phys_end, false);
        (void)tlb_flags_booke(e);
        (void)tlb_flags_440(w);
        (void)tlb_flags_40x(w);
        (void)tlb_flags_8xx(w[0], w[1], w[2], true);
    }
    tlb_descriptor t;
    t.number = tlb_dtlb;
    t.count = (data[2] & 1) ? 128 : 64;
    mmu_tlb_read(r, mfam_603, t, false);
    for (const tlb_entry_image& e : t.entries)
        if (e.valid && e.log_end.offset < e.log_start.offset) __builtin_trap();

    // The hashed page table and the BATs.
    htab_context hc;
    if (htab_context_read(r, hc) == link_result_done) {
        for (uint32_t k = 0; k < 16; ++k) {
            uint32_t p = 0;
            htab_lookup(r, 0x40000000u, word(mem, 8 + 4 * k), &p, hc);
            if (hc.found && (p & 0xFFF)) __builtin_trap();
        }
    }
    uint32_t bats[16];
    for (int i = 0; i < 16; ++i) bats[i] = word(mem, 64 + 4 * size_t(i));
    for (const bat_block& b : bat_decode(bats))
        if (b.size < 0x20000u || b.size > 0x10000000u) __builtin_trap();

    // Page-table walks.
    walk_context w;
    walk_context_init(w, format, base, 0x40000000u, (data[2] & 2) ? 1024 : 4096, (data[3] & 1) ? 64 : 4096);
    w.is_4xx = (data[3] & 2) != 0;
    w.is_8xx = (data[3] & 4) != 0;
    w.present_mask = w.is_4xx ? 0x43 : 0x1;
    if (data[3] & 8) w.level1_only = data[3] >> 4;
    for (uint32_t k = 0; k < 32; ++k) {
        const uint32_t a = word(mem, 12 + 4 * k);
        if (walk_address(r, w, a) != link_result_done) __builtin_trap();
        (void)walk_flags_text(w);
        (void)walk_trail_text(w);
        if (w.found && w.stretch)
            mmu_range_add_scanned(table, av(a & ~(w.page_size - 1), mmu_class_generic),
                                  av((a & ~(w.page_size - 1)) + (w.page_size - 1), mmu_class_generic),
                                  av(w.physical & ~(w.page_size - 1), mmu_class_generic),
                                  av((w.physical & ~(w.page_size - 1)) + (w.page_size - 1), mmu_class_generic), false);
    }

    // The table over what was scanned: lookups both ways, clean-up, deletion.
    mmu_index_rebuild(table);
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t a = word(mem, 140 + 4 * k);
            address_value p{}, l{};
            uint32_t length = 0, start = 0;
            mmu_translate(table, av(a, 0x21100000u | (k & 3)), &p, &length, &start, 0);
            if (length == 0) __builtin_trap();
            mmu_lookup_translation(table, av(a, 0x61100000u), &l);
        }
        mmu_cleanup(table);
        for (size_t i = 0; i + 1 < table.reverse.size(); ++i)
            if (table.reverse[i]->direction && table.reverse[i + 1]->direction &&
                table.reverse[i]->phys_end >= table.reverse[i + 1]->phys_start)
                __builtin_trap();
    }
    mmu_range_delete_first_match(table, av(0, mmu_class_generic), av(0xFFFFFFFFu, mmu_class_generic));
    mmu_index_rebuild(table);
    return 0;
}
