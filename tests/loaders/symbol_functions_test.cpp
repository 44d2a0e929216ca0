// The Y.* functions and symbol references in kestrel-headless after
// Data.LOAD.Elf of the cross-compiled fixture program (tools/elf_fixture.py:
// globals, statics, a label of its own and the C library linked in, with
// static functions of one name in several modules): ranges, ends, sizes and
// offsets against nm, nearest names and functions against addr2line, the
// source position against addr2line, and the error keys with their
// positions.
#include <set>

#include "loaders/loader_fixture.h"
#include "support/headless_script.h"
#include "symbols/outside_checks.h"

namespace ksx::test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The printed lines that follow the load's result line.
std::vector<std::string> printed_after_load(const std::string& out) {
    std::vector<std::string> all = lines_of(out);
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].find("' (ELF/DWARF2) loaded.") != std::string::npos)
            return std::vector<std::string>(all.begin() + long(i) + 1, all.end());
    return {};
}

std::string hex0x(uint32_t v) { return "0x" + hex(v); }

TEST(symbol_functions, OfTheLoadedFixtureAgreeWithTheCrossTools) {
    KSX_NEED_FIXTURE();
    scratch_dir dir;
    const std::string elf = fixture_dir() + "/fixture.elf";
    const std::vector<nm_row> nm = nm_symbols(elf);
    std::map<std::string, int> name_count;
    std::map<uint32_t, int> start_count;
    for (const nm_row& r : nm) {
        ++name_count[r.name];
        ++start_count[r.value];
    }
    // Sized code and data symbols whose name and start are their own (no
    // alias answers in their place), every seventh of them.
    std::vector<nm_row> sample;
    int k = 0;
    for (const nm_row& r : nm)
        if (r.sized && r.size > 4 && name_count[r.name] == 1 && start_count[r.value] == 1 &&
            std::string("TtDdBbRr").find(r.type) != std::string::npos && r.name.find('.') == std::string::npos &&
            k++ % 7 == 0)
            sample.push_back(r);
    ASSERT_GT(sample.size(), 30u);
    const nm_row* twice = nullptr;
    const nm_row* main_fn = nullptr;
    for (const nm_row& r : nm) {
        if (r.name == "twice") twice = &r;
        if (r.name == "main") main_fn = &r;
    }
    ASSERT_TRUE(twice && main_fn);

    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\n";
    std::vector<std::string> want;
    for (const nm_row& r : sample) {
        script += "PRINT \"" + r.name + " \" Y.SIZEOF(" + r.name + ") \" \" ADDRESS.OFFSET(Y.END(" + r.name +
                  ")) \" \" ADDRESS.OFFSET(" + r.name + "+4) \" \" Y.NAME(P:" + hex0x(r.value + r.size / 2) + ")\n";
        want.push_back(r.name + " " + std::to_string(r.size) + " " + hex0x(r.value + r.size - 1) + " " +
                       hex0x(r.value + 4) + " ");
    }
    // Functions of the debug information: Y.FUNCTION inside them against
    // addr2line -f, and the source position of their first address.
    std::vector<uint32_t> inside;
    for (const nm_row* f : {twice, main_fn})
        for (uint32_t a = f->value; a < f->value + f->size; a += 4) inside.push_back(a);
    for (uint32_t a : inside) script += "PRINT \"f \" Y.FUNCTION(P:" + hex0x(a) + ")\n";
    script += "PRINT \"s \" Y.SOURCEFILE(twice) \":\" Y.SOURCELINE(twice)\n";
    // Y.RANGE saved: its length is the size.
    script += "Data.SAVE.Binary " + dir / "twice.bin" + " Y.RANGE(twice)\n";
    // Kinds and existence; a path from the program read piece by piece by
    // the expression parser; the error keys with the positions of the
    // failing components (the command line's "B::" counts); PRINT takes
    // no addresses.
    script +=
        "PRINT Y.TYPE(twice) Y.TYPE(table) Y.TYPE(fixture_label) Y.TYPE(nosuch)\n"
        "PRINT Y.EXIST(counter) \" \" Y.EXIST(check_match) \" \" Y.EXIST(nosuch)\n"
        "PRINT ADDRESS.OFFSET(\\\\fixture\\Global\\call_fini)\n"
        "PRINT ADDRESS.OFFSET(nosuch)\n"
        "PRINT ADDRESS.OFFSET(twice\\table)\n"
        "PRINT ADDRESS.OFFSET(table\\x)\n"
        "PRINT ADDRESS.OFFSET(check_match)\n"
        "PRINT ADDRESS.OFFSET(twice\\x)\n"
        "PRINT Y.SIZEOF(\\\\)\n"
        "PRINT twice+4\n"
        "SETUP.PreFetch 8. 4.\n"
        "EVAL Y.PRANGE(twice)\n";
    const std::string out = run_headless_script(dir.path, script);
    const std::vector<std::string> got = printed_after_load(out);
    ASSERT_GE(got.size(), sample.size() + inside.size() + 9) << out;

    // Sizes, ends, offsets, and the nearest name's last component.
    size_t line = 0;
    for (size_t i = 0; i < sample.size(); ++i, ++line) {
        const std::string& l = got[line];
        ASSERT_EQ(l.substr(0, want[i].size()), want[i]) << out;
        EXPECT_EQ(outside::last_component(l.substr(want[i].size())), sample[i].name) << l;
    }
    const auto tool = outside::addr2line(inside);
    ASSERT_EQ(tool.size(), inside.size());
    for (size_t i = 0; i < inside.size(); ++i, ++line) {
        const std::string& l = got[line];
        ASSERT_EQ(l.rfind("f ", 0), 0u) << l;
        EXPECT_EQ(outside::last_component(l.substr(2)), tool[i].first) << hex(inside[i]);
    }
    {
        std::string where;
        run_tool("powerpc-linux-gnu-addr2line -e '" + elf + "' " + hex0x(twice->value), &where);
        while (!where.empty() && where.back() == '\n') where.pop_back();
        EXPECT_EQ(got[line++], "s " + where);
    }
    EXPECT_EQ(read_bytes(dir / "twice.bin").size(), twice->size);
    const std::vector<std::string> rest(got.begin() + long(line), got.end());
    const nm_row* call_fini = nullptr;
    for (const nm_row& r : nm)
        if (r.name == "call_fini") call_fini = &r;
    ASSERT_TRUE(call_fini);
    const std::vector<std::string> expected = {
        "file '" + dir / "twice.bin" + "' (Binary) saved.",
        "2310",  // function, variable, label, none
        // A static function of one name in two modules is ambiguous
        // without a program counter in either.
        "TRUE  FALSE FALSE",
        hex0x(call_fini->value),
        "##sym_notfnd @24",
        "##sym_notcfnd @30",
        "##sym_notfunc @30",
        "##sym_notidy @24",
        "##sym_nolvalue @30",  // a parameter held in a register
        "##sym_syntax @9",
        "##STDPAR_101 @9",
        "Prefetch: 0. Alignment: 1.",
        "Prefetch: 8. Alignment: 4.",
        // Of twice's 8 bytes nothing lies 8 bytes past an aligned start.
        "##cbf_valtoosmall @8",
    };
    ASSERT_GE(rest.size(), expected.size()) << out;
    EXPECT_EQ(std::vector<std::string>(rest.begin(), rest.begin() + long(expected.size())), expected) << out;
}

}  // namespace
}  // namespace ksx::test
