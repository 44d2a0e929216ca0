// The probe link's wire forms and the Ethernet link's exchange against a
// scripted probe: the word-run coding, the USB frame, the connect answers,
// and how the exchange takes replies that arrive out of order, twice, with
// the wrong toggle or not at all.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "link/probe_eth_link.h"
#include "link/probe_wire.h"

namespace ksx {
namespace {

std::vector<uint8_t> words_le(const std::vector<uint32_t>& w) {
    std::vector<uint8_t> out(w.size() * 4);
    for (size_t i = 0; i < w.size(); ++i) put_u32le(out.data() + 4 * i, w[i]);
    return out;
}

TEST(probe_wire, word_runs_code_and_expand) {
    const struct {
        const char* name;
        std::vector<uint32_t> in;
        std::vector<uint32_t> coded;
    } cases[] = {
        // 100 equal words: one header (literal count 1, repeat 99) and the word.
        {"run", std::vector<uint32_t>(100, 7), {0x80000000u | (98u << 16), 7}},
        // A single repeat is no run: A, A, B are three literals.
        {"pair", {5, 5, 9}, {2, 5, 5, 9}},
        // Literals and a closing run in one group: three literals, the last
        // repeating three more times.
        {"literals then run", {1, 2, 3, 3, 3, 3}, {0x80000000u | (2u << 16) | 2, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> in = words_le(c.in);
        const std::vector<uint8_t> coded = link_request_pack(in.data(), in.size());
        EXPECT_EQ(coded, words_le(c.coded)) << c.name;
        std::vector<uint8_t> back(in.size() + 64);
        EXPECT_EQ(link_reply_unpack(coded.data(), coded.size(), back.data(), back.size()), long(in.size())) << c.name;
        back.resize(in.size());
        EXPECT_EQ(back, in) << c.name;
    }
    // Coding that claims more words than it holds, or expands past the room.
    const std::vector<uint8_t> short_group = words_le({5, 1});
    uint8_t out[64];
    EXPECT_EQ(link_reply_unpack(short_group.data(), short_group.size(), out, sizeof out), -1);
    const std::vector<uint8_t> long_run = words_le({0x80000000u | (100u << 16), 1});
    EXPECT_EQ(link_reply_unpack(long_run.data(), long_run.size(), out, sizeof out), -1);
}

TEST(probe_wire, usb_frame_pad_and_instance_bits) {
    const uint8_t payload[56] = {};
    probe_usb_frame_fields f;
    std::vector<uint8_t> frame = probe_usb_frame_build(f, payload, 56);
    EXPECT_EQ(frame.size(), 65u);
    EXPECT_EQ(frame[0], puc_frame_padded);
    EXPECT_EQ(get_u16le(frame.data() + 1), 65);
    const struct {
        uint32_t instance;
        bool toggle;
        uint8_t byte7;
    } cases[] = {{3, false, 4}, {8, false, 1 | (1 << 5)}, {0, true, 1 | 0x10}};
    for (const auto& c : cases) {
        f.instance = c.instance;
        f.toggle = c.toggle;
        frame = probe_usb_frame_build(f, payload, 4);
        EXPECT_EQ(frame[0], puc_frame);
        EXPECT_EQ(frame[7], c.byte7) << c.instance;
    }
}

TEST(probe_wire, in_use_texts) {
    const struct {
        uint8_t code[4];
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0}, "KESTREL access refused"},
        {{1, 1, 1, 4}, "KESTREL already in use by USB Interface"},
        {{1, 1, 1, 11}, "this KESTREL unit cannot work with host resident software (FLASH update possible ?)"},
        {{10, 0, 0, 7}, "KESTREL already in use by unknown (10.0.0.7)"},
    };
    for (const auto& c : cases) EXPECT_EQ(probe_in_use_text(c.code, ""), c.text);
}

// A scripted probe: every datagram the host sends goes to `respond`, which
// queues what the probe answers; a receive with nothing queued times out.
struct scripted_probe {
    std::deque<std::vector<uint8_t>> queued;
    std::vector<std::vector<uint8_t>> sent;
    std::function<void(const std::vector<uint8_t>&)> respond;
    uint16_t next_reply = 100;
};
scripted_probe* g_probe = nullptr;

int fake_send(int, uint32_t, int, const uint8_t* data, int length) {
    g_probe->sent.emplace_back(data, data + length);
    if (g_probe->respond) g_probe->respond(g_probe->sent.back());
    return length;
}
int fake_receive(int, uint8_t* buffer, int max, int) {
    if (g_probe->queued.empty()) return 0;
    std::vector<uint8_t> d = std::move(g_probe->queued.front());
    g_probe->queued.pop_front();
    const int n = int(std::min<size_t>(d.size(), size_t(max)));
    std::copy(d.begin(), d.begin() + n, buffer);
    return n;
}
bool fake_resolve(const char*, uint32_t* address, std::string*) {
    *address = 0x7F000001u;
    return true;
}

struct probe_link_exchange_test : ::testing::Test {
    scripted_probe probe;
    probe_eth_link link;
    void SetUp() override {
        g_probe = &probe;
        link.io.send = fake_send;
        link.io.receive = fake_receive;
        link.io.resolve = fake_resolve;
        link.fd = 3;
        link.receive_sequence = probe.next_reply;
    }
    void TearDown() override { g_probe = nullptr; }

