// The energy analysis: the table filled in chunks, the interpolation
// between the records that carry a value, RESet and a new recording.
#include <gtest/gtest.h>

#include "traceview/profile/eta.h"
#include "traceview/tlist_source_fixture.h"

namespace ksx::test {
namespace {

constexpr int64_t us = 12'800;  // ticks of one microsecond

// The record's power in microwatts is its address word; 0xFFFFFFFF: none.
int64_t power(const trace_record& r, const std::vector<trace_list_item>&) {
    return r.address.offset == 0xFFFFFFFFu ? -1 : int64_t(r.address.offset);
}

struct eta_test : ::testing::Test {
    vector_source v;
    void SetUp() override {
        eta_reset_state();
        eta().record_value = power;
        eta().items.resize(1);
        eta().source = &v.source;
    }
    void TearDown() override {
        eta().record_value = nullptr;
        eta_reset_state();
    }
    void add(int64_t time, uint32_t microwatts) {
        trace_record r;
        r.status = trs_valid;
        r.time = time;
        r.address.offset = microwatts;
        v.add(r);
    }
    int64_t at(int64_t time) {
        int64_t e = 0;
        return eta_energy_at_time(time, &e) == 0 ? e : -1;
    }
};

TEST_F(eta_test, IntegratesTheValueOverTheRecordTimes) {
    for (int i = 0; i < 5; ++i) add(i * us, 1000);
    // Each record's value counts for the interval that ends at its own time
    // stamp: 1 nJ per microsecond after the first record.
    EXPECT_EQ(at(2 * us), 1000);  // exactly at a record: that record's energy
    EXPECT_EQ(at(2 * us + us / 2), 1500);
    EXPECT_EQ(at(0), 0);
    EXPECT_EQ(at(4 * us), 3000);  // the last record: its own energy
    EXPECT_EQ(at(5 * us), -1);  // no record after the time
}

TEST_F(eta_test, RecordsWithoutValueAreSkipped) {
    add(0, 500);
    add(1 * us, 500);
    add(2 * us, 0xFFFFFFFFu);
    add(4 * us, 2000);
    add(5 * us, 2000);
    // Record 3 holds the energy up to record 1 (500 pJ); record 4 adds the
    // 3 us since record 1 at 2000 uW.
    EXPECT_EQ(at(1 * us), 0);
    EXPECT_EQ(at(2 * us), 166);  // a third of the way from record 1 (0) to record 3 (500)
    EXPECT_EQ(at(4 * us), 500);
    EXPECT_EQ(at(4 * us + us / 2), 500 + 3000);
}

TEST_F(eta_test, ResetAndANewRecording) {
    for (int i = 0; i < 5; ++i) add(i * us, 1000);
    EXPECT_EQ(at(3 * us), 2000);
    eta_state& e = eta();
    e.items.clear();
    EXPECT_EQ(at(3 * us), -1);  // nothing selected
    e.items.resize(1);
    // A new recording (the source's stamp moves) is filled from the start.
    for (trace_record& r : v.records) r.address.offset = 4000;
    ++v.source.load_counter;
    EXPECT_EQ(at(3 * us), 8000);
}

TEST_F(eta_test, ChunksRelativeToTheFirstRecord) {
    // More than one chunk of 4,096 records, numbered from -100.
    for (int i = 0; i < 5000; ++i) add(i * us, 10);
    v.renumber(-100);
    EXPECT_EQ(at(4500 * us), 10 * 4499);
    EXPECT_EQ(eta().filled, size_t(5000));
    EXPECT_EQ(at(10 * us), 90);
    // Two records at one time give no energy between them.
    vector_source same;
    trace_record r;
    r.time = 7 * us;
    r.address.offset = 5;
    same.add(r);
    same.add(r);
    eta().source = &same.source;
    EXPECT_EQ(at(7 * us), -1);
}

}  // namespace
}  // namespace ksx::test
