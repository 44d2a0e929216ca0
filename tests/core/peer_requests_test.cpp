// Requests of the network-peer and fast-download drivers: peer names, the
// request layouts, and drivers found by the host's description text only
// when their own type byte agrees.
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core_fixture.h"

namespace ksx::test {
namespace {

struct fake_peer_driver {
    static inline std::vector<std::pair<uint8_t, std::vector<uint8_t>>> requests;
    static inline std::vector<uint8_t> next_reply;
    static void driver(const driver_request& req, driver_reply& reply, uint32_t&) {
        reply.set_length(0);
        // Information requests are answered but not recorded, so the list holds just the requests
        // a test is about. Bytes 68 and 69 carry the capacity 1460 that the peer code later
        // reports.
        if (req.op() == drv_op_info) {
            std::vector<uint8_t> d(70, 0);
            d[0] = '3';
            put_u16le(d.data() + 68, 1460);
            reply.set_data(d.data(), d.size());
            return;
        }
        requests.push_back({req.op(), std::vector<uint8_t>(req.operands(), req.operands() + req.operand_size())});
        reply.set_data(next_reply.data(), next_reply.size());
    }
};

struct peer_requests_test : core_test {
    static constexpr int net_slot = 9, fast_slot = 10;
    void SetUp() override {
        core_test::SetUp();
        fake_peer_driver::requests.clear();
        fake_peer_driver::next_reply.clear();
    }
    // The description text names slot 9 '3' and slot 10 '5'.
    void install(bool confirm = true) {
        // The character at index 4 + n describes slot n: 13 dashes put '3' at index 13 for slot 9
        // and '5' at index 14 for slot 10.
        mainloop().host_name = std::string(4 + net_slot, '-') + "35";
        driver_install(net_slot, fake_peer_driver::driver);
        driver_install(fast_slot, fake_peer_driver::driver);
        // The type byte has to agree with the description. With 'X' the slots are still named
        // there, but must not be used.
        drivers().info_type[net_slot] = confirm ? '3' : 'X';
        drivers().info_type[fast_slot] = confirm ? '5' : 'X';
        // Comes last, so that the next lookup starts from the new description and types instead of
        // an earlier result.
        peer_drivers_reset();
    }
};

TEST_F(peer_requests_test, PeerNamesAreParsed) {
    install();
    // The handle shows how far a refused name got: without a colon or a first digit it becomes -1,
    // while an error later in the port or the bits leaves the 7 set before the call. The bits are
    // read as binary, so 101 gives 5.
    const struct {
        const char* text;
        int result;
        int32_t handle;
        uint16_t port;
        uint8_t bits;
    } cases[] = {
        {"host:1234", 0, 0x11223344, 1234, 0},
        {"host:1234.101", 0, 0x11223344, 1234, 5},
        {"host:80 ignored", 0, 0x11223344, 80, 0},
        {"host:12a4", -1, 7, 0, 0},        // a letter among the digits
        {"host", -1, -1, 0, 0},            // no colon
        {"host:x1", -1, -1, 0, 0},         // no digit behind the colon
        {"host:70000", -1, 7, 0, 0},       // not a port
        {"host:1.111111111", -1, 7, 0, 0}, // nine bits
        {"host:1.12", -1, 7, 0, 0},        // not a binary digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fake_peer_driver::requests.clear();
        // The four reply bytes are the handle, lowest byte first: 0x11223344.
        fake_peer_driver::next_reply = {0x44, 0x33, 0x22, 0x11};
        intercom_peer p;
        p.handle = 7;
        EXPECT_EQ(intercom_resolve(c.text, p), c.result);
        EXPECT_EQ(p.handle, c.handle);
        if (c.result == 0) {
            EXPECT_EQ(p.port, c.port);
            EXPECT_EQ(p.bits, c.bits);
            ASSERT_EQ(fake_peer_driver::requests.size(), 1u);
            EXPECT_EQ(fake_peer_driver::requests[0].first, 9);
            EXPECT_EQ(fake_peer_driver::requests[0].second, (std::vector<uint8_t>{'h', 'o', 's', 't', 0}));
        } else {
            // A malformed name is refused before the driver is asked.
            EXPECT_TRUE(fake_peer_driver::requests.empty());
        }
    }
    EXPECT_EQ(peer_drivers().network_capacity, 1460);
    // A reply of another length is a failure.
    fake_peer_driver::next_reply = {1, 2};
    intercom_peer p;
    EXPECT_EQ(intercom_resolve("host:1", p), -1);
}

TEST_F(peer_requests_test, SendingToAPeer) {
    install();
    device_record d{};
    // The slot is stored as its complement; the request below carries it as a plain 5.
    d.remote_slot = ~5;
    device_register(&d);
    devreg().current = &d;
    intercom_peer p;
    fake_peer_driver::next_reply = {0x44, 0x33, 0x22, 0x11};
    ASSERT_EQ(intercom_resolve("box:2000.11", p), 0);
    fake_peer_driver::requests.clear();
    fake_peer_driver::next_reply = {0, 0, 0};
    const uint8_t data[] = {'h', 'i'};
    // The result is the length of the driver's reply, here three bytes, not the number of bytes
    // sent.
    EXPECT_EQ(intercom_send(data, 2, p), 3);
    ASSERT_EQ(fake_peer_driver::requests.size(), 1u);
    EXPECT_EQ(fake_peer_driver::requests[0].first, 10);
    // Handle, then port 2000 as D0 07, the bits 11 as 3, the slot 5, and the data.
    EXPECT_EQ(fake_peer_driver::requests[0].second,
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xD0, 0x07, 3, 5, 'h', 'i'}));
    // An unresolved peer sends nothing.
    intercom_peer none;
    fake_peer_driver::requests.clear();
    EXPECT_EQ(intercom_send(data, 2, none), 0);
    EXPECT_TRUE(fake_peer_driver::requests.empty());
}

