// The SYM format: symbol files in their line forms ('$$' modules, blank
// pair lines, value-name lines with classes, scope lines, BEGIN blocks),
// the LOC and NOLOC options, relocation by the load address, and the
// ".loc" files with their languages, line records, blocks, mode marks and
// symbols. The files are written by the tests.
#include <fstream>
#include <set>
#include <vector>

#include "loaders/loader_fixture.h"
#include "loaders/sym_loader.h"
#include "symbols/source_cache.h"
#include "symbols/source_reader.h"

namespace ksx::test {
namespace {

struct sym_test : loader_test {
    scratch_dir dir;

    void write_text(const std::string& name, const std::string& text) {
        std::ofstream f(dir / name, std::ios::binary);
        f << text;
    }
    std::string load_sym(const std::string& text, uint32_t offset = 0, int loc = sym_loc_default) {
        write_text("prog.sym", text);
        return load(load_formats()[lf_sym], dir / "prog.sym", [&](load_job& j) {
            if (offset) {
                j.address_given = true;
                j.address.offset = offset;
            }
            j.sym.loc_mode = loc;
        });
    }

    const symdb_program* program() const { return st->build.current; }
    static std::string name_of(const symdb_header* h) { return std::string(h->name, h->name_length); }
    const symdb_header* global(const std::string& name) const {
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            if (name_of(h) == name) return h;
        return nullptr;
    }
    const symdb_module* module(const std::string& name) const {
        for (const symdb_header* h = program()->modules.head; h; h = h->next)
            if (name_of(h) == name) return static_cast<const symdb_module*>(h);
        return nullptr;
    }
    // "name start class parent"
    std::set<std::string> labels() const {
        std::set<std::string> out;
        for (const symdb_header* h = program()->globals.head; h; h = h->next)
            if (h->kind == symk_label)
                out.insert(name_of(h) + " " + hex(h->start) + " " + hex(h->access_class) + " " +
                           (h->parent ? name_of(h->parent) : "-"));
        return out;
    }
    std::set<std::string> lines() const {
        std::set<std::string> out;
        for (const symdb_line* l = program()->lines.head; l; l = l->next)
            out.insert(hex(l->start) + "-" + hex(l->end) + ":" + std::to_string(l->line));
        return out;
    }
};

TEST_F(sym_test, ValueNameLinesAreRelocatedGlobalsWithTheirClasses) {
    ASSERT_EQ(load_sym("1000 main\n"
                       "d:2000 counter\tP:3000 start\n"
                       "D:20FF table\n",
                       0x100),
              "");
    const uint32_t p = job.classes.program, d = job.classes.data;
    EXPECT_EQ(labels(), (std::set<std::string>{
                            "main 1100 " + hex(p) + " Global",
                            "counter 2100 " + hex(d) + " Global",
                            "start 3100 " + hex(p) + " Global",
                            "table 21FF " + hex(d) + " Global",
                        }));
    EXPECT_TRUE(lines().empty());
}

TEST_F(sym_test, DollarModulesAndBlankPairLines) {
    ASSERT_EQ(load_sym("$$ first line is skipped\n"
                       "$$ modA\n"
                       "  foo $1000 bar 1FFFH\n"
                       " baz 1800\n"
                       "$$ modB\n"
                       "  qux 3000\n"
                       "$$ other skipped\n"),
              "");
    const symdb_module* a = module("modA");
    const symdb_module* b = module("modB");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->start, 0x1000u);
    EXPECT_EQ(a->end, 0x1FFFu);
    EXPECT_EQ(b->start, 0x3000u);
    EXPECT_EQ(name_of(global("baz")->parent), "modA");
    EXPECT_EQ(name_of(global("qux")->parent), "modB");
    EXPECT_EQ(program()->start, 0x1000u);
    EXPECT_EQ(program()->end, 0x3000u);
    EXPECT_EQ(module("other"), nullptr);
}

TEST_F(sym_test, BeginBlockEntries) {
    ASSERT_EQ(load_sym("1000 first\nBEGIN\nalpha 1234\n  beta\t00ABCDEF\ngamma 5\n", 0x10), "");
    EXPECT_EQ(global("alpha")->start, 0x1244u);
    EXPECT_EQ(global("beta")->start, 0xABCDFFu);
    EXPECT_EQ(global("gamma")->start, 0x15u);
    EXPECT_EQ(global("first")->start, 0x1010u);
}

TEST_F(sym_test, MalformedLinesAreWrongCharacters) {
    const char* cases[] = {
        "12345678901 name\n",       // value of 11 characters
        "10G0 name\n",              // not hexadecimal
        "X:1000 name\n",            // unknown class prefix
        "  name\n",                 // a name ended by the line end
        "  name 12Z4\n",            // a value that does not parse
        "1000\n",                   // a value without a name
        "BEGIN\nname 12G\n",        // a BEGIN value that is not hexadecimal
        "BEGIN\nname\n",            // a BEGIN name without a value
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        TearDown();
        SetUp();
        EXPECT_EQ(load_sym(text), "#load_wrongchar");
    }
    TearDown();
    SetUp();
    std::string long_name(5000, 'n');
    EXPECT_EQ(load_sym("1000 " + long_name + "\n"), "#load_wrongchar");
}

TEST_F(sym_test, ScopeLinesGiveModuleRangesAndReadTheLocFile) {
    write_text("Main.loc",
               ":c C\n"
               "1000 10\n"
               "; int main(void) {\n"
               "1004 11\n"
               "1004 12\n"
               "\n"
               "1008 {\n"
               "100C }\n"
               "0'20\n"
               "1018 <\n"
               "101C >\n"
               "1020 mark\n"
               "10\"inData\n");
    ASSERT_EQ(load_sym("1000 [Main\n4000 [\"Main\n2000 ]Main\n", 0x100), "");
    const symdb_module* m = module("Main");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->start, 0x1100u);
    EXPECT_EQ(m->end, 0x20FFu);
    EXPECT_EQ(m->loader_word, 0x4000u);
    // The second record at 1004 is ignored; "0'" counts from the module
    // start; every record ends where the next begins.
    EXPECT_EQ(lines(), (std::set<std::string>{"1100-1103:10", "1104-10FF:11", "1100-1100:20"}));
    const symdb_source_file* src = program()->sources.head;
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(name_of(src), "Main.c");
    // The source text stands in the source archive at the line of the
    // record that follows it; the views read it from there through the
    // source text cache (no host file of that name exists).
    EXPECT_GE(src->cache_state[1], 0);
    auto* file = const_cast<symdb_source_file*>(src);
    std::vector<std::string> rows;
    for (std::string row; source_view_line(*st, file, int(rows.size()) + 1, row);) rows.push_back(row);
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(rows[10], "int main(void) {");
    EXPECT_EQ(rows[0], "");
    // The block, the mode marks and the plain symbols.
    bool block = false;
    for (const symdb_header* h = program()->locals.head; h; h = h->next)
        if (h->kind == symk_block && h->start == 0x1108 && h->end == 0x110B) block = true;
    EXPECT_TRUE(block);
    std::set<std::string> marks;
    for (const symdb_attribute_record* a = program()->attributes.head; a; a = a->link.next)
        marks.insert(hex(a->address) + "=" + hex(a->value));
    EXPECT_EQ(marks, (std::set<std::string>{"1118=4A415641", "111C=0"}));
    const symdb_header* mark = global("mark");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->start, 0x1120u);
    EXPECT_EQ(mark->flags, 0x42);
    EXPECT_EQ(mark->parent, m);
    EXPECT_EQ(global("inData")->start, 0x4110u);
    // SourceRELOAD forgets the copy, not the archive: the text comes back.
    symdb_finish_load(*st);
    source_reload(*st);
    std::string again;
    ASSERT_TRUE(source_view_line(*st, file, 11, again));
    EXPECT_EQ(again, "int main(void) {");
}

