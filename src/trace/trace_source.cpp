// The trace-source interface's shared helpers.
#include "trace/trace_source.h"

#include <algorithm>

#include "core/message.h"

namespace ksx {

uint32_t trace_record_data_word(const trace_record& r, int i) {
    // An index outside 0-7 gives 0. data_present isn't consulted, so a zero result can't tell an
    // absent word from a stored zero.
    if (i < 0 || i >= trace_record_data_bytes / 4) return 0;
    const uint8_t* p = r.data + 4 * i;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void trace_record_set_data_word(trace_record& r, int i, uint32_t v) {
    if (i < 0 || i >= trace_record_data_bytes / 4) return;
    uint8_t* p = r.data + 4 * i;
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
    // Marks the word's four bytes as present: word 2 covers data bytes 8-11 and sets bits 8-11.
    r.data_present |= 0xFu << (4 * i);
}

int trace_source_state(trace_source& s, int* argument) {
    int dummy = 0;
    // Callers may pass null; the callback still gets a writable argument, preset to -1 for sources
    // without a callback.
    if (!argument) argument = &dummy;
    *argument = -1;
    if (!s.state) return tss_not_readable;
    return s.state(s, argument);
}

int trace_source_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    if (!s.read_record) return trr_no_access;
    const int status = s.read_record(s, n, out, flags);
    out.time = trace_time_bounded(out.time);
    return status;
}

namespace {
// Sources whose zero time comes from their hardware, not from record 0.
bool keeps_zero_time(const trace_source& s) { return s.kind == tsk_kordian || s.kind == tsk_probe; }
}  // namespace

void trace_reset_time_cache(trace_source& s) {
    s.reference_time = s.first_time = s.last_time = trace_no_time;
    if (!keeps_zero_time(s)) s.zero_time = trace_no_time;
}

void trace_reference_time(trace_source& s) {
    // A valid first time marks the cache as filled, so new records need trace_reset_time_cache
    // before this reads them.
    if (trace_time_valid(s.first_time)) return;
    if (s.kind == tsk_analyzer && !s.time_stamps) return;
    const int32_t first = trace_source_first(s), last = trace_source_last(s);
    const auto time_of = [&](int32_t n) {
        trace_record r;
        return trace_source_read(s, n, r, trf_time_only) == trr_ok ? r.time : trace_no_time;
    };
    if (last >= first) {
        s.first_time = time_of(first);
        const int32_t trigger = trace_source_reference(s);
        // A trigger outside the recorded range leaves the reference time unknown.
        if (s.reference && trigger >= first && trigger <= last) s.reference_time = time_of(trigger);
        s.last_time = time_of(last);
    }
    if (keeps_zero_time(s)) return;
    // Records -100..50 take record 0's time and 5..20 take record 5's. Records -100..-1 end just
    // before the trigger, so they take record -1's time.
    if (first <= 0 && 0 <= last)
        s.zero_time = time_of(0);
    else if (last != -1)
        s.zero_time = s.first_time;
    else
        s.zero_time = s.last_time;
}

void trace_source_check_state(trace_source& s) {
    if (trace_source_state(s) != tss_not_readable) return;
    raise_message(s.live ? "#ana_isarmed" : "#ana_notload");
}

void trace_default_range(const trace_source& s, int32_t& first, int32_t& last) {
    // Must run before trace_clamp_range: the marker is a large negative number, so an unset last
    // would look like a range before the records and come out empty.
    if (first == trace_record_unset) first = trace_source_first(s);
    if (last == trace_record_unset) last = trace_source_last(s);
}

void trace_clamp_range(const trace_source& s, int32_t& first, int32_t& last) {
    const int32_t lo = trace_source_first(s), hi = trace_source_last(s);
    // With records -100..50, a request for 60..80 becomes 0..-1, which a loop from first to last
    // skips, while -200..10 becomes -100..10.
    if (first > hi || last < lo) {
        first = 0;
        last = -1;
        return;
    }
    first = std::max(first, lo);
    last = std::min(last, hi);
}

}  // namespace ksx
