// The PowerPC 405 trace-status decoder: execution slots and serial values
// built from a real program's execution (cross compiler, qemu-ppc with its
// register log) decode back into the executed addresses, with an exception
// and the return after rfi; synchronisation messages; and the data-trace
// instrumentation routines turned into data accesses.
#include <gtest/gtest.h>

#include "flow/decode/data_trace.h"
#include "flow/decode/decode_common.h"
#include "flow/default_flow.h"
#include "traced_program.h"

namespace ksx::test {
namespace {

constexpr uint32_t cls = code_target_class;

// Records: bits 4-5 the first slot, 6-7 the second, 0-3 the serial nibble.
struct s405_builder {
    std::vector<uint8_t> status;
    std::vector<uint32_t> expected;
    int32_t free = 0;
    size_t next = 0;  // the next record of an execution status
    void put(size_t at, uint8_t bits) {
        if (at >= status.size()) status.resize(at + 1, 0);
        status[at] = uint8_t(status[at] | bits);
    }
    // A 30-bit value (address / 4) from record `from` on, every second record.
    void serial(uint32_t address, int32_t from, int groups = 10) {
        int32_t at = std::max(free, from);
        const uint32_t v = address >> 2;
        for (int g = 0; g < groups; ++g, at += 2) put(size_t(at), uint8_t(8 | ((v >> (3 * (groups - 1 - g))) & 7)));
        free = at;
    }
    void control(int32_t at, uint8_t c) {
        put(size_t(at), c);
        free = at + 2;
    }
    int32_t step(uint8_t slot1) {
        put(next, uint8_t(slot1 << 4));
        return int32_t(next++);
    }
    void run(const traced_program& p, size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const uint32_t pc = p.pcs[i], w = p.word(pc);
            const uint32_t nx = i + 1 < p.pcs.size() ? p.pcs[i + 1] : pc + 4;
            const bool taken = nx != pc + 4 || insn_is_indirect(w) || (insn_is_direct(w) && insn_always(w));
            const int32_t r = step(taken ? 3 : 2);
            expected.push_back(pc);
            if (i + 1 < p.pcs.size() && insn_is_mtlr(w)) serial(p.lr[i + 1], r);
            if (i + 1 < p.pcs.size() && insn_is_mtctr(w)) serial(p.ctr[i + 1], r);
        }
    }
    std::vector<trace_record> records() {
        status.resize(std::max(status.size(), next) + 24, 0);
        std::vector<trace_record> out(status.size());
        for (size_t i = 0; i < status.size(); ++i) out[i].sample_status = status[i];
        return out;
    }
};

struct ppc405 : core_test {
    flow_memory mem;
    flow_layer f;
    flow_vector_source raw;
    trace_source* s = nullptr;
    void SetUp() override {
        core_test::SetUp();
        flow_layer_init(f);
        mem.core = fcb_ppc4xx | fcb_ppc405;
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
            if (t.cycle & fcy_executed) out.push_back(t.program.offset);
            if (errors && (t.cycle & fcy_flow_error)) errors->push_back(n);
        }
        return out;
    }
    const flow_entry& entry(int32_t n) { return *flow_decoded_entry(*s, n); }
};

TEST_F(ppc405, ProgramFlowOfACompiledProgramWithAnExceptionAndItsReturn) {
    const traced_program p = trace_program();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    p.place(mem);
    mem.put_words(0x500, {0x60000000, 0x38600005, 0x4C000064});
    for (uint32_t a = 0x50C; a < 0x580; a += 4) mem.put_words(a, {0x60000000});
    s405_builder b;
    b.run(p, 0, 90);
    // The exception's address and, after rfi, the return address come over
    // the serial channel with a new-address status.
    int32_t r = b.step(1);
    b.serial(0x500, r & ~1);
    const int32_t exception_record = r;
    b.step(2), b.step(2), b.step(2);
    b.expected.insert(b.expected.end(), {0x500, 0x504, 0x508});
    r = b.step(1);
    b.serial(p.pcs[90], r & ~1);
    const int32_t return_record = r;
    b.run(p, 90, p.pcs.size());
    std::vector<int32_t> errors;
    EXPECT_EQ(first_difference(executed(b.records(), p.pcs[0], &errors), b.expected), "");
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(entry(exception_record).flow & fw_exception);
    EXPECT_EQ(entry(exception_record + 1).program_class, 0x11000000u);
    EXPECT_FALSE(entry(return_record).flow & fw_exception);
    EXPECT_EQ(entry(return_record + 1).program_class, 0x11080000u);
}

struct ppc405_rules : ppc405 {
    void SetUp() override {
        ppc405::SetUp();
        for (uint32_t a = 0x1000; a < 0x1200; a += 4) mem.put_words(a, {0x60000000});
    }
};

