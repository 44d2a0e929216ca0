// The translation table: forward and reverse lookups with their caches,
// stretch lengths, common windows, the physical mask, clean-up, deletion
// and the space-id table.
#include <gtest/gtest.h>

#include <vector>

#include "cpuviews/mmu_table.h"

namespace ksx::test {
namespace {

address_value av(uint32_t offset, uint32_t cls) {
    address_value a{};
    a.offset = offset;
    a.mode = cls;
    return a;
}

constexpr uint32_t C = mmu_class_generic;  // "C:"
constexpr uint32_t D = 0x21100000u;         // a data class with space bits
constexpr uint32_t P = 0x11100000u;         // a program class

void add(mmu_state& m, uint32_t ls, uint32_t le, uint32_t ps, uint32_t lcls = C, uint32_t pcls = C,
         int choice = mchoice_both) {
    mmu_range_add(m, av(ls, lcls), av(le, lcls), av(ps, pcls), av(ps + (le - ls), pcls), choice);
}

struct result {
    address_value p;
    uint32_t length = 0, start = 0;
};

result tr(mmu_state& m, uint32_t offset, uint32_t cls, int mode = 0) {
    result r;
    mmu_translate(m, av(offset, cls), &r.p, &r.length, &r.start, mode);
    return r;
}

TEST(mmu_table, TranslationOffGivesThePhysicalAddressItself) {
    mmu_state m;
    const result r = tr(m, 0x1234, D);
    EXPECT_EQ(r.p.offset, 0x1234u);
    EXPECT_EQ(r.p.mode, D | mmu_class_absolute);
    EXPECT_EQ(r.length, mmu_length_far);  // more than 2 GB to the end of the space
    const result high = tr(m, 0xFFFFF000u, D);
    EXPECT_EQ(high.length, 0x1000u);
}

TEST(mmu_table, TranslatedRangeMapsOffsetsAndCutsTheStretch) {
    mmu_state m;
    m.translation = true;
    add(m, 0xC0000000u, 0xC0FFFFFFu, 0x00000000u);
    add(m, 0x10000000u, 0x10000FFFu, 0x00200000u);
    mmu_index_rebuild(m);
    for (int pass = 0; pass < 2; ++pass) {  // the second answer comes from the cache
        const result r = tr(m, 0xC0001234u, D);
        EXPECT_EQ(r.p.offset, 0x1234u);
        EXPECT_EQ(r.p.mode & mmu_class_absolute, mmu_class_absolute);
        EXPECT_EQ(r.p.mode & mmu_class_space_bits, D & mmu_class_space_bits);  // keeps the data space
        EXPECT_EQ(r.length, 0x01000000u - 0x1234u);
        EXPECT_EQ(r.start, 0xC0000000u);
    }
    // A gap between two ranges is untranslated up to the next range.
    const result gap = tr(m, 0x10001000u, D);
    EXPECT_EQ(gap.p.offset, 0x10001000u);
    EXPECT_EQ(gap.length, 0xC0000000u - 0x10001000u > 0x7FFFFFFFu ? mmu_length_far : 0xC0000000u - 0x10001000u);
    EXPECT_EQ(gap.start, 0x10001000u);
    const result before = tr(m, 0x0FFFFFF0u, D);
    EXPECT_EQ(before.length, 0x10u);
}

TEST(mmu_table, RegisterLikeClassesAreNeverTranslated) {
    mmu_state m;
    m.translation = true;
    add(m, 0, 0xFFFF, 0x100000);
    mmu_index_rebuild(m);
    for (uint32_t cls : {mmu_space_spr, mmu_space_dcr, mmu_space_pmr, mmu_space_dbg, mmu_space_tlb}) {
        const result r = tr(m, 0x100, cls);
        EXPECT_EQ(r.p.offset, 0x100u) << std::hex << cls;
        EXPECT_EQ(r.p.mode, cls | mmu_class_absolute);
    }
}

TEST(mmu_table, ClassMatchingAndEqualStarts) {
    mmu_state m;
    m.translation = true;
    // Two ranges with the same start in explicit spaces (no default bit):
    // a program one and a data one.
    constexpr uint32_t p_only = 0x11000000u, d_only = 0x21000000u;
    add(m, 0x4000, 0x4FFF, 0x10000, p_only, p_only);
    add(m, 0x4000, 0x4FFF, 0x20000, d_only, d_only);
    // A range with the default bit serves every space.
    add(m, 0x6000, 0x6FFF, 0x30000, P, P);
    mmu_index_rebuild(m);
    EXPECT_EQ(tr(m, 0x4010, d_only).p.offset, 0x20010u);
    EXPECT_EQ(tr(m, 0x4010, p_only).p.offset, 0x10010u);
    EXPECT_EQ(tr(m, 0x6010, d_only).p.offset, 0x30010u);
    // Neither explicit range serves another space.
    EXPECT_EQ(tr(m, 0x4010, 0x31000000u).p.offset, 0x4010u);
}

TEST(mmu_table, TransparentAndProtectedRanges) {
    mmu_state m;
    m.translation = true;
    mmu_range_add(m, av(0x1000, C), av(0x1FFF, C), av(0, mmu_class_transparent), av(0, mmu_class_transparent),
                  mchoice_both);
    mmu_range_add(m, av(0x3000, C), av(0x3FFF, C), av(0, mmu_class_protected), av(0, mmu_class_protected),
                  mchoice_both);
    mmu_index_rebuild(m);
    const result t = tr(m, 0x1234, D);
    EXPECT_EQ(t.p.offset, 0x1234u);
    EXPECT_EQ(t.p.mode, D | mmu_class_absolute);
    for (const auto& c : m.forward_cache) EXPECT_NE(c.key, D);  // looked up anew every time
    EXPECT_EQ(tr(m, 0x3000, D).p.mode, 0u);  // no access
    // Neither kind has a reverse mapping.
    EXPECT_TRUE(m.reverse.empty());
    // Protection on: addresses no range covers get no access either.
    m.protection = true;
    mmu_caches_reset(m, false);
    EXPECT_EQ(tr(m, 0x8000, D).p.mode, 0u);
}

TEST(mmu_table, ReverseLookupAndAliases) {
    mmu_state m;
    m.translation = true;
    add(m, 0xC0000000u, 0xC0000FFFu, 0x5000);
    add(m, 0x00800000u, 0x00800FFFu, 0x5000, C, C, mchoice_forward);  // an alias, forward only
    mmu_index_rebuild(m);
    address_value l{};
    ASSERT_EQ(mmu_lookup_translation(m, av(0x5010, D | mmu_class_absolute), &l), 0);
    EXPECT_EQ(l.offset, 0xC0000010u);
    EXPECT_EQ(l.mode & mmu_class_absolute, 0u);
    ASSERT_EQ(mmu_lookup_translation(m, av(0x5020, D | mmu_class_absolute), &l), 0);  // through the cache
    EXPECT_EQ(l.offset, 0xC0000020u);
    EXPECT_EQ(mmu_lookup_translation(m, av(0x9000, D | mmu_class_absolute), &l), -1);
    // A logical input is passed through.
    EXPECT_EQ(mmu_lookup_translation(m, av(0x9000, D), &l), 0);
    EXPECT_EQ(l.offset, 0x9000u);
    // Translation off: the output loses bit 30.
    m.translation = false;
    EXPECT_EQ(mmu_lookup_translation(m, av(0x5010, D | mmu_class_absolute), &l), 0);
    EXPECT_EQ(l.mode, D);
    // Aliases: both ranges are reverse-indexed only when entered both ways.
    std::vector<uint32_t> seen;
    mmu_for_each_logical_alias(m, av(0x5004, mmu_class_generic_physical),
                               [](void* c, const address_value& a) {
                                   static_cast<std::vector<uint32_t>*>(c)->push_back(a.offset);
                               },
                               &seen);
    EXPECT_EQ(seen, std::vector<uint32_t>{0xC0000004u});
}

TEST(mmu_table, ScannedRangeOfMappedPhysicalPageIsForwardOnly) {
    mmu_state m;
    mmu_range_add_scanned(m, av(0x1000, C), av(0x1FFF, C), av(0x8000, C), av(0x8FFF, C), false);
    mmu_index_rebuild(m);
    mmu_range_add_scanned(m, av(0x5000, C), av(0x5FFF, C), av(0x8000, C), av(0x8FFF, C), false);
    mmu_range_add_scanned(m, av(0x6000, C), av(0x6FFF, C), av(0x9000, C), av(0x9FFF, C), true);
    mmu_index_rebuild(m);
    EXPECT_EQ(m.ranges[0].direction, mdir_both);
    EXPECT_EQ(m.ranges[1].direction, mdir_forward);
    EXPECT_EQ(m.ranges[2].direction, mdir_forward);
    EXPECT_FALSE(m.translation);  // restored after the lookup
}

TEST(mmu_table, CommonWindowsIgnoreSpaceIdsAndSplitStretches) {
    mmu_state m;
    m.translation = true;
    m.spaces_in_use = true;
    m.windows_enabled = true;
    m.window1_start = 0xC0000000u;
    m.window1_end = 0xFFFFFFFFu;
    add(m, 0xC0000000u, 0xC0FFFFFFu, 0);  // kernel: space id 0
    add(m, 0x10000000u, 0x10000FFFu, 0x300000, C | 5, C | 5);
    mmu_index_rebuild(m);
    // Any space reaches the kernel range inside the window.
    EXPECT_EQ(tr(m, 0xC0000010u, D | 7).p.offset, 0x10u);
    // Outside the window the space id selects.
    EXPECT_EQ(tr(m, 0x10000010u, D | 5).p.offset, 0x300010u);
    EXPECT_EQ(tr(m, 0x10000010u, D | 6).p.offset, 0x10000010u);
    // An untranslated stretch stops at the window start.
    const result r = tr(m, 0xB0000000u, D | 6);
    EXPECT_EQ(r.length, 0x10000000u);
}

TEST(mmu_table, PhysicalMaskCutsUntranslatedStretches) {
    mmu_state m;
    m.physical_mask = 0x0FFFFFFFu;
    const result r = tr(m, 0x1FFFFF00u, D);
    EXPECT_EQ(r.p.offset, 0x0FFFFF00u);
    EXPECT_EQ(r.length, 0x100u);  // the physical image stays below the mask
    EXPECT_EQ(r.start, 0x10000000u);
}

TEST(mmu_table, BoundedStopsAtThePhysicalPage) {
    mmu_state m;
    m.translation = true;
    add(m, 0x0000, 0xFFFF, 0x11FFF - 0x1000);
    mmu_index_rebuild(m);
    address_value p{};
    uint32_t full = 0;
    EXPECT_EQ(mmu_translate_bounded(m, av(0x1000, D), &p, &full), 1u);
    EXPECT_EQ(p.offset, 0x11FFFu);
    EXPECT_EQ(full, 0xF000u);
}

TEST(mmu_table, CleanupKeepsLogicalMappingsAndOneReverseMapping) {
    mmu_state m;
    m.translation = true;
    add(m, 0x1000, 0x1FFF, 0x8000);
    add(m, 0x5000, 0x5FFF, 0x8000);
    // Contained in the first: removed.
    add(m, 0x1100, 0x11FF, 0x8100);
    mmu_cleanup(m);
    EXPECT_EQ(tr(m, 0x1010, D).p.offset, 0x8010u);
    EXPECT_EQ(tr(m, 0x5010, D).p.offset, 0x8010u);
    ASSERT_EQ(m.reverse.size(), 1u);
    EXPECT_EQ(m.forward.size(), 2u);
}

TEST(mmu_table, CleanupCutsOverlapsAndMergesNeighbours) {
    mmu_state m;
    m.translation = true;
    // Physically overlapping: B sticks out of A by 0x800 bytes.
    add(m, 0x10000, 0x10FFF, 0x40000);
    add(m, 0x20000, 0x20FFF, 0x40800);
    // Logically and physically adjacent: merged into one.
    add(m, 0x30000, 0x30FFF, 0x50000);
    add(m, 0x31000, 0x31FFF, 0x51000);
    mmu_cleanup(m);
    // Every logical address still translates as before.
    EXPECT_EQ(tr(m, 0x10010, D).p.offset, 0x40010u);
    EXPECT_EQ(tr(m, 0x20010, D).p.offset, 0x40810u);
    EXPECT_EQ(tr(m, 0x20900, D).p.offset, 0x41100u);
    EXPECT_EQ(tr(m, 0x31010, D).p.offset, 0x51010u);
    // The reverse index has no overlapping neighbours.
    for (size_t i = 0; i + 1 < m.reverse.size(); ++i)
        EXPECT_LT(m.reverse[i]->phys_end, m.reverse[i + 1]->phys_start);
    const result merged = tr(m, 0x30000, D);
    EXPECT_EQ(merged.length, 0x2000u);
}

TEST(mmu_table, DeleteFirstMatchAndReset) {
    mmu_state m;
    m.translation = true;
    add(m, 0x1000, 0x1FFF, 0x8000);
    add(m, 0x3000, 0x3FFF, 0x9000);
    mmu_index_rebuild(m);
    EXPECT_EQ(mmu_range_delete_first_match(m, av(0x1800, C), av(0x3800, C)), 1);
    EXPECT_EQ(mmu_range_delete_first_match(m, av(0x1800, C), av(0x3800, C)), 1);
    EXPECT_EQ(mmu_range_delete_first_match(m, av(0x1800, C), av(0x3800, C)), 0);
    mmu_index_rebuild(m);
    EXPECT_TRUE(m.forward.empty());
    mmu_space_id_add(m, 3, 0x123000);
    m.autoscan = true;
    mmu_reset_translation(m);
    EXPECT_FALSE(m.translation);
    EXPECT_FALSE(m.autoscan);
    EXPECT_TRUE(m.ranges.empty());
    EXPECT_TRUE(m.space_ids_sorted.empty());
}

TEST(mmu_table, SpaceIdTable) {
    mmu_state m;
    EXPECT_EQ(mmu_space_id_of(m, 0x5000, 0x12340007u), 7u);  // empty: the fallback's low bits
    for (uint32_t id : {9u, 2u, 5u}) mmu_space_id_add(m, id, id * 0x1000);
    std::vector<int32_t> ids;
    std::vector<uint32_t> values;
    EXPECT_EQ(mmu_space_id_export(m, ids, values), 3);
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 5, 9, -1}));
    EXPECT_EQ(values, (std::vector<uint32_t>{0x2000, 0x5000, 0x9000}));
    EXPECT_EQ(mmu_space_id_of(m, 0x5000, 0), 5u);
    EXPECT_EQ(mmu_space_id_of(m, 0x6000, 0), 0u);
    EXPECT_EQ(mmu_space_id_delete(m, 5), 1);
    EXPECT_EQ(mmu_space_id_delete(m, 5), 0);
    EXPECT_EQ(mmu_space_id_export(m, ids, values), 2);
}

