// The instruction-queue status decoder: queue-status records built from a
// real program's execution (compiled with the cross compiler, executed
// under qemu-ppc) decode back into the executed addresses, including an
// exception taken in between, a flow error and the resynchronisation after
// it; and the take-back, flush and debug-mode rules.
#include <gtest/gtest.h>

#include "flow/decode/decode_common.h"
#include "flow/default_flow.h"
#include "traced_program.h"

namespace ksx::test {
namespace {

constexpr uint32_t cls = code_target_class;
constexpr uint8_t show_address = 0x40, show_end = 0x80;

// One record per queue status; a change of flow is followed by its
// take-back record (0: nothing taken back), which for an indirect change
// also carries the show cycle of the target.
struct qs_builder {
    std::vector<trace_record> records;
    std::vector<uint32_t> expected;  // executed addresses, in order

    void status(uint8_t s) {
        trace_record r;
        r.sample_status = s;
        records.push_back(r);
    }
    void show(uint8_t low, uint32_t target) {
        trace_record r;
        r.sample_status = uint8_t(show_address | show_end | low);
        r.cycle = tcy_fetch;
        r.size = 4;
        r.second = {target, cls};
        records.push_back(r);
    }
    void run(const traced_program& p, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const uint32_t pc = p.pcs[i], w = p.word(pc);
            const uint32_t next = i + 1 < p.pcs.size() ? p.pcs[i + 1] : pc + 4;
            expected.push_back(pc);
            if (insn_is_indirect(w) && next != pc + 4) {
                status(5);
                show(0, next);
            } else if (insn_is_direct(w) && (insn_always(w) || next != pc + 4)) {
                status(6);
                status(0);
            } else if (insn_is_branch(w)) {
                status(2);
            } else {
                status(1);
            }
            if (i % 7 == 3) status(0);  // idle clocks
        }
    }
};

struct queue_status : core_test {
    flow_memory mem;
    flow_layer f;
    flow_vector_source raw;
    trace_source* s = nullptr;
    void SetUp() override {
        core_test::SetUp();
        flow_layer_init(f);
        mem.core = fcb_mpc5xx;
        f.services = mem.services();
        f.settings.show_cycle_mode = 2;
        raw.init();
        flow_set_parent(f, fd_trace, &raw.source);
        s = f.cells[fd_trace];
    }
    void load(std::vector<trace_record> r, uint32_t start = 0xFFFFFFFFu) {
        raw.set(std::move(r));
        ASSERT_NE(trace_source_state(*s, nullptr), tss_not_readable);
        if (start != 0xFFFFFFFFu) f.flow_start = {start, cls};
    }
    // The executed addresses as the flow source shows them.
    std::vector<uint32_t> executed(std::vector<int32_t>* errors = nullptr, std::vector<int32_t>* exceptions = nullptr) {
        std::vector<uint32_t> out;
        trace_record r;
        for (int32_t n = 0; n <= raw.last; ++n) {
            trace_source_read(*s, n, r, frf_decode);
            if (r.cycle & fcy_executed) out.push_back(r.program.offset);
            if (errors && (r.cycle & fcy_flow_error)) errors->push_back(n);
            if (exceptions && (r.cycle & fcy_exception) && !(r.cycle & fcy_executed)) exceptions->push_back(n);
        }
        return out;
    }
};

TEST_F(queue_status, ProgramFlowOfACompiledProgramWithAnException) {
    const traced_program p = trace_program();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    p.place(mem);
    // An external interrupt after the 40th instruction: the handler at
    // 0x500 runs two instructions and returns with rfi.
    mem.put_words(0x500, {0x60000000, 0x38600005, 0x4C000064});
    qs_builder b;
    b.run(p, 0, 40);
    b.status(4);
    b.show(0, 0x500);
    const size_t exception_record = b.records.size() - 2;
    b.status(1), b.status(1), b.status(5), b.show(0, p.pcs[40]);
    b.expected.insert(b.expected.end(), {0x500, 0x504, 0x508});
    b.run(p, 40, p.pcs.size());
    load(b.records, p.pcs[0]);
    std::vector<int32_t> errors, exceptions;
    EXPECT_EQ(executed(&errors, &exceptions), b.expected);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(exceptions, std::vector<int32_t>{int32_t(exception_record)});
    EXPECT_EQ(f.error_count, 0u);
}

// Without a start address the decoder waits for the first indirect change
// of flow's show cycle; a direct-taken status on a plain instruction (in
// the second block, which starts synchronised) is a flow error, after which
// the decoder resynchronises at the next show cycle and follows the
// program again.
TEST_F(queue_status, StartsAtTheFirstShowCycleAndResynchronisesAfterAnError) {
    std::string longer = traced_program_source;
    longer.replace(longer.find("i < 10"), 6, "i < 60");
    const traced_program p = trace_program(longer);
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    p.place(mem);
    qs_builder b;
    b.run(p, 0, p.pcs.size());
    // Corrupt the status of a plain instruction in the middle.
    size_t bad = 0, seen = 0;
    for (size_t i = 0; i < b.records.size(); ++i)
        if (b.records[i].sample_status == 1 && ++seen >= 700 && i > 1100) {
            bad = i;
            break;
        }
    ASSERT_NE(bad, 0u);
    b.records[bad].sample_status = 6;
    b.records.insert(b.records.begin() + std::ptrdiff_t(bad) + 1, trace_record{});
    load(b.records);
    std::vector<int32_t> errors;
    const std::vector<uint32_t> got = executed(&errors);
    EXPECT_EQ(errors, std::vector<int32_t>{int32_t(bad)});
    EXPECT_EQ(f.error_count, 1u);
    // What was decoded before the error is a run of the program that
    // starts right after an indirect branch; what comes after the
    // resynchronisation is the program's tail.
    ASSERT_GT(got.size(), 20u);
    auto first_indirect = std::find_if(p.pcs.begin(), p.pcs.end(), [&](uint32_t a) { return insn_is_indirect(p.word(a)); });
    ASSERT_NE(first_indirect, p.pcs.end());
    const std::vector<uint32_t> head(first_indirect + 1, first_indirect + 11);
    EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + 10), head);
    const size_t tail = 40;
    EXPECT_EQ(std::vector<uint32_t>(got.end() - tail, got.end()), std::vector<uint32_t>(p.pcs.end() - tail, p.pcs.end()));
}

