// The Ethernet probe link, host side: one UDP socket to the probe, the
// connect with its in-use answers, re-synchronisation, and request/reply
// exchanges of probe_link_messages cut into datagrams with sequence
// numbers, put back together with an out-of-order store, checked by the
// per-exchange toggle bit and resent after re-synchronisation when
// anything goes wrong.
//
// The socket calls come from the host through `probe_socket_services`
// (installed by the program; the defaults answer that there is no
// network). Every wait is bounded: a datagram is awaited 500 ms, and an
// exchange whose re-synchronisation keeps failing past the point where the
// link is given up (or at a user break) answers -1: the probe is lost and
// the caller takes the system down.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "link/probe_wire.h"

namespace ksx {

struct probe_socket_services {
    // A UDP socket bound to 127.0.0.1/any address at host_port (0: any)
    // with buffers of at least buffer_size; -1 with the text in *error.
    int (*open)(int host_port, int buffer_size, int* bound_port, std::string* error);
    // A dotted address or host name; false with the resolver's suffix.
    bool (*resolve)(const char* name, uint32_t* address, std::string* suffix);
    int (*send)(int fd, uint32_t address, int port, const uint8_t* data, int length);
    // One datagram within timeout_ms: its length, 0 on time-out, -1 on failure.
    int (*receive)(int fd, uint8_t* buffer, int max, int timeout_ms);
    void (*close)(int fd);
    void (*sleep_ms)(int ms);
    // A user break is pending (the wait ends).
    bool (*user_break)();
    // Shows "LINK ERROR: " and the text.
    void (*link_error)(const char* text);
    // Prints one line (the pool's attempts).
    void (*print_line)(const char* text);
    // Lets the socket send broadcasts and gives the address they go to
    // (the limited broadcast); false with the resolver's suffix.
    bool (*broadcast)(int fd, uint32_t* address, std::string* suffix);
    // The DIAG log "diag.ksx": opened for writing at the driver's start,
    // one line per request, closed with the link; false when it cannot be
    // opened.
    bool (*diag_open)();
    void (*diag_write)(const char* text);
    void (*diag_close)();
    // Ends the program with the exit code (AUTOABORT): the drivers are
    // closed first. Returns only where no program can be ended (tests).
    void (*end_process)(int code);
    // Asks the user a yes/no question (default No) and waits for the
    // answer: 1 Yes, 0 No, -1 no answer (a user break, the question
    // cancelled, or its deadline passed).
    int (*ask)(const char* question);
    // Makes the socket's receive buffer at least `bytes` long; false when
    // it cannot be (the stream reception needs it).
    bool (*reserve_buffer)(int fd, int bytes);
};

namespace probe_socket_none {
inline int open(int, int, int*, std::string* error) {
    if (error) *error = "TCP/IP not ready, check configuration";
    return -1;
}
inline bool resolve(const char*, uint32_t*, std::string*) { return false; }
inline int send(int, uint32_t, int, const uint8_t*, int) { return -1; }
inline int receive(int, uint8_t*, int, int) { return -1; }
inline void close(int) {}
inline void sleep_ms(int) {}
inline bool user_break() { return false; }
inline void link_error(const char*) {}
inline void print_line(const char*) {}
inline bool broadcast(int, uint32_t*, std::string*) { return false; }
inline bool diag_open() { return false; }
inline void diag_write(const char*) {}
inline void diag_close() {}
inline void end_process(int) {}
inline int ask(const char*) { return -1; }
inline bool reserve_buffer(int, int) { return false; }
}  // namespace probe_socket_none

inline constexpr probe_socket_services probe_socket_services_default{
    probe_socket_none::open,     probe_socket_none::resolve,  probe_socket_none::send,
    probe_socket_none::receive,  probe_socket_none::close,    probe_socket_none::sleep_ms,
    probe_socket_none::user_break, probe_socket_none::link_error, probe_socket_none::print_line,
    probe_socket_none::broadcast, probe_socket_none::diag_open, probe_socket_none::diag_write,
    probe_socket_none::diag_close, probe_socket_none::end_process, probe_socket_none::ask,
    probe_socket_none::reserve_buffer,
};

// What the probe interface driver's lines set for the link.
struct probe_eth_settings {
    std::string node = "ksx";
    std::vector<std::string> pool;
    uint32_t port = probe_default_port;
    uint32_t host_port = 0;
    uint32_t packet_length = probe_default_packet_length;
    uint32_t delay_ms = 0;
    uint32_t block_size = 15360;
    uint32_t use_mask = 0xFFFFFFFFu;
    uint32_t core = 0;
    bool auto_abort = false, auto_retry = false;
    bool broadcast = false;             // find the probe by name broadcast
    bool has_ether_address = false;     // assign the node's address to this probe
    uint8_t ether_address[6] = {};
};

// Counters of the link for the link diagnostics.
struct probe_link_counters {
    uint64_t exchanges = 0;
    uint64_t datagrams_sent = 0, datagrams_received = 0;
    uint64_t bytes_sent = 0, bytes_received = 0;
    uint64_t stored = 0;       // reply datagrams taken out of order
    uint64_t dropped = 0;      // reply datagrams dropped (stale, duplicate, too far ahead)
    uint64_t failures = 0;     // exchanges that failed and were resent
    uint64_t retries = 0;      // repeated re-synchronisation attempts (RETRY)
};

// The stream handler: each complete stream message's data (its trailer
// removed), or no data (null, 0) when the stream failed; it is then
// removed. It answers false to remove itself.
using probe_stream_handler = bool (*)(void* context, const uint8_t* data, size_t length);

struct probe_store_entry {
    uint16_t sequence = 0;
    std::vector<uint8_t> datagram;
};

struct probe_eth_link {
    probe_socket_services io = probe_socket_services_default;
    probe_eth_settings settings;
    int fd = -1;
    uint32_t address = 0;
    int port = 0;
    int local_port = 0;
    uint16_t send_sequence = 0;
    uint16_t receive_sequence = 0;
    uint8_t toggle = 0;
    uint32_t packet_length = probe_default_packet_length;
    std::vector<probe_store_entry> store;
    int ethernet_kind = 0;
    std::string node_name;
    bool lost = false;  // given up: every exchange answers -1 until the link is opened again
    probe_link_counters counters;
    std::string information;  // the probe's two information texts, "text1\ntext2"
    // The stream reception: the handler (none: no stream), its context,
    // the next stream sequence number and its own out-of-order store.
    probe_stream_handler stream_handler = nullptr;
    void* stream_context = nullptr;
    uint16_t stream_sequence = 0;
    std::vector<probe_store_entry> stream_store;
};

// Stream datagrams a stream message may take at most (fragments of the
// largest message at the smallest packet length, with stray ones).
inline constexpr int probe_stream_datagram_budget = 256;
// The receive buffer per stream block the reception asks for.
inline constexpr int probe_stream_block_buffer = 12000;

// The failed re-synchronisation attempts of one exchange that stay silent,
// and the shown attempts after which the user is asked: with AUTOABORT
// the program ends (exit code 2), with AUTORETRY the attempts go on until a
// user break; otherwise the question of probe_abort_question: Yes ends the
// program (exit code 2), No goes on retrying, and no answer gives the
// probe up (it is lost and the system goes Down).
inline constexpr int probe_silent_resyncs = 20;
inline constexpr int probe_shown_resyncs = 11;
// The resends of one message a lossy link may take before each further one
// counts as a failed attempt.
inline constexpr int probe_resend_budget = 100;
inline constexpr const char* probe_abort_question = "Communication with KESTREL failed.\n\nAbort Driver anyway ? ";
inline constexpr int probe_datagram_wait_ms = 500;
// The most datagrams one reply may take (the largest reply is 33 fragments
// of the smallest packet length, plus duplicates and stored ones).
inline constexpr int probe_reply_datagram_budget = 256;

// The end of a round of shown re-synchronisation attempts (the counts
// above): true to go on retrying (AUTORETRY, or No to the question), false
// to give the probe up; with AUTOABORT, or Yes to the question, the program
// ends here, the link marked lost first (what the ending sends to the probe
// is not retried).
bool probe_link_round_failed(const probe_socket_services& io, const probe_eth_settings& s, bool* lost);

// Opens the link: "" on success, else the failure text (the socket is
// closed again).
std::string probe_link_open(probe_eth_link& l);
// Sends the goodbye five times and closes the socket.
void probe_link_close(probe_eth_link& l);
// One exchange: the reply's payload length (copied into buffer, which
// must hold probe_payload_max bytes), or -1 when the probe is lost.
long probe_link_exchange(probe_eth_link& l, uint8_t mode, uint16_t module_address, uint8_t function,
                         uint8_t* buffer, uint32_t length, uint32_t max_reply);
// 0 synchronised, -1 no answer.
int probe_link_resync(probe_eth_link& l);
// 0 no answer, 1 accepted, 2 refused or in use (*text gets the in-use text).
int probe_link_connect(probe_eth_link& l, std::string* text);
// The link test: "" or "packet transfer failed".
std::string probe_link_test(probe_eth_link& l);
// The probe firmware's version text ("" when the probe is lost).
std::string probe_link_version_text(probe_eth_link& l);

// The stream handler installed (its stream numbers start at the low byte
// of the expected receive sequence number shifted left by 8), or removed
// (none).
void probe_link_set_stream_handler(probe_eth_link& l, probe_stream_handler handler, void* context);
// Takes one stream message: 1 delivered to the handler, -1 failed (the
// handler is called with no data and removed), 0 no handler installed.
int probe_link_stream_poll(probe_eth_link& l);
// n when the socket's receive buffer could be made at least n × 12,000
// bytes, else 0.
int probe_link_reserve_receive_buffer(probe_eth_link& l, int n);


// The in-use text of a 4-byte in-use code (host name looked up by
// `host_name`, or "unknown").
std::string probe_in_use_text(const uint8_t code[4], const std::string& host_name);

// One reply datagram as the exchange takes it, for the fuzz target and the
// tests: 1 the reply is complete (payload_length set), 0 more fragments
// are wanted, -1 the exchange fails. `state` carries the message being put
// together between calls.
struct probe_reply_assembly {
    std::vector<uint8_t> message;
    bool first = true;
};
int probe_reply_take(probe_eth_link& l, probe_reply_assembly& a, const uint8_t* datagram, size_t length,
                     long* payload_length);

// One stream datagram as the stream reception takes it (for the fuzz
// target and the tests): 1 the message is complete (its data in
// a.message, trailer removed), 0 more fragments are wanted, -1 the stream
// fails. `start` is the stream number the message began with.
int probe_stream_take(probe_reply_assembly& a, uint16_t start, const uint8_t* datagram, size_t length);

}  // namespace ksx
