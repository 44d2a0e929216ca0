// The SNOOPer and ART on the built-in simulator, through kestrel-headless:
// a memory word sampled while the target counts it up, the commands'
// settings and errors, the recordings saved and loaded, the steps ART
// records and Register.UNDO and REDO through them, and both methods
// through the Trace group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/scratch_dir.h"
#include "trace_fixture.h"

namespace ksx::test {
namespace {

// Runs debugger scripts in a child process and checks them from outside, by the text they print
// and the files they leave in a scratch directory. run() feeds the script on standard input and
// returns the printed text, or an empty string if the process cannot be started. Saved recordings
// are taken into the fixture's file sources and read back record by record, while files written by
// STOre are searched as text. Each run starts a fresh process, so no debugger state passes between
// runs, and a script must save whatever its test wants to inspect afterwards.
std::string run(const scratch_dir& work, const std::string& lines) {
    work.write("in.txt", lines);
    const std::string cmd = "cd '" + work.path + "' && KSXSCREEN=HEADLESS KSXSYS='" +
                            std::string(KESTREL_SOURCE_TREE) + "/share' '" + KESTREL_HEADLESS_BIN +
                            "' < in.txt 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// A file that is missing or cannot be opened gives an empty vector and no error, so a failed save
// shows up only in the checks made on the bytes.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using snoop_sim = trace_test;

// li r3,0; then addi r3,r3,1; stw r3,0x100(0); b back.
const char* counter =
    "SYStem.Up\n"
    "Data.Set 0x1000 %Long 0x38600000 0x38630001 0x90600100 0x4BFFFFF8\n"
    "Register.Set PC 0x1000\n";

// The branch at 0x100C goes back 8 bytes to 0x1004, past the li, so r3 is cleared once and the
// word at 0x100 keeps growing while the target runs. How many samples are taken depends on the
// host's timing, so the script prints a comparison with 3 and not the count.
TEST_F(snoop_sim, SamplesAMemoryWordWhileTheTargetRuns) {
    scratch_dir work;
    const std::string out = run(work, std::string(counter) +
                                          "PRINT SNOOP.STATE()\n"
                                          "SNOOP.SIZE 1000.\n"
                                          "SNOOP.Rate 100.\n"
                                          "SNOOP.SELect %Long D:0x100\n"
                                          "SNOOP.OFF\n"
                                          "PRINT SNOOP.STATE() \" \" SNOOP.RECORDS()\n"
                                          "Go\n@wait 500ms\n"
                                          "PRINT SNOOP.STATE()\n"
                                          "Break\n"
                                          "PRINT SNOOP.STATE()\n"
                                          "PRINT SNOOP.RECORDS()>3\n"
                                          "SNOOP.SAVE rec.ad\n"
                                          "SNOOP.EXPORT exp.ad\n"
                                          "SNOOP.LOAD exp.ad\n"
                                          "SNOOP.LOAD rec.ad\n"
                                          "STOre snoop.cmm SNOOP\n");
    // The answers must follow one another with nothing between them: 0x4 before any setting, 0x0
    // and no records after OFF, 0x1 while the target runs, 0x0 after Break, then TRUE. A message
    // from one of the commands in between would break the match.
    EXPECT_NE(out.find("0x4\n0x0 0\n0x1\n0x0\nTRUE\n"), std::string::npos) << out;
    // An exported file is not accepted by LOAD; exp.ad draws this message, while rec.ad goes on to
    // be parsed below.
    EXPECT_NE(out.find("not a recording file of this trace method"), std::string::npos) << out;
    // The recording: a word that only grows, in target byte order.
    const std::vector<uint8_t> rec = file_bytes(work / "rec.ad");
    // A null return means that the bytes were accepted. The test stops here otherwise, because
    // every read below relies on this recording.
    ASSERT_EQ(method_file_take(t.snoop_file, rec, snoop_magic_text, snoop_record_size), nullptr) << out;
    trace_source& f = t.snoop_file.source;
    // A difference above 2 means at least four records, the same bound as the script's own >3.
    ASSERT_GT(trace_source_last(f) - trace_source_first(f), 2);
    EXPECT_EQ(trace_source_last(f), -1);
    uint32_t previous = 0;
    // Starting at -1 lets the first record have time 0 and still pass the strict comparison in the
    // loop.
    int64_t time = -1;
    for (int32_t n = trace_source_first(f); n <= -1; ++n) {
        const trace_record r = read(f, n);
        EXPECT_EQ(r.address.offset, 0x100u);
        EXPECT_EQ(r.width, 4);
        const uint32_t v = get_u32be(r.data);
        // Equal neighbours are allowed, since two samples may be taken with no store between them;
        // the times must grow strictly.
        EXPECT_GE(v, previous) << n;
        EXPECT_GT(r.time, time) << n;
        previous = v;
        time = r.time;
    }
    // A word that stayed 0 would pass all the checks in the loop, so this one shows that the
    // counter was really seen counting.
    EXPECT_GT(previous, 0u);
    const std::vector<uint8_t> store = file_bytes(work / "snoop.cmm");
    const std::string text(store.begin(), store.end());
    EXPECT_NE(text.find("SNOOP.SIZE 1000.\n"), std::string::npos) << text;
    // STOre writes the command in its own spelling: the script typed Rate and gets RATE back.
    EXPECT_NE(text.find("SNOOP.RATE 100.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("SNOOP.SELECT %Long D:0x100\n"), std::string::npos) << text;
}

// The host samples in the main loop's idle phase, which may call the
// sampler many times between two of the debugger's state polls; the
// simulated target runs only inside those polls, so each sampling step
// lets it run up to the step: the counter has moved on from one sample to
// the next, whatever the sampling rate and the update period.
TEST_F(snoop_sim, EverySampleSeesATargetThatRanOn) {
    // In 700 ms these rates ask for about 70 and 700 samples, both below the buffer size of 1000,
    // so the first samples need not be overwritten.
    for (const char* rate : {"10ms", "1ms"}) {
        scratch_dir work;
        const std::string out = run(work, std::string(counter) + "SNOOP.SIZE 1000.\nSNOOP.Rate " + rate +
                                              "\nSNOOP.SELect %Long D:0x100\nSNOOP.Arm\nGo\n@wait 700ms\n"
                                              "Break\nSNOOP.SAVE rec.ad\n");
        const std::vector<uint8_t> rec = file_bytes(work / "rec.ad");
        ASSERT_EQ(method_file_take(t.snoop_file, rec, snoop_magic_text, snoop_record_size), nullptr) << out;
        trace_source& f = t.snoop_file.source;
        // The bound is far below the 70 samples expected at 10ms, to leave room for a slow host,
        // but high enough for the run lengths below to mean something.
        ASSERT_GT(trace_source_last(f) - trace_source_first(f), 20) << rate << "\n" << out;
        uint32_t previous = 0;
        int same = 0, longest = 0;
        for (int32_t n = trace_source_first(f); n <= trace_source_last(f); ++n) {
            const uint32_t v = get_u32be(read(f, n).data);
            // Counts the repeats in a row: the values 5 5 5 6 give 1, 2, 0 after the first 5. As
            // previous starts at 0, a first sample of 0 already counts as one repeat.
            same = v == previous ? same + 1 : 0;
            longest = std::max(longest, same);
            previous = v;
        }
        // Up to three repeats in a row are tolerated, that is, four equal samples; a target that
        // stood still between polls would give longer runs.
        EXPECT_LT(longest, 4) << rate << ": samples of a target that did not run";
    }
}

TEST_F(snoop_sim, CommandErrorsAndTheTraceGroup) {
    scratch_dir work;
    const std::string out = run(work, std::string(counter) +
                                          "SNOOP.SIZE 300000.\n"
                                          "SNOOP.SIZE 100.\n"
                                          "SNOOP.SELect D:0x100--0x108\n"
                                          "SNOOP.SELect 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"
                                          "SNOOP.Rate 0.5us\n"
                                          "SNOOP.Rate 2000000.\n"
                                          "SNOOP.Mode.DCC\n"
                                          "SNOOP.TDelay 25%\n"
                                          "PRINT \"delay set\"\n"
                                          "SNOOP.SELect %Long D:0x100 D:0x104\n"
                                          "SNOOP.Arm\n"
                                          "SNOOP.SAVE x.ad\n"
                                          "SNOOP.OFF\n"
                                          "Trace.METHOD SNOOPER\n"
                                          "PRINT T.METHOD.SNOOPER()\n"
                                          "Trace.Arm\n"
                                          "PRINT SNOOP.STATE()\n"
                                          "Trace.OFF\n"
                                          "Trace.METHOD ART\n"
                                          "Trace.DISable\n"
                                          "ART.Arm\n"
                                          "Trace.SIZE 70000.\n"
                                          "PRINT \"end\"\n");
    // The messages are listed in the order in which the script provokes them, so a command added
    // to the script needs its message at the matching place here.
    const char* errors[] = {"value too large", "syntax error", "no more arguments expected", "syntax error",
                            "value too large", "command locked", "trace is armed, stop the recording first",
                            "value too large"};
    size_t at = 0;
    for (const char* e : errors) {
        const size_t found = out.find(e, at);
        EXPECT_NE(found, std::string::npos) << e << "\n" << out;
        // Searching on from just past the last hit makes the order count and makes a message
        // listed twice appear twice. After a miss the position stays, so the later messages are
        // still checked.
        if (found != std::string::npos) at = found + 1;
    }
    EXPECT_NE(out.find("delay set\n"), std::string::npos) << out;
    // TRUE confirms the chosen method; the 0x1 after it shows that Trace.Arm reached the SNOOPer,
    // whose own state now reads as armed.
    EXPECT_NE(out.find("TRUE\n0x1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("end\n"), std::string::npos) << out;
}

// The registers STOre REGISTER wrote: "PC R3".
std::string pc_r3(const scratch_dir& work, const char* file) {
    // Returns "?" in place of a register that the file does not set, so a missing file gives "? ?"
    // and the comparison fails with a readable text.
    const std::vector<uint8_t> b = file_bytes(work / file);
    const std::string text(b.begin(), b.end());
    auto value = [&](const std::string& name) {
        // The space after the name keeps R3 from matching R30 or R31.
        const size_t at = text.find("REGISTER.SET " + name + " ");
        if (at == std::string::npos) return std::string("?");
        // 14 is the length of "REGISTER.SET " (13) plus the space after the name; for PC the value
        // starts 16 characters after the hit.
        const size_t from = at + name.size() + 14;
        return text.substr(from, text.find('\n', from) - from);
    };
    return value("PC") + " " + value("R3");
}

// li r3,1; addi r3,r3,1; addi r3,r3,1; b .
TEST_F(snoop_sim, ArtRecordsTheStepsAndUndoGoesBackThroughThem) {
    scratch_dir work;
    const std::string out = run(work,
                                "SYStem.Up\n"
                                "Data.Set 0x1000 %Long 0x38600001 0x38630001 0x38630001 0x48000000\n"
                                "Register.Set PC 0x1000\n"
                                "Step\nStep\nStep\n"
                                "STOre r0.cmm REGISTER\n"
                                "Register.UNDO\n"
                                "STOre r1.cmm REGISTER\n"
                                "Register.UNDO\nRegister.UNDO\n"
                                "STOre r3.cmm REGISTER\n"
                                "Register.REDO\nRegister.REDO\nRegister.REDO\n"
                                "STOre r4.cmm REGISTER\n"
                                "ART.SAVE art.ad\n"
                                "ART.LOAD art.ad\n");
    // Three steps from 0x1000 run the li and both addi, giving r3 = 1, 2, 3 and leaving PC on the
    // branch, which is not executed.
    EXPECT_EQ(pc_r3(work, "r0.cmm"), "0x100C 0x3") << out;
    EXPECT_EQ(pc_r3(work, "r1.cmm"), "0x1008 0x2");
    // Three UNDOs in all take back the three steps, but not the Register.Set before them, so PC is
    // still 0x1000.
    EXPECT_EQ(pc_r3(work, "r3.cmm"), "0x1000 0x0");
    // Back at the present.
    EXPECT_EQ(pc_r3(work, "r4.cmm"), "0x100C 0x3");
    ASSERT_EQ(method_file_take(t.art_file, file_bytes(work / "art.ad"), art_magic_text, art_record_size), nullptr)
        << out;
    trace_source& f = t.art_file.source;
    // The register change, then three steps with their instructions.
    ASSERT_EQ(trace_source_first(f), -4);
    // UNDO and REDO have added no records: the register change is still the oldest of four.
    EXPECT_EQ(read(f, -4).transfer, ark_register_set);
    const uint32_t pcs[] = {0x1000, 0x1004, 0x1008};
    for (int i = 0; i < 3; ++i) {
        const trace_record r = read(f, -3 + i);
        // A step is recorded with the address of the instruction it executed, not with the PC it
        // led to.
        EXPECT_EQ(r.address.offset, pcs[i]) << i;
        EXPECT_TRUE(r.transfer == ark_step || r.transfer == ark_asm_step) << int(r.transfer);
        EXPECT_EQ(r.width, 4);
        // Both li and addi begin with the byte 0x38, and the data is in target byte order, so the
        // first byte is the same for all three steps.
        EXPECT_EQ(r.data[0], 0x38);
    }
}

}  // namespace
}  // namespace ksx::test
