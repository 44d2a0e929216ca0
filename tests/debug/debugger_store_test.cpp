// The debugger's settings scripts through kestrel-headless: SYStem and
// breakpoints stored by one instance are restored by a fresh one (its own
// STOre writes the same file, its Break.List shows the same lines); the
// default item, ALL, and the symbolic switch as the items are named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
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

bool has_line(const std::vector<std::string>& lines, const std::string& want) {
    return std::find(lines.begin(), lines.end(), want) != lines.end();
}
bool has_line_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

struct debugger_store_test : testing::Test {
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

    // The lines of the Break.List window in a dump.
    static std::vector<std::string> list_window(const std::vector<std::string>& out) {
        std::vector<std::string> w;
        bool in = false;
        for (const std::string& l : out) {
            if (l.rfind("window ", 0) == 0) in = l.find("Break.List") != std::string::npos;
            else if (in && l.rfind("  |", 0) == 0) w.push_back(l);
            else in = false;
        }
        return w;
    }
};

TEST_F(debugger_store_test, SystemAndBreakpointsRestoreInAFreshInstance) {
    const std::string settings =
        "SYStem.CPU 7400\n"
        "SYStem.Option IMASKASM ON\n"
        "SYStem.Up\n"
        "Break.Set 0x1000 /COUNT 3\n"
        // The MPC7400's one data comparator compares no values: the data
        // breakpoints are kept disabled.
        "Break.Set D:0x2000 /Write /DATA.Byte 0x12 /DISable\n"
        "Break.Set D:0x2010 /Write /DATA.Word 0x1234 /DISable\n"
        "Break.Set D:0x2020 /Read /DATA.Long 0x12345678 /DISable\n"
        "Break.Set D:0x2030 /ReadWrite /DATA.Quad 0x1122334455667788 /DISable\n"
        "Break.Set 0x1100--0x11ff /DISable\n"
        "Break.Set 0x1200 /CMD \"PRINT \"\"at\"\"\" /CMD \"PRINT 2\" /RESUME\n"
        "Break.SELect A SOFT\n";
    const auto first = run(settings + "STOre f NODATE SYStem HEX Break\nBreak.List\n@dump\n");
    const auto f = lines("f.cmm");
    ASSERT_GT(f.size(), 10u);
    EXPECT_EQ(f[0], " B::");
    EXPECT_EQ(f.back(), " ENDDO");
    EXPECT_TRUE(has_line(f, " SYSTEM.RESET"));
    EXPECT_TRUE(has_line(f, " SYSTEM.OPTION IMASKASM ON"));
    EXPECT_TRUE(has_line(f, " SYSTEM.MODE UP"));
    EXPECT_TRUE(has_line(f, " BREAK.RESET"));
    EXPECT_TRUE(has_line(f, " BREAK.SELECT ALPHA SOFT"));
    EXPECT_TRUE(has_line_starting(f, " B.S   SP:0x1000 /P /COUNT 3."));
    // SYStem is written before the breakpoints, in the order named.
    const auto sys_at = std::find(f.begin(), f.end(), " SYSTEM.RESET");
    const auto break_at = std::find(f.begin(), f.end(), " BREAK.RESET");
    EXPECT_LT(sys_at - f.begin(), break_at - f.begin());
    const auto want_list = list_window(first);
    ASSERT_EQ(want_list.size(), 7u);

    // A fresh instance runs the script and stores the same settings.
    const auto second = run("DO f\nSTOre g NODATE SYStem HEX Break\nBreak.List\n@dump\n");
    EXPECT_EQ(lines("g.cmm"), f);
    EXPECT_EQ(list_window(second), want_list);
    EXPECT_FALSE(has_line_starting(second, "#"));
}

TEST_F(debugger_store_test, DefaultAllAndTheSymbolicSwitch) {
    run("SYStem.CPU 7400\nSYStem.Up\nsYmbol.NEW.Label entry P:0x1000\nBreak.Set P:0x1000\nBreak.Set P:0x1004\n"
        "STOre d\n"
        "STOre a NODATE ALL\n"
        "STOre s NODATE Break\n"
        "STOre h NODATE HEX Break\n"
        "STOre k NODATE Break HEX\n");
    // No item: the DEFAULT groups, SYStem without breakpoints.
    const auto d = lines("d.cmm");
    EXPECT_TRUE(has_line(d, " SYSTEM.CPU 7400"));
    EXPECT_FALSE(has_line(d, " BREAK.RESET"));
    // ALL adds the breakpoints.
    const auto a = lines("a.cmm");
    EXPECT_TRUE(has_line(a, " SYSTEM.CPU 7400"));
    EXPECT_TRUE(has_line(a, " BREAK.RESET"));
    // Symbolic output is on at the start: the symbol that starts at the
    // address in parentheses, a number where none starts. HEX before the
    // item writes numbers; HEX after it changes nothing.
    const auto s = lines("s.cmm");
    EXPECT_TRUE(has_line_starting(s, " B.S   (\\\\User\\Global\\entry) /P")) << dir.read("s.cmm");
    EXPECT_TRUE(has_line_starting(s, " B.S   SP:0x1004 /P"));
    EXPECT_TRUE(has_line_starting(lines("h.cmm"), " B.S   SP:0x1000 /P"));
    EXPECT_EQ(lines("k.cmm"), s);
}

TEST_F(debugger_store_test, ItemErrors) {
    const auto out = run("STOre e NODATE KORDIAN\nSTOre e NODATE Break Break\nSTOre e NODATE Break NOSUCH\n");
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind("##cbf_invkeyw", 0) == 0; }), 3) << [&] {
        std::string t;
        for (const auto& l : out) t += l + "\n";
        return t;
    }();
}

}  // namespace
}  // namespace ksx::test
