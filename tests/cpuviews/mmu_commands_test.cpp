// The MMU group's status text, the per-core description files and the
// core families whose TLB views are offered.
#include <gtest/gtest.h>

#include "cpuviews/mmu_commands.h"
#include "debug/cpu_profile.h"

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

}  // namespace
}  // namespace ksx::test
