// The EXE reader on images the tests write (pe_builder.h): PE sections,
// contents, import names, COFF symbols, stabs sections and relocation; P3,
// ROM, DOS and NE images; and malformed headers, which end with a key.
// Where llvm-readobj is installed it reads the same PE files as a check of
// the writer and of what the reader took from them.
#include <algorithm>
#include <sstream>

#include "loaders/exe_reader.h"
#include "loaders/loader_fixture.h"
#include "loaders/pe_builder.h"

namespace ksx::test {
namespace {

// Builds EXE images in memory, writes them to a scratch directory and loads them through the EXE
// entry of the format list. The results are then read from three places: the symbol database's
// current program, the fake target's memory and registers, and the job's format name and warning
// flag. Helpers turn sections and labels into lines of text, so that one comparison covers names,
// ranges, flags and order. A test that loads more than once discards the current program before
// the next load, and resets the fake target where old memory or registers would blur the check.
struct exe_test : loader_test {
    scratch_dir dir;

    // A template, so that a lambda can be handed to the load as it is. The result is empty for
    // success, otherwise the error key.
    template <class Options>
    std::string load_exe(const std::vector<uint8_t>& image, Options options, const std::string& name = "input.exe") {
        const std::string path = dir / name;
        write_bytes(path, image);
        return load(load_formats()[lf_exe], path, options);
    }
    std::string load_exe(const std::vector<uint8_t>& image) {
        return load_exe(image, [](load_job&) {});
    }
    // Reads the pointer anew at each call, because tests discard the program and load again.
    const symdb_program* program() const { return st->build.current; }
    // Uses the stored length and does not rely on a terminating zero.
    static std::string name_of(const symdb_header* h) { return std::string(h->name, h->name_length); }
    // One line per section in list order: name, start and end, flags, in hex. The end is the last
    // byte, so eight bytes at 401000 read 401000-401007.
    std::vector<std::string> sections() const {
        std::vector<std::string> out;
        for (const symdb_section* s = program()->sections.head; s; s = static_cast<const symdb_section*>(s->next))
            out.push_back(name_of(s) + " " + hex(s->start) + "-" + hex(s->end) + " " + hex(s->flags));
        return out;
    }
    // Name, start and flags of each global in list order, then the parent's name, or a dash
    // without one.
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            out.push_back(name_of(h) + " " + hex(h->start) + " " + hex(h->flags) + " " +
                          (h->parent ? name_of(h->parent) : std::string("-")));
        return out;
    }
};

// Gives each section its name, offset from the image base, size in memory, contents and
// characteristics. .bss has a size but no contents, and .reloc is discardable; the tests rely on
// both cases.
pe_image sample_pe() {
    pe_image pe;
    pe.sections.push_back({".text", 0x1000, 8, {0x38, 0x60, 0x00, 0x01, 0x4E, 0x80, 0x00, 0x20}, 0x60000020});
    pe.sections.push_back({".data", 0x2000, 4, {1, 2, 3, 4}, 0xC0000040});
    pe.sections.push_back({".bss", 0x3000, 0x100, {}, 0xC0000080});
    pe.sections.push_back({".reloc", 0x4000, 4, {9, 9, 9, 9}, 0x42000040});   // discardable
    return pe;
}

TEST_F(exe_test, pe_sections_contents_and_imports) {
    pe_image pe = sample_pe();
    pe.imports = {"KERNEL32.dll", "msvcrt.dll"};
    pe.codeview.clear();
    EXPECT_EQ(load_exe(pe.build()), "");
    EXPECT_EQ(job.format_name, "EXE");
    // The offsets appear with the image base added, 0x1000 as 401000. .reloc is missing because it
    // is discardable, while the builder's .idata is entered like any other section.
    EXPECT_EQ(sections(), (std::vector<std::string>{".text 401000-401007 25", ".data 402000-402003 23",
                                                     ".bss 403000-4030FF 23", ".idata 405000-405057 23"}));
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x401000, 8, &complete), pe.sections[0].data);
    EXPECT_TRUE(complete);
    EXPECT_EQ(fake_target::bytes(0x402000, 4, &complete), pe.sections[1].data);
    // Nothing for the section without contents, nor for the discardable one.
    EXPECT_EQ(fake_target::memory.count(0x403000), 0u);
    EXPECT_EQ(fake_target::memory.count(0x404000), 0u);
    std::vector<std::string> imports;
    for (const symdb_import_record* r = program()->imports.head; r; r = r->link.next)
        imports.emplace_back(r->text, r->length);
    EXPECT_EQ(imports, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
    const symdb_section* text = loaded_section(".text");
    ASSERT_TRUE(text);
    // The access class follows the kind of section: program for code, data for the rest checked
    // here.
    EXPECT_EQ(text->access_class, job.classes.program);
    EXPECT_EQ(loaded_section(".data")->access_class, job.classes.data);
}

