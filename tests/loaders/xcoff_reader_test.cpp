// The XCOFF reader on files the tests write (xcoff_builder.h) and on files
// binutils converts from ELF programs: sections and contents, the symbol
// table's modules, functions, scopes, labels and debug symbols, the stab
// strings of the XCOFF dialect, the line numbers, relocation, the DBX
// loader's XCOFF-form symbol tables, and malformed files, which end with a
// message key.
#include <functional>
#include <set>
#include <sstream>

#include "base/bytes.h"
#include "loaders/loader_fixture.h"
#include "loaders/xcoff_builder.h"
#include "loaders/xcoff_reader.h"
#include "support/headless_script.h"

namespace ksx::test {
namespace {

using namespace xcoff_codes;

struct xcoff_test : loader_test {
    scratch_dir dir;

    template <class Options>
    std::string load_xcoff(const xcoff_builder& b, Options options) {
        const std::string path = dir / "input.xcoff";
        write_bytes(path, b.build());
        return load(load_formats()[lf_xcoff], path, options);
    }
    std::string load_xcoff(const xcoff_builder& b) {
        return load_xcoff(b, [](load_job&) {});
    }

    const symdb_program* program() const { return st->build.current; }
    static std::string name_of(const symdb_header* h) { return std::string(h->name, h->name_length); }
    static std::string type_name(const symdb_type* t) { return t ? std::string(t->name, t->name_length) : "-"; }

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
    // "name kind flags start end" of the locals in list order.
    std::vector<std::string> locals() const {
        std::vector<std::string> out;
        for (const symdb_header* h = program()->locals.head; h; h = h->next) {
            std::ostringstream o;
            o << (h->name_length ? name_of(h) : std::string("-")) << " " << int(h->kind) << " " << hex(h->flags)
              << " " << hex(h->start) << " " << hex(h->end);
            out.push_back(o.str());
        }
        return out;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const symdb_line* l = program()->lines.head; l; l = l->next)
            out.push_back(hex(l->start) + ":" + std::to_string(l->line));
        return out;
    }
    std::vector<std::string> module_names() const {
        std::vector<std::string> out;
        for (const symdb_header* h = program()->modules.head; h; h = h->next) out.push_back(name_of(h));
        return out;
    }
    std::string digest() const {
        std::ostringstream o;
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            o << name_of(h) << " " << int(h->kind) << " " << hex(h->start) << " " << hex(h->end) << "\n";
        for (const std::string& l : locals()) o << l << "\n";
        for (const std::string& l : lines()) o << l << "\n";
        for (const std::string& m : module_names()) o << m << "\n";
        for (const auto& [a, v] : fake_target::memory) o << hex(a) << "=" << int(v) << " ";
        return o.str();
    }
};

TEST_F(xcoff_test, SampleProgramBuildsSectionsSymbolsScopesTypesAndLines) {
    ASSERT_EQ(load_xcoff(xcoff_sample_program()), "");
    EXPECT_FALSE(job.with_warnings);
    EXPECT_EQ(job.format_name, "XCOFF");
    // Sections: text and data written, bss entered only; the debug section
    // is not a section of the program.
    const symdb_section* text = loaded_section(".text");
    const symdb_section* data = loaded_section(".data");
    const symdb_section* bss = loaded_section(".bss");
    ASSERT_TRUE(text && data && bss);
    EXPECT_EQ(loaded_section(".debug"), nullptr);
    EXPECT_EQ(text->start, 0x10000000u);
    EXPECT_EQ(text->end, 0x1000003Fu);
    EXPECT_EQ(text->kind, 36);
    EXPECT_EQ(data->kind, 0x23);
    EXPECT_EQ(bss->kind, 0x13);
    EXPECT_EQ(text->access_class, job.classes.program);
    EXPECT_EQ(bss->access_class, job.classes.data);
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x10000004, 4, &complete), (std::vector<uint8_t>{4, 5, 6, 7}));
    EXPECT_TRUE(complete);
    EXPECT_EQ(fake_target::bytes(0x20000000, 16, &complete), std::vector<uint8_t>(16, 0xAB));
    EXPECT_EQ(fake_target::memory.size(), 0x40u + 16u);
    EXPECT_EQ(program()->start, 0x10000000u);
    EXPECT_EQ(program()->end, 0x1000003Fu);

    // The function ".add" completed by its 'F' entry shows as "add", a
    // global returning int, over its size.
    const symdb_symbol* add = global("add");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->kind, symk_function);
    EXPECT_EQ(add->flags, 0x41);
    EXPECT_EQ(add->start, 0x10000000u);
    EXPECT_EQ(add->end, 0x1000001Fu);
    ASSERT_NE(add->type, nullptr);
    EXPECT_EQ(add->type->code, symt_function);
    EXPECT_EQ(type_name(static_cast<const symdb_type*>(add->type->base)), "int");
    EXPECT_EQ(program()->functions.count, 1u);
    // Body, parameters first, "return" in r3, the block with its register
    // local (r31); locals live over their scope.
    EXPECT_EQ(locals(), (std::vector<std::string>{
                            "- 4 41 10000000 1000001F",
                            "a 8 A4 18 1B",
                            "b 8 A4 1C 1F",
                            "return 8 14 3 3",
                            "s 8 24 8 B",
                            "- 4 41 10000008 1000000F",
                            "i 8 14 1F 1F",
                        }));
    EXPECT_EQ(local("i")->location1, 0x10000008u);
    EXPECT_EQ(local("i")->location2, 0x10000010u);
    EXPECT_EQ(local("s")->location1, 0x10000000u);
    EXPECT_EQ(local("s")->location2, 0x10000020u);

    // Labels: the TOC entry gets the at-sign, the external reference is
    // skipped; the debug globals took their labels' places with types.
    const symdb_symbol* toc = global("counter@");
    ASSERT_NE(toc, nullptr);
    EXPECT_EQ(toc->kind, symk_label);
    EXPECT_EQ(toc->start, 0x20000008u);
    EXPECT_EQ(toc->access_class, job.classes.data);
    EXPECT_EQ(global("ignored"), nullptr);
    const symdb_symbol* counter = global("counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->kind, symk_variable);
    EXPECT_EQ(type_name(counter->type), "int");
    EXPECT_EQ(counter->end, 0x20000003u);
    const symdb_symbol* origin = global("origin");
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->kind, symk_variable);
    EXPECT_EQ(type_name(origin->type), "struct point");
    EXPECT_EQ(origin->end, 0x20000017u);
    ASSERT_EQ(origin->type->count, 2);
    EXPECT_EQ(std::string(symdb_members_of(origin->type)[1].name), "y");
    EXPECT_EQ(symdb_members_of(origin->type)[1].bit_offset, 32u);
    // The typedef of the struct is a second struct record.
    const symdb_type* pt = nullptr;
    for (const symdb_type* t = program()->types.head; t; t = t->link.next)
        if (type_name(t) == "pt") pt = t;
    ASSERT_NE(pt, nullptr);
    EXPECT_EQ(pt->code, symt_struct);
    EXPECT_NE(pt, origin->type);
    EXPECT_EQ(pt->size, 8);
    // The static inside C_BSTAT moved by its csect's start.
    const symdb_symbol* sval = global("sval");
    ASSERT_NE(sval, nullptr);
    EXPECT_EQ(sval->start, 0x20000004u);
    EXPECT_EQ(sval->access_class, job.classes.data);
    EXPECT_EQ(type_name(sval->type), "short");

    // The module: the file's base name without extension, the range of its
    // functions; lines from the .bf line on.
    EXPECT_EQ(module_names(), (std::vector<std::string>{"Global", "main"}));
    const symdb_header* m = program()->modules.head->next;
    EXPECT_EQ(m->start, 0x10000000u);
    EXPECT_EQ(m->end, 0x1000001Fu);
    EXPECT_EQ(lines(), (std::vector<std::string>{"10000004:10", "10000008:11", "10000010:12"}));
    ASSERT_NE(program()->lines.head->file, nullptr);
    EXPECT_EQ(std::string(program()->lines.head->file->path), "src/main.c");
}

