// A trace source over a vector of records for the evaluation tests.
#pragma once
#include <vector>

#include "core/core_fixture.h"
#include "trace/trace_source.h"

namespace ksx::test {

// A source over a vector of records numbered from 0.
struct fake_source {
    std::vector<trace_record> records;
    int32_t first = 0, last = -1, reference = 0;
    int reads = 0;
    uint32_t ms_per_read = 0;  // the tick clock moves with every read
    trace_source src;
    trace_source* cell = &src;

    fake_source(const fake_source&) = delete;
    fake_source& operator=(const fake_source&) = delete;
    void clear() {
        records.clear();
        last = -1;
    }
    fake_source() {
        src.live = 0;
        src.first = &first;
        src.last = &last;
        src.reference = &reference;
        src.owner = this;
        src.state = [](trace_source&, int*) { return 0; };
        src.read_record = [](trace_source& s, int32_t n, trace_record& out, uint32_t) {
            fake_source& f = *static_cast<fake_source*>(s.owner);
            ++f.reads;
            fake_clock::now += f.ms_per_read;
            if (n < f.first || n > f.last) return int(trr_no_access);
            out = f.records[size_t(n - f.first)];
            return 0;
        };
    }
    // A fetch at the address with the given marks (0x10 entry, 0x20 exit,
    // 0x40 interrupt class bit) and time.
    void add(uint32_t address, uint8_t marks, int64_t time, uint32_t cycle = tcy_fetch) {
        trace_record r;
        r.status = uint8_t(trs_valid | marks);
        r.cycle = cycle;
        r.address = {address, trace_class_program};
        r.width = 4;
        r.time = time;
        records.push_back(r);
        last = int32_t(records.size()) - 1;
    }
};

}  // namespace ksx::test