// llvm-readobj reads the same file: its section table and import names are
// what the reader entered.
TEST_F(exe_test, pe_matches_llvm_readobj) {
    if (run_tool("llvm-readobj --version") != 0) GTEST_SKIP() << "llvm-readobj not installed";
    pe_image pe = sample_pe();
    pe.imports = {"KERNEL32.dll"};
    const std::string path = dir / "readobj.exe";
    write_bytes(path, pe.build());
    std::string out;
    ASSERT_EQ(run_tool("llvm-readobj --sections --coff-imports '" + path + "'", &out), 0) << out;
    ASSERT_EQ(load(load_formats()[lf_exe], path, [](load_job&) {}), "");
    // Every section the reader entered is in llvm-readobj's table with the
    // same virtual address and size.
    for (const symdb_section* s = program()->sections.head; s; s = static_cast<const symdb_section*>(s->next)) {
        std::ostringstream want;
        want << "Name: " << name_of(s);
        const size_t at = out.find(want.str());
        ASSERT_NE(at, std::string::npos) << name_of(s) << "\n" << out;
        // Limits the search to the text just behind the name, so that values from far down the
        // table cannot match.
        const std::string block = out.substr(at, 400);
        char size[32], address[32];
        // The stored end is inclusive, hence the + 1: 401007 - 401000 + 1 is 8.
        std::snprintf(size, sizeof size, "VirtualSize: 0x%X", s->end - s->start + 1);
        // The tool prints addresses relative to the image base, the reader stores them with the
        // base added.
        std::snprintf(address, sizeof address, "VirtualAddress: 0x%X", s->start - pe.image_base);
        EXPECT_NE(block.find(size), std::string::npos) << block;
        EXPECT_NE(block.find(address), std::string::npos) << block;
    }
    EXPECT_NE(out.find("Name: KERNEL32.dll"), std::string::npos) << out;
}

TEST_F(exe_test, pe_section_count_limit) {
    // The last count that loads and the first that is refused.
    for (int n : {32, 33}) {
        SCOPED_TRACE(n);
        pe_image pe;
        for (int i = 0; i < n; ++i)
            pe.sections.push_back({".s" + std::to_string(i), uint32_t(0x1000 * (i + 1)), 4, {uint8_t(i), 0, 0, 0},
                                   0x40000040});
        fake_target::reset();
        // The first pass leaves its 32 sections in the program; without this they would still be
        // there for the second load.
        symdb_discard_current_program(*st);
        EXPECT_EQ(load_exe(pe.build()), n == 32 ? "" : "#load_wrongitem");
    }
}

TEST_F(exe_test, pe_coff_symbols) {
    pe_image pe = sample_pe();
    // Each entry gives name, value, section number, storage class and, where present, the number
    // of auxiliary records. The second name exceeds the eight bytes a COFF entry can hold, so it
    // has to come from the string table. The auxiliary record of local must be stepped over, or
    // .file would be read from the wrong place.
    pe.symbols = {{"main", 0x4, 1, 2},
                  {"a_long_external_name", 0x0, 2, 2},
                  {"local", 0x2, 1, 3, 1},
                  {".file", 0, -2, 103, 0},
                  {"undef", 0, 0, 2}};
    EXPECT_EQ(load_exe(pe.build()), "");
    EXPECT_EQ(job.format_name, "EXE/COFF");
    // A value is relative to its section, so main is 401000 + 4. Class 2 gives flags 41 and class
    // 3 gives 42; .file and the symbol in section 0 are left out.
    EXPECT_EQ(labels(), (std::vector<std::string>{"main 401004 41 Global", "a_long_external_name 402000 41 Global",
                                                   "local 401002 42 Global"}));
    const symdb_header* main = program()->globals.head;
    EXPECT_EQ(main->kind, symk_label);
    // The end is inclusive, so an end one below the start marks a label that covers no bytes.
    EXPECT_EQ(main->end, main->start - 1);
    EXPECT_EQ(main->access_class, job.classes.program);
    // The class comes from the section the symbol lies in, here .data.
    EXPECT_EQ(main->next->access_class, job.classes.data);
}

