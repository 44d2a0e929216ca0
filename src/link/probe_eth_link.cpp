/*
 * Carries requests to the probe and replies back over datagrams that may be lost, repeated or
 * arrive out of order. Opening finds the probe's address, connects, synchronises the sequence
 * numbers, says hello twice, reads the information texts and runs an echo test. After that each
 * request goes through probe_link_exchange, which splits it into numbered datagrams, puts the
 * reply together and, on failure, re-synchronises and sends again until the link is given up. The
 * link object holds the shared state: both sequence numbers, the toggle bit, the stores of early
 * datagrams and the stream handler. An exchange first drains a running stream. Once the link is
 * marked lost, exchanges fail at once until it is opened again.
 */
#include "link/probe_eth_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"

namespace ksx {
namespace {

// Shared by the connect request and both discovery broadcasts; a datagram that is not the wanted
// answer uses up an attempt just as silence does.
constexpr int connect_attempts = 10;
// Bounds how many leftover datagrams one re-synchronisation reads past while it looks for its
// answer.
constexpr int resync_reads = 20;
constexpr int goodbye_count = 5;
constexpr int socket_buffer_min = 18000;
// Payload sizes of the echo test, each cut down to the block size in use before it is sent.
constexpr uint32_t link_test_sizes[] = {55, 56, 57, 503, 504, 505, 4096, 15872, 15872, 15872, 15872};
constexpr uint32_t link_test_block_max = 15872;

// Sends to the connected probe, after the configured pause if there is one. A partial send counts
// as a failure and leaves the counters alone.
bool send_datagram(probe_eth_link& l, const uint8_t* data, size_t length) {
    if (l.settings.delay_ms) l.io.sleep_ms(int(l.settings.delay_ms));
    const int n = l.io.send(l.fd, l.address, l.port, data, int(length));
    if (n != int(length)) return false;
    ++l.counters.datagrams_sent;
    l.counters.bytes_sent += length;
    return true;
}

bool send_datagram_to(probe_eth_link& l, uint32_t address, const uint8_t* data, size_t length) {
    if (l.io.send(l.fd, address, int(l.settings.port), data, int(length)) != int(length)) return false;
    ++l.counters.datagrams_sent;
    l.counters.bytes_sent += length;
    return true;
}

// Waits at most probe_datagram_wait_ms. Zero or a negative result means nothing usable came and is
// passed on uncounted.
int receive_datagram(probe_eth_link& l, uint8_t* buffer, int max) {
    const int n = l.io.receive(l.fd, buffer, max, probe_datagram_wait_ms);
    if (n > 0) {
        ++l.counters.datagrams_received;
        l.counters.bytes_received += uint64_t(n);
    }
    return n;
}

void send_control(probe_eth_link& l, uint8_t type, uint16_t sequence) {
    uint8_t p[probe_control_size];
    probe_control_build(p, type, sequence);
    send_datagram(l, p, sizeof p);
}

std::string dotted(const uint8_t b[4]) {
    char t[32];
    std::snprintf(t, sizeof t, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return t;
}

// The hello's 8 bytes: use mask bits 0-23 and the core byte.
void hello_bytes(const probe_eth_link& l, uint8_t out[8]) {
    std::memset(out, 0, 8);
    const uint32_t use = l.settings.use_mask, core = l.settings.core;
    out[4] = uint8_t(use);
    out[5] = uint8_t(use >> 8);
    out[6] = uint8_t(use >> 16);
    // Core bits 0-2 stay in place and bits 3-4 move up to bits 5-6. Core 10 (binary 01010) gives 2
    // from the low part and 1 << 5 from the high part, so the byte is 0x22.
    out[7] = uint8_t((core & 7) | (((core >> 3) & 3) << 5));
}

// The failed attempts of one exchange, re-synchronisations and resends alike.
struct attempt_count {
    // Keeps growing for the whole exchange, while shown starts again with each round, so the
    // silent attempts are granted only once.
    int failed = 0;
    int shown = 0;
};

// Counts one failed attempt: the silent ones first, then the link error
// shown; after the shown ones the round has failed (the question, AUTOABORT
// or AUTORETRY). False: the link is given up.
bool attempt_failed(probe_eth_link& l, attempt_count& a) {
    if (l.io.user_break()) return false;
    if (++a.failed <= probe_silent_resyncs) return true;
    l.io.link_error("Communication with KESTREL failed, retrying...");
    if (++a.shown < probe_shown_resyncs) return true;
    if (!probe_link_round_failed(l.io, l.settings, &l.lost)) return false;
    a.shown = 0;
    return true;
}

// Re-synchronises until it succeeds or the link is given up.
bool resync_until_synchronised(probe_eth_link& l, attempt_count& a) {
    for (;;) {
        if (probe_link_resync(l) == 0) return true;
        ++l.counters.retries;
        if (!attempt_failed(l, a)) return false;
    }
}

// Sends a discovery broadcast until a datagram beginning with 0xBB answers
// it (each attempt waits for one): 1 answered (*answer holds it), 0 no
// answer, -1 the broadcast could not be sent.
int broadcast_until_answered(probe_eth_link& l, uint32_t to, const std::vector<uint8_t>& packet,
                             std::vector<uint8_t>* answer) {
    uint8_t d[probe_reply_area_size];
    for (int attempt = 0; attempt < connect_attempts; ++attempt) {
        // A user break is reported as no answer, so the caller's message is the same as for a
        // silent network.
        if (l.io.user_break()) return 0;
        if (!send_datagram_to(l, to, packet.data(), packet.size())) return -1;
        const int n = receive_datagram(l, d, int(sizeof d));
        if (n > 0 && d[0] == probe_broadcast_answer) {
            answer->assign(d, d + n);
            return 1;
        }
    }
    return 0;
}

// The probe's address: by name broadcast or from the node name; then, with
// ETHERADDRESS=, the address is assigned to the probe of that Ethernet
// address. "" or the failure text.
std::string locate(probe_eth_link& l, const std::string& node) {
    std::string suffix;
    uint32_t to = 0;
    // Both kinds of broadcast need the broadcast address, so it is fetched once up front; plain
    // name resolution does without it.
    const bool broadcasts = l.settings.broadcast || l.settings.has_ether_address;
    if (broadcasts && !l.io.broadcast(l.fd, &to, &suffix)) return "cannot broadcast on socket" + suffix;
    std::vector<uint8_t> answer;
    if (l.settings.broadcast) {
        const int r = broadcast_until_answered(l, to, probe_name_broadcast_build(node, uint16_t(l.local_port)), &answer);
        if (r < 0) return "cannot send broadcast";
        // The address is read from bytes 4 to 7, so an answer shorter than 8 bytes is treated as
        // no answer.
        if (r == 0 || answer.size() < 8) return "no response to broadcast name (" + node + ")";
        l.address = get_u32be(answer.data() + 4);
    } else if (!l.io.resolve(node.c_str(), &l.address, &suffix)) {
        return "node name (" + node + ") unknown" + suffix;
    }
    // This has to follow the lookup above, because the address just found is the one sent out for
    // the probe to take.
    if (l.settings.has_ether_address) {
        const int r = broadcast_until_answered(
            l, to, probe_address_broadcast_build(l.address, l.settings.ether_address, uint16_t(l.local_port)), &answer);
        if (r < 0) return "cannot send broadcast";
        if (r == 0) return "no response to broadcast etheraddress";
    }
    return "";
}

std::string connect_one(probe_eth_link& l, const std::string& node) {
    l.node_name = node;
    if (std::string error = locate(l, node); !error.empty()) return error;
    // Set before connecting, since the connect request goes out through send_datagram, which uses
    // l.port.
    l.port = int(l.settings.port);
    std::string in_use;
    const int c = probe_link_connect(l, &in_use);
    if (c == 0) return "KESTREL (" + node + ") not responding";
    if (c == 2) return in_use;
    return "";
}

std::string open_steps(probe_eth_link& l) {
    std::string error;
    // A starting size of at least 512 for the connect request; the length of the probe's answer
    // replaces it.
    l.packet_length = std::max<uint32_t>(l.settings.packet_length, 512);
    l.fd = l.io.open(int(l.settings.host_port), socket_buffer_min, &l.local_port, &error);
    if (l.fd < 0) return error;
    // Connect to the node, or to the first node of the pool that answers.
    if (l.settings.pool.empty()) {
        error = connect_one(l, l.settings.node);
        if (!error.empty()) return error;
    } else {
        // The nodes are tried in order on the same socket. The error left after the loop is that
        // of the last node tried, and it is empty only when one connected.
        for (const std::string& node : l.settings.pool) {
            error = connect_one(l, node);
            l.io.print_line((node + ": " + (error.empty() ? std::string("connected.") : error)).c_str());
            if (error.empty()) break;
        }
        if (!error.empty()) return error;
    }
    // Both sides must agree on the sequence numbers before the first exchange, otherwise its reply
    // would be taken as early or stale.
    attempt_count open_attempts;
    if (!resync_until_synchronised(l, open_attempts)) return "Communication with KESTREL failed, trying...";
    uint8_t buffer[probe_payload_max];
    uint8_t hello[8];
    hello_bytes(l, hello);
    std::memcpy(buffer, hello, 8);
    long n = probe_link_exchange(l, pmm_control, probe_module_none, pcf_hello, buffer, 8, 0);
    if (n < 0) return "Communication with KESTREL failed, trying...";
    // The hello reply is either a lone status byte or 8 bytes whose last four tell who holds the
    // devices; other lengths are reported with the length and first byte.
    if (n != 1 && n != 8) {
        char t[64];
        std::snprintf(t, sizeof t, "synchronization problem (10,%ld,%d)", n, n > 0 ? buffer[0] : 0);
        return t;
    }
    // Only the low four bits carry the status: 1 lets the opening go on, 2 means the devices are
    // taken, and the rest end it.
    const int status = buffer[0] & 0x0F;
    if (status == 2) {
        if (n < 8) return "selected devices already in use";
        if (buffer[4] == 1 && buffer[5] == 1 && buffer[6] == 1 && buffer[7] == 4)
            return "selected devices already in use by USB Interface";
        return "selected devices already in use by unknown (" + dotted(buffer + 4) + ")";
    }
    // The emulated and real probes of this system come up with their
    // firmware in flash; a probe that asks for a boot cannot be served.
    if (status != 1) return "controller firmware not found";
    // Final hello: the 8 bytes and an empty firmware path.
    std::memcpy(buffer, hello, 8);
    buffer[8] = 0;
    n = probe_link_exchange(l, pmm_control, probe_module_none, pcf_hello, buffer, 9, 0);
    if (n != 1 && n != 8) return "synchronization problem 07a";
    if ((buffer[0] & 0x0F) != 1 && (buffer[0] & 0x0F) != 2) return "synchronization problem 07b";
    // The two information texts.
    buffer[0] = 0;
    n = probe_link_exchange(l, pmm_plain, probe_module_none, pcf_information, buffer, 1, 0);
    if (n < 0) return "Communication with KESTREL failed, trying...";
    // The reply holds two zero-terminated texts in a row. For "ab", 0, "cd", 0 the length is 6,
    // first is "ab", and second starts at 3 and is "cd". If the first text has no terminator,
    // second_at is clamped to the reply's length and second is empty.
    const std::string first(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), size_t(n)));
    const size_t second_at = std::min(size_t(n), first.size() + 1);
    const std::string second(reinterpret_cast<const char*>(buffer + second_at),
                             strnlen(reinterpret_cast<const char*>(buffer + second_at), size_t(n) - second_at));
    l.information = first + "\n" + second;
    return probe_link_test(l);
}

}  // namespace

