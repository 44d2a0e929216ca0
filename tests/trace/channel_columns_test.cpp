// The column callbacks: record-field columns, the Nexus message column and
// the diagnostic column, drawn into a text buffer or a line of cells.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "screen/win_output.h"
#include "trace/channel_columns.h"

namespace ksx::test {
namespace {

// Runs one print callback into a plain text buffer and returns what it wrote. The length comes
// from the final output column, not from a NUL, so trailing blanks count and the expected strings
// must include the padding. Attribute and position are reset first because the output state is
// shared between calls.
std::string draw(channel_print_fn f, const column_context& c, const trace_record& r, const trace_list_item& item,
                 const column_line& line = {}) {
    // Static storage outlives the call, so the buffer selected as the output target still exists
    // after the return.
    static char buf[512];
    std::memset(buf, 0, sizeof buf);
    win_select_text_buffer(buf, int(sizeof buf) - 1);
    out_attribute(0);
    out_position(0, 0);
    f(c, r, item, line);
    return std::string(buf, size_t(output().column));
}

// The same run as draw(), but into a line of cells, for tests that need the attribute of a
// character as well as the character.
std::vector<window_cell> cells(channel_print_fn f, const column_context& c, const trace_record& r,
                               const trace_list_item& item, const column_line& line = {}) {
    static window_cell line_cells[256];
    // The fill value lets a cell the callback skipped stand out from one it wrote, and keeps the
    // content of an earlier call from showing through.
    for (auto& x : line_cells) x = 0xFFFFFFFF;
    win_select_line_buffer(line_cells, 256);
    out_attribute(0);
    out_position(0, 0);
    f(c, r, item, line);
    return std::vector<window_cell>(line_cells, line_cells + output().column);
}

// Copies the four callbacks of a column family into a list item, as a stand-alone column without
// the parser. The bit_mask keeps its default here; tests that need a number format set it
// afterwards.
trace_list_item item_of(column_family f, int width = 8, int size = 0, int64_t key = 0) {
    trace_list_item i;
    const column_callbacks& cb = column_family_callbacks(f);
    i.print = cb.print;
    i.evaluate = cb.evaluate;
    i.match = cb.match;
    i.differs = cb.differs;
    i.width = width;
    i.size = size;
    i.key = key;
    return i;
}

// Bit n of lanes says that data[n] was present in the cycle. The bytes always fill data from index
// 0, so a caller pads with zeros up to the first lane it uses: lanes 0x30 needs four fillers
// before data[4] and data[5].
trace_record data_record(uint32_t lanes, std::initializer_list<uint8_t> bytes) {
    trace_record r;
    r.status = trs_valid;
    r.lanes = lanes;
    int i = 0;
    for (uint8_t b : bytes) r.data[i++] = b;
    return r;
}

// A word column shows two neighbouring lanes only. Lanes 0x30 are bytes 4 and 5 and give 1234,
// while lanes 0x50 are bytes 4 and 6, which form no word: nothing is drawn and the value is all
// ones.
TEST(ChannelColumns, DataWordNeedsAnAlignedPairOfLanes) {
    const column_context c;
    const trace_list_item w = item_of(cf_data_word, 4, 2);
    const trace_record pair = data_record(0x30, {0, 0, 0, 0, 0x12, 0x34});
    EXPECT_EQ(draw(w.print, c, pair, w), "1234");
    EXPECT_EQ(w.evaluate(c, pair, w), 0x1234u);
    const trace_record gap = data_record(0x50, {0, 0, 0, 0, 0x12, 0x34, 0x56});
    EXPECT_EQ(draw(w.print, c, gap, w), "");
    EXPECT_EQ(w.evaluate(c, gap, w), ~uint64_t(0));
    trace_record unknown = pair;
    // Bit 31 of lanes marks the data as unknown although the lanes are present. The value is then
    // 0x10000, one above the largest 16-bit word, so it cannot be mistaken for real data.
    unknown.lanes |= 0x80000000u;
    EXPECT_EQ(draw(w.print, c, unknown, w), "XXXX");
    EXPECT_EQ(w.evaluate(c, unknown, w), 0x10000u);
}

// Each of the four lanes keeps its own two characters, so lanes 0x6 leave blanks for bytes 0 and 3
// even though the record holds 0xAA and 0xBB there. The value packs just the present bytes, giving
// 0x1122.
TEST(ChannelColumns, DataAnyShowsPresentLanesAndXXWhenUnknown) {
    const column_context c;
    const trace_list_item any = item_of(cf_data_any, 8, 4);
    const trace_record r = data_record(0x6, {0xAA, 0x11, 0x22, 0xBB});
    EXPECT_EQ(draw(any.print, c, r, any), "  1122  ");
    EXPECT_EQ(any.evaluate(c, r, any), 0x1122u);
    trace_record u = r;
    u.lanes |= 0x80000000u;
    EXPECT_EQ(draw(any.print, c, u, any), "  XXXX  ");
    EXPECT_EQ(any.evaluate(c, u, any), ~uint64_t(0));
    // The free function has to agree with the evaluate callback of the column, both for unknown
    // data and for known data.
    EXPECT_EQ(trace_record_field_value(u), ~uint64_t(0));
    EXPECT_EQ(trace_record_field_value(r), 0x1122u);
}

TEST(ChannelColumns, DataColumnsDimForFetchesAndDummies) {
    const column_context c;
    const trace_list_item any = item_of(cf_data_any, 8, 4);
    trace_record r = data_record(0xF, {1, 2, 3, 4});
    r.cycle = tcy_fetch;
    const auto dim = cells(any.print, c, r, any);
    ASSERT_EQ(dim.size(), 8u);
    // Bits 8 to 15 of a cell hold the attribute, so the mask drops the character and compares the
    // colour alone.
    EXPECT_EQ(dim[0] & 0xFF00, column_attr_dim);
    r.cycle = tcy_read;
    EXPECT_EQ(cells(any.print, c, r, any)[0] & 0xFF00, column_attr_plain);
}

// One byte is drawn in each number format. Key 16 + 3 selects data byte 3, which is why the
// records set lane bit 0x8 and pad three bytes.
TEST(ChannelColumns, LaneBytesFollowTheItemFormat) {
    column_context c;
    trace_list_item b0 = item_of(cf_data_lane, 3, 1, 16 + 3);
    b0.bit_mask = cnf_decimal;
    const trace_record r = data_record(0x8, {0, 0, 0, 200});
    EXPECT_EQ(draw(b0.print, c, r, b0), "200");
    // With the sign flag the byte 200 is read as 200 - 256 = -56.
    b0.bit_mask = cnf_decimal | cnf_signed;
    EXPECT_EQ(draw(b0.print, c, r, b0), "-56");
    b0.bit_mask = cnf_binary;
    // All eight binary digits appear although the item is only 3 wide: this callback does not cut
    // its text to the item width. The parser is what widens the column.
    EXPECT_EQ(draw(b0.print, c, r, b0), "11001000");
    b0.bit_mask = cnf_ascii;
    const trace_record a = data_record(0x8, {0, 0, 0, 'K'});
    EXPECT_EQ(draw(b0.print, c, a, b0), "'K'");
    // An absent lane evaluates to 256.
    EXPECT_EQ(b0.evaluate(c, data_record(0x1, {1}), b0), 256u);
}

// The match callbacks return 0 for a hit, like a comparison, and nonzero for a miss. The lanes of
// the record must be exactly those of the column: 0x6 hits for bytes 1 and 2, but 0x7 misses
// because byte 0 was transferred too.
TEST(ChannelColumns, CapitalDataColumnsMatchOnlyTheExactLaneForm) {
    const column_context c;
    channel_match_value v;
    v.kind = cmk_value;
    v.a = 0x5678;
    const trace_list_item w1 = item_of(cf_data_lane, 4, 2, 32 + 1);  // bytes 1 and 2
    EXPECT_EQ(w1.match(c, data_record(0x6, {0, 0x56, 0x78}), w1, v), 0);
    EXPECT_NE(w1.match(c, data_record(0x7, {0, 0x56, 0x78}), w1, v), 0);
    const trace_list_item dw = item_of(cf_data_word, 4, 2, 40);
    EXPECT_EQ(dw.match(c, data_record(0xC0, {0, 0, 0, 0, 0, 0, 0x56, 0x78}), dw, v), 0);
    // d.any compares by the access width.
    trace_list_item any = item_of(cf_data_any, 8, 4, 0);
    trace_record r = data_record(0xF, {0x00, 0x00, 0x56, 0x78});
    // The bytes and lanes are the same in both checks. Width 4 compares 0x00005678 with 0x5678 and
    // hits, and width 5 makes the same record miss.
    r.width = 4;
    EXPECT_EQ(any.match(c, r, any, v), 0);
    r.width = 5;
    EXPECT_NE(any.match(c, r, any, v), 0);
    // Ranges and masks.
    channel_match_value range{cmk_range, 0, 0x5000, 0x5FFF};
    EXPECT_EQ(w1.match(c, data_record(0x6, {0, 0x56, 0x78}), w1, range), 0);
    // Bits set in the mask are ignored. 0x5678 and 0x5600 differ only in 0x0078, which lies inside
    // 0x00FF, so this is a hit.
    channel_match_value mask{cmk_mask, 0, 0x5600, 0x00FF};
    EXPECT_EQ(w1.match(c, data_record(0x6, {0, 0x56, 0x78}), w1, mask), 0);
    trace_record unknown = data_record(0x6, {0, 0x56, 0x78});
    // Unknown data must never satisfy a search, even though the stored bytes happen to equal the
    // value looked for.
    unknown.lanes |= 0x80000000u;
    EXPECT_NE(w1.match(c, unknown, w1, v), 0);
}

// Every text is padded to seven characters, so the column keeps its alignment; t has room for
// those and the terminating NUL.
TEST(ChannelColumns, CycleTexts) {
    column_context c;
    char t[8];
    // One row gives the record fields and the source flags that decide the text. Some rows differ
    // in a single field to show which one wins: 0x1000 turns a 4-byte write from wr-long into
    // wr-data.
    struct row {
        uint8_t source;
        uint32_t status;
        uint8_t width;
        uint32_t source_flags;
        const char* text;
    } rows[] = {
        {tcs_bus, tcy_read, 2, 0, "rd-word"},
        {tcs_bus, tcy_write, 4, 0, "wr-long"},
        {tcs_bus, tcy_write, 7, 0, "wr-err "},
        {tcs_bus, tcy_write | 0x1000, 4, 0, "wr-data"},
        {tcs_bus, tcy_fetch, 4, 0, "fetch  "},
        {tcs_bus, 0x100 | tcy_write, 4, 0, "wr-dma "},
        {tcs_bus, 0x8, 4, 0, "       "},
        {tcs_snoop, 0, 4, 0, "snoop  "},
        {tcs_flow, 0x1000000, 4, 4, "ptrace "},
        {tcs_flow, 0x1000000, 4, 0, "execute"},
        {tcs_flow, 0, 1, 0, "rd-byte"},
        {tcs_decoded_raw, 0, 0, 0, "undef  "},
    };
    for (const row& x : rows) {
        // The record is fresh in each pass, but the context is shared, so source_flags has to be
        // written for every row or the ptrace row would affect the one after it.
        trace_record r;
        r.cycle_source = x.source;
        r.cycle = x.status;
        r.width = x.width;
        c.source_flags = x.source_flags;
        EXPECT_STREQ(cycle_kind_text(c, r, t), x.text) << x.text;
    }
    // The last row leaves source_flags at 0, so the text here depends only on the cycle bits and
    // the upper lane bits of this record.
    trace_record exe;
    exe.cycle = 0x1000000;
    exe.lanes = 0x60000000u;
    EXPECT_STREQ(cycle_kind_text(c, exe, t), "exes   ");
}

// The result is exactly three characters without a terminating NUL, hence the explicit length in
// every comparison. The record is reused, so a step that sets only one field still depends on the
// values set before it.
TEST(ChannelColumns, RunTextsByStateAndClass) {
    char t[3];
    trace_record r;
    r.record_class = 0;
    run_column_text(r, t);
    EXPECT_EQ(std::string(t, 3), std::string("GO\x03"));
    r.record_class = 6;
    run_column_text(r, t);
    EXPECT_EQ(std::string(t, 3), std::string(" t\x0A"));
    r.status = 0x02;
    r.record_class = 2;
    run_column_text(r, t);
    EXPECT_EQ(std::string(t, 3), std::string("bt\x03"));
    r.status = 0x0A;
    r.record_class = 1;
    run_column_text(r, t);
    EXPECT_EQ(std::string(t, 3), "BRK");
    // The class is still 1 from the step above. Dropping status bit 0x02 is what turns BRK into
    // blanks.
    r.status = 0x08;
    run_column_text(r, t);
    EXPECT_EQ(std::string(t, 3), "   ");
    r.status = 0x04;
    r.record_class = 0;
    run_column_text(r, t);
    EXPECT_EQ(std::string(t, 3), std::string("GO\x07"));
}

// A column_line carries the time of the record itself followed by the times of its two neighbours,
// so the columns can be tested without a trace. The source kind set halfway through stays in force
// for the remaining checks.
TEST(ChannelColumns, TimeBackAndFore) {
    column_context c;
    const trace_list_item back = item_of(cf_time_back, 10, 8);
    const trace_list_item fore = item_of(cf_time_fore, 10, 8);
    const trace_record r;
    // Without a neighbour there is no difference to show and the column stays empty. A record that
    // lacks its own time is reported as ERROR instead, even when the neighbours have one.
    column_line first{trace_ticks_per_second, trace_no_time, trace_no_time};
    EXPECT_EQ(draw(back.print, c, r, back, first), "");
    column_line no_time{trace_no_time, 0, 0};
    EXPECT_EQ(draw(back.print, c, r, back, no_time), "ERROR");
    // Equal times do not print as zero. The default source shows that the gap is below 0.100us,
    // and the tsk_la source shows 0.001us, or the same nanosecond written in seconds when the
    // column is 20 wide.
    column_line same{1000, 1000, 1000};
    EXPECT_EQ(draw(back.print, c, r, back, same), "  <0.100us");
    c.source_kind = tsk_la;
    EXPECT_EQ(draw(fore.print, c, r, fore, same), "   0.001us");
    trace_list_item wide = back;
    wide.width = 20;
    EXPECT_EQ(draw(wide.print, c, r, wide, same), "        0.000000001s");
    // With exact_zero set, the substitute for a zero difference is no longer used.
    c.exact_zero = true;
    EXPECT_NE(draw(back.print, c, r, back, same), "   0.001us");
}

TEST(ChannelColumns, TransactionTexts) {
    trace_record r;
    r.transaction[1] = 7;
    r.transaction[2] = 0xC0;
    EXPECT_STREQ(tsource_text(r), "invalid");
    r.transaction[1] = 4;
    r.transaction[2] = 0x40;
    EXPECT_STREQ(tsource_text(r), "CPU(d)");
    char t[12];
    // This text has 15 characters and would not fit into t, so callers must use the returned
    // pointer and not read the buffer.
    EXPECT_STREQ(ttype_text(0, 9, t), "rd_no_loc_snoop");
    // Reserved codes print in decimal with at least two digits: 16 gives res(16) and 0 gives
    // res(00).
    EXPECT_STREQ(ttype_text(2, 16, t), "res(16)");
    EXPECT_STREQ(ttype_text(3, 31, t), "MESSAGE");
    EXPECT_STREQ(ttype_text(4, 0, t), "res(00)");
    EXPECT_STREQ(ttype_text(7, 0, t), "");
}

TEST(ChannelColumns, SmallColumns) {
    column_context c;
    trace_record r;
    r.sub_kind = 10;
    const trace_list_item tsiz = item_of(cf_tsiz, 4);
    EXPECT_EQ(draw(tsiz.print, c, r, tsiz), "24  ");
    // The flag overrides the size derived from sub_kind, which is still 10 here.
    r.sample_flags = 0x10;
    EXPECT_EQ(draw(tsiz.print, c, r, tsiz), "32  ");
    r.transfer = 0x15;
    const trace_list_item tt = item_of(cf_tt, 5);
    EXPECT_EQ(draw(tt.print, c, r, tt), "10101");
    r.status = trs_valid | trs_mark_a | 0x80;
    // Each mark has a fixed position and shows a dash when it is not set. If mark C does not
    // exist, its position is removed rather than dashed, so A--D becomes A-D.
    const trace_list_item mark = item_of(cf_mark, 4);
    EXPECT_EQ(draw(mark.print, c, r, mark), "A--D");
    c.mark_c_absent = true;
    EXPECT_EQ(draw(mark.print, c, r, mark), "A-D");
    r.cycle = 0x1234ABCD;
    const trace_list_item stream = item_of(cf_stream, 8);
    EXPECT_EQ(draw(stream.print, c, r, stream), "1234ABCD");
}

// --- Nexus ---------------------------------------------------------------------------

// Packs packets into 8-bit (or 12-bit) slots with their markers.
struct message_builder {
    trace_nexus_message m;
    int slot_bits;
    bool mpc55xx;
    // Splits a value into slots, lowest bits first, and rounds up to whole slots: 14 bits in 8-bit
    // slots take two, 64 bits in 12-bit slots take six. Only the final slot of a packet carries an
    // end marker.
    void packet(uint64_t value, int bits, bool last) {
        const int slots = (bits + slot_bits - 1) / slot_bits;
        for (int i = 0; i < slots; ++i) {
            m.mdo[m.count] = uint16_t((value >> (i * slot_bits)) & ((1u << slot_bits) - 1));
            uint8_t marks = 0;
            // The 55xx form ends the message inside the last data slot with marker 3. The other
            // form marks every packet end with 1 and needs an extra slot to close the message.
            if (i == slots - 1) marks = mpc55xx ? (last ? 3 : 1) : 1;
            m.mseo[m.count++] = marks;
        }
        if (last && !mpc55xx) m.mseo[m.count++] = 1;  // the closing slot
    }
};

TEST(NexusColumn, Mpc56xDirectWriteAndErrorMessages) {
    column_context c;
    trace_record r;
    // An early-recognised DWAM message: no TCODE prefix.
    r.message.count = 9;
    // Address and value are stored high byte first here: bytes 1 to 4 give 00001000 and bytes 5 to
    // 8 give DEADBEEF. The slots made by message_builder run the other way.
    const uint8_t bytes[9] = {0xE9, 0x00, 0x00, 0x10, 0x00, 0xDE, 0xAD, 0xBE, 0xEF};
    for (int i = 0; i < 9; ++i) r.message.mdo[i] = bytes[i];
    EXPECT_EQ(nexus_message_text(c, r, false), " DT-DWAM  W=03 A=00001000 V=DEADBEEF");

    message_builder b{{}, 8, false};
    // The low six bits of the first packet are the TCODE and the payload starts at bit 6. The same
    // layout holds for the address below, where 38 bits are 6 for the code and 32 for the address.
    b.packet(8 | (5 << 6), 14, true);
    r.message = b.m;
    EXPECT_EQ(nexus_message_text(c, r, false), "TCODE=08 ERROR INVALID ACCESS OPCODE");

    message_builder d{{}, 8, false};
    d.packet(5 | (uint64_t(0x1234) << 6), 38, false);
    d.packet(0xCAFEF00D, 32, true);
    r.message = d.m;
    EXPECT_EQ(nexus_message_text(c, r, false), "TCODE=05 DT-DWM A=00001234 V=CAFEF00D");
}

TEST(NexusColumn, UnknownCodesListEveryPacketAndRunOutMarkersGiveError) {
    column_context c;
    trace_record r;
    message_builder b{{}, 8, false};
    // The first packet holds the code and ten more bits, so 0x77 is listed as a packet of its own
    // before the two that follow.
    b.packet(0x3E | (0x77 << 6), 16, false);
    b.packet(0x1111, 16, false);
    b.packet(0x2222, 16, true);
    r.message = b.m;
    EXPECT_EQ(nexus_message_text(c, r, false), "TCODE=3E OTHER PKT=00000077 00001111 00002222 ");
    // Cut before the end of the message.
    r.message.count = 5;
    EXPECT_EQ(nexus_message_text(c, r, false), "ERROR");
    r.message.count = 0;
    EXPECT_EQ(nexus_message_text(c, r, false), "");
}

TEST(NexusColumn, Mpc55xxDataMessagesTakeTheSizeBySource) {
    column_context c;
    trace_record r;
    // Source 0: 3-bit size, address from bit 13.
    message_builder b{{}, 12, true};
    // The source sits in bits 6 to 9, between the TCODE and the size. It must be read first, since
    // it decides how wide the size field is and therefore where the address starts.
    const uint64_t p0 = 5 | (0 << 6) | (uint64_t(2) << 10) | (uint64_t(0x4000) << 13);
    b.packet(p0, 48, false);
    b.packet(0x1122334455667788ull, 64, true);
    r.message = b.m;
    EXPECT_EQ(nexus_message_text(c, r, true), "TCODE=05 SPI=0 DT-DWM S=0002 A=00004000 V=1122334455667788");
    // Source 3: 2-bit size, address from bit 2 of the payload.
    message_builder d{{}, 12, true};
    const uint64_t q0 = 6 | (3 << 6) | ((uint64_t(0x8000) << 2 | 1) << 10);
    d.packet(q0, 48, false);
    d.packet(0x99, 12, true);
    r.message = d.m;
    EXPECT_EQ(nexus_message_text(c, r, true), "TCODE=06 SPI=3 DT-DRM S=0001 A=00008000 V=0000000000000099");
}

// A record that continues a message the record before began is listed as
// such by both variants, not decoded as a message of its own.
TEST(NexusColumn, ContinuationRecordsAreMarked) {
    column_context c;
    trace_record r;
    // No slots are filled in: the flag alone has to produce the text.
    r.message.continues = true;
    EXPECT_EQ(nexus_message_text(c, r, true), "(continued)");
    EXPECT_EQ(nexus_message_text(c, r, false), "(continued)");
}

// --- DIAG ------------------------------------------------------------------------------

TEST(DiagColumn, LayoutsByHardwareType) {
    column_context c;
    trace_record r;
    r.time = 0x123;
    r.status = 1;
    for (int i = 0; i < 64; ++i) r.samples[i] = uint8_t(i);
    c.hardware_type = 0;
    const std::string t0 = diag_record_text(c, r);
    // The positions pin down the layout: the time at 89 takes 20 characters and the TX label 4, so
    // the TX bytes start at 113. The time is printed a second time at the very end.
    EXPECT_EQ(t0.find("TSU:0000000000000123 TX:"), 89u) << t0;
    EXPECT_EQ(t0.substr(0, 34), "CNTL:01 00 CYCLE:00 BANK:00 XT:00 ");
    EXPECT_EQ(t0.rfind(" TSU:0000000000000123"), t0.size() - 21);
    EXPECT_EQ(t0.substr(113, 6), "01 00 ");
    EXPECT_EQ(t0.substr(131, 8), "PORT:00 ");
    c.hardware_type = 7;
    EXPECT_EQ(diag_record_text(c, r), "RAW:00 01 02 03 04 05 06 07 08 09 0A 0B  TSU:0000000000000123");
    c.hardware_type = 9;
    EXPECT_EQ(diag_record_text(c, r).substr(0, 36), "RAW:00 01 02 03 04  05 06 07 08 09  ");
    // The hardware type is still 9, so this shows that a decoded data record replaces the raw
    // layout of the type.
    r.cycle_source = tcs_decoded_data;
    EXPECT_EQ(diag_record_text(c, r), "DATA:00 01 02 03 04 05 06 07  TS:08 09 0A 0B  TSU:0000000000000123");
}

}  // namespace
}  // namespace ksx::test
