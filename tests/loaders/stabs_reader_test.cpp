// The stabs reader, its type-string parser and the DBX (a.out) loader: on
// a.out files the tests write (both byte orders, OMAGIC and ZMAGIC), on
// programs built at test time with powerpc-linux-gnu-gcc -gstabs (their
// records compared with objdump --stabs and nm), and on the same programs
// wrapped into a.out images by tools/aout_from_elf.py.
#include <map>
#include <set>
#include <sstream>

#include "base/bytes.h"
#include "loaders/loader_fixture.h"
#include "loaders/stabs_reader.h"

namespace ksx::test {
namespace {

// Stab types used by the tests.
enum : uint8_t {
    // The first two are linker symbols, not stabs: a type with none of the bits of 0xE0 set is an
    // ordinary a.out symbol, and bit 0 marks it external. From 0x20 up the types are debugging
    // records.
    N_TEXT_EXT = 0x05,
    N_DATA_EXT = 0x07,
    N_GSYM = 0x20,
    N_FUN = 0x24,
    N_STSYM = 0x26,
    N_RSYM = 0x40,
    N_SLINE = 0x44,
    N_SO = 0x64,
    N_LSYM = 0x80,
    N_BINCL = 0x82,
    N_SOL = 0x84,
    N_PSYM = 0xA0,
    N_LBRAC = 0xC0,
    N_EXCL = 0xC2,
    N_RBRAC = 0xE0,
};

// One record before encoding. In the image it takes 12 bytes, with the text replaced by an offset
// into the string table; an empty text becomes offset 0.
struct stab {
    uint8_t type;
    uint16_t desc;
    uint32_t value;
    std::string text;
};

// An a.out image: header, text, data, stab records and their strings.
struct aout_builder {
    // Applies to the header words and the symbol fields alike; text and data are plain bytes and
    // stay the same in both orders.
    bool big_endian = true;
    // 0x107 is OMAGIC. Only 0x10B (ZMAGIC) changes what build() writes, through the text size in
    // the header.
    uint32_t magic = 0x107;
    std::vector<uint8_t> text = std::vector<uint8_t>(64, 0x11);
    std::vector<uint8_t> data = std::vector<uint8_t>(16, 0x22);
    uint32_t bss = 32;
    // Kept different from the load address of 0x1000 that the tests use, so that an entry taken
    // from the header can be told from one derived from the load address.
    uint32_t entry = 0x100;
    std::vector<stab> stabs;
    uint32_t cut = 0;   // bytes dropped from the end

    // Appends one word in the byte order of the image, so build() never has to ask for the order
    // except at the 16-bit desc field.
    void put32(std::vector<uint8_t>& b, uint32_t v) const {
        uint8_t t[4];
        if (big_endian) put_u32be(t, v);
        else put_u32le(t, v);
        b.insert(b.end(), t, t + 4);
    }
    // Strings and symbols are collected first because the header needs the size of the symbol
    // table and each symbol needs the offset of its string. The parts are then joined in the order
    // header, text, data, symbols, strings.
    std::vector<uint8_t> build() const {
        // The string table starts with four bytes where a.out keeps the table's length, so the
        // first text gets offset 4. That leaves offset 0 free to mean "no string". With "/src/"
        // first and "a.c" second, the offsets are 4 and 10, as the first takes five characters and
        // its zero.
        std::vector<uint8_t> strings(4, 0), symbols;
        for (const stab& s : stabs) {
            uint32_t strx = 0;
            if (!s.text.empty()) {
                strx = uint32_t(strings.size());
                strings.insert(strings.end(), s.text.begin(), s.text.end());
                strings.push_back(0);
            }
            // The order of the pushes is the record layout: string offset (4 bytes), type (1),
            // other (1, zero here), desc (2), value (4). A field moved or widened here shifts
            // every record behind it.
            put32(symbols, strx);
            symbols.push_back(s.type);
            symbols.push_back(0);
            uint8_t d[2];
            if (big_endian) put_u16be(d, s.desc);
            else put_u16le(d, s.desc);
            symbols.insert(symbols.end(), d, d + 2);
            put32(symbols, s.value);
        }
        std::vector<uint8_t> out;
        const bool z = magic == 0x10B;
        put32(out, magic);
        // A ZMAGIC text size counts the 32 header bytes as part of the text: 64 bytes of text are
        // announced as 96. The bytes written are the same for both kinds, so a loader has to take
        // the header off again.
        put32(out, uint32_t(text.size()) + (z ? 32 : 0));
        put32(out, uint32_t(data.size()));
        put32(out, bss);
        // This is a size in bytes, not a count: three stabs give 36.
        put32(out, uint32_t(symbols.size()));
        put32(out, entry);
        // The last two header words are the sizes of the text and data relocations; the images
        // have none.
        put32(out, 0);
        put32(out, 0);
        out.insert(out.end(), text.begin(), text.end());
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), symbols.begin(), symbols.end());
        out.insert(out.end(), strings.begin(), strings.end());
        // The minimum keeps the subtraction from wrapping when more is cut than was written. A cut
        // of 100000 therefore gives an empty file.
        out.resize(out.size() - std::min<size_t>(cut, out.size()));
        return out;
    }
};

// A load fills the program database, and the helpers below read it back as names, sets and
// pointers that a test can compare. They follow the current program, so they show the result of
// the last load.
struct stabs_test : loader_test {
    scratch_dir dir;

    // The callable sets the options of the load job. The result is the error key of the load and
    // is empty on success, which is why the tests compare it with "". The same file is overwritten
    // by a later call in the same test.
    template <class Options>
    std::string load_dbx(const aout_builder& b, Options options) {
        const std::string path = dir / "input.aout";
        write_bytes(path, b.build());
        return load(load_formats()[lf_dbx], path, options);
    }
    // Gives a load address and its class but no data address, so the data is placed right behind
    // the text.
    std::string load_dbx(const aout_builder& b) {
        return load_dbx(b, [](load_job& j) {
            j.stabs.dbx.load_address_given = true;
            j.stabs.dbx.load_address = 0x1000;
            j.stabs.dbx.load_class = j.classes.program;
        });
    }

