// The ONCHIP flow filter: branch messages built from a real program's
// execution (cross compiler, qemu-ppc) decode into the runs the program
// executed between them; an unreachable message is a flow error followed
// by a new start; loops and the 257-instruction walk limit.
#include <gtest/gtest.h>

#include "flow/default_flow.h"
#include "flow/onchip_flow.h"
#include "traced_program.h"

namespace ksx::test {
namespace {

constexpr uint32_t cls = code_target_class;

struct onchip_flow : core_test {
    flow_memory mem;
    flow_layer f;
    flow_vector_source raw;
    trace_source* s = nullptr;
    void SetUp() override {
        core_test::SetUp();
        flow_layer_init(f);
        f.services = mem.services();
        raw.init();
        flow_set_parent(f, fd_onchip, &raw.source);
        s = f.cells[fd_onchip];
    }
    static trace_record message(uint32_t to) {
        trace_record r;
        r.second = {to, cls};
        return r;
    }
    void load(std::vector<trace_record> r) {
        raw.set(std::move(r));
        ASSERT_NE(trace_source_state(*s, nullptr), tss_not_readable);
    }
    struct run {
        uint32_t start, bytes;
        bool operator==(const run&) const = default;
    };
    std::vector<run> runs(std::vector<int32_t>* errors = nullptr) {
        std::vector<run> out;
        trace_record r;
        for (int32_t n = 0; n <= raw.last; ++n) {
            EXPECT_EQ(trace_source_read(*s, n, r, frf_decode), 0);
            if (r.cycle & fcy_executed) {
                EXPECT_EQ(r.cycle & 0x1110000u, 0x1110000u);
                EXPECT_EQ(r.second.offset, r.program.offset);
                out.push_back({r.program.offset, r.instruction_bytes});
            }
            if (errors && (s->flow && flow_decoded_entry(*s, n)->flow & fw_flow_error)) errors->push_back(n);
        }
        return out;
    }
};

void PrintTo(const onchip_flow::run& r, std::ostream* os) { *os << std::hex << r.start << "+" << std::dec << r.bytes; }

TEST_F(onchip_flow, RunsOfACompiledProgramBetweenItsBranchMessages) {
    const traced_program p = trace_program();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    p.place(mem);
    std::vector<trace_record> messages{message(p.pcs[0])};
    std::vector<run> expected;
    size_t from = 0;
    for (size_t i = 0; i + 1 < p.pcs.size(); ++i) {
        // A taken change of flow, also one to the next address (the
        // jump table's bctr, the bcl that reads the program counter).
        const uint32_t w = p.word(p.pcs[i]);
        const bool taken = p.pcs[i + 1] != p.pcs[i] + 4 || insn_is_indirect(w) || (insn_is_direct(w) && insn_always(w));
        if (taken) {
            expected.push_back({p.pcs[from], uint32_t(4 * (i - from + 1))});
            messages.push_back(message(p.pcs[i + 1]));
            from = i + 1;
        }
    }
    ASSERT_GT(expected.size(), 30u);
    load(messages);
    std::vector<int32_t> errors;
    EXPECT_EQ(runs(&errors), expected);
    EXPECT_TRUE(errors.empty());
    // The executed instructions the runs add up to are the program's, up to
    // its last branch.
    uint32_t total = 0;
    for (const run& r : expected) total += r.bytes / 4;
    EXPECT_EQ(total, uint32_t(from));
}

// A message into the middle of straight code that no branch reaches: a
// flow error at that message, and the next message starts anew.
TEST_F(onchip_flow, UnreachableMessageIsAFlowErrorAndDecodingRestarts) {
    // 0x1000: 300 plain instructions, a blr; 0x2000: b 0x1000.
    for (uint32_t a = 0x1000; a < 0x1000 + 4 * 300; a += 4) mem.put_words(a, {0x38600001});
    mem.put_words(0x1000 + 4 * 300, {0x4E800020});
    mem.put_words(0x2000, {0x4BFFF000});
    for (uint32_t a = 0x2004; a < 0x2080; a += 4) mem.put_words(a, {0x60000000});
    // Start at 0x2000; its b goes to 0x1000 (run 4 bytes); then a message
    // to 0x1200 that the straight code never branches to; then 0x2000 again
    // (after the blr), which resynchronises; then 0x1000.
    load({message(0x2000), message(0x1000), message(0x1200), message(0x2000), message(0x1000)});
    std::vector<int32_t> errors;
    EXPECT_EQ(runs(&errors), (std::vector<run>{{0x2000, 4}, {0x2000, 4}}));
    EXPECT_EQ(errors, std::vector<int32_t>{2});
    EXPECT_EQ(f.error_count, 1u);
}

TEST_F(onchip_flow, WalkLimitAndLoops) {
    struct row {
        uint32_t plain;   // plain instructions before the final branch
        bool error;       // the run is too long
    };
    for (const row& t : {row{256, false}, row{257, true}}) {
        SCOPED_TRACE(t.plain);
        mem.bytes.clear();
        // 0x1000: `plain` plain instructions, then b 0x8000.
        for (uint32_t i = 0; i < t.plain; ++i) mem.put_words(0x1000 + 4 * i, {0x38600001});
        const uint32_t at = 0x1000 + 4 * t.plain;
        mem.put_words(at, {0x48000000u | ((0x8000 - at) & 0x03FFFFFC)});
        for (uint32_t a = at + 4; a % 128; a += 4) mem.put_words(a, {0x60000000});
        flow_layer_init(f);
        f.services = mem.services();
        flow_set_parent(f, fd_onchip, &raw.source);
        s = f.cells[fd_onchip];
        load({message(0x1000), message(0x8000)});
        std::vector<int32_t> errors;
        const std::vector<run> got = runs(&errors);
        if (t.error) {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(errors, std::vector<int32_t>{1});
        } else {
            EXPECT_EQ(got, (std::vector<run>{{0x1000, 4 * 257}}));
        }
    }
    // A loop that branches back to its start before the message address is
    // met ends the walk there and is attributed once.
    mem.bytes.clear();
    mem.put_words(0x3000, {0x38600001, 0x38600002, 0x4BFFFFF8});  // li; li; b 0x3000
    for (uint32_t a = 0x300C; a < 0x3080; a += 4) mem.put_words(a, {0x60000000});
    flow_layer_init(f);
    f.services = mem.services();
    flow_set_parent(f, fd_onchip, &raw.source);
    s = f.cells[fd_onchip];
    load({message(0x3000), message(0x5000)});
    EXPECT_EQ(runs(), (std::vector<run>{{0x3000, 12}}));
}

// Without bit 0 in the read flags the record is the parent's.
TEST_F(onchip_flow, ReadWithoutDecodeIsTheParentsRecord) {
    mem.put_words(0x1000, {0x48001000});
    load({message(0x1000), message(0x2000)});
    trace_record r;
    EXPECT_EQ(trace_source_read(*s, 0, r, 0), 0);
    EXPECT_EQ(r.cycle, 0u);
    EXPECT_EQ(s->flow->block(0).slot, nullptr);
}

}  // namespace
}  // namespace ksx::test
