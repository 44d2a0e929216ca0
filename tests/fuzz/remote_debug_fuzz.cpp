// libFuzzer target of the debugger's remote requests (class 0x74): the
// input is one request payload (request code, message id, parameters) as a
// peer sends it, served on a debugger whose target is the local answerer
// (memory from the host-side pages), the system up so that requests reach
// it. Errors the run control raises end the request as they end it in the
// program. The map, trace and channel requests reach stand-ins that answer
// a mapped range, a recording of records -5 to 5 and one channel at 0x4000.
#include <cstddef>
#include <cstdint>

#include "core/recovery.h"
#include "debug/debug_fixture.h"
#include "debug/remote_debug.h"
#include "fuzz/fuzz_fixture.h"

namespace {

void install_stand_ins() {
    ksx::remote_debug_services& h = ksx::remote_debug_hooks();
    h.next_mapped = [](uint32_t address, uint32_t* start, uint32_t* end) {
        if (address > 0x8000) return false;
        *start = 0x8000;
        *end = 0x80FF;
        return true;
    };
    h.trace_state = [](int source, uint8_t* code, uint32_t* word, int32_t* first, int32_t* last, bool* readable) {
        if (source != 0) return false;
        *code = 2;
        *word = 7;
        *first = -5;
        *last = 5;
        *readable = true;
        return true;
    };
    h.trace_read = [](int, int32_t number, bool, ksx::remote_trace_record* out) {
        out->words[0] = uint32_t(number);
        out->data[15] = 0xFFFFFFFFu;
        return number != 3;
    };
    h.channel_find = [](const char*) { return int64_t(0x4000); };
    h.channel_open = [](const char*, const char* mode) { return mode[0] == 'W' ? int64_t(0x4000) : int64_t(-1); };
    h.channel_receive = [](uint32_t channel, uint8_t* out, uint16_t, uint32_t maximum, bool) {
        if (channel != 0x4000) return -1;
        for (uint32_t i = 0; i < maximum; ++i) out[i] = uint8_t(i);
        return int(maximum);
    };
    h.channel_send = [](uint32_t channel, const uint8_t*, uint16_t, uint32_t length, bool) {
        return channel == 0x4000 ? int(length) : -1;
    };
    h.channel_close = [](uint32_t channel) { return channel == 0x4000 ? 0 : 1; };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;  // a request item holds at most 255 bytes
    static const bool installed = (install_stand_ins(), true);
    (void)installed;
    ksx::test::fuzz_with<ksx::test::debug_test>([&](ksx::test::debug_test& t) {
        t.d.target.system_state = ksx::system_state_up;
        try {
            ksx::remote_debug_serve(t.d, data, int(size));
        } catch (const ksx::command_abort&) {
        }
    });
    return 0;
}
