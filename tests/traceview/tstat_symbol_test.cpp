// The symbol and address distribution: samples charged from one change of
// key to the next (after or, with /BEFORE, before the sample), the
// address list, the "(other)" entry, names of list-item entries, the Chart
// and List-all texts, and the window the command opens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/interp_fixture.h"
#include "screen/win_output.h"
#include "teval_fixture.h"
#include "trace/protocol.h"
#include "trace/trace_fixture.h"
#include "traceview/statistic/tstat_symbol.h"

namespace ksx::test {
namespace {

void symbol_cmd(const cmd_call& call) { tstat_symbol_command(*trace_test::current, call); }

constexpr command_record test_top[] = {
    cmd_header(),
    cmd_include(trace_tables<trace_test::store_fn>::groups),
    cmd_command("SA", symbol_cmd).param(tsp_address),
    cmd_command("SY", symbol_cmd).param(tsp_symbol),
    cmd_command("SD", symbol_cmd).param(tsp_distribution),
    cmd_end(),
};

// The records give three samples at listed addresses and two elsewhere, 100 time units apart, so
// each charged interval can be told from the sums. The evaluation reads the source through cell,
// which must outlive it.
struct tsym_test : ::testing::Test {
    fake_source fs;
    trace_source* cell = &fs.src;
    tstat_symbol_state st;
    column_context ctx;
    void SetUp() override {
        // The evaluation settings are shared between tests, so they are reset on both sides of
        // each test.
        teval_settings_reset();
        // Fetches at 0x100, 0x104, 0x100, 0x200 and a last record at 0x300.
        fs.add(0x100, 0, 0);
        fs.add(0x104, 0, 100);
        fs.add(0x100, 0, 200);
        fs.add(0x200, 0, 300);
        fs.add(0x300, 0, 400);
    }
    void TearDown() override {
        teval_free(st.eval);
        teval_settings_reset();
    }
    // Order matters: the evaluation is set up first, then the options and addresses are filled in,
    // and the restart prepares the table for them before the walk. A result of 0 means the walk
    // finished without asking for another pass.
    void start(uint32_t options) {
        teval_init(st.eval, &cell, tem_symbol, false, 0, -1, -1);
        st.eval.name_width = 25;
        st.options = options;
        st.addresses = {{0x100, trace_class_program}, {0x200, trace_class_program}};
        tstat_symbol_restart(st, true);
        ASSERT_EQ(tstat_symbol_run(fs.src, st, ctx), 0);
    }
    // Looks an entry up by its printed name, as its place in the table depends on the order of
    // creation. The pointer leads into the table and is good only until the table grows or is
    // freed.
    const teval_entry* entry(const std::string& name) {
        for (int32_t i = 0; i < st.eval.entry_count; ++i)
            if (teval_printed_name(st.eval.entries[size_t(i)]) == name) return &st.eval.entries[size_t(i)];
        return nullptr;
    }
};

TEST_F(tsym_test, AddressCountsOnlyTheListedAddressesAndEverySample) {
    start(tsp_address);
    // The records at 0x104 and 0x300 are no samples: they neither end the running interval nor go
    // to "(other)".
    EXPECT_EQ(st.eval.sample_count, 3);
    ASSERT_EQ(st.eval.entry_count, 3) << "(other) first, then the two addresses";
    EXPECT_EQ(teval_printed_name(st.eval.entries[0]), "(other)");
    const teval_entry* a = entry("P:0x00000100");
    const teval_entry* b = entry("P:0x00000200");
    ASSERT_TRUE(a && b);
    // Every sample is a change under Address: 0->200 and 200->300.
    EXPECT_EQ(a->time, 300);
    // The sample at 200 has the same address as the one at 0 but still starts a new call, giving
    // intervals of 200 and 100.
    EXPECT_EQ(a->call_count, 2);
    EXPECT_EQ(a->min_call_time, 100);
    EXPECT_EQ(a->max_call_time, 200);
    // The last interval runs to the end of the range and counts as open.
    EXPECT_EQ(b->time, 100);
    EXPECT_EQ(b->call_count, 1);
    EXPECT_EQ(b->open_count, 1);
    EXPECT_EQ(st.eval.total_time, 400);
    EXPECT_EQ(st.eval.entries[0].time, 0);
}

TEST_F(tsym_test, BeforeChargesTheNewEntryAndTheLastIntervalToTheFirstEntry) {
    start(tsp_address | tso_before);
    const teval_entry* a = entry("P:0x00000100");
    const teval_entry* b = entry("P:0x00000200");
    ASSERT_TRUE(a && b);
    // Each interval goes to the sample that ends it: 0 to 200 to the second 0x100, 200 to 300 to
    // 0x200. No sample ends 300 to 400, which leaves it to "(other)"; the three still add up to
    // 400.
    EXPECT_EQ(a->time, 200);
    EXPECT_EQ(b->time, 100);
    EXPECT_EQ(st.eval.entries[0].time, 100) << "(other) takes the interval to the end";
}

TEST_F(tsym_test, WithoutSymbolsEveryProgramAddressIsOther) {
    start(tsp_symbol);
    ASSERT_EQ(st.eval.entry_count, 1);
    // Unlike under Address, all five records are samples here. They share one key, so there is a
    // single call from 0 to 400.
    EXPECT_EQ(st.eval.sample_count, 5);
    EXPECT_EQ(st.eval.entries[0].time, 400);
    EXPECT_EQ(st.eval.entries[0].call_count, 1);
}

TEST_F(tsym_test, AFullTableGrowsAndTheWalkStartsAgain) {
    teval_init(st.eval, &cell, tem_symbol, false, 0, -1, -1);
    st.options = tsp_address;
    st.addresses = {{0x100, trace_class_program}, {0x200, trace_class_program}};
    tstat_symbol_restart(st, true);
    // Set after the restart, so that the walk itself meets the full table.
    st.eval.entry_capacity = 2;  // room for "(other)" only
    EXPECT_EQ(tstat_symbol_run(fs.src, st, ctx), 0x800) << "the table grew: walk again";
    EXPECT_EQ(st.eval.entry_capacity, 4);
    // The caller only repeats the call, with no restart in between; the walk clears the partial
    // counts itself.
    EXPECT_EQ(tstat_symbol_run(fs.src, st, ctx), 0);
    EXPECT_EQ(st.eval.status, tes_ok);
    EXPECT_EQ(st.eval.entry_count, 3);
    EXPECT_EQ(st.eval.sample_count, 3) << "the first walk's samples are not counted twice";
}

TEST_F(tsym_test, DamagedTimeStampsChargeWithoutOverflow) {
    fs.records[1].time = INT64_MAX;
    fs.records[2].time = INT64_MIN + 1;
    // Record 1 is not listed, so the samples run from INT64_MIN + 1 to INT64_MAX - 3. That
    // difference doesn't fit in 64 signed bits, and the charge has to cope with it.
    fs.records[3].time = INT64_MAX - 3;
    start(tsp_address);
    EXPECT_EQ(st.eval.sample_count, 3);
    EXPECT_EQ(st.eval.status, tes_ok);
}

// A decoder's named events: a time and the index of a name. The name is
// handed out in one buffer that every call overwrites, as an outside
// library may do.
struct named_event {
    int64_t time;
    int32_t name;
    // Fills the structure up to 16 bytes, so that the distance between events in the array is
    // explicit.
    int32_t pad;
};
// Because the buffer is reused, two names compared by pointer would look the same and a kept
// pointer would change its text. Entries therefore have to be matched by text and hold their own
// copy.
const char* event_name(proto_ops*, const void* events, int32_t number, int32_t, void*) {
    static const char* const names[] = {"Shift-DR", "Update-DR"};
    static char buffer[32];
    std::strcpy(buffer, names[static_cast<const named_event*>(events)[number].name]);
    return buffer;
}

struct tsym_protocol_test : tsym_test {
    protocol_context decoder;
    std::vector<named_event> events;
    // The level stores only a pointer to the events, so they are moved into the member to stay
    // alive during the walk. Calling this again replaces the array and sets the pointer, size and
    // count anew.
    void decode(std::vector<named_event> e) {
        events = std::move(e);
        decoder.levels[1].events = reinterpret_cast<uint8_t*>(events.data());
        decoder.levels[1].event_size = int32_t(sizeof(named_event));
        decoder.levels[1].count = int32_t(events.size());
        decoder.level_count = 1;
        // The cast removes the type, so the compiler can't check that event_name has the signature
        // the decoder calls it with.
        decoder.name.fn = reinterpret_cast<void*>(event_name);
        decoder.name.level = 1;
    }
    // The mode decides whether a change list is kept beside the totals. The evaluation is
    // initialised anew, so a test that walks twice frees the first one before.
    void walk(uint8_t mode) {
        teval_init(st.eval, &cell, mode, false, 0, -1, -1);
        st.eval.name_width = 25;
        st.options = tso_protocol;
        tstat_symbol_restart(st, true);
        ASSERT_EQ(tstat_symbol_run(fs.src, st, ctx, &decoder), 0);
    }
};

TEST_F(tsym_protocol_test, NamedEventsAreTheSamplesAndTheChartGetsItsChanges) {
    // Records at 0, 100, 200, 300 and 400; events at 100 and 150 (both in
    // record 1), 200 and 300.
    decode({{100, 0, 0}, {150, 0, 0}, {200, 1, 0}, {300, 0, 0}});
    walk(tem_chart_symbol);
    // The four events are counted, not the five records.
    EXPECT_EQ(st.eval.sample_count, 4);
    ASSERT_EQ(st.eval.entry_count, 3) << "(other), then one entry per name whatever buffer it came in";
    EXPECT_EQ(teval_printed_name(st.eval.entries[0]), "(other)");
    const teval_entry* shift = entry("Shift-DR");
    const teval_entry* update = entry("Update-DR");
    ASSERT_TRUE(shift && update);
    // Shift-DR: 100 -> 200, and 300 to the end of the trace (400).
    EXPECT_EQ(shift->time, 200);
    // The event at 150 repeats the name of the one at 100, so it continues that call: the calls
    // are 100 to 200 and 300 to 400.
    EXPECT_EQ(shift->call_count, 2);
    EXPECT_EQ(update->time, 100);
    EXPECT_EQ(update->call_count, 1);
    EXPECT_EQ(st.eval.entries[0].time, 0) << "the time before the first event is nobody's";
    // One change node per change (the repeated name is none), at the record
    // the event's time falls in, and a last node at the end of the trace.
    struct node {
        int64_t time;
        int32_t record, slot;
    };
    std::vector<node> nodes;
    // The nodes are linked by index rather than by pointer, so the list is followed from head
    // until teval_none. Copying them out allows checks by position.
    for (int32_t n = st.eval.head; n != teval_none; n = st.eval.nodes[size_t(n)].next)
        nodes.push_back({st.eval.nodes[size_t(n)].time, teval_record_of(st.eval.nodes[size_t(n)].position),
                         st.eval.nodes[size_t(n)].entry_slot});
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].time, 100);
    EXPECT_EQ(nodes[0].record, 1);
    // Nodes refer to entries by slot, which is compared instead of the place in the table.
    EXPECT_EQ(nodes[0].slot, shift->slot);
    EXPECT_EQ(nodes[1].record, 2);
    EXPECT_EQ(nodes[1].slot, update->slot);
    EXPECT_EQ(nodes[2].record, 3);
    EXPECT_EQ(nodes[2].slot, shift->slot);
    EXPECT_EQ(nodes[3].time, 400);
    EXPECT_EQ(nodes[3].record, 4);
    EXPECT_EQ(nodes[3].slot, teval_none) << "no bar runs past the trace";
}

