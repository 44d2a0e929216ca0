// libFuzzer target of the packed-record readers: the first two bytes give
// the packed length to rebuild (little-endian), the rest is a compressed
// stream of packed records. The rebuilt records are unpacked one by one,
// compressed again and expanded again, which must give the same bytes; the
// input is also read as records of the older packed form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "flow/packed_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t length = size_t(data[0] | data[1] << 8);
    const std::span<const uint8_t> stream(data + 2, size - 2);
    std::vector<uint8_t> out;
    ksx::expand_packed_records(out, stream, length);
    size_t at = 0, count = 0;
    ksx::trace_record r;
    while (at < out.size()) {
        const size_t n = ksx::unpack_trace_record(r, std::span<const uint8_t>(out).subspan(at));
        if (n == 0) break;
        at += n;
        ++count;
    }
    const std::span<const uint8_t> whole(out.data(), at);
    const std::vector<uint8_t> again = ksx::compress_packed_records(whole, count);
    std::vector<uint8_t> back;
    if (!ksx::expand_packed_records(back, again, at) || back.size() != at ||
        !std::equal(back.begin(), back.end(), whole.begin()))
        std::abort();
    at = 0;
    while (at < stream.size()) {
        const size_t n = ksx::unpack_trace_record_old(r, stream.subspan(at));
        if (n == 0) break;
        at += n;
    }
    return 0;
}
