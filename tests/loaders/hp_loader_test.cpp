// The HP 64000 loader on file sets the tests write (hp_builder.h): code
// records into memory, the link-symbol file's globals, modules and
// sections, the local-symbol files' statics and line ranges, the line-feed
// variant, the options, and malformed files, which end with a message key.
#include <functional>
#include <sstream>

#include "loaders/hp_builder.h"
#include "loaders/hp_loader.h"
#include "loaders/loader_fixture.h"
#include "support/headless_script.h"

namespace ksx::test {
namespace {

// Checks the HP 64000 loader on file sets built in memory. sample() builds one good set of an
// absolute, a link-symbol and a local-symbol file; a test may change it, write() puts it on disk,
// and load_hp() loads it and returns the message key, empty when the load went through. The
// results are then read from the fake target's memory and the symbol database, in part as one
// digest string that lets two loads be compared. A second load in the same test calls SetUp()
// first, so that nothing of the earlier one remains.
struct hp_set {
    hp_file absolute, link, local1;
    bool lf = false;
};

// The sample set: two code records, two globals, two modules (the second
// has no ".A" file), a flagged module entry that is read over, sections,
// and one local-symbol file with statics and line entries 10, 12, 11, 14.
hp_set sample(bool lf, int address_code = 2) {
    hp_set s{hp_file(lf), hp_file(lf), hp_file(lf), lf};
    // The code goes into the info record and tells the reader how wide the symbol addresses are,
    // so the width written here must follow from the same argument: code 2 means 4 bytes, code 1
    // means 2.
    const int size = address_code == 2 ? 4 : 2;
    s.absolute.code(0, {});   // the first record is read over
    s.absolute.code(0x1000, {1, 2, 3, 4});
    s.absolute.code(0x2000, {9, 9});
    s.link.info(uint8_t(address_code));
    std::vector<uint8_t> e;
    // The entry's first byte packs the name length less 1 and the class: "main" with class 1 gives
    // 0x31.
    hp_file::symbol(e, "main", 1, 0x1000, size);
    hp_file::symbol(e, "buf ", 2, 0x2000, size);
    hp_file::symbol(e, "ABS", 0, 0x40, size);
    s.link.record(2, e);
    e.clear();
    // Names are padded to an odd length and counted in pairs: "sub/mod1.s" grows to 11 characters
    // and is written behind the count 5, since 2 * 5 + 1 = 11.
    hp_file::module(e, "sub/mod1.s", "mod1.c", 0x1000, 0x2000, 0x3000, lf);
    hp_file::module(e, "skip.s", "skip.c", 0x1800, 0, 0, lf, lf ? 0x40 : 0x40);
    hp_file::module(e, "mod2.s", "mod2.c", 0x1100, 0x2100, 0x3100, lf);
    s.link.record(3, e);
    e.clear();
    // The module number sits above two bits of kind: module 0 with kind 1 gives 1, module 1 with
    // kind 3 gives 7. The numbers pass over the flagged entry, so mod2 is 1 and not 2.
    hp_file::section(e, 0x1000, 0x10FF, 0, 1, "sub/mod1.s");
    hp_file::section(e, 0x2000, 0x20FF, 0, 2, "sub/mod1.s");
    hp_file::section(e, 0x3000, 0x2FFF, 1, 3, "mod2.s");   // empty: no record
    s.link.record(4, e);
    e.clear();
    hp_file::symbol(e, "#10", 1, 0x0, size);
    hp_file::symbol(e, "local", 2, 0x4, size);
    hp_file::symbol(e, "#12", 1, 0x10, size);
    hp_file::symbol(e, "#11", 1, 0x20, size);
    hp_file::symbol(e, "# 14", 1, 0x30, size);
    hp_file::symbol(e, "#15x", 1, 0x40, size);   // not a line number: a label
    s.local1.record(6, e);
    return s;
}

struct hp_test : loader_test {
    scratch_dir dir;

    // The loader gets just one path and finds the other files by name, prog.L by its ending and
    // mod1.A by the base name of the module path, without "sub/". No mod2.A is written, which the
    // WARN check needs.
    std::string write(const hp_set& s) {
        const std::string path = dir / "prog.X";
        write_bytes(path, s.absolute.bytes);
        write_bytes(dir / "prog.L", s.link.bytes);
        write_bytes(dir / "mod1.A", s.local1.bytes);
        return path;
    }
    template <class Options>
    std::string load_hp(const std::string& path, Options options) {
        return load(load_formats()[lf_hp], path, options);
    }
    std::string load_hp(const hp_set& s) {
        return load_hp(write(s), [](load_job&) {});
    }

