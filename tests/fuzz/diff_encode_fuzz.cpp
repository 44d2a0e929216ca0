// libFuzzer target of the differential download's encoder: the input
// makes a pair of images (an old one and a new one made from it by the
// edits the input describes); the encoding, when the encoder takes the
// pair, must rebuild the new image from the old one when our executor runs
// it, and the packed form must rebuild it from nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/diff_encode.h"

namespace {

struct flat {
    uint32_t base;
    std::vector<uint8_t> bytes;
    static uint8_t read(void* self, uint32_t a) {
        auto& m = *static_cast<flat*>(self);
        return a - m.base < m.bytes.size() ? m.bytes[a - m.base] : 0;
    }
    static void write(void* self, uint32_t a, uint8_t v) {
        auto& m = *static_cast<flat*>(self);
        if (a - m.base < m.bytes.size()) m.bytes[a - m.base] = v;
    }
};

void rebuilds(uint32_t base, const std::vector<uint8_t>& from, const std::vector<uint8_t>& to,
              const ksx::diff_blocks& out) {
    flat m{base, from};
    const ksx::diff_memory mem{&m, flat::read, flat::write};
    for (const auto& b : out.blocks) {
        if (b.size() > out.block_size || !ksx::diff_execute_block(b.data(), b.size(), mem)) std::abort();
    }
    if (m.bytes != to) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Byte 0: block size choice; bytes 1-2: image length; the rest seeds
    // the old image and then describes edits.
    const uint32_t block_size = 64u << (data[0] % 8);
    const uint32_t length = 1 + ((uint32_t(data[1]) << 8 | data[2]) % 20000);
    std::vector<uint8_t> old_image(length);
    size_t at = 3;
    for (uint32_t i = 0; i < length; ++i) old_image[i] = data[3 + (i % (size - 3))] ^ uint8_t(i / (size - 2));
    std::vector<uint8_t> new_image = old_image;
    while (at + 4 <= size) {
        const uint32_t pos = (uint32_t(data[at + 1]) << 8 | data[at + 2]) % length;
        const uint32_t n = 1 + data[at + 3] % 128;
        switch (data[at] % 4) {
            case 0:  // insert a copy of other bytes
                new_image.insert(new_image.begin() + pos, old_image.begin() + (pos + n) % length,
                                 old_image.begin() + std::min<uint32_t>(length, (pos + n) % length + n));
                break;
            case 1:  // remove
                new_image.erase(new_image.begin() + pos, new_image.begin() + std::min<size_t>(new_image.size(), pos + n));
                break;
            case 2:  // shift bytes by a delta
                for (uint32_t i = pos; i < std::min<size_t>(new_image.size(), pos + n); i += 4) new_image[i] += data[at + 3];
                break;
            default:
                if (pos < new_image.size()) new_image[pos] = data[at + 3];
        }
        new_image.resize(length, 0);
        at += 4;
    }
    const uint32_t base = 0x10000000u;
    ksx::diff_blocks out;
    if (ksx::diff_encode_range(base, base, new_image.data(), length, old_image.data(), length, block_size, out))
        rebuilds(base, old_image, new_image, out);
    ksx::diff_encode_packed(base, new_image.data(), length, block_size, out);
    rebuilds(base, std::vector<uint8_t>(length, 0xEE), new_image, out);
    return 0;
}