    // The reply message of a request message with this payload, cut into
    // datagrams of at most `piece` fragment bytes with sequence numbers
    // from the probe's next.
    std::vector<std::vector<uint8_t>> reply(const std::vector<uint8_t>& request, const std::vector<uint8_t>& payload,
                                            size_t piece, bool toggle_flip = false) {
        std::vector<uint8_t> m(probe_message_header_size + payload.size());
        probe_message_header h = probe_message_header_get(request.data() + probe_link_header_size);
        h.flags = uint8_t((h.flags & pmf_toggle) ^ (toggle_flip ? pmf_toggle : 0));
        h.total_length = uint16_t(m.size());
        probe_message_header_put(m.data(), h);
        std::copy(payload.begin(), payload.end(), m.begin() + probe_message_header_size);
        std::vector<std::vector<uint8_t>> out;
        for (size_t at = 0; at < m.size(); at += piece) {
            const size_t n = std::min(piece, m.size() - at);
            std::vector<uint8_t> d(probe_link_header_size + n);
            probe_datagram_header_put(d.data(), {ppt_reply, at + n < m.size(), probe.next_reply++});
            std::copy(m.begin() + long(at), m.begin() + long(at + n), d.begin() + probe_link_header_size);
            out.push_back(d);
        }
        return out;
    }
    static bool is_data(const std::vector<uint8_t>& d) { return d.size() > 4 && d[0] == ppt_data; }
    static bool is_sync(const std::vector<uint8_t>& d) { return d.size() == probe_control_size && d[0] == ppt_sync; }
    void sync_answer() {
        uint8_t a[probe_control_size];
        probe_control_build(a, ppt_sync_answer, probe.next_reply);
        probe.queued.emplace_back(a, a + sizeof a);
    }
};

TEST_F(probe_link_exchange_test, empty_payload_is_one_datagram_of_twelve_bytes) {
    probe.respond = [&](const std::vector<uint8_t>& d) {
        if (is_data(d))
            for (auto& r : reply(d, {1}, 1000)) probe.queued.push_back(r);
    };
    uint8_t buffer[probe_payload_max] = {};
    EXPECT_EQ(probe_link_exchange(link, pmm_control, probe_module_none, pcf_hello, buffer, 0, 0), 1);
    ASSERT_EQ(probe.sent.size(), 1u);
    EXPECT_EQ(probe.sent[0].size(), 12u);
    EXPECT_EQ(link.toggle, 1);
}

TEST_F(probe_link_exchange_test, fragments_out_of_order_come_from_the_store) {
    std::vector<uint8_t> payload(3000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
    probe.respond = [&](const std::vector<uint8_t>& d) {
        if (!is_data(d)) return;
        auto r = reply(d, payload, 1000);
        probe.queued = {r[2], r[1], r[0], r[3]};
    };
    std::vector<uint8_t> buffer(probe_payload_max);
    ASSERT_EQ(probe_link_exchange(link, pmm_plain, 0x7FFF, 8, buffer.data(), 20, 0), long(payload.size()));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer.begin()));
    EXPECT_EQ(link.counters.stored, 2u);
    EXPECT_EQ(link.counters.failures, 0u);
}

// Stream messages: numbered from the low byte of the expected reply number
// shifted left by 8, their fragments put in order from the store, each
// handed over without its trailer; a trailer that is not the message's
// first number fails the stream: the handler hears of it and is removed,
// and the failure counts as a retry.
TEST_F(probe_link_exchange_test, stream_messages_in_order_and_a_failed_stream) {
    struct seen {
        std::vector<std::vector<uint8_t>> messages;
        int failures = 0;
    } got;
    auto handler = [](void* c, const uint8_t* d, size_t n) {
        auto& g = *static_cast<seen*>(c);
        if (!d) {
            ++g.failures;
            return false;
        }
        g.messages.emplace_back(d, d + n);
        return true;
    };
    probe_link_set_stream_handler(link, handler, &got);
    const uint16_t first = uint16_t((probe.next_reply & 0xFF) << 8);
    EXPECT_EQ(link.stream_sequence, first);
    auto datagram = [](uint16_t seq, bool more, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> d(probe_link_header_size);
        probe_datagram_header_put(d.data(), {ppt_stream, more, seq});
        d.insert(d.end(), bytes.begin(), bytes.end());
        return d;
    };
    auto trailer = [](uint16_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}; };
    std::vector<uint8_t> tail = {3, 4};
    const std::vector<uint8_t> end1 = trailer(first);
    tail.insert(tail.end(), end1.begin(), end1.end());
    // The second fragment first: it waits in the store.
    probe.queued = {datagram(uint16_t(first + 1), false, tail), datagram(first, true, {1, 2})};
    EXPECT_EQ(probe_link_stream_poll(link), 1);
    ASSERT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0], (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(link.counters.stored, 1u);
    // The next message's trailer names another number.
    std::vector<uint8_t> bad = {9};
    const std::vector<uint8_t> end2 = trailer(uint16_t(first + 7));
    bad.insert(bad.end(), end2.begin(), end2.end());
    probe.queued = {datagram(uint16_t(first + 2), false, bad)};
    const uint64_t retries = link.counters.retries;
    EXPECT_EQ(probe_link_stream_poll(link), -1);
    EXPECT_EQ(got.failures, 1);
    EXPECT_EQ(link.counters.retries, retries + 1);
    EXPECT_EQ(link.stream_handler, nullptr);
    EXPECT_EQ(probe_link_stream_poll(link), 0) << "no stream without a handler";
}

