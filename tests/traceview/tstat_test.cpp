// The STATistic commands and columns: format lists and their %-options, the
// DEFault sets per table and statistic mode, the forty-column limit, the
// columns a source without time stamps keeps, PreFetch, Ignore/Use on the
// ONCHIP recording, and LISTCONFIG on a target window's columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/interp_fixture.h"
#include "screen/win_output.h"
#include "teval_fixture.h"
#include "trace/trace_fixture.h"
#include "traceview/statistic/tstat_window.h"

namespace ksx::test {
namespace {

// Commands return nothing to the test, so the handler leaves its parsed list here. It holds the
// last FMT result until the next FMT overwrites it.
tstat_column_list g_list;
// Must be set before FMT runs, because it decides both which format keywords are accepted and
// which default set is taken.
int g_table = 0;

// Starts from an empty list, since parsing appends and a second FMT would otherwise add to the
// first. A line without formats falls back to the table's default set. The argument check comes
// last, after the parser has taken its share of the line.
void formats_cmd(const cmd_call&) {
    g_list = tstat_column_list{};
    tstat_parse_formats(g_list, g_table);
    if (g_list.count == 0) tstat_default_columns(g_list, g_table);
    args_end();
}

// The function statistic over whatever source the test puts in the
// current cell.
void func_cmd(const cmd_call& call) { tstat_func_command(*trace_test::current, call); }

// The included groups supply the full Trace and Onchip commands. The short names below reach the
// same function statistic with different parameter bits, which tstat_func_engine_kind turns into
// an evaluation kind, so ST's 8 selects kind 7.
constexpr command_record test_top[] = {
    cmd_header(),
    cmd_include(trace_tables<trace_test::store_fn>::groups),
    cmd_command("FMT", formats_cmd),
    cmd_command("SF", func_cmd).param(0),
    cmd_command("ST", func_cmd).param(8),
    cmd_command("SL", func_cmd).param(1),
    cmd_command("SK", func_cmd).param(tfp_task_level2),
    cmd_command("SKS", func_cmd).param(tfp_task_level2 | tfp_task_level1),
    cmd_end(),
};

struct tstat_test : trace_test {
    void SetUp() override {
        trace_test::SetUp();
        cmd_world::setup();
        // The debugger's command table is global, so TearDown has to put dbg_table back or later
        // tests would still parse with these test commands.
        cmd_world::dbg.commands = test_top;
        teval_settings_reset();
        tstat_settings_reset();
    }
    void TearDown() override {
        cmd_world::dbg.commands = cmd_world::dbg_table;
        teval_settings_reset();
        tstat_settings_reset();
        trace_test::TearDown();
    }
    // Clears the last message key first, so a key left by an earlier command cannot be mistaken
    // for this one's. An empty result means the command raised no message.
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    // The headings and widths of the list a format line gives.
    std::vector<std::string> columns(int table, const std::string& formats) {
        g_table = table;
        // A failed parse is reported but not fatal here. The list is still rendered, so the
        // caller's comparison shows how far parsing came.
        EXPECT_EQ(run("FMT " + formats), "") << formats;
        std::vector<std::string> out;
        for (int i = 0; i < g_list.count; ++i) {
            const tstat_column& c = g_list.columns[i];
            // Bar columns have a null heading, which must not reach the std::string constructor.
            // They appear as <bar>, for example <bar>/51.
            out.push_back(std::string(c.heading ? c.heading : "<bar>") + "/" + std::to_string(c.width));
        }
        return out;
    }
    // An ONCHIP recording of n fetches: records -n .. -1.
    void record(int n) {
        // The order matters: the recording is sized and initialised, then armed, then fed, then
        // switched off. Records get their negative numbers once it is off, with the newest at -1.
        onchip_reset(t);
        update_trace_method_menu(t);
        t.onchip.size = 64;
        onchip_init(t, 0);
        onchip_arm(t, 0);
        ring.run_fetches(n);
        onchip_off(t, 0);
        // A fatal assertion in a helper leaves just the helper. The calling test goes on, so
        // IgnoreAndUseMarkRecordRanges checks the first record number again itself.
        ASSERT_EQ(trace_source_state(t.onchip.live), tss_renumbered);
    }
};

using V = std::vector<std::string>;

TEST_F(tstat_test, FormatKeywordsAppendTheirTemplates) {
    // Expected entries read heading/width. A %-option holds for the formats after it: %LEN 12.
    // gives NAME width 12 while the TIme that follows is back at 10. TIme before %TimeFixed stays
    // at 10, and a lone % ends the fixed form, so %TF TI % TI gives 20 and then 10. In the
    // task-state table a bare Count expands to five state columns, and Count.RUN gives one.
    struct row {
        int table;
        const char* formats;
        V expected;
    } rows[] = {
        {tft_func, "", V{"time/10", "min/10", "max/10", "avr/10", "count/13", "intern% /8", "<bar>/51"}},
        {tft_func, "%LEN 12. NAME TIme", V{"name/12", "time/10"}},
        {tft_func, "%TimeFixed TIme", V{"time/20"}},
        {tft_func, "TIme %TimeFixed", V{"time/10"}},
        {tft_func, "%TF TI % TI", V{"time/20", "time/10"}},
        {tft_func, "TImeBAR TImeBAR.LINear", V{"<bar>/51", "<bar>/51"}},
        {tft_task_state, "TIme.RUN Count", V{"time.run /10", "c.und /6", "c.run /6", "c.rdy /6", "c.wait/6", "c.susp/6"}},
        {tft_task_state, "TIme.RUN Count.RUN", V{"time.run /10", "c.run /6"}},
        {tft_tree, "", V{"tree/31", "time/10", "min/10", "max/10", "avr/10", "count/13", "intern% /8", "<bar>/51"}},
        {tft_linkage, "", V{"time/10", "min/10", "max/10", "avr/10", "count/13", "time%   /8", "<bar>/51"}},
        {tft_symbol, "CountRatio CountBAR", V{"count%  /8", "<bar>/51"}},
        {tft_task, "Ratio MAXIntr", V{"ratio%  /8", "maxintr/10"}},
    };
    for (const row& r : rows) EXPECT_EQ(columns(r.table, r.formats), r.expected) << r.formats;
    // The bar variants: LOG is the default, LINear the other template.
    columns(tft_func, "TImeBAR TImeBAR.LINear");
    // Both bars print alike in the list above, as <bar>/51, so the argument is what tells them
    // apart: 1 for logarithmic, 0 for linear.
    EXPECT_EQ(g_list.columns[0].argument, 1);
    EXPECT_EQ(g_list.columns[1].argument, 0);
}

TEST_F(tstat_test, EnergyStatisticsDefaultToEnergyColumns) {
    // The mode has to be set before FMT runs, because the default set is chosen while the list is
    // built and is not changed afterwards.
    tstat_settings().mode = tsm_energy;
    g_table = tft_func;
    ASSERT_EQ(run("FMT"), "");
    EXPECT_EQ(columns(tft_func, ""), (V{"energy/10", "min/10", "max/10", "avr/10", "count/13", "intern% /8", "<bar>/51"}));
    // Comparing the cell routine proves that the column prints energy and is not a time column
    // under another heading.
    EXPECT_EQ(g_list.columns[0].cell, tstat_cell_energy);
}

// The cases pin both sides of a limit where they can: forty columns pass and the forty-first is
// refused, width 255 passes and 256 is refused. Width 3 is below the minimum.
TEST_F(tstat_test, FormatErrorsAbandonTheCommand) {
    g_table = tft_func;
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += " C";
    EXPECT_EQ(run("FMT" + forty), "");
    EXPECT_EQ(g_list.count, 40);
    EXPECT_EQ(run("FMT" + forty + " C"), "##cbf_tmitems");
    EXPECT_EQ(run("FMT %LEN 3. NAME"), "##cbf_valtoosmall");
    EXPECT_EQ(run("FMT %LEN 256. NAME"), "##cbf_valtoolarge");
    EXPECT_EQ(run("FMT %LEN 255. NAME"), "");
    // Ratio is a valid format for the task table, so this failure comes from the table and not
    // from the spelling. MIN below is the same case the other way round.
    EXPECT_NE(run("FMT Ratio"), "") << "Ratio is no Func format";
    g_table = tft_task_state;
    EXPECT_NE(run("FMT MIN"), "") << "TASKState has no MIN";
}

// Without time stamps the time column and the time bar drop out and the remaining columns close
// up, so count moves from place 1 to place 0.
TEST_F(tstat_test, ASourceWithoutTimeStampsKeepsTheCountColumns) {
    g_table = tft_func;
    ASSERT_EQ(run("FMT TIme Count TImeBAR NAME"), "");
    // One element more than the column limit, because a full list of forty still needs its end
    // mark: flags of 0 in the columns and -1 in the widths.
    tstat_column out[tstat_columns_max + 1];
    int32_t widths[tstat_columns_max + 1];
    const int total = tstat_apply_columns(g_list, false, out, widths);
    ASSERT_EQ(out[0].heading, std::string("count"));
    EXPECT_EQ(out[1].heading, std::string("name"));
    EXPECT_EQ(out[2].flags, 0u);
    // Each column takes one character more than its own width, so count's 13 becomes 14. The
    // fixed-width bit is carried in the same number and has to be masked off before the width is
    // used for arithmetic.
    EXPECT_EQ(widths[0], int32_t(14 | tstat_fixed_width_bit));
    EXPECT_EQ(widths[1], 32) << "the name column is not fixed-width";
    EXPECT_EQ(widths[2], -1);
    // The total is 46 characters and leaves out the fixed-width bit. With time stamps it is 11 +
    // 14 + 52 + 32 = 109, as time and the bar come back with 10 + 1 and 51 + 1.
    EXPECT_EQ(total, 14 + 32);
    EXPECT_EQ(tstat_apply_columns(g_list, true, out, widths), 11 + 14 + 52 + 32);
}

TEST_F(tstat_test, TimeStampsFollowTheSourceKind) {
    trace_source s;
    s.kind = tsk_snooper;
    EXPECT_TRUE(tstat_source_has_time(t, s));
    s.kind = tsk_art;
    EXPECT_FALSE(tstat_source_has_time(t, s));
    s.kind = tsk_onchip;
    // For an onchip source the answer depends on the target's setting and not on the source
    // itself, so the same source gives both results.
    t.onchip_timestamps = 0;
    EXPECT_FALSE(tstat_source_has_time(t, s));
    t.onchip_timestamps = 1;
    EXPECT_TRUE(tstat_source_has_time(t, s));
    s.kind = tsk_analyzer;
    EXPECT_TRUE(tstat_source_has_time(t, s));
    // The history flag overrides the kind: the analyzer source that had time stamps a line earlier
    // now has none.
    s.flags = tsf_history;
    EXPECT_FALSE(tstat_source_has_time(t, s));
}

TEST_F(tstat_test, PreFetchTakesOnOffAndACycleCount) {
    teval_settings_reset();
    EXPECT_EQ(run("Onchip.STATistic.PreFetch 11"), "##cbf_valtoolarge");
    EXPECT_EQ(run("Onchip.STATistic.PreFetch -1"), "##cbf_valtoosmall");
    // A refused value must leave the setting as it was; the range check comes before anything is
    // stored.
    EXPECT_EQ(teval_settings().prefetch, 0);
    EXPECT_EQ(run("Onchip.STAT.PF ON"), "");
    EXPECT_EQ(teval_settings().prefetch, 1);
    EXPECT_EQ(teval_settings().prefetch_cycles, 0);
    // A number without ON or OFF stores the cycle count and also flips the switch, here from 1 to
    // 0. It is sent through Trace while the switch was set through Onchip, which shows that both
    // share one setting.
    EXPECT_EQ(run("Trace.STAT.PreFetch 2"), "");  // toggles
    EXPECT_EQ(teval_settings().prefetch, 0);
    EXPECT_EQ(teval_settings().prefetch_cycles, 2);
    EXPECT_EQ(run("Onchip.STAT.PF ON 3 4"), "##cbf_nomorearg");
}

TEST_F(tstat_test, IgnoreAndUseMarkRecordRanges) {
    record(10);
    trace_source& s = t.onchip.live;
    ASSERT_EQ(trace_source_first(s), -10);
    // Taken after the recording, whose own steps may have moved the counter, so that a later rise
    // can be put down to the Ignore command.
    const uint32_t changes = t.changes;
    // The range asks for -12 to -8, but the oldest record is -10, so three records are marked and
    // the two missing ones raise no error.
    EXPECT_EQ(run("Onchip.STATistic.Ignore (-12.)--(-8.)"), "");  // clipped at the first record
    EXPECT_GT(t.changes, changes);
    EXPECT_EQ(s.marks.changed, 1);
    std::vector<int> marked;
    s.marks.users = 1;  // a window reads marks from this source
    for (int32_t r = -10; r <= -1; ++r)
        if (teval_mark_test(s, r) == 1) marked.push_back(r);
    EXPECT_EQ(marked, (std::vector<int>{-10, -9, -8}));
    // A single record number clears that record alone, so its neighbour -8 stays ignored.
    EXPECT_EQ(run("Onchip.STAT.Use -9."), "");
    EXPECT_EQ(teval_mark_test(s, -9), 0);
    EXPECT_EQ(teval_mark_test(s, -8), 1);
    // Without a range both commands cover the whole recording, whatever was marked before.
    EXPECT_EQ(run("Onchip.STAT.Ignore"), "");
    for (int32_t r = -10; r <= -1; ++r) EXPECT_EQ(teval_mark_test(s, r), 1) << r;
    EXPECT_EQ(run("Onchip.STAT.Use"), "");
    for (int32_t r = -10; r <= -1; ++r) EXPECT_EQ(teval_mark_test(s, r), 0) << r;
    // A source without mark support.
    s.mark_support = 0;
    EXPECT_EQ(run("Onchip.STAT.Ignore"), "##cbf_lockcomm");
}

TEST_F(tstat_test, ListConfigReplacesTheTargetsColumns) {
    tstat_column target[tstat_columns_max + 1];
    int32_t widths[tstat_columns_max + 1];
    // The command writes through these pointers into the test's own arrays, so they need room for
    // a full list and its end mark.
    tstat_settings().config_target = target;
    tstat_settings().config_target_widths = widths;
    tstat_settings().config_format_table = tft_func;
    EXPECT_EQ(run("Onchip.STAT.LISTCONFIG TIme Count"), "");
    EXPECT_EQ(tstat_settings().config_changes, 1);
    EXPECT_EQ(target[0].heading, std::string("time"));
    EXPECT_EQ(target[1].heading, std::string("count"));
    EXPECT_EQ(widths[2], -1);
    EXPECT_EQ(run("Onchip.STAT.LISTCONFIG"), "");
    // This differs from opening a statistic, where an empty format list takes the default set.
    // Here the empty list is taken literally and the total width falls to 0.
    EXPECT_EQ(target[0].flags, 0u) << "an empty list leaves no statistic columns";
    EXPECT_EQ(tstat_settings().config_target_width, 0);
}

// The recording is main at 0x100 calling f at 0x200 twice. trs_mark_a enters a function and
// trs_mark_b leaves it, which the evaluation follows because function marking is on. The window
// prints the last time, 128,000, as 10.000us, so 12,800 ticks make a microsecond and f runs from 1
// to 3 us and from 4 to 5 us.
struct tstat_window_test : tstat_test {
    fake_source fs;
    // The target's cell stores the address of this pointer, so it has to be a member that lives as
    // long as the fixture. It comes after fs because its initialiser takes the address of fs.src.
    trace_source* current_source = &fs.src;
    void SetUp() override {
        tstat_test::SetUp();
        teval_settings().function_marking = true;
        t.cells[tc_current] = &current_source;
        fs.add(0x100, trs_mark_a, 0);
        fs.add(0x200, trs_mark_a, 12'800);
        fs.add(0x2fc, trs_mark_b, 38'400);
        fs.add(0x200, trs_mark_a, 51'200);
        fs.add(0x2fc, trs_mark_b, 64'000);
        fs.add(0x1fc, trs_mark_b, 128'000);
    }
    void TearDown() override {
        while (!windows().list.empty()) win_close(windows().list.front());
        tstat_test::TearDown();
    }
    window_record* last_window() { return windows().list.empty() ? nullptr : windows().list.front(); }
    // Returns a reference to the window's own lines, or to an empty static vector when there is no
    // window or no text. Fetch it again after a redraw or a new command.
    const std::vector<std::string>& lines() {
        static const std::vector<std::string> none;
        const std::vector<std::string>* l = tstat_window_lines(last_window());
        return l ? *l : none;
    }
};

TEST_F(tstat_window_test, FuncListsTheFunctionsWithTheirColumns) {
    ASSERT_EQ(run("SF TIme Count"), "");
    const std::vector<std::string>& l = lines();
    // Three fixed lines come before the rows, so row n is l[3 + n]. The root counts as a function,
    // hence funcs: 3 for two real ones.
    ASSERT_EQ(l.size(), 3u + 3u) << "print line, summary, headings, root, 0x100, 0x200";
    EXPECT_NE(l[1].find("funcs: 3"), std::string::npos) << l[1];
    EXPECT_NE(l[1].find("total:   10.000us"), std::string::npos) << l[1];
    EXPECT_NE(l[2].find("range|time      |count        |"), std::string::npos) << l[2];
    // The order is the creation order: the root, main, f.
    EXPECT_NE(l[3].find("(root)|"), std::string::npos) << l[3];
    EXPECT_NE(l[5].find("P:0x00000200|"), std::string::npos) << l[5];
    EXPECT_NE(l[5].find("      2.    "), std::string::npos) << l[5];
}

TEST_F(tstat_window_test, LinkageListsTheCallersOfTheTarget) {
    ASSERT_EQ(run("SL 0x200 Count"), "");
    const std::vector<std::string>& l = lines();
    // The three fixed lines and a single caller. Both calls of 0x200 come from 0x100, so they add
    // up to a count of 2 in one row.
    ASSERT_EQ(l.size(), 4u) << "only main called 0x200";
    EXPECT_NE(l[3].find("P:0x00000100|      2."), std::string::npos) << l[3];
    EXPECT_EQ(run("SL 0x200 /INTR"), "##cbf_invcomm");
}

TEST(tstat_func_kinds, ParametersGiveTheEngineModeAndTaskLevel) {
    struct row {
        uint32_t p;
        uint32_t kind;
    };
    // Bit 3 gives mode 7, bits 1 and 2 move up to 0x100 and 0x200, and bit 0 adds nothing. So 0xa,
    // which is 8 | 2, gives 7 | 0x100 = 0x107.
    for (const row& r : {row{0, 0}, row{8, 7}, row{1, 0}, row{2, 0x100}, row{0xa, 0x107}, row{4, 0x200}, row{6, 0x300}})
        EXPECT_EQ(tstat_func_engine_kind(r.p), r.kind) << r.p;
}

TEST_F(tstat_window_test, TaskStatisticsCountTasksAndRejectInterruptOptions) {
    ASSERT_EQ(run("SK"), "");
    EXPECT_NE(lines()[1].find(" tasks: "), std::string::npos) << lines()[1];
    EXPECT_NE(lines()[2].find("range|time      |avr"), std::string::npos) << "the TASK table's DEFault set: " << lines()[2];
    // Adding the level 1 bit turns the summary from counting tasks into counting functions. Both
    // forms refuse the interrupt options.
    ASSERT_EQ(run("SKS"), "");
    EXPECT_NE(lines()[1].find(" funcs: "), std::string::npos) << lines()[1];
    EXPECT_EQ(run("SK /INTR"), "##cbf_invcomm");
    EXPECT_EQ(run("SKS /INTRTASK"), "##cbf_invcomm");
}

TEST_F(tstat_window_test, ANewRecordingRestartsTheEvaluation) {
    ASSERT_EQ(run("ST"), "");
    ASSERT_EQ(lines().size(), 6u);
    EXPECT_NE(lines()[4].find("P:0x00000100"), std::string::npos) << lines()[4];
    fs.add(0x300, trs_mark_a, 130'000);
    fs.add(0x3fc, trs_mark_b, 140'000);
    // Marks the recording as a new one. The window is then drawn directly, as no screen loop runs
    // here, and the added function 0x300 brings the sixth line count to seven.
    ++fs.src.load_counter;
    last_window()->on_draw(last_window());
    EXPECT_EQ(lines().size(), 7u);
}

struct tstat_cell_test : ::testing::Test {
    char text[128] = {};
    void SetUp() override {
        output_reset();
        tstat_settings_reset();
    }
    void TearDown() override {
        output_reset();
        tstat_settings_reset();
    }
    // Runs one column's cell routine into a plain buffer. The buffer is zeroed first so that no
    // text of an earlier cell remains, and the last byte is withheld from the output so that the
    // string always ends.
    std::string cell(const teval_state& s, const teval_entry& e, const tstat_column& c) {
        std::fill(std::begin(text), std::end(text), 0);
        win_select_text_buffer(text, sizeof text - 1);
        out_position(0, 0);
        c.cell(s, e, c);
        return std::string(text);
    }
};

TEST_F(tstat_cell_test, AveragesOfAnEntryWithoutCallsAreZero) {
    teval_state s;
    teval_entry e;
    // Minima never set and averages over no call.
    for (int kind : {1, 3, 5, 7, 10, 12, 14, 23}) EXPECT_EQ(tstat_time_value(s, e, kind), 0) << kind;
    e.call_time_sum = 500;
    e.call_count = 4;
    e.callee_time_sum = 100;
    // Kind 3 is the call time per call, 500 / 4 = 125. Kind 5 takes the callees off first, (500 -
    // 100) / 4 = 100. An unknown kind such as 99 gives 0.
    EXPECT_EQ(tstat_time_value(s, e, 3), 125);
    EXPECT_EQ(tstat_time_value(s, e, 5), 100);
    EXPECT_EQ(tstat_time_value(s, e, 99), 0);
}

TEST_F(tstat_cell_test, CountCellsShowOpenCallsUnlessPlain) {
    teval_state s;
    teval_entry e;
    e.call_count = 12;
    e.open_count = 1;
    const tstat_column& c = tstat_column_templates[9];
    // One call is still open, so (-1) follows the count. Plain numbers drop this note and also the
    // decimal point after 12.
    EXPECT_EQ(cell(s, e, c).substr(0, 12), "     12.(-1)");
    tstat_settings().plain_numbers = true;
    EXPECT_EQ(cell(s, e, c).substr(0, 8), "     12 ");
    EXPECT_EQ(cell(s, e, c).find('('), std::string::npos);
}

TEST_F(tstat_cell_test, CountRatiosUseTheSampleCount) {
    teval_state s;
    teval_entry e;
    EXPECT_EQ(tstat_count_ratio(s, e), 0);
    e.call_count = 1;
    s.sample_count = 4;
    // The unit is a thousandth of a percent, so 1 of 4 is 25,000. One call in 1,000,000 samples
    // would be a tenth of a unit, and -1 sets that apart from a true 0, which is also the result
    // without samples.
    EXPECT_EQ(tstat_count_ratio(s, e), 25'000);
    s.sample_count = 1'000'000;
    EXPECT_EQ(tstat_count_ratio(s, e), -1);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST(tstat_config, ListsNameTheShownColumnsAndOfferTheOthers) {
    // Columns are added by their place in the template table. The texts follow the order of
    // adding, not the table's order.
    tstat_column_list list;
    tstat_add_column(list, 0);   // time
    tstat_add_column(list, 11);  // the ratio bar, logarithmic
    tstat_add_column(list, 9);   // count
    const tstat_config_texts t = tstat_config_lists(tft_task, list.columns);
    EXPECT_EQ(t.selected, "TIME,BAR.LOG,COUNT");
    // A variant counts as its own column: BAR.LOG is shown, so BAR.LIN is still on offer.
    EXPECT_EQ(t.available, "MIN,MAX,AVERAGE,MAXINTR,RATIO,BAR.LIN");
    // Task-state columns name their state.
    tstat_column_list states;
    tstat_add_column(states, 14);  // time.run
    tstat_add_column(states, 31);  // c.wait
    const tstat_config_texts s = tstat_config_lists(tft_task_state, states.columns);
    EXPECT_EQ(s.selected, "TIME.RUN,COUNT.WAIT");
    // The two names stand side by side because the shown TIME.RUN, which would come between them,
    // was taken out.
    EXPECT_NE(s.available.find("TIME.UND,TIME.RDY"), std::string::npos) << s.available;
    EXPECT_EQ(s.available.find("TIME.RUN"), std::string::npos) << s.available;
    // The ratio columns share their cell routine: the internal ratio of the
    // function table is not taken for the ratio of the task table.
    tstat_column_list funcs;
    tstat_default_columns(funcs, tft_func);
    tstat_add_column(funcs, 37);  // the time bar, logarithmic
    const tstat_config_texts f = tstat_config_lists(tft_func, funcs.columns);
    EXPECT_EQ(f.selected, "TIME,MIN,MAX,AVERAGE,COUNT,INTERNALRATIO,INTERNALBAR.LOG,TIMEBAR.LOG");
    EXPECT_NE(f.available.find("TIMEBAR.LIN"), std::string::npos) << f.available;
}

TEST(tstat_config, ActionsComposeListConfigAndSortCommands) {
    // The new column goes in after the named one. With no name it goes to the end.
    EXPECT_EQ(tstat_config_insert_text("TIME,COUNT", "MAX", "TIME"), "A.STAT.LISTCONFIG TIME MAX COUNT");
    EXPECT_EQ(tstat_config_insert_text("TIME,COUNT", "MAX", ""), "A.STAT.LISTCONFIG TIME COUNT MAX");
    // Removing the last column leaves a command without formats, which LISTCONFIG takes as an
    // empty list and not as the default set.
    EXPECT_EQ(tstat_config_remove_text("TIME", "TIME"), "A.STAT.LISTCONFIG ");
    EXPECT_EQ(tstat_config_reorder_text("COUNT,TIME"), "A.STAT.LISTCONFIG COUNT TIME");
    EXPECT_EQ(tstat_config_sort_text("IR", false), "T.STAT.SORTCONFIG IR");
    EXPECT_EQ(tstat_config_sort_text("C", true), "T.STAT.SORT C");
}

}  // namespace
}  // namespace ksx::test
