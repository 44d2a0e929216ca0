// The printer stream writer, the graphic cell encodings and their decoders,
// the prolog's type lines and the stepping of print file names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "print/print_jobs.h"
#include "print/print_stream.h"

namespace ksx {
namespace {

// Checks the bytes made for printers and the decoders that read some of them back. The stream
// tests build cells with the character in the low byte and the attribute above it, run
// print_stream_area, and catch each packet through record, which also supplies the answer the
// writer receives. The graphic tests build a scale first, since the encoders for chart and bitmap
// cells take their dot masks from it, and then decode the result. The last tests read printer
// types out of prolog text and step numbers in file names.
uint32_t cell(uint8_t ch, uint8_t attr = 0) { return uint32_t(ch) | uint32_t(attr) << 8; }

struct sent_packets {
    std::vector<std::vector<uint8_t>> packets;
    uint16_t answer = 0;
};
// Copies the packet into the sent_packets behind ctx and returns its preset answer, 0 unless a
// test sets another.
uint16_t record(const std::vector<uint8_t>& p, void* ctx) {
    auto* s = static_cast<sent_packets*>(ctx);
    s->packets.push_back(p);
    return s->answer;
}

// One line of text cells as one page; the packets sent.
sent_packets write_line(const std::string& text, int margin = 0) {
    std::vector<uint32_t> cells;
    for (char c : text) cells.push_back(cell(uint8_t(c)));
    print_stream_writer w;
    w.driver = 12;
    w.left_margin = margin;
    sent_packets out;
    w.send = record;
    w.context = &out;
    print_area a;
    a.cells = cells.data();
    a.cells_per_line = int(cells.size());
    a.last_col = int(cells.size()) - 1;
    a.first_line = a.last_line = 0;
    print_stream_area(w, a);
    return out;
}

// The text block's bytes of a one-packet page: after {index, 6, 5} up to
// the closing {4, 7, 13}.
std::vector<uint8_t> block_of(const sent_packets& s) {
    EXPECT_EQ(s.packets.size(), 1u);
    // EXPECT_EQ lets the function run on after a mismatch, so at() is used to throw when no packet
    // was sent.
    const std::vector<uint8_t>& p = s.packets.at(0);
    // Three opening and three closing bytes are the least a page can have; the two iterators below
    // need them to leave a valid range.
    EXPECT_GE(p.size(), 6u);
    EXPECT_EQ(p[0], 12);
    EXPECT_EQ(p[1], ps_page_start);
    EXPECT_EQ(p[2], ps_text);
    EXPECT_EQ(std::vector<uint8_t>(p.end() - 3, p.end()), (std::vector<uint8_t>{tb_end, ps_page_end, ps_packet_end}));
    return std::vector<uint8_t>(p.begin() + 3, p.end() - 3);
}

TEST(print_stream, RunsOfCharactersAndEscapes) {
    struct row {
        std::string text;
        std::vector<uint8_t> block;
    };
    // A run of two stays as plain bytes and a run of three becomes a repeat. Blanks at the end of
    // a line are kept. The count is one byte, so 300 dashes split into 255 and 45. The character
    // 0x03 travels behind tb_literal.
    const row rows[] = {
        {std::string(80, ' '), {tb_attribute, 0, tb_repeat, 80, ' ', tb_newline}},
        {"aab", {tb_attribute, 0, 'a', 'a', 'b', tb_newline}},
        {"xxxy", {tb_attribute, 0, tb_repeat, 3, 'x', 'y', tb_newline}},
        {std::string("a\x03") + "b", {tb_attribute, 0, 'a', tb_literal, 3, 'b', tb_newline}},
        {std::string(300, '-'), {tb_attribute, 0, tb_repeat, 255, '-', tb_repeat, 45, '-', tb_newline}},
    };
    for (const row& r : rows) EXPECT_EQ(block_of(write_line(r.text)), r.block) << r.text.size();
}

TEST(print_stream, LeftMarginIsARunOfBlanksInAttributeZero) {
    EXPECT_EQ(block_of(write_line("ab", 4)),
              (std::vector<uint8_t>{tb_attribute, 0, tb_repeat, 4, ' ', 'a', 'b', tb_newline}));
}

TEST(print_stream, LongPageGoesOutInContinuedPackets) {
    std::vector<uint32_t> cells;
    // Neighbouring cells differ in both character and attribute, so no run forms and the 24,000
    // cells give enough bytes to overflow one packet.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 120; ++x) cells.push_back(cell(uint8_t('A' + (x + y) % 26), uint8_t(x & 1)));
    print_stream_writer w;
    w.driver = 11;
    sent_packets out;
    w.send = record;
    w.context = &out;
    print_area a;
    a.cells = cells.data();
    a.cells_per_line = 120;
    a.last_col = 119;
    a.last_line = 199;
    print_stream_area(w, a);
    ASSERT_GE(out.packets.size(), 2u);
    const auto& first = out.packets.front();
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 3), (std::vector<uint8_t>{11, ps_page_start, ps_text}));
    // A packet that isn't the last closes its text block but not the page: tb_end is followed by
    // ps_packet_more, and the next packet resumes with ps_text_more.
    EXPECT_EQ(std::vector<uint8_t>(first.end() - 2, first.end()), (std::vector<uint8_t>{tb_end, ps_packet_more}));
    for (size_t i = 1; i < out.packets.size(); ++i) {
        EXPECT_EQ(out.packets[i][0], 11);
        EXPECT_EQ(out.packets[i][1], ps_text_more);
        EXPECT_LE(out.packets[i].size(), print_packet_capacity);
    }
    const auto& last = out.packets.back();
    EXPECT_EQ(std::vector<uint8_t>(last.end() - 3, last.end()),
              (std::vector<uint8_t>{tb_end, ps_page_end, ps_packet_end}));
    size_t newlines = 0;
    // Every line ends with one new-line code outside repeat operands.
    for (const auto& p : out.packets)
        for (size_t i = 2; i < p.size(); ++i) {
            // Operands are stepped over because an attribute, character or count may have the same
            // value as the new-line code. Attribute and literal have one operand, repeat has two.
            // The scan starts afresh in each packet, so it relies on a code and its operands
            // staying together.
            if (p[i] == tb_attribute || p[i] == tb_literal) {
                ++i;
                continue;
            }
            if (p[i] == tb_repeat) {
                i += 2;
                continue;
            }
            newlines += p[i] == tb_newline;
        }
    EXPECT_EQ(newlines, 200u);
}

