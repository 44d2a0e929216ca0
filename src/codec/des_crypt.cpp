/*
 * Encrypts and decrypts single 8-byte blocks with DES, numbering the bits within each data byte
 * from the least significant end. A masked text key is folded to eight bytes and expanded into 16
 * subkeys in a crypt_object; a ready DES key skips the folding. crypt_block only reads the
 * subkeys, so an object must be initialised first and then serves both directions for any number
 * of blocks. The permutations and S-boxes are turned into lookup tables at compile time. Separate
 * helpers write and check a header of signature and length.
 */
#include "codec/des_crypt.h"

#include <array>
#include <cstring>

#include "base/bytes.h"

namespace ksx {
namespace {

// The system's key mask. It hides nothing (it is here in the clear); it
// only has to be the same for ENCRYPT, DECRYPT, ENCRYPTDO and DODECRYPT.
constexpr uint8_t key_mask[8] = {0x4B, 0x1D, 0xA7, 0x62, 0xE9, 0x35, 0x8C, 0xF0};

// FIPS 46 tables; bit numbers count from 1 at the most significant bit.
constexpr uint8_t ip_table[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of ip_table: input bit 1 lands at position 40 there, and the first entry here brings
// bit 40 back to position 1.
constexpr uint8_t fp_table[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                  38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                  36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                  34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr uint8_t p_table[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t pc1_table[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                   35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                   46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t pc2_table[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left rotations per round. They add up to 28, the width of a key half.
constexpr uint8_t shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t s_boxes[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// Output bit k (from 1 at the top of out_bits) is input bit table[k-1]
// (from 1 at the top of in_bits).
constexpr uint64_t permute(uint64_t in, int in_bits, const uint8_t* table, int out_bits) {
    uint64_t out = 0;
    // Builds the output from the top bit down. With 64 input bits, a table entry of 58 picks the
    // bit at shift 64 - 58 = 6.
    for (int k = 0; k < out_bits; ++k) out = (out << 1) | ((in >> (in_bits - table[k])) & 1);
    return out;
}

// A 64-bit permutation as eight byte-indexed tables.
using perm_luts = std::array<std::array<uint64_t, 256>, 8>;
// A bit permutation moves each bit independently of the others, so the result for a word is the OR
// of the results for its bytes. Table 0 belongs to the most significant byte, and permute_luts
// must index in the same order.
constexpr perm_luts make_luts(const uint8_t* table) {
    perm_luts l{};
    for (int byte = 0; byte < 8; ++byte)
        for (int v = 0; v < 256; ++v) l[byte][v] = permute(uint64_t(v) << (56 - 8 * byte), 64, table, 64);
    return l;
}

// S-box i and P together: the round function's part for each 6-bit group.
using sp_tables = std::array<std::array<uint32_t, 64>, 8>;
constexpr sp_tables make_sp() {
    sp_tables t{};
    for (int i = 0; i < 8; ++i)
        for (int six = 0; six < 64; ++six) {
            // The outer two bits of the group choose the row and the inner four the column. For
            // 011011 that is row 1 and column 13, which in the first box holds 5.
            const int row = ((six >> 4) & 2) | (six & 1);
            const int col = (six >> 1) & 15;
            // Puts the four bits where box i belongs in the 32-bit word, box 0 at the top, before
            // P spreads them.
            const uint64_t s = uint64_t(s_boxes[i][row * 16 + col]) << (28 - 4 * i);
            t[i][six] = uint32_t(permute(s, 32, p_table, 32));
        }
    return t;
}

constexpr perm_luts g_des_crypt_ip = make_luts(ip_table);
constexpr perm_luts g_des_crypt_fp = make_luts(fp_table);
constexpr sp_tables g_des_crypt_sp = make_sp();

inline uint64_t permute_luts(const perm_luts& l, uint64_t v) {
    uint64_t out = 0;
    for (int byte = 0; byte < 8; ++byte) out |= l[byte][(v >> (56 - 8 * byte)) & 0xFF];
    return out;
}

inline uint32_t round_f(uint32_t r, const uint8_t* k) {
    // E: the eight groups are overlapping 6-bit windows of r extended by
    // its last bit in front and its first bit behind.
    const uint64_t x = (uint64_t(r & 1) << 33) | (uint64_t(r) << 1) | (r >> 31);
    uint32_t out = 0;
    // P sends the bits of different boxes to different positions, so OR can join the eight parts.
    for (int i = 0; i < 8; ++i) out |= g_des_crypt_sp[i][((x >> (28 - 4 * i)) & 63) ^ k[i]];
    return out;
}

// Swaps nibbles, then pairs, then single bits: 0x01 becomes 0x10, 0x40 and finally 0x80.
uint8_t reverse_byte(uint8_t b) {
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

}  // namespace

void crypt_header_write(uint8_t out[crypt_header_size], const char* signature, uint32_t length) {
    // Clears the whole header first, so that bytes outside the signature and the length are zero
    // rather than leftovers.
    std::memset(out, 0, crypt_header_size);
    // Copies a fixed number of bytes, so the signature must have at least that many; a terminator
    // is not needed.
    std::memcpy(out, signature, crypt_signature_size);
    put_u32le(out + crypt_length_offset, length);
}

// Compares the signature before anything else; on a mismatch *length is left untouched.
bool crypt_header_read(const uint8_t in[crypt_header_size], const char* signature, uint32_t* length) {
    if (std::memcmp(in, signature, crypt_signature_size) != 0) return false;
    *length = get_u32le(in + crypt_length_offset);
    return true;
}

// Changes the key in place, and a second pass restores it, as XOR undoes itself. The mask index
// starts at 0 on each call, so a key has to be masked in one piece. A character equal to its mask
// byte becomes zero, so the length must travel with the key instead of being measured again.
size_t crypt_key_mask(char* key, size_t len) {
    for (size_t i = 0; i < len; ++i) key[i] = char(uint8_t(key[i]) ^ key_mask[i % 8]);
    return len;
}

void crypt_fold_key(const char* masked, size_t len, uint8_t des_key[8]) {
    // Bit n of the text lands in cell n mod 64: character i folds onto
    // byte i mod 8.
    uint8_t folded[8] = {};
    // Characters from the ninth on are XORed onto the earlier ones, so a long key affects the
    // result over its full length.
    for (size_t i = 0; i < len; ++i) folded[i % 8] ^= uint8_t(masked[i]);
    for (int i = 0; i < 8; ++i) {
        // Cells 8i..8i+6 are bits 0..6 of the folded byte; cell 8i is the
        // most significant of the seven.
        uint8_t seven = 0;
        // Reverses the low seven bits and drops bit 7. For 0x41, bits 0 and 6 are set, seven
        // becomes 1000001, and the key byte is 0x82.
        for (int b = 0; b < 7; ++b) seven = uint8_t((seven << 1) | ((folded[i] >> b) & 1));
        // Leaves the lowest bit zero. That is the parity position of a DES key, which pc1_table
        // does not select.
        des_key[i] = uint8_t(seven << 1);
    }
}

void crypt_object_init(crypt_object& c, const char* masked, size_t len) {
    uint8_t key[8];
    crypt_fold_key(masked, len, key);
    crypt_object_init_des_key(c, key);
}

// Takes the key in the usual DES bit order, most significant bit first, without the reversal that
// crypt_block applies to data.
void crypt_object_init_des_key(crypt_object& c, const uint8_t des_key[8]) {
    const uint64_t cd = permute(get_u64be(des_key), 64, pc1_table, 56);
    uint32_t cc = uint32_t(cd >> 28) & 0x0FFFFFFF, dd = uint32_t(cd) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < shifts[round]; ++s) {
            // Rotates within 28 bits; the mask drops the bit that moved past the top. The halves
            // carry over from round to round, so the subkeys have to be made in order.
            cc = ((cc << 1) | (cc >> 27)) & 0x0FFFFFFF;
            dd = ((dd << 1) | (dd >> 27)) & 0x0FFFFFFF;
        }
        const uint64_t k48 = permute((uint64_t(cc) << 28) | dd, 56, pc2_table, 48);
        // Stored as eight 6-bit values, the first group on top, so that round_f can XOR each one
        // directly with its group.
        for (int i = 0; i < 8; ++i) c.subkeys[round][i] = uint8_t((k48 >> (42 - 6 * i)) & 63);
    }
}

// Works in place. The bits of each byte are reversed on the way in and out, which matches the bit
// numbering of crypt_fold_key.
void crypt_block(const crypt_object& c, uint8_t block[8], bool decrypt) {
    uint64_t in = 0;
    for (int i = 0; i < 8; ++i) in = (in << 8) | reverse_byte(block[i]);
    const uint64_t v = permute_luts(g_des_crypt_ip, in);
    uint32_t l = uint32_t(v >> 32), r = uint32_t(v);
    for (int round = 0; round < 16; ++round) {
        // Decryption is the same network with the subkeys taken from last to first.
        const uint8_t* k = c.subkeys[decrypt ? 15 - round : round];
        const uint32_t t = r;
        r = l ^ round_f(r, k);
        l = t;
    }
    // The halves are joined with r on top, undoing the swap of the last round. Without that,
    // running the rounds with reversed subkeys would not restore the block.
    const uint64_t out = permute_luts(g_des_crypt_fp, (uint64_t(r) << 32) | l);
    for (int i = 0; i < 8; ++i) block[i] = reverse_byte(uint8_t(out >> (56 - 8 * i)));
}

}  // namespace ksx
