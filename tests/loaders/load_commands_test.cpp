// Data.LOAD and Data.SAVE in kestrel-headless on the simulator: result
// lines, the saved sections against objcopy, memory against the file,
// symbols against nm, options and the format detection.
#include <set>

#include "loaders/loader_fixture.h"
#include "support/headless_script.h"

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
    // Y.RANGE saved (PRINT shows no addresses) and the end of the range.
    for (size_t i = 0; i < symbols.size(); ++i) {
        script += "Data.SAVE.Binary " + dir / ("y" + std::to_string(i)) + " Y.RANGE(" + symbols[i].name + ")\n";
        script += "PRINT \"end \" ADDRESS.OFFSET(Y.END(" + symbols[i].name + "))\n";
    }
    const std::string out = run_headless_script(dir.path, script);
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
    // Y.RANGE of each symbol: from its value over its size (one unit for a
    // point label): the saved range's length and its end.
    want.clear();
    got.clear();
    for (size_t i = 0; i < symbols.size(); ++i) {
        const uint32_t n = symbols[i].sized && symbols[i].size ? symbols[i].size : 1;
        want.push_back(symbols[i].name + " " + std::to_string(n) + " end " + hex0x(symbols[i].value + n - 1));
        got.push_back(symbols[i].name + " " + std::to_string(read_bytes(dir / ("y" + std::to_string(i))).size()));
    }
    size_t k = 0;
    for (const std::string& l : lines_of(out))
        if (l.rfind("end ", 0) == 0 && k < got.size()) got[k++] += " " + l;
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
    const auto bytes = dumped_bytes(run_headless_script(dir.path, script));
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
    const std::string out = run_headless_script(dir.path, script);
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
        // Its first byte 0x01 names COFF, which it is not.
        "loading COFF",
        "#load_wrongitem",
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

// A save that ends at the last address stops after its last byte (the
// position does not wrap to 0 and go on).
TEST(load_commands, ASaveEndingAtTheLastAddressStopsAfterItsLastByte) {
    scratch_dir dir;
    std::string bytes;
    std::vector<uint8_t> want;
    for (int i = 0; i < 16; ++i) {
        bytes += " 0x" + hex(uint32_t(0xA0 + i));
        want.push_back(uint8_t(0xA0 + i));
    }
    const std::string out = run_headless_script(dir.path, "SYStem.Up\n"
                                                          "Data.Set 0xFFFFFFF0--0xFFFFFFFF %Byte" + bytes + "\n"
                                                          "Data.SAVE.Binary " + dir / "top.bin 0xFFFFFFF0--0xFFFFFFFF\n"
                                                          "PRINT \"after\"\n");
    EXPECT_TRUE(has_line(out, "file '" + dir / "top.bin" + "' (Binary) saved.")) << out;
    EXPECT_TRUE(has_line(out, "after")) << out;
    EXPECT_EQ(read_bytes(dir / "top.bin"), want) << out;
}

// The store area of tests/debug/programs/store_area.c: the program fills it
// and writes it to standard output with the sc that closes main.
struct store_program {
    std::string elf, error;
    uint32_t area = 0, area_end = 0, closing_sc = 0;
};

store_program build_store_program(const scratch_dir& dir) {
    store_program p;
    p.elf = dir / "store.elf";
    std::string out;
    if (run_tool("python3 '" KESTREL_SOURCE_TREE "/tools/ppcref.py' build '" KESTREL_SOURCE_TREE
                 "/tests/debug/programs/store_area.c' -o '" + p.elf + "'",
                 &out) != 0) {
        p.error = out;
        return p;
    }
    uint32_t main_at = 0, main_size = 0;
    for (const nm_row& r : nm_symbols(p.elf)) {
        if (r.name == "ksx_store_area") p.area = r.value;
        if (r.name == "ksx_store_area_end") p.area_end = r.value;
        if (r.name == "main") main_at = r.value, main_size = r.size;
    }
    run_tool("powerpc-linux-gnu-objdump -d '" + p.elf + "'", &out);
    for (const std::string& l : lines_of(out)) {
        if (l.size() < 2 || l.substr(l.size() - 2) != "sc" || l.find(':') == std::string::npos) continue;
        const uint32_t at = uint32_t(std::stoul(l, nullptr, 16));
        if (at >= main_at && at < main_at + main_size) {
            p.closing_sc = at;
            break;
        }
    }
    if (!p.area || p.area_end != p.area + 256 || !p.closing_sc) p.error = "store_area.c: no area or closing sc";
    return p;
}

// The load leaves the PC at the entry point: Go from there runs to the sc
// that closes main with the store area qemu-ppc's run of the file writes
// out. Register.RELOAD puts the PC back at the entry point, so the same
// run from a refilled area gives the same bytes again.
TEST(load_commands, GoFromTheLoadedEntryAndAfterRegisterReloadEndsWithQemusStoreArea) {
    NEED_PROGRAMS();
    if (run_tool("command -v qemu-ppc") != 0) GTEST_SKIP() << "qemu-ppc not installed";
    scratch_dir dir;
    const store_program p = build_store_program(dir);
    ASSERT_EQ(p.error, "");
    std::string qemu_out;
    ASSERT_EQ(run_tool("qemu-ppc -cpu 7400 '" + p.elf + "' > '" + dir / "qemu.bin" + "'", &qemu_out), 0) << qemu_out;
    const std::vector<uint8_t> qemu_area = read_bytes(dir / "qemu.bin");
    ASSERT_EQ(qemu_area.size(), 256u);
    ASSERT_NE(qemu_area, std::vector<uint8_t>(256, 0));

    const std::string area = hex0x(p.area) + "--" + hex0x(p.area_end - 1);
    // Typed lines do not wait; a script does.
    std::ofstream(dir / "run.cmm") << "Go " << hex0x(p.closing_sc) << "\nWAIT !RUN() 60s\n"
                                   << "PRINT STATE.RUN()\nENDDO\n";
    const std::string script = "SYStem.Up\n"
                               "Data.LOAD.Elf " + p.elf + "\n"
                               "DO " + dir / "run.cmm" + "\n"
                               "Data.SAVE.Binary " + dir / "first.bin " + area + "\n"
                               // The area emptied again, the PC back at the entry.
                               "Data.Set " + area + " %Long 0\n"
                               "Data.SAVE.Binary " + dir / "empty.bin " + area + "\n"
                               "Register.RELOAD\n"
                               "DO " + dir / "run.cmm" + "\n"
                               "Data.SAVE.Binary " + dir / "second.bin " + area + "\n";
    const std::string out = run_headless_script(dir.path, script);
    EXPECT_TRUE(has_line(out, "file '" + p.elf + "' (ELF/DWARF2) loaded.") ||
                has_line(out, "file '" + p.elf + "' (ELF) loaded."))
        << out;
    std::vector<std::string> stopped;
    for (const std::string& l : lines_of(out))
        if (l == "FALSE" || l == "TRUE") stopped.push_back(l);
    EXPECT_EQ(stopped, (std::vector<std::string>{"FALSE", "FALSE"})) << out;
    EXPECT_EQ(read_bytes(dir / "first.bin"), qemu_area) << out;
    EXPECT_EQ(read_bytes(dir / "empty.bin"), std::vector<uint8_t>(256, 0)) << out;
    EXPECT_EQ(read_bytes(dir / "second.bin"), qemu_area) << out;
}

}  // namespace
}  // namespace ksx::test
