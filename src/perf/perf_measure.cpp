/*
 * Turns samples or hardware counts from a running target into hits, times and ratios for the
 * entries of the PERF table. perf_measure_step drives it: before the gate deadline a call runs at
 * most one sampler slice, which raises gate_counts; at the deadline the counts become gate_time
 * and gate_hits and are cleared. Accumulation then runs ahead of averages and ratios, since both
 * read the totals it writes. With a counter unit there are no slices: perf_hw_counters_load sends
 * the ranges in lookup_order, and the counts are read back by the same positions. Entry 0 collects
 * the samples that fail or match no entry.
 */
#include "perf/perf_measure.h"

#include <algorithm>

#include "core/mainloop.h"
#include "core/timing.h"
#include "debug/debugger_state.h"
#include "debug/link_request.h"
#include "debug/link_requests.h"
#include "debug/run_control.h"
#include "debug/target_state.h"

namespace ksx {

namespace {

// The counter unit's request and its sub-codes.
constexpr uint8_t counter_request_code = 85;
enum counter_sub : uint8_t { cs_begin = 0, cs_end = 1, cs_ranges = 2, cs_read = 3 };
constexpr size_t counter_sub_at = 9, counter_flag_at = 10, counter_first_at = 16, counter_count_at = 20;
constexpr size_t counter_payload_at = 144;
// A range takes 8 bytes of payload, so a full block of 1024 ranges fills 8192 bytes after the
// header.
constexpr uint32_t ranges_per_block = 1024, counters_per_block = 2048;

// Without a debugger the target counts as stopped, which ends the sampling loops at once.
bool target_running(const perf_state& p) { return p.debugger && p.debugger->target.run_state != run_stopped; }
uint32_t hw_flags(const perf_state& p) { return p.services.backend_flags(p.services.context); }

// The run-time counter: host µs during which the target was seen running.
void runtime_update(perf_state& p) {
    perf_clock& c = p.clock;
    const uint32_t now = time_us();
    // The time since the last look is credited by the state seen at that look, so a target that
    // started in between adds nothing yet. The unsigned difference stays right when the 32-bit
    // clock wraps between two looks.
    if (c.runtime_running) c.runtime_us += uint32_t(now - c.runtime_seen_us);
    c.runtime_seen_us = now;
    c.runtime_running = target_running(p);
}

// Polls the target state. The sampler's next look is due at `next` (µs)
// and its slice ends at `slice_end` (ms): a simulated target, which runs
// only inside the polls, runs no further than the sooner of the two, so
// that the samples keep the sampler's rate however long the simulator's
// own poll period is.
void poll_target(perf_state& p, uint32_t next, uint32_t slice_end) {
    if (p.debugger) {
        const int32_t ahead_us = int32_t(next - time_us());
        // Rounds up to whole milliseconds, so a sample due in 1500 µs allows 2 ms and one due in 1
        // µs still allows 1 ms. A due time already past allows 0.
        uint32_t ms = ahead_us > 0 ? (uint32_t(ahead_us) + 999) / 1000 : 0;
        const int32_t left_ms = int32_t(slice_end - ticks_ms());
        // A slice end already past must be raised to 0 before the cast, or it would turn into a
        // huge limit and `ms` would win.
        ms = std::min(ms, uint32_t(std::max(left_ms, 0)));
        emu_poll_state_within(*p.debugger, ms);
    }
    runtime_update(p);
}

// The failed sample stays in the gate's sum through entry 0, so it takes its share of the gate
// time instead of inflating the other entries.
void count_failed(perf_state& p) {
    if (p.table.count > 0) ++p.table.gate_counts[0];
}

// Samples the running target once: a program counter in the code modes, a
// value in the data modes. 1 with a sample, 0 without.
int sample_once(perf_state& p, int option, uint32_t* value, uint32_t* value_class) {
    if (!p.debugger) return 0;
    const perf_settings& s = p.settings;
    *value_class = 0;
    // The data modes read sample_address and leave the class at 0; the code modes fetch the
    // program counter with its class. A sample size of 0 leaves nothing to read and gives no
    // sample.
    if (perf_data_mode(s.mode)) {
        if (s.sample_size == 0) return 0;
        return emu_sample_running_target(*p.debugger, nullptr, nullptr, option, 0, value, s.sample_address,
                                         s.sample_class, int(s.sample_size)) == 1;
    }
    return emu_sample_running_target(*p.debugger, value, value_class, option, 0, nullptr, 0, 0, 0) == 1;
}

void busy_wait_until(perf_state& p, uint32_t next, uint32_t slice_end, bool poll) {
    // The signed difference works across the clock's wrap: with `next` at 5 and the clock at
    // 0xFFFFFFFB it is -10, so the wait goes on. Callers with a simulated target poll here, since
    // that target gets no further while the host merely waits.
    while (int32_t(time_us() - next) < 0) {
        if (poll) poll_target(p, next, slice_end);
        if (!target_running(p)) return;
    }
}

// A slice samples while the target runs, up to its end; input that waits
// for the main loop (a typed line) ends it sooner, and the next pass's
// slice samples on.
bool slice_goes_on(perf_state& p, uint32_t slice_end) {
    return int32_t(ticks_ms() - slice_end) < 0 && target_running(p) && !main_loop_input_waiting();
}

// The slice of the adaptive samplers (SNOOP, and the trace-based ones).
void adaptive_slice(perf_state& p, int kind) {
    const bool simulator = (hw_flags(p) & pbf_simulator) != 0;
    const uint32_t slice_end = ticks_ms() + 100;
    uint32_t next = time_us();
    uint64_t busy = 0;
    uint32_t taken = 0;
    poll_target(p, next, slice_end);
    while (slice_goes_on(p, slice_end)) {
        if (kind == pme_trace) {
            if (simulator) poll_target(p, next, slice_end);
            // The pause puts trace samples about 1 ms apart at the least, however short
            // sample_interval has become.
            delay_us(1000);
        }
        if (simulator) poll_target(p, next, slice_end);
        // For a simulated SNOOP target the single poll above, bounded by `next`, stands in for the
        // wait.
        if (!simulator || kind != pme_snoop) busy_wait_until(p, next, slice_end, simulator);
        if (!target_running(p)) break;
        const uint32_t c = time_us();
        const int32_t r = int32_t(drand48_next(p.clock.random));
        // The random part keeps samples from falling into step with a periodic loop in the target.
        // An interval of 1000 µs gives a quarter of 250, so the shift stays below 250 µs. The
        // floor of 1 avoids a remainder by zero for intervals under 4.
        const int32_t quarter = int32_t(std::max<uint32_t>(p.clock.sample_interval / 4, 1));
        next = c + p.clock.sample_interval + uint32_t(r % quarter);
        uint32_t value = 0, value_class = 0;
        bool ok = false;
        // A kind and mode that match no branch, such as BUSSNOOP in a data mode, leave `ok` false
        // and count as failed.
        if (kind == pme_snoop) {
            ok = sample_once(p, 1, &value, &value_class);
        } else if (!perf_data_mode(p.settings.mode)) {
            // The trace back ends: the newest fetch on the bus (BUSSNOOP) or
            // an executed instruction at the end of the recording (TRACE).
            ok = p.services.trace_program_counter(p.services.context, kind == pme_trace ? 1 : 0, p.settings.diag,
                                                  &value);
            value_class = 0;
        } else if (kind == pme_trace && p.settings.sample_size != 0) {
            // The data modes: the value of the latest recorded access to
            // the sampled location.
            uint64_t v = 0;
            ok = p.services.trace_data_value(p.services.context, p.settings.sample_address, p.settings.sample_size,
                                             &v);
            value = uint32_t(v);
        }
        // Failed samples enter neither `busy` nor `taken`, so they do not affect the next
        // interval.
        if (!ok) {
            if (kind == pme_trace) ++p.clock.fail_count;
            count_failed(p);
            continue;
        }
        busy += uint32_t(time_us() - c);
        ++taken;
        perf_attribute_sample(p, value, value_class);
    }
    // Both ways out of the loop, the condition and the break, pass here, so each trace slice ends
    // with a release.
    if (kind == pme_trace) p.services.trace_release(p.services.context);
    // The next slice's interval is twice the mean cost of a sample, so sampling takes roughly half
    // the time: 20 samples costing 3000 µs in all give 2 * 3000 / 20 = 300 µs. Fewer than two
    // samples say too little, and the default returns.
    if (taken >= 2)
        p.clock.sample_interval = std::max<uint32_t>(uint32_t(2 * busy / taken), 10);
    else
        p.clock.sample_interval = perf_default_interval_us;
}

void stopandgo_slice(perf_state& p) {
    const bool simulator = (hw_flags(p) & pbf_simulator) != 0;
    const uint32_t slice_end = ticks_ms() + 100;
    uint32_t next = time_us();
    poll_target(p, next, slice_end);
    while (slice_goes_on(p, slice_end)) {
        if (!simulator) busy_wait_until(p, next, slice_end, false);
        const uint32_t r = uint32_t(drand48_next(p.clock.random));
        // Taken before the poll and the sample, so the time these need counts towards the period
        // instead of lengthening it.
        const uint32_t now = time_us();
        poll_target(p, next, slice_end);
        if (!target_running(p)) break;
        // The period runs from 9488 to 10511 µs, about 10 ms on average, and does not adapt to the
        // cost of a sample as it does in adaptive_slice.
        next = now + 9'488 + (r & 0x3FF);
        uint32_t value = 0, value_class = 0;
        if (!sample_once(p, 0, &value, &value_class)) {
            if (perf_data_mode(p.settings.mode) || p.table.count > 0) count_failed(p);
            continue;
        }
        perf_attribute_sample(p, value, value_class);
    }
}

// SNOOP in mode LEVEL: about every millisecond the level the trigger
// unit stands in, counted in the entry of that number.
void level_slice(perf_state& p) {
    const bool simulator = (hw_flags(p) & pbf_simulator) != 0;
    perf_table& t = p.table;
    const uint32_t slice_end = ticks_ms() + 100;
    uint32_t next = time_us();
    poll_target(p, next, slice_end);
    while (slice_goes_on(p, slice_end)) {
        busy_wait_until(p, next, slice_end, simulator);
        if (!target_running(p)) break;
        const uint32_t r = uint32_t(drand48_next(p.clock.random));
        // Gives 872 to 1127 µs, about 1 ms on average, with the random part against lockstep with
        // the target.
        next = time_us() + 872 + (r & 0xFF);
        // The emulator's counter unit reports the level with its counters.
        if (hw_flags(p) & pbf_counters) p.services.read_statistic_counters(p.services.context);
        const int level = p.services.trace_current_level(p.services.context);
        // The level is used directly as an index, so level 2 raises gate_counts[2]. A negative
        // level or one not below the entry count goes to entry 0.
        if (level >= 0 && uint32_t(level) < t.count)
            ++t.gate_counts[size_t(level)];
        else
            count_failed(p);
    }
}

uint64_t gate_count_sum(const perf_table& t) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < t.count; ++i) sum += t.gate_counts[i];
    return sum;
}

