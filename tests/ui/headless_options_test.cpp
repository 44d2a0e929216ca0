// The command line of kestrel-headless: its own options are checked before
// the system starts; a wrong one prints the usage and exits with 2.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

struct run_result {
    int code = -1;
    std::string output;  // standard output and error together
};

run_result run_headless(const std::string& args) {
    const std::string cmd = std::string("'") + KESTREL_HEADLESS_BIN + "' " + args + " </dev/null 2>&1";
    run_result r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(headless_options_test, WrongOptionsPrintTheUsageAndExitWithTwo) {
    scratch_dir dir;
    dir.write("in.txt", "");
    struct row {
        std::string args;
        std::string says;   // in the output
        bool usage;         // the usage follows
    };
    const row rows[] = {
        {"--bogus", "unknown option --bogus", true},
        {"--keys --trace", "--trace needs a file name", true},
        {"--input", "--input needs a file name", true},
        {"--input " + dir.path, dir.path + ": is a directory", false},
        {"--input " + (dir / "none.txt"), "cannot open " + (dir / "none.txt"), false},
        {"--trace " + dir.path, dir.path + ": is a directory", false},
        {"--trace " + (dir / "no/such/dir.trace"), "cannot write " + (dir / "no/such/dir.trace"), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args);
        const run_result got = run_headless(r.args);
        EXPECT_EQ(got.code, 2) << got.output;
        EXPECT_NE(got.output.find(r.says), std::string::npos) << got.output;
        EXPECT_EQ(got.output.find("usage: kestrel-headless") != std::string::npos, r.usage) << got.output;
    }
    // The good forms still run: an empty input ends the program at once.
    const run_result ok = run_headless("--keys --input " + (dir / "in.txt") + " --trace " + (dir / "t.trace"));
    EXPECT_EQ(ok.code, 0) << ok.output;
}

}  // namespace
}  // namespace ksx::test
