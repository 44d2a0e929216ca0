// The bus register description language and the register window's
// rendering and commands, over a bus stand-in.
#include <map>

#include "core/message.h"
#include "hostcmd/bus/bus.h"
#include "hostcmd/bus/busper.h"
#include "hostcmd/bus/busper_window.h"
#include "hostcmd/prog_loader.h"
#include "script/script_fixture.h"
#include "support/message_texts.h"

namespace ksx::test {
namespace {

// Compiles register descriptions given as text and checks what comes of them: error keys, rendered
// lines, and the commands built from their elements. compile_key hands the text to
// prog_compile_text, whose callback stores the result in compiled; the tests then render it,
// search it or double-click its elements. The bus hooks answer reads from memory and only record
// writes, so a write does not change what a later read returns. The callbacks reach this state
// through static members, which SetUp empties before a test.
struct busper_test : script_test {
    static inline std::unique_ptr<bus_register_description> compiled;
    // The hooks ignore family and sub, so the offset alone is the key and a test on another cycle
    // shares this map.
    static inline std::map<uint32_t, uint8_t> memory;  // FI offsets
    static inline std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
    // Holds the start offset of an access, not its bytes: a block read in one go is one entry.
    static inline std::vector<uint32_t> reads;
    // Carries the argument for check, which as a guarded callback takes none.
    static inline std::string checked_line;

    static bool read(void*, int, int, uint32_t offset, uint8_t* buffer, uint32_t length, int) {
        reads.push_back(offset);
        // count comes before the index operator, which would otherwise add a zero entry for a
        // missing offset.
        for (uint32_t i = 0; i < length; ++i) buffer[i] = memory.count(offset + i) ? memory[offset + i] : 0;
        return true;
    }
    static bool write(void*, int, int, uint32_t offset, const uint8_t* data, uint32_t length, int) {
        writes.push_back({offset, std::vector<uint8_t>(data, data + length)});
        return true;
    }
    // The argument is unused; the text comes from prog_source_text, so this works only inside
    // prog_compile_text.
    static void compile(const char*) { compiled = bus_description_compile(prog_source_text()); }
    static void check() { bus_description_check_line(checked_line); }

