// Search by time, Find, FindChange, FindAll, ComPare, REF and GOTO on a
// scripted trace source, driven through the interpreter as the trace
// groups run them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "core/core_fixture.h"
#include "core/interp_fixture.h"
#include "core/message.h"
#include "expr/host_queries.h"
#include "traceview/eval/trace_time_search.h"
#include "traceview/search/trace_search.h"
#include "traceview/trace_tables.h"

namespace ksx::test {
namespace {

// A source over a vector of records numbered from `first`; it counts its
// reads, notes the flags of the last read, and fails a chosen record.
struct fake_source {
    // Record n sits at index n - first, so the vector and the two bounds must change together, as
    // times() and fetches() do.
    std::vector<trace_record> records;
    // The defaults describe an empty trace, with last one below first. The source reads these
    // fields through pointers, so a test can move the bounds by plain assignment.
    int32_t first = 0, last = -1, reference = 0;
    int reads = 0;
    uint32_t last_flags = 0;
    // The failing record is compared before the bounds, so it returns fail_status whether or not
    // it lies inside the trace.
    int32_t failing = trace_record_unset;
    int fail_status = trr_no_access;
    bool readable = true;
    trace_source source;

    fake_source() {
        source.kind = tsk_onchip;
        source.live = 1;
        source.first = &first;
        source.last = &last;
        source.reference = &reference;
        // The callbacks capture nothing and find their fixture through owner. Together with the
        // pointers above this ties the source to this one object: a copied fake_source would still
        // refer to the original's fields.
        source.owner = this;
        source.state = [](trace_source& s, int* a) {
            *a = -1;
            return static_cast<fake_source*>(s.owner)->readable ? int(tss_unchanged) : int(tss_not_readable);
        };
        source.read_record = [](trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
            fake_source& f = *static_cast<fake_source*>(s.owner);
            // Counted before anything can fail, so that unsuccessful reads also show up in the
            // tests that limit the number of reads.
            ++f.reads;
            f.last_flags = flags;
            if (n == f.failing) return f.fail_status;
            if (n < f.first || n > f.last) return int(trr_no_access);
            out = f.records[size_t(n - f.first)];
            return 0;
        };
    }
    // Records with these stamps, numbered from first.
    void times(int32_t from, const std::vector<int64_t>& t) {
        records.clear();
        for (int64_t v : t) {
            trace_record r;
            r.status = trs_valid;
            r.time = v;
            records.push_back(r);
        }
        first = from;
        // Four stamps from 0 give last = 3. An empty list gives from - 1, which is the empty trace
        // again.
        last = from + int32_t(t.size()) - 1;
    }
    // Fetches at these addresses (data: the index), 100 ticks apart.
    void fetches(int32_t from, const std::vector<uint32_t>& addresses) {
        records.clear();
        for (size_t i = 0; i < addresses.size(); ++i) {
            trace_record r;
            r.status = trs_valid;
            r.record_class = trace_class_method;
            r.format = tsk_onchip;
            r.cycle = tcy_fetch | tcy_read_or_fetch;
            r.address = {addresses[i], trace_class_program};
            r.size = 4;
            r.width = 4;
            trace_record_set_data_word(r, 0, uint32_t(i));
            // Stamps start at 100, not 0: with eight records from -8, record -8 has time 100,
            // record -5 has 400 and record -1 has 800. The expected times in the command tests
            // follow from this.
            r.time = int64_t(i + 1) * 100;
            records.push_back(r);
        }
        first = from;
        last = from + int32_t(addresses.size()) - 1;
    }
};

// --- search by time ------------------------------------------------------------------

TEST(trace_time_search, AnswersTheLastRecordAtOrBeforeTheTime) {
    const int64_t bad = trace_no_time;
    struct time_case {
        const char* what;
        int32_t from;
        std::vector<int64_t> stamps;
        int64_t time;
        int32_t want;
    };
    // A time below the stamps answers first - 1, which is no record of the trace: -1 for a trace
    // from 0, -101 for one from -100. Among equal stamps the last one wins, so 10 in {10, 10, 10,
    // 40} gives 2. An invalid stamp sorts below even -1000000, which is why that time still lands
    // on record 0.
    const time_case cases[] = {
        {"before every stamp", 0, {10, 20, 30, 40}, 5, -1},
        {"equal to the first", 0, {10, 20, 30, 40}, 10, 0},
        {"run of equal stamps from the first", 0, {10, 10, 10, 40}, 10, 2},
        {"between two stamps", 0, {10, 20, 30, 40}, 25, 1},
        {"equal to the last", 0, {10, 20, 30, 40}, 40, 3},
        {"after the last", 0, {10, 20, 30, 40}, 41, 4},
        {"one record, later time", 7, {10}, 99, 7},
        {"one record, earlier time", 7, {10}, 9, 6},
        {"negative numbers", -100, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, -97},
        {"before negative numbers", -100, {1, 2, 3}, 0, -101},
        {"invalid stamp is earliest", 0, {bad, 20, 30}, 25, 1},
        {"invalid stamp before every time", 0, {bad, 20, 30}, -1000000, 0},
    };
    for (const time_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_source f;
        f.times(c.from, c.stamps);
        // A value that no row expects, so a search that succeeds without writing its result is
        // noticed.
        int32_t out = 12345;
        ASSERT_EQ(trace_find_record_by_time(f.source, c.time, &out, 0x2300), 0);
        EXPECT_EQ(out, c.want);
        // Only time stamps are asked for, the caller's upper bits kept, and
        // the reads stay logarithmic.
        EXPECT_EQ(f.last_flags, 0x2302u);
        // The limit is the rounded-up logarithm plus one: one record allows 1 read, four allow 3
        // and nine allow 5. A linear scan of the nine would break it.
        const int n = int(c.stamps.size());
        EXPECT_LE(f.reads, int(std::ceil(std::log2(double(n)))) + 1);
    }
}

// With first 5 and last 4 the answer is first itself, found without touching the source. On a read
// error the source's status is the return value and the output keeps what the caller had in it,
// here -77.
TEST(trace_time_search, EmptySourceReadsNothingAndReadErrorsComeBackUnchanged) {
    fake_source f;
    f.first = 5;
    f.last = 4;
    int32_t out = 0;
    ASSERT_EQ(trace_find_record_by_time(f.source, 100, &out, 0), 0);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(f.reads, 0);

    f.times(0, {10, 20, 30, 40, 50, 60, 70, 80});
    // Record 4 carries 50 and is the answer for time 55, so the search has to read it; records 0
    // and 7 are the two boundaries, reached by a time below and a time above the stamps.
    for (int32_t failing : {4, 0, 7}) {
        SCOPED_TRACE(failing);
        f.failing = failing;
        f.fail_status = 0x123;
        out = -77;
        // A time that leads through the failing record (probe or boundary).
        const int64_t time = failing == 0 ? 1 : failing == 7 ? 99 : 55;
        EXPECT_EQ(trace_find_record_by_time(f.source, time, &out, 0), 0x123);
        EXPECT_EQ(out, -77);
    }
}

// --- the seen-value set ----------------------------------------------------------------

TEST(trace_search_seen, CountsDistinctValuesThroughCollisions) {
    // Zero is an ordinary value here: new the first time, seen the second.
    tsearch_seen_values s;
    EXPECT_TRUE(tsearch_seen_value(s, 0));
    EXPECT_FALSE(tsearch_seen_value(s, 0));
    // Values of one start slot follow the probe sequence.
    const uint64_t a = 5, b = 5 + tsearch_seen_slots, c = 5 + 2ull * tsearch_seen_slots;
    EXPECT_TRUE(tsearch_seen_value(s, a));
    EXPECT_TRUE(tsearch_seen_value(s, b));
    EXPECT_TRUE(tsearch_seen_value(s, c));
    EXPECT_FALSE(tsearch_seen_value(s, b));
    EXPECT_FALSE(tsearch_seen_value(s, c));
    // Four distinct values went in, 0, a, b and c; the repeated lookups added nothing.
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.slots[5], a);
    // The slot of a is taken, so b lands one probe step further on, wrapped at the end of the
    // table.
    EXPECT_EQ(s.slots[(5 + tsearch_seen_step) % tsearch_seen_slots], b);
}

// The value 77 went in during the loop and is still recognised when the set is full. The value one
// above the slot count did not; it is answered as new and leaves the full flag set, so from then
// on the count no longer covers what was asked.
TEST(trace_search_seen, AFullSetReportsFurtherValuesAsNew) {
    tsearch_seen_values s;
    for (uint64_t v = 1; v <= tsearch_seen_slots; ++v) ASSERT_TRUE(tsearch_seen_value(s, v));
    EXPECT_EQ(s.count, tsearch_seen_slots);
    EXPECT_FALSE(tsearch_seen_value(s, 77));
    EXPECT_TRUE(tsearch_seen_value(s, tsearch_seen_slots + 1));
    EXPECT_TRUE(s.full);
}

// --- the commands ------------------------------------------------------------------------

struct search_world {
    // The handlers in the table are plain functions bound at compile time and cannot carry a
    // fixture, so they reach the store of the running test through this static pointer.
    static inline trace_store* store = nullptr;
    // May be called only between SetUp and TearDown of the fixture, as the pointer is null outside
    // that time.
    static trace_store& st() { return *store; }
    // Turns a trace command, which works on a store, into a handler for the command table by
    // fixing st as the place the store comes from.
    template <trace_command c>
    static constexpr cmd_handler bind = &trace_bound<st, c>;
    static constexpr command_record table[] = {
        cmd_command({"F", "FIND"}, bind<tsearch_find_command>).label("  Find   "),
        cmd_command({"FC", "FINDCHANGE"}, bind<tsearch_findchange_command>).label(" FChange "),
        cmd_command({"FA", "FINDALL"}, bind<tsearch_findall_command>).label(" FindAll "),
        cmd_command({"CP", "COMPARE"}, bind<tcompare_command>).label(" ComPare "),
        cmd_command("REF", bind<tsearch_ref_command>).label("   REF   "),
        cmd_command("GOTO", bind<tsearch_goto_command>).label("  GOTO   "),
        cmd_end(),
    };
    // The basic world is set up first; then the table is replaced by the one above, and only after
    // that is the device activated, so that activation sees these commands.
    static void setup() {
        cmd_world::setup();
        cmd_world::dbg.commands = table;
        device_activate_tables(&cmd_world::dbg);
    }
};

// Runs typed command lines against two scripted sources: live is the primary and current trace,
// file the secondary one that /FILE selects. The live trace has 0x1000 at records -8, -5 and -1,
// 0x1004 at -7 and -3, and the other addresses once each. Tests act through run() and then look at
// the cursor, the message line and the found flag.
struct trace_search_test : core_test {
    trace_store t;
    fake_source live, file;
    trace_source* cells[trace_cell_count] = {};
    std::vector<std::string> findall_rows;

