// Settings saved as scripts: STOre's file (date line, prompt, items, ENDDO),
// items named twice, the default item, the line writers, the window lines
// and the embedded settings block with its reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/bytes.h"
#include "files/file_layer.h"
#include "hostcmd/store.h"
#include "screen/window.h"
#include "session_fixture.h"

namespace ksx::test {
namespace {

// Session set-up runs before store_reset, so the store starts every test from its reset state on
// top of a fresh session.
struct store_test : session_test {
    void SetUp() override {
        session_test::SetUp();
        store_reset();
    }
    // Runs the writer with the lines going into a file, returns its lines.
    std::vector<std::string> written(void (*writer)()) {
        // The line writers send their output to the shared store().file. It is set for the writer
        // call alone and nulled before the close, so no later writer can reach a closed handle.
        // The lines are read back after the close, when everything has reached the disk.
        const std::string path = dir / "w.txt";
        file_handle* h = file_open(path.c_str(), FILE_TEXT | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK);
        store().file = h;
        writer();
        store().file = nullptr;
        file_close(h);
        return file_lines("w.txt");
    }
};

TEST_F(store_test, FileHasDateLinePromptItemsAndEndLine) {
    type("HISTORY.SIZE 5.");
    type("PRINT \"one\"");
    // key_of gives the message key the command raised, so an empty string means it was accepted.
    // NoDate drops the date line, which makes the prompt lines[0]; in the second half of the test
    // the date stands there instead.
    EXPECT_EQ(key_of("STOre f NoDate HISTory"), "");
    auto lines = file_lines("f.cmm");
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.back(), " ENDDO");
    // rfind with position 0 can match at the start alone, so this is a starts-with test.
    for (const std::string& l : lines) EXPECT_NE(l.rfind("// ", 0), 0u) << l;
    EXPECT_EQ(lines[0], std::string(" ") + device_current()->prompt);
    EXPECT_EQ(lines[1], " ");
    EXPECT_EQ(lines[2], " HISTORY.SIZE 5.");
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               // A quote inside the saved command is doubled: PRINT "one" becomes
                               // PRINT ""one"", and the third quote at the end closes the
                               // surrounding string.
                               return l.rfind(" HISTORY.SET CMD \"", 0) == 0 && l.find("PRINT \"\"one\"\"\"") != std::string::npos;
                           }),
              lines.end());

    EXPECT_EQ(key_of("STOre g HISTory"), "");
    lines = file_lines("g.cmm");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("// ksx ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], " ");
    EXPECT_EQ(lines.back(), " ENDDO");
}

TEST_F(store_test, ItemNamedTwiceIsRefusedAndWritesNothing) {
    EXPECT_EQ(key_of("STOre f HISTory HISTory"), "##cbf_invkeyw");
    // The refusal has to come before the file is created; otherwise a rejected STOre would leave
    // an empty or half-written script behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "f.cmm"));
    // The lock ends with the command: the next one may name it again.
    EXPECT_EQ(key_of("STOre f HISTory"), "");
    // ND is the short name of NoDate, so a repeat is recognised by the item meant and not by its
    // spelling.
    EXPECT_EQ(key_of("STOre f Hist NoDate ND"), "##cbf_invkeyw");
    EXPECT_EQ(key_of("STOre"), "##cbf_morearg");
}

TEST_F(store_test, WithoutItemsOnlyTheTopWindowIsWritten) {
    type("PLIST");
    type("PMACRO.list");
    ASSERT_FALSE(windows().list.empty());
    // The blank in the title forces the writer to put it in quotes, which the WINPOS check below
    // relies on.
    windows().list.front()->title_override = "my macros";
    EXPECT_EQ(key_of("STOre f"), "");
    const auto lines = file_lines("f.cmm");
    int winpos = 0;
    // The comparison yields 0 or 1, so the sum counts the lines starting with WINPOS. PLIST is
    // open as well, so a count of 1 shows that it was left out.
    for (const std::string& l : lines) winpos += l.rfind(" WINPOS ", 0) == 0;
    EXPECT_EQ(winpos, 1);
    // The title with a blank in double quotes, NORMAL before it; the
    // command behind the prompt of the current device without it.
    const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind(" WINPOS ", 0) == 0; });
    ASSERT_NE(at, lines.end());
    EXPECT_NE(at->find(" NORMAL \"my macros\""), std::string::npos) << *at;
    // Guards the dereference of at + 1: a WINPOS line at the very end would have no command line
    // after it.
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(*(at + 1), " PMACRO.list");
}

