// The split of accesses that cross an aligned word: for every width at every
// address modulo 4, in both byte orders, the exact callback calls, the joined
// value of a read and the bytes a write leaves in memory, and how the known
// masks of the pieces combine.
#include <set>

#include "sim/sim_memory.h"
#include "sim_fixture.h"

namespace ksx::test {
namespace {

struct piece_call {
    uint32_t address;
    int width;
    uint32_t value;  // writes only
    uint32_t address_known, value_known;
};

// Memory of 32 distinct bytes at 0x200 behind recording callbacks that keep
// the byte order of one piece, as the models' callbacks do.
struct split_memory {
    static inline uint8_t bytes[32];
    static inline std::vector<piece_call> calls;
    static inline std::set<uint32_t> unknown;  // piece addresses read as unknown
    static constexpr uint32_t base = 0x200;

    static void reset() {
        for (int i = 0; i < 32; ++i) bytes[i] = uint8_t(0x11 * (i % 15 + 1) + i / 15);
        calls.clear();
        unknown.clear();
    }
    static uint32_t join(uint32_t address, int width) {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) {
            const int at = sim_cpu().little_endian ? width - 1 - i : i;
            v = (v << 8) | bytes[address - base + uint32_t(at)];
        }
        return v;
    }
    static void read(uint32_t address, int kind, uint32_t* value, uint32_t address_known, uint32_t* known) {
        const int width = kind & 15;
        calls.push_back({address, width, 0, address_known, 0});
        *value = join(address, width);
        *known = unknown.count(address) ? 0 : sim_known;  // all ones even for a byte, as callbacks may
    }
    static void write(uint32_t address, int kind, uint32_t value, uint32_t address_known, uint32_t value_known) {
        const int width = kind & 15;
        calls.push_back({address, width, value, address_known, value_known});
        for (int i = 0; i < width; ++i) {
            const int shift = sim_cpu().little_endian ? 8 * i : 8 * (width - 1 - i);
            bytes[address - base + uint32_t(i)] = uint8_t(value >> shift);
        }
    }
};

class SimMemorySplit : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        split_memory::reset();
        sim_context_install(sim_ctx(), split_memory::read, split_memory::write);
    }
    static void byte_order(bool little) {
        sim_cpu_config cpu = sim_cpu();
        cpu.little_endian = little;
        sim_configure(cpu);
    }
};

struct split_case {
    int width;
    uint32_t offset;  // address modulo 4
    std::vector<std::pair<uint32_t, int>> pieces;  // (address - start, bytes)
};

// The split table; a width other than 2 is a word.
const split_case split_table[] = {
    {2, 0, {{0, 2}}},         {2, 1, {{0, 2}}},         {2, 2, {{0, 2}}},         {2, 3, {{0, 1}, {1, 1}}},
    {4, 0, {{0, 4}}},         {4, 1, {{0, 1}, {1, 3}}}, {4, 2, {{0, 2}, {2, 2}}}, {4, 3, {{0, 3}, {3, 1}}},
    {1, 1, {{0, 1}, {1, 3}}}, {3, 2, {{0, 2}, {2, 2}}},
};

