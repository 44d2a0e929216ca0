// Which registers an unwound frame still knows: the known mask of word 300
// for plain and single-bit register numbers, and register lists of the
// symbol database known only when each of their registers is.
#include <gtest/gtest.h>

#include <memory>

#include "hll/frame_unwind.h"
#include "hll/hll_state.h"
#include "symbols/autoload.h"
#include "symbols/symdb_state.h"

namespace ksx::test {
namespace {

TEST(frame_known, KnownMaskDecidesRegistersAndTheirLists) {
    auto h = std::make_unique<hll_state>();
    auto st = std::make_unique<symdb_state>();
    h->symbols = st.get();
    register_file image;
    image.words[regw::known_mask] = ~(1u << 4);  // R4 lost by the unwind
    struct row {
        int32_t number;
        bool known;
    };
    const row rows[] = {
        {-1, false},
        {3, true},
        {4, false},
        {36, true},                 // LR and the other words are not in the mask
        {0x0104, false},            // bit 0 of R4
        {0x0103, true},             // bit 0 of R3
        {0x20000403, false},        // the pair R3:R4
        {0x20000503, true},         // the pair R3:R5
        {0x4005FF03, true},         // three pieces, the middle one unused
        {int32_t(0x80040503u), false},  // four pieces, R4 among them
    };
    for (const row& r : rows)
        EXPECT_EQ(frame_register_known(*h, image, r.number), r.known) << std::hex << r.number;
}

// With deferred loading on, a frame lookup inside an autoload entry's range
// queues the entry's load once; with it off nothing is queued.
TEST(frame_known, DeferredLoadingQueuesTheLoadOfTheFramesRange) {
    auto h = std::make_unique<hll_state>();
    auto st = std::make_unique<symdb_state>();
    h->symbols = st.get();
    autoload_entry e{0x3000, 0x3FFF, 0x3F100000, nullptr, nullptr, 0, 1};
    ASSERT_NE(autoload_add(*st, e, "Data.LOAD.Elf lib.elf", "lib.elf"), nullptr);
    autoload_index_build(*st);
    frame_code code;
    EXPECT_FALSE(frame_function_at(*h, 0x3004, 0x3F100000, &code));
    EXPECT_EQ(st->queued.count, 0u);
    h->frames.settings.deferred_loading = true;
    EXPECT_FALSE(frame_function_at(*h, 0x3004, 0x3F100000, &code));
    EXPECT_FALSE(frame_function_at(*h, 0x3008, 0x3F100000, &code));
    ASSERT_EQ(st->queued.count, 1u);
    EXPECT_STREQ(st->queued.items[0], "Data.LOAD.Elf lib.elf");
}

}  // namespace
}  // namespace ksx::test
