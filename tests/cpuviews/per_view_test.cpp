// The peripheral window's view on a memory of the test's own: group reads
// with OUT, SAVEOUT, sequences and soft errors, cell texts of every field
// kind, change marks, conditions, trees, and the command texts of edits.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cpuviews/per_description.h"
#include "cpuviews/per_view.h"

namespace ksx::test {
namespace {

// A byte-addressed memory; addresses in `bad` fail with their code. Every
// access is logged as "R addr len" or "W addr bytes...".
struct per_memory {
    // An address with no entry reads as zero, because operator[] in the read and condition
    // callbacks inserts a default value. Tests therefore put only the bytes they care about.
    std::map<uint32_t, uint8_t> bytes;
    // Only read looks here. A write to a bad address still succeeds.
    std::map<uint32_t, int> bad;
    std::vector<std::string> log;
    std::map<std::string, bool> conditions;
    bool readable_map = false;

    // Stores consecutive bytes from `at` upwards and bypasses the log, so preparing memory leaves
    // no trace in the accesses a test compares.
    void put(uint32_t at, std::vector<uint8_t> data) {
        for (uint8_t b : data) bytes[at++] = b;
    }
    // Logs the access before looking for a bad address, so a failing read shows up in the log too.
    // On failure it returns the code of the first bad byte, with the bytes before it already
    // copied to out.
    static int read(void* c, uint32_t offset, uint32_t, uint8_t* out, uint32_t length, int) {
        auto& m = *static_cast<per_memory*>(c);
        // Numbers are logged in decimal: one byte read at 0x20 becomes "R 32 1".
        m.log.push_back("R " + std::to_string(offset) + " " + std::to_string(length));
        for (uint32_t i = 0; i < length; ++i) {
            auto b = m.bad.find(offset + i);
            if (b != m.bad.end()) return b->second;
            out[i] = m.bytes[offset + i];
        }
        return 0;
    }
    static int write(void* c, uint32_t offset, uint32_t, const uint8_t* data, uint32_t length, int) {
        auto& m = *static_cast<per_memory*>(c);
        std::string s = "W " + std::to_string(offset);
        for (uint32_t i = 0; i < length; ++i) {
            m.bytes[offset + i] = data[i];
            s += " " + std::to_string(data[i]);
        }
        m.log.push_back(s);
        return 0;
    }
    // The text must equal the condition in the description exactly. A text that no test has set
    // counts as false.
    static int condition(void* c, const std::string& text, bool) { return static_cast<per_memory*>(c)->conditions[text]; }
    // One flag answers for every address range.
    static bool readable(void* c, uint32_t, uint32_t, uint32_t) { return static_cast<per_memory*>(c)->readable_map; }
    // The callbacks are static and get back to this object through context, so a target must not
    // be used after its per_memory is gone.
    per_target target() {
        per_target t;
        t.context = this;
        t.read = read;
        t.write = write;
        t.condition = condition;
        t.base = nullptr;
        t.map_readable = readable;
        return t;
    }
};

struct view_fixture {
    std::unique_ptr<per_description> desc;
    per_view view;
    per_memory mem;
    // The view gets a plain pointer to the description, so the parse has to come first and desc
    // must keep owning the result while the view is in use.
    explicit view_fixture(const std::string& text) {
        desc = per_parse(text, per_default_parse_services);
        per_view_attach(view, desc.get());
    }
    // Every draw works on the same view, so state left by one draw, such as the values that change
    // marks compare with, is there for the next.
    std::vector<per_cell> draw() { return per_view_draw(view, mem.target()); }
    // The layout as text lines.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const per_cell& c : draw()) {
            if (size_t(c.line) >= out.size()) out.resize(size_t(c.line) + 1);
            std::string& l = out[size_t(c.line)];
            // Padding up to the end of the cell comes first, since replace would throw if the
            // column lay beyond the end of the string.
            if (l.size() < size_t(c.column) + c.text.size()) l.resize(size_t(c.column) + c.text.size(), ' ');
            l.replace(size_t(c.column), c.text.size(), c.text);
        }
        return out;
    }
    // The result points into the caller's vector, so the cells must outlive it. Null means the
    // field was not drawn, which is how the hard error test sees that drawing stopped.
    const per_cell* cell_of(const std::vector<per_cell>& cells, int field) {
        for (const per_cell& c : cells)
            if (c.field == field) return &c;
        return nullptr;
    }
    // Turns the n-th value field, counted from 0, into its index in desc->fields. The kind is
    // tested before n--, so other fields, such as a TEXTLINE, do not use up a count.
    int value_field(int n) {
        for (size_t i = 0; i < desc->fields.size(); ++i)
            if (desc->fields[i].kind == pfk_value && n-- == 0) return int(i);
        return -1;
    }
    // Gives an index into view.items, not into the description. Items of kind 0 and tree items are
    // passed over before n-- runs, so n counts groups alone, an SGROUP among them.
    int group_item(int n) {
        for (size_t i = 0; i < view.items.size(); ++i)
            if (per_kind_low(view.items[i].kind) == pik_group && !(view.items[i].kind & pif_tree) && view.items[i].kind &&
                n-- == 0)
                return int(i);
        return -1;
    }
    // Draws anew on each call, so it reflects the current memory but also adds its reads to the
    // log.
    std::string text_of(int field) {
        const auto cells = draw();
        const per_cell* c = cell_of(cells, field);
        return c ? c->text : "<none>";
    }
};

