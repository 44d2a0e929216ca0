// The ELF reader against the cross tools: what it writes equals objcopy's
// sections, the entry point readelf's, the sections readelf -S's and the
// symbols nm's; the load options; relocation; and malformed files.
#include <set>

#include "base/bytes.h"
#include "loaders/loader_fixture.h"

namespace ksx::test {
namespace {

#define NEED_PROGRAMS()                                         \
    const built_programs& progs = built_programs::get();        \
    if (!progs.error.empty()) GTEST_SKIP() << progs.error

// The nm symbols the reader enters: value not 0, sized or one unit.
std::multiset<std::string> expected_symbols(const std::string& elf, bool zero_symbols = false) {
    std::multiset<std::string> out;
    for (const nm_row& r : nm_symbols(elf)) {
        if (r.value == 0 && !zero_symbols) continue;
        out.insert(r.name + " " + hex(r.value) + " " + hex(r.sized ? r.size : 0));
    }
    return out;
}

TEST_F(loader_test, SegmentsSectionsSymbolsAndEntryEqualTheCrossTools) {
    NEED_PROGRAMS();
    for (const char* name : {"g0.elf", "g2.elf", "n2.elf"}) {
        SCOPED_TRACE(name);
        SetUp();
        const std::string elf = progs.path(name);
        // The symbol table's labels (NOMERGE: -g builds' functions and
        // variables would take them over).
        ASSERT_EQ(load_elf(elf, [](load_job& j) { j.elf.options.no_merge = true; }), "");
        // Every allocated section with contents is in memory as objcopy has it.
        int compared = 0;
        for (const elf_section_row& s : readelf_sections(elf)) {
            if (s.flags.find('A') == std::string::npos) continue;
            const symdb_section* rec = loaded_section(s.name);
            ASSERT_NE(rec, nullptr) << s.name;
            EXPECT_EQ(rec->start, s.address) << s.name;
            EXPECT_EQ(rec->end, s.address + s.size - 1) << s.name;
            if (s.type != "PROGBITS" || s.size == 0) continue;
            bool complete = false;
            const auto got = fake_target::bytes(s.address, s.size, &complete);
            EXPECT_TRUE(complete) << s.name;
            EXPECT_EQ(got, objcopy_section(elf, s.name, progs.path("section.bin"))) << s.name;
            ++compared;
        }
        EXPECT_GE(compared, 2);
        ASSERT_EQ(fake_target::registers.size(), 1u);
        EXPECT_EQ(fake_target::registers[0].first, 33);
        EXPECT_EQ(fake_target::registers[0].second, readelf_entry(elf));
        // nm's symbols with a value; sizes 0 are one-point labels (size 0).
        std::multiset<std::string> got;
        for (const std::string& s : loaded_symbols()) got.insert(s);
        EXPECT_EQ(got, expected_symbols(elf));
        EXPECT_EQ(job.format_name, std::string(name) == "n2.elf" ? "ELF" : "ELF/DWARF2");
        TearDown();
    }
}

TEST_F(loader_test, StrippedFileLoadsCodeWithoutSymbols) {
    NEED_PROGRAMS();
    const std::string elf = progs.path("s2.elf");
    ASSERT_EQ(load_elf(elf), "");
    EXPECT_TRUE(loaded_symbols().empty());
    EXPECT_EQ(job.format_name, "ELF");
    bool complete = false;
    const elf_section_row text = readelf_sections(elf)[0];
    EXPECT_EQ(fake_target::bytes(text.address, text.size, &complete),
              objcopy_section(elf, text.name, progs.path("text.bin")));
    EXPECT_TRUE(complete);
}

// The object file's symbols at address 0: its function and variable come
// from the debug information (their labels merge into them), which is only
// named right with the object's debug relocations applied, wherever the
// object was compiled.
TEST_F(loader_test, ZeroSymAddsSymbolsAtZero) {
    NEED_PROGRAMS();
    const std::string elf = progs.path("r.o");
    auto at_zero = [&] {
        std::multiset<std::string> out;
        for (const symdb_symbol* q = st->build.current->globals.head; q; q = static_cast<const symdb_symbol*>(q->next))
            if (q->start == 0) out.insert(std::string(q->name, q->name_length) + " " + hex(q->end - q->start + 1));
        return out;
    };
    ASSERT_EQ(load_elf(elf, [](load_job& j) { j.elf.options.zero_symbols = true; }), "");
    const auto got = at_zero();
    EXPECT_EQ(got.count("square 8"), 1u);
    EXPECT_EQ(got.count("base_value 4"), 1u);
    EXPECT_EQ(got.count("table 10"), 1u);
    SetUp();
    ASSERT_EQ(load_elf(elf), "");
    EXPECT_EQ(at_zero().count("square 8"), 0u);
}

TEST_F(loader_test, NoCodeBuildsSymbolsAndWritesNothing) {
    NEED_PROGRAMS();
    const std::string elf = progs.path("g2.elf");
    ASSERT_EQ(load_elf(elf,
                       [](load_job& j) {
                           j.settings.load_code = false;
                           j.elf.options.no_merge = true;
                       }),
              "");
    EXPECT_EQ(fake_target::writes, 0);
    EXPECT_EQ(loaded_symbols(), expected_symbols(elf));
    // The segments are recorded as load ranges.
    ASSERT_GT(st->build.current->load_ranges.count, 0u);
    // In the program's class, as a loaded segment's range would be.
    EXPECT_EQ(st->build.current->load_ranges.head->space, job.classes.program);
}

TEST_F(loader_test, LogLoadTakesTheLinkedAddressesInsteadOfTheLoadAddresses) {
    NEED_PROGRAMS();
    const std::string elf = progs.path("ll.elf");
    const auto data = objcopy_section(elf, ".data", progs.path("data.bin"));
    ASSERT_FALSE(data.empty());
    const uint32_t rom = 0x1000013a;  // AT> ROM: behind .text and .rodata (readelf -l)
    std::string out;
    run_tool("powerpc-linux-gnu-readelf -l -W '" + elf + "'", &out);
    ASSERT_NE(out.find("0x20000000 0x1000013a"), std::string::npos) << out;
    ASSERT_EQ(load_elf(elf), "");
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(rom, uint32_t(data.size()), &complete), data);
    EXPECT_TRUE(complete);
    EXPECT_EQ(fake_target::memory.count(0x20000000), 0u);
    SetUp();
    ASSERT_EQ(load_elf(elf, [](load_job& j) { j.elf.options.logical_load = true; }), "");
    EXPECT_EQ(fake_target::bytes(0x20000000, uint32_t(data.size()), &complete), data);
    EXPECT_TRUE(complete);
    EXPECT_EQ(fake_target::memory.count(rom), 0u);
}

TEST_F(loader_test, CodeSecLoadsSectionsAtTheirAddresses) {
    NEED_PROGRAMS();
    const std::string elf = progs.path("ll.elf");
    const auto data = objcopy_section(elf, ".data", progs.path("data.bin"));
    ASSERT_EQ(load_elf(elf, [](load_job& j) { j.elf.options.code_sections = true; }), "");
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x20000000, uint32_t(data.size()), &complete), data);
    EXPECT_TRUE(complete);
    EXPECT_EQ(loaded_symbols(), expected_symbols(elf));
}

