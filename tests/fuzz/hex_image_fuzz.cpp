// libFuzzer target of the text image readers (Intel hex, S-records with
// their symbol lines, TekHex, the ASCII hex and octal images and the dump
// reader): the first byte chooses the format, the rest is the file. It is
// loaded into fake memory and a fresh symbol store with a small block
// size; whatever the file holds, the load ends normally or with a message
// key, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/loader_fixture.h"

namespace {

struct hex_fuzz : ksx::test::loader_test {};

constexpr int formats[] = {
    ksx::lf_intelhex, ksx::lf_s1record,  ksx::lf_s3record,  ksx::lf_tekhex,    ksx::lf_asciidump,
    ksx::lf_asciioct, ksx::lf_asciioctp, ksx::lf_asciiocta, ksx::lf_asciiocts, ksx::lf_asciihex,
    ksx::lf_asciihexp, ksx::lf_asciihexa, ksx::lf_asciihexs, ksx::lf_asciihexc, ksx::lf_asciihexb,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static ksx::test::scratch_dir dir;
    const std::string path = dir / "input.txt";
    ksx::test::write_bytes(path, std::vector<uint8_t>(data + 1, data + size));
    const int index = formats[data[0] % (sizeof formats / sizeof formats[0])];
    const bool options = data[0] & 0x80;
    ksx::test::fuzz_with<hex_fuzz>([&](hex_fuzz& f) {
        const std::string key = f.load(ksx::load_formats()[index], path, [&](ksx::load_job& j) {
            j.block_size = 64;
            if (!options) return;
            j.hex.offset = 0xFFFFF000u;
            j.hex.unit = 4;
            j.hex.nocombine = true;
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