TEST(print_stream, ErrorAnswerIsKeptForTheJob) {
    std::vector<uint32_t> cells(10, cell('x'));
    print_stream_writer w;
    sent_packets out;
    // The callback gives this answer to the writer, which has to keep it in error after
    // print_stream_area returns.
    out.answer = 0xFFFF;
    w.send = record;
    w.context = &out;
    print_area a;
    a.cells = cells.data();
    a.cells_per_line = 10;
    a.last_col = 9;
    a.last_line = 0;
    print_stream_area(w, a);
    EXPECT_EQ(w.error, 0xFFFF);
}

// Settings with 24 dots for charts and a 24 by 24 bitmap, so 8 source pixels widen by exactly
// three.
print_type_settings dots24() {
    print_type_settings t;
    t.chart_dots = 24;
    t.bitmap_detail = 1;
    t.bitmap_across = 24;
    t.bitmap_rows = 24;
    return t;
}

TEST(print_graphic, ChartLayerZeroInTwoRows) {
    print_graphic_scale s;
    print_graphic_scale_build(s, dots24(), 8, 8);
    uint8_t c[12] = {};
    c[0] = 0x03;  // rows 0 and 1
    std::vector<uint8_t> out;
    print_chart_options o;
    o.rows = 8;
    print_chart_cell(out, c, 0xF0, s, o);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], 9);
    // The mask follows the lead byte, lowest byte first. The top byte is cast before shifting
    // because it would otherwise be promoted to a signed int, which a value of 0x80 or more
    // overflows. Here the mask is 0x07 | 0x38 = 0x3F.
    const uint32_t mask = out[1] | out[2] << 8 | out[3] << 16 | uint32_t(out[4]) << 24;
    EXPECT_EQ(mask, s.pixel_mask[0] | s.pixel_mask[1]);
    // 8 pixels over 24 dots: three dots each, pixel 0 the lowest.
    EXPECT_EQ(s.pixel_mask[0], 0x7u);
    EXPECT_EQ(s.pixel_mask[1], 0x38u);
    print_chart_decoded d;
    // On success the decoder returns the number of bytes it used, so equality with the size shows
    // that nothing is left over.
    EXPECT_EQ(print_chart_decode(out.data(), out.data() + out.size(), false, d), out.size());
    EXPECT_TRUE(d.has[0]);
    EXPECT_EQ(d.layer_mask[0], mask);
}

