// libFuzzer target of the Dravonel probe's read-out and stored recordings.
// The input is taken three ways: as a time stream and a data stream (the
// decoders fill at most the slots asked for and never read past the
// input); as 38-byte memory records, which the probe's compression must
// give back exactly and whose time walk must end without fault; and as a
// stored recording file, whose every record reads or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/dravonel/dravonel_decode.h"
#include "devices/dravonel/dravonel_file.h"

namespace {

struct memory {
    std::vector<uint8_t> raw;  // 38 bytes a record
    static std::vector<uint8_t> read(void* c, uint8_t stream, uint32_t first, uint32_t count) {
        memory& m = *static_cast<memory*>(c);
        const uint32_t n = uint32_t(m.raw.size() / 38);
        std::vector<uint8_t> out(size_t(count) * 38, 0);
        for (uint32_t k = 0; k < count && n; ++k)
            std::memcpy(&out[size_t(k) * 38], &m.raw[size_t((first + k) % n) * 38], 38);
        if (stream == ksx::dst_time) return ksx::dravonel_encode_time_stream(out.data(), count);
        if (stream == ksx::dst_data) return ksx::dravonel_encode_data_stream(out.data(), count);
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    std::vector<uint8_t> in(data, data + size);
    constexpr uint32_t slots = 64;
    std::vector<uint8_t> out(slots * dravonel_slot_bytes + 1, 0xA5);
    if (dravonel_decode_time_stream(in.data(), in.size(), out.data(), slots) > slots) std::abort();
    if (dravonel_decode_data_stream(in.data(), in.size(), out.data(), slots) > slots) std::abort();
    if (out[slots * dravonel_slot_bytes] != 0xA5) std::abort();

    // As memory records: compression round trip and the time walk.
    const uint32_t n = uint32_t(std::min<size_t>(size / 38, 600));
    if (n) {
        memory m;
        m.raw.assign(in.begin(), in.begin() + long(n) * 38);
        const std::vector<uint8_t> t = dravonel_encode_time_stream(m.raw.data(), n);
        const std::vector<uint8_t> d = dravonel_encode_data_stream(m.raw.data(), n);
        std::vector<uint8_t> back(size_t(n) * dravonel_slot_bytes, 0);
        if (dravonel_decode_time_stream(t.data(), t.size(), back.data(), n) != n) std::abort();
        for (uint32_t i = 0; i < n; ++i) back[size_t(i) * dravonel_slot_bytes] &= drk_time_bits;
        if (dravonel_decode_data_stream(d.data(), d.size(), back.data(), n) != n) std::abort();
        for (uint32_t i = 0; i < n; ++i)
            if (std::memcmp(&back[size_t(i) * dravonel_slot_bytes], &m.raw[size_t(i) * 38], 38) != 0) std::abort();
        dravonel_readout r;
        r.depth = n;
        r.write_position = 0;
        r.double_rate = (data[0] & 1) != 0;
        dravonel_readout_reset(r, n);
        dravonel_timestamps(r, dravonel_block_reader{&m, memory::read}, nullptr, nullptr);
        int32_t first = 0, last = -1;
        dravonel_record_range(r, (data[0] & 2) != 0, &first, &last);
        dravonel_sample s;
        for (int64_t k = first; k <= last && k < int64_t(first) + 2000; ++k)
            dravonel_unpack_record(r, dravonel_block_reader{&m, memory::read}, first, int32_t(k), s);
    }

    // As a stored recording.
    dravonel_loaded_file f;
    if (dravonel_file_take(f, in).empty()) {
        dravonel_sample s;
        const int64_t count = f.header.count;
        for (int64_t k = -1; k <= count && k < 3000; ++k) dravonel_file_read(f, int32_t(f.first + k), s);
        dravonel_file_settings_lines(f);
    }
    return 0;
}
