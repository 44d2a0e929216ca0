// The macro stage on .debug_macinfo and .debug_macro lists written byte by
// byte. The compilers' lists are compared with readelf by
// tests/loaders/dwarf/lines_check.py.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "loaders/dwarf_macros.h"
#include "loaders/loader_fixture.h"
#include "symbols/symdb_build.h"

namespace ksx::test {
namespace {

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
    bytes& str(const char* s) {
        b.insert(b.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
};

struct DwarfMacros : loader_test {
    bytes macinfo, macro, strings;
    std::string key;

    // Runs the stage over units whose lists start at the offsets (form 0:
    // .debug_macinfo, 5: .debug_macro).
    std::vector<std::string> run(std::vector<uint32_t> offsets, uint8_t form) {
        st = make_symdb();
        job.symbols = st.get();
        job.elf = elf_state{};
        msg_state().last_key.clear();
        symdb_new_program(*st);
        symdb_module h{};
        h.kind = symk_module;
        dwarf_state& d = job.elf.dwarf;
        for (uint32_t at : offsets) {
            dwarf_unit_record u;
            u.module = symdb_add_module(*st, h, "u.c", 3);
            u.macros = at;
            u.macro_form = form;
            d.units.push_back(u);
        }
        d.sections.big_endian = true;
        d.sections.sec[dws_macinfo] = {macinfo.b.data(), uint32_t(macinfo.b.size()), 0, !macinfo.b.empty()};
        d.sections.sec[dws_macro] = {macro.b.data(), uint32_t(macro.b.size()), 0, !macro.b.empty()};
        d.sections.sec[dws_str] = {strings.b.data(), uint32_t(strings.b.size()), 0, !strings.b.empty()};
        try {
            while (dwarf_read_macros(job, d, job.elf.macros)) {
            }
        } catch (const command_abort&) {
        }
        key = msg_state().last_key;
        std::vector<std::string> out;
        for (const symdb_macro* m = st->build.current->macros.head; m; m = m->link.next)
            out.push_back(std::string(m->name, m->name_length) + "=" + std::string(m->body, size_t(m->body_length)));
        return out;
    }
};

TEST_F(DwarfMacros, MacinfoLists) {
    macinfo.u8(3).uleb(0).uleb(1)                    // start_file
        .u8(1).uleb(1).str("ONE 1")
        .u8(1).uleb(2).str("EMPTY")                  // no blank: not entered
        .u8(1).uleb(3).str("F(a,b) ((a)+(b))")
        .u8(2).uleb(4).str("ONE")                    // undefines are dropped
        .u8(255).uleb(5).str("vendor text")
        .u8(4).u8(0);
    const uint32_t second = uint32_t(macinfo.b.size());
    macinfo.u8(1).uleb(1).str("TWO 2 ").u8(0);
    EXPECT_EQ(run({0, second}, 0), (std::vector<std::string>{"ONE=1", "F(a,b)=((a)+(b))", "TWO=2 "}));
    EXPECT_EQ(key, "");
    macinfo = bytes{};
    macinfo.u8(1).uleb(1).str("A 1").u8(7).u8(0);
    EXPECT_EQ(run({0}, 0), std::vector<std::string>{"A=1"});
    EXPECT_EQ(key, "#load_wrongitem");
}

TEST_F(DwarfMacros, MacroListsWithImports) {
    strings.str("S from_strp");
    // An imported unit at 0: one define by string offset.
    macro.u16(5).u8(0).u8(5).uleb(1).u32(0).u8(0);
    const uint32_t unit1 = uint32_t(macro.b.size());
    // Flags: line offset and an operand table describing opcode 0xe0 (data1, string).
    macro.u16(5).u8(0x06).u32(0).u8(1).u8(0xe0).uleb(2).u8(0x0b).u8(0x08);
    macro.u8(7).u32(0).u8(3).uleb(0).uleb(1).u8(1).uleb(2).str("INLINE x").u8(0xe0).u8(9).str("skipped")
        .u8(6).uleb(3).u32(0).u8(4).u8(0);
    const uint32_t unit2 = uint32_t(macro.b.size());
    macro.u16(4).u8(0).u8(7).u32(0).u8(1).uleb(1).str("SECOND y").u8(0);
    // The imported unit is read once, by the first unit that imports it.
    EXPECT_EQ(run({unit1, unit2}, 5), (std::vector<std::string>{"S=from_strp", "INLINE=x", "SECOND=y"}));
    EXPECT_EQ(key, "");
}

TEST_F(DwarfMacros, OperandTableFormsAreSkippedAsTheEntryReaderReadsThem) {
    // Opcode 0xe1 described as udata, strx1, block1, data16 and line_strp;
    // the define after it is read at the right place.
    macro.u16(5).u8(0x04).u8(1).u8(0xe1).uleb(5).u8(0x0f).u8(0x25).u8(0x0a).u8(0x1e).u8(0x1f);
    macro.u8(0xe1).uleb(300).u8(7).u8(2).u8(0xaa).u8(0xbb);
    for (int i = 0; i < 16; ++i) macro.u8(0x10 + i);
    macro.u32(0x40).u8(1).uleb(1).str("AFTER 1").u8(0);
    EXPECT_EQ(run({0}, 5), std::vector<std::string>{"AFTER=1"});
    EXPECT_EQ(key, "");
    // A form nothing knows ends the load.
    macro = bytes{};
    macro.u16(5).u8(0x04).u8(1).u8(0xe1).uleb(1).u8(0x7f);
    macro.u8(0xe1).u8(0).u8(0);
    run({0}, 5);
    EXPECT_EQ(key, "#load_wrongitem");
}

TEST_F(DwarfMacros, MalformedMacroLists) {
    struct bad_case {
        const char* what;
        bytes section;
    };
    std::vector<bad_case> cases(4);
    cases[0].what = "version 3";
    cases[0].section.u16(3).u8(0).u8(0);
    cases[1].what = "an opcode the header does not describe";
    cases[1].section.u16(5).u8(0).u8(0x42).u8(0);
    cases[2].what = "a string offset outside .debug_str";
    cases[2].section.u16(5).u8(0).u8(5).uleb(1).u32(0x1000).u8(0);
    cases[3].what = "a list without its end";
    cases[3].section.u16(5).u8(0).u8(1).uleb(1).str("A 1");
    for (bad_case& c : cases) {
        macro = c.section;
        run({0}, 5);
        EXPECT_EQ(key, "#load_wrongitem") << c.what;
    }
}

}  // namespace
}  // namespace ksx::test
