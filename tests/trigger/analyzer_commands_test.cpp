// Analyzer.Program, Analyzer.ReProgram, Analyzer.RESet, DIAGOPT and A.DSEL()
// through kestrel-headless: the stand-in analyser's downloads are read back
// from the diagnostic dump files "TM" (selections and setup bytes) and
// "TM2" (the trigger-RAM bytes sent).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

std::string run(const scratch_dir& work, const std::string& lines) {
    work.write("in.txt", lines);
    const std::string cmd = "cd '" + work.path + "' && KSXSCREEN=HEADLESS KSXSYS='" + std::string(KESTREL_SOURCE_TREE) +
                            "/share' '" + KESTREL_HEADLESS_BIN + "' --keys < in.txt 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

uint32_t word_at(const std::string& bytes, size_t index) {
    const auto b = [&](size_t i) { return uint32_t(uint8_t(bytes[4 * index + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

TEST(analyzer_commands, ReProgramCompilesFilesAndFallsBackToTheEmptyProgram) {
    scratch_dir work;
    work.write("good.ts", "; two levels\nTrigger.A IF EXTA\nSTART:\n  GOTO L2 IF DATA\nL2: Sample\n");
    work.write("bad.ts", "Trigger.A IF EXTA\nL1:\n  Sample IF DATA&&undeclared\n");
    work.write("quiet.ts", "DATA.W0 unused 0x1234\nTrigger.A IF EXTA\n");
    const std::string out = run(work,
                                "PRINT \"[\" A.DSEL() \"]\"\n"
                                "Analyzer.ReProgram\n"
                                "PRINT \"{\" A.DSEL() \"}\"\n"
                                "DIAGOPT 0x2\n"
                                "Analyzer.ReProgram bad.ts\n"
                                "REN TM2 failed.bin\n"
                                "Analyzer.ReProgram good.ts\n"
                                "REN TM2 good.bin\n"
                                "Analyzer.ReProgram quiet.ts\n"
                                "Analyzer.RESet\n"
                                "PRINT \"end\"\n");
    // Before any compilation A.DSEL() is a blank; ReProgram without a
    // source loads the empty program without a message.
    EXPECT_NE(out.find("[ ]\n{B,W,B0,B1,B2,B3,W0,W1,W2,T0,T1,L0}\n"), std::string::npos) << out;
    // The failed program's first error, then the empty program in its
    // place; the quiet compile shows no warning.
    EXPECT_NE(out.find("##VEXA_3P1.1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("VEXA_2P1.2"), std::string::npos) << out;
    EXPECT_NE(out.find("end\n"), std::string::npos) << out;
    // The empty program after the failure: one level loaded before, so one
    // level downloaded, with neutral words.
    const std::string failed = work.read("failed.bin");
    ASSERT_EQ(failed.size(), 65536u) << out;
    EXPECT_EQ(word_at(failed, 0), 0x00F00100u);
    // The two-level program: Trigger.A where EXTA (multiplexer 7) and RUNF
    // (multiplexer 2) are true, level 1 where DATA and RUNF.
    const std::string good = work.read("good.bin");
    ASSERT_EQ(good.size(), 2u * 65536u);
    EXPECT_EQ(word_at(good, 0x800 | 0x40), 0x00F00102u);
    EXPECT_EQ(word_at(good, 0x40 | 1), 0x01F00100u);
    EXPECT_EQ(word_at(good, 16384 + 0x40), 0x01F00101u);
    EXPECT_EQ(word_at(good, 16384), 0x01F00100u);
    // After Analyzer.RESet every level is downloaded again.
    EXPECT_EQ(work.read("TM2").size(), 8u * 65536u);
    const std::string tm = work.read("TM");
    ASSERT_EQ(tm.size(), 56u);
    // No pre-multiplexer or multiplexer in use, mode bytes 0x14 and 0xFF.
    EXPECT_EQ(tm.substr(0, 16), std::string(16, '\xFF'));
    EXPECT_EQ(uint8_t(tm[16]), 0x14);
    EXPECT_EQ(uint8_t(tm[17]), 0xFF);
}

TEST(analyzer_commands, AddressDeclarationsAndErrors) {
    scratch_dir work;
    work.write("adr.ts", "ADDRESS AB 0x1000 0x2000--0x20FF\nBREAK.PROGRAM IF AB\n");
    work.write("line3.ts", "Trigger.A\nMark.A\nOut.A IF DATA && EXTA\n");
    const std::string out = run(work,
                                "Analyzer.ReProgram adr.ts\n"
                                "PRINT \"adr\"\n"
                                "Analyzer.ReProgram line3.ts\n"
                                "PRINT \"done\"\n");
    EXPECT_NE(out.find("adr\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("VEXA_Mod_AdrDec"), std::string::npos) << out;
    EXPECT_NE(out.find("##VEXA_Mod_Instr.1"), std::string::npos) << out;
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

}  // namespace
}  // namespace ksx::test
