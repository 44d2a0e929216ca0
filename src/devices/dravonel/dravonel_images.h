// The Dravonel module's logic images: one for each of its four clock modes,
// taken from the probe firmware file of the system directory (entries at
// header bytes 144 + 16 x mode, each a gzip stream), and the self test's,
// built into the program as one stored deflate block. The images' contents
// are this system's own: a head (the letters "DRVM", the image's role, its
// length) and a fill pattern. The module tells its images by role and
// length only; the simulated module checks both (dravonel_sim.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

enum dravonel_image_role : uint8_t {
    dri_mode0 = 0,  // no PLL
    dri_mode1 = 1,  // ABCDEF STATEPLLBOTH, or STATEPLL with DDR
    dri_mode2 = 2,  // both groups STATEPLL
    dri_mode3 = 3,  // ABCDEF STATEPLL alone
    dri_selftest = 4,
    dri_roles = 5,
    dri_foreign = 0x80,  // an image of a configuration file (LOADAPEX, LOADACEX)
    dri_none = 0xFF,
};
inline constexpr int dravonel_clock_modes = 4;

// The inflated length of each role's image.
inline constexpr uint32_t dravonel_image_bytes[dri_roles] = {36112, 40208, 44304, 38160, 11807};
// The built-in self-test image: one stored deflate block.
inline constexpr size_t dravonel_selftest_block_bytes = 11812;
inline constexpr size_t dravonel_image_head = 12;

// The firmware file's header, and where the clock modes' entries are.
inline constexpr size_t dravonel_fw_header = 256;
inline constexpr size_t dravonel_fw_entries = 144;
inline constexpr size_t dravonel_fw_version = 64;
inline constexpr size_t dravonel_fw_version_bytes = 16;
// The largest inflated image (the inflate buffer).
inline constexpr size_t dravonel_fw_image_max = 1048576;
// The largest packed image the reader takes from a file.
inline constexpr uint32_t dravonel_fw_packed_max = 16u * 1024 * 1024;

// The image of a role as this system makes it.
std::vector<uint8_t> dravonel_image_make(uint8_t role);
// The role an image's head names (dri_foreign when the head is not ours or
// the length disagrees with it).
uint8_t dravonel_image_role_of(const uint8_t* image, size_t size);

// The 11,812-byte deflate block built into the program.
const std::vector<uint8_t>& dravonel_selftest_block();
// The block inflated (the image sent to the module); false when the block
// is bad.
bool dravonel_inflate_block(const uint8_t* block, size_t size, std::vector<uint8_t>& out);

// One entry of the header: {offset, length}; false when the header is
// short or the mode is outside 0-3.
struct dravonel_fw_entry {
    uint32_t offset = 0, length = 0;
};
bool dravonel_fw_entry_at(const uint8_t* header, size_t size, int mode, dravonel_fw_entry* out);
// The image set's version text (header bytes 64-79, up to a NUL).
std::string dravonel_fw_version_text(const uint8_t* header, size_t size);
// A gzip stream into at most 1,048,576 bytes; false when bad or larger.
bool dravonel_fw_inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// The whole reader over a file held in memory (the fuzz target's entry):
// the mode's image inflated, or the message key of what was wrong.
enum dravonel_fw_result : uint8_t { dfw_ok = 0, dfw_short_header, dfw_no_entry, dfw_outside, dfw_bad_stream };
dravonel_fw_result dravonel_fw_image(const uint8_t* file, size_t size, int mode, std::vector<uint8_t>& out);
const char* dravonel_fw_message(dravonel_fw_result r);

}  // namespace ksx