TEST(print_graphic, ChartWithoutDotsIsOneCharacter) {
    print_graphic_scale s;
    // Default settings give no chart dots, so a cell shrinks to a single byte.
    print_graphic_scale_build(s, print_type_settings{}, 8, 8);
    uint8_t text[12] = {};
    // The top bit is set on the character in byte 7 and is gone from the output: 0xD1 goes in and
    // 'Q', 0x51, comes out.
    text[7] = 'Q' | 0x80;
    std::vector<uint8_t> out;
    print_chart_cell(out, text, 0xF0, s, {});
    EXPECT_EQ(out, (std::vector<uint8_t>{'Q'}));
    uint8_t line[12] = {};
    line[2] = 1;  // layer 2 in the one row
    // Emptied so that the comparison below sees the second cell's byte alone.
    out.clear();
    print_chart_cell(out, line, 0xF0, s, {});
    EXPECT_EQ(out, (std::vector<uint8_t>{0x84}));
}

TEST(print_graphic, BitmapPlaneOfEqualRowsRepeats) {
    print_type_settings t = dots24();
    print_graphic_scale s;
    print_graphic_scale_build(s, t, 8, 16);
    std::vector<uint8_t> data(16, 0x81);  // one plane, 16 rows
    std::vector<uint8_t> out;
    print_bitmap_cell(out, data.data(), data.size(), 0x41, 16, s);
    const uint32_t m = s.across[0x81];
    // A zero mask would make the row checks below pass on blank output.
    ASSERT_NE(m, 0u);
    // Equal rows are sent once: the mask, lowest byte first, and then a count of further rows, 24
    // - 1 = 23.
    std::vector<uint8_t> want{0x41, 1, 0, uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16), uint8_t(m >> 24),
                              uint8_t(t.bitmap_rows - 1), 0xFF, 0x00, 0xFF};
    EXPECT_EQ(out, want);
    print_bitmap_decoded d;
    EXPECT_EQ(print_bitmap_decode(out.data(), out.data() + out.size(), d), out.size());
    for (int r = 0; r < t.bitmap_rows; ++r) EXPECT_EQ(d.rows[r], m) << r;
    // The 16 source rows fill exactly 24 printed ones; the entry after them must stay clear.
    EXPECT_EQ(d.rows[t.bitmap_rows], 0u);
}

TEST(print_graphic, DecodersStopAtTheEndOfAShortPacket) {
    // Three bytes follow the lead byte, fewer than the four of even one mask. The result 0 marks a
    // cell that could not be decoded, as a decoded one returns its length.
    const uint8_t chart[] = {0x0F, 1, 2, 3};  // promises masks that are not there
    print_chart_decoded c;
    EXPECT_EQ(print_chart_decode(chart, chart + sizeof chart, false, c), 0u);
    const uint8_t bitmap[] = {0x41, 0x05, 0x00, 1, 2};
    print_bitmap_decoded b;
    EXPECT_EQ(print_bitmap_decode(bitmap, bitmap + sizeof bitmap, b), 0u);
}

