/*
 * Checks how a recorded source path is turned into a file that can be opened, and how its lines
 * are prepared for display. The name and search tests take paths through translation pairs, load
 * options and the ordered search path. The colouring tests insert marker bytes into raw text, and
 * the cell test turns such marked lines into characters with attributes. The listing tests feed
 * lines one at a time to a parser that builds address records. Colouring and parsing keep state
 * between calls, so the order of the lines within those tests matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "files/file_layer.h"
#include "files/host_files.h"
#include "script/script_fixture.h"
#include "symbols/listing_loader.h"
#include "core/screen_state.h"
#include "symbols/keyword_table.h"
#include "symbols/source_cache.h"
#include "symbols/source_reader.h"
#include "symbols/source_search.h"
#include "symbols/symdb_state.h"
#include "symbols_fixture.h"

namespace ksx::test {
namespace {

// --- names ---------------------------------------------------------------------------------

TEST(source_names, BaseNameDropsDirectoriesAndVersionButKeepsPseudoFiles) {
    // The flag matters only for the angle-bracket name: the same input gives itself or an empty
    // string. In the bracketed directory form the name begins after the "]".
    const struct {
        const char* path;
        bool keep_angle;
        const char* base;
    } cases[] = {
        {"C:\\work\\src\\main.c", true, "main.c"},
        {"DISK:[SRC.LIB]file.c;2", true, "file.c"},
        {"/a/b/c.cpp", true, "c.cpp"},
        {"<built-in>", true, "<built-in>"},
        {"<built-in>", false, ""},
        {"plain.c", true, "plain.c"},
    };
    for (const auto& c : cases) EXPECT_EQ(source_path_basename(c.path, c.keep_angle), c.base) << c.path;
}

TEST(source_names, PairsMatchWholeComponentsAndChain) {
    spath_list l;
    // Pairs apply in list order, each to the result of the one before: "/home/build/lib/a.c"
    // becomes "D:/src/lib/a.c", and then "lib" becomes "library". Neither "builder" nor "libs" is
    // a whole component, so both stay.
    l.pairs.push_back({"/home/build", "D:/src"});
    l.pairs.push_back({"lib", "library"});
    EXPECT_EQ(spath_apply_pairs(l, "/home/build/lib/a.c"), "D:/src/library/a.c");
    EXPECT_EQ(spath_apply_pairs(l, "/home/builder/a.c"), "/home/builder/a.c");
    EXPECT_EQ(spath_apply_pairs(l, "/home/build"), "D:/src");
    EXPECT_EQ(spath_apply_pairs(l, "x/libs/a.c"), "x/libs/a.c");
}

TEST(source_names, LoadTranslationLowersStripsAndFallsBackToTheBaseName) {
    std::string out;
    source_path_options o;
    o.lower = true;
    // Of the three separators in the path two are stripped with what precedes them, leaving
    // "src/main.c" in lower case and with forward slashes. The check searches for that part, so a
    // prefix in front of it is allowed.
    o.strip_count = 2;
    ASSERT_EQ(source_path_translate(out, o, "C:\\Work\\Src\\Main.c"), 0);
    EXPECT_EQ(source_path_basename(out), "main.c");
    EXPECT_NE(out.find("src/main.c"), std::string::npos) << out;
    source_path_options t;
    t.strip_text = "build";
    ASSERT_EQ(source_path_translate(out, t, "/home/build/app/x.c"), 0);
    EXPECT_NE(out.find("app/x.c"), std::string::npos) << out;
    EXPECT_EQ(out.find("build"), std::string::npos) << out;
    source_path_options b;
    b.base_name = true;
    ASSERT_EQ(source_path_translate(out, b, "/far/away/y.c;3"), 0);
    EXPECT_EQ(source_path_basename(out), "y.c");
    // A strip count beyond the separators keeps the whole name.
    source_path_options many;
    many.strip_count = 9;
    ASSERT_EQ(source_path_translate(out, many, "/p/q.c"), 0);
    EXPECT_EQ(out, "/p/q.c");
}

// --- searching along the search path ---------------------------------------------------------

struct source_search_test : script_test {
    // Each test gets a new symbol state and a directory tree named after the process id, so that
    // parallel runs don't collide. Directory "one" stays empty and "two" holds both files, so a
    // hit always comes from "two".
    std::unique_ptr<symdb_state> st;
    std::filesystem::path root;
    void SetUp() override {
        script_test::SetUp();
        st = make_symdb();
        root = std::filesystem::temp_directory_path() / ("ksx_srcsearch_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "one");
        std::filesystem::create_directories(root / "two");
        std::ofstream(root / "two" / "found.c") << "int x;\n";
        std::ofstream(root / "two" / "verylong.c") << "int y;\n";
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        script_test::TearDown();
    }
    std::string dir(const char* d) { return (root / d).string(); }
};

TEST_F(source_search_test, DynamicEntryThatFindsAFileMovesFirstAPlainOneStays) {
    // The empty "one" is passed first and the hit in "two" moves that entry from index 1 to index
    // 0. The second half repeats this without spath_dynamic, where "two" must still be at index 1.
    spath_add(st->spath, dir("one"), spath_file_name);
    spath_add(st->spath, dir("two"), spath_file_name | spath_dynamic);
    file_handle* h = source_file_open_search(*st, "/elsewhere/found.c", nullptr, FILE_READ);
    ASSERT_NE(h, file_none);
    file_close(h);
    EXPECT_EQ(st->spath.entries[0].directory, dir("two"));
    EXPECT_TRUE(st->spath.entries[0].state & spath_used);
    // A plain entry finds the file and keeps its place.
    spath_list& l = st->spath;
    l.entries.clear();
    spath_add(l, dir("one"), spath_file_name);
    spath_add(l, dir("two"), spath_file_name);
    h = source_file_open_search(*st, "/elsewhere/found.c", nullptr, FILE_READ);
    ASSERT_NE(h, file_none);
    file_close(h);
    EXPECT_EQ(l.entries[1].directory, dir("two"));
}

TEST_F(source_search_test, CutNameIsTriedWhenTheFullOneIsMissing) {
    spath_add(st->spath, dir("two"), spath_file_name);
    // The disk holds only "verylong.c", so the full name fails. With cut set, "verylongname" is
    // shortened to its first eight characters and the same search succeeds.
    EXPECT_EQ(source_file_open_search(*st, "/x/verylongname.c", nullptr, FILE_READ), file_none);
    st->load.paths.cut = true;
    file_handle* h = source_file_open_search(*st, "/x/verylongname.c", nullptr, FILE_READ);
    ASSERT_NE(h, file_none);
    file_close(h);
}

TEST_F(source_search_test, TranslationPairLeadsToTheFile) {
    // No search entry is added here, so only the pair can lead to the file. The "builder" path
    // shares just a prefix with the pair and must stay unfound.
    spath_translate(st->spath, "/home/build", dir("two"), false);
    file_handle* h = source_file_open_search(*st, "/home/build/found.c", nullptr, FILE_READ);
    ASSERT_NE(h, file_none);
    file_close(h);
    EXPECT_EQ(source_file_open_search(*st, "/home/builder/found.c", nullptr, FILE_READ), file_none);
}

TEST_F(source_search_test, LoadDirectoriesGoBeforeUserEntriesAndAreDropped) {
    spath_add(st->spath, dir("one"), spath_file_name);
    ASSERT_EQ(spath_add_load_dir(*st, dir("two")), 0);
    // Adding the same directory again also answers 0 but makes no second entry, which is why the
    // size below is 2 and not 3.
    EXPECT_EQ(spath_add_load_dir(*st, dir("two")), 0);
    ASSERT_EQ(st->spath.entries.size(), 2u);
    EXPECT_TRUE(st->spath.entries[0].automatic);
    spath_drop_load_dirs(st->spath);
    ASSERT_EQ(st->spath.entries.size(), 1u);
    EXPECT_EQ(st->spath.entries[0].directory, dir("one"));
}

// --- colouring ----------------------------------------------------------------------------------

std::string coloured(source_colour& c, const std::string& line) {
    std::string out;
    // The colouring state is passed by reference, so an open comment or the current indentation
    // carries over from one call to the next.
    source_line_colour(c, line, out);
    return out;
}

TEST(source_colouring, CommentsAndStringsAreMarked) {
    source_colour c;
    c.language = srcl_c;
    // Bytes 7 and 8 enclose a comment, 5 and 6 a string. A comment that reaches the end of its
    // line gets no closing byte.
    EXPECT_EQ(coloured(c, "/* c */ x = 1;"), "\x07/* c */\x08 x = 1;");
    EXPECT_EQ(coloured(c, "a = \"s\\\"t\"; // end"), "a = \x05\"s\\\"t\"\x06; \x07// end");
    EXPECT_EQ(c.state, 0u);  // a line comment ends with its line
    EXPECT_EQ(coloured(c, "y; /* open"), "y; \x07/* open");
    // Depends on the call before it: the comment left open there makes this line start as a
    // comment without any opening sign of its own.
    EXPECT_EQ(coloured(c, "still */ z"), "\x07still */\x08 z");
    EXPECT_EQ(coloured(c, "  #define X 1"), "  \x07#define X 1");
    // The double quote inside a character constant must not open a string, or the rest of the line
    // would be marked as one.
    EXPECT_EQ(coloured(c, "c = '\"';"), "c = '\"';");
    source_colour pascal;
    pascal.language = srcl_pascal;
    // A comment opened by "{" ends only at "}", so the "*)" inside it is ordinary comment text.
    EXPECT_EQ(coloured(pascal, "a { b *) } c (* d *)"), "a \x07{ b *) }\x08 c \x07(* d *)\x08");
    source_colour ada;
    ada.language = srcl_ada;
    EXPECT_EQ(coloured(ada, "x := 1; -- note"), "x := 1; \x07-- note");
    source_colour none;
    EXPECT_EQ(coloured(none, "/* as is */"), "/* as is */");
}