TEST_F(tsym_protocol_test, TheStatisticKeepsNoChangeListAndNoEventsLeaveOnlyOther) {
    decode({{100, 0, 0}, {300, 1, 0}});
    walk(tem_symbol);
    EXPECT_EQ(st.eval.entry_count, 3);
    EXPECT_TRUE(st.eval.nodes.empty());
    // The second walk initialises the same evaluation again, so what the first one holds is
    // released here.
    teval_free(st.eval);
    decode({});
    walk(tem_chart_symbol);
    EXPECT_EQ(st.eval.sample_count, 0);
    EXPECT_EQ(st.eval.entry_count, 1);
    // Without events there is no change to draw, so even the closing node at the end of the trace
    // is left out.
    EXPECT_TRUE(st.eval.nodes.empty());
}

TEST(tsym_names, ListItemEntriesNameEveryChannelWithItsValue) {
    trace_item_list items;
    trace_list_item a{}, b{};
    std::strcpy(a.name, "P1");
    std::strcpy(b.name, "WORD");
    // Size 0 stands for a single bit and other sizes count bytes, which sets the largest value a
    // channel can show.
    a.size = 0;  // one bit
    b.size = 1;  // one byte
    items.items = {a, b};
    column_context c;
    trace_record r;
    EXPECT_EQ(tstat_item_entry_name(items, {1, 0x7f}, c, r), "P1=0x1 WORD=0x7f");
    // 2 doesn't fit in one bit and 0x100 doesn't fit in one byte, so both channels print as
    // unknown instead of being cut to their width.
    EXPECT_EQ(tstat_item_entry_name(items, {2, 0x100}, c, r), "P1=?? WORD=??");
}

