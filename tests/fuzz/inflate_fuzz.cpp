// libFuzzer target of the gzip reader: the input is a gzip stream (one
// member or several). It is inflated into an output area of fixed capacity,
// which the reader must never write past, and into a sink that takes whole
// windows and refuses once the output grows large, so that a stream that
// expands without end stops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/inflate.h"

namespace {

constexpr size_t area_capacity = 1 << 20;
constexpr size_t sink_limit = 8 << 20;

struct counting_sink {
    size_t total = 0;
    size_t calls = 0;
};

int take(void* ctx, const uint8_t*, size_t n) {
    auto& s = *static_cast<counting_sink*>(ctx);
    // Every piece but the last is a whole window.
    if (n > ksx::inflate_window_size) std::abort();
    s.total += n;
    ++s.calls;
    return s.total <= sink_limit ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> area(area_capacity + 64);
    // Bytes behind the capacity must stay as they were.
    for (size_t i = area_capacity; i < area.size(); ++i) area[i] = 0xA5;
    const size_t n = ksx::inflate_mem(data, size, area.data(), area_capacity);
    if (n > area_capacity) std::abort();
    for (size_t i = area_capacity; i < area.size(); ++i)
        if (area[i] != 0xA5) std::abort();
    counting_sink s;
    const int ok = ksx::inflate_with_sink(data, size, {take, &s});
    // Both ways agree on a stream that fits the area.
    if (n > 0 && (!ok || s.total != n)) std::abort();
    return 0;
}
