// libFuzzer target of the COFF reader: the input is a whole file, loaded
// as COFF into fake memory and a fresh symbol store. The last byte picks
// options: bit 0 RELOC requests, bit 1 NoPuzzled, bit 2 PACK, bit 3 CFRONT,
// bit 4 MRIBUGFIX. Whatever the file holds, a load ends normally or with a
// message key, never a crash or a hang. The seeds are the sample program
// of tests/loaders/coff_builder.h in both byte orders and a few cuts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"

namespace {

struct coff_fuzz : ksx::test::loader_test {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ksx::test::scratch_dir dir;
    const std::string path = dir / "input.coff";
    ksx::test::write_bytes(path, std::vector<uint8_t>(data, data + size));
    const uint8_t pick = size ? data[size - 1] : 0;
    ksx::test::fuzz_with<coff_fuzz>([&](coff_fuzz& f) {
        const std::string key = f.load(ksx::load_formats()[ksx::lf_coff], path, [&](ksx::load_job& j) {
            ksx::coff_options& o = j.coff.options;
            if (pick & 1) {
                j.coff.reloc_requests.push_back({".text", 0x10000, ""});
                j.coff.reloc_requests.push_back({".data", 0, ".text"});
                j.coff.reloc_requests.push_back({".bss", 0, ".data"});
            }
            o.puzzled = !(pick & 2);
            if (pick & 4) {
                o.pack = true;
                j.elf.options.pack = 1;
            }
            if (pick & 8) {
                o.cfront = true;
                j.elf.options.cpp = j.elf.options.cfront = true;
            }
            o.mri_bugfix = pick & 16;
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
