// DisConfig: the CYcle command and its table (names and aliases, replace,
// delete, growth, levels, samples, merges, format bits) through the command
// interpreter, and the bus-cycle decoding of a small recording of KORDIAN
// pin samples.
#include <gtest/gtest.h>

#include <cstring>

#include "cli/command_line.h"
#include "cli/interp.h"
#include "core/core_fixture.h"
#include "core/interp_fixture.h"
#include "core/message.h"
#include "core/recovery.h"
#include "trace/name_tables.h"

namespace ksx::test {
namespace {

struct discfg_world {
    static inline trace_store* store = nullptr;
    static trace_store& store_fn() { return *store; }
};

// A recording: pod A (keys 0x10000-0x1000F) in sample bytes 0-1, pod B in
// bytes 2-3.
struct recording {
    std::vector<trace_record> records;
    int32_t first = 0, last = -1;
    trace_source source;
    static inline recording* current = nullptr;

    recording() {
        source.first = &first;
        source.last = &last;
        source.kind = tsk_kordian;
        source.live = 1;
    }
    // A record with pod A and pod B levels and a time.
    void add(uint16_t a, uint16_t b, int64_t time, bool kept = false) {
        trace_record r;
        r.samples[0] = uint8_t(a);
        r.samples[1] = uint8_t(a >> 8);
        r.samples[2] = uint8_t(b);
        r.samples[3] = uint8_t(b >> 8);
        r.time = time;
        r.status = 0;
        r.record_class = trace_class_method;
        if (kept) r.cycle = tcy_source_kept;
        records.push_back(r);
        last = int32_t(records.size()) - 1;
    }
    static int raw(trace_source&, int32_t n, trace_record& out, uint32_t) {
        recording& rec = *current;
        if (n < 0 || n >= int32_t(rec.records.size())) return trr_no_access;
        out = rec.records[size_t(n)];
        return 0;
    }
};


// NAME, and the KORDIAN group's DisConfig rows.
constexpr command_record discfg_groups[] = {
    cmd_include(name_tables<discfg_world::store_fn>::groups),
    cmd_group("KORDIAN", name_tables<discfg_world::store_fn>::kordian, "emu:k").no_softkey(),
    cmd_end(),
};

struct discfg_test : core_test {
    trace_store t;
    recording rec;
    void SetUp() override {
        core_test::SetUp();
        discfg_world::store = &t;
        recording::current = &rec;
        cmd_world::setup();
        cmd_world::dbg.commands = discfg_groups;
        device_activate_tables(&cmd_world::dbg);
        trace_store_reset(t);
        t.channels.hw.kordian = true;
        t.channels.hw.kordian_pods = 0x3;
        ASSERT_TRUE(select_channel_tables_for_probe(t.channels));
        // Words over pod B: 8 address bits and 8 or 12 data bits.
        ASSERT_EQ(run("NAME.WORD AD K.B0 K.B1 K.B2 K.B3 K.B4 K.B5 K.B6 K.B7"), "");
        ASSERT_EQ(run("NAME.WORD D12 K.B0 K.B1 K.B2 K.B3 K.B4 K.B5 K.B6 K.B7 K.B8 K.B9 K.B10 K.B11"), "");
    }
    void TearDown() override {
        channel_state_reset(t.channels);
        discfg_world::store = nullptr;
        recording::current = nullptr;
        core_test::TearDown();
    }
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmdline_store_text(line.c_str());
        cmdline_enter();
        return msg_state().last_key;
    }
    std::string dc(const std::string& rest) { return run("KORDIAN.DC." + rest); }
    tdiscfg_state& d() { return t.discfg; }
    trace_record decode(int32_t n) {
        trace_record r = rec.records.at(size_t(n));
        EXPECT_EQ(tdiscfg_decode_bus_record(d(), rec.source, n, r, recording::raw, 1), 0);
        return r;
    }
    std::string name_of(size_t i) { return std::string(d().table.at(i).name); }
};

TEST_F(discfg_test, NamesAliasesReplaceAndDelete) {
    ASSERT_EQ(dc("CY RD READ STROBE K.A0 LOW"), "");
    ASSERT_EQ(dc("CY RD,slow READ STROBE K.A1 LOW"), "");
    ASSERT_EQ(dc("CY WR WRITE"), "");
    ASSERT_EQ(d().table.size(), 3u);
    EXPECT_EQ(name_of(0), "RD     ");
    EXPECT_EQ(name_of(1), "RD     slow");
    char seven[8];
    EXPECT_STREQ(tdiscfg_cycle_name(d(), 2, seven), "RD     ");
    EXPECT_STREQ(tdiscfg_cycle_name(d(), 9, seven), "undef  ");
    // Defining RD again replaces it in place.
    ASSERT_EQ(dc("CY RD FETCH"), "");
    ASSERT_EQ(d().table.size(), 3u);
    EXPECT_EQ(d().table[0].type, tdt_fetch);
    EXPECT_EQ(d().table[0].strobe.count, 0);
    // FLOW by its full name, F is FETCH.
    ASSERT_EQ(dc("CY FL FLOW"), "");
    ASSERT_EQ(dc("CY FE F"), "");
    EXPECT_EQ(d().table[3].type, tdt_flow);
    EXPECT_EQ(d().table[4].type, tdt_fetch);
    // A name alone deletes; no name changes nothing.
    ASSERT_EQ(dc("CY RD,slow"), "");
    ASSERT_EQ(d().table.size(), 4u);
    EXPECT_EQ(name_of(1), "WR     ");
    ASSERT_EQ(dc("CY"), "");
    EXPECT_EQ(d().table.size(), 4u);
    // Too long names and aliases, a sample keyword without its kind.
    EXPECT_EQ(dc("CY TOOLONGX READ"), "##cbf_serror");
    EXPECT_EQ(dc("CY A,ALIASLONG READ"), "##cbf_serror");
    EXPECT_EQ(dc("CY X READ ADDRESSSAMPLE K.A0"), "##cbf_serror");
    EXPECT_EQ(d().table.size(), 4u);
    ASSERT_EQ(dc("RESET"), "");
    EXPECT_TRUE(d().table.empty());
    EXPECT_EQ(d().capacity, 0);
}

TEST_F(discfg_test, TableGrowsAndFormatBitsFollow) {
    trace_source probe;
    probe.format_word = 0x1A | 0x100;
    d().probe_sources[0] = &probe;
    for (int i = 0; i < 17; ++i) ASSERT_EQ(dc("CY C" + std::to_string(i) + " READ"), "");
    EXPECT_EQ(d().capacity, 48);
    EXPECT_EQ(probe.format_word, 0x100u);  // width and read-or-fetch bits cleared
    ASSERT_EQ(dc("CY ROF READORFETCH DATA W.AD DATA W.AD DATA W.AD DATA W.AD DATAWIDTHUNKNOWN"), "");
    EXPECT_EQ(probe.format_word, 0x100u | tdf_read_or_fetch | tdf_width_32);
    // 24 data channels of unknown width set no width bits.
    ASSERT_EQ(dc("CY ROF READORFETCH DATA W.AD DATA W.AD DATA W.AD DATAWIDTHUNKNOWN"), "");
    EXPECT_EQ(probe.format_word, 0x100u | tdf_read_or_fetch);
    ASSERT_EQ(dc("FM BT"), "");
    EXPECT_EQ(d().flow_mode, 1);
    ASSERT_EQ(dc("FLOWMODE OFF"), "");
    EXPECT_EQ(d().flow_mode, 0);
}

TEST_F(discfg_test, LevelsSamplesAndSharedCacheEntries) {
    // A bit mask level with a don't-care bit.
    ASSERT_EQ(dc("CY M READ STROBE W.AD 0y1x01 STROBE K.A0 FALLING"), "");
    const tdiscfg_condition& s = d().table[0].strobe;
    ASSERT_EQ(s.count, 9);
    EXPECT_EQ(s.levels[0], tdl_high);
    EXPECT_EQ(s.levels[1], tdl_low);
    EXPECT_EQ(s.levels[2], tdl_dont_care);
    EXPECT_EQ(s.levels[3], tdl_high);
    EXPECT_EQ(s.levels[4], tdl_low);
    EXPECT_EQ(s.levels[8], tdl_falling);
    EXPECT_EQ(s.has_edge, 1);
    // An item of more than 32 channels: channel n takes bit n mod 32.
    std::string big = "NAME.WORD BIG";
    for (int i = 0; i < 16; ++i) big += " K.A" + std::to_string(i);
    for (int i = 0; i < 16; ++i) big += " K.B" + std::to_string(i);
    ASSERT_EQ(run(big + " K.CLKA K.CLKB"), "");
    ASSERT_EQ(dc("CY BIG WRITE STROBE W.BIG 0x80000001"), "");
    const tdiscfg_condition& b = d().table[1].strobe;
    ASSERT_EQ(b.count, 34);
    EXPECT_EQ(b.levels[0], tdl_high);
    EXPECT_EQ(b.levels[1], tdl_low);
    EXPECT_EQ(b.levels[31], tdl_high);
    EXPECT_EQ(b.levels[32], tdl_high);
    EXPECT_EQ(b.levels[33], tdl_low);
    EXPECT_EQ(b.has_edge, 0);
    ASSERT_EQ(dc("CY BIG"), "");
    // Equal sample rules share one cache entry.
    ASSERT_EQ(dc("CY A READ ADDRESS W.AD ADDRESSSAMPLE LAST K.A0 HIGH DATA W.AD DATASAMPLE LAST K.A0 HIGH"), "");
    ASSERT_EQ(dc("CY B READ ADDRESS W.AD ADDRESSSAMPLE AT 3 DATA W.AD DATASAMPLE LAST K.A0 HIGH"), "");
    EXPECT_EQ(d().table[1].sample_index[tss_address], d().table[1].sample_index[tss_data]);
    EXPECT_EQ(d().table[2].sample_index[tss_data], d().table[1].sample_index[tss_data]);
    EXPECT_NE(d().table[2].sample_index[tss_address], d().table[1].sample_index[tss_address]);
    EXPECT_EQ(d().table[0].sample_index[tss_address], -1);
    EXPECT_EQ(d().cache.size(), 2u);
}

TEST_F(discfg_test, ADefinitionThatOverfillsTheSampleCacheIsNotStored) {
    // Six distinct samples per definition; the cache holds 2 x 16.
    int at = 1;
    auto line = [&](int i) {
        std::string l = "CY D" + std::to_string(i) + " READ";
        for (const char* k : {" S2S", " S3S", " AS", " A2S", " DS", " D2S"}) l += std::string(k) + " AT " + std::to_string(at++);
        return l;
    };
    for (int i = 0; i < 5; ++i) ASSERT_EQ(dc(line(i)), "");
    EXPECT_EQ(d().cache.size(), 30u);
    EXPECT_EQ(dc(line(5)), "##cbf_serror");
    EXPECT_EQ(d().table.size(), 5u);
    EXPECT_EQ(d().cache.size(), 30u);
    // Deleting a definition frees its entries.
    ASSERT_EQ(dc("CY D0"), "");
    EXPECT_EQ(d().cache.size(), 24u);
}

TEST_F(discfg_test, MergeLinksMaskAndShifts) {
    ASSERT_EQ(dc("CY P READ ADDRESS W.AD DATA W.AD"), "");
    ASSERT_EQ(dc("CY W32 MERGE P 0 P 1 P 2 P 3 NONE 4"), "");
    const tdiscfg_cycle_definition& m = d().table[1];
    EXPECT_EQ(m.merge_count, 5);
    EXPECT_EQ(m.merge[4].index, -1);  // no definition of that name
    EXPECT_EQ(m.merge_mask, 3);       // 32 bits from the parts found
    EXPECT_EQ(m.merge[0].shift, 24);  // big-endian target: offset 0 is the top byte
    EXPECT_EQ(m.merge[3].shift, 0);
    EXPECT_EQ(d().table[0].merged, 1);
}

// --- decoding -------------------------------------------------------------------

TEST_F(discfg_test, RecordsWithoutAMatchAreNoCycles) {
    ASSERT_EQ(dc("CY RD READ STROBE K.A0 LOW"), "");
    rec.add(0x1, 0, 100, true);
    const trace_record r = decode(0);
    EXPECT_EQ(r.cycle, uint32_t(tcy_no_cycle | tcy_source_kept));
    EXPECT_EQ(r.transfer, 0);
}

TEST_F(discfg_test, StrobeAddressAndDataFromSampledRecords) {
    // RD on the falling edge of A0; the address is on pod B in the record
    // before the strobe where A1 was high, the data in the record itself.
    ASSERT_EQ(dc("CY RD READ STROBE K.A0 FALLING ADDRESS W.AD ADDRESSSAMPLE LAST K.A1 HIGH ADDRESSBASE 0x1000 "
                 "DATA W.D12 DATASHIFT 16"),
              "");
    rec.add(0x1, 0x00, 100);
    rec.add(0x3, 0x42, 200);  // A1 high: the address 0x42
    rec.add(0x1, 0x99, 300);
    rec.add(0x0, 0xABC, 400);  // A0 falls
    uint32_t bp_asked = 0;
    d().services.context = &bp_asked;
    d().services.bp_flags_in_range = [](void* c, const trace_address& a, uint32_t) {
        *static_cast<uint32_t*>(c) = a.offset;
        return 0x20u;  // mark A
    };
    const trace_record r = decode(3);
    EXPECT_EQ(r.transfer, 1);
    EXPECT_EQ(r.address_word, 0x1042u);
    EXPECT_EQ(r.address.access_class, trace_class_data);
    EXPECT_EQ(r.cycle, uint32_t(tcy_read));
    // 12 data channels at DATASHIFT 16: two bytes at 2 and 3.
    EXPECT_EQ(r.lanes, 0xCu);
    EXPECT_EQ(r.size, 2);
    EXPECT_EQ(r.data[2], 0x0A);
    EXPECT_EQ(r.data[3], 0xBC);
    EXPECT_EQ(bp_asked, 0x1042u);
    EXPECT_EQ(r.status & 0x70, 0x10);
    // Record 1 has no falling edge: no cycle.
    EXPECT_EQ(decode(1).transfer, 0);
}

TEST_F(discfg_test, WithoutAnAddressNoBreakpointMarks) {
    ASSERT_EQ(dc("CY W WRITE STROBE K.A0 HIGH DATA W.AD"), "");
    d().services.bp_flags_in_range = [](void*, const trace_address&, uint32_t) { return 0x70u; };
    rec.add(0x1, 0x5, 100);
    const trace_record r = decode(0);
    EXPECT_EQ(r.transfer, 1);
    EXPECT_TRUE(r.cycle & tcy_no_address);
    EXPECT_TRUE(r.cycle & tcy_write);
    EXPECT_EQ(r.status & 0x70, 0);
}

TEST_F(discfg_test, SampleSearchesEndAtTheirLimits) {
    // AT a time of zero: the last record with the same time stamp.
    ASSERT_EQ(dc("CY T READ STROBE K.A0 HIGH DATA W.AD DATASAMPLE AT 0s"), "");
    rec.add(0x1, 0x10, 100);
    rec.add(0x0, 0x11, 100);
    rec.add(0x0, 0x12, 100);
    rec.add(0x0, 0x13, 200);
    EXPECT_EQ(decode(0).data[0], 0x12);
    // LAST that reaches the first record without a match fails the definition.
    ASSERT_EQ(dc("RESET"), "");
    ASSERT_EQ(dc("CY L READ STROBE K.A0 LOW ADDRESS W.AD ADDRESSSAMPLE LAST K.A1 HIGH"), "");
    EXPECT_EQ(decode(2).transfer, 0);
    // AT a count.
    ASSERT_EQ(dc("CY N READ STROBE K.A0 LOW ADDRESS W.AD ADDRESSSAMPLE AT -1"), "");
    EXPECT_EQ(decode(2).address_word, 0x11u);
}

TEST_F(discfg_test, MergedPartsShowOnTheFirstRecord) {
    // Four 8-bit reads at consecutive addresses make one 32-bit read.
    ASSERT_EQ(dc("CY P READ STROBE K.A0 HIGH ADDRESS K.A8 ADDRESS K.A9 DATA W.AD"), "");
    ASSERT_EQ(dc("CY W32 MERGE P 0 P 1 P 2 P 3"), "");
    rec.add(0x0001, 0x11, 100);  // address 0
    rec.add(0x0101, 0x22, 200);  // address 1
    rec.add(0x0201, 0x33, 300);  // address 2
    rec.add(0x0301, 0x44, 400);  // address 3
    const trace_record first = decode(0);
    EXPECT_EQ(first.transfer, 2);
    EXPECT_EQ(first.size, 4);
    EXPECT_EQ(first.lanes, 0xFu);
    EXPECT_EQ(first.data[0], 0x11);  // offset 0 in the most significant byte
    EXPECT_EQ(first.data[3], 0x44);
    for (int n = 1; n < 4; ++n) {
        const trace_record r = decode(n);
        EXPECT_EQ(r.transfer, 0) << n;
        EXPECT_EQ(r.cycle, uint32_t(tcy_no_cycle)) << n;
    }
}

TEST_F(discfg_test, TransientStrobeNeedsQuietPins) {
    ASSERT_EQ(dc("CY TS READ TRANSIENTSTROBE 50ns K.A2"), "");
    const int64_t ns = 12'800 / 1000;  // ticks per ns (12.8)
    rec.add(0x0, 0, 0);
    rec.add(0x4, 0, 100 * ns);  // A2 changes, then stays for 100 ns
    rec.add(0x4, 0, 200 * ns);
    rec.add(0x0, 0, 210 * ns);  // A2 changes back after 10 ns: a glitch
    rec.add(0x4, 0, 215 * ns);
    EXPECT_EQ(decode(1).transfer, 1);
    EXPECT_EQ(decode(3).transfer, 0);
    EXPECT_EQ(decode(2).transfer, 0);  // no change from the record before
}

}  // namespace
}  // namespace ksx::test
