// libFuzzer target of the program-database reader: the input is a file
// loaded directly with Data.LOAD.EXE (the multi-stream container, its
// directory, the type stream, the module directory with its section-header
// or type-server tail, module streams with symbols and line parts, the
// global symbols, section headers). The first byte picks options: bit 0
// CPP, bit 1 NoPuzzled, bit 2 ANYSYM. The seeds are the databases
// tools/gen_pdb.py writes (both container flavours, a type-server
// reference).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"

namespace {

struct pdb_fuzz : ksx::test::loader_test {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static ksx::test::scratch_dir dir;
    const uint8_t pick = data[0];
    const std::string path = dir / "input.pdb";
    ksx::test::write_bytes(path, std::vector<uint8_t>(data + 1, data + size));
    ksx::test::fuzz_with<pdb_fuzz>([&](pdb_fuzz& f) {
        const std::string key = f.load(ksx::load_formats()[ksx::lf_exe], path, [&](ksx::load_job& j) {
            j.exe.options.cpp = pick & 1;
            j.exe.options.puzzled = !(pick & 2);
            j.exe.options.any_symbols = pick & 4;
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
