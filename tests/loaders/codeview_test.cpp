// The CodeView reader on PE images with CodeView blocks the tests write
// (pe_builder.h): signatures and format names, modules, segments, the type
// records (structures, enums, pointers, placeholders, field lists joined by
// LF_INDEX, virtual bases), the symbol records (functions with their
// "return" locals, frame- and register-relative locals, static data,
// labels), publics, line tables, and malformed blocks.
#include <cstdlib>
#include <functional>
#include <sstream>

#include "base/bytes.h"

#include "loaders/cv_reader.h"
#include "loaders/exe_reader.h"
#include "loaders/loader_fixture.h"
#include "loaders/pe_builder.h"

namespace ksx::test {
namespace {

// The kinds of subsection in a CodeView directory. The tests add them with module number 1 if they
// belong to the module, and with 0xFFFF if they describe the whole program.
enum : uint16_t {
    sst_module = 0x120,
    sst_types = 0x121,
    sst_public_sym = 0x123,
    sst_symbols = 0x124,
    sst_align_sym = 0x125,
    sst_src_ln_seg = 0x126,
    sst_src_module = 0x127,
    sst_global_sym = 0x129,
    sst_global_pub = 0x12A,
    sst_global_types = 0x12B,
    sst_seg_map = 0x12D,
    sst_seg_name = 0x12E,
};

// Packs a CodeView block into a small PE image, loads that through the normal executable loader,
// and turns the resulting symbol lists into values that are easy to compare. The lookups read the
// current program, so a load has to come first.
struct cv_test : loader_test {
    scratch_dir dir;
    template <class Options>
    std::string load_cv(const cv_block& cv, Options options, cv_place place = cv_place::debug_directory) {
        // Segment 1 is .text at 0x1000 and segment 2 is .data at 0x2000, each 0x100 bytes long.
        // Together with the image base 0x400000 they fix the expected addresses: offset 0x10 in
        // segment 1 is 0x401010.
        pe_image pe;
        pe.sections.push_back({".text", 0x1000, 0x100, std::vector<uint8_t>(0x100, 0x60), 0x60000020});
        pe.sections.push_back({".data", 0x2000, 0x100, std::vector<uint8_t>(0x100, 0), 0xC0000040});
        pe.codeview = cv.build();
        pe.place = place;
        const std::string path = dir / "cv.exe";
        write_bytes(path, pe.build());
        return load(load_formats()[lf_exe], path, options);
    }
    std::string load_cv(const cv_block& cv) {
        return load_cv(cv, [](load_job&) {});
    }
    const symdb_program* program() const { return st->build.current; }
    static std::string name_of(const symdb_header* h) { return std::string(h->name, h->name_length); }
    // A missing type reads "-", while a type without a name, such as a pointer, gives an empty
    // string. The member texts below depend on that difference.
    static std::string name_of(const symdb_type* t) { return t ? std::string(t->name, t->name_length) : "-"; }
    const symdb_symbol* global(const std::string& n) const {
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            if (name_of(h) == n) return static_cast<const symdb_symbol*>(h);
        return nullptr;
    }
    // The locals of the functions share one list, and the first match is returned. A name that
    // occurs in several functions, such as "return", needs a walk of its own for the later ones.
    const symdb_symbol* local(const std::string& n) const {
        for (const symdb_header* h = program()->locals.head; h; h = h->next)
            if (name_of(h) == n) return static_cast<const symdb_symbol*>(h);
        return nullptr;
    }
    // The name has to be given as the loader stored it: "struct point" for a C program, but
    // "point" when the C++ option is set.
    const symdb_type* type(const std::string& n) const {
        for (const symdb_type* t = program()->types.head; t; t = t->link.next)
            if (name_of(t) == n) return t;
        return nullptr;
    }
    // Each member becomes name@offset:type/flags, with the offset as stored and the flags in
    // hexadecimal. The member y at byte 4 reads "y@32:int/0".
    std::vector<std::string> members(const symdb_type* t) const {
        std::vector<std::string> out;
        const symdb_member* m = symdb_members_of(t);
        for (int i = 0; i < t->count; ++i)
            out.push_back(std::string(m[i].name, m[i].name_length) + "@" + std::to_string(m[i].bit_offset) + ":" +
                          name_of(m[i].type) + "/" + hex(m[i].flags));
        return out;
    }
    // Start and end are hexadecimal and the end is inclusive. The order is that of the list, so
    // the tests check the sorting as well.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const symdb_line* l = program()->lines.head; l; l = l->next)
            out.push_back(hex(l->start) + "-" + hex(l->end) + ":" + std::to_string(l->line) + " " + name_of(l->file));
        return out;
    }
};

// Type records of the 32-bit-index forms.
std::vector<uint8_t> member(uint32_t type, uint32_t offset, const std::string& name, uint16_t attr = 3) {
    // A data member: leaf, attributes, type index, offset, name. The attribute 3 means public. The
    // offset is a numeric leaf, in which a value below 0x8000 stands directly for itself, so two
    // bytes are enough here.
    bytes_out b;
    b.u16(0x1405).u16(attr).u32(type).u16(offset).name(name);
    return b.b;
}
std::vector<uint8_t> field_list(const std::vector<std::vector<uint8_t>>& subs) {
    bytes_out b;
    // Each padding byte holds in its low four bits the number of bytes to skip, itself included. A
    // size that leaves the remainder 1 gets F3 F2 F1, so the next member starts on a multiple of
    // 4.
    for (const auto& s : subs) {
        b.raw(s);
        // Padding to 4 bytes with the 0xF? bytes.
        while (b.b.size() % 4) b.u8(0xF0 | uint32_t(4 - b.b.size() % 4));
    }
    return cv_record(0x1203, b);
}
// The count has to agree with the field list: a nonzero count with field list 0 is one of the
// malformed cases below. The two zeros behind the field list stand for no derivation list and no
// virtual table shape.
std::vector<uint8_t> structure(uint16_t count, uint32_t fields, uint32_t size, const std::string& name,
                               uint16_t property = 0, uint16_t leaf = 0x1005) {
    bytes_out b;
    b.u16(count).u16(property).u32(fields).u32(0).u32(0).u16(size).name(name);
    return cv_record(leaf, b);
}
// The default attribute is a plain 32-bit near pointer. Bits 5 to 7 hold the mode, so 0x2A is the
// same pointer with mode 1, a reference.
std::vector<uint8_t> pointer(uint32_t base, uint32_t attr = 0x0A) {
    bytes_out b;
    b.u32(base).u32(attr);
    return cv_record(0x1002, b);
}
// Only the return type matters to these tests. Calling convention, parameter count and argument
// list are zero.
std::vector<uint8_t> procedure(uint32_t ret) {
    bytes_out b;
    b.u32(ret).u8(0).u8(0).u16(0).u32(0);
    return cv_record(0x1008, b);
}

// A whole program: one module "main.c" with a function, its locals, a
// static, a label, and global types, publics and lines.
cv_block sample_program(const std::string& sig = "NB11") {
    // Type indexes are not written into the records: they follow from the position, counted from
    // 0x1000. A record inserted in the middle of the list below shifts the indexes behind it, and
    // the references in types and symbols have to move along.
    cv_block cv;
    cv.signature = sig;
    cv.add(sst_module, 1, cv_module({{1, 0x10, 0x40}}, "C:\\src\\main.obj"));
    // Global types from 0x1000.
    bytes_out enums;
    // The enumerators are written one after the other without the padding that field_list adds, so
    // the reader has to cope with lists of both kinds.
    enums.u16(0x0403).u16(3).u16(1).name("RED").u16(0x0403).u16(3).u16(2).name("GREEN");
    cv.add(sst_global_types, 0xFFFF,
           cv_global_types({
               field_list({member(0x74, 0, "x"), member(0x74, 4, "y")}),   // 0x1000
               structure(2, 0x1000, 8, "point"),                             // 0x1001
               pointer(0x1001, 0x2A),                                        // 0x1002: mode 1, reference
               procedure(0x13),                                              // 0x1003: returns long long
               procedure(0x1001),                                            // 0x1004: returns point
               cv_record(0x1203, enums),                                     // 0x1005
               [] {
                   // An enumeration with two values over type 0x20, unsigned char, which is why
                   // its size is expected to be 1.
                   bytes_out b;
                   b.u16(2).u16(0).u32(0x20).u32(0x1005).name("color");
                   return cv_record(0x1007, b);
               }(),                                                          // 0x1006: enum : unsigned char
               structure(1, 0x1008, 4, "__unnamed"),                         // 0x1007
               field_list({member(0x74, 0, "v")}),                           // 0x1008
           }));
    // The last number of each entry is the offset of the segment's name in the name table that
    // follows: ".text" with its zero byte takes 6 bytes, so ".data" starts at 6.
    cv.add(sst_seg_map, 0xFFFF,
           cv_segment_map({{0x10D, 1, 0, 0x100, 0}, {0x10B, 2, 0, 0x100, 6}}));
    bytes_out names;
    names.namez(".text").namez(".data");
    cv.add(sst_seg_name, 0xFFFF, names.b);
    // Module symbols.
    auto proc = [](uint16_t kind, uint32_t length, uint32_t offset, uint32_t type, const std::string& name) {
        // The three leading zeros are the links to parent, end and next symbol, left unset; the
        // nesting then has to come from the order of the records. The code range between prologue
        // and epilogue is set to 2 up to length - 2.
        bytes_out b;
        b.u32(0).u32(0).u32(0).u32(length).u32(2).u32(length - 2).u32(type).u32(offset).u16(1).u8(0).name(name);
        return cv_record(kind, b);
    };
    auto bprel = [](int32_t off, uint32_t type, const std::string& name) {
        // The offset is signed but travels as 32 unsigned bits: -8 is written as 0xFFFFFFF8.
        bytes_out b;
        b.u32(uint32_t(off)).u32(type).name(name);
        return cv_record(0x1006, b);
    };
    auto data = [](uint16_t kind, uint32_t type, uint32_t offset, uint16_t seg, const std::string& name) {
        // Local data (0x1007), global data (0x1008) and publics (0x1009) share this layout, so the
        // kind is a parameter.
        bytes_out b;
        b.u32(type).u32(offset).u16(seg).name(name);
        return cv_record(kind, b);
    };
    auto label = [](uint32_t offset, const std::string& name) {
        bytes_out b;
        b.u32(offset).u16(1).u8(0).name(name);
        return cv_record(0x0209, b);
    };
    bytes_out none;
    bytes_out regrel;
    regrel.u32(8).u32(0x74).u16(2).name("rr");
    // The order carries the scopes: a procedure record opens one and the record 0x0006 closes it.
    // So count, rr and inner_static belong to wide, while origin, behind the surplus end record,
    // is at module level. Moving a record across an end record changes the flags expected in the
    // tests.
    cv.add(sst_align_sym, 1,
           cv_signed({proc(0x100B, 0x20, 0x10, 0x1003, "wide"),
                      bprel(-8, 0x74, "count"),
                      cv_record(0x100D, regrel),
                      data(0x1007, 0x74, 0x40, 2, "inner_static"),
                      cv_record(0x0006, none),
                      proc(0x100A, 0x20, 0x30, 0x1004, "make_point"),
                      cv_record(0x0006, none),
                      cv_record(0x0006, none),   // no open scope: program and module stay
                      data(0x1007, 0x1001, 0x10, 2, "origin"),
                      label(0x18, "$L1"),
                      label(0x1C, "here"),
                      [] {
                          bytes_out b;
                          b.u32(0x1006).name("color_t");
                          return cv_record(0x1003, b);
                      }()}));
    cv.add(sst_src_module, 1,
           cv_src_module({{"C:\\src\\main.c", {{1, {{0x10, 3}, {0x14, 4}, {0x14, 5}, {0x18, 5}, {0x1C, 7}}}}},
                          {"C:\\src\\inc.h", {{1, {{0x40, 10}}}}}}));
    // The publics carry type 0. _wide has the same address as the function wide, and both have to
    // be found afterwards under their own names.
    cv.add(sst_global_pub, 0xFFFF,
           cv_global_symbols({data(0x1009, 0, 0x10, 1, "_wide"), data(0x1009, 0, 0x20, 2, "_gdata")}));
    cv.add(sst_global_sym, 0xFFFF, cv_global_symbols({data(0x1008, 0x1006, 0x30, 2, "paint")}));
    return cv;
}

// The sections match those of cv_test::load_cv, so the addresses in sample_program also fit the
// images written as seeds.
pe_image sample_pe_for_seeds() {
    pe_image pe;
    pe.sections.push_back({".text", 0x1000, 0x100, std::vector<uint8_t>(0x100, 0x60), 0x60000020});
    pe.sections.push_back({".data", 0x2000, 0x100, std::vector<uint8_t>(0x100, 0), 0xC0000040});
    return pe;
}

TEST_F(cv_test, format_names_of_signatures) {
    // The name depends on the signature and, for some, on whether the image is a 32-bit one. An
    // empty name stands for an unknown signature, either by its first letters or by a character
    // that is no digit; the version is then not compared.
    struct {
        const char* sig;
        bool image32;
        const char* name;
        int version;
    } cases[] = {
        {"NB11", true, "EXE32/CV5", 11}, {"NB09", true, "EXE32/CV4", 9},  {"FB09", true, "EXE32/BC5", 9},
        {"NB05", false, "EXE/CV4", 5},   {"NB02", true, "EXE/CV3", 2},    {"NB10", true, "EXE/PDB", 10},
        {"RSDS", true, "EXE/PDB", 20},   {"XB11", true, "", 0},           {"NBx1", true, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        int version = 0;
        EXPECT_EQ(cv_format_name(reinterpret_cast<const uint8_t*>(c.sig), c.image32, &version), c.name);
        if (*c.name) EXPECT_EQ(version, c.version);
    }
}

TEST_F(cv_test, program_with_types_symbols_and_lines) {
    ASSERT_EQ(load_cv(sample_program()), "");
    EXPECT_EQ(job.format_name, "EXE32/CV5");
    // The module: directory and extension cut, range from its segment.
    const symdb_header* m = program()->modules.head;
    // The sample's module is the second entry of the list, so the checks go through next. Its
    // segment starts at offset 0x10 and is 0x40 long, which gives 0x401010 to 0x40104F.
    ASSERT_TRUE(m && m->next);
    EXPECT_EQ(name_of(m->next), "main");
    EXPECT_EQ(m->next->start, 0x401010u);
    EXPECT_EQ(m->next->end, 0x40104Fu);
    EXPECT_EQ(m->next->access_class, job.classes.program);
    // Types: "struct " in front of C names, members in bits.
    const symdb_type* point = type("struct point");
    ASSERT_TRUE(point);
    EXPECT_EQ(point->size, 8);
    EXPECT_EQ(members(point), (std::vector<std::string>{"x@0:int/0", "y@32:int/0"}));
    const symdb_type* color = type("enum color");
    ASSERT_TRUE(color);
    EXPECT_EQ(color->size, 1);
    // The low 16 bits of count are the number of enumerators. Bits above them have other uses, so
    // the number has to be masked out.
    EXPECT_EQ(color->count & 0xFFFF, 2);
    EXPECT_TRUE(color->count & 0x2000000);
    EXPECT_EQ(std::string(symdb_enumerators_of(color)[1].name), "GREEN");
    EXPECT_EQ(symdb_enumerators_of(color)[1].value, 2);
    EXPECT_EQ(type("struct __unnamed"), nullptr);
    EXPECT_EQ(type("color_t")->code, symt_enum);   // S_UDT named a copy
    // Functions: range, type, body scope and "return" local.
    const symdb_symbol* wide = global("wide");
    // The function starts at offset 0x10 and is 0x20 long, so its last byte is 0x40102F. The flags
    // differ by linkage: 0x41 for this global procedure, 0x42 for the local one, make_point.
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->kind, symk_function);
    EXPECT_EQ(wide->start, 0x401010u);
    EXPECT_EQ(wide->end, 0x40102Fu);
    EXPECT_EQ(wide->flags, 0x41);
    const symdb_symbol* ret = local("return");
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->start, 3u);   // long long in r3 and r4
    EXPECT_EQ(ret->end, 4u);
    EXPECT_EQ(ret->flags, 0x14);
    // The structure is returned by reference in r3.
    const symdb_symbol* ret2 = nullptr;
    // local() has already returned the entry of wide, the first with this name, so the one of
    // make_point is found by leaving that entry out.
    for (const symdb_header* h = program()->locals.head; h; h = h->next)
        if (name_of(h) == "return" && h != ret) ret2 = static_cast<const symdb_symbol*>(h);
    ASSERT_TRUE(ret2);
    EXPECT_EQ(ret2->start, 3u);
    EXPECT_EQ(ret2->end, 3u);
    EXPECT_EQ(ret2->type->code, symt_reference);
    EXPECT_EQ(ret2->type->base, point);
    const symdb_symbol* make = global("make_point");
    ASSERT_TRUE(make);
    EXPECT_EQ(make->flags, 0x42);
    // Locals.
    const symdb_symbol* count = local("count");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->flags, 0x24);
    // start is an unsigned field that here holds a frame offset, so it has to be cast back to
    // signed to compare with -8.
    EXPECT_EQ(int32_t(count->start), -8);
    EXPECT_EQ(count->access_class, 1u);
    EXPECT_EQ(local("rr")->access_class, 1u);   // CodeView register 2 is r1
    // A static inside the function: in both lists, local memory; at
    // module level: static memory. Segment 2 is .data.
    const symdb_symbol* in_static = global("inner_static");
    // The same data record gives different flags by its scope: 0x44 inside wide and 0x42 for
    // origin at module level. The address is 0x402000 + 0x40, and the four bytes of an int end at
    // 0x402043.
    ASSERT_TRUE(in_static);
    EXPECT_EQ(in_static->flags, 0x44);
    EXPECT_NE(local("inner_static"), nullptr);
    EXPECT_EQ(in_static->start, 0x402040u);
    EXPECT_EQ(in_static->end, 0x402043u);
    const symdb_symbol* origin = global("origin");
    EXPECT_EQ(origin->flags, 0x42);
    EXPECT_EQ(origin->kind, symk_variable);
    // The variable covers the size of its type, the 8 bytes of struct point.
    EXPECT_EQ(origin->end - origin->start + 1, 8u);
    // Labels: '$' names dropped.
    EXPECT_EQ(global("$L1"), nullptr);
    EXPECT_EQ(global("here")->start, 0x40101Cu);
    // Publics and global symbols.
    EXPECT_EQ(global("_wide")->start, 0x401010u);
    // A public record does not say whether it names code or data; the class follows from its
    // segment, 1 for .text and 2 for .data.
    EXPECT_EQ(global("_wide")->access_class, job.classes.program);
    EXPECT_EQ(global("_gdata")->access_class, job.classes.data);
    EXPECT_EQ(global("paint")->type, type("enum color"));
    // Lines of the first file only (no INCLUDE), one per pair; the sort
    // ends each at the next one and the last at the end of its module.
    EXPECT_EQ(lines(), (std::vector<std::string>{"401010-401013:3 main.c", "401014-401017:4 main.c",
                                                  "401014-401017:5 main.c", "401018-40101B:5 main.c",
                                                  "40101C-40104F:7 main.c"}));
    // The segment names become no sections of an image that has its own.
    EXPECT_EQ(loaded_section("unnamed"), nullptr);
}

