// User-defined symbols and the deletions beside the full one: definitions
// collected and finished, replacement of same-named definitions, the
// program name from a text, failures that remove only the user program,
// partial and tag deletion, deletion by name, frame overlaps on re-sort.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/recovery.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_delete.h"
#include "symbols/symdb_user.h"
#include "symbols/symtab.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

// Names and starts of a table's symbols named `name`.
std::string find_all(const symtab_table& t, const char* name) {
    // The result joins the start of each match in table order, each followed by a space: one hit
    // at 0x1000 gives "1000 ", no hit gives "". A symbol left over from a replaced definition
    // would therefore show up as a second address.
    std::string s;
    for (uint32_t i = 0; i < t.count; ++i) {
        const auto* h = t.at<symdb_header>(i);
        if (std::strcmp(h->name, name) == 0) s += hex(h->start) + " ";
    }
    return s;
}

// A loaded program with one label, finished.
symdb_program* load_program(symdb_state& st, const char* name, uint32_t at) {
    symdb_program* p = symdb_new_program(st);
    symdb_set_program_texts(st, p, name, name, "", "ELF");
    symdb_module* g = symdb_add_global_module(st);
    symdb_symbol h{};
    h.start = at;
    // Ends are inclusive, so the label covers four bytes: 0x8000 gives 0x8000-0x8003.
    h.end = at + 3;
    h.kind = symk_variable;
    h.flags = symf_global;
    h.parent = g;
    symdb_add_symbol(st, h, "loaded", 6);
    symdb_finish_load(st);
    return p;
}

TEST(SymdbUser, ProgramNameFromText) {
    struct row {
        const char* text;
        const char* name;
    };
    // Only the outer pair of parentheses goes, so "(a(b))" keeps its inner one. A path loses its
    // directories and then the last extension alone: "a.b.c" becomes "a.b". In the backslash row
    // each separator is two characters long once the literal is read.
    for (const row r : {row{"(tags)", "tags"}, row{"(a(b))", "a(b)"}, row{"/x/y/prog.elf", "prog"},
                        row{"dir\\\\sub\\\\main.o", "main"}, row{"User", "User"}, row{"a.b.c", "a.b"}})
        EXPECT_EQ(symdb_user_program_name(r.text), r.name) << r.text;
}

TEST(SymdbUser, APointLabelAndTheProgramRange) {
    auto st = make_symdb();
    symdb_symbol* s = symdb_user_add_label(*st, 0x1000, 0, "x");
    // With inclusive ends a label without size ends one below its start: 0x1000 - 1 = 0xFFF.
    EXPECT_EQ(s->end, 0x0FFFu);
    EXPECT_EQ(s->access_class, 0x3F100000u);
    EXPECT_EQ(s->kind, symk_label);
    EXPECT_EQ(s->flags, symf_user);
    // The first definition opened this program by itself; it is read here before any finish call,
    // while the build still points to it.
    symdb_program* p = st->build.current;
    EXPECT_STREQ(p->name, "User");
    EXPECT_STREQ(p->format_name, "(none)");
    EXPECT_STREQ(p->file_text, "(user defined symbols)");
    // The program's range follows its only symbol, so it is just as empty: the end lies one below
    // the start.
    EXPECT_EQ(p->start, 0x1000u);
    EXPECT_EQ(p->end, 0x0FFFu);
}

TEST(SymdbUser, CreateIsSeenAfterDoneNewAtOnce) {
    auto st = make_symdb();
    symdb_user_add_label(*st, 0x1000, 0, "a");
    // Until the program is finished, a definition is held by the build and the table lookups do
    // not see it.
    EXPECT_EQ(find_all(st->tables.statics, "a"), "");
    const uint32_t g = symdb_finish_program(*st);
    // Finishing returns the state's new generation; 0 is kept for the case where no program was
    // open.
    EXPECT_EQ(g, st->generation);
    EXPECT_EQ(find_all(st->tables.statics, "a"), "1000 ");
    EXPECT_EQ(symdb_finish_program(*st), 0u);  // nothing open
    // A second definition reopens "User": the earlier one stays.
    symdb_user_add_function(*st, 0x2000, 0, 0x20FF, "f");
    symdb_finish_program(*st);
    EXPECT_EQ(st->programs.count, 1u);
    EXPECT_EQ(find_all(st->tables.statics, "a"), "1000 ");
    EXPECT_EQ(find_all(st->tables.functions, "f"), "2000 ");
}