// Spreads the time the target ran, not the wall time, over the samples, because stopping the
// target for each sample makes the two differ.
void stopandgo_gate_end(perf_state& p) {
    perf_clock& c = p.clock;
    // Brings runtime_us up to the present first; otherwise the time since the last poll would slip
    // into the next gate.
    runtime_update(p);
    const uint32_t now = time_us();
    const int64_t run_us = int64_t(c.runtime_us - c.runtime_reference);
    // Wall time counts only for gates in which the target ran, so a long halt does not pull down
    // the figure of perf_runtime_share.
    const uint64_t wall_us = run_us != 0 ? uint32_t(now - c.wall_reference) : 0;
    c.runtime_reference = c.runtime_us;
    c.wall_reference = now;
    c.run_total += uint64_t(std::max<int64_t>(run_us, 0));
    c.wall_total += wall_us;
    perf_gate_end_counts(p, uint64_t(std::max<int64_t>(run_us, 0)));
}

void read_hw_counters(perf_state& p, uint64_t elapsed_us) {
    perf_table& t = p.table;
    if (!p.debugger) return;
    debugger_state& d = *p.debugger;
    std::vector<uint32_t> counters;
    // Reads in blocks: 5000 counters go as 2048, 2048 and 904, and the flag byte is 1 only for the
    // block that reaches the end.
    for (uint32_t first = 0; first < t.lookup_count; first += counters_per_block) {
        const uint32_t n = std::min(counters_per_block, t.lookup_count - first);
        link_request& r = link_request_new(d, counter_request_code);
        link_set_byte(r, counter_sub_at, cs_read);
        link_set_byte(r, counter_flag_at, first + n >= t.lookup_count ? 1 : 0);
        link_set_u32(r, counter_first_at, first);
        link_set_u32(r, counter_count_at, n);
        const uint8_t result = link_request_send(d, r, request_length(24, 24 + 4 * 2 * counters_per_block), 24);
        if (result == link_result_done) {
            // The reported length is limited to the room in the request buffer, so the word reads
            // below stay inside it; a partial last word is dropped.
            const uint32_t bytes = std::min<uint32_t>(link_u16(r, link_field::reply_data_length),
                                                      uint32_t(sizeof r.bytes - counter_payload_at));
            std::vector<uint32_t> words(bytes / 4);
            for (size_t k = 0; k < words.size(); ++k) words[k] = link_u32(r, counter_payload_at + 4 * k);
            const std::vector<uint32_t> block = perf_counter_block_unpack(words.data(), words.size());
            counters.insert(counters.end(), block.begin(), block.end());
        }
        link_set_request_code(r, 0);
        // Pads a failed or short block with zeros and cuts an overlong one. Every block thus ends
        // at its own position, and a failed first block cannot shift the counters of the second.
        counters.resize(first + n, 0);
    }
    uint64_t sum = 0;
    for (uint32_t k = 0; k < t.lookup_count; ++k) {
        // Counter k belongs to the k-th range sent by perf_hw_counters_load, so lookup_order must
        // not change between loading and reading.
        t.gate_counts[t.lookup_order[k]] = counters[k];
        sum += counters[k];
    }
    // Microseconds per count as a fixed-point number with 32 fraction bits. With 1,000,000 µs and
    // 4,000,000 counts it is 0.25 * 2^32, and an entry with 400 counts gets 100 µs. Counts usually
    // outnumber the microseconds, and a plain division would then give 0.
    const uint64_t factor = sum ? (elapsed_us << 32) / sum : 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        perf_entry& e = t.entries[i];
        e.gate_time = uint32_t((uint64_t(t.gate_counts[i]) * factor) >> 32);
        e.gate_hits = t.gate_counts[i];
        t.gate_counts[i] = 0;
    }
}

}  // namespace