    void SetUp() override {
        core_test::SetUp();
        trace_store_reset(t);
        search_world::store = &t;
        search_world::setup();
        t.onchip_timestamps = 1;
        file.source.live = 0;
        cells[tc_primary] = &live.source;
        cells[tc_current] = &live.source;
        cells[tc_secondary] = &file.source;
        // The store keeps the address of each cell and not the source itself. Cells without a
        // source therefore exist but hold null, which is how this fixture has no HT source.
        for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &cells[i];
        // 0x1000 0x1004 0x1008 0x1000 0x100C 0x1004 0x2000 0x1000
        live.fetches(-8, {0x1000, 0x1004, 0x1008, 0x1000, 0x100C, 0x1004, 0x2000, 0x1000});
    }
    void TearDown() override {
        // The store is a member of this fixture, so the static pointer is cleared before it can
        // outlive it.
        search_world::store = nullptr;
        core_test::TearDown();
    }
    // Runs a command; the message key it raised, "" when none.
    std::string run(const std::string& line) {
        // The key is cleared first, so that an empty result means this command raised nothing and
        // not that an older key was left over.
        msg_state().last_key.clear();
        msg_state().text.clear();
        cmdline_store_text(line.c_str());
        cmdline_enter();
        return msg_state().last_key;
    }
    // The text of the message line.
    std::string said() const {
        std::string out;
        // The character is in the low byte of a cell; the bits above it are masked off.
        for (int i = 0; i < msg_state().cell_count; ++i) out += char(msg_state().cells[i] & 0xFF);
        return out;
    }
    int found() const { return host_queries().found; }
};

// AT tests a record at a fixed distance: 0x1000 AT 1. 0x100C holds at -5 because -4 is 0x100C.
// WITHIN looks forward up to a limit: from 0x1008 at -6 the next 0x1004 is at -3, so 3 records
// suffice and 2 do not, and the one at -7 does not count. APPEAR needs a record before it that
// does not match, so -8, the first of the trace, is passed over for -5.
TEST_F(trace_search_test, FindMatchesExpressionsWithTheirOperators) {
    struct find_case {
        const char* line;
        int32_t at;  // trace_record_unset: not found
    };
    const find_case cases[] = {
        {"F Address 0x1008", -6},
        {"F Address 0x100C OR Address 0x1008", -6},
        {"F Address 0x2000 OR Address 0x100C", -4},
        {"F NOT Address 0x1000", -7},
        {"F Address 0x1000 AT 1. Address 0x100C", -5},
        {"F Address 0x1000 AT -1. Address 0x2000", -1},
        {"F Address 0x1000 AT 2. Address 0x1004", -5},
        {"F Address 0x1000 AT 3. Address 0x1004", trace_record_unset},
        {"F Address 0x1008 WITHIN 3. Address 0x1004", -6},
        {"F Address 0x1008 WITHIN 2. Address 0x1004", trace_record_unset},
        {"F Address 0x1000 WITHIN Address 0x2000", -8},
        {"F Address 0x1000 WITHIN 250ns Address 0x1008", -8},
        {"F APPEAR Address 0x1000", -5},
        {"F Address 0x4000", trace_record_unset},
        {"F , 2. Address 0x1000", trace_record_unset},
        {"F -6. Address 0x1000", -5},
        {"F (-3.)--(-1.) Address 0x1004", -3},
        {"F Address 0x1000 /Back", -1},
    };
    for (const find_case& c : cases) {
        SCOPED_TRACE(c.line);
        // Lies outside the trace, so both outcomes must change it: a hit writes the record, a miss
        // writes trace_record_unset.
        live.source.cursor = 99;
        ASSERT_EQ(run(c.line), "");
        EXPECT_EQ(live.source.cursor, c.at);
        EXPECT_EQ(found(), c.at != trace_record_unset ? 1 : 0);
        if (c.at != trace_record_unset) EXPECT_EQ(live.source.cursor_valid, 1);
    }
}

// A bare F reuses the last expression and goes on one record after the hit, which the reported
// range shows: after -8 it starts at -7, after -5 at -4. After the hit at -1 the range is
// (0.)--(-1.), which is empty, so the search misses and the cursor is unset. With /Back the same
// happens in the other direction.
TEST_F(trace_search_test, FindReportsTheRangeAndContinuesWithoutExpression) {
    ASSERT_EQ(run("F Address 0x1000"), "");
    EXPECT_EQ(said(), "found in (-8.)--(-1.) at -8.");
    ASSERT_EQ(run("F"), "");
    EXPECT_EQ(said(), "found in (-7.)--(-1.) at -5.");
    ASSERT_EQ(run("F"), "");
    EXPECT_EQ(said(), "found in (-4.)--(-1.) at -1.");
    ASSERT_EQ(run("F"), "");
    EXPECT_EQ(said(), "not found in (0.)--(-1.)");
    EXPECT_EQ(found(), 0);
    EXPECT_EQ(live.source.cursor, trace_record_unset);
    // Backwards from a fresh start examines the last record first.
    ASSERT_EQ(run("F Address 0x1004 /Back"), "");
    EXPECT_EQ(said(), "found in (-1.)--(-8.) at -3.");
    ASSERT_EQ(run("F /Back"), "");
    EXPECT_EQ(said(), "found in (-4.)--(-8.) at -7.");
    // NoFind only sets up; the next Find continues from the start record.
    ASSERT_EQ(run("F -4. Address 0x1004 /NoFind"), "");
    EXPECT_EQ(live.source.cursor, -4);
    ASSERT_EQ(run("F"), "");
    EXPECT_EQ(said(), "found in (-3.)--(-1.) at -3.");
}

TEST_F(trace_search_test, ContinuingWithoutSetupAndUnreadableSources) {
    ASSERT_EQ(run("F"), "");
    EXPECT_EQ(said(), "not setup");
    EXPECT_EQ(found(), 1);
    // The state callback reads this flag at each call, so the change takes effect with the next
    // command.
    live.readable = false;
    EXPECT_EQ(run("F Address 0x1000"), "#ana_isarmed");
    file.readable = false;
    EXPECT_EQ(run("F Address 0x1000 /FILE"), "#ana_notload");
    // A method without an HT source has no HT option.
    live.readable = true;
    EXPECT_EQ(run("F Address 0x1000 /HT"), "##cbf_invcomm");
}

TEST_F(trace_search_test, FindChangeStopsAtEveryNewAddress) {
    ASSERT_EQ(run("FC"), "");
    EXPECT_EQ(said(), "found in (-8.)--(-1.) at -8. set of 1.");
    // Records -5 and -3 are skipped because 0x1000 and 0x1004 are already in the set. The four
    // stops and the first hit at -8 make the set of 5 reported below.
    const int32_t want[] = {-7, -6, -4, -2};
    for (int32_t w : want) {
        ASSERT_EQ(run("F"), "");
        EXPECT_EQ(live.source.cursor, w);
    }
    EXPECT_EQ(said(), "found in (-3.)--(-1.) at -2. set of 5.");
    ASSERT_EQ(run("F"), "");
    EXPECT_EQ(said(), "not found in (-1.)--(-1.) set of 5.");
    // Records that are no fetch carry no executed address.
    live.records[1].cycle = tcy_read;
    ASSERT_EQ(run("FC"), "");
    ASSERT_EQ(run("F"), "");
    // Record -7 is now a read and is passed over, so the second stop is -6 instead of -7.
    EXPECT_EQ(live.source.cursor, -6);
}

TEST_F(trace_search_test, FindAllCollectsEveryMatchAndRestartsOnANewRecording) {
    tsearch_findall* block = nullptr;
    std::unique_ptr<tsearch_findall> held;
    // The hook captures nothing, so it needs static storage to hand the block over to held, which
    // then owns it.
    static std::unique_ptr<tsearch_findall>* slot;
    slot = &held;
    tsearch_list().open_findall = [](trace_store&, std::unique_ptr<tsearch_findall> b, const char*) {
        *slot = std::move(b);
    };
    ASSERT_EQ(run("FA Address 0x1000"), "");
    ASSERT_TRUE(held);
    block = held.get();
    int count = -1, progress = -1;
    EXPECT_EQ(tsearch_findall_collect(*block, &count, &progress), tcr_complete);
    EXPECT_EQ(block->matches, (std::vector<int32_t>{-8, -5, -1}));
    EXPECT_EQ(count, 3);
    std::vector<tsearch_row> rows;
    tsearch_findall_rows(*block, rows, -1, 3);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].empty);
    EXPECT_EQ(rows[0].position, 0x10000);
    EXPECT_EQ(rows[1].record, -8);
    EXPECT_EQ(rows[1].position, -8 * 65536);
    EXPECT_EQ(rows[2].record, -5);
    // Record -5 is the fourth of the trace, and its stamp is 4 * 100.
    EXPECT_EQ(rows[2].time, 400);
    EXPECT_TRUE(rows[3].empty);
    // A new recording restarts the collection.
    live.fetches(0, {0x1000, 0x1000});
    ++live.source.load_counter;
    EXPECT_EQ(tsearch_findall_collect(*block, &count, &progress), tcr_complete);
    EXPECT_EQ(block->matches, (std::vector<int32_t>{0, 1}));
    live.readable = false;
    EXPECT_EQ(tsearch_findall_collect(*block, &count, &progress), tcr_unreadable);
    // The hooks are shared by all tests, and the one set above writes through slot into a local of
    // this test, so the defaults have to be back before it ends.
    tsearch_list() = tsearch_list_default();
}

