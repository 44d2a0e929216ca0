// The DWARF entry reader on sections written byte by byte (our reading of
// the edge rows: location shapes, abbreviation tables, unit headers, type
// records, lists and CFA spans). The programs of the compilers are
// compared with readelf by tests/loaders/dwarf/dwarf_check.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "loaders/dwarf_cfa.h"
#include "loaders/dwarf_entries.h"
#include "loaders/dwarf_loc.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "fuzz/dwarf_fuzz_world.h"
#include "loaders/dwarf_reader.h"
#include "loaders/loader_fixture.h"
#include "screen/area.h"
#include "symbols/demangle.h"
#include "symbols/function_frame.h"
#include "symbols/register_location.h"
#include "symbols/symdb_delete.h"
#include "symbols/type_stage.h"

namespace ksx::test {
namespace {

// Bytes of a section, big-endian.
struct bytes {
    std::vector<uint8_t> b;
    bytes& u8(uint32_t v) { b.push_back(uint8_t(v)); return *this; }
    bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    bytes& uleb(uint64_t v) {
        do {
            uint8_t c = v & 0x7F;
            v >>= 7;
            if (v) c |= 0x80;
            b.push_back(c);
        } while (v);
        return *this;
    }
    bytes& sleb(int64_t v) {
        for (;;) {
            uint8_t c = v & 0x7F;
            v >>= 7;
            const bool done = (v == 0 && !(c & 0x40)) || (v == -1 && (c & 0x40));
            if (!done) c |= 0x80;
            b.push_back(c);
            if (done) return *this;
        }
    }
    bytes& str(const char* s) {
        b.insert(b.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
    bytes& add(const bytes& o) {
        b.insert(b.end(), o.b.begin(), o.b.end());
        return *this;
    }
    size_t size() const { return b.size(); }
};

// --- location shapes ----------------------------------------------------------------------

struct shape_case {
    const char* what;
    std::vector<uint8_t> expr;
    uint8_t cls;
    uint32_t value;
    uint32_t reg;
    uint8_t deref;
    bool whole;
};

TEST(DwarfLocation, ShapesOfTheTable) {
    const shape_case cases[] = {
        {"fbreg -20 with frame base r1", {0x91, 0x6c}, dwl_based, uint32_t(-20), 1, 0, true},
        {"regx 108 is the link register", {0x90, 0x6c}, dwl_register, 36, 0, 0, true},
        {"regx 40 maps to 72", {0x90, 0x28}, dwl_register, 72, 0, 0, true},
        {"two registers in pieces", {0x53, 0x93, 0x04, 0x54, 0x93, 0x04}, dwl_register, 3 | 4 << 8 | 0x20000000u, 0,
         0, true},
        {"four registers, the last two 0", {0x55, 0x93, 4, 0x56, 0x93, 4, 0x50, 0x93, 4, 0x50, 0x93, 4},
         dwl_register, 5 | 6 << 8 | 0x80000000u | 0x800000u, 0, 0, true},
        {"two adjoining frame slots", {0x91, 0x08, 0x93, 0x04, 0x91, 0x0c, 0x93, 0x04}, dwl_based, 8, 1, 0, true},
        {"breg1 16 deref", {0x71, 0x10, 0x06}, dwl_based, 16, 1, dwl_deref_address, true},
        {"addr plus lit2", {0x03, 0x10, 0x00, 0x00, 0x00, 0x32, 0x22}, dwl_static, 0x10000002, 0, 0, true},
        {"addr", {0x03, 0x10, 0x02, 0x00, 0x14}, dwl_static, 0x10020014, 0, 0, true},
        {"plus_uconst member offset", {0x23, 0x10}, dwl_static, 16, 0, 0, true},
        {"virtual base", {0x12, 0x06, 0x38, 0x1c, 0x06, 0x22}, dwl_static, 0, 0, dwl_deref_vbase, true},
        {"virtual base, clang's constu", {0x12, 0x06, 0x10, 0x0c, 0x1c, 0x06, 0x22}, dwl_static, 0, 0, dwl_deref_vbase,
         true},
        {"reg with const4s plus", {0x6f, 0x0d, 0, 0, 0, 8, 0x22}, dwl_based, 8, 31, 0, true},
        {"call2 leaves its operands", {0x98, 0x01, 0x00}, dwl_literal, 0, 0, 0, false},
        {"addr cut short", {0x03, 0x10, 0x00}, dwl_literal, 0, 0, 0, false},
    };
    dwarf_loc_context ctx;
    ctx.frame_register = 1;
    for (const shape_case& c : cases) {
        dwarf_location loc;
        const uint8_t* end = c.expr.data() + c.expr.size();
        const uint8_t* at = dwarf_eval_location(c.expr.data(), end, ctx, loc);
        EXPECT_EQ(at == end, c.whole) << c.what;
        if (!c.whole) continue;
        EXPECT_EQ(loc.cls, c.cls) << c.what;
        EXPECT_EQ(loc.value, c.value) << c.what;
        if (c.cls == dwl_based) {
            EXPECT_EQ(loc.reg, c.reg) << c.what;
        }
        EXPECT_EQ(loc.deref, c.deref) << c.what;
    }
}

// Locations in mixed pieces become piece lists (kind, register, offset,
// size each); memory pieces that follow each other are one place.
TEST(DwarfLocation, PieceLists) {
    struct piece_case {
        const char* what;
        std::vector<uint8_t> expr;
        bool whole;
        std::vector<dwarf_piece> pieces;   // empty: one place, `one`
        dwarf_location one;
    } cases[] = {
        {"register and frame slot", {0x53, 0x93, 0x04, 0x91, 0x08, 0x93, 0x04}, true,
         {{dwl_register, 3, 0, 4}, {dwl_based, 1, 8, 4}}, {}},
        {"frame slot, then a register", {0x91, 0x08, 0x93, 0x04, 0x53, 0x93, 0x04}, true,
         {{dwl_based, 1, 8, 4}, {dwl_register, 3, 0, 4}}, {}},
        {"an 8-byte register piece first", {0x53, 0x93, 0x08, 0x54, 0x93, 0x04}, true,
         {{dwl_register, 3, 0, 8}, {dwl_register, 4, 0, 4}}, {}},
        {"breg, regx 108 and an unknown piece", {0x7f, 0x7c, 0x93, 0x02, 0x90, 0x6c, 0x93, 0x02, 0x93, 0x04}, true,
         {{dwl_based, 15, -4, 2}, {dwl_register, 36, 0, 2}, {dwl_literal, 0, 0, 4}}, {}},
        {"nop after a piece", {0x53, 0x93, 0x04, 0x96, 0x71, 0x10, 0x93, 0x04}, true,
         {{dwl_register, 3, 0, 4}, {dwl_based, 1, 16, 4}}, {}},
        {"adjoining slots of one register", {0x71, 0x08, 0x93, 0x04, 0x71, 0x0c, 0x93, 0x04}, true, {},
         {dwl_based, dwl_deref_none, false, false, 8, 1, 0}},
        {"a computed piece ends the list", {0x53, 0x93, 0x04, 0x30, 0x9f, 0x93, 0x04}, false, {}, {}},
    };
    for (const piece_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<dwarf_piece> pieces;
        dwarf_loc_context ctx;
        ctx.frame_register = 1;
        ctx.pieces = &pieces;
        dwarf_location loc;
        const uint8_t* end = c.expr.data() + c.expr.size();
        const uint8_t* at = dwarf_eval_location(c.expr.data(), end, ctx, loc);
        EXPECT_EQ(at == end, c.whole);
        if (!c.whole) continue;
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].kind, c.pieces[i].kind) << i;
            EXPECT_EQ(pieces[i].reg, c.pieces[i].reg) << i;
            EXPECT_EQ(pieces[i].offset, c.pieces[i].offset) << i;
            EXPECT_EQ(pieces[i].size, c.pieces[i].size) << i;
        }
        if (c.pieces.empty()) {
            EXPECT_FALSE(loc.piece_list);
            EXPECT_EQ(loc.cls, c.one.cls);
            EXPECT_EQ(loc.reg, c.one.reg);
            EXPECT_EQ(loc.value, c.one.value);
        } else {
            EXPECT_TRUE(loc.piece_list);
            EXPECT_EQ(loc.cls, dwl_register);
        }
        // Without room for a list the mixed forms are not recognised.
        if (!c.pieces.empty()) {
            ctx.pieces = nullptr;
            EXPECT_EQ(dwarf_eval_location(c.expr.data(), end, ctx, loc), nullptr);
        }
    }
}

TEST(DwarfLocation, ValuesAreNoPlaces) {
    const std::vector<std::vector<uint8_t>> values = {
        {0x9f},                   // stack_value alone
        {0x30, 0x9f},             // lit0 stack_value
        {0x9e, 0x02, 0x01, 0x02}, // implicit_value
        {0xf3, 0x01, 0x53, 0x9f}, // entry value
        {},                       // empty
    };
    for (const auto& v : values) {
        dwarf_location loc;
        const uint8_t* end = v.data() + v.size();
        EXPECT_EQ(dwarf_eval_location(v.data(), end, dwarf_loc_context{}, loc), end);
        EXPECT_TRUE(loc.value_only);
    }
}

TEST(DwarfLocation, ComputedValuesAreToldFromUnknownShapes) {
    struct value_case {
        const char* what;
        std::vector<uint8_t> expr;
        bool value;
    } cases[] = {
        // gcc -O2: breg9 0, breg10 0, plus, plus_uconst 10, stack_value.
        {"a sum", {0x79, 0x00, 0x7a, 0x00, 0x22, 0x23, 0x0a, 0x9f}, true},
        {"loads and a shift", {0x03, 0x10, 0x02, 0x00, 0x10, 0x06, 0x31, 0x24, 0x9f}, true},
        {"an operand byte 0x9f is no stack_value", {0x08, 0x9f, 0x06, 0x31, 0x24}, false},
        {"call2 leaves a place", {0x98, 0x01, 0x00}, false},
        {"an operation of unknown length", {0x79, 0x00, 0xe5, 0x9f}, false},
        {"cut in an operand", {0x03, 0x10, 0x02}, false},
    };
    for (const value_case& k : cases) {
        EXPECT_EQ(dwarf_expression_is_value(k.expr.data(), k.expr.data() + k.expr.size()), k.value) << k.what;
        // None of them is a shape of the reader.
        dwarf_location loc;
        EXPECT_NE(dwarf_eval_location(k.expr.data(), k.expr.data() + k.expr.size(), dwarf_loc_context{}, loc),
                  k.expr.data() + k.expr.size())
            << k.what;
    }
}

TEST(DwarfLocation, FrameBases) {
    uint32_t reg = 0;
    int32_t off = 0;
    const uint8_t cfa[] = {0x9c};
    ASSERT_TRUE(dwarf_eval_frame_base(cfa, cfa + 1, 1, &reg, &off));
    EXPECT_EQ(reg, dwarf_cfa_register);
    const uint8_t breg31[] = {0x8f, 0x10};
    ASSERT_TRUE(dwarf_eval_frame_base(breg31, breg31 + 2, 1, &reg, &off));
    EXPECT_EQ(reg, 31u);
    EXPECT_EQ(off, 16);
    const uint8_t two[] = {0x51, 0x51};
    EXPECT_FALSE(dwarf_eval_frame_base(two, two + 2, 1, &reg, &off));
}

// The static-link shapes gcc writes for nested functions (-O0 through the
// chain slot, -O1 through the chain register) and the ones refused.
TEST(DwarfLocation, StaticLinks) {
    struct row {
        std::vector<uint8_t> expr;
        uint32_t frame_base;
        bool ok;
        uint32_t word;
        int32_t offset, add;
    };
    const row rows[] = {
        // fbreg -20; deref; plus_uconst 44; deref, over the CFA frame base
        {{0x91, 0x6c, 0x06, 0x23, 0x2c, 0x06}, dwarf_cfa_register, true,
         slb_present | symdb_base_cfa | slb_load | slb_add | slb_load_again, -20, 44},
        // breg11 0; plus_uconst 44; deref
        {{0x7b, 0x00, 0x23, 0x2c, 0x06}, dwarf_cfa_register, true, slb_present | 11u | slb_add | slb_load_again, 0,
         44},
        // fbreg 8 over R31; deref
        {{0x91, 0x08, 0x06}, 31, true, slb_present | 31u | slb_load, 8, 0},
        {{0x9c}, 1, true, slb_present | symdb_base_cfa, 0, 0},
        {{0x91, 0x08, 0x06, 0x06, 0x06}, 1, false, 0, 0, 0},   // a third load
        {{0x91, 0x08, 0x23}, 1, false, 0, 0, 0},               // truncated operand
        {{0x50}, 1, false, 0, 0, 0},                           // a register, not a frame address
        {{}, 1, false, 0, 0, 0},
    };
    for (const row& r : rows) {
        dwarf_static_link link{};
        const uint8_t* p = r.expr.data();
        EXPECT_EQ(dwarf_static_link_rule(p, p + r.expr.size(), r.frame_base, &link), r.ok) << r.expr.size();
        if (!r.ok) continue;
        EXPECT_EQ(link.word, r.word);
        EXPECT_EQ(link.offset, r.offset);
        EXPECT_EQ(link.add, r.add);
    }
}

// --- abbreviations and headers ---------------------------------------------------------

TEST(DwarfEntries, AbbreviationTables) {
    // Code 1 (sparse code 200000 too), then a table chained without its 0.
    bytes a;
    a.uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).u8(0).u8(0);
    a.uleb(200000).uleb(0x24).u8(0).uleb(0x0b).uleb(0x21).sleb(-3).u8(0).u8(0);
    const size_t second = a.size();
    a.uleb(1).uleb(0x2e).u8(0).u8(0).u8(0).u8(0);
    dwarf_abbrev_table t;
    ASSERT_EQ(dwarf_parse_abbrevs(a.b.data(), a.size(), 0, t), dwa_ok);
    EXPECT_TRUE(t.chained);
    EXPECT_EQ(t.end, second);
    ASSERT_NE(t.find(1), nullptr);
    EXPECT_EQ(t.find(1)->tag, 0x11u);
    ASSERT_NE(t.find(200000), nullptr);
    EXPECT_EQ(t.attr_forms[t.find(200000)->first].implicit_const, -3);
    EXPECT_EQ(t.find(2), nullptr);
    ASSERT_EQ(dwarf_parse_abbrevs(a.b.data(), a.size(), second, t), dwa_ok);
    EXPECT_EQ(t.find(1)->tag, 0x2eu);
    // A list running past the end.
    const uint8_t cut[] = {0x01, 0x11, 0x01, 0x03};
    EXPECT_EQ(dwarf_parse_abbrevs(cut, sizeof cut, 0, t), dwa_malformed);
}

