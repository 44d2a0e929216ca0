// The SAUF loader: record framing (one- and two-byte lengths, the end
// record), modules and sections, data, repeat and skip records into
// memory, linker symbols and the entry point; the debug records: sources
// and lines, functions and blocks, variables by storage kind, base types,
// type blocks (arrays, enumerations, structs with and without CFRONT),
// return values with their lifetimes, and instruction-set marks. The files
// are written by a small writer in the test.
#include <set>

#include "base/bytes.h"
#include "loaders/loader_fixture.h"
#include "loaders/sauf_loader.h"

namespace ksx::test {
namespace {

using bytes = std::vector<uint8_t>;

void be16(bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void be32(bytes& b, uint32_t v) {
    be16(b, v >> 16);
    be16(b, v);
}
// Length byte and text without a terminator. The length must be below 256, as the cast would turn
// 256 into 0.
void counted(bytes& b, const std::string& s) {
    b.push_back(uint8_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// Builds a file in memory, one record per call, in the order of the calls. Nothing is checked:
// modules and sections must be written in the number that header() and module() announce, and
// several tests break this on purpose to get a faulty file.
struct sauf_writer {
    bytes out;

    // type is the even number of the one-byte-length form. A body of 256 bytes or more, or
    // long_form, selects the next odd number and a two-byte length: data goes out as 38 or 39. The
    // length does not include the check byte.
    void rec(uint8_t type, const bytes& body, bool long_form = false) {
        if (body.size() < 256 && !long_form) {
            out.push_back(type);
            out.push_back(uint8_t(body.size()));
        } else {
            out.push_back(uint8_t(type + 1));
            be16(out, uint32_t(body.size()));
        }
        out.insert(out.end(), body.begin(), body.end());
        // A constant, not computed from the body, so tests that expect success count on the loader
        // accepting it.
        out.push_back(0x5A);   // check byte
    }
    // The entry point follows as module 0, section 0 and an offset into that section. Flag 4
    // announces these eight extra bytes and has to agree with them.
    void header(uint32_t modules, bool entry = false, uint32_t entry_offset = 0) {
        bytes b = {0};
        be16(b, modules);
        b.insert(b.end(), {0, 0, 0, 2, 0, uint8_t(entry ? 4 : 0)});
        if (entry) {
            be16(b, 0);
            be16(b, 0);
            be32(b, entry_offset);
        }
        rec(4, b);
    }
    void module(const std::string& name, uint32_t sections, uint8_t flags = 0) {
        bytes b = {flags};
        be16(b, sections);
        // The pair 8, 4 stands for PowerPC here; the test for another processor writes 8, 5 in the
        // same place.
        b.insert(b.end(), {0, 0, 0, 0, 0, 0, 8, 4, 0, 0});
        counted(b, name);
        rec(6, b);
    }
    void section(const std::string& name, uint32_t address, uint32_t size, uint32_t attributes) {
        bytes b = {0};
        be32(b, address);
        be32(b, size);
        be32(b, attributes);
        be32(b, 0);
        counted(b, name);
        rec(8, b);
    }
    // Selects the section, by zero-based numbers, that the following data, skip and repeat records
    // fill from its start.
    void position(uint32_t module, uint32_t section) {
        bytes b;
        be16(b, module);
        be16(b, section);
        rec(32, b);
    }
    void data(const bytes& d) { rec(38, d); }
    void end() { rec(126, {}); }
    void end127() {
        out.push_back(127);
        out.push_back(0);
        out.push_back(0);
    }
    // Debug records.
    void debug_module(uint32_t m) {
        bytes b = {0};
        be16(b, m);
        rec(48, b);
    }
    // 131 opens the function's scope and 195 closes it. The range is an offset into the section
    // and a size, so 0 and 0x40 cover 0x1000 to 0x103F.
    void scope(uint8_t sub, uint32_t section, uint32_t offset, uint32_t size) {
        bytes b = {sub};
        be16(b, section);
        be32(b, offset);
        be32(b, size);
        rec(50, b);
    }
    // slot is the number by which the symbols written after it name this type.
    void base_type(const std::string& name, uint8_t slot, uint8_t kind, uint32_t size, uint8_t flags) {
        bytes b;
        counted(b, name);
        b.insert(b.end(), {slot, kind});
        be32(b, size);
        b.push_back(flags);
        rec(54, b);
    }
    // A short-form debug symbol: flags, number, name, an optional type
    // slot, then the rest.
    void symbol(uint8_t flags, uint32_t number, const std::string& name, int slot, const bytes& rest) {
        bytes b = {flags};
        be16(b, number);
        counted(b, name);
        if (slot >= 0) b.push_back(uint8_t(slot));
        b.insert(b.end(), rest.begin(), rest.end());
        rec(64, b);
    }
};

struct sauf_test : loader_test {
    scratch_dir dir;
    // Read when load_sauf runs, so a test sets it before the load.
    bool cfront = false;

    std::string load_sauf(const sauf_writer& w) {
        write_bytes(dir / "prog.sauf", w.out);
        return load(load_formats()[lf_sauf], dir / "prog.sauf", [&](load_job& j) { j.sauf.cfront = cfront; });
    }
    const symdb_program* program() const { return st->build.current; }
    static std::string name_of(const symdb_header* h) { return std::string(h->name, h->name_length); }
    const symdb_symbol* global(const std::string& name) const {
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            if (name_of(h) == name) return static_cast<const symdb_symbol*>(h);
        return nullptr;
    }
    const symdb_symbol* local(const std::string& name) const {
        for (const symdb_header* h = program()->locals.head; h; h = h->next)
            if (name_of(h) == name) return static_cast<const symdb_symbol*>(h);
        return nullptr;
    }
};

// Text: program class, executable; data: class 1.
constexpr uint32_t text_attributes = 0x4C;
constexpr uint32_t data_attributes = 0x1010;

// The common start: one module, .text as section 0 and .data as section 1, with the entry point at
// offset 8 of .text. There is no end record, so the caller can add records and must finish the
// file itself.
sauf_writer two_sections() {
    sauf_writer w;
    w.header(1, true, 8);
    w.module("main_mod", 2);
    w.section(".text", 0x1000, 0x100, text_attributes);
    w.section(".data", 0x2000, 0x10, data_attributes);
    return w;
}

TEST_F(sauf_test, SectionsDataSymbolsAndEntryPoint) {
    sauf_writer w = two_sections();
    w.position(0, 0);
    w.data({1, 2, 3, 4});
    // The position after the data is 0x1004; skipping 4 moves it to 0x1008 and leaves the gap
    // unwritten.
    w.rec(40, {0, 4});                      // skip 4
    w.rec(42, {0, 3, 0xEE});                // 3 x 0xEE
    w.rec(42, {0, 2, 0xA1, 0xB2}, true);    // 2 x "A1 B2", two-byte length
    w.position(0, 1);
    w.data({9, 9});
    // Section 1, offset 6 and a counted name: 0x2000 + 6 = 0x2006. The next record does the same
    // for section 0 and gives 0x1010.
    w.rec(20, {0, 1, 0, 0, 0, 0, 6, 5, 'v', 'a', 'l', 'u', 'e'});
    w.rec(20, {0, 0, 0, 0, 0, 0, 0x10, 5, 's', 't', 'a', 'r', 't'});
    w.end127();
    ASSERT_EQ(load_sauf(w), "");
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x1000, 4, &complete), (bytes{1, 2, 3, 4}));
    EXPECT_TRUE(complete);
    EXPECT_EQ(fake_target::memory.count(0x1004), 0u);
    EXPECT_EQ(fake_target::bytes(0x1008, 7, &complete), (bytes{0xEE, 0xEE, 0xEE, 0xA1, 0xB2, 0xA1, 0xB2}));
    EXPECT_TRUE(complete);
    EXPECT_EQ(fake_target::bytes(0x2000, 2, &complete), (bytes{9, 9}));
    ASSERT_EQ(fake_target::registers.size(), 1u);
    EXPECT_EQ(fake_target::registers[0], (std::pair<int, uint32_t>{33, 0x1008}));
    const symdb_symbol* v = global("value");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->start, 0x2006u);
    EXPECT_EQ(v->access_class, job.classes.data);
    EXPECT_EQ(global("start")->start, 0x1010u);
    EXPECT_EQ(global("start")->kind, symk_label);
    const symdb_header* m = program()->modules.head;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(name_of(m), "main_mod");
    EXPECT_EQ(m->start, 0x1000u);
    EXPECT_EQ(m->end, 0x10FFu);   // only the executable section widens it
    int sections = 0;
    for (const symdb_section* s = program()->sections.head; s; s = static_cast<const symdb_section*>(s->next)) ++sections;
    EXPECT_EQ(sections, 2);
}

TEST_F(sauf_test, DataGatheredIntoTransferBlocks) {
    sauf_writer w = two_sections();
    w.position(0, 0);
    for (int i = 0; i < 5; ++i) w.data(bytes(8, uint8_t(i)));
    w.end();
    ASSERT_EQ(load(load_formats()[lf_sauf], [&] {
                  write_bytes(dir / "b.sauf", w.out);
                  return dir / "b.sauf";
              }(),
                   [](load_job& j) { j.block_size = 16; }),
              "");
    // 40 bytes in blocks of 16 make 16 + 16 + 8: the rest is written even though it does not fill
    // a block.
    EXPECT_EQ(fake_target::writes, 3);
    bool complete = false;
    const bytes got = fake_target::bytes(0x1000, 40, &complete);
    EXPECT_TRUE(complete);
    // Checks that gathering keeps the order, also across a block edge: byte 17 is from the third
    // record and holds 2.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(got[size_t(i)], uint8_t(i / 8));
}

TEST_F(sauf_test, StructuralFaultsAreWrongItems) {
    struct fault {
        const char* what;
        std::function<void(sauf_writer&)> build;
    };
    // Each entry adds its fault after a valid start. two_sections() has used up the one module and
    // two sections it announced, so a further one is already too many.
    const std::vector<fault> faults = {
        {"three sections announced two", [](sauf_writer& w) { w.section(".x", 0x3000, 4, 0); }},
        {"second module beyond the count", [](sauf_writer& w) { w.module("extra", 0); }},
        {"missing section", [](sauf_writer& w) { w.position(0, 5); }},
        {"missing module", [](sauf_writer& w) { w.position(3, 0); }},
        {"unknown record", [](sauf_writer& w) { w.rec(14, {}); }},
        {"record type beyond 161", [](sauf_writer& w) { w.rec(200, {}); }},
        {"unknown scope sub-type",
         [](sauf_writer& w) {
             w.debug_module(0);
             w.scope(77, 0, 0, 4);
         }},
        {"base-type kind 6", [](sauf_writer& w) { w.base_type("x", 1, 6, 4, 0); }},
    };
    for (const fault& f : faults) {
        SCOPED_TRACE(f.what);
        TearDown();
        SetUp();
        sauf_writer w = two_sections();
        f.build(w);
        w.end();
        EXPECT_EQ(load_sauf(w), "#load_wrongitem");
    }
    // A header byte other than 2, and a processor other than PowerPC.
    TearDown();
    SetUp();
    sauf_writer h;
    h.rec(4, {0, 0, 1, 0, 0, 0, 3, 0, 0});
    h.end();
    EXPECT_EQ(load_sauf(h), "#load_wrongitem");
    TearDown();
    SetUp();
    sauf_writer p;
    p.header(1);
    p.rec(6, {0, 0, 1, 0, 0, 0, 0, 0, 0, 8, 5, 0, 0, 1, 'm'});
    p.end();
    EXPECT_EQ(load_sauf(p), "#load_wrongitem");
    // A file that ends without its end record.
    TearDown();
    SetUp();
    sauf_writer t = two_sections();
    EXPECT_EQ(load_sauf(t), "#FILE_ERREOF");
    // A data record larger than the transfer block.
    TearDown();
    SetUp();
    sauf_writer big = two_sections();
    big.position(0, 0);
    big.data(bytes(300, 1));
    big.end();
    write_bytes(dir / "big.sauf", big.out);
    EXPECT_EQ(load(load_formats()[lf_sauf], dir / "big.sauf", [](load_job& j) { j.block_size = 256; }),
              "#load_wrongitem");
}

// A module with one function "main" at 0x1000..0x103F: an int return,
// a frame local, a register local, a global and a static, lines, a
// function-address record and the return value.
sauf_writer function_program(bool with_address) {
    sauf_writer w = two_sections();
    w.debug_module(0);
    bytes src = {0, 1};
    counted(src, "/src");
    counted(src, "main.c");
    src.insert(src.end(), 8, 0);
    w.rec(52, src);
    // The loader names base types itself: this one comes back as "long", and the next as "unsigned
    // char".
    w.base_type("int", 1, 3, 4, 0);
    w.base_type("uchar", 2, 2, 1, 0x40);
    w.rec(100, {0, 0});
    w.scope(131, 0, 0, 0x40);
    w.symbol(0x0F, 1, "main", 1, {0, 0, 0, 0, 0, 0, 5});
    // The rest of a variable starts with its storage kind and a four-byte size. Kind 6 is a frame
    // local, here 4 bytes at offset 8, so it covers 8 to 11.
    w.symbol(0x03, 10, "local", 1, {6, 0, 0, 0, 4, 0, 0, 0, 8});
    // Kind 1 is a register given by its name; 14 in the loaded symbol comes from "R14".
    w.symbol(0x03, 11, "reg", 2, {1, 0, 0, 0, 1, 0, 0, 0, 0, 3, 'R', '1', '4'});
    // Kinds 2 and 5 add a section number and an offset to the size: section 1 at 4 is 0x2004. The
    // two differ in the flags of the loaded symbol, 0x41 for the global and 0x42 for the static.
    w.symbol(0x03, 12, "glob", 1, {2, 0, 0, 0, 4, 0, 1, 0, 0, 0, 4});
    w.symbol(0x03, 13, "stat", 1, {5, 0, 0, 0, 4, 0, 1, 0, 0, 0, 8});
    w.symbol(0x3B, 14, "arg", 1, {6, 0, 0, 0, 4, 0, 0, 0, 0x10});   // class 14: a parameter
    // The second byte is the number of lines that follow and must match the loop. A line is a
    // two-byte number and a four-byte offset into the section.
    bytes lines = {0, 3};
    for (auto [line, off] : {std::pair<uint32_t, uint32_t>{10, 0}, {11, 8}, {12, 0x20}}) {
        be16(lines, line);
        be32(lines, off);
    }
    w.rec(104, lines);
    // The two tests of the return value's lifetime differ in this record alone. With it the value
    // is valid at 0x1000 + 0x30 = 0x1030.
    if (with_address) w.rec(58, {0, 0, 0, 0x30});
    w.rec(136, {0, 0, 1, 2, 'R', '3'});
    // The last two bytes are the symbol number, 10, which ties the record to "local"; renumbering
    // that symbol means changing both.
    w.rec(138, {1, 0, 0, 0, 0x10, 1, 0, 10});   // local lives from 0x1010
    w.scope(195, 0, 0, 0x40);
    w.end();
    return w;
}

TEST_F(sauf_test, FunctionVariablesLinesAndReturnValue) {
    ASSERT_EQ(load_sauf(function_program(true)), "");
    const symdb_symbol* f = global("main");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, symk_function);
    EXPECT_EQ(f->start, 0x1000u);
    EXPECT_EQ(f->end, 0x103Fu);
    EXPECT_EQ(f->flags, 0x42);
    ASSERT_NE(f->type, nullptr);
    EXPECT_EQ(f->type->code, symt_function);
    EXPECT_EQ(std::string(static_cast<const symdb_type*>(f->type->base)->name), "long");
    const symdb_symbol* l = local("local");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->flags, 0x24);
    EXPECT_EQ(l->start, 8u);
    EXPECT_EQ(l->end, 11u);
    EXPECT_EQ(l->access_class, 2u);
    EXPECT_EQ(l->location1, 0x1010u);   // the lifetime record
    EXPECT_EQ(l->location2, 0x1040u);   // the scope's end + 1
    const symdb_symbol* r = local("reg");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags, 0x14);
    EXPECT_EQ(r->start, 14u);
    EXPECT_EQ(std::string(r->type->name, r->type->name_length), "unsigned char");
    EXPECT_EQ(local("arg")->flags, 0xA4);
    const symdb_symbol* g = global("glob");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->flags, 0x41);
    EXPECT_EQ(g->start, 0x2004u);
    EXPECT_EQ(g->end, 0x2007u);
    EXPECT_EQ(g->access_class, job.classes.data);
    EXPECT_EQ(global("stat")->flags, 0x42);
    // "return" is valid exactly at the function-address record.
    const symdb_symbol* ret = local("return");
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ret->start, 3u);
    EXPECT_EQ(ret->location1, 0x1030u);
    EXPECT_EQ(ret->location2, 0x1030u);
    std::set<std::string> got;
    for (const symdb_line* x = program()->lines.head; x; x = x->next)
        got.insert(hex(x->start) + ":" + std::to_string(x->line) + ":" + std::string(x->file->path));
    EXPECT_EQ(got, (std::set<std::string>{"1000:10:/src/main.c", "1008:11:/src/main.c", "1020:12:/src/main.c"}));
    // The loaded-file entry of the format.
    bool sauf_c = false;
    for (uint32_t i = 0; i < st->files.count; ++i)
        if (std::string(st->files.entries[i].name) == "SAUF-C") sauf_c = true;
    EXPECT_TRUE(sauf_c);
}

