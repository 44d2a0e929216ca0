// The statistic engine of the SX recordings: buckets and key texts of
// DistriB (AFTER and BEFORE, the end interval, ratios), the bucket table's
// growth and its overflow, recordings too long, Sort with its order list,
// the change points of the charts, the DURation and DIStance histograms
// with automatic ranging, and the zoom and move of a histogram.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sxprobe/views/sx_stat_window.h"
#include "sxprobe/views/sx_statistic.h"

namespace ksx::test {
namespace {

// Records held in memory: a time and the channel bytes 0 and 1.
struct records {
    std::vector<sx_record> r;
    void add(int64_t time, uint8_t b0, uint8_t b1 = 0) {
        sx_record x;
        x.set_time(time);
        x.bytes[0] = b0;
        x.bytes[1] = b1;
        r.push_back(x);
    }
    // The reader keeps a pointer to this object, so the records must outlive the result and stay
    // where they are. The last record and the times are taken at the call; after another add() a
    // new recording() is needed.
    sx_stat_recording recording() const {
        sx_stat_recording s;
        s.read = [this](int32_t n, sx_record& out) {
            // Negative numbers must be caught before the cast to size_t, which would turn them
            // into huge indexes.
            if (n < 0 || n >= int32_t(r.size())) return false;
            out = r[size_t(n)];
            return true;
        };
        s.first = 0;
        // Without records last is -1, which is below first and so marks an empty range.
        s.last = int32_t(r.size()) - 1;
        s.start_time = r.empty() ? 0 : r.front().time();
        s.end_time = r.empty() ? 0 : r.back().time();
        return s;
    }
};

int64_t byte0(const sx_item_eval& e, const sx_list_item&) { return e.record->bytes[0]; }
// Low byte first: bytes 0x34 and 0x12 give 0x1234.
int64_t word01(const sx_item_eval& e, const sx_list_item&) { return e.record->bytes[0] | e.record->bytes[1] << 8; }

// A single-bit channel "x.0" whose value is byte 0 (so 2 and 3 occur).
sx_list_item bit_item() {
    sx_list_item it;
    // The blanks are deliberate: the key texts are expected as "x.0=..." with nothing between the
    // name and the equals sign.
    it.name = "    x.0     ";
    it.byte_count = 0;
    it.value = byte0;
    return it;
}
sx_list_item word_item() {
    sx_list_item it;
    it.name = "w.a";
    it.byte_count = 2;
    it.value = word01;
    return it;
}

// A criterion: byte 0 bit `bit` set.
int bit_set(const sx_item_eval& e, const sx_list_item& it, const sx_item_value&) {
    // Zero means a match, as with a comparison, so a set bit returns 0.
    return (e.record->bytes[0] >> it.channel & 1) ? 0 : 1;
}
sx_item_list criterion(int bit) {
    sx_item_list l;
    sx_list_item it;
    it.name = "c";
    it.test = bit_set;
    it.channel = bit;
    l.items.push_back(it);
    // The list keeps one value for each item, even though bit_set does not use it.
    l.values.push_back({});
    return l;
}

sx_stat_context distrib(std::vector<sx_list_item> keys, uint32_t flags = ssf_incremental) {
    sx_stat_context c;
    c.kind = ssk_distrib;
    c.flags = flags;
    c.keys = std::move(keys);
    c.key_width = 31;
    // Setup comes last, after the kind, flags, keys and width it has to work from.
    sx_stat_setup(c);
    return c;
}

// Strips leading blanks only. The text must hold at least one other character, since substr throws
// on npos.
std::string trimmed(const std::string& s) { return s.substr(s.find_first_not_of(' ')); }

TEST(SxStatistic, DistribOfOneBitChannel) {
    records m;
    // 0 for 10 ticks, 1 for 30, 0 for 20, 2, 3, then 1 up to the end at 100.
    m.add(0, 0);
    m.add(10, 1);
    m.add(40, 0);
    m.add(60, 2);
    m.add(70, 3);
    m.add(80, 1);
    m.add(100, 1);
    sx_stat_context c = distrib({bit_item()});
    ASSERT_TRUE(sx_stat_slice(c, m.recording(), 0));
    ASSERT_EQ(c.buckets.size(), 4u);
    EXPECT_EQ(trimmed(c.buckets[0].text), "x.0=0x0");
    EXPECT_EQ(trimmed(c.buckets[1].text), "x.0=0x1");
    EXPECT_EQ(trimmed(c.buckets[2].text), "x.0=??");
    EXPECT_EQ(trimmed(c.buckets[3].text), "x.0=??");
    EXPECT_EQ(c.buckets[0].text.size(), 31u);
    // AFTER: an interval belongs to the record that began it.
    EXPECT_EQ(c.buckets[0].total, 30);
    // Value 0 lasts from 0 to 10 and from 40 to 60, which makes two intervals of 10 and 20 and a
    // total of 30.
    EXPECT_EQ(c.buckets[0].intervals, 2);
    EXPECT_EQ(c.buckets[0].shortest, 10);
    EXPECT_EQ(c.buckets[0].longest, 20);
    // Value 1 lasts from 10 to 40 and from 80 to 100. The record at 100 closes the last interval
    // and opens none, yet it is one of the 7 samples.
    EXPECT_EQ(c.buckets[1].total, 50);
    EXPECT_EQ(c.buckets[1].intervals, 2);
    EXPECT_EQ(c.buckets[1].shortest, 20);
    EXPECT_EQ(c.samples, 7);
    EXPECT_EQ(c.total_time, 100);
    // Ratios are in thousandths of a percent of the total time: 30 of 100 ticks is 30'000.
    EXPECT_EQ(c.buckets[0].ratio, 30'000);
    EXPECT_EQ(c.buckets[1].ratio, 50'000);
    EXPECT_EQ(c.buckets[2].ratio, 10'000);
    EXPECT_EQ(c.buckets[0].first_record, 0);
    // The longest interval runs from record 2 at 40 to record 3 at 60. The number kept is that of
    // the record that ends it, even though the time counts for the one that began it.
    EXPECT_EQ(c.buckets[0].longest_record, 3);
}

TEST(SxStatistic, BeforeAndEndInterval) {
    records m;
    m.add(100, 0);
    m.add(110, 1);
    m.add(150, 0);
    sx_stat_context c = distrib({bit_item()}, ssf_incremental | ssf_before);
    sx_stat_recording r = m.recording();
    r.end_time = 200;  // the recording ends after its last record
    ASSERT_TRUE(sx_stat_slice(c, r, 0));
    ASSERT_EQ(c.buckets.size(), 2u);
    // BEFORE: an interval belongs to the record that ends it; the end goes
    // to the first bucket.
    EXPECT_EQ(c.buckets[1].total, 10);
    // 40 is the interval from 110 to 150, ended by record 2, and 50 is the rest from 150 to the
    // end at 200.
    EXPECT_EQ(c.buckets[0].total, 40 + 50);
    EXPECT_EQ(c.total_time, 100);
}

TEST(SxStatistic, FilterCountsOnlyMatchingRecords) {
    records m;
    // The values run 0, 1, 2, 3 twice, so bit 1 is set in the second half of each round.
    for (int i = 0; i < 8; ++i) m.add(i * 10, uint8_t(i & 3));
    sx_stat_context c = distrib({bit_item()});
    c.filter = criterion(1);  // records 2, 3, 6, 7
    ASSERT_TRUE(sx_stat_slice(c, m.recording(), 0));
    EXPECT_EQ(c.samples, 4);
    ASSERT_EQ(c.buckets.size(), 2u);
    EXPECT_EQ(trimmed(c.buckets[0].text), "x.0=??");
    // Record numbers stay those of the recording: the first match is 2, not 0.
    EXPECT_EQ(c.buckets[0].first_record, 2);
}

TEST(SxStatistic, KeyTextTooLongKeepsItsEnd) {
    sx_stat_context c;
    c.keys = {word_item(), word_item(), word_item(), word_item()};
    c.key_width = 20;
    const std::string t = sx_stat_key_text(c, {1, 2, 0x1234, 0x10000});
    EXPECT_EQ(t.size(), 20u);
    EXPECT_EQ(t[0], '\x1D');
    EXPECT_EQ(t.substr(1), "2 w.a=0x1234 w.a=??");
}

TEST(SxStatistic, TableGrowsThenOverflowsAt2201Keys) {
    records m;
    // Splitting i over the two bytes makes word01 return i again, so every record brings a new
    // key.
    for (int i = 0; i < 2205; ++i) m.add(i, uint8_t(i), uint8_t(i >> 8));
    sx_stat_context c = distrib({word_item()});
    ASSERT_TRUE(sx_stat_slice(c, m.recording(), 0));
    EXPECT_EQ(c.state, sss_full);
    // Records 0 to 2199 fill the table. Record 2200 brings the 2,201st key, for which there is no
    // room, and the buckets made so far are kept.
    EXPECT_EQ(c.stop_record, 2200);
    EXPECT_EQ(c.capacity, sx_stat_capacity_max);
    EXPECT_EQ(c.buckets.size(), 2200u);
    // 2,200 keys fit.
    records n;
    for (int i = 0; i < 2200; ++i) n.add(i, uint8_t(i), uint8_t(i >> 8));
    sx_stat_context d = distrib({word_item()});
    ASSERT_TRUE(sx_stat_slice(d, n.recording(), 0));
    // Exactly 2,200 keys must not count as an overflow, so the state stays running and every
    // record is sampled.
    EXPECT_EQ(d.state, sss_running);
    EXPECT_EQ(d.samples, 2200);
}

TEST(SxStatistic, RecordingLongerThanTheAnalyserStopsAtOnce) {
    records m;
    for (int i = 0; i < 10; ++i) m.add(i, 0);
    sx_stat_context c = distrib({bit_item()});
    sx_stat_recording r = m.recording();
    // Ten records against a limit of nine. The check comes before the first record is counted,
    // hence no buckets at all.
    r.max_records = 9;
    ASSERT_TRUE(sx_stat_slice(c, r, 0));
    EXPECT_EQ(c.state, sss_too_long);
    EXPECT_TRUE(c.buckets.empty());
}

TEST(SxStatistic, NewRecordingRestartsOrAccumulates) {
    records m;
    m.add(0, 0);
    m.add(10, 1);
    m.add(20, 1);
    for (uint32_t flags : {uint32_t(ssf_incremental), uint32_t(ssf_incremental | ssf_accumulate)}) {
        sx_stat_context c = distrib({bit_item()}, flags);
        // Works on a copy, so the second round of the loop starts from the same three records.
        records a = m;
        ASSERT_TRUE(sx_stat_slice(c, a.recording(), 0));
        a.add(30, 0);  // the recording changed
        // The new last record and end time show the change. The recording is then read again from
        // its start: without accumulate the old figures go, with it all 4 records are added to the
        // 3 counted before.
        ASSERT_TRUE(sx_stat_slice(c, a.recording(), 0));
        const bool acc = flags & ssf_accumulate;
        EXPECT_EQ(c.samples, acc ? 3 + 4 : 4) << flags;
        EXPECT_EQ(c.total_time, acc ? 20 + 30 : 30) << flags;
        // In both passes value 0 lasts only from 0 to 10. The record added at 30 is the last one
        // and opens no interval.
        EXPECT_EQ(c.buckets[0].total, acc ? 10 + 10 : 10) << flags;
    }
}

TEST(SxStatistic, SortAndOrderList) {
    records m;
    m.add(0, 1);   // 0x1: 10
    m.add(10, 0);  // 0x0: 60
    m.add(70, 3);  // ??: 30
    m.add(100, 3);
    sx_stat_context c = distrib({bit_item()});
    ASSERT_TRUE(sx_stat_slice(c, m.recording(), 0));
    // c.order holds bucket indexes in the order of display. Sorting changes this list, and the
    // texts are looked up through it.
    auto order = [&] {
        std::string s;
        for (int32_t i : c.order) s += trimmed(c.buckets[size_t(i)].text) + ";";
        return s;
    };
    EXPECT_EQ(order(), "x.0=0x1;x.0=0x0;x.0=??;");
    // Ratios of 60, 30 and 10 percent, largest first.
    sx_stat_sort(c, sso_ratio, {});
    EXPECT_EQ(order(), "x.0=0x0;x.0=??;x.0=0x1;");
    // A text in the order list goes to the front; the others follow by ratio.
    sx_stat_sort(c, sso_ratio, {"x.0=0x1"});
    EXPECT_EQ(order(), "x.0=0x1;x.0=0x0;x.0=??;");
    sx_stat_sort(c, sso_address, {});
    EXPECT_EQ(order(), "x.0=0x0;x.0=0x1;x.0=??;");
    sx_stat_sort(c, sso_symbol, {R"(*"??")", "X.0=0X?"});
    EXPECT_EQ(order(), "x.0=??;x.0=0x0;x.0=0x1;");
    // Switching sorting off brings back the order in which the values first occurred.
    sx_stat_sort(c, sso_off, {});
    EXPECT_EQ(order(), "x.0=0x1;x.0=0x0;x.0=??;");
}

TEST(SxStatistic, OrderPatterns) {
    struct row {
        const char* pattern;
        const char* text;
        bool match;
    };
    // A pattern must cover the whole text, so "*=0x1" refuses 0x10. Case is ignored, and quotes or
    // backquotes turn the wildcards inside them into plain characters. A question mark needs
    // exactly one character, while an empty pattern fits an empty text.
    const row rows[] = {
        {"x.0=0x1", "X.0=0x1", true},   {"x.?=0x1", "x.7=0x1", true},  {"x*", "x.0=0x1", true},
        {"*=0x1", "x.0=0x10", false},   {"\"x.*\"", "x.*", true},     {"\"x.*\"", "x.0", false},
        {"`a?b`*", "a?bcd", true},      {"`a?b`", "axb", false},      {"", "", true},
        {"?", "", false},
    };
    for (const row& r : rows) EXPECT_EQ(sx_stat_pattern_match(r.pattern, r.text), r.match) << r.pattern << " " << r.text;
}

TEST(SxStatistic, ChangePointsOfACharts) {
    records m;
    m.add(0, 0);
    m.add(10, 0);
    m.add(20, 1);
    m.add(30, 1);
    m.add(40, 0);
    m.add(50, 0);
    sx_stat_context c = distrib({bit_item()}, ssf_chart);
    ASSERT_TRUE(sx_stat_slice(c, m.recording(), 0));
    // The first record, every change and the last record.
    ASSERT_EQ(c.points.size(), 4u);
    // Records 1 and 3 repeat the value before them and get no point. Record 5 repeats it too but
    // gets one as the end of the chart.
    EXPECT_EQ(c.points[0].record, 0);
    EXPECT_EQ(c.points[1].record, 2);
    EXPECT_EQ(c.points[2].record, 4);
    EXPECT_EQ(c.points[3].record, 5);
    EXPECT_EQ(c.points[3].bucket, 0);
    // The lookup returns the last point at or before the record, so 3 finds the change at 2.
    EXPECT_EQ(sx_stat_point_at_record(c, 3)->record, 2);
    // A record before the first point still gives the first point.
    EXPECT_EQ(sx_stat_point_at_record(c, -4)->record, 0);
    EXPECT_EQ(sx_stat_point_at_record(c, 5)->record, 5);
    // Past the last point there is no result but a null pointer, which callers must test for.
    EXPECT_EQ(sx_stat_point_at_record(c, 6), nullptr);
    // The change at 40 counts from its own time on: 39 still finds record 2, 40 finds record 4.
    EXPECT_EQ(sx_stat_point_at_time(c, 39)->record, 2);
    EXPECT_EQ(sx_stat_point_at_time(c, 40)->record, 4);
    EXPECT_EQ(sx_stat_point_at_time(c, 51), nullptr);
}

TEST(SxStatistic, ProtocolEventsAreKeyedByName) {
    records m;
    m.add(0, 0);
    m.add(100, 0);
    sx_stat_context c;
    c.kind = ssk_protocol;
    c.flags = ssf_incremental | ssf_chart;
    c.key_width = 10;
    c.events = {{0, 0, "idle"}, {10, 0, "start"}, {30, 0, "idle"}, {60, 1, "a-very-long-name"}};
    sx_stat_setup(c);
    ASSERT_TRUE(sx_stat_slice(c, m.recording(), 0));
    // Both idle events share one bucket, so four events make three buckets but four samples.
    ASSERT_EQ(c.buckets.size(), 3u);
    EXPECT_EQ(c.samples, 4);
    EXPECT_EQ(c.buckets[0].text, "      idle");
    // Short names are padded on the left to width 10. A longer one keeps the mark and its last 9
    // characters.
    EXPECT_EQ(c.buckets[2].text, "\x1Dlong-name");
    // AFTER: idle 10 + 30, start 20; the end 40 to the last event's bucket.
    EXPECT_EQ(c.buckets[0].total, 40);
    EXPECT_EQ(c.buckets[0].intervals, 2);
    EXPECT_EQ(c.buckets[1].total, 20);
    EXPECT_EQ(c.buckets[2].total, 40);
    EXPECT_EQ(c.total_time, 100);
    // The chart's points: every change of the event, then the last record.
    ASSERT_EQ(c.points.size(), 4u);
    EXPECT_EQ(c.points[3].bucket, 2);
    EXPECT_EQ(c.points[3].record, 1);
}

sx_stat_context histogram(int kind, int pair = ssp_atob) {
    sx_stat_context c;
    c.kind = kind;
    c.pair = pair;
    sx_stat_setup(c);
    return c;
}

TEST(SxStatistic, DistanceWithoutFilterMeasuresConsecutiveRecords) {
    records m;
    const int64_t us = 12'800;
    m.add(0, 0);
    m.add(3 * us, 0);
    m.add(5 * us, 0);
    m.add(6 * us, 0);
    sx_stat_context c = histogram(ssk_distance);
    ASSERT_TRUE(sx_stat_slice(c, m.recording(), 0));
    // Four records have three distances between them: 3, 2 and 1 us.
    EXPECT_EQ(c.measurements, 3);
    EXPECT_EQ(c.sum, 6 * us);
    EXPECT_EQ(c.shortest, us);
    EXPECT_EQ(c.longest, 3 * us);
    // The first measurement set the lower bound to 3 us with bins of 1 us;
    // 2 us re-ranged it to 2 us in bins of 2 us, 1 us to 0 in bins of 4 us,
    // each time merging the bins.
    EXPECT_EQ(c.width, 4 * us);
    EXPECT_EQ(c.lower, 0);
    // After the merging bin 1 spans 0 to 4 us and holds all three measurements. The outer bins, 0
    // and 17, take what lies below and above the range and must be empty.
    EXPECT_EQ(c.bins[1].count, 3);
    EXPECT_EQ(c.bins[1].lowest_record, 1);
    EXPECT_EQ(c.bins[1].longest, 3 * us);
    // The distance of 3 us is filed under record 1, the one that ends it.
    EXPECT_EQ(c.bins[1].longest_record, 1);
    EXPECT_EQ(c.bins[0].count + c.bins[17].count, 0);
}

TEST(SxStatistic, DurationPairs) {
    records m;
    // A events at bit 0, B events at bit 1.
    m.add(0, 1);
    // The bytes 1 and 2 set one bit each, which gives A at 0, B at 10, A at 30 and 35, and B at
    // 60.
    m.add(10, 2);
    m.add(30, 1);
    m.add(35, 1);
    m.add(60, 2);
    struct row {
        int pair;
        bool with_b;
        int64_t measurements, sum;
    };
    // B to A measures 10 to 30 only, since the A at 35 finds no open start. A to A chains 0, 30
    // and 35, and B to B spans 10 to 60.
    const row rows[] = {
        {ssp_atob, true, 2, 10 + 25},   // the later A event replaces the start
        {ssp_atob, false, 0, 0},        // without FilterB nothing ends
        {ssp_btoa, true, 1, 20},
        {ssp_atoa, true, 2, 30 + 5},
        {ssp_btob, true, 1, 50},
    };
    for (const row& r : rows) {
        sx_stat_context c = histogram(ssk_duration, r.pair);
        c.filter_a = criterion(0);
        if (r.with_b) c.filter_b = criterion(1);
        ASSERT_TRUE(sx_stat_slice(c, m.recording(), 0));
        EXPECT_EQ(c.measurements, r.measurements) << r.pair;
        EXPECT_EQ(c.sum, r.sum) << r.pair;
    }
}

TEST(SxStatistic, FixedRangeBinsAndZoom) {
    records m;
    for (int64_t t : {0, 5, 15, 40, 140}) m.add(t, 0);
    sx_stat_context c = histogram(ssk_distance);
    // Setup has run once already in histogram(). After the fixed range is entered it must run
    // again, so that the bins fit it: 4 bins and the two outer ones make 6.
    c.auto_range = false;
    c.lower = 10;
    c.width = 10;
    c.bin_count = 4;
    sx_stat_setup(c);
    ASSERT_TRUE(sx_stat_slice(c, m.recording(), 0));
    ASSERT_EQ(c.bins.size(), 6u);
    // The distances are 5, 10, 25 and 100. Bin 1 takes 10 up to 20 with its lower edge included,
    // bin 2 takes 20 up to 30, and the range ends at 10 + 4 * 10 = 50.
    EXPECT_EQ(c.bins[0].count, 1);  // 5 below 10
    EXPECT_EQ(c.bins[1].count, 1);  // 10
    EXPECT_EQ(c.bins[2].count, 1);  // 25
    EXPECT_EQ(c.bins[5].count, 1);  // 100 above 50
    EXPECT_EQ(c.bins[2].lowest_record, 3);
    // Zooming by -1 from a width of 1 gives 12 and not something smaller. Zooming by 1 then
    // doubles it to 24.
    c.width = 1;
    sx_stat_zoom(c, -1);
    EXPECT_EQ(c.width, 12);
    sx_stat_zoom(c, 1);
    EXPECT_EQ(c.width, 24);
    // One move shifts by the whole range, 4 * 24 = 96. Moving down from 50 would go below zero and
    // stops at 0; moving up gives 96.
    c.lower = 50;
    sx_stat_move(c, -1);
    EXPECT_EQ(c.lower, 0);
    sx_stat_move(c, 1);
    EXPECT_EQ(c.lower, 96);
    // Bins counted for the old range no longer fit, so the statistic must not pass as finished.
    EXPECT_FALSE(c.done);
}

// --- the window's texts ------------------------------------------------------------------------

TEST(SxStatisticWindow, ColumnCells) {
    sx_stat_context c;
    c.samples = 8;
    sx_stat_bucket b;
    b.total = 12'800;  // 1 us
    b.intervals = 4;
    b.shortest = 1'280;
    b.longest = 6'400;
    b.ratio = 25'000;
    struct row {
        int kind, width;
        bool fixed;
        const char* text;
    };
    // The average is 12'800 / 4 = 3'200 ticks, or 0.250 us. The count ratio is 4 intervals of 8
    // samples, 50 percent. The fixed form shows seconds with nine decimals, whatever the size of
    // the value.
    const row rows[] = {
        {scc_time, 10, false, "   1.000us"},
        {scc_min, 10, false, "   0.100us"},
        {scc_max, 10, false, "   0.500us"},
        {scc_average, 10, false, "   0.250us"},
        {scc_time, 20, true, "        0.000001000s"},
        {scc_count, 13, false, "      4.     "},
        {scc_ratio, 8, false, " 25.000%"},
        {scc_cratio, 8, false, " 50.000%"},
    };
    for (const row& r : rows) {
        sx_stat_column col;
        col.kind = r.kind;
        col.width = r.width;
        col.fixed = r.fixed;
        EXPECT_EQ(sx_stat_cell(nullptr, c, b, col), r.text) << r.kind;
    }
    // A bucket without intervals shows 0 as its shortest interval.
    sx_stat_bucket none;
    sx_stat_column min;
    // The width is left at its default. A zero has no unit, but two blanks stand in its place so
    // that the decimal points stay in line.
    min.kind = scc_min;
    EXPECT_EQ(sx_stat_cell(nullptr, c, none, min), "   0.000  ");
}

TEST(SxStatisticWindow, StatusLines) {
    sx_stat_window v;
    v.ctx.samples = 12;
    v.ctx.total_time = 12'800;
    // The total starts at column 20, and the line is 34 characters long.
    EXPECT_EQ(sx_stat_status(v), "samples: 12.        total: 1.000us");
    v.ctx.state = sss_full;
    v.ctx.stop_record = 2200;
    EXPECT_EQ(sx_stat_status(v), "samples: 12.        total: 1.000us" + std::string(8, ' ') + "function overflow at 2200.");
    v.ctx.state = sss_no_memory;
    // Eight blanks after those 34 characters put the state's text at column 42.
    EXPECT_EQ(sx_stat_status(v).substr(42), "memory overflow");
    v.ctx.state = sss_running;
    // The state is back to running, so the last column is free to show the accumulate flag.
    v.ctx.flags |= ssf_accumulate;
    EXPECT_EQ(sx_stat_status(v).substr(42), "ACCUMULATE");
    // The histograms: the count, then at column 30 the average, shortest
    // and longest measurement.
    sx_stat_window h;
    h.ctx.kind = ssk_distance;
    h.ctx.measurements = 2;
    h.ctx.sum = 3 * 12'800;
    h.ctx.shortest = 12'800;
    h.ctx.longest = 2 * 12'800;
    // Column 30 is reached by 11 characters and 19 blanks. The average is 3 us over 2
    // measurements.
    EXPECT_EQ(sx_stat_status(h), "samples: 2." + std::string(19, ' ') + "avr:   1.500us  min:   1.000us  max:   2.000us");
}

}  // namespace
}  // namespace ksx::test
