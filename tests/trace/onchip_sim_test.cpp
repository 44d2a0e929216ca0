// The ONCHIP method on the built-in simulator, through kestrel-headless:
// the simulator's bus cycles recorded while the method is armed (AutoArm
// over Step and Go), the state and record functions, METHOD through the
// Trace group only, SAVE and LOAD of the recording, and the errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "trace_fixture.h"

namespace ksx::test {
namespace {

// Runs the lines in kestrel-headless in the directory; its standard output.
std::string run(const scratch_dir& work, const std::string& lines, bool keys = false) {
    work.write("in.txt", lines);
    const std::string cmd = "cd '" + work.path + "' && KSXSCREEN=HEADLESS KSXSYS='" +
                            std::string(KESTREL_SOURCE_TREE) + "/share' '" + KESTREL_HEADLESS_BIN + "'" +
                            (keys ? " --keys" : "") + " < in.txt 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// li r3,1; addi r3,r3,1; stw r3,0x100(0); lwz r4,0x100(0); b .
const char* program =
    "SYStem.Up\n"
    "Data.Set 0x1000 %Long 0x38600001 0x38630001 0x90600100 0x80800100 0x48000000\n"
    "Register.Set PC 0x1000\n";

using onchip_sim = trace_test;

TEST_F(onchip_sim, StepsRecordTheFetchesAndDataCyclesOfTheSimulatedBus) {
    scratch_dir work;
    const std::string out = run(work, std::string(program) +
                                          "PRINT T.METHOD.ONCHIP() \" \" T.METHOD.ART() \" \" O.STATE()\n"
                                          "Step\nStep\nStep\nStep\n"
                                          "PRINT O.RECORDS() \" \" O.STATE() \" \" Data.Long(D:0x100)\n"
                                          "Onchip.SAVE rec.ad\n"
                                          "Onchip.SAVE part.ad (-3.)--(-2.) /ZIP\n");
    EXPECT_NE(out.find("TRUE  FALSE 0x0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n6 0x0 0x2\n"), std::string::npos) << out;

    ASSERT_EQ(onchip_file_take(t.onchip_file, file_bytes(work / "rec.ad")), nullptr) << out;
    trace_source& f = t.onchip_file.source;
    ASSERT_EQ(trace_source_first(f), -6);
    ASSERT_EQ(trace_source_last(f), -1);
    struct cycle {
        uint32_t address, access_class, data;
    };
    // Oldest first: four fetches, the store after its fetch, the load
    // after its fetch.
    const cycle want[] = {
        {0x1000, trace_class_program, 0x38600001}, {0x1004, trace_class_program, 0x38630001},
        {0x1008, trace_class_program, 0x90600100}, {0x100, trace_class_data, 2},
        {0x100C, trace_class_program, 0x80800100}, {0x100, trace_class_data, 2},
    };
    int64_t previous = -1;
    for (int i = 0; i < 6; ++i) {
        const trace_record r = read(f, -6 + i);
        EXPECT_EQ(r.address.offset, want[i].address) << i;
        EXPECT_EQ(r.address.access_class, want[i].access_class) << i;
        EXPECT_EQ(trace_record_data_word(r, 0), want[i].data) << i;
        EXPECT_EQ(r.size, 4) << i;
        // Simulated time runs on.
        EXPECT_TRUE(trace_time_valid(r.time)) << i;
        EXPECT_GT(r.time, previous) << i;
        previous = r.time;
    }
    // The range keeps its record numbers; gzip inside.
    const std::vector<uint8_t> part = file_bytes(work / "part.ad");
    ASSERT_GE(part.size(), 2u);
    EXPECT_EQ(part[0], 0x1F);
    ASSERT_EQ(onchip_file_take(t.onchip_file, part), nullptr);
    EXPECT_EQ(trace_source_first(f), -3);
    EXPECT_EQ(trace_source_last(f), -2);
    EXPECT_EQ(read(f, -3).address.offset, 0x100u);
    EXPECT_EQ(read(f, -2).address.offset, 0x100Cu);
}

TEST_F(onchip_sim, GoToABreakpointRecordsTheRunAndAutoInitStartsAfresh) {
    scratch_dir work;
    // li r3,4; mtctr r3; then addi r4,r4,1 and bdnz 4 times; the
    // breakpoint behind the loop.
    const std::string out =
        run(work,
            "SYStem.Up\n"
            "Data.Set 0x2000 %Long 0x38600004 0x7C6903A6 0x38840001 0x4200FFFC 0x48000000\n"
            "Register.Set PC 0x2000\n"
            "Break.Set 0x2010\n"
            "Go\nWAIT !STATE.RUN() 60s\n"
            "PRINT O.RECORDS()\n"
            "Onchip.SAVE loop.ad\n"
            "Onchip.AutoInit ON\n"
            "Register.Set PC 0x2008\nRegister.Set CTR 1\n"
            "Go\nWAIT !STATE.RUN() 60s\n"
            "PRINT O.RECORDS()\n");
    // Ten instructions and the fetch at the breakpoint, where the run
    // stopped; then afresh: addi, bdnz and the breakpoint's fetch.
    EXPECT_NE(out.find("\n11\n3\n"), std::string::npos) << out;
    ASSERT_EQ(onchip_file_take(t.onchip_file, file_bytes(work / "loop.ad")), nullptr) << out;
    std::vector<uint32_t> got;
    for (int32_t n = -11; n <= -1; ++n) got.push_back(read(t.onchip_file.source, n).address.offset);
    const std::vector<uint32_t> want = {0x2000, 0x2004, 0x2008, 0x200C, 0x2008, 0x200C,
                                        0x2008, 0x200C, 0x2008, 0x200C, 0x2010};
    EXPECT_EQ(got, want);
}

TEST_F(onchip_sim, CommandsStatesAndErrors) {
    scratch_dir work;
    const std::string out = run(work,
                                std::string(program) +
                                    "Onchip.METHOD ART\n"          // only through Trace
                                    "Trace.METHOD ANALYZER\n"      // the simulated probe's
                                    "Trace.METHOD ART extra\n"     // nothing may follow
                                    "Trace.METHOD ART\n"
                                    "PRINT T.METHOD.ART()\n"
                                    "Trace.METHOD ONCHIP\n"
                                    "Trace.Arm\n"
                                    "PRINT O.STATE()\n"
                                    "Onchip.SAVE x.ad\n"           // armed: not readable
                                    "Trace.OFF\n"
                                    "Onchip.DISable\n"
                                    "PRINT O.STATE()\n"
                                    "Trace.METHOD ONCHIP\n"        // stays DISabled on the simulator
                                    "PRINT O.STATE()\n"
                                    "Onchip.OFF\n"
                                    "Onchip.TDelay 50%\n"
                                    "Onchip.TDelay 101%\n"
                                    "Onchip.TDelay 5x%\n"
                                    "Onchip.TDelay 5000\n"
                                    "Onchip.SIZE -1\n"
                                    "Onchip.SIZE 0x1000001\n"
                                    "Onchip.SIZE 16\n"
                                    "Onchip.Mode.Stack\n"
                                    "Onchip.LOAD nofile.ad\n"
                                    "Onchip.LOAD\n"
                                    "Onchip.AutoArm OFF\n"
                                    "Step\n"
                                    "PRINT O.RECORDS() \" \" O.STATE()\n",
                                true);
    // (Positions count the device prompt "B::".)
    const std::string want =
        "emulation mode: Up\n"
        "##cbf_invcomm @10\n"
        "##cbf_nomorearg @20\n"
        "TRUE\n"
        "0x1\n"
        "#ana_isarmed\n"
        "0x4\n"
        "0x4\n"
        "##cbf_serror @17\n"
        "##cbf_serror @17\n"
        "##cbf_valtoolarge @17\n"
        "##cbf_valtoosmall @17\n"
        "##cbf_valtoolarge @24\n";
    EXPECT_EQ(out.substr(0, want.size()), want) << out;
    // The missing file is the file layer's error, and nothing was made.
    EXPECT_NE(out.find("#FILE_ERRNFD"), std::string::npos) << out;
    EXPECT_EQ(std::ifstream(work / "nofile.ad").good(), false);
    // AutoArm off: the step records nothing after the INIT of SIZE.
    EXPECT_NE(out.find("\n0 0x0\n"), std::string::npos) << out;
}

TEST_F(onchip_sim, StoredSettingsReplayThemselves) {
    scratch_dir work;
    run(work, "SYStem.Up\nOnchip.AutoInit ON\nOnchip.AutoArm OFF\nOnchip.Mode.Stack\nSTOre st.cmm ONCHIP\n");
    std::ifstream in(work / "st.cmm");
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* line : {"ONCHIP.RESET\n", "ONCHIP.AUTOARM OFF\n", "ONCHIP.AUTOINIT ON\n", "ONCHIP.AUTOTEST OFF\n",
                             "ONCHIP.MODE STACK\n", "ONCHIP.MODE FLOWTRACE OFF\n"})
        EXPECT_NE(stored.find(line), std::string::npos) << line << stored;
    // Replayed in a fresh run, the script stores the same lines again.
    const std::string out = run(work, "SYStem.Up\nDO st.cmm\nSTOre again.cmm ONCHIP\n", true);
    std::ifstream again_in(work / "again.cmm");
    const std::string again((std::istreambuf_iterator<char>(again_in)), std::istreambuf_iterator<char>());
    // (The first line holds the time of the writing.)
    EXPECT_EQ(again.substr(again.find('\n')), stored.substr(stored.find('\n'))) << out;
}

TEST_F(onchip_sim, TheStateWindowsShowTheMethodsPanel) {
    scratch_dir work;
    // Through Trace: the choice of method above the method's own panel.
    const std::string out = run(work, "SYStem.Up\nTrace.METHOD Onchip\nTrace\n@wait 300ms\n@dump\n");
    for (const char* control : {"4 \"METHOD\"", "2 \"Analyzer\" [state 0]", "2 \"Onchip\" [state 1]",
                                "2 \"DISable\" [state 0]", "2 \"OFF\" [state 1]", "1 \"FlowTrace\" [state 0]"})
        EXPECT_NE(out.find(control), std::string::npos) << control << "\n" << out;
    // Choosing another method selects it, and the window shows that
    // method's panel.
    const std::string logger = run(work, "SYStem.Up\nTrace.METHOD Onchip\nTrace\n@wait 300ms\n@control 0 3\n"
                                         "@wait 300ms\n@dump\nPRINT \"logger \" T.METHOD.LOGGER()\n");
    EXPECT_NE(logger.find("logger TRUE"), std::string::npos) << logger;
    EXPECT_NE(logger.find("2 \"Logger\" [state 1]"), std::string::npos) << logger;
    EXPECT_NE(logger.find("4 \"   state\""), std::string::npos) << logger;
}

}  // namespace
}  // namespace ksx::test
