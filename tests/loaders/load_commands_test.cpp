// Data.LOAD and Data.SAVE in kestrel-headless on the simulator: result
// lines, the saved sections against objcopy, memory against the file,
// symbols against nm, options and the format detection.
#include <set>

#include "loaders/loader_fixture.h"

namespace ksx::test {
namespace {

#define NEED_PROGRAMS()                                         \
    const built_programs& progs = built_programs::get();        \
    if (!progs.error.empty()) GTEST_SKIP() << progs.error

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

bool has_line(const std::string& out, const std::string& line) {
    for (const std::string& l : lines_of(out))
        if (l == line) return true;
    return false;
}

std::string hex0x(uint32_t v) { return "0x" + hex(v); }

// Runs the lines in kestrel-headless (message keys shown); its output.
std::string run_headless(const std::string& lines, const std::string& cwd) {
    const std::string input = cwd + "/input.cmm";
    {
        std::ofstream f(input);
        f << lines;
    }
    std::string out;
    run_tool("cd '" + cwd + "' && KSXTMP='" + cwd + "' '" KESTREL_HEADLESS_BIN "' --keys --input '" + input + "'",
             &out);
    return out;
}

TEST(load_commands, ElfLoadSavesSectionsAndSymbolsEqualTheCrossTools) {
    NEED_PROGRAMS();
    scratch_dir dir;
    const std::string elf = progs.path("g2.elf");
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\n";
    std::vector<elf_section_row> saved;
    for (const elf_section_row& s : readelf_sections(elf)) {
        if (s.flags.find('A') == std::string::npos || s.type != "PROGBITS" || !s.size) continue;
        saved.push_back(s);
        script += "Data.SAVE.Binary " + dir / ("sec" + std::to_string(saved.size())) + " " + hex0x(s.address) +
                  "--" + hex0x(s.address + s.size - 1) + "\n";
    }
    // The first 64 bytes of .text as longs.
    const elf_section_row text = saved.at(0);
    for (uint32_t i = 0; i < 64; i += 4) script += "PRINT Data.Long(D:" + hex0x(text.address + i) + ")\n";
    std::vector<nm_row> symbols;
    for (const nm_row& r : nm_symbols(elf))
        if (r.value) symbols.push_back(r);
    for (const nm_row& r : symbols) script += "PRINT Y.EXIST(" + r.name + ") \" \" Y.SIZEOF(" + r.name + ")\n";
    const std::string out = run_headless(script, dir.path);
    EXPECT_TRUE(has_line(out, "file '" + elf + "' (ELF/DWARF2) loaded.")) << out;
    for (size_t i = 0; i < saved.size(); ++i) {
        EXPECT_EQ(read_bytes(dir / ("sec" + std::to_string(i + 1))),
                  objcopy_section(elf, saved[i].name, dir / "ref.bin"))
            << saved[i].name;
        EXPECT_TRUE(has_line(out, "file '" + dir / ("sec" + std::to_string(i + 1)) + "' (Binary) saved.")) << out;
    }
    const auto bytes = objcopy_section(elf, text.name, dir / "ref.bin");
    for (uint32_t i = 0; i < 64; i += 4) {
        const uint32_t v = uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 |
                           bytes[i + 3];
        EXPECT_TRUE(has_line(out, hex0x(v))) << hex0x(v);
    }
    // Y.EXIST and Y.SIZEOF of each symbol, in nm's order (a point label
    // is one unit).
    std::vector<std::string> want, got;
    for (const nm_row& r : symbols) want.push_back("TRUE  " + std::to_string(r.sized && r.size ? r.size : 1));
    for (const std::string& l : lines_of(out))
        if (l.rfind("TRUE", 0) == 0 || l.rfind("FALSE", 0) == 0) got.push_back(l);
    EXPECT_EQ(got, want) << out;
}

// The bytes of the dump windows' lines ("D:ADDRESS . hh hh ...") of a
// screen dump, by address.
std::map<uint32_t, uint8_t> dumped_bytes(const std::string& out) {
    std::map<uint32_t, uint8_t> bytes;
    for (const std::string& l : lines_of(out)) {
        const size_t at = l.find("D:");
        if (l.rfind("  |", 0) != 0 || at == std::string::npos) continue;
        std::istringstream f(l.substr(at + 2));
        std::string address, dot, cell;
        f >> address >> dot;
        uint32_t a = uint32_t(std::stoul(address, nullptr, 16));
        for (int i = 0; i < 16 && f >> cell && cell.size() == 2; ++i) bytes[a++] = uint8_t(std::stoul(cell, nullptr, 16));
    }
    return bytes;
}

TEST(load_commands, DumpOfTextAndDataEqualsTheFile) {
    NEED_PROGRAMS();
    scratch_dir dir;
    const std::string elf = progs.path("g0.elf");
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\n";
    std::vector<elf_section_row> shown;
    for (const elf_section_row& s : readelf_sections(elf))
        if (s.name == ".text" || s.name == ".data") {
            shown.push_back(s);
            script += "Data.dump D:" + hex0x(s.address) + "--" + hex0x(s.address + 63) + " /Byte /WIDTH 16.\n";
        }
    ASSERT_EQ(shown.size(), 2u);
    script += "@dump\n";
    const auto bytes = dumped_bytes(run_headless(script, dir.path));
    for (const elf_section_row& s : shown) {
        const auto want = objcopy_section(elf, s.name, dir / "ref.bin");
        const uint32_t n = std::min<uint32_t>(64, uint32_t(want.size()));
        ASSERT_GT(n, 16u) << s.name;
        for (uint32_t i = 0; i < n; ++i) {
            const auto it = bytes.find(s.address + i);
            ASSERT_NE(it, bytes.end()) << s.name << " +" << i;
            EXPECT_EQ(it->second, want[i]) << s.name << " +" << i;
        }
    }
}

TEST(load_commands, ResultLinesOptionsAndErrorKeys) {
    NEED_PROGRAMS();
    scratch_dir dir;
    const std::string g = progs.path("g2.elf"), s = progs.path("s2.elf");
    write_bytes(dir / "empty.bin", {});
    write_bytes(dir / "four.bin", {1, 2, 3, 4, 5, 6, 7, 8});
    write_bytes(dir / "plain.bin", {'x', 'y', 'z', '1'});
    const std::string script =
        "SYStem.Up\n"
        "Data.LOAD.Elf " + s + "\n"
        "PRINT Y.EXIST(main)\n"
        "Data.LOAD.Elf " + g + " /NOCODE\n"
        "PRINT Y.EXIST(main)\n"
        "Data.LOAD.Elf " + s + " /NOSYMBOL\n"
        "PRINT Y.EXIST(main)\n"
        "Data.LOAD.Elf " + g + " /NOCLEAR\n"
        "Data.SAVE " + dir / "x.bin\n"
        "Data.SAVE.Binary " + dir / "y.bin 0x3000\n"
        "Data.LOAD.Binary " + dir / "empty.bin 0x3000\n"
        "Data.LOAD.Binary " + dir / "four.bin 0x3000 /SKIP 2\n"
        "PRINT Data.Long(D:0x3000) \" \" Data.Word(D:0x3004)\n"
        "Data.LOAD.Binary " + dir / "four.bin 0x3100--0x3102\n"
        "PRINT Data.Long(D:0x3100)\n"
        "Data.LOAD " + dir / "four.bin 0x3200\n"
        "Data.LOAD " + dir / "plain.bin 0x3200\n"
        "PRINT Data.Long(D:0x3200)\n"
        "Data.LOAD " + dir / "nosuch.elf\n"
        "Data.LOAD.Elf " + dir / "four.bin\n";
    const std::string out = run_headless(script, dir.path);
    const std::vector<std::string> want = {
        "file '" + s + "' (ELF) loaded.",
        "FALSE",
        "file '" + g + "' (ELF/DWARF2) loaded.",
        "TRUE",
        "file '" + s + "' (ELF) loaded.",
        "TRUE",
        "#load_overlap",
        "file '" + g + "' (ELF/DWARF2) loaded with warnings.",
        "#notimp",
        "##cbf_simplerange",
        "file '" + dir / "empty.bin" + "' (Binary) loaded.",
        "file '" + dir / "four.bin" + "' (Binary) loaded.",
        "0x3040506 0x708",
        "file '" + dir / "four.bin" + "' (Binary) loaded.",
        "0x1020300",
        "#load_wrongform",
        "loading Binary",
        "file '" + dir / "plain.bin" + "' (Binary) loaded.",
        "0x78797A31",
        "#FILE_ERRNFD",
        "#load_wrongitem",
    };
    auto got = lines_of(out);
    // From the first result line on.
    while (!got.empty() && got.front().rfind("file '", 0) != 0) got.erase(got.begin());
    // Command errors carry their position (" @53"), which moves with the
    // scratch directory's name.
    for (std::string& l : got)
        if (l.rfind("##", 0) == 0 && l.find(" @") != std::string::npos) l = l.substr(0, l.find(" @"));
    EXPECT_EQ(got, want) << out;
}

}  // namespace
}  // namespace ksx::test
