/*
 * Measures how fast a target's memory levels and instruction loop are by running a routine in
 * target memory again and again with different command blocks, then shows the figures in a window.
 * The command parses ranges and sizes, lays out code, data and test buffer, and picks the levels
 * worth testing; measure_level calibrates a repetition count per test and derives rates and
 * latencies from the difference between a run and its reference run. All timing goes through run,
 * and one bench_context carries the buffer address, the byte order, the last count and the word
 * the routine returned. The services' setup has to precede the first run, and bench_session undoes
 * it after success or a raised error. Figures that could not be obtained travel as negative values
 * up to the cell formatters.
 */
#include "data/data_benchmark.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "data/range_access.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_file.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/system_modes.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

constexpr window_cell attr_highlight = 0x4400;
constexpr int64_t bench_min_run = bench_units_per_second / 50;  // 20 ms
constexpr uint32_t bench_count_max = 0x80000000u;
// Kept as a ratio so the conversion stays in integers: 12800 units give 12800 * 78125 / 1000 =
// 1000000 ps, which is 1 us.
constexpr int64_t ps_per_unit_num = 78125;  // one clock unit is 78.125 ps
constexpr int64_t ps_per_unit_den = 1000;

// The bytes are placed by shifts, so the host's own byte order plays no part. get_word is the
// exact inverse as long as both get the same flag.
void put_word(uint8_t* p, uint32_t v, bool little) {
    if (little) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    } else {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    }
}
uint32_t get_word(const uint8_t* p, bool little) {
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                  : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

address_value at_offset(address_value a, uint32_t delta) {
    a.offset += delta;
    return a;
}

// Multiplying first keeps the fraction, at the price of range: the product fits in 64 bits up to
// about 9200 seconds' worth of units.
int64_t units_to_ps(int64_t units) { return units * ps_per_unit_num / ps_per_unit_den; }

// One benchmark as it runs.
struct bench_context {
    data_state& st;
    debugger_state& d;
    address_value data;   // the data area (command block first)
    uint32_t buffer = 0;  // start of the test buffer
    uint32_t line = 64;
    bool quick = false;
    bool diag = false;
    bool little = false;
    int64_t measure_time = bench_units_per_second;
    uint32_t word8 = 0;     // the block's word at offset 8 after the last run
    // The seed for calibrate. measure_level stores the count of each transfer test here, so the
    // next search starts near a plausible value.
    uint32_t start_count = 16;
    uint64_t steps_done = 0;
    uint64_t steps_planned = 1;
};

void diag_line(const bench_context& b, const char* format, ...) __attribute__((format(printf, 2, 3)));
void diag_line(const bench_context& b, const char* format, ...) {
    if (!b.diag) return;
    char text[256];
    va_list list;
    va_start(list, format);
    std::vsnprintf(text, sizeof text, format, list);
    va_end(list);
    msg_show_info(text);
}

// The total passed on is never below the steps done, so the percentage cannot pass 100 even if the
// plan was too low.
void progress_step(bench_context& b) {
    ++b.steps_done;
    progress_show(progress_percent(b.steps_done, std::max(b.steps_done, b.steps_planned)), "Testing performance...");
}

// One timed run of the routine: the run-time clock's difference.
int64_t run(bench_context& b, uint32_t code, uint32_t count, uint32_t param, uint32_t size, uint32_t param2 = 0) {
    // The block is built anew for each run because the routine answers in the same 32 bytes: the
    // code word has to come back as zero and the size word may come back changed. A nonzero code
    // word or a clock difference of zero or less raises an error, so callers can rely on a
    // positive time.
    debugger_state& d = b.d;
    uint8_t block[bench_block_length] = {};
    put_word(block + bench_block_buffer, b.buffer, b.little);
    put_word(block + bench_block_size, size, b.little);
    put_word(block + bench_block_code, code, b.little);
    put_word(block + bench_block_count, count, b.little);
    put_word(block + bench_block_param, param, b.little);
    put_word(block + bench_block_param2, param2, b.little);
    range_write_or_raise(d, b.data, bench_block_length, 0, block, mwm_write);
    b.st.bench.services.set_entry(d);
    emu_go_request(d, go_mode_go);
    // Each wait lasts up to 1000 ms, and the 60th one without a stop raises the error, which
    // limits a run to about a minute. A user break is noticed between waits; both ways out are
    // exceptions that unwind through bench_session.
    for (uint32_t seconds = 0;; ++seconds) {
        if (!emu_wait_stopped(d, bench_poll_ms)) break;
        if (check_user_break()) {
            print_interrupted();
            raise_message(nullptr);
        }
        if (seconds + 1 >= bench_run_limit_s) emu_raise_error(d, emu_err_running);
    }
    range_read_or_raise(d, b.data, bench_block_length, 0, block);
    const int64_t time = runtime_delta(b.st.runtime, d);
    if (time <= 0 || get_word(block + bench_block_code, b.little) != 0) emu_raise_error(d, emu_err_not_running);
    b.word8 = get_word(block + bench_block_size, b.little);
    return time;
}

// The count of a test that runs about the measuring time, starting from
// the count the previous test found.
uint32_t calibrate(bench_context& b, uint32_t code, uint32_t start, uint32_t size, uint32_t param = 0,
                   bool count_is_param = false) {
    // With count_is_param the repetition count stays 1 and the searched value sets the wait
    // parameter instead, in steps of 1000 and capped at 1000000000. A searched value of 5
    // therefore runs with a parameter of 5000.
    auto timed = [&](uint32_t c) {
        return count_is_param ? run(b, code, 1, uint32_t(std::min<uint64_t>(uint64_t(c) * 1000, 1000000000)), size)
                              : run(b, code, c, param, size);
    };
    // The search can only grow the count, so it starts below the previous result: a start of 1024
    // begins at 64, or at 512 in quick mode, which saves runs.
    uint32_t count = b.quick ? start / 2 : start / 16;
    if (count < 1) count = 1;
    // One repetition shows the cost that does not shrink with the count. If it alone takes more
    // than half a second, no useful count exists.
    const int64_t single = timed(1);
    if (single * 2 > bench_units_per_second) raise_message("!!target too slow");
    int64_t t = timed(count);
    // A time is trusted for scaling once it exceeds 20 ms and twice the single run, so that clock
    // resolution and fixed overhead no longer dominate. The limit check comes before the doubling
    // because 0x80000000 * 2 would wrap to 0.
    while (!(t > bench_min_run && t > 2 * single)) {
        if (count >= bench_count_max) raise_message("!!target too fast");
        count *= 2;
        t = timed(count);
    }
    // From here the time is extrapolated, not measured again. With a measuring time of 1 s, a
    // count of 64 taking 30 ms doubles five times to 2048 and an expected 960 ms; in quick mode
    // (50 ms) it stays at 64.
    while (t * 2 <= b.measure_time && count < bench_count_max) {
        count *= 2;
        t *= 2;
    }
    return count;
}

// One transfer test at a calibrated count: its rate, with the highlight
// when the reference run does not take about half the time.
int64_t measure(bench_context& b, const char* name, uint32_t code, uint32_t count, uint32_t size, bool random,
                uint32_t words, bool* highlight) {
    // A short plausibility check at a sixteenth of the count: the full run, the reference run, and
    // the same test at half the count. Both of the latter are compared with half the full time, h.
    if (!b.quick) {
        const uint32_t m = count < 32 ? 2 : count / 16;
        const int64_t t1 = run(b, code, m, 0, size);
        const int64_t t2 = run(b, code + 1, m, 0, size);
        const int64_t t3 = run(b, code, m / 2, 0, size);
        const int64_t h = std::max<int64_t>(t1 / 2, 1);
        const int64_t dev2 = (t2 - h) * 100 / h, dev3 = (t3 - h) * 100 / h;
        diag_line(b, "%s verify: %d vs %d vs %d (%d %% vs %d %%)", name, int(t1), int(t2), int(t3), int(dev2),
                  int(dev3));
        // Half the repetitions must take half the time within 10 %, otherwise time does not follow
        // the count and no rate could be derived. This ends the whole benchmark.
        if (dev3 > 10 || dev3 < -10) raise_message("!!target runtime measurement not exact enough");
        // A reference run off the half only marks the cell. With t1 = 1000 and t2 = 620, h is 500
        // and dev2 is 24, which highlights a block test but not a random one, where up to 70 is
        // accepted. The flag is never cleared here.
        if (dev2 < -10 || dev2 > (random ? 70 : 20)) *highlight = true;
    }
    const int64_t t = run(b, code, count, 0, size);
    const int64_t r = run(b, code + 1, count, 0, size);
    uint64_t c = count;
    // Turns bytes into accesses for the random tests. With 256 words per 1024 bytes each access
    // stands for 4 bytes, so a count of 4096 becomes 1024 and the rate comes out in accesses per
    // second. A word count of 0 leaves the rate undetermined.
    if (random) c = words ? count / (1024 / words) : 0;
    const int64_t rate = c ? bench_rate(size, c, t, r) : bench_undetermined;
    diag_line(b, "%s: %d vs %d = %d (%d X %d)", name, int(t), int(r), int(rate), int(size), int(c));
    progress_step(b);
    return rate;
}

// Finds the time of one access by comparing a loop that accesses memory with a reference loop that
// only waits. First the two wait loops are compared with each other, then a delay longer than one
// access is chosen, and finally both loops run with five such delays and the differences are
// averaged.
int64_t latency(bench_context& b, const char* name, uint32_t code, uint32_t size, int64_t* tolerance) {
    const uint32_t reference = code + 1;
    const int64_t lines = std::max<int64_t>(size / b.line, 1);
    // The wait loop's own cost per cycle, and what one of its iterations takes.
    const uint32_t c = calibrate(b, reference, b.start_count, 1024, 0, true);
    const uint32_t wait_param = uint32_t(std::min<uint64_t>(uint64_t(c) * 1000, 1000000000));
    const int64_t ta = run(b, code, 1, wait_param, 1024), tb = run(b, reference, 1, wait_param, 1024);
    diag_line(b, "loopdiff: %d vs %d (%d X)", int(ta), int(tb), int(wait_param));
    // The two loops may differ slightly per wait cycle even without an access. The difference is
    // kept in millionths of a unit because it is usually far below one unit, and it is subtracted
    // out of the results below.
    const int64_t loop_diff = (ta - tb) * 1000000 / wait_param;  // millionths of a unit per cycle
    const int64_t loop_diff_ps = units_to_ps(loop_diff) / 1000000;
    diag_line(b, "loopdiff: %d ps / cycle", int(loop_diff_ps));
    // At least 1, since it is the divisor when the delay is computed.
    const int64_t wait_ps = std::max<int64_t>(units_to_ps(tb) / wait_param, 1);
    diag_line(b, "waitlooptime: %d ns", int(wait_ps / 1000));
    // The latency loop: one access per line.
    uint32_t j = calibrate(b, code, b.start_count, size);
    // A quarter of the calibrated count is enough, as many runs follow and some use twice the
    // count or an added delay.
    if (j > 3) j /= 4;
    // Subtracting the single from the double run removes the start-up cost common to both and
    // leaves the time of j passes over the lines.
    const int64_t t2 = run(b, code, 2 * j, 0, size), t1 = run(b, code, j, 0, size);
    const int64_t loop_ps = units_to_ps(t2 - t1) / (int64_t(j) * lines);
    diag_line(b, "latencylooptime: %d ns", int(loop_ps / 1000));
    if (loop_diff_ps / 100 > loop_ps) raise_message("!!Latency wait loops are too different");
    // The +1 makes the delay longer than one access: 35000 ps per access and 10000 ps per wait
    // cycle give 3 + 1 = 4 cycles, or 40 ns.
    const uint32_t wait = uint32_t(loop_ps / wait_ps + 1);
    if (!b.quick) {
        for (int k = 0; k < 5; ++k) {
            int64_t lo = INT64_MAX, hi = 0, sum = 0;
            for (int n = 0; n < 10; ++n) {
                const int64_t t = run(b, reference, j, wait + uint32_t(k), size);
                lo = std::min(lo, t);
                hi = std::max(hi, t);
                sum += t;
            }
            // This is the spread relative to the mean, in thousandths of a percent; sum / 5 is
            // twice the mean of ten runs, hence the factor 2. Times from 990 to 1010 around 1000
            // give 2 * 20 * 100000 / 2000 = 2000, which is 2 %. The largest spread is kept across
            // delays, both latency tests and all levels.
            const int64_t spread = sum >= 5 ? 2 * (hi - lo) * 100000 / (sum / 5) : 0;
            diag_line(b, "variance %d: %d us", k, int((hi - lo) / time_units_per_us));
            *tolerance = std::max(*tolerance, spread);
        }
    }
    int64_t total = 0, reference_total = 0;
    for (int k = 0; k < 5; ++k) {
        const uint32_t delay = wait + uint32_t(k);
        const int64_t a = run(b, code, j, delay, size);
        int64_t r = run(b, reference, j, delay, size);
        diag_line(b, "  %s latency %d: %d vs %d", name, k, int(a), int(r));
        // Adds what the measured loop spends extra on waiting, for every line, wait cycle and
        // repetition, so that a - r holds the accesses alone.
        r += lines * int64_t(delay) * int64_t(j) * loop_diff / 1000000;
        diag_line(b, "  %s latency corrected: %d vs %d", name, int(a), int(r));
        total += a - r;
        reference_total += r;
    }
    const int64_t average = total / 5;
    diag_line(b, "  %s delta: %d us (%d X %d)", name, int(average / time_units_per_us), int(lines), int(j));
    progress_step(b);
    // The difference must stand out of the spread of the reference runs.
    const int64_t share = reference_total > 0 ? average * 100000 / (reference_total / 5) : 0;
    // Quick mode leaves the tolerance at 0, so there only a difference of zero or less is
    // rejected.
    if (average <= 0 || share < std::max<int64_t>(*tolerance, 0)) return bench_undetermined;
    return units_to_ps(average) / (lines * int64_t(j));
}

struct level_tests {
    int column;
    const char* name;
    uint32_t code;
    bool half_size;
    bool random;
};
constexpr level_tests transfer_tests[] = {
    {bt_read, "read", bench_read, false, false},
    {bt_write, "write", bench_write, false, false},
    {bt_lib_write, "write2", bench_lib_write, false, false},
    {bt_copy, "copy", bench_copy, true, false},
    {bt_lib_copy, "copy2", bench_lib_copy, false, false},
    {bt_random_read, "random read", bench_random_read, false, true},
    {bt_random_write, "random write", bench_random_write, false, true},
    {bt_random_copy, "random copy", bench_random_copy, true, true},
};

// Fills one row. The order matters: each transfer test hands its count to the next, and the last
// one seeds both latency tests.
void measure_level(bench_context& b, bench_row& row, int64_t* tolerance) {
    uint32_t words = 0;
    for (const level_tests& t : transfer_tests) {
        // The routine reports its accesses per 1024 bytes in the returned size word, so one tiny
        // random read fetches the number before the first random test. It is copied out at once
        // because every later run overwrites word8.
        if (t.random && !words) {
            run(b, bench_random_read, 1, 0, 1024);
            words = b.word8;
        }
        const uint32_t size = t.half_size ? row.test_size / 2 : row.test_size;
        const uint32_t count = calibrate(b, t.code, b.start_count, size);
        row.rates[t.column] = measure(b, t.name, t.code, count, size, t.random, words, &row.highlight[t.column]);
        b.start_count = count;
    }
    row.latency_near = latency(b, "near", bench_near_latency, row.test_size, tolerance);
    row.latency_far = latency(b, "far", bench_far_latency, row.test_size, tolerance);
}

struct bench_options {
    bool diag = false;
    bool quick = false;
};
constexpr command_record bench_option_table[] = {
    cmd_header(),
    cmd_value("DIAG", 1),
    cmd_value("QUICK", 2),
    cmd_end(),
};
// Called once for each option found; the values 1 and 2 match the entries of bench_option_table.
void take_bench_option(void* c, uint32_t v) {
    auto& o = *static_cast<bench_options*>(c);
    if (v == 1) o.diag = true;
    if (v == 2) o.quick = true;
}

// Zero if any factor is zero, which the command takes as "no such cache".
uint32_t cache_bytes(const cache_geometry& g) { return uint32_t(g.line) * g.ways * g.sets; }

// The result window.
struct bench_view {
    // The window holds no copy of the figures: each redraw reads bench.last, so an open window
    // shows the newest result, and the data_state has to outlive it.
    data_state* st;
};

int bench_draw(window_record* w) {
    const bench_view* v = static_cast<const bench_view*>(w->priv);
    const bench_result& r = v->st->bench.last;
    win_select_region(region_scroll_all);
    const std::vector<std::string> lines = bench_window_lines(r);
    int width = 1;
    for (size_t i = 0; i < lines.size(); ++i) {
        out_position(0, int(i));
        out_attribute(0);
        const std::string& text = lines[i];
        // Table rows: highlighted cells in the highlight colour.
        if (i >= 1 && i <= size_t(bench_level_count)) {
            const bench_row& row = r.rows[i - 1];
            out_text(text.data(), std::min<int>(5 + 12, int(text.size())));
            for (int c = 0; c < bench_test_count + 2; ++c) {
                // Relies on the fixed layout of bench_window_lines: 5 characters of level name, 12
                // of cache size, then 12 per cell, so the third cell starts at 17 + 24 = 41.
                // Trailing blanks were trimmed there, hence the early exit.
                const size_t at = 5 + 12 + size_t(c) * 12;
                if (at >= text.size()) break;
                out_attribute(row.highlight[c] ? attr_highlight : 0);
                out_text(text.data() + at, int(std::min<size_t>(12, text.size() - at)));
            }
            out_attribute(0);
        } else {
            out_text(text.data(), int(text.size()));
        }
        win_clear_to_eol(' ');
        width = std::max(width, int(text.size()));
    }
    out_position(0, int(lines.size()));
    win_clear_to_region_bottom();
    w->content_width = width;
    w->content_height = int(lines.size());
    return 1;
}

void open_result_window(data_state& st) {
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(bench_view));
    // Without a window the figures are still kept in bench.last.
    if (!w) return;
    *static_cast<bench_view*>(w->priv) = {&st};
    w->on_draw = bench_draw;
    bench_draw(w);
    win_output_done();
}

