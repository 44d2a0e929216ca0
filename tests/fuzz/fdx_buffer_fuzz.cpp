// libFuzzer target of the FDX buffer readers: the input is the target's
// memory as the host finds it. Byte 0 chooses the marker unit (bit 0: word
// units), the byte order (bit 1) and the trace form (bit 2: compressed);
// bytes 1-2 the buffer size. The rest fills an out-buffer, whose records
// the receive steps move into the host ring and the trace decoding then
// reads as trace records, and gives the in-channel's target read indexes
// between send steps. Whatever the bytes, the steps stay inside the
// buffers, positions stay inside the data areas, and every record the
// ring holds is one the buffer carried.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_fixture.h"
#include "trace/trace_fixture.h"

namespace {

struct memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x4000, 0);
    bool words = false, little = false;
    static memory& of(void* c) { return *static_cast<memory*>(c); }
    static int read(void* c, const ksx::address_value& a, uint8_t* out, uint32_t n) {
        memory& m = of(c);
        if (uint64_t(a.offset) + n > m.bytes.size()) return 2;
        std::memcpy(out, &m.bytes[a.offset], n);
        return 1;
    }
    static int write(void* c, const ksx::address_value& a, const uint8_t* in, uint32_t n) {
        memory& m = of(c);
        if (uint64_t(a.offset) + n > m.bytes.size()) return 2;
        std::memcpy(&m.bytes[a.offset], in, n);
        return 1;
    }
    static bool word_units(void* c) { return of(c).words; }
    static bool le(void* c) { return of(c).little; }
    static void quiet(void*, const char*) {}
    static void quiet_error(void*, int) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 3) return 0;
    test::fuzz_with<test::trace_test>([&](test::trace_test& fx) {
        memory mem;
        mem.words = data[0] & 1;
        mem.little = data[0] & 2;
        fdx_state& f = fx.t.fdx;
        f.target.context = &mem;
        f.target.read = memory::read;
        f.target.write = memory::write;
        f.target.word_addressed = memory::word_units;
        f.target.little_endian = memory::le;
        f.target.warning = memory::quiet;
        f.target.error = memory::quiet_error;
        f.settings.ring_size = 8192;
        const uint32_t buffer = 40 + (uint32_t(data[1]) | uint32_t(data[2]) << 8) % 2000;
        const size_t image = std::min<size_t>(size - 3, buffer);
        std::memcpy(&mem.bytes[0x100], data + 3, image);
        address_value a{};
        a.offset = 0x100;
        fdx_channel& out = fdx_channel_create(f, a, buffer, 4, fck_out, false);
        for (int i = 0; i < 8 && out.enable; ++i) {
            fdx_receive_step(f.target, out);
            if (out.position < 0 || out.position >= int64_t(out.data_size)) __builtin_trap();
        }
        // The ring's records as trace records.
        a.offset = 0x1000;
        fdx_channel& tc = fdx_channel_create(f, a, 64, 4, fck_trace, false);
        f.compress = (data[0] & 4) ? 1 : 0;
        f.size = 16;
        f.state = fts_armed;
        fdx_trace_set_size(f, 16);
        std::vector<uint8_t> rec(fdx_block_bytes);
        for (uint32_t n; (n = fdx_ring_get(out.ring, rec.data(), uint32_t(rec.size()))) > 0;) {
            if (n > fdx_record_max) __builtin_trap();
            if (!f.trace_channel) break;
            fdx_ring_put(tc.ring, rec.data(), n);
        }
        fdx_trace_decode(f);
        if (f.count > f.size) __builtin_trap();
        // An in-channel whose target read index comes from the input.
        a.offset = 0x2000;
        fdx_channel& in = fdx_channel_create(f, a, buffer, 4, fck_in, false);
        size_t at = 3;
        for (int i = 0; i < 32 && in.enable; ++i) {
            const uint8_t len = at < size ? data[at++] : uint8_t(i + 1);
            std::vector<uint8_t> payload(size_t(len % 64) + 1, uint8_t(i));
            fdx_ring_put(in.ring, payload.data(), uint32_t(payload.size()));
            fdx_send_step(f.target, in);
            if (in.write_position < 0 || in.write_position >= int64_t(in.data_size)) __builtin_trap();
            if (at + 4 <= size) {
                std::memcpy(&mem.bytes[0x2000 + 12], data + at, 4);
                at += 4;
            }
            fdx_in_refresh(f.target, in);
        }
    });
    return 0;
}
