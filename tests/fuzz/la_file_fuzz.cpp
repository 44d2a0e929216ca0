// libFuzzer target of the LA file import (LOAD and IMPORT): the input is a
// whole file. Its first byte picks LOAD or IMPORT and the rest is the file.
// Whatever it holds, taking it ends with the recording or a message key; a
// taken recording then reads records across the whole file and beside it.
// The seeds are LA and export files with 32- and 48-byte records, a cut
// copy and a file with a wrong magic.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trace/la.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size == 0) return 0;
    static la_file_source f;
    static bool ready = false;
    if (!ready) {
        la_file_init(f, nullptr);
        ready = true;
    }
    const int kind = data[0] & 1 ? laf_import : laf_load;
    if (la_file_take(f, kind, std::vector<uint8_t>(data + 1, data + size)) != nullptr) {
        if (trace_source_state(f.source) != tss_not_readable) __builtin_trap();
        return 0;
    }
    trace_record r;
    uint64_t sum = 0;
    const int32_t first = trace_source_first(f.source), last = trace_source_last(f.source);
    // Every record of a small file; a stride through a large one.
    const int64_t count = int64_t(last) - first + 1;
    const int64_t step = count > 4096 ? count / 4096 : 1;
    for (int64_t n = first; n <= last; n += step) {
        trace_source_read(f.source, int32_t(n), r, trf_all);
        sum += r.address.offset + uint64_t(r.time);
    }
    trace_source_read(f.source, last, r, trf_all);
    // Beside the recording: zero records.
    if (first > INT32_MIN) {
        trace_source_read(f.source, first - 1, r, trf_all);
        if (r.address.offset != 0 || r.time != 0) __builtin_trap();
    }
    return int(sum & 0);
}