    // The helpers below follow this pointer without a test for null, so they may be called only
    // after a load that has made a program.
    const symdb_program* program() const { return st->build.current; }
    static std::string name_of(const symdb_header* h) { return std::string(h->name, h->name_length); }
    // Statics are found here too, as they stand in the same list with their module as parent. Null
    // means that the name is absent.
    const symdb_symbol* global(const std::string& name) const {
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            if (name_of(h) == name) return static_cast<const symdb_symbol*>(h);
        return nullptr;
    }
    std::vector<std::string> module_names() const {
        std::vector<std::string> out;
        for (const symdb_header* h = program()->modules.head; h; h = h->next) out.push_back(name_of(h));
        return out;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const symdb_line* l = program()->lines.head; l; l = l->next)
            out.push_back(hex(l->start) + ":" + std::to_string(l->line));
        return out;
    }
    // Covers names, addresses and classes of the globals, module ranges, lines and memory.
    // Sections, flags, parents and source files are not in it, so two equal digests say nothing
    // about those.
    std::string digest() const {
        std::ostringstream o;
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            o << name_of(h) << " " << hex(h->start) << " " << hex(h->access_class) << "\n";
        for (const symdb_header* h = program()->modules.head; h; h = h->next)
            o << name_of(h) << " " << hex(h->start) << " " << hex(h->end) << "\n";
        for (const std::string& l : lines()) o << l << "\n";
        for (const auto& [a, v] : fake_target::memory) o << hex(a) << "=" << int(v) << " ";
        return o.str();
    }
};

TEST_F(hp_test, SampleSetLoadsCodeSymbolsModulesSectionsAndLines) {
    ASSERT_EQ(load_hp(sample(false)), "");
    EXPECT_FALSE(job.with_warnings);
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x1000, 4, &complete), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(complete);
    EXPECT_EQ(fake_target::bytes(0x2000, 2, &complete), (std::vector<uint8_t>{9, 9}));
    EXPECT_EQ(fake_target::memory.size(), 6u);
    // Globals: access classes by the entry's class; a trailing blank goes.
    const symdb_symbol* main_fn = global("main");
    ASSERT_NE(main_fn, nullptr);
    EXPECT_EQ(main_fn->kind, symk_label);
    EXPECT_EQ(main_fn->flags, 0x41);
    EXPECT_EQ(main_fn->access_class, job.classes.program);
    ASSERT_NE(global("buf"), nullptr);
    EXPECT_EQ(global("buf")->access_class, job.classes.data);
    EXPECT_EQ(global("ABS")->access_class, job.classes.neutral);
    // Modules: base names of their paths; the flagged entry is read over;
    // the range from the "_prog" section; a module without one gets -1..0.
    EXPECT_EQ(module_names(), (std::vector<std::string>{"Global", "mod1", "mod2"}));
    const symdb_header* mod1 = program()->modules.head->next;
    EXPECT_EQ(mod1->start, 0x1000u);
    EXPECT_EQ(mod1->end, 0x10FFu);
    const symdb_header* mod2 = mod1->next;
    EXPECT_EQ(mod2->start, 0xFFFFFFFFu);
    EXPECT_EQ(mod2->end, 0u);
    // Sections named after the module file, with kind and class.
    const symdb_section* prog = loaded_section("mod1_prog");
    const symdb_section* data = loaded_section("mod1_data");
    ASSERT_TRUE(prog && data);
    EXPECT_EQ(prog->kind, 36);
    EXPECT_EQ(data->kind, 35);
    EXPECT_EQ(data->access_class, job.classes.data);
    EXPECT_EQ(loaded_section("mod2_common"), nullptr);
    // Statics relative to the module's bases; the lines 10, 12, 14 (11 is
    // dropped), the source named after the module's second name.
    const symdb_symbol* local = global("local");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->start, 0x2004u);
    EXPECT_EQ(local->flags, 0x42);
    EXPECT_EQ(local->parent, mod1);
    ASSERT_NE(global("#15x"), nullptr);
    EXPECT_EQ(lines(), (std::vector<std::string>{"1000:10", "1010:12", "1030:14"}));
    ASSERT_NE(program()->lines.head->file, nullptr);
    EXPECT_EQ(std::string(program()->lines.head->file->name, program()->lines.head->file->name_length), "mod1.c");
    // A line ends one byte before the next one starts, here 0x1010 - 1.
    EXPECT_EQ(program()->lines.head->end, 0x100Fu);
}

