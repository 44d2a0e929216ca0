// libFuzzer target of the frames peers exchange when one instance forwards
// its target requests to another: the input is taken as a forwarded request
// by the serving end (whose back-end is the local answerer, the system up)
// and as the answer to a waiting frame by the forwarding end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "debug/debug_fixture.h"
#include "debug/forward_backend.h"
#include "fuzz/fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1000) return 0;  // an InterCom datagram holds at most this
    ksx::test::fuzz_with<ksx::test::debug_test>([&](ksx::test::debug_test& t) {
        t.d.target.system_state = ksx::system_state_up;
        uint8_t answer[ksx::forward_frame_max];
        ksx::forward_serve_frame(t.d, data, size, answer, sizeof answer);
        ksx::forward_state s;
        uint8_t frame[ksx::forward_frame_max] = {};
        if (size > ksx::forward_field::code) frame[ksx::forward_field::code] = data[ksx::forward_field::code];
        s.waiting = 1;
        s.waiting_frame = frame;
        s.waiting_capacity = sizeof frame;
        ksx::forward_reply_receive(s, data, int(size), s.peer);
    });
    return 0;
}
