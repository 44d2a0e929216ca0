// SETUP commands as typed lines: the update rate and tab size with their
// limits, default extensions read by file arguments, the palette lines of
// the configuration file, softkey changes refused while windows are open,
// driver configuration lines refused at their column, and the device name.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/bytes.h"
#include "base/numfmt.h"
#include "hostcmd/file_writers.h"
#include "core/config.h"
#include "core/devices.h"
#include "core/driver.h"
#include "core/screen_state.h"
#include "hostcmd/host_programs.h"
#include "hostcmd/setup.h"
#include "screen/window.h"
#include "session_fixture.h"

namespace ksx::test {
namespace {

// Types SETUP command lines into the session fixture and checks three things: the message key they
// leave, the text they show in area 0, and the state or file they change. Each test starts from
// reset settings and an empty message area, so defaults such as tab size 8 can be expected. Within
// a test the lines build on each other, and a refused line must leave what the accepted line
// before it set. The palette tests also call the read, rewrite and dialog-answer functions
// directly, and the driver test installs a small driver that refuses some lines.
struct setup_test : session_test {
    void SetUp() override {
        session_test::SetUp();
        setup_reset();
        area_reset();
    }
    // The last line of message area 0 after a line.
    std::string shown(const std::string& line) {
        // Emptying the area first keeps an older message from passing as this line's; a command
        // that prints nothing gives "".
        area_reset();
        type(line);
        return last();
    }
};

TEST_F(setup_test, UpdateRateRows) {
    struct row {
        const char* line;
        const char* key;
        const char* shown;
        int period;
    };
    // The order of the rows matters: 1001 is refused, so the period must still be the 333 of the
    // row before. The period is in whole milliseconds: 3 updates per second give 1000 / 3 = 333,
    // and 50ms is shown as 1000 / 50 = 20 updates.
    const row rows[] = {
        {"SETUP.URATE 0.", "", "update rate: unlimited", 0},
        {"SETUP.URATE 3.", "", "update rate: 3 updates per second", 333},
        {"SETUP.URATE 1001.", "##cbf_valtoolarge", nullptr, 333},
        {"SETUP.URATE 1000.", "", "update rate: 1000 updates per second", 1},
        {"SETUP.URATE 50ms", "", "update rate: 20 updates per second", 50},
    };
    for (const row& r : rows) {
        EXPECT_EQ(key_of(r.line), r.key) << r.line;
        // An accepted line is typed a second time here, so it must give the same result when
        // repeated. The refused row has no text to compare.
        if (r.shown) {
            EXPECT_EQ(shown(r.line), r.shown) << r.line;
        }
        EXPECT_EQ(screen().refresh_interval, r.period) << r.line;
    }
}

TEST_F(setup_test, TabSizeShowsAndChecksItsRange) {
    EXPECT_EQ(shown("SETUP.TabSize"), "tabsize: 8");
    EXPECT_EQ(key_of("SETUP.TabSize 21."), "##cbf_valtoolarge");
    EXPECT_EQ(key_of("SETUP.TabSize 0."), "##cbf_valtoosmall");
    // Both refused values, 21 and 0, leave the default; 20 is the largest size accepted.
    EXPECT_EQ(windows().tab_size, 8);
    EXPECT_EQ(shown("SETUP.TS 20."), "tabsize: 20");
    EXPECT_EQ(windows().tab_size, 20);
}

TEST_F(setup_test, ExtensionIsUsedByFileArguments) {
    EXPECT_EQ(key_of("SETUP.EXTension.LOG .txt"), "");
    EXPECT_EQ(key_of("LOG.OPEN x"), "");
    type("LOG.CLOSE");
    EXPECT_TRUE(std::filesystem::exists(dir / "x.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.log"));
    EXPECT_EQ(key_of("SETUP.EXTension.LOG .toolongext"), "##cbf_toolongspec");
    EXPECT_EQ(key_of("SETUP.EXTension.NOSUCH .x"), "##cbf_invcomm");
}

TEST_F(setup_test, PaletteLinesOfTheScreenSection) {
    const std::string config = "OS=\nID=ksx\n\nSCREEN=\nFONT=SMALL\nPALETTE 7 = 1 2 3\n\nPBI=\nSIM\n";
    dir.write("c.ksx", config);
    // The colour commands below rewrite the file named here.
    ksx::config().config_name = dir / "c.ksx";
    EXPECT_EQ(key_of("SETUP.COLOR 5. 255. 0. 0."), "");
    auto lines = file_lines("c.ksx");
    // The new entry goes in by number, before PALETTE 7, and the section's other line and the
    // blank line that ends it stay in place.
    const std::vector<std::string> want = {"OS=", "ID=ksx", "", "SCREEN=", "FONT=SMALL", "PALETTE 5 = 255 0 0",
                                           "PALETTE 7 = 1 2 3", "", "PBI=", "SIM"};
    EXPECT_EQ(lines, want);
    EXPECT_EQ(setup().palette[5][0], 255);
    // An index without colours removes that entry's line and leaves the others.
    EXPECT_EQ(key_of("SETUP.COLOR 5."), "");
    lines = file_lines("c.ksx");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PALETTE 5 = 255 0 0"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PALETTE 7 = 1 2 3"), 1);
    EXPECT_EQ(key_of("SETUP.COLOR 50."), "##cbf_valtoolarge");
    EXPECT_EQ(key_of("SETUP.COLOR 5. 256. 0. 0."), "##cbf_valtoolarge");
    // The colour dialog's answer.
    setup_palette_answer(5, 0, 255, 0);
    lines = file_lines("c.ksx");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PALETTE 5 = 0 255 0"), 1);
    // An index outside the palette is ignored and the file stays as it was.
    setup_palette_answer(80, 1, 1, 1);
    EXPECT_EQ(file_lines("c.ksx"), lines);
}

