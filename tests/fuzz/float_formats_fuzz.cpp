// libFuzzer target of the float format readers: the input is a format code
// (first byte) and the target bytes of one value. Every reader takes any
// bytes; what it reads must write back within the format's width, and the
// written bytes must read and write back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/float_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int code = data[0] % 32;  // 0, 30 and 31 read as code 1
    const size_t width = size_t(ksx::float_format_size(code));
    uint8_t raw[16] = {};
    std::memcpy(raw, data + 1, size - 1 < width ? size - 1 : width);

    ksx::fp_value v;
    ksx::float_decode_format(v, code, raw);
    uint8_t first[18], second[18];
    std::memset(first, 0xA5, sizeof first);
    std::memset(second, 0xA5, sizeof second);
    ksx::float_encode_format(code, first, v);
    for (size_t i = width; i < sizeof first; ++i)
        if (first[i] != 0xA5) std::abort();
    ksx::fp_value w;
    ksx::float_decode_format(w, code, first);
    ksx::float_encode_format(code, second, w);
    if (std::memcmp(first, second, width) != 0) std::abort();
    return 0;
}
