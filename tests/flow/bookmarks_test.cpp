// The bookmark table: matching by name, text, address, record and time;
// generated names; the indexes behind the line marks; record bookmarks
// that a new recording takes away; the STOre lines.
#include <gtest/gtest.h>

#include <string>

#include "flow/marks/bookmarks.h"
#include "program_address.h"
#include "trace/trace_source.h"

namespace ksx {
namespace {

using test::program_address;

// Address texts: "f1" 0x1000, "f2" 0x2000, numbers as they are.
bool parse(void*, const std::string& text, address_value* out) {
    // A false return leaves *out unwritten. The hex branch reads the digits in base 16, so
    // "0x2800" gives offset 0x2800.
    if (text == "f1") *out = program_address(0x1000);
    else if (text == "f2") *out = program_address(0x2000);
    else if (text.rfind("0x", 0) == 0) *out = program_address(uint32_t(std::stoul(text, nullptr, 16)));
    else return false;
    return true;
}
bool line(void*, const address_value& a, std::string* file, int32_t* l) {
    if (a.offset < 0x1000 || a.offset >= 0x3000) return false;
    *file = "my file.c";
    *l = int32_t(a.offset >> 8);
    return true;
}
// The offset follows the prefix in decimal, so 0x40 comes out as "P:0x64", the text the store test
// expects.
std::string text(void*, const address_value& a) { return "P:0x" + std::to_string(a.offset); }

// Shared setup: a table wired to the two stub services above, and two trace sources that the tests
// tell apart by their addresses alone.
struct bookmarks : ::testing::Test {
    bookmark_table t;
    trace_source analyzer{}, onchip{};
    void SetUp() override {
        t.services.parse_address = parse;
        t.services.line_at = line;
        bookmark_reset(t);
    }
    bookmark_parts address_text(const char* name, const char* typed) {
        bookmark_parts p;
        p.name = name;
        p.has_address_text = true;
        p.address_text = typed;
        return p;
    }
    // A bookmark holds its record scaled by 65536, leaving the low 16 bits for a part within the
    // record: record 10 is held as 655360. The caller passes the plain record number.
    bookmark_parts record(const trace_source* s, int64_t r, bool with_time = false, int64_t time = 0) {
        bookmark_parts p;
        p.source = s;
        p.has_record = true;
        p.record = r * 65536;
        p.has_time = with_time;
        p.time = time;
        return p;
    }
    // Returns a pointer into the table itself, so look the bookmark up again after a call that may
    // change the table.
    const bookmark* find(const std::string& name) {
        for (const bookmark& b : t.marks)
            if (b.name == name) return &b;
        return nullptr;
    }
};

TEST_F(bookmarks, UnnamedBookmarksTakeTheSmallestFreeNumber) {
    t.services.parse_address = parse;
    bookmark_apply(t, bma_create, address_text("", "f1"));
    bookmark_apply(t, bma_create, address_text("", "f2"));
    bookmark_apply(t, bma_create, address_text("", "0x2800"));
    ASSERT_EQ(t.marks.size(), 3u);
    EXPECT_EQ(t.marks[0].name, "1");
    EXPECT_EQ(t.marks[2].name, "3");
    bookmark_parts del;
    del.name = "2";
    // The name alone is enough to delete; these parts carry no address, record or time.
    bookmark_apply(t, bma_delete, del);
    bookmark_apply(t, bma_create, address_text("", "0x2900"));
    // With "1" and "3" still taken, the gap at 2 is filled before 4 would be used.
    EXPECT_NE(find("2"), nullptr);
    EXPECT_EQ(find("2")->address.offset, 0x2900u);
}

TEST_F(bookmarks, MatchingDecidesBetweenOverwriteAndANewBookmark) {
    // Toggle twice removes it.
    bookmark_apply(t, bma_toggle, address_text("x", "f1"));
    bookmark_apply(t, bma_toggle, address_text("x", "f1"));
    EXPECT_TRUE(t.marks.empty());
    // The name matches first: x moves.
    bookmark_apply(t, bma_create, address_text("x", "f2"));
    bookmark_apply(t, bma_create, address_text("x", "f1"));
    ASSERT_EQ(t.marks.size(), 1u);
    // The second create found x by name and moved it from 0x2000 to 0x1000 instead of adding a
    // mark.
    EXPECT_EQ(t.marks[0].address.offset, 0x1000u);
    // The same text under another name overwrites; another text for the
    // same address matches by address.
    bookmark_apply(t, bma_create, address_text("y", "f1"));
    ASSERT_EQ(t.marks.size(), 1u);
    EXPECT_EQ(t.marks[0].name, "y");
    // Delete of nothing changes nothing.
    bookmark_apply(t, bma_delete, address_text("zz", "0x9999"));
    // The remaining mark is y at 0x1000. Neither the name zz, the text "0x9999" nor the address
    // behind it matches, so the delete has no target.
    EXPECT_EQ(t.marks.size(), 1u);
}

TEST_F(bookmarks, AddressTextResolvesToAddressAndLine) {
    bookmark_apply(t, bma_create, address_text("a", "f2"));
    const bookmark* b = find("a");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->has_address);
    EXPECT_TRUE(b->has_line);
    EXPECT_EQ(b->file, "my file.c");
    // The line comes from the line service: 0x2000 >> 8 is 0x20.
    EXPECT_EQ(b->line, 0x20);
    address_value a{};
    EXPECT_EQ(bookmark_address_by_name(t, "a", &a), 1);
    EXPECT_EQ(a.offset, 0x2000u);
    // Names are compared with case, so "A" does not find "a".
    EXPECT_EQ(bookmark_address_by_name(t, "A", &a), 0);
    // A text that no longer parses keeps the bookmark without its address.
    t.services.parse_address = [](void*, const std::string&, address_value*) { return false; };
    // The refresh parses the typed text again. The line was derived from the address, so it goes
    // when the address does.
    bookmark_refresh_symbols(t);
    b = find("a");
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->has_address);
    EXPECT_FALSE(b->has_line);
    const auto lines = bookmark_store_lines(t, text, nullptr);
    // Index 0 is the reset line. With no address left to format, the store line carries the text
    // as it was typed, without the "P:" prefix.
    EXPECT_EQ(lines[1], "BOOKMARK.CREATE \"a\" f2");
}

