// The COFF reader on files the tests write (coff_builder.h): both byte
// orders, sections and contents, the symbol pass's modules, functions,
// scopes, locals and types, the line entries, relocation, the options, and
// malformed files, which end with a message key.
#include <functional>
#include <set>
#include <sstream>

#include "base/bytes.h"
#include "loaders/coff_builder.h"
#include "loaders/coff_reader.h"
#include "loaders/loader_fixture.h"
#include "symbols/function_frame.h"
#include "support/headless_script.h"

namespace ksx::test {
namespace {

using namespace coff_codes;

// Fixture of the COFF tests. A test describes a file with a coff_builder, load_coff() writes and
// loads it, and the helpers below read the result back from the current program in st. A test that
// loads more than once calls SetUp() between the loads, so that each load starts from fresh state.
struct coff_test : loader_test {
    scratch_dir dir;

    // The callable is handed on to load() and changes the load_job, which is how a test selects
    // options or relocation requests. The result is the message key of a failed load, or an empty
    // string when the load succeeded. Every call overwrites the same input.coff.
    template <class Options>
    std::string load_coff(const coff_builder& b, Options options) {
        const std::string path = dir / "input.coff";
        write_bytes(path, b.build());
        return load(load_formats()[lf_coff], path, options);
    }
    std::string load_coff(const coff_builder& b) {
        return load_coff(b, [](load_job&) {});
    }

    const symdb_program* program() const { return st->build.current; }
    // The length is passed along, so the copy does not depend on a terminating zero behind the
    // name.
    static std::string name_of(const symdb_header* h) { return std::string(h->name, h->name_length); }

