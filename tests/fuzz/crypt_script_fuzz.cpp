// libFuzzer target of the readers of encrypted files: the input is an
// encrypted file. The header is read as DECRYPT reads it and as the
// encrypted-script reader does, and the script reader turns the whole input
// into lines under a fixed key; a wrong signature raises "#crypt_invmagic",
// anything else must give lines that lie within the input's stored length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "codec/des_crypt.h"
#include "core/recovery.h"
#include "script/script_engine.h"

namespace {

struct memory_source {
    const uint8_t* data;
    size_t size;
    size_t at;
};

size_t read_memory(void* ctx, uint8_t* buf, size_t n) {
    auto& m = *static_cast<memory_source*>(ctx);
    const size_t k = m.size - m.at < n ? m.size - m.at : n;
    std::memcpy(buf, m.data + m.at, k);
    m.at += k;
    return k;
}

ksx::crypt_object cipher;

void mask(char* key, size_t len) { ksx::crypt_key_mask(key, len); }
void* open(const char* masked, size_t len) {
    ksx::crypt_object_init(cipher, masked, len);
    return &cipher;
}
void decrypt(void* c, uint8_t block[8]) { ksx::crypt_block(*static_cast<ksx::crypt_object*>(c), block, true); }

constexpr ksx::script_cipher fuzz_cipher{mask, open, decrypt};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= ksx::crypt_header_size) {
        uint32_t length = 0;
        (void)ksx::crypt_header_read(data, ksx::crypt_file_signature, &length);
        (void)ksx::crypt_header_read(data, ksx::crypt_script_signature, &length);
    }
    char key[] = "fuzz key";
    mask(key, sizeof key - 1);
    memory_source src{data, size, 0};
    std::string text;
    try {
        const int lines = ksx::script_encrypted_lines(fuzz_cipher, key, sizeof key - 1, read_memory, &src, text);
        // At most one byte of text (a character or a line's NUL) per stored
        // byte and a NUL behind the last line, and one NUL per line.
        const uint32_t length = ksx::get_u32le(data + ksx::crypt_length_offset);
        if (text.size() > size_t(length) + 1 || lines < 0) std::abort();
        size_t nuls = 0;
        for (char c : text) nuls += c == 0;
        if (nuls != size_t(lines)) std::abort();
    } catch (const ksx::command_abort&) {
    }
    return 0;
}
