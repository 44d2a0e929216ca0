// Host programs from the command line, through kestrel-headless against the
// shell's own results: OS.Area's lines, OS.RETURN() after exits and signals,
// standard input kept from the program, and a temporary directory whose name
// would change a shell line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string shell_output(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

// Runs kestrel-headless in dir with the lines as its standard input and tmp
// as KSXTMP; returns its standard output lines.
std::vector<std::string> headless(const scratch_dir& dir, const std::string& input, const std::string& tmp) {
    dir.write("in.txt", input);
    const std::string cmd = "cd " + quoted(dir.path) + " && KSXTMP=" + quoted(tmp) +
                            " KSXSYS=" + quoted(std::string(KESTREL_SOURCE_TREE) + "/share") + " " +
                            quoted(KESTREL_HEADLESS_BIN) + " --keys <in.txt 2>/dev/null";
    return split_lines(shell_output(cmd));
}

bool contains_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
    size_t at = 0;
    for (const std::string& l : lines)
        if (at < want.size() && l == want[at]) ++at;
    return at == want.size();
}

struct os_programs_test : testing::Test {
    scratch_dir dir;
    std::string tmp = dir / "tmp";
    void SetUp() override { std::filesystem::create_directory(tmp); }
};

TEST_F(os_programs_test, AreaTakesTheLinesTheShellPrints) {
    // The last line without a line end, and standard error with the output.
    const std::string line = "printf 'a\\nb\\nc'";
    const std::string err = "printf 'x y\\n\\nz\\n' >&2";
    std::vector<std::string> want = split_lines(shell_output("sh -c " + quoted(line)));
    for (const std::string& l : split_lines(shell_output("sh -c " + quoted(err) + " 2>&1"))) want.push_back(l);
    ASSERT_EQ(want.size(), 6u);
    const auto got = headless(dir, "OS.Area " + line + "\nOS.Area " + err + "\nPRINT \"end\"\n", tmp);
    std::vector<std::string> expect = want;
    expect.push_back("end");
    EXPECT_TRUE(contains_in_order(got, expect)) << testing::PrintToString(got);
}

TEST_F(os_programs_test, ReturnIsTheShellsExitStatus) {
    const char* lines[] = {"exit 0", "exit 3", "exit 255", "kill -9 $$", "kill -TERM $$", "nosuchprogram_xyz"};
    std::string input;
    std::vector<std::string> want;
    for (const char* l : lines) {
        input += std::string("OS.Hidden ") + l + "\nPRINT FORMAT.DECIMAL(0.,OS.RETURN())\n";
        const std::string rc = shell_output("sh -c " + quoted(l) + " >/dev/null 2>&1; echo $?");
        want.push_back(rc.substr(0, rc.find('\n')));
    }
    const auto got = headless(dir, input, tmp);
    EXPECT_TRUE(contains_in_order(got, want)) << testing::PrintToString(got) << testing::PrintToString(want);
}

TEST_F(os_programs_test, ProgramsNeverEatTheInput) {
    // cat reads /dev/null, not the lines behind its command.
    const auto got = headless(dir, "OS.Hidden cat\nPRINT \"next line\"\nOS.Area cat\nPRINT \"last line\"\n", tmp);
    EXPECT_TRUE(contains_in_order(got, {"next line", "last line"})) << testing::PrintToString(got);
}

TEST_F(os_programs_test, TemporaryDirectoryNamesAreNeverShellText) {
    const std::string odd = dir / "t'q $(touch pwned)";
    std::filesystem::create_directory(odd);
    dir.write("listed.txt", "");
    const auto got = headless(dir, "OS.Area ls\nPRINT \"end\"\n", odd);
    EXPECT_TRUE(contains_in_order(got, {"listed.txt", "end"})) << testing::PrintToString(got);
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(odd + "/pwned"));
    // The output file was removed when the program ended.
    size_t left = 0;
    for (const auto& e : std::filesystem::directory_iterator(odd)) left += e.path().filename().string().rfind("ksxrun", 0) == 0;
    EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace ksx::test