TEST(DwarfEntries, UnitHeaders) {
    dwarf_unit_header h;
    bytes v4;
    v4.u32(7).u16(4).u32(0).u8(4);
    EXPECT_EQ(dwarf_parse_unit_header(v4.b.data(), v4.size(), 0, true, h), dwh_ok);
    EXPECT_EQ(h.first_entry, 11u);
    EXPECT_EQ(h.end, 11u);
    bytes v5;
    v5.u32(8).u16(5).u8(1).u8(4).u32(0);
    EXPECT_EQ(dwarf_parse_unit_header(v5.b.data(), v5.size(), 0, true, h), dwh_ok);
    EXPECT_EQ(h.first_entry, 12u);
    bytes type;
    type.u32(24).u16(5).u8(2).u8(4).u32(0).u32(0).u32(0).u32(0).u32(0);
    EXPECT_EQ(dwarf_parse_unit_header(type.b.data(), type.size(), 0, true, h), dwh_other_unit);
    EXPECT_EQ(h.end, 28u);
    bytes wide;
    wide.u32(0xFFFFFFFF).u32(0).u32(11).u16(3).u32(0).u32(0).u8(4);
    EXPECT_EQ(dwarf_parse_unit_header(wide.b.data(), wide.size(), 0, true, h), dwh_ok);
    EXPECT_EQ(h.offset_size, 8);
    EXPECT_EQ(h.first_entry, 23u);
    bytes v9;
    v9.u32(7).u16(9).u32(0).u8(4);
    EXPECT_EQ(dwarf_parse_unit_header(v9.b.data(), v9.size(), 0, true, h), dwh_bad_version);
    bytes longer;
    longer.u32(100).u16(2).u32(0).u8(4);
    EXPECT_EQ(dwarf_parse_unit_header(longer.b.data(), longer.size(), 0, true, h), dwh_bad_length);
}

// --- the reader on a written unit -----------------------------------------------------------

struct DwarfReader : loader_test {
    bytes info, abbrev, loc, frame;
    dwarf_state& d() { return job.elf.dwarf; }

    std::string read() {
        symdb_new_program(*st);
        job.elf.global_module = symdb_add_global_module(*st);
        d().sections = dwarf_sections{};
        d().sections.big_endian = true;
        d().sections.sec[dws_info] = {info.b.data(), uint32_t(info.size()), 0, true};
        d().sections.sec[dws_abbrev] = {abbrev.b.data(), uint32_t(abbrev.size()), 0, true};
        if (loc.size()) d().sections.sec[dws_loc] = {loc.b.data(), uint32_t(loc.size()), 0, true};
        if (frame.size()) d().sections.sec[dws_frame] = {frame.b.data(), uint32_t(frame.size()), 0, true};
        try {
            dwarf_begin_info(job, d());
            while (dwarf_read_units(job, d())) {
            }
        } catch (const command_abort&) {
            return msg_state().last_key;
        }
        return "";
    }
    // A version-4 unit around the entries.
    void unit(const bytes& entries) {
        info.u32(uint32_t(7 + entries.size())).u16(4).u32(0).u8(4).add(entries);
    }
    const symdb_symbol* global(const std::string& name) const {
        for (const symdb_symbol* s = st->build.current->globals.head; s; s = static_cast<const symdb_symbol*>(s->next))
            if (std::string(s->name, s->name_length) == name) return s;
        return nullptr;
    }
    std::vector<const symdb_symbol*> locals(const std::string& name) const {
        std::vector<const symdb_symbol*> out;
        for (const symdb_symbol* s = st->build.current->locals.head; s; s = static_cast<const symdb_symbol*>(s->next))
            if (std::string(s->name, s->name_length) == name) out.push_back(s);
        return out;
    }
};

