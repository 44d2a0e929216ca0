/*
 * Turns raw target bytes into address ranges, translations and dump text for TLBs, the hashed page
 * table, BAT blocks and two-level page tables. The TLB and BAT decoders work on words already
 * read, while mmu_tlb_read, htab_context_read, htab_lookup and walk_address fetch through
 * mmu_reader. Lookups keep their tables and last result in an htab_context or walk_context, which
 * must be filled first by htab_context_set or walk_context_init. A failed read comes back as the
 * return value, whereas an unmapped address returns normally with `found` false. The walk text
 * functions describe the latest walk_address call, so they have to run before the next one.
 */
#include "cpuviews/mmu_decode.h"

#include <algorithm>

#include "base/bytes.h"
#include "debug/emu_errors.h"
#include "debug/link_request.h"

namespace ksx {

namespace {

// Fixed width: shorter values get leading zeros and higher digits are dropped, so hex(0x1234, 2)
// gives "34".
std::string hex(uint64_t v, int digits) {
    static const char h[] = "0123456789ABCDEF";
    std::string s(size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4) s[size_t(i)] = h[v & 15];
    return s;
}

const char* bit(uint32_t word, uint32_t mask) { return (word & mask) ? "1" : "0"; }

std::string flag(const char* name, uint32_t word, uint32_t mask) {
    return std::string(name) + ":" + bit(word, mask) + " ";
}

address_value at(uint32_t offset, uint32_t cls) {
    address_value a{};
    a.offset = offset;
    a.mode = cls;
    return a;
}

// start + size - 1, held at the end of the 32-bit space.
uint32_t last_of(uint32_t start, uint64_t size) {
    // The sum is made in 64 bits because a 32-bit one would wrap to a small end address. Start
    // 0xFFF00000 with 16 MB ends at 0x100EFFFFF and is held at 0xFFFFFFFF.
    const uint64_t end = uint64_t(start) + size - 1;
    return end > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(end);
}

// Each step of the code multiplies the size by four: 0 is 1 KB, 1 is 4 KB, 5 is 1 MB. Code 11 is 4
// GB, which no longer fits 32 bits, hence the 64-bit result.
uint64_t power_size(uint32_t code) { return 1ull << (code * 2 + 10); }

constexpr uint32_t logical_generic = 0x3F100000u;
constexpr uint32_t physical_generic = 0x7F100000u;
constexpr uint32_t class_data = 0x21100000u;
constexpr uint32_t class_program = 0x11100000u;
constexpr uint32_t class_absolute = 0x40000000u;

}  // namespace

uint32_t mmu_word(const mmu_reader& r, const uint8_t* p) { return r.little_endian ? get_u32le(p) : get_u32be(p); }

// --- TLB images -------------------------------------------------------------------------------

tlb_entry_image tlb_decode_booke(const uint32_t w[4], bool extended_physical) {
    tlb_entry_image e;
    const uint64_t size = power_size((w[0] >> 8) & 0xF);
    // Physical addresses can be wider than the 32-bit offset. The four extra bits travel in the
    // low nibble of the address class, and stay 0 when the core has no extended addresses.
    const uint32_t high = extended_physical ? (w[3] & 0xF) : 0;
    e.loaded = e.present = 1;
    e.valid = uint8_t(w[0] >> 31);
    e.tid = (w[0] >> 16) & 0xFF;
    e.ts = uint8_t((w[0] >> 12) & 1);
    // TID 0 matches any process id, so such an entry is global.
    e.global = e.tid == 0;
    e.cache_bits = uint8_t(w[1] & 0x18);
    e.log_start = at(w[1] & 0xFFFFF000u, logical_generic);
    e.log_end = at(last_of(e.log_start.offset, size), logical_generic);
    e.phys_start = at(w[2] & 0xFFFFF000u, physical_generic | high);
    e.phys_end = at(last_of(e.phys_start.offset, size), physical_generic | high);
    std::copy(w, w + 4, e.raw);
    return e;
}

// Rebuilds the logical address of an entry, which the TLB holds only as a VSID plus pieces of the
// page number. The result is true even for an invalid entry; false means an unsupported count, and
// *out is then untouched.
bool tlb_decode_603(uint32_t tlbhi, uint32_t tlblo, uint32_t set, uint32_t count, const uint32_t sr[16],
                    tlb_entry_image* out) {
    if (count != 64 && count != 128) return false;
    tlb_entry_image& e = *out;
    e = tlb_entry_image{};
    e.loaded = e.present = 1;
    e.raw[0] = tlbhi;
    e.raw[1] = tlblo;
    const uint32_t phys = tlblo & 0xFFFFF000u;
    e.phys_start = at(phys, logical_generic);
    e.phys_end = at(phys + 4095, logical_generic);
    // Placeholder for an entry that is invalid or whose VSID is in no segment register: its
    // logical range is all ones and `valid` stays 0, while the physical page is still filled in.
    e.log_start = e.log_end = at(0xFFFFFFFFu, logical_generic);
    if (!(tlbhi >> 31)) return true;
    const uint32_t vsid = (tlbhi >> 7) & 0xFFFFFF;
    int seg = -1;
    // Finds the segment by searching the registers for the VSID, skipping those with the top bit
    // set. If several segments share a VSID, the lowest one is reported.
    for (int i = 0; i < 16 && seg < 0; ++i)
        if (!(sr[i] >> 31) && (sr[i] & 0xFFFFFF) == vsid) seg = i;
    if (seg < 0) return true;
    // The segment gives the top four bits, tlbhi the next six, and the set number and tlblo the
    // rest. With 64 entries, segment 3, tlbhi bits 0x01, set 2 and tlblo bits 0x080 give
    // 0x30000000 + 0x400000 + 0x2000 + 0x20000 = 0x30422000.
    uint32_t start = uint32_t(seg) << 28 | (tlbhi & 0x3F) << 22 | (set & 0x1F) << 12;
    start |= count == 64 ? (tlblo & 0xF80) << 10 : (tlblo & 0x780) << 11;
    // 0x10000000 is the segment's no-execute bit, so its pages are shown in the data class. The
    // physical range takes the same class below.
    const uint32_t cls = (sr[seg] & 0x10000000u) ? class_data : logical_generic;
    e.valid = 1;
    e.log_start = at(start, cls);
    e.log_end = at(start + 4095, cls);
    e.phys_start.mode = e.phys_end.mode = cls;
    return true;
}

tlb_entry_image tlb_decode_4xx(const uint32_t w[4], bool is_440) {
    tlb_entry_image e;
    e.loaded = e.present = 1;
    std::copy(w, w + 4, e.raw);
    e.tid = w[0] & 0xFF;
    e.global = e.tid == 0;
    uint64_t size;
    uint32_t high = 0, log, phys;
    // The 440 and the 403/405 keep size, valid bit and address space in different places of the
    // tag. The 440 has a four-bit size code and upper physical bits; the 403/405 code has three
    // bits, so its largest page is 16 MB (code 7).
    if (is_440) {
        size = power_size((w[1] >> 4) & 0xF);
        log = w[1] & 0xFFFFFC00u;
        phys = w[3] & 0xFFFFFC00u;
        high = w[3] & 0xF;
        e.valid = (w[1] & 0x200) != 0;
        e.ts = (w[1] & 0x100) != 0;
    } else {
        size = power_size((w[1] >> 7) & 7);
        log = w[1] & 0xFFFFFC00u;
        phys = w[3] & 0xFFFFFC00u;
        e.valid = (w[1] & 0x40) != 0;
    }
    e.log_start = at(log, logical_generic);
    e.log_end = at(last_of(log, size), logical_generic);
    e.phys_start = at(phys, physical_generic | high);
    e.phys_end = at(last_of(phys, size), physical_generic | high);
    return e;
}

// The size code is in bits 9 to 11 of an instruction CAM word and bits 5 to 7 of a data one. Codes
// other than 1, 3 and 7 count as 4 KB, so the result is a power of two, which tlb_decode_8xx
// relies on for its masks.
uint32_t tlb_8xx_page_size(uint32_t cam, bool instruction) {
    switch (instruction ? (cam >> 9) & 7 : (cam >> 5) & 7) {
    case 1: return 16 * 1024;
    case 3: return 512 * 1024;
    case 7: return 8 * 1024 * 1024;
    default: return 4096;
    }
}

// One set bit of the four is enough to make the entry valid.
bool tlb_8xx_valid(uint32_t cam, bool instruction) { return (cam & (instruction ? 0x0Fu : 0xF00u)) != 0; }

tlb_entry_image tlb_decode_8xx(uint32_t cam, uint32_t ram0, uint32_t ram1, bool instruction) {
    tlb_entry_image e;
    const uint32_t size = tlb_8xx_page_size(cam, instruction);
    const uint32_t cls = instruction ? class_program : class_data;
    e.loaded = e.present = 1;
    e.valid = tlb_8xx_valid(cam, instruction);
    // Both addresses are cut to the page size, since address bits below it carry no meaning for a
    // large page. With 16 KB pages 0x00345000 becomes 0x00344000.
    const uint32_t log = cam & 0xFFFFF000u & ~(size - 1), phys = ram0 & 0xFFFFF000u & ~(size - 1);
    e.log_start = at(log, cls);
    e.log_end = at(last_of(log, size), cls);
    e.phys_start = at(phys, cls | class_absolute);
    e.phys_end = at(last_of(phys, size), cls | class_absolute);
    e.raw[0] = cam;
    e.raw[1] = ram0;
    e.raw[2] = ram1;
    return e;
}

// The caller sets t.number and t.count beforehand. An unsupported family or count, or a failed
// segment register read, returns before the entries are touched; t.loaded is set only once every
// entry has been decoded.
int mmu_tlb_read(const mmu_reader& r, mmu_family f, tlb_descriptor& t, bool extended_physical) {
    uint32_t size;
    htab_context hc;
    if (f == mfam_e500) {
        size = 16;
    } else if (f == mfam_603) {
        size = 8;
        if (t.count != 64 && t.count != 128) return emu_err_not_implemented;
        // The 603e-type entries hold VSIDs, so the segment registers are needed before any entry
        // can be given a logical address.
        const int rc = htab_context_read(r, hc);
        if (rc != link_result_done) return rc;
    } else {
        return emu_err_not_implemented;
    }
    t.entries.resize(t.count);
    // Clears the flags before the read, so that after a failed one no old entry passes for a
    // loaded or valid one. The other fields keep their old contents.
    for (tlb_entry_image& e : t.entries) e.loaded = e.valid = 0;
    std::vector<uint8_t> bytes(size_t(t.count) * size);
    if (t.count) {
        const int rc = r.read(r.owner, at(0, tlb_class_base + t.number), bytes.data(), uint32_t(bytes.size()), 4);
        if (rc != link_result_done) return rc;
    }
    for (uint32_t i = 0; i < t.count; ++i) {
        const uint8_t* p = bytes.data() + size_t(i) * size;
        if (f == mfam_e500) {
            const uint32_t w[4] = {mmu_word(r, p), mmu_word(r, p + 4), mmu_word(r, p + 8), mmu_word(r, p + 12)};
            t.entries[i] = tlb_decode_booke(w, extended_physical);
        } else {
            // Two neighbouring entries are the two ways of one set, so entries 6 and 7 both belong
            // to set 3.
            tlb_decode_603(mmu_word(r, p), mmu_word(r, p + 4), i / 2, t.count, hc.sr, &t.entries[i]);
        }
    }
    t.loaded = 1;
    return link_result_done;
}

std::string tlb_flags_booke(const tlb_entry_image& e) {
    const uint32_t m1 = e.raw[0], m2 = e.raw[1], m3 = e.raw[2];
    return std::string("IPROT:") + bit(m1, 0x40000000u) + " SHAREN:" + bit(m2, 0x200) + " X:" + bit(m2, 0x40) +
           bit(m2, 0x20) + " " + flag("W", m2, 0x10) + flag("I", m2, 0x8) + flag("M", m2, 0x4) +
           flag("G", m2, 0x2) + flag("E", m2, 0x1) + " U:" + bit(m3, 0x200) + bit(m3, 0x100) + bit(m3, 0x80) +
           bit(m3, 0x40) + " UXWR:" + bit(m3, 0x20) + bit(m3, 0x8) + bit(m3, 0x2) + " SXWR:" + bit(m3, 0x10) +
           bit(m3, 0x4) + bit(m3, 0x1) + " ";
}

std::string tlb_flags_603(const tlb_entry_image& e) {
    const uint32_t lo = e.raw[1];
    return std::string(" C:") + bit(lo, 0x40) + " WIMG:" + bit(lo, 0x20) + bit(lo, 0x10) + bit(lo, 0x8) +
           bit(lo, 0x4) + " PP:" + bit(lo, 0x2) + bit(lo, 0x1);
}

std::string tlb_flags_440(const uint32_t w[4]) {
    const uint32_t w2 = w[2];
    return "ERPN:" + hex(w[3] & 0xF, 1) + " U:" + bit(w2, 0x8000) + bit(w2, 0x4000) + bit(w2, 0x2000) +
           bit(w2, 0x1000) + " " + flag("W", w2, 0x800) + flag("I", w2, 0x400) + flag("M", w2, 0x200) +
           flag("G", w2, 0x100) + flag("E", w2, 0x80) + "UXWR:" + bit(w2, 0x20) + bit(w2, 0x10) + bit(w2, 0x8) +
           " SXWR:" + bit(w2, 0x4) + bit(w2, 0x2) + bit(w2, 0x1);
}

// Takes the flags from the tag and TLBLO words. ZSEL is four bits wide but printed with two
// digits: TLBLO bits 0x0A0 give "0A".
std::string tlb_flags_40x(const uint32_t w[4]) {
    const uint32_t tag = w[1], lo = w[3];
    return flag("E", tag, 0x20) + flag("U0", tag, 0x10) + flag("EX", lo, 0x200) + flag("WR", lo, 0x100) +
           flag("W", lo, 0x8) + flag("I", lo, 0x4) + flag("M", lo, 0x2) + flag("G", lo, 0x1) + "ZSEL:" +
           hex((lo >> 4) & 0xF, 2);
}

std::string tlb_flags_8xx(uint32_t cam, uint32_t ram0, uint32_t ram1, bool instruction) {
    // The access group is held inverted in RAM0, so the XOR with 0xF restores it: a stored 0xF
    // prints as 00. The fields sit at different bits for the instruction and the data TLB.
    if (instruction)
        return flag("CI", ram0, 0x100) + flag("G", ram1, 0x1) + flag("SH", cam, 0x10) + "    ASID:" +
               hex((cam >> 5) & 0xF, 2) + " APG: " + hex(((ram0 >> 4) & 0xF) ^ 0xF, 2);
    return flag("CI", ram0, 0x4) + flag("G", ram0, 0x10) + flag("WT", ram0, 0x8) + flag("C", ram1, 0x4000) +
           "ASID:" + hex(cam & 0xF, 2) + " APG: " + hex(((ram0 >> 5) & 0xF) ^ 0xF, 2);
}

// --- hashed page table and BATs -------------------------------------------------------------

void htab_context_set(htab_context& c, uint32_t sdr1, const uint32_t sr[16]) {
    // The low nine bits of SDR1 widen the hash above its minimum of ten bits. Mask 0 gives 1024
    // groups of 64 bytes, 64 KB; mask 1 gives 128 KB and hash mask 0x7FF; 0x1FF gives 32 MB.
    // `copy` is left alone, so a caller holding one must renew it when the table changes.
    const uint32_t mask = sdr1 & 0x1FF;
    c.base = sdr1 & 0xFFFF0000u;
    c.size = ((mask << 10) + 1024) << 6;
    c.hash_mask = (mask << 10) | 0x3FF;
    std::copy(sr, sr + 16, c.sr);
    c.found = false;
    c.attributes = 0;
}

// SDR1 is SPR 25, addressed at its number times 4; the sixteen segment registers follow as one
// 64-byte read. The context is changed only after both reads have succeeded.
int htab_context_read(const mmu_reader& r, htab_context& c) {
    uint8_t b[64];
    int rc = r.read(r.owner, at(25 * 4, mmu_spr_class), b, 4, 4);
    if (rc != link_result_done) return rc;
    const uint32_t sdr1 = mmu_word(r, b);
    rc = r.read(r.owner, at(0x3048, mmu_spr_class), b, 64, 4);
    if (rc != link_result_done) return rc;
    uint32_t sr[16];
    for (int i = 0; i < 16; ++i) sr[i] = mmu_word(r, b + 4 * i);
    htab_context_set(c, sdr1, sr);
    return link_result_done;
}

// Returns 0 for a miss as well as a hit, so callers have to test c.found; *physical is written
// only on a hit and holds the page start without the offset. A group that can't be read, or that
// lies beyond the end of the copy, gives -1.
int htab_lookup(const mmu_reader& r, uint32_t table_class, uint32_t logical, uint32_t* physical, htab_context& c) {
    const uint32_t vsid = c.sr[logical >> 28] & 0xFFFFFF;
    const uint32_t page = (logical >> 12) & 0xFFFF, api = page >> 10;
    // For logical 0x30422000 with VSID 5 in segment 3, the page is 0x0422 and api is 1. With hash
    // mask 0x3FF the primary hash is 0x027, so the group is read at base + 0x9C0; the secondary
    // hash is its complement within the mask, 0x3D8.
    const uint32_t primary = (page ^ vsid) & c.hash_mask;
    c.found = false;
    c.attributes = 0;
    for (uint32_t h = 0; h < 2; ++h) {
        const uint32_t hash = h ? (c.hash_mask & ~primary) : primary;
        uint8_t group[64];
        const uint8_t* g = group;
        if (!c.copy.empty()) {
            const size_t off = size_t(hash) * 64;
            if (off + 64 > c.copy.size()) return -1;
            g = c.copy.data() + off;
        } else if (r.read(r.owner, at(c.base + hash * 64, table_class), group, 64, 8) != link_result_done) {
            return -1;
        }
        // Valid bit, VSID, hash number and page index are tested in one compare. VSID 5 and api 1
        // want 0x80000281 in the primary group and 0x800002C1 in the secondary one.
        const uint32_t want = 0x80000000u | vsid << 7 | h << 6 | api;
        for (int i = 0; i < 8; ++i) {
            const uint32_t w0 = mmu_word(r, g + 8 * i), w1 = mmu_word(r, g + 8 * i + 4);
            // An all-zero first word ends the search of this group only; the secondary group is
            // still tried.
            if (w0 == 0) break;
            if (w0 != want) continue;
            *physical = w1 & 0xFFFFF000u;
            c.attributes = w1 & 0xFFF;
            c.found = true;
            return 0;
        }
    }
    return 0;
}

std::string htab_flags(uint32_t a) {
    return flag("R", a, 0x100) + flag("C", a, 0x80) + flag("W", a, 0x40) + flag("I", a, 0x20) + flag("M", a, 0x10) +
           flag("G", a, 0x8) + "PP:" + bit(a, 0x2) + bit(a, 0x1);
}

std::vector<bat_block> bat_decode(const uint32_t w[16]) {
    std::vector<bat_block> out;
    for (int i = 0; i < 8; ++i) {
        const uint32_t u = w[2 * i], l = w[2 * i + 1];
        // The two low bits enable the block for supervisor and user mode; with neither set it maps
        // nothing and is left out.
        if (!(u & 3)) continue;
        // The length field counts 128 KB units less one: 0 is 128 KB, 7 is 1 MB and 0x7FF is 256
        // MB.
        const uint32_t size = (((u >> 2) & 0x7FF) + 1) << 17;
        out.push_back({i < 4, u & 0xFFFE0000u, l & 0xFFFE0000u, size});
    }
    return out;
}

// --- page-table walks ----------------------------------------------------------------------

uint32_t pt_pointer(int format, uint32_t p) {
    // The Linux formats ptf_linux and ptf_linuxext lose the top two bits, so 0xC0123000 becomes
    // 0x00123000, and ptf_lynxos loses the top four. Other formats, ptf_linux26 among them,
    // already hold the offset to use.
    switch (format) {
    case ptf_linux:
    case ptf_linuxext: return p & 0x3FFFFFFFu;
    case ptf_lynxos: return p & 0x0FFFFFFFu;
    default: return p;
    }
}

void walk_context_init(walk_context& w, int format, uint32_t table, uint32_t table_class, uint32_t page_size,
                       uint32_t block_size) {
    // Sets the table and empties both block caches; block_size must be a power of two, as
    // cached_word masks with it. The slot restriction, core flags, present mask and page list are
    // not reset, so a reused context keeps them.
    w.format = format;
    w.table = table;
    w.table_class = table_class;
    // The operating systems' formats index 4 KB pages.
    w.page_size = format == ptf_std ? page_size : 4096;
    for (pt_block_cache& b : w.level) {
        b.address = 0xFFFFFFFFu;
        b.size = block_size;
        b.words.assign(block_size / 4, 0);
    }
}

namespace {

// Keeps one block per level, so that walking neighbouring addresses doesn't read the target for
// each entry. With 4096-byte blocks, address 0x00123404 is word 0x101 of block 0x00123000. A
// cached block is not read again while it matches, so a table changed on the target shows only
// after walk_context_init.
int cached_word(const mmu_reader& r, walk_context& w, int level, uint32_t address, uint32_t* out) {
    pt_block_cache& b = w.level[level];
    const uint32_t block = address & ~(b.size - 1);
    if (b.address != block) {
        std::vector<uint8_t> bytes(b.size);
        // Marks the block empty until the new words are in, so after a failed read the next call
        // tries the target again. The marker can't match a real block, whose address is aligned.
        b.address = 0xFFFFFFFFu;
        const int rc = r.read(r.owner, at(block, w.table_class), bytes.data(), b.size, 4);
        if (rc != link_result_done) return rc;
        for (uint32_t i = 0; i < b.size / 4; ++i) b.words[i] = mmu_word(r, bytes.data() + 4 * i);
        b.address = block;
    }
    *out = b.words[(address >> 2) & (b.size / 4 - 1)];
    return link_result_done;
}

}  // namespace

void walk_context_list_pages(walk_context& w, std::vector<std::pair<uint32_t, uint32_t>> pages) {
    // Uses the context's page size, so walk_context_init must come first. The sort has to be
    // stable: lower_bound in walk_address lands on the first pair of a page, and that must be the
    // first one the caller gave.
    for (auto& e : pages) e.first &= ~(w.page_size - 1);
    std::stable_sort(pages.begin(), pages.end(),
                     [](const std::pair<uint32_t, uint32_t>& x, const std::pair<uint32_t, uint32_t>& y) {
                         return x.first < y.first;
                     });
    w.space_pages = std::move(pages);
    w.listed_pages = true;
}

int walk_address(const mmu_reader& r, walk_context& w, uint32_t a) {
    const bool wide = (w.format & ptf_wide_entries) != 0;
    const uint32_t entries = wide ? 512 : 1024;
    // The results are cleared up front, so each early return below means "not mapped" unless it
    // sets `found` itself.
    w.found = false;
    w.physical = 0;
    w.physical_class = physical_generic;
    w.flags = 0;
    w.trail[0] = w.trail[1] = pt_trail_step{};
    // Starts as the span of one level-1 slot: 4 MB for 1024 pages of 4 KB, 2 MB with wide entries,
    // 1 MB with 1 KB pages. A level-2 hit narrows it to page_size, and the page list does so
    // whether or not it holds the page.
    w.stretch = entries * w.page_size;
    if (w.listed_pages) {
        w.stretch = w.page_size;
        // The list is sorted by logical page (walk_context_list_pages).
        const uint32_t page = a & ~(w.page_size - 1);
        const auto at = std::lower_bound(w.space_pages.begin(), w.space_pages.end(), page,
                                         [](const std::pair<uint32_t, uint32_t>& e, uint32_t key) { return e.first < key; });
        if (at != w.space_pages.end() && at->first == page) {
            w.found = true;
            w.physical = (at->second & ~(w.page_size - 1)) | (a & (w.page_size - 1));
        }
        return link_result_done;
    }
    const bool small = w.format == ptf_std && w.page_size == 1024;
    // Address 0x00C03456 gives level-1 index 3 and level-2 index 3 with ordinary 4 KB pages, 6 and
    // 3 with wide entries, and 0xC and 0xD with 1 KB pages.
    const uint32_t i1 = wide ? a >> 21 : small ? a >> 20 : a >> 22;
    const uint32_t i2 = wide ? (a >> 12) & 0x1FF : small ? (a >> 10) & 0x3FF : (a >> 12) & 0x3FF;
    uint32_t l1 = 0, l1_attributes = 0, table = 0;
    if (w.level1_only >= 0) {
        // `table` is here the level-2 table of this one slot, so addresses in other slots are
        // unmapped without a read. No level-1 word is read: l1 stays 0 and the trail has no first
        // step.
        if (i1 != uint32_t(w.level1_only)) return link_result_done;
        table = w.table;
    } else {
        const uint32_t at1 = w.table + i1 * 4;
        const int rc = cached_word(r, w, 0, at1, &l1);
        if (rc != link_result_done) return rc;
        w.trail[0] = {w.table, int32_t(i1), l1};
        switch (w.format) {
        case ptf_std:
            l1_attributes = l1 & 0xFFF;
            if (!(l1 & 1)) {
                // The attributes of an invalid level-1 entry are kept, so the flags column can
                // still show them.
                w.flags = l1_attributes << 16;
                return link_result_done;
            }
            table = l1 & 0xFFFFF000u;
            break;
        case ptf_lynxos:
            if (l1 == 0) return link_result_done;
            table = pt_pointer(w.format, l1) & ~3u;
            break;
        default:
            // On the 4xx a level-1 entry with low bits set is either a table pointer, marked by
            // 0x400 and used without pt_pointer, or a large page that ends the walk here.
            if (w.is_4xx && (l1 & 0xFFF)) {
                if (l1 & 0x400) {
                    table = l1 & 0xFFFFF000u;
                    break;
                }
                // All three bits of 0xE0 mean a 16 MB page, anything else 4 MB. Entry 0x010000E0
                // maps 0xD0123456 to 0x01123456.
                const uint32_t keep = (l1 & 0xE0) == 0xE0 ? 0xFFFFFFu : 0x3FFFFFu;
                w.found = true;
                w.physical = (l1 & ~keep) | (a & keep);
                w.flags = 0x10000;
                return link_result_done;
            }
            if ((l1 & 0xFFFFF000u) == 0) return link_result_done;
            table = pt_pointer(w.format, l1 & 0xFFFFF000u);
            break;
        }
    }
    uint32_t l2 = 0;
    // Wide entries take 8 bytes and only their second word is used, so index 3 is read at table +
    // 0x1C.
    const uint32_t at2 = wide ? table + i2 * 8 + 4 : table + i2 * 4;
    const int rc = cached_word(r, w, 1, at2, &l2);
    if (rc != link_result_done) return rc;
    w.trail[1] = {table, int32_t(i2), l2};
    w.flags = l1_attributes << 16 | (l2 & 0xFFF);
    bool present;
    switch (w.format) {
    case ptf_std: {
        present = (l2 & 1) != 0;
        const uint32_t kind = l2 & 0xE00;
        // On the MPC8xx with 4 KB pages, these three values of the 0xE00 field count as not mapped
        // even though the valid bit is set.
        if (w.is_8xx && w.page_size == 4096 && (kind == 0x200 || kind == 0xA00 || kind == 0xE00)) present = false;
        break;
    }
    case ptf_lynxos: present = (l2 & 0x200) != 0; break;
    default: present = (l2 & 0xFFF & w.present_mask) != 0; break;
    }
    if (!present) return link_result_done;
    uint32_t page = w.page_size;
    if (w.format == ptf_std) {
        const uint32_t ps = (l1 >> 2) & 3;
        // Level 1 decides first (1 is 512 KB, 3 is 8 MB), then bit 0x8 of the level-2 entry
        // selects 16 KB. The page size sets how many low bits come from the logical address: entry
        // 0x00345009 and address 0x00C02345 give 0x00344000 + 0x2345 = 0x00346345.
        page = ps == 1 ? 512 * 1024 : ps == 3 ? 8 * 1024 * 1024 : (l2 & 8) ? 16 * 1024 : w.page_size;
    }
    w.found = true;
    w.stretch = w.page_size;
    w.physical = (l2 & 0xFFFFF000u & ~(page - 1)) | (a & (page - 1));
    return link_result_done;
}

std::string walk_flags_text(const walk_context& w) {
    const uint32_t f = w.flags, l1 = f >> 16, l2 = f & 0xFFF;
    std::string t;
    if (w.format == ptf_lynxos) {
        // Without a level-2 step no entry was read, and printing zero flags would look like a real
        // one.
        if (w.trail[1].index < 0) return t;
        t = flag("V", f, 0x800) + flag("INHW", f, 0x400) + flag("P", f, 0x200) + flag("R", f, 0x100) +
            flag("C", f, 0x80) + "WIMG:" + bit(f, 0x40) + bit(f, 0x20) + bit(f, 0x10) + bit(f, 0x8) + " " +
            flag("U", f, 0x4) + "PP:" + bit(f, 0x2) + bit(f, 0x1);
        return t;
    }
    // Only the ptf_std and ptf_lynxos formats have a flags text; the others give an empty string.
    if (w.format != ptf_std) return t;
    if (l1) t += hex(l1, 4) + " " + flag("G", l1, 0x10) + "WT:" + bit(l1, 0x2) + "  ";
    if (l2) {
        t += hex(l2, 4) + " P:";
        for (int b = 11; b >= 4; --b) t += bit(l2, 1u << b);
        t += " SPS:" + std::string(bit(l2, 0x8)) + " " + flag("SH", l2, 0x4) + flag("CI", l2, 0x2);
    }
    return t;
}

std::string walk_trail_text(const walk_context& w) {
    std::string t;
    // A step is recorded only after its word was read, so index -1 leaves out levels the walk
    // didn't reach. Base 0x10000, index 3 and entry 0x00345001 print as "00010000[0003]=00345001
    // ".
    for (const pt_trail_step& s : w.trail)
        if (s.index >= 0) t += hex(s.base, 8) + "[" + hex(uint32_t(s.index), 4) + "]=" + hex(s.entry, 8) + " ";
    return t;
}

}  // namespace ksx
