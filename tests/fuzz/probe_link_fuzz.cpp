// libFuzzer target of the probe links' readers: the input is a run of
// datagrams as the probe would send them (each behind a 16-bit
// little-endian length), handed to one Ethernet exchange and to the reader
// of re-synchronisation answers in turn, to the stream reception, then
// again as the USB link's
// reply transfers to one USB exchange; the first byte chooses the toggle bit
// the host expects and the packet length. Whatever arrives - replies out of
// order, duplicates, stream packets, short or oversized fragments, wrong
// lengths or toggles - the exchange ends with a reply or with the probe
// given up, never a crash or a hang. The same datagrams then answer a
// link's open (the discovery broadcasts' answers when the first byte asks
// for BROADCAST or ETHERADDRESS=, the connect, the sync, the hellos, the
// information texts and the link test). The input's bytes are also
// expanded as a word-run coded reply and read as a discovery broadcast.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/probe_eth_link.h"
#include "link/probe_usb_link.h"
#include "link/probe_wire.h"

namespace {

struct feed {
    const uint8_t* data = nullptr;
    size_t size = 0, at = 0;
};
feed g_feed;

int receive(int, uint8_t* buffer, int max, int) {
    if (g_feed.at + 2 > g_feed.size) return 0;
    size_t n = size_t(g_feed.data[g_feed.at] | (g_feed.data[g_feed.at + 1] << 8));
    g_feed.at += 2;
    if (n > g_feed.size - g_feed.at) n = g_feed.size - g_feed.at;
    const size_t copy = n < size_t(max) ? n : size_t(max);
    for (size_t i = 0; i < copy; ++i) buffer[i] = g_feed.data[g_feed.at + i];
    g_feed.at += n;
    return int(copy);
}
int send(int, uint32_t, int, const uint8_t*, int length) { return length; }
int open_socket(int, int, int* port, std::string*) {
    *port = 1;
    return 3;
}
bool resolve(const char*, uint32_t* address, std::string*) {
    *address = 0x7F000001u;
    return true;
}
bool broadcast(int, uint32_t* address, std::string*) {
    *address = 0x7FFFFFFFu;
    return true;
}
int pipe_write(int, const uint8_t*, int length, int) { return length; }
int pipe_read(int pipe, uint8_t* buffer, int max, int timeout_ms) {
    const int n = receive(pipe, buffer, max, timeout_ms);
    return n > 0 ? n : -1;  // the end of the input: the pipe failed
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ksx::probe_eth_link l;
    l.io.receive = receive;
    l.io.send = send;
    l.fd = 3;
    l.toggle = data[0] & 1;
    l.packet_length = (data[0] & 2) ? 1484 : 1024;
    g_feed = {data + 1, size - 1, 0};
    std::vector<uint8_t> buffer(ksx::probe_payload_max);
    buffer[0] = 0;
    (void)ksx::probe_link_exchange(l, ksx::pmm_plain, 0x7FFF, 8, buffer.data(), 16, 0);
    l.lost = false;
    (void)ksx::probe_link_resync(l);
    // The same datagrams as a stream: messages taken until the stream
    // fails or the handler has had four.
    l.lost = false;
    g_feed.at = 0;
    int messages = 0;
    ksx::probe_link_set_stream_handler(
        l, [](void* c, const uint8_t* d, size_t) { return d && ++*static_cast<int*>(c) < 4; }, &messages);
    for (int i = 0; i < 8 && ksx::probe_link_stream_poll(l) > 0; ++i) {
    }
    ksx::probe_link_set_stream_handler(l, nullptr, nullptr);
    ksx::probe_usb_link u;
    u.pipes.write = pipe_write;
    u.pipes.read = pipe_read;
    u.pipe = 3;
    u.toggle = (data[0] & 4) != 0;
    g_feed.at = 0;
    buffer[0] = 0;
    (void)ksx::usb_link_exchange(u, ksx::pmm_plain, 0x7FFF, 8, buffer.data(), 16, 0);
    ksx::probe_eth_link o;
    o.io.open = open_socket;
    o.io.resolve = resolve;
    o.io.broadcast = broadcast;
    o.io.receive = receive;
    o.io.send = send;
    o.settings.broadcast = (data[0] & 8) != 0;
    o.settings.has_ether_address = (data[0] & 16) != 0;
    g_feed.at = 0;
    (void)ksx::probe_link_open(o);
    ksx::probe_broadcast_fields fields;
    (void)ksx::probe_broadcast_parse(data, size, &fields);
    std::vector<uint8_t> expanded(ksx::probe_reply_area_size);
    (void)ksx::link_reply_unpack(data, size, expanded.data(), expanded.size());
    return 0;
}