// A reply with the previous exchange's toggle (a duplicate), a fragment
// 10 ahead of the one expected (dropped, then the wait times out), and a
// reply that never comes: each fails the exchange, which re-synchronises
// and resends the request marked as a resend; the second answer is taken.
TEST_F(probe_link_exchange_test, failed_exchanges_resync_and_resend) {
    const struct {
        const char* name;
        std::function<std::vector<std::vector<uint8_t>>(probe_link_exchange_test&, const std::vector<uint8_t>&)> first;
    } cases[] = {
        {"stale toggle", [](probe_link_exchange_test& t, const std::vector<uint8_t>& d) {
             return t.reply(d, {4, 5}, 1000, true);
         }},
        {"ten ahead", [](probe_link_exchange_test& t, const std::vector<uint8_t>& d) {
             t.probe.next_reply = uint16_t(t.probe.next_reply + 10);
             auto r = t.reply(d, {4, 5}, 1000);
             t.probe.next_reply = uint16_t(t.probe.next_reply - 11);
             return r;
         }},
        {"no reply", [](probe_link_exchange_test&, const std::vector<uint8_t>&) {
             return std::vector<std::vector<uint8_t>>{};
         }},
    };
    for (const auto& c : cases) {
        probe = scripted_probe{};
        link.receive_sequence = probe.next_reply;
        link.toggle = 0;
        link.counters = {};
        int data_seen = 0;
        bool resend_flag = false;
        probe.respond = [&](const std::vector<uint8_t>& d) {
            if (is_sync(d)) return sync_answer();
            if (!is_data(d)) return;
            if (++data_seen == 1) {
                for (auto& r : c.first(*this, d)) probe.queued.push_back(r);
                return;
            }
            resend_flag = (d[probe_link_header_size] & pmf_resend) != 0;
            for (auto& r : reply(d, {4, 5}, 1000)) probe.queued.push_back(r);
        };
        uint8_t buffer[probe_payload_max] = {};
        EXPECT_EQ(probe_link_exchange(link, pmm_plain, 0x7FFF, 8, buffer, 16, 0), 2) << c.name;
        EXPECT_EQ(data_seen, 2) << c.name;
        EXPECT_TRUE(resend_flag) << c.name;
        EXPECT_EQ(link.counters.failures, 1u) << c.name;
        EXPECT_EQ(link.toggle, 1) << c.name;
    }
}

