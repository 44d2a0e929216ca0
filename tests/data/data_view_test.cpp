// The view line writer on a recording target: the address column, data
// cells cut to the data column with the continuation mark, "??" and the
// value replaced by "BUSERR" for a byte that failed, and ranges raised to
// whole units.
#include <cstring>
#include <string>
#include <vector>

#include "data/data_view.h"
#include "data/view_format.h"
#include "debug/debug_fixture.h"
#include "debug/emu_errors.h"

namespace ksx::test {
namespace {

struct view_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    uint32_t bad = 0xFFFFFFFF;  // reads of this byte fail with a bus error
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& t = *static_cast<view_target*>(self);
        const uint32_t a = link_address(r) & 0xFFFF, n = link_length(r);
        if (link_request_code(r) != link_code_read_memory) {
            link_set_result(r, link_result_done);
            return 16;
        }
        if (t.bad - a < n) {
            link_set_result(r, uint8_t(emu_err_bus_error));
            return 16;
        }
        link_set_result(r, link_result_done);
        std::memcpy(link_data(r), t.bytes.data() + a, n);
        return int(link_field::data + n);
    }
};

struct view_test : debug_test {
    view_target target;
    void SetUp() override {
        debug_test::SetUp();
        d.backend.flags = bf_gdb;
        d.backend.installed = {view_target::handle, &target, nullptr, "view"};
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

TEST_F(view_test, lines_of_fields) {
    target.bytes[0x100] = 0xFF;
    target.bytes[0x101] = 0xFE;
    const address_value s = at(0x100), e2 = at(0x101), e6 = at(0x105);
    const view_field w = view_field_of(s, &e2, 0x2002);
    EXPECT_EQ(w.lines, 1u);
    EXPECT_EQ(view_line_text(d, w, 0, 0), "  D:00000100  FF FE        -2");
    // %Long over 6 bytes: two lines, the range raised to 8 bytes.
    const view_field l = view_field_of(s, &e6, 0x4000);
    EXPECT_EQ(l.lines, 2u);
    EXPECT_EQ(l.end.offset, 0x107u);
    EXPECT_EQ(view_line_text(d, l, 1, 0), "  D:00000104  00 00 00 00  0");
    // A quad is cut to four cells and the continuation mark.
    const view_field q = view_field_of(s, nullptr, 0x8000);
    EXPECT_EQ(view_line_text(d, q, 0, 0), std::string("  D:00000100  FF FE 00 00") + char(29) + " 0FFFE000000000000");
    target.bad = 0x200;
    const view_field b = view_field_of(at(0x200), nullptr, 0x1000);
    EXPECT_EQ(view_line_text(d, b, 0, 0), "  D:00000200  ??           BUSERR");
}

}  // namespace
}  // namespace ksx::test

#include "data/data_table.h"

namespace ksx::test {
namespace {

void put_be32(std::vector<uint8_t>& m, uint32_t a, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[a + i] = uint8_t(v >> (24 - 8 * i));
}

TEST_F(view_test, table_descriptors_and_chains) {
    table_view t;
    t.base = at(0x1000);
    t.ranged = true;
    t.end = at(0x10FF);
    t.step = 0x10;
    view_field f;
    f.start = at(0);
    f.end = at(15);
    f.format = vf_dump;
    f.unit = 16;
    f.lines = 1;
    f.data_width = 49;
    t.fields = {f};
    // 0x100 bytes of 16-byte elements: 16 elements of one DUMP line each.
    std::vector<std::string> lines = table_view_lines(d, t, 1000);
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[0], "0x0 (0.)");
    EXPECT_EQ(lines[30], "0xF (15.)");
    EXPECT_EQ(lines[31].substr(0, 14), "  D:000010F0  ");

    // Descriptors: the wrap bit ends the table although the range goes on.
    put_be32(target.bytes, 0x2000, 0x00000004);  // status 0, length 4
    put_be32(target.bytes, 0x2004, 0x3000);
    put_be32(target.bytes, 0x2008, 0x20000008);  // last
    put_be32(target.bytes, 0x200C, 0x3010);
    table_view b = t;
    b.kind = tk_bdtab;
    b.base = at(0x2000);
    b.end = at(0x20FF);
    b.step = 8;
    lines = table_view_lines(d, b, 1000);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "00002000 0000 0004 00003000");
    EXPECT_EQ(lines[2], "00002008 2000 0008 00003010");
    EXPECT_EQ(lines[3].substr(0, 14), "  D:00003010  ");

    // A list whose third element points back to the second ends there.
    put_be32(target.bytes, 0x4000, 0x4100);
    put_be32(target.bytes, 0x4100, 0x4200);
    put_be32(target.bytes, 0x4200, 0x4100);
    table_view c = t;
    c.kind = tk_chain;
    c.base = at(0x4000);
    c.ranged = false;
    c.step = 0;
    EXPECT_EQ(table_view_lines(d, c, 1000).size(), 6u);
    std::vector<address_span> none{{at(0x9000), at(0x9FFF)}};
    EXPECT_EQ(data_chain_find(d, at(0x4000), 0, none),
              "not found, number of elements: 0x3 (3.), last node: D:0x4200");
    std::vector<address_span> second{{at(0x4100), at(0x41FF)}};
    EXPECT_EQ(data_chain_find(d, at(0x4000), 0, second),
              "address found at D:0x4100, element 0x1 (1.), last node: D:0x4000");
    EXPECT_EQ(d.addresses.track_data.offset, 0x4100u);
    // A list of three ending in a null pointer.
    put_be32(target.bytes, 0x4200, 0);
    EXPECT_EQ(data_chain_find(d, at(0x4000), 0, none),
              "not found, number of elements: 0x3 (3.), last node: D:0x4200");
}

}  // namespace
}  // namespace ksx::test
