// The rules of a panel's controls without a toolkit: the family and id
// class of every element code, the places on the dialog grid, item lists
// with their marker bytes, a drag list's new order and a bar's span.
#include <gtest/gtest.h>

#include "ui/common/panel_controls.h"

namespace ksx::test {
namespace {

TEST(panel_controls, EveryCodeHasItsFamilyAndIdClass) {
    const struct {
        uint8_t code;
        panel_family family;
        uint16_t id_class, traits;
    } rows[] = {
        {1, panel_family::check, 0x6000, pc_wide},
        {2, panel_family::radio, 0x6000, pc_wide},
        {3, panel_family::button, 0x6000, 0},
        {4, panel_family::frame, 0x1000, 0},
        {5, panel_family::caption, 0x1000, 0},
        {6, panel_family::edit, 0x2000, 0},
        {7, panel_family::text, 0x1000, 0},
        {8, panel_family::bar, 0x1000, 0},
        {9, panel_family::pulldown, 0x4000, 0},
        {10, panel_family::edit, 0x2000, pc_large},
        {11, panel_family::text, 0x1000, pc_large},
        {12, panel_family::bar, 0x1000, 0},
        {13, panel_family::button, 0x6000, pc_default},
        {14, panel_family::edit, 0x2000, pc_first_focus},
        {15, panel_family::edit, 0x2000, pc_multi_line},
        {16, panel_family::edit, 0x2000, pc_multi_line | pc_first_focus},
        {17, panel_family::list, 0x3000, 0},
        {18, panel_family::list, 0x3000, pc_drag},
        {19, panel_family::list, 0x3000, pc_multi_select},
        {20, panel_family::combo, 0x5000, 0},
        {21, panel_family::combo, 0x5000, pc_first_focus},
        {22, panel_family::picture, 0x1000, 0},
        {23, panel_family::combo, 0x5000, pc_on_request},
        {24, panel_family::combo, 0x5000, pc_on_request | pc_first_focus},
        {25, panel_family::hot_edit, 0x7000, 0},
        {26, panel_family::hot_edit, 0x7000, pc_first_focus},
        {27, panel_family::combo, 0x5000, pc_hot},
        {28, panel_family::combo, 0x5000, pc_hot | pc_first_focus},
        {29, panel_family::combo, 0x5000, pc_hot | pc_on_request},
        {30, panel_family::combo, 0x5000, pc_hot | pc_on_request | pc_first_focus},
        {0, panel_family::none, 0, 0},
        {31, panel_family::none, 0, 0},
    };
    for (const auto& r : rows) {
        const panel_kind k = panel_kind_of(r.code);
        EXPECT_EQ(k.family, r.family) << int(r.code);
        EXPECT_EQ(k.id_class, r.id_class) << int(r.code);
        EXPECT_EQ(k.traits, r.traits) << int(r.code);
    }
    EXPECT_EQ(panel_control_id(panel_kind_of(17), 5), 0x3005);
}

TEST(panel_controls, PlacesOnTheGrid) {
    const struct {
        uint8_t code, right, bottom, left, top;
        cell_size cell;
        area_rect r;
    } rows[] = {
        // Left 0, top 0, right 21, bottom 3 on the 9 x 22 grid: x 2 to 101, y 2 to 24.
        {3, 21, 3, 0, 0, {9, 22}, {2, 2, 99, 22}},
        {6, 21, 3, 0, 0, {8, 20}, {2, 2, 88, 20}},
        // Check boxes and radios reach half a cell further.
        {1, 21, 3, 0, 0, {8, 20}, {2, 2, 92, 20}},
        // The large kinds: 2 pixels higher and a quarter line lower.
        {10, 21, 7, 0, 4, {8, 20}, {2, 20, 88, 27}},
        // Open edges: 20 columns, one line.
        {7, 255, 255, 10, 8, {8, 20}, {42, 42, 160, 20}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(panel_control_rect(r.right, r.bottom, r.left, r.top, r.cell, panel_kind_of(r.code)), r.r)
            << int(r.code);
}

TEST(panel_controls, ItemListsAndMarkers) {
    // 0x02 first: left out; 0x08: listed without it, the clear entry; a
    // byte from 0x80: a marker not shown.
    const std::vector<panel_item> items = panel_items(std::string("a,\x02hidden,\x08" "clear,\x85mark,b"), ',');
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, "a");
    EXPECT_EQ(items[1].text, "clear");
    EXPECT_TRUE(items[1].clear);
    EXPECT_EQ(items[2].text, "mark");
    EXPECT_FALSE(items[2].clear);
    EXPECT_EQ(items[3].text, "b");
    // The core's list fields end every entry with the byte 1 and are padded
    // with 0; plain texts are ','-separated.
    const std::vector<panel_item> field = panel_list_record_items(std::string("0x100\x01" "D:0x200\x01\0\0", 16));
    ASSERT_EQ(field.size(), 2u);
    EXPECT_EQ(field[1].text, "D:0x200");
    EXPECT_EQ(panel_list_record_items("x,y").size(), 2u);
    EXPECT_TRUE(panel_items("", ',').empty());
    EXPECT_EQ(panel_selection("a,c"), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(panel_selection(std::string("\0junk", 5)).empty());
}

TEST(panel_controls, DragListOrders) {
    const std::vector<std::string> abc{"a", "b", "c"};
    const struct {
        int from, to;
        const char* order;
    } rows[] = {
        {0, 0, "a"},         // dropped on itself: just its text
        {0, 2, "b,a,c"},     // a dropped on c: before it
        {2, 0, "c,a,b"},
        {0, -1, "b,c,a"},    // dropped below the items: at the end
        {5, 0, ""},          // no item dragged
    };
    for (const auto& r : rows) EXPECT_EQ(panel_drag_order(abc, r.from, r.to), r.order) << r.from << " " << r.to;
}

TEST(panel_controls, BarSpans) {
    const struct {
        int width, start, end;
        bar_span span;
    } rows[] = {
        {100, 0, 100, {0, 50}},
        {100, 0, 200, {0, 100}},
        {100, 0, 250, {0, 100}},
        {100, 0, 1, {0, 1}},      // a non-zero end gives at least a pixel
        {10, 50, 51, {2, 1}},     // a narrow span still fills a pixel
        {100, 100, 100, {50, 0}}, // empty
        {0, 0, 200, {0, 0}},
    };
    for (const auto& r : rows) EXPECT_EQ(panel_bar_span(r.width, r.start, r.end), r.span) << r.start << " " << r.end;
}

TEST(panel_controls, EditReportsJoinTheFirstTwoLines) {
    EXPECT_EQ(panel_edit_report("abc"), "abc");
    EXPECT_EQ(panel_edit_report("ab\r\ncd\nef"), "abcd");
}

TEST(panel_controls, FacesSplitTheBracketedIconAndTheAlternative) {
    const struct {
        const char* text;
        panel_face main;
        bool alternative;
        panel_face second;
    } rows[] = {
        {"[:FIND]Find...", {":FIND", "Find..."}, false, {}},
        {"[:up3d]", {":up3d", ""}, false, {}},
        {"Plain", {"", "Plain"}, false, {}},
        {"[[x]", {"", "[x]"}, false, {}},        // "[[" is a plain '['
        {"[open", {"", "[open"}, false, {}},     // no closing bracket: no icon
        {"[:a,b]On,[:c]Off", {":a,b", "On"}, true, {":c", "Off"}},  // the ',' behind the icon splits
        {"Run,Stop", {"", "Run"}, true, {"", "Stop"}},
    };
    for (const auto& r : rows) {
        const panel_faces f = panel_faces_of(r.text, true);
        EXPECT_EQ(f.main, r.main) << r.text;
        EXPECT_EQ(f.has_alternative, r.alternative) << r.text;
        if (r.alternative) EXPECT_EQ(f.alternative, r.second) << r.text;
        EXPECT_EQ(f.main_text + (f.has_alternative ? "," + f.alternative_text : ""), r.text);
    }
    EXPECT_FALSE(panel_faces_of("Run,Stop", false).has_alternative);
}

TEST(panel_controls, OnlyFieldsThatReportLaterShowTheModifiedLook) {
    // Edit fields (6, 10, 15) and combo boxes that are not hot (20, 23);
    // not hot edits (25), hot combo boxes (27), lists, pull-downs, buttons.
    const struct {
        uint8_t code;
        bool modified;
    } rows[] = {{6, true},   {10, true},  {15, true},  {20, true}, {23, true}, {25, false},
                {27, false}, {29, false}, {17, false}, {9, false}, {3, false}, {7, false}};
    for (const auto& r : rows) EXPECT_EQ(panel_shows_modified(panel_kind_of(r.code)), r.modified) << int(r.code);
}

}  // namespace
}  // namespace ksx::test
