// libFuzzer target of the SAUF loader: the input is a whole file, loaded
// into fake memory and a fresh symbol store. The last byte picks options:
// bit 0 CFRONT, bit 1 a CPU with VLE, bit 2 a 64-byte transfer block, bit
// 3 NOSYMBOL. A load ends normally or with a message key, never a crash or
// a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"

namespace {

struct sauf_fuzz : ksx::test::loader_test {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ksx::test::scratch_dir dir;
    const std::string path = dir / "input.sauf";
    ksx::test::write_bytes(path, std::vector<uint8_t>(data, data + size));
    const uint8_t pick = size ? data[size - 1] : 0;
    ksx::test::fuzz_with<sauf_fuzz>([&](sauf_fuzz& f) {
        if (pick & 2) f.job.services.vle_supported = [](ksx::load_job&) { return true; };
        const std::string key = f.load(ksx::load_formats()[ksx::lf_sauf], path, [&](ksx::load_job& j) {
            j.sauf.cfront = pick & 1;
            if (pick & 4) j.block_size = 64;
            j.settings.load_symbols = !(pick & 8);
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
