// The MMU group's status text, the per-core description files and the
// core families whose TLB views are offered.
#include <gtest/gtest.h>

#include "cpuviews/mmu_commands.h"
#include "cpuviews/stop_snapshot.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"

namespace ksx::test {
namespace {

TEST(mmu_commands, StatusText) {
    mmu_state m;
    EXPECT_EQ(mmu_status_text(m), "mmu translation: OFF");
    m.protection = true;  // not shown while translation is off
    EXPECT_EQ(mmu_status_text(m), "mmu translation: OFF");
    m.translation = true;
    m.autoscan = true;
    EXPECT_EQ(mmu_status_text(m), "mmu translation: ON protection: ON autoscan: ON");
    m.protection = false;
    EXPECT_EQ(mmu_status_text(m), "mmu translation: ON autoscan: ON");
}

TEST(mmu_commands, DescriptionFilesAndFamilies) {
    const struct {
        uint64_t flags;
        const char* file;
        mmu_family family;
    } cases[] = {
        {cff_85xx, "per8500m.per", mfam_e500},
        {cff_55xx, "per5500m.per", mfam_e500},
        {cff_603, "per603mm.per", mfam_603},
        {cff_8xx, "per860mm.per", mfam_8xx},
        {cff_405 | cff_4xx, "per405mm.per", mfam_40x},
        {cff_440 | cff_4xx, "per440mm.per", mfam_440},
        {cff_403 | cff_4xx, "per403mm.per", mfam_40x},
        {cff_74xx | cff_7xx, "permpc74xxmm.per", mfam_none},
        {cff_7xx, "", mfam_none},
        // The earliest flag in the order decides.
        {cff_74xx | cff_603, "permpc74xxmm.per", mfam_603},
    };
    for (const auto& c : cases) {
        cpu_profile p;
        p.flags = c.flags;
        EXPECT_EQ(mmu_description_file_name(p), c.file) << std::hex << c.flags;
        EXPECT_EQ(mmu_family_of(p), c.family) << std::hex << c.flags;
    }
}

// The TLB images' entry counts come from the CPU; a count that changes
// frees every image, the kept start state's too, and all are stale after.
TEST(mmu_commands, TlbCountsFromTheCpu) {
    debugger_state d;
    const struct {
        uint64_t flags;
        int entries;
        uint32_t counts[tlb_view_count];
        bool freed;
    } steps[] = {
        {cff_85xx, 0, {0, 0, 256, 16}, true},
        {cff_85xx, 0, {0, 0, 256, 16}, false},  // unchanged: the images stay
        {cff_55xx, 0, {0, 0, 0, 32}, true},     // e200: only TLB 2 and 3 change
        {cff_603, 0, {64, 64, 0, 0}, true},
        {cff_603, 128, {128, 128, 0, 0}, true},
    };
    for (const auto& s : steps) {
        for (tlb_descriptor& t : mmu_views().tlb) {
            t.entries.assign(2, tlb_entry_image{});
            t.loaded = 1;
        }
        stop_snapshot_state().tlbs[0].entries.assign(2, tlb_entry_image{});
        d.cpu.flags = s.flags;
        d.cpu.tlb_entries = s.entries;
        tlb_views_configure(d);
        for (int i = 0; i < tlb_view_count; ++i) {
            const tlb_descriptor& t = mmu_views().tlb[i];
            EXPECT_EQ(t.count, s.counts[i]) << std::hex << s.flags << " TLB " << i;
            EXPECT_EQ(t.entries.empty(), s.freed) << std::hex << s.flags << " TLB " << i;
            EXPECT_EQ(t.loaded, 0);
        }
        EXPECT_EQ(stop_snapshot_state().tlbs[0].entries.empty(), s.freed);
    }
    mmu_views_reset();
    stop_snapshot_reset();
}

}  // namespace
}  // namespace ksx::test
