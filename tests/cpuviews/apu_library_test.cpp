// The APU command group in kestrel-headless with the test APU library
// (tests/cpuviews/libs/fake_apu.c) loaded from its shared object.
#include <gtest/gtest.h>

#include <string>

#include "support/headless_script.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

const std::string libs = KESTREL_TEST_CPUVIEW_LIBS;

std::string run(const std::string& lines) {
    scratch_dir dir;
    return run_headless_script(dir.path, lines);
}

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST(apu_library, LoadCommandsAndHostMemory) {
    const std::string out = run("SYStem.Up\n"
                                "Data.Set D:0x100 %Long 0xCAFEF00D\n"
                                "APU ECHO\n"
                                "APU.LOAD " + libs + "/fake_apu.so 1 2\n"
                                "APU ECHO 0x10 \"abc\" , 12345678912\n"
                                "APU HOST 0x100\n"
                                "APU EXEC \"Data.Set D:0x200 %Long 0x12345678\"\n"
                                "APU HOST 0x200\n"
                                "APU FAIL\n"
                                "PRINT \"after fail\"\n"
                                "APU.RESet\n"
                                "APU ECHO\n"
                                "ENDDO\n");
    // Without a library the command has no entry.
    const size_t before = out.find("#emu_errnotimp");
    const size_t loaded = out.find("fake apu loaded " + libs + "/fake_apu.so with 3 arguments");
    ASSERT_NE(loaded, std::string::npos) << out;
    EXPECT_LT(before, loaded) << out;
    EXPECT_TRUE(has(out, "arg 0 'ECHO' 0 0")) << out;
    EXPECT_TRUE(has(out, "arg 1 '0x10' 10 10")) << out;
    EXPECT_TRUE(has(out, "arg 2 '\"abc\"' 0 0")) << out;
    // The 32-bit arrays take the low half of a wide value.
    EXPECT_TRUE(has(out, "45678912 12345678912")) << out;
    EXPECT_TRUE(has(out, "host 1 cafef00d")) << out;
    // The unit ran a debugger command that wrote the main core's memory.
    EXPECT_TRUE(has(out, "exec 1")) << out;
    EXPECT_TRUE(has(out, "host 1 12345678")) << out;
    // The library's error 20 is raised as the emulator error.
    EXPECT_TRUE(has(out, "#emu_errflpro")) << out;
    // RESet unloads (the unload entry runs) and the entries are gone.
    const size_t unloaded = out.find("fake apu unloaded");
    ASSERT_NE(unloaded, std::string::npos) << out;
    EXPECT_NE(out.find("#emu_errnotimp", unloaded), std::string::npos) << out;
}

TEST(apu_library, DataSetBreakpointsAndGo) {
    const std::string out = run("APU.LOAD " + libs + "/fake_apu.so\n"
                                "APU.Data.Set P:0x10 %Long 0x11223344 0x55667788\n"
                                "APU.Data.Set %Long 0x99AABBCC\n"
                                "APU.B.S P:0x11\n"
                                "APU.B.S P:0x11\n"
                                "APU.Data.dump D:0x40--0x4F\n"
                                "@dump\n"
                                "WinCLEAR\n"
                                "APU PC 0x40\n"
                                "APU.Go P:0x13\n"
                                "APU.Go\n"
                                "APU.Step\n"
                                "APU.Break\n"
                                "APU.Step\n"
                                "APU PC 0x48\n"
                                "APU.Go P:0x13\n"
                                "PRINT \"second\"\n"
                                "APU.B.L\n"
                                "APU.Data.dump D:0x40--0x4F\n"
                                "@dump\n"
                                "ENDDO\n");
    // Two Set at one place plant one breakpoint over the second word; the
    // third word continues behind the list.
    EXPECT_TRUE(has(out, "D:00000040 . 11 22 33 44 BB BB BB BB 99 AA BB CC")) << out;
    // Go to P:0x13 stops on the breakpoint at P:0x11 first; Go steps off it
    // and runs: Step is refused while the unit runs.
    EXPECT_TRUE(has(out, "#emu_apuisrun")) << out;
    const size_t second = out.find("second");
    ASSERT_NE(second, std::string::npos) << out;
    // From P:0x12 the unit stops on the temporary breakpoint at P:0x13,
    // which is gone after the stop: only the
    // permanent one is listed and the word at 0x4C is the unit's own.
    const std::string tail = out.substr(second);
    EXPECT_TRUE(has(tail, "P:00000011              SOFT  P")) << tail;
    EXPECT_FALSE(has(tail, "P:00000013")) << tail;
    EXPECT_TRUE(has(tail, "D:00000040 . 11 22 33 44 BB BB BB BB 99 AA BB CC 00 00 00 00")) << tail;
}