// Decides what follows a failed round: true starts another, false gives up. AUTOABORT wins when
// both settings are on, and only AUTORETRY alone skips the question. Answer 1 marks the link lost
// and ends the process, 0 goes on, and other answers give up without ending it.
bool probe_link_round_failed(const probe_socket_services& io, const probe_eth_settings& s, bool* lost) {
    if (s.auto_retry && !s.auto_abort) return true;
    const int answer = s.auto_abort ? 1 : io.ask(probe_abort_question);
    if (answer == 1) {
        *lost = true;
        io.end_process(2);
        return false;
    }
    return answer == 0;
}

// Turns the four code bytes of a refusal into text. All zeros mean refused, and 1,1,1 followed by
// a known number names an interface. Everything else, including 1,1,1 with an unlisted number such
// as 9, is shown as the address of the holder.
std::string probe_in_use_text(const uint8_t code[4], const std::string& host_name) {
    if (code[0] == 0 && code[1] == 0 && code[2] == 0 && code[3] == 0) return "KESTREL access refused";
    if (code[0] == 1 && code[1] == 1 && code[2] == 1) {
        switch (code[3]) {
            case 1: return "KESTREL already in use by Fiber Optic Interface";
            case 2: return "KESTREL already in use by Parallel Interface";
            case 3: return "KESTREL already in use by IrDA Interface";
            case 4: return "KESTREL already in use by USB Interface";
            case 11: return "this KESTREL unit cannot work with host resident software (FLASH update possible ?)";
            default: break;
        }
    }
    return "KESTREL already in use by " + (host_name.empty() ? std::string("unknown") : host_name) + " (" +
           dotted(code) + ")";
}