TEST_F(bookmarks, InRangeCoversTheHalfOpenRange) {
    bookmark_apply(t, bma_create, address_text("a", "0x1003"));
    // 0x1003 is the last byte of the four starting at 0x1000, and so still inside.
    EXPECT_EQ(bookmark_in_range(t, program_address(0x1000), 4), 1);
    EXPECT_EQ(bookmark_in_range(t, program_address(0x1004), 4), 0);
    // The reset drops the bookmarks but must keep the services, as the next create needs the
    // parser again.
    bookmark_reset(t);
    bookmark_apply(t, bma_create, address_text("a", "0x1004"));
    // 0x1004 is the first byte past the range and does not count; as the start of the next range
    // it does.
    EXPECT_EQ(bookmark_in_range(t, program_address(0x1000), 4), 0);
    EXPECT_EQ(bookmark_in_range(t, program_address(0x1004), 1), 1);
    EXPECT_EQ(bookmark_address_names(t), "\"a\"");
}

// The addresses are given directly, so the parser plays no part. They lie four bytes apart, from
// 0x100 to 0x174, so a four-byte query can hit one bookmark at most and a lost one cannot hide
// behind its neighbour.
TEST_F(bookmarks, GrowingTheTableKeepsEveryBookmark) {
    for (int i = 0; i < 30; ++i) {
        bookmark_parts p;
        p.name = "b" + std::to_string(i);
        p.has_address = true;
        p.address = program_address(0x100 + uint32_t(i) * 4);
        bookmark_apply(t, bma_create, p);
    }
    ASSERT_EQ(t.marks.size(), 30u);
    for (int i = 0; i < 30; ++i) {
        address_value a{};
        ASSERT_EQ(bookmark_address_by_name(t, ("b" + std::to_string(i)).c_str(), &a), 1);
        EXPECT_EQ(a.offset, 0x100u + uint32_t(i) * 4);
        EXPECT_EQ(bookmark_in_range(t, program_address(0x100 + uint32_t(i) * 4), 4), 1);
    }
}