TEST_F(trace_search_test, FindAllWithListLeavesTheRestOfTheLineToTheList) {
    static std::string items;
    tsearch_list().open_findall = [](trace_store&, std::unique_ptr<tsearch_findall>, const char* list) {
        // Assigning a null pointer to a std::string is undefined, hence the substitute text.
        items = list ? list : "(none)";
    };
    // /Back stands before /List and is still read as an option of the search; what follows /List
    // arrives at the hook as it was typed.
    ASSERT_EQ(run("FA Address 0x1000 /Back /List Address CYcle"), "");
    EXPECT_EQ(items, "Address CYcle");
    tsearch_list() = tsearch_list_default();
    // Without the list the matches are reported.
    ASSERT_EQ(run("FA Address 0x1004"), "");
    EXPECT_EQ(said(), "2 records found: -7., -3.");
}

TEST_F(trace_search_test, CompareStopsBeyondTheToleranceAndReportsBothRecords) {
    file.fetches(-8, {0x1000, 0x1004, 0x1008, 0x1000, 0x100C, 0x1004, 0x2000, 0x1000});
    ASSERT_EQ(run("CP Address /FILE"), "");
    EXPECT_EQ(said(), "no difference found in (-8.)--(-1.)/-8. with file");
    EXPECT_EQ(found(), 0);
    // Differing records at -7, -6, then a match, then -4, -3, -2.
    for (int32_t n : {-7, -6, -4, -3, -2}) file.records[size_t(n + 8)].address.offset = 0x9000;
    struct tol_case {
        const char* line;
        const char* message;
    };
    // The expected stops fit a count that goes up by one on a difference, down by one on a match,
    // and stops once it exceeds the tolerance. It runs 1, 2 at -7 and -6, falls to 1 at -5, then
    // 2, 3, 4 at -4, -3 and -2. So tolerance 2 stops at -3, tolerance 3 at -2, and 4 is never
    // exceeded.
    const tol_case cases[] = {
        {"CP Address /FILE", "difference address found in (-8.)--(-1.)/-8. with file at -7./-7."},
        {"CP Address /FILE /Tolerance 2", "difference address found in (-8.)--(-1.)/-8. with file at -3./-3."},
        {"CP Address /FILE /Tolerance 3", "difference address found in (-8.)--(-1.)/-8. with file at -2./-2."},
        {"CP Address /FILE /Tolerance 4", "no difference found in (-8.)--(-1.)/-8. with file"},
    };
    for (const tol_case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(run(c.line), "");
        EXPECT_EQ(said(), c.message);
    }
    // Tolerances of 0 and 1001 are both refused, each with its own error.
    EXPECT_EQ(run("CP Address /FILE /Tolerance 0"), "##cbf_valtoosmall");
    EXPECT_EQ(run("CP Address /FILE /Tolerance 1001"), "##cbf_valtoolarge");
}

