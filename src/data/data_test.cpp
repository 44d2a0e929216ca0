/*
 * Runs the memory test and the transfer measurement. data_test_command parses ranges and options
 * and hands them to data_test_run, which loops over the passes: toggle mode works block by block
 * with synchronous transfers, while the other modes walk the ranges twice, first writing and then
 * reading. Those walks issue requests, and write_done and read_done receive the results when
 * completions run, recording the first error in the shared test_run, which stops further requests.
 * The requests carry raw pointers into test_run, so a walk drains them before it returns or stops
 * on a user break.
 */
#include "data/data_test.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"

namespace ksx {
namespace {

// One number carries both the kind of option and its argument, and data_test_command tests the
// higher base first. WORD yields 0x202, and 0x202 - 0x200 gives width 2; PRIME yields 0x101, which
// is below to_width, and gives mode 1.
constexpr uint32_t to_mode = 0x100;   // + mode
constexpr uint32_t to_width = 0x200;  // + width
constexpr uint32_t to_repeat = 1, to_read_only = 2, to_write_only = 3, to_no_break = 4;

constexpr command_record test_options[] = {
    cmd_header(),
    cmd_value({"T", "TOGGLE"}, to_mode + test_toggle),
    cmd_value({"P", "PRIME"}, to_mode + test_prime),
    cmd_value("RANDOM", to_mode + test_random),
    cmd_value("PRANDOM", to_mode + test_prandom),
    cmd_value({"R", "REPEAT"}, to_repeat),
    cmd_value({"RO", "READONLY"}, to_read_only),
    cmd_value({"WO", "WRITEONLY"}, to_write_only),
    cmd_value({"NB", "NOBREAK"}, to_no_break),
    cmd_value({"B", "BYTE"}, to_width + 1),
    cmd_value({"W", "WORD"}, to_width + 2),
    cmd_value({"L", "LONG"}, to_width + 4),
    cmd_value({"Q", "QUAD"}, to_width + 8),
    cmd_value({"TB", "TBYTE"}, to_width + 3),
    cmd_value({"TW", "TWORD"}, to_width + 6),
    cmd_end(),
};

// The first error sticks for the rest of the run: completions check for te_none before they record
// or compare, so one failure gives one report.
enum test_error : int { te_none = 0, te_mismatch = 1, te_transfer = 2 };

struct test_run;

// One outstanding read: where, how long, and the bytes it must bring.
struct ring_entry {
    test_run* run = nullptr;
    address_value address{};
    uint32_t length = 0;
    std::vector<uint8_t> expected = std::vector<uint8_t>(test_block_max);
};

struct test_run {
    debugger_state* d = nullptr;
    data_state* st = nullptr;
    test_settings settings;
    int error = te_none;
    // k mod 253 for k < 4,096 + 253; the random modes overwrite the first
    // 4,096 bytes per block.
    std::vector<uint8_t> pattern = std::vector<uint8_t>(test_block_max + test_pattern_period);
    // pattern_walk hands the entries out in turn, so the eleventh block takes the first entry
    // again. The read of an entry must have completed by then, or its expected bytes are replaced
    // under it.
    ring_entry ring[test_ring_size];
    int ring_position = 0;
};

bool random_mode(const test_settings& s) { return s.mode == test_random || s.mode == test_prandom; }

// 1,024 generator words (their low 32 bits) in the target's byte order.
void draw_words(test_run& t, uint8_t* out) {
    const int order = target_byte_order(*t.d);
    // The full 4,096 bytes are drawn however short the block is, so the write walk and the read
    // walk use up the generator at the same rate and a block gets the same words in both.
    for (uint32_t i = 0; i < test_block_max; i += 4)
        store_value(out + i, uint32_t(uint64_t(drand48_next(t.st->random))), 4, order);
}

void run_all_completions(debugger_state& d) {
    // The callbacks run inside this loop, so t.error can change during the call.
    while (link_run_one_completion(d)) {
    }
}

void write_done(link_request& r, uintptr_t user) {
    test_run& t = *reinterpret_cast<test_run*>(user);
    if (link_result(r) != link_result_done && t.error == te_none) {
        t.error = te_transfer;
        emu_set_error_from_reply(*t.d, link_result(r), &r);
        emu_error_report(*t.d);
    }
}

void report_failure(test_run& t, const address_value& block, const uint8_t* expected, const uint8_t* read,
                    uint32_t length, uint32_t index) {
    address_value unit{};
    const std::string text =
        test_failure_text(*t.d, block, expected, read, length, index, t.settings.width, &unit);
    set_tracking_address(*t.d, unit);
    msg_show_info(text.c_str());
}

void read_done(link_request& r, uintptr_t user) {
    ring_entry& e = *reinterpret_cast<ring_entry*>(user);
    test_run& t = *e.run;
    if (link_result(r) != link_result_done) {
        if (t.error == te_none) {
            t.error = te_transfer;
            emu_set_error_from_reply(*t.d, link_result(r), &r);
            emu_error_report(*t.d);
        }
        return;
    }
    uint32_t got = link_param(r, 3);
    // A count of 0 or one beyond the request is taken as the full length, which keeps the compare
    // inside the block's expected bytes.
    if (got == 0 || got > e.length) got = e.length;
    const uint8_t* read = link_data(r);
    // With no_break only the comparison is dropped; a failed transfer has already been recorded
    // above and still ends the test.
    if (t.settings.no_break || t.error != te_none) return;
    for (uint32_t i = 0; i < got; ++i)
        if (read[i] != e.expected[i]) {
            t.error = te_mismatch;
            report_failure(t, e.address, e.expected.data(), read, got, i);
            return;
        }
    // A reply cut short: the rest is read now.
    if (got < e.length) {
        // If a 4,096-byte read at 0x1000 brought 0x400 bytes, this synchronous read takes the
        // other 0xC00 from 0x1400 and compares them from expected[0x400] on. The failure report
        // then uses 0x1400 as its block start, so its index counts from there.
        std::vector<uint8_t> rest(e.length - got);
        address_value a = e.address;
        a.offset += got;
        if (mem_read(*t.d, a, e.length - got, t.settings.width, rest.data()) != link_result_done) {
            t.error = te_transfer;
            emu_error_report(*t.d);
            return;
        }
        for (uint32_t i = 0; i < rest.size(); ++i)
            if (rest[i] != e.expected[got + i]) {
                t.error = te_mismatch;
                report_failure(t, a, e.expected.data() + got, rest.data(), uint32_t(rest.size()), i);
                return;
            }
    }
}

// Blocks of at most 4,096 bytes that hold whole units of the width.
uint32_t block_size(int width) {
    const uint32_t w = width > 1 ? uint32_t(width) : 1;
    // The division drops the remainder: width 3 gives 4096 / 3 * 3 = 4095, width 6 gives 4092, and
    // widths 0 and 1 give the full 4,096.
    return test_block_max / w * w;
}

void progress(uint64_t done, uint64_t total, const std::string& text) {
    progress_show(progress_percent(done, total), text.c_str());
}

// Toggle: invert, check, restore, check; the first difference ends the test.
void toggle_pass(test_run& t, const std::vector<address_span>& ranges, uint64_t total, const std::string& text) {
    debugger_state& d = *t.d;
    const uint32_t bs = block_size(t.settings.width);
    std::vector<uint8_t> first(bs), inverse(bs), back(bs);
    uint64_t done = 0;
    for (const address_span& r : ranges) {
        // The end is inclusive and at has 64 bits, so a range up to 0xFFFFFFFF finishes with at =
        // 0x100000000; a 32-bit counter would wrap to 0 and never pass the end.
        for (uint64_t at = r.start.offset; at <= r.end.offset;) {
            const uint32_t n = uint32_t(std::min<uint64_t>(bs, uint64_t(r.end.offset) + 1 - at));
            address_value a = r.start;
            a.offset = uint32_t(at);
            const int w = t.settings.width;
            range_read_or_raise(d, a, n, w, first.data());
            for (uint32_t i = 0; i < n; ++i) inverse[i] = uint8_t(~first[i]);
            range_write_or_raise(d, a, n, w, inverse.data(), mwm_write);
            range_read_or_raise(d, a, n, w, back.data());
            int64_t diff = -1;
            const uint8_t* want = inverse.data();
            for (uint32_t i = 0; i < n && diff < 0; ++i)
                if (back[i] != inverse[i]) diff = i;
            // The original bytes go back before a difference is reported, because the report is
            // followed by a raise that leaves the loop.
            range_write_or_raise(d, a, n, w, first.data(), mwm_write);
            std::vector<uint8_t> restored(n);
            range_read_or_raise(d, a, n, w, restored.data());
            // The restore is compared only if the inverse came back right. want and back then
            // switch to the restored pair, so the report shows the bytes of the check that found
            // the difference.
            if (diff < 0) {
                for (uint32_t i = 0; i < n && diff < 0; ++i)
                    if (restored[i] != first[i]) diff = i;
                if (diff >= 0) {
                    want = first.data();
                    std::memcpy(back.data(), restored.data(), n);
                }
            }
            done += n;
            progress(done, total, text);
            // Placed after the restore, so a break taken here finds the block already written
            // back.
            stop_on_user_break();
            if (diff >= 0 && !t.settings.no_break) {
                report_failure(t, a, want, back.data(), n, uint32_t(diff));
                raise_message(nullptr);
            }
            at += n;
        }
    }
}

// One walk of the write or the read phase over every range.
void pattern_walk(test_run& t, const std::vector<address_span>& ranges, uint64_t pass, bool writing,
                  uint64_t total, const std::string& text) {
    debugger_state& d = *t.d;
    const uint32_t bs = block_size(t.settings.width);
    const bool randoms = random_mode(t.settings);
    uint64_t done = 0;
    for (const address_span& r : ranges) {
        // The pass number shifts the pattern: a range starts with 0, 1, 2 in pass 0 and with 1, 2,
        // 3 in pass 1. The read walk gets the same pass number as the write walk and so expects
        // the same bytes.
        uint32_t phase = uint32_t(pass % test_pattern_period);
        for (uint64_t at = r.start.offset; at <= r.end.offset;) {
            const uint32_t n = uint32_t(std::min<uint64_t>(bs, uint64_t(r.end.offset) + 1 - at));
            address_value a = r.start;
            a.offset = uint32_t(at);
            if (writing) {
                if (randoms) {
                    draw_words(t, t.pattern.data());
                    // draw_words fills only the first 4,096 bytes of the pattern, so a random
                    // block has to be taken from its front.
                    phase = 0;
                }
                // After an error the loop still counts progress to the end of the ranges but sends
                // nothing more.
                if (!t.settings.read_only && t.error == te_none) {
                    link_request* rq =
                        mem_write_request(d, a, n, t.settings.width, t.pattern.data() + phase, mwm_write, true);
                    link_request_on_complete(d, *rq, write_done, reinterpret_cast<uintptr_t>(&t));
                }
            } else {
                ring_entry& e = t.ring[t.ring_position];
                t.ring_position = (t.ring_position + 1) % test_ring_size;
                // Each entry keeps its own copy of the expected bytes, since the compare runs
                // later, when phase has moved on.
                if (randoms) draw_words(t, e.expected.data());
                else std::memcpy(e.expected.data(), t.pattern.data() + phase, n);
                if (!t.settings.write_only && t.error == te_none) {
                    e.address = a;
                    e.length = n;
                    link_request* rq = mem_read_request(d, a, n, t.settings.width, mrf_pending);
                    link_request_on_complete(d, *rq, read_done, reinterpret_cast<uintptr_t>(&e));
                }
            }
            done += n;
            progress(done, total, text);
            if (check_user_break()) {
                // Outstanding requests point at test_run and its ring, which data_test_run owns,
                // so they have to finish before the raise leaves that function.
                run_all_completions(d);
                print_interrupted();
                raise_message(nullptr);
            }
            // The sequence runs on across blocks: 4,096 bytes move phase on by 4096 mod 253 = 48.
            // As phase is at most 252, phase + n is at most 4,348, within the 4,349 bytes of the
            // pattern.
            phase = (phase + n) % test_pattern_period;
            at += n;
        }
    }
    // Finishes the writes before the read walk starts, and the compares before data_test_run looks
    // at the error.
    run_all_completions(d);
}

}  // namespace

std::string test_failure_text(debugger_state& d, const address_value& block, const uint8_t* expected,
                              const uint8_t* read, uint32_t length, uint32_t index, int width,
                              address_value* unit_address) {
    // Widths 0, 6 and 8 are reported as single bytes.
    const int w = (width >= 2 && width <= 4) ? width : 1;
    // The unit of the width that holds the byte (ranges start on units).
    uint32_t first = uint32_t((uint64_t(block.offset) + index) % uint32_t(w));
    // For a block at 0x1000, index 6 and width 4, the byte is 0x1006 % 4 = 2 into its unit, so the
    // unit starts at index 4, address 0x1004. A unit that would start before the block is cut to
    // index 0.
    first = index >= first ? index - first : 0;
    const int n = int(std::min<uint32_t>(uint32_t(w), length - first));
    const int order = target_byte_order(d);
    address_value a = block;
    a.offset += first;
    if (unit_address) *unit_address = a;
    return "fail " + hex_digits(bytes_value(expected + first, n, order), 2 * n) + "/" +
           hex_digits(bytes_value(read + first, n, order), 2 * n) + " at " + address_text(d, a);
}

void data_test_run(data_state& st, debugger_state& d, const std::vector<address_span>& ranges,
                   const test_settings& settings) {
    auto t = std::make_unique<test_run>();
    t->d = &d;
    t->st = &st;
    t->settings = settings;
    for (ring_entry& e : t->ring) e.run = t.get();
    // NOBREAK turns a repeat count of 1 into an endless run, whether the count was the default or
    // typed.
    if (t->settings.no_break && t->settings.repeat == 1) t->settings.repeat = -1;
    for (uint32_t k = 0; k < t->pattern.size(); ++k) t->pattern[k] = uint8_t(k % test_pattern_period);
    uint64_t total = 0;
    for (const address_span& r : ranges) total += r.length();
    ui_set_busy();
    int64_t repeat = t->settings.repeat;
    uint64_t pass = 0;
    int shown = 0;
    // A count of -1 only moves further from 0, so such a run ends by a raise or a return; a count
    // of 3 gives three passes and 0 gives none.
    while (repeat-- != 0) {
        ++shown;
        const std::string text =
            t->settings.repeat == 1 ? "Testing..." : "Testing...(" + std::to_string(shown) + ")";
        progress(0, total, text);
        if (t->settings.mode == test_toggle) {
            toggle_pass(*t, ranges, total, text);
        } else {
            const uint32_t seed = rand_next();
            // PRANDOM uses seed 1 in every pass, so separate write-only and read-only runs agree
            // on the data; RANDOM takes a new seed for each pass.
            const uint32_t used = t->settings.mode == test_prandom ? 1 : seed;
            rand48_seed(st.random, used);
            pattern_walk(*t, ranges, pass, true, total, text);
            // Seeding again with the same value makes the read walk draw exactly what the write
            // walk drew.
            rand48_seed(st.random, used);
            pattern_walk(*t, ranges, pass, false, total, text);
            // The completion has already reported the transfer error, so this only ends the
            // command.
            if (t->error == te_transfer) raise_message(nullptr);
            if (t->error == te_mismatch) return;
        }
        // A read-only run writes nothing that could follow a shifted pattern, so it expects the
        // pattern of pass 0 every time.
        if (!t->settings.read_only) ++pass;
    }
    if (!t->settings.no_break) msg_show_info("test passed.");
}

void data_test_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const int ranges_at = interp().scan;
    const std::vector<address_span> ranges = read_address_ranges(d);
    test_settings s;
    interp_state& ip = interp();
    // A double slash ends the options instead of starting another one.
    while (scan_char() == '/' && ip.buffer[ip.scan + 1] != '/') {
        ++ip.scan;
        skip_blanks();
        args_need_keyword(test_options);
        const uint32_t v = cmd_last_match()->value;
        if (v >= to_width) s.width = int(v - to_width);
        else if (v >= to_mode) s.mode = int(v - to_mode);
        else if (v == to_read_only) s.read_only = true;
        else if (v == to_write_only) s.write_only = true;
        else if (v == to_no_break) s.no_break = true;
        else if (v == to_repeat) {
            // REPEAT without a count is endless; a count is looked for only when neither another
            // option nor the end of the line follows.
            s.repeat = -1;
            if (scan_char() != '/' && scan_char() != 0) {
                const uint32_t type = args_value_typed(tm_int | tm_empty, "<repeat> ");
                if (type != tm_empty) s.repeat = par_result().value.i;
            }
        }
    }
    // Whole units of the width: start and end + 1 multiples of it.
    if (s.width > 1) {
        // With LONG, 0x1000 to 0x1FFF passes, as 0x1000 and 0x2000 are multiples of 4, while an
        // end of 0x1FFE is rejected. The sum is 64 bits wide so that an end of 0xFFFFFFFF does not
        // wrap to 0.
        for (const address_span& r : ranges)
            if (r.start.offset % uint32_t(s.width) || (uint64_t(r.end.offset) + 1) % uint32_t(s.width)) {
                // Moves the scan position back to the ranges, so the error refers to them and not
                // to the options.
                ip.scan = ranges_at;
                raise_cmd_error("##cbf_serror");
            }
    }
    // A preview parses and checks the whole line but leaves the memory alone.
    if (args_end() == exec_preview || ranges.empty()) return;
    // Set before the run, so it also holds when the test ends by a raise.
    d.memory.written = true;
    data_test_run(st, d, ranges, s);
}