// Returns 1 when connected, 0 when no usable answer came or the user broke off, and 2 when the
// probe turned the request down; text is written only for 2.
int probe_link_connect(probe_eth_link& l, std::string* text) {
    const std::vector<uint8_t> packet =
        probe_connect_build(l.packet_length, uint16_t(l.settings.port), uint16_t(l.local_port));
    uint8_t answer[probe_reply_area_size];
    for (int attempt = 0; attempt < connect_attempts; ++attempt) {
        if (l.io.user_break()) return 0;
        // The result is not needed: if the send fails, the receive below finds no answer and the
        // next attempt sends again.
        send_datagram(l, packet.data(), packet.size());
        const int n = receive_datagram(l, answer, int(sizeof answer));
        // Checking the length first keeps the tag comparison and the reads of bytes 2 to 7 inside
        // what was received.
        if (n < int(probe_control_size) || std::memcmp(answer + 8, probe_tag, sizeof probe_tag) != 0) continue;
        switch (answer[0]) {
            case ppt_connect_kind2: l.ethernet_kind = 2; break;
            case ppt_connect_kind3: l.ethernet_kind = 3; break;
            case ppt_connect_accepted: l.ethernet_kind = 1; break;
            case ppt_connect_in_use: *text = probe_in_use_text(answer + 4, ""); return 2;
            case ppt_connect_refused: {
                // This code selects the text about host resident software in probe_in_use_text.
                const uint8_t code[4] = {1, 1, 1, 11};
                *text = probe_in_use_text(code, "");
                return 2;
            }
            default: continue;
        }
        // The length of the answer itself becomes the datagram size of the connection: later
        // messages are split to fit it and reply reads are limited to it.
        l.packet_length = uint32_t(n);
        l.send_sequence = 1;
        l.receive_sequence = get_u16le(answer + 2);
        return 1;
    }
    return 0;
}

