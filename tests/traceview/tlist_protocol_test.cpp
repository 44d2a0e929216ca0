// The protocol list's lines: the events at the decoder's detail level
// around a position, each as many screen lines as its display draws, the
// plain record lines at detail level 0, the lines beyond the ends of the
// trace, and the records and times linked to the lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/interp_fixture.h"
#include "screen/window.h"
#include "teval_fixture.h"
#include "trace/protocol.h"
#include "trace/trace_fixture.h"
#include "traceview/list/tlist_protocol.h"
#include "traceview/list/tlist_window.h"

namespace ksx::test {
namespace {

struct event {
    int64_t time;
    int32_t n;
    int32_t pad;
};

// Level 1 draws one line, level 2 two.
void display_low(proto_ops* ops, const void* events, int32_t number, int32_t, void*) {
    proto_ops_print(ops, "low %d", static_cast<const event*>(events)[number].n);
}
void display_high(proto_ops* ops, const void* events, int32_t number, int32_t, void*) {
    proto_ops_print(ops, "scan %d in", static_cast<const event*>(events)[number].n);
    proto_ops_output(ops, pc_line_end);
    proto_ops_print(ops, "scan %d out", static_cast<const event*>(events)[number].n);
}

struct fake_decoder {
    fake_source fs;
    protocol_context ctx;
    std::vector<event> low{{250, 0, 0}, {500, 1, 0}, {700, 2, 0}}, high{{200, 7, 0}};
    std::vector<protocol_index_entry> index;
    tlist_fetch f;

    protocol_args args;
    protocol_level saved[3];

    void setup() {
        for (int i = 0; i < 10; ++i) fs.add(0x100 + 4 * uint32_t(i), 0, 100 * i);
        // A selected decoder gives the context its output services; its
        // levels are then replaced by two of this test's.
        args = protocol_args_from_text("JTAG 0 1 2 3");
        ASSERT_GE(protocol_select_on(ctx, args, {nullptr, protocol_bit_channel}, {nullptr, protocol_bit_samples},
                                     pm_list),
                  0);
        saved[1] = ctx.levels[1];
        saved[2] = ctx.levels[2];
        ctx.levels[1] = {nullptr, nullptr, display_low, nullptr, reinterpret_cast<uint8_t*>(low.data()),
                         int32_t(sizeof(event)), 3, 3};
        ctx.levels[2] = {nullptr, nullptr, display_high, nullptr, reinterpret_cast<uint8_t*>(high.data()),
                         int32_t(sizeof(event)), 1, 1};
        ctx.level_count = 2;
        // Record 2 holds the scan and the first low event (higher levels
        // first, as the index is built), records 5 and 7 one low event each.
        index = {{200, 2, 0, 2}, {250, 2, 0, 1}, {500, 5, 1, 1}, {700, 7, 2, 1}};
        ctx.index = index.data();
        ctx.index_count = int32_t(index.size());
        tlist_fetch_init(f, 64);
    }
    void teardown() {
        ctx.levels[1] = saved[1];
        ctx.levels[2] = saved[2];
        ctx.index = nullptr;
        ctx.index_count = 0;
        protocol_context_free(ctx);
    }

