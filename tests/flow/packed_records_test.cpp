// Packed trace records and their stream compression: exact round trips of
// every record kind (and of a recording of the simulator's bus), the costs
// the history tables promise, wide accesses, the older form, and malformed
// streams.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "flow/default_flow.h"
#include "flow/packed_records.h"
#include "flow_fixture.h"
#include "support/scratch_dir.h"
#include "trace/trace_fixture.h"

namespace ksx::test {
namespace {

struct packed : core_test {
    flow_memory mem;
    flow_layer f;
    trace_source live;
    void SetUp() override {
        core_test::SetUp();
        flow_layer_init(f);
        f.services = mem.services();
        ASSERT_EQ(flow_buffers_prepare(f), 1);
        live = trace_source{};
        // addi, bl +8, nop, lwz
        mem.put_words(0x1000, {0x38630001, 0x48000009, 0x60000000, 0x80830008});
        for (uint32_t a = 0x1010; a < 0x1080; a += 4) mem.put_words(a, {0x60000000});
    }
    std::vector<uint8_t> pack(const trace_record& r, const trace_source* s = nullptr) {
        std::vector<uint8_t> out(4096);
        const size_t n = pack_trace_record(f, s ? *s : live, r, out);
        out.resize(n);
        return out;
    }
};

trace_record fetch_run(uint32_t at, uint16_t bytes) {
    trace_record r;
    r.status = 0x10;
    r.flow_byte = 0x80;
    r.cycle = 0x10000 | 0x1000000;
    r.program = {at, trace_class_program};
    r.instruction_bytes = bytes;
    r.flow_words[0] = 7;
    r.flow_words[1] = 0x1234;
    r.flow_words[2] = 0x5678;
    return r;
}

trace_record data_read(uint32_t address, uint32_t value, uint8_t mask) {
    trace_record r;
    r.status = 1;
    r.cycle = 0x1;
    r.address_word = address;
    r.address = {address, trace_class_data};
    r.size = 4;
    r.lanes = mask;
    trace_record_set_data_word(r, 0, value);
    trace_record_set_data_word(r, 1, 0xA1A2A3A4);
    return r;
}

void expect_same(const trace_record& a, const trace_record& b, int i) {
    EXPECT_EQ(a.cycle, b.cycle) << i << " " << std::hex << a.cycle;
    EXPECT_EQ(a.status, b.status) << i;
    EXPECT_EQ(a.flow_byte, b.flow_byte) << i;
    EXPECT_EQ(a.cycle, b.cycle) << i;
    if (a.cycle & packed_program_flags) {
        EXPECT_EQ(a.program.offset, b.program.offset) << i;
        EXPECT_EQ(a.program.access_class, b.program.access_class) << i;
        EXPECT_EQ(a.instruction_bytes, b.instruction_bytes) << i;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(a.flow_words[k], b.flow_words[k]) << i;
    }
    if (a.cycle & packed_data_flags) {
        EXPECT_EQ(a.address_word, b.address_word) << i;
        EXPECT_EQ(a.lanes & 0xFF, b.lanes & 0xFF) << i;
        EXPECT_EQ(a.size, b.size) << i;
        EXPECT_EQ(trace_record_data_word(a, 0), trace_record_data_word(b, 0)) << i;
    }
}

TEST_F(packed, EveryKindOfRecordSurvivesPackCompressExpandUnpack) {
    trace_record idle;
    idle.cycle = packed_idle_cycle;
    trace_record error;
    error.cycle = 0x200000;
    error.flow_byte = 0x20;
    trace_record no_data = data_read(0x2000, 0, 0x8F);
    no_data.cycle |= packed_no_data_flag;
    const std::vector<trace_record> records = {
        fetch_run(0x1000, 16), data_read(0x100, 0xDEADBEEF, 0xF), idle, fetch_run(0x1000, 16),
        data_read(0x104, 0xDEADBEEF, 0x3), error, fetch_run(0x1004, 8), no_data, idle,
        data_read(0x100, 0xDEADBEEF, 0xF), fetch_run(0x9000, 4),  // unreadable code
    };
    std::vector<uint8_t> stream;
    for (const trace_record& r : records) {
        const std::vector<uint8_t> p = pack(r);
        ASSERT_FALSE(p.empty());
        stream.insert(stream.end(), p.begin(), p.end());
    }
    // The code of the first run: the four words, most significant byte first.
    const std::vector<uint8_t> first = pack(records[0]);
    ASSERT_EQ(first.size(), 8u + 16u + 16u);
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 24, first.begin() + 28), (std::vector<uint8_t>{0x38, 0x63, 0, 1}));
    EXPECT_EQ(pack(idle).size(), 2u);
    EXPECT_EQ(pack(records.back()).size(), 8u + 16u + 4u);  // 0xFF bytes end the code