// Returns "" on success or the failure text. The settings and the socket services must be in place
// beforehand; state left from an earlier connection is cleared first, so a lost link can be opened
// again.
std::string probe_link_open(probe_eth_link& l) {
    l.lost = false;
    l.toggle = 0;
    l.store.clear();
    probe_link_set_stream_handler(l, nullptr, nullptr);
    std::string error = open_steps(l);
    // The descriptor is reset to -1 after closing because exchange, re-synchronisation and close
    // all use it to tell whether the link is open. It is already negative when the socket itself
    // could not be opened.
    if (!error.empty() && l.fd >= 0) {
        l.io.close(l.fd);
        l.fd = -1;
    }
    return error;
}

// Does nothing on a link that is not open, so a second close is harmless. No reply to the goodbye
// is awaited, so it is sent several times in case some are lost.
void probe_link_close(probe_eth_link& l) {
    if (l.fd < 0) return;
    for (int i = 0; i < goodbye_count; ++i) send_control(l, ppt_goodbye, 0);
    l.io.close(l.fd);
    l.fd = -1;
}

// One three-step handshake: 0 when synchronised, -1 when nothing more arrives or the reads run
// out. It leaves the toggle alone, so a request sent again afterwards is still the same exchange.
int probe_link_resync(probe_eth_link& l) {
    if (l.fd < 0) return -1;
    // Carries the number the next data datagram will use.
    send_control(l, ppt_sync, l.send_sequence);
    uint8_t d[probe_reply_area_size];
    for (int i = 0; i < resync_reads; ++i) {
        const int n = receive_datagram(l, d, int(sizeof d));
        if (n <= 0) return -1;
        // Leftover reply and stream datagrams of the failed attempt may still be queued ahead of
        // the answer, so they are skipped.
        if (!probe_control_valid(d, size_t(n))) continue;
        if (d[0] == ppt_sync_answer) {
            // The answer names the number of the next reply datagram; receive_reply counts on from
            // it.
            l.receive_sequence = get_u16le(d + 2);
            send_control(l, ppt_sync_confirm, l.send_sequence);
            return 0;
        }
        if (d[0] == ppt_resend_sync) send_control(l, ppt_sync, l.send_sequence);
    }
    return -1;
}