    void SetUp() override {
        script_test::SetUp();
        testing_support::load_message_texts();
        compiled.reset();
        memory.clear();
        writes.clear();
        reads.clear();
        bus().hooks = {nullptr, read, write};
    }
    void TearDown() override {
        bus().hooks = bus_default_hooks;
        // The description is static, so without this it would live on after the test.
        compiled.reset();
        script_test::TearDown();
    }
    // The key of the compile's error, "" when it compiled.
    static std::string compile_key(const std::string& text) {
        msg_state().last_key.clear();
        const int r = prog_compile_text(compile, text, "diag.per");
        // The key counts only when the compile reports an error; for another result it is dropped
        // and the answer is empty.
        return r == prog_compile_error ? msg_state().last_key : std::string();
    }
    static std::string check_key(const std::string& line) {
        msg_state().last_key.clear();
        checked_line = line;
        // No result is looked at here: the key left in last_key is the whole answer, empty for a
        // line that passes.
        prog_run_guarded(check);
        return msg_state().last_key;
    }
};

TEST_F(busper_test, CommentsOnlyGiveAnEmptyDescription) {
    EXPECT_EQ(compile_key("; a comment\n// another\n\n"), "");
    // A source without statements still yields a description object, one with no lines in it.
    ASSERT_TRUE(compiled);
    EXPECT_TRUE(compiled->lines.empty());
    EXPECT_EQ(compile_key("NOSUCH 1\n"), "##cbf_invkeyw");
}

TEST_F(busper_test, StatementErrors) {
    struct row {
        const char* source;
        const char* key;
    };
    // Most rows sit just past a limit. FD takes 0xfff as its last offset but not 0x1000; a group
    // of 0 to 3 has no line at 4; a plain LINE has bits 0 to 7, so bit 8 is too large; a one-bit
    // field has two values, so a third name is too many; and bits 3 to 4 leave no room for another
    // field at 4.
    const row rows[] = {
        {"GROUP FD:0x0--0xfff\n", ""},
        {"GROUP FD:0x0--0x1000\n", "##cbf_valtoolarge"},
        {"GROUP 0x0--0xf\n", "##per_nobase"},
        {"BASE FD:0x100\nGROUP 0x0--0xf\n", ""},
        {"LINE 0 \"R\"\n", "##per_nogroup"},
        {"GROUP FI:0--3\nLINE 4 \"R\"\n", "##per_overflow"},
        {"GROUP FI:0--3\nLINE 0 \"TOOLONGNAME\"\n", "##cbf_valtoolarge"},
        {"GROUP FI:0--3\nBIT 0 \"B\" \"a,b\"\n", "##per_noline"},
        {"GROUP FI:0--3\nLINE 0 \"R\"\nBIT 3--4 \"A\" \"\"\nBIT 4 \"B\" \"\"\n", "##per_overlap"},
        {"GROUP FI:0--3\nLINE 0 \"R\"\nBIT 8 \"A\" \"\"\n", "##cbf_valtoolarge"},
        {"GROUP FI:0--3\nLINE 0 \"R\"\nBIT 0 \"A\" \"a,b,c\"\n", "##per_toomany"},
        {"GROUP FI:0--3\nLINE 0 \"R\"\nBIT 0 \"A\" \"toolongvaluename\"\n", "##per_toolong"},
        {"GROUP FI:0--3\nOUT FI:0x10 5\nOUT FI:0x10 6\n", "##per_alrused"},
        {"OUT FI:0x10 5\n", "##per_nogroup"},
        {"GROUP FI:0--3\nLINE 0 \"R\"\nCOPY\n", "##per_notempty"},
        {"COPY 101.\n", "##cbf_valtoolarge"},
        {"CONFIG 7\n", "##cbf_valtoosmall"},
        {"CONFIG 25.\n", "##cbf_valtoolarge"},
        {"WIDTH 2\n", "##cbf_valtoosmall"},
        {"GROUP FI:0--3 \"G\" 1\n", "##cbf_nomorearg"},
        {"TREE OPEN \"T\"\nTREE END\n", "#per_treenogrp"},
        {"TREE END\n", "#per_treenest"},
        {"TREE OPEN \"T\"\nGROUP FI:0--3\nLINE 0 \"R\"\n", "#per_treenest"},
        {"GROUP WX:0--3\n", "##wrong_cycle"},
    };
    for (const row& r : rows) EXPECT_EQ(compile_key(r.source), r.key) << r.source;
    // A field wider than a display line's bit window stays on the screen.
    ASSERT_EQ(compile_key("CONFIG 16. 4\nGROUP FI:0--3\nLINE WORD 0 \"R\"\nBIT 0--15. \"W\" \"\"\n"), "")
        << prog_last_compile().error_line << ":" << prog_last_compile().error_column;
    // Checked on the elements themselves, since a column left of the screen would be negative.
    for (const busper_element& e : compiled->elements) EXPECT_GE(e.column, 0);
    EXPECT_FALSE(busper_render(*compiled).empty());
    std::string deep;
    for (int i = 0; i < 11; ++i) deep += "TREE OPEN \"T\"\n";
    EXPECT_EQ(compile_key(deep), "#per_treenest");
    // Ten nested trees are accepted and the eleventh is refused. The key alone can't show that,
    // because a tree left open at the end gives the same one.
    EXPECT_EQ(prog_last_compile().error_line, 11);
}

TEST_F(busper_test, TheLineCheckKnowsNoContext) {
    // The compile refuses this line with ##per_nogroup when no GROUP stands before it; the check
    // of a single line lets it pass and looks only at its own arguments.
    EXPECT_EQ(check_key("LINE 0 \"R\""), "");
    EXPECT_EQ(check_key("LINE -1 \"R\""), "##cbf_valtoosmall");
    EXPECT_EQ(check_key("CONFIG 30."), "##cbf_valtoolarge");
    EXPECT_EQ(check_key("TREE OPEN"), "##cbf_morearg");
}

TEST_F(busper_test, GroupsReadAfterTheirOutAndShowTheirFields) {
    const std::string source =
        "GROUP FI:0x20--0x23 \"Timer\"\n"
        "OUT FI:0x10 5\n"
        "LINE 0 \"CTRL\"\n"
        "BIT 4--7 \"MODE\" \"off,on,,\"\n"
        "BIT 0 \"EN\" \"no,yes\"\n"
        "LINE WORD 2 \"CNT\"\n"
        "HIDE 1 \"SEC\"\n";
    ASSERT_EQ(compile_key(source), "");
    // 0x21 holds 2 in bits 4 to 7 and 1 in bit 0. The third name in MODE's list is empty, so the
    // number 0x2 is shown instead, while EN shows its name yes.
    memory[0x20] = 0x21;  // MODE 2 (no name), EN yes
    memory[0x22] = 0x34;
    memory[0x23] = 0x12;
    const std::vector<std::string> lines = busper_render(*compiled);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], (std::pair<uint32_t, std::vector<uint8_t>>{0x10, {5}}));
    // One read at the group's start serves the lines at offsets 0 and 2; they do not read on their
    // own.
    EXPECT_EQ(reads, std::vector<uint32_t>{0x20});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Timer");
    EXPECT_EQ(lines[1].substr(0, 8), "CTRL  21");
    EXPECT_NE(lines[1].find("MODE"), std::string::npos);
    EXPECT_NE(lines[1].find("0x2"), std::string::npos);
    EXPECT_NE(lines[1].find("yes"), std::string::npos);
    // The word takes its low byte from 0x22 and its high byte from 0x23: 0x12 * 256 + 0x34 =
    // 0x1234.
    EXPECT_EQ(lines[2].substr(0, 10), "CNT   1234");
    // A HIDE line shows XX in place of a value.
    EXPECT_EQ(lines[3].substr(0, 8), "SEC   XX");
}

