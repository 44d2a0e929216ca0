// GROUP and BookMark through kestrel-headless: the commands' arguments and
// errors, STOre lines that DO takes back, a quoted bookmark name where a
// command takes an address.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

// Writes the commands to in.txt in the scratch directory, feeds them to a new headless process on
// standard input and returns what it prints on standard output. Every call starts its own process,
// so only files in the scratch directory carry over from one call to the next. If the pipe cannot
// be opened the result is empty.
std::string run(const scratch_dir& work, const std::string& lines, bool keys = true) {
    work.write("in.txt", lines);
    // The cd makes bare names such as in.txt and g1.cmm resolve inside the scratch directory,
    // where the tests read the stored files back.
    const std::string cmd = "cd '" + work.path + "' && KSXSCREEN=HEADLESS KSXSYS='" +
                            std::string(KESTREL_SOURCE_TREE) + "/share' KSXTMP='" + work.path + "' '" +
                            KESTREL_HEADLESS_BIN + "'" + (keys ? " --keys" : "") + " < in.txt 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        // A line longer than 511 characters arrives in several pieces, which the appending joins
        // again.
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

TEST(marks_headless, GroupsStoreAndLoadBack) {
    scratch_dir work;
    // Group "b" overlaps "a" from 0x180 to 0x1FF, and the expected text has "b" directly after the
    // reset, so "a" must not be stored. The two ranges of "c" come back as two lines, and "other"
    // keeps its settings without ever being created.
    run(work,
        "GROUP.Create \"a\" P:0x100--0x1FF\n"
        "GROUP.Create \"b\" P:0x180--0x2FF /RED\n"
        "GROUP.Create \"c\" P:0x400--0x4FF P:0x600--0x6FF /HIDE /DISABLE\n"
        "GROUP.COLOR \"other\" BLUE\n"
        "GROUP.HIDE \"other\"\n"
        "STOre g1.cmm GROUP\n"
        "GROUP.RESet\n"
        "STOre g2.cmm GROUP\n"
        "DO g1.cmm\n"
        "STOre g3.cmm GROUP\n");
    // The settings lines of a STOre file are indented by one blank.
    const std::string want = " GROUP.RESET\n"
                             " GROUP.CREATE \"b\" P:0x180--0x2FF /RED\n"
                             " GROUP.CREATE \"c\" P:0x400--0x4FF /DISABLE /HIDE\n"
                             " GROUP.CREATE \"c\" P:0x600--0x6FF /DISABLE /HIDE\n"
                             " GROUP.HIDE \"other\"\n"
                             " GROUP.COLOR \"other\" BLUE\n";
    EXPECT_NE(work.read("g1.cmm").find(want), std::string::npos) << work.read("g1.cmm");
    // A blank line straight after the reset means no group was left, so what g3.cmm holds must
    // come from DO g1.cmm.
    EXPECT_NE(work.read("g2.cmm").find(" GROUP.RESET\n \n"), std::string::npos) << work.read("g2.cmm");
    EXPECT_NE(work.read("g3.cmm").find(want), std::string::npos) << work.read("g3.cmm");
}

TEST(marks_headless, GroupCommandErrors) {
    scratch_dir work;
    std::string ranges33;
    // The decimal digits are read as hex after the 0x: i = 0 gives 0x1000--0x1001 and i = 1 gives
    // 0x1010--0x1011, so no two ranges touch.
    for (int i = 0; i < 33; ++i) ranges33 += " P:0x" + std::to_string(1000 + i * 10) + "--0x" + std::to_string(1000 + i * 10 + 1);
    std::string ranges32;
    for (int i = 0; i < 32; ++i) ranges32 += " P:0x" + std::to_string(5000 + i * 10) + "--0x" + std::to_string(5000 + i * 10 + 1);
    const std::string out = run(work,
                                "GROUP.Create \"123456789012345678901234567890123\" P:0x10--0x20\n"
                                "GROUP.CreateModules \"other\" *\n"
                                "GROUP.Create \"many\"" + ranges33 + "\n"
                                "GROUP.Create \"fits\"" + ranges32 + "\n"
                                "GROUP.Create \"none\"\n"
                                "STOre g.cmm GROUP\n");
    EXPECT_NE(out.find("##cbf_valtoolarge"), std::string::npos) << out;
    EXPECT_NE(out.find("##cbf_serror"), std::string::npos) << out;
    EXPECT_NE(out.find("##cbf_nomorearg"), std::string::npos) << out;
    const std::string g = work.read("g.cmm");
    // A refused command must store nothing at all, not even the first 32 of its 33 ranges.
    EXPECT_EQ(g.find("\"many\""), std::string::npos) << g;
    EXPECT_EQ(g.find("\"none\""), std::string::npos) << g;
    size_t fits = 0;
    // Each range is stored on a line of its own that repeats the name, so counting the name counts
    // the ranges.
    for (size_t at = g.find("\"fits\""); at != std::string::npos; at = g.find("\"fits\"", at + 1)) ++fits;
    EXPECT_EQ(fits, 32u) << g;
}

TEST(marks_headless, BookmarksNameAddressesAndStore) {
    scratch_dir work;
    // The second Toggle removes "t" again, and the 35-character name is refused. The empty name
    // and the omitted one get the numbers 1 and 2.
    const std::string out = run(work,
                                "SYStem.Up\n"
                                "BookMark.Create \"x\" P:0x1000\n"
                                "BookMark.Create \"\" P:0x2000\n"
                                "BookMark.Toggle \"t\" P:0x3000\n"
                                "BookMark.Toggle \"t\" P:0x3000\n"
                                "Data.Set \"x\" %Byte 0x5A\n"
                                "PRINT Data.Byte(P:0x1000)\n"
                                "Data.Set \"nosuch\" %Byte 0x5A\n"
                                "BM.T , P:0x4000\n"
                                "BookMark.Create \"12345678901234567890123456789012345\" P:0x10\n"
                                "STOre b.cmm BookMark\n"
                                "BookMark.RESet\n"
                                "DO b.cmm\n"
                                "STOre b2.cmm BookMark\n");
    // The byte was written through the name "x" and is read through P:0x1000, which shows that the
    // name stands for that address.
    EXPECT_NE(out.find("0x5A"), std::string::npos) << out;
    EXPECT_NE(out.find("##emu_bmnotfound"), std::string::npos) << out;
    EXPECT_NE(out.find("##cbf_valtoolarge"), std::string::npos) << out;
    // The closing blank line is part of the match, so no further bookmark may follow "2".
    const std::string want = " BOOKMARK.RESET\n"
                             " BOOKMARK.CREATE \"x\" P:0x1000\n"
                             " BOOKMARK.CREATE \"1\" P:0x2000\n"
                             " BOOKMARK.CREATE \"2\" P:0x4000\n \n";
    EXPECT_NE(work.read("b.cmm").find(want), std::string::npos) << work.read("b.cmm");
    EXPECT_NE(work.read("b2.cmm").find(want), std::string::npos) << work.read("b2.cmm");
}

}  // namespace
}  // namespace ksx::test