TEST_F(setup_test, PaletteRewriteWithoutSectionAppendsOne) {
    int palette[palette_roles][3];
    setup_palette_read("OS=\n", palette);
    // Reading fills the whole array, which is uninitialised before; -1 marks an entry the text
    // does not set.
    EXPECT_EQ(palette[0][0], -1);
    palette[3][0] = 10, palette[3][1] = 20, palette[3][2] = 30;
    const std::string text = setup_palette_rewrite("OS=\n", palette);
    // Only entry 3 is written, since entries at -1 get no line.
    EXPECT_EQ(text, "OS=\n\n\nSCREEN=\nPALETTE 3 = 10 20 30\n");
    int back[palette_roles][3];
    setup_palette_read(text, back);
    EXPECT_EQ(back[3][1], 20);
    // Blanks and tabs after numbers, one blank after '='; other lines ignored.
    setup_palette_read("SCREEN=\nPALETTE 4\t= 1  2 3\nPALETTE 60 = 1 2 3\nPALETTE 6 = 1 2\n", back);
    EXPECT_EQ(back[4][0], 1);
    EXPECT_EQ(back[4][2], 3);
    // An entry with two numbers instead of three is dropped whole, so its first number is not kept
    // either.
    EXPECT_EQ(back[6][0], -1);
}

TEST_F(setup_test, SoftkeyChangeIsRefusedWhileAWindowIsOpen) {
    EXPECT_EQ(key_of("SETUP.SOFTKEY BOTTOM 10."), "");
    type("PLIST");
    EXPECT_EQ(key_of("SETUP.SOFTKEY BOTTOM 10."), "#com_setsoftwex");
    // The window is still open, yet the range error is reported: the value is checked before the
    // open windows are.
    EXPECT_EQ(key_of("SETUP.SOFTKEY BOTTOM 3."), "##cbf_valtoosmall");
}

// A driver that refuses configuration lines containing "bad" at its column.
void refusing_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    // An empty reply means the line is accepted, so this is the answer unless a branch below fills
    // in data.
    reply.set_length(0);
    if (req.op() == drv_op_info) {
        uint8_t d[16] = {1, 0, 0, 'T', 'e', 's', 't', 0};
        // Three leading bytes, the four letters of the name and its closing zero make 8.
        reply.set_data(d, 8);
        return;
    }
    if (req.op() != drv_op_config) return;
    const std::string line(reinterpret_cast<const char*>(req.operands()));
    const size_t at = line.find("bad");
    if (at == std::string::npos) return;
    uint8_t r[32] = {};
    // A refusal is the column in two bytes, low byte first, then the text with its closing zero: 2
    // + 13 = 15 bytes. The column counts from the start of the line the driver received.
    put_u16le(r, uint16_t(at));
    std::memcpy(r + 2, "no such word", 13);
    reply.set_data(r, 15);
}

