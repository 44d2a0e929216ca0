// libFuzzer target of ksx-simtrace's ELF reader: the input is a whole
// file. Whatever the headers declare, the reader either fails with a text
// or returns segments that hold exactly their declared sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "simtrace_elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ksx::elf_image image;
    std::string error;
    if (!ksx::elf_image_read(data, size, image, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    uint64_t total = 0;
    for (const ksx::elf_segment& s : image.segments) {
        if (s.memsz == 0 || s.bytes.size() != s.memsz) std::abort();
        total += s.memsz;
    }
    if (total > ksx::elf_load_limit) std::abort();
    return 0;
}