TEST_F(xcoff_test, SwappedMagicLoadsTheSame) {
    ASSERT_EQ(load_xcoff(xcoff_sample_program()), "");
    const std::string plain = digest();
    SetUp();
    xcoff_builder b = xcoff_sample_program();
    b.magic = 0xDF01;
    ASSERT_EQ(load_xcoff(b), "");
    EXPECT_TRUE(job.xcoff.swapped);
    EXPECT_EQ(digest(), plain);
}

TEST_F(xcoff_test, FileWithoutLineEntriesLoadsSymbolsOnly) {
    xcoff_builder b = xcoff_sample_program();
    b.sections[0].lines.clear();
    ASSERT_EQ(load_xcoff(b), "");
    EXPECT_TRUE(lines().empty());
    EXPECT_NE(global("add"), nullptr);
    EXPECT_NE(global("counter@"), nullptr);
}

TEST_F(xcoff_test, MalformedFilesEndWithAKey) {
    struct row {
        const char* what;
        std::function<void(xcoff_builder&)> change;
        const char* key;
    };
    const std::vector<row> rows = {
        {"wrong magic", [](xcoff_builder& b) { b.magic = 0x01DE; }, "#load_wrongitem"},
        {"auxiliary header of 28 bytes", [](xcoff_builder& b) { b.aux_header_size = 28; }, "#load_wrongitem"},
        {"unknown storage class", [](xcoff_builder& b) { b.add("x", 0, 1, 99); }, "#load_wrongitem"},
        {"six auxiliary entries",
         [](xcoff_builder& b) { b.add("x", 0, 1, C_EXT, std::vector<xcoff_aux>(6, xcoff_aux{})); },
         "#load_wrongitem"},
        {"symbol table beyond the file", [](xcoff_builder& b) { b.symbol_count_override = 100000; },
         "#load_wrongitem"},
        {".bf without a function",
         [](xcoff_builder& b) {
             b.symbols.insert(b.symbols.begin() + 1, {".bf", 0x10000000, 1, 0, C_FCN, {xcoff_builder::begin_line(1)}});
         },
         "#load_incons"},
        {".ef closing a block",
         [](xcoff_builder& b) { b.symbols.erase(b.symbols.begin() + 9); },   // ".eb" is gone
         "#load_incons"},
        {".eb without a block",
         [](xcoff_builder& b) { b.symbols.erase(b.symbols.begin() + 7); },   // ".bb" is gone
         "#load_incons"},
        {"C_FUN without a function",
         [](xcoff_builder& b) { b.symbols.insert(b.symbols.begin() + 1, {"f:F-1", 0, N_DEBUG, 0, C_FUN, {}}); },
         "#load_incons"},
        {"line-0 entry naming a label",
         [](xcoff_builder& b) { b.sections[0].lines[0].first = 0; },
         "#load_incons"},
        {"stab continuation", [](xcoff_builder& b) { b.add("v:G\\", 0, N_DEBUG, C_GSYM); }, "#load_wrongitem"},
        {"type number above 500,000", [](xcoff_builder& b) { b.add("v:G500001", 0, N_DEBUG, C_GSYM); },
         "#load_typeov"},
    };
    for (const row& r : rows) {
        SetUp();
        xcoff_builder b = xcoff_sample_program();
        r.change(b);
        EXPECT_EQ(load_xcoff(b), r.key) << r.what;
    }
}