TEST_F(exe_test, pe_coff_symbol_faults) {
    // Each case changes one thing: two auxiliary records, where one is accepted in the test above,
    // then storage class 7, which is refused, and class 6, which loads.
    struct {
        pe_symbol_desc symbol;
        const char* key;
    } cases[] = {
        {{"two_aux", 0, 1, 2, 2}, "#load_wrongitem"},
        {{"odd", 0, 1, 7, 0}, "#load_wrongitem"},
        {{"fine", 0, 1, 6, 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol.name);
        pe_image pe = sample_pe();
        pe.symbols = {c.symbol};
        symdb_discard_current_program(*st);
        EXPECT_EQ(load_exe(pe.build()), c.key);
    }
}

TEST_F(exe_test, stab_sections_go_to_the_stabs_reader) {
    // Same names and contents, different characteristics: with the first value the sections feed
    // the stabs reader and are not entered, with the second they become ordinary sections.
    for (uint32_t characteristics : {0x200u, 0x40100040u}) {
        SCOPED_TRACE(characteristics);
        pe_image pe = sample_pe();
        // N_SO "a.c" at the start of .text, then the closing N_SO; little-endian records.
        const std::vector<uint8_t> stab = {1, 0, 0, 0, 0x64, 0, 0, 0, 0x00, 0x10, 0x40, 0,
                                           0, 0, 0, 0, 0x64, 0, 0, 0, 0x08, 0x10, 0x40, 0};
        pe.sections.push_back({".stab", 0x6000, uint32_t(stab.size()), stab, characteristics});
        // The leading zero byte gives offset 0 an empty name, which the closing record uses;
        // offset 1 is a.c. The closing record's value, 401008, is the end of the eight bytes of
        // .text.
        pe.sections.push_back({".stabstr", 0x7000, 5, {0, 'a', '.', 'c', 0}, characteristics});
        pe.symbols = {{"main", 0x4, 1, 2}};
        symdb_discard_current_program(*st);
        EXPECT_EQ(load_exe(pe.build()), "");
        if (characteristics == 0x200) {
            EXPECT_EQ(job.format_name, "EXE/STABS");
            EXPECT_EQ(loaded_section(".stab"), nullptr);
            // The COFF symbols are read before the stabs.
            EXPECT_EQ(labels(), (std::vector<std::string>{"main 401004 41 Global"}));
            // ... and the stabs make the source's module.
            std::vector<std::string> modules;
            for (const symdb_header* h = program()->modules.head; h; h = h->next) modules.push_back(name_of(h));
            // The module is named after the source file without its extension.
            EXPECT_NE(std::find(modules.begin(), modules.end(), "a"), modules.end());
        } else {
            // The stabs are not read here, but the symbol main still makes it a COFF load.
            EXPECT_EQ(job.format_name, "EXE/COFF");
            EXPECT_NE(loaded_section(".stab"), nullptr);
        }
    }
}

TEST_F(exe_test, reloc_places_sections) {
    pe_image pe = sample_pe();
    EXPECT_EQ(load_exe(pe.build(), [](load_job& j) {
                  // .bss after .data, which is placed after .text, which a
                  // later request puts at an address: three passes.
                  j.exe.reloc_requests.push_back({".bss", 0, ".data"});
                  // Each request names the section it follows, and that section is itself placed
                  // only by the next request, so a single pass in list order could not resolve
                  // them.
                  j.exe.reloc_requests.push_back({".data", 0, ".text"});
                  j.exe.reloc_requests.push_back({".text", 0x10000, ""});
              }),
              "");
    // Sizes carry over: .text takes 8 bytes from 10000, .data 4 from 10008, and .bss its 0x100
    // from 1000C to 1010B.
    EXPECT_EQ(sections(), (std::vector<std::string>{".text 10000-10007 25", ".data 10008-1000B 23",
                                                     ".bss 1000C-1010B 23"}));
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x10000, 8, &complete), pe.sections[0].data);
    EXPECT_EQ(fake_target::bytes(0x10008, 4, &complete), pe.sections[1].data);
    // Keeps the distance from the old section start: 401004 is 4 into .text, so it becomes 10004.
    EXPECT_EQ(exe_translate_address(job, 0x401004), 0x10004u);
    EXPECT_EQ(exe_translate_address(job, 0x402002), 0x1000Au);
    // Zero stays zero, and an address outside the sections, as in the next line, comes back
    // unchanged.
    EXPECT_EQ(exe_translate_address(job, 0), 0u);
    EXPECT_EQ(exe_translate_address(job, 0x500000), 0x500000u);
}

