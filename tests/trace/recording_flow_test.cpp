// Flow sections of recording files written and read through the flow
// layer's own entries (a source whose records carry executed code, data
// accesses and idle cycles) in records of format 7, damaged flow sections, and EXPORT's records of
// the data accesses of flow records.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "flow/flow_source.h"
#include "flow/packed_records.h"
#include "flow/recording_flow.h"
#include "trace/analyzer/analyzer_file.h"
#include "trace/recording_hooks.h"
#include "trace/trace_file.h"
#include "trace/trace_save.h"
#include "trace/trace_source.h"

namespace ksx::test {
namespace {

// Two instruction words the executed records carry (a loaded recording's
// attached code).
const uint8_t code_words[8] = {0x38, 0x63, 0x00, 0x01, 0x60, 0x00, 0x00, 0x00};

// Record n: every third executes two instructions at 0x1000 + 8n, the next
// writes n to 0x2000 + 4n, the next is idle. The 20-byte stored form holds
// the time and n.
struct flow_recording {
    trace_source source;
    int32_t first = 0, last = -1, trigger = 0;
};

int64_t time_of(int32_t n) { return int64_t(n) * 640 + 7; }

void fill(trace_record& out, int32_t n) {
    out.time = time_of(n);
    put_u32le(anahw_raw(out), uint32_t(n));
    switch (n % 3) {
    case 0:
        out.status = 0x10;
        out.flow_byte = 0x80;
        out.cycle = packed_code_flag | 0x1000000;
        out.program = {0x1000 + 8 * uint32_t(n), trace_class_program};
        out.instruction_bytes = 8;
        out.flow_words[0] = uint16_t(n);
        out.flow_words[1] = 0x1234;
        out.flow_words[2] = 0x5678;
        out.code = code_words;
        out.code_bytes = sizeof code_words;
        break;
    case 1:
        out.status = 1;
        out.cycle = 0x1;
        out.address_word = 0x2000 + 4 * uint32_t(n);
        out.address = {out.address_word, 0x40000};
        put_u32le(out.data, uint32_t(n));
        out.size = 4;
        out.lanes = 0xF;
        break;
    default:
        out.cycle = packed_idle_cycle;
        break;
    }
}

int read_flow(trace_source& src, int32_t n, trace_record& out, uint32_t) {
    const flow_recording& s = *static_cast<flow_recording*>(src.owner);
    trace_record_clear(out);
    if (n >= s.first && n <= s.last) fill(out, n);
    return trr_ok;
}

int state_ok(trace_source&, int* argument) {
    if (argument) *argument = -1;
    return tss_unchanged;
}

void init(flow_recording& s, int32_t first, int32_t last) {
    s.first = first;
    s.last = last;
    s.source = trace_source{};
    s.source.first = &s.first;
    s.source.last = &s.last;
    s.source.reference = &s.trigger;
    s.source.read_record = read_flow;
    s.source.state = state_ok;
    s.source.owner = &s;
    s.source.flags = tsf_carries_code;
}

size_t pack20(void*, uint8_t* out, const trace_record* r) {
    if (r) {
        put_u32le(out, uint32_t(uint64_t(r->time)));
        put_u32le(out + 4, uint32_t(uint64_t(r->time) >> 32));
        std::memcpy(out + 8, anahw_raw(*r), 12);
    }
    return 20;
}

// The flow hooks over a flow layer of the test's own, put back afterwards.
struct installed_flow {
    flow_layer layer;
    recording_flow_hooks saved = recording_flow();
    installed_flow() {
        flow_layer_init(layer);
        recording_flow_install(recording_flow_over(layer));
    }
    ~installed_flow() { recording_flow_install(saved); }
};

void flow_entry(void* context, const trace_record& r, std::vector<uint8_t>& out) {
    const recording_flow_hooks& h = recording_flow();
    h.flow_entry(h.context, *static_cast<const trace_source*>(context), r, out);
}
std::vector<uint8_t> flow_pack(void*, const uint8_t* entries, size_t length) {
    const recording_flow_hooks& h = recording_flow();
    return h.flow_pack(h.context, entries, length);
}

std::vector<uint8_t> save(trace_source& s, int32_t first, int32_t last, bool packing) {
    trace_file_save_request q;
    q.header.format_code = 7;
    q.header.time_stamps = 1;
    q.pack = pack20;
    q.context = &s;
    q.packing = packing;
    q.flow_entry = flow_entry;
    q.flow_pack = flow_pack;
    return trace_file_build(s, first, last, q).bytes;
}

// The fields a flow entry carries.
void expect_flow_equal(const trace_record& got, const trace_record& want, int32_t n) {
    EXPECT_EQ(got.cycle, want.cycle) << n;
    EXPECT_EQ(got.status, want.status) << n;
    EXPECT_EQ(got.flow_byte, want.flow_byte) << n;
    EXPECT_EQ(got.time, want.time) << n;
    if (want.cycle == packed_code_flag + 0x1000000) {
        EXPECT_EQ(got.program.offset, want.program.offset) << n;
        EXPECT_EQ(got.program.access_class, want.program.access_class) << n;
        EXPECT_EQ(got.instruction_bytes, want.instruction_bytes) << n;
        EXPECT_EQ(got.flow_words[0], want.flow_words[0]) << n;
        EXPECT_EQ(got.flow_words[1], want.flow_words[1]) << n;
        EXPECT_EQ(got.flow_words[2], want.flow_words[2]) << n;
        ASSERT_EQ(got.code_bytes, want.code_bytes) << n;
        EXPECT_EQ(std::memcmp(got.code, want.code, want.code_bytes), 0) << n;
    } else if (want.cycle == 0x1) {
        EXPECT_EQ(got.address_word, want.address_word) << n;
        EXPECT_EQ(got.address.access_class, want.address.access_class) << n;
        EXPECT_EQ(get_u32le(got.data), get_u32le(want.data)) << n;
        EXPECT_EQ(got.size, want.size) << n;
        EXPECT_EQ(got.lanes & 0xFF, want.lanes) << n;
    }
}

TEST(recording_flow, SaveAndLoadKeepTheFlowEntries) {
    installed_flow flow;
    flow_recording s;
    init(s, -700, 899);
    for (bool packing : {false, true}) {
        const std::vector<uint8_t> b = save(s.source, -700, 899, packing);
        EXPECT_EQ(b[32], tff_flow | (packing ? tff_packed : 0)) << packing;
        analyzer_file f;
        analyzer_file_init(f, nullptr, nullptr);
        ASSERT_EQ(analyzer_file_take(f, b, false, 0, nullptr), nullptr) << packing;
        ASSERT_EQ(f.layout.flow_table.size(), 5u);
        // Both ends, group borders and every kind of entry.
        for (int32_t n : {-700, -699, -698, -189, -188, -187, 323, 324, 325, 898, 899}) {
            trace_record want, got;
            fill(want, n);
            ASSERT_EQ(trace_source_read(f.source, n, got, trf_all), trr_ok);
            expect_flow_equal(got, want, n);
        }
        // The loaded recording saved again gives the same file: its entries
        // came back whole, attached code included.
        EXPECT_EQ(save(f.source, -700, 899, packing), b) << packing;
    }
}

TEST(recording_flow, DamagedFlowSections) {
    installed_flow flow;
    flow_recording s;
    init(s, 0, 1199);
    const std::vector<uint8_t> good = save(s.source, 0, 1199, true);
    trace_file_layout l;
    ASSERT_EQ(trace_file_parse(good, 0, trace_file_analyzer_text, l), nullptr);
    const size_t table = good.size() - 48 - 4 * l.flow_table.size();
    struct row {
        const char* what;
        size_t cut;      // bytes kept (0: all)
        size_t poke_at;  // byte changed (0: none)
        uint8_t poke;
        const char* key;
    };
    const row rows[] = {
        {"trailer cut", good.size() - 20, 0, 0, "#ana_invmagic"},
        {"closing text changed", 0, good.size() - 30, 'X', "#ana_invmagic"},
        {"table entries wrong", 0, good.size() - 48 + 4, 9, "#ana_invformat"},
        {"table runs backwards", 0, table + 4 + 3, 0xFF, "#ana_invformat"},
        {"record data past the table", 0, good.size() - 48 + 3, 0x7F, "#ana_invformat"},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> b = good;
        if (r.cut) b.resize(r.cut);
        if (r.poke_at) b[r.poke_at] = r.poke;
        analyzer_file f;
        analyzer_file_init(f, nullptr, nullptr);
        const char* key = analyzer_file_take(f, b, false, 0, nullptr);
        ASSERT_NE(key, nullptr) << r.what;
        EXPECT_STREQ(key, r.key) << r.what;
        EXPECT_EQ(trace_source_state(f.source), tss_not_readable) << r.what;
    }
    // A packed flow group whose bytes are damaged: its records read without
    // flow, the other groups keep theirs.
    std::vector<uint8_t> b = good;
    const size_t group1 = size_t(l.data_end + l.flow_table[1]);
    put_u32le(b.data() + group1, 0x00FFFFFF);  // an unpacked length the group does not give
    analyzer_file f;
    analyzer_file_init(f, nullptr, nullptr);
    ASSERT_EQ(analyzer_file_take(f, b, false, 0, nullptr), nullptr);
    trace_record got, want;
    ASSERT_EQ(trace_source_read(f.source, 513, got, trf_all), trr_ok);
    EXPECT_EQ(got.instruction_bytes, 0);
    EXPECT_EQ(got.code, nullptr);
    ASSERT_EQ(trace_source_read(f.source, 1029, got, trf_all), trr_ok);
    fill(want, 1029);
    expect_flow_equal(got, want, 1029);
}

TEST(recording_flow, ExportWritesTheDataAccessesOfFlowRecords) {
    installed_flow flow;
    flow_recording s;
    init(s, 0, 3);
    s.source.zero_time = time_of(0);
    // Record 0 executes and also writes (its sub-entries: four byte lanes and
    // one instruction); record 3 executes without data; 1 and 2 have no
    // sub-entries.
    s.source.read_record = [](trace_source& src, int32_t n, trace_record& out, uint32_t flags) {
        read_flow(src, n, out, flags);
        if (n == 0) {
            out.lanes = 0xF;
            out.second = {0x3000, 0x40000};
            const uint8_t d[4] = {0xA1, 0xB2, 0xC3, 0xD4};
            std::memcpy(out.data, d, 4);
        }
        return int(trr_ok);
    };
    recording_form form;
    form.pack = pack20;
    struct row {
        uint32_t config;
        uint32_t flags;
        size_t records;
    };
    // The accesses are written one by one only for a flow source whose
    // configuration asks for it.
    const row rows[] = {{0x4, tsf_carries_code, 5}, {0, tsf_carries_code, 4}, {0x4, 0, 4}};
    for (const row& w : rows) {
        s.source.source_word = w.config;
        s.source.flags = w.flags;
        bool interrupted = false;
        const std::vector<uint8_t> b = trace_export_binary_bytes(s.source, 0, 3, form, false, &interrupted);
        ASSERT_EQ(b.size(), 64 + 32 * w.records) << w.config << " " << w.flags;
        if (w.records != 5) {
            EXPECT_EQ(get_u32le(b.data() + 64 + 8), 0u);  // record 0's own record: its address
            continue;
        }
        // Record 0: the write (cycle flags, byte enables, address, the four
        // bytes, its time), then the record itself once.
        const uint8_t* a = b.data() + 64;
        EXPECT_EQ(get_u32le(a), packed_code_flag | 0x1000000);
        EXPECT_EQ(a[4], 0x0F);
        EXPECT_EQ(a[5] | a[6] | a[7], 0);
        EXPECT_EQ(get_u32le(a + 8), 0x3000u);
        EXPECT_EQ(get_u32le(a + 12), 0u);
        const uint8_t bytes[8] = {0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(a + 16, bytes, 8), 0);
        EXPECT_EQ(get_u32le(a + 24), 0u);
        const uint8_t* own = a + 32;
        EXPECT_EQ(get_u32le(own), packed_code_flag | 0x1000000);
        EXPECT_EQ(own[4], 0x0F);  // its byte lanes
        // Records 1 to 3 one each; record 3's time counts from the zero.
        EXPECT_EQ(get_u32le(own + 32), 0x1u);
        EXPECT_EQ(get_u32le(own + 64), packed_idle_cycle);
        EXPECT_EQ(get_u32le(own + 96 + 24), ((3u * 640) >> 6) * 5);
    }
}

}  // namespace
}  // namespace ksx::test
