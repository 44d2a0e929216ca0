// The line stage on line programs written byte by byte: header forms,
// row rules and the malformed cases. The compilers' tables are compared
// with readelf by tests/loaders/dwarf/lines_check.py.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "loaders/dwarf_lines.h"
#include "loaders/dwarf_reader.h"
#include "loaders/elf_finish_steps.h"
#include "loaders/loader_fixture.h"
#include "symbols/symdb_build.h"

namespace ksx::test {
namespace {

// Bytes of a section, big-endian.
struct bytes {
    std::vector<uint8_t> b;
    // Keeps the low byte only, which u16 and u32 rely on when they pass shifted values.
    bytes& u8(uint32_t v) { b.push_back(uint8_t(v)); return *this; }
    bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    // Writes seven bits per byte, lowest first, with 0x80 set on all but the last: 600 becomes
    // 0xD8 0x04, and 0 is one zero byte.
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
            // The value is complete once the rest equals the sign extension of bit 0x40: -1 is the
            // single byte 0x7F, while 64 takes 0xC0 0x00.
            const bool done = (v == 0 && !(c & 0x40)) || (v == -1 && (c & 0x40));
            if (!done) c |= 0x80;
            b.push_back(c);
            if (done) return *this;
        }
    }
    // Copies the terminating zero too, which ends a name in the header's tables.
    bytes& str(const char* s) {
        b.insert(b.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
    bytes& add(const bytes& o) {
        b.insert(b.end(), o.b.begin(), o.b.end());
        return *this;
    }
    // Opcodes.
    bytes& set_address(uint32_t a) { return u8(0).uleb(5).u8(2).u32(a); }
    // 0 introduces an extended opcode, and the length behind it counts the sub-opcode: 1 here, 5
    // for set_address with its four address bytes. MalformedPrograms relies on this being three
    // bytes when it cuts the end off.
    bytes& end_sequence() { return u8(0).uleb(1).u8(1); }
    bytes& copy() { return u8(1); }
    // n counts instruction units, which build() sets to 4 bytes: advance_pc(2) moves 8 bytes.
    bytes& advance_pc(uint64_t n) { return u8(2).uleb(n); }
    bytes& advance_line(int64_t n) { return u8(3).sleb(n); }
    // In versions 2 to 4 files are numbered from 1; version 5 starts at 0.
    bytes& set_file(uint64_t n) { return u8(4).uleb(n); }
};

// A line program of version 2-4: header fields, directories and files
// (name, directory index), the program and extra bytes between the file
// table and the program start that the header length covers.
struct program_text {
    uint16_t version = 2;
    uint8_t default_stmt = 1;
    // The first special opcode; lower ones are standard opcodes. special() assumes the default 10,
    // so programs with another base must work out their opcodes themselves.
    uint8_t opcode_base = 10;
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, int>> files{{"main.c", 0}};
    bytes ops;
    // Raises only the stated length and writes no bytes, unlike padding.
    uint32_t header_slack = 0;        // header length beyond the file table
    uint32_t padding = 0;             // bytes of 0 behind the file table (inside the header length)

    // Works from the inside out, because each length precedes what it measures: the header first,
    // then the unit with the header's length, then the unit's own length.
    bytes build() const {
        bytes h;
        h.u8(4);                       // minimum instruction length
        // Version 4 added the maximum of operations per instruction; in older versions the byte
        // would shift all later fields.
        if (version >= 4) h.u8(1);
        // The line base is a signed byte, so -5 is stored as 0xFB; 14 is the line range.
        h.u8(default_stmt).u8(uint8_t(-5)).u8(14).u8(opcode_base);
        // Operand counts of the standard opcodes 1 to 12, by which a reader can skip one it
        // doesn't know.
        static const uint8_t lengths[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
        // The table has opcode_base - 1 entries, as opcode 0 introduces extended opcodes and has
        // no count.
        for (int i = 1; i < opcode_base; ++i) h.u8(i <= 12 ? lengths[i - 1] : 1);
        for (const std::string& d : dirs) h.str(d.c_str());
        h.u8(0);
        // The two zeros are the file's modification time and size.
        for (const auto& [name, dir] : files) h.str(name.c_str()).uleb(uint64_t(dir)).uleb(0).uleb(0);
        h.u8(0);
        for (uint32_t i = 0; i < padding; ++i) h.u8(0);
        bytes unit;
        // The header length counts from behind its own field, so it takes in h but neither the
        // version nor itself.
        unit.u16(version).u32(uint32_t(h.b.size() + header_slack)).add(h).add(ops);
        bytes out;
        out.u32(uint32_t(unit.b.size())).add(unit);
        return out;
    }
};

struct row {
    uint32_t address;
    int32_t line;
    std::string file;
    // The path is compared too, so a right address and line under the wrong file still fails.
    bool operator==(const row& o) const { return address == o.address && line == o.line && file == o.file; }
};
std::ostream& operator<<(std::ostream& os, const row& r) {
    return os << std::hex << r.address << std::dec << ":" << r.line << ":" << r.file;
}

struct DwarfLines : loader_test {
    bytes line;
    std::string key;   // the last message key
    std::vector<dwarf_declaration_line> declarations;   // of the unit
    bool coff = false;                                   // through COFF's entry

    // Runs the stage over one unit (module "main.c" from 0x1000).
    std::vector<row> run(const bytes& section, std::function<void(load_job&)> options = nullptr,
                         const char* unit_name = "main.c") {
        // The section table points into these bytes, so they are copied to the fixture, where they
        // outlive the argument.
        line = section;
        st = make_symdb();
        job.symbols = st.get();
        job.elf = elf_state{};
        // Settings and ELF options are reset on each run; the case's options must come after that
        // or they would be lost.
        job.settings = load_settings{};
        if (options) options(job);
        // Keeps a message of an earlier run from being taken for one of this run.
        msg_state().last_key.clear();
        symdb_new_program(*st);
        job.elf.global_module = symdb_add_global_module(*st);
        symdb_module h{};
        h.kind = symk_module;
        h.access_class = job.classes.program;
        h.start = 0x1000;
        h.end = 0x1FFF;
        dwarf_state& d = job.elf.dwarf;
        dwarf_unit_record u;
        u.module = symdb_add_module(*st, h, unit_name, int(std::strlen(unit_name)));
        // The unit's line program starts at offset 0 of the section.
        u.stmt_list = 0;
        u.name = unit_name;
        // Relative names are resolved against this directory, hence the /src/ in the expected
        // paths.
        u.comp_dir = "/src";
        u.declarations = declarations;
        d.units.push_back(u);
        d.sections.big_endian = true;
        d.sections.sec[dws_line] = {line.b.data(), uint32_t(line.b.size()), 0, true};
        std::vector<row> out;
        try {
            // Each call does one step of the stage and returns true while more is left. An abort
            // ends the loop, and the rows made so far are still collected.
            while (coff ? dwarf_read_lines_coff(job, true) : dwarf_read_lines(job, d, job.elf.lines)) {
            }
        } catch (const command_abort&) {
        }
        key = msg_state().last_key;
        for (const symdb_line* l = st->build.current->lines.head; l; l = l->next)
            out.push_back({l->start, l->line, l->file ? l->file->path : "?"});
        return out;
    }
    // Reads the unit that run() added, so it needs a run before it. The stored length is used and
    // no terminating zero is assumed.
    std::string module_name() const {
        const symdb_module* m = job.elf.dwarf.units[0].module;
        return std::string(m->name, m->name_length);
    }
};

// Special opcode for a line and address step (line_base -5, line_range 14,
// opcode_base 10).
uint8_t special(int line_step, int address_step) { return uint8_t(10 + (line_step + 5) + 14 * address_step); }

TEST_F(DwarfLines, RowsOfTheOpcodes) {
    program_text p;
    p.ops.set_address(0x1000).copy()
        .u8(special(2, 1))                   // 0x1004, line 3
        .advance_pc(2).advance_line(-1).copy()   // 0x100C, line 2
        .u8(8).copy()                        // const_add_pc: (255 - 10) / 14 = 17 units of 4
        .u8(9).u16(6).u8(special(0, 0))      // fixed_advance_pc 6
        .u8(6).u8(special(1, 1))             // not a statement: no row
        .u8(6).u8(special(1, 1))             // a statement again
        .advance_pc(1).end_sequence();
    // The sequence ends at 0x105E + 4 = 0x1062; a record's end is inclusive, so the last one
    // closes at 0x1061.
    const std::vector<row> want = {{0x1000, 1, "/src/main.c"},
                                   {0x1004, 3, "/src/main.c"},
                                   {0x100C, 2, "/src/main.c"},
                                   {0x1050, 2, "/src/main.c"},
                                   {0x1056, 2, "/src/main.c"},
                                   {0x105E, 4, "/src/main.c"}};
    EXPECT_EQ(run(p.build()), want);
    EXPECT_EQ(key, "");
    // The end of the sequence closes the last row.
    EXPECT_EQ(st->build.current->lines.tail->end, 0x1061u);
}

TEST_F(DwarfLines, RowRules) {
    // program edits a default program_text; null options keep the default settings, and an empty
    // key expects no message.
    struct rule_case {
        const char* what;
        std::function<void(program_text&)> program;
        std::function<void(load_job&)> options;
        std::vector<row> want;
        const char* key;
    };
    // Goes from main.c to inc.h and back, one line and 4 bytes each time. Without INCLUDE the row
    // at 0x1004 is missing, but its steps still count for the one at 0x1008.
    const auto main_rows = [](program_text& p) {
        p.files = {{"main.c", 0}, {"inc.h", 1}};
        p.dirs = {"include"};
        p.ops.set_address(0x1000).copy().set_file(2).u8(special(1, 1)).set_file(1).u8(special(1, 1)).end_sequence();
    };
    const std::vector<rule_case> cases = {
        {"an included file makes rows only under INCLUDE", main_rows, nullptr,
         {{0x1000, 1, "/src/main.c"}, {0x1008, 3, "/src/main.c"}}, ""},
        {"INCLUDE: rows of every file", main_rows, [](load_job& j) { j.settings.include = true; },
         {{0x1000, 1, "/src/main.c"}, {0x1004, 2, "/src/include/inc.h"}, {0x1008, 3, "/src/main.c"}}, ""},
        {"a sequence at address 0 is dropped code",
         [](program_text& p) { p.ops.set_address(0).copy().u8(special(1, 1)).end_sequence(); }, nullptr, {}, ""},
        {"ZEROSYM keeps it",
         [](program_text& p) { p.ops.set_address(0).copy().end_sequence(); },
         [](load_job& j) { j.elf.options.zero_symbols = true; }, {{0, 1, "/src/main.c"}}, ""},
        {"default_is_stmt 0 makes no rows",
         [](program_text& p) { p.default_stmt = 0; p.ops.set_address(0x1000).copy().end_sequence(); }, nullptr, {},
         ""},
        {"FORCELINES makes them",
         [](program_text& p) { p.default_stmt = 0; p.ops.set_address(0x1000).copy().end_sequence(); },
         [](load_job& j) { j.elf.options.force_lines = true; }, {{0x1000, 1, "/src/main.c"}}, ""},
        {"a header length 300 bytes too long: the program follows the file table",
         [](program_text& p) {
             p.header_slack = 300;
             p.ops.set_address(0x1000).copy().end_sequence();
             // These zeros keep the overlong header length inside the unit; beyond it, the length
             // would be the error case of MalformedPrograms.
             for (int i = 0; i < 300; ++i) p.ops.u8(0);
         },
         nullptr, {{0x1000, 1, "/src/main.c"}}, ""},
        {"a header length over padding: the program starts behind it",
         [](program_text& p) {
             p.padding = 3;
             p.ops.set_address(0x1000).copy().end_sequence();
         },
         nullptr, {{0x1000, 1, "/src/main.c"}}, ""},
        {"opcode base 13: set_isa skips its operand and makes no row",
         [](program_text& p) {
             p.version = 3;
             p.opcode_base = 13;
             // 300 takes two bytes, 0xAC 0x02, which would run as opcodes if set_isa's operand
             // weren't skipped. The last opcode is base 13 plus 5 + 1 for one line and 14 for one
             // unit.
             p.ops.set_address(0x1000).copy().u8(12).uleb(300).u8(10).u8(11).u8(13 + 5 + 1 + 14).end_sequence();
         },
         nullptr, {{0x1000, 1, "/src/main.c"}, {0x1004, 2, "/src/main.c"}}, ""},
        {"opcode base 4: opcodes from 4 on are special",
         [](program_text& p) {
             p.opcode_base = 4;
             p.ops.set_address(0x1000).copy().u8(4 + 5 + 2 + 14).end_sequence();
         },
         nullptr, {{0x1000, 1, "/src/main.c"}, {0x1004, 3, "/src/main.c"}}, ""},
        {"set_file beyond the table: counted, no rows, one warning",
         [](program_text& p) { p.ops.set_address(0x1000).set_file(9).copy().set_file(9).end_sequence(); }, nullptr,
         {}, "#load_compbugsrc"},
        {"discriminator and vendor extended opcodes are skipped",
         [](program_text& p) {
             // Both lengths include the sub-opcode: 2 covers 4 and its operand, 3 covers 0x81 and
             // two bytes. Skipping by length leads to copy, which makes the row.
             p.ops.set_address(0x1000).u8(0).uleb(2).u8(4).u8(7).u8(0).uleb(3).u8(0x81).u16(0).copy().end_sequence();
         },
         nullptr, {{0x1000, 1, "/src/main.c"}}, ""},
        {"BUGFIX2: a row after every opcode, any file",
         [](program_text& p) {
             p.files = {{"main.c", 0}, {"inc.h", 0}};
             // set_address, advance_line and set_file each make a row, though there is no copy;
             // end_sequence adds none. inc.h appears without INCLUDE.
             p.ops.set_address(0x1000).advance_line(4).set_file(2).end_sequence();
         },
         [](load_job& j) { j.elf.options.bugfix2 = true; },
         {{0x1000, 1, "/src/main.c"}, {0x1000, 5, "/src/main.c"}, {0x1000, 5, "/src/inc.h"}}, ""},
        {"METROWERKS BUGFIX: negate_stmt sets is_stmt",
         [](program_text& p) { p.ops.set_address(0x1000).u8(6).copy().end_sequence(); },
         [](load_job& j) { j.elf.options.metrowerks = j.elf.options.bugfix = true; }, {{0x1000, 1, "/src/main.c"}},
         ""},
    };
    for (const rule_case& c : cases) {
        // A new program for each case, so that edits don't carry over.
        program_text p;
        c.program(p);
        EXPECT_EQ(run(p.build(), c.options), c.want) << c.what;
        EXPECT_EQ(key, c.key) << c.what;
    }
}

TEST_F(DwarfLines, Version5Header) {
    // .debug_line_str holds the directory and one file name.
    bytes strings;
    // "/build" and its zero take 7 bytes, so "main.c" lies at offset 7, which the file entries
    // below refer to.
    strings.str("/build").str("main.c");
    bytes h;
    h.u8(4).u8(1).u8(1).u8(uint8_t(-5)).u8(14).u8(13);
    for (uint8_t l : {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}) h.u8(l);
    // Version 5 describes its tables first: one field per directory, content type 1 for the path,
    // in form 0x08, an inline string.
    h.u8(1).uleb(1).uleb(0x08);                       // directories: path string
    // Directory 0 is the compilation directory itself, and "sub" is 1.
    h.uleb(2).str("/build").str("sub");
    // Three pairs of content type and form; every file entry must follow this order: a 4-byte
    // string offset, a 1-byte directory, 16 bytes of MD5.
    h.u8(3).uleb(1).uleb(0x1f).uleb(2).uleb(0x0b).uleb(5).uleb(0x1e);   // files: path line_strp, dir data1, MD5
    h.uleb(3);
    h.u32(7).u8(0);
    // The checksum has to be skipped in full, or the next entry would be read from inside it.
    for (int i = 0; i < 16; ++i) h.u8(i);
    // File 1 repeats file 0, as the numbering starts at 0 but the file register starts at 1.
    h.u32(7).u8(0);
    for (int i = 0; i < 16; ++i) h.u8(i);
    // A third file, in "sub", whose name comes from .debug_line_str too.
    h.u32(7).u8(1);
    for (int i = 0; i < 16; ++i) h.u8(i);
    bytes ops;
    const uint8_t next_line = 13 + 6 + 14;   // opcode base 13: one line and one instruction on
    // The first row uses the initial file 1, the second names file 0 and the third file 2.
    ops.set_address(0x1000).copy().set_file(0).u8(next_line).set_file(2).u8(next_line).end_sequence();
    bytes unit;
    // Version 5 puts address size 4 and segment selector size 0 before the header length.
    unit.u16(5).u8(4).u8(0).u32(uint32_t(h.b.size())).add(h).add(ops);
    bytes section;
    section.u32(uint32_t(unit.b.size())).add(unit);
    line = section;
    std::vector<row> got;
    {
        // run() sets the sections; add .debug_line_str behind it.
        st = make_symdb();
        job.symbols = st.get();
        job.elf = elf_state{};
        job.settings = load_settings{};
        // With INCLUDE on, rows of every file are kept, sub/main.c among them.
        job.settings.include = true;
        symdb_new_program(*st);
        job.elf.global_module = symdb_add_global_module(*st);
        symdb_module mh{};
        mh.kind = symk_module;
        mh.access_class = job.classes.program;
        dwarf_unit_record u;
        u.module = symdb_add_module(*st, mh, "main.c", 6);
        u.stmt_list = 0;
        u.name = "main.c";
        u.comp_dir = "/build";
        job.elf.dwarf.units.push_back(u);
        job.elf.dwarf.sections.sec[dws_line] = {line.b.data(), uint32_t(line.b.size()), 0, true};
        job.elf.dwarf.sections.sec[dws_line_str] = {strings.b.data(), uint32_t(strings.b.size()), 0, true};
        msg_state().last_key.clear();
        // No abort is caught here: one would leave the test body and fail the test.
        while (dwarf_read_lines(job, job.elf.dwarf, job.elf.lines)) {
        }
        for (const symdb_line* l = st->build.current->lines.head; l; l = l->next)
            got.push_back({l->start, l->line, l->file->path});
    }
    // File 1 (the start) and file 0 are the same source; file 2 lies in sub.
    const std::vector<row> want = {
        {0x1000, 1, "/build/main.c"}, {0x1004, 2, "/build/main.c"}, {0x1008, 3, "/build/sub/main.c"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(msg_state().last_key, "");
}

TEST_F(DwarfLines, HeaderNamedUnitTakesTheSourceName) {
    program_text p;
    p.files = {{"wrap.h", 0}, {"body.c", 0}};
    // Only file 2 makes a row. It is kept without INCLUDE although the unit is called wrap.h, and
    // the module takes the name of this source.
    p.ops.set_address(0x1000).set_file(2).copy().end_sequence();
    const std::vector<row> want = {{0x1000, 1, "/src/body.c"}};
    EXPECT_EQ(run(p.build(), nullptr, "wrap.h"), want);
    EXPECT_EQ(module_name(), "body.c");
}

// A function's declaration line is a record at its start, while its file
// is in the table and has a source record: file 2 was never used, so the
// walk stops there and the third declaration makes none.
TEST_F(DwarfLines, DeclarationLinesOfTheFunctions) {
    program_text p;
    p.files = {{"main.c", 0}, {"other.h", 0}};
    // Eight units of 4 bytes put the second row at 0x1020, the address of the first declaration.
    p.ops.set_address(0x1000).copy().advance_pc(8).copy().end_sequence();
    declarations = {{0x1020, 1, 40}, {0x1030, 2, 7}, {0x1040, 1, 50}};
    const std::vector<row> want = {{0x1000, 1, "/src/main.c"}, {0x1020, 1, "/src/main.c"},
                                   {0x1020, 40, "/src/main.c"}};
    EXPECT_EQ(run(p.build()), want);
}

// COFF's entry runs the stage and then the finish: the module's name is
// cut before its extension.
TEST_F(DwarfLines, CoffEntryEndsWithTheFinish) {
    program_text p;
    p.ops.set_address(0x1000).copy().end_sequence();
    coff = true;
    const std::vector<row> want = {{0x1000, 1, "/src/main.c"}};
    EXPECT_EQ(run(p.build()), want);
    EXPECT_EQ(module_name(), "main");
    // The same program through the other entry keeps the extension, so the cut comes from the
    // finish.
    coff = false;
    run(p.build());
    EXPECT_EQ(module_name(), "main.c");
}

TEST_F(DwarfLines, MalformedPrograms) {
    struct bad_case {
        const char* what;
        std::function<void(bytes&)> section;
        // The two expected keys differ by one letter: the cases named as skipping the unit expect
        // #load_wwrongitem.
        const char* key;
    };
    // The cases patch this unit by offset: length at 0 to 3, version at 4 and 5, header length at
    // 6 to 9, line range at 13, the name "main.c" from 25 and the program from 36. A change to
    // build() or to the defaults moves them.
    const auto valid = [] {
        program_text p;
        p.ops.set_address(0x1000).copy().end_sequence();
        return p.build();
    };
    const std::vector<bad_case> cases = {
        {"version 6 skips the unit", [](bytes& s) { s.b[5] = 6; }, "#load_wwrongitem"},
        {"a unit longer than the section", [](bytes& s) { s.b[3] += 40; }, "#load_wrongitem"},
        {"an extended opcode over 512 bytes",
         [](bytes& s) {
             // Cuts off end_sequence, so that the oversized opcode follows copy directly.
             s.b.resize(s.b.size() - 3);
             s.u8(0).uleb(600);
             for (int i = 0; i < 600; ++i) s.u8(1);
             const uint32_t n = uint32_t(s.b.size() - 4);
             // The unit grows to 643 bytes, 0x0283, which no longer fits in the lowest length
             // byte.
             s.b[0] = uint8_t(n >> 24), s.b[1] = uint8_t(n >> 16), s.b[2] = uint8_t(n >> 8), s.b[3] = uint8_t(n);
         },
         "#load_wrongitem"},
        {"an unknown extended opcode",
         [](bytes& s) { s.b[s.b.size() - 1] = 0x33; }, "#load_wrongitem"},
        {"a LEB128 running past the program",
         [](bytes& s) {
             // Three bytes go and three come, so the unit length stays right. Both 0x80 bytes ask
             // for another one, and the program ends.
             s.b.resize(s.b.size() - 3);
             s.u8(2).u8(0x80).u8(0x80);
         },
         "#load_wrongitem"},
        {"line_range 0 skips the unit", [](bytes& s) { s.b[13] = 0; }, "#load_wwrongitem"},
        {"a header length beyond the unit", [](bytes& s) { s.b[9] = 0xF0; }, "#load_wwrongitem"},
        {"a file name running past the unit",
         [](bytes& s) {
             // Leaves just the first letter of "main.c", without its terminating zero.
             s.b.resize(26);
             const uint32_t n = uint32_t(s.b.size() - 4);
             // The new length is 22 and the upper bytes are already 0, so the lowest one is
             // enough.
             s.b[3] = uint8_t(n);
         },
         "#load_wrongitem"},
    };
    for (const bad_case& c : cases) {
        // Every case damages its own copy of the valid unit.
        bytes s = valid();
        c.section(s);
        // The rows are ignored; only the message counts here.
        run(s);
        EXPECT_EQ(key, c.key) << c.what;
    }
}

}  // namespace
}  // namespace ksx::test