TEST_F(exe_test, p3_images) {
    // Unpacked.
    const std::vector<uint8_t> plain = {1, 2, 3, 4, 5};
    EXPECT_EQ(load_exe(p3_image(0x8000, plain, false)), "");
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x8000, 5, &complete), plain);
    // Packed: two literal bytes, three zero bytes, the pattern 12 34 twice.
    fake_target::reset();
    // Each item starts with a little-endian 16-bit word. With the top bit clear it counts literal
    // bytes: 02 00, then AA BB. With it set, the low bits are a repeat count and the next byte is
    // the pattern length: 03 80 00 gives three zeros, 02 80 02 repeats 12 34 twice. Together that
    // is 2 + 3 + 4 = 9 bytes.
    const std::vector<uint8_t> packed = {2, 0, 0xAA, 0xBB, 0x03, 0x80, 0, 0x02, 0x80, 2, 0x12, 0x34};
    std::vector<uint8_t> zeros;
    symdb_discard_current_program(*st);
    // Puts fills into the same memory as written blocks, so the unpacked bytes can be read back as
    // one range.
    job.services.fill_block = [](load_job&, const address_value& a, uint32_t n, uint8_t b) {
        for (uint32_t i = 0; i < n; ++i) fake_target::memory[a.offset + i] = b;
        return 1;
    };
    EXPECT_EQ(load_exe(p3_image(0x9000, packed, true)), "");
    EXPECT_EQ(fake_target::bytes(0x9000, 9, &complete),
              (std::vector<uint8_t>{0xAA, 0xBB, 0, 0, 0, 0x12, 0x34, 0x12, 0x34}));
    EXPECT_TRUE(complete);
    // A packed item that runs past the image.
    symdb_discard_current_program(*st);
    // The item announces five literal bytes and only one follows.
    EXPECT_EQ(load_exe(p3_image(0x9000, {5, 0, 1}, true)), "#load_wrongitem");
}

TEST_F(exe_test, rom_images) {
    EXPECT_EQ(load_exe(rom_image({{0x100, {1, 2}}, {0x200, {3}}}, 0x104)), "");
    EXPECT_EQ(job.format_name, "EXE/BIN");
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x100, 2, &complete), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(fake_target::bytes(0x200, 1, &complete), (std::vector<uint8_t>{3}));
    // The entry address goes to register 33, the program counter.
    EXPECT_EQ(fake_target::registers, (std::vector<std::pair<int, uint32_t>>{{33, 0x104}}));
    // Only the end record: only the program counter.
    fake_target::reset();
    symdb_discard_current_program(*st);
    EXPECT_EQ(load_exe(rom_image({}, 0x40)), "");
    // Holds only because the target was reset after the first image.
    EXPECT_TRUE(fake_target::memory.empty());
    EXPECT_EQ(fake_target::registers, (std::vector<std::pair<int, uint32_t>>{{33, 0x40}}));
    // A record cut by the end of the file.
    std::vector<uint8_t> cut = rom_image({{0x100, {1, 2, 3, 4}}}, 0);
    // 15 bytes of file header and 12 of record header leave two of the record's four data bytes.
    cut.resize(15 + 12 + 2);
    symdb_discard_current_program(*st);
    EXPECT_EQ(load_exe(cut), "#load_wrongitem");
}

