// The VPU and SPE windows' lines, VPU.Set's value lists and the names of
// both tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpuviews/fpu_view.h"
#include "cpuviews/vector_views.h"
#include "debug/register_file.h"
#include "debug/register_transfer.h"

namespace ksx::test {
namespace {

// A vector register's selector is its number times four, as each fills four 32-bit words: VR2
// gives 8 and VR31 gives 124, which is 0x7C. The number must be 0 to 31 with no leading zero and
// nothing after it; other names give -1.
TEST(vector_views, VpuNamesGiveWordOffsets) {
    const struct {
        const char* name;
        int selector;
    } cases[] = {
        {"VR0", 0},      {"VR2", 8},      {"VR31", 0x7C},  {"VRSAVE", vpu_selector_vrsave},
        {"VSCR", vpu_selector_vscr},      {"VR32", -1},    {"VR02", -1},  {"VR", -1},
        {"V2", -1},      {"R2", -1},      {"VR1X", -1},    {"ACC", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(vpu_name_selector(c.name), c.selector) << c.name;
}

// The last up to 16 bytes of the list at the end of 16 zero bytes.
TEST(vector_views, ValueListsFillFromTheLeastSignificantEnd) {
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t words[4];
    } cases[] = {
        // A 4-byte value: the least significant word, the others cleared.
        {{0x12, 0x34, 0x56, 0x78}, {0, 0, 0, 0x12345678}},
        {{0xAB}, {0, 0, 0, 0xAB}},
        {{}, {0, 0, 0, 0}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10}},
        // More than 16: the first bytes fall off.
        {{0xEE, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10}},
    };
    for (const auto& c : cases) {
        // Starting from 9 exposes a word the call leaves unwritten: the empty list must still
        // clear all four, and {0xAB} the first three.
        uint32_t words[4] = {9, 9, 9, 9};
        vpu_vector_words(c.bytes.data(), uint32_t(c.bytes.size()), words);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(words[i], c.words[i]) << c.bytes.size() << " word " << i;
    }
}

TEST(vector_views, VpuStoreAndLines) {
    register_file rf;
    const uint32_t vr2[4] = {0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F};
    vpu_value_store(rf, 8, vr2);
    // VSCR and VRSAVE are one word wide, so their value travels in element 0 of the four-word
    // array.
    const uint32_t vscr[4] = {0x00010001, 0, 0, 0};
    vpu_value_store(rf, vpu_selector_vscr, vscr);
    const uint32_t vrsave[4] = {0xFFFF0000, 0, 0, 0};
    vpu_value_store(rf, vpu_selector_vrsave, vrsave);
    // VR2 occupies words 8 to 11 after vr0, with the most significant word first.
    EXPECT_EQ(rf.words[regw::vr0 + 8], 0x00010203u);
    EXPECT_EQ(rf.words[regw::vr0 + 11], 0x0C0D0E0Fu);
    EXPECT_EQ(rf.words[regw::vscr], 0x00010001u);
    EXPECT_EQ(rf.words[regw::vrsave], 0xFFFF0000u);
    const std::vector<std::string> lines = vpu_view_lines(rf);
    // 32 register lines, a blank one, and one shared by VRSAVE and VSCR. The assertion stops the
    // test before the indexing below could run past the end.
    ASSERT_EQ(lines.size(), 34u);
    EXPECT_EQ(lines[2], "VR2   00010203 04050607 08090A0B 0C0D0E0F");
    EXPECT_EQ(lines[31].substr(0, 5), "VR31 ");
    EXPECT_EQ(lines[32], "");
    // VRSAVE's value at 7, VSCR at 19 and its value at 26.
    EXPECT_EQ(lines[33], "VRSAVE  FFFF0000   VSCR    00010001");
    EXPECT_EQ(vpu_view_name_at(2, 10), "VR2");
    EXPECT_EQ(vpu_view_name_at(33, 3), "VRSAVE");
    EXPECT_EQ(vpu_view_name_at(33, 20), "VSCR");
    EXPECT_EQ(vpu_view_name_at(32, 0), "");
}

TEST(vector_views, SpeLinesShowBothHalves) {
    register_file rf;
    // Unlike the VPU's word offsets, the selector here is the plain register number, so 3 is R3.
    spe_value_store(rf, 3, 0x3FF0000000000000ull);
    // The halves differ, 1 above and 2 below, so swapping or losing one would show in both the
    // text and the value read back.
    spe_value_store(rf, spe_selector_acc, 0x0000000100000002ull);
    spe_value_store(rf, spe_selector_spefscr, 0x800);
    const std::vector<std::string> lines = spe_view_lines(rf);
    // 32 registers, a blank line, ACC and SPEFSCR.
    ASSERT_EQ(lines.size(), 35u);
    EXPECT_EQ(lines[3], "R3    3FF0000000000000");
    EXPECT_EQ(lines[33], "ACC   0000000100000002");
    // SPEFSCR's value at 13, right-aligned.
    EXPECT_EQ(lines[34], "SPEFSCR           0800");
    EXPECT_EQ(spe_register_bits(rf, spe_selector_acc), 0x0000000100000002ull);
    EXPECT_EQ(spe_register_bits(rf, 3), 0x3FF0000000000000ull);
    // Each line holds at most one register, so no column is needed.
    EXPECT_EQ(spe_view_name_at(3), "R3");
    EXPECT_EQ(spe_view_name_at(33), "ACC");
    EXPECT_EQ(spe_view_name_at(34), "SPEFSCR");
    EXPECT_EQ(spe_view_name_at(32), "");
}

}  // namespace
}  // namespace ksx::test
