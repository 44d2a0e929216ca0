// The network link driver against a UDP responder of ours on 127.0.0.2: a
// stale datagram is dropped, the listed datagrams are sent, only the
// destination's answer is taken, an empty list still waits for an answer,
// the configuration and information replies, the DIAG log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "platform/posix_line.h"
#include "platform/posix_netlink.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

// Each test drives the driver through call, which packs an opcode and operands into a request,
// hands it to netlink_request and returns a copy of the reply. The state s carries the settings
// from one call to the next, so the port, the log path and the open have to come before a
// transaction that relies on them. Transactions use real loopback sockets and block until an
// answer comes or the wait runs out, so a test that answers one does so from a second thread.
struct netlink_rig : ::testing::Test {
    netlink_state s;
    std::vector<uint8_t> reply_area = std::vector<uint8_t>(4096);

    void TearDown() override { netlink_close(s); }

    // Calls the driver with op and operands; returns the reply data.
    std::vector<uint8_t> call(uint8_t op, const std::vector<uint8_t>& operands) {
        // The leading little-endian word counts the opcode and operands but not itself: the 7
        // bytes of "PORT=x" with its zero make a 10-byte request whose length word is 8.
        std::vector<uint8_t> req(3 + operands.size());
        put_u16le(req.data(), uint16_t(1 + operands.size()));
        req[2] = op;
        std::copy(operands.begin(), operands.end(), req.begin() + 3);
        driver_reply reply{reply_area.data(), reply_area.size() - 2};
        // Cleared first, so a request that writes no reply comes back as an empty vector, which
        // the tests check for.
        reply.set_length(0);
        netlink_request(s, driver_request{req.data()}, reply);
        return std::vector<uint8_t>(reply.data(), reply.data() + reply.length());
    }
    // The terminating zero is part of the operand, so "DIAG" gives 5 bytes.
    std::vector<uint8_t> text(const char* t) { return std::vector<uint8_t>(t, t + std::strlen(t) + 1); }
};

TEST_F(netlink_rig, configuration_and_information) {
    scratch_dir dir;
    s.diag_path = dir / "diag.ksx";
    EXPECT_TRUE(call(drv_op_config, text("PORT=20123")).empty());
    EXPECT_EQ(s.port, 20123);
    EXPECT_TRUE(call(drv_op_config, text("PACKLEN=1024")).empty());
    const auto bad = call(drv_op_config, text("PORT=x"));
    EXPECT_STREQ(reinterpret_cast<const char*>(bad.data()), "syntax error");
    EXPECT_TRUE(call(drv_op_config, text("DIAG")).empty());
    EXPECT_NE(s.diag, nullptr);
    const auto inf = call(drv_op_info, {});
    ASSERT_EQ(inf.size(), 68u);
    EXPECT_EQ(inf[0], '5');
    EXPECT_EQ(inf[1], 0x10);
    EXPECT_EQ(inf[2], 0x10);
    EXPECT_STREQ(reinterpret_cast<const char*>(inf.data() + 3), "NETLINK");
    EXPECT_EQ(inf[65], 65);
    EXPECT_EQ(inf[67], 100);
}

