// InterCom datagrams: what a sender makes, what the receiver takes as an
// input item, and the datagrams it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "proto/intercom_datagram.h"

namespace ksx::test {
namespace {

// A made datagram is four header bytes and then the message: 'D', the slot and code packed into
// one byte (5 and 3 give 0x53), and the port with its low byte first.
TEST(intercom_datagram, AMadeDatagramBecomesAnItemWithItsSender) {
    // Nine bytes, the eight counted here and the closing 0, so the payload is odd and the rounding
    // up to whole words is exercised.
    const std::string msg = std::string("\x08PRINT 1", 8) + '\0';
    const auto d = intercom_datagram_make(5, 3, 21702, reinterpret_cast<const uint8_t*>(msg.data()), msg.size());
    ASSERT_EQ(d.size(), 4 + msg.size());
    EXPECT_EQ(d[0], 'D');
    EXPECT_EQ(d[1], 0x53);
    EXPECT_EQ(get_u16le(d.data() + 2), 21702);
    std::vector<uint16_t> words{0x1234};  // what was there stays
    ASSERT_EQ(intercom_datagram_take(d.data(), d.size(), 0x7F000001, 21702, words), intercom_take::ok);
    const size_t payload = 8 + msg.size();
    // The payload is 8 + 9 = 17 bytes, which fill 9 words; with the word already there and the
    // item's head word that makes 11.
    ASSERT_EQ(words.size(), 2 + (payload + 1) / 2);
    EXPECT_EQ(words[0], 0x1234);
    // The low byte counts payload bytes, not words (17 gives 0x7E11), so the padding byte at the
    // end is not counted.
    EXPECT_EQ(words[1], 0x7E00 | payload);
    std::vector<uint8_t> bytes;
    for (size_t i = 2; i < words.size(); ++i) {
        bytes.push_back(uint8_t(words[i]));
        bytes.push_back(uint8_t(words[i] >> 8));
    }
    EXPECT_EQ(get_u32le(bytes.data()), 0x7F000001u);
    EXPECT_EQ(get_u16le(bytes.data() + 4), 21702);
    EXPECT_EQ(bytes[6], 5);  // slot
    EXPECT_EQ(bytes[7], 3);  // code
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + long(payload)), msg);
}

TEST(intercom_datagram, MalformedDatagramsAreRefused) {
    // The size given is the message's alone: with 0 the four header bytes are all there, and the
    // datagram is still too short.
    auto make = [](size_t message_bytes, uint8_t tag, uint16_t port) {
        std::vector<uint8_t> d(4 + message_bytes, 'x');
        d[0] = tag;
        d[1] = 0;
        put_u16le(d.data() + 2, port);
        return d;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> d;
        intercom_take result;
        const char* key;
    } cases[] = {
        {"empty", {}, intercom_take::too_short, "#win_icshort"},
        {"header only", make(0, 'D', 7), intercom_take::too_short, "#win_icshort"},
        {"no D", make(3, 'X', 7), intercom_take::not_tagged, "#win_icnotag"},
        {"lower-case d", make(3, 'd', 7), intercom_take::not_tagged, "#win_icnotag"},
        {"longest", make(intercom_message_max, 'D', 7), intercom_take::ok, nullptr},
        {"one byte too long", make(intercom_message_max + 1, 'D', 7), intercom_take::too_long, "#win_iclong"},
        {"another port", make(3, 'D', 8), intercom_take::port_differs, "#win_icsender"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> words;
        // The receiver is given port 7, so only the case made with port 8 differs from it.
        EXPECT_EQ(intercom_datagram_take(c.d.data(), c.d.size(), 0x7F000001, 7, words), c.result);
        // A refused datagram must leave the words untouched, with no half-written item.
        EXPECT_EQ(words.empty(), c.result != intercom_take::ok);
        if (c.key) EXPECT_STREQ(intercom_take_key(c.result), c.key);
        // The item's length byte holds the payload.
        if (c.result == intercom_take::ok) EXPECT_EQ(words[0], 0x7E00 | 255);
    }
}

}  // namespace
}  // namespace ksx::test