TEST_F(sym_test, NolocReadsNoLineFiles) {
    write_text("Main.loc", ":c C\n1000 10\n");
    ASSERT_EQ(load_sym("1000 [Main\n2000 ]Main\n", 0, sym_loc_off), "");
    EXPECT_EQ(module("Main")->end, 0x1FFFu);
    EXPECT_TRUE(lines().empty());
}

TEST_F(sym_test, LocSymbolsMakeModulesAndDataBases) {
    write_text("Util.loc", ":c C\n1000 5\n8\"data_item\n");
    ASSERT_EQ(load_sym("1000 _PUtil\n1800 _QUtil\n6000 _DUtil\n", 0, sym_loc_on), "");
    const symdb_module* m = module("Util");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->start, 0x1000u);
    EXPECT_EQ(m->end, 0x17FFu);
    EXPECT_EQ(m->loader_word, 0x6000u);
    EXPECT_EQ(lines(), (std::set<std::string>{"1000-1000:5"}));
    EXPECT_EQ(global("data_item")->start, 0x6008u);
}

TEST_F(sym_test, LocFileErrors) {
    write_text("Main.loc", "c C\n1000 10\n");
    EXPECT_EQ(load_sym("1000 [Main\n2000 ]Main\n"), "#load_wrongchar");
    TearDown();
    SetUp();
    write_text("Main.loc", ":c C\n10g0 10\n");
    EXPECT_EQ(load_sym("1000 [Main\n2000 ]Main\n"), "#load_wrongchar");
    TearDown();
    SetUp();
    // A missing ".loc" file is no error.
    std::remove((dir / "Main.loc").c_str());
    EXPECT_EQ(load_sym("1000 [Main\n2000 ]Main\n"), "");
    EXPECT_EQ(module("Main")->start, 0x1000u);
}

TEST_F(sym_test, LocSymbolsWithStabsDescriptors) {
    write_text("Main.loc",
               ":c C\n"
               "2000 counter:G1\n"
               "1000 plain\n");
    ASSERT_EQ(load_sym("1000 [Main\n3000 ]Main\n"), "");
    const symdb_header* counter = global("counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->kind, symk_variable);
    const symdb_header* plain = global("plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->kind, symk_label);
}

}  // namespace
}  // namespace ksx::test