// Abbreviation codes of the written units.
enum : uint8_t {
    ab_cu = 1,       // compile_unit children: name string, language data1, low_pc addr, high_pc data4
    ab_base,         // base_type: name string, byte_size data1, encoding data1
    ab_struct,       // structure_type children: name string, byte_size data1
    ab_member,       // member: name string, type ref4, data_member_location data1
    ab_typedef,      // typedef: name string, type ref4
    ab_pointer,      // pointer_type: type ref4
    ab_func,         // subprogram children: name string, external flag_present, low_pc addr, high_pc data4, frame_base exprloc
    ab_var_list,     // variable: name string, type ref4, location sec_offset
    ab_call_site,    // GNU call site children: low_pc addr
    ab_cs_param,     // call site parameter: location exprloc
    ab_var_block,    // variable: name string, type ref4, location exprloc
    ab_enum,         // enumeration_type children: name string, byte_size data1
    ab_enumerator,   // enumerator: name string, const_value data2
    ab_bitmember,    // member: name string, type ref4, bit_size data1, data_bit_offset data1
};

bytes standard_abbrevs() {
    bytes a;
    a.uleb(ab_cu).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).uleb(0x13).uleb(0x0b).uleb(0x11).uleb(0x01).uleb(0x12)
        .uleb(0x06).u8(0).u8(0);
    a.uleb(ab_base).uleb(0x24).u8(0).uleb(0x03).uleb(0x08).uleb(0x0b).uleb(0x0b).uleb(0x3e).uleb(0x0b).u8(0).u8(0);
    a.uleb(ab_struct).uleb(0x13).u8(1).uleb(0x03).uleb(0x08).uleb(0x0b).uleb(0x0b).u8(0).u8(0);
    a.uleb(ab_member).uleb(0x0d).u8(0).uleb(0x03).uleb(0x08).uleb(0x49).uleb(0x13).uleb(0x38).uleb(0x0b).u8(0).u8(0);
    a.uleb(ab_typedef).uleb(0x16).u8(0).uleb(0x03).uleb(0x08).uleb(0x49).uleb(0x13).u8(0).u8(0);
    a.uleb(ab_pointer).uleb(0x0f).u8(0).uleb(0x49).uleb(0x13).u8(0).u8(0);
    a.uleb(ab_func).uleb(0x2e).u8(1).uleb(0x03).uleb(0x08).uleb(0x3f).uleb(0x19).uleb(0x11).uleb(0x01).uleb(0x12)
        .uleb(0x06).uleb(0x40).uleb(0x18).u8(0).u8(0);
    a.uleb(ab_var_list).uleb(0x34).u8(0).uleb(0x03).uleb(0x08).uleb(0x49).uleb(0x13).uleb(0x02).uleb(0x17).u8(0)
        .u8(0);
    a.uleb(ab_call_site).uleb(0x4109).u8(1).uleb(0x11).uleb(0x01).u8(0).u8(0);
    a.uleb(ab_cs_param).uleb(0x410a).u8(0).uleb(0x02).uleb(0x18).u8(0).u8(0);
    a.uleb(ab_var_block).uleb(0x34).u8(0).uleb(0x03).uleb(0x08).uleb(0x49).uleb(0x13).uleb(0x02).uleb(0x18).u8(0)
        .u8(0);
    a.uleb(ab_enum).uleb(0x04).u8(1).uleb(0x03).uleb(0x08).uleb(0x0b).uleb(0x0b).u8(0).u8(0);
    a.uleb(ab_enumerator).uleb(0x28).u8(0).uleb(0x03).uleb(0x08).uleb(0x1c).uleb(0x05).u8(0).u8(0);
    a.uleb(ab_bitmember).uleb(0x0d).u8(0).uleb(0x03).uleb(0x08).uleb(0x49).uleb(0x13).uleb(0x0d).uleb(0x0b)
        .uleb(0x6b).uleb(0x0b).u8(0).u8(0);
    a.u8(0);
    return a;
}

TEST_F(DwarfReader, TypesOfACUnit) {
    abbrev = standard_abbrevs();
    // Offsets in the unit: the header is 11 bytes.
    bytes e;
    e.uleb(ab_cu).str("dir/types.c").u8(0x0c).u32(0x1000).u32(0x100);   // 11 .. 33
    const uint32_t ptr = 11 + uint32_t(e.size());
    e.uleb(ab_pointer).u32(0);   // points at the struct: patched below
    const uint32_t point = 11 + uint32_t(e.size());
    e.uleb(ab_struct).str("point").u8(8);
    e.uleb(ab_member).str("x").u32(0).u8(0);
    e.uleb(ab_member).str("y").u32(0).u8(4);
    const uint32_t bit_member = 11 + uint32_t(e.size());
    e.uleb(ab_bitmember).str("b").u32(0).u8(3).u8(37);
    e.u8(0);
    const uint32_t intt = 11 + uint32_t(e.size());
    e.uleb(ab_base).str("int").u8(4).u8(5);
    const uint32_t same = 11 + uint32_t(e.size());
    e.uleb(ab_typedef).str("struct point").u32(point);
    const uint32_t colour = 11 + uint32_t(e.size());
    e.uleb(ab_enum).str("colour").u8(1);
    e.uleb(ab_enumerator).str("RED").u16(0);
    e.uleb(ab_enumerator).str("BLUE").u16(200);
    e.u8(0);
    e.uleb(ab_var_block).str("origin").u32(ptr).u8(5).u8(0x03).u32(0x2000);
    e.u8(0);
    // Patch the references (unit-relative offsets).
    auto patch = [&](size_t at, uint32_t v) {
        e.b[at] = uint8_t(v >> 24), e.b[at + 1] = uint8_t(v >> 16), e.b[at + 2] = uint8_t(v >> 8), e.b[at + 3] = uint8_t(v);
    };
    patch(ptr - 11 + 1, point);
    const size_t x_type = (point - 11) + 1 + 6 + 1 + 1 + 2;   // code, "point\0", size, code, "x\0"
    patch(x_type, intt);
    const size_t y_type = x_type + 4 + 1 + 1 + 2;               // loc, code, "y\0"
    patch(y_type, intt);
    const size_t b_type = (bit_member - 11) + 1 + 2;
    patch(b_type, intt);
    unit(e);
    ASSERT_EQ(read(), "");
    // The pointer was read before the struct: its forward record is the struct now.
    const symdb_type* p = dwarf_type_of_die(d(), ptr);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->code, symt_pointer);
    const symdb_type* s = static_cast<const symdb_type*>(p->base);
    EXPECT_EQ(s, dwarf_type_of_die(d(), point));
    ASSERT_EQ(s->code, symt_struct);
    EXPECT_EQ(std::string(s->name, s->name_length), "struct point");
    ASSERT_EQ(s->count, 3);
    EXPECT_EQ(symdb_members_of(s)[1].bit_offset, 32u);
    EXPECT_EQ(std::string(symdb_members_of(s)[1].name), "y");
    EXPECT_EQ(symdb_members_of(s)[2].bit_offset, 37u);
    EXPECT_EQ(int8_t(symdb_members_of(s)[2].byte), 3);
    EXPECT_EQ(symdb_members_of(s)[0].type, dwarf_type_of_die(d(), intt));
    // A typedef of the same name folds into the struct.
    EXPECT_EQ(dwarf_type_of_die(d(), same), s);
    // An enumeration of byte size 1 with 200: unsigned.
    const symdb_type* en = dwarf_type_of_die(d(), colour);
    ASSERT_EQ(en->code, symt_enum);
    EXPECT_EQ(en->count, 2 | 0x2000000);
    EXPECT_EQ(std::string(en->name, en->name_length), "enum colour");
    // The global variable, its module and type.
    const symdb_symbol* v = global("origin");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->start, 0x2000u);
    EXPECT_EQ(v->type, p);
    ASSERT_EQ(d().units.size(), 1u);
    const symdb_module* m = d().units[0].module;
    EXPECT_EQ(std::string(m->name, m->name_length), "types.c");
    EXPECT_EQ(m->start, 0x1000u);
    EXPECT_EQ(m->end, 0x10FFu);
}

// A pointer to a member whose entry comes after its use, as g++ writes
// it: the forward record is completed in place with both of its types,
// the second (the class) whole, and the views read it.
TEST_F(DwarfReader, ForwardMemberPointerKeepsBothTypes) {
    abbrev = standard_abbrevs();
    abbrev.b.pop_back();
    constexpr uint8_t ab_member_pointer = 60;  // ptr_to_member_type: type ref4, containing_type ref4
    abbrev.uleb(ab_member_pointer).uleb(0x1f).u8(0).uleb(0x49).uleb(0x13).uleb(0x1d).uleb(0x13).u8(0).u8(0);
    abbrev.u8(0);
    bytes e;
    e.uleb(ab_cu).str("pm.cpp").u8(0x04).u32(0x1000).u32(0x100);
    const uint32_t intt = 11 + uint32_t(e.size());
    e.uleb(ab_base).str("int").u8(4).u8(5);
    const uint32_t s = 11 + uint32_t(e.size());
    e.uleb(ab_struct).str("S").u8(8);
    e.uleb(ab_member).str("a").u32(intt).u8(0);
    e.uleb(ab_member).str("b").u32(intt).u8(4);
    e.u8(0);
    const uint32_t holder = 11 + uint32_t(e.size());
    e.uleb(ab_struct).str("Holder").u8(8);
    const size_t pm_type_at = e.size() + 1 + 3;  // code, "pm\0"
    e.uleb(ab_member).str("pm").u32(0).u8(0);
    e.uleb(ab_member).str("tag").u32(intt).u8(4);
    e.u8(0);
    const uint32_t pm = 11 + uint32_t(e.size());
    e.uleb(ab_member_pointer).u32(intt).u32(s);
    e.u8(0);
    e.b[pm_type_at] = uint8_t(pm >> 24), e.b[pm_type_at + 1] = uint8_t(pm >> 16);
    e.b[pm_type_at + 2] = uint8_t(pm >> 8), e.b[pm_type_at + 3] = uint8_t(pm);
    unit(e);
    ASSERT_EQ(read(), "");
    const symdb_type* h = dwarf_type_of_die(d(), holder);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->code, symt_struct);
    const symdb_type* member = symdb_members_of(h)[0].type;
    ASSERT_EQ(member, dwarf_type_of_die(d(), pm));
    ASSERT_EQ(member->code, symt_member_pointer);
    EXPECT_EQ(member->base, dwarf_type_of_die(d(), intt));
    EXPECT_EQ(member->second, dwarf_type_of_die(d(), s));
}

