// The bus trace and the port history of the simulated target read back as
// trace records: lanes, wrapping and stopping rings, the link from bus
// records to the port state of their time, and the snapshots of port
// recording switches.
#include <gtest/gtest.h>

#include "simrec/sim_rings.h"
#include "simul/simul_bus.h"
#include "simul/simul_ports.h"
#include "simul_fixture.h"

namespace ksx::test {
namespace {

struct lane_case {
    uint32_t kind, width, address, data;
    bool big_endian;
    uint8_t bytes[8];
    uint8_t used;
};

TEST(SimBusLanes, EveryAccessKindOnItsLanes) {
    const lane_case cases[] = {
        // A byte goes to lanes 0-3; the lane of its address holds it.
        {1, 1, 0x1003, 0xAB, true, {0xAB, 0xAB, 0xAB, 0xAB}, 0x01},
        {1, 2, 0x1003, 0xAB, true, {0xAB, 0xAB, 0xAB, 0xAB}, 0x02},
        {1, 4, 0x1002, 0xAB, true, {0xAB, 0xAB, 0xAB, 0xAB}, 0x04},
        // Halfwords twice, from lane 0 or 1, in the target's byte order.
        {2, 2, 0x1002, 0x1234, true, {0x12, 0x34, 0x12, 0x34}, 0x03},
        {2, 4, 0x1002, 0x1234, true, {0x12, 0x34, 0x12, 0x34}, 0x0C},
        {2, 4, 0x1001, 0x1234, true, {0, 0x12, 0x34, 0x12, 0x34}, 0x06},
        {2, 4, 0x1000, 0x1234, false, {0x34, 0x12, 0x34, 0x12}, 0x03},
        // Three bytes from the lane of the address.
        {3, 4, 0x1001, 0xABCDEF, true, {0, 0xAB, 0xCD, 0xEF}, 0x0E},
        {3, 8, 0x1005, 0xABCDEF, false, {0, 0xEF, 0xCD, 0xAB}, 0xE0},
        // Words in lanes 0-3.
        {4, 4, 0x1000, 0x11223344, true, {0x11, 0x22, 0x33, 0x44}, 0x0F},
        {4, 8, 0x1004, 0x11223344, false, {0x44, 0x33, 0x22, 0x11}, 0x0F},
        // An unknown kind holds nothing.
        {0, 4, 0x1000, 0x11223344, true, {}, 0x00},
    };
    for (const lane_case& c : cases) {
        const sim_bus_lanes l = sim_bus_lanes_of(c.kind, c.width, c.address, c.data, c.big_endian);
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " width " << c.width << " at " << std::hex
                                        << c.address);
        EXPECT_EQ(l.used, c.used);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(l.bytes[i], c.bytes[i]) << "lane " << i;
    }
}

// Times of the tests in microseconds (a core access takes less).
constexpr uint64_t us = 1000000;

struct sim_rings_test : simul_test {
    uint64_t access_time = 0;  // ps a timed access takes
    void SetUp() override {
        simul_test::SetUp();
        ASSERT_EQ(simul_bus_write(*s, 0, 0xF000, 4, SIMUL_CYCLE_WRITE, 0), 1);
        access_time = s->time.now;
        ASSERT_LT(access_time, us);
    }
    // A timed core write that ends at a given simulated time (in us).
    void write_at(uint64_t time, uint32_t address, uint32_t width, uint32_t value) {
        s->time.now = time * us - access_time;
        ASSERT_EQ(simul_bus_write(*s, 0, address, width, SIMUL_CYCLE_WRITE, value), 1);
        ASSERT_EQ(s->time.now, time * us);
    }
    // A port change at a given simulated time (in us).
    void port_at(uint64_t time, int port, uint32_t value) {
        s->time.now = time * us;
        ASSERT_EQ(simul_set_port_simple(*s, port, 1, value), 1);
    }
    uint32_t bus_count() {
        uint32_t n = 0;
        sim_bus_ring_count(*s, &n);
        return n;
    }
    // The link of the n-th newest bus record.
    int32_t link_of(uint32_t n) {
        const simul_bus_trace& t = s->bus.trace;
        const uint32_t size = uint32_t(t.ring.size());
        return t.ring[(t.next + size - n - 1) % size].port_link;
    }
    // Port recording linked to the bus ring, then the bus ring recording.
    void linked_rings(int mode, uint32_t bus_records, uint32_t port_records) {
        sim_port_recording_set(*s, true, false, 0, port_records);
        sim_bus_ring_reset(*s);
        sim_bus_ring_setup(*s, true, mode, bus_records);
    }
};

TEST_F(sim_rings_test, EmptyRingLeavesTheRecordAlone) {
    trace_record r;
    r.address_word = 0x1234;
    r.format = 9;
    EXPECT_EQ(sim_bus_ring_read(*s, 0, r), 0u);
    EXPECT_EQ(r.address_word, 0x1234u);
    EXPECT_EQ(r.format, 9);
    sim_port_ring_read(*s, 0, r);
    EXPECT_EQ(r.format, 9);
}

TEST_F(sim_rings_test, WrappingAndStoppingRings) {
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        sim_bus_ring_reset(*s);
        sim_bus_ring_setup(*s, true, mode, 4);
        for (uint32_t i = 0; i < 6; ++i) write_at(1000 * (i + 1), 0x100 + 4 * i, 4, 0xA0 + i);
        uint32_t count = 0;
        const bool recording = sim_bus_ring_count(*s, &count);
        EXPECT_EQ(count, 4u) << "a ring that wrapped is full";
        EXPECT_EQ(recording, mode == 0) << "mode 1 stops at the end";
        trace_record r;
        sim_bus_ring_read(*s, 0, r);
        EXPECT_EQ(trace_record_data_word(r, 0), mode == 0 ? 0xA5u : 0xA3u) << "newest";
        sim_bus_ring_read(*s, 3, r);
        EXPECT_EQ(r.address_word, mode == 0 ? 0x108u : 0x100u) << "oldest";
        // A stop-mode ring that filled stays off when armed again.
        sim_bus_ring_setup(*s, true, mode, 4);
        EXPECT_EQ(sim_bus_ring_count(*s, &count), mode == 0);
        sim_bus_ring_setup(*s, false, mode, 4);
    }
}

