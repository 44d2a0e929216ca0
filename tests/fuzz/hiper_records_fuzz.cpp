// libFuzzer target of the high-speed channel's bytes: a message split into
// its records (as a receiver does) and a driver's reply checked for the
// acknowledged numbers. A message accepted must be rebuilt byte for byte
// from its records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/bytes.h"
#include "data/hiper_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x20000) return 0;
    std::vector<ksx::hiper_record> records;
    if (ksx::hiper_message_records(data, uint32_t(size), records)) {
        std::vector<uint8_t> again(size);
        uint32_t at = 0;
        for (const ksx::hiper_record& r : records) {
            at += ksx::hiper_put_record(again.data() + at, r.type, r.sequence, r.address, r.data, r.data_length);
            // The start record's length field counts 8.
            if ((r.type & ~ksx::hiper_type_last) == ksx::hiper_type_start)
                ksx::put_u16be(again.data() + at - ksx::hiper_header_size - r.data_length, r.length);
        }
        if (at + ksx::hiper_message_end_size != size ||
            (size && std::vector<uint8_t>(data, data + size) != again))
            std::abort();
    }
    if (size >= 8) {
        const uint32_t first = ksx::get_u32be(data), last = first + (data[4] & 0x3F);
        (void)ksx::hiper_reply_acknowledges(data + 5, uint32_t(size - 5), first, last);
    }
    return 0;
}