TEST_F(cv_test, options_change_names_lines_and_labels) {
    ASSERT_EQ(load_cv(sample_program(), [](load_job& j) {
                  j.exe.options.cpp = true;
                  j.exe.options.any_symbols = true;
                  j.exe.options.puzzled = false;
                  j.settings.include = true;
              }),
              "");
    EXPECT_NE(type("point"), nullptr);
    EXPECT_NE(global("$L1"), nullptr);
    // NoPuzzled merges: a pair at the same address replaces the line, a
    // line not above the last is dropped, each record ends before the next.
    EXPECT_EQ(lines(), (std::vector<std::string>{"401010-401013:3 main.c", "401014-40101B:5 main.c",
                                                  "40101C-40101B:7 main.c", "401040-40103F:10 inc.h"}));
}

TEST_F(cv_test, trailer_and_padding) {
    cv_block cv = sample_program();
    // The same program has to come out when the block sits in the trailer with padding, so the
    // checks repeat the format name and one symbol of the plain case.
    cv.padding = 2;
    ASSERT_EQ(load_cv(cv, [](load_job&) {}, cv_place::trailer), "");
    EXPECT_EQ(job.format_name, "EXE32/CV5");
    EXPECT_NE(global("wide"), nullptr);
}

TEST_F(cv_test, module_types_before_their_symbols) {
    cv_block cv;
    cv.add(sst_module, 1, cv_module({{1, 0, 0x10}}, "m.obj"));
    bytes_out p;
    // The function's type index is 0x1001. It refers to the module's own type table, which is also
    // counted from 0x1000: the structure s is 0x1000 and the procedure that returns it is 0x1001.
    p.u32(0).u32(0).u32(0).u32(8).u32(0).u32(7).u32(0x1001).u32(0).u16(1).u8(0).name("f");
    // The symbols come first in the file but name the module's own types.
    cv.add(sst_symbols, 1, cv_signed({cv_record(0x100B, p)}));
    cv.add(sst_types, 1, cv_signed({structure(0, 0, 4, "s"), procedure(0x1000)}));
    ASSERT_EQ(load_cv(cv), "");
    const symdb_symbol* f = global("f");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->type);
    EXPECT_EQ(f->type->code, symt_function);
    EXPECT_EQ(static_cast<const symdb_type*>(f->type->base), type("struct s"));
}

