// The PowerPC 440 trace-status decoder: trace cycles and the message
// stream built from a real program's execution (cross compiler, qemu-ppc
// with its register log for the values moved into LR and the bcctr
// targets) decode back into the executed addresses, with an exception and
// the return from it; a group without room for a branch is an error.
#include <gtest/gtest.h>

#include "flow/decode/decode_common.h"
#include "flow/default_flow.h"
#include "traced_program.h"

namespace ksx::test {
namespace {

constexpr uint32_t cls = code_target_class;

// One trace cycle (a group of four records) per instruction; messages in
// bits 0-6 of the groups' first records, one unit per group, from the
// first free unit at or after the instruction's group.
struct s440_builder {
    std::vector<uint16_t> status;  // one per record
    std::vector<uint32_t> expected;
    size_t group = 0;  // next cycle's group
    size_t free = 0;   // next free message unit (a group number)
    void put(size_t record, uint16_t bits) {
        if (record >= status.size()) status.resize(record + 1, 0);
        status[record] = uint16_t(status[record] | bits);
    }
    void units(uint32_t value30, size_t from, int k = 5) {
        size_t u = std::max(free, from);
        for (int i = 0; i < k; ++i, ++u) put(4 * u, uint16_t(0x40 | ((value30 >> (6 * (k - 1 - i))) & 0x3F)));
        free = u;
    }
    void code(uint8_t c, size_t from) {
        const size_t u = std::max(free, from);
        put(4 * u, c);
        free = u + 1;
    }
    // A cycle of n instructions; `taken` the taken flag of its branch.
    size_t cycle(uint32_t n, bool taken, bool ends = false) {
        const size_t g = group++;
        put(4 * g, uint16_t(n << 7 | (taken ? 0x4000 : 0) | (ends ? 0x800 : 0)));
        return g;
    }
    void run(const traced_program& p, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const uint32_t pc = p.pcs[i], w = p.word(pc);
            const uint32_t nx = i + 1 < p.pcs.size() ? p.pcs[i + 1] : pc + 4;
            const bool taken = nx != pc + 4 || insn_is_indirect(w) || (insn_is_direct(w) && insn_always(w));
            const size_t g = cycle(1, insn_is_branch(w) && taken);
            expected.push_back(pc);
            if (i + 1 < p.pcs.size() && insn_is_mtlr(w)) units(p.lr[i + 1] >> 2, g);
            const bool bcctr = insn_is_indirect(w) && ((w >> 1) & 0x3FF) == 528;
            if (bcctr && taken) units(nx >> 2, g);
        }
    }
    std::vector<trace_record> records() {
        status.resize(std::max(status.size(), 4 * group) + 4 * 70, 0);
        std::vector<trace_record> out(status.size());
        for (size_t i = 0; i < status.size(); ++i) {
            out[i].sample_status = uint8_t(status[i]);
            out[i].flow_words[0] = status[i];
        }
        return out;
    }
};

struct ppc440 : core_test {
    flow_memory mem;
    flow_layer f;
    flow_vector_source raw;
    trace_source* s = nullptr;
    std::vector<std::vector<uint8_t>> samples;
    void SetUp() override {
        core_test::SetUp();
        flow_layer_init(f);
        mem.core = fcb_ppc4xx | fcb_ppc440;
        f.services = mem.services();
        raw.init();
        flow_set_parent(f, fd_trace, &raw.source);
        s = f.cells[fd_trace];
    }
    std::vector<uint32_t> executed(const std::vector<uint16_t>& status, uint32_t start,
                                   std::vector<int32_t>* errors = nullptr) {
        // The statuses go into the hardware samples of layout 3 (16-bit
        // words at bytes 0, 2, 5, 7 for records 16k + 4j): one word per group.
        mem.sample_layout = fsl_words16;
        mem.samples.assign(status.size() / 16 + 2, std::vector<uint8_t>(16, 0));
        static constexpr int at[4] = {0, 2, 5, 7};
        for (size_t r = 0; r < status.size(); r += 4) {
            auto& smp = mem.samples[r / 16];
            smp[size_t(at[(r % 16) / 4])] = uint8_t(status[r]);
            smp[size_t(at[(r % 16) / 4] + 1)] = uint8_t(status[r] >> 8);
        }
        raw.set(std::vector<trace_record>(status.size()));
        EXPECT_NE(trace_source_state(*s, nullptr), tss_not_readable);
        if (start != 0xFFFFFFFFu) f.flow_start = {start, cls};
        std::vector<uint32_t> out;
        trace_record t;
        for (int32_t n = 0; n <= raw.last; ++n) {
            trace_source_read(*s, n, t, frf_decode);
            if (t.cycle & fcy_executed) out.push_back(t.program.offset);
            if (errors && (t.cycle & fcy_flow_error)) errors->push_back(n);
        }
        return out;
    }
    const flow_entry& entry(int32_t n) { return *flow_decoded_entry(*s, n); }
};

TEST_F(ppc440, ProgramFlowOfACompiledProgramWithAnExceptionAndItsReturn) {
    const traced_program p = trace_program();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    p.place(mem);
    mem.put_words(0x500, {0x60000000, 0x38600005, 0x4C000064});
    for (uint32_t a = 0x50C; a < 0x580; a += 4) mem.put_words(a, {0x60000000});
    s440_builder b;
    b.run(p, 0, 90);
    // An exception ends a cycle without instructions: message 0x10 and the
    // vector's address; the handler's rfi, then the return the same way.
    size_t g = b.cycle(0, false, true);
    b.code(0x10, g);
    b.units(0x500 >> 2, g);
    const int32_t exception_record = int32_t(4 * g + 1);
    b.cycle(1, false), b.cycle(1, false), b.cycle(1, false);
    b.expected.insert(b.expected.end(), {0x500, 0x504, 0x508});
    g = b.cycle(0, false, true);
    b.code(0x10, g);
    b.units(p.pcs[90] >> 2, g);
    const int32_t return_record = int32_t(4 * g + 1);
    b.run(p, 90, p.pcs.size());
    std::vector<int32_t> errors;
    b.records();  // pads the stream
    EXPECT_EQ(first_difference(executed(b.status, p.pcs[0], &errors), b.expected), "");
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(entry(exception_record).flow & fw_exception);
    EXPECT_FALSE(entry(return_record).flow & fw_exception);
}

// A cycle of four instructions whose branches leave no record for the
// fourth entry is an error; exactly 0x4088 with one untaken flag left is not.
TEST_F(ppc440, GroupWithoutRoomForABranch) {
    // 0x1000: four conditional branches not taken (bne +8 ... ) with nops.
    for (uint32_t a = 0x1000; a < 0x1100; a += 4) mem.put_words(a, {0x60000000});
    mem.put_words(0x1000, {0x40820100, 0x40820100, 0x40820100, 0x40820100});
    std::vector<uint16_t> st(64, 0);
    st[0] = uint16_t(4 << 7);  // four instructions, all branches, none taken
    std::vector<int32_t> errors;
    executed(st, 0x1000, &errors);
    EXPECT_EQ(errors, std::vector<int32_t>{3});
}

}  // namespace
}  // namespace ksx::test
