// The lines the group and bookmark dialogs' buttons run, and the input
// history a group's range text goes into.
#include <gtest/gtest.h>

#include <string>

#include "flow/marks/marks_dialogs.h"
#include "hostcmd/history.h"

namespace ksx {
namespace {

group_dialog_form group(const char* name, const char* ranges, int enabled = 1, int hidden = 0, int colour = 0) {
    group_dialog_form f;
    f.name = name;
    f.ranges = ranges;
    f.enabled = uint8_t(enabled);
    f.hidden = uint8_t(hidden);
    f.colour = colour;
    return f;
}

TEST(group_dialog, command_texts) {
    struct {
        group_dialog_form form;
        int button;
        const char* line;
    } cases[] = {
        {group("a", "P:0x100--0x1FF"), mdb_ok, "GROUP.Create \"a\" P:0x100--0x1FF"},
        {group("a", "main func2", 0, 1, 10), mdb_set, "GROUP.Create \"a\" main func2 /DISable /HIDE /RED"},
        {group("a", "P:0x100", 1, 0, 16), mdb_ok, "GROUP.Create \"a\" P:0x100 /WHITE"},
        // Delete takes no options.
        {group("a", "P:0x100--0x1FF", 0, 1, 13), mdb_delete, "GROUP.Delete \"a\" P:0x100--0x1FF"},
        // "other" leaves the range text out and needs none.
        {group("other", "", 1, 1, 13), mdb_ok, "GROUP.Create \"other\" /HIDE /BLUE"},
        {group("other", "P:0x100", 1, 0, 0), mdb_set, "GROUP.Create \"other\""},
        // An empty name, or an empty range text for another name: nothing.
        {group("", "P:0x100"), mdb_ok, ""},
        {group("a", ""), mdb_set, ""},
        {group("a", ""), mdb_delete, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(group_dialog_command(c.form, c.button), c.line) << c.line;
}

TEST(group_dialog, history_of_the_range_text) {
    EXPECT_EQ(group_dialog_history("P:0x100--0x1FF"), ih_range);
    EXPECT_EQ(group_dialog_history("P:0x100++0xFF"), ih_range);
    EXPECT_EQ(group_dialog_history("P:0x100..0x1FF"), ih_range);
    EXPECT_EQ(group_dialog_history("main func2"), ih_address);
}

TEST(bookmark_dialog, command_texts) {
    bookmark_dialog_form f;
    f.name = "x";
    f.address = "main";
    EXPECT_EQ(bookmark_dialog_command(f, mdb_ok), "BOOKMARK.CREATE \"x\" main");
    EXPECT_EQ(bookmark_dialog_command(f, mdb_set), "BOOKMARK.CREATE \"x\" main");
    EXPECT_EQ(bookmark_dialog_command(f, mdb_delete), "BOOKMARK.DELETE \"x\" main");
    // An edited bookmark is only renamed; Delete still runs.
    f.editing = true;
    EXPECT_EQ(bookmark_dialog_command(f, mdb_ok), "");
    EXPECT_EQ(bookmark_dialog_command(f, mdb_delete), "BOOKMARK.DELETE \"x\" main");
    // A new bookmark without an address text creates nothing.
    f.editing = false;
    f.address.clear();
    f.name.clear();
    EXPECT_EQ(bookmark_dialog_command(f, mdb_ok), "");
}

}  // namespace
}  // namespace ksx
