// The network assistant driver in its InterCom role, two of them on
// loopback: the configuration and information replies, the socket bound to
// 127.0.0.1 unless BIND= says otherwise, resolving, a datagram sent by one
// taken as an input item by the other, and refused datagrams that leave the
// good ones behind them alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/posix_line.h"
#include "platform/posix_netassist.h"
#include "files/file_service.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

std::vector<std::string> g_refused;

std::string hex_port(int port) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x %02x", port & 0xFF, port >> 8);
    return b;
}

struct netassist_rig : ::testing::Test {
    netassist_state a, b;
    std::vector<uint8_t> reply_area = std::vector<uint8_t>(4096);

    void SetUp() override { g_refused.clear(); }
    void TearDown() override {
        netassist_close(a);
        netassist_close(b);
    }

    std::vector<uint8_t> call(netassist_state& s, uint8_t op, const std::vector<uint8_t>& operands,
                              netassist_role role = netassist_intercom) {
        std::vector<uint8_t> req(3 + operands.size());
        put_u16le(req.data(), uint16_t(1 + operands.size()));
        req[2] = op;
        std::copy(operands.begin(), operands.end(), req.begin() + 3);
        driver_reply reply{reply_area.data(), reply_area.size() - 2};
        reply.set_length(0);
        netassist_request(s, role, driver_request{req.data()}, reply);
        return std::vector<uint8_t>(reply.data(), reply.data() + reply.length());
    }
    static std::vector<uint8_t> text(const char* t) { return std::vector<uint8_t>(t, t + std::strlen(t) + 1); }
    static std::string as_text(const std::vector<uint8_t>& v) {
        return v.empty() ? std::string() : std::string(reinterpret_cast<const char*>(v.data()));
    }
    // Opens on a free port of the bound address.
    void open(netassist_state& s) {
        s.port = 0;
        ASSERT_TRUE(call(s, drv_op_start, {}).empty());
        ASSERT_GE(s.socket, 0);
        ASSERT_GT(s.port, 0);
    }
    // The words of the datagrams that have come, once some have: loopback
    // delivery is quick, but a busy machine may hold the sender back, so the
    // limit (10 s) only ends a test whose datagram never comes.
    std::vector<uint16_t> collect(netassist_state& s) {
        std::vector<uint16_t> words;
        for (int i = 0; i < 5000 && words.empty(); ++i) {
            netassist_collect(s, words, [](const char* key) { g_refused.push_back(key); });
            if (words.empty()) usleep(2000);
        }
        return words;
    }
};

TEST_F(netassist_rig, ConfigurationAndInformation) {
    EXPECT_TRUE(call(a, drv_op_config, text("PORT=20123")).empty());
    EXPECT_EQ(a.port, 20123);
    EXPECT_TRUE(call(a, drv_op_config, text("PACKLEN=512")).empty());
    EXPECT_EQ(a.packlen, 512);
    EXPECT_TRUE(call(a, drv_op_config, text("BIND=127.0.0.2")).empty());
    EXPECT_EQ(a.bind, 0x7F000002u);
    for (const char* bad : {"PORT=x", "PORT=70000", "PORT=", "NOSUCH=1", "BIND="}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(as_text(call(a, drv_op_config, text(bad))), "syntax error");
    }
    const auto inf = call(a, drv_op_info, {});
    ASSERT_EQ(inf.size(), 70u);
    EXPECT_EQ(inf[0], '3');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inf.data() + 1), 10), "$@Sockets-");
    EXPECT_STREQ(reinterpret_cast<const char*>(inf.data() + 11), "IC");
    EXPECT_EQ(inf[64], 17);
    EXPECT_EQ(inf[66], 100);
    EXPECT_EQ(get_u16le(inf.data() + 68), 20123);
    // The InterCom record serves that role only: the other roles have
    // their own peer records (netassist_section_request).
    EXPECT_EQ(as_text(call(b, drv_op_start, {}, netassist_assist)),
              "NETASSIST: the ASSIST role is not available in this version");
    EXPECT_EQ(b.socket, -1);
}

