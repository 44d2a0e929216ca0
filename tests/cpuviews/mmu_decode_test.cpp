// TLB entry decoding per core, the hashed page table lookup, the BATs and
// the page-table walks, over a small memory of our own that holds the
// tables the way an operating system lays them out.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/bytes.h"
#include "cpuviews/mmu_decode.h"
#include "debug/emu_errors.h"
#include "debug/link_request.h"

namespace ksx::test {
namespace {

// Sparse big-endian memory per class; reads of unwritten bytes give 0,
// reads at or above `fail_from` fail with a bus error. Counts reads.
struct fake_memory {
    std::map<std::pair<uint32_t, uint32_t>, uint8_t> bytes;
    uint32_t fail_from = 0xFFFFFFFFu;
    int reads = 0;
    void word(uint32_t cls, uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[{cls, a + uint32_t(i)}] = uint8_t(v >> (24 - 8 * i));
    }
    mmu_reader reader() {
        return {this,
                [](void* o, const address_value& a, uint8_t* out, uint32_t n, int) {
                    auto* m = static_cast<fake_memory*>(o);
                    ++m->reads;
                    if (a.offset >= m->fail_from) return int(emu_err_bus_error);
                    for (uint32_t i = 0; i < n; ++i) {
                        auto it = m->bytes.find({a.mode, a.offset + i});
                        out[i] = it == m->bytes.end() ? 0 : it->second;
                    }
                    return int(link_result_done);
                },
                false};
    }
};

constexpr uint32_t phys = 0x40000000u;  // the class the walks read tables in

TEST(mmu_decode, BookeEntries) {
    const struct {
        uint32_t mas1, mas2, mas3;
        uint32_t log_end, phys_start;
        bool valid;
    } cases[] = {
        {0x80000100u, 0x10000000u, 0x00200000u, 0x10000FFFu, 0x00200000u, true},  // TSIZE 1: 4 KB
        {0x80000500u, 0x20000000u, 0x00300000u, 0x200FFFFFu, 0x00300000u, true},  // TSIZE 5: 1 MB
        {0x00000100u, 0x30000000u, 0x00400000u, 0x30000FFFu, 0x00400000u, false},
        {0x80000F00u, 0xF0000000u, 0x00000000u, 0xFFFFFFFFu, 0x00000000u, true},  // held at the space's end
    };
    for (const auto& c : cases) {
        const uint32_t w[4] = {c.mas1, c.mas2, c.mas3, 0x5};
        const tlb_entry_image e = tlb_decode_booke(w, false);
        EXPECT_EQ(e.valid, c.valid);
        EXPECT_EQ(e.log_end.offset, c.log_end);
        EXPECT_EQ(e.phys_start.offset, c.phys_start);
        EXPECT_EQ(e.phys_start.mode, 0x7F100000u);
    }
    const uint32_t w[4] = {0xC0071100u, 0x1000001Fu, 0x0020003Fu, 0x5};
    const tlb_entry_image e = tlb_decode_booke(w, true);
    EXPECT_EQ(e.tid, 7u);
    EXPECT_EQ(e.ts, 1);
    EXPECT_EQ(e.cache_bits, 0x18);
    EXPECT_EQ(e.phys_start.mode, 0x7F100005u);  // MAS7 with extended physical addressing
    EXPECT_EQ(tlb_flags_booke(e), "IPROT:1 SHAREN:0 X:00 W:1 I:1 M:1 G:1 E:1  U:0000 UXWR:111 SXWR:111 ");
}

TEST(mmu_decode, E500TlbReadsOnceInTheTlbClass) {
    fake_memory mem;
    const uint32_t cls = tlb_class_base + tlb_tlb1;
    mem.word(cls, 16 * 3, 0x80000300u);
    mem.word(cls, 16 * 3 + 4, 0xFFF00000u);
    mem.word(cls, 16 * 3 + 8, 0x00100000u);
    tlb_descriptor t;
    t.number = tlb_tlb1;
    t.count = 16;
    ASSERT_EQ(mmu_tlb_read(mem.reader(), mfam_e500, t, false), link_result_done);
    EXPECT_EQ(mem.reads, 1);
    EXPECT_TRUE(t.loaded);
    EXPECT_TRUE(t.entries[3].valid);
    EXPECT_EQ(t.entries[3].log_start.offset, 0xFFF00000u);
    EXPECT_EQ(t.entries[3].log_end.offset, 0xFFF0FFFFu);
    EXPECT_FALSE(t.entries[2].valid);
    // Other families are not read.
    EXPECT_EQ(mmu_tlb_read(mem.reader(), mfam_8xx, t, false), emu_err_not_implemented);
}

TEST(mmu_decode, Classic603TlbNeedsAMatchingSegment) {
    uint32_t sr[16] = {};
    for (int i = 0; i < 16; ++i) sr[i] = 0x100u + uint32_t(i);
    sr[3] |= 0x10000000u;  // N bit: data class
    tlb_entry_image e;
    // tlbhi: V, VSID 0x103, API 0x05; set 7; tlblo with EA bits.
    const uint32_t hi = 0x80000000u | 0x103u << 7 | 0x05u;
    ASSERT_TRUE(tlb_decode_603(hi, 0x00ABC000u | 0x180u, 7, 64, sr, &e));
    EXPECT_TRUE(e.valid);
    EXPECT_EQ(e.log_start.offset, 3u << 28 | 0x05u << 22 | 7u << 12 | (0x180u << 10));
    EXPECT_EQ(e.log_start.mode, 0x21100000u);
    EXPECT_EQ(e.phys_start.offset, 0x00ABC000u);
    // No segment register with that VSID: not valid, no addresses.
    ASSERT_TRUE(tlb_decode_603(0x80000000u | 0x999u << 7, 0x1000, 0, 64, sr, &e));
    EXPECT_FALSE(e.valid);
    // Only 64- and 128-entry TLBs are known.
    EXPECT_FALSE(tlb_decode_603(hi, 0, 0, 96, sr, &e));
    fake_memory mem;
    tlb_descriptor t;
    t.number = tlb_dtlb;
    t.count = 96;
    EXPECT_EQ(mmu_tlb_read(mem.reader(), mfam_603, t, false), emu_err_not_implemented);
}

TEST(mmu_decode, FourXxAndMpc8xxEntries) {
    // 440: TID word, word 0, word 2, word 1.
    const uint32_t w440[4] = {0x12, 0x10000000u | 0x200 | 0x100 | 3u << 4, 0x0000003Fu, 0x00400000u | 0x2};
    const tlb_entry_image a = tlb_decode_4xx(w440, true);
    EXPECT_TRUE(a.valid);
    EXPECT_EQ(a.ts, 1);
    EXPECT_EQ(a.tid, 0x12u);
    EXPECT_EQ(a.log_end.offset, 0x1000FFFFu);  // SIZE 3: 64 KB
    EXPECT_EQ(a.phys_start.mode, 0x7F100002u);  // ERPN
    // 403/405: TID, tag, unused, TLBLO.
    const uint32_t w405[4] = {0, 0x20000000u | 0x40 | 1u << 7, 0, 0x00800000u};
    const tlb_entry_image b = tlb_decode_4xx(w405, false);
    EXPECT_TRUE(b.valid);
    EXPECT_EQ(b.log_end.offset, 0x20000FFFu);  // SIZE 1: 4 KB
    // MPC8xx data entry with page-size code 3: 512 KB, aligned down.
    const tlb_entry_image c = tlb_decode_8xx(0x00123000u | 3u << 5 | 0x100, 0x00456000u, 0, false);
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(c.log_start.offset, 0x00100000u);
    EXPECT_EQ(c.log_end.offset, 0x0017FFFFu);
    EXPECT_EQ(c.phys_start.offset, 0x00400000u);
    EXPECT_EQ(c.log_start.mode, 0x21100000u);
    EXPECT_EQ(c.phys_start.mode, 0x61100000u);
    EXPECT_FALSE(tlb_8xx_valid(0x00123000u, false));
    EXPECT_EQ(tlb_8xx_page_size(7u << 9, true), 8u * 1024 * 1024);
}

// A hashed page table of 64 KB at 0x100000 with one PTE in a primary and
// one in a secondary group.
struct htab_fixture {
    fake_memory mem;
    htab_context c;
    uint32_t sr[16] = {};
    htab_fixture() {
        for (int i = 0; i < 16; ++i) sr[i] = 0x500u + uint32_t(i);
        htab_context_set(c, 0x00100000u, sr);  // HTABMASK 0
    }
    void pte(uint32_t ea, uint32_t rpn, uint32_t attrs, bool secondary, int slot = 0) {
        const uint32_t vsid = sr[ea >> 28] & 0xFFFFFF, page = (ea >> 12) & 0xFFFF;
        const uint32_t primary = (page ^ vsid) & c.hash_mask;
        const uint32_t hash = secondary ? (c.hash_mask & ~primary) : primary;
        const uint32_t at = c.base + hash * 64 + uint32_t(slot) * 8;
        mem.word(phys, at, 0x80000000u | vsid << 7 | (secondary ? 0x40u : 0) | (page >> 10));
        mem.word(phys, at + 4, rpn | attrs);
    }
};

TEST(mmu_decode, HashedPageTableLookup) {
    htab_fixture f;
    EXPECT_EQ(f.c.size, 0x10000u);
    EXPECT_EQ(f.c.hash_mask, 0x3FFu);
    f.pte(0x10002000u, 0x00777000u, 0x192, false, 1);
    // The word before it in the same group is not 0: filler that does not match.
    {
        const uint32_t vsid = f.sr[1] & 0xFFFFFF, page = 0x0002;
        const uint32_t hash = (page ^ vsid) & f.c.hash_mask;
        f.mem.word(phys, f.c.base + hash * 64, 0x80000000u | 0x123u << 7);
    }
    f.pte(0x20005000u, 0x00888000u, 0x2, true);
    uint32_t p = 0;
    const mmu_reader r = f.mem.reader();
    ASSERT_EQ(htab_lookup(r, phys, 0x10002ABCu, &p, f.c), 0);
    EXPECT_TRUE(f.c.found);
    EXPECT_EQ(p, 0x00777000u);
    EXPECT_EQ(f.c.attributes, 0x192u);
    EXPECT_EQ(htab_flags(f.c.attributes), "R:1 C:1 W:0 I:0 M:1 G:0 PP:10");
    ASSERT_EQ(htab_lookup(r, phys, 0x20005000u, &p, f.c), 0);
    EXPECT_TRUE(f.c.found);  // through the secondary hash
    EXPECT_EQ(p, 0x00888000u);
    ASSERT_EQ(htab_lookup(r, phys, 0x30000000u, &p, f.c), 0);
    EXPECT_FALSE(f.c.found);
    // A group whose first word is 0 is not searched further.
    htab_fixture g;
    g.pte(0x10002000u, 0x00777000u, 0, false, 1);
    {
        const uint32_t vsid = g.sr[1] & 0xFFFFFF;
        const uint32_t hash = (0x0002u ^ vsid) & g.c.hash_mask;
        g.mem.word(phys, g.c.base + hash * 64, 0);
    }
    ASSERT_EQ(htab_lookup(g.mem.reader(), phys, 0x10002000u, &p, g.c), 0);
    EXPECT_FALSE(g.c.found);
    g.mem.fail_from = 0;
    EXPECT_EQ(htab_lookup(g.mem.reader(), phys, 0x10002000u, &p, g.c), -1);
}

TEST(mmu_decode, Bats) {
    uint32_t w[16] = {};
    w[0] = 0x00000000u | 0x7FFu << 2 | 2;  // IBAT0: 256 MB, Vs
    w[1] = 0x00000000u;
    w[10] = 0xF0000000u | 0x00u << 2 | 1;  // DBAT1: 128 KB, Vp
    w[11] = 0x80000000u;
    w[12] = 0x12340000u;  // DBAT2: Vs and Vp clear
    const std::vector<bat_block> b = bat_decode(w);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_TRUE(b[0].instruction);
    EXPECT_EQ(b[0].size, 0x10000000u);
    EXPECT_FALSE(b[1].instruction);
    EXPECT_EQ(b[1].log_start, 0xF0000000u);
    EXPECT_EQ(b[1].phys_start, 0x80000000u);
    EXPECT_EQ(b[1].size, 0x20000u);
}

// A Linux-style two-level table: the level-1 table at physical 0x10000, a
// level-2 table at 0x11000 pointed to by a kernel virtual address.
TEST(mmu_decode, LinuxWalk) {
    fake_memory mem;
    const uint32_t pgd = 0x10000, pte = 0x11000;
    mem.word(phys, pgd + (0x10000000u >> 22) * 4, 0xC0000000u | pte);
    mem.word(phys, pte + ((0x10003000u >> 12) & 0x3FF) * 4, 0x00456000u | 0x1);
    mem.word(phys, pte + ((0x10004000u >> 12) & 0x3FF) * 4, 0x00457000u);  // not present
    walk_context w;
    walk_context_init(w, ptf_linux, pgd, phys, 4096, 4096);
    const mmu_reader r = mem.reader();
    ASSERT_EQ(walk_address(r, w, 0x10003ABCu), link_result_done);
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.physical, 0x00456ABCu);
    EXPECT_EQ(w.stretch, 4096u);
    EXPECT_EQ(walk_trail_text(w), "00010000[0040]=C0011000 00011000[0003]=00456001 ");
    ASSERT_EQ(walk_address(r, w, 0x10004000u), link_result_done);
    EXPECT_FALSE(w.found);
    // A level-1 entry of 0: the whole 4 MB slot is unmapped.
    ASSERT_EQ(walk_address(r, w, 0x20000000u), link_result_done);
    EXPECT_FALSE(w.found);
    EXPECT_EQ(w.stretch, 1024u * 4096);
    // The block caches: a second walk in the same blocks reads nothing new.
    const int reads = mem.reads;
    ASSERT_EQ(walk_address(r, w, 0x10003000u), link_result_done);
    EXPECT_EQ(mem.reads, reads);
    // A level-1 restriction walks the given level-2 table alone.
    walk_context only;
    walk_context_init(only, ptf_linux, pte, phys, 4096, 256);
    only.level1_only = 0x40;
    ASSERT_EQ(walk_address(r, only, 0x10003000u), link_result_done);
    EXPECT_TRUE(only.found);
    ASSERT_EQ(walk_address(r, only, 0x20003000u), link_result_done);
    EXPECT_FALSE(only.found);
    // A failing table read is reported.
    mem.fail_from = 0;
    walk_context bad;
    walk_context_init(bad, ptf_linux, pgd, phys, 4096, 64);
    EXPECT_EQ(walk_address(r, bad, 0x10003000u), emu_err_bus_error);
}

TEST(mmu_decode, LinuxExtUsesWideSecondLevelEntries) {
    fake_memory mem;
    const uint32_t pgd = 0x20000, pte = 0x21000;
    mem.word(phys, pgd + (0x10200000u >> 21) * 4, pte);
    const uint32_t i2 = (0x10203000u >> 12) & 0x1FF;
    mem.word(phys, pte + i2 * 8, 0xDEADBEEFu);  // the high word is not used
    mem.word(phys, pte + i2 * 8 + 4, 0x00999000u | 0x1);
    walk_context w;
    walk_context_init(w, ptf_linuxext, pgd, phys, 4096, 4096);
    ASSERT_EQ(walk_address(mem.reader(), w, 0x10203010u), link_result_done);
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.physical, 0x00999010u);
    ASSERT_EQ(walk_address(mem.reader(), w, 0x10204000u), link_result_done);
    EXPECT_FALSE(w.found);
    EXPECT_EQ(w.stretch, 512u * 4096);
}

