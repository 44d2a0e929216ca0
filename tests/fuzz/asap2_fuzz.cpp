// libFuzzer target of the ASAP2 reader: the input is a description file.
// It is loaded as Data.LOAD.ASAP2 (symbols, types, value conversions into
// a fresh symbol store) and, with the first byte's low bit set, read by
// sYmbol.AddInfo.LOADASAP2 instead; whatever the file holds, the load ends
// normally or with a message key, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/asap_symbols.h"
#include "loaders/loader_fixture.h"

namespace {

struct asap_fuzz : ksx::test::loader_test {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static ksx::test::scratch_dir dir;
    const std::string path = dir / "input.a2l";
    ksx::test::write_bytes(path, std::vector<uint8_t>(data + 1, data + size));
    const bool add_info = data[0] & 1;
    ksx::test::fuzz_with<asap_fuzz>([&](asap_fuzz& f) {
        if (add_info) {
            ksx::asap_add_info_file(*f.st, path, nullptr);
            return;
        }
        const std::string key = f.load(ksx::load_formats()[ksx::lf_asap2], path, [](ksx::load_job&) {});
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