// A probe that stops answering: the re-synchronisation fails every time;
// after the silent attempts and the shown ones the probe is given up and
// the exchange answers -1 instead of waiting for ever.
TEST_F(probe_link_exchange_test, a_probe_that_never_answers_is_given_up) {
    probe.respond = [&](const std::vector<uint8_t>&) {};
    uint8_t buffer[probe_payload_max] = {};
    EXPECT_EQ(probe_link_exchange(link, pmm_plain, 0x7FFF, 8, buffer, 16, 0), -1);
    EXPECT_TRUE(link.lost);
    EXPECT_EQ(link.counters.retries, uint64_t(probe_silent_resyncs + probe_shown_resyncs));
    EXPECT_EQ(probe_link_exchange(link, pmm_plain, 0x7FFF, 8, buffer, 16, 0), -1);
}

// A message that never gets through while every re-synchronisation works
// (a lossy link losing one fragment of a long message every time): past
// their budget the resends count as attempts, so the link is given up as
// one that stays down, instead of resending for ever.
TEST_F(probe_link_exchange_test, a_message_that_never_gets_through_is_given_up) {
    int data_seen = 0;
    probe.respond = [&](const std::vector<uint8_t>& d) {
        if (is_sync(d)) return sync_answer();
        if (is_data(d)) ++data_seen;
    };
    uint8_t buffer[probe_payload_max] = {};
    EXPECT_EQ(probe_link_exchange(link, pmm_plain, 0x7FFF, 8, buffer, 16, 0), -1);
    EXPECT_TRUE(link.lost);
    EXPECT_EQ(data_seen, probe_resend_budget + probe_silent_resyncs + probe_shown_resyncs);
    EXPECT_EQ(link.counters.retries, 0u);
}

// A link that stays down past the silent and the shown attempts: given up
// (the system goes Down), the program ended with exit code 2 (AUTOABORT),
// or retried until a user break (AUTORETRY).
int g_ended = -1;
int g_breaks_after = -1;
void fake_end_process(int code) { g_ended = code; }
bool fake_user_break() { return g_breaks_after >= 0 && g_probe->sent.size() >= size_t(g_breaks_after); }

