// The block cipher against FIPS 81's example and the key derivation's
// folding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/des_crypt.h"

namespace ksx::test {
namespace {

uint8_t reverse(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r | (((b >> i) & 1) << (7 - i)));
    return r;
}

TEST(des_crypt, FipsExampleOnBitReversedBytes) {
    // FIPS 81, ECB: key 0123456789ABCDEF, "Now is the time for all ".
    const uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const uint8_t want[24] = {0x3f, 0xa4, 0x0e, 0x8a, 0x98, 0x4d, 0x48, 0x15, 0x6a, 0x27, 0x17, 0x87,
                              0xab, 0x88, 0x83, 0xf9, 0x89, 0x3d, 0x51, 0xec, 0x4b, 0x56, 0x3b, 0x53};
    crypt_object c;
    crypt_object_init_des_key(c, key);
    const char* text = "Now is the time for all ";
    for (int b = 0; b < 3; ++b) {
        uint8_t block[8];
        for (int i = 0; i < 8; ++i) block[i] = reverse(uint8_t(text[8 * b + i]));
        crypt_block(c, block, false);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(reverse(block[i]), want[8 * b + i]) << b << " " << i;
        crypt_block(c, block, true);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], reverse(uint8_t(text[8 * b + i])));
    }
}

TEST(des_crypt, FoldingAndMasking) {
    std::string a = "password-one", b = a;
    // The same bit of characters 1 and 9 folds onto the same cell twice.
    b[1] = char(b[1] ^ 0x04);
    b[9] = char(b[9] ^ 0x04);
    uint8_t ka[8], kb[8];
    crypt_key_mask(a.data(), a.size());
    crypt_key_mask(b.data(), b.size());
    crypt_fold_key(a.data(), a.size(), ka);
    crypt_fold_key(b.data(), b.size(), kb);
    EXPECT_EQ(std::memcmp(ka, kb, 8), 0);
    // Bit 7 of a character does not count; bit 0 does.
    std::string c = "password-one";
    crypt_key_mask(c.data(), c.size());
    c[2] = char(c[2] ^ 0x80);
    uint8_t kc[8];
    crypt_fold_key(c.data(), c.size(), kc);
    EXPECT_EQ(std::memcmp(ka, kc, 8), 0);
    c[2] = char(c[2] ^ 0x01);
    crypt_fold_key(c.data(), c.size(), kc);
    // Cell 16 is the most significant of key byte 2's seven bits.
    EXPECT_EQ(kc[2] ^ ka[2], 0x80);
    // Masking twice gives the text back; every key byte has parity bit 0.
    std::string d = "abcdefghij";
    crypt_key_mask(d.data(), d.size());
    EXPECT_NE(d, "abcdefghij");
    crypt_key_mask(d.data(), d.size());
    EXPECT_EQ(d, "abcdefghij");
    for (uint8_t k : ka) EXPECT_EQ(k & 1, 0);
}

TEST(des_crypt, HeaderCarriesSignatureAndLength) {
    uint8_t h[crypt_header_size];
    crypt_header_write(h, crypt_file_signature, 123456);
    uint32_t n = 0;
    EXPECT_TRUE(crypt_header_read(h, crypt_file_signature, &n));
    EXPECT_EQ(n, 123456u);
    EXPECT_FALSE(crypt_header_read(h, crypt_script_signature, &n));
    EXPECT_EQ(h[31], 0);
    EXPECT_EQ(h[30], 0x1A);
    for (size_t i = 36; i < crypt_header_size; ++i) EXPECT_EQ(h[i], 0);
}

}  // namespace
}  // namespace ksx::test
