// libFuzzer target of the second channel's record upload and table codes:
// the answer of an upload message in the byte-plane code, and a word-coded
// table piece as the probe side reads it. The first byte picks the record
// size (1-48 bytes); the rest is the code. Whatever it holds, the decoder
// writes only inside its 128 records (the buffer is exactly that long and
// the sanitizers watch it), and a decoded block packs and decodes back to
// itself. The seeds are packed blocks of 24- and 32-byte records, a block
// with runs across columns, a cut block and word-coded pieces.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "trace/analyzer/anahw_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size == 0) return 0;
    const uint32_t n = uint32_t(data[0] % 48) + 1;
    const uint8_t* code = data + 1;
    const size_t length = size - 1;
    std::vector<uint8_t> records(size_t(n) * anahw_upload_records);
    if (anahw_unpack_columns(code, length, n, anahw_upload_records, records.data())) {
        const std::vector<uint8_t> again = anahw_pack_columns(records.data(), n, anahw_upload_records);
        std::vector<uint8_t> back(records.size());
        if (!anahw_unpack_columns(again.data(), again.size(), n, anahw_upload_records, back.data())) __builtin_trap();
        if (back != records) __builtin_trap();
    }
    std::vector<uint32_t> words(length / 4), plain;
    if (!words.empty()) std::memcpy(words.data(), code, words.size() * 4);
    if (words.size() <= 64 && anahw_decode_words(words.data(), words.size(), plain, 65536)) {
        if (plain.size() > 65536) __builtin_trap();
        std::vector<uint32_t> coded(plain.size() + plain.size() / 0x7FFF + 2), back;
        coded.resize(anahw_encode_words(plain.data(), plain.size(), coded.data()));
        if (!anahw_decode_words(coded.data(), coded.size(), back, plain.size()) || back != plain) __builtin_trap();
    }
    return 0;
}