// Pads but never cuts, so a longer text would shift the cells after it against the offsets
// bench_draw uses.
std::string pad12(std::string s) {
    if (s.size() < 12) s.append(12 - s.size(), ' ');
    return s;
}

std::string thousandths(int64_t v) {
    char text[40];
    // Three decimals below ten, whole numbers from there on: 9876 gives 9.876 and 12500 rounds to
    // 13. Callers filter out negative values first.
    if (v < 10000) std::snprintf(text, sizeof text, "%lld.%03lld", (long long)(v / 1000), (long long)(v % 1000));
    else std::snprintf(text, sizeof text, "%lld", (long long)((v + 500) / 1000));
    return text;
}

// Clears the active flag and gives the target its registers back, also
// when the measurement ended with an error.
struct bench_session {
    data_state& st;
    debugger_state& d;
    // Set only after the services' setup returned, so registers that were never saved are not
    // written back.
    bool set_up = false;
    bool done = false;
    void finish() {
        // Marked first, so that an error raised further down does not make the destructor run all
        // this a second time.
        done = true;
        st.bench.active = false;
        d.runctl.benchmark_active = false;
        if (set_up) st.bench.services.restore(d);
        emu_send_run_options(d);
    }
    ~bench_session() {
        if (done) return;
        try {
            finish();
        } catch (...) {
            // The error that ended the measurement is the one reported.
        }
    }
};

}  // namespace