TEST_F(DwarfReader, LocationListsAndCallSites) {
    abbrev = standard_abbrevs();
    bytes e;
    e.uleb(ab_cu).str("lists.c").u8(0x0c).u32(0x1000).u32(0x100);
    const uint32_t intt = 11 + uint32_t(e.size());
    e.uleb(ab_base).str("int").u8(4).u8(5);
    e.uleb(ab_func).str("f").u32(0x1000).u32(0x40).uleb(2).u8(0x71).u8(0);   // frame base breg1 0
    // Three entries (one a value, which makes nothing) and a base entry.
    e.uleb(ab_var_list).str("v").u32(intt).u32(0);
    // A call site with a parameter: read, nothing recorded.
    e.uleb(ab_call_site).u32(0x1010);
    e.uleb(ab_cs_param).uleb(1).u8(0x53);
    e.u8(0);
    e.u8(0);
    e.u8(0);
    loc.u32(0x00).u32(0x08).u16(1).u8(0x53);          // r3 over 0x1000..0x1007
    loc.u32(0x08).u32(0x10).u16(2).u8(0x30).u8(0x9f);  // a value: no symbol
    loc.u32(0xFFFFFFFF).u32(0x1020);                  // base 0x1020
    loc.u32(0x00).u32(0x10).u16(2).u8(0x91).u8(0x78);  // fbreg -8 over 0x1020..0x102F
    loc.u32(0).u32(0);
    unit(e);
    ASSERT_EQ(read(), "");
    const auto v = locals("v");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0]->flags & symf_register, symf_register);
    EXPECT_EQ(v[0]->start, 3u);
    EXPECT_EQ(v[0]->location1, 0x1000u);
    EXPECT_EQ(v[0]->location2, 0x1007u);
    EXPECT_EQ(v[1]->flags & symf_based, symf_based);
    EXPECT_EQ(int32_t(v[1]->start), -8);
    EXPECT_EQ(v[1]->access_class, 1u);
    EXPECT_EQ(v[1]->location1, 0x1020u);
    EXPECT_EQ(v[1]->location2, 0x102Fu);
    const symdb_symbol* f = global("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, symk_function);
    EXPECT_EQ(f->end, 0x103Fu);
}

TEST_F(DwarfReader, FrameBaseLocalsFollowTheCfaRules) {
    abbrev = standard_abbrevs();
    bytes e;
    e.uleb(ab_cu).str("cfa.c").u8(0x0c).u32(0x1000).u32(0x100);
    const uint32_t intt = 11 + uint32_t(e.size());
    e.uleb(ab_base).str("int").u8(4).u8(5);
    e.uleb(ab_func).str("g").u32(0x1000).u32(0x20).uleb(1).u8(0x9c);   // call_frame_cfa
    e.uleb(ab_var_block).str("k").u32(intt).u8(2).u8(0x91).u8(0x6c);  // fbreg -20
    e.u8(0);
    e.u8(0);
    unit(e);
    // CIE: code align 4, data align -4, ra 65, def_cfa r1 0; FDE: 0x1000 + 0x20:
    // advance 1 (4 bytes), def_cfa_offset 32, advance 1, def_cfa_register r31.
    bytes cie;
    cie.u32(0xFFFFFFFF).u8(1).u8(0).uleb(4).sleb(-4).u8(65).u8(0x0c).uleb(1).uleb(0);
    while ((cie.size() + 4) % 4) cie.u8(0);
    frame.u32(uint32_t(cie.size())).add(cie);
    bytes fde;
    fde.u32(0).u32(0x1000).u32(0x20).u8(0x41).u8(0x0e).uleb(32).u8(0x41).u8(0x0d).uleb(31);
    while ((fde.size() + 4) % 4) fde.u8(0);
    frame.u32(uint32_t(fde.size())).add(fde);
    ASSERT_EQ(read(), "");
    const auto k = locals("k");
    ASSERT_EQ(k.size(), 3u);
    const struct {
        uint32_t reg;
        int32_t offset;
        uint32_t first, last;
    } want[] = {{1, -20, 0x1000, 0x1003}, {1, 12, 0x1004, 0x1007}, {31, 12, 0x1008, 0x101F}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(k[i]->access_class, want[i].reg) << i;
        EXPECT_EQ(int32_t(k[i]->start), want[i].offset) << i;
        EXPECT_EQ(k[i]->location1, want[i].first) << i;
        EXPECT_EQ(k[i]->location2, want[i].last) << i;
    }
}

// Two units of one program that repeat a structure and a pointer to it,
// each with a variable of that pointer type.
struct two_units {
    uint32_t point[2], ptr[2], self[2];
};

two_units write_two_units(bytes& info) {
    two_units at{};
    for (int u = 0; u < 2; ++u) {
        const uint32_t base = uint32_t(info.size());
        bytes e;
        e.uleb(ab_cu).str(u ? "b.c" : "a.c").u8(0x0c).u32(0x1000 + 0x100 * uint32_t(u)).u32(0x100);
        const uint32_t intt = 11 + uint32_t(e.size());
        e.uleb(ab_base).str("int").u8(4).u8(5);
        const uint32_t point = 11 + uint32_t(e.size());
        e.uleb(ab_struct).str("point").u8(12);
        e.uleb(ab_member).str("x").u32(intt).u8(0);
        e.uleb(ab_member).str("y").u32(intt).u8(4);
        e.uleb(ab_member).str("next").u32(point + 36).u8(8);   // the pointer below: a forward reference
        e.u8(0);
        const uint32_t ptr = 11 + uint32_t(e.size());
        e.uleb(ab_pointer).u32(point);
        e.uleb(ab_var_block).str(u ? "second" : "first").u32(ptr).u8(5).u8(0x03).u32(0x2000 + 4 * uint32_t(u));
        e.u8(0);
        info.u32(uint32_t(7 + e.size())).u16(4).u32(0).u8(4).add(e);
        at.point[u] = base + point;
        at.ptr[u] = base + ptr;
        at.self[u] = base + point + 36;
    }
    return at;
}

// PACK and FASTPACK: each unit's types are staged and merged with the
// program's at the unit end; the second unit's structure and pointer are
// the first unit's records, and the variables' types and the index follow
// the merge.
TEST_F(DwarfReader, PackMergesTheTypesOfEachUnit) {
    for (int pack = 0; pack <= 2; ++pack) {
        SCOPED_TRACE(pack);
        st = make_symdb();
        job.symbols = st.get();
        job.elf = elf_state{};
        job.elf.options.pack = pack;
        info = bytes{};
        abbrev = standard_abbrevs();
        const two_units at = write_two_units(info);
        ASSERT_EQ(at.self[0], at.ptr[0]);   // the member's forward reference is the pointer
        ASSERT_EQ(read(), "");
        const symdb_type* p0 = dwarf_type_of_die(d(), at.ptr[0]);
        const symdb_type* p1 = dwarf_type_of_die(d(), at.ptr[1]);
        const symdb_type* s0 = dwarf_type_of_die(d(), at.point[0]);
        const symdb_type* s1 = dwarf_type_of_die(d(), at.point[1]);
        ASSERT_TRUE(p0 && p1 && s0 && s1);
        EXPECT_FALSE(type_stage_contains(*st, p0) || type_stage_contains(*st, s1));
        ASSERT_EQ(s0->code, symt_struct);
        ASSERT_EQ(s0->count, 3);
        EXPECT_EQ(std::string(s0->name, s0->name_length), "struct point");
        EXPECT_EQ(std::string(symdb_members_of(s0)[1].name), "y");
        EXPECT_EQ(symdb_members_of(s0)[2].type, p0);
        EXPECT_EQ(p0->base, s0);
        EXPECT_EQ(global("first")->type, p0);
        EXPECT_EQ(global("second")->type, p1);
        EXPECT_EQ(s0->flags & (symtf_staged | symtf_staged_resolved), 0);
        if (pack) {
            EXPECT_EQ(s1, s0);
            EXPECT_EQ(p1, p0);
        } else {
            EXPECT_NE(s1, s0);
        }
    }
}

// More types in one unit than TYPEMAX allows end the load with
// "#load_mtypeov"; without PACK TYPEMAX does not count.
TEST_F(DwarfReader, TypemaxBoundsABatch) {
    for (int pack = 0; pack <= 1; ++pack) {
        st = make_symdb();
        job.symbols = st.get();
        job.elf = elf_state{};
        job.elf.options.pack = pack;
        job.settings.type_max = 3;
        info = bytes{};
        abbrev = standard_abbrevs();
        write_two_units(info);
        EXPECT_EQ(read(), pack ? "#load_mtypeov" : "") << pack;
    }
}