TEST(source_colouring, ReindentationFollowsBracesAndControlKeywords) {
    source_colour c;
    c.language = srcl_c;
    c.beautify = true;
    c.tab = 4;
    // These lines form one sequence. The statement after the "if" is indented by one tab of 4 and
    // the next one returns to 0; inside the braces "y;" stands at 4, while case labels, plain
    // labels and the closing brace stand at 0. The blanks a line came with are discarded.
    EXPECT_EQ(coloured(c, "   if (a)"), "if (a)");
    EXPECT_EQ(coloured(c, "b;"), "    b;");
    EXPECT_EQ(coloured(c, "   c;"), "c;");
    EXPECT_EQ(coloured(c, "while (x) {"), "while (x) {");
    EXPECT_EQ(coloured(c, "case 1:"), "case 1:");
    EXPECT_EQ(coloured(c, "y;"), "    y;");
    EXPECT_EQ(coloured(c, "label: z;"), "label: z;");
    EXPECT_EQ(coloured(c, "  }"), "}");
}

TEST(source_colouring, EucJpBecomesShiftJis) {
    // The literal is split because "b" is also a hex digit and would otherwise be read as part of
    // the escape before it.
    std::string line = "a\xa4\xa2" "b";  // hiragana A
    text_eucjp_to_sjis(line);
    EXPECT_EQ(line, "a\x82\xa0" "b");
}

