// The ROF loader: the module image at the code base, symbols from ".stb"
// (with its code and data offsets) and from ".map", the ".dbg" records
// (version, source files, functions, blocks, lines merged or one per
// record, variables and type strings) and the options that leave parts
// out. The side files are written by the tests.
#include <fstream>
#include <set>

#include "base/bytes.h"
#include "loaders/loader_fixture.h"
#include "loaders/rof_loader.h"

namespace ksx::test {
namespace {

using bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v, high byte first. Higher bits are cut off by the casts, which lets
// be32 pass its value unmasked: 0x12345678 goes out as 12 34 and then 56 78.
void be16(bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void be32(bytes& b, uint32_t v) {
    be16(b, v >> 16);
    be16(b, v);
}

struct stb_entry {
    uint32_t value;
    uint8_t kind;
    std::string name;
};

// Lays out an 88-byte header, a 14-byte directory, ten bytes per entry and then the
// zero-terminated names. The header points to the directory and the directory to the first entry,
// at 102, so a change to one size has to be carried into these offsets and into names.
bytes stb_file(uint32_t code_offset, uint32_t data_offset, const std::vector<stb_entry>& entries) {
    bytes b(88, 0);
    put_u32be(b.data() + 32, 88);
    put_u32be(b.data() + 68, code_offset);
    put_u32be(b.data() + 72, data_offset);
    bytes dir(14, 0);
    put_u32be(dir.data() + 6, 88 + 14);
    put_u32be(dir.data() + 10, uint32_t(entries.size()));
    b.insert(b.end(), dir.begin(), dir.end());
    uint32_t names = 88 + 14 + uint32_t(entries.size()) * 10;
    bytes text;
    for (const stb_entry& e : entries) {
        be32(b, e.value);
        b.push_back(0);
        b.push_back(e.kind);
        // Taken before the name is appended, so it points to the name's first byte. With three
        // entries the names start at 132, and after "code_sym" and its zero the second one is at
        // 141.
        be32(b, names + uint32_t(text.size()));
        text.insert(text.end(), e.name.begin(), e.name.end());
        text.push_back(0);
    }
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// The ".dbg" writer.
struct dbg_writer {
    bytes out;
    // The magic and its zero bytes make a header of 10 bytes, or 14 with the long magic. Both are
    // even, which the padding in symbol() counts on.
    explicit dbg_writer(bool long_magic = false) {
        be32(out, long_magic ? 0xCAFEBEEF : 0xBEEFCAFE);
        out.insert(out.end(), long_magic ? 10 : 6, 0);
    }
    void head(uint8_t type, uint32_t n) {
        out.push_back(0);
        out.push_back(type);
        be32(out, n);
    }
    void version(uint16_t v) {
        out.push_back(0);
        out.push_back(0);
        be16(out, v);
    }
    void line(uint32_t address, uint32_t line, uint32_t column = 0) {
        head(1, address);
        be32(out, line << 12 | column);
    }
    // Writes name:descriptor as zero-terminated text. The four bytes after it are added on
    // request, because main in the version 2 file carries them and the version 261 function does
    // not.
    void symbol(uint32_t n, const std::string& name, const std::string& descriptor, bool function_value = false) {
        head(2, n);
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(':');
        out.insert(out.end(), descriptor.begin(), descriptor.end());
        out.push_back(0);
        // Pads to an even length so the next record, or the extra value, starts on an even offset.
        // The test on out.size() works because the other records here have even lengths.
        if (out.size() & 1) out.push_back(0);
        if (function_value) be32(out, 0x11223344);
    }
    void block(bool begin, uint32_t n) { head(begin ? 3 : 4, n); }
    void source_end() {
        out.push_back(0);
        out.push_back(5);
    }
};

struct rof_test : loader_test {
    scratch_dir dir;

    void write_text(const std::string& name, const std::string& text) {
        std::ofstream f(dir / name, std::ios::binary);
        f << text;
    }
    // options runs after the default bases are set, so a test can replace them as well as switch
    // off inputs. name picks the file that is opened, a module or a bare debug file.
    template <class Options>
    std::string load_rof(const std::string& name, Options options) {
        return load(load_formats()[lf_rof], dir / name, [&](load_job& j) {
            j.rof.code_base = 0x8000;
            j.rof.data_base = 0x9000;
            options(j.rof);
        });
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
    // Turns the line ranges into text such as "8110-8117:5". The set compares them without regard
    // to list order, and would also merge exact duplicates.
    std::set<std::string> lines() const {
        std::set<std::string> out;
        for (const symdb_line* l = program()->lines.head; l; l = l->next)
            out.insert(hex(l->start) + "-" + hex(l->end) + ":" + std::to_string(l->line));
        return out;
    }
    bool loaded_file(const std::string& name) const {
        for (uint32_t i = 0; i < st->files.count; ++i)
            if (std::string(st->files.entries[i].name) == name) return true;
        return false;
    }
};

// A version 2 file with one function at offsets 0x10 to 0x3F. The numbers after the descriptor
// letters refer to types: 1 is a four-byte type and 2 a one-byte type, as the sizes expected below
// show.
dbg_writer c_program() {
    dbg_writer d;
    d.version(2);
    d.symbol(0, "/src/main.c", "SC");
    d.symbol(0x10, "main", "F1", true);
    d.block(true, 0x10);
    d.symbol(8, "x", "l1");
    d.line(0x10, 5);
    d.line(0x18, 6);
    d.line(0x18, 7);
    d.line(0x20, 7);    // not above the last line: dropped
    d.line(0x24, 9);
    d.block(false, 0x40);
    d.symbol(4, "g", "V1");
    d.symbol(0, "pt", "t20=*1");
    // The numbers after each member are its type, bit offset and bit width: b starts at bit 32 and
    // takes 8, so the struct ends at bit 40 and has 5 bytes.
    d.symbol(0, "S", "T21=sa:1,0,32;b:2,32,8;");
    d.symbol(0, "E", "T22=eRED:0,BLUE:2,;");
    d.symbol(0, "arr", "V23=a,0;3;2");
    d.source_end();
    return d;
}

TEST_F(rof_test, ModuleStbAndDebugFile) {
    write_bytes(dir / "prog.rof", bytes{0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4});
    // The kind selects the base: 0x8000 + 0x100 + 0x10 = 0x8110 for code, 0x9000 + 0x20 + 4 =
    // 0x9024 for data, and the kind 6 value stays as it is.
    write_bytes(dir / "prog.stb", stb_file(0x100, 0x20, {{0x10, 4, "code_sym"}, {4, 1, "data_sym"}, {0x1234, 6, "abs_sym"}}));
    write_bytes(dir / "prog.dbg", c_program().out);
    ASSERT_EQ(load_rof("prog.rof", [](rof_state&) {}), "");
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x8000, 8, &complete), (bytes{0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4}));
    EXPECT_TRUE(complete);
    // The ".stb" offsets move both bases.
    const symdb_symbol* c = global("code_sym");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->start, 0x8110u);
    EXPECT_EQ(c->access_class, job.classes.program);
    EXPECT_EQ(global("data_sym")->start, 0x9024u);
    EXPECT_EQ(global("data_sym")->access_class, job.classes.data);
    EXPECT_EQ(global("abs_sym")->start, 0x1234u);
    EXPECT_EQ(global("abs_sym")->access_class, 0u);
    // The debug file, relative to the moved code base.
    const symdb_symbol* f = global("main");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, symk_function);
    EXPECT_EQ(f->start, 0x8110u);
    EXPECT_EQ(f->end, 0x813Fu);
    // A range runs up to the byte before the next kept address, and the last one up to the
    // function's end. The dropped record at 0x20 does not split 8118-8123.
    EXPECT_EQ(lines(), (std::set<std::string>{"8110-8117:5", "8118-8123:7", "8124-813F:9"}));
    const symdb_symbol* x = local("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->flags, 0x24);
    EXPECT_EQ(x->start, 8u);
    EXPECT_EQ(x->end, 11u);
    const symdb_symbol* ret = local("return");
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ret->start, 3u);
    const symdb_symbol* g = global("g");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->start, 0x9024u);
    EXPECT_EQ(g->end, 0x9027u);
    // The module takes its name from /src/main.c without directory and extension, and starts at
    // the moved code base.
    const symdb_header* m = nullptr;
    for (const symdb_header* h = program()->modules.head; h; h = h->next)
        if (name_of(h) == "main") m = h;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->start, 0x8100u);
    EXPECT_EQ(f->parent, program()->modules.head);   // F: "Global"
    // Types.
    const symdb_type* s = nullptr;
    const symdb_type* e = nullptr;
    for (const symdb_type* t = program()->types.head; t; t = t->link.next) {
        const std::string n(t->name, t->name_length);
        if (n == "struct S") s = t;
        if (n == "enum E") e = t;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 2);
    EXPECT_EQ(s->size, 5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->count & 0xFFFF, 2);
    const symdb_symbol* arr = global("arr");
    ASSERT_NE(arr, nullptr);
    ASSERT_EQ(arr->type->code, symt_array);
    EXPECT_EQ(arr->type->size, 4);
    EXPECT_TRUE(loaded_file("ULTRA-C"));
    EXPECT_FALSE(loaded_file("ULTRA-C++"));
}