TEST(apu_library, DataDumpPopupMenuActsOnTheCursor) {
    const std::string out = run("SYStem.Up\n"
                                "APU.LOAD " + libs + "/fake_apu.so\n"
                                "WinPOS 0. 0. 90. 2.\n"
                                "APU.Data.dump P:0x10\n"
                                "@rclick 0 30 0\n"
                                "@dump menus\n"
                                "@menu Breakpoint\n"
                                "PRINT \"set\"\n"
                                "APU.B.L\n"
                                "@dump\n"
                                "@rclick 0 30 0\n"
                                "@dump menus\n"
                                "@menu Set PC Here\n"
                                "@rclick 0 30 0\n"
                                "@menu Breakpoint\n"
                                "APU.B.L\n"
                                "@dump\n"
                                "ENDDO\n");
    // The unit's menu instead of the debugger's address menu.
    const size_t first = out.find("title APU");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_TRUE(has(out, "item &Breakpoint icon [:break] 514\n")) << out;
    EXPECT_FALSE(has(out, "Go &Till")) << out;
    // Breakpoint at the cursor (the word at byte 0x40, unit 0x10 of P:)
    // plants the code; the menu then shows it checked.
    const size_t set = out.find("set\n");
    ASSERT_NE(set, std::string::npos) << out;
    const std::string after = out.substr(set);
    EXPECT_TRUE(has(after, "P:00000010              SOFT  P")) << after;
    EXPECT_TRUE(has(after, "P:00000010 . BBBBBBBB")) << after;
    EXPECT_TRUE(has(after, "item &Breakpoint icon [:break] 514 checked")) << after;
    // Set PC Here runs APU.R.S, which stays locked.
    EXPECT_TRUE(has(after, "##cbf_lockcomm")) << after;
    // Breakpoint again removes it and restores the code.
    const std::string tail = after.substr(after.find("##cbf_lockcomm"));
    EXPECT_FALSE(has(tail, "SOFT  P")) << tail;
    EXPECT_TRUE(has(tail, "P:00000010 . 00000000")) << tail;
}

TEST(apu_library, DataDumpBreakpointColumn) {
    const std::string out = run("SYStem.Up\n"
                                "APU.LOAD " + libs + "/fake_apu.so\n"
                                "APU.B.S P:0x11\n"
                                "WinPOS 0. 0. 90. 2.\n"
                                "APU.Data.dump P:0x10\n"
                                "@dump\n"
                                "@dclick 0 9 1\n"
                                "PRINT \"set\"\n"
                                "@dump\n"
                                "@dclick 0 9 1\n"
                                "PRINT \"deleted\"\n"
                                "@dump\n"
                                "ENDDO\n");
    // The line of a breakpoint shows "P"; a double click in the column
    // toggles the breakpoint at the line's address (P:0x14, byte 0x50); the
    // address column counts in the unit's words, as the APU writes it.
    EXPECT_TRUE(has(out, "  |         P   P:00000010 . 00000000 BBBBBBBB")) << out;
    const size_t set = out.find("set\n"), deleted = out.find("deleted\n");
    ASSERT_NE(set, std::string::npos) << out;
    ASSERT_NE(deleted, std::string::npos) << out;
    const std::string after_set = out.substr(set, deleted - set);
    EXPECT_TRUE(has(after_set, "  |         P   P:00000014 . BBBBBBBB 00000000")) << after_set;
    EXPECT_TRUE(has(out.substr(deleted), "  |             P:00000014 . 00000000 00000000")) << out;
}

TEST(apu_library, CodeListReadsAndDecodesThroughTheUnit) {
    const std::string out = run("SYStem.Up\n"
                                "Data.Set P:0x40 %Long 0x7C0802A6\n"
                                "APU.LOAD " + libs + "/fake_apu.so\n"
                                "APU.Data.Set P:0x10 %Long 0x11223344 0x55667788\n"
                                "APU PC 0x48\n"
                                "sYmbol.NEW.Label apu_entry P:0x44\n"
                                "WinPOS 0. 0. 90. 10.\n"
                                "APU.List\n"
                                "@wait 100ms\n"
                                "@dump\n"
                                "WinCLEAR\n"
                                "PRINT \"range\"\n"
                                "APU.Data.List P:0x10--0x11\n"
                                "@dump\n"
                                "ENDDO\n");
    // The unit's memory decoded by its library (P: counts in 4-byte
    // units), not the main core's word at byte 0x40; without an address
    // the list follows the unit's program counter (P:0x12) two rows down.
    // The label of a symbol at the unit's address (mapped to byte 0x44).
    EXPECT_TRUE(has(out, "window 0 \"B::APU.List\" 90x10\n"
                         "  |           P:00000010  .11223344            op11    34,51\n"
                         "  |           P:00000011  .55667788  apu_entry:op55    102,119\n"
                         "  |           P:00000012  .00000000            op00    0,0\n")) << out;
    EXPECT_FALSE(has(out, "mflr")) << out;
    // A range shows its instructions only.
    const std::string tail = out.substr(out.find("range\n"));
    EXPECT_TRUE(has(tail, "  |           P:00000011  .55667788  apu_entry:op55    102,119\n  |\n")) << tail;
}

