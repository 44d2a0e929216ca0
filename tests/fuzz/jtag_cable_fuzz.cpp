// libFuzzer target: raw JTAG messages (request 110) and pin-level requests
// (request 112) read by the simulated debug cable. The first byte chooses
// the request, its slot byte and the length word; the rest is the data.
// No fault, no read beyond the record, and the chain stays in a state.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "devices/jtag_sim_cable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    static jtag_sim_chain chain;
    if (chain.devices.empty()) jtag_sim_default_chain(chain);
    static jtag_sim_cable cable;
    static link_request r;
    const uint8_t mode = data[0];
    const size_t n = std::min(size - 1, link_request_data_size);
    std::memset(r.bytes, 0, sizeof r.bytes);
    const uint8_t code = (mode & 1) ? link_code_jtag_pins : link_code_raw_probe_message;
    // The length word as sent, or a larger one than the data.
    const uint32_t length = (mode & 2) ? uint32_t(n) : uint32_t(n) * 97 + 1;
    link_request_fill(r, code, uint8_t(n), length);
    link_set_slot_byte(r, (mode & 4) ? link_slot_keep_lock : 0);
    if (n) std::memcpy(link_data(r), data + 1, n);
    const int reply = jtag_sim_cable_request(cable, chain, r);
    if (reply < 0 || size_t(reply) > link_request_size) __builtin_trap();
    if (chain.state < 0 || chain.state >= jss_count) __builtin_trap();
    return 0;
}
