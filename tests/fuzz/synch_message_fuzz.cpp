// libFuzzer target of SYnch messages as another instance sends them over
// InterCom: a master's letters, a slave's acknowledgements with status and
// status data, and anything else. The first byte picks the sender (either
// of two connected peers, or a stranger); the rest is the message. No
// debugger runs here, so nothing starts a target: the state the messages
// leave must stay within its limits, and every reply goes to a peer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/services.h"
#include "debug/synch.h"

namespace {

ksx::intercom_sender sender(uint16_t port) {
    ksx::intercom_sender s;
    s.address[0] = 127;
    s.address[3] = 1;
    s.port = port;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size == 0) return 0;
    services().intercom.send = [](const intercom_sender&, const uint8_t*, int n) {
        if (n < 4 || n > 8) std::abort();
    };
    synch_reset_state();
    synch_state& s = synch();
    s.enabled = s.connected = true;
    s.master_go = s.master_step = s.slave_go = s.slave_step = s.slave_break = 1;
    s.hardware_kind = data[0] >> 6;
    for (uint16_t port : {5001, 5002}) {
        synch_peer p;
        p.to = sender(port);
        s.peers.push_back(p);
    }
    const uint16_t ports[] = {5001, 5002, 5003};
    synch_message_receive(data + 1, int(size - 1), sender(ports[data[0] % 3]));
    for (const synch_peer& p : s.peers)
        if (p.data.size() > size_t(synch_status_max)) std::abort();
    return 0;
}