TEST_F(peer_requests_test, WithoutTheDriversNothingIsSent) {
    // No character 3 or 5 in the description.
    mainloop().host_name = "workstation";
    intercom_peer p;
    EXPECT_EQ(intercom_resolve("host:1234", p), -1);
    // The name is parsed before a driver is looked for, so the port is set although the call
    // fails.
    EXPECT_EQ(p.port, 1234);
    // Gives the peer a handle, so that the 0 below comes from the absent driver and not from an
    // unresolved peer.
    p.handle = 1;
    EXPECT_EQ(intercom_send(nullptr, 0, p), 0);
    EXPECT_EQ(fastload_open("prog.elf", nullptr, nullptr), -1);
    EXPECT_EQ(fastload_data(nullptr, 0, 0, nullptr), 0);
    EXPECT_EQ(fastload_close(), -1);
    // A description that names a slot whose driver is of another type (a
    // host name with a digit in it) routes nothing there.
    install(false);
    EXPECT_EQ(intercom_resolve("host:1234", p), -1);
    EXPECT_EQ(fastload_close(), -1);
    EXPECT_TRUE(fake_peer_driver::requests.empty());
    // The '3' is at index 7 and so names slot 3, whose driver has another type; network stays 0,
    // which means none was found.
    mainloop().host_name = "abcd---3";  // slot 3: the file driver
    peer_drivers_reset();
    EXPECT_EQ(intercom_resolve("host:1234", p), -1);
    EXPECT_EQ(peer_drivers().network, 0);
}

TEST_F(peer_requests_test, FastDownload) {
    install();
    // Six bytes, lowest first in each value: 0x1234 in two bytes, then 0x12345678 in four.
    fake_peer_driver::next_reply = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    uint32_t a = 0, b = 0;
    EXPECT_EQ(fastload_open("prog.elf", &a, &b), 0);
    EXPECT_EQ(a, 0x1234u);
    EXPECT_EQ(b, 0x12345678u);
    EXPECT_EQ(fake_peer_driver::requests.back().first, 9);
    EXPECT_EQ(fake_peer_driver::requests.back().second.back(), 0);
    fake_peer_driver::next_reply = {1, 2, 3, 4};
    // Results differ by cause: -2 is a reply of the wrong length, here four bytes instead of six,
    // and -1 a driver that wasn't found.
    EXPECT_EQ(fastload_open("prog.elf", &a, &b), -2);
    static std::vector<uint8_t> got;
    fake_peer_driver::next_reply = {9, 8};
    const uint8_t block[] = {1, 2, 3};
    EXPECT_EQ(fastload_data(block, 3, 0x100, [](const uint8_t* r, int n) { got.assign(r, r + n); }), 2);
    EXPECT_EQ(got, (std::vector<uint8_t>{9, 8}));
    // The address 0x100 goes ahead of the block as four bytes, lowest first.
    EXPECT_EQ(fake_peer_driver::requests.back().second, (std::vector<uint8_t>{0, 1, 0, 0, 1, 2, 3}));
    fake_peer_driver::next_reply.clear();
    EXPECT_EQ(fastload_close(), 0);
    EXPECT_EQ(fake_peer_driver::requests.back().first, 5);
    // Closing expects an empty reply, so a single byte is enough for a failure.
    fake_peer_driver::next_reply = {1};
    EXPECT_EQ(fastload_close(), -2);
}

}  // namespace
}  // namespace ksx::test
