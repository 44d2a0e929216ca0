// The ELF reader of ksx-simtrace: the PT_LOAD segments and the entry of a
// big-endian PowerPC ELF32 program, checked against the file's size and a
// total limit before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct elf_segment {
    uint32_t vaddr, memsz;
    std::vector<uint8_t> bytes;  // the file's bytes, zero-filled up to memsz
};

struct elf_image {
    uint32_t entry = 0;
    std::vector<elf_segment> segments;
};

// The most memory all load segments together may declare.
constexpr uint64_t elf_load_limit = 0x10000000;  // 256 MB

// Reads an image from the bytes of a file. On a malformed file returns false
// with error holding what is wrong (without the file's name).
bool elf_image_read(const uint8_t* data, size_t size, elf_image& image, std::string& error);

// The bytes of a regular file. False with error naming the file when it
// cannot be opened, is not a regular file (a directory, a FIFO) or cannot be
// read.
bool read_regular_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace ksx