// Each group starts with a control word. If it is not negative, its value plus one literal words
// follow. If bit 31 is set, the low 15 bits plus one give the literals, and bits 16 to 30 plus one
// say how often the last literal is repeated. So 0x80020001, 5, 7 unpacks to 5, 7 and three more
// 7s.
std::vector<uint32_t> perf_counter_block_unpack(const uint32_t* words, size_t n) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < n) {
        const int32_t d = int32_t(words[i++]);
        const size_t literal = d >= 0 ? size_t(d) + 1 : size_t(d & 0x7FFF) + 1;
        // A block cut short yields the literals that are left; a control word at the very end
        // yields nothing, as there is no literal of its own to repeat.
        const size_t take = std::min(literal, n - i);
        out.insert(out.end(), words + i, words + i + take);
        i += take;
        if (d < 0 && take > 0) out.insert(out.end(), size_t(((uint32_t(d) >> 16) & 0x7FFF) + 1), out.back());
    }
    return out;
}

void perf_attribute_sample(perf_state& p, uint32_t value, uint32_t value_class) {
    perf_table& t = p.table;
    if (!p.has_table) return;
    if (perf_data_mode(p.settings.mode)) {
        int32_t i = perf_entry_lookup(p, value, 0, false);
        // A value seen for the first time gets an entry of its own, and the second lookup fetches
        // its index. In pm_task unknown values are not added and count as failed.
        if (i < 0 && p.settings.mode != pm_task && perf_value_entry_add(p, value)) i = perf_entry_lookup(p, value, 0, false);
        if (i >= 0)
            ++t.gate_counts[size_t(i)];
        else
            count_failed(p);
        return;
    }
    const bool spaces = p.settings.mmuspaces != 0;
    // The class matters to the lookup only when mmuspaces is set.
    const int32_t i = perf_entry_lookup(p, value, value_class, spaces);
    if (i >= 0)
        ++t.gate_counts[size_t(i)];
    else
        count_failed(p);
}

