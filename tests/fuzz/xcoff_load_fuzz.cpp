// libFuzzer target of the XCOFF reader: the input is a whole file, loaded
// as XCOFF into fake memory and a fresh symbol store. The last byte picks
// options: bit 0 RELOC requests, bit 1 CPP, bit 2 NOSYMBOL, bit 3 DIAG. A
// load ends normally or with a message key, never a crash or a hang. The
// seeds are the sample program of tests/loaders/xcoff_builder.h, a variant
// with its magic swapped and a few cuts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"
#include "loaders/xcoff_reader.h"

namespace {

struct xcoff_fuzz : ksx::test::loader_test {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ksx::test::scratch_dir dir;
    const std::string path = dir / "input.xcoff";
    ksx::test::write_bytes(path, std::vector<uint8_t>(data, data + size));
    const uint8_t pick = size ? data[size - 1] : 0;
    ksx::test::fuzz_with<xcoff_fuzz>([&](xcoff_fuzz& f) {
        const std::string key = f.load(ksx::load_formats()[ksx::lf_xcoff], path, [&](ksx::load_job& j) {
            if (pick & 1) {
                j.xcoff.reloc_requests.push_back({".text", 0x10000, ""});
                j.xcoff.reloc_requests.push_back({".data", 0, ".text"});
            }
            j.xcoff.options.cpp = pick & 2;
            j.settings.load_symbols = !(pick & 4);
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
