// The peripheral description compiler: statements, layout, limits and the
// errors of the language, on small descriptions written here.
#include <gtest/gtest.h>

#include <string>

#include "cpuviews/per_description.h"

namespace ksx::test {
namespace {

// The services are taken by value, so a test can adjust a copy of the defaults for one target
// without affecting other tests. The caller owns the result, and an error in the text escapes as
// per_parse_error.
std::unique_ptr<per_description> parse(const std::string& text, per_parse_services s = per_default_parse_services) {
    return per_parse(text, s);
}

// The key of the error the text raises, "" when it compiles.
std::string error_of(const std::string& text, per_parse_services s = per_default_parse_services) {
    // Catches only per_parse_error. Any other exception reaches gtest and fails the test, so it
    // cannot pass as a language error or as a text that compiles.
    try {
        per_parse(text, s);
    } catch (const per_parse_error& e) {
        return e.key;
    }
    return "";
}

// Gives the line number an error carries, or 0 when the text compiles. Lines count from 1 and
// blank ones are included, which is why 0 can stand for no error.
int line_of_error(const std::string& text) {
    try {
        per_parse(text, per_default_parse_services);
    } catch (const per_parse_error& e) {
        return e.line;
    }
    return 0;
}

// Counts groups from 0 in item order. The decrement comes last in the condition, so titles, trees
// and other items fail an earlier test and use up none of the count. Past the last group the
// result is nullptr, which callers can check for.
const per_item* nth_group(const per_description& d, int n) {
    for (const per_item& it : d.items)
        if (per_kind_low(it.kind) == pik_group && !(it.kind & pif_tree) && n-- == 0) return &it;
    return nullptr;
}

// Goes from the item to its record through the item's group index. Group n must exist, since the
// pointer is dereferenced directly. The reference points into the description: a temporary one
// lasts only to the end of the full expression, so a caller that names the reference has to keep
// the description as well.
const per_group& group(const per_description& d, int n) { return d.groups[size_t(nth_group(d, n)->group)]; }

// The field of the group whose kind and text (name cells) or op match.
const per_field* value_field(const per_description& d, int n_value) {
    // Numbers the value fields from 0 across the whole description, not per group. Text and bit
    // fields use up no number, so an index shifts only when a statement producing a value field is
    // added before it.
    for (const per_field& f : d.fields)
        if (f.kind == pfk_value && n_value-- == 0) return &f;
    return nullptr;
}

TEST(per_parse, EmptyTextGivesOnlyTheEnds) {
    for (const char* text : {"", "\n\n", "; only a comment\n", "   // another\r\n"}) {
        const auto d = parse(text);
        // One item and one field remain even for empty input, because each list is closed by an
        // end record. Code that counts either list has to allow for it.
        ASSERT_EQ(d->items.size(), 1u) << text;
        EXPECT_EQ(d->items[0].kind, pik_end);
        ASSERT_EQ(d->fields.size(), 1u);
        EXPECT_EQ(d->line_count, 0);
        // The width that applies when no WIDTH statement is given. It fits the order-error table
        // below, where the eight-letter name LONGNAME is refused as too large.
        EXPECT_EQ(d->width, 7);
    }
}

TEST(per_parse, FirstVersionCommentIsKept) {
    // The first marker followed by a blank wins and later ones are ignored. Without that blank, as
    // in the last comment here and in the next check, the comment does not count as a version at
    // all.
    const auto d = parse("; @(#) first 1.2\n// @(#) second\n;@(#)nospace\n");
    EXPECT_TRUE(d->has_version);
    EXPECT_EQ(d->version, "first 1.2");
    EXPECT_FALSE(parse("; @(#)x\n")->has_version);
}

TEST(per_parse, KeywordsAreWholeWordsInAnyCase) {
    EXPECT_EQ(error_of("group d:0x100--0x103 \"T\"\nline.long 0 \"R\"\n"), "");
    EXPECT_EQ(error_of("GRO D:0x100--0x103\n"), "##cbf_serror");
    EXPECT_EQ(error_of("GROUP.LONGER D:0x100--0x103\n"), "##cbf_serror");
    EXPECT_EQ(error_of("GROUP D:0x100--0x103 \"T\" extra\n"), "##cbf_nomorearg");
    EXPECT_EQ(line_of_error("\n\nGROUP D:0x100--0x103\nLINE.LONG 4 \"X\"\n"), 4);
}

TEST(per_parse, ConfigAndWidthLimits) {
    // A trailing dot marks a decimal number. CONFIG's first value may be 24 but not 25 or 7. The
    // limit of the second follows the first: 20 is refused beside 16, while 24 passes beside 24.
    // WIDTH accepts 40 and 20 as its two values, and one more in either is too large.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"CONFIG 16. 20.\n", "##cbf_valtoolarge"},
        {"CONFIG 7.\n", "##cbf_valtoosmall"},
        {"CONFIG 25.\n", "##cbf_valtoolarge"},
        {"CONFIG 16. 3\n", "##cbf_valtoosmall"},
        {"CONFIG 24. 24.\n", ""},
        {"CONFIG\n", ""},
        {"WIDTH 2\n", "##cbf_valtoosmall"},
        {"WIDTH 41.\n", "##cbf_valtoolarge"},
        {"WIDTH 10. 5\n", "##cbf_valtoosmall"},
        {"WIDTH 10. 21.\n", "##cbf_valtoolarge"},
        {"WIDTH 40. 20.\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// GROUP.AUTO's element width follows CONFIG's data width and the range.
TEST(per_parse, AutoGroupsReadByDataWidthAndAlignment) {
    // Range ends are inclusive, so 0x100--0x105 is 6 bytes. With CONFIG 12. that is no multiple of
    // 4 and the width drops from 4 to 2; with CONFIG 20. the same 6 bytes are read in elements of
    // 3.
    const struct {
        const char* config;
        const char* range;
        int width;
    } cases[] = {
        {"", "D:0x100--0x103", 1},
        {"CONFIG 12.\n", "D:0x100--0x103", 4},  // 16 bits, start and size multiples of 4
        {"CONFIG 12.\n", "D:0x100--0x105", 2},
        {"CONFIG 16.\n", "D:0x100--0x104", 1},  // odd size
        {"CONFIG 16.\n", "D:0x101--0x102", 1},  // odd start
        {"CONFIG 8. 4\n", "D:0x100--0x103", 1}, // width 8 changes nothing
        {"CONFIG 20.\n", "D:0x100--0x105", 3},
    };
    for (const auto& c : cases) {
        const auto d = parse(std::string(c.config) + "GROUP " + c.range + "\n");
        EXPECT_EQ(group(*d, 0).element_width, c.width) << c.config << c.range;
    }
    // An explicit width overrides the automatic choice: the same range without CONFIG would give
    // 1.
    EXPECT_EQ(group(*parse("GROUP.WORD D:0x100--0x103\n"), 0).element_width, 2);
    EXPECT_EQ(group(*parse("GROUP.TBYTE D:0x100--0x105\n"), 0).element_width, 3);
}

TEST(per_parse, GroupSizesAndAddresses) {
    // The end address belongs to the group, so 0x0--0xFFF is exactly the 4096 bytes allowed and
    // 0x0--0x1000 is one too many. With a single address the second number is the size itself,
    // with 1 to 4096 left open by the two errors below.
    EXPECT_EQ(error_of("GROUP D:0x0--0xFFF\n"), "");
    EXPECT_EQ(group(*parse("GROUP D:0x0++0xFFF\n"), 0).size, 4096u);
    EXPECT_EQ(error_of("GROUP D:0x0--0x1000\n"), "##cbf_valtoolarge");
    EXPECT_EQ(error_of("GROUP D:0x200 0\n"), "##cbf_valtoosmall");
    EXPECT_EQ(error_of("GROUP D:0x200 4097.\n"), "##cbf_valtoolarge");
    EXPECT_EQ(error_of("GROUP 0x100--0x103\n"), "##per_nobase");
    const auto d = parse("GROUP D:0x200 8\nBASE SD:0x4000\nGROUP 0x10--0x17 \"T\"\nGROUP ED:0x10--0x17\n");
    const per_group& single = group(*d, 0);
    EXPECT_TRUE(single.single_address);
    EXPECT_EQ(single.offset, 0x200u);
    EXPECT_EQ(single.size, 8u);
    EXPECT_EQ(single.access_class, 0x21100000u);
    const per_group& based = group(*d, 1);
    // For a group written without a class this member holds an index into bases, not an access
    // class. The offset stays 0x10 and is not added to the base's 0x4000, so a reader needs both
    // records to form the address.
    EXPECT_EQ(based.access_class, 0u);  // base record 0
    EXPECT_EQ(based.offset, 0x10u);
    ASSERT_EQ(d->bases.size(), 1u);
    EXPECT_EQ(d->bases[0].access_class, 0x21000000u);
    EXPECT_EQ(d->bases[0].offset, 0x4000u);
    EXPECT_TRUE(d->runtime);  // ED: carries the run-time bit
    EXPECT_FALSE(parse("GROUP D:0x10--0x17\n")->runtime);
}

TEST(per_parse, MungingWidensGroupsAndMovesOffsets) {
    per_parse_services big = per_default_parse_services;
    per_parse_services little = per_default_parse_services;
    little.little_end = true;
    // On a big-endian target MUNGING BE munges, LE switches it off.
    const auto d = parse("MUNGING BE\nGROUP D:0x1--0x6\nLINE.BYTE 0 \"B\"\n", big);
    // The range 1 to 6 is widened to whole 4-byte units, 0 to 7. It uses three bytes of each unit,
    // 1 to 3 and 4 to 6, which agrees with the head and tail values.
    const per_group& g = group(*d, 0);
    EXPECT_EQ(g.offset, 0u);
    EXPECT_EQ(g.size, 8u);
    EXPECT_EQ(g.head, 3);
    EXPECT_EQ(g.tail, 3);
    EXPECT_EQ(value_field(*d, 0)->offset, 2);  // (0 + 1) XOR 3
    EXPECT_EQ(group(*parse("MUNGING LE\nGROUP D:0x1--0x6\n", big), 0).size, 6u);
    EXPECT_EQ(group(*parse("MUNGING LE\nGROUP D:0x1--0x6\n", little), 0).size, 8u);
    // SPR space: never munged.
    const auto spr_desc = parse("MUNGING BE\nGROUP SPR:0x1--0x6\n", big);
    const per_group& spr = group(*spr_desc, 0);
    EXPECT_EQ(spr.size, 6u);
    EXPECT_EQ(spr.munging, 0);
    // Words XOR (w - 2), longs stay in place within a 4-byte munging.
    const auto w = parse("MUNGING BE\nGROUP D:0x0--0x7\nLINE.WORD 0 \"W\"\nLINE.LONG 4 \"L\"\n", big);
    EXPECT_EQ(value_field(*w, 0)->offset, 2);
    EXPECT_EQ(value_field(*w, 1)->offset, 4);
    per_parse_services ppc = big;
    // This flag selects munging over 8 bytes instead of 4. The range is already aligned to 8, so
    // the check reads the munging value itself; the size would not show the difference.
    ppc.ppc_little_end = true;
    EXPECT_EQ(group(*parse("MUNGING LE\nGROUP D:0x0--0x7\n", ppc), 0).munging, 8);
    EXPECT_EQ(group(*parse("MUNGING.BE\nGROUP D:0x1--0x6\n", big), 0).size, 8u);
    // MUNGING is a running setting that a group takes over when it is declared, so OFF before the
    // group leaves its six bytes as written.
    EXPECT_EQ(group(*parse("MUNGING BE\nMUNGING OFF\nGROUP D:0x1--0x6\n", big), 0).size, 6u);
}

TEST(per_parse, StatementOrderErrors) {
    // An empty error means the text must compile. Several rows are pairs around a limit: bits 0--1
    // have four values, so a fifth name is too many, but joined with bits 8--9 they have sixteen
    // and five names fit. HIDE.LONG may lie beyond its group, where LINE.LONG overflows.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"COPY\n", "##per_nogroup"},
        {"GROUP D:0--3\nCOPY\n", "##per_nogroup"},  // no earlier group
        {"GROUP D:0--3\nLINE.LONG 0 \"A\"\nGROUP D:4--7\nLINE.LONG 0 \"B\"\nCOPY\n", "##per_notempty"},
        {"GROUP D:0--3\nLINE.LONG 0 \"A\"\nGROUP D:4--7\nCOPY 101.\n", "##cbf_valtoolarge"},
        {"SET D:0 1\n", "##per_nogroup"},
        {"GROUP D:0--3\nSET D:0 1\n", "##per_notinseq"},
        {"WRITEBACK\n", "##per_notinseq"},
        {"SGROUP\nSET D:0 1\nOUT D:4 2\n", "##per_alrused"},
        {"SGROUP\nOUT D:4 2\nGETX D:0 0\n", "##per_alrused"},
        {"GROUP D:0--3\nOUT D:4 2\nOUT D:4 3\n", "##per_alrused"},
        {"LINE.LONG 0 \"A\"\n", "##per_nogroup"},
        {"HEXFLD.LONG 0 \"A\"\n", "##per_noline"},
        {"BITFLD.LONG 0 3 \"A\" \"x,y\"\n", "##per_noline"},
        {"GROUP D:0--3\nBIT 0 \"A\" \"x,y\"\n", "##per_noline"},
        {"GROUP D:0--3\nTEXTLINE \"T\"\nBIT 0 \"A\" \"x,y\"\n", "##per_noline"},
        {"GROUP D:0--3\nASCII\n", "##per_noline"},
        {"GROUP D:0--3\nTEXTLINE \"T\"\nIN\n", "##per_noline"},
        {"HGROUP D:0--3\nLINE.LONG 0 \"A\"\n", "##per_inhidegroup"},
        {"HGROUP D:0--3\nTEXTLINE \"A\"\n", "##per_inhidegroup"},
        {"GROUP D:0--3\nLINE.LONG 4 \"A\"\n", "##per_overflow"},
        {"GROUP D:0--3\nLINE.LONG -1 \"A\"\n", "##cbf_valtoosmall"},
        {"GROUP D:0--3\nHIDE.LONG 8 \"A\"\n", ""},
        {"GROUP D:0--3\nLINE.LONG 0 \"LONGNAME\"\n", "##cbf_valtoolarge"},
        {"GROUP D:0--3\nLINE.QUAD 0 \"Q\"\nBIT 0 \"A\" \"x,y\"\n", "##per_notbyte"},
        {"GROUP D:0--3\nLINE.WORD 0 \"W\"\nBIT 15. \"A\" \"x,y\"\nBIT 15. \"B\" \"x,y\"\n", "##per_overlap"},
        {"GROUP D:0--3\nLINE.WORD 0 \"W\"\nBIT 16. \"A\" \"x,y\"\n", "##cbf_valtoolarge"},
        {"GROUP D:0--3\nLINE.WORD 0 \"W\"\nBIT 0--1 \"A\" \"a,b,c,d,e\"\n", "##per_toomany"},
        {"GROUP D:0--3\nLINE.WORD 0 \"W\"\nBIT 0--1 \"A\" \"a,b,c,d\"\n", ""},
        {"GROUP D:0--3\nLINE.WORD 0 \"W\"\nBIT 0 \"A\" \"a,abcdefghi\"\n", "##per_toolong"},
        {"GROUP D:0--3\nBITFLD.LONG 0 0--1 \"A\" \"a,b,c,d,e\"\n", "##per_toomany"},
        {"GROUP D:0--3\nBITFLD.LONG 0 0--1 8--9 \"A\" \"a,b,c,d,e\"\n", ""},
        {"GROUP D:0--3\nBITFLD.LONG 0 32. \"A\" \"a\"\n", "##cbf_valtoolarge"},
        {"GROUP D:0--3\nSETCLRFLD.LONG 0 0--1 0 4--5 0 8--10 \"A\" \"a\"\n", "##cbf_serror"},
        {"GROUP D:0--3\nBUTTON \"L\" \"PRINT 1\"\n", ""},
        {"ENDIF\n", "#per_treenest"},
        {"ELSE\n", "#per_treenest"},
        {"TREE.END\n", "#per_treenest"},
        {"IF 1\n", "#per_treenest"},
        {"TREE \"A\"\nGROUP D:0--3\n", "#per_treenest"},
        {"SIF 0\nGROUP D:0--3\n", "#per_nesterr"},
        {"SIF 0\nELSE\nENDIF\n", ""},
        {"SIF 0\nELSE x\nENDIF\n", "##cbf_nomorearg"},
        {"SIF 1\nELSE\nENDIF x\n", "##cbf_nomorearg"},
        {"HGROUP D:0--3\nHIDE.LONG 0 \"H\"\n", ""},
        {"GROUP D:0--3\nLINE.LONG 0 \"L\"\nBIT 0 \"A\" \"x,y\"\n", "##per_notbyte"},
        {"GROUP D:0--3 \"unterminated\n", "##cbf_serror"},
        {"GROUP D:0--3\nOUT D:4 %Q 1 %Q 2 %Q 3\n", "##cbf_valtoolarge"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(per_parse, NestingStopsAtTenLevels) {
    std::string text;
    // Each level gets a group with a line so that no tree is empty; an empty tree leaves no items
    // behind, as a later test shows.
    for (int i = 0; i < 10; ++i) text += "TREE.OPEN \"T\"\nGROUP D:0--3\nLINE.LONG 0 \"R\"\n";
    std::string closing;
    for (int i = 0; i < 10; ++i) closing += "TREE.END\n";
    EXPECT_EQ(error_of(text + closing), "");
    EXPECT_EQ(error_of(text + "TREE.OPEN \"X\"\n" + closing), "#per_treenest");
    EXPECT_EQ(error_of(text + "IF 1\n" + closing), "#per_treenest");
}

TEST(per_parse, LineAndFieldColumns) {
    // All three statements share one display line. The word's four digits fill columns 6 to 9 and
    // the next field starts at 11. T takes 11, "H " takes 12 and 13, and the byte's two digits
    // fill 14 and 15.
    const auto d = parse("GROUP D:0--7\nLINE.WORD 0 \"NAME\"\nTEXTFLD \"T\"\nHEXFLD.BYTE 2 \"H \"\n");
    const per_field* v = value_field(*d, 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->start_column, 6);
    EXPECT_EQ(v->end_column, 9);
    // The text field starts at the running column 11.
    const per_field* t = nullptr;
    for (const per_field& f : d->fields)
        if (f.kind == pfk_text && f.text == "T") t = &f;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->start_column, 11);
    const per_field* h = value_field(*d, 1);
    EXPECT_EQ(h->start_column, 14);  // behind "H "
    EXPECT_EQ(h->end_column, 15);
    EXPECT_EQ(h->line, 0);
    EXPECT_EQ(d->line_count, 1);
}

TEST(per_parse, WideRegistersShowBitsInRows) {
    // 16 bits in rows of 8, or of 4 after CONFIG 16. 4.
    const auto d = parse("GROUP D:0--3\nLINE.WORD 0 \"R\"\nBIT 15. \"A\" \"n,y\"\nBIT 9. \"B\" \"n,y\"\n"
                         "BIT 7 \"C\" \"n,y\"\nBIT 0 \"D\" \"n,y\"\n");
    EXPECT_EQ(d->line_count, 2);
    // Starting at -1 makes a missing bit field fail the checks, since 0 is a valid line. Bits 15
    // and 9 fall in the upper row of eight, bits 7 and 0 in the lower.
    int lines[4] = {-1, -1, -1, -1};
    int n = 0;
    for (const per_field& f : d->fields)
        if (f.op == pco_bits && n < 4) lines[n++] = f.line;
    EXPECT_EQ(lines[0], 0);
    EXPECT_EQ(lines[1], 0);
    EXPECT_EQ(lines[2], 1);
    EXPECT_EQ(lines[3], 1);
    const auto four = parse("CONFIG 16. 4\nGROUP D:0--3\nLINE.WORD 0 \"R\"\nBIT 15. \"A\" \"n,y\"\n"
                            "BIT 0 \"D\" \"n,y\"\n");
    // Rows are counted by register width, not by the bits described: 16 bits in rows of 4 take
    // four lines, although the two middle rows hold no BIT.
    EXPECT_EQ(four->line_count, 4);
}

// Many BITs: the field list grows while a BIT reads its LINE's record.
TEST(per_parse, ManyBitFieldsKeepTheirLine) {
    std::string text = "GROUP D:0--0xFF\n";
    for (int i = 0; i < 64; ++i) text += "LINE.BYTE " + std::to_string(i) + ". \"R\"\nBIT 7 \"A\" \"n,y\"\nBIT 0 \"B\" \"n,y\"\n";
    const auto d = parse(text);
    int bits = 0;
    // Each line has two bit fields, so the running count halved is the offset of their LINE:
    // fields 126 and 127 must give 63. A BIT that read a stale record after the list moved would
    // show up as a wrong offset.
    for (const per_field& f : d->fields)
        if (f.op == pco_bits) EXPECT_EQ(f.offset, bits++ / 2);
    EXPECT_EQ(bits, 128);
}

TEST(per_parse, TitledGroupsAndInlineFieldsShareTheTitleLine) {
    // The title text ends at the comma. BITFLD needs no LINE before it and joins the title's line,
    // so the total is the blank line plus one.
    const auto d = parse("GROUP D:0--3 \"CTRL,the control\"\nBITFLD.LONG 0 0--3 \"F \" \"a,b\"\n");
    const per_item& title = d->items[0];
    const per_item& g = d->items[1];
    EXPECT_EQ(per_kind_low(title.kind), pik_title);
    EXPECT_EQ(title.text, "CTRL");
    EXPECT_EQ(g.first_line, title.first_line);
    EXPECT_EQ(title.first_line, 1);  // after a blank line
    EXPECT_EQ(d->line_count, 2);
}

TEST(per_parse, EmptyTreeLeavesNoTrace) {
    const auto d = parse("TREE.OPEN \"A\"\nTREE.END\n");
    EXPECT_EQ(d->items.size(), 1u);
    EXPECT_EQ(d->line_count, 0);
}

TEST(per_parse, ClosedTreesHideTheirLines) {
    const std::string groups = "GROUP D:0--3\nLINE.LONG 0 \"A\"\nLINE.LONG 0 \"B\"\nLINE.LONG 0 \"C\"\n";
    const auto closed = parse("TREE \"T\"\n" + groups + groups + "TREE.END\nGROUP D:0--3\nLINE.LONG 0 \"Z\"\n");
    const auto open = parse("TREE.OPEN \"T\"\n" + groups + groups + "TREE.END\nGROUP D:0--3\nLINE.LONG 0 \"Z\"\n");
    // Two lines belong to the tree, six to its two groups and one to Z, which makes 9. Closed, the
    // six drop out and 3 remain, while full_line_count still reports 9. For a tree item, address
    // holds the number of groups inside.
    EXPECT_EQ(open->line_count, 2 + 6 + 1);
    EXPECT_EQ(closed->line_count, 2 + 1);
    EXPECT_EQ(closed->full_line_count, open->line_count);
    EXPECT_EQ(closed->items[0].address, 2u);  // two groups inside
    EXPECT_TRUE(closed->items[1].kind & pif_hidden_tree);
    EXPECT_FALSE(closed->items[1].kind & pif_visible);
}

TEST(per_parse, IfAlternativesShareTheirLines) {
    const auto d = parse("IF 1==0\nGROUP D:0--3\nLINE.LONG 0 \"A\"\nLINE.LONG 0 \"B\"\nELSE\nGROUP D:4--7\n"
                         "LINE.LONG 0 \"C\"\nENDIF\nGROUP D:8--11.\nLINE.LONG 0 \"D\"\n");
    // Conditions are stored in the same list as BASE records, with their text kept unevaluated.
    // Both alternatives therefore stay in the description, and each group's condition is an index
    // into this list, or -1 outside an IF.
    ASSERT_EQ(d->bases.size(), 2u);
    EXPECT_EQ(d->bases[0].text, "1==0");
    EXPECT_EQ(d->bases[1].kind, pbk_else);
    const per_item* a = nth_group(*d, 0);
    const per_item* b = nth_group(*d, 1);
    const per_item* c = nth_group(*d, 2);
    EXPECT_EQ(a->first_line, b->first_line);
    EXPECT_EQ(a->last_line, 1);
    EXPECT_EQ(b->last_line, 1);  // padded to the longest alternative
    EXPECT_EQ(c->first_line, 2);
    EXPECT_EQ(group(*d, 0).condition, 0);
    EXPECT_EQ(group(*d, 1).condition, 1);
    EXPECT_EQ(group(*d, 2).condition, -1);
    EXPECT_EQ(group(*d, 0).if_number, group(*d, 1).if_number);
}

TEST(per_parse, StaticConditionsChooseLinesAtCompileTime) {
    const std::string body = "GROUP D:0--3\nLINE.LONG 0 \"A\"\nELSE\nGROUP D:4--7\nLINE.LONG 0 \"B\"\nLINE.LONG 0 \"C\"\nENDIF\n";
    const auto taken = parse("SIF 1\n" + body);
    const auto skipped = parse("SIF 0\n" + body);
    EXPECT_EQ(taken->line_count, 1);
    // Unlike IF, SIF drops the branch not taken: its group gets no item, and its lines are not
    // reserved.
    EXPECT_EQ(nth_group(*taken, 1), nullptr);
    EXPECT_EQ(skipped->line_count, 2);
    EXPECT_EQ(group(*skipped, 0).offset, 4u);
    // Nested IFs inside a skipped branch are counted, not read.
    const auto nested = parse("SIF 0\nSIF 1\nIF garbage(\nENDIF\nENDIF\nELIF 1\nGROUP D:8--11.\nENDIF\n");
    EXPECT_EQ(group(*nested, 0).offset, 8u);
}

TEST(per_parse, FieldStatementsBuildTheirRecords) {
    // Each statement after GROUP adds one value field in order, so LINE is 0, ASCII 1 and so on up
    // to BUTTON at 7. A statement inserted in the middle shifts the indexes below.
    const auto d = parse("ENDIAN.LE\nGROUP D:0--7\nLINE.LONG 0 \"R\"\nASCII\nIN\n"
                         "HEXMASK.LONG.BYTE 0 4--7 2 1 \"M,scaled\"\n"
                         "BITFLD.WORD 4 0--3 8.--11. \"S \" \"zero,one\"\n"
                         "EVENTFLD.WORD 6 1 \"EV\" \"no,yes\"\n"
                         "SETCLRFLD.LONG 0 0--1 4 4--5 0 8.--9. \"SC\" \"a,b\"\n"
                         "BUTTON \"Go\" \"PRINT 1\"\n");
    const per_field* ascii = value_field(*d, 1);
    EXPECT_EQ(ascii->op, pco_ascii);
    const per_field* in = value_field(*d, 2);
    EXPECT_EQ(in->extra, " /L");
    const per_field* mask = value_field(*d, 3);
    ASSERT_EQ(mask->op, pco_hexmask);
    const per_bit_descriptor& m = d->descriptors[size_t(mask->descriptor)];
    EXPECT_EQ(m.multiplier, 2u);
    EXPECT_EQ(m.addend, 1u);
    EXPECT_EQ(m.digits, 2);
    EXPECT_EQ(mask->comment, "scaled");
    const per_field* bits = value_field(*d, 4);
    const per_bit_descriptor& b = d->descriptors[size_t(bits->descriptor)];
    EXPECT_EQ(b.segments, 2);
    EXPECT_EQ(bits->extra, "d.w.le");
    EXPECT_EQ(b.values[0], "zero");
    // Value names are padded to the longest one, here the four letters of zero, so that the field
    // keeps its width whichever value is shown.
    EXPECT_EQ(b.values[1], "one ");
    // The mask has one byte for each byte of the group. The event word at offset 6 covers bytes 6
    // and 7.
    EXPECT_EQ(group(*d, 0).event_mask.size(), 8u);
    EXPECT_EQ(group(*d, 0).event_mask[7], 0x02);  // big-endian target: bit 1 in the low byte
    // The value, set and clear ranges each span two bits here. The order-error table has the
    // opposite case, where a three-bit clear range beside two-bit ones is a syntax error.
    const per_bit_descriptor& sc = d->descriptors[size_t(value_field(*d, 6)->descriptor)];
    EXPECT_TRUE(sc.setclr);
    EXPECT_EQ(sc.set_offset, 4u);
    EXPECT_EQ(sc.set_low, 4);
    EXPECT_EQ(sc.clear_low, 8);
    const per_field* button = value_field(*d, 7);
    EXPECT_EQ(button->op, pco_button);
    EXPECT_EQ(button->extra, "PRINT 1");
}

TEST(per_parse, SequencesAndOutRecords) {
    const auto d = parse("SGROUP \"seq\"\nSET D:0x10 %L 0x11223344\nGETX D:0x14 0 0 0 0\nWRITEBACK\n"
                         "SETX D:0x14 0 0 0 0\nLINE.LONG 0 \"R\"\n"
                         "GROUP D:0x20--0x23\nSAVEOUT D:0x30 0y1x0x0000 0x55\nLINE.LONG 0 \"X\"\n");
    const per_group& s = group(*d, 0);
    EXPECT_TRUE(s.sequence);
    EXPECT_FALSE(s.read_only);  // a write-back sequence makes it writable
    // WRITEBACK divides the sequence: SET and GETX before it run on reading, SETX after it on
    // writing.
    ASSERT_EQ(s.read_sequence.size(), 2u);
    ASSERT_EQ(s.write_sequence.size(), 1u);
    EXPECT_EQ(s.read_sequence[0].width, 4);
    EXPECT_EQ(s.read_sequence[0].data[0], 0x11);
    EXPECT_EQ(s.read_sequence[1].kind, pst_getx);
    const per_group& o = group(*d, 1);
    EXPECT_TRUE(o.out_used);
    EXPECT_EQ(o.out_mode, pom_saveout | pom_two_elements);
    // In 0y1x0x0000 each x is a bit left open. It counts as 0 in the data, giving 0x80, and as 1
    // in the mask, where bits 6 and 4 make 0x50. The 0x55 that follows is the second element.
    EXPECT_EQ(o.out_data[0], 0x80);
    EXPECT_EQ(o.out_mask[0], 0x50);
    EXPECT_EQ(o.out_data[1], 0x55);
}

TEST(per_parse, HelpAttachesToTheCurrentTitle) {
    const auto d = parse("HELP \"nothing\"\nTREE.OPEN \"T\"\nHELP.ONLINE \"topic\"\nGROUP D:0--3 \"G\"\n"
                         "HELP \"file.pdf,dest\"\nLINE.LONG 0 \"R\"\nTREE.END\n");
    // The first HELP comes before any title, so its record is kept but neither item refers to it.
    // The tree therefore has index 1 and the group's title index 2.
    ASSERT_EQ(d->helps.size(), 3u);
    EXPECT_EQ(d->items[0].help, 1);
    EXPECT_EQ(d->helps[1].kind, 0);
    EXPECT_EQ(d->items[1].help, 2);
    EXPECT_EQ(d->helps[2].kind, 1);
}

TEST(per_parse, EditorChecksLinesAlone) {
    // No group or line needed: only the statement's own syntax.
    EXPECT_NO_THROW(per_check_line("LINE.LONG 0 \"R\"", per_default_parse_services));
    // Compiled as a whole description, this BIT would fail for lack of a LINE, and the GROUP below
    // for lack of a BASE. Value limits still apply to a line alone, as WIDTH 2 shows.
    EXPECT_NO_THROW(per_check_line("BIT 3 \"B\" \"a,b\"", per_default_parse_services));
    EXPECT_NO_THROW(per_check_line("GROUP 0x10--0x13", per_default_parse_services));
    EXPECT_THROW(per_check_line("LINE.LONG 0", per_default_parse_services), per_parse_error);
    EXPECT_THROW(per_check_line("WIDTH 2", per_default_parse_services), per_parse_error);
    EXPECT_THROW(per_check_line("FROB", per_default_parse_services), per_parse_error);
}

}  // namespace
}  // namespace ksx::test