TEST(SymdbUser, ALaterDefinitionReplacesTheEarlierOne) {
    auto st = make_symdb();
    // The second round repeats the label, the macro and the attribute with new contents. Label and
    // macro are matched by name although the label moves from 0x1000 to 0x3000; the attribute has
    // no name and is matched by its address, 0x500.
    for (uint32_t at : {0x1000u, 0x3000u}) {
        symdb_user_add_label(*st, at, 0, "x");
        symdb_user_add_macro(*st, "M", at == 0x1000 ? "1" : "2");
        symdb_user_add_attribute(*st, {0x500, at == 0x1000 ? 1u : 2u, {}, 0});
        symdb_finish_program(*st);
    }
    EXPECT_EQ(find_all(st->tables.statics, "x"), "3000 ");
    // The label is listed in the name table as well as in the statics, so the replacement has to
    // reach both.
    EXPECT_EQ(find_all(st->tables.names, "x"), "3000 ");
    ASSERT_EQ(st->tables.macros.count, 1u);
    EXPECT_STREQ(st->tables.macros.at<symdb_macro>(0)->body, "2");
    ASSERT_EQ(st->tables.attribute.count, 1u);
    EXPECT_EQ(st->tables.attribute.at<symdb_attribute_record>(0)->value, 2u);
    // A program begun with the name of an existing one replaces it.
    symdb_user_begin(*st, "(User)");
    // Unlike a plain definition, which reopens "User" and keeps what it holds, the explicit begin
    // starts it empty. The parentheses are stripped first, so "(User)" meets the existing "User",
    // and "x" is gone although nothing redefines it.
    symdb_user_add_label(*st, 0x4000, 0, "y");
    symdb_finish_program(*st);
    EXPECT_EQ(st->programs.count, 1u);
    EXPECT_EQ(find_all(st->tables.statics, "x"), "");
    EXPECT_EQ(find_all(st->tables.statics, "y"), "4000 ");
}

TEST(SymdbUser, ResetRemovesTheUserProgramOnly) {
    auto st = make_symdb();
    load_program(*st, "app", 0x8000);
    symdb_user_add_label(*st, 0x1000, 0, "x");
    symdb_finish_program(*st);
    symdb_delete_user_program(*st, "User");
    EXPECT_EQ(st->programs.count, 1u);
    EXPECT_EQ(find_all(st->tables.statics, "x"), "");
    // The loaded program's label is checked too, since both programs share the one statics table.
    EXPECT_EQ(find_all(st->tables.statics, "loaded"), "8000 ");
    symdb_delete_user_program(*st, "app");  // not a user program: nothing
    EXPECT_EQ(st->programs.count, 1u);
}

