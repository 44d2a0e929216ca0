// The variable-state evaluation: writes land in the variable's bytes in the
// target's byte order, a variable never written shows the unknown pattern,
// an address without symbol counts its accesses, and every access appends
// a snapshot node with the values of all variables.
#include <gtest/gtest.h>

#include "teval_fixture.h"
#include "traceview/eval/teval_var.h"

namespace ksx::test {
namespace {

// Two variables: "counter" (4 bytes at 0x2000) and "flags" (2 bytes at
// 0x2010); nothing else has a symbol.
bool symbols(void*, const trace_address& a, tvar_symbol* out) {
    if (a.offset >= 0x2000 && a.offset < 0x2004) {
        *out = {0x2000, 4, "counter"};
        return true;
    }
    if (a.offset >= 0x2010 && a.offset < 0x2012) {
        *out = {0x2010, 2, "flags"};
        return true;
    }
    return false;
}

struct tvar_test : ::testing::Test {
    fake_source fs;
    trace_source* cell = &fs.src;
    tvar_state v;
    void SetUp() override {
        teval_settings_reset();
        v.symbol_at = symbols;
    }
    void TearDown() override {
        teval_free(v.eval);
        teval_settings_reset();
    }
    void write(uint32_t address, int width, uint64_t value, int64_t time) {
        fs.add(address, 0, time, tcy_write);
        trace_record& r = fs.records.back();
        r.address.access_class = trace_class_data;
        r.width = uint8_t(width);
        for (int i = 0; i < width; ++i) r.data[i] = uint8_t(value >> (8 * (width - 1 - i)));
        r.lanes = (1u << width) - 1;
    }
    void walk(bool big_endian) {
        teval_init(v.eval, &cell, tem_var_state, false, 0, -1, -1);
        v.eval.name_width = 12;
        v.big_endian = big_endian;
        tvar_restart(v, true);
        ASSERT_EQ(tvar_walk(fs.src, v), 0);
    }
    int32_t slot_of(const std::string& name) {
        for (int32_t i = 0; i < v.eval.entry_count; ++i)
            if (teval_printed_name(v.eval.entries[size_t(i)]) == name) return i;
        return teval_none;
    }
};

TEST_F(tvar_test, AByteWriteChangesOnlyItsByteInTargetOrder) {
    write(0x2000, 4, 0x11223344, 100);
    write(0x2001, 1, 0xAB, 200);
    walk(true);
    const int32_t c = slot_of("counter");
    ASSERT_GE(c, 0);
    EXPECT_EQ(tvar_value(v, c), 0x11AB3344u);
    // Little-endian: the low bytes first, so byte 1 is bits 8-15.
    teval_free(v.eval);
    walk(false);
    EXPECT_EQ(tvar_value(v, slot_of("counter")), 0x1122AB44u);
}

TEST_F(tvar_test, UnwrittenVariablesShowTheUnknownPatternInEverySnapshot) {
    write(0x2000, 4, 0x1, 100);
    write(0x2010, 2, 0xBEEF, 200);
    walk(true);
    const int32_t c = slot_of("counter"), f = slot_of("flags");
    ASSERT_GE(c, 0);
    ASSERT_GE(f, 0);
    EXPECT_EQ(tvar_value(v, f), 0xBEEFu);
    // Two accesses, two nodes; the first was taken before "flags" existed,
    // the second holds both values.
    ASSERT_EQ(v.eval.nodes.size(), 2u);
    const teval_change& n1 = v.eval.nodes[0];
    const teval_change& n2 = v.eval.nodes[1];
    EXPECT_EQ(n1.position, teval_position(0));
    EXPECT_EQ(n2.time, 200);
    ASSERT_EQ(n2.nibbles.size(), 2u * tvar_value_bytes);
    const uint8_t* flags = n2.nibbles.data() + size_t(f) * tvar_value_bytes;
    EXPECT_EQ(flags[0], 0xBE);
    EXPECT_EQ(flags[1], 0xEF);
    EXPECT_EQ(flags[2], 0x56) << "the rest keeps the unknown pattern";
    // A variable whose entry exists but was never written.
    teval_free(v.eval);
    fs.clear();
    write(0x2000, 4, 0x1, 100);
    walk(true);
    const int32_t g = tvar_entry(v, {0x2010, trace_class_data}, 0);
    ASSERT_GE(g, 0);
    EXPECT_EQ(tvar_value(v, g), uint64_t(unknown_value_low >> 16));
}

TEST_F(tvar_test, AnAddressWithoutSymbolCountsItsAccesses) {
    write(0x3000, 4, 7, 100);
    write(0x3000, 4, 8, 200);
    write(0x3000, 2, 9, 300);
    walk(true);
    const int32_t x = slot_of("D:0x00003000");
    ASSERT_GE(x, 0);
    EXPECT_EQ(tvar_value(v, x), 3u);
    EXPECT_EQ(v.eval.order_count, 1);
}

}  // namespace
}  // namespace ksx::test