// Records lie back to back, with the name as a zero-terminated string at offset 16 of each. Record
// i must exist.
std::string type_name(const std::vector<uint8_t>& recs, size_t i) {
    return reinterpret_cast<const char*>(recs.data() + i * printer_type_size + 16);
}

TEST(print_prolog, TypeLinesAfterTheHeaderWord) {
    // The first type line ends in CR LF and the second in LF alone; neither may leave a trace in
    // the description. Type 5 comes after %%EndComments, where reading stops, so two records
    // result.
    const std::string text =
        "%!PS\n% KSX-PRINTERS\n% 1 80 66 N PSP portrait\r\n% 4 90 60 P PSPP proportional text\n%%EndComments\n"
        "% 5 1 1 N LATE not read\n";
    std::vector<uint8_t> recs;
    ASSERT_TRUE(print_parse_prolog(text.data(), text.size(), recs));
    // Stops the test here on a wrong size, since the lines below index straight into both records.
    ASSERT_EQ(recs.size(), 2 * printer_type_size);
    // The type number gets the top bit: 1 becomes 0x81 and 4 becomes 0x84. Letter N gives 0 in the
    // second byte, P gives 0x02.
    EXPECT_EQ(recs[0], 0x81);
    EXPECT_EQ(recs[1], 0);
    EXPECT_EQ(recs[2], 80);
    EXPECT_EQ(recs[3], 66);
    EXPECT_EQ(std::vector<uint8_t>(recs.begin() + 4, recs.begin() + 11), (std::vector<uint8_t>{8, 16, 8, 1, 8, 16, 0xFF}));
    EXPECT_EQ(type_name(recs, 0), "PSP");
    EXPECT_STREQ(reinterpret_cast<const char*>(recs.data() + 32), "portrait");
    EXPECT_EQ(recs[64], 0x84);
    EXPECT_EQ(recs[65], 0x02);
    EXPECT_EQ(type_name(recs, 1), "PSPP");
}

TEST(print_prolog, RefusedFilesAddNoType) {
    // Each text breaks one rule: the header word is missing, the name has seven characters, or the
    // description is too long. A refusal must leave the vector empty, with no partial record.
    const char* refused[] = {
        "%!PS\n% 1 80 66 N PSP no header word\n",
        "% KSX-PRINTERS\n% 1 80 66 N TOOLONG name of seven\n",
        "% KSX-PRINTERS\n% 1 80 66 N PS a description that is longer than thirty-one\n",
    };
    for (const char* t : refused) {
        std::vector<uint8_t> recs;
        EXPECT_FALSE(print_parse_prolog(t, std::strlen(t), recs)) << t;
        EXPECT_TRUE(recs.empty());
    }
    // Only the first 4,096 bytes count.
    std::string late(5000, ' ');
    // These lines would be accepted at the start of a file; the 5,000 blanks alone push them out
    // of reach.
    late += "% KSX-PRINTERS\n% 1 80 66 N PSP x\n";
    std::vector<uint8_t> recs;
    EXPECT_FALSE(print_parse_prolog(late.data(), late.size(), recs));
}

TEST(print_jobs_names, FileNameSteps) {
    // The number in the file name goes up by one and may grow a digit, as 99 to 100. It need not
    // stand at the end of the name: x2y becomes x3y. Digits in directory names are left alone, and
    // a name without digits comes back unchanged.
    const std::pair<const char*, const char*> rows[] = {
        {"out.lst", "out.lst"},         {"list3.lst", "list4.lst"},   {"a19.lst", "a20.lst"},
        {"a99.lst", "a100.lst"},        {"dir7/out.lst", "dir7/out.lst"}, {"/t/p1/x2y.lst", "/t/p1/x3y.lst"},
        {"ksx9", "ksx10"},
    };
    for (const auto& [from, to] : rows) EXPECT_EQ(prt_step_file_name(from), to) << from;
}

}  // namespace
}  // namespace ksx
