// The line table of real cross-compiled programs fed from their rows
// against an independent Python model of the sort, the range closing, the
// table merge and the per-file step (tests/symbols/line_model_check.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.h"
#include "support/symbol_feeder.h"
#include "symbols/line_model_check.h"
#include "symbols/symbols_fixture.h"
#include "symbols/symdb_lines.h"

namespace ksx::test {
namespace {

std::string run_command(const std::string& cmd, int* status) {
    std::string out;
    FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!f) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    *status = ::pclose(f);
    return out;
}

// Two modules and a header whose inline functions are inlined into both at
// -O2: rows of several files share addresses, several rows of one line
// share one, and one function has 5,000 bytes without rows. "" when the
// cross compiler is missing; the error text starts with "!". (The same
// program goes through Data.LOAD.Elf in tests/loaders/elf_line_model_test.cpp.)
// With `as_loaded` the rows the ELF loader keeps, with the ends of
// sequences (tools/elffacts.py --line-feed), else every row of every file
// (tools/elf_fixture.py).
const std::string& inlined_program_rows(bool as_loaded = false) {
    static const std::pair<std::string, std::string> rows = []() -> std::pair<std::string, std::string> {
        static scratch_dir dir;
        int status = 0;
        run_command("powerpc-linux-gnu-gcc --version", &status);
        if (status != 0) return {};
        const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/symbols/programs/";
        const std::string elf = dir / "lines.elf";
        std::string out = run_command("powerpc-linux-gnu-gcc -O2 -g -static -nostdlib -ffreestanding -fno-builtin "
                                      "-Wl,-Ttext=0x10000000 -Wl,--build-id=none -Wl,-e,entry -o '" +
                                          elf + "' '" + src + "lines_a.c' '" + src + "lines_b.c'",
                                      &status);
        if (status != 0) return {"!" + out, "!" + out};
        out = run_command("python3 '" + std::string(KESTREL_SOURCE_TREE) + "/tools/elf_fixture.py' rows '" + elf +
                              "' --name lines",
                          &status);
        if (status != 0) return {"!" + out, "!" + out};
        std::string loaded = run_command(
            "python3 '" + std::string(KESTREL_SOURCE_TREE) + "/tools/elffacts.py' --line-feed lines '" + elf + "'",
            &status);
        return {out, status == 0 ? loaded : "!" + loaded};
    }();
    return as_loaded ? rows.second : rows.first;
}

std::string fixture_rows() {
    std::ifstream f(fixture_dir() + "/fixture.rows");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool ccomp_on;

std::unique_ptr<symdb_state> fed(const std::vector<testing_support::feed_program>& programs, int options,
                                 bool ccomp) {
    auto st = make_symdb();
    ccomp_on = ccomp;
    st->services.ccomp_enabled = [] { return ccomp_on; };
    testing_support::feed_options o;
    o.line_options = options;
    for (const auto& p : programs) testing_support::feed_program_rows(*st, p, o);
    return st;
}

struct model_case {
    const char* program;  // "fixture", "inlined", ...
    int options;
    bool ccomp;
};

void check_against_model(const std::string& rows, const model_case& c) {
    SCOPED_TRACE(std::string(c.program) + " options " + std::to_string(c.options) + (c.ccomp ? " CCOMP" : ""));
    const auto programs = testing_support::read_feed_rows(rows);
    const line_model::model_settings set{c.ccomp ? line_gap_limit_ccomp : line_gap_limit, c.options};
    line_model::expect_as_model([&] { return fed(programs, c.options, c.ccomp); }, rows,
                                [&](const symdb_state&) { return set; });
}

TEST(LineModel, TheFixtureProgramsTablesFollowTheModel) {
    KSX_NEED_FIXTURE();
    for (int options : {0, int(line_opt_multi)}) check_against_model(fixture_rows(), {"fixture", options, false});
}

TEST(LineModel, InlinedHelpersTablesFollowTheModel) {
    const std::string& rows = inlined_program_rows();
    if (rows.empty()) GTEST_SKIP() << "cross tools not available";
    ASSERT_NE(rows[0], '!') << rows;
    for (const model_case& c : {model_case{"inlined", 0, false}, model_case{"inlined", int(line_opt_multi), false},
                                model_case{"inlined", 0, true}, model_case{"inlined", int(line_opt_multi), true}})
        check_against_model(rows, c);
    // The same program twice (a second program at the same addresses):
    // equal starts of two programs in the merged table.
    std::string copy = rows;
    const size_t p = copy.find("program\tlines\t");
    ASSERT_NE(p, std::string::npos);
    copy.replace(p, 14, "program\tcopy\t");
    check_against_model(rows + copy, {"inlined twice", 0, false});
    // The rows the ELF loader keeps, the last of each sequence ending where
    // the sequence ends.
    const std::string& loaded = inlined_program_rows(true);
    ASSERT_NE(loaded[0], '!') << loaded;
    check_against_model(loaded, {"inlined, ends of sequences", 0, false});
}

}  // namespace
}  // namespace ksx::test
