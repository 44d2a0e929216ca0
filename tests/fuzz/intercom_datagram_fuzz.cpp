// libFuzzer target of InterCom datagrams as another instance (or anyone on
// the bound address) sends them: the bytes are checked and, when taken,
// turned into an input item whose length must match what it claims.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "proto/intercom_datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > ksx::intercom_datagram_max) size = ksx::intercom_datagram_max;
    const uint16_t port = size >= 4 ? uint16_t(data[2] | data[3] << 8) : 0;
    std::vector<uint16_t> words;
    const ksx::intercom_take r = ksx::intercom_datagram_take(data, size, 0x7F000001, port, words);
    if (r == ksx::intercom_take::ok) {
        const size_t payload = words[0] & 0xFF;
        if ((words[0] & 0xFF00) != 0x7E00 || words.size() != 1 + (payload + 1) / 2 || payload != size + 4) std::abort();
    } else if (!words.empty() || !ksx::intercom_take_key(r)) {
        std::abort();
    }
    return 0;
}
