// The client core against the stand-in server: discovery, the target table,
// the connect handshake and its refusals, and the wait that hands events on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "osedb_fixture.h"

namespace ksx::test {
namespace {

// The stand-in's discovery lives on another loopback address than the
// client's socket, so that both can hold the same port on one host.
constexpr uint32_t server_address = 0x7F000002;

// A UDP port free on this host at the time of the call.
uint16_t free_udp_port() {
    // Port 0 in the zeroed address lets the system choose, and getsockname tells which port it
    // chose. Closing the socket frees it again, so another process could take it before the caller
    // binds.
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Added to the real clock, so a test can make entries grow old without waiting. It is shared by
// the whole program, so a test that uses it sets it to 0 first.
std::atomic<long long> clock_offset{0};
long long shifted_now() { return posix_ose_sockets().now() + clock_offset; }

TEST_F(OsedbTest, DiscoveryFindsAServerOnceAndDropsItWhenStale) {
    ose_socket_services net = posix_ose_sockets();
    // The clock has to be replaced before start(), which is handed this copy of the services.
    net.now = shifted_now;
    clock_offset = 0;
    start(1, net);
    ose_standin server(server_address, true, "OSE 5.5 board A");
    const uint16_t port = server.udp_port();
    osedb_set_discovery_destination(&handle, server_address);

    EXPECT_EQ(osedb_poll(&handle, port, 20), 0);  // nothing there yet: broadcasts once
    // Waits until the server has counted the broadcast; before that there can be no reply to take.
    for (int i = 0; i < standin_patient_polls && server.hunts() < 1; ++i) usleep(10000);
    // Takes the reply once it has come.
    for (int i = 0; i < standin_patient_polls && log.events.empty(); ++i) {
        EXPECT_EQ(osedb_poll(&handle, port, 20), 0);
        if (log.events.empty()) usleep(10000);
    }
    ASSERT_EQ(log.events, std::vector<std::string>{"new 0 OSE 5.5 board A"});
    const osedb_target* t = osedb_find_target(*handle, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->address, "127.0.0.2");
    // The entry carries the server's TCP port for a later connect, not the UDP port on which it
    // was found.
    EXPECT_EQ(t->port, server.port());
    EXPECT_FALSE(t->defined);

    // The same name again refreshes the entry only.
    usleep(100000);
    EXPECT_EQ(osedb_poll(&handle, port, 20), 0);
    EXPECT_EQ(log.events.size(), 1u);

    // A defined target is never dropped, however old.
    const int defined = osedb_define_target(&handle, "fixed", "127.0.0.9", 1);
    // The server must fall silent and its last reply be taken before the clock moves; a reply
    // arriving later would refresh the entry, and it would not be dropped.
    server.answer_hunt = false;
    usleep(100000);
    EXPECT_EQ(osedb_poll(&handle, port, 20), 0);  // takes the last reply still on its way
    usleep(100000);
    // 25 is enough to drop the discovered target, while the defined one is still there after 80.
    clock_offset = 25;
    EXPECT_EQ(osedb_poll(&handle, port, 20), 0);
    EXPECT_EQ(log.events.back(), "gone 0");
    EXPECT_EQ(osedb_find_target(*handle, 0), nullptr);
    EXPECT_NE(osedb_find_target(*handle, defined), nullptr);
    clock_offset = 80;
    EXPECT_EQ(osedb_poll(&handle, port, 20), 0);
    EXPECT_NE(osedb_find_target(*handle, defined), nullptr);
    EXPECT_TRUE(log.errors.empty()) << last_error();
}

TEST_F(OsedbTest, ShortOrUnterminatedDiscoveryRepliesAreIgnored) {
    start(1);
    const uint16_t port = free_udp_port();
    osedb_set_discovery_destination(&handle, server_address);
    // This poll opens the client's UDP socket; datagrams sent before it would have no receiver.
    ASSERT_EQ(osedb_poll(&handle, port, 20), 0);  // now bound on port
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7F000001);
    to.sin_port = htons(port);
    osedb_signal good = osedb_build(ose_sig_hunt_reply, {1234}, {osedb_part::of_text("board")});
    osedb_signal unterminated = good;
    // Byte 21 is the NUL that ends "board", so the text now runs to the end of the datagram
    // without one.
    unterminated[21] = 'x';
    osedb_signal cut(good.begin(), good.begin() + 14);
    osedb_signal huge_count = good;
    // Raises the top byte of the text's count, so the count reaches far past the datagram.
    huge_count[12] = 0x7F;
    for (const osedb_signal* d : {&unterminated, &cut, &huge_count, &good})
        ::sendto(s, d->data(), d->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(s);
    // The good reply, sent last, is taken once it has come; the others
    // before it add nothing.
    for (int i = 0; i < standin_patient_polls && log.events.empty(); ++i) {
        ASSERT_EQ(osedb_poll(&handle, port, 20), 0);
        if (log.events.empty()) usleep(10000);
    }
    // One event with id 0: the three bad datagrams did not even take up a slot.
    EXPECT_EQ(log.events, std::vector<std::string>{"new 0 board"});
}

TEST_F(OsedbTest, DefinedTargetsAreNamedFromHostAndPort) {
    start(1);
    EXPECT_EQ(osedb_define_target(&handle, nullptr, "H", 1234), 0);
    // Only the low 16 bits of a port count: 0x10000 + 80 becomes 80, in the name made from host
    // and port as well.
    EXPECT_EQ(osedb_define_target(&handle, nullptr, "H", 0x10000 + 80), 1);
    EXPECT_EQ(log.events, (std::vector<std::string>{"new 0 H:1234", "new 1 H:80"}));
    EXPECT_EQ(osedb_find_target(*handle, 1)->port, 80);
    // The table grows past ten slots and reuses the lowest free one.
    for (int i = 2; i < 25; ++i) EXPECT_EQ(osedb_define_target(&handle, "x", "h", 1), i);
    osedb_remove_target(*handle, 3);
    EXPECT_EQ(osedb_define_target(&handle, "y", "h", 1), 3);
    // 25 targets are in the table, which grows by ten slots at a time: 10, 20, 30.
    EXPECT_EQ(handle->table.size(), 30u);
}

TEST_F(OsedbTest, ConnectShowsKernelVersionAndFeatures) {
    start(1);
    ose_standin server(0x7F000001, false, "ignored");
    // The client keeps the features it knows and ends the list with a 0, so 4, 13, 9, 2 is read
    // back below as 4, 9, 0.
    server.features = {4, 13, 9, 2};
    const int id = osedb_define_target(&handle, "OSE 5.2 on ppc", server.host().c_str(), server.port());
    const auto info = osedb_connect(&handle, id);
    ASSERT_TRUE(info.has_value()) << last_error();
    EXPECT_STREQ(info->name, "OSE 5.2 on ppc");
    EXPECT_STREQ(info->kernel_version, "OSE 5.2 on ppc");
    EXPECT_EQ(info->value14, 0x1234u);
    EXPECT_EQ(info->value16, 0x56789ABCu);
    EXPECT_EQ(*osedb_get_features(&handle, id), (std::vector<uint32_t>{4, 9, 0}));
    const auto addr = osedb_get_address(&handle, id);
    EXPECT_EQ(addr->port, server.port());
    EXPECT_STREQ(addr->address, "127.0.0.1");

    // The request carried 1, 2, 0, 0 and the client name.
    server.wait_received(1);
    // The server's record is decoded with the client's own osedb_convert. Waiting for the first
    // signal comes before it, since got[0] must exist.
    osedb_fields f;
    const auto got = server.received();
    ASSERT_EQ(osedb_convert(got[0].data(), got[0].size(), f), ose_decode_ok);
    EXPECT_EQ(f.signo, ose_sig_connect_request);
    EXPECT_EQ(std::vector<uint32_t>(f.fixed, f.fixed + 4), (std::vector<uint32_t>{1, 2, 0, 0}));
    EXPECT_EQ(f.text(0), handle->client_name);

    // A second connect is refused on the client's side and leaves the link usable, so the
    // disconnect after it still reaches the server.
    EXPECT_FALSE(osedb_connect(&handle, id).has_value());
    EXPECT_EQ(last_error(), "osedb_connect|Connection with OSE Debug Server failed|Target already connected");
    EXPECT_EQ(osedb_disconnect(&handle, id), 0);
    server.wait_received(2);
    EXPECT_EQ(server.received_numbers().back(), uint32_t(ose_sig_disconnect));
    EXPECT_EQ(osedb_find_target(*handle, id)->link, -1);
    EXPECT_EQ(osedb_disconnect(&handle, id), 0);  // not connected: nothing to do
}

TEST_F(OsedbTest, KernelVersionUnknownWithoutOseInTheName) {
    start(1);
    ose_standin server;
    const int id = osedb_define_target(&handle, nullptr, server.host().c_str(), server.port());
    const auto info = osedb_connect(&handle, id);
    ASSERT_TRUE(info.has_value());
    // The target's name was made from host and port and holds no "OSE", from which the version
    // would be taken.
    EXPECT_STREQ(info->kernel_version, "Unknown");
}

// Handshakes the client refuses: the target stays, not connected.
TEST_F(OsedbTest, RefusedHandshakesLeaveTheTargetUnconnected) {
    struct row {
        uint32_t accepted, version;
        std::vector<uint32_t> features;
        const char* error;
    };
    // Each row breaks one condition only: not accepted, a version below 2, or feature 9 absent.
    // The last row has version 3, which shows that a newer server passes the version check and
    // fails on its features.
    const row rows[] = {
        {0, 2, {9}, "osedb_connect|Connection with OSE Debug Server failed|Connection rejected"},
        {1, 1, {9}, "osedb_connect|Connection with OSE Debug Server failed|Version too old"},
        {1, 3, {4, 13}, "osedb_connect|Connection with OSE Debug Server failed|Source code debugging not supported"},
    };
    start(1);
    for (const row& r : rows) {
        ose_standin server;
        server.accepted = r.accepted;
        server.version = r.version;
        server.features = r.features;
        // Refused targets stay in the table, so each round gets a new id, and the checks below
        // must use that one.
        const int id = osedb_define_target(&handle, nullptr, server.host().c_str(), server.port());
        EXPECT_FALSE(osedb_connect(&handle, id).has_value());
        EXPECT_EQ(last_error(), r.error);
        const osedb_target* t = osedb_find_target(*handle, id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->link, -1);
        // The refused link must leave the set of watched sockets too, or a later check would look
        // at a socket no target holds.
        EXPECT_TRUE(handle->link_set.empty());
    }
}

TEST_F(OsedbTest, ConnectFailuresAreReported) {
    start(1);
    EXPECT_FALSE(osedb_connect(&handle, 7).has_value());
    EXPECT_EQ(last_error(), "osedb_connect|Target identification failed|No such id");

    ose_standin silent;
    // The TCP connection itself succeeds here and only the handshake goes unanswered, so the error
    // is the timeout and not a failed open.
    silent.answer_connect = false;
    const int id = osedb_define_target(&handle, nullptr, silent.host().c_str(), silent.port());
    EXPECT_FALSE(osedb_connect(&handle, id).has_value());
    EXPECT_EQ(last_error(), "osedb_connect|Target does not respond|Timeout expired");
    EXPECT_NE(osedb_find_target(*handle, id), nullptr);

    // Relies on nothing listening on TCP port 1 of this host; a listener there would lead to
    // another error.
    const int gone = osedb_define_target(&handle, nullptr, "127.0.0.1", 1);
    EXPECT_FALSE(osedb_connect(&handle, gone).has_value());
    EXPECT_EQ(last_error(), "osedb_connect|Failed to open TCP socket|");
}

// Answers that break the stream: cut short, oversized, malformed.
TEST_F(OsedbTest, BrokenConnectAnswersFailTheConnect) {
    start(1);
    struct row {
        const char* what;
        standin_script script;
        const char* error;
    };
    const osedb_signal reply = osedb_build(ose_sig_connect_reply, {1, 0, 2, 0, 0, 0});
    osedb_signal oversized = reply;
    // Byte 6 belongs to the size field: 0x20 there makes it 0x2000, more than the client takes for
    // one signal.
    oversized[6] = 0x20;  // size 8,192
    osedb_signal bad_features = osedb_build(ose_sig_features, {0, 0, 0, 0, 0, 0}, {osedb_part::of_bytes(nullptr, 0)});
    bad_features[31] = 0x40;  // count past the size
    // The first two rows fail while a signal is read from the socket and have no detail text. In
    // the third the signals arrive whole and decoding fails, which adds the detail.
    const row rows[] = {
        {"cut short", {send_sig(osedb_signal(reply.begin(), reply.begin() + 12)), close_link()},
         "osedb_connect|TCP signal recieve failed|"},
        {"oversized", {send_sig(oversized)}, "osedb_connect|TCP signal recieve failed|"},
        {"malformed features", {send_sig(reply), send_sig(bad_features)},
         "osedb_connect|TCP signal recieve failed|Signal part runs past its size"},
    };
    for (const row& r : rows) {
        ose_standin server;
        server.connect_script = r.script;
        const int id = osedb_define_target(&handle, nullptr, server.host().c_str(), server.port());
        EXPECT_FALSE(osedb_connect(&handle, id).has_value()) << r.what;
        EXPECT_EQ(last_error(), r.error) << r.what;
        EXPECT_EQ(osedb_find_target(*handle, id)->link, -1) << r.what;
    }
}

TEST_F(OsedbTest, EventsBeforeTheAnswerAreHandedOn) {
    start(2);
    ose_standin server;
    const int id = connect_to(server);
    server.respond([](const osedb_fields& f) {
        // Other requests get an empty script. For the clear the reply comes last, because the wait
        // ends with it and anything sent behind it would stay unread.
        standin_script s;
        if (f.signo != ose_sig_clear_bp) return s;
        s.push_back(send_sig(osedb_build(ose_sig_bp_hit, {7, 0x42})));
        s.push_back(send_sig(osedb_build(ose_sig_step_complete, {1, 0x1000, 3})));
        s.push_back(send_sig(osedb_build(ose_sig_notification, {5})));
        s.push_back(send_sig(osedb_build(ose_sig_debug_request, {9, 0},
                                         {osedb_part::of_text("one"), osedb_part::of_text("two"),
                                          osedb_part::of_text("three")})));
        s.push_back(send_sig(osedb_build(32910, {1, 2, 3})));  // no event: reported and skipped
        osedb_signal bad = osedb_build(ose_sig_debug_request, {9, 0},
                                       {osedb_part::of_text("a"), osedb_part::of_text("b"), osedb_part::of_text("c")});
        bad[bad.size() - 1] = 'x';  // last text without its NUL: dropped
        s.push_back(send_sig(bad));
        s.push_back(send_sig(osedb_build(ose_sig_clear_bp_reply, {0})));
        return s;
    });
    EXPECT_EQ(osedb_clear_bp(&handle, id, 7), 0);
    // The hits are logged in the order sent, in decimal: 0x42 is 66 and 0x1000 is 4096. The
    // unknown signal and the bad text leave no event.
    EXPECT_EQ(log.events, (std::vector<std::string>{"new 0 " + server.host() + ":" + std::to_string(server.port()),
                                                    "bp 0 7 66", "step 0 1 4096 3", "note 0 5",
                                                    "debug 0 9 one/two/three"}));
    // Both bad signals are skipped by their whole size, so the stream stays in step and the reply
    // behind them is still found.
    ASSERT_EQ(log.errors.size(), 2u);
    EXPECT_EQ(log.errors[0], "osedb_wait_signal|Recieved unexpected signal|Signo: 32910");
    EXPECT_EQ(log.errors[1], "osedb_wait_signal|Signal text not terminated|Signo: 33048");
}

TEST_F(OsedbTest, CheckTakesOneUnaskedSignalPerReadyLink) {
    start(1);
    ose_standin server;
    const int id = connect_to(server);
    server.respond([](const osedb_fields& f) {
        standin_script s;
        if (f.signo == ose_sig_notify_request) {
            s.push_back(send_sig(osedb_build(ose_sig_notify_request_reply, {0})));
            // Sent behind the reply: osedb_notify_request returns at the reply and leaves the hit
            // on the link for the check to find.
            s.push_back(send_sig(osedb_build(ose_sig_bp_hit, {3, 4})));
        }
        return s;
    });
    EXPECT_EQ(osedb_check_signal(&handle, osedb_find_target(*handle, id)->link), 0);  // nothing there
    ASSERT_EQ(osedb_notify_request(&handle, id, 0), 0);
    // The hit may arrive later than the reply, so the check is repeated. events.back() is valid
    // from the start, as connecting has already logged the new target.
    for (int i = 0; i < standin_patient_polls && log.events.back() != "bp 0 3 4"; ++i) {
        EXPECT_EQ(osecb_check_tcp_data(*handle), 0);
        usleep(10000);
    }
    EXPECT_EQ(log.events.back(), "bp 0 3 4");
    EXPECT_EQ(osedb_check_signal(&handle, 12345), 0);  // no target holds that link
}

TEST_F(OsedbTest, PartialHeaderOnCheckIsOutOfStep) {
    start(1);
    ose_standin server;
    const int id = connect_to(server);
    server.respond([](const osedb_fields&) {
        // Five bytes are less than a signal's header, and no more follow.
        const osedb_signal hit = osedb_build(ose_sig_bp_hit, {3, 4});
        return standin_script{send_sig(osedb_signal(hit.begin(), hit.begin() + 5))};
    });
    const osedb_signal ping = osedb_build(ose_sig_notify_request, {0});
    osedb_target* t = osedb_find_target(*handle, id);
    // Written straight to the link, because osedb_notify_request would wait for its answer and
    // take the partial header itself.
    ASSERT_EQ(osecb_write_tcp_data(*handle, &t->link, ping.data(), ping.size(), 1), 0);
    int r = 0;
    for (int i = 0; i < standin_patient_polls && r == 0; ++i) {
        // 0 means that nothing has come yet, so the loop goes on until the check returns something
        // else or the polls run out.
        r = osecb_check_tcp_data(*handle);
        if (r == 0) usleep(10000);
    }
    EXPECT_EQ(r, ose_fail);
    // The partial header itself is refused without a report of its own.
    EXPECT_EQ(log.errors, std::vector<std::string>{"osecb_check_tcp_data|Communication error|Out of sync"});
}

}  // namespace
}  // namespace ksx::test
