// Packets of the remote-control and assist peers: fragments and their
// reassembly, and the merging of a peer's answer into the core's reply
// (status bytes, client marks, the overflow item).
#include <gtest/gtest.h>

#include <vector>

#include "base/bytes.h"
#include "proto/peer_link.h"

namespace ksx::test {
namespace {

std::vector<uint8_t> answer(std::vector<uint8_t> status, std::vector<uint8_t> items) {
    std::vector<uint8_t> a(2);
    a.insert(a.end(), status.begin(), status.end());
    a.insert(a.end(), items.begin(), items.end());
    put_u16le(a.data(), uint16_t(a.size() - 2));
    return a;
}

TEST(peer_link, FragmentsReassembleInOrderOnly) {
    std::vector<uint8_t> msg(2500);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 7);
    uint16_t seq = 1;
    auto frags = peer_fragments(msg.data(), msg.size(), 1024, &seq);
    ASSERT_EQ(frags.size(), 3u);
    EXPECT_EQ(seq, 4);
    EXPECT_EQ(frags[0].size(), 1024u);
    EXPECT_EQ(frags[0][1], 1);
    EXPECT_EQ(frags[2][1], 0);
    peer_reassembly in;
    in.restart(1);
    for (auto& f : frags) f[0] = peer_pkt_request_data;
    EXPECT_EQ(in.take(frags[0].data(), frags[0].size()), peer_reassembly::more);
    // A fragment out of turn is refused and leaves the expected number.
    EXPECT_EQ(in.take(frags[2].data(), frags[2].size()), peer_reassembly::out_of_order);
    EXPECT_EQ(in.take(frags[1].data(), frags[1].size()), peer_reassembly::more);
    EXPECT_EQ(in.take(frags[2].data(), frags[2].size()), peer_reassembly::done);
    EXPECT_EQ(in.message, msg);
    // A reply-data packet is no request data.
    frags[0][0] = peer_pkt_reply_data;
    EXPECT_EQ(in.take(frags[0].data(), frags[0].size()), peer_reassembly::not_data);
}

TEST(peer_link, MessageLongerThanTheLimitIsRefused) {
    std::vector<uint8_t> big(peer_message_max + 1, 0x55);
    uint16_t seq = 0;
    auto frags = peer_fragments(big.data(), big.size(), 4096, &seq);
    peer_reassembly in;
    peer_reassembly::result r = peer_reassembly::more;
    for (auto& f : frags) {
        f[0] = peer_pkt_request_data;
        r = in.take(f.data(), f.size());
        if (r != peer_reassembly::more) break;
    }
    EXPECT_EQ(r, peer_reassembly::too_long);
    EXPECT_TRUE(in.message.empty());
}

TEST(peer_link, ControlPacketCarriesTagAndPorts) {
    auto p = peer_control_packet(peer_pkt_connect, 7, 20001, 20002);
    ASSERT_EQ(p.size(), peer_control_size);
    EXPECT_TRUE(peer_packet_tagged(p.data(), p.size()));
    EXPECT_EQ(get_u16le(&p[4]), 20001);
    EXPECT_EQ(get_u16le(&p[6]), 20002);
    p[9] ^= 1;
    EXPECT_FALSE(peer_packet_tagged(p.data(), p.size()));
    EXPECT_FALSE(peer_packet_tagged(p.data(), 12));
}

TEST(peer_link, StatusBytesCombine) {
    struct row {
        std::vector<uint8_t> core, client, merged;
        bool goes_on;
    };
    const row rows[] = {
        {{3, 3, 3, 3}, {0xFF, 9, 9, 9}, {3, 3, 3, 3}, true},   // client has nothing to say
        {{1, 0, 0, 0}, {5, 5, 5, 5}, {1, 0, 0, 0}, true},      // core's 1 stays
        {{3, 3, 3, 3}, {1, 0, 0, 0}, {2, 3, 3, 3}, false},     // client's 1 turns it into 2
        {{0xFF, 0, 0, 0}, {4, 5, 6, 7}, {4, 5, 6, 7}, true},   // core had nothing
        {{3, 9, 2, 8}, {4, 1, 5, 6}, {4, 9, 2, 6}, true},      // larger first two, smaller last two
    };
    for (const row& r : rows) {
        std::vector<uint8_t> core = r.core;
        EXPECT_EQ(peer_merge_status(core.data(), r.client.data()), r.goes_on);
        EXPECT_EQ(core, r.merged);
    }
}

TEST(peer_link, MergeAppendsItemsMarksClientsAndOverflows) {
    // A status poll: combined status, then the client's items.
    std::vector<uint8_t> core = {0, 0, 5, 5, 0x11, 0x22};
    auto a = answer({2, 1, 3, 3}, {0xAA, 0xBB});
    peer_merge_reply(core, peer_pending::status_poll, false, -1, a.data(), a.size());
    EXPECT_EQ(core, (std::vector<uint8_t>{2, 1, 3, 3, 0x11, 0x22, 0xAA, 0xBB}));
    // Several clients: the items come behind the client's mark.
    peer_merge_reply(core, peer_pending::wait_data, false, 3, a.data(), a.size());
    EXPECT_EQ(std::vector<uint8_t>(core.begin() + 8, core.end()), (std::vector<uint8_t>{0x03, 0x77, 0xAA, 0xBB}));
    // Screen packets' answers are merged from an ASSIST peer only.
    const size_t before = core.size();
    peer_merge_reply(core, peer_pending::screen, false, -1, a.data(), a.size());
    EXPECT_EQ(core.size(), before);
    // An answer that would pass the limit replaces what was merged by the
    // overflow item and follows it.
    std::vector<uint8_t> items(peer_merge_max - 10, 0x42);
    auto big = answer({0, 0, 0, 0}, items);
    peer_merge_reply(core, peer_pending::remote_reply, false, -1, big.data(), big.size());
    ASSERT_EQ(core.size(), 4 + 2 + items.size());
    EXPECT_EQ(get_u16le(&core[4]), peer_overflow_item);
    EXPECT_EQ(core[6], 0x42);
    EXPECT_EQ(core.back(), 0x42);
}

TEST(peer_link, ShortOrLyingAnswersMergeNothingBeyondTheirBytes) {
    std::vector<uint8_t> core = {0, 0, 0, 0};
    const uint8_t lying[] = {0xFF, 0x7F, 1, 2, 3, 4, 5, 6};  // claims more than it has
    peer_merge_reply(core, peer_pending::remote_reply, false, -1, lying, sizeof lying);
    EXPECT_EQ(core, (std::vector<uint8_t>{0, 0, 0, 0, 5, 6}));
    const uint8_t one[] = {1};
    peer_merge_reply(core, peer_pending::status_poll, false, -1, one, sizeof one);
    EXPECT_EQ(core.size(), 6u);
}

}  // namespace
}  // namespace ksx::test
