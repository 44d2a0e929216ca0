// The host-side formatters: ASCII, enhanced ASCII, CSV, WordStar and
// PostScript, and ghostscript reading a whole document where it is
// installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "print/print_format.h"
#include "support/scratch_dir.h"

namespace ksx {
namespace {

// Runs small made-up screens through the print formatters and compares the resulting text byte for
// byte or by searching it. A page owns the cells, area() lends them to a job, and collect is the
// callback that appends a job's bytes to the std::string passed as its context. format() sends one
// area through a job without paging, while postscript() puts one or more areas between a document
// start and end. Since area() hands out a pointer into the page, the page must outlive the
// printing.
void collect(const char* d, size_t n, void* ctx) { static_cast<std::string*>(ctx)->append(d, n); }

struct page {
    std::vector<uint32_t> cells;
    int width = 0, lines = 0;
    // The longest line sets the width and shorter ones are filled with blanks, so column x of a
    // line sits at line * width + x. The filler carries attr as well.
    page(const std::vector<std::string>& text, uint8_t attr = 0) {
        for (const auto& l : text) width = std::max<int>(width, int(l.size()));
        lines = int(text.size());
        for (const auto& l : text)
            for (int x = 0; x < width; ++x)
                cells.push_back(uint32_t(x < int(l.size()) ? uint8_t(l[size_t(x)]) : ' ') | uint32_t(attr) << 8);
    }
    // Both ends are inclusive and must lie inside the page. The character byte stays and all bits
    // above it are replaced: 'b' (0x62) given 0xC8 becomes 0xC862.
    void set_attr(int line, int from, int to, uint8_t attr) {
        for (int x = from; x <= to; ++x) {
            uint32_t& c = cells[size_t(line * width + x)];
            c = (c & 0xFF) | uint32_t(attr) << 8;
        }
    }
    // The last column and line are inclusive indexes, so a page holding one empty line has width 0
    // and last_col -1. The empty CSV row below depends on that still printing a new-line.
    print_cells area() const {
        print_cells c;
        c.cells = cells.data();
        c.cells_per_line = width;
        c.last_col = width - 1;
        c.last_line = lines - 1;
        return c;
    }
};

std::string format(const page& p, uint8_t code, bool hex = false, uint8_t flags = 0) {
    std::string out;
    print_format_job j;
    j.out.bytes = collect;
    j.out.context = &out;
    j.type_code = code;
    j.type_flags = flags;
    j.packed = true;
    j.paging = false;
    j.hex_window = hex;
    print_format_area(j, p.area());
    return out;
}

TEST(print_format, EnhancedAsciiCutsATrailingUnderlineOnly) {
    // Columns 2 to 7 and 10 to 15 are blank. Underlining 2 to 5 gives four underscores, 6 and 7
    // stay blanks, and the underlined tail is dropped.
    page p({"ab      cd      "});
    p.set_attr(0, 2, 5, 0x01);    // underlined blanks inside the line
    p.set_attr(0, 10, 15, 0x01);  // and at its end
    EXPECT_EQ(format(p, ptc_ascii_enhanced), "ab____  cd\n");
}

TEST(print_format, PlainAsciiStarsAndPacking) {
    // The literal is split because "\x01b" would be read as the single byte 0x1B. Both 0x01 and
    // the 'b' marked 0xC0 come out as stars, and the two closing blanks vanish.
    page p({"a\x01" "b  "});
    p.set_attr(0, 2, 2, 0xC0);
    EXPECT_EQ(format(p, ptc_ascii), "a**\n");
}

TEST(print_format, EmptyLinesWaitForText) {
    // The two empty lines before "y" are written once "y" arrives; the two after it have no text
    // to follow and leave nothing.
    page p({"x", "", "", "y", "", ""});
    EXPECT_EQ(format(p, ptc_ascii_enhanced), "x\n\n\ny\n");
}

TEST(print_format, CsvFieldsAndNumbers) {
    struct row {
        const char* line;
        bool hex;
        const char* csv;
    };
    // Numbers stay bare and words are quoted, with inner quotes doubled. In a hex window FF and 10
    // both count as numbers and gain the 0x prefix.
    const row rows[] = {
        {"12 abc 0x1F", false, "12,\"abc\",0x1F\n"},
        {"FF 10", true, "0xFF,0x10\n"},
        {"say \"hi\"", false, "\"say\",\"\"\"hi\"\"\"\n"},
        {"", false, "\n"},
    };
    for (const row& r : rows) EXPECT_EQ(format(page({r.line}), ptc_csv, r.hex), r.csv) << r.line;
}

TEST(print_format, WordStarSpecialFrame) {
    const std::string out = format(page({"text"}), ptc_wordstar_special);
    EXPECT_EQ(out.substr(0, 4), "\x06<\r\n");
    EXPECT_EQ(out.substr(4, 6), "text\r\n");
    EXPECT_EQ(out.substr(out.size() - 5), "\x06>\r\n\x1A");
}

TEST(print_format, WordStarStylesAndBoxCharacters) {
    page p({"ab\x05"});
    p.set_attr(0, 1, 1, 0xC8);  // style 2
    const std::string out = format(p, ptc_wordstar);
    // 'b' framed by the style's control character, 0x05 through the
    // code-page-437 table as ESC, byte, 0x1C.
    EXPECT_EQ(out, std::string("a\x13" "b\x13" "\x1B\xC4\x1C\r\n"));
}

// One job serves the start, all pages and the end, because the page numbers and the trailer's
// total run across these calls.
std::string postscript(const page& p, uint8_t flags = 0, int pages = 1) {
    std::string out;
    print_format_job j;
    j.out.bytes = collect;
    j.out.context = &out;
    j.type_code = 0x81;
    j.type_flags = flags;
    ps_document_start(j, "%!PS-PROLOG\n");
    for (int i = 0; i < pages; ++i) print_format_area(j, p.area());
    ps_document_end(j);
    return out;
}

TEST(print_format, PostScriptStringsEscapeAndBlankRunsMove) {
    const std::string out = postscript(page({"(a)", "x     y      z"}));
    EXPECT_NE(out.find("(\\(a\\)) s\n"), std::string::npos) << out;
    // Five blanks print, six move the column.
    EXPECT_NE(out.find("(x     y) s\n"), std::string::npos) << out;
    // x is column 0, y is column 6 after five blanks, and the six blanks in 7 to 12 put z in
    // column 13, the number given to sc.
    EXPECT_NE(out.find("13 sc\n(z) s\n"), std::string::npos) << out;
}

TEST(print_format, PostScriptPagesAndTrailer) {
    const std::string out = postscript(page({"one"}), 0, 2);
    EXPECT_EQ(out.rfind("%!PS-PROLOG\n", 0), 0u);
    EXPECT_NE(out.find("%%Page: 1 1\n"), std::string::npos);
    EXPECT_NE(out.find("%%Page: 2 2\n"), std::string::npos);
    EXPECT_NE(out.find("2 1 printer\n"), std::string::npos);
    EXPECT_NE(out.find("%%EndPage: 2 2\n"), std::string::npos);
    // 28 is the length of the expected tail, so nothing may follow %%EOF and its new-line.
    EXPECT_EQ(out.substr(out.size() - 28), "\n%%Trailer\n%%Pages: 2\n%%EOF\n");
}

TEST(print_format, PostScriptStylesAndGlyphs) {
    page p({"ab\x05\x05\x05" "c"});
    p.set_attr(0, 1, 1, 0x01);
    const std::string out = postscript(p);
    EXPECT_NE(out.find("f0\n"), std::string::npos);
    EXPECT_NE(out.find("u1\n"), std::string::npos);
    EXPECT_NE(out.find("u0\n"), std::string::npos);
    // Three equal glyph cells become one counted loop instead of three separate calls.
    EXPECT_NE(out.find("3 { 5 sg } r\n"), std::string::npos) << out;
}

// Ghostscript renders a document of our prolog with text, glyphs, styles
// and graphic cells without an error.
TEST(print_format, GhostscriptReadsTheDocument) {
    // A failing version call means gs can't be run, so the test is skipped rather than failed.
    if (std::system("gs -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "ghostscript (gs) not installed";
    std::ifstream pf(KESTREL_SOURCE_TREE "/share/ksxpro.ps");
    std::string prolog((std::istreambuf_iterator<char>(pf)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(prolog.empty());
    page p({"Text (with) \\ parens", "\x03\x05\x05\x06", "\x01\x7F\x80     ", "chart:xx"});
    p.set_attr(0, 0, 3, 0x01);
    p.set_attr(0, 5, 8, 0x48);
    p.set_attr(2, 0, 2, 0x48);  // table 1: shown by two-character codes
    p.set_attr(3, 6, 7, 0xF0);
    std::vector<uint8_t> graphics(size_t(p.width * p.lines) * 12, 0);
    for (int x = 6; x < 8; ++x) {
        uint8_t* g = graphics.data() + size_t(3 * p.width + x) * 12;
        g[0] = 0x0F;
        g[4] = 0x30;
        g[7] = 'Z';
    }
    std::string out;
    print_format_job j;
    j.out.bytes = collect;
    j.out.context = &out;
    j.type_code = 0x81;
    ps_document_start(j, prolog);
    print_cells c = p.area();
    c.graphic_data = graphics.data();
    c.graphic_cell_size = 12;
    c.chart_rows = 8;
    print_format_area(j, c);
    // The type changes between two pages of the same document, without a new start.
    j.type_code = 0x83;  // landscape page
    print_format_area(j, c);
    ps_document_end(j);
    EXPECT_NE(out.find(" g\n"), std::string::npos);
    test::scratch_dir dir;
    dir.write("doc.ps", out);
    // NOPAUSE and BATCH keep gs from waiting for input, and -q holds back its banner, so that an
    // empty gs.txt means it had nothing to report.
    const std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage '" + (dir / "doc.ps") + "' > '" +
                            (dir / "gs.txt") + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << dir.read("gs.txt");
    EXPECT_EQ(dir.read("gs.txt"), "");
}

}  // namespace
}  // namespace ksx
