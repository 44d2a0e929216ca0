// The TPU command group: the window texts, and the commands and functions
// in kestrel-headless on an MPC555, whose TPU registers are plain memory
// of the simulator here (so a script sets the states the TPU would show).
#include <gtest/gtest.h>

#include <string>

#include "cpuviews/tpu/tpu_commands.h"
#include "support/headless_script.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

TEST(tpu_commands, RegisterWindowText) {
    tpu_debug_state t;
    t.type = 2;
    t.regs[tpu_uinst] = 0x3FFFFFFF;
    t.regs[tpu_bcr_after] = 0xA000;  // V and C
    t.regs[tpu_bcr] = 0x0C00 | 0x40 | 0x10 | 0x4 | 0x8;
    t.regs[tpu_upc] = 0x1FF;
    t.regs[tpu_flush] = 0x0B;
    t.regs[tpu_trans] = 0xA5;
    t.regs[tpu_decop] = 2;
    t.regs[tpu_ip] = 0xFFFFFFFFu;
    t.step_mode = 1;
    const std::vector<std::string> l = tpu_register_lines(t, 0x0012, 0x8001, 0);
    ASSERT_GE(l.size(), 11u);
    EXPECT_EQ(l[0], "UINST 3FFFFFFF nop.");
    EXPECT_EQ(l[1], "CC    V_C_   FLAGS 10___2H22");
    EXPECT_EQ(l[2].substr(0, 10), "UPC   01FF");
    EXPECT_NE(l[7].find("FLUSH  0B"), std::string::npos) << l[7];
    EXPECT_NE(l[7].find("TRANS 0A5"), std::string::npos) << l[7];
    EXPECT_NE(l[7].find("DECOP   2"), std::string::npos) << l[7];
    EXPECT_EQ(l[8], "IP        ");
    EXPECT_EQ(l[9], "CHANNEL 4");
    EXPECT_EQ(l[10], "LINK  0..............F");
    // Clicks: the instruction text is UINST's, a value its name's; flags,
    // CHANNEL and BCR' cannot be set.
    EXPECT_EQ(tpu_register_at(l, 0, 20), "UINST");
    EXPECT_EQ(tpu_register_at(l, 2, 0), "UPC");
    EXPECT_EQ(tpu_register_at(l, 2, 8), "UPC");
    EXPECT_EQ(tpu_register_at(l, 2, 15), "BCR");
    EXPECT_EQ(tpu_register_at(l, 7, l[7].find("TRANS") + 7), "TRANS");
    EXPECT_EQ(tpu_register_at(l, 10, 12), "LINK");
    EXPECT_EQ(tpu_register_at(l, 1, 8), "");
    EXPECT_EQ(tpu_register_at(l, 3, 7), "");
    EXPECT_EQ(tpu_register_at(l, 9, 8), "");
    EXPECT_EQ(tpu_register_at(l, 40, 0), "");
    // Step mode 3 hides DECOP; without read-all only UPC, BCR and HSCR.
    t.step_mode = 3;
    EXPECT_EQ(tpu_register_lines(t, 0, 0, 0)[7].find("DECOP"), std::string::npos);
    t.read_all = false;
    const std::vector<std::string> narrow = tpu_register_lines(t, 0, 0, 0);
    EXPECT_EQ(narrow.size(), 7u);
    EXPECT_EQ(narrow[3].substr(0, 2), "IP");
    EXPECT_EQ(narrow[4], "CHANNEL -");
}

