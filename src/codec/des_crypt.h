// Encrypted files and encrypted scripts: DES (FIPS 46) in electronic
// codebook mode on 8-byte blocks, with a 56-bit key folded from a password.
// This is obfuscation rather than protection: the key space is DES's, and
// the mask applied to the password is a plain constant of the system.
//
// An encrypted file is a 64-byte header (a signature text of 31 characters
// and a NUL, the plain length as unsigned 32-bit little-endian at 32, zeros
// up to 64) followed by the data in 8-byte blocks, the last one padded with
// zeros before it was enciphered. ENCRYPT writes one signature, ENCRYPTDO
// (scripts that DODECRYPT runs) the other.
//
// Bit order: a block's 64 bits, byte 0 to byte 7 and within each byte from
// the least significant bit, are DES's input bits 1 to 64; the output goes
// back the same way.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

constexpr size_t crypt_header_size = 64;
constexpr size_t crypt_signature_size = 32;
constexpr size_t crypt_length_offset = 32;
constexpr char crypt_file_signature[] = "kestrel encrypted file        \x1A";
constexpr char crypt_script_signature[] = "kestrel encrypted cmm file    \x1A";
static_assert(sizeof crypt_file_signature == crypt_signature_size);
static_assert(sizeof crypt_script_signature == crypt_signature_size);

// Password bounds of ENCRYPT, DECRYPT and ENCRYPTDO.
constexpr size_t crypt_key_min = 8;
constexpr size_t crypt_key_max = 64;

// The header of an encrypted file with the signature and the plain length.
void crypt_header_write(uint8_t out[crypt_header_size], const char* signature, uint32_t length);
// The plain length when the header carries the signature; false when not.
bool crypt_header_read(const uint8_t in[crypt_header_size], const char* signature, uint32_t* length);

// XORs every character of the key text with the system's key mask, cyclic
// over its 8 bytes; returns the length. The masked text may hold NUL bytes,
// so it is passed on with its length.
size_t crypt_key_mask(char* key, size_t len);

// The key schedule of one password, in encryption order; decryption runs
// it backwards.
struct crypt_object {
    // Per round the eight 6-bit groups of the 48-bit subkey.
    uint8_t subkeys[16][8];
};

// The DES key folded from a masked key text: bit n of the text goes to
// cell n mod 64; key byte i is cells 8i..8i+6 (8i the most significant)
// times two, the parity bit 0.
void crypt_fold_key(const char* masked, size_t len, uint8_t des_key[8]);
// The key schedule for a masked key text.
void crypt_object_init(crypt_object& c, const char* masked, size_t len);
// The key schedule for a DES key given as 8 bytes (FIPS bit order).
void crypt_object_init_des_key(crypt_object& c, const uint8_t des_key[8]);
// Enciphers (decrypt false) or deciphers one 8-byte block in place.
void crypt_block(const crypt_object& c, uint8_t block[8], bool decrypt);

}  // namespace ksx