TEST(per_view, ValuesInEveryWidthAndOrder) {
    // Both groups read the same bytes from 0x1000. Only the second stands after ENDIAN.LE, so its
    // long comes out byte-reversed, 78563412 against 12345678.
    view_fixture f("GROUP D:0x1000--0x100F\nLINE.BYTE 0 \"B\"\nLINE.WORD 0 \"W\"\nLINE.TBYTE 0 \"T\"\n"
                   "LINE.LONG 0 \"L\"\nLINE.QUAD 0 \"Q\"\nENDIAN.LE\nGROUP D:0x1000--0x1003\nLINE.LONG 0 \"LE\"\n");
    f.mem.put(0x1000, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    const std::vector<std::string> l = f.lines();
    // Stops the test before the indexing below could run past a short layout.
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ(l[0], "B     12");
    EXPECT_EQ(l[1], "W     1234");
    EXPECT_EQ(l[2], "T     123456");
    EXPECT_EQ(l[3], "L     12345678");
    EXPECT_EQ(l[4], "Q     123456789ABCDEF0");
    EXPECT_EQ(l[5], "LE    78563412");
}

TEST(per_view, BitFieldsHexmaskAndTexts) {
    view_fixture f("GROUP D:0--7\nLINE.BYTE 0 \"R\"\nBIT 4--7 \"HI\" \"zero,one\"\nBIT 0--3 \"LO\" \"a,,c\"\n"
                   "HEXMASK.BYTE 0 4--7 2 1 \"M \"\n"
                   "BITFLD.WORD 2 0--3 8.--11. \"S \" \"\"\n"
                   "TEXTLINE \"text\"\nHIDE.LONG 4 \"H\"\n");
    // Byte 0 gives HI = 0xA and LO = 5. The word at 2 is 0x0F0A, which feeds the field with two
    // bit ranges.
    f.mem.put(0, {0xA5, 0, 0x0F, 0x0A});
    // HI = 0xA: no text; LO = 5 > count: hexadecimal too.
    EXPECT_EQ(f.text_of(f.value_field(1)).substr(0, 1), "A");
    EXPECT_EQ(f.text_of(f.value_field(2)).substr(0, 1), "5");
    EXPECT_EQ(f.text_of(f.value_field(3)), "15");   // (0xA * 2 + 1)
    // The first range supplies the low digit: bits 0--3 of 0x0F0A are A, bits 8--11 are F, and F
    // placed above A reads FA.
    EXPECT_EQ(f.text_of(f.value_field(4)).substr(0, 2), "FA");
    EXPECT_EQ(f.text_of(f.value_field(5)), "XXXXXXXX");
    // Both halves of the byte become 1: HI picks its second text, while LO hits the blank between
    // the two commas.
    f.mem.put(0, {0x11});
    EXPECT_EQ(f.text_of(f.value_field(1)).substr(0, 3), "one");
    // An empty value text shows the number.
    EXPECT_EQ(f.text_of(f.value_field(2)).substr(0, 1), "1");
}

TEST(per_view, SoftReadErrorsMarkTheGroupAndHardOnesStop) {
    view_fixture f("GROUP D:0--3\nLINE.LONG 0 \"A\"\nHIDE.LONG 0 \"H\"\nBITFLD.LONG 0 0--3 \"B\" \"x\"\n"
                   "GROUP D:8--11.\nLINE.LONG 0 \"C\"\n");
    // The four-byte read at 0 fails at its third byte. Code 16 is soft: the whole group is marked,
    // each field kind in its own way, and the next group is still read and drawn.
    f.mem.bad[2] = 16;  // bus error
    auto cells = f.draw();
    EXPECT_EQ(f.cell_of(cells, f.value_field(0))->text, "????????");
    EXPECT_EQ(f.cell_of(cells, f.value_field(1))->text, "XXXXXXXX");
    // A bit field has no placeholder characters. Its cell exists but holds nothing except blanks.
    EXPECT_EQ(f.cell_of(cells, f.value_field(2))->text.find_first_not_of(' '), std::string::npos);
    ASSERT_NE(f.cell_of(cells, f.value_field(3)), nullptr);
    EXPECT_EQ(f.view.hard_error, 0);
    f.mem.bad[2] = 14;  // any other code ends the draw
    cells = f.draw();
    // The code is kept in the view, and the group after the failing one gets no cell at all.
    EXPECT_EQ(f.view.hard_error, 14);
    EXPECT_EQ(f.cell_of(cells, f.value_field(3)), nullptr);
}

TEST(per_view, WriteOnlyAndHiddenGroupsAreNotRead) {
    view_fixture f("WGROUP D:0--3\nLINE.LONG 0 \"W\"\nHGROUP D:8--11.\nHIDE.LONG 0 \"H\"\n");
    f.draw();
    EXPECT_TRUE(f.mem.log.empty());
    EXPECT_EQ(f.text_of(f.value_field(0)), "????????");
    f.mem.readable_map = true;
    f.mem.log.clear();
    f.draw();
    // Once the map says readable, the write-only group is read after all. The hidden group at 8
    // still is not, so there is exactly one entry.
    ASSERT_EQ(f.mem.log.size(), 1u);
    EXPECT_EQ(f.mem.log[0], "R 0 4");
}

TEST(per_view, OutAndSaveoutWrapEveryRead) {
    view_fixture f("GROUP D:0x10--0x13\nSAVEOUT D:0x20 0x07\nLINE.LONG 0 \"R\"\n"
                   "GROUP D:0x10--0x13\nOUT D:0x21 0y1111xxxx\nLINE.LONG 0 \"S\"\n");
    f.mem.put(0x20, {0x99, 0x3C});
    // The second round must log the same accesses. SAVEOUT has put 0x99 back at 0x20, and 0xFC at
    // 0x21 goes through the mask unchanged.
    for (int round = 0; round < 2; ++round) {
        f.mem.log.clear();
        f.draw();
        // SAVEOUT reads the old byte, writes 7, lets the data be read, then restores 153 (0x99).
        // OUT reads 0x3C, keeps the low four bits marked x and sets the upper four, giving 0xFC =
        // 252, and restores nothing.
        const std::vector<std::string> want = {"R 32 1", "W 32 7", "R 16 4", "W 32 153",
                                               "R 33 1", "W 33 252", "R 16 4"};
        EXPECT_EQ(f.mem.log, want) << round;
    }
}

TEST(per_view, SequencesFillTheBuffer) {
    // The LINE offsets address the sequence's buffer, not target memory: CONSTX puts 0xAB at
    // offset 0, and the bytes fetched from 0x44 appear at offset 4.
    view_fixture f("SGROUP \"S\"\nSET D:0x40 0x02\nGETX D:0x44 0x04 0 0\nCONSTX 0 0xAB\n"
                   "WRITEBACK\nSETX D:0x44 0x04 0 0\nLINE.BYTE 0 \"C\"\nLINE.WORD 4 \"D\"\nBIT 0--1 \"LO\" \"a,b,c,d\"\n");
    f.mem.put(0x44, {0x12, 0x37});
    const std::vector<std::string> l = f.lines();
    EXPECT_NE(l[2].find("C     AB"), std::string::npos) << l[2];
    EXPECT_NE(l[3].find("D     1237"), std::string::npos) << l[3];
    EXPECT_EQ(f.mem.log[0], "W 64 2");
    // Stepping the 2-bit field (3) writes 0 back through the sequence.
    f.mem.log.clear();
    const auto cmds = per_set_bitfield_commands(f.view, f.mem.target(), f.group_item(0), f.value_field(2), true, 0);
    // No command text comes back, because the call has already written the memory itself. The word
    // 0x1237 became 0x1234, hence the bytes 18 and 52 at address 68.
    EXPECT_TRUE(cmds.empty());
    // GETX and SETX move as many bytes as their list holds (three).
    EXPECT_EQ(f.mem.log.back(), "W 68 18 52 0");
}

TEST(per_view, SpotlightMarksAgeWithExecution) {
    view_fixture f("GROUP D:0--1\nLINE.BYTE 0 \"A\"\nLINE.BYTE 1 \"B\"\n");
    f.view.spotlight = true;
    // The first draw supplies the values that the next one compares with.
    f.draw();
    f.mem.put(0, {1});
    auto cells = f.draw();
    // A has changed from 0 to 1 and gets the newest mark, entry 4. B is unchanged and stays at
    // entry 0.
    EXPECT_EQ(f.cell_of(cells, f.value_field(0))->attribute, per_age_attributes[4]);
    EXPECT_EQ(f.cell_of(cells, f.value_field(1))->attribute, per_age_attributes[0]);
    // Redraws without execution keep the age; execution lowers it.
    cells = f.draw();
    EXPECT_EQ(f.cell_of(cells, f.value_field(0))->attribute, per_age_attributes[4]);
    f.view.executed = true;
    cells = f.draw();
    EXPECT_EQ(f.cell_of(cells, f.value_field(0))->attribute, per_age_attributes[3]);
}

TEST(per_view, ConditionsChooseOneAlternative) {
    view_fixture f("IF ready\nGROUP D:0--3 \"IFG\"\nLINE.LONG 0 \"A\"\nELIF other\nGROUP D:0--3 \"ELIFG\"\n"
                   "LINE.LONG 0 \"B\"\nELSE\nGROUP D:0--3 \"ELSEG\"\nLINE.LONG 0 \"C\"\nENDIF\n");
    auto shown = [&] {
        std::string s;
        // Keeps the first word of each line that starts in column 0, so titles and register names
        // are compared without their values.
        for (const std::string& l : f.lines())
            if (!l.empty() && l[0] != ' ') s += l.substr(0, l.find(' ')) + ";";
        return s;
    };
    EXPECT_EQ(shown(), "ELSEG;C;");
    f.mem.conditions["other"] = true;
    EXPECT_EQ(shown(), "ELIFG;B;");
    // "other" is still true here, so this also checks that the first true alternative wins.
    f.mem.conditions["ready"] = true;
    EXPECT_EQ(shown(), "IFG;A;");
    // All alternatives use the same lines.
    const auto l = f.lines();
    EXPECT_EQ(l.size(), 3u);
}

TEST(per_view, TreesOpenAndCloseInTheWindowsCopy) {
    // Each copy adds three lines, which the line counts below are built from.
    const std::string groups = "GROUP D:0--3\nLINE.LONG 0 \"A\"\nLINE.LONG 0 \"B\"\nLINE.LONG 0 \"C\"\n";
    view_fixture f("TREE \"timer\"\n" + groups + groups + "TREE.OPEN \"chan\"\n" + groups + "TREE.END\nTREE.END\n"
                   "GROUP D:0--3\nLINE.LONG 0 \"Z\"\n");
    EXPECT_EQ(f.view.line_count, 3);
    EXPECT_EQ(f.lines().back().substr(0, 1), "Z");
    per_tree_toggle(f.view, 0);
    // The three lines of the closed state, six for the two groups, two for the inner tree's own
    // lines and three for its group. The inner tree shows its content at once because it was
    // declared with TREE.OPEN.
    EXPECT_EQ(f.view.line_count, 3 + 6 + 2 + 3);
    const auto l = f.lines();
    EXPECT_EQ(l[1], "-|timer");
    EXPECT_EQ(l[2].substr(2, 1), "A");
    EXPECT_EQ(l.back().substr(0, 1), "Z");
    EXPECT_EQ(int(l.size()), f.view.line_count);
    per_tree_close_all(f.view);
    EXPECT_EQ(f.view.line_count, 3);
    EXPECT_EQ(f.lines()[1], "+'timer");
    int first = -1;
    EXPECT_TRUE(per_tree_open_path(f.view, "TIMER,CH", &first));
    EXPECT_EQ(first, 9);
    // A path fails as a whole when a later part has no match, even though "timer" exists.
    EXPECT_FALSE(per_tree_open_path(f.view, "timer,nothing", &first));
    per_tree_close_all(f.view);
    per_tree_open_all(f.view);
    EXPECT_EQ(f.view.line_count, 14);
}

TEST(per_view, EditCommandTexts) {
    view_fixture f("GROUP D:0x1000--0x100F\nLINE.WORD 4 \"W\"\nLINE.QUAD 8 \"Q\"\n"
                   "ENDIAN.BE\nGROUP D:0x2000 4\nLINE.LONG 0 \"P\"\n"
                   "RGROUP D:0x3000--0x3003\nLINE.LONG 0 \"RO\"\n"
                   "GROUP D:0x4000--0x4003\nOUT D:0x4010 %W 0x12 0y1xxxxxxx00000000\nLINE.LONG 0 \"O\"\n");
    f.mem.put(0x1008, {1, 2, 3, 4, 5, 6, 7, 8});
    const per_target t = f.mem.target();
    // With false as the last argument the text ends in a blank after the format, with no value.
    // With true, as in the next call, the current memory value is appended.
    per_command c = per_edit_command(f.view, t, f.group_item(0), f.value_field(0), false);
    EXPECT_EQ(c.command, "PER.S ");
    EXPECT_EQ(c.args, "D:0x1004 %WORD ");
    c = per_edit_command(f.view, t, f.group_item(0), f.value_field(1), true);
    EXPECT_EQ(c.args, "D:0x1008 %QUAD 0x0102030405060708");
    // A group given as an address and a second number, not a range, is edited with PER.S.O. The
    // format also names the byte order that ENDIAN.BE set.
    c = per_edit_command(f.view, t, f.group_item(1), f.value_field(2), false);
    EXPECT_EQ(c.command, "PER.S.O ");
    EXPECT_EQ(c.args, "D:0x2000 %LONG %BE ");
    c = per_edit_command(f.view, t, f.group_item(2), f.value_field(3), false);
    // A read-only group offers no edit, which shows as an empty command.
    EXPECT_TRUE(c.command.empty());
    c = per_edit_command(f.view, t, f.group_item(3), f.value_field(4), false);
    // The second index value is masked: binary with x for the masked bits.
    EXPECT_EQ(c.command, "PER.S.I D:0x4010 %W 0x12 0y1xxxxxxx00000000 ");
}

TEST(per_view, BitFieldSetCommands) {
    // The trailing dot marks a decimal number: 16.--17. are the bits of mask 0x30000.
    view_fixture f("GROUP D:0x100--0x103\nLINE.LONG 0 \"R\"\nBITFLD.LONG 0 4--5 \"F\" \"a,b,c,d\"\n"
                   "EVENTFLD.LONG 0 8 \"E\" \"no,yes\"\nSETCLRFLD.LONG 0 0--1 0 16.--17. 0 24.--25. \"S\" \"a\"\n");
    f.mem.put(0x100, {0, 0, 0, 0x30});
    const per_target t = f.mem.target();
    const int g = f.group_item(0);
    // Step of the 2-bit field with value 3: wraps to 0.
    auto cmds = per_set_bitfield_commands(f.view, t, g, f.value_field(1), true, 0);
    ASSERT_EQ(cmds.size(), 1u);
    // The mask is 0x30 for the field plus 0x100 for the event bit in the same long. Clearing both
    // keeps an event that reads as one from being written back as a one.
    EXPECT_EQ(cmds[0], "PER.S D:0x100 %L (d.l(D:0x100)&~0x130)|0x0");
    cmds = per_set_bitfield_commands(f.view, t, g, f.value_field(1), false, 2);
    // Value 2 moved up to bit 4 gives 0x20.
    EXPECT_EQ(cmds[0], "PER.S D:0x100 %L (d.l(D:0x100)&~0x130)|0x20");
    // The event bit itself is written as a one.
    cmds = per_set_bitfield_commands(f.view, t, g, f.value_field(2), false, 0);
    // The one is written although the value passed is 0, and the mask no longer covers the
    // neighbouring field.
    EXPECT_EQ(cmds[0], "PER.S D:0x100 %L (d.l(D:0x100)&~0x100)|0x100");
    cmds = per_set_bitfield_commands(f.view, t, g, f.value_field(3), false, 2);
    ASSERT_EQ(cmds.size(), 2u);
    // Value 2 of a two-bit field needs two writes, clear before set. The first yields 0x1000000, a
    // one just for the bit that must become 0; the second puts 2 at bit 16, giving 0x20000.
    EXPECT_EQ(cmds[0], "PER.S D:0x100 %L (~(0x2000000)&0x3000000)");
    EXPECT_EQ(cmds[1], "PER.S D:0x100 %L ((0x20000)&0x30000)");
}

TEST(per_view, ValueMenuTakesTheFirst64NonBlankTexts) {
    std::string values;
    // Even positions are blank and odd ones read "v&1", "v&3" and so on.
    for (int i = 0; i < 100; ++i) values += (i ? "," : "") + (i % 2 ? std::string("v&") + std::to_string(i) : std::string());
    view_fixture f("GROUP D:0--7\nBITFLD.QUAD 0 0--7 \"F\" \"" + values + "\"\nBITFLD.BYTE 0 0--1 \"G\" \"[x,,y\"\n");
    const auto menu = per_value_menu(*f.desc, f.value_field(0));
    // The limit of 64 counts positions, blanks included, so values 1, 3 up to 63 remain and make
    // 32 entries.
    ASSERT_EQ(menu.size(), 32u);
    // An ampersand in a text is doubled in the menu, as is the opening bracket below. The second
    // member is the field value, not the place in the menu.
    EXPECT_EQ(menu[0].first, "v&&1");
    EXPECT_EQ(menu[0].second, 1);
    EXPECT_EQ(menu.back().second, 63);
    const auto second = per_value_menu(*f.desc, f.value_field(1));
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].first, "[[x");
    // "y" is the second entry but keeps value 2, since the blank text between still counts as
    // value 1.
    EXPECT_EQ(second[1].second, 2);
}

TEST(per_view, FieldInformation) {
    view_fixture f("GROUP D:0x100--0x107\nLINE.LONG 4 \"R,the register\"\nBITFLD.LONG 4 0--3 8--9 \"F,bits\" \"a\"\n"
                   "GROUP D:0x200 4\nLINE.BYTE 2 \"P\"\n");
    const per_target t = f.mem.target();
    // The part of the name after the comma is the long text. The address is the group's start plus
    // the offset, 0x100 + 4.
    EXPECT_EQ(per_field_info(f.view, t, f.group_item(0), f.value_field(0)), "D:0x104  the register");
    EXPECT_EQ(per_field_info(f.view, t, f.group_item(0), f.value_field(1)), "D:0x104  0--3 8--9  bits");
    // For a group given as an address and a second number, the offset follows a slash and is not
    // added to the address. Without a long text nothing is appended.
    EXPECT_EQ(per_field_info(f.view, t, f.group_item(1), f.value_field(2)), "D:0x200/2");
}

}  // namespace
}  // namespace ksx::test