TEST_F(netlink_rig, transaction_drops_stale_datagrams_and_takes_only_the_destination) {
    scratch_dir dir;
    s.diag_path = dir / "diag.ksx";
    std::string error;
    int responder_port = 0, stranger_port = 0;
    // Port 0 lets the system pick a free port, which comes back in responder_port.
    const int responder = posix_udp_open(0x7F000002u, 0, 6000, &responder_port, &error);
    const int stranger = posix_udp_open(0x7F000001u, 0, 6000, &stranger_port, &error);
    ASSERT_GE(responder, 0);
    ASSERT_GE(stranger, 0);
    // A transaction's operands carry only an address, so the destination port has to be configured
    // beforehand.
    call(drv_op_config, text(("PORT=" + std::to_string(responder_port)).c_str()));
    call(drv_op_config, text("DIAG"));
    EXPECT_TRUE(call(netlink_op_open, {}).empty());
    const auto res = call(netlink_op_resolve, text("127.0.0.1"));
    ASSERT_EQ(res.size(), 6u);
    EXPECT_EQ(get_u32le(res.data()), 0x7F000001u);
    // The local port follows the four address bytes; the test needs it to aim the stale and stray
    // datagrams.
    const int local_port = get_u16le(res.data() + 4);
    // A stale datagram waits before the transaction.
    const uint8_t stale[] = {'O', 'L', 'D'};
    posix_udp_send(responder, 0x7F000001u, local_port, stale, 3);
    // Gives the stale datagram time to be queued before the transaction starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<int> heard;
    std::thread peer([&] {
        uint8_t buf[64];
        uint32_t from = 0;
        int from_port = 0;
        // Both datagrams are taken before anything is answered, and the last sender's address and
        // port become the target of the answer.
        for (int i = 0; i < 2; ++i) heard.push_back(posix_udp_receive(responder, buf, 64, 1000, &from, &from_port));
        const uint8_t other[] = {'B', 'A', 'D'};
        // Sent ahead of the real answer, so a driver that took any sender would return "BAD".
        posix_udp_send(stranger, 0x7F000001u, local_port, other, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint8_t ans[] = {'A', 'N', 'S', '!'};
        posix_udp_send(responder, from, from_port, ans, 4);
    });
    // Destination 127.0.0.2, two datagrams of 3 and 5 bytes, then 0.
    std::vector<uint8_t> ops(4);
    put_u32le(ops.data(), 0x7F000002u);
    for (const std::vector<uint8_t>& d : {std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{4, 5, 6, 7, 8}}) {
        ops.push_back(0);
        // The entry length is high byte first and includes its own two bytes: 3 data bytes give 0,
        // 5 and 5 give 0, 7.
        ops.push_back(uint8_t(d.size() + 2));
        ops.insert(ops.end(), d.begin(), d.end());
    }
    ops.push_back(0);
    ops.push_back(0);
    const auto answer = call(netlink_op_transaction, ops);
    // The join comes before heard is read, as the thread writes it by reference.
    peer.join();
    EXPECT_EQ(heard, (std::vector<int>{3, 5}));
    EXPECT_EQ(std::string(answer.begin(), answer.end()), "ANS!");
    // Closed before the log is read back; TearDown closes the same state again.
    netlink_close(s);
    std::ifstream log(dir / "diag.ksx");
    std::string all((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(all.find("transmit to: 127.0.0.2 len: 3 msg: 1 2 3 ..., o.k.\n"), std::string::npos) << all;
    EXPECT_NE(all.find("from: 127.0.0.2 len: 4 msg: 41 4e 53 21 ..., o.k.\n"), std::string::npos) << all;
    posix_line_close(responder);
    posix_line_close(stranger);
}

TEST_F(netlink_rig, empty_list_waits_for_an_answer_and_a_bad_length_ends_the_list) {
    EXPECT_TRUE(call(netlink_op_open, {}).empty());
    std::vector<uint8_t> ops(4);
    put_u32le(ops.data(), 0x7F000002u);
    ops.push_back(0);
    ops.push_back(0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(call(netlink_op_transaction, ops).empty());
    // Only a lower bound is checked, so a slow machine cannot fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
    // A datagram length past the packet sends nothing.
    s.answer_wait_ms = 10;
    // Keeps just the destination address and drops the old terminator.
    ops.resize(4);
    // The length reads as 0x4000, or 16384, with a single byte behind it.
    ops.push_back(0x40);
    ops.push_back(0x00);
    ops.push_back(1);
    EXPECT_TRUE(call(netlink_op_transaction, ops).empty());
}

}  // namespace
}  // namespace ksx::test