TEST_F(store_test, WinWritesEveryPageAndWinPageTheCurrentOne) {
    type("PLIST");
    type("PMACRO.list");
    EXPECT_EQ(key_of("STOre f NoDate WinPAGE"), "");
    auto lines = file_lines("f.cmm");
    EXPECT_NE(std::find(lines.begin(), lines.end(), " WINCLEAR"), lines.end());
    // Bottom of the list first: PLIST was opened first.
    const auto plist = std::find(lines.begin(), lines.end(), " PLIST");
    const auto pmacro = std::find(lines.begin(), lines.end(), " PMACRO.list");
    ASSERT_NE(plist, lines.end());
    ASSERT_NE(pmacro, lines.end());
    // Both iterators point into the same vector, so comparing them compares line order. They must
    // not be used after lines is assigned again below.
    EXPECT_LT(plist, pmacro);

    EXPECT_EQ(key_of("STOre g NoDate Win"), "");
    lines = file_lines("g.cmm");
    EXPECT_NE(std::find(lines.begin(), lines.end(), " TOOLBAR ON"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), " WINPAGE.RESET"), lines.end());
}

// A plain function, because written() takes a bare function pointer. The calls produce the ten
// lines of LineWritersFormatTheirValues in this order; the two option calls that return 0 and two
// of the switches add no line.
void write_samples() {
    store_write_decimal("SETUP.URATE", 25);
    store_write_decimal("X", -3);
    store_write_hex("MAP", 0x1F00, "++0xFF");
    store_write_hex64("A", 0x123456789ABCull);
    store_write_on_off("TOOLBAR", false);
    store_write_empty();
    // The plain option writer compares low bytes: 0x20A and 0x10A share 0x0A, so DECIMAL is
    // written. The exact one needs the whole value, so 0x302 finds BIN, while 0x10 misses HEX at
    // 0x110. With two names in a record the last is written.
    static const command_record table[] = {
        cmd_header(),
        cmd_value("HEX", 0x110),
        cmd_value({"D", "DECIMAL"}, 0x10A),
        cmd_value("OCT", 0x208).starts_inactive(),
        cmd_value({"B", "BIN"}, 0x302),
        cmd_end(),
    };
    store_write_option("RADIX.", table, 0x20A);       // low byte 0x0A: DECIMAL
    store_write_option_exact("RADIX.", table, 0x302);  // BIN
    // 0x08 equals the low byte of OCT's 0x208, but that record starts inactive and is passed over,
    // so the result is 0 and no line appears.
    EXPECT_EQ(store_write_option("RADIX.", table, 0x08), 0);  // only an inactive record
    EXPECT_EQ(store_write_option_exact("RADIX.", table, 0x10), 0);
    static uint8_t on = 1, off = 0;
    // A switch line takes the second name and falls back to the first when that is null, hence
    // SETUP.Q. The entry of kind 64 and the one with no label text are skipped, and the empty
    // entry ends the table.
    static const store_switch switches[] = {
        {0, "S", "SOUND", "  Sound  ", &on},
        {0, "Q", nullptr, "    Q    ", &off},
        {64, "X", "EXTRA", "  Extra  ", &on},   // kind 64: not a switch
        {0, "N", "NOLABEL", nullptr, &on},
        {},
    };
    store_write_switches("SETUP.", switches);
}

TEST_F(store_test, LineWritersFormatTheirValues) {
    const std::vector<std::string> want = {
        " SETUP.URATE 25.", " X -3.", " MAP 0x1F00++0xFF", " A 0x123456789ABC", " TOOLBAR OFF", " ",
        " RADIX.DECIMAL", " RADIX.BIN", " SETUP.SOUND ON", " SETUP.Q OFF",
    };
    EXPECT_EQ(written(write_samples), want);
}

TEST_F(store_test, NumbersOfWindowPositionsKeepTheirDecimalMark) {
    const std::pair<double, const char*> cases[] = {
        {0, "0."}, {3, "3."}, {1.25, "1.25"}, {12.3456789, "12.346"}, {-0.5, "-0.5"}, {123456, "1.2346e+05"},
    };
    // Five significant digits are kept, so 12.3456789 becomes 12.346. A result without a decimal
    // point gets one added, 3 becoming "3."; the exponent form of 123456 already has its own.
    for (const auto& c : cases) EXPECT_EQ(store_number5(c.first), c.second) << c.first;
}

