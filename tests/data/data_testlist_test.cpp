// Data.TestList's memory test column against a target of RAM, ROM (writes
// accepted and dropped), unmapped space and a page whose reads time out.
#include <gtest/gtest.h>

#include <cstring>

#include "data/data_testlist.h"
#include "data_command_fixture.h"

namespace ksx::test {
namespace {

struct region_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    int tests = 0;  // reads of 16 bytes at a page start (two per test)
    static int kind(uint32_t a) {
        if (a >= 0x4000 && a < 0x5000) return 1;  // ROM
        if (a >= 0x5000 && a < 0x6000) return 2;  // unmapped
        if (a >= 0x6000 && a < 0x7000) return 3;  // the link times out
        return 0;
    }
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& t = *static_cast<region_target*>(self);
        const uint32_t a = link_address(r) & 0xFFFF, n = link_length(r);
        const int k = kind(a);
        link_set_result(r, k == 2 ? uint8_t(emu_err_no_memory) : k == 3 ? uint8_t(emu_err_timeout) : link_result_done);
        if (k >= 2) return 16;
        if (link_request_code(r) == link_code_write_memory) {
            if (k == 0) std::memcpy(t.bytes.data() + a, link_data(r), n);
        } else if (link_request_code(r) == link_code_read_memory) {
            if (n == 16 && (a & 0xFFF) == 0) ++t.tests;
            std::memcpy(link_data(r), t.bytes.data() + a, n);
            return int(link_field::data + n);
        }
        return 16;
    }
};

struct testlist_test : data_command_test {
    region_target memory;
    void SetUp() override {
        data_command_test::SetUp();
        d.backend.installed = {region_target::handle, &memory, nullptr, "regions"};
        for (size_t i = 0; i < memory.bytes.size(); ++i) memory.bytes[i] = uint8_t(i * 7 + 3);
    }
    uint32_t status(uint32_t offset, int* result) {
        address_value a{};
        a.offset = offset;
        a.mode = 0x3F100000;
        return memory_test_page(d, a, result);
    }
    std::string cell(uint32_t word) {
        char c[mark_cell_width];
        memory_test_cell(&word, 1, c);
        return std::string(c, mark_cell_width);
    }
};

TEST_F(testlist_test, PagesShowTheirStatusAndKeepTheirContents) {
    const std::vector<uint8_t> before = memory.bytes;
    struct row {
        uint32_t address;
        uint32_t status;
        int result;
        const char* cell;
    };
    const row rows[] = {
        {0x1234, mts_ok, 1, "        ok"},
        {0x4800, mts_read_only, 1, " read only"},
        {0x5010, mts_read_fail, 1, " read fail"},
        {0x6000, mts_error, emu_err_timeout, "     error"},
    };
    for (const row& r : rows) {
        int result = 0;
        const uint32_t s = status(r.address, &result);
        EXPECT_EQ(s, r.status) << std::hex << r.address;
        EXPECT_EQ(result, r.result) << std::hex << r.address;
        EXPECT_EQ(cell(s), r.cell);
    }
    EXPECT_EQ(memory.bytes, before);
}

TEST_F(testlist_test, BlockSizeMakesOneTestPerBlock) {
    std::vector<uint32_t> words(4096);
    address_value a{};
    a.mode = 0x3F100000;
    // A 64 KB column over the first 1 MB: the scan goes on at the next
    // block boundary and every read tests once.
    mark_skip skip;
    a.offset = 0x3000;
    ASSERT_EQ(memory_test_column_64k.read_skip(d, a, 4096, words.data(), &skip), 1);
    EXPECT_TRUE(skip.found);
    EXPECT_TRUE(skip.above_found);
    EXPECT_EQ(skip.above, 0x10000u);
    EXPECT_FALSE(skip.below_found);
    EXPECT_EQ(memory.tests, 2);  // one test: the read and the read after the write
    // The 4 KB column steps through every page.
    memory.tests = 0;
    a.offset = 0x4000;
    ASSERT_EQ(memory_test_column.read_skip(d, a, 4096, words.data(), &skip), 1);
    EXPECT_FALSE(skip.found);
    EXPECT_EQ(words[0], uint32_t(mts_read_only));
    EXPECT_EQ(words[4095], uint32_t(mts_read_only));
}

TEST_F(testlist_test, StatisticsGiveSharesOrError) {
    mark_statistics s{};
    address_value a{};
    a.mode = 0x3F100000;
    a.offset = 0x3000;
    // One RAM page, one ROM page, one unmapped page.
    ASSERT_EQ(memory_test_column.accumulate(d, a, 0x3000, &s), 1);
    EXPECT_EQ(s.words[mts_total], 0x3000u);
    EXPECT_EQ(memory_test_statistics_text(0, &s), "  noread  nowrite readonly");
    EXPECT_EQ(memory_test_statistics_text(1, &s), " 33.333%   0.000%  33.333%");
    s.words[mts_errors] = 1;
    EXPECT_EQ(memory_test_statistics_text(1, &s), "  error   error   error   ");
}

TEST_F(testlist_test, CommandOpensTheListAndRejectsUnknownOptions) {
    EXPECT_EQ(run("Data.TestList 0x0--0xFFFF /64K"), "");
    EXPECT_EQ(run("Data.TestList 0x0--0xFFFF /2M"), "##cbf_invkeyw");
}

}  // namespace
}  // namespace ksx::test