TEST(tsym_names, ChartAndListTextsNameTheSubCommandAndOptions) {
    tstat_symbol_state st;
    st.options = tsp_group;
    EXPECT_EQ(tstat_symbol_command_text(st, "Onchip", true, false), "Onchip.Chart.DistriB");
    st.options = tsp_symbol | tso_before | tso_all;
    st.filter_text = "Address 0x100";
    // The third argument selects Chart or STAT, the fourth appends the trailing ALL and /FILE. The
    // filter text follows the plain options.
    EXPECT_EQ(tstat_symbol_command_text(st, "T", false, true),
              "T.STAT.sYmbol /BEFORE /ALL /Filter Address 0x100 ALL /FILE");
    // A fresh state keeps the filter and options of the previous case out of this text.
    st = tstat_symbol_state{};
    st.options = tsp_address;
    st.argument_text = "0x100 0x200";
    st.accumulate = true;
    EXPECT_EQ(tstat_symbol_command_text(st, "T", false, false), "T.STAT.Address 0x100 0x200 /List ALL /Accumulate");
}

struct tsym_window_test : trace_test {
    fake_source fs;
    trace_source* current_source = &fs.src;
    void SetUp() override {
        trace_test::SetUp();
        cmd_world::setup();
        cmd_world::dbg.commands = test_top;
        teval_settings_reset();
        t.cells[tc_current] = &current_source;
        fs.add(0x100, 0, 0);
        fs.add(0x200, 0, 12'800);
        fs.add(0x100, 0, 38'400);
    }
    // Windows go first, as they show the fixture's source; then the shared command table is
    // restored for other tests.
    void TearDown() override {
        while (!windows().list.empty()) win_close(windows().list.front());
        cmd_world::dbg.commands = cmd_world::dbg_table;
        trace_test::TearDown();
    }
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    const std::vector<std::string>& lines() {
        static const std::vector<std::string> none;
        const std::vector<std::string>* l =
            windows().list.empty() ? nullptr : tstat_symbol_window_lines(windows().list.front());
        return l ? *l : none;
    }
};

TEST_F(tsym_window_test, AddressWindowListsTheAddressesWithTheirColumns) {
    ASSERT_EQ(run("SA 0x100 0x200 /List TIme Count"), "");
    const std::vector<std::string>& l = lines();
    ASSERT_EQ(l.size(), 3u + 3u);
    EXPECT_NE(l[1].find("samples: 3."), std::string::npos) << l[1];
    EXPECT_NE(l[1].find("total:    3.000us"), std::string::npos) << l[1];
    EXPECT_NE(l[2].find("address|time      |count"), std::string::npos) << l[2];
    // 12800 units are 1 us, so 0x100 has 0 to 1 us and 0x200 has 1 to 3 us. The last record is
    // again 0x100: it opens a second call of no length that never closes, hence the count of 2
    // with -1.
    EXPECT_NE(l[4].find("P:0x00000100|   1.000us|      2.(-1)"), std::string::npos) << l[4];
    EXPECT_NE(l[5].find("P:0x00000200|   2.000us|      1."), std::string::npos) << l[5];
}

TEST_F(tsym_window_test, ListIsAnOptionOfDistriBAndAddressOnly) {
    EXPECT_EQ(run("SY /List TIme"), "##cbf_invcomm");
    EXPECT_TRUE(windows().list.empty());
}

}  // namespace
}  // namespace ksx::test