TEST_F(bookmarks, RecordAndTimeMarks) {
    bookmark_apply(t, bma_create, record(&analyzer, 10));
    bookmark_apply(t, bma_create, record(&onchip, 20, true, 5000));
    bookmark_parts tm;
    tm.name = "t";
    tm.has_time = true;
    tm.time = 9000;
    bookmark_apply(t, bma_create, tm);
    // With 0 for both time limits the time range is empty, so the record and its source must
    // decide.
    EXPECT_EQ(bookmark_marks_record(t, &analyzer, 10 * 65536, 0, 0), 1);
    EXPECT_EQ(bookmark_marks_record(t, &onchip, 10 * 65536, 0, 0), 0);
    // Time 9000 lies in [8000, 10000) and is no record bookmark.
    EXPECT_EQ(bookmark_marks_record(t, &analyzer, 11 * 65536, 8000, 10000), 1);
    EXPECT_EQ(bookmark_marks_record(t, &analyzer, 11 * 65536, 9001, 10000), 0);
    // The onchip record bookmark's time marks another source's record, not its own.
    EXPECT_EQ(bookmark_marks_record(t, &analyzer, 12 * 65536, 4000, 6000), 1);
    EXPECT_EQ(bookmark_marks_record(t, &onchip, 12 * 65536, 4000, 6000), 0);
    int64_t r = 0;
    // The first unnamed bookmark took the name "1" and the second "2".
    EXPECT_EQ(bookmark_find_record(t, &analyzer, "1", &r), 1);
    EXPECT_EQ(r, 10 * 65536);
    int64_t records[4], times[4];
    // The analyzer's bookmark has neither this source nor a time and is left out. The list gives
    // plain record numbers, 20 and not 20 * 65536, and a bookmark without a record here gets the
    // placeholder.
    ASSERT_EQ(bookmark_list_for_source(t, &onchip, records, times, 4), 2);
    EXPECT_EQ(records[0], 20);
    EXPECT_EQ(times[0], 5000);
    EXPECT_EQ(records[1], bookmark_other_record);
    EXPECT_EQ(times[1], 9000);
    // "1" has no time and does not appear. The two texts differ in their separator: character code
    // 1 here, a space in the next.
    EXPECT_EQ(bookmark_time_names(t), "\"2\"\1\"t\"");
    EXPECT_EQ(bookmark_time_name_pairs(t), "\"2\" \"t\"");
    // Record and time bookmarks are not stored.
    EXPECT_EQ(bookmark_store_lines(t, text, nullptr).size(), 2u);
}

TEST_F(bookmarks, ANewRecordingTakesTheRecordsOfItsSource) {
    bookmark_apply(t, bma_create, record(&analyzer, 10));
    bookmark_apply(t, bma_create, record(&analyzer, 11, true, 7000));
    bookmark_apply(t, bma_create, record(&analyzer, 12, true, 3000));
    bookmark_apply(t, bma_create, record(&onchip, 13));
    // With the limit at 5000, mark 1 has no time to live on and goes, and so does mark 3 at 3000.
    // Mark 2 at 7000 loses its record but stays as a time bookmark. The onchip mark belongs to
    // another source and is untouched.
    bookmark_source_changed(t, &analyzer, true, 5000);
    ASSERT_EQ(t.marks.size(), 2u);
    EXPECT_EQ(t.marks[0].name, "2");
    EXPECT_FALSE(t.marks[0].has_record);
    EXPECT_TRUE(t.marks[0].has_time);
    EXPECT_EQ(t.marks[1].source, &onchip);
}

TEST_F(bookmarks, SetRecordRenamesAnExistingMark) {
    bookmark_parts p = record(&analyzer, 4);
    p.name = "keep";
    bookmark_apply(t, bma_create, p);
    // This call takes the plain record number: 4 matches the stored 4 * 65536. The match gets a
    // generated name in place of "keep", while record 5 below matches nothing and adds a mark.
    bookmark_set_record(t, &analyzer, 4);
    ASSERT_EQ(t.marks.size(), 1u);
    EXPECT_EQ(t.marks[0].name, "1");
    bookmark_set_record(t, &analyzer, 5);
    EXPECT_EQ(t.marks.size(), 2u);
}

TEST_F(bookmarks, StoreLinesAndListTexts) {
    bookmark_parts p;
    p.name = "n";
    p.has_address = true;
    p.address = program_address(0x40);
    bookmark_apply(t, bma_create, p);
    bookmark_parts l;
    l.name = "src";
    l.has_line = true;
    l.file = "a b.c";
    l.line = 12;
    bookmark_apply(t, bma_create, l);
    // The reset line and the closing empty line frame the bookmarks, which is why a table with
    // nothing to store still gives two lines. A bookmark with a file and line but no address has a
    // comma in the address's place.
    const std::vector<std::string> want = {
        "BOOKMARK.RESET",
        "BOOKMARK.CREATE \"n\" P:0x64",
        "BOOKMARK.CREATE \"src\" , \"a b.c\" 12.",
        "",
    };
    EXPECT_EQ(bookmark_store_lines(t, text, nullptr), want);
    EXPECT_EQ(bookmark_record_text(12 * 65536), "12.");
    // The low 16 bits are 0x8003. The top one of them is left out of the printed part, which
    // leaves 3.
    EXPECT_EQ(bookmark_record_text(12 * 65536 + 0x8003), "12.3.");
    EXPECT_EQ(bookmark_edit_command(t.marks[1]), "EDIT \"a b.c\" 12.");
    // The address bookmark is opened by its quoted name, not by its address.
    EXPECT_EQ(bookmark_activation_command(t.marks[0], ""), "Data.List \"n\"");
}

}  // namespace
}  // namespace ksx