TEST_F(exe_test, dos_images) {
    bytes_out plain;
    // From offset 14 the words are SS 0x30, SP 0x100, the checksum, IP 0x10 and CS 0x20. All four
    // start values differ, so a mix-up shows in the register list.
    plain.text("MZ").u16(0).u16(1).u16(0).u16(2).u16(0).u16(0).u16(0x30).u16(0x100).u16(0).u16(0x10).u16(0x20)
        .u16(0x1C);
    plain.pad_to(512);
    EXPECT_EQ(load_exe(plain.b), "");
    // The list keeps the order of the calls: CS, IP, SS, SP.
    EXPECT_EQ(fake_target::registers,
              (std::vector<std::pair<int, uint32_t>>{{16, 0x20}, {22, 0x10}, {17, 0x30}, {7, 0x100}}));
    // The segmented variant with a version it does not know: a warning,
    // and its segments as sections.
    bytes_out seg;
    seg.text("MZ").pad_to(28);
    seg.u16(0x524E).u16(0x0200).u16(0).u16(0x10).u16(0x20).pad_to(40);
    // Two segments of twelve bytes each follow the count. The second long word is the address,
    // then come a 16-bit length and a type byte: 0 becomes code, 4 becomes data. 0x80 bytes at
    // 10000 therefore end at 1007F.
    seg.u16(2).u32(0x100).u32(0x10000).u16(0x80).u8(0).u8(0).u32(0).u32(0x20000).u16(0x40).u8(4).u8(0);
    seg.pad_to(0x200);
    fake_target::reset();
    symdb_discard_current_program(*st);
    EXPECT_EQ(load_exe(seg.b), "");
    // A warning does not fail the load; it returns no key and sets this flag.
    EXPECT_TRUE(job.with_warnings);
    EXPECT_EQ(sections(), (std::vector<std::string>{"code 10000-1007F 24", "data 20000-2003F 23"}));
}

TEST_F(exe_test, malformed_headers) {
    pe_image pe = sample_pe();
    std::vector<uint8_t> good = pe.build();
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"unknown signature", {'X', 'Y', 0, 0}},
        {"one byte", {'M'}},
        {"new header out of the file", [&] {
             auto b = good;
             // The word at offset 60 locates the new header; 0xFFFF points past the end of this
             // image.
             b[60] = 0xFF;
             b[61] = 0xFF;
             return b;
         }()},
        {"new header neither NE nor PE", [&] {
             auto b = good;
             // The builder puts the new header at 0x80, so this turns its PE into LE.
             b[0x80] = 'L';
             return b;
         }()},
        {"optional header too long", [&] {
             auto b = good;
             // Behind the 4-byte signature, offset 16 of the COFF header holds the optional
             // header's size, set here to 0x0201, or 513 bytes.
             b[0x80 + 4 + 16] = 0x01;
             b[0x80 + 4 + 17] = 0x02;
             return b;
         }()},
        {"section beyond the file", [&] {
             auto b = good;
             // Cuts the file while the headers stay intact, so that section contents lie past its
             // end.
             b.resize(0x300);
             return b;
         }()},
        {"NE without trailer", [&] {
             bytes_out ne;
             ne.text("MZ").pad_to(24).u16(0x40).pad_to(60).u32(0x40).text("NE").pad_to(0x40 + 64);
             // Table offsets in an NE header count from the header itself, so 64 means 0x80 in the
             // file, right behind the header.
             ne.put_u16(0x40 + 34, 64);
             ne.pad_to(0x100);
             return ne.b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        symdb_discard_current_program(*st);
        EXPECT_EQ(load_exe(c.bytes), "#load_wrongitem");
    }
}

TEST_F(exe_test, detection_by_first_bytes) {
    // Mi and MZ share their first byte, so the kind depends on both.
    const uint8_t p3[] = {'P', '3'}, b0[] = {'B', '0'}, mi[] = {'M', 'i'}, mz[] = {'M', 'Z'}, other[] = {'E', 'L'};
    EXPECT_EQ(exe_kind_of(p3, 2), 'P');
    EXPECT_EQ(exe_kind_of(b0, 2), 'B');
    EXPECT_EQ(exe_kind_of(mi, 2), 'M');
    EXPECT_EQ(exe_kind_of(mz, 2), 'Z');
    EXPECT_EQ(exe_kind_of(other, 2), 0);
    // The same bytes with a length of 1: the length is respected, and one byte never decides a
    // kind.
    EXPECT_EQ(exe_kind_of(mz, 1), 0);
}

}  // namespace
}  // namespace ksx::test
