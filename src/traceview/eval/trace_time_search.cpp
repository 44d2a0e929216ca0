// Finding the record of a source at a point in time (see trace_time_search.h).
#include "traceview/eval/trace_time_search.h"

namespace ksx {

int trace_find_record_by_time(trace_source& s, int64_t time, int32_t* out, uint32_t read_flags) {
    const int32_t first = trace_source_first(s);
    const int32_t last = trace_source_last(s);
    // The record count in 64 bits: first and last may lie far apart.
    int64_t n = int64_t(last) - int64_t(first) + 1;
    if (n <= 0) {
        *out = int32_t(int64_t(last) + 1);
        return 0;
    }
    const uint32_t flags = (read_flags & ~uint32_t(trf_field_mask)) | trf_time_only;
    trace_record r;
    int64_t lo = first;
    while (n > 1) {
        const int64_t half = n >> 1;
        const int64_t probe = lo + half;
        if (const int st = trace_source_read(s, int32_t(probe), r, flags)) return st;
        if (r.time <= time) {
            lo = probe;
            n -= half;
        } else {
            n = half;
        }
    }
    // The boundary step compares with the numbers as the source holds them
    // now (a read may have renumbered a live source).
    int64_t result = lo;
    if (lo == trace_source_first(s)) {
        if (const int st = trace_source_read(s, int32_t(lo), r, flags)) return st;
        if (time < r.time) result = lo - 1;
    } else if (lo == trace_source_last(s)) {
        if (const int st = trace_source_read(s, int32_t(lo), r, flags)) return st;
        if (r.time < time) result = lo + 1;
    }
    *out = int32_t(result);
    return 0;
}

}  // namespace ksx