TEST(mmu_decode, StdWalkWithSmallAndLargePages) {
    fake_memory mem;
    const uint32_t twb = 0x30000;
    // 1 KB pages: level-1 index address >> 20.
    mem.word(phys, twb + (0x00500000u >> 20) * 4, 0x31000u | 0x1);
    mem.word(phys, 0x31000u + ((0x00500C00u >> 10) & 0x3FF) * 4, 0x00ABC000u | 0x1);
    walk_context w;
    walk_context_init(w, ptf_std, twb, phys, 1024, 4096);
    w.is_8xx = true;
    ASSERT_EQ(walk_address(mem.reader(), w, 0x00500C10u), link_result_done);
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.physical, 0x00ABC010u);
    // 4 KB pages, 8 MB level-1 page size (PS 3).
    fake_memory big;
    big.word(phys, twb + (0x00800000u >> 22) * 4, 0x32000u | 0xC | 0x1);
    big.word(phys, 0x32000u + ((0x00812345u >> 12) & 0x3FF) * 4, 0x01000000u | 0x1 | 0xF0);
    walk_context b;
    walk_context_init(b, ptf_std, twb, phys, 4096, 4096);
    b.is_8xx = true;
    ASSERT_EQ(walk_address(big.reader(), b, 0x00812345u), link_result_done);
    EXPECT_TRUE(b.found);
    EXPECT_EQ(b.physical, 0x01012345u);
    EXPECT_EQ(walk_flags_text(b), "000D G:0 WT:0  00F1 P:00001111 SPS:0 SH:0 CI:0 ");
    // An invalid level-1 entry keeps its attributes in the flags.
    fake_memory inv;
    inv.word(phys, twb, 0x12);
    walk_context i;
    walk_context_init(i, ptf_std, twb, phys, 4096, 4096);
    ASSERT_EQ(walk_address(inv.reader(), i, 0x100), link_result_done);
    EXPECT_FALSE(i.found);
    EXPECT_EQ(i.flags, 0x12u << 16);
}