TEST_F(DwarfReader, MalformedInputEndsWithAKey) {
    abbrev = standard_abbrevs();
    struct bad_case {
        const char* what;
        bytes entries;
        const char* key;
    } cases[3];
    cases[0].what = "an unknown abbreviation code";
    cases[0].entries.uleb(77);
    cases[0].key = "#load_wrongitem";
    cases[1].what = "a reference beyond the section";
    cases[1].entries.uleb(ab_cu).str("r.c").u8(0x0c).u32(0x1000).u32(0x10).uleb(ab_pointer).u32(0x7FFFFFF0).u8(0);
    cases[1].key = "";
    cases[2].what = "a string running past the unit";
    cases[2].entries.uleb(ab_cu).u8('a').u8('b');
    cases[2].key = "#load_wrongitem";
    for (auto& c : cases) {
        info = bytes{};
        unit(c.entries);
        st = make_symdb();
        job.symbols = st.get();
        job.elf.dwarf = dwarf_state{};
        EXPECT_EQ(read(), c.key) << c.what;
    }
}


// --- classes, vendor types, dialects ------------------------------------------------------

// Abbreviations of the class tests (codes after the standard ones).
enum : uint8_t {
    ab_cpp_cu = 40,  // compile_unit children: name string, language data1, producer string, low_pc, high_pc data4
    ab_class,        // structure_type children: name string, byte_size data1
    ab_method,       // subprogram: name string, linkage_name string, accessibility data1, virtuality data1,
                     //             vtable_elem_location exprloc, declaration flag_present
    ab_plain_method, // subprogram: name string, declaration flag_present
    ab_spe,          // vendor vector 0x8010 children: name string, type ref4, byte_size data1
    ab_spe_count,    // subrange: count data1
    ab_module,       // module: the entry it completes (0x47), ref4
};

bytes class_abbrevs() {
    bytes a = standard_abbrevs();
    a.b.pop_back();   // the table goes on
    a.uleb(ab_cpp_cu).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).uleb(0x13).uleb(0x0b).uleb(0x25).uleb(0x08)
        .uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x06).u8(0).u8(0);
    a.uleb(ab_class).uleb(0x13).u8(1).uleb(0x03).uleb(0x08).uleb(0x0b).uleb(0x0b).u8(0).u8(0);
    a.uleb(ab_method).uleb(0x2e).u8(0).uleb(0x03).uleb(0x08).uleb(0x6e).uleb(0x08).uleb(0x32).uleb(0x0b)
        .uleb(0x4c).uleb(0x0b).uleb(0x4d).uleb(0x18).uleb(0x3c).uleb(0x19).u8(0).u8(0);
    a.uleb(ab_plain_method).uleb(0x2e).u8(0).uleb(0x03).uleb(0x08).uleb(0x3c).uleb(0x19).u8(0).u8(0);
    a.uleb(ab_spe).uleb(0x8010).u8(1).uleb(0x03).uleb(0x08).uleb(0x49).uleb(0x13).uleb(0x0b).uleb(0x0b).u8(0).u8(0);
    a.uleb(ab_spe_count).uleb(0x21).u8(0).uleb(0x37).uleb(0x0b).u8(0).u8(0);
    a.uleb(ab_module).uleb(0x1e).u8(0).uleb(0x47).uleb(0x13).u8(0).u8(0);
    a.u8(0);
    return a;
}

std::string text(const char* s, size_t n) { return s ? std::string(s, n) : std::string(); }

TEST_F(DwarfReader, MethodsGoToTheClassHeader) {
    for (const bool ghs : {false, true}) {
        SCOPED_TRACE(ghs ? "GHS" : "plain");
        st = make_symdb();
        job.symbols = st.get();
        job.elf.dwarf = dwarf_state{};
        job.elf.options.dialect = ghs ? 1 : 0;
        abbrev = class_abbrevs();
        bytes e;
        e.uleb(ab_cpp_cu).str("shape.cpp").u8(0x04).str("GNU C++17 12.2.0").u32(0x1000).u32(0x100);
        const uint32_t intt = 11 + uint32_t(e.size());
        e.uleb(ab_base).str("int").u8(4).u8(5);
        const uint32_t shape = 11 + uint32_t(e.size());
        e.uleb(ab_class).str("Shape").u8(8);
        e.uleb(ab_member).str("w").u32(intt).u8(4);
        // virtual int area() at virtual-table index 2, protected.
        e.uleb(ab_method).str("area").str("_ZN5Shape4areaEv").u8(2).u8(1).u8(2).u8(0x10).u8(2);
        // void reset(): public, not virtual.
        e.uleb(ab_plain_method).str("reset");
        e.u8(0);
        e.u8(0);
        unit(e);
        ASSERT_EQ(read(), "");
        const symdb_type* c = dwarf_type_of_die(d(), shape);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(c->flags & symtf_class_header);
        const symdb_class_header* h = symdb_class_header_of(c);
        EXPECT_EQ(h->base_count, 0);
        ASSERT_EQ(h->extra_count, 2);
        const symdb_class_extra& area = h->extras[0];
        EXPECT_EQ(text(area.name, area.name_length), "area");
        EXPECT_EQ(text(area.text, area.text_length), "_ZN5Shape4areaEv");
        EXPECT_EQ(area.word, 0x01u | 0x04u | (2u << 16));
        ASSERT_NE(area.type, nullptr);
        EXPECT_EQ(area.type->code, symt_function);
        const symdb_class_extra& reset = h->extras[1];
        EXPECT_EQ(text(reset.name, reset.name_length), "reset");
        // No object pointer: a static method.
        EXPECT_EQ(reset.word, symxf_static | (0xFFFFu << 16));
        // GHS: the virtual method with no pointer member and nothing at
        // offset 0 ("w" is at 4) adds "__vptr" at 0.
        ASSERT_EQ(c->count, ghs ? 2 : 1);
        if (ghs) {
            const symdb_member& v = symdb_members_of(c)[1];
            EXPECT_EQ(text(v.name, v.name_length), "__vptr");
            EXPECT_EQ(v.bit_offset, 0u);
            EXPECT_EQ(v.flags, symmf_hidden);
            EXPECT_EQ(h->vptr_index, 1);
            ASSERT_EQ(v.type->code, symt_pointer);
            const auto* target = static_cast<const symdb_type*>(v.type->base);
            EXPECT_EQ(target->code, symt_member_function_pointer);
            EXPECT_EQ(target->size, 8);
        } else {
            EXPECT_EQ(h->vptr_index, -1);
        }
        // The producer chose the Itanium ABI's names.
        EXPECT_TRUE(st->demangle.options & dmo_itanium);
    }
}

TEST_F(DwarfReader, DemanglingStyleFromProducerAndOptions) {
    struct style_case {
        const char* producer;
        bool gnu, wrs;
        int dialect;
        uint32_t style;
        char qualifier;
    } cases[] = {
        {"GNU C++17 12.2.0", false, false, 0, dmo_itanium + 4, 'B'},
        {"GNU C 3.4.6", true, false, 0, dmo_itanium, '_'},
        {"GNU C11 4.9.2", false, false, 1, dmo_itanium, '_'},
        {"clang version 14.0.6", false, false, 0, dmo_itanium + 4, 'B'},
        {"GNU C 2.95.3", true, false, 0, 0x70, '_'},
        {"GNU C 2.95.3", true, true, 0, 0x30, '_'},
        {"Green Hills", false, false, 2, 3, '_'},
        {"other", false, false, 0, 5, 'B'},
        {"MetaWare", false, false, 0, 0x2001, 'B'},
        {"MetaWare C", false, false, 0, 5, 'B'},
    };
    for (const style_case& k : cases) {
        SCOPED_TRACE(k.producer);
        st = make_symdb();
        job.symbols = st.get();
        job.elf.dwarf = dwarf_state{};
        job.elf.options.gnu = k.gnu;
        job.elf.options.wrs = k.wrs;
        job.elf.options.dialect = k.dialect;
        abbrev = class_abbrevs();
        info = bytes{};
        bytes e;
        e.uleb(ab_cpp_cu).str("s.c").u8(0x0c).str(k.producer).u32(0x1000).u32(0x10).u8(0);
        unit(e);
        ASSERT_EQ(read(), "");
        EXPECT_EQ(st->demangle.options, k.style);
        EXPECT_EQ(st->demangle.q_marker, k.qualifier);
    }
}