    // The lines as text: "r5 e1/1 x1" (record, event/level, screen lines),
    // "r5" for a record line, "out" for a line outside the trace.
    std::vector<std::string> build(int detail, int32_t record, int before, int after) {
        ctx.detail = detail;
        EXPECT_EQ(tlist_protocol_lines(ctx, fs.src, f, trace_position(record), before, after), 0);
        std::vector<std::string> out;
        for (const tlist_line& l : f.lines) {
            if (l.kind == tlk_end) break;
            const int32_t r = trace_position_record(l.position);
            if (l.kind & tlk_not_read) {
                out.push_back("out " + std::to_string(r));
                continue;
            }
            EXPECT_TRUE(l.record) << "every line in the trace has its record";
            std::string t = "r" + std::to_string(r);
            if ((l.kind & 0x7F00) == tlk_protocol)
                t += " e" + std::to_string(l.address) + "/" + std::to_string(l.access_class) + " x" +
                     std::to_string(l.lines);
            out.push_back(t);
        }
        return out;
    }
};

struct tlist_protocol_test : ::testing::Test, fake_decoder {
    void SetUp() override { setup(); }
    void TearDown() override { teardown(); }
};

using lines = std::vector<std::string>;

TEST_F(tlist_protocol_test, EventsAroundThePositionWithTheirScreenLines) {
    EXPECT_EQ(build(1, 5, 1, 2), (lines{"r2 e0/2 x2", "r2 e0/1 x1", "r5 e1/1 x1", "r7 e2/1 x1", "out 10"}));
    // Each event line carries the event's time; the record's is left alone.
    EXPECT_EQ(f.lines[1].time, 250);
    ASSERT_TRUE(f.lines[1].record);
    EXPECT_EQ(f.lines[1].record->time, 200);
    EXPECT_EQ(f.lines[1].record->address.offset, 0x108u);
}

TEST_F(tlist_protocol_test, DetailLevelZeroInterleavesTheRecordLines) {
    EXPECT_EQ(build(0, 5, 2, 2), (lines{"r3", "r4", "r5", "r5 e1/1 x1", "r6", "r7", "r7 e2/1 x1"}));
    // A plain record line takes its record's time.
    EXPECT_EQ(f.lines[0].time, 300);
    EXPECT_EQ(f.lines[0].kind, tlk_record);
}

TEST_F(tlist_protocol_test, AHigherDetailLevelShowsOnlyItsEventsAndTheEndsOfTheTrace) {
    EXPECT_EQ(build(2, 5, 1, 1), (lines{"r2 e0/2 x2", "out 10"}));
    EXPECT_EQ(build(1, 2, 3, 1), (lines{"out -1", "r2 e0/2 x2", "r2 e0/1 x1", "r5 e1/1 x1"}));
}

TEST_F(tlist_protocol_test, AnEventCountsTheLinesItsDisplayDraws) {
    EXPECT_EQ(tlist_protocol_event_lines(ctx, 0, 2), 2);
    EXPECT_EQ(tlist_protocol_event_lines(ctx, 1, 1), 1);
    EXPECT_EQ(tlist_protocol_event_lines(ctx, 5, 1), 1) << "an event that does not exist still takes its line";
}

TEST_F(tlist_protocol_test, AnUnreadableRecordEndsTheBuildWithItsStatus) {
    // Records from 6 on cannot be read.
    fs.src.read_record = [](trace_source& s, int32_t n, trace_record& out, uint32_t) {
        const fake_source& f = *static_cast<fake_source*>(s.owner);
        if (n < f.first || n >= 6) return int(trr_no_access);
        out = f.records[size_t(n - f.first)];
        return 0;
    };
    ctx.detail = 1;
    EXPECT_EQ(tlist_protocol_lines(ctx, fs.src, f, trace_position(5), 1, 2), int(trr_no_access));
}

// The window over such a decoder: a command of this test opens it with
// the fixture's context as the decoder.
struct tlist_protocol_window_test;
tlist_protocol_window_test* g_window_test = nullptr;
void protocol_list_cmd(const cmd_call&);

constexpr command_record window_top[] = {
    cmd_header(),
    cmd_command("PL", protocol_list_cmd),
    cmd_end(),
};

struct tlist_protocol_window_test : trace_test {
    fake_decoder decoder;  // the records, the context and its events
    trace_source* current = nullptr;
    int prepared = 0;

