// libFuzzer target of the trace recording file reader: the input is a
// whole file (plain, packed container or gzip) as the analyser's LOAD takes
// it. A taken recording then reads records at both ends and around every
// group border (the group cache, packed groups, flow entries) within a
// fixed budget; a refused one must leave the source empty.
// Flow entries are decoded, and packed flow groups unpacked, by the flow
// layer's own code. The seeds are recordings as SAVE writes them (raw,
// packed, with a flow section of test entries or of the flow layer's
// entries, wrapped) and cut and damaged copies.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flow/flow_source.h"
#include "flow/recording_flow.h"
#include "trace/analyzer/analyzer_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    static anahw_state hw;
    static analyzer_file f;
    static flow_layer layer;
    static bool ready = false;
    if (!ready) {
        anahw_init_state(hw);
        flow_layer_init(layer);
        recording_flow_install(recording_flow_over(layer));
        analyzer_file_init(f, &hw, nullptr);
        ready = true;
    }
    bool other = false;
    if (analyzer_file_take(f, std::vector<uint8_t>(data, data + size), false, 0, &other) != nullptr) {
        if (trace_source_state(f.source) != tss_not_readable) __builtin_trap();
        return 0;
    }
    trace_record r;
    uint64_t sum = 0;
    const int64_t first = trace_source_first(f.source), last = trace_source_last(f.source);
    int budget = 4096;
    for (int64_t n = first; n <= last && budget > 0; n += (n - first) % 512 == 2 ? 508 : 1, --budget) {
        trace_source_read(f.source, int32_t(n), r, trf_all);
        sum += r.address.offset + uint64_t(r.time) + r.program.offset;
        for (uint16_t i = 0; i < r.code_bytes; ++i) sum += r.code[i];
    }
    for (int64_t n = last - 3; n <= last + 1; ++n)
        if (n >= INT32_MIN && n <= INT32_MAX) trace_source_read(f.source, int32_t(n), r, trf_all);
    trace_reference_time(f.source);
    return int(sum & 0);
}
