// Rows of a code list over a target memory of the test: code bytes, labels
// and both layouts, unreadable bytes, rows cut by the tracked address, the
// end of an address range, chunked reads (a switch re-read from its row), a
// failed read, the backward search's bounds, the margins and the placement
// of the program counter.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "disasm/dis_frame.h"
#include "lists/list_rows.h"

namespace ksx::test {
namespace {

struct fake_memory {
    static inline std::map<uint32_t, uint8_t> bytes;
    static inline std::map<uint32_t, std::string> labels;
    static inline std::vector<std::pair<uint32_t, int>> reads;
    static inline int fail = 0;  // an emulator error for every read
    static int read(void*, dis_address at, int length, uint8_t* buffer, uint8_t* status) {
        reads.push_back({at.offset, length});
        if (fail) return fail;
        for (int i = 0; i < length; ++i) {
            auto it = bytes.find(at.offset + uint32_t(i));
            status[i] = it != bytes.end();
            buffer[i] = it != bytes.end() ? it->second : 0;
        }
        return 1;
    }
    static int label(void*, char* dst, dis_address at, int width) {
        auto it = labels.find(at.offset);
        if (it == labels.end()) return 0;
        const int n = std::min(int(it->second.size()), width);
        std::memcpy(dst, it->second.data(), size_t(n));
        return n;
    }
    static void words(uint32_t at, std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws)
            for (int i = 0; i < 4; ++i) bytes[at++] = uint8_t(w >> (24 - 8 * i));
    }
    // Addresses where a source line starts.
    static inline std::vector<uint32_t> line_starts;
    static uint32_t line_inside(void*, dis_address at, int length) {
        for (uint32_t l : line_starts)
            if (l > at.offset && l - at.offset < uint32_t(length)) return l;
        return 0;
    }
    static void reset() {
        line_starts.clear();
        bytes.clear();
        labels.clear();
        reads.clear();
        fail = 0;
    }
};
constexpr list_memory memory = {fake_memory::read, fake_memory::label, fake_memory::line_inside, nullptr};

// A small function: mflr, stwu, addi, bl, lwz, blr.
void program() {
    fake_memory::words(0x1000, {0x7C0802A6, 0x9421FFF0, 0x38630010, 0x48000011, 0x80010014, 0x4E800020});
    fake_memory::labels[0x1000] = "main";
    fake_memory::labels[0x101C] = "helper";
}

// The disassembler's names: helper at 0x101C.
int helper_name(char* dst, dis_address, int32_t value, int mode, int width) {
    if (mode != dis_lookup_address || value != 0x101C || width < 6) return 0;
    std::memcpy(dst, "helper", 6);
    return 6;
}
constexpr dis_symbol_services names = {helper_name, dis_no_section, dis_no_compressed_symbol};

class ListRows : public ::testing::Test {
protected:
    void SetUp() override {
        fake_memory::reset();
        dis_configure(dis, cpu_feature_flags{pf_classic_6xx}, false, false);
        dis.mode = dis_mode::fle;
        dis.symbols = &names;
    }
    std::vector<list_text_row> build(uint32_t start, int rows, bool absolute = true) {
        list_view v;
        v.start = {start, 0};
        v.rows = rows;
        return build(v, absolute);
    }
    std::vector<list_text_row> build(const list_view& v, bool absolute = true) {
        std::vector<list_text_row> out;
        EXPECT_EQ(list_build_code_rows(dis, memory, cols, absolute, v, out), 1);
        return out;
    }
    dis_state dis;
    list_columns cols = list_columns_from(dis_setup{});
};

TEST_F(ListRows, CodeBytesLabelAndAbsolutLayout) {
    program();
    const auto rows = build(0x1000, 6);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].text, "7C0802A6  main      mflr      r0");
    // The comment column: after code (10) and label (10) columns, the
    // larger of the mnemonic width (25) and the plain text.
    EXPECT_EQ(rows[2].text, "38630010            addi      r3,r3,0x10     ; r3,r3,16");
    EXPECT_EQ(rows[2].text.find(';'), 45u);
    EXPECT_EQ(rows[3].text, "48000011            bl        0x101C         ; helper");
    EXPECT_EQ(rows[5].text, "4E800020            blr");
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].row.address, 0x1000u + 4 * i);
        EXPECT_EQ(rows[i].row.length, 4);
    }
}

