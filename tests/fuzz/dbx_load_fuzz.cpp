// libFuzzer target of the DBX (a.out) loader: the input is a whole file,
// loaded as DBX into fake memory and a fresh symbol store. The last byte
// picks options: bit 0 a load address, bit 1 a data address, bit 2 code and
// data offsets, bit 3 NOSYMBOL, bit 4 INCLUDE, bit 5 LIMITED. A load ends
// normally or with a message key, never a crash or a hang. Seeds: small
// a.out images in both byte orders, OMAGIC and ZMAGIC
// (tools/stabs_fuzz_seed.py).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"

namespace {

struct dbx_fuzz : ksx::test::loader_test {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ksx::test::scratch_dir dir;
    const std::string path = dir / "input.aout";
    ksx::test::write_bytes(path, std::vector<uint8_t>(data, data + size));
    const uint8_t pick = size ? data[size - 1] : 0;
    ksx::test::fuzz_with<dbx_fuzz>([&](dbx_fuzz& f) {
        const std::string key = f.load(ksx::load_formats()[ksx::lf_dbx], path, [&](ksx::load_job& j) {
            ksx::dbx_arguments& a = j.stabs.dbx;
            a.load_address_given = pick & 1;
            a.load_address = 0x10000;
            a.data_address_given = pick & 2;
            a.data_address = 0x20000;
            a.code_offset_given = a.data_offset_given = pick & 4;
            a.code_offset = 0x100;
            a.data_offset = 0x200;
            j.settings.load_symbols = !(pick & 8);
            j.settings.include = pick & 16;
            j.stabs.options.limited = pick & 32;
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