TEST_F(rof_test, PuzzledKeepsEveryLineRecord) {
    write_bytes(dir / "prog.dbg", c_program().out);
    ASSERT_EQ(load_rof("prog.dbg", [](rof_state& r) {
                  r.load_module = false;
                  r.load_stb = false;
                  r.puzzled = true;
              }),
              "");
    std::set<std::string> got;
    for (const symdb_line* l = program()->lines.head; l; l = l->next)
        got.insert(hex(l->start) + ":" + std::to_string(l->line) + "/" + std::to_string(l->column));
    // Nothing is merged or dropped here: both records at 0x8018 and the one at 0x8020 remain.
    // Without the .stb offsets the base stays 0x8000, and a stored column of 0 comes back as 1.
    EXPECT_EQ(got, (std::set<std::string>{"8010:5/1", "8018:6/1", "8018:7/1", "8020:7/1", "8024:9/1"}));
}

TEST_F(rof_test, MapFileSymbols) {
    write_bytes(dir / "prog.rof", bytes{1, 2});
    write_text("prog.map",
               "Linker map\n"
               " * comment\n"
               " start     C   00000010\n"
               " buffer    D   00000100\n"
               " limit     A   0000ffff\n");
    ASSERT_EQ(load_rof("prog.rof", [](rof_state& r) {
                  r.map = true;
                  r.load_dbg = false;
              }),
              "");
    EXPECT_EQ(global("start")->start, 0x8010u);
    EXPECT_EQ(global("buffer")->start, 0x9100u);
    EXPECT_EQ(global("limit")->start, 0xFFFFu);
    // Resets the fixture for a second load. dir is a member of the test object and is not rebuilt,
    // so prog.rof is still there and the map is all that has to be rewritten.
    TearDown();
    SetUp();
    write_text("prog.map", " start     C   0000ABCD\n");
    EXPECT_EQ(load_rof("prog.rof", [](rof_state& r) {
                  r.map = true;
                  r.load_dbg = false;
              }),
              "#load_wrongitem");
    TearDown();
    SetUp();
    write_text("prog.map", " " + std::string(200, 'n') + " C   00000010\n");
    EXPECT_EQ(load_rof("prog.rof", [](rof_state& r) {
                  r.map = true;
                  r.load_dbg = false;
              }),
              "#load_wrongitem");
}

