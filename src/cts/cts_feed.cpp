#include "cts/cts_feed.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "cts/cts_replay.h"
#include "flow/record_expand.h"
#include "trace/trace_source.h"

namespace ksx {

namespace {
constexpr int32_t block_records = 64;
constexpr size_t block_entries = 8192;
constexpr size_t block_code = 65536;
}  // namespace

int cts_feed_records(cts_state& c, flow_layer& f, trace_source& s, int32_t first, int32_t last) {
    std::vector<trace_record> records;
    std::vector<expand_sub_entry> entries(block_entries);
    std::vector<uint8_t> code(block_code);
    std::vector<cts_bus_cycle> cycles;
    int32_t at = first;
    while (at <= last) {
        const int32_t to = std::min(last, at + block_records - 1);
        records.assign(size_t(to - at + 1), trace_record{});
        for (int32_t r = at; r <= to; ++r)
            if (trace_source_read(s, r, records[size_t(r - at)], 0) != trr_ok) records[size_t(r - at)] = trace_record{};
        const expand_result x = expand_trace_record(f, s, at, to, entries, records, code, 0);
        if (x.count == 0 && x.next_record <= at) return 0;
        int32_t record = -1;
        bool lanes_taken = false;
        for (uint32_t i = 0; i < x.count; ++i) {
            const expand_sub_entry& e = entries[i];
            const int32_t rec = int32_t(e.number >> 16);
            if (rec != record) {
                record = rec;
                lanes_taken = false;
                cycles.clear();
                for (uint32_t j = i; j < x.count && int32_t(entries[j].number >> 16) == rec; ++j) {
                    const expand_sub_entry& l = entries[j];
                    if (l.kind == sek_instruction) continue;
                    cts_bus_cycle y;
                    y.flags = l.cycle & 0x40;
                    y.first = l.kind == sek_first ? 1 : 0;
                    y.data = l.data;
                    y.address = l.address;
                    cycles.push_back(y);
                }
            }
            if (e.kind != sek_instruction) continue;
            cts_flow_entry fe;
            fe.address = e.address;
            fe.access_class = e.access_class;
            fe.length = e.length & 0xF;
            fe.bytes = e.code;
            fe.position = cts_position(e.number);
            fe.time = e.time;
            if (!lanes_taken) {
                fe.cycles = cycles.data();
                fe.cycle_count = int(cycles.size());
                lanes_taken = true;
            }
            if (e.length & sel_taken) fe.flow_flags |= cff_taken;
            if (e.length & sel_not_taken) fe.flow_flags |= cff_not_taken;
            if (cts_execute_instruction(c, fe) == 0) return 0;
        }
        at = x.next_record > at ? x.next_record : to + 1;
    }
    return 0;
}

}  // namespace ksx