TEST_F(busper_test, BitFieldCommands) {
    ASSERT_EQ(compile_key("GROUP FM:0x1234--0x1234\nLINE 0 \"R\"\nBIT 4--7 \"F\" \"\"\n"), "");
    const busper_element* field = nullptr;
    for (const busper_element& e : compiled->elements)
        if (e.kind == bpk_bit) field = &e;
    ASSERT_TRUE(field);
    // The field's mask is 0xF0, and one step is 1 shifted left by 4, or 0x10. The first half keeps
    // the other bits; the mask on the second drops a carry out of the field, so 0xF plus one wraps
    // to 0. With false as the last argument the value is set instead of added: 3 becomes 0x30.
    EXPECT_EQ(busper_bitfield_command(*compiled, *field, 1, true),
              "BUSSET FM:0x1234 (BUS_FMREAD(0x1234)&0xFFFFFF0F)|((BUS_FMREAD(0x1234)+0x10)&0xF0)");
    EXPECT_EQ(busper_bitfield_command(*compiled, *field, 3, false),
              "BUSSET FM:0x1234 (BUS_FMREAD(0x1234)&0xFFFFFF0F)|((0x30)&0xF0)");
    // A write-only group reads nothing: it shows zeros and its commands
    // hold no bus read.
    ASSERT_EQ(compile_key("WGROUP FM:0x10--0x11\nLINE 0 \"R\"\nBIT 1 \"F\" \"\"\n"), "");
    // The compile above replaced the description, so the old pointer no longer refers to a live
    // element and the field has to be found again.
    for (const busper_element& e : compiled->elements)
        if (e.kind == bpk_bit) field = &e;
    // No old value can be read back, so the command has neither the part that keeps the other bits
    // nor an addition: only bit 1, 0x2, under its own mask.
    EXPECT_EQ(busper_bitfield_command(*compiled, *field, 1, true), "BUSSET FM:0x10 ((0x2)&0x2)");
    reads.clear();
    // Set to 0xFF so that the 00 shown below can't have come from the bus.
    memory[0x10] = 0xFF;
    const std::vector<std::string> lines = busper_render(*compiled);
    EXPECT_TRUE(reads.empty());
    EXPECT_EQ(lines[0].substr(0, 8), "R     00");
}

