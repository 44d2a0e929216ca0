// The evaluation engine on small record fixtures: call nesting and the
// charged times, calls seen only by their return, recursion, interrupts in
// both interrupt modes, tail calls, the depth limit, open calls at the end,
// engine ownership between states, the prefetch test with its second run,
// ratios at every scale, the display order and the change list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/core_fixture.h"
#include "ppc/ppc_insn.h"
#include "teval_fixture.h"
#include "traceview/eval/teval.h"
#include "traceview/eval/teval_task_states.h"

namespace ksx::test {
namespace {

// Shared fixture for the engine tests: a test fills fs with records, calls init, runs the
// evaluation and reads the entries of st. fs is declared before st and so outlives it, which
// matters because st works on the address of fs.cell.
struct teval_test : core_test {
    fake_source fs;
    teval_state st;
    void SetUp() override {
        core_test::SetUp();
        // The settings are process-wide, so they are reset here and again in TearDown; otherwise a
        // prefetch, slice or sort pattern set by one test would carry over into the next.
        teval_settings_reset();
        // The fixtures carry entry and exit marks.
        teval_settings().function_marking = true;
    }
    void TearDown() override {
        // Several tests free st themselves and some never initialise it, so teval_free has to
        // accept a state that is already freed or still empty.
        teval_free(st);
        teval_settings_reset();
        core_test::TearDown();
    }
    // Call this after the records are added: a source that grows after init stops the evaluation
    // with tes_overflow. The assertion leaves only this helper, so a failed init does not end the
    // calling test, which goes on without a restart.
    void init(uint32_t kind, bool baseline = false) {
        teval_init(st, &fs.cell, kind, baseline, 0, -1, -1);
        ASSERT_EQ(st.status, tes_ok);
        teval_restart(st, true);
    }
    // Takes the state as a parameter so that a second state can run over the same source. The loop
    // leaves on the first result other than ter_more, which includes ter_busy; the cap of 1000
    // slices keeps an evaluation that never ends from hanging the test.
    int run_to_end(teval_state& s) {
        int r = 0;
        for (int i = 0; i < 1000; ++i) {
            r = teval_run(fs.src, s, false);
            if (r != ter_more) break;
        }
        return r;
    }
    // The live entry keyed by the address.
    const teval_entry* entry(uint32_t key) const {
        // The first match wins, which is enough where a function has one entry; in the call tree
        // the same address can stand on several lines. Merged entries are no longer live and are
        // passed over. The result points into st.entries, so fetch it again after a restart.
        for (int32_t i = 0; i < st.entry_count; ++i)
            if (teval_entry_live(st, i) && st.entries[size_t(i)].key_address == key &&
                st.entries[size_t(i)].key_class == trace_class_program)
                return &st.entries[size_t(i)];
        return nullptr;
    }
    int live_count() const {
        int n = 0;
        for (int32_t i = 0; i < st.entry_count; ++i) n += teval_entry_live(st, i);
        return n;
    }
};

// Times follow from the marks: f runs 10 to 30 and 40 to 44, g runs 12 to 17 inside the first call
// of f, and main spans 0 to 100.
TEST_F(teval_test, NestedCallsChargeCallCalleeAndInternalTimes) {
    fs.add(0x100, trs_mark_a, 0);    // main entered
    fs.add(0x200, trs_mark_a, 10);   // f entered
    fs.add(0x300, trs_mark_a, 12);   // g entered from f
    fs.add(0x3fc, trs_mark_b, 17);   // g returns
    fs.add(0x2fc, trs_mark_b, 30);   // f returns
    fs.add(0x200, trs_mark_a, 40);   // f again
    fs.add(0x2fc, trs_mark_b, 44);
    fs.add(0x1fc, trs_mark_b, 100);  // main returns
    init(tem_function);
    EXPECT_EQ(run_to_end(st), ter_done);
    EXPECT_EQ(st.total_time, 100);
    const teval_entry* f = entry(0x200);
    const teval_entry* g = entry(0x300);
    const teval_entry* m = entry(0x100);
    ASSERT_TRUE(f && g && m);
    EXPECT_EQ(f->call_count, 2);
    EXPECT_EQ(f->time, 24);
    EXPECT_EQ(f->min_call_time, 4);
    EXPECT_EQ(f->max_call_time, 20);
    EXPECT_EQ(f->callee_time_sum, 5);
    // The internal time is the call time less the callees: 20 - 5 = 15 for the first call and 4
    // for the second. The maximum is therefore the first call's, and its position is the record
    // where that call was entered, record 1.
    EXPECT_EQ(f->max_internal_time, 15);
    EXPECT_EQ(f->max_internal_position, teval_position(1));
    EXPECT_EQ(f->last_exit_address, 0x2fcu);
    EXPECT_EQ(g->time, 5);
    EXPECT_EQ(m->time, 100);
    // Only direct callees are charged: f's 20 + 4. The 5 units of g already lie within f's 20, so
    // adding them here would count them twice.
    EXPECT_EQ(m->callee_time, 24);
    EXPECT_EQ(m->call_time_sum - m->callee_time_sum, 76);
    EXPECT_EQ(m->open_count, 0);
    // The callee follows its caller in creation order.
    EXPECT_LT(m->creation_seq, f->creation_seq);
    // Ratios are in thousandths of a percent, so 24 of 100 gives 24'000 and main's internal 76 of
    // 100 gives 76'000.
    EXPECT_LT(f->creation_seq, g->creation_seq);
    // Ratios over the total time.
    EXPECT_EQ(f->time_ratio, 24'000);
    EXPECT_EQ(m->internal_ratio, 76'000);
}

// The exit at 0x2f0 finds no open call, so a placeholder keyed by the exit address is charged from
// the start of the trace, 0 to 5. When f is later entered at 0x200 and leaves at the same 0x2f0,
// the exit address ties the two together and the placeholder's call moves to f.
TEST_F(teval_test, AReturnWithoutItsCallIsChargedFromTheStartAndMergedLater) {
    fs.add(0x2e0, 0, 0);                       // the trace begins inside f
    fs.add(0x2f0, trs_mark_b, 5, tcy_fetch);  // f returns
    fs.add(0x100, 0, 6);
    fs.add(0x200, trs_mark_a, 10);  // f entered
    fs.add(0x2f0, trs_mark_b, 20);  // and returns at the same address
    init(tem_function);
    EXPECT_EQ(run_to_end(st), ter_done);
    const teval_entry* f = entry(0x200);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(entry(0x2f0), nullptr) << "the placeholder is merged into f";
    EXPECT_EQ(f->call_count, 2);
    EXPECT_EQ(f->call_time_sum, 5 + 10);
    // The call whose entry was not seen counts as an open one, although its return is in the
    // trace.
    EXPECT_EQ(f->open_count, 1);
}

// The outer call lasts 0 to 40 and the inner one 10 to 20. Adding both to the time would charge
// the span 10 to 20 twice, so time takes 40 while call_time_sum takes 40 + 10.
TEST_F(teval_test, RecursionCountsTheOutermostActivationInTime) {
    fs.add(0x200, trs_mark_a, 0);
    fs.add(0x200, trs_mark_a, 10);
    fs.add(0x300, trs_mark_a, 12);
    fs.add(0x3fc, trs_mark_b, 14);
    fs.add(0x2fc, trs_mark_b, 20);
    fs.add(0x2fc, trs_mark_b, 40);
    init(tem_function);
    run_to_end(st);
    const teval_entry* f = entry(0x200);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->call_count, 2);
    EXPECT_EQ(f->time, 40);
    EXPECT_EQ(f->call_time_sum, 50);
    // The outer call takes over the inner call's callee time (2), not its
    // call time (10).
    EXPECT_EQ(f->callee_time, 2);
    // The 2 units of g count once for the inner call and once more for the outer call that takes
    // them over: 2 + 2.
    EXPECT_EQ(f->callee_time_sum, 4);
}

// The interrupt runs from 10 to 15 inside main's 0 to 100. With tim_to_root its 5 units leave
// main's time, giving 95, and do not appear as callee time; with tim_as_call main keeps 100 and
// the 5 are charged like an ordinary callee.
TEST_F(teval_test, InterruptsAreTakenOutOfTheInterruptedCallUnlessINTR) {
    for (int mode : {tim_to_root, tim_as_call}) {
        SCOPED_TRACE(mode);
        fs.clear();
        fs.add(0x100, trs_mark_a, 0);
        fs.add(0x500, trs_mark_a | trs_mark_c, 10);  // interrupt entry
        fs.add(0x5fc, trs_mark_b, 15);
        fs.add(0x1fc, trs_mark_b, 100);
        // The first pass frees a state that was never initialised, the second the one left by the
        // pass before, whose source has been refilled since.
        teval_free(st);
        teval_init(st, &fs.cell, tem_function, false, 0, -1, -1);
        // The mode is set between teval_init and teval_restart, so that it is in place before any
        // record is evaluated; the init helper does both steps at once and leaves no room for
        // this.
        st.interrupt_mode = mode;
        st.name_width = 40;
        teval_restart(st, true);
        run_to_end(st);
        const teval_entry* m = entry(0x100);
        const teval_entry* i = entry(0x500);
        ASSERT_TRUE(m && i);
        EXPECT_EQ(i->is_interrupt, 1);
        // Names may be indented with blanks, so the check looks at the first character that is not
        // a blank.
        EXPECT_EQ(i->name[std::strspn(i->name, " ")], teval_interrupt_char);
        if (mode == tim_to_root) {
            EXPECT_EQ(m->time, 95);
            EXPECT_EQ(m->max_interrupt_time, 5);
            EXPECT_EQ(m->callee_time, 0);
        } else {
            EXPECT_EQ(m->time, 100);
            EXPECT_EQ(m->callee_time, 5);
        }
    }
}

// Events are passed straight to teval_event here; the single record just gives the state a source.
// The jump at 10 opens the second function without closing the first, and the exit at 30 closes
// both.
TEST_F(teval_test, ATailCallEndsBothFunctionsOneUnitApart) {
    fs.add(0x100, 0, 0);
    init(tem_function);
    const trace_address a{0x100, trace_class_program}, b{0x200, trace_class_program};
    ASSERT_EQ(teval_event(st, a, tef_entry, teval_position(0), 0), 0);
    ASSERT_EQ(teval_event(st, b, tef_entry | tef_jump, teval_position(1), 10), 0);
    ASSERT_EQ(teval_event(st, {0x2fc, trace_class_program}, tef_exit, teval_position(2), 30), 0);
    // Depth 1 means that just the root is left on the stack.
    EXPECT_EQ(st.tasks[0].depth, 1);
    const teval_entry* first = entry(0x100);
    const teval_entry* second = entry(0x200);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->call_time_sum, 20);
    // The first function is closed one time unit after the second, at 31 instead of 30, so the two
    // exits do not fall on the same time: 31 - 0 for the first, 30 - 10 for the second.
    EXPECT_EQ(first->call_time_sum, 31);
}

TEST_F(teval_test, ACallAtDepth200StopsWithStatus2) {
    fs.add(0x100, 0, 0);
    init(tem_function);
    int r = 0, depth = 1;
    // The root already takes depth 1, so the calls i = 0 to 197 bring the depth to 199, and i =
    // 198, which would reach 200, is refused. Each call has its own address, so this is plain
    // nesting and not recursion.
    for (int i = 0; i < 300 && r == 0; ++i) {
        r = teval_event(st, {0x1000u + 16u * uint32_t(i), trace_class_program}, tef_entry, teval_position(i), i);
        if (r == 0) depth = st.tasks[0].depth;
    }
    EXPECT_EQ(r, tsr_status);
    EXPECT_EQ(st.status, tes_too_deep);
    EXPECT_EQ(depth, 199);
    // Every later event is ignored.
    EXPECT_EQ(teval_event(st, {0x10, trace_class_program}, tef_exit, teval_position(500), 500), tsr_status);
    // The event is refused, yet status_record holds its record afterwards.
    EXPECT_EQ(st.status_record, 500);
}

// No exit mark appears, so both calls are closed at the time of the last record, 70: f gets 70 -
// 10 and main 70 - 0. A call closed in this way raises both call_count and open_count.
TEST_F(teval_test, ACallOpenAtTheEndCountsWithItsTimeToTheLastRecord) {
    fs.add(0x100, trs_mark_a, 0);
    fs.add(0x200, trs_mark_a, 10);
    fs.add(0x204, 0, 70);
    init(tem_function);
    run_to_end(st);
    const teval_entry* f = entry(0x200);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->call_count, 1);
    EXPECT_EQ(f->open_count, 1);
    EXPECT_EQ(f->time, 60);
    EXPECT_EQ(entry(0x100)->time, 70);
}

// Two states share one engine. The one that starts first owns it over as many slices as it needs,
// and the other gets ter_busy until the owner has finished.
TEST_F(teval_test, OnlyTheOwnerRunsUntilItsEvaluationEnds) {
    for (int i = 0; i < 50; ++i) fs.add(0x100 + 4 * uint32_t(i), i % 10 == 0 ? trs_mark_a : 0, i);
    fs.ms_per_read = 10;  // a batch of 100 reads outlasts the slice
    init(tem_function);
    teval_state other;
    teval_init(other, &fs.cell, tem_function, false, 0, -1, -1);
    teval_restart(other, true);
    teval_settings().slice_ms = 100;
    // A slice ends at a batch boundary: 50 records fit one batch, so
    // shorten it by growing the trace.
    for (int i = 50; i < 250; ++i) fs.add(0x100 + 4 * uint32_t(i), 0, i);
    // Both states were set up for 50 records. They are freed and set up again for the 250 there
    // are now, since a source that has grown would stop them with tes_overflow.
    teval_free(st);
    teval_free(other);
    teval_init(st, &fs.cell, tem_function, false, 0, -1, -1);
    teval_restart(st, true);
    teval_init(other, &fs.cell, tem_function, false, 0, -1, -1);
    teval_restart(other, true);
    // The first batch of 100 reads moves the clock by 100 * 10 = 1000 ms, well past the slice of
    // 100 ms, so the run stops with records left and keeps the engine.
    EXPECT_EQ(teval_run(fs.src, st, false), ter_more);
    EXPECT_EQ(teval_run(fs.src, other, false), ter_busy);
    EXPECT_TRUE(teval_settings().evaluation_pending);
    // With the clock standing still no slice runs out, and st can finish and give up the engine;
    // owner 0 means that nobody holds it.
    fs.ms_per_read = 0;
    EXPECT_EQ(run_to_end(st), ter_done);
    EXPECT_EQ(teval_settings().owner, 0u);
    EXPECT_EQ(run_to_end(other), ter_done);
    EXPECT_EQ(other.total_time, st.total_time);
    // TearDown frees only st, so a test with a second state has to free that one itself.
    teval_free(other);
}

// The owner is dropped in the middle of its evaluation. If teval_free left the ownership behind,
// other would get ter_busy again and run_to_end would return that instead of ter_done.
TEST_F(teval_test, FreeingTheOwnerReleasesTheEngine) {
    for (int i = 0; i < 300; ++i) fs.add(0x100, 0, i);
    fs.ms_per_read = 10;
    init(tem_function);
    teval_state other;
    teval_init(other, &fs.cell, tem_function, false, 0, -1, -1);
    teval_restart(other, true);
    EXPECT_EQ(teval_run(fs.src, st, false), ter_more);
    EXPECT_EQ(teval_run(fs.src, other, false), ter_busy);
    teval_free(st);
    fs.ms_per_read = 0;
    EXPECT_EQ(run_to_end(other), ter_done);
    teval_free(other);
}

// The stop is reported as ter_done, so a loop waiting for something other than ter_more ends as
// usual. A caller has to read st.status to tell this from a complete evaluation; running the state
// again gives ter_done once more.
TEST_F(teval_test, ASourceThatGrewStopsWithStatus11) {
    fs.add(0x100, 0, 0);
    init(tem_function);
    fs.add(0x104, 0, 1);
    EXPECT_EQ(teval_run(fs.src, st, false), ter_done);
    EXPECT_EQ(st.status, tes_overflow);
    EXPECT_EQ(teval_run(fs.src, st, false), ter_done);
}

TEST_F(teval_test, PrefetchedEntriesAreMarkedAndTheSecondRunLeavesThemOut) {
    // Every marked record must run on for two sequential fetches. g's entry
    // at 0x300 is followed by one, then a fetch elsewhere: only prefetched.
    fs.add(0x100, trs_mark_a, 0);
    // Two sequential fetches after main's entry, 0x104 and 0x108, let it pass. At record 3 only
    // 0x304 follows 0x300 before the jump to 0x180, so that entry is marked; at record 6 both
    // 0x204 and 0x208 follow, so f stays.
    fs.add(0x104, 0, 1);
    fs.add(0x108, 0, 2);
    fs.add(0x300, trs_mark_a, 3);
    fs.add(0x304, 0, 4);
    fs.add(0x180, 0, 5);
    fs.add(0x200, trs_mark_a, 6);
    fs.add(0x204, 0, 7);
    fs.add(0x208, 0, 8);
    fs.add(0x2fc, trs_mark_b, 10);
    // Exits carry marks too and are held to the same rule, so two sequential fetches follow each
    // return. These records have no entry mark, so the fetch at 0x300 does not enter g.
    fs.add(0x300, 0, 11);
    fs.add(0x304, 0, 12);
    fs.add(0x1fc, trs_mark_b, 20);
    fs.add(0x200, 0, 21);
    fs.add(0x204, 0, 22);
    teval_settings().prefetch = 1;
    teval_settings().prefetch_cycles = 2;
    init(tem_function);
    EXPECT_EQ(run_to_end(st), ter_done);
    EXPECT_EQ(teval_mark_test(fs.src, 3), 1);
    EXPECT_EQ(teval_mark_test(fs.src, 6), 0);
    EXPECT_EQ(fs.src.marks.dirty, 1);
    EXPECT_EQ(entry(0x300), nullptr);
    ASSERT_NE(entry(0x200), nullptr);
    EXPECT_EQ(entry(0x200)->call_count, 1);
    // Entered at 6 and left at 10. With g left out, its entry at 3 neither opens a call nor
    // disturbs the nesting of main, which spans 0 to 20.
    EXPECT_EQ(entry(0x200)->time, 4);
    EXPECT_EQ(entry(0x100)->time, 20);
    // A later evaluation reads the marks without testing again.
    teval_settings().prefetch = 0;
    // The marks belong to the source and not to the state, so they outlast the restart; use_marks
    // shows that the evaluation picked them up although the prefetch test is now off.
    teval_restart(st, true);
    EXPECT_EQ(st.use_marks, 1);
    EXPECT_EQ(run_to_end(st), ter_done);
    EXPECT_EQ(entry(0x300), nullptr);
}

// The bitmap lives as long as a state uses the source. teval_mark_test answers 1 or 0 for a record
// it covers and -1 where there is no bitmap or the record is outside it, such as record 20 of 0 to
// 19.
TEST_F(teval_test, MarksFollowTheSourceUsers) {
    for (int i = 0; i < 20; ++i) fs.add(0x100, 0, i);
    EXPECT_EQ(teval_mark_test(fs.src, 3), -1) << "no user, no bitmap";
    init(tem_function);
    EXPECT_EQ(teval_mark_test(fs.src, 3), 0);
    teval_mark_set(fs.src, 3);
    EXPECT_EQ(teval_mark_test(fs.src, 3), 1);
    EXPECT_EQ(teval_mark_test(fs.src, 20), -1);
    // Raised by hand so that the clearing can be seen to reset it along with the bits. Clearing
    // keeps the bitmap itself: the test after it gives 0, not -1.
    fs.src.marks.dirty = 1;
    tchart_clear_bitmap(fs.src);
    EXPECT_EQ(teval_mark_test(fs.src, 3), 0);
    EXPECT_EQ(fs.src.marks.dirty, 0);
    teval_mark_set(fs.src, 5);
    teval_free(st);
    EXPECT_EQ(fs.src.marks.users, 0);
    EXPECT_TRUE(fs.src.marks.bits.empty());
}

// The result is in thousandths of a percent, 100'000 being the whole. A zero total gives 0 instead
// of a division by zero, and a part too small to show gives -1, so that it can be told from no
// time at all: 1 of 1'000'000 would be 0.1 units.
TEST(teval_ratio, EveryScaleKeepsTheResolution) {
    EXPECT_EQ(teval_ratio(0, 100), 0);
    EXPECT_EQ(teval_ratio(5, 0), 0);
    EXPECT_EQ(teval_ratio(1, 1'000'000), -1);  // not 0, below 0.001 %
    EXPECT_EQ(teval_ratio(250, 1000), 25'000);
    EXPECT_EQ(teval_ratio(int64_t(1) << 40, int64_t(1) << 41), 50'000);
    // Multiplying first would overflow here: 300'000'000'000'000 * 100'000 is 3 * 10^19, beyond
    // the roughly 9.2 * 10^18 an int64_t holds. Such totals need a different scaling, which must
    // still give 33'333 for a third.
    const int64_t t = 300'000'000'000'000;  // above 2^48
    EXPECT_EQ(teval_ratio(t / 3, t), 33'333);
    EXPECT_EQ(teval_ratio(t, t), 100'000);
}

TEST_F(teval_test, SortCriteriaOrderWithTheirTieBreaks) {
    fs.add(0x100, 0, 0);
    init(tem_function);
    struct entry_row {
        uint32_t address;
        int32_t count;
        int64_t time;
        int64_t own;
    };
    const entry_row rows[] = {{0x300, 2, 50, 10}, {0x100, 2, 80, 40}, {0x200, 5, 20, 20}, {0x400, 2, 80, 5}};
    // Drops the entries init made and writes the rows straight into the arrays, which relies on
    // init having given them room for at least four. Slot and index are kept equal, as the order
    // list holds indexes.
    st.entry_count = 0;
    for (const entry_row& x : rows) {
        const int32_t e = st.entry_count++;
        teval_entry& en = st.entries[size_t(e)];
        en = teval_entry{};
        en.in_use = 1;
        en.slot = e;
        en.key_address = x.address;
        en.key_class = trace_class_program;
        en.call_count = x.count;
        en.time = x.time;
        en.own_time = x.own;
    }
    auto order = [&](int criterion) {
        // Each call starts again from slot order, so a result depends on the criterion alone and
        // not on the sort before it.
        st.sort_criterion = criterion;
        st.order_count = 0;
        for (int32_t i = 0; i < st.entry_count; ++i) st.order[size_t(st.order_count++)] = i;
        teval_sort(st);
        std::vector<uint32_t> out;
        for (int32_t i = 0; i < st.order_count; ++i) out.push_back(st.entries[size_t(st.order[size_t(i)])].key_address);
        return out;
    };
    EXPECT_EQ(order(tsc_off), (std::vector<uint32_t>{0x300, 0x100, 0x200, 0x400}));
    EXPECT_EQ(order(tsc_address), (std::vector<uint32_t>{0x100, 0x200, 0x300, 0x400}));
    // Three entries share the count 2. The larger time decides among them, so 0x300 with 50 comes
    // after 0x100 and 0x400 with 80.
    EXPECT_EQ(order(tsc_count), (std::vector<uint32_t>{0x200, 0x100, 0x400, 0x300}));
    EXPECT_EQ(order(tsc_time_ratio), (std::vector<uint32_t>{0x100, 0x400, 0x300, 0x200}));
    EXPECT_EQ(order(tsc_own_ratio), (std::vector<uint32_t>{0x100, 0x200, 0x300, 0x400}));
    // display_position is the inverse of order: it gives the line for a slot. The last sort was by
    // own time, where 0x300 stands third.
    EXPECT_EQ(st.display_position[0], 2) << "the display position of slot 0 (0x300)";
    // A pattern moves the matching entries behind the others.
    std::snprintf(st.entries[1].name, sizeof st.entries[1].name, "      main");
    st.entries[1].symbol_part_length = 4;
    teval_settings().sort_pattern = "main";
    // The match, slot 1, goes last while the others keep their slot order. With "* main" the
    // result turns round: the match leads and the rest follow, again in slot order.
    EXPECT_EQ(order(tsc_off), (std::vector<uint32_t>{0x300, 0x200, 0x400, 0x100}));
    teval_settings().sort_pattern = "* main";
    EXPECT_EQ(order(tsc_off), (std::vector<uint32_t>{0x100, 0x300, 0x200, 0x400}));
}

// A tree entry stands for a call path, not a function, so g has one line below f and another below
// main.
TEST_F(teval_test, TheCallTreeHidesCollapsedBranches) {
    fs.add(0x100, trs_mark_a, 0);
    fs.add(0x200, trs_mark_a, 10);
    fs.add(0x300, trs_mark_a, 12);
    fs.add(0x3fc, trs_mark_b, 17);
    fs.add(0x2fc, trs_mark_b, 30);
    fs.add(0x300, trs_mark_a, 40);  // g called from main too: its own line
    fs.add(0x3fc, trs_mark_b, 44);
    fs.add(0x1fc, trs_mark_b, 100);
    init(tem_tree);
    run_to_end(st);
    // root, main, f, g under f, g under main.
    EXPECT_EQ(st.order_count, 5);
    EXPECT_EQ(st.visible_count, 5);
    int32_t f = -1;
    for (int32_t i = 0; i < st.entry_count; ++i)
        if (teval_entry_live(st, i) && st.entries[size_t(i)].key_address == 0x200) f = i;
    ASSERT_GE(f, 0);
    // Collapsing is just a flag on the entry; the visible count and the display positions follow
    // with the next teval_sort. It hides g below f, while g below main stays visible: 5 - 1 = 4.
    st.entries[size_t(f)].expansion = 0;
    teval_sort(st);
    EXPECT_EQ(st.visible_count, 4);
    // The hidden entry keeps a valid display position behind the visible lines.
    int hidden = 0;
    for (int32_t i = 0; i < st.entry_count; ++i)
        if (teval_entry_live(st, i) && st.display_position[size_t(i)] >= st.visible_count) ++hidden;
    EXPECT_EQ(hidden, 1);
}

TEST_F(teval_test, TheChartChangeListFindsTheActiveEntryAtAPosition) {
    fs.add(0x100, trs_mark_a, 0);
    fs.add(0x200, trs_mark_a, 10);
    fs.add(0x2fc, trs_mark_b, 30);
    fs.add(0x1fc, trs_mark_b, 100);
    init(tem_chart_function);
    run_to_end(st);
    ASSERT_GE(st.nodes.size(), 4u);
    auto slot_at = [&](int32_t record) {
        // -2 stands for no node found, a value that cannot be mistaken for the slot of an entry.
        const int32_t n = teval_find_change(st, teval_position(record), nullptr);
        return n < 0 ? -2 : st.nodes[size_t(n)].entry_slot;
    };
    const teval_entry* f = entry(0x200);
    const teval_entry* m = entry(0x100);
    ASSERT_TRUE(f && m);
    // Record 1 enters f, so f is active there; record 2 is its return, from which main is active
    // again.
    EXPECT_EQ(slot_at(1), f->slot);
    EXPECT_EQ(slot_at(2), m->slot);
    std::vector<uint8_t> active;
    const int32_t n = teval_find_change(st, teval_position(1), &active);
    ASSERT_GE(n, 0);
    ASSERT_FALSE(active.empty());
    // The active set holds one bit per slot, lowest bit first: slot 10, for instance, is bit 2 of
    // byte 1.
    EXPECT_TRUE(active[size_t(f->slot / 8)] >> (f->slot % 8) & 1);
    // Time 20 lies between the changes at 10 and 30, so the earlier one, f's entry, still holds. A
    // position past the last record, as below, gives -1 instead of the last change.
    const int32_t by_time = teval_find_change_by_time(st, 20, nullptr);
    EXPECT_EQ(st.nodes[size_t(by_time)].entry_slot, f->slot);
    EXPECT_EQ(teval_find_change(st, teval_position(50), nullptr), -1);
}

TEST_F(teval_test, TheListChangeListPairsEntryAndExitNodes) {
    fs.add(0x100, trs_mark_a, 0);
    fs.add(0x200, trs_mark_a, 10);
    fs.add(0x2fc, trs_mark_b, 30);
    fs.add(0x1fc, trs_mark_b, 100);
    init(tem_list);
    run_to_end(st);
    bool found = false;
    // Record 2 is f's return. Its node holds 30 - 10 = 20, and the two nodes of a call point at
    // each other through pair, so either end leads to the other.
    const int32_t exit_node = teval_find_change_in_record(st, teval_position(2), &found);
    ASSERT_TRUE(found);
    const teval_change& x = st.nodes[size_t(exit_node)];
    EXPECT_EQ(x.flags, 2);
    EXPECT_EQ(x.time, 20) << "an exit node holds the call time";
    ASSERT_GE(x.pair, 0);
    EXPECT_EQ(st.nodes[size_t(x.pair)].position, teval_position(1));
    EXPECT_EQ(st.nodes[size_t(x.pair)].pair, exit_node);
    teval_find_change_in_record(st, teval_position(3) - 65536 + 1, &found);
}

// The order matters: the baseline is saved after a finished run, and teval_restart with false then
// adds the next run to it, giving 2 calls and 10 + 10 time units. With true the saved result is
// dropped and the count is back at 1.
TEST_F(teval_test, AccumulationContinuesFromTheBaseline) {
    fs.add(0x100, trs_mark_a, 0);
    fs.add(0x1fc, trs_mark_b, 10);
    init(tem_function, true);
    run_to_end(st);
    EXPECT_EQ(entry(0x100)->call_count, 1);
    teval_save_baseline(st);
    teval_restart(st, false);
    run_to_end(st);
    EXPECT_EQ(entry(0x100)->call_count, 2);
    EXPECT_EQ(st.total_time, 20);
    teval_restart(st, true);
    run_to_end(st);
    EXPECT_EQ(entry(0x100)->call_count, 1);
}

// The lines come from the settings alone, so no state is set up.
TEST_F(teval_test, StoreLinesNameTheSortAndThePrefetch) {
    teval_settings().sort = tsc_address;
    teval_settings().sort_pattern = "main*";
    std::vector<std::string> lines;
    teval_store_settings(lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ANALYZER.STATISTIC.SORT ADDRESS main*");
    EXPECT_EQ(lines[1], "ANALYZER.STATISTIC.PREFETCH OFF");
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// A flow source whose records mark the task switches: per task only those
// records are walked, each task's slices charged to its entry, and the OS
// awareness is asked about no record. Without the marks (the source does
// not say it carries them) the same trace is walked by the bus walker,
// which asks it about every record it is offered.
struct task_record_probe {
    // The callbacks receive no pointer to the test, so the counter and the switch are static and
    // have to be set anew before each pass. switch_of counts the question and reports no switch.
    static inline int asked = 0;
    static inline bool marks = true;
    static int switch_of(trace_source&, int32_t, uint32_t*) { return ++asked, 0; }
    static bool switch_records(const trace_source&) { return marks; }
};

TEST_F(teval_test, TaskSwitchRecordsOfAFlowSourceSplitTheTimePerTask) {
    teval_settings().function_marking = false;
    // The services are shared by the whole process, so the installed ones are kept here and put
    // back at the end. The body uses only EXPECT checks, which do not return early, so the
    // restoring line is reached even when one fails.
    const teval_task_state_services saved = teval_task_states();
    teval_task_state_services sv = teval_task_state_default_services;
    sv.switch_of = task_record_probe::switch_of;
    sv.switch_records = task_record_probe::switch_records;
    teval_task_states_install(sv);
    fs.src.flags = tsf_flow_source;
    // Code at 0, 10, 20 ... 90; task A from 20, B from 50, A again from 80.
    for (int i = 0; i < 10; ++i) fs.add(0x100 + 4 * uint32_t(i), 0, i * 10, tcy_data);
    auto switch_to = [&](int n, uint32_t task) {
        // The top bit of cycle marks the record as a task switch, and its task field names the
        // task that runs from there on.
        fs.records[size_t(n)].cycle |= 0x80000000u;
        fs.records[size_t(n)].task = task;
    };
    switch_to(2, 0xA00);
    switch_to(5, 0xB00);
    switch_to(8, 0xA00);
    auto task_time = [&](uint32_t id) -> int64_t {
        for (int32_t i = 0; i < st.task_count; ++i) {
            const teval_task& t = st.tasks[size_t(i)];
            if (t.task_id == id && t.root_entry >= 0) return st.entries[size_t(t.root_entry)].time;
        }
        return -1;
    };
    for (const bool marks : {true, false}) {
        SCOPED_TRACE(marks ? "marked" : "unmarked");
        // Set before init, because the state settles while it is set up whether the source's
        // switch records are used.
        task_record_probe::marks = marks;
        task_record_probe::asked = 0;
        teval_free(st);
        // The mode sits in the low byte of the kind and the per-task layout in the bits from 8 up.
        init(tem_function | ttl_per_task << 8);
        EXPECT_EQ(st.task_switch_records, marks ? 1 : 0);
        EXPECT_EQ(run_to_end(st), ter_done);
        EXPECT_EQ(task_time(teval_root_task_id), 20);
        // A runs 20 to 50 and again from 80 to the last record at 90; the 20 units before the
        // first switch belong to the root task.
        EXPECT_EQ(task_time(0xA00), 30 + 10);
        EXPECT_EQ(task_time(0xB00), 30);
        // The marked records alone tell the switches; unmarked, the OS
        // awareness is asked about the records that carry none.
        if (marks) EXPECT_EQ(task_record_probe::asked, 0);
        else EXPECT_EQ(task_record_probe::asked, 7);
    }
    teval_task_states_install(saved);
}

// Functions main 0x100-0x1ff, f 0x1000-0x10ff and g 0x2000-0x20ff.
bool fake_functions(void*, uint32_t address, uint32_t, teval_function_range* out) {
    // Both ends of a range belong to the function. For an address outside all three, out is left
    // as it was.
    for (uint32_t start : {0x100u, 0x1000u, 0x2000u}) {
        const uint32_t end = start == 0x100 ? 0x1ff : start + 0xff;
        if (address >= start && address <= end) {
            *out = {start, end, 0};
            return true;
        }
    }
    return false;
}

// Feeds single instructions to the flow walker without running a trace. The record added in SetUp
// just gives init a source, and function_at supplies the ranges by which the walker tells one
// function from another.
struct teval_flow_test : teval_test {
    int64_t step = 0;
    void SetUp() override {
        teval_test::SetUp();
        teval_settings().function_marking = false;
        fs.add(0x100, 0, 0);
        init(tem_function);
        st.function_at = fake_functions;
    }
    // Executes the instruction word at the address, one time unit apart.
    void exec(uint32_t address, uint32_t word = 0x60000000) {
        teval_instruction in;
        in.address = address;
        in.access_class = trace_class_program;
        in.position = teval_position(int32_t(step));
        // The n-th instruction, counted from 0, stands at record n and time 10 n, whatever its
        // address; the times expected in the tests below are worked out from that. The default
        // word is the PowerPC no-op.
        in.time = step * 10;
        const teval_branch b = teval_decode_branch(word, address);
        in.kind = b.kind;
        in.has_target = b.has_target;
        in.target = b.target;
        ++step;
        ASSERT_EQ(teval_flow_instruction(st, in), 0) << std::hex << address;
    }
    // Encodes a relative branch with the link bit set. The unsigned difference wraps for a
    // backward target and the mask cuts it to the displacement field: from 0x1010 to 0x1000 it is
    // 0x03FFFFF0, which the decoder has to sign-extend.
    static uint32_t bl(uint32_t from, uint32_t to) { return 0x48000001u | ((to - from) & 0x03FFFFFCu); }
    static uint32_t b(uint32_t from, uint32_t to) { return 0x48000000u | ((to - from) & 0x03FFFFFCu); }
    static constexpr uint32_t blr = 0x4E800020u;
};

TEST_F(teval_flow_test, BranchKindsComeFromTheInstructionTable) {
    const teval_branch call = teval_decode_branch(bl(0x104, 0x1000), 0x104);
    EXPECT_TRUE(call.kind & pfl_link);
    EXPECT_TRUE(call.kind & pfl_direct);
    EXPECT_EQ(call.target, 0x1000u);
    const teval_branch back = teval_decode_branch(b(0x1010, 0x1000), 0x1010);
    EXPECT_EQ(back.target, 0x1000u);
    EXPECT_FALSE(back.kind & pfl_link);
    EXPECT_TRUE(teval_decode_branch(blr, 0x1008).kind & pfl_return);
    EXPECT_TRUE(teval_decode_branch(0x4E800420u, 0x1008).kind & (pfl_indirect | pfl_indirect_cond));  // bctr
    // This word loads a constant into a register; a kind of 0 means that the instruction is no
    // branch.
    EXPECT_EQ(teval_decode_branch(0x38600001u, 0x100).kind, 0u);
}

TEST_F(teval_flow_test, CallsAndReturnsEnterAndLeaveFunctions) {
    exec(0x100);
    exec(0x104, bl(0x104, 0x1000));
    exec(0x1000);
    exec(0x1004);
    exec(0x1008, blr);
    exec(0x108);
    exec(0x10c, blr);
    // No trace is run here, so the test itself asks for the merge that a full evaluation would
    // have done before the entries are read.
    teval_merge_placeholders(st);
    ASSERT_NE(entry(0x1000), nullptr);
    EXPECT_EQ(entry(0x1000)->call_count, 1);
    // f is entered at the time of its first instruction, not of the call at 10, and left at the
    // time of its return, not of the next instruction at 50.
    EXPECT_EQ(entry(0x1000)->call_time_sum, 20);  // entered at 20, left at 40
    ASSERT_NE(entry(0x100), nullptr);
    EXPECT_EQ(entry(0x100)->call_count, 1);
    EXPECT_EQ(entry(0x100)->callee_time_sum, 20);
    EXPECT_EQ(st.tasks[0].depth, 1);
}

// The target 0x1040 lies in f's own range, so the call opens no new entry. It still has to be
// remembered, or the return at 0x1044 would be taken for the end of f and the one at 0x100c would
// close something else.
TEST_F(teval_flow_test, AReturnFromALocalCallDoesNotEndTheFunction) {
    exec(0x1000);
    exec(0x1004, bl(0x1004, 0x1040));  // a label inside f
    exec(0x1040);
    exec(0x1044, blr);
    exec(0x1008);
    EXPECT_EQ(st.tasks[0].depth, 2) << "f is still open";
    exec(0x100c, blr);
    EXPECT_EQ(st.tasks[0].depth, 1);
    EXPECT_EQ(entry(0x1000)->call_count, 1);
}

TEST_F(teval_flow_test, ReadingTheProgramCounterIsNoLocalCall) {
    // Position-independent code: "bcl 20,31,$+4" puts its own address + 4
    // into the link register and nothing ever returns from it.
    exec(0x100);
    exec(0x104, bl(0x104, 0x1000));
    exec(0x1000);
    // The target is simply the next instruction. Were it remembered as a local call, the return at
    // 0x100c would be used up by it and f would stay open, leaving a depth of 3 instead of 2.
    exec(0x1004, 0x429F0005u);  // bcl 20,31,0x1008
    exec(0x1008);
    exec(0x100c, blr);
    EXPECT_EQ(st.tasks[0].depth, 2) << "f ends at its return, main stays open";
    EXPECT_EQ(entry(0x1000)->call_count, 1);
    EXPECT_EQ(entry(0x1000)->call_time_sum, 30);  // entered at 20, left at 50
}

// The jump leaves main open below g, so the depth is 3: root, main and g. The single return at 30
// closes g and then main one unit later, hence 31 for main.
TEST_F(teval_flow_test, AJumpToAnotherFunctionEndsBothAtItsReturn) {
    exec(0x100);
    exec(0x110, b(0x110, 0x2000));
    exec(0x2000);
    EXPECT_EQ(st.tasks[0].depth, 3);
    exec(0x2004, blr);
    EXPECT_EQ(st.tasks[0].depth, 1) << "g and main end together";
    EXPECT_EQ(entry(0x2000)->call_count, 1);
    EXPECT_EQ(entry(0x100)->call_count, 1);
    EXPECT_EQ(entry(0x100)->call_time_sum, 31);
}

TEST_F(teval_flow_test, FetchRecordsOfABusTraceWalkAsInstructions) {
    fs.clear();
    auto fetch = [&](uint32_t address, uint32_t word, int64_t time) {
        fs.add(address, 0, time);
        // The code word on all four byte lanes, as a bus trace records it.
        trace_record& r = fs.records.back();
        // The records carry no marks, so the walker has to decode calls and returns from the code
        // word itself; lanes and size tell it that all four bytes are there.
        trace_record_set_data_word(r, 0, word);
        r.size = 4;
        r.lanes = 0xF;
    };
    fetch(0x100, 0x60000000, 0);
    fetch(0x104, bl(0x104, 0x1000), 10);
    fetch(0x1000, 0x60000000, 20);
    fetch(0x1004, blr, 30);
    fetch(0x108, 0x60000000, 40);
    teval_free(st);
    teval_init(st, &fs.cell, tem_function, false, 0, -1, -1);
    // Set before the restart, so that the function ranges are known from the first record on.
    st.function_at = fake_functions;
    teval_restart(st, true);
    EXPECT_EQ(run_to_end(st), ter_done);
    ASSERT_NE(entry(0x1000), nullptr);
    EXPECT_EQ(entry(0x1000)->call_count, 1);
    // Entered at 20 and left at the return at 30; the call instruction at 10 still belongs to
    // main.
    EXPECT_EQ(entry(0x1000)->time, 10);
    EXPECT_EQ(entry(0x100)->open_count, 1) << "main is still open at the end";
}

}  // namespace
}  // namespace ksx::test