TEST_F(trace_search_test, CompareSizesSelfAndShiftedCopies) {
    file.fetches(0, {0x1000, 0x1004});
    ASSERT_EQ(run("CP /FILE"), "");
    EXPECT_EQ(said(), "sizes not equal");
    EXPECT_EQ(found(), 1);
    // Without /FILE, a range or a second start, both sides are the same records, so the command
    // says so instead of comparing.
    ASSERT_EQ(run("CP Address"), "");
    EXPECT_EQ(said(), "comparing trace with itself");
    // The trace against itself three records later: 0x1000 at -8 and -5.
    ASSERT_EQ(run("CP Address (-8.)--(-8.) -5."), "");
    EXPECT_EQ(said(), "no difference found in (-8.)--(-8.)/-5.");
    ASSERT_EQ(run("CP Address (-8.)--(-4.) -5."), "");
    // The pair -8/-5 matches with 0x1000 on both sides; the next, -7/-4, sets 0x1004 against
    // 0x100C.
    EXPECT_EQ(said(), "difference address found in (-8.)--(-4.)/-5. at -7./-4.");
    // Past the end of the second trace.
    ASSERT_EQ(run("CP Address (-2.)--(-1.) 0."), "");
    EXPECT_EQ(said(), "difference out of border found in (-2.)--(-1.)/0. at -2./0.");
    // Continuing goes on after the difference.
    ASSERT_EQ(run("CP"), "");
    // Both positions move on by one, from -2./0. to -1./1., and the second is still past the end
    // of the trace.
    EXPECT_EQ(said(), "difference out of border found in (-1.)--(-1.)/1. at -1./1.");
}

