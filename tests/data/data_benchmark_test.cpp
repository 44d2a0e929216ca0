// The run-time clock and Data.BENCHMARK. The clock is driven through its
// sources: host timing (with and without the probe's run timer), the probe's
// counters and the back-end's counter. The benchmark runs against a target
// whose "routine" is a cost model: each run takes a known time per byte for
// the memory level its size falls in, so the rates, latencies and the
// instruction and dhrystone rates the command computes can be checked.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "data_command_fixture.h"
#include "data/data_benchmark.h"
#include "data/runtime_clock.h"
#include "data/runtime_commands.h"
#include "debug/backend_select.h"
#include "debug/run_control.h"

namespace ksx::test {
namespace {

uint64_t fake_us = 1;
uint64_t fake_ps = 0;
uint64_t host_us(debugger_state&) { return fake_us; }
uint64_t backend_ps(debugger_state&) { return fake_ps; }

struct clock_test : debug_test {
    runtime_clock c;
    void SetUp() override {
        debug_test::SetUp();
        fake_us = 1000000;
        fake_ps = 0;
        c.services = {host_us, backend_ps};
    }
};

TEST_F(clock_test, HostTimingCountsTheRunInClockUnits) {
    d.backend.flags = bf_gdb;
    ASSERT_EQ(runtime_source_of(c, d), runtime_source::host);
    runtime_go(c, d);
    fake_us += 2500000;
    runtime_break(c, d, 0);
    EXPECT_EQ(runtime_delta(c, d), 32000000000);
    // The interval is consumed: a second read gives the same value.
    fake_us += 1000000;
    EXPECT_EQ(runtime_delta(c, d), 32000000000);
    // While running the clock follows the host time.
    runtime_go(c, d);
    fake_us += 1000;
    EXPECT_EQ(runtime_delta(c, d), 12800000);
    runtime_update(c, d, rtm_slot1);
    EXPECT_EQ(c.slots[1], c.current);
}

// The run timer counts 12.8 us ticks and wraps every 839 ms: the host time
// says how many wraps passed, the timer's position corrects it near a wrap.
TEST_F(clock_test, RunTimerDecidesTheWrapsNearABoundary) {
    struct row {
        uint64_t host_ms;
        uint32_t timer_ms;
        int64_t wraps;
    };
    const row rows[] = {
        {839 + 100, 700, 0},  // the host time ran over into the next period
        {839 + 700, 100, 2},  // the host time fell short of the next period
        {839 + 400, 400, 1},
        {300, 300, 0},
    };
    d.backend.flags = bf_module;
    ASSERT_EQ(runtime_source_of(c, d), runtime_source::host_timer);
    for (const row& r : rows) {
        runtime_clock_reset(c);
        c.timer_go = 0xFFFF;
        runtime_go(c, d);
        const uint32_t ticks = r.timer_ms * 78 + 10;
        fake_us += r.host_ms * 1000;
        runtime_break(c, d, uint32_t(0xFFFF - ticks + 1));
        EXPECT_EQ(runtime_delta(c, d), r.wraps * runtime_timer_wrap_units + int64_t(ticks) * 163840)
            << r.host_ms << " ms";
    }
}

struct counters {
    uint64_t a = 0, b = 0;
    int requests = 0;
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& k = *static_cast<counters*>(self);
        link_set_result(r, link_result_done);
        if (link_request_code(r) == 4) {
            ++k.requests;
            link_set_param(r, 1, uint32_t(k.a));
            link_set_param(r, 2, uint32_t(k.a >> 32));
            link_set_param(r, 3, uint32_t(k.b));
            link_set_param(r, 4, uint32_t(k.b >> 32));
        }
        return 32;
    }
};

TEST_F(clock_test, ProbeCountersKeepNoReferenceUntilTheyMove) {
    counters k;
    d.backend.flags = bf_controller | bf_controller_new;
    d.backend.installed = {counters::handle, &k, nullptr, "counters"};
    ASSERT_EQ(runtime_source_of(c, d), runtime_source::probe_counters);
    runtime_update(c, d, rtm_reference);
    EXPECT_EQ(k.requests, 0) << "mask 8 alone asks nothing";
    EXPECT_EQ(c.reference, runtime_no_reference);
    k.a = 5000;
    k.b = 1000;
    EXPECT_EQ(runtime_delta(c, d), 4000);
    // Bit 3 with a slot: the reference is dropped, and the counters that
    // stand still give none back.
    runtime_update(c, d, rtm_slot0 | rtm_reference);
    EXPECT_EQ(c.slots[0], -5000);
    EXPECT_EQ(c.reference, runtime_no_reference);
    runtime_update(c, d, 0);
    EXPECT_EQ(c.reference, runtime_no_reference);
    k.a = 7000;
    k.b = 2000;
    EXPECT_EQ(runtime_delta(c, d), 5000);
    // The switch of the debugger core keeps the counters out.
    c.probe_counters_off = true;
    EXPECT_NE(runtime_source_of(c, d), runtime_source::probe_counters);
}

TEST_F(clock_test, BackEndCounterIsPicosecondsTurnedIntoUnits) {
    d.backend.flags = bf_simulator;
    fake_ps = 3000000;  // 3 us before the go
    runtime_go(c, d);
    // x * 0.0128 through a 64-bit fraction that rounds down.
    EXPECT_NEAR(double(c.reference), -38400, 1);
    fake_ps += 2500000000000ull;  // 2.5 s of simulated time
    EXPECT_NEAR(double(runtime_delta(c, d)), 32000000000.0, 1);
}

// The RunTime marks and functions over the clock: on host timing a reset
// makes every value equal; the back-end's counter leaves L undefined.
TEST_F(clock_test, RunTimeMarksAndFunctionsMeasureFromTheZeroMark) {
    runtime_go(c, d);
    fake_us += 2;
    runtime_break(c, d, 0);
    runtime_reset_marks(c, d);
    for (int i : {rtv_ref_a, rtv_ref_b, rtv_last_start, rtv_actual}) EXPECT_EQ(runtime_builtin(c, d, i), 0) << i;
    runtime_go(c, d);
    fake_us += 5;  // 5 us run
    runtime_break(c, d, 0);
    runtime_update(c, d, rtm_slot1);  // RunTime.refA
    EXPECT_EQ(runtime_builtin(c, d, rtv_actual), 5 * 12800);
    EXPECT_EQ(runtime_builtin(c, d, rtv_ref_a), 5 * 12800);
    EXPECT_EQ(runtime_builtin(c, d, rtv_ref_b), 0);
    EXPECT_EQ(runtime_builtin(c, d, rtv_last_start), 0);  // L: the start of that run
    EXPECT_EQ(runtime_elapsed(c, d), 5 * 12800);
    int64_t v[runtime_value_count];
    runtime_values(c, d, v);
    EXPECT_EQ(runtime_cell_text(v, 0, 0), "   5.000us");  // zero - ref A
    EXPECT_EQ(runtime_cell_text(v, 1, 1), "  -5.000us");  // ref A - ref B
    EXPECT_EQ(runtime_cell_text(v, 3, 3), "   5.000us");  // laststart - actual
    // The simulator's counter: the reset leaves L undefined, its column
    // shows a dash.
    d.backend.flags = bf_simulator;
    fake_ps = 1000000;
    runtime_reset_marks(c, d);
    runtime_values(c, d, v);
    EXPECT_FALSE(runtime_value_defined(v[rtv_last_start]));
    EXPECT_EQ(runtime_cell_text(v, 0, 2), "     -    ");
    EXPECT_EQ(runtime_cell_text(v, 0, 3), "   0.000  ");
}

TEST(runtime_cells, OnlyTheUpperTriangleCarriesCellsAndTheirCommands) {
    struct row {
        int r, c;
        const char* command;  // "" a cell without command, null no cell
    } rows[] = {
        {0, 0, "RT.A"}, {0, 1, "RT.B"}, {0, 2, ""},   {0, 3, "RT.RES"}, {1, 0, nullptr}, {1, 1, "RT.B"},
        {1, 3, "RT.A"}, {2, 1, nullptr}, {2, 3, "RT.B"}, {3, 2, nullptr}, {3, 3, ""},     {4, 3, nullptr},
    };
    for (const row& x : rows) {
        const runtime_cell* cell = runtime_cell_at(x.r, x.c);
        if (!x.command) {
            EXPECT_EQ(cell, nullptr) << x.r << "," << x.c;
            continue;
        }
        ASSERT_NE(cell, nullptr) << x.r << "," << x.c;
        EXPECT_STREQ(cell->command ? cell->command : "", x.command) << x.r << "," << x.c;
    }
}

TEST(bench_rate_rule, UndeterminedWhenTheReferenceDoesNotFit) {
    // 1 MB ten times, and the reference (half the work) 1 s shorter: 5 MB
    // in a second.
    EXPECT_EQ(bench_rate(1 << 20, 10, 2 * bench_units_per_second, bench_units_per_second), 5242880);
    EXPECT_EQ(bench_rate(1 << 20, 10, 100, 100), bench_undetermined) << "R = T";
    EXPECT_EQ(bench_rate(1 << 20, 10, 1000, 200), bench_undetermined) << "R below a quarter of T";
    EXPECT_EQ(bench_rate(1 << 20, 10, 1000, 800), bench_undetermined) << "(T - R) / 256 is 0";
}

// --- the benchmark --------------------------------------------------------------------

constexpr uint32_t data_start = 0x8000;

// Picoseconds per byte of each memory level, by the size a run covers.
struct cost_model {
    uint64_t overhead_ps = 2000000;  // every run: 2 us
    uint64_t per_byte(uint32_t size) const { return size <= 2048 ? 100 : size <= 8192 ? 400 : 1600; }
    uint64_t access_ps(uint32_t size) const { return size <= 2048 ? 5000 : size <= 8192 ? 20000 : 80000; }
    uint64_t wait_ps = 1000;       // one delay iteration
    uint64_t dhrystone_ps = 1000000;
    uint32_t instructions_per_1024 = 256;
    uint32_t accesses_per_1024 = 256;
    bool clear_code = true;
};

struct bench_target : per_target {
    cost_model model;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // code, count
    uint32_t be32(uint32_t a) const {
        return uint32_t(bytes[a]) << 24 | uint32_t(bytes[a + 1]) << 16 | uint32_t(bytes[a + 2]) << 8 | bytes[a + 3];
    }
    void put_be32(uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[a + uint32_t(i)] = uint8_t(v >> (24 - 8 * i));
    }
    uint64_t run_ps(uint32_t code, uint64_t count, uint32_t size, uint32_t param) const {
        const bool reference = code < 256 ? (code % 2 == 0) : (code == 258 || code == 772 || code == 774);
        const uint32_t test = reference ? code - 1 : code;
        switch (test) {
            case 13:
            case 15: {
                // One access (not in the reference) and `param` delay
                // iterations per line.
                const uint64_t lines = std::max<uint32_t>(size / 64, 1);
                const uint64_t access = code == 13 || code == 15 ? model.access_ps(size) : 0;
                return count * lines * (access + param * model.wait_ps);
            }
            case 257:
                return count * size * 50 / (reference ? 2 : 1);
            case 512:
                return count * model.dhrystone_ps;
            default:
                return count * size * model.per_byte(size) / (reference ? 2 : 1);
        }
    }
    void routine() {
        const uint32_t code = be32(data_start + 12), count = be32(data_start + 16);
        const uint32_t size = be32(data_start + 8), param = be32(data_start + 20);
        runs.emplace_back(code, count);
        fake_us += (model.overhead_ps + run_ps(code, count, size, param)) / 1000000;
        if (code == 257) put_be32(data_start + 8, model.instructions_per_1024);
        if (code == 7) put_be32(data_start + 8, model.accesses_per_1024);
        if (model.clear_code) put_be32(data_start + 12, 0);
    }
    static int handle(void* self, link_request& r, request_length_word length, uint32_t module) {
        auto& t = *static_cast<bench_target*>(self);
        switch (link_request_code(r)) {
            case link_code_go:
                link_set_result(r, link_result_done);
                t.routine();
                return 16;
            case link_code_status:
                link_set_result(r, link_result_done);
                std::memset(link_data(r), 0, 8);
                return int(link_field::data + 8);
            default:
                return per_target::handle(self, r, length, module);
        }
    }
};

constexpr command_record bench_top[] = {
    cmd_header(),
    cmd_include(fixture_top),
    cmd_end(),
};

struct bench_test : data_command_test {
    bench_target t;
    void SetUp() override {
        data_command_test::SetUp();
        fake_us = 1000000;
        d.backend.installed = {bench_target::handle, &t, nullptr, "bench"};
        st.runtime.services = {host_us, backend_ps};
        d.run.run_notify = [](debugger_state& dd, int kind) {
            if (kind == run_notify_go) runtime_go(fixture_data().runtime, dd);
        };
        d.run.stop_notify = [](debugger_state& dd, bool begin) {
            if (begin) runtime_break(fixture_data().runtime, dd, 0);
        };
        d.target.run_state = run_stopped;
        d.registers.words[regw::valid] = 1;
    }
    size_t runs_of(uint32_t code) const {
        size_t n = 0;
        for (const auto& r : t.runs) n += r.first == code;
        return n;
    }
};

// Within 2 % of the model's value.
void expect_near(int64_t got, double want, const char* what) {
    EXPECT_GT(got, 0) << what;
    EXPECT_NEAR(double(got), want, want * 0.02) << what;
}

TEST_F(bench_test, RatesFollowTheMemoryLevels) {
    // IC 8 KB, DC 4 KB (tests over 2 KB), L2 16 KB (over 8 KB); no L3; the
    // buffer gives a max size of 16 KB for the MEM row.
    ASSERT_EQ(run("Data.BENCHMARK D:0--0x3FFF D:0x8000--0xFFFF 0x2000 0x1000 0x4000"), "");
    const bench_result& r = st.bench.last;
    ASSERT_TRUE(st.bench.has_result);
    EXPECT_FALSE(st.bench.active);
    EXPECT_FALSE(d.runctl.benchmark_active);
    EXPECT_EQ(r.max_size, 16384u);
    // The return point holds the CPU's break instruction.
    EXPECT_EQ(t.be32(0x3FF0), d.cpu.soft_bp_pattern_word);
    expect_near(r.rows[bl_dc].rates[bt_read], 1e12 / 100, "DC read");
    expect_near(r.rows[bl_dc].rates[bt_copy], 1e12 / 100, "DC copy (half size)");
    expect_near(r.rows[bl_l2].rates[bt_write], 1e12 / 400, "L2 write");
    expect_near(r.rows[bl_mem].rates[bt_lib_copy], 1e12 / 1600, "MEM library copy");
    // Random rates count accesses: 256 per 1024 bytes.
    expect_near(r.rows[bl_dc].rates[bt_random_read], 1e12 / 100 / 4, "DC random read");
    expect_near(r.rows[bl_dc].latency_far, 5000, "DC far latency");
    expect_near(r.rows[bl_l2].latency_near, 20000, "L2 near latency");
    expect_near(r.rows[bl_mem].latency_far, 80000, "MEM far latency");
    // No L3: its row shows no values.
    EXPECT_EQ(r.rows[bl_l3].rates[bt_read], bench_none);
    // 256 instructions per 1024 bytes at 50 ps per byte: 5,000 MIPS.
    expect_near(r.peak_mips, 5000000, "peak MIPS");
    expect_near(r.dhrystones, 1e6, "dhrystones");
    expect_near(r.dhrystone_mips, 1e6 * 1000 / 1857, "dhrystone MIPS");
    EXPECT_EQ(r.tolerance, 0);

    const std::vector<std::string> lines = bench_window_lines(r);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0].substr(0, 29), "     cache size  block read  ");
    EXPECT_EQ(lines[2].substr(0, 17), "   DC 0x00001000 ");
    EXPECT_EQ(lines[4].substr(0, 17), "   L3            ");
    EXPECT_EQ(lines[4].substr(17, 12), "    -       ");
    EXPECT_EQ(lines[5].substr(0, 5), "  MEM");
    EXPECT_EQ(bench_latency_cell(80000), "    80.000ns");
    EXPECT_EQ(bench_rate_cell(bench_undetermined), "   n.d.     ");
}

