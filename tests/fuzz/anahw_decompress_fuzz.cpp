// libFuzzer target of the second channel's block decompression: the input
// is a compressed block as the probe uploads it. Whatever the bytes, the
// decoder writes at most 512 records and never reads past the input; and a
// block the simulated probe compresses from any records expands back to
// exactly those records.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "trace/analyzer/anahw.h"
#include "trace/analyzer/anahw_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    // Exactly sized copies so that an overread is seen by the sanitizer.
    std::vector<uint8_t> in(data, data + size);
    std::vector<uint8_t> out(anahw_block_bytes + 1, 0xA5);
    const uint32_t n = trace_aux_decompress(out.data(), in.data(), in.size(), anahw_block_records);
    if (n > anahw_block_records || out[anahw_block_bytes] != 0xA5) std::abort();

    anahw_state a;
    a.aux.compression_mode = size & 1;
    std::vector<uint8_t> slot(anahw_block_bytes);
    trace_aux_expand_block(a, slot.data(), in.data(), in.size());

    // The input read as records: compress and expand them again.
    const uint32_t count = uint32_t(std::min<size_t>(size / 20, anahw_block_records));
    if (count) {
        std::vector<uint8_t> recs(in.begin(), in.begin() + long(count) * 20);
        // The probe's time counts 256 units: byte 12 is always 0.
        for (uint32_t i = 0; i < count; ++i) recs[size_t(i) * 20 + 12] = 0;
        const std::vector<uint8_t> packed = anahw_sim_compress(recs.data(), count);
        std::vector<uint8_t> back(size_t(count) * 20);
        if (trace_aux_decompress(back.data(), packed.data(), packed.size(), count) != count) std::abort();
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* w = &recs[size_t(i) * 20];
            const uint8_t* g = &back[size_t(i) * 20];
            if (std::memcmp(w, g, 20) != 0) std::abort();
        }
    }
    return 0;
}
