// The trace list's record lines and the address groups and bookmarks: the
// group cell of the line's address, and the separator that shows a record
// or time bookmark of the source on the line, else an address bookmark at
// its address.
#include <gtest/gtest.h>

#include "flow/marks/marks_commands.h"
#include "trace/trace_source.h"
#include "traceview/list/tlist_window.h"

namespace ksx::test {
namespace {

constexpr uint32_t program = 0x11100000u;
constexpr window_cell untouched = 0x7777;

address_value at(uint32_t offset) {
    address_value a{};
    a.offset = offset;
    a.mode = program;
    return a;
}

trace_record record_at(uint32_t offset) {
    trace_record r;
    r.address.offset = offset;
    r.address.access_class = program;
    return r;
}

struct tlist_marks : ::testing::Test {
    marks_state m;
    trace_source source, other_source;
    void SetUp() override { marks_state_reset(m); }
    // The group and separator cells of record n at an address with a time.
    std::pair<window_cell, window_cell> cells(uint32_t offset, int32_t n, int64_t time = trace_no_time,
                                              int64_t next = trace_no_time, const trace_source* s = nullptr) {
        window_cell group = untouched, separator = untouched;
        tlist_record_line_marks(&m, s ? *s : source, record_at(offset), n, time, next, &group, &separator);
        return {group, separator};
    }
};

TEST_F(tlist_marks, GroupCellOnlyWhileGroupsExist) {
    EXPECT_EQ(cells(0x1000, 0).first, untouched);
    group_add_range(m.groups, at(0x1000), at(0x1007), "code", 1, gc_red, 0);
    EXPECT_EQ(cells(0x1004, 0).first, group_colour_cell(gc_red));
    EXPECT_EQ(cells(0x1008, 0).first, window_cell(' '));  // "other" without a colour
    // A record without an address gets no group cell.
    trace_record none = record_at(0x1004);
    none.address.access_class = trace_class_none;
    window_cell group = untouched, separator = untouched;
    tlist_record_line_marks(&m, source, none, 0, trace_no_time, trace_no_time, &group, &separator);
    EXPECT_EQ(group, untouched);
    EXPECT_EQ(separator, untouched);
}

TEST_F(tlist_marks, SeparatorShowsRecordTimeAndAddressBookmarks) {
    bookmark_parts p;
    p.name = "rec";
    p.source = &source;
    p.has_record = true;
    p.record = 5 * 65536;
    bookmark_apply(m.bookmarks, bma_create, p);
    bookmark_parts t;
    t.name = "time";
    t.has_time = true;
    t.time = 150;
    bookmark_apply(m.bookmarks, bma_create, t);
    bookmark_parts a;
    a.name = "adr";
    a.has_address = true;
    a.address = at(0x2000);
    bookmark_apply(m.bookmarks, bma_create, a);

    EXPECT_EQ(cells(0x1000, 5).second, tlist_cell_bookmark);
    EXPECT_EQ(cells(0x1000, 6).second, untouched);
    // Another source's record 5 is not marked.
    EXPECT_EQ(cells(0x1000, 5, trace_no_time, trace_no_time, &other_source).second, untouched);
    // The time bookmark falls on the line whose span [time, next) holds it.
    EXPECT_EQ(cells(0x1000, 7, 100, 200).second, tlist_cell_bookmark);
    EXPECT_EQ(cells(0x1000, 8, 151, 200).second, untouched);
    EXPECT_EQ(cells(0x1000, 9, 150, trace_no_time).second, tlist_cell_bookmark);
    // An address bookmark at the line's address, when no other falls on it.
    EXPECT_EQ(cells(0x2000, 10).second, tlist_cell_address_bookmark);
    EXPECT_EQ(cells(0x2000, 5).second, tlist_cell_bookmark);
    EXPECT_EQ(cells(0x2001, 10).second, untouched);
}

}  // namespace
}  // namespace ksx::test
