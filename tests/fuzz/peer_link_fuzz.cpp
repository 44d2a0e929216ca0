// libFuzzer target of what a remote-control client or assisting instance
// sends: the bytes are cut into packets that go through the fragment
// reassembly, and every whole message is merged into a reply as the answer
// to each kind of forwarded request. The merged reply must stay within its
// limit and a whole message within the message limit. Each whole message is
// also read as a remote host's reply: the copy never passes the message or
// the reply's room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/posix_netassist.h"
#include "proto/peer_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ksx::peer_reassembly in;
    in.restart(size ? data[0] : 0);
    std::vector<uint8_t> core = {0, 0, 0xFF, 0};
    size_t at = size ? 1 : 0;
    int round = 0;
    while (at < size) {
        // A length byte, then that many packet bytes.
        const size_t n = data[at] < size - at - 1 ? data[at] : size - at - 1;
        const uint8_t* p = data + at + 1;
        at += 1 + n;
        (void)ksx::peer_packet_tagged(p, n);
        if (in.take(p, n) != ksx::peer_reassembly::done) continue;
        if (in.message.size() > ksx::peer_message_max) std::abort();
        const auto pending = static_cast<ksx::peer_pending>(round++ % 5);
        ksx::peer_merge_reply(core, pending, round % 2, round % 3 - 1, in.message.data(), in.message.size());
        if (core.size() > ksx::peer_merge_max) std::abort();
        uint8_t area[2 + 64];
        ksx::driver_reply reply{area, 64};
        if (ksx::netassist_remote_answer(in.message.data(), in.message.size(), reply) &&
            (reply.length() > 64 || reply.length() + 2u > in.message.size()))
            std::abort();
        in.message.clear();
    }
    return 0;
}
