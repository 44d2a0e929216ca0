// The socket layer: exact reads within whole-second time-outs on real
// loopback sockets, and the link set and host look-ups through a socket
// record of our own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <thread>

#include "app/ose_sockets.h"
#include "osedb/osedb_client.h"
#include "osedb_fixture.h"

namespace ksx::test {
namespace {

// Exercises the osecb_ calls on links, from plain arithmetic through kernel sockets to a record of
// fake functions. OseLinkTest reads from one end of a socket pair while the test body plays the
// peer on the other, so data, silence and end-of-file come on demand. The OsedbTest cases open
// links themselves, first against the host and then through the fakes, where the handle's link set
// can be inspected without network traffic. Refused calls are checked by return code and by logged
// error text.
TEST(OseTransport, RemainingTimeKeepsASecondOfGrace) {
    struct row {
        int budget;
        long long elapsed;
        int want;
    };
    // The rows fit budget - elapsed + 1, held between 0 and the budget: 3 - 2 + 1 = 2, 5 - 0 + 1
    // is cut to 5, and 2 - 9 + 1 is raised to 0.
    const row rows[] = {{5, 0, 5}, {5, 1, 5}, {3, 2, 2}, {5, 4, 2}, {2, 9, 0}, {0, 0, 0}};
    for (const row& r : rows) EXPECT_EQ(ose_remaining_time(r.budget, r.elapsed), r.want) << r.budget << "/" << r.elapsed;
}

// A context on the host's sockets and a connected socket pair standing in
// for a link.
class OseLinkTest : public OsedbTest {
protected:
    void SetUp() override {
        start(1);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        link = fds[0];
    }
    void TearDown() override {
        ::close(fds[0]);
        ::close(fds[1]);
        OsedbTest::TearDown();
    }
    // gtest runs TearDown even after a failed SetUp; closing -1 then merely returns an error
    // instead of hitting descriptor 0.
    int fds[2] = {-1, -1};
    int link = -1;
};

TEST_F(OseLinkTest, ReadsOfZeroAndPollsTakeWhatIsThere) {
    uint8_t buf[16];
    EXPECT_EQ(osecb_read_tcp_data(*handle, &link, buf, 0, 5), 0);
    // A time-out of 0 makes the call a poll: it returns the bytes at hand, here none and below 3
    // of the 8 asked for, and a short count is no error.
    EXPECT_EQ(osecb_read_tcp_data(*handle, &link, buf, 8, 0), 0);
    ASSERT_EQ(::write(fds[1], "abc", 3), 3);
    EXPECT_EQ(osecb_read_tcp_data(*handle, &link, buf, 8, 0), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(OseLinkTest, HalfASignalTimesOut) {
    uint8_t buf[16];
    ASSERT_EQ(::write(fds[1], "abcd", 4), 4);
    const auto t0 = std::chrono::steady_clock::now();
    // With a real time-out the count must be met in full, so 4 of 8 bytes end in ose_timeout
    // rather than a short count.
    EXPECT_EQ(osecb_read_tcp_data(*handle, &link, buf, 8, 2), ose_timeout);
    // The limit is 2 s; the bound leaves half a second of slack for whole-second timing.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}

TEST_F(OseLinkTest, PeerClosingIsAReceiveFailure) {
    uint8_t buf[16];
    ::shutdown(fds[1], SHUT_WR);
    // The shut-down peer gives end-of-file, which must be told apart from silence: ose_fail, not
    // ose_timeout.
    EXPECT_EQ(osecb_read_tcp_data(*handle, &link, buf, 8, 1), ose_fail);
    EXPECT_EQ(last_error().rfind("osecb_read_tcp_data|Receive failed|", 0), 0u) << last_error();
}

TEST_F(OseLinkTest, UnconnectedLinkIsRefused) {
    uint8_t buf[4] = {};
    const int none = -1;
    EXPECT_EQ(osecb_read_tcp_data(*handle, &none, buf, 4, 1), ose_no_target);
    // Checked before the write below, whose own message becomes the last error.
    EXPECT_EQ(last_error(), "osecb_read_tcp_data|Receive failed|Target not connected");
    EXPECT_EQ(osecb_write_tcp_data(*handle, &none, buf, 4, 1), ose_no_target);
    EXPECT_EQ(last_error(), "osecb_write_tcp_data|Send failed|Target not connected");
}

TEST_F(OseLinkTest, ClientNameHasUnknownUserAndHost) {
    // Zeroed and passed one byte short, so the name stays terminated even if gethostname cuts it.
    char host[64] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string& name = handle->client_name;
    const std::string prefix = std::string("Unknown@") + host + ":";
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_GE(name.size() - prefix.size(), 10u);
}

TEST_F(OsedbTest, RefusedConnectionAndUnknownHost) {
    start(1);
    // A port nobody listens on: take one and let it go.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port lets the kernel choose a free port; getsockname then reads it back for
    // the connect attempt.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    int link = -1;
    EXPECT_EQ(osecb_open_tcp_socket(*handle, "127.0.0.1", ntohs(a.sin_port), &link), ose_fail);
    EXPECT_EQ(link, -1);
    EXPECT_EQ(last_error().rfind("osecb_open_tcp_socket|Connect to numerical host address failed|Error ", 0), 0u)
        << last_error();
    // The .invalid domain is reserved and does not resolve, so this reaches the look-up failure.
    EXPECT_EQ(osecb_open_tcp_socket(*handle, "no-such-host.invalid", 1, &link), ose_fail);
    EXPECT_EQ(last_error().rfind("osecb_open_tcp_socket|Host address not found|", 0), 0u) << last_error();
}

// A socket record that connects anything and counts name look-ups.
int fake_next_fd = 100;
int fake_lookups = 0;
// Numbers rise without reuse, so links stay distinct, but they are not real descriptors.
int fake_stream() { return fake_next_fd++; }
bool fake_lookup(const char*, uint32_t* a) {
    ++fake_lookups;
    *a = 0x0A000001;
    return true;
}
// The real parser decides what counts as dotted, so only other names can reach fake_lookup.
bool fake_dotted(const char* h, uint32_t* a) { return posix_ose_sockets().parse_dotted(h, a); }
int fake_connect(int, uint32_t, uint16_t) { return 0; }
int fake_ready_all(const int*, int n, bool* ready) {
    for (int i = 0; i < n; ++i) ready[i] = true;
    return n;
}

TEST_F(OsedbTest, LinkSetHoldsSixtyFourAndDottedHostsNeedNoLookup) {
    ose_socket_services net = posix_ose_sockets();
    net.stream_socket = fake_stream;
    net.lookup = fake_lookup;
    net.parse_dotted = fake_dotted;
    net.connect = fake_connect;
    // The made-up numbers must not reach the real close, which could hit an unrelated open
    // descriptor.
    net.close = no_ose_close;
    net.poll_readable = fake_ready_all;
    start(1, net);
    // The counter outlives a test, so it is cleared before counting.
    fake_lookups = 0;
    int links[65];
    // One more than the set can hold: the 65th open must still succeed.
    for (int i = 0; i < 65; ++i) ASSERT_EQ(osecb_open_tcp_socket(*handle, "10.0.0.1", 1, &links[i]), 0);
    EXPECT_EQ(fake_lookups, 0);
    EXPECT_EQ(handle->link_set.size(), 64u);
    EXPECT_EQ(handle->link_high, links[64]);  // connected all the same
    EXPECT_EQ(std::count(handle->link_set.begin(), handle->link_set.end(), links[64]), 0);
    int named = -1;
    ASSERT_EQ(osecb_open_tcp_socket(*handle, "board", 1, &named), 0);
    EXPECT_EQ(fake_lookups, 1);
    // Closing takes the link out of the set; the later ones move down.
    osecb_close_tcp_socket(*handle, &links[0]);
    EXPECT_EQ(links[0], -1);
    EXPECT_EQ(handle->link_set.front(), links[1]);
    // No target holds these links: the readiness check takes nothing.
    EXPECT_EQ(osecb_check_tcp_data(*handle), 0);
}

}  // namespace
}  // namespace ksx::test
