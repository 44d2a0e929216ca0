// libFuzzer target of the PORT analyzer recording file (PORT.LOAD): the
// input is a whole file, plain, packed or gzip-compressed. Whatever it
// holds, taking it ends with the recording or a message key; a taken
// recording then reads records across the whole file and beside it (zero
// records there).
// The seeds are a plain, a packed and a gzip-compressed recording with
// selected channels, a 100 MHz recording, a cut copy and a file with a wrong
// magic.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trace/port/port_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    static port_method m;
    static bool ready = false;
    if (!ready) {
        port_method_init(m);
        ready = true;
    }
    port_file_source& f = m.file;
    if (port_file_take(f, std::vector<uint8_t>(data, data + size)) != nullptr) {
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
        sum += r.data[0] + r.signals[32] + uint64_t(r.time);
    }
    if (last < INT32_MAX) {
        trace_record beside;
        trace_source_read(f.source, last + 1, beside, trf_all);
        if (beside.time != 0 || beside.data[0] != 0) __builtin_trap();
    }
    return int(sum & 0);
}