TEST_F(rof_test, LongMagicAndCppVersion) {
    dbg_writer d(true);
    d.version(261);
    d.symbol(0, "a.cc", "SC");
    d.symbol(0x20, "f", "F11");   // no extra value in version 261
    d.symbol(0, "K", "T30=sm:1,0,32;");
    d.source_end();
    write_bytes(dir / "prog.dbg", d.out);
    ASSERT_EQ(load_rof("prog.dbg", [](rof_state& r) {
                  r.load_module = false;
                  r.load_stb = false;
                  r.cpp = true;
              }),
              "");
    EXPECT_TRUE(loaded_file("ULTRA-C"));
    EXPECT_TRUE(loaded_file("ULTRA-C++"));
    EXPECT_NE(global("f"), nullptr);
    // In this file the tag is stored as plain K, where the version 2 file gives "struct S".
    bool bare = false;
    for (const symdb_type* t = program()->types.head; t; t = t->link.next)
        if (std::string(t->name, t->name_length) == "K") bare = true;
    EXPECT_TRUE(bare);
}

TEST_F(rof_test, DebugFileFaults) {
    struct fault {
        const char* what;
        std::function<void(dbg_writer&)> build;
    };
    const std::vector<fault> faults = {
        {"other version", [](dbg_writer& d) { d.version(3); }},
        {"descriptor that cannot be parsed",
         [](dbg_writer& d) {
             d.version(2);
             d.symbol(0, "v", "V1=a;");
         }},
        {"type number beyond the limit",
         [](dbg_writer& d) {
             d.version(2);
             d.symbol(0, "v", "V2000000");
         }},
    };
    // Matched to faults by index, so the two lists must keep the same order and length.
    const char* keys[] = {"#load_wrongitem", "#load_wrongitem", "#load_typeov"};
    for (size_t i = 0; i < faults.size(); ++i) {
        SCOPED_TRACE(faults[i].what);
        TearDown();
        SetUp();
        dbg_writer d;
        faults[i].build(d);
        write_bytes(dir / "prog.dbg", d.out);
        EXPECT_EQ(load_rof("prog.dbg", [](rof_state& r) {
                      r.load_module = false;
                      r.load_stb = false;
                  }),
                  keys[i]);
    }
    TearDown();
    SetUp();
    write_bytes(dir / "prog.dbg", bytes{0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(load_rof("prog.dbg", [](rof_state& r) {
                  r.load_module = false;
                  r.load_stb = false;
              }),
              "#load_wrongitem");
    // An unknown descriptor letter is a warning.
    TearDown();
    SetUp();
    dbg_writer w;
    w.version(2);
    w.symbol(0, "q", "Q1");
    write_bytes(dir / "prog.dbg", w.out);
    EXPECT_EQ(load_rof("prog.dbg", [](rof_state& r) {
                  r.load_module = false;
                  r.load_stb = false;
              }),
              "");
    EXPECT_TRUE(job.with_warnings);
    // A missing side file is the file layer's error.
    TearDown();
    SetUp();
    write_bytes(dir / "lone.rof", bytes{1});
    // The default options still ask for side files and there are none beside the module. The exact
    // key is left open; the test wants one that begins with '#'.
    const std::string key = load_rof("lone.rof", [](rof_state&) {});
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(key[0], '#');
}

TEST_F(rof_test, StbInTheSymbolSubdirectory) {
    write_bytes(dir / "prog.rof", bytes{7});
    ASSERT_EQ(::mkdir((dir / "STB").c_str(), 0755), 0);
    // Nothing named prog.stb lies beside the module, so the symbol can come from the subdirectory
    // alone. Zero offsets leave the base at 0x8000.
    write_bytes(dir / "STB/prog.stb", stb_file(0, 0, {{0x44, 4, "sub_sym"}}));
    ASSERT_EQ(load_rof("prog.rof", [](rof_state& r) { r.load_dbg = false; }), "");
    EXPECT_EQ(global("sub_sym")->start, 0x8044u);
}

}  // namespace
}  // namespace ksx::test
