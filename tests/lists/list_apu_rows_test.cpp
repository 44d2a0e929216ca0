// Rows of an APU code list over a unit of the test: instructions of
// varying length decoded by the unit, the unit's labels, the end of an address range, the end
// of the unit's memory (a short read, then unreadable rows), a failing
// first read, and a decode the unit refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lists/list_window.h"

namespace ksx::test {
namespace {

// 64 bytes of unit memory; an instruction's length is its first byte's
// low three bits (0 counts as 4); opcode 0xEE cannot be decoded.
struct fake_unit {
    static inline uint8_t memory[64];
    static inline std::vector<uint32_t> reads;
    static int read(const address_value& a, uint32_t length, uint8_t* out) {
        reads.push_back(length);
        if (a.offset > sizeof memory || length > sizeof memory - a.offset) return 16;
        std::memcpy(out, memory + a.offset, length);
        return 1;
    }
    static int decode(const address_value&, const uint8_t* code, list_apu_instruction* out) {
        if (code[0] == 0xEE) return 20;
        out->length = (code[0] & 7) ? (code[0] & 7) : 4;
        char text[16];
        std::snprintf(text, sizeof text, "op%02X", code[0]);
        out->mnemonic = text;
        if (code[0] & 0x80) out->operands = "r" + std::to_string(code[1]);
        return 1;
    }
};

list_apu_services unit() {
    list_apu_services s;
    s.present = [] { return 1; };
    s.read = fake_unit::read;
    s.decode = fake_unit::decode;
    s.insn_length = [] { return 4; };
    return s;
}

address_value at(uint32_t offset) {
    address_value a{};
    a.offset = offset;
    a.mode = list_apu_default_class;
    return a;
}

struct list_apu_rows_test : ::testing::Test {
    void SetUp() override {
        std::memset(fake_unit::memory, 0, sizeof fake_unit::memory);
        fake_unit::reads.clear();
    }
};

TEST_F(list_apu_rows_test, InstructionsOfTheUnitInTheColumns) {
    // A 2-byte instruction with an operand, a 6-byte one (longer than the
    // code column shows: the continuation mark) and a plain 4-byte one.
    const uint8_t code[] = {0x82, 0x07, 0x06, 1, 2, 3, 4, 5, 0x04, 9, 9, 9};
    std::memcpy(fake_unit::memory + 8, code, sizeof code);
    list_columns cols;  // code 10 (four bytes shown), label 10
    list_apu_services u = unit();
    // The unit's label of the second instruction, longer than its column.
    u.label = [](const address_value& a, int width) {
        return a.offset == 10 && width == 10 ? std::string("entry_point") : std::string();
    };
    std::vector<list_text_row> rows;
    ASSERT_EQ(list_apu_rows(u, cols, at(8), nullptr, 3, rows), 1);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].row.address, 8u);
    EXPECT_EQ(rows[0].row.length, 2);
    EXPECT_EQ(rows[0].row.access_class, list_apu_default_class);
    EXPECT_EQ(rows[0].text, "8207                op82    r7");
    EXPECT_EQ(rows[1].row.address, 10u);
    EXPECT_EQ(rows[1].text, std::string("06010203") + list_continuation_mark + " entry_poinop06");
    EXPECT_EQ(rows[2].row.address, 16u);
    EXPECT_EQ(rows[2].text, "04090909            op04");
}

TEST_F(list_apu_rows_test, RangeEndsTheRows) {
    std::vector<list_text_row> rows;
    const uint32_t end = 11;  // inside the third instruction
    ASSERT_EQ(list_apu_rows(unit(), list_columns{}, at(0), &end, 10, rows), 1);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.back().row.address, 8u);
}

TEST_F(list_apu_rows_test, EndOfTheUnitsMemory) {
    // From 52: 16 bytes cannot be read, the usual 4 can; at 60 only the
    // usual length; at 64 nothing, and the rows after it are unreadable.
    std::vector<list_text_row> rows;
    ASSERT_EQ(list_apu_rows(unit(), list_columns{}, at(52), nullptr, 5, rows), 1);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].text, "00000000            op00");
    EXPECT_EQ(rows[2].text, "00000000            op00");
    EXPECT_EQ(rows[3].row.address, 64u);
    EXPECT_EQ(rows[3].text, list_unreadable_text);
    EXPECT_EQ(rows[4].row.address, 68u);
    EXPECT_EQ(rows[4].text, list_unreadable_text);
    // No read is tried behind the first unreadable row.
    EXPECT_EQ(fake_unit::reads, (std::vector<uint32_t>{16, 4, 16, 4, 16, 4, 16, 4}));
}

TEST_F(list_apu_rows_test, FirstRowUnreadableKeepsTheRows) {
    std::vector<list_text_row> rows(1);
    rows[0].text = "kept";
    EXPECT_EQ(list_apu_rows(unit(), list_columns{}, at(100), nullptr, 5, rows), 16);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "kept");
}

TEST_F(list_apu_rows_test, UndecodableInstructionTakesTheUsualLength) {
    fake_unit::memory[0] = 0xEE;
    std::vector<list_text_row> rows;
    ASSERT_EQ(list_apu_rows(unit(), list_columns{}, at(0), nullptr, 2, rows), 1);
    EXPECT_EQ(rows[0].text, list_unreadable_text);
    EXPECT_EQ(rows[1].row.address, 4u);
    EXPECT_EQ(rows[1].text, "00000000            op00");
    // A usual length the library cannot mean is kept to the bytes a row
    // reads.
    list_apu_services huge = unit();
    huge.insn_length = [] { return 1 << 30; };
    ASSERT_EQ(list_apu_rows(huge, list_columns{}, at(0), nullptr, 2, rows), 1);
    EXPECT_EQ(rows[1].row.address, uint32_t(list_apu_code_bytes));
}

TEST_F(list_apu_rows_test, BackwardSearchDecodesForwardToThePosition) {
    // Instructions at 0 (3 bytes), 3 (6), 9 (1), 10 (2), then 4-byte ones
    // from 12; the memory ends at 64.
    const uint8_t code[] = {0x03, 0, 0, 0x06, 0, 0, 0, 0, 0, 0x01, 0x02, 0};
    std::memcpy(fake_unit::memory, code, sizeof code);
    const struct {
        uint32_t position;
        int count;
        std::vector<uint32_t> rows;
    } cases[] = {
        {12, 2, {9, 10}},
        {12, 10, {0, 3, 9, 10}},  // the start of memory ends the search
        {20, 3, {10, 12, 16}},
        {60, 1, {56}},
        {0, 3, {}},
        // Behind the memory's end the usual length steps on.
        {72, 2, {64, 68}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list_apu_rows_above(unit(), at(c.position), c.count), c.rows) << c.position << " " << c.count;
}

}  // namespace
}  // namespace ksx::test
