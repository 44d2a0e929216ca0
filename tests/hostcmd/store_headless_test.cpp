// Settings scripts through kestrel-headless: a stored history restores in a
// fresh instance (HISTORY.SAVE of both equal), ClipSTOre's lines on the
// screen side's clipboard, and AutoSTOre's file written at QUIT, read by the
// next instance and refused when others may write it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

struct store_headless_test : testing::Test {
    scratch_dir dir;
    std::string tmp = dir / "tmp";
    void SetUp() override { mkdir(tmp.c_str(), 0700); }

    std::vector<std::string> run(const std::string& input) {
        dir.write("in.txt", input);
        const std::string cmd = "cd " + shell_quote(dir.path) + " && KSXTMP=" + shell_quote(tmp) +
                                " KSXSYS=" + shell_quote(std::string(KESTREL_SOURCE_TREE) + "/share") + " " +
                                shell_quote(KESTREL_HEADLESS_BIN) + " --keys <in.txt 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
        return split_lines(out);
    }
    std::vector<std::string> lines(const std::string& name) const { return split_lines(dir.read(name)); }
};

TEST_F(store_headless_test, StoredHistoryRestoresInAFreshInstance) {
    run("PRINT \"first\"\nHISTORY.SIZE 40.\nPRINT 1+2\nSTOre f NoDate HISTory\nHISTORY.SAVE h1\n");
    const auto f = lines("f.cmm");
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.back(), " ENDDO");
    for (const std::string& l : f) EXPECT_NE(l.rfind("// ", 0), 0u) << l;
    // The second instance restores and saves before typing anything else.
    run("DO f\nHISTORY.SAVE h2\n");
    auto h1 = lines("h1.log"), h2 = lines("h2.log");
    ASSERT_GT(h1.size(), 3u);
    ASSERT_EQ(h1.size(), h2.size());
    // Line 1 is the date line and the last line each instance's own
    // HISTORY.SAVE; the history lines between are the same.
    h1.erase(h1.begin());
    h2.erase(h2.begin());
    EXPECT_EQ(h1.back(), " B::HISTORY.SAVE h1");
    h1.pop_back();
    h2.pop_back();
    EXPECT_EQ(h1, h2);
}

TEST_F(store_headless_test, ClipStoreFillsTheClipboard) {
    const auto out = run("PRINT \"x\"\nClipSTOre NoDate HISTory\n@dump\n");
    auto at = std::find(out.begin(), out.end(), "clipboard:");
    ASSERT_NE(at, out.end());
    std::vector<std::string> clip(at + 1, out.end());
    run("STOre c NoDate HISTory\n");
    std::vector<std::string> file;
    for (const std::string& l : lines("c.cmm")) file.push_back("  " + l);
    // The file was written by a second instance whose history holds only
    // its own line; compare the frame and the first instance's command.
    ASSERT_GE(clip.size(), 4u);
    EXPECT_EQ(clip.front(), file.front());
    EXPECT_EQ(clip.back(), "   ENDDO");
    EXPECT_NE(std::find(clip.begin(), clip.end(), "   HISTORY.SET CMD \"B::PRINT \"\"x\"\"\""), clip.end());
}

TEST_F(store_headless_test, AutoStoreWritesAtQuitAndRestoresPrivateFilesOnly) {
    // No file yet: nothing runs; QUIT writes it.
    run("PRINT \"remembered\"\nAutoSTOre a HISTory\nQUIT\n");
    ASSERT_TRUE(std::filesystem::exists(dir / "a.cmm"));
    EXPECT_EQ(lines("a.cmm").back(), " ENDDO");
    run("AutoSTOre a HISTory\nHISTORY.SAVE h\nQUIT\n");
    const auto h = lines("h.log");
    EXPECT_NE(std::find(h.begin(), h.end(), " B::PRINT \"remembered\""), h.end());
    // Writable by the group: not run, a warning instead.
    const std::string a = dir / "a.cmm";
    chmod(a.c_str(), 0664);
    const auto out = run("AutoSTOre a HISTory\nHISTORY.SAVE g\n");
    EXPECT_NE(std::find(out.begin(), out.end(), "#store_notprivate"), out.end());
    const auto g = lines("g.log");
    EXPECT_EQ(std::find(g.begin(), g.end(), " B::PRINT \"remembered\""), g.end());
    // A link to a private file is not run either.
    chmod(a.c_str(), 0644);
    symlink(a.c_str(), (dir / "l.cmm").c_str());
    const auto out2 = run("AutoSTOre l HISTory\n");
    EXPECT_NE(std::find(out2.begin(), out2.end(), "#store_notprivate"), out2.end());
}

}  // namespace
}  // namespace ksx::test