TEST(SymdbUser, AFailedDefinitionRemovesOnlyTheUserProgram) {
    auto st = make_symdb();
    load_program(*st, "app", 0x8000);
    symdb_user_add_label(*st, 0x1000, 0, "kept_until_failure");
    symdb_finish_program(*st);
    const std::string before = dump_headers(st->tables.statics);
    // Reopening allocates nothing until the name: the next pool chunk fails.
    st->settings.pool_size = 64;
    bool failed = false;
    // The failure point moves one allocation further each round until one falls inside the
    // definitions. A round that gets through leaves its labels in the user program, and the next
    // round defines them again.
    for (int n = 0; n < 50 && !failed; ++n) {
        mem_test_fail_after(n);
        try {
            for (int i = 0; i < 20; ++i) symdb_user_add_label(*st, 0x2000 + i, 0, "a_rather_long_label_name_to_fill_chunks");
            symdb_finish_program(*st);
        } catch (const command_abort&) {
            failed = true;
        }
        // Switched off after both outcomes, so that the checks below and the next round's setup
        // can allocate.
        mem_test_fail_after(-1);
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(st->programs.count, 1u);
    EXPECT_STREQ(st->programs.items[0]->name, "app");
    EXPECT_EQ(find_all(st->tables.statics, "loaded"), "8000 ");
    // This label was finished before the failure and still goes: the user program is removed as a
    // whole, not rolled back to its last finished state.
    EXPECT_EQ(find_all(st->tables.statics, "kept_until_failure"), "");
    // The aborted build must not leave its module open, or later symbols could be attached to a
    // program that no longer exists.
    EXPECT_EQ(st->build.current_module, nullptr);
    (void)before;
}

TEST(SymdbDelete, ByNameAndByTag) {
    auto st = make_symdb();
    load_program(*st, "one", 0x1000);
    load_program(*st, "two", 0x2000);
    symdb_delete_program_by_name(*st, "");
    symdb_delete_program_by_name(*st, "nosuch");
    EXPECT_EQ(st->programs.count, 2u);
    symdb_delete_program_by_name(*st, "one");
    ASSERT_EQ(st->programs.count, 1u);
    // Both programs name their symbol "loaded", so the address tells which one stayed.
    EXPECT_EQ(find_all(st->tables.statics, "loaded"), "2000 ");
    // Function tagging's program: '@' names go from statics, locals, names.
    symdb_user_begin(*st, "(tags)");
    symdb_user_add_label(*st, 0x3000, 0, "@tag");
    symdb_user_add_label(*st, 0x3004, 0, "plain");
    // The pointer is taken while the program is open, because the deletion below needs it after
    // the finish call has closed the build.
    symdb_program* tags = st->build.current;
    symdb_finish_program(*st);
    EXPECT_STREQ(tags->name, "tags");
    symdb_delete_tag_program(*st, tags);
    EXPECT_EQ(find_all(st->tables.statics, "@tag"), "");
    EXPECT_EQ(find_all(st->tables.names, "@tag"), "");
    // The one program left is "two": the tag program leaves the list together with its names.
    EXPECT_EQ(st->programs.count, 1u);
}

TEST(SymdbDelete, FrameOverlapShownAgainWhenFramesAreResorted) {
    auto st = make_symdb();
    for (const char* d : {"AB", "CD", "EF"}) {
        symdb_program* p = symdb_new_program(*st);
        symdb_set_program_texts(*st, p, d, d, "", "ELF");
        // "AB" and "CD" place two bytes each at 0x100 and so overlap; "EF" at 0x900 touches
        // neither and only causes another sort.
        symdb_add_frame_record(*st, std::strcmp(d, "EF") == 0 ? 0x900 : 0x100, 0x11100000,
                               reinterpret_cast<const uint8_t*>(d), 2);
        symdb_finish_load(*st);
    }
    // When "CD" came, and again when the table was sorted for "EF".
    ASSERT_EQ(service_log::warnings.size(), 2u);
    EXPECT_EQ(service_log::params[0], "CD 0x100");
    symdb_delete_program(*st, st->programs.items[2]);
    // Deleting "EF" sorts the remaining frames once more, and "AB" and "CD" still collide, which
    // adds the third warning.
    ASSERT_EQ(service_log::warnings.size(), 3u);
    EXPECT_EQ(service_log::warnings[2], "#load_frameoverlap");
    // The address is that of the remaining overlap, while the name is that of the program just
    // deleted, not of a frame's owner.
    EXPECT_EQ(service_log::params[2], "EF 0x100");
    EXPECT_EQ(st->tables.frames.count, 2u);
}

}  // namespace
}  // namespace ksx::test