    // Walks the list from its head and returns the first symbol of that name, or nullptr if there
    // is none. Tests check for nullptr with ASSERT_NE before they read fields of a symbol that
    // must exist.
    const symdb_symbol* global(const std::string& name) const {
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            if (name_of(h) == name) return static_cast<const symdb_symbol*>(h);
        return nullptr;
    }
    // Searches the locals of all functions in one list, so a repeated name gives the first one.
    // The sample has two "return" records, and this finds the one of _main, which comes before
    // that of _zero_size.
    const symdb_symbol* local(const std::string& name) const {
        for (const symdb_header* h = program()->locals.head; h; h = h->next)
            if (name_of(h) == name) return static_cast<const symdb_symbol*>(h);
        return nullptr;
    }
    std::vector<std::string> module_names() const {
        std::vector<std::string> out;
        for (const symdb_header* h = program()->modules.head; h; h = h->next) out.push_back(name_of(h));
        return out;
    }
    // "start:line" of the program's line records in list order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const symdb_line* l = program()->lines.head; l; l = l->next)
            out.push_back(hex(l->start) + ":" + std::to_string(l->line));
        return out;
    }
    // The locals in list order: "name kind flags start end".
    std::vector<std::string> locals() const {
        std::vector<std::string> out;
        for (const symdb_header* h = program()->locals.head; h; h = h->next) {
            std::ostringstream o;
            // Scope records have no name and show as "-". The kind goes through int so that it
            // prints as a number even if its type is a character type.
            o << (h->name_length ? name_of(h) : std::string("-")) << " " << int(h->kind) << " " << hex(h->flags)
              << " " << hex(h->start) << " " << hex(h->end);
            out.push_back(o.str());
        }
        return out;
    }
    // What a load built, as one text: to compare loads with each other.
    std::string digest() const {
        // Types, sources and access classes are not part of the text, so equal digests say nothing
        // about them. Take the digest before the next SetUp(), because it reads the current
        // program and the current target memory.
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

TEST_F(coff_test, SampleProgramBuildsSectionsSymbolsScopesTypesAndLines) {
    ASSERT_EQ(load_coff(coff_sample_program(true)), "");
    EXPECT_FALSE(job.with_warnings);
    EXPECT_EQ(job.format_name, "COFF");
    // Sections: the BSS section is entered, nothing is written for it.
    const symdb_section* text = loaded_section(".text");
    const symdb_section* bss = loaded_section(".bss");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(bss, nullptr);
    EXPECT_EQ(text->start, 0x1000u);
    // End addresses are inclusive: 0x80 bytes from 0x1000 end at 0x107F.
    EXPECT_EQ(text->end, 0x107Fu);
    EXPECT_EQ(text->access_class, job.classes.program);
    EXPECT_EQ(bss->end, 0x30FFu);
    EXPECT_EQ(bss->access_class, job.classes.data);
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x1000, 4, &complete), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(complete);
    EXPECT_EQ(fake_target::bytes(0x2000, 16, &complete), std::vector<uint8_t>(16, 0xAB));
    EXPECT_TRUE(complete);
    EXPECT_EQ(fake_target::memory.count(0x3000), 0u);
    // 128 bytes of .text and 16 of .data make 144. Any byte written for the BSS section or outside
    // the two sections would change the count.
    EXPECT_EQ(fake_target::memory.size(), 0x80u + 16u);
    // Functions: x_fsize ranges; one of size 0 ends 4 bytes after its body.
    const symdb_symbol* main_fn = global("_main");
    ASSERT_NE(main_fn, nullptr);
    EXPECT_EQ(main_fn->kind, symk_function);
    EXPECT_EQ(main_fn->start, 0x1000u);
    EXPECT_EQ(main_fn->end, 0x103Fu);
    EXPECT_EQ(main_fn->access_class, job.classes.program);
    // Its frame description: nothing saved, R0 and R3-R12 unknown after unwinding.
    function_frame frame{};
    ASSERT_TRUE(symdb_function_frame(*st, main_fn, &frame));
    // 8185 is 0x1FF9: bit 0 for R0 gives 1, and bits 3 to 12 for R3-R12 give 8184.
    EXPECT_EQ(frame.words[ffw_clear_mask], 8185u);
    EXPECT_EQ(frame.words[ffw_flags], 512u);
    EXPECT_EQ(frame.words[ffw_saved_mask], 0u);
    const symdb_symbol* lonely = global("_lonely_function");
    ASSERT_NE(lonely, nullptr);
    EXPECT_EQ(lonely->end, 0x104Fu);
    const symdb_symbol* zero = global("_zero_size");
    ASSERT_NE(zero, nullptr);
    // The body's last address is 0x106F, so the function ends at 0x1073. The module's end further
    // down depends on the same value.
    EXPECT_EQ(zero->end, 0x106Fu + 4);
    EXPECT_EQ(program()->functions.count, 3u);
    // Variables with their types' sizes; the struct tag "point.3" is
    // "struct point" in C.
    const symdb_symbol* pt = global("_pt");
    ASSERT_NE(pt, nullptr);
    EXPECT_EQ(pt->kind, symk_variable);
    // Two 4-byte members from 0x2000 on occupy 0x2000 to 0x2007.
    EXPECT_EQ(pt->end, 0x2007u);
    ASSERT_NE(pt->type, nullptr);
    EXPECT_EQ(std::string(pt->type->name, pt->type->name_length), "struct point");
    ASSERT_EQ(pt->type->count, 2);
    EXPECT_EQ(std::string(symdb_members_of(pt->type)[1].name), "y");
    // Member offsets count in bits: y lies 4 bytes into the structure, which is bit 32.
    EXPECT_EQ(symdb_members_of(pt->type)[1].bit_offset, 32u);
    const symdb_symbol* arr = global("_arr");
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->end, 0x200Fu);
    ASSERT_EQ(arr->type->code, symt_array);
    // The upper bound is the last valid index, so the two elements of _arr give 1. With 4 bytes
    // each they fill 0x2008 to 0x200F.
    EXPECT_EQ(symdb_array_of(arr->type)->upper, 1);
    const symdb_symbol* buf = global("_buf");
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(buf->flags & symf_static, symf_static);
    EXPECT_EQ(buf->access_class, job.classes.data);
    // Scopes and locals: the parameter right behind the body, the register
    // number 40 recorded as 32, the block's array of pointers to int, and
    // "return" in r3 behind the parameters.
    EXPECT_EQ(locals(), (std::vector<std::string>{
                            "- 4 41 1008 1037",   // main's body
                            "a 8 A4 8 B",
                            "return 8 14 3 3",
                            "i 8 24 10 13",
                            "r 8 14 20 20",
                            "- 4 41 1010 101F",   // the block
                            "tmp 8 24 18 2B",
                            "- 4 41 1060 106F",   // _zero_size's body
                            "return 8 14 3 3",
                        }));
    const symdb_symbol* tmp = local("tmp");
    ASSERT_NE(tmp, nullptr);
    ASSERT_EQ(tmp->type->code, symt_array);
    EXPECT_EQ(symdb_array_of(tmp->type)->upper, 4);
    EXPECT_EQ(symdb_array_of(tmp->type)->element->code, symt_pointer);
    // Validity: a local lives over its scope, "return" after the body.
    const symdb_symbol* i = local("i");
    EXPECT_EQ(i->location1, 0x1008u);
    // The second location is one past the scope's last address 0x1037, unlike the inclusive end
    // fields.
    EXPECT_EQ(i->location2, 0x1038u);
    const symdb_symbol* ret = local("return");
    // The value of "return" becomes valid at the address where the locals stop being valid, and
    // stays so up to the function's last address, 0x103F.
    EXPECT_EQ(ret->location1, 0x1038u);
    EXPECT_EQ(ret->location2, 0x103Fu);
    // The module takes the file's name without directory and extension,
    // and the range of its functions.
    EXPECT_EQ(module_names(), (std::vector<std::string>{"Global", "main"}));
    const symdb_header* m = program()->modules.head->next;
    EXPECT_EQ(m->start, 0x1000u);
    // This is the extended end of _zero_size, 0x106F + 4, since that function lies last in the
    // module.
    EXPECT_EQ(m->end, 0x1073u);
    // Lines: the function's first line at its .bf, then base + l_lnno.
    EXPECT_EQ(lines(), (std::vector<std::string>{"1008:10", "1010:11", "1018:12", "1020:14"}));
    ASSERT_NE(program()->lines.head->file, nullptr);
    EXPECT_EQ(std::string(program()->lines.head->file->path), "src/main.c");
}

TEST_F(coff_test, LittleEndianFileLoadsLikeTheBigEndianOne) {
    ASSERT_EQ(load_coff(coff_sample_program(true)), "");
    const std::string big = digest();
    // The first digest is already stored as text, so the state it came from can be reset here.
    SetUp();
    const coff_builder little = coff_sample_program(false);
    // Checks that the builder really swapped the byte order. Without this, two big-endian files
    // could be compared with each other and the test would still pass.
    EXPECT_EQ(little.build()[0], 0x70);
    ASSERT_EQ(load_coff(little), "");
    EXPECT_EQ(digest(), big);
}

TEST_F(coff_test, MalformedFilesEndWithAKey) {
    // One way to damage the sample. change works on a fresh copy of the builder, and key is what
    // the load must return. An empty key means that the file must still load, as for the optional
    // header of 4096 bytes, the largest size accepted here, against 4097, which is refused.
    struct row {
        const char* what;
        std::function<void(coff_builder&)> change;
        const char* key;
    };
    const std::vector<row> rows = {
        {"wrong magic", [](coff_builder& b) { b.magic = 0x0171; }, "#load_wrongitem"},
        {"optional header 4097", [](coff_builder& b) { b.optional_header = 4097; }, "#load_wrongitem"},
        {"optional header 4096", [](coff_builder& b) { b.optional_header = 4096; }, ""},
        {"symbol table beyond the file", [](coff_builder& b) { b.symbol_count = 100000; }, "#load_wrongitem"},
        {"section name beyond the string table",
         [](coff_builder& b) {
             // A section header has room for eight characters of name, so this longer one has to
             // be looked up in the string table.
             b.sections[0].name = "a_long_section_name";
             b.add_string("a_long_section_name");
             b.strings.resize(4);   // the name's offset now lies beyond the table
         },
         "#load_wrongitem"},
        {"two auxiliary entries",
         [](coff_builder& b) {
             // Byte 17, the last of an 18-byte symbol entry, holds the number of auxiliary entries
             // that follow it.
             b.entries[0][17] = 2;
         },
         "#load_wrongitem"},
        {"unknown storage class", [](coff_builder& b) { b.symbol("odd", 1, 1, 0, 77); }, "#load_wrongitem"},
        {"bit field without its auxiliary entry", [](coff_builder& b) { b.symbol("_f", 1, -2, t_int, c_field); },
         "#load_wrongitem"},
        {"auxiliary entry beyond the table",
         [](coff_builder& b) {
             // The last entry of the table now claims a follower, which would have to lie behind
             // the table's end.
             b.entries.back()[17] = 1;
         },
         "#load_wrongitem"},
        {"block end at file end without its .ef",
         [](coff_builder& b) {
             // The function and its .bf are well formed, so nothing is wrong until the table ends
             // with the scope still open. That is why the key differs from that of the other rows.
             b.symbol("_f2", 0x1078, 1, t_int_function, c_ext, b.aux_function(0, 4));
             b.symbol(".bf", 0x1078, 1, 0, c_fcn, b.aux_line(1));
         },
         "#load_incons"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        coff_builder b = coff_sample_program(true);
        r.change(b);
        EXPECT_EQ(load_coff(b), r.key);
    }
}

TEST_F(coff_test, WarningsLetTheLoadGoOn) {
    // An .ef with an open .bb closes the block, warns once and still ends
    // the function; a line entry naming a symbol without an anchor is
    // skipped with a warning.
    coff_builder b = coff_sample_program(true);
    // With the .eb gone, the block opened at 0x1010 is still open when the .ef arrives.
    b.entries.erase(b.entries.begin() + 18);   // the .eb
    for (coff_builder::entry& e : b.entries) (void)e;
    // Symbol indexes behind the .eb move down by one.
    b.sections[0].lines = {{8, 0}, {0x1010, 2}, {5, 0}};
    ASSERT_EQ(load_coff(b), "");
    EXPECT_TRUE(job.with_warnings);
    const symdb_symbol* main_fn = global("_main");
    ASSERT_NE(main_fn, nullptr);
    EXPECT_EQ(main_fn->end, 0x103Fu);
    bool block_closed = false;
    // The block now reaches to 0x1037, the end of the function's body, instead of 0x101F, where
    // the missing .eb would have closed it.
    for (const std::string& l : locals()) block_closed |= l == "- 4 41 1010 1037";
    EXPECT_TRUE(block_closed);
    EXPECT_EQ(lines(), (std::vector<std::string>{"1008:10", "1010:11"}));
}

TEST_F(coff_test, ConsecutiveFileEntriesKeepTheLast) {
    coff_builder b;
    coff_builder::section text;
    text.name = ".text";
    text.paddr = 0x100;
    text.data = std::vector<uint8_t>(8, 0);
    b.add_section(text);
    b.symbol(".file", 0, -2, 0, c_file, b.aux_file("first.c"));
    // At 32 characters this name does not fit into one 18-byte auxiliary entry, so the test also
    // covers the way long file names are read.
    b.symbol(".file", 0, -2, 0, c_file, b.aux_file("a_rather_long_file_name_second.c"));
    b.symbol("_f", 0x100, 1, t_int_function, c_ext, b.aux_function(0, 8));
    ASSERT_EQ(load_coff(b), "");
    EXPECT_EQ(module_names(), (std::vector<std::string>{"Global", "a_rather_long_file_name_second"}));
    // The first .file entry must leave no source record behind, just as it leaves no module.
    EXPECT_EQ(program()->sources.count, 1u);
}

TEST_F(coff_test, TagNamesFollowTheLanguage) {
    // A file without sections that holds one structure with a single member and a typedef of it.
    // The .file symbol takes entries 0 and 1 with its auxiliary entry, so the tag is entry 2, the
    // index that .eos and _tp refer to.
    auto file = [](const std::string& tag) {
        coff_builder b;
        b.symbol(".file", 0, -2, 0, c_file, b.aux_file("t.c"));
        b.symbol(tag, 0, -2, t_struct, c_strtag, b.aux_tag(0, 4));   // 2
        b.symbol("_v", 0, -2, t_int, c_mos);
        b.symbol(".eos", 4, -2, 0, c_eos, b.aux_tag(2, 4));
        b.symbol("_tp", 0, -2, t_struct, c_tpdef, b.aux_tag(2, 4));
        return b;
    };
    // A tag as it stands in the file, the language option, and the type name expected from them.
    // named tells whether the record must carry symtf_named.
    struct row {
        const char* tag;
        bool cplus;
        const char* name;
        bool named;
    };
    // In C a numbered tag loses its suffix and gains "struct", while C++ leaves the word out. A
    // tag like ".0fake" gives just "struct" and an unnamed type. "_plain" loses its underscore and
    // gets no prefix, even in C.
    for (const row& r : {row{"point.3", false, "struct point", true}, row{"point.3", true, "point", true},
                         row{".0fake", false, "struct", false}, row{"_plain", false, "plain", true}}) {
        SCOPED_TRACE(std::string(r.tag) + (r.cplus ? " C++" : " C"));
        SetUp();
        ASSERT_EQ(load_coff(file(r.tag), [&](load_job& j) { j.coff.options.gnucpp = r.cplus; }), "");
        const symdb_type* found = nullptr;
        const symdb_type* typedef_type = nullptr;
        for (const symdb_type* t = program()->types.head; t; t = t->link.next) {
            // The typedef's record has the code symt_struct as well, so the search keeps the first
            // match and does not let a later record replace it.
            if (t->code == symt_struct && t->count == 1 && !found) found = t;
            if (std::string(t->name, t->name_length) == "tp") typedef_type = t;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(std::string(found->name, found->name_length), r.name);
        EXPECT_EQ((found->flags & symtf_named) != 0, r.named);
        ASSERT_NE(typedef_type, nullptr);
        EXPECT_EQ(typedef_type->code, symt_struct);
        EXPECT_EQ(typedef_type->size, 4);
    }
}

// A pointer to a struct keeps the struct (the prebuilt "void *" is only
// for the base types without a tag).
TEST_F(coff_test, PointerToStructKeepsItsStruct) {
    coff_builder b = coff_sample_program(true);
    // The low four bits of the type word are the base type and the bits above them the derivation:
    // 0x18 is a pointer, 0x10, to a structure, 8.
    b.symbol("_ppt", 0x2004, 2, 0x18, c_ext, b.aux_tag(2, 8));   // pointer to struct point
    b.symbol("_pv", 0x2008, 2, 0x11, c_ext);                     // pointer to void
    ASSERT_EQ(load_coff(b), "");
    const symdb_symbol* ppt = global("_ppt");
    ASSERT_NE(ppt, nullptr);
    ASSERT_EQ(ppt->type->code, symt_pointer);
    // The pointee is reached through the pointer's base field. If the prebuilt pointer had been
    // used, the structure's name would be lost at this point.
    const auto* pointee = static_cast<const symdb_type*>(ppt->type->base);
    EXPECT_EQ(std::string(pointee->name, pointee->name_length), "struct point");
    const symdb_symbol* pv = global("_pv");
    ASSERT_NE(pv, nullptr);
    EXPECT_EQ(std::string(pv->type->name, pv->type->name_length), "void *");
}

TEST_F(coff_test, RelocationMovesSectionsSymbolsAndLines) {
    // .data after .text; a chain: .c3 AT 0x9000, .c2 AFTER .c3, .c1 AFTER .c2.
    coff_builder b = coff_sample_program(true);
    for (const char* n : {".c1", ".c2", ".c3"}) {
        coff_builder::section s;
        s.name = n;
        // All three sections claim the same address, so they can be told apart by address only
        // once the requests have moved them.
        s.paddr = 0x5000;
        s.data = std::vector<uint8_t>(0x10, 7);
        s.flags = 0x40;
        b.add_section(s);
    }
    ASSERT_EQ(load_coff(b,
                        [](load_job& j) {
                            // The requests come before the ones they depend on: .data waits for
                            // .text, and .c1 for .c2, which itself waits for .c3. A reader that
                            // applied them strictly in list order would use addresses that have
                            // not been moved yet.
                            j.coff.reloc_requests.push_back({".data", 0, ".text"});
                            j.coff.reloc_requests.push_back({".c1", 0, ".c2"});
                            j.coff.reloc_requests.push_back({".c2", 0, ".c3"});
                            j.coff.reloc_requests.push_back({".c3", 0x9000, ""});
                            j.coff.reloc_requests.push_back({".text", 0x400000, ""});
                        }),
              "");
    const symdb_section* text = loaded_section(".text");
    const symdb_section* data = loaded_section(".data");
    EXPECT_EQ(text->start, 0x400000u);
    EXPECT_EQ(data->start, 0x400080u);
    // Each section is 0x10 bytes long and the next one starts directly behind it: 0x9000, 0x9010,
    // 0x9020. In the same way .data follows the 0x80 bytes of .text at 0x400080.
    EXPECT_EQ(loaded_section(".c3")->start, 0x9000u);
    EXPECT_EQ(loaded_section(".c2")->start, 0x9010u);
    EXPECT_EQ(loaded_section(".c1")->start, 0x9020u);
    // Contents go where the sections went.
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x400080, 2, &complete), (std::vector<uint8_t>{0xAB, 0xAB}));
    EXPECT_TRUE(complete);
    EXPECT_EQ(fake_target::bytes(0x9020, 1, &complete), std::vector<uint8_t>{7});
    EXPECT_TRUE(complete);
    // Symbols and line addresses by their section's displacement.
    EXPECT_EQ(global("_pt")->start, 0x400080u);
    EXPECT_EQ(global("_main")->start, 0x400000u);
    EXPECT_EQ(lines(), (std::vector<std::string>{"400008:10", "400010:11", "400018:12", "400020:14"}));
}

TEST_F(coff_test, OptionsChangeWhatTheLoadBuilds) {
    // NOCODE writes nothing and records the loaded ranges.
    ASSERT_EQ(load_coff(coff_sample_program(true), [](load_job& j) { j.settings.load_code = false; }), "");
    EXPECT_TRUE(fake_target::memory.empty());
    // One range each for .text and .data. The BSS section has no contents to load and adds none.
    EXPECT_EQ(program()->load_ranges.count, 2u);
    // LOGLOAD takes s_vaddr.
    SetUp();
    coff_builder b = coff_sample_program(true);
    // Gives .data a virtual address that differs from its physical one, so that the result shows
    // which of the two was used.
    b.sections[1].vaddr = 0x7000;
    ASSERT_EQ(load_coff(b, [](load_job& j) { j.coff.options.logical_load = true; }), "");
    EXPECT_EQ(loaded_section(".data")->start, 0x7000u);
    // INT16 and SHORT8 size the base types.
    SetUp();
    ASSERT_EQ(load_coff(coff_sample_program(true), [](load_job& j) { j.coff.options.int16 = true; }), "");
    // Two elements of 2 bytes instead of 4 end at 0x200B.
    EXPECT_EQ(global("_arr")->end, 0x2008u + 3);
    // FUNCLINE: the first line at the function's own address.
    SetUp();
    ASSERT_EQ(load_coff(coff_sample_program(true), [](load_job& j) { j.coff.options.function_line = true; }), "");
    EXPECT_EQ(lines().front(), "1000:10");
    // ICC narrows the validity of locals.
    SetUp();
    ASSERT_EQ(load_coff(coff_sample_program(true), [](load_job& j) { j.coff.options.icc = true; }), "");
    // The range shrinks by 2 bytes at each end, from 0x1008 and 0x1038 to 0x100A and 0x1036.
    EXPECT_EQ(local("i")->location1, 0x100Au);
    EXPECT_EQ(local("i")->location2, 0x1036u);
    // NosYmbol: contents only.
    SetUp();
    ASSERT_EQ(load_coff(coff_sample_program(true), [](load_job& j) { j.settings.load_symbols = false; }), "");
    EXPECT_EQ(global("_main"), nullptr);
    EXPECT_EQ(fake_target::memory.size(), 0x80u + 16u);
    // AnySym keeps labels that look like file names.
    for (bool any : {false, true}) {
        SetUp();
        coff_builder l = coff_sample_program(true);
        l.symbol("main.o", 0x1000, 1, 0, c_label);
        l.symbol("_start", 0x1000, 1, 0, c_label);
        ASSERT_EQ(load_coff(l, [&](load_job& j) { j.coff.options.any_symbols = any; }), "");
        EXPECT_EQ(global("main.o") != nullptr, any);
        EXPECT_NE(global("_start"), nullptr);
    }
}

TEST_F(coff_test, NoPuzzledMergesLineRecords) {
    coff_builder b = coff_sample_program(true);
    // Two entries at one address, then a line going backwards.
    b.sections[0].lines = {{8, 0}, {0x1010, 2}, {0x1010, 4}, {0x1018, 3}, {0x1020, 6}};
    ASSERT_EQ(load_coff(b, [](load_job& j) { j.coff.options.puzzled = false; }), "");
    EXPECT_EQ(lines(), (std::vector<std::string>{"1008:10", "1010:13", "1020:15"}));
    SetUp();
    ASSERT_EQ(load_coff(b), "");
    // With the default setting all five records stay, in the order of the file.
    EXPECT_EQ(lines(), (std::vector<std::string>{"1008:10", "1010:11", "1010:13", "1018:12", "1020:15"}));
}

TEST_F(coff_test, ReadsInTimeSlices) {
    // A slice of 0 ms ends every step at its first check: the load still
    // builds the same program over many calls.
    coff_builder b = coff_sample_program(true);
    // The extra symbols make the symbol pass long enough to be interrupted many times.
    for (int n = 0; n < 200; ++n) b.symbol("_g" + std::to_string(n), 0x2000 + uint32_t(n), 2, t_int, c_ext);
    ASSERT_EQ(load_coff(b), "");
    const std::string whole = digest();
    SetUp();
    int calls = 0;
    // The steps of a load are written out here because the test has to count the load_read() calls
    // itself. The format is bound after the file is open, and the clock and the slice are set
    // last, before the first read.
    symdb_new_program(*st);
    const std::string path = dir / "sliced.coff";
    write_bytes(path, b.build());
    const load_format* f = load_formats()[lf_coff];
    f->load_prepare(job);
    job.file_name = path;
    load_open_read(job);
    load_bind_format(job, f);
    // A clock that moves on by a millisecond whenever it is read.
    static uint32_t now = 0;
    job.frame.clock_ms = [] { return ++now; };
    job.time_slice_ms = 0;
    // A true result means that there is more to read, so the loop runs until the reader reports
    // that it is finished.
    while (f->load_read(job)) {
        ++calls;
        // Ends the test if a step makes no progress, since the loop would otherwise run forever.
        ASSERT_LT(calls, 100000);
    }
    load_finish_and_close(job);
    // Shows that the load was really interrupted. Without this check a reader that ignored the
    // slice would pass as well.
    EXPECT_GT(calls, 5);
    EXPECT_EQ(digest(), whole);
}

// Two files with the same struct: PACK makes their variables share one
// type record.
TEST_F(coff_test, PackMergesTheTypesOfFiles) {
    auto file = [] {
        coff_builder b;
        coff_builder::section data;
        data.name = ".data";
        data.paddr = 0x2000;
        data.data = std::vector<uint8_t>(16, 0);
        data.flags = 0x40;
        b.add_section(data);
        for (int n = 0; n < 2; ++n) {
            // Symbol indexes count auxiliary entries too. Each pass adds ten entries, so the
            // second file starts at 10 and its tag is entry 12, which is base + 2.
            const uint32_t base = uint32_t(b.entries.size());
            b.symbol(".file", 0, -2, 0, c_file, b.aux_file(n ? "b.c" : "a.c"));
            b.symbol("point.1", 0, -2, t_struct, c_strtag, b.aux_tag(0, 8));   // base + 2
            b.symbol("_x", 0, -2, t_int, c_mos);
            b.symbol("_y", 4, -2, t_int, c_mos);
            b.symbol(".eos", 8, -2, 0, c_eos, b.aux_tag(base + 2, 8));
            b.symbol(n ? "_q" : "_p", 0x2000 + 8 * uint32_t(n), 1, t_struct, c_ext, b.aux_tag(base + 2, 8));
        }
        return b;
    };
    for (bool pack : {false, true}) {
        SCOPED_TRACE(pack ? "PACK" : "no PACK");
        SetUp();
        ASSERT_EQ(load_coff(file(), [&](load_job& j) { j.coff.options.pack = pack; }), "");
        const symdb_symbol* p = global("_p");
        const symdb_symbol* q = global("_q");
        ASSERT_NE(p, nullptr);
        ASSERT_NE(q, nullptr);
        // Compares the record addresses: with PACK both variables must point to the very same
        // type, and without it to two separate ones.
        EXPECT_EQ(p->type == q->type, pack);
        EXPECT_EQ(std::string(q->type->name, q->type->name_length), "struct point");
        // Counting the records shows that PACK also takes the duplicate out of the type list.
        // Redirecting _q alone would leave two.
        int points = 0;
        for (const symdb_type* t = program()->types.head; t; t = t->link.next)
            points += std::string(t->name, t->name_length) == "struct point";
        EXPECT_EQ(points, pack ? 1 : 2);
    }
}

TEST_F(coff_test, LanguageRecordsFollowTheOptions) {
    struct row {
        const char* what;
        std::function<void(coff_options&)> set;
        std::vector<std::string> names;
    };
    const std::vector<row> rows = {
        {"C", [](coff_options&) {}, {"COFF-ASM", "COFF-C"}},
        {"MCS2", [](coff_options& o) { o.mcs2 = true; }, {"COFF-ASM", "COFF-M2"}},
        {"GNUCPP", [](coff_options& o) { o.gnucpp = true; }, {"COFF-ASM", "COFF-C", "COFF-C++"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        ASSERT_EQ(load_coff(coff_sample_program(true), [&](load_job& j) { r.set(j.coff.options); }), "");
        std::vector<std::string> names;
        // The file table belongs to the whole state and not to one program, so entries of other
        // programs are passed over.
        for (uint32_t i = 0; i < st->files.count; ++i)
            if (st->files.entries[i].program == program()) names.push_back(st->files.entries[i].name);
        EXPECT_EQ(names, r.names);
    }
}

// MRIBUGFIX: a tag index out of range in the file's order is taken in
// little-endian order.
TEST_F(coff_test, MriBugfixReadsTagIndexesLittleEndian) {
    for (bool bugfix : {false, true}) {
        SCOPED_TRACE(bugfix ? "MRIBUGFIX" : "plain");
        SetUp();
        coff_builder b = coff_sample_program(true);
        coff_builder::entry aux = b.aux_tag(0, 8);
        // The index bytes are now 02 00 00 00. In the file's big-endian order that is 0x02000000,
        // far beyond the table, and in little-endian order it is 2, the entry of the structure's
        // tag.
        aux[0] = 2;   // 2 in little-endian order: out of range read big-endian
        b.symbol("_q", 0x2004, 2, t_struct, c_ext, aux);
        ASSERT_EQ(load_coff(b, [&](load_job& j) { j.coff.options.mri_bugfix = bugfix; }), "");
        EXPECT_EQ(job.with_warnings, !bugfix);
        const symdb_symbol* q = global("_q");
        // Without the option the symbol is left out with a warning, but the load itself still
        // succeeds.
        if (!bugfix) {
            EXPECT_EQ(q, nullptr);
            continue;
        }
        ASSERT_NE(q, nullptr);
        // The same record as that of _pt, so the index really led to the sample's structure and
        // not to some other type.
        EXPECT_EQ(q->type, global("_pt")->type);
    }
}

// Hostile input: the sample cut at many places and with bytes changed at
// fixed pseudo-random places, in both byte orders; every load ends with a
// load or a message key (the sanitizers watch the rest).
TEST_F(coff_test, CutAndChangedFilesEndWithALoadOrAKey) {
    // A fixed start value gives the same inputs in every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat after very few steps, so they are shifted out
        // before use.
        return seed >> 8;
    };
    int loads = 0;
    for (bool big : {true, false}) {
        const std::vector<uint8_t> whole = coff_sample_program(big).build();
        std::vector<std::vector<uint8_t>> inputs;
        // The first cut is at 0, so an empty file is among the inputs. The step of 13 shares no
        // factor with the 18 bytes of a symbol entry, so the cuts fall at changing places within
        // the entries.
        for (size_t cut = 0; cut < whole.size(); cut += 13) inputs.emplace_back(whole.begin(), whole.begin() + long(cut));
        for (int n = 0; n < 150; ++n) {
            std::vector<uint8_t> changed = whole;
            // The condition draws a new number on every pass, so at least one and at most four
            // bytes change. An extra or missing next() call anywhere would change all the inputs
            // that follow.
            for (int k = 0; k < 1 + int(next() % 4); ++k) changed[next() % changed.size()] = uint8_t(next());
            inputs.push_back(changed);
        }
        for (const std::vector<uint8_t>& in : inputs) {
            SetUp();
            const std::string path = dir / "hostile.coff";
            write_bytes(path, in);
            const std::string key = load(load_formats()[lf_coff], path, [&](load_job& j) {
                // The three low bits of the counter select the options, so eight inputs in a row
                // go through all the combinations. Input 5, for example, has puzzled and the
                // relocation on and pack off.
                j.coff.options.puzzled = (loads & 1) != 0;
                j.coff.options.pack = (loads & 2) != 0;
                if (loads & 4) j.coff.reloc_requests.push_back({".data", 0, ".text"});
            });
            EXPECT_TRUE(key.empty() || key[0] == '#') << key;
            ++loads;
        }
    }
}

// Data.LOAD.COFF in kestrel-headless: the options from the command line,
// and the format found by the file's first byte.
TEST(coff_command, LoadsWithOptionsAndByDetection) {
    scratch_dir dir;
    const std::string file = dir / "sample.coff";
    write_bytes(file, coff_sample_program(true).build());
    // The first load moves .text to 0x4000, so .data starts at 0x4080 and _pt ends at 0x4087. The
    // second names no format and no relocation, and _pt is back at 0x2007. The long word at 0x4000
    // consists of the bytes 1, 2, 3, 4.
    const std::string script =
        "SYStem.Up\n"
        "Data.LOAD.COFF " + file + " /NoPuzzled /RELOC .text AT 0x4000 /RELOC .data AFTER .text\n"
        "PRINT Data.Long(D:0x4000)\n"
        "PRINT ADDRESS.OFFSET(Y.END(_pt))\n"
        "PRINT Y.EXIST(_main)\n"
        "Data.LOAD " + file + " /NOCODE\n"
        "PRINT ADDRESS.OFFSET(Y.END(_pt))\n";
    const std::string out = run_headless_script(dir.path, script);
    std::vector<std::string> got;
    std::istringstream in(out);
    std::string line;
    bool started = false;
    while (std::getline(in, line)) {
        // Output before the first load message is skipped, and from there on every line is kept,
        // so unexpected lines in between still fail the comparison.
        started |= line.rfind("file '", 0) == 0;
        if (started) got.push_back(line);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"file '" + file + "' (COFF) loaded.", "0x1020304", "0x4087", "TRUE",
                                             "loading COFF", "file '" + file + "' (COFF) loaded.", "0x2007"}))
        << out;
}