TEST_F(bench_test, QuickMakesNoVerificationRunsAndShortRuns) {
    ASSERT_EQ(run("Data.BENCHMARK D:0--0x3FFF D:0x8000--0xFFFF 0x2000 0x1000 0x4000 /QUICK"), "");
    // The reference run of block read is made once per level (R), never for
    // a check; the non-QUICK run makes it twice.
    EXPECT_EQ(runs_of(2), 3u);
    EXPECT_EQ(st.bench.last.tolerance, bench_none);
    expect_near(st.bench.last.rows[bl_l2].rates[bt_read], 1e12 / 400, "L2 read");
    t.runs.clear();
    ASSERT_EQ(run("Data.BENCHMARK D:0--0x3FFF D:0x8000--0xFFFF 0x2000 0x1000 0x4000 /DIAG"), "");
    EXPECT_EQ(runs_of(2), 6u);
}

TEST_F(bench_test, LevelNotAboveThePreviousIsNotDetermined) {
    ASSERT_EQ(run("Data.BENCHMARK D:0--0x3FFF D:0x8000--0xFFFF 0x2000 0x1000 0x1000 /QUICK"), "");
    const bench_result& r = st.bench.last;
    EXPECT_EQ(r.rows[bl_l2].rates[bt_read], bench_undetermined);
    EXPECT_EQ(r.rows[bl_l2].latency_far, bench_undetermined);
    EXPECT_EQ(bench_window_lines(r)[3].substr(17, 12), "   n.d.     ");
    EXPECT_GT(r.rows[bl_mem].rates[bt_read], 0);
}

