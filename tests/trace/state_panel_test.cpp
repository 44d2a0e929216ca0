// The fill bars of the trace methods' state panels: 200ths of the buffer,
// where any record shows and only a full buffer fills the bar.
#include <gtest/gtest.h>

#include "trace/state_panel.h"

namespace ksx::test {
namespace {

TEST(state_panel, FillBarInTwoHundredths) {
    struct row {
        uint64_t used, size;
        int fill;
    };
    static constexpr row rows[] = {
        {0, 256, 0},          // empty
        {1, 100000, 1},       // one record shows
        {128, 256, 100},      // half
        {255, 256, 199},      // not quite full
        {256, 256, 200},      // full
        {300, 256, 200},      // more than the size counts as full
        {5, 0, 200},          // pending bytes in an empty data area
        {0, 0, 0},
    };
    for (const row& r : rows) EXPECT_EQ(state_panel_fill(r.used, r.size), r.fill) << r.used << " of " << r.size;
}

}  // namespace
}  // namespace ksx::test
