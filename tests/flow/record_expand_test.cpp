// Record expansion: byte lanes, show cycles, instruction lines of the
// three source kinds (one instruction, several, branch history), time
// interpolation, a full code buffer, and code from a loaded recording.
#include <gtest/gtest.h>

#include "flow/default_flow.h"
#include "flow/packed_records.h"
#include "flow/record_expand.h"
#include "flow_fixture.h"

namespace ksx::test {
namespace {

// Each test sets `src` or `mem`, expands records with `run` and then reads the lines from `out`.
// The result's `count` covers only the lines in use. `out` and `code` live as long as the fixture,
// so a second `run` in one test writes over the first one's lines.
struct expand : core_test {
    flow_memory mem;
    flow_layer f;
    trace_source src;
    std::vector<expand_sub_entry> out = std::vector<expand_sub_entry>(256);
    std::vector<uint8_t> code = std::vector<uint8_t>(1024);
    void SetUp() override {
        core_test::SetUp();
        flow_layer_init(f);
        f.services = mem.services();
        ASSERT_EQ(flow_buffers_prepare(f), 1);
        // addi; beq +12; addi; nop; blr
        mem.put_words(0x1000, {0x38630001, 0x4182000C, 0x38630002, 0x60000000, 0x4E800020});
        for (uint32_t a = 0x1014; a < 0x1080; a += 4) mem.put_words(a, {0x60000000});
    }
    expand_result run(const std::vector<trace_record>& r, int32_t first = 10, uint32_t flags = 0) {
        // The last record number is inclusive: two records from 10 are expanded as 10 to 11.
        return expand_trace_record(f, src, first, first + int32_t(r.size()) - 1, out, r, code, flags);
    }
};

// A record that executed `bytes` bytes of code from `at`; four bytes make one instruction, so 12
// bytes from 0x1000 cover 0x1000, 0x1004 and 0x1008.
trace_record run_record(uint32_t at, uint16_t bytes, int64_t time) {
    trace_record r;
    r.cycle = fcy_executed;
    r.program = {at, trace_class_program};
    r.second = r.program;
    r.instruction_bytes = bytes;
    r.time = time;
    return r;
}

TEST_F(expand, ByteLanesBecomeNumberedLines) {
    trace_record d;
    d.cycle = 0x1 | 0x20000;
    d.lanes = 0x0F;
    d.second = {0x400, trace_class_data};
    trace_record_set_data_word(d, 0, 0x11223344);
    trace_record show;
    show.cycle = fcy_show_cycle;
    show.lanes = 0x0F;
    const expand_result r = run({d, show});
    ASSERT_EQ(r.status, 0u);
    // Four lanes of the data record plus a single line for the show cycle, which gets no lane
    // lines although its lanes are set too.
    ASSERT_EQ(r.count, 5u);
    for (uint32_t i = 0; i < 4; ++i) {
        // A line number is the record number shifted left by 16 plus the line's place in the
        // record. The most significant byte comes first: 0x11 at 0x400, 0x44 at 0x403. Only the
        // first line keeps the 0x20000 cycle bit, so the access is marked once.
        EXPECT_EQ(out[i].number, (10ull << 16) + i);
        EXPECT_EQ(out[i].address, 0x400 + i);
        EXPECT_EQ(out[i].data, 0x11 * (i + 1));
        EXPECT_EQ(out[i].kind, i ? sek_lane : sek_first);
        EXPECT_EQ(out[i].cycle & 0x20000, i ? 0u : 0x20000u);
    }
    EXPECT_EQ(out[4].cycle, 0x80000u);
    EXPECT_EQ(out[4].number, 11ull << 16);
    EXPECT_EQ(out[5].cycle, 0u);  // the end of the list
}

TEST_F(expand, AGapRecordCarriesItsGapWordAndWhereTheFlowResumes) {
    // A record after a hole, as the Nexus decoders mark it; a port error
    // without a gap (no bit 2) and a run record carry no gap.
    trace_record gap;
    gap.cycle = record_gap_mark;
    gap.flow_byte = 0x40;
    gap.second = {0x1008, trace_class_program};
    gap.flow_words[0] = 0x4005;
    trace_record error = gap;
    // Everything but the cycle is still the gap record's, gap word and target included, so the
    // cycle alone must keep this line free of a gap.
    error.cycle = 0x2000000;
    const expand_result r = run({gap, error, run_record(0x1000, 4, 0)});
    // One line each for the gap and the error, two for the run record: its first line and its
    // instruction.
    ASSERT_EQ(r.count, 4u);
    EXPECT_TRUE(out[0].gap);
    EXPECT_EQ(out[0].number, 10ull << 16);
    EXPECT_EQ(out[0].gap_word, 0x4005);
    EXPECT_EQ(out[0].gap_target, 0x1008u);
    EXPECT_EQ(out[0].gap_target_class, uint32_t(trace_class_program));
    for (uint32_t i = 1; i < r.count; ++i) EXPECT_FALSE(out[i].gap) << i;
}

TEST_F(expand, SeveralInstructionsGetLinesAndSpreadTimes) {
    src.mode_flags = tmf_multi_instruction;
    // The next record's time closes the interval: 1300 - 1000 over three instructions gives steps
    // of 100, so the lines get 1000, 1100 and 1200.
    trace_record next = run_record(0x1010, 4, 1300);
    const expand_result r = run({run_record(0x1000, 12, 1000), next}, 10, expand_interpolate);
    ASSERT_EQ(r.status, 0u);
    // Record 10: its first line and three instructions; record 11: one.
    ASSERT_EQ(r.count, 6u);
    const uint32_t want_address[] = {0x1000, 0x1004, 0x1008};
    for (int i = 0; i < 3; ++i) {
        const expand_sub_entry& x = out[size_t(1 + i)];
        EXPECT_EQ(x.kind, sek_instruction);
        // Instruction lines count from 0x8000 within the record, which keeps their numbers apart
        // from those of the lane lines.
        EXPECT_EQ(x.number, (10ull << 16) + 0x8000 + uint64_t(i));
        EXPECT_EQ(x.address, want_address[i]);
        EXPECT_EQ(x.time, 1000 + 100 * i);
        EXPECT_EQ(x.length, 4);
    }
    // The branch inside the record was not taken; the last line carries no mark.
    EXPECT_EQ(out[2].cycle & fcy_not_taken, uint32_t(fcy_not_taken));
    EXPECT_EQ(out[1].cycle & fcy_not_taken, 0u);
    // Code bytes are in target order, high byte first: 0x41 opens the beq 0x4182000C, and 0x02
    // closes the addi 0x38630002.
    EXPECT_EQ(out[2].code[0], 0x41);
    EXPECT_EQ(out[3].code[3], 0x02);
}

TEST_F(expand, OneInstructionPerRecordWithoutTheModeFlags) {
    const expand_result r = run({run_record(0x1004, 12, 5)});
    // The record claims 12 bytes, but without a mode flag only the instruction at its start
    // address gets a line.
    ASSERT_EQ(r.count, 2u);
    EXPECT_EQ(out[1].address, 0x1004u);
    EXPECT_EQ(out[1].cycle, uint32_t(fcy_show_cycle));
    EXPECT_EQ(out[1].code[0], 0x41);
    uint8_t word[4];
    // The result is the length, with 0x200 added for the beq but not for the addi. Where no code
    // can be read it is -1 and the buffer holds 0xFF.
    EXPECT_EQ(record_code_fetch(f, src, run_record(0x1004, 4, 0), word), 4 + 0x200);
    EXPECT_EQ(record_code_fetch(f, src, run_record(0x1000, 4, 0), word), 4);
    EXPECT_EQ(record_code_fetch(f, src, run_record(0x9000, 4, 0), word), -1);
    EXPECT_EQ(word[0], 0xFF);
}

TEST_F(expand, BranchHistoryBitsChooseTheWay) {
    src.mode_flags = tmf_branch_history;
    trace_record r = run_record(0x1000, 12, 0);
    r.flow_words[1] = 1;  // the beq is taken: addi, beq, then 0x1010
    run({r});
    ASSERT_EQ(out[3].kind, sek_instruction);
    EXPECT_EQ(out[2].length, 4 | sel_taken);
    // The beq at 0x1004 jumps by 12, so the taken way skips 0x1008 and 0x100C.
    EXPECT_EQ(out[3].address, 0x1010u);
    r.flow_words[1] = 0;
    run({r});
    EXPECT_EQ(out[2].length, 4 | sel_not_taken);
    EXPECT_EQ(out[2].cycle & fcy_not_taken, uint32_t(fcy_not_taken));
    EXPECT_EQ(out[3].address, 0x1008u);
}

TEST_F(expand, AFullCodeBufferStopsBeforeTheRecord) {
    src.mode_flags = tmf_multi_instruction;
    // Each record needs 8 code bytes. After the first, 6 are left: enough for one more instruction
    // but not for the whole record, so record 11 is left out entirely and reported as the one to
    // go on from.
    code.resize(14);
    const expand_result r = run({run_record(0x1000, 8, 0), run_record(0x1000, 8, 1)});
    EXPECT_EQ(r.status, expand_status_code_full);
    EXPECT_EQ(r.next_record, 11);
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(out[3].cycle, 0u);
}

TEST_F(expand, ARecordingListsFromItsOwnCode) {
    src.mode_flags = tmf_multi_instruction;
    std::vector<uint8_t> packed_record(256);
    const size_t n = pack_trace_record(f, src, run_record(0x1000, 12, 0), packed_record);
    ASSERT_GT(n, 0u);
    mem.bytes.clear();  // no target memory any more
    // Packing has read this code through the flow layer, so cached copies must go as well;
    // otherwise the lines below could come from them instead of the recording.
    code_caches_reset(f.pool);
    trace_record r;
    ASSERT_EQ(unpack_trace_record(r, std::span<const uint8_t>(packed_record).first(n)), n);
    trace_source file;
    file.flags = tsf_carries_code;
    file.mode_flags = tmf_multi_instruction;
    const expand_result e = expand_trace_record(f, file, 3, 3, out, std::span<const trace_record>(&r, 1), code, 0);
    ASSERT_EQ(e.count, 4u);
    EXPECT_EQ(out[2].address, 0x1004u);
    EXPECT_EQ(out[2].code[0], 0x41);
    EXPECT_EQ(out[3].code[3], 0x02);
    // Attached code shorter than the record claims ends its lines.
    r.code_bytes = 6;
    const expand_result s = expand_trace_record(f, file, 3, 3, out, std::span<const trace_record>(&r, 1), code, 0);
    // Six bytes hold one whole instruction and half of the next, so only the first line and one
    // instruction remain.
    EXPECT_EQ(s.count, 2u);
}

}  // namespace
}  // namespace ksx::test
