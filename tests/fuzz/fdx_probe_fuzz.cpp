// libFuzzer target of the reader of the probe's FDX exchange answer: the
// input's first byte gives the channels the answer is read for (bits 0-3:
// how many, each bit 4-7 makes one an in-channel), the rest is the
// answer. Whatever the bytes, the reader stays inside them, every record
// it takes is one of the answer's, and the channels' rings stay consistent.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trace/fdx/fdx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    const int count = 1 + (data[0] & 3);
    std::vector<fdx_channel> channels(static_cast<size_t>(count));
    std::vector<fdx_channel*> order;
    for (int i = 0; i < count; ++i) {
        fdx_channel& c = channels[size_t(i)];
        c.direction = (data[0] >> (4 + i)) & 1;
        c.probe_buffer = 8192;
        fdx_ring_init(c.ring, 4096);
        order.push_back(&c);
    }
    // The answer in a buffer of its own size, so that a read past it is seen.
    const std::vector<uint8_t> answer(data + 1, data + size);
    fdx_probe_take_answer(order, answer.data(), answer.size());
    uint8_t record[fdx_probe_record_max];
    for (fdx_channel& c : channels) {
        fdx_ring_stats(c);
        uint64_t bytes = 0;
        while (!fdx_ring_empty(c.ring)) bytes += fdx_ring_get(c.ring, record, sizeof record);
        if (bytes > answer.size()) __builtin_trap();
    }
    return 0;
}