TEST_F(probe_link_exchange_test, a_link_that_stays_down) {
    const int attempts = probe_silent_resyncs + probe_shown_resyncs;
    const struct {
        const char* name;
        bool abort, retry;
        int ended;
        size_t retries_at_least;
    } cases[] = {
        {"plain", false, false, -1, size_t(attempts)},
        {"AUTOABORT", true, false, 2, size_t(attempts)},
        // Three rounds of attempts, then the user breaks.
        {"AUTORETRY", false, true, -1, size_t(3 * attempts)},
    };
    for (const auto& c : cases) {
        probe = scripted_probe{};
        link.lost = false;
        link.counters = {};
        link.settings.auto_abort = c.abort;
        link.settings.auto_retry = c.retry;
        link.io.end_process = fake_end_process;
        link.io.user_break = fake_user_break;
        g_ended = -1;
        // The request and then one sync per attempt.
        g_breaks_after = c.retry ? int(1 + 3 * attempts) : -1;
        uint8_t buffer[probe_payload_max] = {};
        EXPECT_EQ(probe_link_exchange(link, pmm_plain, 0x7FFF, 8, buffer, 16, 0), -1) << c.name;
        EXPECT_EQ(g_ended, c.ended) << c.name;
        EXPECT_GE(link.counters.retries, c.retries_at_least) << c.name;
        if (!c.retry) EXPECT_EQ(link.counters.retries, c.retries_at_least) << c.name;
    }
    g_breaks_after = -1;
}

TEST(probe_wire, discovery_broadcasts) {
    const std::vector<uint8_t> name = probe_name_broadcast_build("kestrel7", 4000);
    EXPECT_EQ(name.size(), probe_name_broadcast_fixed + 8);
    EXPECT_EQ(get_u32le(name.data()), probe_broadcast_mark);
    probe_broadcast_fields f;
    ASSERT_TRUE(probe_broadcast_parse(name.data(), name.size(), &f));
    EXPECT_EQ(f.kind, pbk_by_name);
    EXPECT_EQ(f.name, "kestrel7");
    EXPECT_EQ(f.host_port, 4000);
    const uint8_t ether[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    const std::vector<uint8_t> assign = probe_address_broadcast_build(0x0A000007u, ether, 4000);
    ASSERT_EQ(assign.size(), probe_address_broadcast_size);
    // The address in network order.
    EXPECT_EQ(assign[16], 10);
    EXPECT_EQ(assign[19], 7);
    ASSERT_TRUE(probe_broadcast_parse(assign.data(), assign.size(), &f));
    EXPECT_EQ(f.kind, pbk_assign_address);
    EXPECT_EQ(f.address, 0x0A000007u);
    EXPECT_EQ(std::vector<uint8_t>(f.ether, f.ether + 6), std::vector<uint8_t>(ether, ether + 6));
    // A name without its NUL, a short assignment, another tag: none.
    std::vector<uint8_t> bad = name;
    bad.pop_back();
    EXPECT_FALSE(probe_broadcast_parse(bad.data(), bad.size(), &f));
    EXPECT_FALSE(probe_broadcast_parse(assign.data(), assign.size() - 1, &f));
    bad = name;
    bad[8] = 'X';
    EXPECT_FALSE(probe_broadcast_parse(bad.data(), bad.size(), &f));
}

TEST_F(probe_link_exchange_test, connect_answers) {
    const struct {
        uint8_t type;
        int result;
        int kind;
        const char* text;
    } cases[] = {
        {ppt_connect_accepted, 1, 1, ""},
        {ppt_connect_kind2, 1, 2, ""},
        {ppt_connect_refused, 2, 0,
         "this KESTREL unit cannot work with host resident software (FLASH update possible ?)"},
    };
    for (const auto& c : cases) {
        probe = scripted_probe{};
        link.ethernet_kind = 0;
        link.packet_length = 1024;
        probe.respond = [&](const std::vector<uint8_t>& d) {
            EXPECT_EQ(d.size(), 1024u);
            std::vector<uint8_t> a(600, 0);
            probe_control_build(a.data(), c.type, 1);
            probe.queued.push_back(a);
        };
        std::string text;
        EXPECT_EQ(probe_link_connect(link, &text), c.result) << int(c.type);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(link.ethernet_kind, c.kind);
        if (c.result == 1) EXPECT_EQ(link.packet_length, 600u);
    }
}

}  // namespace
}  // namespace ksx
