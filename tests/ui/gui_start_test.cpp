/*
 * Checks how a start command line is split and how the error box texts are built. A leading -c or
 * -C gives the configuration name; the remaining words become arguments from entry 1 on.
 */
#include <gtest/gtest.h>

#include "ui/common/gui_start.h"

namespace ksx::test {
namespace {

struct split_case {
    const char* line;
    const char* config;
    std::vector<std::string> args;  // behind the empty entry 0
};

TEST(gui_start_test, CommandLineSplit) {
    const split_case cases[] = {
        {"-c x", "x", {""}},
        {"-C x a b", "x", {"a", "b"}},
        {"-cfile a", "file", {"a"}},
        {"  -c   \"my config.ksx\"  run.cmm", "my config.ksx", {"run.cmm"}},
        {"-c \"open name", "open name", {""}},   // a missing quote takes the rest
        {"a \"b c\" d", "", {"a", "b c", "d"}},
        {"a \"b c", "", {"a", "b c"}},
        {"", "", {""}},                          // an empty line: count 2
        {"a b ", "", {"a", "b", ""}},            // a trailing blank adds an empty argument
        {"x-c y", "", {"x-c", "y"}},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.line);
        const gui_args a = gui_split_command_line(c.line);
        EXPECT_EQ(a.config_name, c.config);
        // Entry 0 stays empty, so "-C x a b" must give {"", "a", "b"} and count 3.
        std::vector<std::string> want{""};
        want.insert(want.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(a.entries, want);
        EXPECT_EQ(a.count(), want.size());
    }
}

TEST(gui_start_test, AtMostNineteenArguments) {
    std::string line;
    // Twenty words exceed the limit: with entry 0 counted, t19 fills the last of 20 places and t20
    // is dropped.
    for (int i = 1; i <= 20; ++i) line += "t" + std::to_string(i) + " ";
    const gui_args a = gui_split_command_line(line);
    // An assertion, because entries[19] below needs all 20 entries.
    ASSERT_EQ(a.count(), 20u);
    EXPECT_EQ(a.entries[19], "t19");
}

TEST(gui_start_test, BoxTexts) {
    EXPECT_EQ(gui_config_error_text("bad line", "/c/config.ksx", "/sys"), "bad line\nCONFIG: /c/config.ksx\nKSXSYS: /sys");
    EXPECT_EQ(gui_assert_text("x", "f.cpp", 12), "x at f.cpp:12");
    // Uncut this would be 307 characters, 300 plus " at f:1"; the result stops at 199.
    EXPECT_EQ(gui_assert_text(std::string(300, 'a'), "f", 1).size(), 199u);
}

}  // namespace
}  // namespace ksx::test