    const symdb_program* program() const { return st->build.current; }
    // Built from the stored length, so it does not rely on a terminating zero.
    static std::string name_of(const symdb_header* h) { return std::string(h->name, h->name_length); }
    // Kind 0 accepts any kind and returns the first match. Give the kind where a label and a
    // function or variable could share the name, since the list order would otherwise decide.
    const symdb_symbol* global(const std::string& name, int kind = 0) const {
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            if (name_of(h) == name && (!kind || h->kind == kind)) return static_cast<const symdb_symbol*>(h);
        return nullptr;
    }
    // Returns the first match in the whole program, whatever its function or block. A name that
    // occurs twice, such as a parameter with a register copy, needs its own walk over the list.
    const symdb_symbol* local(const std::string& name) const {
        for (const symdb_header* h = program()->locals.head; h; h = h->next)
            if (name_of(h) == name) return static_cast<const symdb_symbol*>(h);
        return nullptr;
    }
    // Tagged types are stored with their keyword, so the tag "node" of a struct is found as
    // "struct node", while a typedef is found by its bare name.
    const symdb_type* type_named(const std::string& name) const {
        for (const symdb_type* t = program()->types.head; t; t = t->link.next)
            if (std::string(t->name, t->name_length) == name) return t;
        return nullptr;
    }
    // A vector and not a set, because the tests also check the order of the modules.
    std::vector<std::string> module_names() const {
        std::vector<std::string> out;
        for (const symdb_header* h = program()->modules.head; h; h = h->next) out.push_back(name_of(h));
        return out;
    }
    // "address:line" of the line records.
    std::set<std::string> lines() const {
        // The set removes order and duplicates: two equal line records for one address look like
        // one here.
        std::set<std::string> out;
        for (const symdb_line* l = program()->lines.head; l; l = l->next)
            out.insert(hex(l->start) + ":" + std::to_string(l->line));
        return out;
    }
    // Functions "name start end", variables "name start size".
    std::set<std::string> functions() const {
        // The end is the last address of the function, not the one behind it: a function from
        // 0x1000 whose successor starts at 0x1020 reads "1000 101F".
        std::set<std::string> out;
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            if (h->kind == symk_function) out.insert(name_of(h) + " " + hex(h->start) + " " + hex(h->end));
        return out;
    }
    std::set<std::string> variables() const {
        // The end is inclusive, hence the + 1: a variable from 0x2000 to 0x2003 has 4 bytes.
        std::set<std::string> out;
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            if (h->kind == symk_variable)
                out.insert(name_of(h) + " " + hex(h->start) + " " + std::to_string(h->end - h->start + 1));
        return out;
    }
};

// --- the a.out container --------------------------------------------------------------------

TEST_F(stabs_test, AoutLayoutsInBothByteOrders) {
    struct row {
        bool big;
        uint32_t magic;
    };
    for (const row r : {row{true, 0x107}, row{false, 0x107}, row{true, 0x10B}, row{false, 0x108}}) {
        SCOPED_TRACE(std::to_string(r.big) + " " + hex(r.magic));
        // The test framework sets the fixture up once per test, so a test with several rows renews
        // it by hand. The framework's own TearDown at the end then pairs with the last SetUp made
        // here.
        TearDown();
        SetUp();
        aout_builder b;
        b.big_endian = r.big;
        b.magic = r.magic;
        // Rising values show a shifted load at once. If the 32 header bytes were loaded as text,
        // or 32 bytes of text skipped, the comparison below would fail at the first byte.
        for (size_t i = 0; i < b.text.size(); ++i) b.text[i] = uint8_t(i);
        // Two N_SO records in a row, the first ending in a slash, name the directory and then the
        // source file. They make one module, not two.
        b.stabs = {{N_SO, 0, 0x1000, "/src/"}, {N_SO, 0, 0x1000, "a.c"}, {N_TEXT_EXT, 0, 0x1010, "_entry"}};
        ASSERT_EQ(load_dbx(b), "");
        EXPECT_FALSE(job.with_warnings);
        EXPECT_EQ(job.format_name, "DBX");
        bool complete = false;
        // Text at the load address, data right behind it, bss not written.
        std::vector<uint8_t> want(64);
        for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(i);
        EXPECT_EQ(fake_target::bytes(0x1000, 64, &complete), want);
        EXPECT_TRUE(complete);
        EXPECT_EQ(fake_target::bytes(0x1040, 16, &complete), std::vector<uint8_t>(16, 0x22));
        EXPECT_TRUE(complete);
        // 64 bytes of text and 16 of data. One byte more would mean that bss, header or symbols
        // had been written to the target.
        EXPECT_EQ(fake_target::memory.size(), 80u);
        ASSERT_NE(loaded_section("bss"), nullptr);
        // 0x1000 plus 0x40 bytes of text plus 0x10 of data. The 32 bytes of bss then end at
        // 0x106F, the end being inclusive.
        EXPECT_EQ(loaded_section("bss")->start, 0x1050u);
        EXPECT_EQ(loaded_section("bss")->end, 0x106Fu);
        EXPECT_EQ(loaded_section("text")->access_class, job.classes.program);
        EXPECT_EQ(loaded_section("data")->access_class, job.classes.data);
        ASSERT_EQ(fake_target::registers.size(), 1u);
        // The entry address comes from the header as it stands; the load address of 0x1000 is not
        // added to it.
        EXPECT_EQ(fake_target::registers[0].second, 0x100u);
        ASSERT_NE(global("_entry"), nullptr);
        EXPECT_EQ(global("_entry")->start, 0x1010u);
        // "Global" comes first although no record names it, and the module takes the file name
        // without its extension.
        EXPECT_EQ(module_names(), std::vector<std::string>({"Global", "a"}));
    }
}

TEST_F(stabs_test, DataAddressArgumentAndNoSymbols) {
    aout_builder b;
    b.stabs = {{N_SO, 0, 0, "a.c"}, {N_TEXT_EXT, 0, 0x10, "_f"}};
    // Only the data address is given here. The bss has to follow the data to its new place, 0x8000
    // plus 16 bytes, and not stay behind the text.
    ASSERT_EQ(load_dbx(b, [](load_job& j) {
                  j.stabs.dbx.data_address_given = true;
                  j.stabs.dbx.data_address = 0x8000;
                  j.stabs.dbx.data_class = j.classes.data;
                  j.settings.load_symbols = false;
              }),
              "");
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x8000, 16, &complete), std::vector<uint8_t>(16, 0x22));
    EXPECT_TRUE(complete);
    EXPECT_EQ(loaded_section("bss")->start, 0x8010u);
    // The image does carry the symbol "_f"; it is missing only because load_symbols is off.
    EXPECT_EQ(global("_f"), nullptr);
}

