// libFuzzer target of the EPROM-simulator device's S-record and TekHex
// readers: the first byte chooses the format and the OFFSET, the rest is
// the file. The blocks go to a write callback that checks them; whatever
// the file holds, the load ends normally or with a message key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_fixture.h"
#include "loaders/dev_srecord.h"
#include "loaders/loader_fixture.h"

namespace {

struct eprom_fuzz : ksx::test::loader_test {};

int check_block(ksx::load_job&, int kind, uint32_t offset, const uint8_t*, uint32_t length) {
    if (kind != ksx::load_kind_data || length == 0 || length > 4098) std::abort();
    if (uint64_t(offset) + length - 1 > 0xFFFFFFFFu) std::abort();
    return 1;
}

constexpr int formats[] = {ksx::lf_s1record, ksx::lf_s2record, ksx::lf_s3record, ksx::lf_tekhex};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static ksx::test::scratch_dir dir;
    const std::string path = dir / "input.txt";
    ksx::test::write_bytes(path, std::vector<uint8_t>(data + 1, data + size));
    const int index = formats[data[0] & 3];
    const uint32_t offset = (data[0] & 0x80) ? 0xFFFFF000u : 0;
    ksx::test::fuzz_with<eprom_fuzz>([&](eprom_fuzz& f) {
        f.job.services.write_callback = check_block;
        const std::string key = f.load(ksx::dev_load_formats()[index], path, [&](ksx::load_job& j) {
            j.block_size = 64;
            j.hex.offset = offset;
        });
        if (!key.empty() && key[0] != '#') std::abort();
    });
    return 0;
}