TEST_F(hp_test, LineFeedVariantLoadsLikeThePlainForm) {
    ASSERT_EQ(load_hp(sample(false)), "");
    const std::string plain = digest();
    SetUp();
    ASSERT_EQ(load_hp(sample(true)), "");
    EXPECT_EQ(digest(), plain);
    // A plain header whose first record begins with a line feed switches
    // to the variant too.
    SetUp();
    hp_set s = sample(true);
    // The builder marks the variant with a line feed in byte 17, the last of the 18 header bytes.
    // Here that mark is cleared and a line feed is put in front of the first record instead.
    s.absolute.bytes[17] = 0;
    s.absolute.bytes.insert(s.absolute.bytes.begin() + 18, '\n');
    ASSERT_EQ(load_hp(s), "");
    EXPECT_EQ(digest(), plain);
}

TEST_F(hp_test, TwoByteAddresses) {
    ASSERT_EQ(load_hp(sample(false, 1)), "");
    EXPECT_EQ(global("main")->start, 0x1000u);
    EXPECT_EQ(lines().size(), 3u);
}

TEST_F(hp_test, OptionsChangeWhatIsRead) {
    const std::string path = write(sample(false));
    // NOX: the given file is the link-symbol file; no code.
    ASSERT_EQ(load_hp(dir / "prog.L", [](load_job& j) { j.hp.options.nox = true; }), "");
    EXPECT_TRUE(fake_target::memory.empty());
    EXPECT_NE(global("main"), nullptr);
    EXPECT_EQ(lines().size(), 3u);
    // NOL: code only.
    SetUp();
    ASSERT_EQ(load_hp(path, [](load_job& j) { j.hp.options.nol = true; }), "");
    EXPECT_EQ(fake_target::memory.size(), 6u);
    EXPECT_EQ(global("main"), nullptr);
    // NOA: no statics, no lines.
    SetUp();
    ASSERT_EQ(load_hp(path, [](load_job& j) { j.hp.options.noa = true; }), "");
    EXPECT_NE(global("main"), nullptr);
    EXPECT_EQ(global("local"), nullptr);
    EXPECT_TRUE(lines().empty());
    // MODULES: modules take their second names.
    SetUp();
    ASSERT_EQ(load_hp(path, [](load_job& j) { j.hp.options.modules = true; }), "");
    EXPECT_EQ(module_names(), (std::vector<std::string>{"Global", "mod1.c", "mod2.c"}));
    // WARN: the missing "mod2.A" warns; without it the load is clean.
    SetUp();
    // A missing local file leaves the returned key empty; the warning shows only in the job's flag
    // and the last key.
    ASSERT_EQ(load_hp(path, [](load_job& j) { j.hp.options.warn = true; }), "");
    EXPECT_TRUE(job.with_warnings);
    EXPECT_EQ(msg_state().last_key, "#load_lfnfd");
    // PACK: the same symbols.
    SetUp();
    ASSERT_EQ(load_hp(path, [](load_job&) {}), "");
    const std::string plain = digest();
    SetUp();
    ASSERT_EQ(load_hp(path, [](load_job& j) { j.hp.options.pack = true; }), "");
    EXPECT_EQ(digest(), plain);
}