TEST_F(bench_test, ArgumentsAreChecked) {
    struct row {
        const char* line;
        const char* key;
    };
    const row rows[] = {
        {"Data.BENCHMARK D:0--0x3FF7", "##cbf_valtoosmall"},                     // 16,376 bytes
        {"Data.BENCHMARK D:0--0x3FFF D:0x8000--0x85F7", "##cbf_valtoosmall"},    // a buffer of 1,016 bytes: max size 512
        {"Data.BENCHMARK D:0--0x3FFF D:0x8000--0xFFFF 0x80", "##cbf_valtoosmall"},
        {"Data.BENCHMARK D:0--0x3FFF D:0x8000--0xFFFF 0x2000 0x1000 0x800", "##cbf_valtoosmall"},
        {"Data.BENCHMARK D:0--0x3FFF D:0x8000--0xFFFF 0x2000 0x8000", "##cbf_valtoolarge"},
        {"Data.BENCHMARK D:0--0x3FFF /FAST", "##cbf_invkeyw"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(run(r.line), r.key) << r.line;
        EXPECT_TRUE(t.runs.empty()) << r.line;
    }
    EXPECT_EQ(run("Data.BENCHMARK D:0--0x3FFF D:0x8000--0x85FF 0x400 0x400 /QUICK"), "") << "a 1 KB max size";
    EXPECT_EQ(st.bench.last.max_size, 1024u);
}

TEST_F(bench_test, FailuresStopTheMeasurement) {
    // A routine that never clears its code: the target did not run it.
    t.model.clear_code = false;
    EXPECT_EQ(run("Data.BENCHMARK D:0--0x3FFF D:0x8000--0xFFFF 0x2000 0x1000 0x4000 /QUICK"), "#emu_errnotrun");
    EXPECT_EQ(t.runs.size(), 1u);
    EXPECT_FALSE(st.bench.active);
    EXPECT_FALSE(d.runctl.benchmark_active);
    // A target that takes more than half a second for the smallest run.
    t.model.clear_code = true;
    t.model.overhead_ps = 600000000000ull;
    t.runs.clear();
    st.bench.has_result = false;
    run("Data.BENCHMARK D:0--0x3FFF D:0x8000--0xFFFF 0x2000 0x1000 0x4000 /QUICK");
    EXPECT_EQ(t.runs.size(), 1u) << "the first timed run is too slow";
    EXPECT_FALSE(st.bench.has_result);
    EXPECT_FALSE(d.runctl.benchmark_active);
}

}  // namespace
}  // namespace ksx::test
