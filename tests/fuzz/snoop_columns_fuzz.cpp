// libFuzzer target of the decoder of the probe's sample blocks (request 90):
// 16 run-length coded byte columns of 128 bytes. Whatever the answer
// holds, decoding ends within the answer and the matrix; a decoded block
// encodes and decodes back to the same matrix. The seeds are blocks the
// encoder wrote (constant, counting, random columns) and cut copies.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "trace/snoop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    uint8_t matrix[16 * snoop_block_records];
    std::memset(matrix, 0xA5, sizeof matrix);
    if (!snoop_decode_columns(data, size, matrix)) return 0;
    snoop_sample samples[snoop_block_records];
    snoop_unpack_block(matrix, samples);
    const std::vector<uint8_t> again = snoop_encode_columns(matrix);
    uint8_t back[16 * snoop_block_records];
    if (!snoop_decode_columns(again.data(), again.size(), back)) __builtin_trap();
    if (std::memcmp(matrix, back, sizeof matrix) != 0) __builtin_trap();
    return samples[0].item & 0;
}
