// libFuzzer target of the ROF loader: the first byte picks what the rest
// of the input is: 0 a ".dbg" file read alone (NoMOD NoSTB), 1 a ".stb"
// file read alone (NoMOD NoDBG), 2 a ".map" file (NoMOD MAP NoDBG); bit 2
// Puzzled, bit 3 CPP, bit 4 Include, bit 5 FPU. A load ends normally or
// with a message key, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"

namespace {

struct rof_fuzz : ksx::test::loader_test {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static ksx::test::scratch_dir dir;
    const uint8_t pick = data[0];
    const int kind = (pick & 3) % 3;
    const std::string path = dir / (kind == 0 ? "input.dbg" : kind == 1 ? "input.stb" : "input.map");
    ksx::test::write_bytes(path, std::vector<uint8_t>(data + 1, data + size));
    ksx::test::fuzz_with<rof_fuzz>([&](rof_fuzz& f) {
        const std::string key = f.load(ksx::load_formats()[ksx::lf_rof], path, [&](ksx::load_job& j) {
            ksx::rof_state& r = j.rof;
            r.code_base = 0x10000;
            r.data_base = 0x20000;
            r.load_module = false;
            r.load_stb = kind != 0;
            r.load_dbg = kind == 0;
            r.map = kind == 2;
            r.puzzled = pick & 4;
            r.cpp = pick & 8;
            r.include = pick & 16;
            r.fpu = pick & 32;
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
