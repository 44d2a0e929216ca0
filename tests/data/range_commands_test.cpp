// The memory range commands on a recording target: the pattern generator
// and the shared random sequence, checksums read in 4,096-byte blocks with
// one accumulator, the memory test against a memory with a stuck bit
// (report at the access width, tracking address moved), and PERFTEST's
// figures on the fake clock, and the progress display of a fill.
#include <cstring>
#include <string>
#include <vector>

#include "core/input_queue.h"
#include "core/screen_state.h"
#include "data/data_pattern.h"
#include "data/data_state.h"
#include "data/data_sum.h"
#include "data/data_test.h"
#include "debug/debug_fixture.h"
#include "debug/target_memory.h"

namespace ksx::test {
namespace {

struct memory_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    std::vector<uint32_t> read_lengths;
    std::vector<int> progress;  // the progress display at each write
    uint32_t ms_per_request = 0;
    // A stuck bit: reads of the byte at stuck_address always show it set.
    uint32_t stuck_address = 0xFFFFFFFF;
    uint8_t stuck_mask = 0;
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& t = *static_cast<memory_target*>(self);
        link_set_result(r, link_result_done);
        const uint32_t a = link_address(r) & 0xFFFF, n = link_length(r);
        debug_clock::now += t.ms_per_request;
        if (link_request_code(r) == link_code_write_memory) {
            std::memcpy(t.bytes.data() + a, link_data(r), n);
            t.progress.push_back(queue().progress);
        } else if (link_request_code(r) == link_code_read_memory) {
            std::memcpy(link_data(r), t.bytes.data() + a, n);
            if (t.stuck_address - a < n) link_data(r)[t.stuck_address - a] |= t.stuck_mask;
            t.read_lengths.push_back(n);
            return int(link_field::data + n);
        }
        return 16;
    }
};

struct range_test : debug_test {
    memory_target target;
    data_state st;
    void SetUp() override {
        debug_test::SetUp();
        data_state_reset(st);
        d.backend.flags = bf_gdb;
        d.backend.installed = {memory_target::handle, &target, nullptr, "memory"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
    }
    static address_value at(uint32_t offset) {
        address_value a{};
        a.offset = offset;
        a.mode = 0x21100000;
        return a;
    }
    static address_span span(uint32_t start, uint32_t end) { return {at(start), at(end)}; }
};

TEST(pattern_generator, shared_random_sequence_and_kinds) {
    rand48_state g;
    rand48_seed(g, 0);
    EXPECT_EQ(uint32_t(drand48_next(g)), 0x0u);
    EXPECT_EQ(uint32_t(drand48_next(g)), 0x40942Du);
    EXPECT_EQ(uint32_t(drand48_next(g)), 0xAA8544Eu);
    // The result is the upper half of the state, sign-extended.
    bool negative = false;
    for (int i = 0; i < 100; ++i) {
        const int64_t v = drand48_next(g);
        ASSERT_EQ(v, int64_t(int32_t(uint32_t(g.s >> 32))));
        negative |= v < 0;
    }
    EXPECT_TRUE(negative);

    struct row {
        int kind, order;
        uint32_t address, length;
        std::vector<uint8_t> want;
    };
    const row rows[] = {
        {pk_byte_shift, 0, 0, 9, {1, 2, 4, 8, 0x10, 0x20, 0x40, 0x80, 1}},
        {pk_long_count, 0, 0, 8, {0, 0, 0, 0, 0, 0, 0, 1}},
        {pk_long_count, 1, 0, 8, {0, 0, 0, 0, 1, 0, 0, 0}},
        {pk_word_shift, 1, 0, 5, {1, 0, 2, 0, 4}},
        {pk_default, 0, 0x1000, 17, {'0', '0', '0', '0', '1', '0', '0', '0', 1, 2, 4, 8, 0x10, 0x20, 0x40, 0x80, '0'}},
    };
    for (const row& r : rows) {
        pattern_generator p;
        pattern_start(p, r.kind, r.order);
        rand48_state random;
        std::vector<uint8_t> out(r.length);
        pattern_generate(p, random, r.address, out.data(), r.length);
        EXPECT_EQ(out, r.want) << r.kind;
    }
}

TEST(checksums, abc_and_defaults) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    struct row {
        int kind;
        uint32_t want;
    };
    for (const row& r : {row{sk_byte, 0x126}, row{sk_crc16, 0x9DD6}, row{sk_crc32, 0xBDC7CADB}, row{sk_rotbyte, 0x57},
                         row{sk_word, 0x6162 + 0x6300}, row{sk_odd, 0x62}, row{sk_even, 0x61 + 0x63}}) {
        sum_run run;
        sum_start(run, r.kind, 0);
        sum_update(run, abc, 3);
        EXPECT_EQ(sum_finish(run), r.want) << sum_kind_name(r.kind);
    }
    // A block boundary inside a unit: the bytes carry over.
    sum_run split;
    sum_start(split, sk_long, 1);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    sum_update(split, bytes, 3);
    sum_update(split, bytes + 3, 2);
    EXPECT_EQ(sum_finish(split), 0x04030201u + 0x05u);
    // CRC16 over lengths around its eight-byte steps and across blocks
    // equals the bit-by-bit CRC (polynomial 0x1021, MSB first, from 0).
    std::vector<uint8_t> data(1000);
    uint32_t seed = 12345;
    for (uint8_t& b : data) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    for (size_t n : {size_t(7), size_t(8), size_t(9), size_t(17), size_t(1000)}) {
        uint32_t want = 0;
        for (size_t i = 0; i < n; ++i)
            for (int bit = 7; bit >= 0; --bit) {
                const bool top = ((want >> 15) ^ (data[i] >> bit)) & 1;
                want = ((want << 1) & 0xFFFF) ^ (top ? 0x1021 : 0);
            }
        sum_run c;
        sum_start(c, sk_crc16, 0);
        sum_update(c, data.data(), uint32_t(n / 3));
        sum_update(c, data.data() + n / 3, uint32_t(n - n / 3));
        EXPECT_EQ(sum_finish(c), want) << n;
    }
    const uint8_t ones[] = {0xFF, 0xFF};
    sum_run x;
    sum_start(x, sk_xorword9, 0);
    sum_update(x, ones, 2);
    EXPECT_EQ(sum_finish(x), 0u);
}