TEST_F(busper_test, TreesOpenCloseAndAreFound) {
    const std::string source =
        "TREE CLOSE \"Timer\"\n"
        "GROUP FI:0--3\n"
        "TEXTLINE \"inside\"\n"
        "TREE OPEN \"Timer B\"\n"
        "TEXTLINE \"nested\"\n"
        "TREE END\n"
        "TREE END\n"
        "TREE OPEN \"Other\"\n"
        "GROUP FI:4--7\n"
        "TEXTLINE \"more\"\n"
        "TREE END\n";
    ASSERT_EQ(compile_key(source), "");
    // A closed tree shows + and hides what it holds; an open one shows - and indents its contents
    // by two blanks.
    EXPECT_EQ(busper_render(*compiled), (std::vector<std::string>{"+ Timer", "- Other", "  more"}));
    EXPECT_EQ(busper_find_tree(*compiled, "Timer"), 0);
    // The search ignores case and accepts part of a name, as ther for Other shows; the first match
    // wins, so Timer is found and not Timer B.
    EXPECT_EQ(busper_find_tree(*compiled, "tim"), 0);
    // The result counts hidden lines too: Timer, inside, Timer B and nested come before Other,
    // although the listing above shows Other in second place.
    EXPECT_EQ(busper_find_tree(*compiled, "ther"), 4);
    EXPECT_EQ(busper_find_tree(*compiled, "none"), -1);
    // true closes the trees and false opens them, the nested Timer B included.
    busper_trees_all(*compiled, true);
    EXPECT_EQ(busper_render(*compiled), (std::vector<std::string>{"+ Timer", "+ Other"}));
    busper_trees_all(*compiled, false);
    EXPECT_EQ(busper_render(*compiled),
              (std::vector<std::string>{"- Timer", "  inside", "  - Timer B", "    nested", "- Other", "  more"}));
}

TEST_F(busper_test, DoubleClicksBuildCommands) {
    const std::string source =
        "GROUP FI:0x20--0x23\n"
        "OUT FI:0x10 5 6\n"
        "LINE 0 \"CTRL\"\n"
        "BIT 0 \"EN\" \"no,yes\"\n"
        "IN\n"
        "BUTTON \"go\" \"PRINT 1\"\n"
        "RGROUP FI:0x30--0x31\n"
        "LINE 0 \"RO\"\n"
        "TREE OPEN \"T\"\n"
        "TEXTLINE \"x\"\n"
        "TREE END\n";
    ASSERT_EQ(compile_key(source), "");
    bus_register_description& d = *compiled;
    // Finds an element by kind and text, since the same text may occur under different kinds; -1
    // means that there is none.
    auto index_of = [&](int kind, const std::string& text) {
        for (size_t i = 0; i < d.elements.size(); ++i)
            if (d.elements[i].kind == kind && d.elements[i].text == text) return int(i);
        return -1;
    };
    // The OUT group writes its second item first.
    EXPECT_EQ(busper_double_click(d, index_of(bpk_value, "CTRL")), "BUSSET FI:000000020 ");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], (std::pair<uint32_t, std::vector<uint8_t>>{0x10, {6}}));
    EXPECT_EQ(busper_double_click(d, index_of(bpk_bit, "EN")),
              "BUSSET FI:0x20 (BUS_FIREAD(0x20)&0xFFFFFFFE)|((BUS_FIREAD(0x20)+0x1)&0x1)");
    // The command takes its address from the start of the group, 0x20.
    EXPECT_EQ(busper_double_click(d, index_of(bpk_in, " BUSGET ")), "D.I FI:000000020");
    EXPECT_EQ(busper_double_click(d, index_of(bpk_button, "go")), "PRINT 1");
    // Forgets the writes of the earlier clicks, so that the check below sees only those of the RO
    // click.
    writes.clear();
    // A value in an RGROUP gives no command, and the click writes nothing.
    EXPECT_EQ(busper_double_click(d, index_of(bpk_value, "RO")), "");
    EXPECT_TRUE(writes.empty());
    const int tree = index_of(bpk_tree, "T");
    EXPECT_EQ(busper_double_click(d, tree), "");
    // The click gives no command but closes the tree, so its text line is gone and the tree's own
    // line comes last.
    EXPECT_EQ(busper_render(d).back(), "+ T");
}

}  // namespace
}  // namespace ksx::test