TEST_F(setup_test, DriverLineRefusedAtItsColumn) {
    driver_install(5, refusing_driver);
    const int before = int(windows().list.size());
    EXPECT_EQ(key_of("SETUP.DRiVer"), "");
    // Without arguments the command opens a window instead of configuring a driver.
    EXPECT_EQ(int(windows().list.size()), before + 1);
    EXPECT_EQ(key_of("SETUP.DRiVer 5. good words"), "");
    // The driver's text is the message, its column the error's position.
    area_reset();
    type("SETUP.DRiVer 5. one bad word");
    EXPECT_EQ(last(), "no such word");
    // The error position counts from the start of the prompt, so the driver's own column has to be
    // shifted by the prompt and the words before its line.
    const std::string line = std::string(device_current()->prompt) + "SETUP.DRiVer 5. one bad word";
    EXPECT_EQ(interp().last_error_pos, int(line.find("bad")));
    EXPECT_EQ(key_of("SETUP.DRiVer 99."), "##cbf_valtoolarge");
}

TEST_F(setup_test, DeviceNameRenamesPromptAndLabel) {
    device_record* d = device_current();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(key_of("SETUP.DEVNAME cpu1"), "");
    EXPECT_STREQ(d->prompt, "CPU1::");
    // The name is put in upper case and centred in nine characters: CPU1 leaves five blanks, two
    // before it and three after.
    EXPECT_STREQ(d->softkey_label, "  CPU1   ");
    bool found = false;
    // The prefix table holds its own copy of name and label, which must follow the rename; entries
    // without an abbreviation are skipped.
    for (const command_record& r : devreg().prefix_table)
        if (r.abbrev && std::string(r.abbrev) == "CPU1") found = std::string(r.softkey) == "  CPU1   ";
    EXPECT_TRUE(found);
    EXPECT_EQ(key_of("SETUP.DEVNAME toolongname"), "##cbf_toolongspec");
}

TEST_F(setup_test, FlagsAndLockedRecords) {
    EXPECT_EQ(key_of("SETUP.BAKfile OFF"), "");
    EXPECT_FALSE(file_replace().backup);
    EXPECT_EQ(key_of("SETUP.BAKfile"), "");  // omitted: unchanged
    EXPECT_FALSE(file_replace().backup);
    EXPECT_EQ(key_of("SETUP.TIMEFORM ON"), "");
    EXPECT_TRUE(format_modes().timeform_mode);
    EXPECT_EQ(key_of("SETUP.ReSize 80. 25."), "##cbf_lockcomm");
    EXPECT_EQ(key_of("SETUP.QUITDO q"), "");
    // The name is completed with the directory and the .cmm extension; the command without a name
    // clears it again.
    EXPECT_EQ(setup().quit_do, dir / "q.cmm");
    EXPECT_EQ(key_of("SETUP.QUITDO"), "");
    EXPECT_EQ(setup().quit_do, "");
    // SOUND sets the level of the sounds made: OFF silences the error beep.
    EXPECT_EQ(key_of("SETUP.SOUND OFF"), "");
    EXPECT_EQ(screen().sound_level, 0);
    EXPECT_EQ(key_of("SETUP.SOUND ON"), "");
    EXPECT_EQ(screen().sound_level, 4);
    EXPECT_EQ(key_of("SETUP.SOUND ERROR"), "");
    EXPECT_EQ(setup().sound, 1);
    EXPECT_EQ(screen().sound_level, 1);
}

// A flag line that fails after its ON/OFF word leaves the flag as it was.
TEST_F(setup_test, FlagLineWithAnErrorChangesNothing) {
    struct row {
        const char* line;
        const uint8_t* flag;
    };
    // The rows point at the live flags, so reading through the pointer after the line shows any
    // change.
    const row rows[] = {
        {"SETUP.HOLDDIR ON 1.", &host_programs().hold_dir},
        {"SETUP.ICONS OFF 1.", &setup().icons},
        {"SETUP.TRACKMODE ON 1.", &setup().track_mode},
        {"SETUP.PULLDOWN OFF 1.", &setup().pulldown},
    };
    for (const row& r : rows) {
        // Taken just before the line is typed, so the check does not depend on the flag's default.
        const uint8_t before = *r.flag;
        EXPECT_NE(key_of(r.line), "") << r.line;
        EXPECT_EQ(*r.flag, before) << r.line;
    }
    const bool backup = file_replace().backup;
    EXPECT_NE(key_of("SETUP.BAKfile OFF 1."), "");
    EXPECT_EQ(file_replace().backup, backup);
    // The same lines without the extra word do switch.
    EXPECT_EQ(key_of("SETUP.HOLDDIR ON"), "");
    EXPECT_EQ(host_programs().hold_dir, 1);
    EXPECT_EQ(key_of("SETUP.ICONS OFF"), "");
    EXPECT_EQ(setup().icons, 0);
}

}  // namespace
}  // namespace ksx::test