TEST(mmu_table, AutoscanIsAskedOnceOnAMiss) {
    mmu_state m;
    m.translation = true;
    struct counter {
        int calls = 0;
    } c;
    m.services = {&c,
                  [](void* owner, mmu_state& t, const address_value& a) {
                      ++static_cast<counter*>(owner)->calls;
                      mmu_range_add(t, av(a.offset & ~0xFFFu, C), av((a.offset & ~0xFFFu) + 0xFFF, C), av(0x7000, C),
                                    av(0x7FFF, C), mchoice_both);
                      mmu_index_rebuild(t);
                      return 1;
                  },
                  mmu_no_cache_invalidate};
    // No space id: no scan.
    EXPECT_EQ(tr(m, 0x2010, D, mtm_autoscan).p.offset, 0x2010u);
    EXPECT_EQ(c.calls, 0);
    // A miss with a space id asks once and searches again.
    EXPECT_EQ(tr(m, 0x3010, D | 4, mtm_autoscan).p.offset, 0x7010u);
    EXPECT_EQ(c.calls, 1);
    // Without the mode bit it is not asked.
    EXPECT_EQ(tr(m, 0x9010, D | 4).p.offset, 0x9010u);
    EXPECT_EQ(c.calls, 1);
}

}  // namespace
}  // namespace ksx::test