// Without the record the value is expected to start at the end of its parent block and last to the
// end of the block around that.
TEST_F(sauf_test, ReturnValueWithoutFunctionAddressLivesFromTheScopeEnd) {
    ASSERT_EQ(load_sauf(function_program(false)), "");
    const symdb_symbol* ret = local("return");
    ASSERT_NE(ret, nullptr);
    const symdb_header* body = ret->parent;
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(ret->location1, body->end);
    EXPECT_EQ(ret->location2, body->parent->end);
}

TEST_F(sauf_test, DuplicateSymbolNumberIsRefused) {
    sauf_writer w = two_sections();
    w.debug_module(0);
    w.base_type("int", 1, 3, 4, 0);
    w.scope(131, 0, 0, 0x40);
    w.symbol(0x03, 10, "a", 1, {6, 0, 0, 0, 4, 0, 0, 0, 8});
    w.symbol(0x03, 10, "b", 1, {6, 0, 0, 0, 4, 0, 0, 0, 12});
    w.end();
    EXPECT_EQ(load_sauf(w), "#load_wrongitem");
}

TEST_F(sauf_test, TwoDimensionalArray) {
    sauf_writer w = two_sections();
    w.debug_module(0);
    w.base_type("int", 1, 3, 4, 0);
    // Declared with the element type in slot 1 and the size of the whole array, 24; the type block
    // that follows turns it into an array.
    w.symbol(0x03, 5, "grid", 1, {2, 0, 0, 0, 24, 0, 1, 0, 0, 0, 0});
    // 66 with 0 opens the type block and 66 with 0x80 closes it; 76 and 74 do the same for structs
    // and enumerations.
    w.rec(66, {0});
    // Two dimensions, the outer one first, with upper bounds 1 and 2 over a lower bound of 0. That
    // makes 2 * 3 elements of 4 bytes, which is the 24 in the symbol.
    w.rec(78, {2, 0x40, 0, 0, 0, 1, 0x40, 0, 0, 0, 2});
    w.rec(66, {0x80});
    w.end();
    ASSERT_EQ(load_sauf(w), "");
    const symdb_symbol* g = global("grid");
    ASSERT_NE(g, nullptr);
    const symdb_type* outer = g->type;
    ASSERT_EQ(outer->code, symt_array);
    const auto* ob = static_cast<const symdb_array_body*>(outer->base);
    EXPECT_EQ(ob->lower, 0);
    EXPECT_EQ(ob->upper, 1);
    const symdb_type* inner = ob->element;
    ASSERT_EQ(inner->code, symt_array);
    const auto* ib = static_cast<const symdb_array_body*>(inner->base);
    EXPECT_EQ(ib->upper, 2);
    EXPECT_EQ(std::string(ib->element->name, ib->element->name_length), "long");
    EXPECT_EQ(outer->size, 24);
    // A dimension byte of 128 or more is refused.
    TearDown();
    SetUp();
    sauf_writer bad = two_sections();
    bad.debug_module(0);
    bad.base_type("int", 1, 3, 4, 0);
    bad.symbol(0x03, 5, "grid", 1, {2, 0, 0, 0, 24, 0, 1, 0, 0, 0, 0});
    bad.rec(66, {0});
    bad.rec(78, {1, 0x80});
    bad.rec(66, {0x80});
    bad.end();
    EXPECT_EQ(load_sauf(bad), "#load_wrongitem");
}

