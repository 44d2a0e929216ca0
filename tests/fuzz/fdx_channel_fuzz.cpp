// libFuzzer target of the FDX debug-data-channel readers: the input is what
// the target's side of the channel delivers. Byte 0 chooses the method
// (bit 0: one record per transfer) and bytes 1-2 the room the target
// reports to the sending side; the rest is the byte stream the receive
// steps take, four bytes a transfer at most, in pieces whose sizes the
// stream itself gives. Whatever the bytes, staging stays inside its area,
// no record longer than 4096 bytes reaches the ring, and the sending side
// never sends more than the room it was told.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_fixture.h"
#include "trace/trace_fixture.h"

namespace {

struct channel {
    const uint8_t* data = nullptr;
    size_t size = 0, at = 0;
    uint32_t room = 0, taken = 0;
    bool overrun = false;
    static channel& of(void* c) { return *static_cast<channel*>(c); }
    static int transfer(void* c, int, const uint8_t*, uint32_t n, uint8_t* in, uint32_t max, uint32_t* got,
                        uint32_t* room) {
        channel& ch = of(c);
        if (n > ch.room - ch.taken) ch.overrun = true;
        ch.taken += n;
        // A piece of the stream: as long as its first byte says (at most max).
        uint32_t k = 0;
        if (ch.at < ch.size) {
            const uint32_t piece = std::min<uint32_t>(max, ch.data[ch.at] % 5);
            for (; k < piece && ch.at < ch.size; ++k) in[k] = ch.data[ch.at++];
        }
        *got = k;
        *room = ch.room - ch.taken;
        return 1;
    }
    static void quiet(void*, const char*) {}
    static void quiet_error(void*, int) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 3) return 0;
    test::fuzz_with<test::trace_test>([&](test::trace_test& fx) {
        channel ch;
        ch.data = data + 3;
        ch.size = size - 3;
        ch.room = uint32_t(data[1]) | uint32_t(data[2]) << 8;
        fdx_state& f = fx.t.fdx;
        f.target.context = &ch;
        f.target.channel_transfer = channel::transfer;
        f.target.warning = channel::quiet;
        f.target.error = channel::quiet_error;
        f.settings.ring_size = 65536;
        f.settings.method = (data[0] & 1) ? fdx_dcc4d : fdx_dcc;
        address_value a{};
        fdx_channel& out = fdx_channel_create(f, a, 0, 4, fck_out, false);
        for (int i = 0; i < 64 && out.enable && ch.at < ch.size; ++i) {
            fdx_channel_receive_step(f.target, out);
            if (out.staged > out.staging.size()) __builtin_trap();
        }
        std::vector<uint8_t> rec(fdx_block_bytes);
        for (uint32_t n; (n = fdx_ring_get(out.ring, rec.data(), uint32_t(rec.size()))) > 0;)
            if (n > fdx_record_max) __builtin_trap();
        // The sending side with records of the stream's lengths.
        a.offset = 1;
        fdx_channel& in = fdx_channel_create(f, a, 0, 4, fck_in, false);
        for (size_t i = 3; i < size && i < 64; ++i) {
            std::vector<uint8_t> payload((f.settings.method == fdx_dcc4d) ? 4 : size_t(data[i]) * 17 % 4200 + 1,
                                         data[i]);
            fdx_ring_put(in.ring, payload.data(), uint32_t(payload.size()));
        }
        for (int i = 0; i < 64 && in.enable; ++i)
            if (fdx_channel_send_step(f.target, in) == 2) break;
        if (ch.overrun) __builtin_trap();
    });
    return 0;
}