TEST_F(xcoff_test, RejectedStabStringsWarnAndTheLoadGoesOn) {
    xcoff_builder b = xcoff_sample_program();
    b.add("bad:Q-1", 0, N_DEBUG, C_GSYM);           // unknown descriptor
    b.add("real:G7=R1;8;0;", 0, N_DEBUG, C_GSYM);   // 'R' is not of this dialect
    b.add("over:T5=s4z:-1,0,32;;", 0, N_DEBUG, C_DECL);   // slot 5 holds a complete type
    b.add("rest:G-1xyz", 0, N_DEBUG, C_GSYM);        // text behind the type
    b.add("deep:G-33", 0, N_DEBUG, C_GSYM);          // below the predefined types
    ASSERT_EQ(load_xcoff(b), "");
    EXPECT_TRUE(job.with_warnings);
    EXPECT_EQ(global("bad"), nullptr);
    EXPECT_NE(global("add"), nullptr);
}

TEST_F(xcoff_test, UnbalancedScopesAtTheEndWarn) {
    xcoff_builder b = xcoff_sample_program();
    b.symbols.erase(b.symbols.begin() + 10);   // ".ef" is missing: the function stays open
    ASSERT_EQ(load_xcoff(b), "");
    EXPECT_TRUE(job.with_warnings);
}