// DWARF sections inside a COFF file: the code and debug sections of a
// program the cross compiler built, put into COFF files of both byte
// orders with a few COFF symbols of their own.
struct coff_dwarf_test : coff_test {
    // Stays empty when the program was built. Otherwise it holds the reason, which the test
    // reports as it skips.
    std::string error;
    std::vector<uint8_t> text, info, abbrev, line;
    // Has to agree with the -Ttext address in the compiler call below, because the debug
    // information contains the linked addresses while the COFF section and its label use this
    // value.
    uint32_t text_address = 0x10000000;
    void SetUp() override {
        coff_test::SetUp();
        if (!have_cross_tools()) {
            error = "powerpc-linux-gnu-gcc not installed";
            return;
        }
        dir.write("t.c",
                  "int counter;\n"
                  "int add(int a, int b) { int s = a + b; counter += s; return s; }\n"
                  "int main(void) { return add(1, 2); }\n");
        std::string out;
        // Linking completely at a fixed address leaves final addresses in the debug sections, so
        // their bytes can be copied into another file without applying relocations.
        if (run_tool("powerpc-linux-gnu-gcc -nostdlib -static -ffreestanding -O0 -gdwarf-3 "
                     "-fno-merge-debug-strings -Wl,-e,main -Wl,-Ttext=0x10000000 -Wl,--build-id=none -o '" +
                         dir / "t.elf" + "' '" + dir / "t.c" + "'",
                     &out) != 0) {
            error = out;
            return;
        }
        auto dump = [&](const char* section) {
            const std::string to = dir / "s.bin";
            // All sections go through the same s.bin. Removing it first keeps a failed dump from
            // returning the section before it.
            std::remove(to.c_str());
            // The second file name takes objcopy's output. Without it the tool would rewrite
            // t.elf, from which the next sections are still to be read.
            run_tool("powerpc-linux-gnu-objcopy --dump-section " + std::string(section) + "='" + to + "' '" +
                     dir / "t.elf" + "' '" + dir / "t2.elf" + "'");
            return read_bytes(to);
        };
        text = dump(".text");
        info = dump(".debug_info");
        abbrev = dump(".debug_abbrev");
        line = dump(".debug_line");
    }
    // big affects just the COFF structures. The section bytes go in as the compiler for the
    // big-endian target made them, so in the little-endian file the debug data has a different
    // byte order from the headers around it.
    coff_builder file(bool big) {
        coff_builder b;
        b.big = big;
        coff_builder::section t;
        t.name = ".text";
        t.paddr = t.vaddr = text_address;
        t.data = text;
        b.add_section(t);
        for (const auto& [name, bytes] : {std::pair<const char*, std::vector<uint8_t>*>{".debug_info", &info},
                                          {".debug_abbrev", &abbrev},
                                          {".debug_line", &line}}) {
            coff_builder::section d;
            d.name = name;
            d.data = *bytes;
            d.flags = 0x0002;   // not loaded
            if (std::strlen(name) > 8) b.add_string(name);
            b.add_section(d);
        }
        b.symbol(".file", 0, -2, 0, c_file, b.aux_file("t.c"));
        // A label that exists in the COFF symbol table alone, so finding it shows that the COFF
        // symbols were read as well as the DWARF data.
        b.symbol("_coff_only", text_address, 1, 0, c_label);
        return b;
    }
};