TEST_F(sim_rings_test, BusRecordAsTraceRecord) {
    sim_bus_ring_setup(*s, true, 0, 8);
    s->big_endian = true;
    write_at(10, 0x2002, 1, 0x5A);
    trace_record r;
    const uint32_t flags = sim_bus_ring_read(*s, 0, r);
    EXPECT_EQ(flags, uint32_t(SIMUL_CYCLE_WRITE));
    EXPECT_EQ(r.cycle & tcy_write, uint32_t(tcy_write));
    EXPECT_EQ(r.address.offset, 0x2002u);
    EXPECT_EQ(r.address.access_class, trace_class_data);
    EXPECT_EQ(r.size, 1);
    EXPECT_EQ(r.width, 4) << "no port width: the default bus width";
    EXPECT_EQ(r.data_present, 0x04u) << "the byte's own lane on a 4-byte bus";
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.data[i], 0x5A);
    EXPECT_EQ(r.time, 128000) << "10 us are 128,000 ticks of 1/12,800 us";
    EXPECT_EQ(r.format, 1);
    EXPECT_EQ(r.record_class, trace_class_method);
    EXPECT_EQ(r.extra[0], 0xFFFFFFFFu);
    for (int i = 0; i < sim_ring_port_bytes; ++i) EXPECT_EQ(r.signals[sim_ring_port_record_byte - 32 + i], 0);
}

TEST_F(sim_rings_test, BusRecordsShowThePortStateOfTheirTime) {
    linked_rings(0, 8, 8);  // snapshot at time 0: no port in use
    port_at(100, 3, 1);
    write_at(150, 0x100, 4, 1);
    port_at(200, 3, 0);
    port_at(200, 4, 1);     // the same time: one record
    write_at(200, 0x104, 4, 2);
    write_at(500, 0x108, 4, 3);
    sim_bus_ring_link(*s);
    EXPECT_EQ(link_of(2), 1) << "the change at 100";
    EXPECT_EQ(link_of(1), 2) << "a record at the change's time has it";
    EXPECT_EQ(link_of(0), 2) << "wrapping mode: later records show the newest state";
    trace_record r;
    sim_bus_ring_read(*s, 2, r);
    EXPECT_EQ(r.signals[sim_ring_port_record_byte - 32 + 1], 0x08) << "port 3";
    sim_bus_ring_read(*s, 0, r);
    EXPECT_EQ(r.signals[sim_ring_port_record_byte - 32 + 1], 0x10) << "port 4";

    // Unlinked, no record points anywhere.
    sim_port_recording_set(*s, false, true, 0, 8);
    sim_bus_ring_link(*s);
    for (uint32_t n = 0; n < 3; ++n) EXPECT_EQ(link_of(n), -1);
}

