// The bitmap texts of menu files: rows with repeat counts, the run coding
// of RLE, the SIGNATURE bit stream, and entries written back in place.
#include <gtest/gtest.h>

#include <string>

#include "hostcmd/bitmap_text.h"

namespace ksx {
namespace {

bitmap_grid grid_of(std::initializer_list<const char*> rows) {
    bitmap_grid g = bitmap_blank();
    int r = 0;
    for (const char* row : rows) bitmap_read_row(row, std::char_traits<char>::length(row), g.data() + 16 * r++);
    return g;
}

std::string row(const bitmap_grid& g, int r) { return std::string(g.begin() + 16 * r, g.begin() + 16 * (r + 1)); }

TEST(BitmapText, BlockRowsWithCountsAndTheirRunCoding) {
    const std::string text = "MENU\n[\n3rW\n16@\n]\n";
    const auto entries = bitmap_find_entries(text);
    ASSERT_EQ(entries.size(), 1u);
    const bitmap_entry& e = entries[0];
    EXPECT_TRUE(e.block);
    EXPECT_EQ(e.encoding, bitmap_rle);
    EXPECT_EQ(text.substr(e.start, e.end - e.start), "3rW\n16@\n");
    EXPECT_EQ(row(e.cells, 0), "rrrW            ");
    EXPECT_EQ(row(e.cells, 1), std::string(16, '@'));
    EXPECT_EQ(bitmap_entry_text(e.cells, bitmap_rle, true), "3rW\n16@\n");
    EXPECT_EQ(bitmap_entry_text(e.cells, bitmap_native, true), "rrrW\n" + std::string(16, '@') + "\n");
}

// SIGNATURE: what each kind of bitmap is written as, and that it reads back
// unchanged.
TEST(BitmapText, SignatureRoundTrips) {
    struct sig_case {
        const char* what;
        bitmap_grid cells;
        bool empty_text;
    };
    const sig_case cases[] = {
        {"all blank", bitmap_blank(), true},
        {"blank and @", grid_of({" @@", "@  @", "@@@@@@@@@@@@@@@@"}), false},
        {"four colours", grid_of({"3rW", "16@", "", "  gGbB"}), false},
        {"one colour, not blank", grid_of({"16R", "16R", "16R", "16R", "16R", "16R", "16R", "16R", "16R", "16R",
                                           "16R", "16R", "16R", "16R", "16R", "16R"}),
         false},
        {"twenty colours", grid_of({"XrgycbmxwRGYBMCW", "sS@ ", "WCMBYGRwxmbcygrX"}), false},
    };
    for (const sig_case& c : cases) {
        const std::string sig = bitmap_signature_encode(c.cells);
        EXPECT_EQ(sig.empty(), c.empty_text) << c.what;
        EXPECT_EQ(bitmap_signature_decode(sig), c.cells) << c.what << ": " << sig;
    }
}

// An inline entry in a menu item's line: the rest of the line stays as it
// was; an all-blank SIGNATURE leaves the brackets empty and reads back as
// an empty NATIVE entry.
TEST(BitmapText, InlineEntryWrittenInPlace) {
    const std::string text = "  TOOLITEM \"Go\" \"[3rW,16@]\" \"Go\"\n";
    const auto entries = bitmap_find_entries(text);
    ASSERT_EQ(entries.size(), 1u);
    const bitmap_entry& e = entries[0];
    EXPECT_FALSE(e.block);
    const std::string put = bitmap_entry_text(bitmap_blank(), bitmap_signature, false);
    const std::string back = text.substr(0, e.start) + put + text.substr(e.end);
    EXPECT_EQ(back, "  TOOLITEM \"Go\" \"[]\" \"Go\"\n");
    const auto again = bitmap_find_entries(back);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].encoding, bitmap_native);
    EXPECT_EQ(again[0].cells, bitmap_blank());
    // Text that is no bitmap is no entry.
    EXPECT_TRUE(bitmap_find_entries("PRINT \"[not a bitmap]\"\n[\nno end\n").empty());
}

TEST(BitmapText, RotationsComeBackAfterSixteenSteps) {
    const bitmap_grid start = grid_of({"3rW", "16@", " g"});
    bitmap_grid g = start;
    bitmap_rotate(g, -1, 0);
    EXPECT_EQ(row(g, 0), "rrW            r");
    for (int i = 1; i < 16; ++i) bitmap_rotate(g, -1, 0);
    EXPECT_EQ(g, start);
    bitmap_rotate(g, 0, -1);
    EXPECT_EQ(row(g, 15), "rrrW            ");
    bitmap_rotate(g, 0, 1);
    EXPECT_EQ(g, start);
}

}  // namespace
}  // namespace ksx
