// What a GDB stub sends, as the GDB client reads it: the input's first byte
// chooses a request (open, state poll, memory read, register read, register
// write, go with breakpoints, step, an EPOC query), the rest is the byte
// stream of the stub. The line ends with the input, so no read waits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "debug/gdb_client.h"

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
// A few bytes at a time, like a line; -1 once the input is used up.
int line_read(int, uint8_t* buf, int max, int) {
    if (input.pos >= input.size) return -1;
    size_t n = input.size - input.pos;
    if (n > 7) n = 7;
    if (n > size_t(max)) n = size_t(max);
    std::memcpy(buf, input.data + input.pos, n);
    input.pos += n;
    return int(n);
}
int line_write(int, const uint8_t*, int n, int) { return n; }
int line_modem(int, int, int) { return -1; }

constexpr ksx::host_line_services fuzz_lines{line_open, line_close, line_read, line_write, line_modem,
                                              ksx::no_line_open_datagram, ksx::no_line_send, ksx::no_line_receive};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static auto record = std::make_unique<ksx::link_request>();
    static auto client = std::make_unique<ksx::gdb_client>();
    ksx::link_request& r = *record;
    ksx::gdb_client& c = *client;
    ksx::gdb_client_reset(c);
    c.lines = fuzz_lines;
    c.line = 3;
    input = {data + 1, size - 1, 0};
    std::memset(r.bytes, 0, ksx::link_request_header_size + 256);
    const uint8_t which = data[0];
    c.app_control = which & 0x80;
    c.process_name = "app";
    switch (which & 0x0F) {
        case 0:
            ksx::link_request_fill(r, ksx::link_code_system_mode);
            ksx::link_set_mode_code(r, uint16_t((which >> 4) & 1 ? 8 : 4));
            std::memcpy(ksx::link_data(r), "fuzz", 5);
            break;
        case 1: ksx::link_request_fill(r, ksx::link_code_status); break;
        case 2: ksx::link_request_fill(r, ksx::link_code_read_memory, 0, 0x1000, 0, (which >> 4) * 300u + 1); break;
        case 3: ksx::link_request_fill(r, ksx::link_code_read_registers); break;
        case 4:
            ksx::link_request_fill(r, ksx::link_code_write_register, 0, 132, 0, 4);
            break;
        case 5:
            c.wanted.count = 2;
            c.wanted.entries[0] = {0x100, 4};
            c.wanted.entries[1] = {0x200, 4};
            ksx::link_request_fill(r, ksx::link_code_go);
            break;
        case 6: ksx::link_request_fill(r, ksx::link_code_read_stop_registers); break;
        case 7:
            ksx::link_request_fill(r, ksx::link_code_backend_command, uint8_t(1 + (which >> 4) % 3), 0x100, 0, 40);
            std::memcpy(ksx::link_data(r), "file", 5);
            break;
        default: ksx::link_request_fill(r, ksx::link_code_single_step); break;
    }
    ksx::gdb_link_request(&c, r, ksx::request_length(16, 16400), 0);
    // The state poll after it reads what is left.
    ksx::link_request_fill(r, ksx::link_code_status);
    ksx::gdb_link_request(&c, r, ksx::request_length(16, 16400), 0);
    c.line = -1;
    return 0;
}
