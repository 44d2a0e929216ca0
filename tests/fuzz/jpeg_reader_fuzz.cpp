// libFuzzer target of the JPEG adapter: the input is a JPEG stream as it may
// lie in target memory. It is started twice (the second start begins the
// stream again) and its rows are read while the decoded bytes stay within a
// budget; every library error must come back as -1 with a message, never
// as a crash, and every row must be as long as the start said.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/jpeg_reader.h"

namespace {

constexpr uint64_t decoded_budget = 8u << 20;

struct input {
    const uint8_t* data;
    size_t size;
};

int read(void* user, uint32_t position, uint8_t* buffer, uint32_t max) {
    const auto& in = *static_cast<const input*>(user);
    if (max > ksx::jpeg_source_buffer_size) std::abort();
    if (position >= in.size) return 0;
    const size_t n = in.size - position < max ? in.size - position : max;
    std::memcpy(buffer, in.data + position, n);
    return int(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint64_t> block(ksx::jpeg_reader_state_size() / 8 + 1);
    char message[ksx::jpeg_message_size];
    input in{data, size};
    if (ksx::jpeg_reader_open(block.data(), read, &in, message) != 1) std::abort();
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t row_bytes = 0, width = 0, height = 0;
        if (ksx::jpeg_reader_start(block.data(), &row_bytes, &width, &height) != 1) {
            if (!message[0]) std::abort();  // an error always leaves its text
            continue;
        }
        if (row_bytes < width || width == 0 || height == 0) std::abort();
        uint64_t decoded = 0;
        const uint8_t* row = nullptr;
        int r = 0;
        while (decoded < decoded_budget && (r = ksx::jpeg_reader_next_row(block.data(), &row)) == 0) {
            volatile uint8_t sum = 0;
            for (uint32_t i = 0; i < row_bytes; ++i) sum = uint8_t(sum + row[i]);
            decoded += row_bytes;
        }
        if (r < 0 && !message[0]) std::abort();
    }
    ksx::jpeg_reader_close(block.data());
    return 0;
}
