// libFuzzer target of the EXE reader: the input is a whole file (PE, P3,
// ROM, DOS or NE image, or a program database), loaded as EXE into fake
// memory and a fresh symbol store. The last byte picks options: bit 0
// RELOC requests, bit 1 NoPuzzled, bit 2 CPP, bit 3 ANYSYM, bit 4 INCLUDE,
// bit 5 NOCODE. Whatever the file holds, a load ends normally or with a
// message key, never a crash or a hang. The seeds are images written by
// tests/loaders/pe_builder.h and a few cuts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"

namespace {

struct exe_fuzz : ksx::test::loader_test {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ksx::test::scratch_dir dir;
    const std::string path = dir / "input.exe";
    ksx::test::write_bytes(path, std::vector<uint8_t>(data, data + size));
    const uint8_t pick = size ? data[size - 1] : 0;
    ksx::test::fuzz_with<exe_fuzz>([&](exe_fuzz& f) {
        f.job.services.fill_block = [](ksx::load_job&, const ksx::address_value&, uint32_t, uint8_t) { return 1; };
        const std::string key = f.load(ksx::load_formats()[ksx::lf_exe], path, [&](ksx::load_job& j) {
            if (pick & 1) {
                j.exe.reloc_requests.push_back({".text", 0x10000, ""});
                j.exe.reloc_requests.push_back({".data", 0, ".text"});
            }
            j.exe.options.puzzled = !(pick & 2);
            j.exe.options.cpp = pick & 4;
            j.exe.options.any_symbols = pick & 8;
            j.settings.include = pick & 16;
            j.settings.load_code = !(pick & 32);
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
