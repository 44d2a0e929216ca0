// The character-printer drivers (PS, LJ, NEC, RAW) and the page printer
// executing driver packets, with spool targets kept in memory; and the
// host's spool targets (files and programs fed through a pipe).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_signals.h"
#include "platform/posix_spool.h"
#include "print/print_drivers.h"
#include "print/print_stream.h"
#include "support/scratch_dir.h"

namespace ksx {
namespace {

// Spool targets in memory: what each opened target received, the
// commands run, and targets that refuse to open.
struct memory_spool {
    std::map<std::string, std::string> written;
    std::vector<std::string> events;
};
memory_spool g_spool;

struct handle {
    std::string target;
};

void* mem_open(const char* t) {
    if (std::string(t) == "refused") return nullptr;
    g_spool.events.push_back(std::string("open ") + t);
    g_spool.written[t].clear();
    return new handle{t};
}
long mem_write(void* h, const void* d, size_t n) {
    g_spool.written[static_cast<handle*>(h)->target].append(static_cast<const char*>(d), n);
    return long(n);
}
int mem_close(void* h) {
    g_spool.events.push_back("close " + static_cast<handle*>(h)->target);
    delete static_cast<handle*>(h);
    return 0;
}
void mem_run(const char* c) { g_spool.events.push_back(std::string("run ") + c); }

class print_drivers_test : public ::testing::Test {
protected:
    void SetUp() override {
        print_drivers_reset();
        print_spool() = {mem_open, mem_write, mem_close, mem_run};
        g_spool = memory_spool{};
    }
    void TearDown() override {
        print_drivers_reset();
        print_spool_reset();
    }
    // Runs one packet (stream bytes) through a driver; the answer's bytes.
    std::vector<uint8_t> call(driver_fn fn, const std::vector<uint8_t>& stream) {
        std::vector<uint8_t> req(stream.size() + 2);
        req[0] = uint8_t(stream.size());
        req[1] = uint8_t(stream.size() >> 8);
        std::copy(stream.begin(), stream.end(), req.begin() + 2);
        std::vector<uint8_t> rep(4096 + 2);
        driver_request q{req.data()};
        driver_reply r{rep.data(), 4096};
        r.set_length(0);
        fn(q, r, state);
        return std::vector<uint8_t>(rep.begin() + 2, rep.begin() + 2 + r.length());
    }
    std::vector<uint8_t> option(driver_fn fn, const std::string& text) {
        std::vector<uint8_t> s{ps_option};
        s.insert(s.end(), text.begin(), text.end());
        return call(fn, s);
    }
    // A document of one page with the text block bytes given.
    std::vector<uint8_t> document(driver_fn fn, uint8_t type, const std::vector<uint8_t>& block) {
        EXPECT_TRUE(call(fn, {ps_type, type, ps_doc_start, ps_packet_end}).empty());
        std::vector<uint8_t> page{ps_page_start, ps_text};
        page.insert(page.end(), block.begin(), block.end());
        page.insert(page.end(), {tb_end, ps_page_end, ps_packet_end});
        const std::vector<uint8_t> answer = call(fn, page);
        EXPECT_TRUE(call(fn, {ps_doc_end, ps_packet_end}).empty());
        return answer;
    }
    uint32_t state = 0;
};

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(print_drivers_test, RawLineEndsAndDroppedTrailingBlanks) {
    option(raw_printer_driver, "DEV=lp0");
    // Text and 40 blanks: only the text and the line end go out.
    const auto block = cat(text("hi"), {tb_repeat, 40, ' ', tb_newline});
    EXPECT_TRUE(document(raw_printer_driver, 1, block).empty());
    EXPECT_EQ(g_spool.written["lp0"], "\rhi\r\n\f\r\r");
    EXPECT_TRUE(option(raw_printer_driver, "EOL=LF").empty());
    document(raw_printer_driver, 1, block);
    EXPECT_EQ(g_spool.written["lp0"], "\rhi\n\f\r\r");
}

TEST_F(print_drivers_test, RawUnderlinedBlanksPrintAsUnderscores) {
    option(raw_printer_driver, "DEV=lp0");
    const auto block = cat({tb_attribute, 0x01, tb_repeat, 4, ' ', 'x', tb_attribute, 0}, {'y', tb_newline});
    document(raw_printer_driver, 1, block);
    EXPECT_EQ(g_spool.written["lp0"], "\r____xy\r\n\f\r\r");
}

TEST_F(print_drivers_test, LaserJetStartSequences) {
    const std::string esc = "\x1B";
    const std::string ljlc = esc + "E" + esc + "&l1O" + esc + "&l6C" + esc + "(s16H" + "\r" + esc + "&a0R" + esc +
                             "&a0C";
    option(lj_printer_driver, "DEV=laser");
    document(lj_printer_driver, 5, {});
    EXPECT_EQ(g_spool.written["laser"].rfind(ljlc + esc + "&k07H", 0), 0u) << g_spool.written["laser"];
    option(lj_printer_driver, "IBM");
    document(lj_printer_driver, 5, {});
    EXPECT_EQ(g_spool.written["laser"].rfind(ljlc + esc + "(10U" + esc + "&k07H", 0), 0u);
    // The page ends with FF CR, the document with a reset.
    const std::string& out = g_spool.written["laser"];
    EXPECT_EQ(out.substr(out.size() - 4), "\f\r" + esc + "E");
}

TEST_F(print_drivers_test, LaserJetStylesChangeOnlyWhatDiffers) {
    const std::string esc = "\x1B";
    option(lj_printer_driver, "DEV=laser");
    // Underline, then bold: the bold change writes the motion again; the
    // line end resets both.
    document(lj_printer_driver, 1, {tb_attribute, 0x01, 'a', tb_attribute, 0x02, 'b', tb_newline});
    const std::string& out = g_spool.written["laser"];
    const std::string body = esc + "&dD" + "a" + esc + "&d@" + esc + "(s3B" + esc + "&k10H" + "b" + esc + "(s0B" +
                             esc + "&k10H" + "\r\n";
    EXPECT_NE(out.find(body), std::string::npos);
}

// A bitmap cell on a type-1 LaserJet: a 100-dpi raster of 17 two-byte rows
// at the text position, then the cell's blank.
TEST_F(print_drivers_test, LaserJetGraphicCellIsARaster) {
    const std::string esc = "\x1B";
    option(lj_printer_driver, "DEV=laser");
    // One plane, rows 0-15 all the mask 0x81 (the 8 dots across a byte).
    const std::vector<uint8_t> block{tb_attribute, 0xF8, 0x41, 0x01, 0x00, 0x81, 0, 0, 0, 0x0F, 0xFF, 0x00, 0xFF,
                                     tb_attribute, 0, 'z', tb_newline};
    EXPECT_TRUE(document(lj_printer_driver, 1, block).empty());
    const std::string& out = g_spool.written["laser"];
    std::string raster = esc + "*t100R" + esc + "&a0V" + esc + "*r1A";
    for (int r = 0; r < 17; ++r) raster += esc + "*b2W" + std::string("\x81\x80", 2);
    raster += esc + "*rB" + esc + "&a0R" + esc + "&a0C" + " z\r\n";
    EXPECT_NE(out.find(raster), std::string::npos) << out;
}

// Two chart cells on a draft NEC type: one run of 2 × 15 pin columns as a
// bit image behind the text's line, the character over them printed small.
TEST_F(print_drivers_test, NecGraphicCellsAreBitImages) {
    const std::string esc = "\x1B";
    option(nec_printer_driver, "DEV=pin");
    // Layer 6 (full fill) on all 8 dots: every pin of every column is set.
    const std::vector<uint8_t> block{'a', tb_attribute, 0xF0, tb_repeat, 2, 0xC8, 0xFF, 0, 0, 0, 'K', tb_attribute, 0,
                                     'b', tb_newline};
    EXPECT_TRUE(document(nec_printer_driver, 1, block).empty());
    const std::string& out = g_spool.written["pin"];
    const std::string chars = esc + "j" + std::string(1, '\0') + esc + "S" + std::string(1, '\0') + " KK" + esc + "T\r";
    const std::string image = esc + "j" + std::string(1, '\0') + "\r" + esc + "J" + std::string(1, '\6') + " " + esc +
                              "*" + std::string(1, char(39)) + std::string(1, char(30)) + std::string(1, '\0') +
                              std::string(90, '\xFF') + "\r" + esc + "j" + std::string(1, '\6') + "\r\n";
    EXPECT_NE(out.find("a  b\r" + chars + image), std::string::npos) << out.size();
}

TEST_F(print_drivers_test, NecStartAndEnd) {
    const std::string esc = "\x1B";
    option(nec_printer_driver, "DEV=pin");
    document(nec_printer_driver, 4, text("z"));
    const std::string& out = g_spool.written["pin"];
    EXPECT_EQ(out.rfind("\r" + esc + "@" + esc + "!" + std::string(1, '\x04') + esc + "x" + std::string(1, '\x01'), 0),
              0u);
    EXPECT_EQ(out.substr(out.size() - 3), esc + "@\r");
}

TEST_F(print_drivers_test, SpoolCommandRunsOncePerDocumentAfterClose) {
    option(raw_printer_driver, "DEV=out.prn");
    option(raw_printer_driver, "SPOOL=lpr out.prn");
    document(raw_printer_driver, 1, text("x"));
    document(raw_printer_driver, 1, text("y"));
    const std::vector<std::string> want{"open out.prn", "close out.prn", "run lpr out.prn",
                                        "open out.prn", "close out.prn", "run lpr out.prn"};
    EXPECT_EQ(g_spool.events, want);
}

TEST_F(print_drivers_test, OptionsAndFailures) {
    // Without an option line a driver has no state: no types, no output.
    EXPECT_TRUE(call(lj_printer_driver, {ps_list}).empty());
    const auto refused = option(raw_printer_driver, "BOGUS=1");
    ASSERT_EQ(refused.size(), 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(refused.data() + 2), "syntax error");
    uint32_t raw = state;
    state = 0;
    EXPECT_EQ(option(nec_printer_driver, "NORMAL").size(), 0u);  // NOR by its first three letters
    state = raw;
    // No DEV=: the document cannot start.
    EXPECT_EQ(call(raw_printer_driver, {ps_doc_start, ps_packet_end}), (std::vector<uint8_t>{0xFF, 0xFF}));
    option(raw_printer_driver, "DEV=refused");
    EXPECT_EQ(call(raw_printer_driver, {ps_doc_start, ps_packet_end}), (std::vector<uint8_t>{0xFF, 0xFF}));
    // Text without an open document fails too.
    EXPECT_EQ(call(raw_printer_driver, {ps_text, 'a', tb_end, ps_packet_end}), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(print_drivers_test, TypeListsOfTheDrivers) {
    option(lj_printer_driver, "DEV=x");
    const auto lj = call(lj_printer_driver, {ps_list});
    ASSERT_EQ(lj.size(), 64u * 7 + 1);
    EXPECT_EQ(lj[0], '0');
    EXPECT_STREQ(reinterpret_cast<const char*>(lj.data() + 3), "HP LASERJET+");
    EXPECT_EQ(lj[64 * 5], 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(lj.data() + 64 * 5 + 16), "LJLC");
    EXPECT_EQ(lj[64 * 5 + 2], 182);
    EXPECT_EQ(lj.back(), 0);
    const auto win = call(windows_printer_driver, {ps_list});
    ASSERT_EQ(win.size(), 641u);
    EXPECT_EQ(win[64 + 1], 0x81);
    EXPECT_EQ(win[64 * 2 + 1], 0x80);
    // The PostScript driver offers the prolog's types: its list is the
    // header and the end byte.
    uint32_t keep = state;
    state = 0;
    option(ps_printer_driver, "DEV=ps");
    EXPECT_EQ(call(ps_printer_driver, {ps_list}).size(), 65u);
    EXPECT_EQ(option(windows_printer_driver, "DEV=x").size(), 32u);
    state = keep;
}

TEST_F(print_drivers_test, PostScriptDriverPassesRawData) {
    option(ps_printer_driver, "DEV=ps");
    EXPECT_TRUE(call(ps_printer_driver, {ps_doc_start}).empty());
    EXPECT_TRUE(call(ps_printer_driver, cat({ps_raw}, text("%!PS\nshowpage\n"))).empty());
    EXPECT_TRUE(call(ps_printer_driver, {ps_doc_end}).empty());
    EXPECT_EQ(g_spool.written["ps"], "%!PS\nshowpage\n");
    EXPECT_EQ(call(ps_printer_driver, {ps_raw, 'x'}), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST_F(print_drivers_test, PagePrinterStartsEveryWordAtItsCell) {
    windows_printer_set_target("page");
    const auto block = cat(text("ab"), {' ', ' ', 'c', 'd', tb_newline});
    EXPECT_TRUE(document(windows_printer_driver, 8, block).empty());
    const std::string& out = g_spool.written["page"];
    EXPECT_NE(out.find("/Courier findfont 10 scalefont"), std::string::npos);
    EXPECT_NE(out.find("0 0 (ab  ) t\n4 0 (cd) t\n"), std::string::npos) << out;
    EXPECT_NE(out.find("showpage"), std::string::npos);
}

// The page printer's graphic cells: a bitmap row of 0xFFFFFF across six
// equal cells is one black rectangle per cell row band, and ghostscript
// reads the whole page.
TEST_F(print_drivers_test, PagePrinterDrawsGraphicCells) {
    windows_printer_set_target("page");
    // Attribute, 6 copies of a cell whose plane 0 has one run: row 5, one
    // mask of all 24 dots; then the plane's end.
    const std::vector<uint8_t> bitmap{0xF8, tb_repeat, 6, 0x41, 0x01, 0x05, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF};
    std::vector<uint8_t> block{tb_attribute};
    block.insert(block.end(), bitmap.begin(), bitmap.end());
    // A chart cell: layer 0 over the whole width, with the character 'C'
    // (flags: layer 0, standard form, character).
    block.insert(block.end(), {tb_attribute, 0xF0, 0x89, 0xFF, 0xFF, 0xFF, 0x00, 'C', tb_attribute, 0, 'e', 'n', 'd',
                               tb_newline});
    EXPECT_TRUE(document(windows_printer_driver, 9, block).empty());
    const std::string& out = g_spool.written["page"];
    for (int col = 0; col < 6; ++col)
        EXPECT_NE(out.find(std::to_string(col) + " 0 0 24 5 6 0.00 r24\n"), std::string::npos) << out;
    // A chart cell with a character takes the bands of layer kind 7.
    EXPECT_NE(out.find("6 0 0 24 18 20 0.00 r24\n6 0 0 24 4 6 0.00 r24\n"), std::string::npos) << out;
    EXPECT_NE(out.find("6 0 (C) t\n7 0 (end) t"), std::string::npos) << out;
    if (std::system("gs -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "ghostscript (gs) not installed";
    test::scratch_dir dir;
    dir.write("page.ps", out);
    const std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage '" + (dir / "page.ps") + "' > '" +
                            (dir / "gs.txt") + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << dir.read("gs.txt");
    EXPECT_EQ(dir.read("gs.txt"), "");
}

// The page printer draws the window's line-drawing characters as lines
// and the scale rows' '@' and 'A' as ticks; the arrow-like characters
// without a glyph print as letters.
TEST_F(print_drivers_test, PagePrinterDrawsGlyphsAndTicks) {
    windows_printer_set_target("page");
    const std::vector<uint8_t> block{'a', 0x05, tb_literal, 0x00, 0x13, 0x14, 24, 25, 0x1F, 'z', tb_newline,
                                     tb_attribute, 0x0C, '@', 'A', tb_repeat, 2, 0x0A, tb_newline};
    EXPECT_TRUE(document(windows_printer_driver, 1, block).empty());
    const std::string& out = g_spool.written["page"];
    // Horizontal line, circle, line with a long stub, vertical line, bars,
    // then 0x1F as 'v'.
    for (const char* want : {"0 0 (a) t\n1 0 [0 50 100 50] gl\n2 0 gc\n3 0 [50 0 50 100] gl\n3 0 [50 50 15 50] gl\n",
                             "4 0 [50 0 50 100] gl\n5 0 gh\n6 0 gv\n7 0 (vz) t\n",
                             "0 1 0 50 tk\n1 1 1 50 tk\n2 1 [50 0 50 100] gl\n3 1 [50 0 50 100] gl\n"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    if (std::system("gs -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "ghostscript (gs) not installed";
    test::scratch_dir dir;
    dir.write("page.ps", out);
    const std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage '" + (dir / "page.ps") + "' > '" +
                            (dir / "gs.txt") + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << dir.read("gs.txt");
    EXPECT_EQ(dir.read("gs.txt"), "");
}

TEST(posix_spool, WordsFileAndProgramTargets) {
    EXPECT_EQ(posix_spool_words("lp -d \"office one\"  -t x"),
              (std::vector<std::string>{"lp", "-d", "office one", "-t", "x"}));
    test::scratch_dir dir;
    void* f = posix_spool_open((dir / "direct.prn").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(posix_spool_write(f, "abc", 3), 3);
    EXPECT_EQ(posix_spool_close(f), 0);
    EXPECT_EQ(dir.read("direct.prn"), "abc");
    // A program fed through a pipe, its words as arguments: a ';' in them
    // is no command separator.
    const std::string target = "|dd status=none of=" + (dir / "piped;x.prn");
    void* p = posix_spool_open(target.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(posix_spool_write(p, "page", 4), 4);
    EXPECT_EQ(posix_spool_close(p), 0);
    EXPECT_EQ(dir.read("piped;x.prn"), "page");
    EXPECT_EQ(posix_spool_open("|no-such-program-here"), nullptr);
    EXPECT_EQ(posix_spool_open((dir / "no/such/dir.prn").c_str()), nullptr);
    posix_spool_run(("touch " + (dir / "ran")).c_str());
    EXPECT_TRUE(std::ifstream(dir / "ran").good());
}

TEST(posix_spool, ProgramThatNeverReadsEndsAtABreak) {
    posix_signals_install();
    posix_signals_reset();
    void* p = posix_spool_open("|sleep 600");
    ASSERT_NE(p, nullptr);
    // A break comes while the write waits for the program to read.
    std::thread breaker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGINT);
    });
    const std::string page(1 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(posix_spool_write(p, page.data(), page.size()), -1);
    breaker.join();
    // The close ends the program instead of waiting for it.
    EXPECT_EQ(posix_spool_close(p), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    posix_signals_reset();
}

TEST(posix_spool, FileTargetReplacedOnlyWhenComplete) {
    test::scratch_dir dir;
    dir.write("old.prn", "OLD DOCUMENT");
    void* f = posix_spool_open((dir / "old.prn").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(posix_spool_write(f, "new", 3), 3);
    // Until the document is complete the old file stays whole.
    EXPECT_EQ(dir.read("old.prn"), "OLD DOCUMENT");
    EXPECT_EQ(posix_spool_close(f), 0);
    EXPECT_EQ(dir.read("old.prn"), "new");
    // A link is followed: the file it names is replaced, the link stays.
    ASSERT_EQ(::symlink((dir / "old.prn").c_str(), (dir / "link.prn").c_str()), 0);
    f = posix_spool_open((dir / "link.prn").c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(posix_spool_write(f, "via link", 8), 8);
    EXPECT_EQ(posix_spool_close(f), 0);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "link.prn").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("old.prn"), "via link");
    // A folder is no target; nothing is left beside the files.
    EXPECT_EQ(posix_spool_open(dir.path.c_str()), nullptr);
    int others = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        others += e.path().filename().string().rfind(".~", 0) == 0;
    EXPECT_EQ(others, 0);
}

}  // namespace
}  // namespace ksx
