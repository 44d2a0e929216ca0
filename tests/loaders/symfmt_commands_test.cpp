// Data.LOAD.SYM, Data.LOAD.SAUF and Data.LOAD.ROF in kestrel-headless: the
// format keywords, address arguments and options reach the loaders, and
// the symbols, lines and memory they make are seen by the sYmbol functions
// and the memory functions.
#include <fstream>

#include "base/bytes.h"
#include "loaders/loader_fixture.h"
#include "support/headless_script.h"

namespace ksx::test {
namespace {

std::vector<std::string> result_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    bool started = false;
    while (std::getline(in, line)) {
        if (line.rfind("file '", 0) == 0) started = true;
        if (started) out.push_back(line);
    }
    return out;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

void rec(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& body) {
    out.push_back(type);
    out.push_back(uint8_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0);
}

TEST(symfmt_commands, SymSaufAndRofLoadsThroughDataLoad) {
    scratch_dir dir;
    write_text(dir / "prog.sym", "1000 [Main\n2000 ]Main\n3000 table\n");
    write_text(dir / "Main.loc", ":c C\n1000 10\n1008 12\n1010 count:G1\n");
    // SAUF: one module, a text section at 0x4000 with four bytes and a
    // linker symbol.
    std::vector<uint8_t> sauf;
    rec(sauf, 4, {0, 0, 1, 0, 0, 0, 2, 0, 0});
    rec(sauf, 6, {0, 0, 1, 0, 0, 0, 0, 0, 0, 8, 4, 0, 0, 1, 'm'});
    rec(sauf, 8, {0, 0, 0, 0x40, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x4C, 0, 0, 0, 0, 5, '.', 't', 'e', 'x', 't'});
    rec(sauf, 32, {0, 0, 0, 0});
    rec(sauf, 38, {0x11, 0x22, 0x33, 0x44});
    rec(sauf, 20, {0, 0, 0, 0, 0, 0, 4, 6, 's', 'a', 'u', 'f', 'f', 'n'});
    rec(sauf, 126, {});
    write_bytes(dir / "prog.sauf", sauf);
    // ROF: a module image and its ".map".
    write_bytes(dir / "prog.rof", {0xCA, 0xFE, 0xBA, 0xBE});
    write_text(dir / "prog.map", " rofsym    C   00000002\n");
    const std::string script =
        "SYStem.Up\n"
        "Data.LOAD.SYM " + dir / "prog.sym" + " 0x100\n"
        "PRINT ADDRESS.OFFSET(table)\n"
        "PRINT Y.EXIST(count)\n"
        "PRINT ADDRESS.OFFSET(Y.END(count))\n"
        "Data.LOAD.SYM " + dir / "prog.sym" + " /NOLOC\n"
        "PRINT Y.EXIST(count)\n"
        "Data.LOAD.SAUF " + dir / "prog.sauf" + "\n"
        "PRINT Data.Long(D:0x4000)\n"
        "PRINT ADDRESS.OFFSET(sauffn)\n"
        "Data.LOAD.ROF " + dir / "prog.rof" + " 0x5000 0x6000 /MAP /NoDBG\n"
        "PRINT Data.Long(D:0x5000)\n"
        "PRINT ADDRESS.OFFSET(rofsym)\n";
    const std::string out = run_headless_script(dir.path, script);
    const std::vector<std::string> want = {
        "file '" + dir / "prog.sym" + "' (SYM) loaded.",
        "0x3100",
        "TRUE",
        "0x1110",
        "file '" + dir / "prog.sym" + "' (SYM) loaded.",
        "FALSE",
        "file '" + dir / "prog.sauf" + "' (SAUF) loaded.",
        "0x11223344",
        "0x4004",
        "file '" + dir / "prog.rof" + "' (ROF) loaded.",
        "0xCAFEBABE",
        "0x5002",
    };
    EXPECT_EQ(result_lines(out), want) << out;
}

}  // namespace
}  // namespace ksx::test
