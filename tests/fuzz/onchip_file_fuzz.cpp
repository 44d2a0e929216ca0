// libFuzzer target of the ONCHIP recording-file reader: the input is a
// whole file (plain, packed or gzip). Whatever it holds, taking it ends
// with the recording or a message key; a taken recording then reads every
// record and every flow entry within the file's bounds. The seeds are
// recordings as SAVE writes them (plain, packed, gzip), a file with flow
// data, and damaged cuts of them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trace/onchip_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    static onchip_file_source f;
    static bool ready = false;
    if (!ready) {
        onchip_file_init(f, nullptr);
        ready = true;
    }
    if (onchip_file_take(f, std::vector<uint8_t>(data, data + size)) != nullptr) {
        if (trace_source_state(f.source) != tss_not_readable) __builtin_trap();
        return 0;
    }
    trace_record r;
    uint64_t sum = 0;
    const int32_t first = trace_source_first(f.source), last = trace_source_last(f.source);
    for (int64_t n = first; n <= last; ++n) {
        trace_source_read(f.source, int32_t(n), r, trf_all);
        sum += r.address.offset;
        size_t length = 0;
        if (const uint8_t* e = onchip_file_flow_entry(f, int32_t(n), &length)) sum += length ? e[0] + e[length - 1] : 0;
    }
    // Outside the recording: empty records.
    trace_source_read(f.source, last == INT32_MAX ? last : last + 1, r, trf_all);
    return int(sum & 0);
}