TEST_F(coff_dwarf_test, DwarfSectionsGoToTheDwarfReaderInEitherByteOrder) {
    if (!error.empty()) GTEST_SKIP() << error;
    ASSERT_FALSE(info.empty());
    std::string first;
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "big-endian file" : "little-endian file");
        // The base class functions are called by name because the fixture's own SetUp() would
        // compile the program again. The section bytes dumped at the start stay in their members
        // for both rounds.
        coff_test::TearDown();
        coff_test::SetUp();
        ASSERT_EQ(load_coff(file(big)), "");
        EXPECT_EQ(job.format_name, "COFF/DWARF2");
        const symdb_symbol* add = global("add");
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add->kind, symk_function);
        EXPECT_EQ(add->start, text_address);
        ASSERT_NE(global("main"), nullptr);
        ASSERT_NE(global("counter"), nullptr);
        EXPECT_NE(global("_coff_only"), nullptr);
        // The C_FILE entry takes the module the DWARF unit made.
        EXPECT_EQ(module_names(), (std::vector<std::string>{"Global", "t"}));
        EXPECT_FALSE(lines().empty());
        bool complete = false;
        EXPECT_EQ(fake_target::bytes(text_address, uint32_t(text.size()), &complete), text);
        EXPECT_TRUE(complete);
        // The big-endian round stores its digest and the little-endian round is compared with it.
        if (first.empty()) first = digest();
        else EXPECT_EQ(digest(), first);
    }
    // COFF: the DWARF sections are ignored.
    coff_test::TearDown();
    coff_test::SetUp();
    // Neither "add" nor "main" is among the COFF symbols of this file, so "add" must be missing
    // once the DWARF sections are ignored, while the label remains.
    ASSERT_EQ(load_coff(file(true), [](load_job& j) { j.coff.options.coff_only = true; }), "");
    EXPECT_EQ(job.format_name, "COFF");
    EXPECT_EQ(global("add"), nullptr);
    EXPECT_NE(global("_coff_only"), nullptr);
}

}  // namespace
}  // namespace ksx::test
