// Signal measurement: a clock gives equal low and high times, its period,
// a 50:50 duty cycle, one-bit intervals only and the decoded bit pattern in
// both byte orders; a constant signal is all lead time; a serial pattern
// re-bases its bit classes when the first single bit arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "teval_fixture.h"
#include "traceview/statistic/tstat_measure.h"

namespace ksx::test {
namespace {

struct tmeas_test : ::testing::Test {
    fake_source fs;
    tmeas_state m;
    void SetUp() override {
        m.channel.size = 0;
        std::snprintf(m.channel.name, sizeof m.channel.name, "P0");
        m.channel.evaluate = [](const column_context&, const trace_record& r, const trace_list_item&) {
            return uint64_t(r.data[0] & 1);
        };
    }
    void level(int v, int64_t time) {
        fs.add(0x100, 0, time);
        fs.records.back().data[0] = uint8_t(v);
    }
    void measure() {
        tmeas_reset(fs.src, m, true);
        ASSERT_EQ(tmeas_run(fs.src, m), 1);
    }
};

TEST_F(tmeas_test, AClockHasEqualHalvesAPeriodAndOneBitCells) {
    for (int i = 0; i <= 10; ++i) level(i & 1, i * 100);
    measure();
    EXPECT_EQ(m.records, 11);
    EXPECT_EQ(m.lead, 100);
    EXPECT_EQ(m.tail, 0);
    EXPECT_EQ(m.total, 1000);
    EXPECT_EQ(m.low.count, 4);
    EXPECT_EQ(m.high.count, 5);
    EXPECT_EQ(m.low.min, 100);
    EXPECT_EQ(m.high.max, 100);
    EXPECT_EQ(m.period.count, 4);
    EXPECT_EQ(m.period.sum, 800);
    EXPECT_EQ(m.class_count[0], 9);
    EXPECT_EQ(m.class_count[1] + m.class_count[2], 0);
    EXPECT_EQ(m.bit_time, 100) << "the half period";
    EXPECT_EQ(m.total_bits, 10);
    ASSERT_EQ(m.decoded, 10);
    const std::vector<std::string> l = tmeas_lines(m, false);
    ASSERT_EQ(l.size(), 5u + 9u);
    EXPECT_NE(l[4].find("P0|avr"), std::string::npos) << l[4];
    EXPECT_NE(l[9].find("|  50:50"), std::string::npos) << l[9];
    EXPECT_NE(l[8].find("  64.0MHz"), std::string::npos) << l[8];
    EXPECT_EQ(l[11], "        bits|01010101 01");
    EXPECT_EQ(l[12], "   LSB first|AA 02 ");
    EXPECT_EQ(l[13], "   MSB first|01 55 ");
}

TEST_F(tmeas_test, AConstantSignalIsAllLeadTime) {
    for (int i = 0; i < 5; ++i) level(1, i * 100);
    measure();
    EXPECT_EQ(m.lead, 400);
    EXPECT_EQ(m.total, 400);
    EXPECT_EQ(m.low.count + m.high.count + m.period.count, 0);
    EXPECT_FALSE(trace_time_valid(m.bit_time));
    EXPECT_EQ(m.decoded, 0);
    const std::vector<std::string> l = tmeas_lines(m, false);
    EXPECT_EQ(l[5].find_first_not_of(" |", 12), std::string::npos) << l[5];
}

TEST_F(tmeas_test, DamagedTimeStampsMeasureWithoutOverflow) {
    // Time stamps a damaged recording may hold: the sums wrap, nothing
    // overflows and the decoding stays within its 256 cells.
    const int64_t times[] = {INT64_MIN + 1, INT64_MAX, 0, INT64_MAX - 1, INT64_MIN + 5, 7};
    for (int i = 0; i < 6; ++i) level(i & 1, times[i]);
    measure();
    EXPECT_EQ(m.records, 6);
    EXPECT_EQ(m.low.count + m.high.count, 4);
    EXPECT_LE(m.decoded, tmeas_bits_max);
    EXPECT_EQ(tmeas_lines(m, false).size(), 14u);
}

TEST_F(tmeas_test, TheFirstSingleBitReBasesTheClasses) {
    // Idle high, then runs of 3, 1, 2 and 1 bit cells of 100 and a low
    // tail of two cells.
    level(1, 0);
    level(0, 100);
    level(1, 400);
    level(0, 500);
    level(1, 700);
    level(0, 800);
    level(0, 1000);
    measure();
    EXPECT_EQ(m.shortest, 100);
    // 300 went to the three-bit class when 100 arrived; 200 is two bits.
    EXPECT_EQ(m.class_count[0], 2);
    EXPECT_EQ(m.class_count[1], 1);
    EXPECT_EQ(m.class_count[2], 1);
    EXPECT_EQ(m.bit_time, 100) << "the average cell time";
    ASSERT_EQ(m.decoded, 10);
    const std::vector<std::string> l = tmeas_lines(m, false);
    EXPECT_EQ(l[11], "        bits|10001001 00");
    EXPECT_EQ(tmeas_duty(100, 300), "  25:75        ");
}

}  // namespace
}  // namespace ksx::test

// The cycle statistic's per-instruction callback: positions at or before
// the last counted one are not counted again, an entry without bytes is an
// interrupt, a taken branch is a jump, and loads and stores add their
// cycles and bytes on the flow side.
#include "traceview/eval/tchart_buffer.h"
#include "traceview/statistic/tstat_cycle.h"

namespace ksx::test {
namespace {

trace_sub_entry instruction(uint32_t address, uint32_t word, int64_t position, uint8_t* bytes) {
    trace_sub_entry e;
    e.address = address;
    e.size = 4;
    e.position = position;
    bytes[0] = uint8_t(word >> 24);
    bytes[1] = uint8_t(word >> 16);
    bytes[2] = uint8_t(word >> 8);
    bytes[3] = uint8_t(word);
    e.bytes = bytes;
    return e;
}

TEST(tcyc_instruction, CountsEachPositionOnceWithItsAccessesAndJumps) {
    tcyc_state c;
    uint8_t b[5][4];
    trace_sub_entry interrupt;
    interrupt.position = 0x10000;
    EXPECT_EQ(tcyc_instruction(&c, interrupt), 1);
    EXPECT_EQ(tcyc_instruction(&c, instruction(0x1000, 0x90600100, 0x20000, b[0])), 1);  // stw r3,0x100(0)
    EXPECT_EQ(tcyc_instruction(&c, instruction(0x1000, 0x90600100, 0x20000, b[1])), 1);  // the same position again
    EXPECT_EQ(tcyc_instruction(&c, instruction(0x1004, 0xB8610008, 0x30000, b[2])), 1);  // lmw r3,8(r1): 29 words
    EXPECT_EQ(tcyc_instruction(&c, instruction(0x1008, 0x48000100, 0x40000, b[3])), 1);  // b +0x100
    EXPECT_EQ(tcyc_instruction(&c, instruction(0x1108, 0x60000000, 0x50000, b[4])), 1);  // the target
    EXPECT_EQ(c.interrupts, 1);
    EXPECT_EQ(c.executed.cycles, 4);
    EXPECT_EQ(c.executed.bytes, 16);
    EXPECT_EQ(c.flow_write.cycles, 1);
    EXPECT_EQ(c.flow_write.bytes, 4);
    EXPECT_EQ(c.flow_read.bytes, 29 * 4);
    EXPECT_EQ(c.flow_read.cycles, 29);
    EXPECT_EQ(c.jumps, 1);
    EXPECT_EQ(c.flow_cycles, 4 + 1 + 29);
}

}  // namespace
}  // namespace ksx::test
