// Range fills of Data.Set on a recording target: pieces adapt to the link
// (256 at first, then larger on a fast one), stay multiples of the pattern,
// and carry the pattern on from piece to piece.
#include <cstring>
#include <vector>

#include "data/data_state.h"
#include "debug/debug_fixture.h"
#include "debug/target_memory.h"

namespace ksx::test {
namespace {

struct fill_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    std::vector<uint32_t> write_lengths;
    uint32_t ms_per_write = 0;  // the link's speed on the fake clock
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& t = *static_cast<fill_target*>(self);
        link_set_result(r, link_result_done);
        const uint32_t a = link_address(r) & 0xFFFF, n = link_length(r);
        if (link_request_code(r) == link_code_write_memory) {
            std::memcpy(t.bytes.data() + a, link_data(r), n);
            t.write_lengths.push_back(n);
            debug_clock::now += t.ms_per_write;
        } else if (link_request_code(r) == link_code_read_memory) {
            std::memcpy(link_data(r), t.bytes.data() + a, n);
            return int(link_field::data + n);
        }
        return 16;
    }
};

struct data_set_test : debug_test {
    fill_target target;
    data_state st;
    void SetUp() override {
        debug_test::SetUp();
        data_state_reset(st);
        d.backend.flags = bf_gdb;
        d.backend.installed = {fill_target::handle, &target, nullptr, "fill"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
    }
    static address_value at(uint32_t offset) {
        address_value a{};
        a.offset = offset;
        a.mode = 0x21100000;
        return a;
    }
};

TEST_F(data_set_test, three_byte_pattern_fills_in_multiples_of_three) {
    const uint8_t pattern[3] = {0xA1, 0xB2, 0xC3};
    data_fill_range(st, d, at(0x100), at(0x100 + 9999), pattern, 3, 1, 0);
    ASSERT_FALSE(target.write_lengths.empty());
    uint32_t total = 0;
    for (size_t i = 0; i < target.write_lengths.size(); ++i) {
        const uint32_t n = target.write_lengths[i];
        total += n;
        if (i + 1 < target.write_lengths.size()) {
            EXPECT_EQ(n % 3, 0u) << i;
        }
    }
    EXPECT_EQ(total, 10000u);
    // 256 cut to 255 first; a fast link then takes 4,096-byte pieces.
    EXPECT_EQ(target.write_lengths[0], 255u);
    EXPECT_EQ(target.write_lengths[1], 4095u);
    for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(target.bytes[0x100 + i], pattern[i % 3]) << i;
    EXPECT_EQ(target.bytes[0x100 + 10000], 0);
}

TEST_F(data_set_test, slow_link_takes_smaller_pieces) {
    target.ms_per_write = 3000;
    const uint8_t pattern[2] = {1, 2};
    data_fill_range(st, d, at(0), at(2047), pattern, 2, 2, 0);
    ASSERT_GE(target.write_lengths.size(), 2u);
    EXPECT_EQ(target.write_lengths[0], 256u);
    // 3 s for the first piece: halved until below 1 s or 16 bytes.
    EXPECT_EQ(st.set.fill_piece, 64u);
    EXPECT_EQ(target.write_lengths[1], 64u);
}

}  // namespace
}  // namespace ksx::test