int64_t bench_rate(uint64_t size, uint64_t count, int64_t t, int64_t r) {
    // The reference does half the work, so it should take about half the time. One as long as the
    // test, or below a quarter of it, gives no usable difference.
    if (r >= t || t / 4 > r) return bench_undetermined;
    // The factor 256 is taken out here and the rest sits in 1600000000 / 64; together they equal
    // size * count / 2 bytes over t - r. For 1024 bytes, count 1000 and a difference of 12800000
    // units (1 ms), per is 50000 and the rate 512000000 bytes per second.
    const int64_t per = (t - r) / 256;
    if (per == 0) return bench_undetermined;
    // The product can exceed 64 bits with large sizes and counts, so it is formed in 128 bits and
    // the result is capped.
    const unsigned __int128 work = static_cast<unsigned __int128>(size / 64) * 1600000000u * count;
    const unsigned __int128 rate = work / uint64_t(per);
    return rate > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : int64_t(rate);
}

void bench_routine_pc_only(debugger_state& d, uint32_t entry, uint32_t, uint32_t, uint32_t, uint32_t) {
    reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, entry);
}
void bench_routine_entry_again(debugger_state&) {}
void bench_routine_no_restore(debugger_state&) {}

int benchmark_active(const data_state& st) { return st.bench.active ? 1 : 0; }