    const std::vector<uint8_t> z = compress_packed_records(stream, records.size());
    EXPECT_LT(z.size(), stream.size());
    std::vector<uint8_t> back;
    ASSERT_TRUE(expand_packed_records(back, z, stream.size()));
    ASSERT_EQ(back, stream);
    size_t at = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        trace_record r;
        const size_t n = unpack_trace_record(r, std::span<const uint8_t>(back).subspan(at));
        if (i == 7) EXPECT_EQ(r.lanes, 0x8000008Fu);
        ASSERT_GT(n, 0u) << i;
        expect_same(records[i], r, int(i));
        if (records[i].cycle & 0x10000) {
            ASSERT_NE(r.code, nullptr);
            EXPECT_EQ(r.address.offset, records[i].program.offset);
        }
        at += n;
    }
    EXPECT_EQ(at, back.size());
}

TEST_F(packed, HistoryTablesMakeRepeatsCheap) {
    const std::vector<uint8_t> a = pack(fetch_run(0x1000, 8));
    trace_record changed = fetch_run(0x1000, 8);
    changed.cycle |= 0x4000000;
    const std::vector<uint8_t> b = pack(changed);
    std::vector<uint8_t> stream = a;
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), b.begin(), b.end());
    const std::vector<uint8_t> z = compress_packed_records(stream, 3);
    // First record: header, F bytes, G, a descriptor and the program part,
    // the code. Second: one byte. Third: 0x10, G, a zero descriptor, the code.
    const size_t code = 8;
    const size_t first = z.size() - 1 - (1 + 4 + 2 + code);
    EXPECT_EQ(z[first], 0xC0 | (z[first] & 0x3F));
    EXPECT_EQ(z[first + 1], 0x10);
    EXPECT_EQ(z[first + 6], 0);
    EXPECT_EQ(z[first + 7], 0);
    std::vector<uint8_t> back;
    ASSERT_TRUE(expand_packed_records(back, z, stream.size()));
    EXPECT_EQ(back, stream);
    // A record whose words repeat but whose code changed (memory written
    // between the two) keeps its own code.
    std::vector<uint8_t> c = a;
    c[c.size() - 1] ^= 0xFF;
    stream = a;
    stream.insert(stream.end(), c.begin(), c.end());
    back.clear();
    ASSERT_TRUE(expand_packed_records(back, compress_packed_records(stream, 2), stream.size()));
    EXPECT_EQ(back, stream);
}

TEST_F(packed, WideAccessesKeepTheirUpperBytesAndTheClassHalf) {
    trace_record w = data_read(0x4000, 0x01020304, 0xFF);
    w.address.access_class = 0x21100055;
    const std::vector<uint8_t> p = pack(w);
    ASSERT_EQ(p.size(), 24u);
    trace_record r;
    ASSERT_EQ(unpack_trace_record(r, p), 24u);
    EXPECT_EQ(trace_record_data_word(r, 1), 0xA1A2A3A4u);
    EXPECT_EQ(r.address.access_class, 0x21100000u);
    EXPECT_EQ(r.second.offset, 0x4000u);
    EXPECT_EQ(r.address_word, 0x4000u);
}

TEST_F(packed, TheOlderFormCountsInstructions) {
    // length 28, flags 0x10, flow 0x80, cycle 0x10001; program 0x1000 class,
    // count 2; data bytes, address 0x100 and class, size 4, mask 0xF.
    const std::vector<uint8_t> old = {36, 0, 0x10, 0x80, 0x01, 0x00, 0x01, 0x00, 0x00, 0x10, 0, 0, 0, 0, 0x10, 0x11,
                                      2,  0, 1,    2,    3,    4,    0,    1,    0,    0,    0, 0, 0x10, 0x21, 4, 0xF,
                                      9,  9, 9,    9};
    trace_record r;
    ASSERT_EQ(unpack_trace_record_old(r, old), 36u);
    EXPECT_EQ(r.program.offset, 0x1000u);
    EXPECT_EQ(r.instruction_bytes, 8);
    EXPECT_EQ(r.second.offset, 0x100u);
    EXPECT_EQ(r.lanes, 0xFu);
    EXPECT_EQ(r.code, old.data() + 32);
    EXPECT_EQ(unpack_trace_record_old(r, std::span<const uint8_t>(old).first(20)), 0u);
}