TEST_F(hp_test, LoadOffsetMovesCodeAndProgramSymbols) {
    const std::string path = write(sample(false));
    ASSERT_EQ(load_hp(path, [](load_job& j) {
                  j.hp.offset_given = true;
                  j.hp.offset = 0x10000;
              }),
              "");
    bool complete = false;
    EXPECT_EQ(fake_target::bytes(0x11000, 4, &complete), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_TRUE(complete);
    EXPECT_EQ(global("main")->start, 0x11000u);
    EXPECT_EQ(global("buf")->start, 0x2000u);   // data class: not moved
    EXPECT_EQ(lines().front(), "11000:10");
}

TEST_F(hp_test, MalformedFilesEndWithAKey) {
    struct row {
        const char* what;
        std::function<void(hp_set&)> change;
        const char* key;
    };
    // Byte positions count from the end of the record just added. An empty symbol record has 6
    // bytes, so size - 4 is the zero behind the length. The code record has 10, so size - 7 is
    // index 3, and the count 40 exceeds the 2 bytes present. The last row cuts an 8-byte entry to
    // 6 before the record's length is computed, so the record is whole and only the entry runs
    // past it.
    const std::vector<row> rows = {
        {"unknown record type in the link file", [](hp_set& s) { s.link.record(5, {1, 2}); }, "#load_wrongchar"},
        {"address size code 3",
         [](hp_set& s) {
             s.link = hp_file(false);
             s.link.info(3);
         },
         "#load_wrongchar"},
        {"non-zero byte in a link prefix",
         [](hp_set& s) {
             s.link.record(2, {});
             s.link.bytes[s.link.bytes.size() - 4] = 7;   // the byte behind the length
         },
         "#load_wrongchar"},
        {"absolute record over 4,098 bytes",
         [](hp_set& s) { s.absolute.code(0x3000, std::vector<uint8_t>(4100, 1)); },
         "#load_wrongchar"},
        {"data count beyond the record",
         [](hp_set& s) {
             s.absolute.code(0x3000, {1, 2});
             s.absolute.bytes[s.absolute.bytes.size() - 7] = 40;   // the count's low byte
         },
         "#load_wrongchar"},
        {"cut absolute file", [](hp_set& s) { s.absolute.bytes.resize(s.absolute.bytes.size() - 1); },
         "#load_wrongchar"},
        {"local record of type 2", [](hp_set& s) { s.local1.record(2, {}); }, "#load_wrongchar"},
        {"entry beyond its record",
         [](hp_set& s) {
             std::vector<uint8_t> e;
             hp_file::symbol(e, "abc", 1, 0, 4);
             e.resize(e.size() - 2);
             s.link.record(2, e);
         },
         "#load_wrongchar"},
    };
    for (const row& r : rows) {
        SetUp();
        hp_set s = sample(false);
        r.change(s);
        EXPECT_EQ(load_hp(s), r.key) << r.what;
    }
}

TEST_F(hp_test, MissingLinkFileEndsTheLoadNormally) {
    const std::string path = write(sample(false));
    std::remove((dir / "prog.L").c_str());
    ASSERT_EQ(load_hp(path, [](load_job&) {}), "");
    EXPECT_EQ(fake_target::memory.size(), 6u);
    EXPECT_FALSE(job.with_warnings);
}

TEST_F(hp_test, CutAndChangedFilesEndWithALoadOrAKey) {
    uint32_t seed = 777;
    auto next = [&] {
        // A fixed seed and unsigned arithmetic modulo 2^32 give the same inputs on each run, so a
        // failing one can be found again. The shift drops the low bits, which repeat in short
        // cycles in such a generator.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const hp_set whole = sample(false);
    int loads = 0;
    for (int which = 0; which < 3; ++which) {
        const std::vector<uint8_t>& bytes =
            which == 0 ? whole.absolute.bytes : which == 1 ? whole.link.bytes : whole.local1.bytes;
        std::vector<std::vector<uint8_t>> inputs;
        for (size_t cut = 0; cut < bytes.size(); cut += 5) inputs.emplace_back(bytes.begin(), bytes.begin() + long(cut));
        for (int n = 0; n < 80; ++n) {
            std::vector<uint8_t> changed = bytes;
            // The bound is drawn anew in each round but lies between 1 and 3, so one to three
            // bytes are written; a new value may equal the old.
            for (int k = 0; k < 1 + int(next() % 3); ++k) changed[next() % changed.size()] = uint8_t(next());
            inputs.push_back(changed);
        }
        for (const std::vector<uint8_t>& in : inputs) {
            SetUp();
            hp_set s = whole;
            (which == 0 ? s.absolute : which == 1 ? s.link : s.local1).bytes = in;
            // `loads` is odd for every second input, so both settings of PACK meet cut and changed
            // files.
            const std::string key = load_hp(write(s), [&](load_job& j) { j.hp.options.pack = (loads & 1) != 0; });
            // The outcome is left open, since a changed data byte can still give a well-formed
            // file. The load must only end in an orderly way, with no key or a proper one.
            EXPECT_TRUE(key.empty() || key[0] == '#') << key;
            ++loads;
        }
    }
}

// Data.LOAD.HP in kestrel-headless: options from the command line.
TEST(hp_command, LoadsWithOptions) {
    scratch_dir dir;
    const hp_set s = sample(false);
    write_bytes(dir / "prog.X", s.absolute.bytes);
    write_bytes(dir / "prog.L", s.link.bytes);
    write_bytes(dir / "mod1.A", s.local1.bytes);
    const std::string file = dir / "prog.X";
    // The bytes 1, 2, 3, 4 read as one long give 0x1020304, which shows the big-endian order, and
    // `local` is 0x2000 + 4.
    const std::string script =
        "SYStem.Up\n"
        "Data.LOAD.HP " + file + " /MODULES /NMMU\n"
        "PRINT Data.Long(D:0x1000)\n"
        "PRINT ADDRESS.OFFSET(local)\n";
    const std::string out = run_headless_script(dir.path, script);
    std::vector<std::string> got;
    std::istringstream in(out);
    std::string line;
    bool started = false;
    while (std::getline(in, line)) {
        // Output before the load message is passed over. From there on each line is kept, so an
        // extra message between the results would fail the comparison.
        started |= line.rfind("file '", 0) == 0;
        if (started) got.push_back(line);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"file '" + file + "' (HP) loaded.", "0x1020304", "0x2004"})) << out;
}

}  // namespace
}  // namespace ksx::test