// The stab strings of the dialect, parsed one by one into a fresh module.
struct xcoff_dialect_test : xcoff_test {
    void SetUp() override {
        xcoff_test::SetUp();
        symdb_new_program(*st);
        xcoff_prepare(job);
        job.xcoff.global_module = symdb_add_global_module(*st);
        xcoff_open_language(job);
        xcoff_clear_types(job);
    }
    int parse(const std::string& s, uint32_t value = 0) { return xcoff_parse_symbol(job, value, s.data(), s.size()); }
    const symdb_type* type(int n) const { return job.xcoff.types[size_t(n)]; }
    const symdb_symbol* last_global() const { return static_cast<const symdb_symbol*>(program()->globals.tail); }
};

TEST_F(xcoff_dialect_test, PredefinedTypesByNegativeNumber) {
    const std::vector<std::pair<int, std::string>> table = {
        {-1, "int"},    {-2, "char"},           {-3, "short"},          {-4, "long"},
        {-5, "unsigned char"}, {-6, "unsigned char"}, {-7, "unsigned short"}, {-8, "unsigned int"},
        {-9, "void"},   {-10, "unsigned long"}, {-11, "void"},          {-12, "float"},
        {-13, "double"}, {-15, "double"},       {-16, "void"},          {-30, "void"},
        {-31, "long long"}, {-32, "unsigned long long"},
    };
    for (const auto& [n, name] : table) {
        ASSERT_EQ(parse("v:S" + std::to_string(n), 0x100), 1) << n;
        EXPECT_EQ(type_name(last_global()->type), name) << n;
    }
    EXPECT_EQ(parse("v:S-33"), -1);
}

