// The simulated bus: pages and their attribute records, the map rebuild
// from its sources, accesses through callbacks, port widths, protection,
// waits and the bus trace, block transfers, fetches, direct-access pages
// for the simulator and the code watch.
#include "simul_fixture.h"

#include "sim/sim_services.h"
#include "simul/simul_sim.h"

namespace ksx::test {
namespace {

using bus = simul_test;

constexpr uint64_t cycle_ps = 100000;  // one core cycle at 10 MHz

// --- pages and records ---------------------------------------------------------------------

TEST_F(bus, NeverWrittenReadsZeroAndAWriteAllocatesItsPage) {
    // Starts at 1 so that the check for 0 proves the read stored a value.
    uint32_t v = 1;
    EXPECT_EQ(simul_bus_read(*s, 0, 0x12345678, 4, 0, &v), 1);
    EXPECT_EQ(v, 0u);
    // A table word stands for 64 KB, so 0x12345678 uses word 0x1234. Below 0x10000 the word is an
    // attribute index for the whole page; from 0x10000 up it means the page has been allocated.
    // The table itself may not exist yet.
    EXPECT_TRUE(!s->bus.tables[0] || s->bus.tables[0][0x1234] < 0x10000u) << "a read allocates nothing";
    ASSERT_EQ(simul_bus_write(*s, 0, 0x12345678, 1, 0, 0xAB), 1);
    EXPECT_GE(s->bus.tables[0][0x1234], 0x10000u) << "the page is allocated";
    simul_bus_read(*s, 0, 0x12345678, 4, 0, &v);
    // The byte at the lowest address is the top byte of a big-endian word. With the order switched
    // below, the same memory reads as 0x000000AB.
    EXPECT_EQ(v, 0xAB000000u) << "big-endian; the rest of the page is 0";
    s->big_endian = false;
    simul_bus_read(*s, 0, 0x12345678, 4, 0, &v);
    EXPECT_EQ(v, 0xABu);
    // Buses are separate spaces.
    simul_bus_read(*s, 7, 0x12345678, 1, 0, &v);
    EXPECT_EQ(v, 0u);
    // 0x107 keeps its low 8 bits and becomes bus 7, where the value is then read back.
    EXPECT_EQ(simul_bus_write(*s, 0x107, 0x10, 2, 0, 0x1234), 1) << "bus numbers are 8 bits";
    simul_bus_read(*s, 7, 0x10, 2, 0, &v);
    EXPECT_EQ(v, 0x1234u);
}

TEST_F(bus, SplittingARangeGivesItARecordOfItsOwn) {
    // A record over 0x1000-0x1FFF, then pieces cut out of it.
    const int r = simul_attribute_split(*s, 0, 0, 0x1000, 0x1FFF);
    // Index 0 is the default record, which unmapped addresses share, so a split has to return a
    // higher one.
    ASSERT_GT(r, 0);
    EXPECT_EQ(simul_map_lookup(*s, 0, 0x0FFF), 0u);
    EXPECT_EQ(simul_map_lookup(*s, 0, 0x1000), uint32_t(r));
    EXPECT_EQ(simul_map_lookup(*s, 0, 0x1FFF), uint32_t(r));
    // Within the record's range: the record itself.
    EXPECT_EQ(simul_attribute_split(*s, uint32_t(r), 0, 0x1000, 0x1FFF), r);
    // The middle: a copy for the piece, a further copy before it, the old
    // record keeps what follows.
    const int mid = simul_attribute_split(*s, uint32_t(r), 0, 0x1400, 0x17FF);
    ASSERT_GT(mid, r);
    // Cutting 0x1400-0x17FF out of 0x1000-0x1FFF leaves three records: a new one for
    // 0x1000-0x13FF, mid for the piece, and r, shrunk to 0x1800-0x1FFF. An index held across a
    // split can therefore cover a smaller range afterwards.
    const uint32_t before = simul_map_lookup(*s, 0, 0x1000);
    EXPECT_NE(before, uint32_t(r));
    EXPECT_NE(before, uint32_t(mid));
    EXPECT_EQ(simul_map_lookup(*s, 0, 0x13FF), before);
    EXPECT_EQ(simul_map_lookup(*s, 0, 0x1400), uint32_t(mid));
    EXPECT_EQ(simul_map_lookup(*s, 0, 0x1800), uint32_t(r));
    EXPECT_EQ(s->bus.attributes[before].first, 0x1000u);
    EXPECT_EQ(s->bus.attributes[before].last, 0x13FFu);
    EXPECT_EQ(s->bus.attributes[r].first, 0x1800u);
    EXPECT_EQ(s->bus.attributes[r].last, 0x1FFFu);
    // The end: the old record keeps the part before.
    const int tail = simul_attribute_split(*s, uint32_t(r), 0, 0x1C00, 0x1FFF);
    // r began this split as 0x1800-0x1FFF, so giving up 0x1C00 onwards leaves it 0x1800-0x1BFF.
    // With nothing left behind the piece, no third record is needed.
    EXPECT_EQ(s->bus.attributes[r].last, 0x1BFFu);
    EXPECT_EQ(simul_map_lookup(*s, 0, 0x1FFF), uint32_t(tail));
}

TEST_F(bus, WholePagesCostATableWordAndTheRangeToTheEndOfTheSpace) {
    // The last address is inclusive, so a range may end at 0xFFFFFFFF, where a loop counting
    // addresses past the end would wrap to 0.
    ASSERT_EQ(simul_map_fill(*s, 3, 0x00020000, 0xFFFFFFFF, 5), 1);
    EXPECT_EQ(simul_map_lookup(*s, 3, 0xFFFFFFFF), 5u);
    EXPECT_EQ(simul_map_lookup(*s, 3, 0x0001FFFF), 0u);
    EXPECT_LT(s->bus.tables[3][0x8000], 0x10000u) << "no page allocated";
    // Page 3 held index 5 as a plain table word. Mapping one byte to 6 allocates the page, and its
    // other bytes must take over the 5.
    ASSERT_EQ(simul_map_fill(*s, 3, 0x00030010, 0x00030010, 6), 1);
    EXPECT_GE(s->bus.tables[3][3], 0x10000u) << "a byte needs its page";
    EXPECT_EQ(simul_map_lookup(*s, 3, 0x0003000F), 5u) << "the page keeps its former index";
    EXPECT_EQ(simul_map_lookup(*s, 3, 0x00030010), 6u);
}

// --- the rebuild ---------------------------------------------------------------------------------

TEST_F(bus, MemoryMapBlocksGiveWaitsPortWidthsAndProtection) {
    // The fields are first address, last address, extra waits, port width and write protection.
    // The last block sets none of them and so must not cost a record.
    test_neighbours::map = {{0x1000, 0x1FFF, 2, 0, false},
                            {0x2000, 0x2FFF, 0, 1, false},
                            {0x3000, 0x3FFF, 0, 0, true},
                            {0x4000, 0x4FFF, 0, 0, false}};
    test_neighbours::trace_records = 64;
    test_neighbours::trace_recording = true;
    // The reset takes up the map and the trace settings from the neighbours, so they have to be
    // set before it.
    simul_reset(*s, true);
    const simul_attribute& waits = s->bus.attributes[simul_map_lookup(*s, 0, 0x1000)];
    EXPECT_EQ(waits.special, 0u) << "extra waits alone stay plain";
    // Two extra waits plus the access itself make 3.
    EXPECT_EQ(waits.read_wait, 3u);
    EXPECT_EQ(simul_map_lookup(*s, 0, 0x4000), 0u) << "nothing special: the default record";

    // Waits: (1 + extra) x ratio core cycles.
    uint64_t t = s->time.now;
    uint32_t v;
    simul_bus_read(*s, 0, 0x1000, 4, SIMUL_CYCLE_READ, &v);
    EXPECT_EQ(s->time.now - t, 3 * cycle_ps);
    simul_set_bus_ratio(*s, 2);
    // The map is rebuilt after the ratio changes and before the next timed read. The same read
    // then costs (1 + 2) x 2 = 6 cycles.
    simul_build_callback_map(*s);
    t = s->time.now;
    simul_bus_read(*s, 0, 0x1000, 4, SIMUL_CYCLE_READ, &v);
    EXPECT_EQ(s->time.now - t, 6 * (cycle_ps / 1)) << "ratio 2: twice the cycles";
    simul_set_bus_ratio(*s, 1);
    simul_build_callback_map(*s);

    // Port width 1: a 32-bit read is four byte accesses, first byte most
    // significant, each charged its own wait.
    for (uint32_t i = 0; i < 4; ++i) simul_bus_write(*s, 0, 0x2000 + i, 1, 0, 0x11 * (i + 1));
    // Taken after the setup writes, so the four records counted below belong to the read alone.
    // The ring is indexed from here without a modulo, which holds while fewer than 64 records have
    // been written in all.
    const uint32_t before = uint32_t(s->bus.trace.written);
    t = s->time.now;
    ASSERT_EQ(simul_bus_read(*s, 0, 0x2000, 4, SIMUL_CYCLE_READ, &v), 1);
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_EQ(s->time.now - t, 4 * cycle_ps);
    ASSERT_EQ(s->bus.trace.written - before, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        const simul_bus_trace_record& r = s->bus.trace.ring[before + i];
        EXPECT_EQ(r.address, 0x2000 + i);
        // The access width is in the low byte, the port width starts at bit 8 and the cycle type
        // at bit 16, which gives 0x40101 here.
        EXPECT_EQ(r.cycle, 1u | (1u << 8) | (4u << 16)) << "width 1, port width 1, data read";
    }
    // Write protection: a core write is traced, memory keeps its value; a
    // debugger write is stored.
    simul_bus_write(*s, 0, 0x3000, 4, 0, 0x12345678);
    // The blocked write still returns 1, so the core sees an ordinary completed access. Only the
    // trace record and the unchanged memory show what happened.
    ASSERT_EQ(simul_bus_write(*s, 0, 0x3000, 4, SIMUL_CYCLE_WRITE, 0xDEAD), 1);
    simul_bus_read(*s, 0, 0x3000, 4, 0, &v);
    EXPECT_EQ(v, 0x12345678u);
    // The newest record is at (written - 1) modulo the ring size of 64.
    EXPECT_EQ(s->bus.trace.ring[(s->bus.trace.written - 1) % 64].data, 0xDEADu);
    simul_bus_write(*s, 0, 0x3000, 4, 0, 0x0BADF00D);
    simul_bus_read(*s, 0, 0x3000, 4, 0, &v);
    EXPECT_EQ(v, 0x0BADF00Du);
}

TEST_F(bus, FlagMemoryBlocksRecordTheCoresAccesses) {
    // Read and write flags, read flags only, write flags only.
    test_neighbours::map = {{0x1000, 0x10FF, 0, 0, false, 3},
                            {0x2000, 0x20FF, 0, 0, false, 1},
                            {0x3000, 0x30FF, 0, 0, false, 2}};
    simul_reset(*s, true);
    EXPECT_EQ(s->bus.attributes[simul_map_lookup(*s, 0, 0x1000)].special, 1u) << "flagged bytes take the slow path";
    uint32_t v = 0;
    for (uint32_t base : {0x1000u, 0x2000u, 0x3000u}) {
        simul_bus_write(*s, 0, base, 4, 0, 0x12345678);  // the debugger's access sets nothing
        // Two bytes are read, so base + 0x10 and base + 0x11 get the read flag and base + 0x12
        // stays clear.
        simul_bus_read(*s, 0, base + 0x10, 2, SIMUL_CYCLE_READ, &v);
        simul_bus_write(*s, 0, base + 0x20, 1, SIMUL_CYCLE_WRITE, 7);
    }
    // A fetch sets the read flag on the four bytes 0x1030-0x1033, which is why 0x1033 is expected
    // to hold 0x01.
    simul_fetch32(*s, 0x1030);
    // Bit 0 is read and bit 1 is written; 0x10 says that read flags are not kept and 0x20 that
    // write flags are not. So 0x2010 gives 0x20 + 0x01 = 0x21, and 0x3020 gives 0x10 + 0x02 =
    // 0x12.
    const struct {
        uint32_t address;
        uint8_t flags;
    } cases[] = {
        {0x1000, 0x00}, {0x1010, 0x01}, {0x1011, 0x01}, {0x1012, 0x00}, {0x1020, 0x02}, {0x1033, 0x01},
        {0x2010, 0x21}, {0x2020, 0x20},  // write flags not kept
        {0x3010, 0x10}, {0x3020, 0x12},  // read flags not kept
        {0x4000, 0xFF},                  // no flag memory
    };
    for (const auto& c : cases) {
        uint8_t f = 0;
        simul_flags_read(*s, c.address, 1, &f);
        EXPECT_EQ(f, c.flags) << std::hex << c.address;
    }
    // Setting and clearing by mask.
    simul_flags_write(*s, 0x1000, 0x100, 2, 2);
    simul_flags_write(*s, 0x1010, 1, 0, 1);
    uint8_t f[2] = {};
    simul_flags_read(*s, 0x1010, 2, f);
    EXPECT_EQ(f[0], 0x02);
    EXPECT_EQ(f[1], 0x03);
    simul_flags_write(*s, 0x1000, 0x100, 0, 3);
    simul_flags_read(*s, 0x1010, 2, f);
    EXPECT_EQ(f[0] | f[1], 0);
}

TEST_F(bus, OverlappingReadCallbacksOfTwoModelsLeaveTheDefaultMap) {
    struct two {
        static int cb(simul_processor_record*, simul_callback_record*, simul_user) { return 1; }
        static int first(simul_processor_record* p, simul_callback_record*) {
            simul_word a = 0x1000, b = 0x1FFF;
            SIMUL_RegisterBusReadCallback(p, cb, 0, 0, &a, &b, 4);
            return 1;
        }
        static int second(simul_processor_record* p, simul_callback_record*) {
            // Overlaps the first model's range in 0x1800-0x1FFF. The rest of this range and its
            // write callback conflict with nothing, yet they are lost with the map too.
            simul_word a = 0x1800, b = 0x27FF;
            SIMUL_RegisterBusReadCallback(p, cb, 0, 0, &a, &b, 4);
            SIMUL_RegisterBusWriteCallback(p, cb, 0, 0, &a, &b, 4);
            return 1;
        }
    };
    ASSERT_NE(attach_model(*s, two::first), nullptr);
    // No rebuild is called here: attaching a model is enough to bring its callbacks into the map.
    EXPECT_NE(simul_map_lookup(*s, 0, 0x1000), 0u);
    ASSERT_NE(attach_model(*s, two::second), nullptr);
    EXPECT_EQ(msg_current_text(), "Warning: multiple callbacks defined");
    for (uint32_t a : {0x1000u, 0x1800u, 0x2000u}) EXPECT_EQ(simul_map_lookup(*s, 0, a), 0u) << std::hex << a;
    // Just the default record is left, so the conflict discards the whole map and not merely the
    // overlapping part.
    EXPECT_EQ(s->bus.attributes.size(), 1u);
}

TEST_F(bus, ChannelAddressesEndTheSliceAndDataBreakpointsCheckTimedAccesses) {
    test_neighbours::channels = {{0x8000, 0x8003}};
    test_neighbours::breakpoints = {{0x9000, 0x9003, true, false}, {0x9100, 0x9103, false, true}};
    // A check at this address reports a hit. The breakpoint at 0x9000 is checked without one, so
    // the simulation runs on after it.
    test_neighbours::hit_at = {0x9100};
    simul_build_callback_map(*s);
    uint32_t v;
    simul_go(*s);
    simul_bus_read(*s, 0, 0x8000, 4, SIMUL_CYCLE_READ, &v);
    // The slice ends by clearing continue_word while running stays 1, so the simulation is
    // interrupted but not stopped. The test then sets the word back by hand.
    EXPECT_EQ(s->continue_word, 0u) << "a read of a channel ends the slice";
    EXPECT_EQ(s->running, 1u);
    s->continue_word = 1;
    // Cycle type 0 marks a debugger access, which skips the breakpoint check even though the
    // address matches.
    simul_bus_write(*s, 0, 0x9000, 4, 0, 77);
    simul_bus_read(*s, 0, 0x9000, 4, 0, &v);
    EXPECT_TRUE(test_neighbours::checks.empty()) << "debugger accesses are not checked";
    simul_bus_read(*s, 0, 0x9000, 4, SIMUL_CYCLE_READ, &v);
    ASSERT_EQ(test_neighbours::checks.size(), 1u);
    // A check is logged as address:value:width in bytes:write, with the address in decimal.
    EXPECT_EQ(test_neighbours::checks[0], std::to_string(0x9000) + ":77:4:0");
    simul_bus_write(*s, 0, 0x9000, 4, SIMUL_CYCLE_WRITE, 1);
    EXPECT_EQ(test_neighbours::checks.size(), 1u) << "a Read breakpoint does not check writes";
    EXPECT_EQ(s->running, 1u);
    simul_bus_write(*s, 0, 0x9100, 2, SIMUL_CYCLE_WRITE, 5);
    EXPECT_EQ(test_neighbours::checks.back(), std::to_string(0x9100) + ":5:2:1");
    EXPECT_EQ(s->running, 0u) << "a hit stops the simulation";
}

// --- callbacks ---------------------------------------------------------------------------------------

TEST_F(bus, ReadCallbackResults) {
    // The user number a callback gets is the position of its argument in this list. "wide" takes
    // position 2 and switches the later registrations to the wide record, so the last read
    // callback is user 3.
    simul_model* m = load("probe_model", {"read:0:1000:10ff", "write:0:1000:10ff", "wide", "read:0:2000:2003"});
    ASSERT_NE(m, nullptr);
    probe p{m};
    test_neighbours::trace_records = 64;
    test_neighbours::trace_recording = true;
    simul_alloc_trace_buffers(*s);
    simul_go(*s);
    simul_bus_write(*s, 0, 0x1010, 4, 0, 0x55667788);  // served by the write callback: not stored
    uint32_t v;
    // A positive answer is returned as it is, and a negative one is returned too but adds 0x10 to
    // the traced cycle type (4 becomes 0x14). Answer 0 passes the access on to memory, which holds
    // 0 because the setup write was never stored.
    const struct {
        const char* what;
        int answer, result;
        uint32_t value;
        uint32_t trace_cycle;
    } table[] = {
        {"served", 1, 1, 0xC0FFEE, 4},
        {"served, other positive", 3, 3, 0xC0FFEE, 4},
        {"failed", -2, -2, 0xC0FFEE, 0x14},
        {"not served: memory", 0, 1, 0, 4},
    };
    for (const auto& c : table) {
        p.answer(c.answer, 0xC0FFEE, -1);
        EXPECT_EQ(simul_bus_read(*s, 0, 0x1010, 4, SIMUL_CYCLE_READ, &v), c.result) << c.what;
        EXPECT_EQ(v, c.value) << c.what;
        const simul_bus_trace_record& r = s->bus.trace.ring[(s->bus.trace.written - 1) % 64];
        EXPECT_EQ(r.cycle >> 16, c.trace_cycle) << c.what;
    }
    EXPECT_TRUE(p.logged("bus1 user 0 addr 1010 data 0 width 32 cycle 4 wait 1;")) << p.log();
    EXPECT_TRUE(p.logged("bus2 user 1 addr 1010 data 55667788 width 32 cycle 0 wait 1;")) << p.log();
    // The wait the callback gives is charged (the fetch's pending cycle
    // included).
    p.answer(1, 9, 5);
    // The pending cycle is absorbed by the access's own wait: the charge is 5 cycles, not 5 + 1.
    s->pending_cycle = 1;
    const uint64_t t = s->time.now;
    simul_bus_read(*s, 0, 0x1000, 1, SIMUL_CYCLE_READ, &v);
    EXPECT_EQ(s->time.now - t, 5 * cycle_ps);
    EXPECT_EQ(v, 9u) << "masked to the width";
    // A wide registration gets the wide record.
    p.answer(1, 0xAABBCCDD, -1);
    simul_bus_read(*s, 0, 0x2000, 2, SIMUL_CYCLE_READ, &v);
    // A 16-bit read keeps the low half of the 0xAABBCCDD given by the callback.
    EXPECT_EQ(v, 0xCCDDu);
    EXPECT_TRUE(p.logged("bus1 user 3 wide addr 2000:0 data 0:0 width 16 cycle 4 wait 1;")) << p.log();
}

TEST_F(bus, AFetchFromAFailingRangeIsTheTrapWord) {
    ASSERT_NE(attach_model(*s, failing_range::init), nullptr);
    // A fetch has no result code to return, so a failing range shows up as this special word in
    // place of the instruction.
    EXPECT_EQ(simul_fetch32(*s, 0x90000000), sim_fetch_fail_word);
    simul_bus_write(*s, 0, 0x100, 4, 0, 0x38600001);
    EXPECT_EQ(simul_fetch32(*s, 0x100), 0x38600001u);
    // In big-endian order the word 0x38600001 has its low half 0x0001 at 0x102 and its top byte
    // 0x38 at 0x100.
    EXPECT_EQ(simul_fetch16(*s, 0x102), 0x0001u);
    EXPECT_EQ(simul_fetch8(*s, 0x100), 0x38u);
}

TEST_F(bus, AnAccessAcrossAPageGoesByteByByte) {
    // The callback covers just the first byte of the second page, so its log shows how the access
    // was cut up.
    simul_model* m = load("probe_model", {"write:0:10000:10000"});
    ASSERT_NE(m, nullptr);
    probe p{m};
    p.answer(0, 0, -1);  // logged, then on to memory
    // 0xFFFE-0x10001 spans two pages. 0x11 and 0x22 go to the end of the first, 0x33 and 0x44 to
    // the start of the second. The callback therefore sees 0x33 as an 8-bit write, not the 32-bit
    // word.
    ASSERT_EQ(simul_bus_write(*s, 0, 0xFFFE, 4, 0, 0x11223344), 1);
    EXPECT_TRUE(p.logged("bus2 user 0 addr 10000 data 33 width 8")) << p.log();
    uint32_t v;
    simul_bus_read(*s, 0, 0xFFFE, 4, 0, &v);
    EXPECT_EQ(v, 0x11223344u);
    simul_bus_read(*s, 0, 0x10000, 2, 0, &v);
    EXPECT_EQ(v, 0x3344u);
}

TEST_F(bus, BlockTransfersInUnitsInTargetByteOrder) {
    const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    for (bool big : {true, false}) {
        s->big_endian = big;
        for (uint32_t unit : {1u, 2u, 4u}) {
            // Start 0x101 and length 7 fit neither 2-byte nor 4-byte units, so the transfer has to
            // deal with odd ends on both sides without touching the order of the bytes.
            ASSERT_EQ(simul_block_write(*s, bytes, 2, 0x101, 7, unit), 1);
            uint8_t back[7] = {};
            ASSERT_EQ(simul_block_read(*s, back, 2, 0x101, 7, unit), 1);
            EXPECT_EQ(std::memcmp(back, bytes, 7), 0) << big << unit;
        }
        uint32_t v;
        simul_bus_read(*s, 2, 0x101, 4, 0, &v);
        EXPECT_EQ(v, big ? 0x01020304u : 0x04030201u);
    }
    ASSERT_NE(attach_model(*s, failing_range::init), nullptr);
    uint8_t b[8];
    // The eight bytes run across 0x90000000, where the failing range answers. A failure in the
    // second unit is enough to make the whole call return 16.
    EXPECT_EQ(simul_block_read(*s, b, 0, 0x8FFFFFFC, 8, 4), 16);
    // Here the transfer starts inside the failing range and runs past the end of its page.
    EXPECT_EQ(simul_block_write(*s, b, 0, 0x9000FFFC, 8, 4), 16);
}

// --- the bus trace ---------------------------------------------------------------------------------------

TEST_F(bus, TraceModes) {
    const struct {
        int mode;
        int writes;
        bool recording, stopped;
    } table[] = {{0, 70, true, false}, {1, 70, false, false}, {2, 31, true, false}, {2, 32, true, true}};
    for (const auto& c : table) {
        SCOPED_TRACE(c.mode);
        test_neighbours::trace_records = 64;
        test_neighbours::trace_recording = true;
        test_neighbours::trace_mode = c.mode;
        // Takes up the new mode and starts the trace afresh, so one case's records don't count
        // towards the next.
        simul_reset(*s, true);
        simul_go(*s);
        for (int i = 0; i < c.writes; ++i) simul_bus_write(*s, 0, 0x100, 4, SIMUL_CYCLE_WRITE, uint32_t(i));
        EXPECT_EQ(s->bus.trace.recording, c.recording);
        EXPECT_EQ(s->running == 0, c.stopped) << "mode 2 stops at the record that leaves 32 free";
        if (c.writes > 64) {
            EXPECT_TRUE(s->bus.trace.overflow);
            // With 70 writes in mode 0, values 64 to 69 overwrite slots 0 to 5, so slot 5 holds
            // 69. In mode 1 recording ends when the ring is full and slot 5 keeps its first value,
            // 5.
            EXPECT_EQ(s->bus.trace.ring[5].data, c.mode == 0 ? 69u : 5u) << "mode 0 wraps, mode 1 stops recording";
        }
    }
}

TEST_F(bus, TheRangeCounterUnitCountsFetchesPerLoadedRange) {
    uint32_t none[1] = {};
    EXPECT_FALSE(simul_range_counters(*s, sco_clear, 0, 0, none)) << "a simulator without the unit";
    s->bus.counters.present = true;
    simul_reset(*s, true);
    simul_go(*s);
    // Position 0 has no range; 1 and 2 are loaded out of address order,
    // 3 is empty (start above end).
    uint32_t ranges[] = {0xFFFFFFFFu, 0, 0x2000, 0x20FF, 0x1000, 0x10FF, 0x3000, 0x2FFF};
    ASSERT_TRUE(simul_range_counters(*s, sco_clear, 0, 0, none));
    ASSERT_TRUE(simul_range_counters(*s, sco_load, 0, 4, ranges));
    ASSERT_TRUE(simul_range_counters(*s, sco_start, 0, 0, none));
    // Fetches on a plain page count on the direct path too.
    simul_bus_write(*s, 0, 0x1000, 4, 0, 0x60000000);
    for (int i = 0; i < 3; ++i) simul_fetch32(*s, 0x1000);
    // The third range is 0x1000-0x10FF, so this fetch joins the three at 0x1000 and position 2
    // reaches 4.
    simul_fetch32(*s, 0x10FC);
    simul_fetch32(*s, 0x2000);
    // Position 3 has its start above its end and matches nothing, not even its own start address.
    simul_fetch32(*s, 0x3000);  // no range: position 0
    uint32_t read = 0;
    simul_bus_read(*s, 0, 0x1000, 4, SIMUL_CYCLE_READ, &read);
    uint32_t counts[4] = {};
    ASSERT_TRUE(simul_range_counters(*s, sco_read, 0, 4, counts));
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_EQ(counts[2], 4u) << "reads are not counted";
    EXPECT_EQ(counts[3], 0u);
    ASSERT_TRUE(simul_range_counters(*s, sco_read, 0, 4, counts));
    EXPECT_EQ(counts[2], 0u) << "a reading starts the counters again";
    // Two positions are the start and three the count, which asks for 2 to 4 when only 0 to 3 are
    // loaded. The call is refused as a whole.
    EXPECT_FALSE(simul_range_counters(*s, sco_read, 2, 3, counts)) << "beyond the loaded positions";
    ASSERT_TRUE(simul_range_counters(*s, sco_clear, 0, 0, none));
    EXPECT_FALSE(s->bus.counters.counting);
}

// --- direct access and the code watch -----------------------------------------------------------------------

TEST_F(bus, DirectPagesComeAndGo) {
    ASSERT_NE(attach_model(*s, failing_range::init), nullptr);
    simul_bus_write(*s, 0, 0x20000, 4, 0, 0x01020304);
    uint32_t v;
    // The read must be a timed one: this is the kind of access that fills in a page's direct
    // pointers.
    auto touch = [&](uint32_t a) { simul_bus_read(*s, 0, a, 4, SIMUL_CYCLE_READ, &v); };
    auto page = [&](uint32_t a) { return s->bus.fast[a >> 16]; };
    const struct {
        const char* what;
        void (*act)(simul_instance&);
        bool read_after, write_after;
    } table[] = {
        {"a timed access fills a plain page", [](simul_instance&) {}, true, true},
        {"a rebuild drops", [](simul_instance& i) { simul_build_callback_map(i); }, false, false},
        {"a clock change drops", [](simul_instance& i) { simul_set_clock_frequency(i, 0, 20000000); }, false, false},
        {"a reset drops", [](simul_instance& i) { simul_reset(i, false); }, false, false},
        {"a relocation drops",
         [](simul_instance& i) {
             simul_word f = 0x90000000, l = 0x9000FFFF;
             // The relocation concerns page 0x9000, yet the pointers of page 2 go as well: the
             // drop is not limited to the pages that moved.
             SIM_RelocateBus(&i.processor.record, i.buses[0].get(), 0, &f, &l);
         },
         false, false},
        {"the code watch keeps both pointers", [](simul_instance& i) { simul_watch_code(i, 2, true); }, true,
         true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        simul_watch_code(*s, 2, false);
        // Needed again for each case because a reset frees the pages. Without this write the page
        // would be a never-written one and get no write pointer.
        simul_bus_write(*s, 0, 0x20000, 4, 0, 0x01020304);
        touch(0x20000);
        ASSERT_NE(page(0x20000).read, nullptr);
        c.act(*s);
        EXPECT_EQ(page(0x20000).read != nullptr, c.read_after);
        EXPECT_EQ(page(0x20000).write != nullptr, c.write_after);
    }
    // A watched page dropped by a rebuild gets both pointers back: data
    // beside decoded code stays direct (its writers tell the listener).
    simul_build_callback_map(*s);
    touch(0x20000);
    EXPECT_NE(page(0x20000).read, nullptr);
    EXPECT_NE(page(0x20000).write, nullptr);
    simul_watch_code(*s, 2, false);
    // Never-written pages read as zeros; a write makes the page real.
    touch(0x50000);
    ASSERT_NE(page(0x50000).read, nullptr);
    // The write pointer stays null so that the first store takes the full path and allocates the
    // page. A direct store would have no memory of its own to go to.
    EXPECT_EQ(page(0x50000).write, nullptr);
    EXPECT_EQ(page(0x50000).read[0x10], 0);
    simul_bus_write(*s, 0, 0x50010, 4, SIMUL_CYCLE_WRITE, 0xAABBCCDD);
    ASSERT_NE(page(0x50000).write, nullptr);
    // The read pointer has to move from the zeros to the new page, or direct reads would miss the
    // store. The first byte is 0xAA because the order is big-endian.
    EXPECT_EQ(page(0x50000).read[0x10], 0xAA);
    // Pages with anything special on them, or while the trace records, get
    // no pointers.
    touch(0x90000000);
    EXPECT_EQ(page(0x90000000).read, nullptr);
    test_neighbours::map = {{0x60000, 0x60003, 0, 0, true}};
    simul_build_callback_map(*s);
    // The address touched is itself unprotected. Direct pointers cover 64 KB at once, so one
    // special byte rules out the whole page.
    touch(0x60010);
    EXPECT_EQ(page(0x60000).read, nullptr) << "protection on part of the page";
    // A data breakpoint on one word of a plain page: the rebuilt map drops
    // the page's pointers and the next access does not give them back.
    touch(0x70000);
    ASSERT_NE(page(0x70000).read, nullptr);
    test_neighbours::breakpoints = {{0x70010, 0x70013, false, true}};
    simul_build_callback_map(*s);
    touch(0x70000);
    EXPECT_EQ(page(0x70000).read, nullptr) << "a data breakpoint on the page";
    EXPECT_EQ(page(0x70000).write, nullptr);
    test_neighbours::trace_records = 16;
    test_neighbours::trace_recording = true;
    simul_alloc_trace_buffers(*s);
    // The rebuild above already dropped this page's pointers. While the trace records they are not
    // given back, since a direct access would leave no record.
    touch(0x20000);
    EXPECT_EQ(page(0x20000).read, nullptr);
}

TEST_F(bus, DirectAccessChargesAsTheFullPathDoes) {
    sim_model_services m = simul_sim_services(*s);
    test_neighbours::map = {{0x30000, 0x3FFFF, 3, 0, false}};
    simul_build_callback_map(*s);
    uint32_t v;
    simul_bus_read(*s, 0, 0x30000, 4, SIMUL_CYCLE_READ, &v);
    const sim_fast_page& f = m.fast.pages[3];
    ASSERT_NE(f.read, nullptr);
    // The page's wait is kept ready as a time: (1 + 3 extra) cycles of 100000 each.
    EXPECT_EQ(f.read_wait, 4 * cycle_ps);
    // Same charge, pending cycle or not; a timer in the way refuses.
    s->pending_cycle = 1;
    uint64_t t = s->time.now;
    EXPECT_TRUE(sim_fast_charge(m.fast, f.read_wait));
    // The pending cycle runs within the access's wait and is not added to it, so the sum is 4
    // cycles and not 5.
    EXPECT_EQ(s->time.now - t, 4 * cycle_ps);
    EXPECT_EQ(s->pending_cycle, 0u);
    s->pending_cycle = 1;
    t = s->time.now;
    EXPECT_TRUE(sim_fast_charge(m.fast, 0));
    EXPECT_EQ(s->time.now - t, cycle_ps) << "at least the pending cycle";
    simul_timer* timer = simul_timer_new_internal(*s, [](void*, uint32_t) {}, nullptr, 0);
    // Due one cycle from now. The first charge lands exactly on the due time and is allowed; the
    // second would pass it, so it is refused and must leave the time unchanged for the full path
    // to charge.
    ASSERT_EQ(simul_timer_start(*s, *timer, SIMUL_TIME_RELATIVE, cycle_ps), 1);
    t = s->time.now;
    EXPECT_TRUE(sim_fast_charge(m.fast, cycle_ps)) << "up to the due time itself";
    EXPECT_FALSE(sim_fast_charge(m.fast, cycle_ps));
    EXPECT_EQ(s->time.now - t, cycle_ps);
}

// Whether memory is plain, as the simulator's caches ask it: a page known
// as plain memory that something is then mapped over answers anew, from
// every source of the map, and answers plain again once that is gone.
struct page_registers {
    static int read(simul_processor_record*, simul_callback_record*, simul_user) { return 1; }
    // Registers a write callback over all of page 6, the page the test asks about. The function
    // returns 1, meaning served, and a write callback alone is enough for the page not to be
    // plain.
    static int init(simul_processor_record* p, simul_callback_record*) {
        simul_word first = 0x60000, last = 0x6FFFF;
        SIMUL_RegisterBusWriteCallback(p, read, 0, 0, &first, &last, 4);
        return 1;
    }
};

TEST_F(bus, PlainMemoryAnswersFollowTheMap) {
    ASSERT_NE(attach_model(*s, failing_range::init), nullptr);
    const sim_model_services m = simul_sim_services(*s);
    ASSERT_NE(m.plain_pages, nullptr);
    constexpr uint32_t probe = 0x60030;
    auto plain = [&] { return m.plain_memory(m.context, probe); };
    const struct {
        const char* what;
        void (*map)(simul_instance&);
        void (*unmap)(simul_instance&);
        bool plain_after;
    } table[] = {
        {"write protection on a word",
         [](simul_instance& i) {
             test_neighbours::map = {{0x60030, 0x60033, 0, 0, true}};
             simul_build_callback_map(i);
         },
         [](simul_instance& i) {
             test_neighbours::map.clear();
             simul_build_callback_map(i);
         },
         false},
        {"a port width over the page",
         [](simul_instance& i) {
             test_neighbours::map = {{0x60000, 0x6FFFF, 0, 2, false}};
             simul_build_callback_map(i);
         },
         [](simul_instance& i) {
             test_neighbours::map.clear();
             simul_build_callback_map(i);
         },
         false},
        {"wait states alone stay plain",
         [](simul_instance& i) {
             test_neighbours::map = {{0x60000, 0x6FFFF, 2, 0, false}};
             simul_build_callback_map(i);
         },
         [](simul_instance& i) {
             test_neighbours::map.clear();
             simul_build_callback_map(i);
         },
         true},
        {"a terminal's address",
         [](simul_instance& i) {
             test_neighbours::channels = {{0x60030, 0x60033}};
             simul_build_callback_map(i);
         },
         [](simul_instance& i) {
             test_neighbours::channels.clear();
             simul_build_callback_map(i);
         },
         false},
        {"a data breakpoint",
         [](simul_instance& i) {
             test_neighbours::breakpoints = {{0x60000, 0x6FFFF, true, false}};
             simul_build_callback_map(i);
         },
         [](simul_instance& i) {
             test_neighbours::breakpoints.clear();
             simul_build_callback_map(i);
         },
         false},
        {"a model's callback",
         [](simul_instance& i) { ASSERT_NE(attach_model(i, page_registers::init, "page registers"), nullptr); },
         [](simul_instance& i) { ASSERT_EQ(simul_unload_named(i, "page registers"), 1); }, false},
        {"a model's range relocated onto the page",
         [](simul_instance& i) {
             ASSERT_NE(attach_model(i, page_registers::init, "page registers"), nullptr);
             // First moved away to page 7, so that page 6 answers plain again, and then moved
             // back. The second move has to revoke an answer that has just been given as plain.
             simul_word f = 0x70000, l = 0x7FFFF;
             SIM_RelocateBus(&i.processor.record, i.buses.back().get(), 0, &f, &l);
             simul_build_callback_map(i);
             ASSERT_TRUE(simul_plain_memory(i, 0x60030));
             f = 0x60000, l = 0x6FFFF;
             SIM_RelocateBus(&i.processor.record, i.buses.back().get(), 0, &f, &l);
             simul_build_callback_map(i);
         },
         [](simul_instance& i) { ASSERT_EQ(simul_unload_named(i, "page registers"), 1); }, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        simul_bus_write(*s, 0, probe, 4, 0, 0x01020304);
        ASSERT_TRUE(plain());
        // Checked right after plain() has asked, so the page's stored answer is in place when
        // map() changes the map. If a change left it standing, the simulator's caches would go on
        // treating the page as plain memory.
        EXPECT_EQ(m.plain_pages[probe >> 16], sim_plain_all) << "the page is known";
        c.map(*s);
        EXPECT_EQ(plain(), c.plain_after);
        c.unmap(*s);
        EXPECT_TRUE(plain()) << "unmapped";
    }
    // A page of mixed bytes answers byte by byte and is never known whole.
    test_neighbours::map = {{0x60030, 0x60033, 0, 0, true}};
    simul_build_callback_map(*s);
    EXPECT_TRUE(m.plain_memory(m.context, 0x60040));
    EXPECT_FALSE(m.plain_memory(m.context, 0x60032));
    // The stored answer has three states: the whole page is plain, none of it is, or the address
    // must be asked about one by one. A single protected word puts page 6 in the last.
    EXPECT_EQ(m.plain_pages[6], sim_plain_ask);
    // A reset frees the pages: the map's records answer again.
    EXPECT_FALSE(m.plain_memory(m.context, 0x90000000)) << "the failing range's page";
    EXPECT_EQ(m.plain_pages[0x9000], sim_plain_none);
    // The protection from the map survives this reset although the pages are freed, so both
    // answers on the mixed page must come out as before.
    simul_reset(*s, false);
    EXPECT_FALSE(m.plain_memory(m.context, 0x60032));
    EXPECT_TRUE(m.plain_memory(m.context, 0x60040));
}

struct listener {
    static inline std::vector<std::pair<uint32_t, uint32_t>> heard;
    // Static because the listener is passed as a plain function pointer. It notes address and
    // length, which lets the test check the exact range reported.
    static void code_written(void*, uint32_t a, uint32_t n) { heard.emplace_back(a, n); }
};

TEST_F(bus, EveryWriteToAWatchedPageReachesTheListener) {
    listener::heard.clear();
    sim_model_services m = simul_sim_services(*s);
    m.set_code_listener(m.context, listener::code_written, nullptr);
    // The second argument is a page number, the address shifted right by 16, so 1 watches
    // 0x10000-0x1FFFF. All the cases in the table write there.
    m.watch_code(m.context, 1, true);
    const uint8_t bytes[8] = {};
    simul_go(*s);
    const struct {
        const char* what;
        void (*write)(simul_instance&, const sim_model_services&);
        std::pair<uint32_t, uint32_t> range;
    } table[] = {
        {"core store",
         [](simul_instance&, const sim_model_services& ms) {
             ms.bus_write(ms.context, 0, 0x10004, 4, sim_access_data_write, 1);
         },
         {0x10004, 4}},
        {"block write",
         [](simul_instance&, const sim_model_services& ms) {
             static const uint8_t b[2] = {1, 2};
             // The unit is 4 but just two bytes are written, and the listener must hear the real
             // length in a single call.
             ms.write_block(ms.context, b, 0, 0x10100, 2, 4);
         },
         {0x10100, 2}},
        {"model write",
         [](simul_instance& i, const sim_model_services&) {
             simul_word a = 0x10200, v = 9;
             // The width is given in bits, so 8 is reported to the listener as one byte.
             SIMUL_WriteMemory(&i.processor.record, 0, &a, 8, 1, &v);
         },
         {0x10200, 1}},
        {"direct write",
         [](simul_instance&, const sim_model_services& ms) {
             const uint32_t a = 0x10302;
             uint32_t v = 0;
             // The read yields a write pointer because the cases before this one have already
             // written to the page. Run alone, this case would find a never-written page and a
             // null pointer.
             ms.bus_read(ms.context, 0, a, 4, sim_access_data_read, &v);  // fills the page's pointers
             uint8_t* w = ms.fast.pages[a >> 16].write;
             ASSERT_NE(w, nullptr) << "the watched page keeps its write pointer";
             w[a & 0xFFFF] = 7;
             // A store through the pointer bypasses the bus, so the writer has to report it.
             // Leaving this out would keep decoded code in use after its bytes have changed.
             sim_fast_wrote(ms.fast, a, 1);
         },
         {0x10302, 1}},
        {"reset", [](simul_instance& i, const sim_model_services&) { simul_reset(i, false); }, {0x10000, 0x10000}},
    };
    (void)bytes;
    for (const auto& c : table) {
        listener::heard.clear();
        c.write(*s, m);
        // Exactly one call per write: a second report would be as wrong as a missing one.
        ASSERT_EQ(listener::heard.size(), 1u) << c.what;
        EXPECT_EQ(listener::heard[0], c.range) << c.what;
    }
    listener::heard.clear();
    m.bus_write(m.context, 0, 0x20000, 4, sim_access_data_write, 1);
    // Page 1 again, but on bus 1: the watch applies to bus 0 alone.
    m.bus_write(m.context, 1, 0x10000, 4, sim_access_data_write, 1);
    sim_fast_wrote(m.fast, 0x20000, 4);
    EXPECT_TRUE(listener::heard.empty()) << "other pages and buses are not watched";
}

}  // namespace
}  // namespace ksx::test
