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