// The block's writer: two commands.
void block_lines(const cmd_call&) {
    // store_write_line adds the leading blank and the line end itself, as the expected text in
    // BlockEndsWithItsLengthAndRunsAsAScript shows.
    store_write_line("PRINT \"from the block\"");
    store_write_line("&blockvar=7");
}
constexpr command_record block_items[] = {store_item("T", block_lines), cmd_end()};

struct block_test : store_test {
    // A data file: some bytes, the block, as a data-file writer writes it.
    std::string make(const std::string& name) {
        const std::string path = dir / name;
        file_handle* h = file_open(path.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK);
        file_write(h, "DATA\x01\x02", 6);
        const uint64_t at = store_block_begin(h);
        // The returned offset is where the text starts: 6 data bytes plus the 4-byte opening mark
        // give 10.
        EXPECT_EQ(at, 10u);
        const command_record* r = &block_items[0];
        // The handler is called directly between begin and end, so its lines land inside the
        // block.
        r->handler(cmd_call{*r, interp(), device_current()});
        store_block_end(h);
        file_close(h);
        return dir.read(name);
    }
    const char* run(const std::string& name) {
        const std::string path = dir / name;
        file_handle* h = file_open(path.c_str(), FILE_READ | FILE_ABORT_MASK);
        // Null means the block was accepted, otherwise the result is a message key. The file is
        // closed before the caller runs drive(), so the script cannot depend on the open handle.
        const char* r = store_block_run(h);
        file_close(h);
        return r;
    }
};

TEST_F(block_test, BlockEndsWithItsLengthAndRunsAsAScript) {
    const std::string bytes = make("d.bin");
    const std::string text = " PRINT \"from the block\"\n &blockvar=7\n";
    // The layout is data, "((((", text, a 4-byte little-endian text length, "))))". Here that is 6
    // + 4 + 37 + 8 = 55 bytes, with the length at offset 47. A reader can therefore find the block
    // from the end of the file without knowing the data before it.
    ASSERT_EQ(bytes.size(), 6 + 4 + text.size() + 8);
    EXPECT_EQ(bytes.substr(6, 4), "((((");
    EXPECT_EQ(bytes.substr(10, text.size()), text);
    EXPECT_EQ(get_u32le(reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - 8), text.size());
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "))))");
    area_reset();
    EXPECT_EQ(run("d.bin"), nullptr);
    drive();
    const auto out = area0_lines();
    EXPECT_NE(std::find(out.begin(), out.end(), "from the block"), out.end());
}

TEST_F(block_test, DamagedBlocksRunNothing) {
    const std::string good = make("d.bin");
    const size_t n = good.size();
    std::string past = good;
    // With n = 55 the length becomes 44, so the text would start at 47 - 44 = 3 and its opening
    // mark at -1.
    put_u32le(reinterpret_cast<uint8_t*>(past.data()) + n - 8, uint32_t(n - 11));  // reaches before the file start
    std::string huge = good;
    // A length near the 32-bit limit must be refused before it enters unsigned offset arithmetic,
    // where the subtraction would wrap.
    put_u32le(reinterpret_cast<uint8_t*>(huge.data()) + n - 8, 0xFFFFFFF0u);
    std::string shifted = good;
    // The length becomes 32 instead of 37, so the text would start at 15 and the mark is looked
    // for at 11, in the middle of PRINT.
    put_u32le(reinterpret_cast<uint8_t*>(shifted.data()) + n - 8, uint32_t(n - 12 - 6 - 4 - 1));
    const std::string cases[] = {good.substr(0, n - 1), good.substr(0, n - 8), past, huge, shifted, "))))", ""};
    for (const std::string& c : cases) {
        dir.write("bad.bin", c);
        area_reset();
        EXPECT_STREQ(run("bad.bin"), "#store_badblock") << c.size();
        EXPECT_FALSE(script_running());
        std::string text;
        // Extraction from memory must reach the same verdict as the run from a file.
        EXPECT_STREQ(store_block_extract(reinterpret_cast<const uint8_t*>(c.data()), c.size(), text), "#store_badblock");
    }
}

}  // namespace
}  // namespace ksx::test