// --- PERFTEST -----------------------------------------------------------------------------

std::string data_perftest_run(debugger_state& d, const address_value& a) {
    std::vector<uint8_t> buffer(test_block_max);
    for (uint32_t k = 0; k < test_block_max; ++k) buffer[k] = uint8_t(k % test_pattern_period);
    uint8_t byte = 0;
    // Packets: one-byte reads for a second.
    uint32_t started = d.services.ticks_ms();
    uint64_t packets = 0;
    // The loop lasts about one second, so the plain count serves as the rate.
    while (d.services.ticks_ms() - started < 1000) {
        range_read_or_raise(d, a, 1, 0, &byte);
        ++packets;
    }
    // Upload: 4,096-byte reads of width 4.
    started = d.services.ticks_ms();
    uint64_t uploads = 0;
    uint32_t elapsed = 0;
    while ((elapsed = d.services.ticks_ms() - started) < 1000) {
        range_read_or_raise(d, a, test_block_max, 4, buffer.data());
        ++uploads;
    }
    // 4,096 bytes times 1,000 ms per second: 250 reads in 1,000 ms give 250 * 4096000 / 1000 =
    // 1,024,000 bytes per second.
    const uint64_t upload_rate = uploads * 4096000ull / (elapsed ? elapsed : 1);
    // Download: asynchronous 4,096-byte writes until their completions ran.
    struct writes {
        debugger_state* d;
        bool failed = false;
    } w{&d};
    auto done = [](link_request& r, uintptr_t user) {
        auto& ws = *reinterpret_cast<writes*>(user);
        if (link_result(r) != link_result_done && !ws.failed) {
            ws.failed = true;
            emu_set_error_from_reply(*ws.d, link_result(r), &r);
        }
    };
    started = d.services.ticks_ms();
    uint64_t downloads = 0;
    while (d.services.ticks_ms() - started < 1000 && !w.failed) {
        // The buffer holds what the upload loop read last from this address, so the writes put the
        // same bytes back.
        link_request* r = mem_write_request(d, a, test_block_max, 0, buffer.data(), mwm_write, true);
        link_request_on_complete(d, *r, done, reinterpret_cast<uintptr_t>(&w));
        ++downloads;
    }
    run_all_completions(d);
    // Taken after the completions ran, so the time includes the writes still queued when the
    // second was over. They also use w, which lives in this frame.
    elapsed = d.services.ticks_ms() - started;
    if (w.failed) raise_transfer_error(d);
    const uint64_t download_rate = downloads * 4096000ull / (elapsed ? elapsed : 1);
    return std::to_string(packets) + " packets/sec, " + std::to_string(upload_rate) + " bytes/sec upload, " +
           std::to_string(download_rate) + " bytes/sec download.";
}

void data_perftest_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    address_value a{};
    const bool given = read_optional_address(d, a);
    if (args_end() == exec_preview || !given) return;
    const std::string line = data_perftest_run(d, a);
    msg_show_info(line.c_str());
}

}  // namespace ksx