// Hand-made code: take-back counts, flushes and debug mode.
struct queue_status_rules : queue_status {
    void SetUp() override {
        queue_status::SetUp();
        // 0x1000: six plain instructions, then a conditional branch back.
        mem.put_words(0x1000, {0x38600001, 0x38600002, 0x38600003, 0x38600004, 0x38600005, 0x38600006, 0x4082FFE8});
        for (uint32_t a = 0x101C; a < 0x1080; a += 4) mem.put_words(a, {0x60000000});
    }
    std::vector<uint32_t> flags_of(uint32_t bit) {
        std::vector<uint32_t> out;
        for (int32_t n = 0; n <= raw.last; ++n)
            if (const flow_entry* e = flow_decoded_entry(*s, n); e && (e->flow & bit)) out.push_back(uint32_t(n));
        return out;
    }
    std::vector<trace_record> statuses(std::initializer_list<uint8_t> v) {
        std::vector<trace_record> r;
        for (uint8_t x : v) {
            r.emplace_back();
            r.back().sample_status = x;
        }
        return r;
    }
};

TEST_F(queue_status_rules, TakeBackCountOfSixTakesBackTwo) {
    // Three executed, a taken direct branch status on the bc at 0x1018
    // needs the code: run to it, then two taken back after an exception.
    load(statuses({1, 1, 1, 1, 1, 1, 6, 0, 1, 1, 4, 6, 1}), 0x1000);
    std::vector<int32_t> errors;
    const std::vector<uint32_t> got = executed(&errors);
    // Records 8 and 9 (0x1000, 0x1004) are taken back by the exception.
    EXPECT_EQ(flags_of(fw_cancelled), (std::vector<uint32_t>{8, 9}));
    EXPECT_EQ(got, (std::vector<uint32_t>{0x1000, 0x1004, 0x1008, 0x100C, 0x1010, 0x1014, 0x1018}));
    // The exception's entry carries the address the history went back to.
    EXPECT_EQ(flow_decoded_entry(*s, 10)->program, 0x1000u);
    EXPECT_TRUE(flow_decoded_entry(*s, 10)->flow & fw_exception);
}

TEST_F(queue_status_rules, FlushAfterPendingMarksThreeAndGoesBackTwo) {
    // Three sequential; a flush of 1 (pending 1); a sequential; a flush of
    // 2 with pending 1 marks three earlier records flushed.
    load(statuses({1, 1, 1, 0x08, 0x10 | 1}), 0x1000);
    executed();
    EXPECT_EQ(flags_of(fw_flushed), (std::vector<uint32_t>{0, 1, 2}));
    // Record 3 went back one (to 0x1008); record 4 two more (0x1000) and ran it.
    EXPECT_EQ(flow_decoded_entry(*s, 3)->program, 0x1008u);
    EXPECT_EQ(flow_decoded_entry(*s, 4)->program, 0x1000u);
}

TEST_F(queue_status_rules, DebugModeAndBadBranchStatus) {
    // A taken direct branch status on a plain instruction is a flow error;
    // debug mode (flush count 3) cancels the record and loses sync.
    load(statuses({1, 6, 0, 0x18, 1}), 0x1000);
    std::vector<int32_t> errors;
    executed(&errors);
    EXPECT_EQ(errors, std::vector<int32_t>{1});
    EXPECT_EQ(flags_of(fw_cancelled), std::vector<uint32_t>{});
    load(statuses({1, 0x18, 1, 1}), 0x1000);
    executed();
    EXPECT_EQ(flags_of(fw_cancelled), std::vector<uint32_t>{1});
    EXPECT_EQ(flags_of(fw_executed), std::vector<uint32_t>{0});
}

// 200 records without a show cycle after an indirect branch: one flow
// error and the decoder goes on from the old address.
TEST_F(queue_status_rules, IndirectBranchWithoutShowCycle) {
    mem.put_words(0x1000, {0x4E800020});  // blr
    std::vector<trace_record> r = statuses({5, 0});
    for (int i = 0; i < 210; ++i) r.emplace_back();
    r.push_back(statuses({1})[0]);
    load(r, 0x1000);
    std::vector<int32_t> errors;
    const std::vector<uint32_t> got = executed(&errors);
    EXPECT_EQ(errors, std::vector<int32_t>{0});
    EXPECT_EQ(got, (std::vector<uint32_t>{0x1000, 0x1000}));
}

}  // namespace
}  // namespace ksx::test
