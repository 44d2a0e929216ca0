/*
 * Makes, recognises and unpacks the logic images that are loaded into the module. The self-test
 * image is generated, wrapped once as a stored deflate block and unpacked again through the same
 * gzip reader that serves firmware files. For a firmware file, the header entry is read first, its
 * range is checked against the file, and only then is the stream inflated.
 */
#include "devices/dravonel/dravonel_images.h"

#include <cstring>

#include "codec/crc32.h"
#include "codec/inflate.h"

namespace ksx {

namespace {

uint32_t image_get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void image_put32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}

}  // namespace

// The head takes 12 bytes: letters, role, three zero bytes and the little-endian length. The fill
// depends on role and position, so images of different roles differ beyond their heads; byte 12 is
// 156 for role 0 and 163 for role 1.
std::vector<uint8_t> dravonel_image_make(uint8_t role) {
    if (role >= dri_roles) return {};
    std::vector<uint8_t> out(dravonel_image_bytes[role]);
    std::memcpy(out.data(), "DRVM", 4);
    out[4] = role;
    image_put32(&out[8], uint32_t(out.size()));
    for (size_t i = dravonel_image_head; i < out.size(); ++i) out[i] = uint8_t(i * 13 + role * 7 + (i >> 9));
    return out;
}

// The size test comes first so that the head can be read, and the role test comes before the role
// indexes the length table.
uint8_t dravonel_image_role_of(const uint8_t* image, size_t size) {
    if (size < dravonel_image_head || std::memcmp(image, "DRVM", 4) != 0) return dri_foreign;
    const uint8_t role = image[4];
    if (role >= dri_roles || image_get32(image + 8) != size || size != dravonel_image_bytes[role]) return dri_foreign;
    return role;
}

// Built on first use and kept for the program's life, so the returned reference stays valid. The
// five leading bytes are a final stored block's marker, the length and its complement: 11807 is
// 0x2E1F, giving 1F 2E E0 D1. The 16-bit length limits such an image to 65535 bytes.
const std::vector<uint8_t>& dravonel_selftest_block() {
    static const std::vector<uint8_t> block = [] {
        const std::vector<uint8_t> image = dravonel_image_make(dri_selftest);
        const uint16_t n = uint16_t(image.size());
        std::vector<uint8_t> b = {0x01, uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)};
        b.insert(b.end(), image.begin(), image.end());
        return b;
    }();
    static_assert(dravonel_selftest_block_bytes == 5 + dravonel_image_bytes[dri_selftest]);
    return block;
}

bool dravonel_inflate_block(const uint8_t* block, size_t size, std::vector<uint8_t>& out) {
    // The block inflated as the one member of a gzip stream; its trailer
    // cannot be known before, so the member is checked by the length alone:
    // a stored block gives its length away, other blocks are inflated twice.
    std::vector<uint8_t> stream = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xFF};
    stream.insert(stream.end(), block, block + size);
    // Appends the gzip trailer, CRC first and then length, both little-endian.
    auto attempt = [&](uint32_t crc, uint32_t length) {
        std::vector<uint8_t> s = stream;
        uint8_t tail[8];
        image_put32(tail, crc);
        image_put32(tail + 4, length);
        s.insert(s.end(), tail, tail + 8);
        return dravonel_fw_inflate(s.data(), s.size(), out);
    };
    // A first pass learns the output (the trailer fails), the second checks it.
    std::vector<uint8_t> first;
    {
        std::vector<uint8_t> s = stream;
        s.insert(s.end(), 8, 0);
        (void)inflate_to_vector(s.data(), s.size(), dravonel_fw_image_max, first);
    }
    // A block that inflates to nothing counts as bad, the same as one that cannot be read.
    if (first.empty()) return false;
    return attempt(crc32_update(0, first.data(), first.size()), uint32_t(first.size())) && out == first;
}

// Reads only the first two words of the 16-byte entry; mode 2 starts at byte 176. The values are
// returned as found, so the caller must check their range.
bool dravonel_fw_entry_at(const uint8_t* header, size_t size, int mode, dravonel_fw_entry* out) {
    if (size < dravonel_fw_header || mode < 0 || mode >= dravonel_clock_modes) return false;
    const uint8_t* e = header + dravonel_fw_entries + 16 * size_t(mode);
    out->offset = image_get32(e);
    out->length = image_get32(e + 4);
    return true;
}

std::string dravonel_fw_version_text(const uint8_t* header, size_t size) {
    if (size < dravonel_fw_version + dravonel_fw_version_bytes) return "";
    std::string s(reinterpret_cast<const char*>(header) + dravonel_fw_version, dravonel_fw_version_bytes);
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

bool dravonel_fw_inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    return inflate_to_vector(data, size, dravonel_fw_image_max, out);
}

// Clears the output first, so a failure before inflating leaves it empty. The offset is compared
// with the size before the subtraction, which therefore cannot wrap around.
dravonel_fw_result dravonel_fw_image(const uint8_t* file, size_t size, int mode, std::vector<uint8_t>& out) {
    out.clear();
    dravonel_fw_entry e;
    if (!dravonel_fw_entry_at(file, size, mode, &e)) return dfw_short_header;
    if (e.offset == 0 || e.length == 0) return dfw_no_entry;
    if (e.length > dravonel_fw_packed_max || e.offset > size || e.length > size - e.offset) return dfw_outside;
    if (!dravonel_fw_inflate(file + e.offset, e.length, out)) return dfw_bad_stream;
    return dfw_ok;
}

// Every failure has the same message, so callers that need the cause must keep the result code.
const char* dravonel_fw_message(dravonel_fw_result r) { return r == dfw_ok ? "" : "!!illegal file"; }

}  // namespace ksx
