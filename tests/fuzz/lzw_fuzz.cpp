// libFuzzer target of the packed-file decoder: the input is a packed file
// (the 8-byte header and the code stream). The codes are decoded twice, as
// the file decoder takes them (blocks of 4,096 bytes into areas of 4,096)
// and in blocks of 7 bytes into areas of 37, so that codes split across
// blocks and strings that meet a full area are exercised; the decoder must
// never fill past the capacity it is given, and both ways must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/lzw.h"

namespace {

// The decoded bytes, or false for a corrupt stream. Stops early once the
// output passes the limit (a stream that expands without end).
bool decode(const uint8_t* data, size_t size, size_t block, size_t capacity, std::vector<uint8_t>& out) {
    constexpr size_t limit = 4 << 20;
    out.clear();
    ksx::lzw_decoder_ptr d(ksx::lzw_decoder_new());
    if (!d) return false;
    std::vector<uint8_t> area(capacity + 16, 0xA5);
    for (size_t at = 0; at < size; at += block) {
        const size_t n = size - at < block ? size - at : block;
        do {
            const int r = ksx::lzw_decode(d.get(), data + at, n, area.data(), capacity);
            if (r < 0) return false;
            if (size_t(r) > capacity) std::abort();
            for (size_t i = capacity; i < area.size(); ++i)
                if (area[i] != 0xA5) std::abort();
            out.insert(out.end(), area.begin(), area.begin() + r);
            if (out.size() > limit) return false;
        } while (!ksx::lzw_decoder_block_done(d.get()));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t length = 0;
    if (size < ksx::packed_header_size || !ksx::packed_header_read(data, &length)) return 0;
    const uint8_t* codes = data + ksx::packed_header_size;
    const size_t n = size - ksx::packed_header_size;
    std::vector<uint8_t> a, b;
    const bool ok_a = decode(codes, n, 4096, 4096, a);
    const bool ok_b = decode(codes, n, 7, 37, b);
    if (ok_a && ok_b && a != b) std::abort();
    return 0;
}