TEST_F(ListRows, SymbolLayoutAndNarrowCodeColumn) {
    program();
    auto rows = build(0x1000, 4, false);
    EXPECT_EQ(rows[3].text, "48000011            bl        helper         ; 0x101C");
    // Two bytes shown of four: a continuation mark.
    dis_setup s;
    s.field[dsf_code] = 2;
    s.field[dsf_label] = 0;
    cols = list_columns_from(s);
    rows = build(0x1000, 1);
    EXPECT_EQ(rows[0].text, std::string("7C08") + list_continuation_mark + " mflr      r0");
}

TEST_F(ListRows, UnreadableBytesAndTheEndOfARange) {
    program();
    fake_memory::bytes.erase(0x1006);  // one byte of stwu
    auto rows = build(0xFF8, 5);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].text, std::string(20, ' ') + "??????????");
    EXPECT_EQ(rows[0].row.length, 4);
    EXPECT_EQ(rows[1].row.address, 0xFFCu);
    EXPECT_EQ(rows[3].row.address, 0x1004u);
    EXPECT_EQ(rows[3].text.substr(0, 8), "9421??F0");

    list_view v;
    v.start = {0x1000, 0};
    v.rows = 20;
    v.has_end = true;
    v.end = 0x100B;
    rows = build(v);
    ASSERT_EQ(rows.size(), 3u);  // 0x1000, 0x1004, 0x1008
}

TEST_F(ListRows, TrackedAddressInsideAWordCutsTheRow) {
    program();
    list_view v;
    v.start = {0x1000, 0};
    v.rows = 3;
    v.has_tracked = true;
    v.tracked = 0x1006;
    const auto rows = build(v);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].row.length, 2);
    EXPECT_EQ(rows[1].text.substr(20), "//////////");
    EXPECT_EQ(rows[2].row.address, 0x1006u);
}

TEST_F(ListRows, ASourceLineInsideAnInstructionCutsTheRowAtTheEarlierOfLineAndTrackedAddress) {
    program();
    struct row {
        uint32_t line;     // a line starting there (0 none)
        uint32_t tracked;  // the tracked address (0 none)
        int length;        // of the row at 0x1004
    };
    for (const row& r : {row{0x1006, 0, 2}, row{0x1005, 0x1007, 1}, row{0x1007, 0x1005, 1}, row{0x1004, 0, 4},
                         row{0x1008, 0, 4}}) {
        fake_memory::line_starts = {r.line};
        list_view v;
        v.start = {0x1004, 0};
        v.rows = 2;
        v.has_tracked = r.tracked != 0;
        v.tracked = r.tracked;
        const auto rows = build(v);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].row.length, r.length) << std::hex << r.line;
        EXPECT_EQ(rows[0].text.substr(20) == "//////////", r.length != 4) << rows[0].text;
        EXPECT_EQ(rows[1].row.address, 0x1004u + uint32_t(r.length));
    }
}

TEST_F(ListRows, ChunksAreBoundedAndASwitchIsReadAgainFromItsRow) {
    // Java code: nops, then a tableswitch of 200 entries that passes the
    // first chunk, then a nop.
    uint32_t a = 0x8000;
    for (int i = 0; i < 29; ++i) fake_memory::bytes[a++] = 0;
    fake_memory::bytes[a++] = 170;
    while (a & 3) fake_memory::bytes[a++] = 0;
    for (uint32_t w : {0x40u, 0u, 199u}) fake_memory::words(a, {w}), a += 4;
    for (int i = 0; i < 200; ++i) fake_memory::words(a, {8}), a += 4;
    fake_memory::bytes[a] = 0;
    list_view v;
    v.start = {0x8000, 0};
    v.rows = 31;
    v.second_family = true;
    const auto rows = build(v);
    ASSERT_EQ(rows.size(), 31u);
    EXPECT_EQ(rows[29].row.address, 0x801Du);
    EXPECT_EQ(rows[29].row.length, 1 + 2 + 12 + 800);
    EXPECT_NE(rows[29].text.find("tableswitch"), std::string::npos);
    EXPECT_EQ(rows[30].row.address, a);
    EXPECT_NE(rows[30].text.find("nop"), std::string::npos);
    // The first chunk: twice the rows plus 8, rounded up to a word; every
    // chunk at most 4,090 bytes, word-aligned.
    ASSERT_GE(fake_memory::reads.size(), 2u);
    EXPECT_EQ(fake_memory::reads[0], (std::pair<uint32_t, int>{0x8000, 72}));
    for (auto [at, n] : fake_memory::reads) {
        EXPECT_EQ(at % 4, 0u);
        EXPECT_LE(n, list_chunk_max + 2);
        EXPECT_EQ(n % 4, 0);
    }
}

