// The evaluation buffer: bus-cycle expansion into byte-lane entries, the
// classification of ambiguous fetch/read cycles, the read-ahead budget, the
// code line cache and the block fill.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tlist_source_fixture.h"
#include "traceview/eval/tchart_buffer.h"

namespace ksx::test {
namespace {

// The answers a test can set for the buffer's services. The members are static because the service
// functions ignore their context pointer, so a value set by one test outlives it until reset()
// runs.
struct services_world {
    static inline bool short_cpu = false, deep = false, as_fetch = false;
    static inline int line_reads = 0;
    static inline bool memory_ok = true;
    static bool cpu(void*) { return short_cpu; }
    static bool deep_mode(void*) { return deep; }
    static bool fetch_setting(void*) { return as_fetch; }
    // Memory whose byte at a is a's low byte.
    static bool read_line(void*, uint32_t address, uint32_t, uint8_t* out) {
        // Counted before the failure check, so a refused read counts too; the code cache test
        // relies on this to see that a failed line is asked for again.
        ++line_reads;
        if (!memory_ok) return false;
        for (int i = 0; i < tchart_code_line; ++i) out[i] = uint8_t(address + uint32_t(i));
        return true;
    }
    static tchart_services make() {
        // Services not replaced below keep their defaults. The flags are read at each call, so a
        // test may change them after the table was made.
        tchart_services s = tchart_services_default();
        s.short_prefetch_cpu = cpu;
        s.deep_prefetch_mode = deep_mode;
        s.ambiguous_as_fetch = fetch_setting;
        s.read_code_line = read_line;
        return s;
    }
    static void reset() {
        short_cpu = deep = as_fetch = false;
        line_reads = 0;
        memory_ok = true;
    }
};

// Each test gets its own service table, source and output areas; only the static answers are
// shared, hence the reset in SetUp.
struct tchart_buffer_test : ::testing::Test {
    tchart_services sv = services_world::make();
    vector_source src;
    std::vector<trace_sub_entry> entries = std::vector<trace_sub_entry>(64);
    std::vector<uint8_t> bytes = std::vector<uint8_t>(256);
    void SetUp() override { services_world::reset(); }