TEST_F(SimMemorySplit, EveryWidthAtEveryOffsetInBothByteOrders) {
    for (const bool little : {false, true}) {
        byte_order(little);
        for (const split_case& c : split_table) {
            const int width = c.width == 2 ? 2 : 4;
            const uint32_t address = split_memory::base + 8 + c.offset;
            const std::string where = std::string(little ? "LE" : "BE") + " width " + std::to_string(c.width) +
                                      " at +" + std::to_string(c.offset);

            split_memory::reset();
            uint32_t value = 0, known = 0;
            sim_read_memory(core(), address, c.width, &value, 0x12345678u, &known);
            ASSERT_EQ(split_memory::calls.size(), c.pieces.size()) << where;
            for (size_t i = 0; i < c.pieces.size(); ++i) {
                EXPECT_EQ(split_memory::calls[i].address, address + c.pieces[i].first) << where;
                EXPECT_EQ(split_memory::calls[i].width, c.pieces[i].second) << where;
                EXPECT_EQ(split_memory::calls[i].address_known, 0x12345678u) << where;
            }
            EXPECT_EQ(value, split_memory::join(address, width)) << where << ": the value as one access reads it";
            EXPECT_EQ(known, sim_known) << where;

            // A write leaves the value's bytes in the target's order.
            split_memory::reset();
            const uint32_t v = 0xA1B2C3D4u;
            sim_write_memory(core(), address, c.width, v, 0x0F0F0F0Fu, 0xFFFF0000u);
            ASSERT_EQ(split_memory::calls.size(), c.pieces.size()) << where;
            for (size_t i = 0; i < c.pieces.size(); ++i) {
                EXPECT_EQ(split_memory::calls[i].address, address + c.pieces[i].first) << where;
                EXPECT_EQ(split_memory::calls[i].width, c.pieces[i].second) << where;
                EXPECT_EQ(split_memory::calls[i].address_known, 0x0F0F0F0Fu) << where;
                EXPECT_EQ(split_memory::calls[i].value_known, 0xFFFF0000u) << where << ": the whole value's mask";
            }
            EXPECT_EQ(split_memory::join(address, width), v & (width == 2 ? 0xFFFFu : 0xFFFFFFFFu)) << where;
            EXPECT_EQ(split_memory::bytes[8 + c.offset - 1], uint8_t(0x11 * ((8 + c.offset - 1) % 15 + 1)))
                << where << ": the byte before is untouched";
            EXPECT_EQ(split_memory::bytes[8 + c.offset + uint32_t(width)],
                      uint8_t(0x11 * ((8 + c.offset + uint32_t(width)) % 15 + 1) + (8 + c.offset + uint32_t(width)) / 15))
                << where << ": the byte after is untouched";
        }
    }
}

TEST_F(SimMemorySplit, TheExamplesOfBothByteOrders) {
    // A word at 1 (mod 4), big-endian: (byte << 24) | the three bytes after.
    split_memory::bytes[1] = 0x9A;
    split_memory::bytes[2] = 0x12;
    split_memory::bytes[3] = 0x34;
    split_memory::bytes[4] = 0x56;
    uint32_t value = 0, known = 0;
    sim_read_memory(core(), split_memory::base + 1, 4, &value, sim_known, &known);
    EXPECT_EQ(value, 0x9A123456u);

    // A halfword written at 3 (mod 4), little-endian: the low byte first.
    byte_order(true);
    sim_write_memory(core(), split_memory::base + 3, 2, 0xBEEF, sim_known, sim_known);
    EXPECT_EQ(split_memory::bytes[3], 0xEF);
    EXPECT_EQ(split_memory::bytes[4], 0xBE);
}

TEST_F(SimMemorySplit, AnUnknownPieceMakesTheValueNotFullyKnown) {
    const struct {
        bool little;
        uint32_t offset;
        int width;
        uint32_t unknown_piece;  // offset of the unknown piece
        uint32_t known;          // the bits of the known piece
    } cases[] = {
        {false, 1, 4, 1, 0xFF000000u}, {false, 3, 4, 0, 0x000000FFu}, {true, 1, 4, 1, 0x000000FFu},
        {true, 2, 4, 0, 0xFFFF0000u},  {false, 3, 2, 1, 0x0000FF00u}, {true, 3, 2, 0, 0x0000FF00u},
    };
    for (const auto& c : cases) {
        byte_order(c.little);
        split_memory::reset();
        const uint32_t address = split_memory::base + 4 + c.offset;
        split_memory::unknown.insert(address + c.unknown_piece);
        uint32_t value = 0, known = sim_known;
        sim_read_memory(core(), address, c.width, &value, sim_known, &known);
        EXPECT_NE(known, sim_known) << c.offset;
        EXPECT_EQ(known, c.known) << c.little << " +" << c.offset << " width " << c.width;
    }
}

}  // namespace
}  // namespace ksx::test