TEST_F(xcoff_dialect_test, TypeDescriptors) {
    // Ranges: unsigned int, short, char, float and double.
    ASSERT_EQ(parse("u:t10=r10;0;-1;"), 1);
    EXPECT_EQ(type(10)->code, 3);
    EXPECT_EQ(type(10)->size, 4);
    ASSERT_EQ(parse("s:t11=r11;-32768;32767;"), 1);
    EXPECT_EQ(type(11)->code, 2);
    EXPECT_EQ(type(11)->size, 2);
    ASSERT_EQ(parse("c:t12=r12;0;255;"), 1);
    EXPECT_EQ(type(12)->size, 1);
    ASSERT_EQ(parse("f:t13=r-1;4;0;"), 1);
    EXPECT_EQ(type(13)->code, 8);
    EXPECT_EQ(type(13)->size, 4);
    ASSERT_EQ(parse("d:t14=r-1;8;0;"), 1);
    EXPECT_EQ(type(14)->size, 8);
    // An array is (high - low + 1) x element size; a pointer takes the
    // built-in pointer's size.
    ASSERT_EQ(parse("arr:G15=ar-1;0;9;-3", 0x200), 1);
    EXPECT_EQ(type(15)->code, symt_array);
    EXPECT_EQ(type(15)->size, 20);
    ASSERT_EQ(parse("p:G16=*-2", 0x300), 1);
    EXPECT_EQ(type(16)->code, symt_pointer);
    EXPECT_EQ(type(16)->size, 4);
    // An enumeration: "enum " + name in C, the size of int.
    ASSERT_EQ(parse("color:T17=eRED:0,GREEN:1,BLUE:4,;"), 1);
    EXPECT_EQ(type(17)->code, symt_enum);
    EXPECT_EQ(type_name(type(17)), "enum color");
    EXPECT_EQ(type(17)->size, 4);
    EXPECT_EQ(type(17)->count & 0xFFFF, 3);
    EXPECT_EQ(parse("bad:T18=eRED:0;"), -1);   // a value without ','
    // '@s' makes a boolean of int's size.
    ASSERT_EQ(parse("flag:t19=@s8;"), 1);
    EXPECT_EQ(type(19)->code, 19);
    EXPECT_EQ(type(19)->size, 4);
    // A type reference is a copy named after the typedef; the number
    // itself gives void.
    ASSERT_EQ(parse("myint:t20=-1"), 1);
    EXPECT_EQ(type(20)->code, 2);
    EXPECT_EQ(type(20)->size, 4);
    EXPECT_EQ(type_name(type(20)), "myint");
    ASSERT_EQ(parse("nothing:t21=21"), 1);
    EXPECT_EQ(type(21)->code, 13);
    // Forms of other dialects are rejected.
    for (const char* s : {"x:t30=R1;8;0;", "x:t31=b-1;0;0;0;32;", "x:t32=k-1", "x:t33=B-1", "x:t34=S-1"})
        EXPECT_EQ(parse(s), -1) << s;
}

TEST_F(xcoff_dialect_test, PlaceholdersAndCompleteSlots) {
    // A number used before its definition gets a placeholder that the
    // definition completes in place.
    ASSERT_EQ(parse("ptr:G40=*41", 0x400), 1);
    const symdb_type* placeholder = type(41);
    EXPECT_EQ(placeholder->code, 15);
    ASSERT_EQ(parse("node:T41=s4v:-1,0,32;;"), 1);
    EXPECT_EQ(type(41), placeholder);
    EXPECT_EQ(type(41)->code, symt_struct);
    EXPECT_EQ(static_cast<const symdb_type*>(type(40)->base), placeholder);
    // A second definition of a complete slot is rejected.
    EXPECT_EQ(parse("node2:T41=s4w:-1,0,32;;"), -1);
    // A cross reference only makes sure of a placeholder.
    ASSERT_EQ(parse("fwd:T42=xsfwd:"), 1);
    EXPECT_EQ(type(42)->code, 15);
}

TEST_F(xcoff_dialect_test, StructureMembers) {
    // "$vf" becomes "_vptr$"; a bit field of an integer member keeps its
    // width; base classes are "baseclass".
    ASSERT_EQ(parse("B:T50=s4b:-1,0,32;;"), 1);
    ASSERT_EQ(parse("D:T51=s12!1,020,50;$vf51:*-1,32;bits:-8,64,3;;"), 1);
    const symdb_type* d = type(51);
    ASSERT_EQ(d->count, 3);
    const symdb_member* m = symdb_members_of(d);
    EXPECT_EQ(std::string(m[0].name, m[0].name_length), "baseclass");
    EXPECT_EQ(std::string(m[1].name, m[1].name_length), "_vptr$");
    EXPECT_EQ(m[1].bit_offset, 32u);
    EXPECT_EQ(std::string(m[2].name, m[2].name_length), "bits");
    EXPECT_EQ(m[2].byte, 3);
    EXPECT_EQ(symdb_class_header_of(d)->base_count, 1);
}

