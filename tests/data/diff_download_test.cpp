// The differential download's images: pages made on first touch, runs of
// present pages with their limit, reads with absent pages as zeros, and the
// new image taking the old one's place.
#include <gtest/gtest.h>

#include <vector>

#include "data/diff_download.h"
#include "data/diff_encode.h"

namespace ksx::test {
namespace {

TEST(diff_download, runs_of_present_pages_and_their_limit) {
    diff_state st;
    std::vector<diff_run> runs;
    EXPECT_TRUE(diff_image_runs(st.new_image, runs));
    EXPECT_TRUE(runs.empty());
    // A store across a page boundary makes two pages of one run; a fill at
    // the end of the offset space stops there.
    const std::vector<uint8_t> bytes(100, 0xAB);
    diff_image_store(st, 2 * diff_page_size - 50, 100, bytes.data());
    diff_image_fill(st, 0xFFFFFFF0u, 0x40, 0x11);
    ASSERT_TRUE(diff_image_runs(st.new_image, runs));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].first_page, 1u);
    EXPECT_EQ(runs[0].pages, 2u);
    EXPECT_EQ(runs[1].first_page, diff_page_count - 1);
    std::vector<uint8_t> back(200);
    diff_image_read(st.new_image, 2 * diff_page_size - 100, 200, back.data());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], i >= 50 && i < 150 ? 0xAB : 0) << i;
    // 1,024 separate runs are taken, one more is too complex.
    diff_state many;
    for (uint32_t i = 0; i < diff_run_max; ++i) diff_image_fill(many, i * 2 * diff_page_size, 4, 1);
    EXPECT_TRUE(diff_image_runs(many.new_image, runs));
    EXPECT_EQ(runs.size(), size_t(diff_run_max));
    diff_image_fill(many, diff_run_max * 2 * diff_page_size, 4, 1);
    EXPECT_FALSE(diff_image_runs(many.new_image, runs));
    // The new image becomes the old one.
    diff_commit(st);
    EXPECT_TRUE(st.new_image.empty());
    diff_image_read(st.old_image, 2 * diff_page_size - 1, 1, back.data());
    EXPECT_EQ(back[0], 0xAB);
}

}  // namespace
}  // namespace ksx::test
