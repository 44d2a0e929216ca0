// PERF on the built-in simulator through kestrel-headless: a program
// cross-compiled at test time runs busy() twenty times as long as light();
// the List window's ratios must show that split for functions, for the
// ranges of a PERF program and for the values of a variable that says
// which function runs. Also the commands' errors and the STOre lines.
// Skipped when the PowerPC cross compiler is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

std::string run(const scratch_dir& work, const std::string& lines, bool keys = false) {
    work.write("in.txt", lines);
    const std::string cmd = "cd '" + work.path + "' && KSXSCREEN=HEADLESS KSXSYS='" +
                            std::string(KESTREL_SOURCE_TREE) + "/share' KSXTMP='" + work.path + "' '" +
                            KESTREL_HEADLESS_BIN + "'" + (keys ? " --keys" : "") + " < in.txt 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// The ratios of the last dump of a window, by entry name.
std::map<std::string, double> ratios(const std::string& out, const std::string& title) {
    std::map<std::string, double> r;
    const size_t at = out.rfind("\"" + title + "\"");
    if (at == std::string::npos) return r;
    std::istringstream in(out.substr(at));
    std::string line;
    std::getline(in, line);
    const std::regex row(R"(^  \|\s*(?:[0-9A-F]{8}(?:--[0-9A-F]{8})?)?\s+(\S+)\s+(\d+\.\d+)%)");
    while (std::getline(in, line) && line.rfind("  |", 0) == 0) {
        std::smatch m;
        if (std::regex_search(line, m, row)) r[m[1]] = std::stod(m[2]);
    }
    return r;
}

struct perf_sim : ::testing::Test {
    static inline scratch_dir* work = nullptr;
    static inline std::string error;

    static void SetUpTestSuite() {
        work = new scratch_dir;
        if (std::system("command -v powerpc-linux-gnu-gcc > /dev/null 2>&1") != 0) {
            error = "powerpc-linux-gnu-gcc not installed";
            return;
        }
        const std::string cc = "powerpc-linux-gnu-gcc -nostdlib -static -ffreestanding -O1 -g -mcpu=7400 "
                               "-Wl,-Ttext=0x10000 -Wl,--build-id=none -o '" + (*work / "perf.elf") + "' '" +
                               KESTREL_SOURCE_TREE + "/tests/perf/programs/perf_target.c'";
        if (std::system(cc.c_str()) != 0) error = "cannot build the target program";
    }
    static void TearDownTestSuite() {
        delete work;
        work = nullptr;
    }
    void SetUp() override {
        if (!error.empty()) GTEST_SKIP() << error;
    }
    static std::string start() {
        return "SYStem.Up\nData.LOAD.Elf perf.elf\nRegister.Set R1 0x80000\nRegister.Set PC _start\n";
    }
};

TEST_F(perf_sim, FunctionsShareTheRunTimeAsTheProgramSpendsIt) {
    const std::string out = run(*work, start() +
                                           "PERF.Mode Function\nPERF.List\nGo\n@wait 4s\n@dump\n"
                                           "PERF.List ALL\n@wait 2s\n@dump\n");
    const auto r = ratios(out, "B::PERF.List");
    ASSERT_TRUE(r.count("busy") && r.count("light") && r.count("(other)")) << out;
    EXPECT_GT(r.at("busy"), 85.0) << out;
    EXPECT_GT(r.at("light"), 1.0) << out;
    EXPECT_LT(r.at("light"), 12.0) << out;
    EXPECT_LT(r.at("(other)"), 1.0) << out;
    EXPECT_LT(r.at("_start"), 2.0) << out;
    // ALL: name, time, watchtime, ratio, dratio, address, hits.
    const size_t all = out.rfind("\"B::PERF.List ALL\"");
    ASSERT_NE(all, std::string::npos) << out;
    const std::string rest = out.substr(all);
    EXPECT_NE(rest.find("time"), std::string::npos);
    EXPECT_NE(rest.find("watch"), std::string::npos);
    EXPECT_NE(rest.find(" busy "), std::string::npos);
}

// At one screen update a second the simulator's polls would each run the
// target for a second: the samples still come at the sampler's own rate,
// so the short-lived function keeps its share. (Light's share is about
// 5%; on a loaded machine four seconds give a hundred-odd samples, so it
// is only asked to be seen at all. One sample per poll, four in all, would
// give it none or a quarter and more.)
TEST_F(perf_sim, TheSamplesKeepTheirRateAtALongUpdatePeriod) {
    for (const char* method : {"Snoop", "StopAndGo"}) {
        const std::string out = run(*work, start() + "SETUP.URATE 1.\nPERF.METHOD " + method +
                                               "\nPERF.Mode Function\nPERF.List\nGo\n@wait 4s\n@dump\n");
        const auto r = ratios(out, "B::PERF.List");
        ASSERT_TRUE(r.count("busy") && r.count("light")) << method << "\n" << out;
        EXPECT_GT(r.at("busy"), 85.0) << method << "\n" << out;
        EXPECT_GT(r.at("light"), 0.0) << method << "\n" << out;
        EXPECT_LT(r.at("light"), 12.0) << method << "\n" << out;
    }
}

TEST_F(perf_sim, AVariablesValuesAreCountedAsOftenAsTheyHold) {
    const std::string out = run(*work, start() +
                                           "PERF.SnoopAddress phase\nPERF.SnoopSize Long\n"
                                           "PERF.Mode DistriBution\nPERF.List\nGo\n@wait 5s\n@dump\n");
    const auto r = ratios(out, "B::PERF.List");
    ASSERT_TRUE(r.count("0x1")) << out;
    // A value's entry counts from its second gate on: the rare one may
    // still show little, or no ratio yet on a slow machine, but it is listed.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\|\s+00000002 0x2)"))) << out;
    EXPECT_GT(r.at("0x1"), 80.0) << out;
    if (r.count("0x2")) {
        EXPECT_LT(r.at("0x2"), 15.0) << out;
    }
    EXPECT_LT(r.at("(other)"), 1.0) << out;
    // The left column shows the value in eight hexadecimal digits.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\|\s+00000001 0x1 )"))) << out;
}

TEST_F(perf_sim, AProgramsRangesAreMeasuredUnderTheirLabels) {
    work->write("two.ps", "; the measured functions\nbusy\nlight ; the small one\n\n0x20000--0x2000f // nothing runs here\n");
    const std::string out = run(*work, start() + "PERF.ReProgram two.ps\nPERF.List\nGo\n@wait 4s\n@dump\n"
                                                 "STOre st.cmm PERF\n");
    const auto r = ratios(out, "B::PERF.List");
    ASSERT_TRUE(r.count("busy") && r.count("light") && r.count("0x20000--0x2000f")) << out;
    EXPECT_EQ(r.at("0x20000--0x2000f"), 0.0);
    EXPECT_GT(r.at("busy"), 85.0) << out;
    EXPECT_GT(r.at("light"), 1.0) << out;
    EXPECT_LT(r.at("light"), 12.0) << out;
    const std::string st = work->read("st.cmm");
    EXPECT_NE(st.find(" PERF.METHOD PCSNOOP\n"), std::string::npos) << st;
    EXPECT_NE(st.find(" PERF.MODE PROGRAM\n"), std::string::npos) << st;
    EXPECT_LT(st.find("PERF.GATE"), st.find("PERF.MODE"));
}

TEST_F(perf_sim, ToProgramKeepsTheFunctionListAsAProgram) {
    const std::string out =
        run(*work, start() + "PERF.Mode Function\nPERF.ToProgram\nPERF.List\n@dump\nSTOre st.cmm PERF\n");
    // One full symbol path per function (nothing ran: the ratios may not
    // be drawn yet, the entries are).
    for (const char* name : {"\\\\perf\\perf_target\\busy", "\\\\perf\\perf_target\\light", "(other)"})
        EXPECT_NE(out.find(std::string(" ") + name), std::string::npos) << name << "\n" << out;
    EXPECT_NE(work->read("st.cmm").find(" PERF.MODE PROGRAM\n"), std::string::npos);
}

TEST_F(perf_sim, CommandErrorsChangeNothing) {
    work->write("overlap.ps", "0x10000--0x100ff\nbusy\n");
    work->write("fat.ps", "0x10000--0x1000f\nno_such_symbol_here\n");
    const std::string out = run(*work,
                                start() +
                                    "PERF.Gate 100.5s\nPERF.Gate 100s\nPERF.METHOD DCC\nPERF.METHOD H\n"
                                    "PERF.Mode FLAGS\nPERF.Mode LeVel\nPERF.Entry ON\nPERF.Mode F 1\n"
                                    "PERF.ReProgram overlap.ps\nPERF.ReProgram fat.ps\n"
                                    "PERF.SnoopAddress 0x20000--0x20002\nSTOre st.cmm PERF\n",
                                true);
    std::vector<std::string> keys;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("##", 0) == 0 || line.rfind("#", 0) == 0) keys.push_back(line.substr(0, line.find(' ')));
    const std::vector<std::string> want = {"##cbf_valtoolarge", "##cbf_lockcomm", "##cbf_lockcomm",
                                           "##cbf_lockcomm",    "##cbf_lockcomm", "##cbf_lockcomm",
                                           "##cbf_nomorearg",   "##PERF_OVL_AR"};
    ASSERT_GE(keys.size(), want.size()) << out;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(keys[i], want[i]) << out;
    EXPECT_EQ(keys.size(), want.size() + 1) << out;
    const std::string st = work->read("st.cmm");
    EXPECT_NE(st.find(" PERF.GATE 100.000000000s\n"), std::string::npos) << st;
    EXPECT_NE(st.find(" PERF.MODE OFF\n"), std::string::npos) << "a failed compile sets no mode: " << st;
    EXPECT_NE(st.find(" PERF.SNOOPSIZE BYTE\n"), std::string::npos) << "a 3-byte range keeps the size: " << st;
    EXPECT_NE(st.find(" PERF.SNOOPADDRESS 0x20000\n"), std::string::npos) << st;
}

}  // namespace
}  // namespace ksx::test