TEST_F(xcoff_dialect_test, SymbolDescriptors) {
    // A function symbol to complete; the scope for locals.
    symdb_symbol f{};
    f.kind = symk_function;
    f.start = 0x1000;
    f.end = 0x10FF;
    f.parent = job.xcoff.global_module;
    job.xcoff.function = symdb_add_symbol(*st, f, ".fn.12", 6);
    ASSERT_EQ(parse("fn:f-13"), 1);
    EXPECT_EQ(name_of(job.xcoff.function), "fn");
    EXPECT_EQ(job.xcoff.function->flags, 0x42);
    EXPECT_EQ(type_name(static_cast<const symdb_type*>(job.xcoff.function->type->base)), "double");
    struct row {
        const char* text;
        uint32_t value;
        uint8_t flags;
        uint32_t start;
    };
    const std::vector<row> rows = {
        {"a:p-1", 8, 0xA4, 8},  {"b:P-1", 4, 0x94, 4},   {"c:R-12", 33, 0x94, 65},
        {"d:r-1", 30, 0x14, 30}, {"e:-1", 16, 0x24, 16}, {"f:l-2", 20, 0x24, 20},
    };
    for (const row& r : rows) {
        ASSERT_EQ(parse(r.text, r.value), 1) << r.text;
        const symdb_symbol* v = static_cast<const symdb_symbol*>(program()->locals.tail);
        EXPECT_EQ(v->flags, r.flags) << r.text;
        EXPECT_EQ(v->start, r.start) << r.text;
    }
    ASSERT_EQ(parse("st:V-1", 0x2000), 1);
    EXPECT_EQ(last_global()->flags, 0x44);
    EXPECT_EQ(parse("noname"), 0);
    EXPECT_EQ(parse("x:Z-1"), -1);
    // Without a function an 'F' entry has nothing to complete.
    job.xcoff.function = nullptr;
    EXPECT_EQ(parse("g:F-1"), -1);
}

TEST_F(xcoff_test, RelocationMovesSectionsSymbolsAndLines) {
    const auto reloc = [](load_job& j) {
        j.xcoff.reloc_requests.push_back({".data", 0, ".text"});
        j.xcoff.reloc_requests.push_back({".text", 0x30000000, ""});
    };
    ASSERT_EQ(load_xcoff(xcoff_sample_program(), reloc), "");
    EXPECT_EQ(loaded_section(".text")->start, 0x30000000u);
    EXPECT_EQ(loaded_section(".data")->start, 0x30000040u);
    EXPECT_EQ(loaded_section(".bss")->start, 0x20000010u);
    EXPECT_EQ(global("add")->start, 0x30000000u);
    EXPECT_EQ(global("counter")->start, 0x30000040u);
    EXPECT_EQ(global("sval")->start, 0x30000044u);
    EXPECT_EQ(program()->start, 0x30000000u);
    EXPECT_EQ(lines().front(), "30000004:10");
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x30000040, 2, &complete), (std::vector<uint8_t>{0xAB, 0xAB}));
    EXPECT_TRUE(complete);
    // .data AFTER .bss, which nothing moves, stays where it was linked.
    SetUp();
    ASSERT_EQ(load_xcoff(xcoff_sample_program(),
                         [](load_job& j) { j.xcoff.reloc_requests.push_back({".data", 0, ".bss"}); }),
              "");
    EXPECT_EQ(loaded_section(".data")->start, 0x20000000u);
}

// Two modules with the same struct: PACK makes their variables share one
// type record; without it each module has its own.
TEST_F(xcoff_test, PackMergesTheTypesOfModules) {
    xcoff_builder b = xcoff_sample_program();
    b.add(".file", 0, N_DEBUG, C_FILE, {xcoff_builder::file_name("other.c")});
    b.add("far", 0x20000018, 3, C_EXT, {xcoff_builder::csect(8, XTY_CM, XMC_BS)});
    b.add("point:T5=s8x:-1,0,32;y:-1,32,32;;", 0, N_DEBUG, C_DECL);
    b.add("far:G5", 0, N_DEBUG, C_GSYM);
    ASSERT_EQ(load_xcoff(b), "");
    EXPECT_NE(global("far")->type, global("origin")->type);
    const uint32_t plain_types = program()->types.count;
    SetUp();
    ASSERT_EQ(load_xcoff(b, [](load_job& j) { j.xcoff.options.pack = true; }), "");
    EXPECT_EQ(global("far")->type, global("origin")->type);
    EXPECT_EQ(type_name(global("far")->type), "struct point");
    EXPECT_LT(program()->types.count, plain_types);
}