    void SetUp() override {
        trace_test::SetUp();
        cmd_world::setup();
        cmd_world::dbg.commands = window_top;
        decoder.setup();
        current = &decoder.fs.src;
        t.cells[tc_current] = &current;
        g_window_test = this;
    }
    void TearDown() override {
        while (!windows().list.empty()) win_close(windows().list.front());
        g_window_test = nullptr;
        decoder.teardown();
        cmd_world::dbg.commands = cmd_world::dbg_table;
        trace_test::TearDown();
    }
    static int prepare(void* owner) {
        auto* self = static_cast<tlist_protocol_window_test*>(owner);
        return self->prepared++ == 0 ? 1 : 0;
    }
    static tlist_decoder select(void* object, trace_store&, int) {
        auto* self = static_cast<tlist_protocol_window_test*>(object);
        tlist_decoder d;
        d.owner = std::shared_ptr<void>(self, [](void*) {});
        d.ctx = &self->decoder.ctx;
        d.prepare = prepare;
        d.source = &self->decoder.fs.src;
        return d;
    }
    window_record* window() { return windows().list.empty() ? nullptr : windows().list.front(); }
    // The lines of the table from the window's first visible row, as the
    // builder test writes them.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        tlist_window* v = tlist_of(window());
        if (!v) return out;
        for (const tlist_row& r : v->rows) {
            const tlist_line& l = v->fetch.lines[size_t(r.line)];
            if (r.sub) continue;
            std::string text = (l.kind & tlk_not_read) ? "out" : "r" + std::to_string(trace_position_record(l.position));
            if ((l.kind & 0x7F00) == tlk_protocol) text += " e" + std::to_string(l.address) + "/" + std::to_string(l.access_class);
            out.push_back(text);
        }
        return out;
    }
    // Presses the window's button whose label ends with `name`.
    bool press(const std::string& name) {
        window_record* w = window();
        if (!w || !w->buttons) return false;
        for (const command_record* r = w->buttons; !r->at_end(); ++r) {
            const std::string label = r->abbrev ? r->abbrev : "";
            if (label.size() >= name.size() && label.compare(label.size() - name.size(), name.size(), name) == 0 &&
                r->handler) {
                windows().current = w;
                r->handler(cmd_call{*r, interp(), nullptr});
                tlist_draw(w);
                return true;
            }
        }
        return false;
    }
};

void protocol_list_cmd(const cmd_call&) {
    tlist_protocol_command(g_window_test->t, "JTAG 0 1 2 3", tlist_protocol_window_test::select, g_window_test);
}

TEST_F(tlist_protocol_window_test, MoreAndLessChangeTheDetailLevelOfTheEvents) {
    decoder.ctx.detail = 1;
    cmd_execute("PL 4.--8.");
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(prepared, 1) << "the decoder ran before the first lines were built";
    EXPECT_EQ(shown(), (lines{"out", "r2 e0/2", "r2 e0/1", "r5 e1/1", "r7 e2/1", "out"}));
    ASSERT_TRUE(press("Less"));
    EXPECT_EQ(decoder.ctx.detail, 0);
    const std::vector<std::string> all = shown();
    ASSERT_GE(all.size(), 10u);
    EXPECT_EQ(std::count(all.begin(), all.end(), "r5 e1/1"), 1);
    EXPECT_NE(std::find(all.begin(), all.end(), "r6"), all.end()) << "records without events have their lines";
    ASSERT_TRUE(press("More"));
    ASSERT_TRUE(press("More"));
    EXPECT_EQ(decoder.ctx.detail, 2);
    EXPECT_EQ(shown(), (lines{"out", "r2 e0/2", "out"}));
    ASSERT_TRUE(press("More"));
    EXPECT_EQ(decoder.ctx.detail, 2) << "no level above the decoder's levels";
}

TEST_F(tlist_protocol_window_test, TheProtocolListHasAChartButtonAndTheListOptions) {
    cmd_execute("PL 4.--8. /Track");
    ASSERT_NE(window(), nullptr);
    bool chart = false;
    for (const command_record* r = window()->buttons; !r->at_end(); ++r)
        chart = chart || std::string(r->abbrev ? r->abbrev : "") == "[:achart]Chart";
    EXPECT_TRUE(chart);
    EXPECT_EQ(tlist_of(window())->arguments, "JTAG 0 1 2 3 4.--8.") << "the decoder and the list's range";
    while (!windows().list.empty()) win_close(windows().list.front());
    msg_state().last_key.clear();
    cmd_execute("PL /Bogus");
    EXPECT_EQ(msg_state().last_key, "##cbf_invkeyw");
    EXPECT_EQ(window(), nullptr);
}

}  // namespace
}  // namespace ksx::test