TEST_F(DwarfReader, SpeVectorsNeedTheSpeUnit) {
    // An SPE CPU from the table.
    auto dbg = std::make_unique<debugger_state>();
    for (const cpu_entry& c : cpu_entries) {
        dbg->system.cpu_code = c.code;
        if (cpu_has_spe(*dbg)) break;
    }
    ASSERT_TRUE(cpu_has_spe(*dbg));
    for (const bool spe : {true, false}) {
        SCOPED_TRACE(spe ? "SPE" : "no SPE");
        st = make_symdb();
        job.symbols = st.get();
        job.elf.dwarf = dwarf_state{};
        job.debugger = spe ? dbg.get() : nullptr;
        abbrev = class_abbrevs();
        info = bytes{};
        bytes e;
        e.uleb(ab_cu).str("v.c").u8(0x0c).u32(0x1000).u32(0x10);
        const uint32_t uint_t = 11 + uint32_t(e.size());
        e.uleb(ab_base).str("unsigned int").u8(4).u8(7);
        const uint32_t shortt = 11 + uint32_t(e.size());
        e.uleb(ab_base).str("short").u8(2).u8(5);
        const uint32_t u32v = 11 + uint32_t(e.size());
        e.uleb(ab_spe).str("v2u").u32(uint_t).u8(8).uleb(ab_spe_count).u8(2).u8(0);
        const uint32_t s16v = 11 + uint32_t(e.size());
        e.uleb(ab_spe).str("v4s").u32(shortt).u8(8).uleb(ab_spe_count).u8(4).u8(0);
        const uint32_t odd = 11 + uint32_t(e.size());
        e.uleb(ab_spe).str("v3").u32(shortt).u8(8).uleb(ab_spe_count).u8(3).u8(0);
        e.u8(0);
        unit(e);
        ASSERT_EQ(read(), "");
        auto target = [&](uint32_t die) {
            const symdb_type* a = dwarf_type_of_die(d(), die);
            EXPECT_EQ(a->code, symt_indirect);
            const auto* t = static_cast<const symdb_type*>(a->base);
            return text(t->name, t->name_length);
        };
        EXPECT_EQ(target(u32v), spe ? "__ev64_u32__" : "UNKNOWN");
        EXPECT_EQ(target(s16v), spe ? "__ev64_s16__" : "UNKNOWN");
        EXPECT_EQ(target(odd), "UNKNOWN");
        const symdb_type* alias = dwarf_type_of_die(d(), u32v);
        EXPECT_EQ(text(alias->name, alias->name_length), "v2u");
        if (spe) {
            const auto* s16 = static_cast<const symdb_type*>(dwarf_type_of_die(d(), s16v)->base);
            ASSERT_EQ(s16->count, 4);
            EXPECT_EQ(s16->size, 8);
            EXPECT_EQ(symdb_members_of(s16)[3].bit_offset, 48u);
            EXPECT_EQ(text(symdb_members_of(s16)[3].name, 2), "h3");
        }
    }
    job.debugger = nullptr;
}

TEST_F(DwarfReader, ChainedTablesAndModuleEntries) {
    // Two tables written back to back without the first's terminating 0;
    // both units give abbreviation offset 0.
    bytes first;
    first.uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).u8(0).u8(0);       // compile unit: name
    first.uleb(2).uleb(0x1e).u8(0).uleb(0x47).uleb(0x13).u8(0).u8(0);       // module: the entry it completes (0x47)
    bytes second;
    second.uleb(2).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).u8(0).u8(0);      // compile unit: name
    second.uleb(1).uleb(0x24).u8(0).uleb(0x03).uleb(0x08).uleb(0x0b).uleb(0x0b).uleb(0x3e).uleb(0x0b).u8(0).u8(0);
    second.u8(0);
    abbrev = first;
    abbrev.add(second);
    bytes a;
    a.uleb(1).str("one.c").uleb(2).u32(11).u8(0);
    unit(a);
    bytes b;
    b.uleb(2).str("two.c");
    const uint32_t intt = uint32_t(info.size()) + 11 + uint32_t(b.size());
    b.uleb(1).str("int").u8(4).u8(5).u8(0);
    unit(b);
    ASSERT_EQ(read(), "");
    EXPECT_EQ(msg_state().last_key, "#load_compbug");
    ASSERT_EQ(d().units.size(), 2u);
    // The module entry renamed the first unit's module.
    const symdb_module* m = d().units[0].module;
    EXPECT_EQ(text(m->name, m->name_length), "Xne.c");
    EXPECT_EQ(text(d().units[1].module->name, d().units[1].module->name_length), "two.c");
    const symdb_type* i = dwarf_type_of_die(d(), intt);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(text(i->name, i->name_length), "int");
}

TEST_F(DwarfReader, UnitWalkResynchronises) {
    // Each case: the bytes of .debug_info; both units must be read.
    auto cu = [](const char* name) {
        bytes e;
        e.uleb(ab_cu).str(name).u8(0x0c).u32(0x1000).u32(0x10).u8(0);
        return e;
    };
    auto header = [](uint32_t length, uint32_t version) {
        bytes h;
        h.u32(length).u16(version).u32(0).u8(4);
        return h;
    };
    const bytes a = cu("a.c"), b = cu("b.c");
    struct walk_case {
        const char* what;
        bytes info;
    } cases[3];
    cases[0].what = "a stray byte before a version-2 header";
    cases[0].info.add(header(uint32_t(7 + a.size()), 4)).add(a).u8(1).add(header(uint32_t(7 + b.size()), 2)).add(b);
    cases[1].what = "a unit length four bytes too long, a header behind the last null";
    cases[1].info.add(header(uint32_t(7 + a.size() + 4), 4)).add(a).add(header(uint32_t(7 + b.size()), 2)).add(b);
    cases[2].what = "four zero bytes of padding inside the unit";
    cases[2].info.add(header(uint32_t(7 + a.size() + 4), 4)).add(a).u32(0).add(header(uint32_t(7 + b.size()), 3))
        .add(b);
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        st = make_symdb();
        job.symbols = st.get();
        job.elf.dwarf = dwarf_state{};
        abbrev = standard_abbrevs();
        info = k.info;
        ASSERT_EQ(read(), "");
        ASSERT_EQ(d().units.size(), 2u);
        EXPECT_EQ(d().units[0].name, "a.c");
        EXPECT_EQ(d().units[1].name, "b.c");
    }
    // No header within four bytes: "#load_wrongitem".
    st = make_symdb();
    job.symbols = st.get();
    job.elf.dwarf = dwarf_state{};
    info = bytes{};
    info.add(header(uint32_t(7 + a.size()), 4)).add(a).u8(1).u8(1).u8(1).u8(1).u8(1).add(header(uint32_t(7 + b.size()), 2))
        .add(b);
    EXPECT_EQ(read(), "#load_wrongitem");
}

// Entries of tags that have no children, written with a children flag:
// malformed. A structure with the same flag is read.
TEST_F(DwarfReader, ChildrenOnChildlessTagsAreRefused) {
    const struct {
        uint32_t tag;
        const char* key;
    } cases[] = {
        {0x34, "#load_wrongitem"},   // variable
        {0x05, "#load_wrongitem"},   // formal parameter
        {0x0f, "#load_wrongitem"},   // pointer
        {0x16, "#load_wrongitem"},   // typedef
        {0x24, "#load_wrongitem"},   // base type
        {0x21, "#load_wrongitem"},   // subrange
        {0x13, ""},                  // structure
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tag);
        st = make_symdb();
        job.symbols = st.get();
        job.elf.dwarf = dwarf_state{};
        abbrev = bytes{};
        abbrev.uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).u8(0).u8(0);
        abbrev.uleb(2).uleb(k.tag).u8(1).u8(0).u8(0);
        abbrev.u8(0);
        info = bytes{};
        bytes e;
        e.uleb(1).str("c.c").uleb(2).u8(0).u8(0);
        unit(e);
        EXPECT_EQ(read(), k.key);
    }
}

// Type references before their unit: with a per-unit type index they need
// the global one; a reference to 14 bytes before the unit (a producer's
// fault) and, with a global index, one before the section are "UNKNOWN"
// with "#load_compbug".
TEST_F(DwarfReader, ReferencesBeforeTheUnit) {
    enum : uint8_t { ab_pointer_addr = 60 };
    struct ref_case {
        const char* what;
        int global_types;
        bool second_unit;      // the pointer is in a second unit
        bool by_address;       // DW_FORM_ref_addr to the first unit's int
        uint32_t value;        // DW_FORM_ref4 value otherwise
        const char* key;       // the load's error, "" when it loads
        const char* target;    // the pointer's target when it loads
    } cases[] = {
        {"-14 per unit", 0, false, false, 0xFFFFFFF2u, "", "UNKNOWN"},
        {"-14 global", 1, false, false, 0xFFFFFFF2u, "", "UNKNOWN"},
        {"into the unit before, per unit", 0, true, true, 0, "#load_needglobt", nullptr},
        {"into the unit before, global", 1, true, true, 0, "", "int"},
        {"before the section, per unit", 0, false, false, 0xFFFFFF00u, "#load_needglobt", nullptr},
        {"before the section, global", 1, false, false, 0xFFFFFF00u, "", "UNKNOWN"},
    };
    for (const ref_case& k : cases) {
        SCOPED_TRACE(k.what);
        st = make_symdb();
        job.symbols = st.get();
        job.elf = elf_state{};
        job.elf.options.global_types = k.global_types;
        msg_state().last_key.clear();
        abbrev = standard_abbrevs();
        abbrev.b.pop_back();
        abbrev.uleb(ab_pointer_addr).uleb(0x0f).u8(0).uleb(0x49).uleb(0x10).u8(0).u8(0);
        abbrev.u8(0);
        info = bytes{};
        bytes first;
        first.uleb(ab_cu).str("a.c").u8(0x0c).u32(0x1000).u32(0x10);
        const uint32_t intt = 11 + uint32_t(first.size());
        first.uleb(ab_base).str("int").u8(4).u8(5);
        bytes ptr;
        if (k.by_address) ptr.uleb(ab_pointer_addr).u32(intt);
        else ptr.uleb(ab_pointer).u32(k.value);
        uint32_t at = 0;
        if (k.second_unit) {
            first.u8(0);
            unit(first);
            bytes second;
            second.uleb(ab_cu).str("b.c").u8(0x0c).u32(0x2000).u32(0x10);
            at = uint32_t(info.size()) + 11 + uint32_t(second.size());
            second.add(ptr).u8(0);
            unit(second);
        } else {
            at = 11 + uint32_t(first.size());
            first.add(ptr).u8(0);
            unit(first);
        }
        ASSERT_EQ(read(), k.key);
        if (!k.target) continue;
        const symdb_type* p = dwarf_type_of_die(d(), at);
        ASSERT_NE(p, nullptr);
        const auto* target = static_cast<const symdb_type*>(p->base);
        EXPECT_EQ(text(target->name, target->name_length), k.target);
        EXPECT_EQ(msg_state().last_key, std::string(k.target) == "UNKNOWN" ? "#load_compbug" : "");
    }
}