// Adds one fragment to the reply: 0 when more follow, 1 when complete, -1 when it does not fit. It
// does not check the sequence number, so the caller must pass fragments in order.
int probe_reply_take(probe_eth_link& l, probe_reply_assembly& a, const uint8_t* datagram, size_t length,
                     long* payload_length) {
    probe_datagram_header h;
    if (!probe_datagram_header_get(datagram, length, &h) || h.type != ppt_reply) return -1;
    const uint8_t* fragment = datagram + probe_link_header_size;
    const size_t fragment_length = length - probe_link_header_size;
    // The first fragment must hold the whole message header, which is what makes reading the
    // header from the assembled message valid later.
    if (a.first && length < probe_link_header_size + probe_message_header_size) return -1;
    a.first = false;
    if (a.message.size() + fragment_length > probe_reply_total_max) return -1;
    a.message.insert(a.message.end(), fragment, fragment + fragment_length);
    if (h.more) return 0;
    const probe_message_header m = probe_message_header_get(a.message.data());
    // The total length in the header includes the header itself, so a missing or surplus fragment
    // shows up here.
    if (m.total_length != a.message.size()) return -1;
    // The toggle turns after each completed exchange, so a late reply to the previous request
    // carries the other value and is refused.
    if (((m.flags & pmf_toggle) != 0) != (l.toggle != 0)) return -1;
    *payload_length = long(a.message.size() - probe_message_header_size);
    return 1;
}

