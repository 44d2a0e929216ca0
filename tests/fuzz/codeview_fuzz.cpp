// libFuzzer target of the CodeView reader's type and symbol records: the
// input is a CodeView block (signature, subsections, directory), put
// behind a fixed PE image whose debug directory names it and loaded as EXE.
// The first byte picks options: bit 0 CPP, bit 1 NoPuzzled, bit 2 ANYSYM,
// bit 3 INCLUDE, bit 4 the block as a trailer instead. The seeds are the
// CodeView blocks of tests/loaders/codeview_test.cpp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"
#include "loaders/pe_builder.h"

namespace {

struct codeview_fuzz : ksx::test::loader_test {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static ksx::test::scratch_dir dir;
    const uint8_t pick = data[0];
    ksx::test::pe_image pe;
    pe.sections.push_back({".text", 0x1000, 0x100, std::vector<uint8_t>(0x10, 0x60), 0x60000020});
    pe.sections.push_back({".data", 0x2000, 0x100, std::vector<uint8_t>(0x10, 0), 0xC0000040});
    pe.codeview.assign(data + 1, data + size);
    if (pe.codeview.empty()) return 0;
    pe.place = (pick & 16) ? ksx::test::cv_place::trailer : ksx::test::cv_place::debug_directory;
    const std::string path = dir / "input.exe";
    ksx::test::write_bytes(path, pe.build());
    ksx::test::fuzz_with<codeview_fuzz>([&](codeview_fuzz& f) {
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