void perf_gate_end_counts(perf_state& p, uint64_t elapsed_us) {
    perf_table& t = p.table;
    const uint64_t sum = gate_count_sum(t);
    // Whole microseconds per sample: 1,000,000 µs over 300 samples give 3333, and an entry with 30
    // of them gets 99,990. The remainder is dropped, so the gate times never add up to more than
    // the gate. Without samples all times are 0.
    const uint64_t per_sample = sum ? elapsed_us / sum : 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        perf_entry& e = t.entries[i];
        e.gate_time = uint32_t(std::min<uint64_t>(per_sample * t.gate_counts[i], 0xFFFFFFFFu));
        e.gate_hits = t.gate_counts[i];
        t.gate_counts[i] = 0;
    }
}

void perf_gate_accumulate(perf_state& p) {
    perf_table& t = p.table;
    t.gate_time_sum = 0;
    t.gate_hits_sum = 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        perf_entry& e = t.entries[i];
        t.gate_time_sum += e.gate_time;
        e.hits += e.gate_hits;
        e.time_acc += uint64_t(e.gate_time) * perf_ticks_per_us;
    }
    // Needs a loop of its own, because watchtime takes the finished gate_time_sum of all entries.
    for (uint32_t i = 0; i < t.count; ++i) {
        perf_entry& e = t.entries[i];
        // An entry added during the gate was watched for only part of it, so its first gate is
        // thrown away and measuring starts with the next one.
        if (e.state == pes_new) {
            e.time_acc = 0;
            e.hits = 0;
            e.watchtime = 0;
            e.gate_time = e.gate_hits = 0;
            e.gate_average = 0;
            e.state = pes_measuring;
        } else if (e.state == pes_measuring) {
            t.gate_hits_sum += e.gate_hits;
            e.watchtime += uint64_t(t.gate_time_sum) * perf_ticks_per_us;
        }
    }
    t.total_hits += t.gate_hits_sum;
    t.total_time += uint64_t(t.gate_time_sum) * perf_ticks_per_us;
    // The hardware method keeps the accumulated times as they are. The sampling methods estimate
    // time from the share of hits, which also needs total_hits to be nonzero as the divisor.
    const bool plain = p.settings.method == pme_hardware || t.total_hits == 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        perf_entry& e = t.entries[i];
        if (plain) {
            e.time = e.time_acc;
            continue;
        }
        if (e.hits == 0 || e.watchtime == 0) {
            e.time = 0;
            continue;
        }
        // hits × watchtime / total_hits without overflow: shift watchtime
        // down until the product fits.
        int shift = 0;
        uint64_t w = e.watchtime;
        while (shift < 15 && w != 0 && e.hits > UINT64_MAX / w) w = e.watchtime >> ++shift;
        // An entry with 30 of 100 hits and a watchtime of 2,000,000 gets 600,000. After a shift
        // the result is moved back up and its lost low bits are filled with ones; with no shift
        // that term is 0.
        e.time = ((e.hits * w) / t.total_hits << shift) + ((uint64_t(1) << shift) - 1);
    }
}

