// libFuzzer target of the Borland form of CodeView information: the input
// is the block behind its signature "FB09" (directory position, name
// table, modules with name numbers, global types with u32 indices and
// name numbers, symbols, line tables, segment map), put behind a fixed PE
// image whose debug directory names it and loaded as EXE. The first byte
// picks options: bit 0 CPP, bit 1 NoPuzzled, bit 2 ANYSYM, bit 3 INCLUDE.
// The seeds are the blocks of the Borland images tools/gen_pdb.py writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"
#include "loaders/pe_builder.h"

namespace {

struct borland_cv_fuzz : ksx::test::loader_test {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static ksx::test::scratch_dir dir;
    const uint8_t pick = data[0];
    ksx::test::pe_image pe;
    pe.sections.push_back({".text", 0x1000, 0x200, std::vector<uint8_t>(0x10, 0x60), 0x60000020});
    pe.sections.push_back({".data", 0x2000, 0x100, std::vector<uint8_t>(0x10, 0), 0xC0000040});
    pe.codeview = {'F', 'B', '0', '9'};
    pe.codeview.insert(pe.codeview.end(), data + 1, data + size);
    pe.place = ksx::test::cv_place::debug_directory;
    const std::string path = dir / "input.exe";
    ksx::test::write_bytes(path, pe.build());
    ksx::test::fuzz_with<borland_cv_fuzz>([&](borland_cv_fuzz& f) {
        const std::string key = f.load(ksx::load_formats()[ksx::lf_exe], path, [&](ksx::load_job& j) {
            j.exe.options.cpp = pick & 1;
            j.exe.options.puzzled = !(pick & 2);
            j.exe.options.any_symbols = pick & 4;
            j.settings.include = pick & 8;
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