TEST(tpu_commands, ListsDumpAndNames) {
    tpu_debug_state t;
    t.type = 2;
    t.size = 512;
    t.image.assign(2048 * 4, 0);
    auto put = [&](int a, uint32_t w) {
        for (int k = 0; k < 4; ++k) t.image[size_t(a) * 4 + size_t(k)] = uint8_t(w >> (24 - 8 * k));
    };
    put(5, 0x3FFFFFFF);
    // Entry table word 384 + 8: entries 16 and 17 of the table (function 1).
    put(392, 0xB9FF0123);
    EXPECT_EQ(tpu_list_line(t, 5), "0005 3FFFFFFF  nop.");
    t.current_address = 5;
    EXPECT_EQ(tpu_list_line(t, 5).substr(0, 5), "0005>");
    EXPECT_EQ(tpu_list_entry_line(t, 10), "0005 3FFF");
    EXPECT_EQ(tpu_list_entry_line(t, 784), "0188 B9FF  F01 1   X   X   0   X  01FF  diob := prm5; me");
    EXPECT_EQ(tpu_list_entry_line(t, 797).substr(0, 32), "018E 0000  F01 0   1   1   0   1");
    EXPECT_EQ(tpu_dump_words_per_line(17), 1);
    EXPECT_EQ(tpu_dump_words_per_line(18), 2);
    EXPECT_EQ(tpu_dump_words_per_line(80), 8);
    EXPECT_EQ(tpu_dump_words_per_line(100000), 128);
    // The dump: "addr" and the words numbered by their low digit; a click
    // on a byte's digits gives its byte address, the blank between words
    // and the address column nothing; the cursor cell of a byte is where
    // its digits start.
    EXPECT_EQ(tpu_dump_header(2, 0x1F), "addr F        0       ");
    EXPECT_EQ(tpu_dump_byte_at(0x10, 2, 1, 4), -1);
    EXPECT_EQ(tpu_dump_byte_at(0x10, 2, 1, 3), -1);
    EXPECT_EQ(tpu_dump_byte_at(0x10, 2, 1, 5), 0x12 * 4);
    EXPECT_EQ(tpu_dump_byte_at(0x10, 2, 1, 6), 0x12 * 4);
    EXPECT_EQ(tpu_dump_byte_at(0x10, 2, 1, 12), 0x12 * 4 + 3);
    EXPECT_EQ(tpu_dump_byte_at(0x10, 2, 0, 14), 0x11 * 4);
    EXPECT_EQ(tpu_dump_byte_at(0x10, 2, 0, 22), -1);
    for (const int byte : {0x40, 0x47, 0x4D}) {
        const tpu_dump_cell c = tpu_dump_cell_of(byte, 0x10, 2);
        EXPECT_EQ(tpu_dump_byte_at(0x10, 2, c.line, c.column), byte);
        EXPECT_EQ(tpu_dump_byte_at(0x10, 2, c.line, c.column + 1), byte);
    }
    EXPECT_EQ(tpu_dump_cell_of(0x3C, 0x10, 2).line, -1);
    // 8192 bytes at once at most.
    EXPECT_TRUE(tpu_dump_request_fits(128, 16));
    EXPECT_FALSE(tpu_dump_request_fits(128, 17));
    // The lists keep the current line between a tenth and two thirds of
    // 30 visible lines; outside it comes back a third down.
    EXPECT_EQ(tpu_list_scroll_for(105, 100, 30), 100);
    EXPECT_EQ(tpu_list_scroll_for(120, 100, 30), 100);
    EXPECT_EQ(tpu_list_scroll_for(121, 100, 30), 111);
    EXPECT_EQ(tpu_list_scroll_for(102, 100, 30), 92);
    EXPECT_EQ(tpu_list_scroll_for(4, 0, 30), 0);
    EXPECT_EQ(tpu_three_column_hex(7), "  7");
    EXPECT_EQ(tpu_three_column_hex(0x9F), " 9F");
    EXPECT_EQ(tpu_three_column_hex(0x1A0), "0A0");
    EXPECT_EQ(tpu_register_index("DIOB"), tpu_diob);
    EXPECT_EQ(tpu_register_index("SGLR"), tpu_sglr);
    EXPECT_EQ(tpu_register_index("XYZ"), -1);
    EXPECT_EQ(tpu_description_file(t), "pertpu2.per");
    t.type = 1;
    EXPECT_EQ(tpu_description_file(t), "pertpu.per");
}

