// Var.DRAW in kestrel-headless on a program built by the PowerPC cross
// compiler and stopped on the simulator: the traces of an int array, of
// the members of an array of structures and of ALTERNATE, read back as
// pixels from the graph window's cells in @dump, and the errors of what
// is no array, mixed element sizes and wrong option combinations.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/headless_script.h"
#include "support/scratch_dir.h"
#include "support/windows_program.h"

namespace ksx::test {
namespace {

// The set pixels (x, y) of each plane of the graph window titled `title`
// in the last @dump of the output: its graphic cells ("graphic X,Y HEX",
// 8 x 16 pixels, plane p in bytes 16p..16p+15) from the first plot cell
// (column 16, line 2) on. The window has `count` planes (1: 28-byte cells,
// 3: 60-byte cells); the 12 tag bytes behind them are not pixels.
using pixel_set = std::set<std::pair<int, int>>;
std::map<int, pixel_set> planes_of(const std::string& out, const std::string& title, int count) {
    std::map<int, pixel_set> planes;
    bool in = false;
    for (const std::string& l : lines_of(out)) {
        if (l.rfind("window ", 0) == 0) {
            in = l.find("\"" + title + "\"") != std::string::npos || l.find("::" + title + "\"") != std::string::npos;
            if (in) planes.clear();
            continue;
        }
        if (!in || l.rfind("  graphic ", 0) != 0) continue;
        int x = 0, y = 0;
        char hex[4096] = {};
        if (std::sscanf(l.c_str(), "  graphic %d,%d %4095s", &x, &y, hex) != 3) continue;
        const std::string h = hex;
        for (size_t i = 0; i + 1 < h.size() && int(i / 2) < 16 * count; i += 2) {
            const int byte = std::stoi(h.substr(i, 2), nullptr, 16);
            const int plane = int(i / 2) / 16, row = int(i / 2) % 16;
            for (int b = 0; b < 8; ++b)
                if (byte >> (7 - b) & 1) planes[plane].insert({(x - 16) * 8 + b, (y - 2) * 16 + row});
        }
    }
    return planes;
}

std::set<int> rows_of(const pixel_set& s) {
    std::set<int> r;
    for (const auto& p : s) r.insert(p.second);
    return r;
}

const char* const prologue = "SYStem.Up\nData.LOAD.Elf windows.elf\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n";

// A plot of 20 x 7 cells: 160 x 112 pixels.
constexpr int plot_height = 112;

TEST(VarDraw, ArraysAndStructureMembersBecomeTraces) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "WinPOS 0. 0. 36. 9.\nVar.DRAW table 1.0 0. /POINTS\n"
                               "WinPOS 0. 0. 36. 9.\nVar.DRAW pts 8.0 /P\n"
                               "WinPOS 0. 0. 36. 9.\nVar.DRAW runs 1.0 /ALTERNATE /P\n"
                               "@dump\n";
    const std::string out = run_headless_script(prog.dir.path, script, "draw.cmm");
    // table = {0, 11, ..., 99}: one trace, one point a row H - 1 - v.
    const auto table = planes_of(out, "Var.DRAW table 1.0 0. /POINTS", 1);
    ASSERT_TRUE(table.count(0)) << out;
    std::set<int> want;
    for (int v = 0; v <= 99; v += 11) want.insert(plot_height - 1 - v);
    EXPECT_EQ(rows_of(table.at(0)), want);
    EXPECT_EQ(table.at(0).size(), 10u);
    EXPECT_FALSE(table.count(1));
    // pts = {{1, 2}, {30, 40}, {500, 600}} at 8 units a row: x in the first
    // trace's plane, y in the second's, each on row H - 1 - v / 8 cut
    // toward zero.
    const auto pts = planes_of(out, "Var.DRAW pts 8.0 /P", 3);
    ASSERT_TRUE(pts.count(0) && pts.count(1)) << out;
    auto row = [](int v) { return int(plot_height - 1 - v / 8.0); };
    EXPECT_EQ(rows_of(pts.at(0)), (std::set<int>{row(1), row(30), row(500)}));
    EXPECT_EQ(rows_of(pts.at(1)), (std::set<int>{row(2), row(40), row(600)}));
    EXPECT_FALSE(pts.count(2));
    // runs = {1, 1, 1, 2, 2, 3, 3, 3}: even elements 1, 1, 2, 3 and odd
    // ones 1, 2, 3, 3 in two planes.
    const auto runs = planes_of(out, "Var.DRAW runs 1.0 /ALTERNATE /P", 3);
    ASSERT_TRUE(runs.count(0) && runs.count(1)) << out;
    EXPECT_EQ(runs.at(0).size(), 4u);
    EXPECT_EQ(runs.at(1).size(), 4u);
    EXPECT_EQ(rows_of(runs.at(0)), (std::set<int>{plot_height - 2, plot_height - 3, plot_height - 4}));
}

TEST(VarDraw, WhatCannotBeDrawnIsRefused) {
    NEED_PROGRAM();
    const std::string script = std::string(prologue) +
                               "Var.DRAW five\n"
                               "Var.DRAW table pts\n"
                               "Var.DRAW table /XY\n"
                               "Var.DRAW table runs /ALTERNATE\n"
                               "Var.DRAW nosuch\n";
    const std::vector<std::string> lines = lines_of(run_headless_script(prog.dir.path, script, "errors.cmm"));
    std::vector<std::string> keys;
    for (const std::string& l : lines)
        if (l.find('#') != std::string::npos) keys.push_back(l.substr(l.find('#'), l.find(' ', l.find('#')) - l.find('#')));
    ASSERT_GE(keys.size(), 5u);
    const std::vector<std::string> tail(keys.end() - 5, keys.end());
    EXPECT_EQ(tail[0], "#hll_noarray");
    EXPECT_EQ(tail[1], "#hll_noarray");
    EXPECT_EQ(tail[2], "##cbf_serror");
    EXPECT_EQ(tail[3], "##cbf_serror");
    EXPECT_EQ(tail[4].rfind("#", 0), 0u);
}

}  // namespace
}  // namespace ksx::test