// --- cached lines as cells ------------------------------------------------------------------------

// A line of the cache as the views show it: each character with a letter
// for its attribute ('.' text, 'c' comment, 'k' keyword colour 1, '3'
// keyword colour 3, 'b' the brackets' colour), the text, and the line mark.
TEST(source_cells, MarkersTabsAndKeywordsGiveTheCellsAttributes) {
    auto st = make_symdb();
    keyword_set(*st, "three", 5, 3);
    keyword_set(*st, "hush", 4, 5);  // class 5: coloured as a comment
    // The screen's colours are shared with other tests, so they are saved here and put back at the
    // end.
    const uint32_t kept[4] = {screen().attr_c[0], screen().attr_c[1], screen().attr_c[2], screen().attr_c[3]};
    // Four distinct values let the loop below tell from a cell alone which colour was used: entry
    // 0 for brackets, 1 and 3 for the keyword classes. An unexpected one, such as 0x2800, shows up
    // as "?".
    const uint32_t colours[4] = {0x2000, 0x2400, 0x2800, 0x2C00};
    std::copy(colours, colours + 4, screen().attr_c);
    struct row {
        const char* name;
        std::string line;
        bool colour_code;
        std::string text, attrs;
        int mark;
    };
    // In the tab row "ab" fills columns 1 and 2, so with a tab size of 8 the tab becomes six
    // blanks and "c" lands in column 9. The last row shows that the line mark doesn't depend on
    // colour coding.
    const row rows[] = {
        {"keyword, brackets, plain words", "if (x) three", true, "if (x) three", "kk.b.b.33333", slm_marked},
        {"identifiers and blanks only", "if x", true, "if x", "kk..", slm_plain},
        {"a comment keeps its keyword plain", "y \x07/* if */\x08", true, "y /* if */", "..cccccccc", slm_marked},
        {"a string keeps its keyword plain", "\x05\"if\"\x06", true, "\"if\"", "....", slm_marked},
        {"class 5 takes the comment colour", "hush", true, "hush", "cccc", slm_plain},
        {"a tab at column 3 is six blanks", "ab\tc", true, "ab      c", ".........", slm_plain},
        {"other control bytes are dropped", "a\x01\x02" "b", true, "ab", "..", slm_plain},
        {"colour coding off: no keywords", "if (x)", false, "if (x)", "......", slm_marked},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        st->settings.color_code = r.colour_code;
        std::vector<uint32_t> cells;
        const int mark = source_line_cells(*st, r.line, 0, 8, cells);
        std::string text, attrs;
        for (const uint32_t c : cells) {
            // The low byte of a cell is the character and the next byte its attribute.
            text += char(c & 0xFF);
            const uint32_t a = c & 0xFF00;
            attrs += a == source_attr_text ? '.' : a == source_attr_comment ? 'c' : a == 0x2400 ? 'k'
                     : a == 0x2C00 ? '3' : a == 0x2000 ? 'b' : '?';
        }
        EXPECT_EQ(text, r.text);
        EXPECT_EQ(attrs, r.attrs);
        EXPECT_EQ(mark, r.mark);
        // The plain text function has to agree with the cells: same markers removed, same tab
        // expansion.
        EXPECT_EQ(source_line_plain(r.line, 8), r.text);
    }
    // The caller's bits 8 and 9 and the first-line mark are kept.
    std::vector<uint32_t> cells;
    source_line_cells(*st, "x", 0x0300 | source_attr_first_line | 0x4000, 8, cells);
    ASSERT_EQ(cells.size(), 1u);
    // The 0x4000 passed in is missing here: the caller's other attribute bits are replaced by the
    // text attribute.
    EXPECT_EQ(cells[0], 0x0300 | source_attr_first_line | source_attr_text | 'x');
    std::copy(kept, kept + 4, screen().attr_c);
}

