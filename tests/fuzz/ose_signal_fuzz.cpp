// What an OSE debug server sends, as the OSE debug client reads it. The
// input's first byte chooses an operation (connect handshake, process,
// block or program list, memory read, register read, breakpoint, readiness
// check, discovery poll, or the bare signal decoder); the rest is the byte
// stream of the TCP link, or for the poll the datagrams, each after a
// two-byte length. A wait ends when the input is used up, so nothing hangs.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "osedb/osedb_client.h"
#include "osedb/osedb_services.h"

namespace {

struct stream {
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
};
stream input;

constexpr int link_fd = 7;
constexpr int udp_fd = 8;

int fz_stream() { return link_fd; }
int fz_datagram() { return udp_fd; }
void fz_close(int) {}
int fz_error() { return 0; }
bool fz_address(const char*, uint32_t* a) {
    *a = 0x7F000001;
    return true;
}
int fz_connect(int, uint32_t, uint16_t) { return 0; }
int fz_wait(int, bool writable, int) { return writable || input.pos < input.size ? 1 : 0; }
int fz_poll(const int*, int n, bool* ready) {
    for (int i = 0; i < n; ++i) ready[i] = input.pos < input.size;
    return n;
}
// A few bytes at a time, like a socket.
long fz_recv(int, uint8_t* buf, size_t n) {
    if (input.pos >= input.size) return 0;
    size_t k = input.size - input.pos;
    if (k > 7) k = 7;
    if (k > n) k = n;
    std::memcpy(buf, input.data + input.pos, k);
    input.pos += k;
    return long(k);
}
long fz_send(int, const uint8_t*, size_t n) { return long(n); }
int fz_option(int, int) { return 0; }
int fz_bind(int, uint32_t, uint16_t) { return 0; }
long fz_recvfrom(int, uint8_t* buf, size_t n, uint32_t* from) {
    if (input.pos + 2 > input.size) return 0;
    size_t len = size_t(input.data[input.pos]) << 8 | input.data[input.pos + 1];
    input.pos += 2;
    if (len > input.size - input.pos) len = input.size - input.pos;
    const size_t k = len < n ? len : n;
    std::memcpy(buf, input.data + input.pos, k);
    input.pos += len;
    *from = 0x0A000000u + uint32_t(input.pos);
    return long(k);
}
long fz_sendto(int, const uint8_t*, size_t n, uint32_t, uint16_t) { return long(n); }
int fz_hostname(char* buf, size_t n) {
    std::strncpy(buf, "fuzz", n);
    return 0;
}
long long fz_now() { return 1000; }
// The poll's readiness test of the discovery socket.
int fz_wait_udp(int fd, bool writable, int seconds) {
    if (fd == udp_fd) return input.pos + 2 <= input.size ? 1 : 0;
    return fz_wait(fd, writable, seconds);
}

constexpr ksx::ose_socket_services fuzz_net{
    fz_stream, fz_datagram, fz_close, fz_error, fz_address, fz_address, fz_connect, fz_wait_udp, fz_poll,
    fz_recv,   fz_send,     fz_option, fz_bind, fz_recvfrom, fz_sendto, fz_hostname, fz_now,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0];
    input = {data + 1, size - 1, 0};
    if ((which & 0x0F) == 9) {
        ksx::osedb_fields f;
        if (ksx::osedb_convert(data + 1, size - 1, f) == ksx::ose_decode_ok) {
            for (int k = 0; k < f.nparts; ++k) {
                if (f.parts[k].kind == ksx::ose_field_text) (void)f.text(k).size();
                if (f.parts[k].kind == ksx::ose_field_words && f.count(k)) (void)f.word(k, f.count(k) / 4 - 1);
            }
        }
        return 0;
    }
    ksx::osedb_handle h = nullptr;
    if (ksx::osedb_start(&h, 5, ksx::no_osedb_callbacks, fuzz_net) != 0) return 0;
    const int id = ksx::osedb_define_target(&h, nullptr, "127.0.0.1", 1234);
    ksx::osedb_target* t = ksx::osedb_find_target(*h, id);
    if ((which & 0x0F) != 0 && (which & 0x0F) != 8) {
        // Already connected, with every feature the services look at.
        ksx::osecb_open_tcp_socket(*h, "127.0.0.1", 1234, &t->link);
        t->features = {4, 9, (which & 0x10) ? 13u : 2u};
    }
    const char* scope[] = {"blk"};
    switch (which & 0x0F) {
        case 0: (void)ksx::osedb_connect(&h, id); break;
        case 1: (void)ksx::osedb_list_processes(&h, id); break;
        case 2: (void)ksx::osedb_list_blocks(&h, id); break;
        case 3: (void)ksx::osedb_list_programs(&h, id); break;
        case 4: (void)ksx::osedb_read_memory(&h, id, 65537, 0x1000, 1 + (which >> 4) * 300u); break;
        case 5: {
            ksx::osedb_reg_pair pairs[8] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
            (void)ksx::osedb_read_registers(&h, id, 1, pairs, 1 + (which >> 5));
            break;
        }
        case 6: {
            uint32_t bp = 0;
            (void)ksx::osedb_set_bp(&h, id, scope, 1, scope, 1, 0, 0x100, nullptr, 0, &bp);
            break;
        }
        case 7:
            for (int i = 0; i < 8 && ksx::osedb_find_target(*h, id); ++i) (void)ksx::osecb_check_tcp_data(*h);
            break;
        case 8: (void)ksx::osedb_poll(&h, 50000, 20); break;
        default: (void)ksx::osedb_resume(&h, id, scope, 1); break;
    }
    ksx::osedb_end(&h);
    return 0;
}