TEST_F(ListRows, AFailedReadKeepsTheRows) {
    program();
    std::vector<list_text_row> out = build(0x1000, 2);
    fake_memory::fail = 16;
    list_view v;
    v.start = {0x1000, 0};
    v.rows = 6;
    EXPECT_EQ(list_build_code_rows(dis, memory, cols, true, v, out), 16);
    EXPECT_EQ(out.size(), 2u);
}

TEST_F(ListRows, BackwardSearchFindsTheRowsAboveWithinItsBounds) {
    for (uint32_t at = 0; at < 0x4000; at += 4) fake_memory::words(at, {0x60000000});
    int steps = 0;
    auto above = list_rows_above(dis, memory, {0x2000, 0}, 5, 0, false, &steps);
    ASSERT_EQ(above.size(), 5u);
    EXPECT_EQ(above.front(), 0x1FECu);
    EXPECT_EQ(above.back(), 0x1FFCu);
    EXPECT_EQ(steps, 15);  // (5 + 10) * 4 bytes before
    // The lower limit and the beginning of memory.
    above = list_rows_above(dis, memory, {0x2000, 0}, 5, 0x1FF8, false);
    EXPECT_EQ(above, (std::vector<uint32_t>{0x1FF8, 0x1FFC}));
    EXPECT_TRUE(list_rows_above(dis, memory, {0, 0}, 5, 0, false).empty());
    // Many rows asked: never more than 500 steps or 500 rows.
    above = list_rows_above(dis, memory, {0x3FF0, 0}, 900, 0, false, &steps);
    EXPECT_LE(steps, list_back_steps);
    EXPECT_LE(above.size(), size_t(list_back_table));
}

TEST_F(ListRows, MarginsAndPlacement) {
    struct margin_case {
        int h, head_pct, bottom_pct, head, bottom;
    };
    for (const margin_case& m : {margin_case{10, 20, 40, 2, 4}, margin_case{10, 50, 50, 4, 5},
                                 margin_case{1, 20, 40, 0, 0}, margin_case{3, 50, 50, 1, 1}, margin_case{2, 50, 50, 0, 1},
                                 margin_case{40, 0, 0, 0, 0}}) {
        int head = -1, bottom = -1;
        list_margin_rows(m.h, m.head_pct, m.bottom_pct, head, bottom);
        EXPECT_EQ(head, m.head) << m.h << " " << m.head_pct;
        EXPECT_EQ(bottom, m.bottom) << m.h << " " << m.head_pct;
    }
    for (uint32_t at = 0x1000; at < 0x2000; at += 4) fake_memory::words(at, {0x60000000});
    const auto rows = build(0x1400, 10);
    // Rows 2 to 6 keep the start; outside them the address goes to row 2.
    EXPECT_EQ(list_place_address(dis, memory, rows, 0x1400, {0x1408, 0}, 10, 20, 40, false), 0x1400u);
    EXPECT_EQ(list_place_address(dis, memory, rows, 0x1400, {0x1418, 0}, 10, 20, 40, false), 0x1400u);
    EXPECT_EQ(list_place_address(dis, memory, rows, 0x1400, {0x1404, 0}, 10, 20, 40, false), 0x13FCu);
    EXPECT_EQ(list_place_address(dis, memory, rows, 0x1400, {0x141C, 0}, 10, 20, 40, false), 0x1414u);
    EXPECT_EQ(list_place_address(dis, memory, rows, 0x1400, {0x1800, 0}, 10, 50, 50, false), 0x17F0u);
}

}  // namespace
}  // namespace ksx::test
