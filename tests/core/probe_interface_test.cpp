// The probe interface driver's configuration lines (the QXI= section after
// its first line): what each line sets, which lines and values are
// refused, and the driver's answers.
#include <gtest/gtest.h>

#include <cstring>

#include "core/probe_interface.h"

namespace ksx {
namespace {

TEST(probe_interface, lines_and_values_refused_or_taken) {
    const struct {
        const char* line;
        bool taken;
    } cases[] = {
        {"PACKLEN=511", false},      {"PACKLEN=100", false},     {"PACKLEN=512", true},
        {"PACKLEN=0x200", true},     {"PACKLEN=", false},        {"NUMBER=0", false},
        {"NUMBER=2", true},          {"ADDRESS=0", false},       {"ADDRESS=0x378", true},
        {"ADDRESS=xyz", false},      {"PARPORT=0", false},       {"CORE=0", false},
        {"CORE=1", true},            {"DELAY=abc", true},        {"PORT=", true},
        {"HOSTPORT=12", true},       {"USE=101", true},          {"USE=12", false},
        {"ETHERADDRESS=00:11:22:33:44:55", true},                {"ETHERADDRESS=00-11-22-33-44-55", true},
        {"ETHERADDRESS=00-11-22-33-44", false},                  {"ETHERADDRESS=00-11-22-33-44-5G", false},
        {"NODE=probe1", true},       {"NODE=", false},           {"POOL=a,b", true},
        {"NET", true},               {"USB", true},              {"DIAG", true},
        {"net", false},              {"SPEED=3", false},         {"", false},
    };
    for (const auto& c : cases) {
        // A fresh state for each line keeps one case from influencing the next.
        probe_interface_state s;
        EXPECT_EQ(probe_interface_config_line(s, c.line), c.taken) << c.line;
    }
}

TEST(probe_interface, lines_set_the_settings) {
    probe_interface_state s;
    ASSERT_TRUE(probe_interface_config_line(s, "LPT2"));
    ASSERT_TRUE(probe_interface_config_line(s, "SLOW"));
    // LPT2 sets the address and SLOW the interface type. The type is 1 in either order, so LPT2
    // must not overwrite a type chosen earlier.
    EXPECT_EQ(s.address, 0x278u);
    EXPECT_EQ(s.interface_type, 1);
    // SLOW first: LPT2 keeps the type.
    probe_interface_state t;
    ASSERT_TRUE(probe_interface_config_line(t, "SLOW"));
    ASSERT_TRUE(probe_interface_config_line(t, "LPT2"));
    EXPECT_EQ(t.interface_type, 1);

    probe_interface_state u;
    ASSERT_TRUE(probe_interface_config_line(u, "ETHERADDRESS=00:11:22:33:44:55"));
    probe_interface_state v;
    ASSERT_TRUE(probe_interface_config_line(v, "ETHERADDRESS=00-11-22-33-44-55"));
    // Both separators give the same six bytes, and the pairs are read as hexadecimal: the last is
    // 0x55, not 55.
    EXPECT_EQ(std::memcmp(u.ether_address, v.ether_address, 6), 0);
    EXPECT_EQ(u.ether_address[5], 0x55);

    probe_interface_state w;
    ASSERT_TRUE(probe_interface_config_line(w, "NUMBER=3"));
    ASSERT_TRUE(probe_interface_config_line(w, "USE=011"));
    ASSERT_TRUE(probe_interface_config_line(w, "DELAY=abc"));
    ASSERT_TRUE(probe_interface_config_line(w, "NODE=lab"));
    // Numbers count from 1 in the configuration and from 0 in the state, which is why NUMBER=0 is
    // refused.
    EXPECT_EQ(w.device_number, 2u);
    // The first digit stands for bit 0, so 011 sets bits 1 and 2: 2 + 4 = 6.
    EXPECT_EQ(w.use_mask, 6u);
    // A delay that is no number is accepted and counts as 0, unlike ADDRESS=xyz, which is refused.
    EXPECT_EQ(w.delay_ms, 0u);
    EXPECT_TRUE(w.ethernet);
    EXPECT_EQ(w.compression, 0);
    EXPECT_EQ(w.node, "lab");
}

TEST(probe_interface, the_driver_answers_a_refused_line_with_its_text) {
    // The driver works on one shared state, so it is reset before the test and again at the end,
    // or the packet length of 2048 would carry over to other tests.
    probe_interface_reset();
    uint8_t request[64] = {};
    uint8_t reply_bytes[128] = {};
    auto call = [&](uint8_t op, const char* text) {
        const size_t n = std::strlen(text);
        // The length covers the operation byte and the text but not the two length bytes: 12 for
        // the 11 characters of PACKLEN=100. It also hides what a longer earlier text left in the
        // buffer, as the text is copied without a NUL.
        request[0] = uint8_t(n + 1);
        request[1] = 0;
        request[2] = op;
        std::memcpy(request + 3, text, n);
        driver_request req{request};
        // The first two bytes of the buffer are for the reply's length, so the data has two bytes
        // less.
        driver_reply reply{reply_bytes, sizeof reply_bytes - 2};
        uint32_t state = 0;
        probe_interface_driver(req, reply, state);
        // Drops the NUL at the end of the reply; an empty reply is handled apart, since 0 - 1
        // would wrap to a huge length.
        return std::string(reinterpret_cast<const char*>(reply.data()), reply.length() ? reply.length() - 1 : 0);
    };
    EXPECT_EQ(call(drv_op_config, "PACKLEN=100"), "syntax error");
    EXPECT_EQ(call(drv_op_config, "PACKLEN=2048"), "");
    EXPECT_EQ(probe_interface().packet_length, 2048u);
    call(drv_op_info, "");
    // Seven bytes are compared: the six written out and the NUL that ends the literal.
    EXPECT_EQ(std::memcmp(reply_bytes + 2, "\x01\x12&QXI", 7), 0);
    probe_interface_reset();
}

}  // namespace
}  // namespace ksx
