// The Intel-hex reader of SYStem.PLOAD and SYStem.ALOAD: the answers for
// good and bad files, where the bytes land, and the built-in images'
// roles.
#include <gtest/gtest.h>

#include <string>

#include "debug/logic_images.h"

namespace ksx::test {
namespace {

hex_image_result hex_read(const std::string& text, hex_image& image) {
    return hex_image_read(reinterpret_cast<const uint8_t*>(text.data()), text.size(), image);
}

// A comment line long enough that the buffer (half the file) holds what
// the records write.
std::string padding(size_t n) { return " " + std::string(n, '.') + "\n"; }

TEST(hex_image, answers_by_file) {
    struct row {
        const char* what;
        std::string text;
        hex_image_result result;
        uint32_t end;
        int checksum_errors;
    };
    const row rows[] = {
        {"data and end records", ":0400000001020304F2\n:00000001FF\n" + padding(16), hex_image_result::ok, 4, 0},
        {"a wrong checksum is kept", ":0400000001020304F3\r\n" + padding(16), hex_image_result::ok, 4, 1},
        {"comments and the end-of-file mark", "$ x\n:0100020055A8\n\x1a:zz" + padding(16), hex_image_result::ok, 3, 0},
        {"a lower-case data digit", ":04000000aabbccdd00\n" + padding(16), hex_image_result::illegal, 0, 0},
        {"a lower-case checksum", ":0100000055aa\n" + padding(16), hex_image_result::illegal_field, 1, 0},
        {"a stray character", "x" + padding(16), hex_image_result::illegal, 0, 0},
        {"cut inside the data", ":04000000010203", hex_image_result::illegal, 0, 0},
        {"cut inside the checksum", ":0100000055A", hex_image_result::illegal_field, 0, 0},
        {"beyond the buffer", ":0400100001020304E2\n", hex_image_result::illegal, 0, 0},
    };
    for (const row& r : rows) {
        hex_image image;
        EXPECT_EQ(hex_read(r.text, image), r.result) << r.what;
        EXPECT_EQ(image.bytes.size(), r.text.size() / 2) << r.what;
        if (r.result != hex_image_result::ok) continue;
        EXPECT_EQ(image.end, r.end) << r.what;
        EXPECT_EQ(image.checksum_errors, r.checksum_errors) << r.what;
    }
}

TEST(hex_image, extended_base_moves_the_data_records) {
    hex_image image;
    ASSERT_EQ(hex_read(":020000040001F9\n:0200100055AAEF\n" + padding(2 * 0x10020), image), hex_image_result::ok);
    EXPECT_EQ(image.end, 0x10012u);
    EXPECT_EQ(image.bytes[0x10010], 0x55);
    EXPECT_EQ(image.bytes[0x10011], 0xAA);
    EXPECT_EQ(image.bytes[0x10], 0);
}

TEST(logic_images, builtin_roles) {
    struct row {
        int image_class, probe_kind;
        uint32_t length;
    };
    const row rows[] = {{0, 0, 5120}, {0, 1, 7889}, {0, 2, 59215}, {2, 1, 7889}, {3, 0, 5120},
                        {3, 2, 1},    {-1, 1, 7889}, {-1, 0, 5120}, {-1, 2, 1}};
    for (const row& r : rows)
        EXPECT_EQ(logic_builtin_image(r.image_class, r.probe_kind).length, r.length)
            << r.image_class << "/" << r.probe_kind;
    // Each role has bytes of its own: a changed class sends anew.
    EXPECT_NE(logic_builtin_image(0, 0).bytes, logic_builtin_image(3, 0).bytes);
    EXPECT_NE(logic_builtin_image(0, 0).bytes, logic_builtin_image(-1, 0).bytes);
}

}  // namespace
}  // namespace ksx::test
