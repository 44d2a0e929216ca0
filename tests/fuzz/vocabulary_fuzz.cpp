// libFuzzer target of the compressed-code vocabulary: the input is a
// vocabulary image (SYStem.LOADVOC file or ".sqz_dib_data" section)
// followed by code words. An accepted vocabulary translates the words
// from each of the first positions, patches and restores a breakpoint;
// nothing may read outside the image, the words or the output.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disasm/cmodel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ksx::cmodel_record m;
    if (size < 2) return 0;
    // The first two bytes split the input into image and code.
    const size_t split = std::min<size_t>(size - 2, (size_t(data[0]) << 8 | data[1]) * 4);
    const uint8_t* image = data + 2;
    if (ksx::cmodel_select(m, ksx::cmodel_code_vocabulary, image, split) != 0) {
        // Seeds are mostly images with a valid checksum; make one from the
        // input's words so that decoding is reached too.
        if (split < 31 * 4 + 512 * 4) return 0;
        std::vector<uint8_t> fixed(image, image + split);
        std::memcpy(fixed.data(), "_CFB", 4);
        fixed[7] = 2;
        uint32_t sum = 0;
        for (size_t i = 16; i < 31 + 512; ++i)
            sum += uint32_t(fixed[4 * i]) << 24 | uint32_t(fixed[4 * i + 1]) << 16 | uint32_t(fixed[4 * i + 2]) << 8 |
                   fixed[4 * i + 3];
        for (int s = 0; s < 4; ++s) fixed[60 + size_t(s)] = uint8_t(sum >> (24 - 8 * s));
        if (ksx::cmodel_select(m, ksx::cmodel_code_vocabulary, fixed.data(), fixed.size()) != 0) return 0;
    }
    std::vector<uint32_t> words;
    for (size_t p = 2 + split; p + 4 <= size && words.size() < 64; p += 4)
        words.push_back(uint32_t(data[p]) << 24 | uint32_t(data[p + 1]) << 16 | uint32_t(data[p + 2]) << 8 |
                        data[p + 3]);
    if (words.empty()) return 0;
    std::vector<ksx::vocab_output> out(40);
    uint32_t count = 0, end = 0;
    for (uint32_t start = 0; start < 16; ++start) {
        ksx::cmodel_request r;
        r.code = words.data();
        r.count = uint32_t(words.size());
        r.start = start;
        r.out = out.data();
        r.room = uint32_t(out.size());
        r.out_count = &count;
        r.end = &end;
        ksx::cmodel_translate(m, r);
        if (count > out.size()) __builtin_trap();
    }
    if (words.size() >= 2) {
        uint32_t patched[2], current[2];
        if (ksx::cmodel_patch_breakpoint(m, 0, 3, words.data(), patched) == 0) {
            std::memcpy(current, patched, sizeof current);
            if (ksx::cmodel_restore(m, 0, 3, current, words.data()) != 0) __builtin_trap();
            if (current[0] != words[0] || current[1] != words[1]) __builtin_trap();
        }
    }
    return 0;
}
