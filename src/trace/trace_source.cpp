// The trace-source interface's shared helpers.
#include "trace/trace_source.h"

#include <algorithm>

#include "core/message.h"

namespace ksx {

uint32_t trace_record_data_word(const trace_record& r, int i) {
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
    r.data_present |= 0xFu << (4 * i);
}

int trace_source_state(trace_source& s, int* argument) {
    int dummy = 0;
    if (!argument) argument = &dummy;
    *argument = -1;
    if (!s.state) return tss_not_readable;
    return s.state(s, argument);
}

int trace_source_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    if (!s.read_record) return trr_no_access;
    return s.read_record(s, n, out, flags);
}

void trace_reset_time_cache(trace_source& s) {
    s.zero_time = s.reference_time = s.first_time = s.last_time = trace_no_time;
}

void trace_source_check_state(trace_source& s) {
    if (trace_source_state(s) != tss_not_readable) return;
    raise_message(s.live ? "#ana_isarmed" : "#ana_notload");
}

void trace_default_range(const trace_source& s, int32_t& first, int32_t& last) {
    if (first == trace_record_unset) first = trace_source_first(s);
    if (last == trace_record_unset) last = trace_source_last(s);
}

void trace_clamp_range(const trace_source& s, int32_t& first, int32_t& last) {
    const int32_t lo = trace_source_first(s), hi = trace_source_last(s);
    if (first > hi || last < lo) {
        first = 0;
        last = -1;
        return;
    }
    first = std::max(first, lo);
    last = std::min(last, hi);
}

}  // namespace ksx