// Types may refer to records that are read later, so the reader has to enter placeholders and fill
// them in place. The chain here is D (0x1002), its list 0x1003, the continuation 0x1005, and
// pointers to records on both sides of them.
TEST_F(cv_test, placeholders_index_chains_and_virtual_bases) {
    cv_block cv;
    bytes_out vb;
    // A virtual base: attributes, the base type B, the type of the hidden pointer, the byte offset
    // 4 of that pointer and the index 1 in its table. The offset 4 returns as bit 32 in the hidden
    // member.
    vb.u16(0x1401).u16(3).u32(0x1000).u32(0x1004).u16(4).u16(1);
    bytes_out index;
    // This record continues a field list in another one. Without following it, the reader would
    // miss the direct base and d2, which stand only in 0x1005.
    index.u16(0x1404).u16(0).u32(0x1005);
    bytes_out base;
    base.u16(0x1400).u16(1).u32(0x1000).u16(0);
    cv.add(sst_global_types, 0xFFFF,
           cv_global_types({
               structure(1, 0x1001, 4, "B"),                   // 0x1000
               field_list({member(0x74, 0, "b")}),             // 0x1001
               // D refers to its field list 0x1003, which refers to 0x1005
               // through LF_INDEX; 0x1004 is read after the list names it.
               structure(4, 0x1003, 16, "D"),                  // 0x1002
               field_list({vb.b, member(0x74, 8, "d1"), index.b}),   // 0x1003
               pointer(0x1006),                                // 0x1004: a placeholder until 0x1006
               field_list({base.b, member(0x1007, 12, "d2")}),       // 0x1005
               structure(0, 0, 0, "never"),                    // 0x1006
               pointer(0x1000),                                // 0x1007
           }));
    ASSERT_EQ(load_cv(cv), "");
    const symdb_type* d = type("struct D");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->flags & symtf_class_header);
    // One base comes from each list: the virtual one from 0x1003 and the direct one from 0x1005.
    // With d1 and d2 that makes the count of 4 in the record of D, while the hidden member is
    // added by the reader as a fifth.
    EXPECT_EQ(symdb_class_header_of(d)->base_count, 2);
    // Base classes of both lists first, then the members in list order,
    // then the hidden member of the virtual base.
    EXPECT_EQ(members(d), (std::vector<std::string>{"struct B@4:struct B/4", "struct B@0:struct B/2",
                                                     "d1@64:int/0", "d2@96:/0", "__struct B@32:/10"}));
    // The pointer read before its base type points at the record read
    // later (the placeholder was filled in place).
    const symdb_member* m = symdb_members_of(d);
    EXPECT_EQ(m[3].type->code, symt_pointer);
    EXPECT_EQ(m[3].type->base, type("struct B"));
    EXPECT_EQ(m[4].type->code, symt_pointer);
    EXPECT_EQ(m[4].type->base, type("struct never"));
}

