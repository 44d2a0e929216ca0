// Replies of target back-ends and configuration lines as the debugger core
// reads them: the input's first bytes choose a request code, the result and
// the reply length a back-end answers with, the rest is the reply record
// (diagnostic items, reply texts, register data) and, after a NUL, the first
// line of a QXI= section.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/recovery.h"
#include "debug/debugger_state.h"

namespace {

struct fuzz_reply {
    const uint8_t* bytes;
    size_t size;
    uint8_t result;
    int length;
};

int answer(void* backend, ksx::link_request& r, ksx::request_length_word, uint32_t) {
    const auto& f = *static_cast<const fuzz_reply*>(backend);
    const size_t n = f.size < ksx::link_request_size - 16 ? f.size : ksx::link_request_size - 16;
    std::memcpy(r.bytes + 16, f.bytes, n);
    ksx::link_set_result(r, f.result);
    return f.length;
}

uint32_t ticks() {
    static uint32_t now = 0;
    return now += 1000;
}
void no_sleep(int) {}
void no_poll() {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static ksx::debugger_state d;
    ksx::debugger_state_reset(d);
    d.services.ticks_ms = ticks;
    d.services.sleep_ms = no_sleep;
    d.services.link_poll = no_poll;
    d.backend.diag_option = true;
    ksx::backend_select(d, data[0] & 1 ? ksx::bf_link_monitor : ksx::bf_monitor_module);
    fuzz_reply reply{data + 4, size - 4, data[1], int(int16_t(data[2] | (data[3] << 8)))};
    d.backend.installed = {answer, &reply, nullptr, "fuzz"};
    try {
        ksx::link_request& r = ksx::link_request_alloc(d);
        ksx::link_set_request_code(r, data[0] >> 1);
        ksx::emu_request(d, r, ksx::request_length(144, uint32_t(data[2]) << 6), 28);
        ksx::emu_set_error_from_reply(d, data[1], &r);
        ksx::link_request_finish(d, r);
        ksx::link_diag_messages(d, r.bytes + ksx::link_field::diag_items, ksx::link_u16(r, ksx::link_field::diag_length));
    } catch (const ksx::command_abort&) {
    }
    // The local answerer takes any record: the input as a request.
    ksx::link_request& local = ksx::local_request_record(d);
    std::memset(local.bytes, 0, ksx::link_field::data);
    std::memcpy(local.bytes, data, size < ksx::link_field::data ? size : ksx::link_field::data);
    ksx::local_answerer(&d, local, ksx::request_length(36, 0xFFFF), 0);
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data + 4, 0, size - 4));
    if (nul) {
        const std::string line(reinterpret_cast<const char*>(nul + 1), size_t(data + size - nul - 1));
        ksx::interface_line_parse(d, line.c_str());
        ksx::backend_flags_from_interface(d, data[0] & 2);
    }
    return 0;
}