TEST_F(stabs_test, MalformedContainers) {
    struct row {
        const char* what;
        std::function<void(aout_builder&)> change;
        // The error key the load returns. An empty key together with a warning, as for the unknown
        // magic, means that the load went on in spite of the oddity.
        std::string key;
        bool warned;
    };
    // The rows change a default image in one respect. With "symbols cut" the string table holds 8
    // bytes, four in front and "a.c" with its zero, so dropping 10 bytes removes the strings and
    // the last two bytes of the only symbol. That breaks the symbol table itself, not just a name.
    const std::vector<row> rows = {
        {"unknown magic", [](aout_builder& b) { b.magic = 0x4711; b.text.resize(96); }, "", true},
        {"cut header", [](aout_builder& b) { b.cut = 100000; }, "#FILE_ERREOF", true},
        {"symbols cut", [](aout_builder& b) { b.stabs = {{N_SO, 0, 0, "a.c"}}; b.cut = 10; }, "#load_wrongitem", true},
        {"unknown stab type", [](aout_builder& b) { b.stabs = {{N_SO, 0, 0, "a.c"}, {0x36, 0, 0, "zz"}}; },
         "#load_wrongitem", true},
        {"block end without block", [](aout_builder& b) {
             // There is no N_LBRAC at all, so the first N_RBRAC already has nothing to close.
             b.stabs = {{N_SO, 0, 0, "a.c"}, {N_FUN, 0, 0x1000, "f:F1"}, {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
                        {N_RBRAC, 0, 0x1010, ""}, {N_RBRAC, 0, 0x1010, ""}};
         }, "#load_wrongitem", true},
        {"module name too long", [](aout_builder& b) { b.stabs = {{N_SO, 0, 0, std::string(300, 'm') + ".c"}}; },
         "#load_wrongitem", true},
        {"type number too large", [](aout_builder& b) {
             // A plain type number that is too large, against the pair of file and type number in
             // the next row. Both must end with the same key and not with a huge table.
             b.stabs = {{N_SO, 0, 0, "a.c"}, {N_LSYM, 0, 0, "big:t40000=r1;0;255;"}};
         }, "#load_typeov", true},
        {"file number too large", [](aout_builder& b) {
             b.stabs = {{N_SO, 0, 0, "a.c"}, {N_LSYM, 0, 0, "big:t(5000,1)=r1;0;255;"}};
         }, "#load_typeov", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        TearDown();
        SetUp();
        aout_builder b;
        r.change(b);
        EXPECT_EQ(load_dbx(b), r.key);
        EXPECT_EQ(job.with_warnings, r.warned);
        EXPECT_EQ(job.stabs.strings, nullptr);   // the finish closed the string handle
    }
}

// --- the records ----------------------------------------------------------------------------

TEST_F(stabs_test, ModulesFunctionsBlocksParametersAndLines) {
    // The records follow the order in which gcc writes them: parameters and lines first, then the
    // variables of a block in front of its N_LBRAC. So x belongs to the block opened at 0x1000 and
    // y to the one opened at 0x1008. The empty N_SO records close a module and give the end of its
    // last function.
    aout_builder b;
    b.stabs = {
        {N_SO, 0, 0x1000, "/work/src/"},
        {N_SO, 0, 0x1000, "prog.c"},
        {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
        {N_FUN, 0, 0x1000, "f:F1"},
        {N_PSYM, 0, 8, "a:p1"},
        {N_RSYM, 0, 31, "a:r1"},
        {N_SLINE, 10, 0x1000, ""},
        {N_SLINE, 11, 0x1008, ""},
        {N_SLINE, 12, 0x1010, ""},
        {N_SLINE, 13, 0x1018, ""},
        {N_LSYM, 0, 12, "x:1"},
        {N_LBRAC, 0, 0x1000, ""},
        {N_LSYM, 0, 16, "y:1"},
        {N_LBRAC, 0, 0x1008, ""},
        {N_RBRAC, 0, 0x1010, ""},
        {N_RBRAC, 0, 0x1020, ""},
        {N_FUN, 0, 0x1020, "g:f1"},
        {N_SLINE, 20, 0x1020, ""},
        {N_SO, 0, 0x1030, ""},
        {N_SO, 0, 0x1030, "other.c"},
        {N_FUN, 0, 0x1030, "h:F1"},
        {N_SO, 0, 0x1038, ""},
    };
    ASSERT_EQ(load_dbx(b), "");
    EXPECT_FALSE(job.with_warnings);
    EXPECT_EQ(module_names(), std::vector<std::string>({"Global", "prog", "other"}));
    const symdb_source_file* src = program()->sources.head;
    ASSERT_NE(src, nullptr);
    // The path joins the directory record and the file record, while the name keeps only the file.
    EXPECT_STREQ(src->path, "/work/src/prog.c");
    EXPECT_EQ(name_of(src), "prog.c");
    // Functions end where the next begins; static 'f' functions too.
    EXPECT_EQ(functions(), (std::set<std::string>{"f 1000 101F", "g 1020 102F", "h 1030 1037"}));
    // The case of the descriptor makes the difference: 'f' (static) gives 0x42 and 'F' (external)
    // gives 0x41.
    EXPECT_EQ(global("g")->flags, 0x42);
    EXPECT_EQ(global("f")->flags, 0x41);
    EXPECT_EQ(lines(), (std::set<std::string>{"1000:10", "1008:11", "1010:12", "1018:13", "1020:20"}));
    // The stack parameter and the register copy of it: complementary live
    // ranges; the return value in r3.
    const symdb_symbol* ret = local("return");
    // No record asks for "return"; the loader adds it to the function. For a symbol held in a
    // register, start is the register number, here 3.
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ret->flags, 0x14);
    EXPECT_EQ(ret->start, 3u);
    std::vector<const symdb_symbol*> as;
    // Walks the list by hand because local() would give only the first of the two. The order
    // matters below: the stack parameter comes first, then its register copy.
    for (const symdb_header* h = program()->locals.head; h; h = h->next)
        if (name_of(h) == "a") as.push_back(static_cast<const symdb_symbol*>(h));
    ASSERT_EQ(as.size(), 2u);
    EXPECT_EQ(as[0]->flags, 0xA4);
    // For a stack symbol start is the offset in the frame, taken from the value of the N_PSYM
    // record.
    EXPECT_EQ(as[0]->start, 8u);
    EXPECT_EQ(as[0]->access_class, 1u);
    EXPECT_EQ(as[1]->flags, 0x14);
    EXPECT_EQ(as[1]->start, 31u);
    const symdb_symbol* body = static_cast<const symdb_symbol*>(as[0]->parent);
    ASSERT_EQ(body->kind, symk_block);
    // The two ranges meet without overlapping. The stack copy holds from 0x1004 to 0x1008, the
    // start of the body; the register copy from 0x1009 to 0x1018, one behind the end of the body.
    // A debugger thus finds one valid "a" at a given address.
    EXPECT_EQ(as[0]->location1, 0x1004u);
    EXPECT_EQ(as[0]->location2, body->start);
    EXPECT_EQ(as[1]->location1, body->start + 1);
    EXPECT_EQ(as[1]->location2, body->end + 1);
    // The body narrowed to the lines after the prologue; x in the body, y
    // in the inner block that gcc writes it in front of.
    EXPECT_EQ(body->start, 0x1008u);
    // The N_LBRAC and N_RBRAC records say 0x1000 to 0x1020. The start moves up to the second line
    // record, at 0x1008, and the end moves down to the byte in front of the last one, at 0x1018.
    EXPECT_EQ(body->end, 0x1017u);
    const symdb_symbol* x = local("x");
    const symdb_symbol* y = local("y");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(x->parent, body);
    EXPECT_EQ(x->flags, 0x24);
    // Offset 12 plus the 4 bytes of an int, with an inclusive end. A wrong type size would show
    // here.
    EXPECT_EQ(x->end, 15u);
    ASSERT_EQ(y->parent->kind, symk_block);
    EXPECT_NE(y->parent, body);
    EXPECT_EQ(y->parent->start, 0x1008u);
    // N_RBRAC carries the address behind the block, 0x1010, so the stored end is one less. The
    // live range of y below keeps 0x1010 itself.
    EXPECT_EQ(y->parent->end, 0x100Fu);
    EXPECT_EQ(y->location1, 0x1008u);
    EXPECT_EQ(y->location2, 0x1010u);
}

TEST_F(stabs_test, DirectoryThenFunctionMakesUnknownModule) {
    aout_builder b;
    // The directory is not followed by a file name, yet the function needs a module to live in.
    // Its type 1 is also defined only after it, so the load must accept a number it has not seen
    // yet.
    b.stabs = {{N_SO, 0, 0x1000, "/d/"}, {N_FUN, 0, 0x1000, "f:F1"}, {N_LSYM, 0, 0, "int:t1=r1;0;255;"}};
    ASSERT_EQ(load_dbx(b), "");
    EXPECT_EQ(module_names(), std::vector<std::string>({"Global", "unknown"}));
    ASSERT_NE(global("f", symk_function), nullptr);
}

TEST_F(stabs_test, GlobalsResolvedAgainstLinkerSymbols) {
    aout_builder b;
    // The linker symbols stand on both sides of the stabs that need them: "_main" comes before
    // main, "_counter" after counter and even after the end of the module. A global can therefore
    // not be placed when its own record is read. The static variable "hidden" carries its address
    // itself.
    b.stabs = {
        {N_SO, 0, 0x1000, "a.c"},
        {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
        {N_GSYM, 0, 0, "counter:G1"},
        {N_GSYM, 0, 0, "ghost:G1"},
        {N_STSYM, 0, 0x2004, "hidden:S1"},
        {N_TEXT_EXT, 0, 0x1010, "_main"},
        {N_FUN, 0, 0, "main:F1"},
        {N_SO, 0, 0x1040, ""},
        {N_DATA_EXT, 0, 0x2000, "_counter"},
        {N_TEXT_EXT, 0, 0x1020, "file.o"},
        {N_TEXT_EXT, 0, 0x1024, "gcc2_compiled."},
    };
    ASSERT_EQ(load_dbx(b), "");
    // The label "_counter" became the variable "counter"; "ghost" was not
    // placed.
    EXPECT_EQ(variables(), (std::set<std::string>{"counter 2000 4", "hidden 2004 4"}));
    // Flags 0x41, as for an external function: the symbol that began as a label must end up as a
    // full external variable.
    EXPECT_EQ(global("counter")->flags, 0x41);
    // The label must be gone, or the address 0x2000 would have two names.
    EXPECT_EQ(global("_counter"), nullptr);
    EXPECT_EQ(global("ghost"), nullptr);
    // A function with value 0 takes its linker symbol's address.
    ASSERT_NE(global("main", symk_function), nullptr);
    EXPECT_EQ(global("main", symk_function)->start, 0x1010u);
    // Object-file names are not symbols.
    EXPECT_EQ(global("file.o"), nullptr);
    EXPECT_EQ(global("gcc2_compiled."), nullptr);
    EXPECT_TRUE(job.stabs.gcc2);   // set by the "gcc2_compiled." label
}

TEST_F(stabs_test, LimitedMakesLabelsOnly) {
    aout_builder b;
    // Contains one record of each sort that a limited load treats differently: type, static
    // variable, function, parameter, line and block.
    b.stabs = {
        {N_SO, 0, 0x1000, "a.c"},
        {N_LSYM, 0, 0, "i32:t1=r1;-2147483648;2147483647;"},
        {N_STSYM, 0, 0x2004, "hidden:S1"},
        {N_FUN, 0, 0x1000, "f:F1"},
        {N_PSYM, 0, 8, "a:p1"},
        {N_SLINE, 3, 0x1000, ""},
        {N_LBRAC, 0, 0x1000, ""},
        {N_RBRAC, 0, 0x1010, ""},
        {N_SO, 0, 0x1020, ""},
    };
    ASSERT_EQ(load_dbx(b, [](load_job& j) {
                  j.stabs.options.limited = true;
                  j.stabs.dbx.load_address_given = true;
                  j.stabs.dbx.load_address = 0x1000;
              }),
              "");
    // Without types the variable has no size, so only its address is kept, as a label. Functions
    // and line records stay.
    EXPECT_EQ(global("hidden")->kind, symk_label);
    ASSERT_NE(global("f", symk_function), nullptr);
    EXPECT_EQ(local("a"), nullptr);
    EXPECT_EQ(type_named("i32"), nullptr);
    EXPECT_EQ(lines(), (std::set<std::string>{"1000:3"}));
    for (const symdb_header* h = program()->locals.head; h; h = h->next) EXPECT_NE(h->kind, symk_block);
}

// Under CFRONT the end of the symbols runs the cfront passes: locals lose
// their "_<digits>" and "__<digits>_<digits>_" prefixes (a name that is
// only a prefix, and other names, stay), enumerators their "__<class>"
// tails. Without CFRONT the names stay as written.
TEST_F(stabs_test, CfrontPassesOnLocalsAndEnumerators) {
    aout_builder b;
    // The names cover one case each: "__1how" loses "__1", "_2_7left" loses both numbers, "__12"
    // has nothing behind the prefix, "_x1" has no digit after the underscore, and "__3n__4" loses
    // only its front and keeps the "__4". In the type string "eon__5Shape" the first 'e' is the
    // enum descriptor and not part of the name.
    b.stabs = {
        {N_SO, 0, 0x1000, "cls.cc"},
        {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
        {N_LSYM, 0, 0, "mode:t2=eon__5Shape:1,off:0,;"},
        {N_FUN, 0, 0x1000, "paint__Fi:F1"},
        {N_PSYM, 0, 8, "__1how:p2"},
        {N_LSYM, 0, 12, "_2_7left:1"},
        {N_LSYM, 0, 16, "__12:1"},
        {N_LSYM, 0, 20, "_x1:1"},
        {N_LSYM, 0, 24, "__3n__4:1"},
        {N_SLINE, 3, 0x1000, ""},
        {N_LBRAC, 0, 0x1000, ""},
        {N_RBRAC, 0, 0x1010, ""},
        {N_SO, 0, 0x1020, ""},
    };
    // Leaves out "return", which the loader adds by itself, and the blocks, so that only names
    // written in the records are compared.
    auto names = [&]() {
        std::set<std::string> out;
        for (const symdb_header* h = program()->locals.head; h; h = h->next)
            if (h->kind == symk_variable && name_of(h) != "return") out.insert(name_of(h));
        return out;
    };
    auto enumerators = [&]() {
        std::set<std::string> out;
        // Found as "mode" without "enum" because the string uses 't', a typedef, and not 'T', a
        // tag. A missing type gives an empty set, so the comparison fails cleanly instead of
        // reading through a null pointer.
        const symdb_type* t = type_named("mode");
        if (!t) return out;
        const symdb_enumerator* e = symdb_enumerators_of(t);
        // Only the low 16 bits of count hold the number of enumerators; the unmasked value must
        // not be used as a loop limit.
        for (int i = 0; i < (t->count & 0xFFFF); ++i) out.insert(std::string(e[i].name, e[i].name_length));
        return out;
    };
    const struct {
        bool cfront;
        std::set<std::string> locals, values;
    } cases[] = {
        {false, {"__1how", "_2_7left", "__12", "_x1", "__3n__4"}, {"on__5Shape", "off"}},
        {true, {"how", "left", "__12", "_x1", "n__4"}, {"on", "off"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cfront ? "CFRONT" : "plain");
        TearDown();
        SetUp();
        ASSERT_EQ(load_dbx(b, [&](load_job& j) {
                      j.stabs.dbx.load_address_given = true;
                      j.stabs.dbx.load_address = 0x1000;
                      j.stabs.options.cfront = c.cfront;
                      j.stabs.options.cpp = c.cfront;
                  }),
                  "");
        EXPECT_EQ(names(), c.locals);
        EXPECT_EQ(enumerators(), c.values);
    }
}

// --- types ---------------------------------------------------------------------------------------

struct type_case {
    // One row loads its strings in order as the only types of a module and then looks at a single
    // type. Strings that define the types used by a later one have to come first in the list.
    const char* what;
    std::vector<std::string> strings;   // N_LSYM strings
    std::string name;                   // the type looked at
    // The stored type code as a number. In the rows below 1 is a pointer, 2 and 3 are signed and
    // unsigned integers, 4 an array, 6 a struct, 7 a union, 8 floating point, 9 an enum, 13 void
    // and 19 a boolean.
    int code;
    int32_t size;
    bool packed_enum = false;
};

TEST_F(stabs_test, TypeStrings) {
    // Sizes follow from the ranges. A leading 0 means octal: 037777777777 is 4294967295, so 4
    // bytes. An upper bound of 0 under a positive lower one marks floating point, with the lower
    // bound as the size. A packed enum from 0 to 200 fits one unsigned byte, but with -1 it needs
    // a signed type, and 200 exceeds 127, so 2 bytes. An array "ar1;0;9;1" has 10 elements of 4
    // bytes, so 40. A type defined as itself is void.
    const std::vector<type_case> cases = {
        {"int from its own range", {"i32:t1=r1;-2147483648;2147483647;"}, "i32", 2, 4},
        {"unsigned char", {"u8:t2=r2;0;255;"}, "u8", 3, 1},
        {"long long in octal", {"i64:t7=r7;01000000000000000000000;0777777777777777777777;"}, "i64", 2, 8},
        {"unsigned long long in octal", {"u64:t8=r8;0;01777777777777777777777;"}, "u64", 3, 8},
        {"unsigned int in octal", {"u32:t8=r8;0;037777777777;"}, "u32", 3, 4},
        {"short", {"i16:t3=r3;-32768;32767;"}, "i16", 2, 2},
        {"float from a range", {"f4:t12=r1;4;0;"}, "f4", 8, 4},
        {"double from a range", {"f8:t13=r1;8;0;"}, "f8", 8, 8},
        {"enum with values to 200, packed", {"e:T5=ea:0,b:200,;"}, "enum e", 9, 1, true},
        {"enum with -1 and 200, packed", {"e:T5=ea:-1,b:200,;"}, "enum e", 9, 2, true},
        {"enum, not packed", {"e:T5=ea:0,b:200,;"}, "enum e", 9, 4},
        {"struct", {"int:t1=r1;-2147483648;2147483647;", "p:T6=s8x:1,0,32;y:1,32,32;;"}, "struct p", 6, 8},
        {"union", {"int:t1=r1;-2147483648;2147483647;", "u:T6=u4x:1,0,32;c:1,0,8;;"}, "union u", 7, 4},
        {"typedef of a pointer", {"int:t1=r1;-2147483648;2147483647;", "ip:t9=*1"}, "ip", 1, 4},
        {"array of int", {"int:t1=r1;-2147483648;2147483647;", "arr:t9=ar1;0;9;1"}, "arr", 4, 40},
        {"void defined as itself", {"nothing:t18=18"}, "nothing", 13, 0},
        {"alias of an array of an alias", {"i32:t1=r1;-2147483648;2147483647;", "t:t2=1", "a:t3=ar1;0;3;2"},
         "a", 4, 16},
        {"floating 'R'", {"real:t4=R1;16;0;"}, "real", 8, 8},
        {"boolean by attributes", {"bool:t4=@s8;-16;"}, "bool", 19, 1},
    };
    for (const type_case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        aout_builder b;
        b.stabs.push_back({N_SO, 0, 0x1000, "a.c"});
        for (const std::string& s : c.strings) b.stabs.push_back({N_LSYM, 0, 0, s});
        // packed_enum is set from the row in each pass, as the same enum string gives 1 byte with
        // it and 4 without.
        ASSERT_EQ(load_dbx(b, [&](load_job& j) { j.stabs.options.packed_enum = c.packed_enum; }), "");
        EXPECT_FALSE(job.with_warnings);
        const symdb_type* t = type_named(c.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(int(t->code), c.code);
        EXPECT_EQ(t->size, c.size);
    }
}

TEST_F(stabs_test, ForwardReferencesContinuationsAndMembers) {
    aout_builder b;
    // Type 3 is used by head before it exists, and its own first member defines type 4 as a
    // pointer to it while the struct is still being read. The pieces of the definition end in the
    // middle of the member list, so they must be joined before they are parsed.
    b.stabs = {
        {N_SO, 0, 0x1000, "a.c"},
        // Used before its definition: one record for both.
        {N_GSYM, 0, 0, "head:G3"},
        {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
        {N_LSYM, 0, 0, "unsigned int:t2=r2;0;4294967295;"},
        // The definition split over three records by trailing backslashes.
        {N_LSYM, 0, 0, "node:T3=s12next:4=*3,0,32;\\"},
        {N_LSYM, 0, 0, "val:1,32,32;fl:2,64,3;\\"},
        {N_LSYM, 0, 0, "fl2:2,67,5;;"},
        {N_DATA_EXT, 0, 0x2000, "head"},
    };
    ASSERT_EQ(load_dbx(b), "");
    EXPECT_FALSE(job.with_warnings);
    const symdb_symbol* head = global("head");
    ASSERT_NE(head, nullptr);
    ASSERT_EQ(head->kind, symk_variable);
    const symdb_type* t = head->type;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t->name, t->name_length), "struct node");
    EXPECT_EQ(int(t->code), 6);
    EXPECT_EQ(t->size, 12);
    // The variable was recorded before the size of its type was known, so its end can only be
    // right if it is worked out after the struct is complete.
    EXPECT_EQ(head->end - head->start + 1, 12u);
    ASSERT_EQ(t->count, 4);
    const symdb_member* m = symdb_members_of(t);
    EXPECT_EQ(std::string(m[0].name, m[0].name_length), "next");
    // Compares addresses, not names: a second, empty record for the struct would have the right
    // name and still fail here.
    EXPECT_EQ(static_cast<const symdb_type*>(m[0].type->base), t);   // the pointer leads back to the struct
    EXPECT_EQ(m[1].bit_offset, 32u);
    EXPECT_EQ(m[1].byte, 0);            // a whole int: no bit size
    EXPECT_EQ(m[2].byte, 3);            // bit fields keep their widths
    // The first bit field starts at bit 64 and has 3 bits, so the second starts at bit 67.
    EXPECT_EQ(m[3].bit_offset, 67u);
    EXPECT_EQ(m[3].byte, 5);
}

TEST_F(stabs_test, CrossReferenceResolvedFromAnotherModule) {
    aout_builder b;
    // In a.c type 2 is only a reference to a struct called "thing" ("xs" and the tag). Type
    // numbers start anew in each module: type 1 is a pointer in a.c and an int in b.c. The
    // definition must therefore be found by its tag and not by its number.
    b.stabs = {
        {N_SO, 0, 0x1000, "a.c"},
        {N_GSYM, 0, 0, "p:G1=*2=xsthing:"},
        {N_SO, 0, 0x1010, ""},
        {N_SO, 0, 0x1010, "b.c"},
        {N_LSYM, 0, 0, "int:t1=r1;-2147483648;2147483647;"},
        {N_LSYM, 0, 0, "thing:T2=s8a:1,0,32;b:1,32,32;;"},
        {N_SO, 0, 0x1020, ""},
        {N_DATA_EXT, 0, 0x2000, "p"},
    };
    ASSERT_EQ(load_dbx(b), "");
    const symdb_symbol* p = global("p");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->type, nullptr);
    // The pointer's target must show the size and the members that only b.c knows.
    const symdb_type* target = static_cast<const symdb_type*>(p->type->base);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->size, 8);
    EXPECT_EQ(target->count, 2);
}

TEST_F(stabs_test, IncludeTablesAndWarnings) {
    aout_builder b;
    // N_BINCL opens a table of types for "h.h" with the value 77, and (1,1) is type 1 of the first
    // include file. In b.c the N_EXCL with the same name and value stands for that whole table, so
    // v can use (1,1) without a definition there. The value 99 matches no table, and 'Q' is no
    // known descriptor; both cost a warning but not the load.
    b.stabs = {
        {N_SO, 0, 0x1000, "a.c"},
        {N_BINCL, 0, 77, "h.h"},
        {N_LSYM, 0, 0, "hint:t(1,1)=r(1,1);-2147483648;2147483647;"},
        {N_SO, 0, 0x1010, ""},
        {N_SO, 0, 0x1010, "b.c"},
        {N_EXCL, 0, 77, "h.h"},
        {N_GSYM, 0, 0, "v:G(1,1)"},
        {N_EXCL, 0, 99, "other.h"},
        {N_LSYM, 0, 0, "bad:t5=Q1"},
        {N_SO, 0, 0x1020, ""},
        {N_DATA_EXT, 0, 0x2000, "v"},
    };
    ASSERT_EQ(load_dbx(b), "");
    EXPECT_TRUE(job.with_warnings);   // the missing table and the unknown descriptor
    const symdb_symbol* v = global("v");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->type, nullptr);
    EXPECT_EQ(std::string(v->type->name, v->type->name_length), "hint");
    // The size comes from the range in the table of a.c, which proves that the type itself was
    // shared and not just its name.
    EXPECT_EQ(v->end - v->start + 1, 4u);
}

TEST_F(stabs_test, IncludedSourcesWithAndWithoutInclude) {
    for (const bool include : {false, true}) {
        SCOPED_TRACE(include);
        TearDown();
        SetUp();
        aout_builder b;
        b.stabs = {
            {N_SO, 0, 0x1000, "a.c"},       {N_FUN, 0, 0x1000, "f:F1"},   {N_SLINE, 5, 0x1000, ""},
            {N_SOL, 0, 0x1004, "inc.h"},    {N_SLINE, 7, 0x1004, ""},     {N_SOL, 0, 0x1008, "a.c"},
            {N_SLINE, 6, 0x1008, ""},       {N_SO, 0, 0x1010, ""},
        };
        ASSERT_EQ(load_dbx(b, [&](load_job& j) {
                      j.settings.include = include;
                      // In these a.out images the value of a line record is an absolute address,
                      // so it can be compared with the result directly.
                      j.stabs.dbx.load_address_given = true;
                      j.stabs.dbx.load_address = 0x1000;
                  }),
                  "");
        if (include) {
            EXPECT_EQ(lines(), (std::set<std::string>{"1000:5", "1004:7", "1008:6"}));
        } else {
            EXPECT_EQ(lines(), (std::set<std::string>{"1000:5", "1008:6"}));
        }
    }
}

// --- programs of the cross compiler --------------------------------------------------------

struct stabs_objdump_row {
    std::string type;
    uint32_t desc = 0, value = 0;
    std::string text;
};

// objdump --stabs, the record rows.
std::vector<stabs_objdump_row> objdump_stabs(const std::string& file) {
    std::string out;
    run_tool("powerpc-linux-gnu-objdump --stabs '" + file + "'", &out);
    std::vector<stabs_objdump_row> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Splits the row at blanks. Rows with fewer than six fields, such as the file name and
        // blank lines, are passed over.
        std::istringstream f(line);
        std::string num, type, other, desc, value, strx;
        if (!(f >> num >> type >> other >> desc >> value >> strx)) continue;
        // The heading has enough words to get this far but does not begin with a digit. A row
        // numbered -1 is left out for the same reason.
        if (num.empty() || !std::isdigit(static_cast<unsigned char>(num[0]))) continue;
        stabs_objdump_row r;
        r.type = type;
        r.desc = uint32_t(std::stoul(desc));
        // objdump prints the value in hexadecimal without a prefix and desc in decimal, hence the
        // different bases.
        r.value = uint32_t(std::stoul(value, nullptr, 16));
        // Takes the rest of the line whole, as a stab string may contain blanks, as in "unsigned
        // int:t2". A row of blanks only becomes an empty text, which stab_facts() relies on to
        // recognise the end record of a function.
        std::getline(f, r.text);
        const size_t b = r.text.find_first_not_of(' ');
        r.text = b == std::string::npos ? std::string() : r.text.substr(b);
        rows.push_back(r);
    }
    return rows;
}

// Holds the compiled programs for the whole test run. The directory belongs to the static object,
// so the files stay in place between the tests.
struct stabs_programs {
    scratch_dir dir;
    std::string error;
    std::string path(const std::string& n) const { return dir / n; }
    static stabs_programs& get() {
        static stabs_programs p;
        static bool done = false;
        if (!done) {
            // Set before the build, so a failed build is not tried again for the next test; its
            // message stays in error.
            done = true;
            p.build();
        }
        return p;
    }

private:
    void build() {
        if (!have_cross_tools()) {
            error = "powerpc-linux-gnu-gcc not installed";
            return;
        }
        // A fixed text address and no build id keep the layout of the programs predictable.
        const std::string gcc = "powerpc-linux-gnu-gcc -nostdlib -static -ffreestanding -fno-builtin "
                                "-Wl,-Ttext=0x10000000 -Wl,--build-id=none ";
        const std::string src = program_source("stabs_facts.c");
        const std::string cxx = program_source("stabs_classes.cpp");
        const std::string tool = std::string(KESTREL_SOURCE_TREE) + "/tools/aout_from_elf.py";
        // The order counts: the a.out images are made from the ELF files of the steps before them.
        // The second image also switches to little-endian, ZMAGIC and linker symbols with a
        // leading underscore, so that the two images together cover both variants.
        const std::vector<std::string> steps = {
            gcc + "-O0 -gstabs -o '" + path("s0.elf") + "' '" + src + "'",
            gcc + "-O2 -gstabs -o '" + path("s2.elf") + "' '" + src + "'",
            "powerpc-linux-gnu-g++ -nostdlib -static -ffreestanding -fno-exceptions -fno-rtti -O0 -gstabs+ "
            "-Wl,-Ttext=0x10000000 -Wl,--build-id=none -o '" + path("c0.elf") + "' '" + cxx + "'",
            "python3 '" + tool + "' '" + path("s0.elf") + "' '" + path("s0.aout") + "'",
            "python3 '" + tool + "' '" + path("s2.elf") + "' '" + path("s2le.aout") + "' --little --zmagic --underscore",
        };
        for (const std::string& s : steps) {
            std::string out;
            if (run_tool(s, &out) != 0) {
                // Stops at the first failing step, with its command and output. The tests then
                // show up as skipped and not as failed.
                error = s + ": " + out;
                return;
            }
        }
    }
};

struct stabs_program_test : stabs_test {
    // The base SetUp runs first, so the fixture is complete even when the test is skipped and
    // TearDown follows.
    void SetUp() override {
        stabs_test::SetUp();
        if (!stabs_programs::get().error.empty()) GTEST_SKIP() << stabs_programs::get().error;
    }
    std::string prog(const std::string& n) { return stabs_programs::get().path(n); }

    // The facts of objdump --stabs: functions by name and start, lines as
    // "address:line" (function-relative in ELF), global variables' names.
    struct facts {
        std::set<std::string> function_starts, lines, globals;
    };
    // Works out from objdump's rows what the loader should have stored, without using the loader.
    // Line records are relative to the function in front of them, so the rows must be read in file
    // order.
    static facts stab_facts(const std::string& file) {
        facts f;
        uint32_t function = 0;
        std::string previous;   // the last line record's address
        for (const stabs_objdump_row& r : objdump_stabs(file)) {
            // A FUN record without text marks the end of a function and holds its length, not an
            // address. Taking it as a start would spoil the addresses of the lines that follow.
            if (r.type == "FUN" && !r.text.empty()) {
                function = r.value;
                f.function_starts.insert(r.text.substr(0, r.text.find(':')) + " " + hex(r.value));
            } else if (r.type == "SLINE") {
                // A second line at the same address replaces the first.
                const std::string at = hex(function + r.value);
                // Only a record directly behind another at the same address replaces it. The colon
                // in the compared prefix matters: without it the address 1000 would also match an
                // entry such as "10004:7".
                if (at == previous)
                    for (auto it = f.lines.begin(); it != f.lines.end();)
                        it = it->rfind(at + ":", 0) == 0 ? f.lines.erase(it) : std::next(it);
                f.lines.insert(at + ":" + std::to_string(r.desc));
                previous = at;
            } else if (r.type == "GSYM") {
                f.globals.insert(r.text.substr(0, r.text.find(':')));
            }
        }
        return f;
    }
    // Gives no ends, unlike functions(), because the facts from objdump hold only the starts.
    std::set<std::string> function_starts() const {
        std::set<std::string> out;
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            if (h->kind == symk_function) out.insert(name_of(h) + " " + hex(h->start));
        return out;
    }
};

TEST_F(stabs_program_test, ElfStabsMatchObjdumpAndNm) {
    for (const char* name : {"s0.elf", "s2.elf"}) {
        SCOPED_TRACE(name);
        TearDown();
        SetUp();
        const std::string elf = prog(name);
        ASSERT_EQ(load_elf(elf), "");
        EXPECT_EQ(job.format_name, "ELF/STABS");
        EXPECT_FALSE(job.with_warnings);
        const facts f = stab_facts(elf);
        EXPECT_EQ(function_starts(), f.function_starts);
        EXPECT_EQ(lines(), f.lines);
        // Every GSYM is a variable at nm's address with nm's size.
        std::map<std::string, nm_row> nm;
        // Keyed by name, so of several symbols with the same name the last one counts.
        for (const nm_row& r : nm_symbols(elf)) nm[r.name] = r;
        for (const std::string& g : f.globals) {
            SCOPED_TRACE(g);
            const symdb_symbol* v = global(g, symk_variable);
            ASSERT_NE(v, nullptr);
            ASSERT_TRUE(nm.count(g));
            EXPECT_EQ(v->start, nm[g].value);
            // nm does not know a size for each symbol; where it has none, only the address is
            // compared.
            if (nm[g].sized) {
                EXPECT_EQ(v->end - v->start + 1, nm[g].size);
            }
        }
        // Types as the source declares them.
        const symdb_type* point = type_named("struct point");
        ASSERT_NE(point, nullptr);
        ASSERT_EQ(point->count, 2);
        EXPECT_EQ(std::string(symdb_members_of(point)[1].name, 1), "y");
        EXPECT_EQ(symdb_members_of(point)[1].bit_offset, 32u);
        const symdb_type* colour = type_named("enum colour");
        ASSERT_NE(colour, nullptr);
        // Masked because the upper bits of count are not part of the number of enumerators.
        ASSERT_EQ(colour->count & 0xFFFF, 3);
        EXPECT_EQ(symdb_enumerators_of(colour)[2].value, -1);
        const symdb_type* flags = type_named("struct flags");
        ASSERT_NE(flags, nullptr);
        EXPECT_EQ(symdb_members_of(flags)[0].byte, 3);
        EXPECT_EQ(symdb_members_of(flags)[1].byte, 5);
        // The first field takes bits 0 to 2, so the second starts at bit 3 and takes 5 bits.
        EXPECT_EQ(symdb_members_of(flags)[1].bit_offset, 3u);
        const symdb_symbol* tbl = global("table", symk_variable);
        ASSERT_NE(tbl, nullptr);
        EXPECT_EQ(tbl->type->code, symt_array);
        // scale() returns a double: "return" lives in f1 (register 33) with
        // an FPU, r3 without.
        const symdb_symbol* scale = global("scale", symk_function);
        ASSERT_NE(scale, nullptr);
        EXPECT_GT(scale->end, scale->start);
    }
}

TEST_F(stabs_program_test, DbxImagesLoadLikeTheirElf) {
    struct row {
        const char* elf;
        const char* aout;
    };
    for (const row r : {row{"s0.elf", "s0.aout"}, row{"s2.elf", "s2le.aout"}}) {
        SCOPED_TRACE(r.aout);
        TearDown();
        SetUp();
        ASSERT_EQ(load_elf(prog(r.elf)), "");
        // Taken as copies, because the second load replaces both the program and the target memory
        // that these are read from.
        const std::set<std::string> f = function_starts(), l = lines(), v = variables();
        const std::map<uint32_t, uint8_t> memory = fake_target::memory;
        TearDown();
        SetUp();
        // The text segment of the ELF starts below 0x10000000 (its headers).
        uint32_t text = 0;
        std::string out;
        run_tool("powerpc-linux-gnu-readelf -l -W '" + prog(r.elf) + "'", &out);
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line))
            if (line.find("LOAD") != std::string::npos) {
                // The third word of the first LOAD row is the virtual address of the segment. The
                // search stops there, since the later segments are not the text.
                std::istringstream w(line);
                std::string k, off, va;
                w >> k >> off >> va;
                text = uint32_t(std::stoul(va, nullptr, 16));
                break;
            }
        const std::string path = prog(r.aout);
        ASSERT_EQ(load(load_formats()[lf_dbx], path,
                       [&](load_job& j) {
                           j.stabs.dbx.load_address_given = true;
                           // The image begins with the whole text segment, ELF headers included.
                           // Loading it at 0x10000000 would shift the code by the size of what
                           // stands in front of it.
                           j.stabs.dbx.load_address = text;
                           j.stabs.dbx.load_class = j.classes.program;
                       }),
                  "");
        EXPECT_EQ(job.format_name, "DBX");
        EXPECT_EQ(function_starts(), f);
        EXPECT_EQ(lines(), l);
        // Variables, also where the a.out's linker symbols carry a '_'.
        EXPECT_EQ(variables(), v);
        // Every byte the ELF load wrote, the a.out load wrote alike.
        for (const auto& [a, b] : memory) {
            // The check runs in one direction only: bytes that the a.out load wrote in addition
            // are not noticed. The iterator is tested before it is used, and the assertion ends
            // the test at the first difference instead of printing one for each byte.
            auto it = fake_target::memory.find(a);
            ASSERT_NE(it, fake_target::memory.end()) << hex(a);
            ASSERT_EQ(it->second, b) << hex(a);
        }
    }
}

