// The PER group's writes on a recording target: the order of the index,
// data and shadow writes, masked index values merged with the register's
// contents, SaveIndex putting the old index back, and the argument errors.
#include "cli/command_line.h"
#include "data/data_command_fixture.h"
#include "data/memory_functions.h"
#include "debug/debugger_functions.h"
#include "screen/area.h"
#include "screen/window.h"

namespace ksx::test {
namespace {

using per_set_test = data_command_test;

TEST_F(per_set_test, index_writes_select_then_index_then_data) {
    target.bytes[0x100] = 0x33;
    ASSERT_EQ(run("PER.Set.Index D:0x100 %Byte 5 7 D:0x104 %Long 0x11223344"), "");
    ASSERT_EQ(target.writes.size(), 3u);
    EXPECT_EQ(target.writes[0].address, 0x100u);
    EXPECT_EQ(target.writes[0].bytes, std::vector<uint8_t>{5});
    EXPECT_EQ(target.writes[1].address, 0x100u);
    EXPECT_EQ(target.writes[1].bytes, std::vector<uint8_t>{7});
    EXPECT_EQ(target.writes[2].address, 0x104u);
    EXPECT_EQ(target.writes[2].bytes, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    // Nothing was masked and the old index is not wanted: no read.
    EXPECT_EQ(target.reads, 0);

    // SaveIndex reads the old index first and writes it back last.
    ASSERT_EQ(run("PER.Set.SaveIndex D:0x100 %Byte 2 3 D:0x104 %Word 0xBEEF"), "");
    ASSERT_EQ(target.writes.size(), 4u);
    EXPECT_EQ(target.writes[0].bytes, std::vector<uint8_t>{2});
    EXPECT_EQ(target.writes[1].bytes, std::vector<uint8_t>{3});
    EXPECT_EQ(target.writes[2].address, 0x104u);
    EXPECT_EQ(target.writes[3].address, 0x100u);
    EXPECT_EQ(target.writes[3].bytes, std::vector<uint8_t>{7});
    EXPECT_EQ(byte_at(0x100), 7u);
    EXPECT_EQ(long_at(0x104), 0xBEEF3344u);
}

TEST_F(per_set_test, masked_index_values_keep_the_register_bits) {
    target.bytes[0x200] = 0x7F;
    // The first value keeps bits 6-4 of the register (0x70), the second its
    // low nibble of what was read before the first write (0x0F).
    ASSERT_EQ(run("PER.S.I D:0x200 %Byte 0y1xxx0000 0y0010xxxx D:0x210 %Byte 1"), "");
    ASSERT_EQ(target.writes.size(), 3u);
    EXPECT_EQ(target.writes[0].bytes, std::vector<uint8_t>{0xF0});
    EXPECT_EQ(target.writes[1].bytes, std::vector<uint8_t>{0x2F});
    // Without data only the first index value goes out.
    ASSERT_EQ(run("PER.S.I D:0x200 %Byte 4 6 D:0x210"), "");
    ASSERT_EQ(target.writes.size(), 1u);
    EXPECT_EQ(target.writes[0].bytes, std::vector<uint8_t>{4});
}

TEST_F(per_set_test, shadow_writes_the_register_then_its_shadow) {
    ASSERT_EQ(run("PER.Set.SHADOW D:0x300 D:0x310 %Long 0xA1B2C3D4"), "");
    ASSERT_EQ(target.writes.size(), 2u);
    EXPECT_EQ(target.writes[0].address, 0x310u);
    EXPECT_EQ(target.writes[1].address, 0x300u);
    EXPECT_EQ(long_at(0x300), 0xA1B2C3D4u);
    EXPECT_EQ(long_at(0x310), 0xA1B2C3D4u);
    // A masked value is merged with the register and the merged bytes go to
    // the shadow too.
    target.bytes[0x313] = 0x0F;
    ASSERT_EQ(run("PER.S.SHADOW D:0x300 D:0x310 %Byte 0x10 0x20 0x30 0y1111xxxx"), "");
    EXPECT_EQ(long_at(0x310), 0x102030FFu);
    EXPECT_EQ(long_at(0x300), 0x102030FFu);
    // No shadow address: nothing happens.
    ASSERT_EQ(run("PER.Set.SHADOW"), "");
    EXPECT_TRUE(target.writes.empty());
}

TEST_F(per_set_test, simple_out_and_in_are_the_data_commands) {
    ASSERT_EQ(run("PER.Set D:0x400 %Long 0x01020304"), "");
    EXPECT_EQ(long_at(0x400), 0x01020304u);
    ASSERT_EQ(run("PER.S.O D:0x404 %Word 1 2 3"), "");
    ASSERT_EQ(target.writes.size(), 3u);
    for (const write_seen& w : target.writes) EXPECT_EQ(w.address, 0x404u);
    ASSERT_EQ(run("PER.IN D:0x400 /Long"), "");
    EXPECT_EQ(area_lines().back(), "  D:00000400 = 01 02 03 04");
}

TEST_F(per_set_test, argument_errors) {
    struct row {
        const char* line;
        const char* key;
    };
    const row rows[] = {
        {"PER.S.I D:0x100 %Byte 5", "##cbf_serror"},               // no second index value
        {"PER.S.I D:0x100 %Byte 5 %Word 6 D:0x104 1", "##cbf_serror"},  // widths differ
        {"PER.S.I D:0x100 %Byte 5 6", "##cbf_serror"},             // no data address
        {"Data.Set D: 1 2", "##cbf_serror"},                        // a class without offset
        {"Data.OUT P: %Word 1", "##cbf_serror"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(run(r.line), r.key) << r.line;
        EXPECT_TRUE(target.writes.empty()) << r.line;
    }
}

TEST_F(per_set_test, fill_progress_counts_all_ranges) {
    screen().version = 68;
    // Two ranges of 0x100 bytes and one of 0x200: each is one piece; the
    // display shows the share of all three done before each piece.
    target.progress.clear();
    ASSERT_EQ(run("Data.Set D:0x1000--0x10FF||D:0x2000--0x20FF||D:0x3000--0x31FF 0xAA"), "");
    EXPECT_EQ(target.bytes[0x10FF], 0xAAu);
    EXPECT_EQ(target.bytes[0x2000], 0xAAu);
    EXPECT_EQ(target.bytes[0x31FF], 0xAAu);
    EXPECT_EQ(target.bytes[0x2100], 0u);
    ASSERT_GE(target.progress.size(), 3u);
    EXPECT_EQ(target.progress[1], 25);
    EXPECT_EQ(target.progress[2], 50);
    screen().version = 0;
}

// A typed line is checked as it is typed: the memory functions in it answer
// 0 without a request; the executed line reads.
TEST_F(per_set_test, a_typed_memory_function_sends_nothing) {
    const expr_function_record* saved = dev->functions;
    dev->functions = memory_function_rows(debugger_function_table());
    device_activate_tables(dev);
    target.bytes[0x200] = 0x5A;
    target.reads = 0;
    cmdline_store_text("Data.Set D:0x100 Data.Byte(D:0x200) Data.Long(D:0xFFFFFFF0)");
    EXPECT_EQ(cmd_preview_typed(), 1);
    EXPECT_EQ(target.reads, 0);
    EXPECT_TRUE(target.writes.empty());
    EXPECT_EQ(run("Data.Set D:0x100 Data.Byte(D:0x200)"), "");
    EXPECT_GE(target.reads, 1);
    EXPECT_EQ(byte_at(0x100), 0x5Au);
    dev->functions = saved;
    device_activate_tables(dev);
}

// Data.STRING prints into the selected area in its own attribute; under the
// PC8 character set in the plain attribute through the PC8 glyph table,
// where the codes that would move the output show as '.'.
TEST_F(per_set_test, data_string_attribute_and_pc8_glyphs) {
    ASSERT_EQ(run("Data.Set D:0x300 \"ab\" 9 \"c\" 0x1B 0x84 0"), "");
    const int area = area_create("STRS", 40, 4);
    areas().selected = area;
    ASSERT_EQ(run("Data.STRING D:0x300--0x306"), "");
    win_set_char_display(0x28);
    ASSERT_EQ(run("Data.STRING D:0x300--0x306"), "");
    win_set_char_display(0);
    areas().selected = 0;
    std::vector<const uint32_t*> rows;
    for (int i = 0; i < 4; ++i)
        if (!area_row_text(area, i).empty()) rows.push_back(area_row_cells(area, i));
    ASSERT_EQ(rows.size(), 2u);
    const uint8_t bytes[] = {'a', 'b', 9, 'c', 0x1B, 0x84};
    const uint8_t pc8[] = {'a', 'b', '.', 'c', '.', 0x84};
    for (size_t k = 0; k < sizeof bytes; ++k) {
        EXPECT_EQ(rows[0][k], 0x5000u | bytes[k]) << k;
        EXPECT_EQ(rows[1][k], uint32_t(pc8[k])) << k;
    }
    EXPECT_EQ(rows[0][6] & 0xFF, uint32_t(' '));  // the end address is not printed
}

// FLAG.READ and FLAG.WRITE over flag memory of an emulator: the flag bytes
// come in runs, a byte counts when it is not 0xFF and has the bit; a user
// break between the 4 KB pieces ends the command with "interrupted".
struct flag_target {
    static inline int requests = 0;
    static inline int break_after = -1;  // request count after which the user breaks
    static int handle(void* self, link_request& r, request_length_word length, uint32_t x) {
        if (link_request_code(r) != link_code_flag_memory) return per_target::handle(self, r, length, x);
        ++requests;
        if (requests == break_after) queue().break_requested = true;
        link_set_result(r, link_result_done);
        // By address: read (0x01), written (0x02), both, none (0xFF); one
        // literal run per byte.
        const uint32_t n = link_length(r);
        uint32_t out = 0;
        for (uint32_t i = 0; i < n; ++i) {
            static const uint8_t kinds[] = {0x01, 0x02, 0x03, 0xFF};
            link_data(r)[out++] = 1;
            link_data(r)[out++] = kinds[(link_address(r) + i) % 4];
        }
        return int(link_field::data + out);
    }
};

TEST_F(per_set_test, flag_counts_and_a_break_between_pieces) {
    const expr_function_record* saved = dev->functions;
    dev->functions = memory_function_rows(debugger_function_table());
    device_activate_tables(dev);
    d.backend.flags |= bf_ice;
    d.backend.installed = {flag_target::handle, &target, nullptr, "flags"};
    d.memory.services.map_lookup = [](debugger_state&, const address_value&, uint32_t*) {
        return uint32_t(map_attr_flag_memory);
    };
    flag_target::requests = 0;
    flag_target::break_after = -1;
    ASSERT_EQ(run("Data.Set D:0x100 %Long FLAG.READ(D:0--0x2FFF) FLAG.WRITE(D:0x10--0x17)"), "");
    EXPECT_EQ(long_at(0x100), 0x1800u);  // half of 0x3000 bytes have bit 0
    EXPECT_EQ(long_at(0x104), 4u);
    EXPECT_GE(flag_target::requests, 3);
    // A break after the first piece: the command ends, nothing is written.
    flag_target::requests = 0;
    flag_target::break_after = 1;
    target.bytes[0x108] = 0x77;
    run("Data.Set D:0x108 %Byte FLAG.READ(D:0--0x2FFF)");
    EXPECT_EQ(byte_at(0x108), 0x77u);
    EXPECT_EQ(flag_target::requests, 1);
    queue().break_requested = false;
    dev->functions = saved;
    device_activate_tables(dev);
}

}  // namespace
}  // namespace ksx::test
