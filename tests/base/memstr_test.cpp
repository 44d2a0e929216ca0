// Memory and string primitives on counted ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/memstr.h"

namespace ksx::test {
namespace {

TEST(memstr, FillsStoreEveryElementAndNothingBeyond) {
    for (size_t n : {0u, 1u, 2u, 5u}) {
        uint16_t w[8];
        // Filling with 0xEE bytes makes an untouched 16-bit element read 0xEEEE. For n = 2 the
        // loop expects 0x1234 twice and then 0xEEEE six times; n = 0 must leave all eight alone.
        std::memset(w, 0xEE, sizeof w);
        buf_fill16(w, 0x1234, n);
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(w[i], i < n ? 0x1234 : 0xEEEE) << n << " " << i;
    }
    uint32_t cells[4] = {};
    buf_fill32(cells, 0x8000'0041, 3);
    EXPECT_EQ(cells[2], 0x80000041u);
    EXPECT_EQ(cells[3], 0u);
    int x;
    void* ptrs[3] = {};
    buf_fill_pointers(ptrs, &x, 2);
    EXPECT_EQ(ptrs[1], &x);
    EXPECT_EQ(ptrs[2], nullptr);
}

TEST(memstr, CopiesStopAtTheCharacterOrTheCount) {
    struct {
        const char* src;
        size_t n;
        char stop;
        const char* copied;
        size_t count;
    } cases[] = {
        {"abc;def", 10, ';', "abc", 3},
        {";abc", 10, ';', "", 0},  // stop character first: nothing
        {"abcdef", 0, ';', "", 0},  // n = 0
        {"abcdef", 4, ';', "abcd", 4},
        {"ab\0cd", 5, ';', "ab\0cd", 5},  // a NUL is an ordinary byte here
    };
    for (const auto& c : cases) {
        // The longest copy is 5 bytes, so dst[n] below stays inside the array and still holds '#'
        // unless a terminator was written.
        char dst[16];
        std::memset(dst, '#', sizeof dst);
        const size_t n = buf_copy_until_char(dst, c.src, c.n, c.stop);
        EXPECT_EQ(n, c.count) << c.src;
        // Compared by count, because a string comparison would end at the NUL inside "ab\0cd" and
        // miss the last two bytes.
        EXPECT_EQ(std::memcmp(dst, c.copied, c.count), 0) << c.src;
        EXPECT_EQ(dst[n], '#') << "nothing terminated";
    }
    char dst[8];
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(text_copy_n_no_nul(dst, "hello", 3), 3u);
    // "hi" overwrites the first two bytes of the earlier "hel", so index 2 keeps its 'l'; a copied
    // NUL would replace it.
    EXPECT_EQ(text_copy_n_no_nul(dst, "hi", 5), 2u);
    EXPECT_EQ(dst[2], 'l');  // the terminator is not copied
}

TEST(memstr, DiffTailIsTheLengthFromTheFirstDifference) {
    EXPECT_EQ(buf_diff_tail("abcdef", "abcdef", 6), 0u);
    EXPECT_EQ(buf_diff_tail("abcdef", "abcdeX", 6), 1u);
    EXPECT_EQ(buf_diff_tail("abcdef", "Xbcdef", 6), 6u);
    // The first difference is at index 2, giving 6 - 2 = 4; the second one at index 5 plays no
    // part.
    EXPECT_EQ(buf_diff_tail("abcdef", "abXdeX", 6), 4u);
    EXPECT_EQ(buf_diff_tail("a", "b", 0), 0u);
}

TEST(memstr, FoldedComparisonAndTheExactMatchFlag) {
    const uint8_t* up = fold_table_upper();
    EXPECT_EQ(text_compare_folded("Data.Dump", "DATA.DUMP", up), 0);
    // The flag is left behind by the latest comparison, so it must be read before the next one.
    // Equal only after folding means result 0 but flag false.
    EXPECT_FALSE(text_exact_match());
    EXPECT_EQ(text_compare_folded("abc", "abc", up), 0);
    EXPECT_TRUE(text_exact_match());
    EXPECT_LT(text_compare_folded("abc", "abd", up), 0);
    // The result is the difference of the folded characters, here 1.
    EXPECT_EQ(text_compare_folded("abd", "ABC", up), 'D' - 'C');
    EXPECT_FALSE(text_exact_match());
    EXPECT_LT(text_compare_folded("ab", "abc", up), 0);  // the shorter text first
    EXPECT_GT(text_compare_folded("abc", "ab", up), 0);
    memstr_reset();
    EXPECT_FALSE(text_exact_match());
}

TEST(memstr, CharacterSearch) {
    const char text[] = "a/b/c";
    EXPECT_EQ(buf_index_of(text, '/', 5), 1);
    EXPECT_EQ(buf_index_of(text, '/', 1), -1);
    EXPECT_EQ(buf_index_of(text, 'x', 5), -1);
    EXPECT_EQ(buf_last_index_of(text, '/', 5), 3);
    // The count is an exclusive bound: the slash at index 3 is outside it, so the one at 1 is
    // found.
    EXPECT_EQ(buf_last_index_of(text, '/', 3), 1);  // before the position
    EXPECT_EQ(buf_last_index_of(text, '/', 1), -1);
    EXPECT_EQ(buf_last_index_of(text, 'a', 0), -1);
}

}  // namespace
}  // namespace ksx::test