// Variables among a class's children with a place of their own: a global
// symbol; under a linkage name also the class's static member.
TEST_F(DwarfReader, ClassVariablesWithTheirOwnPlace) {
    enum : uint8_t { ab_linked_var = 61, ab_plain_var };
    abbrev = class_abbrevs();
    abbrev.b.pop_back();
    abbrev.uleb(ab_linked_var).uleb(0x34).u8(0).uleb(0x03).uleb(0x08).uleb(0x6e).uleb(0x08).uleb(0x49).uleb(0x13)
        .uleb(0x02).uleb(0x18).uleb(0x3f).uleb(0x19).u8(0).u8(0);
    abbrev.uleb(ab_plain_var).uleb(0x34).u8(0).uleb(0x03).uleb(0x08).uleb(0x49).uleb(0x13).uleb(0x02).uleb(0x18)
        .u8(0).u8(0);
    abbrev.u8(0);
    bytes e;
    e.uleb(ab_cpp_cu).str("k.cpp").u8(0x04).str("GNU C++ 4.1.2").u32(0x1000).u32(0x100);
    const uint32_t intt = 11 + uint32_t(e.size());
    e.uleb(ab_base).str("int").u8(4).u8(5);
    const uint32_t klass = 11 + uint32_t(e.size());
    e.uleb(ab_class).str("K").u8(4);
    e.uleb(ab_linked_var).str("count").str("_ZN1K5countE").u32(intt).uleb(5).u8(0x03).u32(0x2000);
    e.uleb(ab_plain_var).str("plain").u32(intt).uleb(5).u8(0x03).u32(0x2004);
    e.u8(0);
    e.u8(0);
    unit(e);
    ASSERT_EQ(read(), "");
    const symdb_symbol* count = global("_ZN1K5countE");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->start, 0x2000u);
    EXPECT_EQ(count->end, 0x2003u);
    EXPECT_EQ(count->flags, symf_global | symf_memory);
    EXPECT_EQ(count->parent, job.elf.global_module);
    const symdb_symbol* plain = global("plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->start, 0x2004u);
    EXPECT_EQ(plain->flags, symf_static | symf_memory);
    EXPECT_EQ(plain->parent, d().units[0].module);
    const symdb_type* k = dwarf_type_of_die(d(), klass);
    ASSERT_EQ(k->count, 1);
    const symdb_member& m = symdb_members_of(k)[0];
    EXPECT_EQ(text(m.name, m.name_length), "count");
    // Without DW_AT_accessibility an entry of a structure is public.
    EXPECT_EQ(m.flags, symmf_static);
    EXPECT_EQ(m.symbol, count);
}

// The program's base-type table comes from the predefined types; DIAG
// writes the type index's first-level size and each batch of staged types
// into the diagnostic area.
TEST_F(DwarfReader, BaseTypeTableAndDiagnosticLines) {
    for (const bool metaware : {false, true}) {
        SCOPED_TRACE(metaware ? "METAWARE" : "plain");
        st = make_symdb();
        job.symbols = st.get();
        job.elf = elf_state{};
        job.elf.options.metaware = metaware;
        job.elf.options.pack = 1;
        job.settings.diag = true;
        areas().area0_kept.clear();
        abbrev = standard_abbrevs();
        info = bytes{};
        bytes e;
        e.uleb(ab_cu).str("dir/d.c").u8(0x0c).u32(0x1000).u32(0x10);
        e.uleb(ab_base).str("int").u8(4).u8(5).u8(0);
        unit(e);
        const uint32_t end = uint32_t(info.size());
        ASSERT_EQ(read(), "");
        job.settings.diag = false;
        symdb_type* const* b = st->build.current->base_types;
        auto name = [&](int slot) { return text(b[slot]->name, b[slot]->name_length); };
        EXPECT_EQ(name(symbt_void), "void");
        EXPECT_EQ(name(symbt_bool), "boolean");
        EXPECT_EQ(name(symbt_char), "char");
        EXPECT_EQ(name(symbt_int), "int");
        EXPECT_EQ(name(symbt_long_long), "long long");
        EXPECT_EQ(name(symbt_unsigned_long), "unsigned long");
        EXPECT_EQ(name(symbt_unsigned_long_long), metaware ? "long long" : "unsigned long long");
        EXPECT_EQ(name(symbt_double), "double");
        EXPECT_EQ(b[symbt_pointer]->code, symt_pointer);
        EXPECT_EQ(b[symbt_pointer], b[symbt_pointer2]);
        EXPECT_EQ(static_cast<const symdb_type*>(b[symbt_pointer]->base), b[symbt_void]);
        const std::vector<std::string>& kept = areas().area0_kept;
        const std::vector<std::string> want = {"Level1: " + std::to_string((end + 15) / 16),
                                               "Start Module Types 11 dir/d.c",
                                               "End Module Types 10," + std::to_string(end)};
        for (const std::string& w : want) EXPECT_NE(std::find(kept.begin(), kept.end(), w), kept.end()) << w;
    }
}

// Members, bases and methods without DW_AT_accessibility: DWARF 2's
// defaults (members public, bases private) in version 2 units and in
// g++'s before 4.6; DWARF 3's (private in a class, public in a structure)
// from version 3 on and in clang's units of any version.
TEST_F(DwarfReader, AbsentAccessibilityByVersionAndProducer) {
    enum : uint8_t { ab_unit = 70, ab_class_type, ab_struct_type, ab_field, ab_base_of, ab_method_of };
    bytes a;
    a.uleb(ab_unit).uleb(0x11).u8(1).uleb(0x03).uleb(0x08).uleb(0x13).uleb(0x0b).uleb(0x25).uleb(0x08)
        .uleb(0x11).uleb(0x01).uleb(0x12).uleb(0x06).u8(0).u8(0);
    a.uleb(ab_class_type).uleb(0x02).u8(1).uleb(0x03).uleb(0x08).uleb(0x0b).uleb(0x0b).u8(0).u8(0);
    a.uleb(ab_struct_type).uleb(0x13).u8(1).uleb(0x03).uleb(0x08).uleb(0x0b).uleb(0x0b).u8(0).u8(0);
    a.uleb(ab_field).uleb(0x0d).u8(0).uleb(0x03).uleb(0x08).uleb(0x38).uleb(0x0b).u8(0).u8(0);
    a.uleb(ab_base_of).uleb(0x1c).u8(0).uleb(0x49).uleb(0x13).uleb(0x38).uleb(0x0b).u8(0).u8(0);
    a.uleb(ab_method_of).uleb(0x2e).u8(0).uleb(0x03).uleb(0x08).uleb(0x3c).uleb(0x19).u8(0).u8(0);
    a.u8(0);
    constexpr uint8_t pub = 0, priv = symmf_private;
    struct access_case {
        uint16_t version;
        const char* producer;
        uint8_t class_entries, class_base, struct_entries, struct_base;
    } cases[] = {
        {2, "GNU C++17 12.2.0 -gdwarf-2", pub, priv, pub, priv},
        {3, "GNU C++17 12.2.0 -gdwarf-3", priv, priv, pub, pub},
        {5, "GNU C++17 12.2.0", priv, priv, pub, pub},
        {3, "GNU C++ 4.5.2", pub, priv, pub, priv},
        {3, "GNU C++ 4.6.0", priv, priv, pub, pub},
        {2, "clang version 14.0.6", priv, priv, pub, pub},
    };
    for (const access_case& k : cases) {
        SCOPED_TRACE(std::string(k.producer) + " version " + std::to_string(k.version));
        st = make_symdb();
        job.symbols = st.get();
        job.elf = elf_state{};
        abbrev = a;
        info = bytes{};
        const uint32_t header = k.version == 5 ? 12 : 11;
        bytes e;
        e.uleb(ab_unit).str("a.cpp").u8(0x04).str(k.producer).u32(0x1000).u32(0x10);
        const uint32_t base = header + uint32_t(e.size());
        e.uleb(ab_struct_type).str("B").u8(4).uleb(ab_field).str("b").u8(0).u8(0);
        const uint32_t klass = header + uint32_t(e.size());
        e.uleb(ab_class_type).str("C").u8(8).uleb(ab_base_of).u32(base).u8(0).uleb(ab_field).str("n").u8(4)
            .uleb(ab_method_of).str("get").u8(0);
        const uint32_t plain = header + uint32_t(e.size());
        e.uleb(ab_struct_type).str("S").u8(8).uleb(ab_base_of).u32(base).u8(0).uleb(ab_field).str("m").u8(4)
            .uleb(ab_method_of).str("put").u8(0);
        e.u8(0);
        if (k.version == 5) info.u32(uint32_t(8 + e.size())).u16(5).u8(1).u8(4).u32(0).add(e);
        else info.u32(uint32_t(7 + e.size())).u16(k.version).u32(0).u8(4).add(e);
        ASSERT_EQ(read(), "");
        for (const auto& [die, entries, base_flags] :
             {std::tuple{klass, k.class_entries, k.class_base}, std::tuple{plain, k.struct_entries, k.struct_base}}) {
            const symdb_type* t = dwarf_type_of_die(d(), die);
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(t->count, 2);
            const symdb_member* m = symdb_members_of(t);
            EXPECT_EQ(m[0].flags, base_flags) << "base of " << text(t->name, t->name_length);
            EXPECT_EQ(m[1].flags, entries) << "member of " << text(t->name, t->name_length);
            const symdb_class_header* h = symdb_class_header_of(t);
            ASSERT_EQ(h->extra_count, 1);
            EXPECT_EQ(h->extras[0].word & (symxf_protected | symxf_private), entries)
                << "method of " << text(t->name, t->name_length);
        }
    }
}