TEST_F(netassist_rig, BindsLoopbackUnlessToldOtherwise) {
    open(a);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(a.socket, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    EXPECT_EQ(ntohl(sa.sin_addr.s_addr), 0x7F000001u);
    EXPECT_EQ(ntohs(sa.sin_port), a.port);
    // A second IC= section on the same record is refused.
    EXPECT_EQ(as_text(call(a, drv_op_start, {})), "NETASSIST: more than one IC= section");
    call(b, drv_op_config, text("BIND=127.0.0.2"));
    open(b);
    len = sizeof sa;
    ASSERT_EQ(getsockname(b.socket, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    EXPECT_EQ(ntohl(sa.sin_addr.s_addr), 0x7F000002u);
}

TEST_F(netassist_rig, ADatagramSentByOneIsAnItemOfTheOther) {
    scratch_dir dir;
    const std::string log = dir / "ic.log";
    EXPECT_TRUE(call(b, drv_op_config, text(("DIAG=" + log).c_str())).empty());
    open(a);
    open(b);
    const auto resolved = call(a, netassist_op_resolve, text("127.0.0.1"));
    ASSERT_EQ(resolved.size(), 4u);
    EXPECT_EQ(get_u32le(resolved.data()), 0x7F000001u);
    EXPECT_TRUE(call(a, netassist_op_resolve, text("")).empty());
    std::vector<uint8_t> ops(8);
    put_u32le(ops.data(), 0x7F000001);
    put_u16le(ops.data() + 4, uint16_t(b.port));
    ops[6] = 2;  // code
    ops[7] = 9;  // slot
    for (uint8_t c : std::string("\x08PRINT 1", 8)) ops.push_back(c);
    ops.push_back(0);
    EXPECT_EQ(call(a, netassist_op_intercom, ops), std::vector<uint8_t>{0});
    const auto words = collect(b);
    ASSERT_EQ(words.size(), 1u + (8 + 9 + 1) / 2);
    EXPECT_EQ(words[0], 0x7E00 | 17);
    EXPECT_EQ(words[1] | uint32_t(words[2]) << 16, 0x7F000001u);
    EXPECT_EQ(words[3], a.port);
    EXPECT_EQ(words[4], 9 | 2 << 8);  // slot, code
    EXPECT_EQ(words[5], 0x08 | 'P' << 8);
    EXPECT_TRUE(g_refused.empty());
    // The receiver's DIAG log: the datagram and its sender.
    netassist_close(b);
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logged, "receive maxlen: 1000, from: 127.0.0.1:" + std::to_string(a.port) +
                          " len: 13 msg: 44 92 " + hex_port(a.port) + " 08 50 52 49 4e 54 20 31 00 o.k.\n");
    // A message longer than an item holds is not sent.
    ops.resize(8 + intercom_message_max + 1, 'x');
    EXPECT_TRUE(call(a, netassist_op_intercom, ops).empty());
}

TEST_F(netassist_rig, RefusedDatagramsLeaveTheGoodOnesAlone) {
    open(b);
    std::string error;
    int port = 0;
    const int raw = posix_udp_open(0x7F000001, 0, 4096, &port, &error);
    ASSERT_GE(raw, 0) << error;
    auto datagram = [&](char tag, uint16_t claimed, size_t message) {
        std::vector<uint8_t> d(4 + message, 'm');
        d[0] = uint8_t(tag);
        d[1] = 0;
        put_u16le(d.data() + 2, claimed);
        return d;
    };
    const std::vector<std::vector<uint8_t>> sent = {
        datagram('X', uint16_t(port), 3),                        // no 'D'
        datagram('D', uint16_t(port), 0),                        // no message
        datagram('D', uint16_t(port + 1), 3),                    // another port than its own
        datagram('D', uint16_t(port), intercom_message_max + 1), // more than an item holds
        datagram('D', uint16_t(port), 1200),                     // more than a datagram may have
        datagram('D', uint16_t(port), 1),                        // good
    };
    for (const auto& d : sent) ASSERT_EQ(posix_udp_send(raw, 0x7F000001, b.port, d.data(), int(d.size())), int(d.size()));
    const auto words = collect(b);
    posix_line_close(raw);
    ASSERT_EQ(words.size(), 1u + (8 + 1 + 1) / 2);
    EXPECT_EQ(words[0], 0x7E00 | 9);
    EXPECT_EQ(g_refused, (std::vector<std::string>{"#win_icnotag", "#win_icshort", "#win_icsender", "#win_iclong",
                                                   "#win_iclong"}));
    EXPECT_EQ(b.refused, 5u);
}


// --- Remote-control clients and assisting instances on loopback ------------

std::vector<std::string> g_link_errors;

struct peer_client {
    int fd = -1;
    int port = 0;
    peer_client() {
        std::string error;
        fd = posix_udp_open(0x7F000001, 0, 65536, &port, &error);
    }
    ~peer_client() { posix_line_close(fd); }
    void send(int to, const std::vector<uint8_t>& p) const {
        ASSERT_EQ(posix_udp_send(fd, 0x7F000001, to, p.data(), int(p.size())), int(p.size()));
    }
    std::vector<uint8_t> receive() const {
        std::vector<uint8_t> b(20000);
        const int n = posix_udp_receive(fd, b.data(), int(b.size()), 1000, nullptr, nullptr);
        b.resize(n > 0 ? size_t(n) : 0);
        return b;
    }
    // Connect, sync with sequence 1 and its confirmation, sent at once.
    void hello(int to) const {
        send(to, peer_control_packet(peer_pkt_connect, 0, uint16_t(port), uint16_t(port)));
        send(to, peer_control_packet(peer_pkt_sync, 1));
        send(to, peer_control_packet(peer_pkt_sync_confirm, 0));
    }
    // One request-data packet holding a driver packet: status, items.
    void answer(int to, uint16_t sequence, std::vector<uint8_t> status_and_items) const {
        std::vector<uint8_t> p = {peer_pkt_request_data, 0, 0, 0, 0, 0};
        put_u16le(&p[2], sequence);
        put_u16le(&p[4], uint16_t(status_and_items.size()));
        p.insert(p.end(), status_and_items.begin(), status_and_items.end());
        send(to, p);
    }
};

struct netassist_peer_rig : netassist_rig {
    netassist_state s;
    std::vector<uint8_t> call_peer(uint32_t state_word, uint8_t op, const std::vector<uint8_t>& operands) {
        std::vector<uint8_t> req(3 + operands.size());
        put_u16le(req.data(), uint16_t(1 + operands.size()));
        req[2] = op;
        std::copy(operands.begin(), operands.end(), req.begin() + 3);
        driver_reply reply{reply_area.data(), reply_area.size() - 2};
        reply.set_length(0);
        netassist_section_request(s, state_word, driver_request{req.data()}, reply);
        return std::vector<uint8_t>(reply.data(), reply.data() + reply.length());
    }
    netassist_peer& start(uint32_t state_word) {
        netassist_peer& p = s.peers[state_word == 9 ? netassist_assist_index : state_word];
        p.port = 0;
        EXPECT_TRUE(call_peer(state_word, drv_op_start, {}).empty());
        EXPECT_GE(p.socket, 0);
        return p;
    }
    void SetUp() override {
        netassist_rig::SetUp();
        g_link_errors.clear();
        s.link_error = [](const char* t) { g_link_errors.push_back(t); };
    }
    void TearDown() override {
        for (uint32_t w : {0u, 1u, 9u}) call_peer(w, drv_op_close, {});
        netassist_rig::TearDown();
    }
    // The core's host request `op` with operands, forwarded and answered.
    std::vector<uint8_t> drive(uint8_t op, std::vector<uint8_t> operands, std::vector<uint8_t> core_reply) {
        std::vector<uint8_t> req = {0, 0, drv_host, op};
        req.insert(req.end(), operands.begin(), operands.end());
        put_u16le(req.data(), uint16_t(req.size() - 2));
        netassist_forward(s, req.data());
        std::vector<uint8_t> reply(4096);
        put_u16le(reply.data(), uint16_t(core_reply.size()));
        std::copy(core_reply.begin(), core_reply.end(), reply.begin() + 2);
        netassist_collect_reply(s, reply.data(), reply.size() - 2);
        return std::vector<uint8_t>(reply.begin() + 2, reply.begin() + 2 + get_u16le(reply.data()));
    }
};

TEST_F(netassist_peer_rig, ClientConnectsSyncsAndAnswersAForwardedPoll) {
    netassist_peer& p = start(0);
    EXPECT_EQ(p.role, netassist_rcl);
    const auto inf = call_peer(0, drv_op_info, {});
    ASSERT_EQ(inf.size(), 70u);
    EXPECT_EQ(inf[0], '2');
    EXPECT_STREQ(reinterpret_cast<const char*>(inf.data() + 11), "RCL");
    EXPECT_EQ(get_u16le(inf.data() + 68), p.port);
    peer_client c;
    c.hello(p.port);
    netassist_poll_connects(s);
    ASSERT_TRUE(p.connected);
    EXPECT_EQ(p.client_transmit_port, c.port);
    const auto connect_answer = c.receive();
    ASSERT_EQ(connect_answer.size(), peer_control_size);
    EXPECT_EQ(connect_answer[0], peer_pkt_connect_answer);
    const auto sync_answer = c.receive();
    ASSERT_EQ(sync_answer.size(), peer_control_size);
    EXPECT_EQ(sync_answer[0], peer_pkt_sync_answer);
    EXPECT_EQ(get_u16le(&sync_answer[2]), 1);
    // Nothing waiting: the poll is not forwarded, the reply stays the core's.
    EXPECT_FALSE(netassist_any_readable(s));
    EXPECT_EQ(drive(host_op_screen_poll_last, {9, 9, 9, 9}, {0xFF, 0, 0, 0}), (std::vector<uint8_t>{0xFF, 0, 0, 0}));
    // The client has a command for us: the poll goes to it and its items
    // come back behind the combined status.
    c.send(p.port, peer_control_packet(peer_pkt_idle, 0));
    c.answer(p.port, 1, {0, 0, 0, 0, 0x04, 0x72, 'o', 'k', 0, 0});
    EXPECT_TRUE(netassist_any_readable(s));
    EXPECT_EQ(drive(host_op_screen_poll_last, {9, 9, 9, 9}, {0xFF, 0, 0, 0}),
              (std::vector<uint8_t>{0, 0, 0, 0, 0x04, 0x72, 'o', 'k', 0, 0}));
    const auto forwarded = c.receive();
    ASSERT_EQ(forwarded.size(), 4u + 2 + 6);
    EXPECT_EQ(forwarded[0], peer_pkt_reply_data);
    EXPECT_EQ(get_u16le(&forwarded[2]), 1);  // the send sequence restarted at 1
    EXPECT_EQ(forwarded[6], drv_host | 0x10);  // toggle bit of a new request
    EXPECT_EQ(forwarded[7], host_op_screen_poll_last);
    // The reply to the client's request goes to it; its next input is
    // collected when it comes within the wait.
    c.answer(p.port, 2, {0, 0, 0, 0, 0x00, 0x73});
    EXPECT_EQ(drive(host_op_remote_reply, {0x01, 0x00}, {0, 0, 0xFF, 0}),
              (std::vector<uint8_t>{0, 0, 0xFF, 0, 0x00, 0x73}));
    const auto reply = c.receive();
    ASSERT_EQ(reply.size(), 4u + 2 + 4);
    EXPECT_EQ(reply[6], drv_host);  // the toggle flipped back
    EXPECT_EQ(reply[7], host_op_remote_reply);
    // Disconnect: the peer waits for a connect again.
    c.send(p.port, peer_control_packet(peer_pkt_disconnect, 0));
    c.send(p.port, peer_control_packet(peer_pkt_idle, 0));
    c.answer(p.port, 3, {0, 0, 0, 0, 1, 2});
    EXPECT_EQ(drive(host_op_screen_poll_last, {}, {0xFF, 0, 0, 0}), (std::vector<uint8_t>{0xFF, 0, 0, 0}));
    EXPECT_FALSE(p.connected);
    EXPECT_TRUE(g_link_errors.empty());
}

TEST_F(netassist_peer_rig, NewClientTakesAnRclPeerOverButNotAnAssistPeer) {
    netassist_peer& rcl = start(0);
    netassist_peer& assist = start(9);
    EXPECT_EQ(assist.role, netassist_assist);
    peer_client first, second;
    first.hello(rcl.port);
    first.hello(assist.port);
    netassist_poll_connects(s);
    ASSERT_TRUE(rcl.connected);
    ASSERT_TRUE(assist.connected);
    rcl.send_sequence = 9;
    // A stranger's data is skipped; its connect takes the RCL peer over.
    for (int port : {rcl.port, assist.port}) {
        second.answer(port, 0, {0, 0, 0, 0, 1, 2});
        second.send(port, peer_control_packet(peer_pkt_connect, 0, uint16_t(second.port), uint16_t(second.port)));
    }
    std::vector<uint8_t> got;
    EXPECT_FALSE(netassist_peer_receive(s, rcl, got, 200));
    EXPECT_EQ(rcl.client_transmit_port, second.port);
    EXPECT_EQ(rcl.send_sequence, 1);
    EXPECT_FALSE(netassist_peer_receive(s, assist, got, 200));
    EXPECT_EQ(assist.client_transmit_port, first.port);
    EXPECT_TRUE(got.empty());
}

TEST_F(netassist_peer_rig, SeveralClientsMarkTheirItems) {
    netassist_peer& c0 = start(0);
    netassist_peer& c1 = start(1);
    peer_client a0, a1;
    a0.hello(c0.port);
    a1.hello(c1.port);
    netassist_poll_connects(s);
    ASSERT_TRUE(c0.connected && c1.connected);
    EXPECT_EQ(a1.receive()[0], peer_pkt_connect_answer);
    EXPECT_EQ(a1.receive()[0], peer_pkt_sync_answer);
    a1.send(c1.port, peer_control_packet(peer_pkt_idle, 0));
    a1.answer(c1.port, 1, {0, 0, 0, 0, 0x00, 0x73});
    // The reply addressed to client 1 goes to it without the slot byte.
    const auto merged = drive(host_op_remote_reply_slot, {1, 0x01, 0x00}, {0, 0, 0xFF, 0});
    EXPECT_EQ(merged, (std::vector<uint8_t>{0, 0, 0xFF, 0, 0x01, 0x77, 0x00, 0x73}));
    const auto sent = a1.receive();
    ASSERT_EQ(sent.size(), 4u + 2 + 4);
    EXPECT_EQ(sent[7], host_op_remote_reply);
    EXPECT_EQ(sent[8], 0x01);
}

TEST_F(netassist_peer_rig, AVanishedClientEndsInATransportErrorNotAHang) {
    netassist_peer& p = start(0);
    peer_client c;
    c.hello(p.port);
    netassist_poll_connects(s);
    ASSERT_TRUE(p.connected);
    p.budget = 2;
    c.send(p.port, peer_control_packet(peer_pkt_idle, 0));
    drive(host_op_screen_poll_last, {}, {0xFF, 0, 0, 0});
    EXPECT_EQ(g_link_errors, (std::vector<std::string>{"FATAL ASSIST TRANSPORT ERROR"}));
    EXPECT_FALSE(p.connected);
}

// --- The remote host (REMOTE=) ---------------------------------------------

std::vector<std::pair<std::string, int>> g_ended;

struct netassist_remote_rig : netassist_peer_rig {
    void SetUp() override {
        netassist_peer_rig::SetUp();
        g_ended.clear();
        s.end_process = [](const char* t, int code) { g_ended.emplace_back(t, code); };
    }
    void TearDown() override {
        call_peer(8, drv_op_close, {});
        netassist_peer_rig::TearDown();
    }
    // A file-service request of the core, forwarded: the reply's data.
    std::vector<uint8_t> forward(uint8_t op, std::vector<uint8_t> operands) {
        std::vector<uint8_t> caller = {0, 0, drv_file, op};
        caller.insert(caller.end(), operands.begin(), operands.end());
        put_u16le(caller.data(), uint16_t(caller.size() - 2));
        std::vector<uint8_t> area(4096);
        driver_reply reply{area.data(), 64};
        netassist_remote_forward(s, caller.data(), caller.size(), reply);
        return std::vector<uint8_t>(reply.data(), reply.data() + reply.length());
    }
};

TEST_F(netassist_remote_rig, ForwardedRequestsGetTheRemoteHostsAnswersAndCopiesAreSkipped) {
    netassist_peer& p = start(8);
    EXPECT_EQ(p.role, netassist_remote);
    EXPECT_EQ(call_peer(8, drv_op_info, {})[0], '0');
    peer_client c;
    c.hello(p.port);
    // The connect comes while the first request waits for it; the answer
    // is sent before the request arrives and waits on the socket.
    c.answer(p.port, 1, {0, 0, 'o', 'k'});
    EXPECT_EQ(forward(fs_op_current_dir, {}), (std::vector<uint8_t>{0, 0, 'o', 'k'}));
    ASSERT_TRUE(p.connected);
    EXPECT_EQ(c.receive()[0], peer_pkt_connect_answer);
    EXPECT_EQ(c.receive()[0], peer_pkt_sync_answer);
    const auto request = c.receive();
    ASSERT_EQ(request.size(), 4u + 4);
    EXPECT_EQ(request[0], peer_pkt_reply_data);
    EXPECT_EQ(get_u16le(&request[4]), 2);
    EXPECT_EQ(request[6], drv_file | 0x10);
    EXPECT_EQ(request[7], fs_op_current_dir);
    // A copy of the last answer (its number already taken) is skipped; an
    // answer longer than its message gives only what the message holds,
    // and never more than the reply takes.
    c.answer(p.port, 1, {0, 0, 'o', 'k'});
    std::vector<uint8_t> big(100, 7);
    std::vector<uint8_t> p2 = {peer_pkt_request_data, 0, 2, 0, 0xFF, 0x00};
    p2.insert(p2.end(), big.begin(), big.end());
    c.send(p.port, p2);
    EXPECT_EQ(forward(fs_op_home_dir, {}), std::vector<uint8_t>(64, 7));
    EXPECT_EQ(c.receive()[6], drv_file);  // the toggle flipped back
    EXPECT_TRUE(g_ended.empty());
    // The remote host goes: the session cannot go on.
    c.send(p.port, peer_control_packet(peer_pkt_disconnect, 0));
    EXPECT_TRUE(forward(fs_op_current_dir, {}).empty());
    ASSERT_FALSE(g_ended.empty());
    EXPECT_EQ(g_ended.back(), (std::pair<std::string, int>{"connection to REMOTE broken", 2}));
}

TEST_F(netassist_remote_rig, AUserBreakEndsTheWaitForAnAnswer) {
    netassist_peer& p = start(8);
    peer_client c;
    c.hello(p.port);
    s.user_break = [] { return true; };
    EXPECT_TRUE(forward(fs_op_current_dir, {}).empty());
    ASSERT_EQ(g_ended.size(), 1u);
    EXPECT_EQ(g_ended[0], (std::pair<std::string, int>{"terminated by user", 1}));
}

TEST(netassist_remote_answer, ReadsOnlyWhatTheMessageHolds) {
    std::vector<uint8_t> area(16);
    driver_reply reply{area.data(), 8};
    const uint8_t short_message[] = {5};
    EXPECT_FALSE(netassist_remote_answer(short_message, 1, reply));
    EXPECT_EQ(reply.length(), 0);
    const uint8_t cut[] = {0xFF, 0xFF, 1, 2, 3};
    EXPECT_TRUE(netassist_remote_answer(cut, sizeof cut, reply));
    EXPECT_EQ(reply.length(), 3);
    const uint8_t long_one[] = {12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_TRUE(netassist_remote_answer(long_one, sizeof long_one, reply));
    EXPECT_EQ(reply.length(), 8);
}

}  // namespace
}  // namespace ksx::test