TEST_F(range_test, sum_reads_blocks_of_4096_with_one_accumulator) {
    for (uint32_t i = 0; i < 6000; ++i) target.bytes[0x100 + i] = uint8_t(i * 7);
    uint32_t want = 0;
    for (uint32_t i = 0; i < 6000; ++i) want += uint8_t(i * 7);
    EXPECT_EQ(data_sum_range(d, span(0x100, 0x100 + 5999), sk_byte), want);
    EXPECT_EQ(target.read_lengths, (std::vector<uint32_t>{4096, 1904}));
}

TEST_F(range_test, stuck_bit_is_reported_at_the_access_width_and_tracked) {
    target.stuck_address = 0x2345;
    target.stuck_mask = 0x10;
    struct row {
        int width;
        const char* text;
        uint32_t unit;
    };
    // Prime pass 0 writes k mod 253 from the range start (0x2000): 0x345 = 837 -> 837 mod 253 = 78 (0x4E).
    for (const row& r : {row{0, "fail 4E/5E at D:0x2345", 0x2345}, row{2, "fail 4D4E/4D5E at D:0x2344", 0x2344},
                         row{4, "fail 4D4E4F50/4D5E4F50 at D:0x2344", 0x2344}}) {
        msg_state().last_key.clear();
        test_settings s;
        s.mode = test_prime;
        s.width = r.width;
        d.addresses.track_data = address_value{};
        data_test_run(st, d, {span(0x2000, 0x3FFF)}, s);
        EXPECT_EQ(msg_current_text(), r.text) << r.width;
        EXPECT_EQ(d.addresses.track_data.offset, r.unit);
        EXPECT_EQ(d.addresses.track_program.offset, r.unit);
    }
    // Without the stuck bit the same test passes; PRANDOM writes what it reads.
    target.stuck_mask = 0;
    test_settings s;
    s.mode = test_prandom;
    data_test_run(st, d, {span(0x2000, 0x3FFF)}, s);
    EXPECT_EQ(msg_current_text(), "test passed.");
    std::vector<uint8_t> first(target.bytes.begin() + 0x2000, target.bytes.begin() + 0x4000);
    data_test_run(st, d, {span(0x2000, 0x3FFF)}, s);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), target.bytes.begin() + 0x2000));
}

TEST_F(range_test, prime_pattern_runs_on_by_48_per_block) {
    test_settings s;
    s.mode = test_prime;
    s.write_only = true;
    data_test_run(st, d, {span(0, 8191)}, s);
    EXPECT_EQ(target.bytes[0], 0);
    EXPECT_EQ(target.bytes[252], 252);
    EXPECT_EQ(target.bytes[253], 0);
    EXPECT_EQ(target.bytes[4096], 48);
}

TEST_F(range_test, pattern_progress_is_a_percentage) {
    screen().version = 68;
    // Two pieces of 4,096 bytes: the second is written with half done.
    data_pattern_fill(st, d, {span(0, 8191)}, pattern_settings{});
    ASSERT_EQ(target.progress.size(), 2u);
    EXPECT_EQ(target.progress[0], 0);
    EXPECT_EQ(target.progress[1], 50);
    screen().version = 0;
}