TEST(tpu_commands, RunControlAndFunctionsInTheDebugger) {
    scratch_dir dir;
    const std::string out = run_headless_script(dir.path,
                                                "TPU.Step\n"
                                                "SYStem.CPU MPC555\n"
                                                "SYStem.Up\n"
                                                "PRINT \"base \" ADDRESS.OFFSET(TPUBASE.ADDRESS())\n"
                                                "TPU.BASE 0x10000 SIM TPU2\n"
                                                "PRINT \"base \" ADDRESS.OFFSET(TPUBASE.ADDRESS())\n"
                                                "PRINT \"run \" TPU.RUN()\n"
                                                "TPU.Step\n"
                                                "TPU.Break BH\n"
                                                "PRINT \"dscr \" Data.Word(D:0x10E04)\n"
                                                "PRINT \"control \" Data.Word(D:0x10A38)\n"
                                                "Data.Set D:0x10A38 %Word 0x0001\n"
                                                "Data.Set D:0x10E04 %Word 0x8000\n"
                                                "PRINT \"idle \" TPU.IDLE()\n"
                                                "TPU.Step\n"
                                                "TPU.Break\n"
                                                "TPU.R.S NOREG 1\n"
                                                "TPU.R.S LINK 0x8001\n"
                                                "PRINT \"lr \" Data.Word(D:0x10E22) \" \" TPU(\"link\")\n"
                                                "Data.Set D:0x10A38 %Word 0x0000\n"
                                                "TPU.Break\n"
                                                "PRINT \"halted \" Data.Word(D:0x10A38)&1\n"
                                                "ENDDO\n");
    // Locked until a CPU with a TPU is selected.
    EXPECT_NE(out.find("##cbf_lockcomm"), std::string::npos) << out;
    EXPECT_NE(out.find("base 0x304000"), std::string::npos) << out;  // TPU3 instance A
    EXPECT_NE(out.find("base 0x10000"), std::string::npos) << out;
    EXPECT_NE(out.find("run TRUE"), std::string::npos) << out;
    EXPECT_NE(out.find("#emu_tpuisrun"), std::string::npos) << out;
    // BH arms the host-service break and does not halt.
    EXPECT_NE(out.find("dscr 0x8\n"), std::string::npos) << out;
    EXPECT_NE(out.find("control 0x0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("idle TRUE"), std::string::npos) << out;
    EXPECT_NE(out.find("#emu_tpuisidle"), std::string::npos) << out;
    EXPECT_NE(out.find("#emu_tpuisstop"), std::string::npos) << out;
    EXPECT_NE(out.find("##emu_unknreg"), std::string::npos) << out;
    EXPECT_NE(out.find("lr 0x8001 0x8001"), std::string::npos) << out;
    // Break without conditions halts at once.
    EXPECT_NE(out.find("halted 0x1"), std::string::npos) << out;
}

TEST(tpu_commands, StateLineFields) {
    // TPU B halted in a service with DSSR bits 0x40 and 0x8: "B", "hot4",
    // "P..F" in front of the debugger's state.
    scratch_dir dir;
    const std::string out = run_headless_script(dir.path,
                                                "SYStem.CPU MPC555\n"
                                                "SYStem.Up\n"
                                                "@dump\n"
                                                "TPU.BASE 0x10000 SIM TPU2\n"
                                                "TPU.SELect B\n"
                                                "Data.Set D:0x10A38 %Word 0x0001\n"
                                                "Data.Set D:0x10E04 %Word 0x8000\n"
                                                "Data.Set D:0x10E06 %Word 0x0048\n"
                                                "Data.Set D:0x10E26 %Word 0x0004\n"
                                                "PRINT TPU.RUN()\n"
                                                "@dump\n"
                                                "ENDDO\n");
    // Before: the fields of instance A, blank until the state is read.
    EXPECT_NE(out.find("status: A |  |  | stopped"), std::string::npos) << out;
    EXPECT_NE(out.find("status: B | hot4 | P..F | stopped"), std::string::npos) << out;
}

}  // namespace
}  // namespace ksx::test
