// A trace source over records kept in a vector, numbered from `first`, for
// the list and evaluation-buffer tests.
#pragma once
#include <cstring>
#include <vector>

#include "trace/trace_source.h"

namespace ksx::test {

// Serves records from memory through the trace source callbacks, which find this object again by
// `owner`. Record n is records[n - first], and adding and renumbering both keep last = first +
// size - 1. The source keeps pointers to first, last, reference and the object itself, so a copy
// would still point into the original.
struct vector_source {
    std::vector<trace_record> records;
    int32_t first = 0, last = -1, reference = 0;
    int reads = 0;
    int32_t fail_at = trace_record_unset;  // a record whose read fails
    trace_source source;

    vector_source() {
        source.live = 0;
        source.kind = tsk_onchip;
        source.first = &first;
        source.last = &last;
        source.reference = &reference;
        source.owner = this;
        source.state = [](trace_source& s, int* argument) {
            *argument = -1;
            auto& v = *static_cast<vector_source*>(s.owner);
            return v.records.empty() ? int(tss_not_readable) : int(tss_unchanged);
        };
        source.read_record = [](trace_source& s, int32_t n, trace_record& out, uint32_t) {
            auto& v = *static_cast<vector_source*>(s.owner);
            ++v.reads;
            // Tested before the clear, so a failed read leaves the caller's record as it was.
            if (n == v.fail_at) return int(trr_no_access);
            trace_record_clear(out);
            // A number outside the range is no error: the read succeeds with a cleared record
            // marked tcy_no_access, and the index below stays valid.
            if (n < v.first || n > v.last) {
                out.cycle = tcy_no_access;
                return int(trr_ok);
            }
            out = v.records[size_t(n - v.first)];
            return int(trr_ok);
        };
    }
    void add(const trace_record& r) {
        if (records.empty()) last = first - 1;
        records.push_back(r);
        ++last;
    }
    void renumber(int32_t from) {
        first = from;
        last = from + int32_t(records.size()) - 1;
    }
};

// A bus cycle: status word, address, lanes and the bytes of data word 0-1.
inline trace_record bus_cycle(uint32_t cycle, uint32_t address, uint32_t lanes, uint64_t bytes = 0,
                              int64_t time = 0, uint8_t size = 4) {
    trace_record r;
    r.status = trs_valid;
    r.cycle = cycle;
    r.address = {address, cycle & tcy_fetch ? trace_class_program : trace_class_data};
    r.lanes = lanes;
    r.size = size;
    // The top byte of `bytes` comes first: 0x1122000000000000 puts 0x11 in data[0] and 0x22 in
    // data[1].
    for (int i = 0; i < 8; ++i) r.data[i] = uint8_t(bytes >> (56 - 8 * i));
    r.data_present = 0xFF;
    r.time = time;
    return r;
}

}  // namespace ksx::test
