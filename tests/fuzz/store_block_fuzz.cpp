// libFuzzer target of the settings block at the end of a data file: the
// input is the file's bytes; the reader finds the block's frame, checks its
// length against the size and takes its text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostcmd/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text;
    if (!ksx::store_block_extract(data, size, text) && text.size() + ksx::store_block_frame > size) __builtin_trap();
    return 0;
}