TEST_F(cv_test, malformed_blocks) {
    // Each case adds one bad item to a block with a valid module. The expected keys show two
    // levels: a bad record in a table for the whole program, types or publics, fails the load,
    // while one in a module's symbols or lines leaves the key empty and sets the warning flag.
    struct {
        const char* what;
        std::function<void(cv_block&)> edit;
        const char* key;
        bool warnings;
    } cases[] = {
        {"unknown type leaf", [](cv_block& c) { c.add(sst_global_types, 0xFFFF, cv_global_types({cv_record(0x7777, bytes_out{})})); },
         "#load_wrongitem", true},
        {"bad numeric leaf",
         [](cv_block& c) {
             bytes_out b;
             // A numeric leaf of 0x8000 or more is not the number itself but names the form of the
             // number that follows. Here it stands where the structure's size is expected, and the
             // reader must refuse it.
             b.u16(0).u16(0).u32(0).u32(0).u32(0).u16(0x8009).name("x");
             c.add(sst_global_types, 0xFFFF, cv_global_types({cv_record(0x1005, b)}));
         },
         "#load_wrongitem", true},
        {"structure without field list", [](cv_block& c) { c.add(sst_global_types, 0xFFFF, cv_global_types({structure(3, 0, 4, "s")})); },
         "#load_wrongitem", true},
        {"unknown symbol kind: the subsection ends", [](cv_block& c) { c.add(sst_align_sym, 1, cv_signed({cv_record(0x7777, bytes_out{})})); },
         "", true},
        {"symbol names an empty type entry",
         [](cv_block& c) {
             bytes_out b;
             // The symbol names type 0x1234, but this block defines no types. The load goes on
             // with a warning.
             b.u32(0x1234).u32(0).u16(1).name("v");
             c.add(sst_align_sym, 1, cv_signed({cv_record(0x1008, b)}));
         },
         "", true},
        {"wrong subsection signature", [](cv_block& c) { c.add(sst_align_sym, 1, cv_signed({}, 7)); }, "", true},
        {"unknown public", [](cv_block& c) { c.add(sst_global_pub, 0xFFFF, cv_global_symbols({cv_record(0x7777, bytes_out{})})); },
         "#load_wrongitem", true},
        {"too many pairs",
         [](cv_block& c) {
             cv_line_table t{1, {}};
             // The offsets rise by 4, and the line numbers end at 20000, which still fits 16 bits.
             // So the sheer number of pairs is the thing at fault, not a single value.
             for (uint32_t i = 0; i < 20000; ++i) t.pairs.push_back({i * 4, uint16_t(i + 1)});
             c.add(sst_src_module, 1, cv_src_module({{"f.c", {t}}}));
         },
         "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cv_block cv;
        cv.add(sst_module, 1, cv_module({{1, 0, 0x10}}, "m.obj"));
        c.edit(cv);
        // The state and the job are shared by the cases. The program of the case before has to go,
        // and the warning flag has to be cleared, or a case could pass on the warning of an
        // earlier one.
        symdb_discard_current_program(*st);
        job.with_warnings = false;
        EXPECT_EQ(load_cv(cv), c.key);
        EXPECT_EQ(job.with_warnings, c.warnings);
    }
    // A directory header that is not 16/12 bytes.
    cv_block cv = sample_program();
    std::vector<uint8_t> bytes = cv.build();
    // The four bytes behind the signature hold the offset of the directory, and the directory
    // starts with the size of its header. Writing 0x11 there turns 16 into 17, so the rest of the
    // block stays intact and the size alone is wrong.
    bytes[get_u32le(bytes.data() + 4)] = 0x11;
    pe_image pe;
    pe.sections.push_back({".text", 0x1000, 0x10, std::vector<uint8_t>(0x10, 0), 0x60000020});
    pe.codeview = bytes;
    const std::string path = dir / "bad.exe";
    write_bytes(path, pe.build());
    symdb_discard_current_program(*st);
    EXPECT_EQ(load(load_formats()[lf_exe], path, [](load_job&) {}), "#load_wrongitem");
}

TEST_F(cv_test, a_program_database_that_is_not_found_or_has_no_container_gives_the_message) {
    cv_block cv;
    // This signature refers to an external program database, and the block holds nothing else. The
    // load still succeeds, but without symbols from the database and with a warning.
    cv.signature = "NB10";
    ASSERT_EQ(load_cv(cv), "");
    EXPECT_EQ(job.format_name, "EXE/PDB");
    EXPECT_TRUE(job.with_warnings);
    // A program-database file loaded directly.
    bytes_out pdb;
    // The string is split after \x1A because the D that follows is a hexadecimal digit and would
    // be read as part of the escape. Behind the signature there is just padding up to 64 bytes, so
    // the file has no usable container.
    pdb.text("Microsoft C/C++ MSF 7.00\r\n\x1A" "DS").pad_to(64);
    const std::string path = dir / "x.pdb";
    write_bytes(path, pdb.b);
    symdb_discard_current_program(*st);
    EXPECT_EQ(load(load_formats()[lf_exe], path, [](load_job&) {}), "#load_wrongitem");
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// Writes the seed corpora of the fuzz targets exe_load and codeview from
// the images of these tests: KSX_WRITE_FUZZ_SEEDS names the tests/fuzz
// directory (a generator run by hand, skipped otherwise).
TEST(cv_fuzz_seeds, written_when_asked) {
    const char* to = std::getenv("KSX_WRITE_FUZZ_SEEDS");
    if (!to) GTEST_SKIP() << "KSX_WRITE_FUZZ_SEEDS not set";
    const std::string exe_dir = std::string(to) + "/exe_load_corpus/";
    const std::string cv_dir = std::string(to) + "/codeview_corpus/";
    // A codeview seed is one leading byte followed by the block. The seeds vary that byte, 0, 0x0F
    // and 0x10, besides the block itself.
    auto cv_seed = [&](const std::string& name, uint8_t pick, const std::vector<uint8_t>& block) {
        std::vector<uint8_t> b{pick};
        b.insert(b.end(), block.begin(), block.end());
        write_bytes(cv_dir + name, b);
    };
    cv_seed("program", 0, sample_program().build());
    cv_seed("program_cpp_nopuzzled", 0x0F, sample_program().build());
    cv_block padded = sample_program();
    padded.padding = 2;
    cv_seed("trailer_padded", 0x10, padded.build());
    // The signature is the one difference from the first seed; the subsections are identical.
    cv_block nb09 = sample_program("NB09");
    cv_seed("nb09", 0, nb09.build());
    cv_block nb10;
    nb10.signature = "NB10";
    cv_seed("nb10", 0, nb10.build());
    // One image is changed step by step and written after each step, so the order matters:
    // pe_trailer still holds the block of pe_codeview, and pe_stabs keeps the imports and symbols
    // of pe_coff.
    pe_image pe = sample_pe_for_seeds();
    pe.codeview = sample_program().build();
    write_bytes(exe_dir + "pe_codeview", pe.build());
    pe.place = cv_place::trailer;
    write_bytes(exe_dir + "pe_trailer", pe.build());
    pe.codeview.clear();
    pe.imports = {"KERNEL32.dll", "msvcrt.dll"};
    // The second name is longer than the 8 bytes a COFF symbol record has for a name, so it has to
    // go through the string table. The other two fit into the record.
    pe.symbols = {{"main", 0x4, 1, 2}, {"a_long_external_name", 0x0, 2, 2}, {"local", 0x2, 1, 3, 1}};
    write_bytes(exe_dir + "pe_coff", pe.build());
    // A stab entry is 12 bytes long, so this section holds exactly one, filled with zeros.
    pe.sections.push_back({".stab", 0x6000, 12, std::vector<uint8_t>(12, 0), 0x200});
    write_bytes(exe_dir + "pe_stabs", pe.build());
    write_bytes(exe_dir + "p3_plain", p3_image(0x8000, {1, 2, 3, 4, 5}, false));
    write_bytes(exe_dir + "p3_packed",
                p3_image(0x9000, {2, 0, 0xAA, 0xBB, 0x03, 0x80, 0, 0x02, 0x80, 2, 0x12, 0x34}, true,
                         sample_program().build()));
    write_bytes(exe_dir + "rom", rom_image({{0x100, {1, 2}}, {0x200, {3}}}, 0x104));
    bytes_out dos;
    // A plain DOS header: one page of 512 bytes, no relocations, and a header of 2 paragraphs,
    // which is 32 bytes. The padding to 512 makes the file as long as the page count says.
    dos.text("MZ").u16(0).u16(1).u16(0).u16(2).u16(0).u16(0).u16(0x30).u16(0x100).u16(0).u16(0x10).u16(0x20)
        .u16(0x1C);
    dos.pad_to(512);
    write_bytes(exe_dir + "dos", dos.b);
    bytes_out seg;
    // Positions matter here: the padding puts the second signature at byte 28, directly behind the
    // DOS header fields, and the records after it at byte 40.
    seg.text("MZ").pad_to(28);
    seg.u16(0x524E).u16(0x0100).u16(0).u16(0x10).u16(0x20).pad_to(40);
    seg.u16(2).u32(0x100).u32(0x10000).u16(0x80).u8(0).u8(0).u32(0).u32(0x20000).u16(0x40).u8(4).u8(0);
    seg.pad_to(0x200);
    write_bytes(exe_dir + "dos_segmented", seg.b);
    bytes_out ne;
    // The value at byte 60 is the file offset of the NE header, 0x40. That header is 64 bytes
    // long, so the data added after the padding starts at 0x80.
    ne.text("MZ").pad_to(24).u16(0x40).pad_to(60).u32(0x40).text("NE").pad_to(0x40 + 64);
    // These two fields can be set once the header has its full length: one segment, and its table
    // 64 bytes from the start of the NE header, which is exactly where the next entry is appended.
    ne.put_u16(0x40 + 28, 1);
    ne.put_u16(0x40 + 34, 64);
    ne.u16(1).u16(0x10).u16(0).u16(0x100);
    // The 16-bit image gets the older signature NB05, which the format table above lists as
    // "EXE/CV4" for an image that is not 32-bit.
    const std::vector<uint8_t> block = sample_program("NB05").build();
    const size_t cv_at = ne.b.size();
    ne.raw(block);
    ne.text("NB05").u32(uint32_t(ne.b.size() + 8 - cv_at));
    write_bytes(exe_dir + "ne", ne.b);
}

}  // namespace
}  // namespace ksx::test