TEST_F(packed, MalformedStreamsAndRecordsAreRefused) {
    std::vector<uint8_t> out;
    const std::vector<std::vector<uint8_t>> streams = {
        {},                        // nothing where a record is due
        {0xC5},                    // a whole-record entry never filled
        {0x20},                    // not a header byte
        {0x13, 8},                 // G missing
        {0x11, 4, 0, 0, 0, 0},     // length 4: shorter than the header
        {0x13, 40, 0, 0, 0, 1, 0}, // program part descriptor missing
    };
    for (const auto& z : streams) {
        out.clear();
        EXPECT_FALSE(expand_packed_records(out, z, 100)) << z.size();
    }
    trace_record r;
    const std::vector<uint8_t> short_record = {30, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(unpack_trace_record(r, short_record), 0u);
    const std::vector<uint8_t> parts_missing = {10, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(unpack_trace_record(r, parts_missing), 0u);
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using packed_recording = trace_test;

// A recording of the simulator's bus while a loop runs, packed, compressed
// and expanded: every record comes back.
TEST_F(packed_recording, ASimulatorRecordingRoundTrips) {
    scratch_dir work;
    work.write("in.txt",
               "SYStem.Up\n"
               "Data.Set 0x2000 %Long 0x38600010 0x7C6903A6 0x90840100 0x80A40100 0x38840004 0x4200FFF4 0x48000000\n"
               "Register.Set PC 0x2000\nBreak.Set 0x2018\nGo\nWAIT !STATE.RUN() 60s\nOnchip.SAVE loop.ad\n");
    const std::string cmd = "cd '" + work.path + "' && KSXSCREEN=HEADLESS KSXSYS='" +
                            std::string(KESTREL_SOURCE_TREE) + "/share' '" + KESTREL_HEADLESS_BIN +
                            "' < in.txt >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(onchip_file_take(t.onchip_file, file_bytes(work / "loop.ad")), nullptr);
    trace_source& src = t.onchip_file.source;
    const int32_t first = trace_source_first(src), last = trace_source_last(src);
    ASSERT_GE(last - first + 1, 16 * 6);  // six cycles per pass, sixteen passes
    flow_layer f;
    flow_layer_init(f);
    ASSERT_EQ(flow_buffers_prepare(f), 1);
    // The records as a loaded flow recording shows them: a fetch becomes
    // an executed record that carries its instruction word, the data
    // cycles stay bus cycles.
    trace_source flow_file;
    flow_file.flags = tsf_carries_code;
    std::vector<trace_record> records;
    std::vector<std::array<uint8_t, 4>> words(size_t(last - first + 1));
    std::vector<uint8_t> stream(size_t(last - first + 1) * 64);
    size_t used = 0;
    for (int32_t n = first; n <= last; ++n) {
        trace_record r = read(src, n);
        std::array<uint8_t, 4>& w = words[size_t(n - first)];
        std::memcpy(w.data(), r.data, 4);
        if (r.address.access_class == trace_class_program) {
            r.cycle = fcy_executed | fcy_fetch;
            r.program = r.address;
            r.instruction_bytes = 4;
            r.code = w.data();
            r.code_bytes = 4;
        } else {
            r.cycle = uint32_t(tcy_read);
        }
        records.push_back(r);
        const size_t k = pack_trace_record(f, flow_file, r, std::span<uint8_t>(stream).subspan(used));
        ASSERT_GT(k, 0u);
        used += k;
    }
    stream.resize(used);
    const std::vector<uint8_t> z = compress_packed_records(stream, records.size());
    // The loop repeats: its fetches cost a byte each after the first pass.
    EXPECT_LT(z.size() * 3, stream.size());
    std::vector<uint8_t> back;
    ASSERT_TRUE(expand_packed_records(back, z, stream.size()));
    ASSERT_EQ(back, stream);
    size_t at = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        trace_record r;
        const size_t k = unpack_trace_record(r, std::span<const uint8_t>(back).subspan(at));
        ASSERT_GT(k, 0u);
        expect_same(records[i], r, int(i));
        if (records[i].cycle & fcy_executed) {
            ASSERT_EQ(r.code_bytes, 4);
            EXPECT_EQ(std::memcmp(r.code, records[i].code, 4), 0) << i;
        }
        at += k;
    }
}

}  // namespace
}  // namespace ksx::test
