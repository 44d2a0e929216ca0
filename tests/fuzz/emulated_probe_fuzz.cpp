// libFuzzer target of what the emulated probe reads: its configuration
// text (KSX_DEBUG_PROBE, the input up to the first line feed), then request
// records and firmware pieces taken from the rest of the input in turn
// (the trace module's first sixteen bytes are a trace unit's registers).
// Whatever arrives, every access stays inside the probe's stores and a
// firmware image is taken only from pieces that arrived in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "debug/emulated_probe.h"

using namespace ksx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const size_t text_end = nl ? size_t(nl - data) : size;
    const std::string text(reinterpret_cast<const char*>(data), text_end);
    emulated_probe p;
    // Sixteen registers of a trace unit stand behind the trace module.
    uint8_t registers[16] = {};
    p.trace_unit = {registers,
                    [](void* c, uint32_t offset, uint8_t* out) {
                        if (offset >= 16) return false;
                        *out = static_cast<uint8_t*>(c)[offset];
                        return true;
                    },
                    [](void* c, uint32_t offset, uint8_t value) {
                        if (offset >= 16) return false;
                        static_cast<uint8_t*>(c)[offset] = value;
                        return true;
                    }};
    if (!emulated_probe_configure(p, text.c_str())) return 0;
    size_t at = nl ? text_end + 1 : size;
    auto r = std::make_unique<link_request>();
    while (at + 16 <= size) {
        const uint8_t kind = data[at];
        const uint32_t n = std::min<uint32_t>(uint32_t(data[at + 1]) * 64, uint32_t(size - at - 16));
        if (kind & 1) {
            // A firmware piece: the bytes after the header.
            emulated_probe_transfer(p, probe_transfer_firmware, data + at + 16, n);
        } else {
            std::memset(r->bytes, 0, link_request_header_size);
            std::memcpy(r->bytes, data + at, 16);
            link_set_param(*r, 1, uint32_t(data[at + 2]) << 8 | data[at + 3]);
            link_set_param(*r, 3, std::min<uint32_t>(n, link_request_data_size));
            std::memcpy(link_data(*r), data + at + 16, std::min<uint32_t>(n, link_request_data_size));
            emulated_probe_request(&p, *r, request_length(uint32_t(link_field::data + n)), data[at + 4]);
        }
        at += 16 + n;
    }
    return 0;
}
