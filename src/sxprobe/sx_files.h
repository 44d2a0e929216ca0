// The two files of the probe's start-up: programming hex files (Intel HEX
// with data and extended-linear-address records, devices/pld_hex.h, which
// the Dravonel probe reads as well) and the probe firmware file (a 256-byte
// header with image entries, each image a gzip stream). Both readers work
// on bytes in memory and never raise; the commands turn their results into
// messages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/pld_hex.h"

namespace ksx {

// The firmware file's header and image entries.
inline constexpr size_t sx_firmware_header = 256;
inline constexpr size_t sx_firmware_image_max = 1048576;
enum : int {
    sx_entry_plain = 0,    // the Sornix image without pattern logic (bytes 112-127)
    sx_entry_pattern = 1,  // with pattern logic (bytes 128-143)
};

struct sx_firmware_entry {
    uint32_t offset = 0;
    uint32_t length = 0;
};
// The entry at header offset 112 + 16 x index; false when the header is
// short.
bool sx_firmware_entry_at(const uint8_t* header, size_t size, int index, sx_firmware_entry* out);
// The version text of the image set (header bytes 64-79).
std::string sx_firmware_version(const uint8_t* header, size_t size);
// Inflates one image (a gzip stream) into at most 1,048,576 bytes; false
// when the stream is bad or larger.
bool sx_firmware_inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// The next byte of the self test's pattern: a 20-bit shift register.
inline uint32_t sx_test_pattern_next(uint32_t x) {
    const uint32_t bit = ((x >> 19) ^ (x >> 16)) & 1;
    return ((x << 1) | bit) & 0xFFFFF;
}

}  // namespace ksx
