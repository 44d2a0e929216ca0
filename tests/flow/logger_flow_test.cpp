// The LOGGER flow filter: runs walked through the code from program-fetch
// records, and on PPC4xx cores runs counted between fetch addresses, over a
// raw source of scripted LOGGER records and code in a byte map.
#include <gtest/gtest.h>

#include "flow/logger_flow.h"
#include "flow_fixture.h"

namespace ksx::test {
namespace {

trace_record fetch(uint32_t address, uint32_t next_run = 0, uint8_t cycle_type = 0) {
    trace_record r;
    r.status = trs_valid;
    r.cycle = tcy_flow;
    r.address = {address, trace_class_program};
    r.sub_kind = cycle_type;
    for (int i = 0; i < 4; ++i) r.data[i] = uint8_t(next_run >> (24 - 8 * i));
    return r;
}

trace_record data_write(uint32_t address) {
    trace_record r;
    r.status = trs_valid;
    r.cycle = tcy_data;
    r.address = {address, trace_class_data};
    return r;
}

struct logger_flow : core_test {
    flow_memory mem;
    flow_layer f;
    flow_vector_source raw;
    trace_source* s = nullptr;
    void SetUp() override {
        core_test::SetUp();
        flow_layer_init(f);
        f.services = mem.services();
        ASSERT_TRUE(code_pool_make(f.pool, false));
        raw.init();
        flow_set_parent(f, fd_logger, &raw.source);
        s = f.cells[fd_logger];
        s->read_record = logger_flow_read;
    }
    // Code is read in lines of 128 bytes: the rest of the line holds nops.
    void code(uint32_t at, std::initializer_list<uint32_t> words) {
        const uint32_t line = at & ~(code_line_bytes - 1);
        for (uint32_t a = line; a < line + code_line_bytes; a += 4) mem.put_words(a, {0x60000000});
        mem.put_words(at, words);
    }
    trace_record read(int32_t n, int* result = nullptr) {
        EXPECT_NE(trace_source_state(*s, nullptr), tss_not_readable);
        trace_record r;
        const int x = trace_source_read(*s, n, r, frf_decode);
        if (result) *result = x;
        return r;
    }
};

TEST_F(logger_flow, RunsEndAtTheFirstChangeOfFlow) {
    // Three additions and a branch at 0x2000; nothing readable at 0x3000.
    code(0x2000, {0x38600001, 0x38630001, 0x38630001, 0x48000FF4});
    raw.set({data_write(0x100), fetch(0x2000), fetch(0x3000), data_write(0x104)});
    const trace_record run = read(1);
    EXPECT_EQ(run.instruction_bytes, 16);
    EXPECT_EQ(run.branch.offset, 0x2000u);
    EXPECT_EQ(run.flow_byte & 0x80, 0x80);
    EXPECT_EQ(run.cycle & 0x110000, 0x110000u);
    // Unreadable code: flow lost, counted; other records pass unchanged.
    const trace_record lost = read(2);
    EXPECT_EQ(lost.flow_byte & 0x20, 0x20);
    EXPECT_EQ(lost.instruction_bytes, 0);
    EXPECT_EQ(read(0).instruction_bytes, 0);
    EXPECT_EQ(read(3).address.offset, 0x104u);
}

TEST_F(logger_flow, CodeHiddenByARunningTargetIsRetriedNotLost) {
    mem.core = fcb_target_running;
    raw.set({fetch(0x3000)});
    int result = 0;
    const trace_record r = read(0, &result);
    EXPECT_NE(result, 0);
    EXPECT_EQ(r.flow_byte & 0x20, 0);
    // Once the code can be read the same record decodes.
    mem.core = 0;
    code(0x3000, {0x4E800020});  // blr
    EXPECT_EQ(read(0, &result).instruction_bytes, 4);
    EXPECT_EQ(result, 0);
}

TEST_F(logger_flow, Ppc4xxRunsBetweenFetchAddresses) {
    mem.core = fcb_ppc4xx;
    raw.set({
        fetch(0x1000, 0x2100),        // synchronises: the next run starts at 0x2100
        fetch(0x2110, 0x3000),        // 4 instructions before it and itself
        fetch(0x3000 + 1024, 0x5000), // 256 instructions on: flow lost
        fetch(0x5000, 0x4000),        // resynchronises
        fetch(0x4000, 0x4100, 2),     // an exception at the run's start: no run
        fetch(0x4108, 0x4200, 2),     // an exception after two instructions
    });
    EXPECT_EQ(read(0).instruction_bytes, 0);
    const trace_record two = read(1);
    EXPECT_EQ(two.instruction_bytes, 20);
    EXPECT_EQ(two.branch.offset, 0x2100u);
    EXPECT_EQ(read(2).flow_byte & 0x20, 0x20);
    EXPECT_EQ(read(3).instruction_bytes, 0);
    const trace_record exception = read(4);
    EXPECT_EQ(exception.flow_byte & 0x88, 0x08);
    EXPECT_EQ(exception.cycle & 0x30000, 0x30000u);
    const trace_record later = read(5);
    EXPECT_EQ(later.flow_byte & 0x88, 0x88);
    EXPECT_EQ(later.instruction_bytes, 8);
}

}  // namespace
}  // namespace ksx::test
