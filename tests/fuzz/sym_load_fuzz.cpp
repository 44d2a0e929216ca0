// libFuzzer target of the SYM loader: the input up to its first NUL byte
// is the symbol file, the rest the ".loc" file of the module "M" (which
// the symbol file names with scope lines or LOC symbols). The last byte
// picks options: bit 0 LOC, bit 1 NOLOC, bit 2 a load offset. A load ends
// normally or with a message key, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"

namespace {

struct sym_fuzz : ksx::test::loader_test {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ksx::test::scratch_dir dir;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t split = nul ? size_t(nul - data) : size;
    const std::string sym = dir / "prog.sym";
    const std::string loc = dir / "M.loc";
    ksx::test::write_bytes(sym, std::vector<uint8_t>(data, data + split));
    ksx::test::write_bytes(loc, nul ? std::vector<uint8_t>(nul + 1, data + size) : std::vector<uint8_t>());
    const uint8_t pick = size ? data[size - 1] : 0;
    ksx::test::fuzz_with<sym_fuzz>([&](sym_fuzz& f) {
        const std::string key = f.load(ksx::load_formats()[ksx::lf_sym], sym, [&](ksx::load_job& j) {
            j.sym.loc_mode = pick & 1 ? ksx::sym_loc_on : pick & 2 ? ksx::sym_loc_off : ksx::sym_loc_default;
            if (pick & 4) {
                j.address_given = true;
                j.address.offset = 0x10000;
            }
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