namespace {

// The next datagram of a sequence: the one kept in the store for the
// expected number, else the next from the socket. Its length, or 0 when
// none came or it is too short for a header.
size_t next_datagram(probe_eth_link& l, std::vector<probe_store_entry>& store, uint16_t sequence,
                     std::vector<uint8_t>& d) {
    // Looking in the store first lets a datagram that arrived early take its turn without waiting
    // on the socket.
    const auto stored =
        std::find_if(store.begin(), store.end(), [&](const probe_store_entry& e) { return e.sequence == sequence; });
    if (stored != store.end()) {
        const size_t n = stored->datagram.size();
        std::memcpy(d.data(), stored->datagram.data(), n);
        store.erase(stored);
        return n;
    }
    const int r = receive_datagram(l, d.data(), int(std::min<size_t>(l.packet_length, d.size())));
    // A datagram with a header but no payload is also treated as none, so accepted fragments hold
    // at least one byte.
    return r <= int(probe_link_header_size) ? 0 : size_t(r);
}

// A datagram that came before its turn: kept in the store while it is at
// most nine ahead and there is room, else dropped.
void keep_ahead(probe_eth_link& l, std::vector<probe_store_entry>& store, uint16_t ahead, uint16_t sequence,
                const std::vector<uint8_t>& d, size_t n) {
    // The distance is unsigned 16-bit, so a stale number looks far ahead: with 7 expected, number
    // 5 gives 65534 and is dropped, while 9 gives 2 and is kept. The same arithmetic works across
    // the wrap from 65535 to 0.
    if (ahead <= 9 && store.size() < probe_store_entries && n <= probe_store_datagram_max) {
        store.push_back({sequence, std::vector<uint8_t>(d.begin(), d.begin() + long(n))});
        ++l.counters.stored;
    } else {
        ++l.counters.dropped;
    }
}

// Receives the reply of one exchange into the buffer: its payload length,
// or -1 when the exchange failed.
long receive_reply(probe_eth_link& l, uint8_t* buffer, uint32_t max_reply) {
    probe_reply_assembly a;
    std::vector<uint8_t> d(probe_reply_area_size);
    // A peer that keeps sending stream packets, stale sequence numbers or
    // fragments that never complete a reply ends the exchange after this
    // many datagrams (each waited for at most probe_datagram_wait_ms).
    for (int budget = probe_reply_datagram_budget;; --budget) {
        if (l.io.user_break() || budget <= 0) return -1;
        const size_t n = next_datagram(l, l.store, l.receive_sequence, d);
        if (n == 0) return -1;
        probe_datagram_header h;
        probe_datagram_header_get(d.data(), n, &h);
        // Stream datagrams follow a numbering of their own, so they are passed over without
        // touching receive_sequence.
        if (h.type == ppt_stream) continue;
        if (h.type != ppt_reply) return -1;
        const uint16_t ahead = uint16_t(h.sequence - l.receive_sequence);
        if (ahead != 0) {
            keep_ahead(l, l.store, ahead, h.sequence, d, n);
            continue;
        }
        ++l.receive_sequence;
        long payload = 0;
        const int t = probe_reply_take(l, a, d.data(), n, &payload);
        if (t < 0) return -1;
        if (t == 0) continue;
        // A max_reply of 0 sets no limit beyond probe_payload_max. The returned length is that of
        // the full payload even when less was copied.
        const size_t copy = max_reply ? std::min<size_t>(size_t(payload), max_reply) : size_t(payload);
        std::memcpy(buffer, a.message.data() + probe_message_header_size, std::min<size_t>(copy, probe_payload_max));
        return payload;
    }
}

}  // namespace

// Collects one stream message with the same results as probe_reply_take. There is no message
// header; the check is the trailer, which must repeat start, the number of the message's first
// datagram. A message starting at 0x3400 must end with the bytes 0x00, 0x34, which are cut off
// before delivery.
int probe_stream_take(probe_reply_assembly& a, uint16_t start, const uint8_t* datagram, size_t length) {
    probe_datagram_header h;
    if (!probe_datagram_header_get(datagram, length, &h) || h.type != ppt_stream) return -1;
    const size_t fragment_length = length - probe_link_header_size;
    if (a.message.size() + fragment_length > probe_reply_total_max) return -1;
    a.message.insert(a.message.end(), datagram + probe_link_header_size, datagram + length);
    if (h.more) return 0;
    // The trailer: the stream number the message began with.
    if (a.message.size() < 2 || get_u16le(a.message.data() + a.message.size() - 2) != start) return -1;
    a.message.resize(a.message.size() - 2);
    return 1;
}

void probe_link_set_stream_handler(probe_eth_link& l, probe_stream_handler handler, void* context) {
    l.stream_handler = handler;
    l.stream_context = context;
    l.stream_store.clear();
    // The first stream number comes from the low byte of the reply number expected at this moment:
    // 0x0112 gives 0x1200. An exchange or re-synchronisation before the handler is installed
    // therefore changes the start.
    if (handler) l.stream_sequence = uint16_t((l.receive_sequence & 0xFF) << 8);
}