// A local in mixed pieces (a register and a frame slot) names a stored
// register-location list; packed register lists decode from the word alone.
TEST_F(DwarfReader, MixedPiecesMakeARegisterLocationList) {
    abbrev = standard_abbrevs();
    bytes e;
    e.uleb(ab_cu).str("p.c").u8(0x0c).u32(0x1000).u32(0x100);
    const uint32_t ll = 11 + uint32_t(e.size());
    e.uleb(ab_base).str("long long").u8(8).u8(5);
    e.uleb(ab_func).str("f").u32(0x1000).u32(0x40).uleb(2).u8(0x71).u8(0);   // frame base breg1 0
    // reg3 piece 4, fbreg 8 piece 4
    e.uleb(ab_var_block).str("split").u32(ll).uleb(7).u8(0x53).u8(0x93).u8(4).u8(0x91).u8(8).u8(0x93).u8(4);
    e.u8(0);
    e.u8(0);
    unit(e);
    ASSERT_EQ(read(), "");
    const std::vector<const symdb_symbol*> split = locals("split");
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0]->flags & (symf_register | symf_based), symf_register);
    const uint32_t word = split[0]->start;
    EXPECT_EQ(word & 0xF0000000u, register_location_base);
    register_location_piece p[8];
    ASSERT_EQ(symdb_register_location(*st, word, p, 8), 2u);
    EXPECT_EQ(p[0].kind, rlk_register);
    EXPECT_EQ(p[0].reg, 3u);
    EXPECT_EQ(p[0].size, 4u);
    EXPECT_EQ(p[1].kind, rlk_based);
    EXPECT_EQ(p[1].reg, 1u);
    EXPECT_EQ(p[1].offset, 8);
    EXPECT_EQ(p[1].size, 4u);
    // Packed lists: two registers; four whose last two are r0 (marked).
    ASSERT_EQ(symdb_register_location(*st, 3 | 4 << 8 | 0x20000000u, p, 8), 2u);
    EXPECT_EQ(p[1].reg, 4u);
    ASSERT_EQ(symdb_register_location(*st, 5 | 6 << 8 | 0x80000000u | 0x800000u, p, 8), 4u);
    EXPECT_EQ(p[0].reg, 5u);
    EXPECT_EQ(p[1].reg, 6u);
    EXPECT_EQ(p[2].reg, 0u);
    EXPECT_EQ(p[3].reg, 0u);
    EXPECT_EQ(symdb_register_location(*st, 31, p, 8), 0u);
    // Once its program is gone the stored list names nothing.
    symdb_clear_all(*st);
    EXPECT_EQ(symdb_register_location(*st, word, p, 8), 0u);
}

// Two units of one name (one source built twice): the second unit's line
// records go to the first unit's source record and its symbols to the
// first unit's module; its module joins the first one when their code
// adjoins, and stays beside it, named alike, when another unit lies
// between them.
TEST_F(DwarfReader, UnitsOfOneNameShareTheFirstModule) {
    if (!have_cross_tools()) GTEST_SKIP() << "powerpc-linux-gnu-gcc not installed";
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string twice = dir.path + "/twice.c", main_c = dir.path + "/main.c";
    {
        std::ofstream(twice) << "#ifdef SECOND\nint second(int x) {\n    return x + 2;\n}\n#else\n"
                                "int first(int x) {\n    return x * 3;\n}\n#endif\n";
        std::ofstream(main_c) << "int first(int); int second(int);\n"
                                 "void _start(void) { first(1); second(2); for (;;) {} }\n";
    }
    const std::string cc = "cd '" + dir.path + "' && powerpc-linux-gnu-gcc -O0 -g -c ";
    ASSERT_EQ(run_tool(cc + "twice.c -o t1.o && " + cc + "-DSECOND twice.c -o t2.o && " + cc + "main.c -o m.o"), 0);
    for (const bool adjoining : {true, false}) {
        SCOPED_TRACE(adjoining ? "adjoining" : "apart");
        TearDown();
        SetUp();
        const std::string elf = dir.path + (adjoining ? "/adjoining.elf" : "/apart.elf");
        const std::string objects = adjoining ? "t1.o t2.o m.o" : "t1.o m.o t2.o";
        ASSERT_EQ(run_tool("cd '" + dir.path + "' && powerpc-linux-gnu-gcc -nostdlib -static "
                           "-Wl,-Ttext=0x10000000 -Wl,--build-id=none -o '" + elf + "' " + objects), 0);
        ASSERT_EQ(load_elf(elf), "");
        const symdb_program* p = st->build.current;
        ASSERT_NE(p, nullptr);
        std::vector<const symdb_header*> modules;
        for (const symdb_header* m = p->modules.head; m; m = m->next)
            if (std::string(m->name, m->name_length) == "twice") modules.push_back(m);
        ASSERT_EQ(modules.size(), adjoining ? 1u : 2u);
        const symdb_symbol* first = global("first");
        const symdb_symbol* second = global("second");
        ASSERT_TRUE(first && second);
        // What hangs under the repeating unit's module moves to the first.
        EXPECT_EQ(first->parent, modules[0]);
        EXPECT_EQ(second->parent, modules[0]);
        if (adjoining) {
            EXPECT_EQ(modules[0]->start, first->start);
            EXPECT_EQ(modules[0]->end, second->end);
        }
        // One source record for both units, holding the lines of both.
        std::vector<const symdb_header*> sources;
        for (const symdb_header* f = p->sources.head; f; f = f->next)
            if (std::string(f->name, f->name_length).find("twice.c") != std::string::npos) sources.push_back(f);
        ASSERT_EQ(sources.size(), 1u);
        int in_first = 0, in_second = 0;
        for (const symdb_line* l = p->lines.head; l; l = l->next) {
            if (l->file != sources[0]) continue;
            in_first += l->start >= first->start && l->start <= first->end;
            in_second += l->start >= second->start && l->start <= second->end;
        }
        EXPECT_GT(in_first, 0);
        EXPECT_GT(in_second, 0);
    }
}

// Each function names its frame description: R0-R12 unknown after
// unwinding and a standard frame (flag 0x800 too under GHILLS); a DWARF 2
// entry has no frame values, so its saved registers and size stay 0 under
// GHS and GHILLS as well. The dialect sets the program's default frame
// register and frame-register mode.
TEST_F(DwarfReader, FrameDescriptionsAndFrameSettings) {
    struct dialect_case {
        int dialect;
        uint32_t flags;
        int frame_register, mode;
    } cases[] = {{0, 0x200, 1, -1}, {1, 0x200, 1, -1}, {2, 0xA00, 39, 1}};
    for (const dialect_case& k : cases) {
        SCOPED_TRACE("dialect " + std::to_string(k.dialect));
        st = make_symdb();
        job.symbols = st.get();
        job.elf = elf_state{};
        job.elf.options.dialect = k.dialect;
        st->program_settings.frame = 5;   // what a load before left
        st->program_settings.xstack = 7;
        abbrev = standard_abbrevs();
        info = bytes{};
        bytes e;
        e.uleb(ab_cu).str("f.c").u8(0x0c).u32(0x1000).u32(0x100);
        e.uleb(ab_func).str("main").u32(0x1000).u32(0x40).uleb(1).u8(0x51).u8(0);
        e.u8(0);
        unit(e);
        ASSERT_EQ(read(), "");
        const symdb_symbol* f = global("main");
        ASSERT_NE(f, nullptr);
        function_frame fd;
        ASSERT_TRUE(symdb_function_frame(*st, f, &fd));
        const uint32_t want[ffw_count] = {0, 0, 8191, k.flags, 0, 0, 0, 0};
        for (int w = 0; w < ffw_count; ++w) EXPECT_EQ(fd.words[w], want[w]) << "word " << w;
        // The function range names the same description.
        const symdb_symbol* range = st->build.current->functions.head;
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->location1, f->location1);
        EXPECT_EQ(st->program_settings.frame, k.frame_register);
        EXPECT_EQ(st->program_settings.xstack, k.mode);
    }
}

// The seeds of the dwarf_info fuzz target (real programs of gcc, g++ and
// clang under every flag combination they carry) load or end with a key.
TEST(DwarfFuzzSeeds, EachLoadsOrEndsWithAKey) {
    const std::filesystem::path dir = std::filesystem::path(KESTREL_SOURCE_TREE) / "tests/fuzz/dwarf_info_corpus";
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        uint8_t flags = 0;
        const dwarf_sections s = cut_sections(data.data(), data.size(), &flags);
        bool units = false;
        fuzz_with<dwarf_fuzz>([&](dwarf_fuzz& f) {
            read_all_units(f, s, flags);
            units = !f.job.elf.dwarf.units.empty();
        });
        // The programs are big-endian: read as little-endian no unit fits.
        if (!(flags & 1)) {
            EXPECT_TRUE(units) << entry.path().filename();
        }
        ++seeds;
    }
    EXPECT_GT(seeds, 0);
}

}  // namespace
}  // namespace ksx::test
