// The show-cycle address decoder (CLOCKX2): fetch show cycles built from a
// real program's execution (cross compiler, qemu-ppc) decode back into the
// executed addresses, with an exception and the return to the debug
// address in between; searches that find nothing are flow errors.
#include <gtest/gtest.h>

#include "flow/decode/decode_common.h"
#include "flow/default_flow.h"
#include "traced_program.h"

namespace ksx::test {
namespace {

constexpr uint32_t cls = code_target_class;
constexpr uint8_t flow_target = 0x40, burst_end_bit = 0x80;

struct address_sample : core_test {
    flow_memory mem;
    flow_layer f;
    flow_vector_source raw;
    trace_source* s = nullptr;
    std::vector<trace_record> records;
    std::vector<uint32_t> expected;
    void SetUp() override {
        core_test::SetUp();
        flow_layer_init(f);
        mem.core = fcb_mpc5xx | fcb_clockx2;
        f.services = mem.services();
        raw.init();
        flow_set_parent(f, fd_trace, &raw.source);
        s = f.cells[fd_trace];
    }
    void fetch(uint32_t a, bool target, bool burst_end = false) {
        trace_record r;
        r.cycle = tcy_fetch;
        r.size = 4;
        r.sample_status = uint8_t((target ? flow_target : 0) | (burst_end ? burst_end_bit : 0));
        r.second = {a, cls};
        records.push_back(r);
    }
    void idle() { records.emplace_back(); }
    // One show cycle per executed instruction; targets of indirect changes
    // of flow carry the flow-target bit, and a taken change of flow ends
    // the fetch burst.
    void run(const traced_program& p, size_t from, size_t to, bool first_is_target) {
        for (size_t i = from; i < to; ++i) {
            const bool target = (i == from && first_is_target) || (i > 0 && insn_is_indirect(p.word(p.pcs[i - 1])));
            const bool taken = i + 1 < p.pcs.size() && p.pcs[i + 1] != p.pcs[i] + 4;
            fetch(p.pcs[i], target, taken);
            expected.push_back(p.pcs[i]);
            if (i % 5 == 2) idle();
        }
    }
    std::vector<uint32_t> executed(std::vector<int32_t>* errors = nullptr, std::vector<int32_t>* exceptions = nullptr) {
        raw.set(records);
        EXPECT_NE(trace_source_state(*s, nullptr), tss_not_readable);
        std::vector<uint32_t> out;
        trace_record r;
        for (int32_t n = 0; n <= raw.last; ++n) {
            trace_source_read(*s, n, r, frf_decode);
            if (r.cycle & fcy_executed) out.push_back(r.program.offset);
            if (errors && (r.cycle & fcy_flow_error)) errors->push_back(n);
            if (exceptions && (flow_decoded_entry(*s, n)->flow & fw_exception)) exceptions->push_back(n);
        }
        return out;
    }
};

TEST_F(address_sample, ProgramFlowOfACompiledProgramWithAnException) {
    const traced_program p = trace_program();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    p.place(mem);
    // A program interrupt after the 60th instruction or later, where the
    // last four instructions were no branches (a conditional branch just
    // before lets the vector's show cycle decide its way): the handler at
    // 0x700 runs two instructions and returns with rfi.
    size_t at = 60;
    auto plain_before = [&](size_t i) {
        for (size_t j = i - 4; j < i; ++j)
            if (insn_is_branch(p.word(p.pcs[j]))) return false;
        return true;
    };
    while (!plain_before(at)) ++at;
    mem.put_words(0x700, {0x60000000, 0x38600005, 0x4C000064});
    for (uint32_t a = 0x70C; a < 0x780; a += 4) mem.put_words(a, {0x60000000});
    run(p, 0, at, true);
    const size_t before_vector = records.size() - 1;
    fetch(0x700, true), fetch(0x704, false), fetch(0x708, false);
    expected.insert(expected.end(), {0x700, 0x704, 0x708});
    run(p, at, p.pcs.size(), true);
    std::vector<int32_t> errors, exceptions;
    EXPECT_EQ(first_difference(executed(&errors, &exceptions), expected), "");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(exceptions, std::vector<int32_t>{int32_t(before_vector)});
}

// A return to the debug address marks an exception and leaves the decoder
// searching: it starts again at the next flow target.
TEST_F(address_sample, ReturnToTheDebugAddressEndsSynchronisation) {
    mem.put_words(0x1000, {0x38600001, 0x4E800020});  // li; blr
    for (uint32_t a = 0x1008; a < 0x1080; a += 4) mem.put_words(a, {0x60000000});
    mem.put_words(0x2F00, {0x60000000});
    for (uint32_t a = 0x2F04; a < 0x2F80; a += 4) mem.put_words(a, {0x60000000});
    fetch(0x1000, true), fetch(0x1004, false), fetch(0x2F2C, true), fetch(0x2F30, false);
    fetch(0x1000, true), fetch(0x1004, false);
    std::vector<int32_t> errors, exceptions;
    const std::vector<uint32_t> got = executed(&errors, &exceptions);
    EXPECT_EQ(got, (std::vector<uint32_t>{0x1000, 0x1004, 0x1000, 0x1004}));
    EXPECT_EQ(exceptions, std::vector<int32_t>{1});
    EXPECT_TRUE(errors.empty());
}

// An indirect branch whose target never shows within the search limit is
// one flow error.
TEST_F(address_sample, IndirectBranchWithoutShowCycle) {
    mem.put_words(0x1000, {0x38600001, 0x4E800020});
    for (uint32_t a = 0x1008; a < 0x1080; a += 4) mem.put_words(a, {0x60000000});
    fetch(0x1000, true), fetch(0x1004, false);
    for (int i = 0; i < 600; ++i) idle();
    fetch(0x1000, true);
    std::vector<int32_t> errors;
    const std::vector<uint32_t> got = executed(&errors);
    EXPECT_EQ(errors, std::vector<int32_t>{1});
    EXPECT_EQ(got, (std::vector<uint32_t>{0x1000, 0x1004, 0x1000}));
}

}  // namespace
}  // namespace ksx::test