void perf_averages_compute(perf_state& p) {
    perf_table& t = p.table;
    for (uint32_t i = 0; i < t.count; ++i) {
        perf_entry& e = t.entries[i];
        // With no hit or one hit the time itself is the average, which also avoids a division by
        // zero.
        e.gate_average = e.gate_hits < 2 ? e.gate_time : e.gate_time / e.gate_hits;
        e.average = e.hits < 2 ? e.time : e.time / e.hits;
    }
}

void perf_ratios_compute(perf_state& p) {
    perf_table& t = p.table;
    for (uint32_t i = 0; i < t.count; ++i) {
        perf_entry& e = t.entries[i];
        // The share of the last gate alone, while `ratio` below covers the whole time the entry
        // was watched.
        e.dratio = t.gate_time_sum ? uint32_t(uint64_t(e.gate_time) * perf_percent_full / t.gate_time_sum) : 0;
        if (e.watchtime == 0) {
            e.ratio = 0;
        } else if ((e.time >> 32) < 8192) {
            // Below 2^45 the time can be multiplied by the full scale of 100000 and still fit in
            // 64 bits. Half the divisor is added to round to nearest.
            e.ratio = uint32_t((e.time * perf_percent_full + e.watchtime / 2) / e.watchtime);
        } else {
            // Larger times divide first: `s` is the time worth one step of the ratio. A watchtime
            // of 10^14 gives 10^9, and a time of 5 * 10^13 then yields 50000, or 50 percent.
            const uint64_t s = (e.watchtime + 50'000) / perf_percent_full;
            e.ratio = s ? uint32_t((e.time + s / 2) / s) : 0;
        }
    }
}

void perf_clock_reset(perf_state& p) {
    perf_clock& c = p.clock;
    c.last_gate_end = ticks_ms();
    // Must come before the reference is taken, so that run time from before the reset is not
    // charged to the first gate.
    runtime_update(p);
    c.runtime_reference = c.runtime_us;
    c.wall_reference = time_us();
    c.run_total = c.wall_total = 0;
    c.fail_count = 0;
}

int perf_measure_step(perf_state& p) {
    if (!p.has_table) return 0;
    perf_table& t = p.table;
    const uint32_t now = ticks_ms();
    // A gate ends when its deadline has come (the first step after a reset
    // ends one at once), however little time has passed since the last:
    // on a fast host that may be none.
    const bool gate_end = t.gate_deadline == 0 || int32_t(now - t.gate_deadline) >= 0;
    const uint32_t elapsed_ms = gate_end ? now - p.clock.last_gate_end : 0;
    if (gate_end) {
        t.gate_deadline = now + p.settings.gate_ms;
        // A deadline of 0 means that none is set, so one that wraps to exactly 0 is moved to 1.
        if (t.gate_deadline == 0) t.gate_deadline = 1;
    }
    const uint8_t method = p.settings.method;
    const bool counters = method == pme_bussnoop && (hw_flags(p) & pbf_counters);
    if (!gate_end) {
        // The counter unit counts by itself, so there is nothing to do until the gate ends.
        if (counters) return 0;
        switch (method) {
        case pme_stopandgo: stopandgo_slice(p); break;
        case pme_trace: adaptive_slice(p, pme_trace); break;
        case pme_bussnoop: adaptive_slice(p, pme_bussnoop); break;
        case pme_snoop:
            if (p.settings.mode == pm_level)
                level_slice(p);
            else
                adaptive_slice(p, pme_snoop);
            break;
        default: break;
        }
        // The next slice follows at the next redraw: a simulated target
        // runs no longer than a tick in the state poll of the pass before
        // it, so that the time goes to the slices' samples.
        if (p.debugger && target_running(p)) p.debugger->run.look_within(*p.debugger, 0);
        return 0;
    }
    if (counters)
        read_hw_counters(p, uint64_t(elapsed_ms) * 1000);
    else if (method == pme_stopandgo)
        stopandgo_gate_end(p);
    else
        perf_gate_end_counts(p, uint64_t(elapsed_ms) * 1000);
    // Uses the time from the start of the step, so the time spent reading counters falls into the
    // next gate and is not lost.
    p.clock.last_gate_end = now;
    perf_gate_accumulate(p);
    perf_averages_compute(p);
    perf_ratios_compute(p);
    return 1;
}

void perf_hw_counters_load(perf_state& p) {
    if (!p.debugger) return;
    debugger_state& d = *p.debugger;
    perf_table& t = p.table;
    auto simple = [&](uint8_t sub, uint8_t flag) {
        link_request& r = link_request_new(d, counter_request_code);
        link_set_byte(r, counter_sub_at, sub);
        link_set_byte(r, counter_flag_at, flag);
        link_request_send(d, r, request_length(16, 16), 16);
        link_set_request_code(r, 0);
    };
    // The ranges are sent between a begin with flag 1 and an end; perf_hw_counters_stop sends the
    // same begin code with flag 0.
    simple(cs_begin, 1);
    for (uint32_t first = 0; first < t.lookup_count; first += ranges_per_block) {
        const uint32_t n = std::min(ranges_per_block, t.lookup_count - first);
        link_request& r = link_request_new(d, counter_request_code);
        link_set_byte(r, counter_sub_at, cs_ranges);
        link_set_byte(r, counter_flag_at, first + n >= t.lookup_count ? 1 : 0);
        link_set_u32(r, counter_first_at, first);
        link_set_u32(r, counter_count_at, n);
        for (uint32_t k = 0; k < n; ++k) {
            const perf_entry& e = t.entries[t.lookup_order[first + k]];
            // Each range is two words, start then end, so range 2 of a block lies at offsets 160
            // and 164.
            link_set_u32(r, counter_payload_at + 8 * k, e.eff_start);
            link_set_u32(r, counter_payload_at + 8 * k + 4, e.eff_end);
        }
        link_request_send(d, r, request_length(uint32_t(counter_payload_at + 8 * n), 24), 24);
        link_set_request_code(r, 0);
    }
    simple(cs_end, 0);
}

void perf_hw_counters_stop(perf_state& p) {
    if (!p.debugger || !(hw_flags(p) & pbf_counters)) return;
    link_request& r = link_request_new(*p.debugger, counter_request_code);
    link_set_byte(r, counter_sub_at, cs_begin);
    link_set_byte(r, counter_flag_at, 0);
    link_request_send(*p.debugger, r, request_length(16, 16), 16);
    link_set_request_code(r, 0);
}

int32_t perf_runtime_share(const perf_state& p) {
    if (p.settings.method != pme_stopandgo || !p.clock.run_total || !p.clock.wall_total) return -1;
    // 800,000 µs run in 1,000,000 µs of wall time give 80000, or 80 percent. The two sums come
    // from separate clock reads, so the result is capped at the full scale.
    return int32_t(std::min<uint64_t>(p.clock.run_total * perf_percent_full / p.clock.wall_total, perf_percent_full));
}

int32_t perf_coverage(const perf_state& p) {
    if (!p.has_table || !perf_code_mode(p.settings.mode) || !p.clock.run_total || p.table.count == 0) return -1;
    // What entry 0 did not take of the last gate: a share of 12000 there gives a coverage of
    // 88000. The cap keeps the unsigned subtraction from wrapping.
    return int32_t(perf_percent_full - std::min(p.table.entries[0].dratio, perf_percent_full));
}

int32_t perf_scan_progress(const perf_state& p) {
    const perf_table& t = p.table;
    if (!p.has_table || t.candidates == 0) return -1;
    // Progress counts from first_candidate: position 60 with first 10 and 200 candidates gives
    // 25000. The product is formed in 64 bits, as it can exceed 32.
    return int32_t(uint64_t(t.scan_position - t.first_candidate) * perf_percent_full / t.candidates);
}

}  // namespace ksx