TEST_F(xcoff_test, ReadsInTimeSlices) {
    xcoff_builder b = xcoff_sample_program();
    for (int n = 0; n < 200; ++n)
        b.add("g" + std::to_string(n), 0x20000000 + uint32_t(n), 2, C_EXT, {xcoff_builder::csect(1, XTY_SD, XMC_RW)});
    ASSERT_EQ(load_xcoff(b), "");
    const std::string whole = digest();
    SetUp();
    symdb_new_program(*st);
    const std::string path = dir / "sliced.xcoff";
    write_bytes(path, b.build());
    const load_format* f = load_formats()[lf_xcoff];
    f->load_prepare(job);
    job.file_name = path;
    load_open_read(job);
    load_bind_format(job, f);
    static uint32_t now = 0;
    job.frame.clock_ms = [] { return ++now; };
    job.time_slice_ms = 0;
    int calls = 0;
    while (f->load_read(job)) {
        ++calls;
        ASSERT_LT(calls, 100000);
    }
    load_finish_and_close(job);
    EXPECT_GT(calls, 5);
    EXPECT_EQ(digest(), whole);
}

TEST_F(xcoff_test, CutAndChangedFilesEndWithALoadOrAKey) {
    uint32_t seed = 4242;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const std::vector<uint8_t> whole = xcoff_sample_program().build();
    std::vector<std::vector<uint8_t>> inputs;
    for (size_t cut = 0; cut < whole.size(); cut += 11) inputs.emplace_back(whole.begin(), whole.begin() + long(cut));
    for (int n = 0; n < 200; ++n) {
        std::vector<uint8_t> changed = whole;
        for (int k = 0; k < 1 + int(next() % 4); ++k) changed[next() % changed.size()] = uint8_t(next());
        inputs.push_back(changed);
    }
    int loads = 0;
    for (const std::vector<uint8_t>& in : inputs) {
        SetUp();
        const std::string path = dir / "hostile.xcoff";
        write_bytes(path, in);
        const std::string key = load(load_formats()[lf_xcoff], path, [&](load_job& j) {
            if (loads & 1) j.xcoff.reloc_requests.push_back({".data", 0, ".text"});
            j.xcoff.options.cpp = (loads & 2) != 0;
        });
        EXPECT_TRUE(key.empty() || key[0] == '#') << key;
        ++loads;
    }
}

// An a.out file whose symbol table is in XCOFF form: the DBX loader hands
// it to the XCOFF symbol reader.
TEST_F(xcoff_test, DbxHandsAnXcoffSymbolTableToTheXcoffReader) {
    const std::vector<uint8_t> file = xcoff_aout_file(xcoff_aout_symbols(), std::vector<uint8_t>(0x20, 0x60), 0x100);
    const std::string path = dir / "prog.aout";
    write_bytes(path, file);
    ASSERT_EQ(load(load_formats()[lf_dbx], path, [](load_job&) {}), "");
    EXPECT_EQ(job.format_name, "DBX/XCOFF");
    const symdb_symbol* main_fn = global("main");
    ASSERT_NE(main_fn, nullptr);
    EXPECT_EQ(main_fn->kind, symk_function);
    EXPECT_EQ(main_fn->end, 0x10Fu);
    const symdb_symbol* total = global("total");
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->kind, symk_variable);
    EXPECT_EQ(type_name(total->type), "long");
    EXPECT_EQ(module_names(), (std::vector<std::string>{"Global", "prog"}));
}