TEST(mmu_decode, LynxOsPresentBitAndPointerRule) {
    EXPECT_EQ(pt_pointer(ptf_lynxos, 0xA0012000u), 0x00012000u);
    EXPECT_EQ(pt_pointer(ptf_linux, 0xC0012000u), 0x00012000u);
    EXPECT_EQ(pt_pointer(ptf_linux26, 0xC0012000u), 0xC0012000u);
    fake_memory mem;
    mem.word(phys, 0x40000, 0xA0041000u);
    mem.word(phys, 0x41000 + 5 * 4, 0x00333000u | 0x200 | 0x800);
    mem.word(phys, 0x41000 + 6 * 4, 0x00334000u | 0x1);  // bit 0x200 clear
    walk_context w;
    walk_context_init(w, ptf_lynxos, 0x40000, phys, 4096, 4096);
    ASSERT_EQ(walk_address(mem.reader(), w, 0x5000), link_result_done);
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.physical, 0x00333000u);
    EXPECT_EQ(walk_flags_text(w), "V:1 INHW:0 P:1 R:0 C:0 WIMG:0000 U:0 PP:00");
    ASSERT_EQ(walk_address(mem.reader(), w, 0x6000), link_result_done);
    EXPECT_FALSE(w.found);
}

TEST(mmu_decode, FourXxLargePages) {
    fake_memory mem;
    mem.word(phys, 0x50000 + (0xC0000000u >> 22) * 4, 0x01000000u | 0xE0 | 0x8);  // 16 MB page
    walk_context w;
    walk_context_init(w, ptf_linux, 0x50000, phys, 4096, 4096);
    w.is_4xx = true;
    w.present_mask = 0x43;
    ASSERT_EQ(walk_address(mem.reader(), w, 0xC0123456u), link_result_done);
    EXPECT_TRUE(w.found);
    EXPECT_EQ(w.physical, 0x01123456u);
    EXPECT_EQ(w.flags, 0x10000u);
}

}  // namespace
}  // namespace ksx::test
