// libFuzzer target of the SX analyser's recording files: the input is a
// file (plain or packed) given to the reader; every record of an accepted
// file is read, including the 2x/4x samples and the MUX frames.
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <vector>

#include "sxprobe/views/sx_recording_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    const std::vector<uint8_t> file(data, data + size);
    for (bool loaded : {false, true}) {
        sx_file_recording f;
        if (sx_recording_parse(file, loaded, f) != nullptr) continue;
        // An empty recording has first = last + 1.
        if (int64_t(f.first) > int64_t(f.last) + 1) std::abort();
        // Every record (a huge count is read only at its ends).
        const int64_t span = int64_t(f.last) - f.first + 1;
        sx_record r;
        for (int64_t k = 0; k < span; ++k) {
            if (span > 4096 && k == 2048) k = span - 2048;
            sx_file_read_record(f, int32_t(f.first + k), r);
        }
        if (f.last < INT32_MAX && sx_file_read_record(f, f.last + 1, r)) std::abort();
    }
    return 0;
}
