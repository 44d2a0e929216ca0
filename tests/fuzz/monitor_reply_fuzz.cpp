// What a target monitor sends, as the serial monitor client reads it: the
// input's first byte chooses a request (memory read, register read, status
// poll, status command, go, terminal transfer), the rest is the monitor's
// byte stream. The line ends with the input, so no read waits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "debug/serial_monitor.h"

namespace {

struct stream {
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
};
stream input;

int line_open(const char*, const char*, int* baud, std::string*) {
    *baud = 0;
    return 3;
}
void line_close(int) {}
int line_read(int, uint8_t* buf, int max, int) {
    if (input.pos >= input.size) return -1;
    size_t n = input.size - input.pos;
    if (n > 5) n = 5;
    if (n > size_t(max)) n = size_t(max);
    std::memcpy(buf, input.data + input.pos, n);
    input.pos += n;
    return int(n);
}
int line_write(int, const uint8_t*, int n, int) { return n; }
int line_modem(int, int, int) { return 0; }

constexpr ksx::host_line_services fuzz_lines{line_open, line_close, line_read, line_write, line_modem,
                                              ksx::no_line_open_datagram, ksx::no_line_send, ksx::no_line_receive};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static auto record = std::make_unique<ksx::link_request>();
    static auto monitor = std::make_unique<ksx::serial_monitor>();
    ksx::link_request& r = *record;
    ksx::serial_monitor& m = *monitor;
    ksx::serial_monitor_reset(m);
    m.lines = fuzz_lines;
    m.line = 3;
    input = {data + 1, size - 1, 0};
    std::memset(r.bytes, 0, ksx::link_request_header_size + 1024);
    const uint8_t which = data[0];
    switch (which & 7) {
        case 0: ksx::link_request_fill(r, ksx::link_code_read_memory, 0, 0x1000, 0, (which >> 3) * 40u + 1, 4); break;
        case 1: ksx::link_request_fill(r, ksx::link_code_read_registers, 0, 0, 0, 300); break;
        case 2: ksx::link_request_fill(r, ksx::link_code_status, which >> 7); break;
        case 3: ksx::link_request_fill(r, ksx::link_code_mode_state); break;
        case 4:
            ksx::link_request_fill(r, ksx::link_code_go);
            ksx::link_set_param(r, 1, which >> 3);
            break;
        case 5:
            ksx::link_request_fill(r, ksx::link_code_data_channel);
            ksx::link_set_param(r, 2, 200);
            break;
        default: ksx::link_request_fill(r, ksx::link_code_write_memory, 0, 0x2000, 0, 250, 1); break;
    }
    ksx::serial_monitor_request(&m, r, ksx::request_length(16, 16400), 0);
    m.line = -1;
    return 0;
}
