// The PowerPC 403 trace-status decoder: execution statuses and the serial
// channel built from a real program's execution (cross compiler, qemu-ppc
// with its register log for the values moved into LR and CTR) decode back
// into the executed addresses, with an exception whose addresses come over
// the serial channel; serial values that break off, bad statuses and the
// restart limit.
#include <gtest/gtest.h>

#include "flow/decode/decode_common.h"
#include "flow/default_flow.h"
#include "traced_program.h"

namespace ksx::test {
namespace {

constexpr uint32_t cls = code_target_class;

// One record per instruction (execution status in bits 4-6); serial values
// go into bits 0-3 of every second record from the first free record at or
// after the instruction that needs them.
struct s403_builder {
    std::vector<uint8_t> status;
    std::vector<uint32_t> expected;
    int32_t free = 0;
    void exec(uint8_t code) { status.push_back(uint8_t(code << 4)); }
    void serial(uint32_t value, int32_t from) {
        int32_t at = std::max(free, from);
        for (int g = 0; g < 10; ++g, at += 2) {
            if (size_t(at) >= status.size()) status.resize(size_t(at) + 1, 0);
            status[size_t(at)] = uint8_t(status[size_t(at)] | 8 | ((value >> (2 + 3 * g)) & 7));
        }
        free = at;
    }
    int32_t here() const { return int32_t(executed_records); }
    size_t executed_records = 0;
    void step(uint8_t code) {
        if (executed_records >= status.size()) status.resize(executed_records + 1, 0);
        status[executed_records] = uint8_t(status[executed_records] | code << 4);
        ++executed_records;
    }
    void run(const traced_program& p, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const uint32_t pc = p.pcs[i], w = p.word(pc);
            const uint32_t next = i + 1 < p.pcs.size() ? p.pcs[i + 1] : pc + 4;
            const bool taken = next != pc + 4 || insn_is_indirect(w) || (insn_is_direct(w) && insn_always(w));
            const int32_t r = here();
            step(taken ? 3 : 2);
            expected.push_back(pc);
            if (i + 1 < p.pcs.size() && insn_is_mtlr(w)) serial(p.lr[i + 1], r);
            if (i + 1 < p.pcs.size() && insn_is_mtctr(w)) serial(p.ctr[i + 1], r);
        }
    }
    std::vector<trace_record> records() {
        status.resize(std::max(status.size(), executed_records) + 24, 0);
        std::vector<trace_record> out(status.size());
        for (size_t i = 0; i < status.size(); ++i) out[i].sample_status = status[i];
        return out;
    }
};

struct ppc403 : core_test {
    flow_memory mem;
    flow_layer f;
    flow_vector_source raw;
    trace_source* s = nullptr;
    void SetUp() override {
        core_test::SetUp();
        flow_layer_init(f);
        mem.core = fcb_ppc4xx;
        f.services = mem.services();
        raw.init();
        flow_set_parent(f, fd_trace, &raw.source);
        s = f.cells[fd_trace];
    }
    std::vector<uint32_t> executed(std::vector<trace_record> r, uint32_t start, std::vector<int32_t>* errors = nullptr) {
        raw.set(std::move(r));
        EXPECT_NE(trace_source_state(*s, nullptr), tss_not_readable);
        if (start != 0xFFFFFFFFu) f.flow_start = {start, cls};
        std::vector<uint32_t> out;
        trace_record t;
        for (int32_t n = 0; n <= raw.last; ++n) {
            trace_source_read(*s, n, t, frf_decode);
            if (t.cycle & fcy_executed) {
                const flow_entry* e = flow_decoded_entry(*s, n);
                // Two instructions at a record: the second follows the first.
                out.push_back(t.program.offset);
                if (e->count == 2) out.push_back(0xFFFFFFFFu);
            }
            if (errors && (t.cycle & fcy_flow_error)) errors->push_back(n);
        }
        return out;
    }
};

TEST_F(ppc403, ProgramFlowOfACompiledProgramWithAnException) {
    const traced_program p = trace_program();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    p.place(mem);
    mem.put_words(0x500, {0x60000000, 0x38600005, 0x4C000064});
    for (uint32_t a = 0x50C; a < 0x580; a += 4) mem.put_words(a, {0x60000000});
    s403_builder b;
    b.run(p, 0, 90);
    // An exception: the new address comes over the serial channel; the
    // handler returns with rfi and the return address follows the same way.
    b.serial(0x500, b.here());
    b.step(1);
    b.step(2), b.step(2), b.step(3);
    b.expected.insert(b.expected.end(), {0x500, 0x504, 0x508});
    b.serial(p.pcs[90], b.here());
    b.step(1);
    b.run(p, 90, p.pcs.size());
    std::vector<int32_t> errors;
    EXPECT_EQ(first_difference(executed(b.records(), p.pcs[0], &errors), b.expected), "");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(f.error_count, 0u);
}

// Hand-made code for the serial channel's and the statuses' rules.
struct ppc403_rules : ppc403 {
    void SetUp() override {
        ppc403::SetUp();
        // 0x1000: li; mtlr r3; li; blr; nops.
        mem.put_words(0x1000, {0x38601100, 0x7C6803A6, 0x38600001, 0x4E800020});
        for (uint32_t a = 0x1010; a < 0x1200; a += 4) mem.put_words(a, {0x60000000});
    }
    static std::vector<trace_record> of(const std::vector<uint8_t>& st) {
        std::vector<trace_record> r(st.size());
        for (size_t i = 0; i < st.size(); ++i) r[i].sample_status = st[i];
        return r;
    }
};

TEST_F(ppc403_rules, SerialValueForTheLinkRegister) {
    s403_builder b;
    b.step(2), b.serial(0x1100, 1), b.step(2), b.step(2), b.step(3), b.step(2);
    std::vector<int32_t> errors;
    EXPECT_EQ(executed(b.records(), 0x1000, &errors),
              (std::vector<uint32_t>{0x1000, 0x1004, 0x1008, 0x100C, 0x1100}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ppc403_rules, BrokenSerialValuesAndBadStatuses) {
    struct row {
        const char* what;
        uint32_t start;
        std::vector<uint8_t> status;
        std::vector<uint32_t> executed;
        std::vector<int32_t> errors;
        uint32_t error_count;
    };
    const std::vector<row> rows = {
        // mtlr at record 1 whose value does not start (record 3 lacks the
        // valid bit): LR stays unknown and the blr at record 3 goes to -1,
        // where no code can be read (record 4).
        {"value does not start", 0x1000, {0x20, 0x28, 0x20, 0x30, 0x20}, {0x1000, 0x1004, 0x1008, 0x100C, 0xFFFFFFFFu},
         {1, 4}, 2},
        // A value that starts (records 1 and 3) and is cut off by the end of
        // the recorded range: the call returns no error and keeps the record
        // as its next, to decode it again when more data is there.
        {"value cut off by the end", 0x1000, {0x20, 0x28, 0x20, 0x38, 0x20}, {0x1000, 0x1004}, {1}, 0},
        // A taken status on a plain instruction: one error, on at the next.
        {"taken status on a plain instruction", 0x1010, {0x30, 0x20}, {0x1010, 0x1014}, {0}, 1},
        // Statuses 5 and 7 count an error without a mark.
        {"statuses 5 and 7", 0x1010, {0x20, 0x50, 0x70, 0x20}, {0x1010, 0x1014}, {}, 2},
    };
    for (const row& t : rows) {
        SCOPED_TRACE(t.what);
        f.error_count = 0;
        std::vector<int32_t> errors;
        EXPECT_EQ(executed(of(t.status), t.start, &errors), t.executed);
        EXPECT_EQ(errors, t.errors);
        EXPECT_EQ(f.error_count, t.error_count);
        ++raw.source.load_counter;
    }
}

// Without a start address the decoder synchronises on a serial value that
// follows a quiet channel (it becomes LR and CTR) and the next taken
// branch status goes there.
TEST_F(ppc403_rules, SynchronisesOnASerialValueAndATakenBranch) {
    s403_builder b;
    b.serial(0x1010, 0);
    for (int i = 0; i < 12; ++i) b.step(0);
    b.step(3), b.step(2), b.step(2);
    std::vector<int32_t> errors;
    EXPECT_EQ(executed(b.records(), 0xFFFFFFFFu, &errors), (std::vector<uint32_t>{0x1010, 0x1014}));
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace ksx::test