TEST_F(trace_search_test, GotoAndRefTakeRecordsAndTimes) {
    live.source.zero_time = trace_no_time;
    ASSERT_EQ(run("GOTO -3."), "");
    EXPECT_EQ(live.source.cursor, -3);
    EXPECT_EQ(live.source.cursor_valid, 1);
    // Record -3 is the sixth of the trace, so its stamp is 600.
    EXPECT_EQ(host_queries().track_time, 600);
    // Numbers are clamped into the trace.
    ASSERT_EQ(run("GOTO 1000000000."), "");
    EXPECT_EQ(live.source.cursor, -1);
    ASSERT_EQ(run("GOTO -1000000000."), "");
    EXPECT_EQ(live.source.cursor, -8);
    // Times count from the zero time (here the last record's, as record 0
    // lies outside): at or before it.
    ASSERT_EQ(run("GOTO -20ns"), "");  // 800 - 256 ticks
    // This leaves time 544, which lies between record -4 at 500 and record -3 at 600.
    EXPECT_EQ(live.source.cursor, -4);
    // Before the recording: the time search's first - 1, which is not shown.
    ASSERT_EQ(run("GOTO -1us"), "");
    EXPECT_EQ(live.source.cursor, -9);
    // Outside the trace on purpose: GOTO without an argument neither moves the cursor nor clamps
    // it.
    live.source.cursor = 42;
    ASSERT_EQ(run("GOTO"), "");
    EXPECT_EQ(live.source.cursor, 42);
    EXPECT_EQ(run("GOTO \"nomark\""), "##emu_bmnotfound");

    ASSERT_EQ(run("REF -5."), "");
    EXPECT_EQ(live.reference, -5);
    // REF stores the stamp along with the number; record -5 is the fourth, hence 400.
    EXPECT_EQ(live.source.reference_time, 400);
    ASSERT_EQ(run("REF"), "");
    EXPECT_EQ(live.reference, -5);
}

}  // namespace
}  // namespace ksx::test