TEST(apu_library, CodeListBreakpointColumnMenuAndClick) {
    const std::string out = run("SYStem.Up\n"
                                "APU.LOAD " + libs + "/fake_apu.so\n"
                                "APU.B.S P:0x11\n"
                                "WinPOS 0. 0. 90. 10.\n"
                                "APU.List P:0x10\n"
                                "@dump\n"
                                "@dclick 0 9 1\n"
                                "@dclick 0 9 2\n"
                                "PRINT \"toggled\"\n"
                                "@dump\n"
                                "@rclick 0 30 4\n"
                                "@dump menus\n"
                                "@menu Breakpoint\n"
                                "PRINT \"menu\"\n"
                                "APU.B.L\n"
                                "@dump\n"
                                "WinCLEAR\n"
                                "APU.B.D\n"
                                "APU PC 0x40\n"
                                "APU.List P:0x10\n"
                                "@dclick 0 30 8\n"
                                "@wait 100ms\n"
                                "PRINT \"clicked\"\n"
                                "APU.B.L\n"
                                "WinPOS 0. 0. 90. 5.\n"
                                "APU.List\n"
                                "@dump\n"
                                "ENDDO\n");
    // The column marks the breakpoint's line; a double click there deletes
    // it (P:0x11) or sets one (P:0x12, its code planted).
    EXPECT_TRUE(has(out, "  |         P P:00000011  .BBBBBBBB            opbb    187,187\n")) << out;
    const size_t toggled = out.find("toggled\n"), menu = out.find("menu\n"), clicked = out.find("clicked\n");
    ASSERT_NE(toggled, std::string::npos) << out;
    ASSERT_NE(menu, std::string::npos) << out;
    ASSERT_NE(clicked, std::string::npos) << out;
    const std::string after_toggle = out.substr(toggled, menu - toggled);
    EXPECT_TRUE(has(after_toggle, "  |           P:00000011  .00000000            op00    0,0\n"
                                  "  |         P P:00000012  .BBBBBBBB            opbb    187,187\n"))
        << after_toggle;
    // The unit's menu instead of the list's; its Breakpoint acts on the
    // clicked row (P:0x14).
    EXPECT_TRUE(has(after_toggle, "title APU")) << after_toggle;
    EXPECT_TRUE(has(after_toggle, "item &Breakpoint icon [:break] 514\n")) << after_toggle;
    EXPECT_FALSE(has(after_toggle, "Go &Till")) << after_toggle;
    const std::string after_menu = out.substr(menu, clicked - menu);
    EXPECT_TRUE(has(after_menu, "P:00000012              SOFT  P\n  |P:00000014              SOFT  P")) << after_menu;
    EXPECT_TRUE(has(after_menu, "  |         P P:00000014  .BBBBBBBB            opbb    187,187\n")) << after_menu;
    // A double click on the code of P:0x18 while the unit stands at P:0x10
    // is Go till there: the unit stops there (the list of five rows
    // following its program counter shows it one row down) and the
    // temporary breakpoint is gone.
    const std::string tail = out.substr(clicked);
    EXPECT_TRUE(has(tail, "\"B::APU.List\" 90x5\n"
                          "  |           P:00000017  .00000000            op00    0,0\n"
                          "  |           P:00000018  .00000000            op00    0,0\n"))
        << tail;
    EXPECT_FALSE(has(tail, "P:00000018              SOFT")) << tail;
}

TEST(apu_library, LibrariesThatCannotServe) {
    const std::string out = run("APU.LOAD " + libs + "/fake_apu_fail.so\n"
                                "APU ECHO\n"
                                "APU.LOAD " + libs + "/no_such_library.so\n"
                                "APU.LOAD " + libs + "/fake_apu_minimal.so\n"
                                "APU ECHO\n"
                                "APU.Step\n"
                                "APU.Step\n"
                                "APU.Data.Set P:0x10 %Long 1\n"
                                "ENDDO\n");
    // The failed library registered its command entry before refusing: it
    // is forgotten with the library.
    const size_t minimal = out.find("fake apu loaded " + libs + "/fake_apu_minimal.so");
    ASSERT_NE(minimal, std::string::npos) << out;
    EXPECT_NE(out.find("#emu_errnotimp"), std::string::npos) << out;
    EXPECT_LT(out.find("#emu_errnotimp"), minimal) << out;
    EXPECT_TRUE(has(out, "no_such_library.so")) << out;
    EXPECT_TRUE(has(out.substr(minimal), "arg 0 'ECHO'")) << out;
    // Step without a step entry: error 10, again the second time (the
    // unit did not start); memory without entries: 46.
    const size_t first_step = out.find("#emu_errnotimp", minimal);
    ASSERT_NE(first_step, std::string::npos) << out;
    EXPECT_NE(out.find("#emu_errnotimp", first_step + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("#emu_apuisrun", minimal), std::string::npos) << out;
    EXPECT_NE(out.find("#emu_errvnotexist", minimal), std::string::npos) << out;
}

}  // namespace
}  // namespace ksx::test