// The addresses of the program being built: its modules, function
// ranges, symbols other than labels, line records and the stack, frame and
// attribute records, each less `minus`.
std::multiset<std::string> built_addresses(const symdb_program* p, uint32_t minus) {
    std::multiset<std::string> out;
    if (!p) return out;
    auto put = [&](const char* kind, uint32_t start, uint32_t end) {
        if (start == 0xFFFFFFFFu && end == 0) return;
        out.insert(std::string(kind) + " " + hex(start - minus) + "-" + hex(end - minus));
    };
    for (const symdb_header* h = p->modules.head; h; h = h->next) put("module", h->start, h->end);
    for (const symdb_header* h = p->functions.head; h; h = h->next) put("range", h->start, h->end);
    for (const symdb_header* h = p->globals.head; h; h = h->next)
        if (h->kind != symk_label) put("symbol", h->start, h->end);
    for (const symdb_line* l = p->lines.head; l; l = l->next) put("line", l->start, l->end);
    for (const symdb_stack_record* r = p->stacks.head; r; r = r->link.next) put("stack", r->address, r->address);
    for (const symdb_frame_record* r = p->frames.head; r; r = r->link.next) put("frame", r->address, r->address);
    return out;
}

TEST_F(loader_test, LoadOffsetMovesCodeAndSymbols) {
    NEED_PROGRAMS();
    const std::string elf = progs.path("g2.elf");
    // Every record of the program moves with the offset: the records of
    // a load without one, each at the offset.
    ASSERT_EQ(load_elf(elf, [](load_job& j) { j.elf.options.no_merge = true; }), "");
    const std::multiset<std::string> linked = built_addresses(st->build.current, 0);
    auto has = [&](const char* kind) {
        for (const std::string& e : linked)
            if (e.rfind(kind, 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(has("line ") && has("range ") && has("module ") && has("symbol "));
    TearDown();
    SetUp();
    ASSERT_EQ(load_elf(elf,
                       [](load_job& j) {
                           j.address_given = true;
                           j.address.offset = 0x100000;
                           j.elf.options.no_merge = true;
                       }),
              "");
    std::multiset<std::string> want;
    for (const nm_row& r : nm_symbols(elf))
        if (r.value) want.insert(r.name + " " + hex(r.value + 0x100000) + " " + hex(r.sized ? r.size : 0));
    EXPECT_EQ(loaded_symbols(), want);
    const elf_section_row text = readelf_sections(elf)[0];
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(text.address + 0x100000, text.size, &complete),
              objcopy_section(elf, text.name, progs.path("text.bin")));
    EXPECT_TRUE(complete);
    EXPECT_EQ(loaded_section(text.name)->start, text.address + 0x100000);
    const std::multiset<std::string> moved = built_addresses(st->build.current, 0x100000);
    EXPECT_EQ(moved, linked);
}

TEST_F(loader_test, RangeSmallerThanTheFileClipsTheSegments) {
    NEED_PROGRAMS();
    const std::string elf = progs.path("g2.elf");
    ASSERT_EQ(load_elf(elf,
                       [](load_job& j) {
                           j.range_given = true;
                           j.address.offset = 0x10000010;
                           j.limit = 0x1000001F;
                       }),
              "");
    ASSERT_FALSE(fake_target::memory.empty());
    EXPECT_EQ(fake_target::memory.begin()->first, 0x10000010u);
    EXPECT_EQ(fake_target::memory.rbegin()->first, 0x1000001Fu);
    EXPECT_EQ(fake_target::memory.size(), 16u);
}

// One request per allocated section at the address ld gave it: the symbols
// equal the linked file's, .text (no relocation entries) equals ld's bytes,
// and the commons are placed smallest alignment first from COMMON.
TEST_F(loader_test, RelocPlacesSectionsSymbolsAndCommons) {
    NEED_PROGRAMS();
    const std::string obj = progs.path("r.o"), linked = progs.path("r.elf");
    std::map<std::string, uint32_t> at;
    for (const elf_section_row& s : readelf_sections(linked)) at[s.name] = s.address;
    ASSERT_TRUE(at.count(".text") && at.count(".data") && at.count(".sdata"));
    const uint32_t common = 0x30000;
    ASSERT_EQ(load_elf(obj,
                       [&](load_job& j) {
                           j.elf.options.code_sections = true;
                           j.elf.options.no_merge = true;
                           for (const char* s : {".text", ".data", ".sdata"})
                               j.elf.reloc_requests.push_back({s, at[s], ""});
                           j.elf.reloc_requests.push_back({"COMMON", common, ""});
                       }),
              "");
    // Symbols defined in sections equal the linked file's.
    std::set<std::string> want;
    for (const nm_row& r : nm_symbols(linked))
        if (r.type != 'A' && r.name.find("common_") != 0 && r.value && r.sized)
            want.insert(r.name + " " + hex(r.value) + " " + hex(r.size));
    std::set<std::string> got;
    for (const std::string& s : loaded_symbols())
        if (s.find("common_") != 0) got.insert(s);
    EXPECT_EQ(got, want);
    // Commons: byte (1) at the base, word (4) at +4, wide (8) at +8.
    const auto all = loaded_symbols();
    EXPECT_EQ(all.count("common_byte " + hex(common) + " 1"), 1u);
    EXPECT_EQ(all.count("common_word " + hex(common + 4) + " 4"), 1u);
    EXPECT_EQ(all.count("common_wide " + hex(common + 8) + " 8"), 1u);
    // .text holds no relocation entries: the same bytes as ld's.
    bool complete = false;
    const auto text = objcopy_section(linked, ".text", progs.path("rtext.bin"));
    EXPECT_EQ(fake_target::bytes(at[".text"], uint32_t(text.size()), &complete), text);
    EXPECT_TRUE(complete);
}

// The debug sections relocated by their .rela sections equal ld's.
TEST_F(loader_test, RelocRelocatesDebugSectionsAsLdDoes) {
    NEED_PROGRAMS();
    const std::string obj = progs.path("r.o"), linked = progs.path("r.elf");
    std::map<std::string, uint32_t> at;
    for (const elf_section_row& s : readelf_sections(linked)) at[s.name] = s.address;
    std::vector<uint8_t> info, line;
    before_finish = [&](load_job& j) {
        info = j.elf.debug[eds_debug_info].data;
        line = j.elf.debug[eds_debug_line].data;
    };
    ASSERT_EQ(load_elf(obj,
                       [&](load_job& j) {
                           for (const char* s : {".text", ".data", ".sdata"})
                               j.elf.reloc_requests.push_back({s, at[s], ""});
                       }),
              "");
    std::map<uint32_t, std::string> ld_commons;
    for (const nm_row& r : nm_symbols(linked))
        if (r.name.find("common_") == 0) ld_commons[r.value] = r.name;
    std::map<std::string, uint32_t> our_commons = {{"common_byte", 0}, {"common_word", 4}, {"common_wide", 8}};
    int compared = 0;
    for (const auto& [name, bytes] : {std::pair<const char*, std::vector<uint8_t>*>{".debug_info", &info},
                                      std::pair<const char*, std::vector<uint8_t>*>{".debug_line", &line}}) {
        const std::string out = progs.path(std::string("dump") + name);
        ASSERT_EQ(run_tool("powerpc-linux-gnu-objcopy --dump-section " + std::string(name) + "='" + out + "' '" +
                           linked + "' '" + progs.path("scratch.elf") + "'"),
                  0);
        // ld orders the commons its own way (ours: smallest alignment
        // first from COMMON at 0): the words that name them are compared
        // apart.
        std::vector<uint8_t> want = read_bytes(out);
        ASSERT_EQ(bytes->size(), want.size()) << name;
        for (size_t i = 0; i + 4 <= want.size(); ++i) {
            const auto it = ld_commons.find(get_u32be(&want[i]));
            if (it == ld_commons.end()) continue;
            EXPECT_EQ(get_u32be(&(*bytes)[i]), our_commons[it->second]) << name << " " << it->second;
            std::fill(want.begin() + long(i), want.begin() + long(i) + 4, 0);
            std::fill(bytes->begin() + long(i), bytes->begin() + long(i) + 4, 0);
        }
        EXPECT_EQ(*bytes, want) << name;
        EXPECT_FALSE(bytes->empty()) << name;
        ++compared;
    }
    EXPECT_EQ(compared, 2);
}

TEST_F(loader_test, RelocationEntriesAreChecked) {
    job.elf.big_endian = true;
    job.elf.symbol_values = {0, 0x1000};
    std::vector<uint8_t> section(8, 0);
    uint8_t e[12];
    // S + A into the word at 4.
    put_u32be(e, 4);
    put_u32be(e + 4, (1u << 8) | 1);
    put_u32be(e + 8, 0x20);
    ASSERT_TRUE(elf_apply_relocations(job, section, e, 12, true));
    EXPECT_EQ(get_u32be(section.data() + 4), 0x1020u);
    // r_offset + 4 beyond the section, a symbol beyond the table, an
    // unknown type.
    put_u32be(e, 5);
    EXPECT_FALSE(elf_apply_relocations(job, section, e, 12, true));
    put_u32be(e, 0);
    put_u32be(e + 4, (9u << 8) | 1);
    EXPECT_FALSE(elf_apply_relocations(job, section, e, 12, true));
    put_u32be(e + 4, (1u << 8) | 26);
    EXPECT_FALSE(elf_apply_relocations(job, section, e, 12, true));
    // REL: the word grows by S.
    put_u32be(e + 4, (1u << 8) | 2);
    ASSERT_TRUE(elf_apply_relocations(job, section, e, 8, false));
    EXPECT_EQ(get_u32be(section.data()), 0x1000u);
}

TEST_F(loader_test, RelocAfterChainsAndCycles) {
    NEED_PROGRAMS();
    const std::string obj = progs.path("r.o");
    // .data after .sdata after .text: placed over two passes.
    ASSERT_EQ(load_elf(obj,
                       [](load_job& j) {
                           j.elf.reloc_requests.push_back({".data", 0, ".sdata"});
                           j.elf.reloc_requests.push_back({".sdata", 0, ".text"});
                           j.elf.reloc_requests.push_back({".text", 0x40000, ""});
                       }),
              "");
    const symdb_section* text = loaded_section(".text");
    const symdb_section* sdata = loaded_section(".sdata");
    const symdb_section* data = loaded_section(".data");
    ASSERT_TRUE(text && sdata && data);
    EXPECT_EQ(text->start, 0x40000u);
    EXPECT_EQ(sdata->start, text->end + 1);
    EXPECT_EQ(data->start, sdata->end + 1);
    // A cycle: both stay where they were linked (0), the load goes on.
    SetUp();
    ASSERT_EQ(load_elf(obj,
                       [](load_job& j) {
                           j.elf.reloc_requests.push_back({".data", 0, ".sdata"});
                           j.elf.reloc_requests.push_back({".sdata", 0, ".data"});
                       }),
              "");
    EXPECT_EQ(loaded_section(".data")->start, 0u);
    EXPECT_EQ(loaded_section(".sdata")->start, 0u);
}

// --- malformed files ------------------------------------------------------------------------

// A minimal big-endian ELF: header, one program header, three section
// headers (null, .text, .shstrtab), four bytes of code.
std::vector<uint8_t> tiny_elf() {
    std::vector<uint8_t> f(0x200, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
    std::memcpy(f.data(), ident, sizeof ident);
    put_u16be(&f[16], 2);
    put_u16be(&f[18], 20);
    put_u32be(&f[20], 1);
    put_u32be(&f[24], 0x1000);          // entry
    put_u32be(&f[28], 52);              // phoff
    put_u32be(&f[32], 0x100);           // shoff
    put_u16be(&f[40], 52);
    put_u16be(&f[42], 32);
    put_u16be(&f[44], 1);
    put_u16be(&f[46], 40);
    put_u16be(&f[48], 3);
    put_u16be(&f[50], 2);
    // PT_LOAD: offset 0xC0, vaddr = paddr = 0x1000, 4 bytes.
    put_u32be(&f[52], 1);
    put_u32be(&f[56], 0xC0);
    put_u32be(&f[60], 0x1000);
    put_u32be(&f[64], 0x1000);
    put_u32be(&f[68], 4);
    put_u32be(&f[72], 4);
    put_u32be(&f[0xC0], 0x60000000);
    // Section names at 0xD0: "\0.text\0.shstrtab\0".
    const char names[] = "\0.text\0.shstrtab";
    std::memcpy(&f[0xD0], names, sizeof names);
    uint8_t* text = &f[0x100 + 40];
    put_u32be(text, 1);
    put_u32be(text + 4, 1);
    put_u32be(text + 8, 6);
    put_u32be(text + 12, 0x1000);
    put_u32be(text + 16, 0xC0);
    put_u32be(text + 20, 4);
    uint8_t* shstr = &f[0x100 + 80];
    put_u32be(shstr, 7);
    put_u32be(shstr + 4, 3);
    put_u32be(shstr + 16, 0xD0);
    put_u32be(shstr + 20, sizeof names);
    return f;
}

TEST_F(loader_test, MalformedFilesGiveWrongItem) {
    scratch_dir dir;
    const std::string path = dir / "bad.elf";
    write_bytes(path, tiny_elf());
    ASSERT_EQ(load_elf(path), "");
    EXPECT_EQ(fake_target::memory.size(), 4u);
    EXPECT_NE(loaded_section(".text"), nullptr);
    struct mutation {
        const char* what;
        size_t at;
        int width;
        uint32_t value;
    };
    const mutation rows[] = {
        {"magic", 1, 1, 'X'},
        {"class 64", 4, 1, 2},
        {"version", 20, 4, 2},
        {"phentsize below 32", 42, 2, 16},
        {"shentsize below 40", 46, 2, 20},
        {"huge phnum", 44, 2, 0xFFFF},
        {"huge shnum", 48, 2, 0xFFFF},
        {"phoff beyond the file", 28, 4, 0x7FFFFFF0},
        {"shoff beyond the file", 32, 4, 0xFFFFFF00},
        {"shstrndx beyond shnum", 50, 2, 9},
        {"segment beyond the file", 52 + 4, 4, 0x1FE},
        {"segment size huge", 52 + 16, 4, 0x7FFFFFFF},
        {"sh_name beyond the names", 0x100 + 40, 4, 0x5000},
        {"names not a string table", 0x100 + 80 + 4, 4, 1},
        {"names beyond the file", 0x100 + 80 + 20, 4, 0x10000},
    };
    for (const mutation& m : rows) {
        SCOPED_TRACE(m.what);
        auto f = tiny_elf();
        if (m.width == 1) f[m.at] = uint8_t(m.value);
        else if (m.width == 2) put_u16be(&f[m.at], uint16_t(m.value));
        else put_u32be(&f[m.at], m.value);
        write_bytes(path, f);
        SetUp();
        EXPECT_EQ(load_elf(path), "#load_wrongitem");
        TearDown();
    }
    // Every truncation ends with a key, never a crash.
    const auto whole = tiny_elf();
    for (size_t n : {size_t(0), size_t(10), size_t(52), size_t(60), size_t(0xC2), size_t(0x110), size_t(0x170)}) {
        SCOPED_TRACE(n);
        write_bytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
        SetUp();
        const std::string key = load_elf(path);
        EXPECT_EQ(key.rfind("#load_", 0), 0u) << key;
        TearDown();
    }
}

// The finish gives the DWARF types without a name generated names and the
// arrays their sizes while a language's basic types are active; without
// them the types stay nameless.
TEST_F(loader_test, DwarfTypesGetGeneratedNamesAtTheFinish) {
    NEED_PROGRAMS();
    for (const bool active : {true, false}) {
        SCOPED_TRACE(active);
        SetUp();
        const void* basic_types[1] = {nullptr};
        st->hll.basic_types = active ? basic_types : nullptr;
        ASSERT_EQ(load_elf(progs.path("g0.elf")), "");
        const symdb_symbol* pairs = nullptr;
        for (const symdb_symbol* s = st->build.current->globals.head; s; s = static_cast<const symdb_symbol*>(s->next))
            if (s->kind == symk_variable && std::string(s->name, s->name_length) == "pairs") pairs = s;
        ASSERT_NE(pairs, nullptr);
        ASSERT_NE(pairs->type, nullptr);
        const std::string name(pairs->type->name, pairs->type->name_length);
        EXPECT_EQ(name, active ? "struct pair [4]" : "");
        EXPECT_EQ(pairs->type->size, active ? 32 : 0);
        EXPECT_EQ(pairs->end - pairs->start + 1, 32u);
        st->hll.basic_types = nullptr;
        TearDown();
    }
}

}  // namespace
}  // namespace ksx::test