sauf_writer struct_program() {
    sauf_writer w = two_sections();
    w.debug_module(0);
    w.base_type("int", 1, 3, 4, 0);
    w.symbol(0x24, 20, "S", -1, {0, 0, 0, 12});   // struct tag, 12 bytes
    w.rec(76, {0});
    // Offsets are in bytes: x at 8 is loaded with bit offset 64. The __p names on the first two
    // matter to the CFRONT test, where they are counted.
    for (auto [name, offset] : {std::pair<const char*, uint8_t>{"__p_a", 0}, {"__p_b", 4}, {"x", 8}}) {
        bytes m = {31, 0, 0};
        counted(m, name);
        m.push_back(1);
        m.insert(m.end(), {0, 0, 0, 0, 32, 0, 0, 0, offset, 0});
        w.rec(64, m);
    }
    w.rec(76, {0x80});
    w.symbol(0x20, 21, "E", -1, {});              // enum tag
    w.rec(74, {0});
    // Enumerator values are written as decimal text, so a negative one needs its sign in the
    // string.
    for (auto [name, value] : {std::pair<const char*, const char*>{"NEG", "-1"}, {"FIVE", "5"}}) {
        bytes m = {23, 0, 0};
        counted(m, name);
        counted(m, value);
        w.rec(64, m);
    }
    w.rec(74, {0x80});
    w.end();
    return w;
}