namespace {

// The stream failed: counted with the repeated re-synchronisations, the
// handler told and removed.
int stream_failed(probe_eth_link& l) {
    ++l.counters.retries;
    // The handler and its context are copied because removing them clears both. Removal comes
    // before the call, so a new handler installed from within that call stays in place.
    const probe_stream_handler h = l.stream_handler;
    void* c = l.stream_context;
    probe_link_set_stream_handler(l, nullptr, nullptr);
    // A null pointer with length 0 tells the handler that the stream has failed.
    if (h) h(c, nullptr, 0);
    return -1;
}

}  // namespace

// Takes one whole stream message and hands it over: 1 when delivered, 0 when no stream is running,
// -1 when the stream failed and its handler was removed. Nothing is sent again here.
int probe_link_stream_poll(probe_eth_link& l) {
    if (!l.stream_handler) return 0;
    if (l.fd < 0 || l.lost) return stream_failed(l);
    // Kept aside because stream_sequence moves on with each fragment while the trailer refers to
    // the first.
    const uint16_t start = l.stream_sequence;
    probe_reply_assembly a;
    std::vector<uint8_t> d(probe_reply_area_size);
    for (int budget = probe_stream_datagram_budget;; --budget) {
        if (l.io.user_break() || budget <= 0) return stream_failed(l);
        const size_t n = next_datagram(l, l.stream_store, l.stream_sequence, d);
        if (n == 0) return stream_failed(l);
        probe_datagram_header h;
        probe_datagram_header_get(d.data(), n, &h);
        if (h.type != ppt_stream) {
            // A stray reply or control packet: no part of the stream.
            ++l.counters.dropped;
            continue;
        }
        const uint16_t ahead = uint16_t(h.sequence - l.stream_sequence);
        if (ahead != 0) {
            keep_ahead(l, l.stream_store, ahead, h.sequence, d, n);
            continue;
        }
        ++l.stream_sequence;
        const int t = probe_stream_take(a, start, d.data(), n);
        if (t < 0) return stream_failed(l);
        if (t == 0) continue;
        // A false result from the handler ends the stream. The data belongs to the local assembly
        // and is gone after this function returns, so a handler that needs it longer must copy it.
        if (!l.stream_handler(l.stream_context, a.message.data(), a.message.size()))
            probe_link_set_stream_handler(l, nullptr, nullptr);
        return 1;
    }
}

// Asks for socket buffer room for n stream blocks and returns n if granted, otherwise 0; there is
// no partial grant.
int probe_link_reserve_receive_buffer(probe_eth_link& l, int n) {
    if (l.fd < 0 || n <= 0) return 0;
    return l.io.reserve_buffer(l.fd, n * probe_stream_block_buffer) ? n : 0;
}