// Without a start address nothing decodes until a synchronisation message
// whose check against the code succeeds; decoding then resumes at the
// message's point. A message pointing before record 0 is ignored.
TEST_F(ppc405_rules, SynchronisationMessages) {
    s405_builder b;
    for (int i = 0; i < 40; ++i) b.step(2);
    // Message at record 30: offset 9 (point 30 - 8 = 22, first slot).
    b.control(30, 5);
    b.serial(9 << 2, 32, 3);
    b.serial(0x1100, b.free);
    b.control(b.free, 6);
    b.serial(0x2000, b.free);
    b.control(b.free, 7);
    b.serial(0x3000, b.free);
    std::vector<int32_t> errors;
    const std::vector<uint32_t> got = executed(b.records(), 0xFFFFFFFFu, &errors);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 0x1100u);
    EXPECT_EQ(got.size(), size_t(40 - 22));
    EXPECT_EQ(entry(22).program, 0x1100u);
    EXPECT_EQ(entry(21).flow, 0u);
    EXPECT_TRUE(errors.empty());
    // The same message with an offset reaching before record 0.
    s405_builder far;
    for (int i = 0; i < 40; ++i) far.step(2);
    far.control(30, 5);
    far.serial(100 << 2, 32, 3);
    far.serial(0x1100, far.free);
    far.control(far.free, 6);
    far.serial(0x2000, far.free);
    far.control(far.free, 7);
    far.serial(0x3000, far.free);
    ++raw.source.load_counter;
    EXPECT_TRUE(executed(far.records(), 0xFFFFFFFFu).empty());
}

// The 8-bit write routine with digit 2 followed by the address routine with
// digit 1, moving 0x12345678 and 0x4000: an 8-bit write of 0x7A at 0x4001
// on the address routine's record.
TEST_F(ppc405_rules, DataTraceRoutinesBecomeADataAccess) {
    mem.core |= fcb_datatrace;
    f.services = mem.services();
    mem.put_words(0x2000, {0x7C6803A6, 0x4E800020});  // mtlr r3; blr
    mem.put_words(0x2100, {0x7C6803A6, 0x4E800020});
    for (uint32_t a = 0x2008; a < 0x2080; a += 4) mem.put_words(a, {0x60000000});
    for (uint32_t a = 0x2108; a < 0x2180; a += 4) mem.put_words(a, {0x60000000});
    mem.symbols[0x2000] = "KSX_DataTrace_Write8_D2";
    mem.symbols[0x2100] = "KSX_DataTrace_Address_A1";
    s405_builder b;
    int32_t r = b.step(2);       // mtlr at 0x2000: the datum
    b.serial(0x12345678, r);
    b.step(3);                   // blr -> 0x12345678 | 2: not followed further
    const std::vector<trace_record> first = b.records();
    raw.set(first);
    ASSERT_NE(trace_source_state(*s, nullptr), tss_not_readable);
    // Decode the pair as two runs: the datum routine, then from 0x2100.
    f.flow_start = {0x2000, cls};
    trace_record t;
    trace_source_read(*s, 0, t, frf_decode);
    EXPECT_EQ(entry(0).flow & fw_data_access, 0u);
    // The whole sequence in one trace: the datum routine's blr returns to a
    // bl of the address routine placed at the datum's return address.
    for (uint32_t a = 0x12345600; a < 0x12345680; a += 4) mem.put_words(a, {0x60000000});
    mem.put_words(0x12345678, {0x48002102});  // ba 0x2100
    s405_builder c;
    r = c.step(2);
    c.serial(0x12345678, r);
    c.step(3);                   // blr to 0x1234567A (LR carries the digit)
    c.step(3);                   // ba 0x2100
    r = c.step(2);               // mtlr at 0x2100: the address
    c.serial(0x4000, r);
    ++raw.source.load_counter;
    executed(c.records(), 0x2000);
    const flow_entry& e = entry(r);
    EXPECT_EQ(e.flow & (fw_data_access | fw_data_address | fw_data_write),
              fw_data_access | fw_data_address | fw_data_write);
    EXPECT_EQ(e.size_code, 1);
    EXPECT_EQ(e.data_value, 0x7Au);
    EXPECT_EQ(e.data_address, 0x4001u);
    EXPECT_EQ(e.data_class, data_trace_access_class);
    // The record as the flow source shows it: an 8-bit write.
    trace_source_read(*s, r, t, frf_decode);
    EXPECT_TRUE(t.cycle & fcy_write);
    EXPECT_EQ(t.address.offset, 0x4001u);
    EXPECT_EQ(t.lanes, 0x8u);
    // With the option off the moves are plain link-register moves.
    mem.core &= ~fcb_datatrace;
    flow_layer_init(f);
    f.services = mem.services();
    flow_set_parent(f, fd_trace, &raw.source);
    s = f.cells[fd_trace];
    ++raw.source.load_counter;
    executed(c.records(), 0x2000);
    EXPECT_EQ(entry(r).flow & fw_data_access, 0u);
}

// An address routine without a data routine before it adds nothing.
TEST_F(ppc405_rules, AddressRoutineAloneAddsNothing) {
    mem.core |= fcb_datatrace;
    f.services = mem.services();
    flow_entry e;
    uint8_t pending = 0;
    uint32_t lr = 0x4000;
    mem.symbols[0x2100] = "KSX_DataTrace_Address_A1";
    data_trace_step(f, 0x2100, 0x99, lr, e, pending);
    EXPECT_EQ(e.flow, 0u);
    EXPECT_EQ(pending, 0);
    // A read of 16 bits: the datum cut to 16 bits.
    mem.symbols[0x2000] = "KSX_DataTrace_Read16_D3";
    lr = 0xABCD1230;
    data_trace_step(f, 0x2000, 0, lr, e, pending);
    EXPECT_EQ(pending, 0x02);
    EXPECT_EQ(lr, 0xABCD1233u);
    uint32_t address = 0x8000;
    data_trace_step(f, 0x2100, lr, address, e, pending);
    EXPECT_EQ(e.flow, fw_data_access | fw_data_address);
    EXPECT_EQ(e.data_value, 0x1233u);
    EXPECT_EQ(e.data_address, 0x8001u);
    EXPECT_EQ(pending, 0);
}

}  // namespace
}  // namespace ksx::test
