// The loadable segments of a big-endian ELF32 program built at test time.
#pragma once
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace ksx::test {

// Loads a whole ELF file into memory, checks its header, then walks the program headers and copies
// each loadable segment out with its address.
struct elf_segment {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// The PT_LOAD segments and the entry of a big-endian ELF32 file.
inline bool read_elf(const std::string& path, uint32_t* entry, std::vector<elf_segment>* out) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and fails here, before the header bytes are
    // indexed.
    if (file.size() < 52 || file[4] != 1 || file[5] != 2) return false;
    *entry = get_u32be(&file[24]);
    const uint32_t phoff = get_u32be(&file[28]);
    for (uint32_t i = 0; i < get_u16be(&file[44]); ++i) {
        const size_t at = phoff + size_t(i) * get_u16be(&file[42]);
        if (at + 32 > file.size()) return false;
        const uint8_t* ph = &file[at];
        if (get_u32be(ph) != 1) continue;
        const uint32_t offset = get_u32be(ph + 4), filesz = get_u32be(ph + 16), memsz = get_u32be(ph + 20);
        // The second test keeps the copy below inside a buffer of memsz bytes.
        if (size_t(offset) + filesz > file.size() || filesz > memsz) return false;
        // Placed at the virtual address; with filesz 0x10 and memsz 0x18, the last 8 bytes stay
        // zero, as .bss expects.
        elf_segment s{get_u32be(ph + 8), std::vector<uint8_t>(memsz, 0)};
        std::copy(file.begin() + offset, file.begin() + offset + filesz, s.bytes.begin());
        // Appended without clearing, so a later false return leaves earlier segments in out.
        out->push_back(std::move(s));
    }
    return true;
}

}  // namespace ksx::test
