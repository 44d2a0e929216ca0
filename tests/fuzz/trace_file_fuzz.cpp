// libFuzzer target of the trace recording file reader: the input is a
// whole file (plain, packed container or gzip) as the analyser's LOAD takes
// it. A taken recording then reads records at both ends and around every
// group border (the group cache, packed groups, flow entries) within a
// fixed budget; a refused one must leave the source empty.
// The seeds are recordings as SAVE writes them (raw, packed, with a flow
// section, wrapped) and cut and damaged copies.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "trace/analyzer/analyzer_file.h"

namespace {
void decode_entry(void*, const uint8_t* entry, size_t length, ksx::trace_record& r, bool) {
    if (length >= 6) r.program.offset = ksx::get_u32le(entry + 2);
}
bool unpack_entries(void*, const uint8_t* p, size_t n, std::vector<uint8_t>& out, size_t) {
    out.assign(p, p + n);
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    static anahw_state hw;
    static analyzer_file f;
    static bool ready = false;
    if (!ready) {
        anahw_init_state(hw);
        analyzer_file_init(f, &hw, nullptr);
        f.flow.decode = decode_entry;
        f.flow.unpack = unpack_entries;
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
        sum += r.address.offset + uint64_t(r.time);
    }
    for (int64_t n = last - 3; n <= last + 1; ++n)
        if (n >= INT32_MIN && n <= INT32_MAX) trace_source_read(f.source, int32_t(n), r, trf_all);
    trace_reference_time(f.source);
    return int(sum & 0);
}