    // Expands records numbered from first on into entries. The default capacity of 62 leaves two
    // of the 64 slots free, so a test can look at the slot after the last entry. The entries point
    // back into records, which must outlive the checks.
    int expand(std::vector<trace_record>& records, int32_t first = 10, int capacity = 62) {
        // Starts at -1 so that a count that was never written can't pass for an empty result.
        int n = -1;
        const int st = tchart_expand_bus_cycles(sv, nullptr, src.source, first, records.data(), int(records.size()),
                                                entries.data(), capacity, bytes.data(), 200, &n);
        EXPECT_TRUE(st == 0 || st == tchart_status_full);
        return n;
    }
};

TEST_F(tchart_buffer_test, WordCyclesExpandByFourLaneGroupsAndOtherCyclesByLane) {
    std::vector<trace_record> records = {
        bus_cycle(tcy_fetch, 0x1000, 0xFF, 0x0102030405060708ull),
        bus_cycle(tcy_write, 0x2000, 0xFF, 0x1112131415161718ull),
    };
    // Two entries for the fetch and eight for the write make ten. The records are numbered 10 and
    // 11.
    const int n = expand(records);
    ASSERT_EQ(n, 10);
    // The fetch: two 4-byte entries with the bytes of lanes 0-3 and 4-7.
    EXPECT_EQ(entries[0].size, 4);
    EXPECT_EQ(entries[0].first, 1);
    EXPECT_EQ(entries[0].position, trace_position(10, 0));
    EXPECT_EQ(entries[0].address, 0x1000u);
    EXPECT_EQ(std::memcmp(entries[0].bytes, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(entries[1].size, 4);
    EXPECT_EQ(entries[1].first, 0);
    EXPECT_EQ(entries[1].address, 0x1004u);
    EXPECT_EQ(std::memcmp(entries[1].bytes, "\x05\x06\x07\x08", 4), 0);
    // The write: eight 1-byte entries, numbered on, with their bytes.
    for (int k = 0; k < 8; ++k) {
        // Entries 0 and 1 belong to the fetch, so the write's lane k is at 2 + k. Its sub-position
        // starts again at 0 with the new record.
        const trace_sub_entry& e = entries[size_t(2 + k)];
        EXPECT_EQ(e.size, 1) << k;
        EXPECT_EQ(e.position, trace_position(11, k)) << k;
        EXPECT_EQ(e.address, 0x2000u + uint32_t(k)) << k;
        EXPECT_EQ(e.data, 0x11 + k) << k;
        EXPECT_EQ(e.first, k == 0 ? 1 : 0) << k;
        EXPECT_EQ(e.record, &records[1]);
    }
    // The slot after the ten counted entries must have no flags set.
    EXPECT_EQ(entries[10].flags, 0u);
}

TEST_F(tchart_buffer_test, AddressesAdvanceBySizeNotByLane) {
    for (const uint32_t cycle : {uint32_t(tcy_fetch), uint32_t(tcy_read)}) {
        // Mask 0x0B selects lanes 0, 1 and 3. Lane 0 is the top byte of the data, so the lanes
        // hold A0, A1 and A3, and A2 is left out. The third entry gets 0x3002, the next address,
        // not 0x3003 as its lane number would suggest. The incomplete fetch group is split by lane
        // like the read.
        std::vector<trace_record> records = {bus_cycle(cycle, 0x3000, 0x0B, 0xA0A1A2A3ull << 32)};
        ASSERT_EQ(expand(records), 3) << cycle;
        EXPECT_EQ(entries[0].address, 0x3000u);
        EXPECT_EQ(entries[1].address, 0x3001u);
        EXPECT_EQ(entries[2].address, 0x3002u);
        EXPECT_EQ(entries[2].data, 0xA3);  // lane 3's byte
    }
}

TEST_F(tchart_buffer_test, StatusBitsAreClearedAfterTheFirstEntryOfARecord) {
    std::vector<trace_record> records = {
        bus_cycle(tcy_fetch | 0x80 | 0x20000, 0x1000, 0xFF),
        bus_cycle(tcy_read | 0x20000 | 0x2000000, 0x2000, 0x3),
    };
    // The fetch gives two 4-byte entries and the read, with lanes 0 and 1, two single bytes. Only
    // entries 0 and 2 start a record and keep the extra bits; the others keep just the cycle type,
    // so a status isn't seen twice for one record.
    ASSERT_EQ(expand(records), 4);
    EXPECT_EQ(entries[0].flags, uint32_t(tcy_fetch | 0x80 | 0x20000));
    EXPECT_EQ(entries[1].flags, uint32_t(tcy_fetch));
    EXPECT_EQ(entries[2].flags, uint32_t(tcy_read | 0x20000 | 0x2000000));
    EXPECT_EQ(entries[3].flags, uint32_t(tcy_read));
}

TEST_F(tchart_buffer_test, AnEmptyLaneMaskIsLaneZeroAndAFullAreaIsReported) {
    std::vector<trace_record> records = {bus_cycle(tcy_read, 0x10, 0, 0x55ull << 56)};
    ASSERT_EQ(expand(records), 1);
    EXPECT_EQ(entries[0].data, 0x55);
    // Eight writes of eight lanes would need 64 entries. With room for 20, two records fit whole
    // and the third stops after four lanes; the count still tells how many entries are valid.
    std::vector<trace_record> many(8, bus_cycle(tcy_write, 0x10, 0xFF));
    int n = 0;
    EXPECT_EQ(tchart_expand_bus_cycles(sv, nullptr, src.source, 0, many.data(), 8, entries.data(), 20, bytes.data(),
                                       200, &n),
              tchart_status_full);
    EXPECT_EQ(n, 20);
}

TEST_F(tchart_buffer_test, AmbiguousReadAtTheExpectedFetchAddressBecomesAFetch) {
    std::vector<trace_record> r = {
        bus_cycle(tcy_fetch, 0x1000, 0xF),
        bus_cycle(0x2001, 0x1004, 0xF),  // ambiguous read at the next fetch address
        bus_cycle(0x2001, 0x5000, 0xF),  // another address: a group without a repeat
        bus_cycle(tcy_fetch, 0x1010, 0xF),
    };
    // The cycle words are rewritten in place. The first fetch covers 0x1000 to 0x1003, so r[1] at
    // 0x1004 is the expected continuation, while r[2] at 0x5000 is not.
    tchart_classify_fetches(sv, r.data(), int(r.size()));
    EXPECT_EQ(r[1].cycle, uint32_t(tcy_fetch));
    EXPECT_EQ(r[2].cycle, uint32_t(tcy_fetch));  // the group ran out: a fetch
}

TEST_F(tchart_buffer_test, ARepeatedAmbiguousFetchIsMarked) {
    // A 16-bit bus: a group collects up to 4 bytes of cycles.
    services_world::as_fetch = true;
    auto half = [](uint32_t cycle, uint32_t address) { return bus_cycle(cycle, address, 0x3, 0, 0, 2); };
    std::vector<trace_record> r = {
        half(tcy_fetch, 0x1000),
        half(tcy_fetch, 0x1002),
        half(0x2002, 0x1000),  // fetched two fetches ago
        half(0x2002, 0x1004),  // the expected fetch follows
        half(tcy_fetch, 0x1006),
    };
    // After the fetches at 0x1000 and 0x1002 the next one is expected at 0x1004. r[2] goes back to
    // 0x1000 and r[3] then sits at 0x1004, which makes r[2] a repeat rather than a jump.
    tchart_classify_fetches(sv, r.data(), int(r.size()));
    EXPECT_EQ(r[2].cycle, 0x2000u | 0x80000u);
    // The cycle that continues the stream keeps its ambiguous code here; only the repeat is
    // rewritten.
    EXPECT_EQ(r[3].cycle, 0x2002u);
    // Not in the ring: the ambiguous fetch is a read.
    std::vector<trace_record> q = {
        half(tcy_fetch, 0x1000),
        half(0x2002, 0x7000),
        half(0x2002, 0x1002),
        half(tcy_fetch, 0x1004),
    };
    // 0x7000 was not fetched before, and q[2] at 0x1002 continues from 0x1000 as if q[1] were not
    // there. So q[1] is a read, even with the as_fetch setting still on.
    tchart_classify_fetches(sv, q.data(), int(q.size()));
    EXPECT_EQ(q[1].cycle, uint32_t(tcy_read));
    // Word cycles fill a group alone: an ambiguous read elsewhere is a fetch.
    services_world::as_fetch = false;
    std::vector<trace_record> w = {bus_cycle(tcy_fetch, 0x1000, 0xF), bus_cycle(0x2001, 0x9000, 0xF),
                                   bus_cycle(0x2001, 0x1004, 0xF), bus_cycle(tcy_fetch, 0x1008, 0xF)};
    tchart_classify_fetches(sv, w.data(), int(w.size()));
    EXPECT_EQ(w[1].cycle, uint32_t(tcy_fetch));
}

TEST_F(tchart_buffer_test, ReadAheadStopsWhenThePrefetchBudgetIsSpent) {
    for (int i = 0; i < 40; ++i) src.add(bus_cycle(tcy_fetch, 0x1000 + 4 * uint32_t(i), 0xF));
    std::vector<trace_record> out(64);
    int count = 0;
    struct want {
        bool short_cpu, deep;
        int records;
    } cases[] = {{false, false, 8}, {false, true, 16}, {true, false, 9}};
    // All three counts stay below the 40 records of the range and the 64 of the output area, so it
    // is the budget that ends the read. The short processor has the smallest depth (32 against 40)
    // yet reads 9 records instead of 8: the count does not follow from the depth alone.
    for (const want& w : cases) {
        services_world::short_cpu = w.short_cpu;
        services_world::deep = w.deep;
        ASSERT_EQ(tchart_read_ahead(sv, src.source, 0, 39, out.data(), 64, &count, trf_all), 0);
        EXPECT_EQ(count, w.records) << w.short_cpu << w.deep;
    }
    services_world::reset();
    // With the flags reset the budget would allow 8 records. The changed record 3 ends the read
    // earlier and is itself still delivered, giving records 0 to 3.
    src.records[3].cycle |= tcy_read_or_fetch | 0x4;
    ASSERT_EQ(tchart_read_ahead(sv, src.source, 0, 39, out.data(), 64, &count, trf_all), 0);
    EXPECT_EQ(count, 4);
    // Record 2 comes before the changed record 3, so the failure is met first and is returned as
    // the status, not as a shorter count.
    src.fail_at = 2;
    EXPECT_EQ(tchart_read_ahead(sv, src.source, 0, 39, out.data(), 64, &count, trf_all), int(trr_no_access));
}

TEST_F(tchart_buffer_test, PrefetchDepthFollowsTheProcessorAndTheHardware) {
    EXPECT_EQ(tchart_prefetch_depth(sv), 40);
    services_world::deep = true;
    EXPECT_EQ(tchart_prefetch_depth(sv), 100);
    // The deep mode is still on: the short processor's depth takes precedence over it.
    services_world::short_cpu = true;
    EXPECT_EQ(tchart_prefetch_depth(sv), 32);
}

TEST_F(tchart_buffer_test, CodeCacheReadsALineOnceAndRetriesAFailedLine) {
    tchart_code_cache c;
    trace_record r = bus_cycle(tcy_fetch, 0x1000, 0x8000000F);
    uint8_t out[8];
    // Without an allocated cache the call fails before it asks for memory, which is why the count
    // below is 2 and not 3.
    EXPECT_EQ(tchart_code_cache_read(c, sv, r, 0x1000, 0, out), -1);  // no cache yet
    tchart_alloc_code_cache(c);
    services_world::memory_ok = false;
    EXPECT_EQ(tchart_code_cache_read(c, sv, r, 0x1000, 0, out), -1);
    services_world::memory_ok = true;
    EXPECT_EQ(tchart_code_cache_read(c, sv, r, 0x1000, 4, out), 1);
    EXPECT_EQ(services_world::line_reads, 2);  // the failed line was asked again
    EXPECT_EQ(out[0], 0x04);
    EXPECT_EQ(tchart_code_cache_read(c, sv, r, 0x1010, 0, out), 1);
    EXPECT_EQ(services_world::line_reads, 2);  // a hit
    // Into the record: the word-aligned 8 bytes, and the bytes are there.
    EXPECT_EQ(tchart_code_cache_read(c, sv, r, 0x1022, 0, nullptr), 1);
    EXPECT_EQ(r.data[0], 0x20);
    EXPECT_EQ(r.data[7], 0x27);
    // The record came in with bit 31 set in its lane mask; filling in its bytes clears the bit.
    EXPECT_EQ(r.lanes & 0x80000000u, 0u);
    // Eight bytes that run into the next line take them from there.
    EXPECT_EQ(tchart_code_cache_read(c, sv, r, 0x107C, 0, out), 1);
    // 0x107C plus 3 is the last byte of the cached line and 0x1080 the first of the next, so just
    // one more line is read.
    EXPECT_EQ(out[3], 0x7F);
    EXPECT_EQ(out[4], 0x80);
    EXPECT_EQ(services_world::line_reads, 3);
    // The reset drops the lines but keeps the cache usable: the next read succeeds without a new
    // allocation and asks memory again.
    tchart_code_cache_reset(c);
    EXPECT_EQ(tchart_code_cache_read(c, sv, r, 0x1010, 0, out), 1);
    EXPECT_EQ(services_world::line_reads, 4);
}

TEST_F(tchart_buffer_test, FillBlockReadsExpandsAndReportsExecutedInstructions) {
    for (int i = 0; i < 20; ++i)
        src.add(bus_cycle(i % 2 ? tcy_write : tcy_fetch, 0x1000 + 4 * uint32_t(i), 0xF, 0, 100 * i));
    // The records now run from -20 to -1, with fetches at the even numbers.
    src.renumber(-20);
    tchart_buffer b;
    EXPECT_EQ(tchart_alloc_state(b, src.source), tchart_block_records);
    struct seen {
        std::vector<int64_t> positions;
        static int on(void* ctx, const trace_sub_entry& e) {
            // The context carries the collector, since a static function has no object of its own.
            // Returning 1 lets the reports go on.
            static_cast<seen*>(ctx)->positions.push_back(e.position);
            return 1;
        }
    } s;
    // The three positions are set to the block's first record before the fill.
    b.window = trace_position(-20);
    b.restart = trace_position(-20);
    b.committed = trace_position(-20);
    ASSERT_EQ(tchart_fill_block(b, sv, src.source, -20, -11, 0, trf_all, seen::on, nullptr, &s), 0);
    EXPECT_EQ(b.block_end, trace_position(-10));
    // The fetches of the block, not those of the read-ahead.
    ASSERT_EQ(s.positions.size(), 5u);
    EXPECT_EQ(s.positions[0], trace_position(-20));
    EXPECT_EQ(s.positions[4], trace_position(-12));
    // The read-ahead went on to the end of the trace.
    EXPECT_GT(b.count, 10);
    trace_record spare;
    // Record -15 is the sixth one added: 0x1000 + 4 * 5 = 0x1014.
    EXPECT_EQ(tchart_block_record(b, -15, spare)->address.offset, 0x1014u);
    EXPECT_EQ(tchart_block_record(b, 5, spare)->cycle, 0u);  // outside the trace
    // The failing record lies inside the block, and the fill passes on the source's status.
    src.fail_at = -13;
    EXPECT_EQ(tchart_fill_block(b, sv, src.source, -20, -11, 0, trf_all, nullptr, nullptr, nullptr),
              int(trr_no_access));
    tchart_free_state(b);
    EXPECT_TRUE(b.records.empty());
}

TEST_F(tchart_buffer_test, TaskModeAsksTheTaskOfEachReadByItsRecordNumber) {
    // Reads at 0x2000 + 4 × number's place; the OS analysis answers for the
    // read of record -5 only, and only when it is told that number.
    for (int i = 0; i < 8; ++i)
        src.add(bus_cycle(i % 2 ? tcy_read : tcy_fetch, 0x2000 + 4 * uint32_t(i), 0xF, 0, 100 * i));
    src.renumber(-8);
    std::vector<std::pair<int32_t, uint32_t>> calls;
    sv.ctx = &calls;
    sv.task_of_record = [](void* ctx, int32_t number, const trace_record& r) {
        static_cast<std::vector<std::pair<int32_t, uint32_t>>*>(ctx)->emplace_back(number, r.address.offset);
        return number == -5 ? 0x77u : 0u;
    };
    // This buffer is filled without a call of tchart_alloc_state before it, and the fill must
    // still succeed.
    tchart_buffer b;
    b.window = b.restart = b.committed = trace_position(-8);
    ASSERT_EQ(tchart_fill_block(b, sv, src.source, -8, -1, tchart_mode_tasks | tchart_mode_context_tracking, trf_all,
                                nullptr, nullptr, nullptr),
              0);
    // Every read, with the number it has in the source.
    ASSERT_EQ(calls.size(), 4u);
    // The reads are -7, -5, -3 and -1. Record -5 was added at place 3, so its address must be
    // 0x200C; a number counted from the block's start would not fit.
    for (const auto& [number, address] : calls) EXPECT_EQ(address, 0x2000u + 4 * uint32_t(number + 8));
    trace_record spare;
    const trace_record* switched = tchart_block_record(b, -5, spare);
    EXPECT_EQ(switched->task, 0x77u);
    EXPECT_NE(switched->cycle & tsb_task_switch, 0u);
    // The answer 0 for the read of record -3 marks no switch, although the task before it was
    // 0x77.
    EXPECT_EQ(tchart_block_record(b, -3, spare)->cycle & tsb_task_switch, 0u);
    tchart_free_state(b);
}

TEST_F(tchart_buffer_test, GatheredDataBytesKeepRunOffsetsPerDirection) {
    std::vector<trace_record> r = {
        bus_cycle(tcy_read, 0x100, 0xF, 0x01020304ull << 32),
        bus_cycle(tcy_write | tcy_read, 0x200, 0x3, 0xAABBull << 48, 0, 2),
        bus_cycle(tcy_read, 0x104, 0xF, 0x05060708ull << 32),
        bus_cycle(tcy_read, 0x300, 0x1, 0x09ull << 56, 0, 1),
        bus_cycle(tcy_fetch, 0x1000, 0xF),
    };
    tlist_data_bytes d;
    // The two reads at 0x100 and 0x104 form one run in spite of the write between them, so the
    // second has run offset 4. The read at 0x300 starts a new run at 0, but its byte follows the
    // others at index 8.
    tlist_gather_data_bytes(r.data(), int(r.size()), d);
    EXPECT_EQ(d.read, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // A cycle with both the read and the write bit counts as a write.
    EXPECT_EQ(d.write, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(d.run, (std::vector<uint8_t>{0, 0, 4, 0, 0}));
    // Indexes count within the record's own direction, so the first read and the first write both
    // have 0. The fetch has no data bytes and gets -1.
    EXPECT_EQ(d.at, (std::vector<int32_t>{0, 0, 4, 8, -1}));
}

}  // namespace
}  // namespace ksx::test