// --- the listing parser ---------------------------------------------------------------------------

listing_parser parse(listing_format f, std::initializer_list<const char*> lines) {
    listing_parser p;
    p.format = f;
    // A base other than zero shows that listing addresses are offsets: 0000 becomes 0x100.
    p.base = 0x100;
    for (const char* l : lines) EXPECT_EQ(listing_parse_line(p, l), 0) << l;
    return p;
}

TEST(listing_parser, SameAddressExtendsOffMakesNothingOrgStartsAChain) {
    listing_parser p = parse(lst_hpasm, {"  0000 4E71      1 a  nop", "  0000           2    ; more",
                                         "  0002 4E71      3    nop"});
    // Three lines give two records, since the second repeats address 0000. The first record ends
    // at 0x101, one below the 0x102 where the next starts.
    ASSERT_EQ(p.records.size(), 2u);
    EXPECT_EQ(p.records[0].start, 0x100u);
    EXPECT_EQ(p.records[0].column, 2);
    EXPECT_EQ(p.records[0].end, 0x101u);
    EXPECT_EQ(p.records[1].line, 3);

    listing_parser off = parse(lst_hpasm, {"                     1 ;KSX-OFF", "  0000 4E71      2    nop",
                                           "  0002 4E71      3    nop", "                     4 ;KSX-ON"});
    EXPECT_TRUE(off.records.empty());
    EXPECT_EQ(off.text, ";KSX-ON\n");  // only the line that turns reading on again

    listing_parser org = parse(lst_iar, {"    1  0000  4E71  nop", "    2               *KSX-ORG",
                                         "    3  0004  4E71  nop"});
    ASSERT_EQ(org.records.size(), 2u);
    // An end one below the start marks a record that is still open. Without the ORG line the
    // record at 0004 would have closed it.
    EXPECT_EQ(org.records[0].end, org.records[0].start - 1);  // not closed by the new chain
}

TEST(listing_parser, MalformedLinesAreWrongItems) {
    const struct {
        listing_format f;
        const char* line;
    } cases[] = {
        {lst_hpasm, "  00G0 4E71      1 x"},
        {lst_hpasm, "  0000 4E71      x1 y"},
        {lst_hpasm2, "12x foo"},
        {lst_iar, "    1  00Z0  nop"},
        {lst_ghills, "0000Q000                     1 ; x"},
    };
    for (const auto& c : cases) {
        // A new parser for each case keeps one malformed line from affecting the next.
        listing_parser p;
        p.format = c.f;
        EXPECT_EQ(listing_parse_line(p, c.line), -1) << c.line;
    }
}

TEST(listing_parser, SourceNameTakesTheExtensionOfTheDialect) {
    // Only the last extension is replaced, so "boot.v1" survives, and the directory is dropped. A
    // name without an extension gets one appended.
    EXPECT_EQ(listing_source_name("/x/y/boot.v1.lst", ".s"), "boot.v1.s");
    EXPECT_EQ(listing_source_name("start", ".src"), "start.src");
}

}  // namespace
}  // namespace ksx::test
