// MAP.RAMSIZE's sum over the emulator's map entries: the word at offset 0
// of each whole 16-byte entry.
#include <gtest/gtest.h>

#include <string>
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

TEST(emulator_map, entry_line_columns) {
    std::vector<uint8_t> e(16, 0);
    e[2] = 0x10;                // 1 MB
    e[5] = 0x20;                // break memory used: 8 KB
    e[8] = 15, e[9] = 2, e[10] = 16, e[11] = 3;
    e[13] = 0x40;               // RAM used: 16 KB
    EXPECT_EQ(emulator_map_entry_line(e.data()), " 1024K    16K  1024K     8K     16      3         ASYNC  15ns");
    e[9] = 7;
    EXPECT_NE(emulator_map_entry_line(e.data()).find("      UNKNOWN"), std::string::npos);
}

}  // namespace
}  // namespace ksx::test
