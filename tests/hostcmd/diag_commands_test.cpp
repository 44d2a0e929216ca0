// The diagnostic commands where their effect is not a window or a line of
// output: DIAGOPT switching the parser's dump, the hidden diagnostic mode
// and FLASHPROG's protected request, the blocks of the file tests, the
// lines of the XDIAG window and the IP text IFCONFIG saves.
#include "hostcmd/diag_commands.h"

#include <algorithm>
#include <vector>

#include "hostcmd/diag_windows.h"
#include "script/script_fixture.h"

namespace ksx::test {
namespace {

// Tests diagnostic commands by the state they leave behind. The probe takes the place of the
// firmware hooks with static functions that count the protected requests and keep the last six
// bytes; the fixture installs it in SetUp and puts the default hooks back in TearDown. Typed lines
// reach the probe through diag_hooks(), and the tests then read its counter, the option word, the
// hidden mode or the lines of area 0. The tests of blocks, window lines and IP text call their
// functions directly.
struct special_probe {
    static inline int requests = 0;
    static inline uint8_t bytes[6] = {};
    static int link() { return 1; }
    static int write(const uint8_t*, uint32_t) { return 0; }
    static int special(const uint8_t* b) {
        ++requests;
        std::copy(b, b + 6, bytes);
        return 1;
    }
};

struct diag_commands_test : script_test {
    void SetUp() override {
        script_test::SetUp();
        // The counter is static and outlives a test, so it is cleared before the hooks go in.
        special_probe::requests = 0;
        diag_hooks().firmware = {special_probe::link, special_probe::write, special_probe::write,
                                 special_probe::special};
    }
    void TearDown() override {
        diag_hooks().firmware = probe_firmware_default_hooks;
        diag_hooks_reset();
        script_test::TearDown();
    }
    // Whether a line from `from` on holds the text.
    static bool shown(const char* text, size_t from = 0) {
        const std::vector<std::string>& lines = area0_lines();
        // The start is limited to the number of lines, since an iterator past the end would be
        // undefined if the area now holds fewer lines than `from`.
        return std::any_of(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
};

TEST_F(diag_commands_test, DiagoptBitZeroDumpsTheParserResult) {
    type("::DIAGOPT 1");
    type("PRINT 1+2");
    EXPECT_TRUE(shown("----- PAR-Diagnose : Interpreter-Version -----"));
    // (DIAGOPT's own value is still dumped.)
    type("::DIAGOPT 2");
    // Counted after the DIAGOPT line, so that the dump this line itself still produces is left out
    // of the search.
    const size_t before = area0_lines().size();
    type("PRINT 1+2");
    EXPECT_FALSE(shown("PAR-Diagnose", before));
    // The whole word is stored: 2 has bit 0 clear, which ends the dump, and keeps bit 1.
    EXPECT_EQ(diag_hooks().option_word, 2u);
}

TEST_F(diag_commands_test, ProtectedRequestNeedsSixBytesTheCheckValueAndTheHiddenMode) {
    char code[96];
    // The lines are built from the program's own constants, so a changed code or check value needs
    // no change here.
    std::snprintf(code, sizeof code, "DIAG 0x%X 0x%X 0x%X 0x%X", diag_access_code[0], diag_access_code[1],
                  diag_access_code[2], diag_access_code[3]);
    char check[16];
    std::snprintf(check, sizeof check, "0x%X", flashprog_check_value);
    struct row {
        bool hidden;
        std::string line;
        int requests;
    };
    // Each of the first three rows breaks one condition (mode off, five bytes, other check value)
    // and expects no request; the last meets all three and expects one.
    const row rows[] = {
        {false, std::string("FLASHPROG 0 ") + check + " 1 2 3 4 5 6", 0},
        {true, std::string("FLASHPROG 0 ") + check + " 1 2 3 4 5", 0},
        {true, "FLASHPROG 0 0x1234 1 2 3 4 5 6", 0},
        {true, std::string("FLASHPROG 0 ") + check + " 1 2 3 4 5 6", 1},
    };
    for (const row& r : rows) {
        special_probe::requests = 0;
        // The mode is set anew for every row, either way, and checked before the request is typed,
        // so no row depends on the one before.
        type(r.hidden ? code : "DIAG 0x4B535844");
        EXPECT_EQ(diag_hooks().hidden_mode, r.hidden);
        type(r.line);
        EXPECT_EQ(special_probe::requests, r.requests) << r.line;
    }
    // Only the last row reaches the probe, so this is the sixth typed byte, handed over in its
    // place.
    EXPECT_EQ(special_probe::bytes[5], 6);
}

TEST_F(diag_commands_test, BlocksCarryTheirNumberAsWordAndDigits) {
    std::vector<uint8_t> block(fdiag_block_size);
    fdiag_block_fill(block.data(), 0x12AB);
    // The number 0x12AB stands at offset 8 as the little-endian bytes AB 12 00 00, then at offset
    // 12 as eight hex digits with leading zeros; the rest from offset 20 is zero.
    EXPECT_EQ(get_u32le(block.data() + 8), 0x12ABu);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 12), 8), "000012AB");
    EXPECT_TRUE(std::all_of(block.begin() + 20, block.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(diag_commands_test, XdiagLinesNameEveryPart) {
    const std::vector<std::string> lines = xdiag_lines();
    for (const char* label : {"queue", "cmdline", "windows", "mode     TOPLEVEL", "help", "message", "ticks", "usec",
                              "screen0", "state"}) {
        // A label counts only at the start of a line; the one for the mode also fixes its value.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(label, 0) == 0; }))
            << label;
    }
    EXPECT_EQ(wdiag_lines().front(), "no window active");
}

}  // namespace
}  // namespace ksx::test

namespace ksx {
namespace {

// IFCONFIG's IP text: four numbers of at most 255 between points, blanks
// around them allowed, empty for 0.0.0.0; anything else is refused.
TEST(ifconfig_address, four_numbers_between_points) {
    const struct {
        const char* text;
        bool ok;
        uint8_t address[4];
    } cases[] = {
        {"10.0.0.7", true, {10, 0, 0, 7}},
        {" 192 . 168 .1. 255 ", true, {192, 168, 1, 255}},
        {"", true, {0, 0, 0, 0}},
        {"   ", true, {0, 0, 0, 0}},
        {"10.0.0", false, {}},
        {"10.0.0.7.1", false, {}},
        {"10.0.0.256", false, {}},
        {"10.0.x.7", false, {}},
        {"10..0.7", false, {}},
        {"10.0.0.7;", false, {}},
    };
    for (const auto& c : cases) {
        uint8_t out[4] = {1, 1, 1, 1};
        EXPECT_EQ(ifconfig_address_text(c.text, out), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(c.address, c.address + 4)) << c.text;
    }
}

}  // namespace
}  // namespace ksx
