// libFuzzer target of the bus-cycle decoding of sampled records: the input
// is a recording of pin samples as a probe delivers it (per record two
// sample bytes, a time step and a flag byte), decoded with a fixed table of
// cycle definitions that uses every kind of sample search, a transient
// strobe and a merged cycle. Whatever the samples are, every record decodes
// within its search bounds, to no cycle or to a cycle of the table with
// lanes and size that fit the data bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "trace/discfg.h"

namespace {

using namespace ksx;

std::vector<trace_record> g_records;
int32_t g_first = 0, g_last = -1;

int raw(trace_source&, int32_t n, trace_record& out, uint32_t) {
    if (n < 0 || n >= int32_t(g_records.size())) return trr_no_access;
    out = g_records[size_t(n)];
    return 0;
}

void keys(tdiscfg_condition& c, int first, int count, int32_t level) {
    for (int i = 0; i < count; ++i) {
        c.keys[c.count] = first + i;
        c.levels[c.count] = level;
        ++c.count;
    }
}

void add(tdiscfg_state& d, const char* name, int32_t type, void (*fill)(tdiscfg_cycle_definition&)) {
    d.working = tdiscfg_cycle_definition{};
    tdiscfg_name_text(name, d.working.name);
    d.working.type = type;
    fill(d.working);
    tdiscfg_store_working(d);
}

tdiscfg_state& table() {
    static tdiscfg_state d;
    static bool ready = false;
    if (ready) return d;
    ready = true;
    add(d, "RD", tdt_read, [](tdiscfg_cycle_definition& c) {
        keys(c.strobe, 0, 1, tdl_falling);
        keys(c.address, 8, 8, tdl_dont_care);
        c.sample_rules[tss_address].step = tds_last;
        keys(c.sample_rules[tss_address].condition, 1, 1, tdl_rising);
        keys(c.data, 8, 8, tdl_dont_care);
        c.sample_rules[tss_data].step = tds_next;
        keys(c.sample_rules[tss_data].condition, 2, 1, tdl_high);
        c.data_offset = 3;
    });
    add(d, "WR", tdt_write, [](tdiscfg_cycle_definition& c) {
        keys(c.strobe, 3, 1, tdl_high);
        keys(c.strobe2, 4, 1, tdl_low);
        c.sample_rules[tss_strobe2].distance = 2;
        keys(c.address2, 8, 4, tdl_dont_care);
        c.address2_shift = 40;
        keys(c.data, 8, 8, tdl_dont_care);
        c.sample_rules[tss_data].distance = tdiscfg_distance_time;
        c.sample_rules[tss_data].time_offset = 3;
    });
    add(d, "TS", tdt_fetch, [](tdiscfg_cycle_definition& c) {
        keys(c.transient, 5, 2, tdl_dont_care);
        c.transient_window = 4;
        keys(c.data2, 8, 8, tdl_dont_care);
        c.data2_offset = 30;
    });
    add(d, "P", tdt_read_or_fetch, [](tdiscfg_cycle_definition& c) {
        keys(c.strobe, 6, 1, tdl_high);
        keys(c.address, 14, 2, tdl_dont_care);
        keys(c.data, 8, 8, tdl_dont_care);
    });
    add(d, "W32", tdt_merge, [](tdiscfg_cycle_definition& c) {
        for (int i = 0; i < 4; ++i) {
            tdiscfg_name_text("P", c.merge[i].name);
            c.merge[i].offset = i;
        }
        c.merge_count = 4;
    });
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tdiscfg_state& d = table();
    g_records.clear();
    int64_t time = 0;
    for (size_t i = 0; i + 4 <= size && g_records.size() < 4096; i += 4) {
        trace_record r;
        r.samples[0] = data[i];
        r.samples[1] = data[i + 1];
        time += data[i + 2] & 7;
        r.time = time;
        if (data[i + 3] & 1) r.cycle = tcy_source_kept;
        g_records.push_back(r);
    }
    g_last = int32_t(g_records.size()) - 1;
    trace_source s;
    s.first = &g_first;
    s.last = &g_last;
    s.load_counter = uint32_t(size);
    tdiscfg_sample_cache_reset(d);
    for (int32_t n = 0; n <= g_last; ++n) {
        trace_record r = g_records[size_t(n)];
        if (tdiscfg_decode_bus_record(d, s, n, r, raw, 1) != 0) __builtin_trap();
        if (r.transfer > d.table.size()) __builtin_trap();
        if (r.size > 8 || (r.transfer == 0 && (r.lanes != 0 || r.size != 0) && !(r.cycle & tcy_no_cycle)))
            __builtin_trap();
    }
    return 0;
}