TEST_F(sim_rings_test, RecordsOutsideThePortHistoryHaveNoPortState) {
    // Wrapping: the oldest port records are gone.
    linked_rings(0, 8, 2);
    port_at(10, 1, 1);
    write_at(15, 0x100, 4, 1);
    port_at(20, 1, 0);
    port_at(30, 1, 1);
    sim_bus_ring_link(*s);
    EXPECT_EQ(link_of(0), -1) << "older than every port record held";
    trace_record r;
    sim_bus_ring_read(*s, 0, r);
    for (int i = 0; i < sim_ring_port_bytes; ++i) EXPECT_EQ(r.signals[sim_ring_port_record_byte - 32 + i], 0);

    // Stopping: the history fills and the port state after it is unknown.
    sim_port_recording_set(*s, false, false, 0, 0);
    sim_bus_ring_setup(*s, false, 1, 0);
    s->time.now = 0;
    linked_rings(1, 8, 2);  // snapshot at 0
    write_at(5, 0x100, 4, 1);
    port_at(10, 2, 1);      // the history is full
    write_at(10, 0x104, 4, 2);
    port_at(15, 2, 0);      // not recorded
    write_at(20, 0x108, 4, 3);
    EXPECT_FALSE(s->port_history.recording);
    sim_bus_ring_link(*s);
    EXPECT_EQ(link_of(2), 0);
    EXPECT_EQ(link_of(1), 1) << "at the last port record's time";
    EXPECT_EQ(link_of(0), -1) << "after it";
}

TEST_F(sim_rings_test, PortRecordingSwitchesTakeSnapshots) {
    port_at(0, 300, 1);
    sim_port_recording_set(*s, false, true, 0, 4);
    EXPECT_EQ(s->port_history.written, 1u) << "switching on takes a snapshot";
    port_at(50, 300, 0);
    s->time.now = 80 * us;
    sim_port_recording_set(*s, false, false, 0, 4);
    EXPECT_EQ(s->port_history.written, 3u) << "switching off too";
    EXPECT_EQ(s->port_history.last, 2);
    sim_port_recording_set(*s, false, false, 0, 4);
    EXPECT_EQ(s->port_history.written, 3u) << "no switch, no snapshot";

    trace_record r;
    sim_port_ring_read(*s, 2, r);
    EXPECT_EQ(r.signals[sim_ring_port_record_byte - 32 + 38], 0x10) << "port 300 in the first snapshot";
    EXPECT_EQ(r.time, 0) << "the snapshot at switching on";
    sim_port_ring_read(*s, 1, r);
    EXPECT_EQ(r.signals[sim_ring_port_record_byte - 32 + 38], 0);
    EXPECT_EQ(r.format, 1);
    EXPECT_EQ(r.record_class, trace_class_method);

    uint32_t count = 0;
    uint8_t low[32], high[32], pins = 0xFF;
    port_at(90, 300, 1);
    port_at(90, -2, 1);
    EXPECT_FALSE(sim_port_state_read(*s, &count, low, high, &pins));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(pins, 0x02);
    EXPECT_EQ(high[5], 0x10) << "port 300: byte 38 of the state";
    EXPECT_EQ(low[0], 0);
}

TEST_F(sim_rings_test, StoppedPortHistoryStaysOff) {
    sim_port_recording_set(*s, false, true, 1, 2);  // snapshot
    port_at(10, 0, 1);                               // fills the history
    EXPECT_FALSE(s->port_history.recording);
    const uint64_t written = s->port_history.written;
    sim_port_recording_set(*s, false, true, 1, 2);
    EXPECT_FALSE(s->port_history.recording);
    EXPECT_EQ(s->port_history.written, written) << "nothing appended";
    sim_port_ring_reset(*s);
    sim_port_recording_set(*s, false, true, 1, 2);
    EXPECT_TRUE(s->port_history.recording) << "after a reset it records again";
    EXPECT_EQ(s->port_history.last, 0);
}

}  // namespace
}  // namespace ksx::test