TEST_F(stabs_program_test, CxxClassesFromGxx) {
    // For an ELF file the C++ option is set in the ELF options; the DBX tests set it in the stabs
    // options.
    ASSERT_EQ(load_elf(prog("c0.elf"), [](load_job& j) { j.elf.options.cpp = true; }), "");
    EXPECT_EQ(job.format_name, "ELF/STABS");
    EXPECT_FALSE(job.with_warnings);
    const symdb_type* derived = type_named("Derived");
    ASSERT_NE(derived, nullptr);
    // Stops here if the type has no class header, because the next line reads one from it.
    ASSERT_TRUE(derived->flags & symtf_class_header);
    const symdb_class_header* ch = symdb_class_header_of(derived);
    EXPECT_EQ(ch->base_count, 1);
    // The base class is stored as the first member, in front of the data members.
    EXPECT_EQ(std::string(symdb_members_of(derived)[0].name, symdb_members_of(derived)[0].name_length), "Base");
    std::set<std::string> methods;
    // The extras hold the member functions by their source names, so an operator appears as
    // "operator+".
    for (int i = 0; i < ch->extra_count; ++i) methods.insert(std::string(ch->extras[i].name, ch->extras[i].name_length));
    EXPECT_TRUE(methods.count("get")) << ::testing::PrintToString(methods);
    EXPECT_TRUE(methods.count("operator+")) << ::testing::PrintToString(methods);
    // Member functions are functions of the program.
    bool found = false;
    // Searches for part of the name, as the test does not fix how the class and the arguments are
    // written around "get".
    for (const symdb_header* h = program()->globals.head; h; h = h->next)
        if (h->kind == symk_function && name_of(h).find("get") != std::string::npos) found = true;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace ksx::test