std::string bench_rate_cell(int64_t v) {
    // Has to come before the test for negative values, because bench_none is negative too.
    if (v == bench_none) return "    -       ";
    if (v < 0) return "   n.d.     ";
    char text[32];
    const int n = format_byte_size_rounded(text, uint64_t(v));
    return pad12(" " + std::string(text, size_t(n)) + "/s");
}

std::string bench_random_cell(int64_t v) {
    if (v == bench_none) return "    -       ";
    if (v < 0) return "   n.d.     ";
    char text[32];
    const int n = format_frequency_rounded(text, uint64_t(v));
    return pad12(" " + std::string(text, size_t(n)));
}

std::string bench_latency_cell(int64_t ps) {
    if (ps == bench_none) return "    -       ";
    if (ps < 0) return "   n.d.     ";
    char text[40];
    // Exactly 12 characters for anything below 1 ms: 85250 ps prints as 85.250ns with four leading
    // blanks.
    std::snprintf(text, sizeof text, "%6lld.%03lldns", (long long)(ps / 1000), (long long)(ps % 1000));
    return pad12(text);
}

std::vector<std::string> bench_window_lines(const bench_result& r) {
    static const char* const headers[] = {"cache size", "block read", "block write", "lib write",
                                          "block copy", "lib copy",   "random read", "random write",
                                          "random copy", "latency near", "latency far"};
    static const char* const names[] = {"   IC", "   DC", "   L2", "   L3", "  MEM"};
    std::vector<std::string> out;
    std::string header = "     ";
    for (const char* h : headers) header += pad12(h);
    out.push_back(header);
    for (int l = 0; l < bench_level_count; ++l) {
        const bench_row& row = r.rows[l];
        std::string line = names[l];
        // The memory row has no cache size, and the 12 blanks keep the following cells in their
        // columns.
        if (l == bl_mem || !row.cache_size) {
            line += pad12("");
        } else {
            char text[16];
            std::snprintf(text, sizeof text, " 0x%08X ", row.cache_size);
            line += text;
        }
        for (int c = 0; c < bench_test_count; ++c)
            line += c >= bt_random_read ? bench_random_cell(row.rates[c]) : bench_rate_cell(row.rates[c]);
        line += bench_latency_cell(row.latency_near);
        line += bench_latency_cell(row.latency_far);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    out.emplace_back();
    char size_text[32];
    const int n = format_byte_size(size_text, r.max_size);
    out.push_back("max size: " + std::string(size_text, size_t(n)));
    auto value = [](int64_t v, bool scaled) -> std::string {
        if (v == bench_none) return "-";
        if (v < 0) return "n.d.";
        return scaled ? thousandths(v) : std::to_string(v);
    };
    out.push_back("peak MIPS: " + value(r.peak_mips, true));
    out.push_back("dhrystone MIPS: " + value(r.dhrystone_mips, true));
    out.push_back("dhrystones/sec: " + value(r.dhrystones, false));
    if (r.tolerance >= 0) {
        char text[16];
        const int m = format_percent(text, int32_t(std::min<int64_t>(r.tolerance, INT32_MAX)));
        out.push_back("tolerance:" + std::string(text, size_t(m)));
    } else {
        out.push_back("tolerance:    -");
    }
    return out;
}

void data_benchmark_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    // The ranges first, then the cache sizes.
    std::vector<address_span> ranges;
    uint32_t sizes[4] = {};
    bool given[4] = {};
    int size_count = 0;
    static const char* const prompts[] = {"<IC-size>", "<DC-size>", "<L2-size>", "<L3-size>"};
    // Ranges are accepted only before the first size and at most three of them; after that a
    // number or an empty argument may follow, until the end of the line or a slash.
    while (skip_blanks() != 0 && skip_blanks() != '/') {
        const int at = interp().scan;
        const uint32_t type =
            parse_argument(d, (size_count == 0 && ranges.size() < 3 ? uint32_t(tm_addressrange) : 0u) | tm_int |
                                  tm_empty | arg_slash_ends | arg_data_space);
        if (type == tm_addressrange) {
            const adrrange_value r = par_result().value.adrr;
            if (r.elnumber < 2) raise_cmd_error("##cbf_simplerange");
            address_span s{r.elemente[0], r.elemente[1]};
            resolve_data_address(d, s.start);
            resolve_data_address(d, s.end);
            ranges.push_back(s);
        } else if (type & tm_int) {
            if (size_count >= 4) {
                interp().scan = at;
                raise_cmd_error("##cbf_nomorearg");
            }
            (void)prompts;
            sizes[size_count] = uint32_t(args_value_number());
            given[size_count++] = true;
        } else if (type == tm_empty) {
            if (ranges.empty()) break;
            // The slot advances without being marked as given, so one empty argument followed by
            // 0x8000 sets the DC size and leaves the IC size to the CPU.
            if (size_count < 4) ++size_count;  // left out: the CPU's value
        }
        if (skip_blanks() == ',') ++interp().scan;
    }
    bench_options o;
    read_slash_options(bench_option_table, take_bench_option, &o);
    // A preview stops here, before the required range is checked and before anything touches the
    // target.
    if (args_end() == exec_preview) return;
    if (ranges.empty()) raise_cmd_error("##cbf_nomorearg");

    const address_span& code = ranges[0];
    const uint64_t code_size = uint64_t(code.end.offset) - code.start.offset + 1;
    address_value data = code.start;
    uint64_t data_size = 0;
    uint64_t routine_size = code_size;
    uint32_t buffer = 0;
    uint64_t buffer_size = 0;
    // A single range is split: the first 16 KB hold the routine, the rest is the data area, and
    // the buffer leaves 256 bytes free at either end. A 64 KB range leaves 49152 bytes of data and
    // a buffer of 48640.
    if (ranges.size() == 1) {
        if (code_size < bench_min_code_range) raise_cmd_error("##cbf_valtoosmall");
        routine_size = bench_code_area;
        data.offset = code.start.offset + bench_code_area;
        data_size = code_size > bench_code_area ? code_size - bench_code_area : 0;
        buffer = data.offset + bench_data_skip;
        buffer_size = data_size > 2 * bench_data_skip ? data_size - 2 * bench_data_skip : 0;
    } else {
        data = ranges[1].start;
        data_size = (uint64_t(ranges[1].end.offset) - ranges[1].start.offset + 1) & ~uint64_t(7);
        if (ranges.size() == 2) {
            buffer = data.offset + bench_data_skip;
            buffer_size = data_size > 2 * bench_data_skip ? data_size - 2 * bench_data_skip : 0;
        } else {
            buffer = ranges[2].start.offset;
            buffer_size = (uint64_t(ranges[2].end.offset) - ranges[2].start.offset + 1) & ~uint64_t(7);
        }
    }
    uint32_t max_size = 0;
    // Finds the largest power of two that fits, so 48640 gives 32768. The 64-bit p lets the shift
    // step past 0x80000000 and end the loop.
    for (uint64_t p = 1; p <= buffer_size && p <= 0x80000000u; p <<= 1) max_size = uint32_t(p);
    if (max_size < 1024) raise_cmd_error("##cbf_valtoosmall");

    // The cache sizes: the CPU's geometry unless given.
    const cpu_profile& cpu = d.cpu;
    // The CPU profile supplies no L3 size, so that level is skipped unless the user gives one.
    uint32_t caches[4] = {cache_bytes(cpu.icache), cache_bytes(cpu.dcache), cache_bytes(cpu.l2cache), 0};
    for (int i = 0; i < 4; ++i)
        if (given[i]) caches[i] = sizes[i];
    for (int i = 0; i < 4; ++i) {
        // Only sizes the user typed can raise an error. A CPU value too large for the buffer is
        // sorted out per level further down.
        if (!given[i]) continue;
        if (caches[i] > max_size) raise_cmd_error("##cbf_valtoolarge");
        if (i < 2 && caches[i] < 256) raise_cmd_error("##cbf_valtoosmall");
        if (i >= 2 && caches[i] < caches[i - 1]) raise_cmd_error("##cbf_valtoosmall");
    }
    const uint32_t line = std::max({uint32_t(cpu.icache.line), uint32_t(cpu.dcache.line),
                                    uint32_t(cpu.l2cache.line)});

    bench_context b{st, d, data};
    b.buffer = buffer;
    b.line = line ? line : 64;
    b.quick = o.quick;
    b.diag = o.diag;
    b.little = target_byte_order(d) == 1;
    b.measure_time = o.quick ? bench_units_per_second / 20 : bench_units_per_second;

    bench_result result;
    result.max_size = max_size;
    result.tolerance = o.quick ? bench_none : 0;
    result.rows[bl_ic].cache_size = caches[0];
    uint32_t previous = 0;
    int measured_levels = 0;
    for (int l = bl_dc; l <= bl_mem; ++l) {
        bench_row& row = result.rows[l];
        row.cache_size = l == bl_mem ? 0 : caches[l - bl_ic];
        // Half the cache size keeps the test data well inside that level, while the memory row
        // uses the whole usable buffer.
        row.test_size = l == bl_mem ? max_size : row.cache_size / 2;
        if (l != bl_mem && !row.cache_size) continue;  // no such cache: "-"
        // Sizes must grow from level to level, or a test would hit the level before it. With a 32
        // KB DC (tested at 16 KB), a 32 KB L2 would also be tested at 16 KB and shows n.d.
        // instead; a test_size of 0 makes the measuring loop skip the row.
        if (row.test_size > previous && row.test_size <= max_size) {
            ++measured_levels;
            previous = row.test_size;
        } else {
            row.test_size = 0;
            for (int64_t& v : row.rates) v = bench_undetermined;
            row.latency_near = row.latency_far = bench_undetermined;
        }
    }
    // Eight transfer and two latency steps per level, plus the instruction loop and the dhrystone:
    // three levels make 32.
    b.steps_planned = uint64_t(measured_levels) * (bench_test_count + 2) + 2;

    // The return point: the CPU's software breakpoint near the code's end.
    bench_session session{st, d};
    // Sits 16 bytes before the end of the routine's area. The breakpoint has to be in place before
    // the first run, as reaching it is how a run stops.
    const address_value return_point = at_offset(code.start, uint32_t(routine_size - 16));
    range_write_or_raise(d, return_point, 4, 0, cpu.soft_bp_pattern, mwm_write);
    st.bench.entry = code.start.offset;
    st.bench.services.setup(d, code.start.offset, return_point.offset, data.offset,
                            uint32_t(data_size > bench_stack ? data_size - bench_stack : 0), bench_stack);
    session.set_up = true;
    // The flags are set before the run options are sent, and finish keeps the same order when it
    // clears them.
    st.bench.active = true;
    d.runctl.benchmark_active = true;
    emu_send_run_options(d);

    int64_t tolerance = 0;
    for (int l = bl_dc; l <= bl_mem; ++l) {
        bench_row& row = result.rows[l];
        if (!row.test_size) continue;
        measure_level(b, row, &tolerance);
    }
    if (!o.quick) result.tolerance = tolerance;

    // The peak instruction rate from the instruction-cache loop.
    run(b, bench_icache, 1, 0, 1024);
    // Saved now because the calibration runs below overwrite word8.
    const uint32_t per_1024 = b.word8;
    {
        const uint32_t size = std::min<uint32_t>(bench_code_area, max_size);
        const uint32_t count = calibrate(b, bench_icache, b.start_count, size);
        bool ignored = false;
        const int64_t rate = measure(b, "icache", bench_icache, count, size, false, 0, &ignored);
        if (rate < 0 || !per_1024) {
            result.peak_mips = bench_undetermined;
        } else {
            // The rate is in bytes per second and the result in thousandths of MIPS. With 256
            // instructions per 1024 bytes the unit is 4 * 125 = 500, so 400000000 bytes per second
            // divided by 4000 give 100000, or 100 MIPS; adding 4 * unit rounds to nearest.
            const int64_t unit = int64_t(1024 / per_1024) * 125;
            result.peak_mips = unit ? (rate + 4 * unit) / (8 * unit) : bench_undetermined;
        }
    }
    // With a smaller data area the dhrystone values keep bench_none and show as a dash.
    if (data_size >= 16384) {
        const uint32_t count = calibrate(b, bench_dhrystone, 256, max_size);
        const int64_t t = run(b, bench_dhrystone, count, 0, max_size);
        // This test has no reference code of its own, so the same code at half the count serves as
        // the reference. The count goes to bench_rate in place of the size, which makes the rate
        // passes per second.
        const int64_t r = run(b, bench_dhrystone, count / 2, 0, max_size);
        const int64_t rate = bench_rate(count, 1, t, r);
        result.dhrystones = rate;
        result.dhrystone_mips = rate < 0 ? bench_undetermined : rate * 1000 / 1857;
        progress_step(b);
    }
    progress_hide();
    // Stored only once everything succeeded, so a benchmark that ends with an error leaves the
    // previous result in place.
    st.bench.last = result;
    st.bench.has_result = true;
    // Called explicitly so that an error while giving the registers back is reported; the
    // destructor would swallow it.
    session.finish();
    open_result_window(st);
}

}  // namespace ksx