TEST_F(range_test, perftest_figures_on_the_fake_clock) {
    target.ms_per_request = 2;
    const std::string line = data_perftest_run(d, at(0x8000));
    // 500 requests per second of each kind; 4,096 bytes each.
    EXPECT_EQ(line, "500 packets/sec, 2048000 bytes/sec upload, 2048000 bytes/sec download.");
}

}  // namespace
}  // namespace ksx::test

#include "data/modify_memory.h"

namespace ksx::test {
namespace {

TEST(modify_memory, command_lines_of_the_dialog) {
    modify_memory_state s;
    modify_memory_reset(s, false, 0);
    EXPECT_FALSE(modify_memory_build(s).run);
    EXPECT_TRUE(modify_memory_build(s).success);  // nothing to do closes the dialog
    s.source = "0x100--0x1ff";
    s.operation = mo_fill;
    s.width = modify_width_from_choice("Long");
    s.data = "0";
    modify_memory_line l = modify_memory_build(s);
    EXPECT_TRUE(l.run);
    EXPECT_EQ(l.text, "Data.Set 0x100--0x1ff %Long 0");
    EXPECT_EQ(l.history, ih_range);
    struct row {
        int operation;
        const char* target;
        bool target_hll;
        const char* want;
    };
    for (const row& r : {row{mo_pattern, "", false, "Data.PATTERN 0x100--0x1ff"},
                         row{mo_test, "", false, "Data.Test 0x100--0x1ff /Prime"},
                         row{mo_sum, "", false, "Data.SUM 0x100--0x1ff /CRC16"},
                         row{mo_copy, "0x400", false, "Data.COPY 0x100--0x1ff 0x400"},
                         row{mo_compare, "buf", true, "Data.ComPare 0x100--0x1ff v.address(buf)"}}) {
        s.operation = r.operation;
        s.target = r.target;
        s.target_hll = r.target_hll;
        EXPECT_EQ(modify_memory_build(s).text, r.want);
    }
    // Copy without a target runs nothing and keeps the dialog open.
    s.operation = mo_copy;
    s.target.clear();
    l = modify_memory_build(s);
    EXPECT_FALSE(l.run);
    EXPECT_FALSE(l.success);
    s.source_hll = true;
    s.source = "arr";
    s.operation = mo_pattern;
    EXPECT_EQ(modify_memory_build(s).text, "Data.PATTERN v.range(arr)");
    EXPECT_EQ(modify_history_of("`a--b`", false), ih_address);
    EXPECT_EQ(modify_history_of("a++0x10", false), ih_range);
    EXPECT_EQ(modify_history_of("a", true), ih_hll);
    for (const char* c : {"Byte", "Word", "Long", "Quad", "TByte", "TWord"})
        EXPECT_STREQ(modify_width_name(modify_width_from_choice(c)), c);
}

TEST(find_dialog, command_lines_and_data_text) {
    memory_find_state f;
    EXPECT_EQ(find_dialog_command(f, fdi_next, "", "", ""), "");
    const uint8_t p[] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::memcpy(f.pattern, p, 4);
    f.length = 4;
    f.width = 2;
    EXPECT_EQ(find_dialog_data_text(f, 0), "%Word 0xDEAD 0xBEEF");
    EXPECT_EQ(find_dialog_data_text(f, 1), "%Word 0xADDE 0xEFBE");
    f.width = 1;
    EXPECT_EQ(find_dialog_data_text(f, 0), "0xDE 0xAD 0xBE 0xEF");
    f.back = true;
    EXPECT_EQ(find_dialog_command(f, fdi_data, "0--0xff", "", "1 2"), "Data.Find 0--0xff 1 2 /nf /b");
    EXPECT_EQ(find_dialog_command(f, fdi_range, "", "0x12", "0--0xff"), "Data.Find 0--0xff 0x12 /nf /b");
    EXPECT_EQ(find_dialog_command(f, fdi_up, "", "", ""), "Data.Find , /nf /b");
    EXPECT_EQ(find_dialog_command(f, fdi_down, "", "", ""), "Data.Find , /nf");
    EXPECT_EQ(find_dialog_command(f, fdi_next, "", "", ""), "Data.Find /b");
    EXPECT_EQ(find_dialog_command(f, fdi_first, "0--0xff", "0x12", ""), "Data.Find 0--0xff 0x12 /b");
    EXPECT_EQ(goto_dialog_command("main+4"), "Data.GOTO main+4");
}

}  // namespace
}  // namespace ksx::test
