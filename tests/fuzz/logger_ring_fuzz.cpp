// libFuzzer target of the LOGGER header and ring reader: the input is the
// target's memory as the host finds it. Byte 0 chooses Stack mode (bit 0),
// the byte order (bit 1) and time stamps (bit 2); the rest is the header
// at 0x100 (its record-area word is taken modulo the memory) followed by
// the ring. Whatever the header says, the query and the state callback end
// with a record range inside SIZE, and every record of it reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_fixture.h"
#include "trace/trace_fixture.h"

namespace {

struct memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0);
    bool little = false;
    static memory& of(void* c) { return *static_cast<memory*>(c); }
    static int read(void* c, const ksx::address_value& a, uint8_t* out, uint32_t n) {
        memory& m = of(c);
        if (uint64_t(a.offset) + n > m.bytes.size()) return 2;
        std::memcpy(out, &m.bytes[a.offset], n);
        return 1;
    }
    static int write(void* c, const ksx::address_value& a, uint32_t v) {
        memory& m = of(c);
        if (uint64_t(a.offset) + 4 > m.bytes.size()) return 2;
        for (int i = 0; i < 4; ++i) m.bytes[a.offset + uint32_t(i)] = uint8_t(v >> (m.little ? 8 * i : 24 - 8 * i));
        return 1;
    }
    static bool yes(void*) { return true; }
    static bool no(void*) { return false; }
    static bool le(void* c) { return of(c).little; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 33) return 0;
    test::fuzz_with<test::trace_test>([&](test::trace_test& fx) {
        memory mem;
        mem.little = data[0] & 2;
        logger_method& m = fx.t.logger;
        m.target.context = &mem;
        m.target.read = memory::read;
        m.target.write_u32 = memory::write;
        m.target.little_endian = memory::le;
        m.target.system_up = memory::yes;
        m.target.running = memory::no;
        std::memcpy(&mem.bytes[0x100], data + 1, std::min<size_t>(size - 1, mem.bytes.size() - 0x100));
        // Keep the capacity small enough for a quick run.
        uint8_t* capacity = &mem.bytes[0x104];
        capacity[mem.little ? 2 : 1] = 0;
        capacity[mem.little ? 3 : 0] = 0;
        m.address.offset = 0x100;
        m.address.mode = logger_default_class;
        m.stack = data[0] & 1;
        if (data[0] & 4) {
            m.timestamp = lgt_down;
            m.rate = 1000;
        }
        logger_off_or_disable(m);
        // The header as the target left it (init would clear words 2-7).
        std::vector<uint8_t> header(&mem.bytes[0x100], &mem.bytes[0x120]);
        logger_init(m);
        std::memcpy(&mem.bytes[0x108], header.data() + 8, 24);
        logger_set_state(m, lgs_armed);
        logger_query(m);
        logger_set_state(m, lgs_off);
        m.reread = true;
        if (logger_trace_state(m.live, nullptr) == tss_renumbered) {
            const int64_t count = int64_t(m.last) - m.first + 1;
            if (count < 0 || count > int64_t(m.size)) __builtin_trap();
            trace_record r;
            for (int64_t n = m.first; n <= m.last; ++n) trace_source_read(m.live, int32_t(n), r, trf_all);
            trace_source_read(m.live, m.last + 1, r, trf_all);
        }
    });
    return 0;
}
