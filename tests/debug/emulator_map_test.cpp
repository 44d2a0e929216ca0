// MAP.RAMSIZE's sum over the emulator's map entries: the word at offset 0
// of each whole 16-byte entry.
#include <gtest/gtest.h>

#include <vector>

#include "debug/emulator_map.h"

namespace ksx::test {
namespace {

TEST(emulator_map, ram_sum_of_whole_entries) {
    std::vector<uint8_t> reply(40, 0);
    reply[0] = 0x00, reply[1] = 0x00, reply[2] = 0x10;                  // 1 MB
    reply[16] = 0x00, reply[17] = 0x80, reply[18] = 0x00, reply[19] = 0x00;  // 32 KB
    reply[32] = 0xFF;                                                    // a cut entry: not counted
    EXPECT_EQ(emulator_map_ram_sum(reply.data(), uint32_t(reply.size())), 0x100000u + 0x8000u);
    EXPECT_EQ(emulator_map_ram_sum(reply.data(), 0), 0u);
}

}  // namespace
}  // namespace ksx::test
