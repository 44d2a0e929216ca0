// The line table of real cross-compiled programs against an independent
// Python model of the sort, the range closing, the table merge and the
// per-file step (tests/symbols/line_model.py): the table after the load
// finish, the table after GENLINES, and the record a lookup answers where
// several rows of the debug information share an address.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/python_reference.h"
#include "support/scratch_dir.h"
#include "support/symbol_feeder.h"
#include "symbols/symbols_fixture.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_lookup.h"

namespace ksx::test {
namespace {

constexpr uint32_t P = 0x11100000;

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
// cross compiler is missing; the error text starts with "!".
const std::string& inlined_program_rows() {
    static const std::string rows = [] {
        static scratch_dir dir;
        int status = 0;
        run_command("powerpc-linux-gnu-gcc --version", &status);
        if (status != 0) return std::string();
        const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/symbols/programs/";
        const std::string elf = dir / "lines.elf";
        std::string out = run_command("powerpc-linux-gnu-gcc -O2 -g -static -nostdlib -ffreestanding -fno-builtin "
                                      "-Wl,-Ttext=0x10000000 -Wl,--build-id=none -Wl,-e,entry -o '" +
                                          elf + "' '" + src + "lines_a.c' '" + src + "lines_b.c'",
                                      &status);
        if (status != 0) return "!" + out;
        out = run_command("python3 '" + std::string(KESTREL_SOURCE_TREE) + "/tools/elf_fixture.py' rows '" + elf +
                              "' --name lines",
                          &status);
        return status == 0 ? out : "!" + out;
    }();
    return rows;
}

std::string fixture_rows() {
    std::ifstream f(fixture_dir() + "/fixture.rows");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool ccomp_on;

std::string file_name(const symdb_state& st, const symdb_line* l) {
    if (!l->file) return "-";
    const auto* top = symdb_top_scope(l->file);
    for (uint32_t i = 0; i < st.programs.count; ++i)
        if (st.programs.items[i] == top) return std::to_string(i + 1) + ":" + l->file->path;
    return "?:" + std::string(l->file->path);
}

std::string table_text(const symdb_state& st) {
    std::string out;
    char b[64];
    for (uint32_t i = 0; i < st.tables.lines.count; ++i) {
        const auto* l = st.tables.lines.at<symdb_line>(i);
        std::snprintf(b, sizeof b, "%x %x ", l->start, l->end);
        out += b + file_name(st, l);
        std::snprintf(b, sizeof b, " %x %x\n", l->line, l->column);
        out += b;
    }
    return out;
}

// The addresses that several rows (of all programs) share.
std::vector<uint32_t> shared_addresses(const std::vector<testing_support::feed_program>& programs) {
    std::map<uint32_t, int> rows_at;
    for (const auto& p : programs)
        for (const auto& r : p.lines) ++rows_at[r.hex(2)];
    std::vector<uint32_t> out;
    for (const auto& [a, n] : rows_at)
        if (n > 1) out.push_back(a);
    return out;
}

std::string answers_text(symdb_state& st, const std::vector<uint32_t>& addresses) {
    std::string out;
    char b[64];
    for (uint32_t a : addresses) {
        const symdb_line* l = find_line_at_address(st, a, P);
        std::snprintf(b, sizeof b, "answer %x ", a);
        out += b;
        if (!l) {
            out += "none\n";
            continue;
        }
        out += file_name(st, l);
        std::snprintf(b, sizeof b, " %x %x\n", l->line, l->column);
        out += b;
    }
    return out;
}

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
    const char* program;  // "fixture", "inlined", "inlined twice"
    int options;
    bool ccomp;
};

void check_against_model(const std::string& rows, const model_case& c) {
    SCOPED_TRACE(std::string(c.program) + " options " + std::to_string(c.options) + (c.ccomp ? " CCOMP" : ""));
    const auto programs = testing_support::read_feed_rows(rows);
    ASSERT_FALSE(programs.empty());
    char head[64];
    std::snprintf(head, sizeof head, "gap\t%x\noptions\t%x\n", c.ccomp ? line_gap_limit_ccomp : line_gap_limit,
                  unsigned(c.options));
    const std::string model = testing_support::run_python_reference("tests/symbols/line_model.py", head + rows);
    const std::vector<uint32_t> shared = shared_addresses(programs);
    ASSERT_GE(shared.size(), 5u);

    auto st = fed(programs, c.options, c.ccomp);
    std::string ours = "sorted\n" + table_text(*st);
    lines_generate_all(*st);
    ours += "generated\n" + table_text(*st);
    ours += answers_text(*st, shared);
    EXPECT_EQ(ours, model);

    // Lookups alone read each file's lines when they first meet it, and
    // answer the same.
    auto lazy = fed(programs, c.options, c.ccomp);
    const std::string answers = answers_text(*lazy, shared);
    const size_t at = model.find("answer ");
    EXPECT_EQ(answers, at == std::string::npos ? "" : model.substr(at));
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
}

}  // namespace
}  // namespace ksx::test