// Returns the first type with exactly this name, or null. Tags are stored with their keyword, so
// callers ask for "struct S" and not "S".
const symdb_type* type_named(const symdb_program* p, const std::string& name) {
    for (const symdb_type* t = p->types.head; t; t = t->link.next)
        if (std::string(t->name, t->name_length) == name) return t;
    return nullptr;
}

TEST_F(sauf_test, StructAndEnumerationBodies) {
    ASSERT_EQ(load_sauf(struct_program()), "");
    const symdb_type* s = type_named(program(), "struct S");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->code, symt_struct);
    EXPECT_EQ(s->size, 12);
    ASSERT_EQ(s->count, 3);
    const auto* m = static_cast<const symdb_member*>(s->base);
    EXPECT_EQ(std::string(m[2].name, m[2].name_length), "x");
    EXPECT_EQ(m[2].bit_offset, 64u);
    EXPECT_EQ(s->flags & symtf_class_header, 0);
    const symdb_type* e = type_named(program(), "enum E");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, symt_enum);
    ASSERT_EQ(e->count & 0xFFFF, 2);
    const auto* v = static_cast<const symdb_enumerator*>(e->base);
    EXPECT_EQ(v[0].value, -1);
    EXPECT_EQ(v[1].value, 5);
}

TEST_F(sauf_test, CfrontStructCountsPointerMembers) {
    cfront = true;
    ASSERT_EQ(load_sauf(struct_program()), "");
    const symdb_type* s = type_named(program(), "struct S");
    ASSERT_NE(s, nullptr);
    // symdb_class_header_of is called after this flag is known to be set; the same struct loaded
    // without cfront does not have it.
    ASSERT_TRUE(s->flags & symtf_class_header);
    const symdb_class_header* ch = symdb_class_header_of(s);
    // Two, for __p_a and __p_b; x is not counted.
    EXPECT_EQ(ch->byte, 2);
    EXPECT_EQ(ch->flags, 4);
    bool cpp = false;
    for (uint32_t i = 0; i < st->files.count; ++i)
        if (std::string(st->files.entries[i].name) == "SAUF-C++") cpp = true;
    EXPECT_TRUE(cpp);
}

TEST_F(sauf_test, InstructionSetMarksNeedVle) {
    auto build = [] {
        sauf_writer w = two_sections();
        w.debug_module(0);
        // Section 0, a four-byte offset and the mark. Mark 1 at 0x1010 is stored as 2 and mark 0
        // at 0x1020 as 1.
        w.rec(160, {0, 0, 0, 0, 0, 0x10, 1});
        w.rec(160, {0, 0, 0, 0, 0, 0x20, 0});
        w.end();
        return w;
    };
    ASSERT_EQ(load_sauf(build()), "");
    EXPECT_EQ(program()->attributes.head, nullptr);
    TearDown();
    SetUp();
    // Installed after SetUp and before the load, so that the loader sees it in the renewed job.
    job.services.vle_supported = [](load_job&) { return true; };
    ASSERT_EQ(load_sauf(build()), "");
    std::set<std::string> marks;
    for (const symdb_attribute_record* a = program()->attributes.head; a; a = a->link.next)
        marks.insert(hex(a->address) + "=" + std::to_string(a->value));
    EXPECT_EQ(marks, (std::set<std::string>{"1010=2", "1020=1"}));
}

}  // namespace
}  // namespace ksx::test