// An ELF program of the cross compiler converted by binutils: the sections
// and labels against objdump's view of the XCOFF file, the bytes against
// the ELF's sections.
TEST_F(xcoff_test, ObjcopyConvertedProgramMatchesObjdump) {
    if (run_tool("powerpc-linux-gnu-objcopy --version") != 0) GTEST_SKIP() << "binutils for PowerPC not installed";
    built_programs& b = built_programs::get();
    if (!b.error.empty()) GTEST_SKIP() << b.error;
    const std::string xcoff = dir / "g2.xcoff";
    std::string out;
    ASSERT_EQ(run_tool("powerpc-linux-gnu-objcopy -O aixcoff-rs6000 '" + b.path("n2.elf") + "' '" + xcoff + "'", &out),
              0)
        << out;
    ASSERT_EQ(load(load_formats()[lf_xcoff], xcoff, [](load_job&) {}), "");
    // objdump -h: name, size, VMA of every section.
    run_tool("powerpc-linux-gnu-objdump -h '" + xcoff + "'", &out);
    std::istringstream in(out);
    std::string line;
    int sections = 0;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string idx, name, size, vma;
        if (!(f >> idx >> name >> size >> vma) || idx.empty() || !std::isdigit(static_cast<unsigned char>(idx[0])))
            continue;
        const symdb_section* s = loaded_section(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(s->start, uint32_t(std::stoul(vma, nullptr, 16))) << name;
        EXPECT_EQ(s->end - s->start + 1, uint32_t(std::stoul(size, nullptr, 16))) << name;
        ++sections;
    }
    EXPECT_GT(sections, 2);
    // objdump -t: the external and static symbols with a section become
    // labels at their values.
    run_tool("powerpc-linux-gnu-objdump -t '" + xcoff + "'", &out);
    std::istringstream sym(out);
    int labels = 0;
    while (std::getline(sym, line)) {
        const size_t scl = line.find("(scl");
        if (scl == std::string::npos || line.find("(sec  ") == std::string::npos) continue;
        const int sclass = std::stoi(line.substr(scl + 4));
        if (sclass != 2 && sclass != 3) continue;
        std::istringstream f(line.substr(line.find(')', line.find("(nx")) + 1));
        std::string value, name;
        f >> value >> name;
        if (name.empty()) continue;
        const symdb_symbol* s = global(name);
        ASSERT_NE(s, nullptr) << line;
        EXPECT_EQ(s->start, uint32_t(std::stoul(value, nullptr, 16))) << line;
        ++labels;
    }
    EXPECT_GT(labels, 3);
    // The text bytes are those of the ELF file's .text.
    const std::vector<uint8_t> elf_text = objcopy_section(b.path("n2.elf"), ".text", dir / "text.bin");
    const symdb_section* text = loaded_section(".text");
    ASSERT_NE(text, nullptr);
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(text->start, uint32_t(elf_text.size()), &complete), elf_text);
    EXPECT_TRUE(complete);
}

// Data.LOAD.XCOFF in kestrel-headless with RELOC from the command line.
TEST(xcoff_command, LoadsWithOptions) {
    scratch_dir dir;
    const std::string file = dir / "sample.xcoff";
    write_bytes(file, xcoff_sample_program().build());
    const std::string script =
        "SYStem.Up\n"
        "Data.LOAD.XCOFF " + file + " /RELOC .text AT 0x4000 /RELOC .data AFTER .text\n"
        "PRINT Data.Long(D:0x4004)\n"
        "PRINT ADDRESS.OFFSET(counter)\n"
        "PRINT Y.EXIST(add)\n";
    const std::string out = run_headless_script(dir.path, script);
    std::vector<std::string> got;
    std::istringstream in(out);
    std::string line;
    bool started = false;
    while (std::getline(in, line)) {
        started |= line.rfind("file '", 0) == 0;
        if (started) got.push_back(line);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"file '" + file + "' (XCOFF) loaded.", "0x4050607", "0x4040", "TRUE"}))
        << out;
}

}  // namespace
}  // namespace ksx::test