// One request and its reply, sharing the caller's buffer: the request is read from it and the
// reply written over it. It must have room for max_reply bytes, or for probe_payload_max when
// max_reply is 0. Returns the payload length, or -1 once the link is given up.
long probe_link_exchange(probe_eth_link& l, uint8_t mode, uint16_t module_address, uint8_t function,
                         uint8_t* buffer, uint32_t length, uint32_t max_reply) {
    if (l.fd < 0 || l.lost) return -1;
    // A stream under way is taken first, so that it never blocks a reply.
    while (l.stream_handler) probe_link_stream_poll(l);
    if (length > probe_payload_max) length = probe_payload_max;
    ++l.counters.exchanges;
    // The request gets its own copy, so it can be sent again unchanged even though replies go into
    // the same buffer.
    std::vector<uint8_t> message(probe_message_header_size + length);
    probe_message_header mh;
    mh.total_length = uint16_t(message.size());
    mh.mode = mode;
    mh.module_address = module_address;
    mh.function = function;
    if (length) std::memcpy(message.data() + probe_message_header_size, buffer, length);
    const size_t fragment_max = l.packet_length - probe_link_header_size;
    std::vector<uint8_t> datagram(l.packet_length);
    bool resend = false;
    attempt_count attempts;
    int resends = 0;
    for (;;) {
        // A resend keeps the toggle and adds the resend flag, which marks it as the same request
        // and not a new one.
        mh.flags = uint8_t((l.toggle ? pmf_toggle : 0) | (resend ? pmf_resend : 0));
        probe_message_header_put(message.data(), mh);
        // Early fragments kept from a failed attempt must not be mixed into the reply of this one.
        l.store.clear();
        bool sent = true;
        for (size_t at = 0; at < message.size() && sent; at += fragment_max) {
            const size_t piece = std::min(fragment_max, message.size() - at);
            // A 100-byte message with room for 40 per datagram goes out as 40, 40 and 20 bytes,
            // with the more flag on the first two. The numbers run on through resends and are not
            // reused.
            probe_datagram_header h{ppt_data, at + piece < message.size(), l.send_sequence++};
            probe_datagram_header_put(datagram.data(), h);
            std::memcpy(datagram.data() + probe_link_header_size, message.data() + at, piece);
            sent = send_datagram(l, datagram.data(), piece + probe_link_header_size);
        }
        if (sent) {
            const long n = receive_reply(l, buffer, max_reply);
            if (n >= 0) {
                // Turned only after a reply was accepted, so that both sides step together.
                l.toggle ^= 1;
                return n;
            }
        }
        ++l.counters.failures;
        // Past its budget a resend after a successful re-synchronisation
        // counts as an attempt too: a message that never gets through (a
        // lossy link losing one of its many fragments every time) ends as a
        // link that stays down does, not in resends for ever.
        if (!resync_until_synchronised(l, attempts) ||
            (++resends > probe_resend_budget && !attempt_failed(l, attempts))) {
            l.lost = true;
            return -1;
        }
        resend = true;
    }
}

// Returns "" when the echoes match. It runs as the last step of opening, over the normal exchange,
// so lost datagrams are repaired and only wrong content, a wrong length or a link given up fails
// it.
std::string probe_link_test(probe_eth_link& l) {
    uint8_t buffer[probe_payload_max];
    buffer[0] = 0;
    long n = probe_link_exchange(l, pmm_control, probe_module_none, pcf_echo, buffer, 1, 0);
    // An empty reply to the one-byte echo ends the test without an error, and the longer rounds
    // are skipped.
    if (n == 0) return "";
    if (n != 1 || buffer[0] != 0) return "packet transfer failed";
    const uint32_t block = std::min(l.settings.block_size, link_test_block_max);
    std::vector<uint32_t> sizes;
    // With a block size of 504 the sizes become 55, 56, 57, 503 and then 504 for all the rest.
    for (uint32_t s : link_test_sizes) sizes.push_back(std::min(s, block));
    // A negative fill sends a counting pattern that repeats every 256 bytes. The expected bytes
    // are worked out again for the comparison because the reply has overwritten the buffer.
    auto round = [&](uint32_t size, int fill) {
        for (uint32_t i = 0; i < size; ++i) buffer[i] = fill < 0 ? uint8_t(i) : uint8_t(fill);
        const long got = probe_link_exchange(l, pmm_control, probe_module_none, pcf_echo, buffer, size, 0);
        if (got != long(size)) return false;
        for (uint32_t i = 0; i < size; ++i)
            if (buffer[i] != (fill < 0 ? uint8_t(i) : uint8_t(fill))) return false;
        return true;
    };
    for (uint32_t s : sizes)
        if (!round(s, -1)) return "packet transfer failed";
    // Two more rounds at the full block size, one with all bits clear and one with all bits set.
    if (!round(block, 0) || !round(block, 0xFF)) return "packet transfer failed";
    return "";
}

// Returns "" both when the exchange fails and when the probe sends no text, so the caller cannot
// tell these apart.
std::string probe_link_version_text(probe_eth_link& l) {
    uint8_t buffer[probe_payload_max];
    buffer[0] = 0;
    const long n = probe_link_exchange(l, pmm_control, probe_module_none, pcf_version_text, buffer, 1, 0);
    if (n <= 0) return "";
    // The search for the terminator stops at the reply's length, so a text without one is taken
    // whole.
    return std::string(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), size_t(n)));
}

}  // namespace ksx
