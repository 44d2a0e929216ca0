// SYnch messages without a target: what the master sends and when, how
// slaves' acknowledgements release it, the acknowledgement a slave sends
// whatever its settings, and the STOre lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/services.h"
#include "debug/synch.h"

namespace ksx::test {
namespace {

// A copy of one outgoing message as the replaced send hook saw it, so a test can compare the bytes
// after the sender's buffer has gone.
struct sent_message {
    uint16_t port;
    std::string bytes;
};
std::vector<sent_message> g_sent;

// Every peer gets the same address bytes, so in these tests the port alone tells one peer from
// another.
intercom_sender peer_at(uint16_t port) {
    intercom_sender s;
    s.address[0] = 1;
    s.address[3] = 127;
    s.port = port;
    return s;
}

// Synch state and the service table are global, so the fixture resets the state before and after
// each test and puts the earlier send hook back.
struct synch_rig : ::testing::Test {
    void (*earlier_send)(const intercom_sender&, const uint8_t*, int) = nullptr;
    void SetUp() override {
        g_sent.clear();
        synch_reset_state();
        earlier_send = services().intercom.send;
        // The hook is a plain function pointer, so the lambda can't capture; that is why the
        // messages land in g_sent at file scope.
        services().intercom.send = [](const intercom_sender& to, const uint8_t* m, int n) {
            g_sent.push_back({to.port, std::string(reinterpret_cast<const char*>(m), size_t(n))});
        };
    }
    void TearDown() override {
        services().intercom.send = earlier_send;
        synch_reset_state();
    }
    // Fills the peer list directly, with no connection made. Sending needs enabled as well as
    // peers, as the last step of the first test shows.
    static void connect(std::initializer_list<uint16_t> ports) {
        for (uint16_t p : ports) {
            synch_peer peer;
            peer.to = peer_at(p);
            peer.name = "localhost:" + std::to_string(p);
            synch().peers.push_back(peer);
        }
        synch().connected = true;
        synch().enabled = true;
    }
    static std::string msg(char kind, char letter) { return std::string{char(16), char(2), kind, letter}; }
    static void receive(const std::string& m, uint16_t from) {
        synch_message_receive(reinterpret_cast<const uint8_t*>(m.data()), int(m.size()), peer_at(from));
    }
};

TEST_F(synch_rig, MasterTellsPeersOnlyWhatItsSettingsAsk) {
    synch().master_go = 1;
    // No peers: nothing sent, the go is not held up.
    EXPECT_EQ(synch_master_notify('G'), 0);
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(synch().waiting_acks, 0);
    connect({3001, 3002});
    EXPECT_EQ(synch_master_notify('T'), 0);  // MasterStep is off
    EXPECT_EQ(synch_master_notify('H'), 0);  // needs MasterStep too
    EXPECT_EQ(synch_master_notify('B'), 0);  // MasterBreak is off
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(synch_master_notify('G'), 1);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].bytes, msg('M', 'G'));
    EXPECT_EQ(g_sent[1].port, 3002);
    // The value is 1 although two peers were told: it marks that the master is waiting and does
    // not count peers.
    EXPECT_EQ(synch().waiting_acks, 1);
    // Disabled: nothing goes out.
    g_sent.clear();
    // Peers and MasterGo stay as they were, so the enabled flag alone stops the message.
    synch().enabled = false;
    EXPECT_EQ(synch_master_notify('G'), 0);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(synch_rig, AcknowledgementsOfEveryPeerEndTheWait) {
    synch().master_go = 1;
    connect({3001, 3002});
    synch_master_notify('G');
    receive(msg('A', 'G'), 3001);
    EXPECT_EQ(synch().waiting_acks, 1);
    // If this one counted, two acknowledgements would have arrived and the wait would end without
    // port 3002.
    receive(msg('A', 'G'), 4444);  // not a peer of ours
    EXPECT_EQ(synch().waiting_acks, 1);
    receive(msg('A', 'G'), 3002);
    EXPECT_EQ(synch().waiting_acks, 0);
}

TEST_F(synch_rig, StatusOfTheLastXAcknowledgementReleasesEveryPeer) {
    connect({3001, 3002});
    // No notify came before, so the test itself marks both peers as still owing an answer.
    for (synch_peer& p : synch().peers) p.acknowledged = false;
    receive(msg('A', 'X'), 3001);
    EXPECT_TRUE(g_sent.empty());
    // After the four-byte header come a status byte, a zero, a word with its low byte first (0x34,
    // 0x12 gives 0x1234) and then free data.
    std::string ax = msg('A', 'X') + std::string{char(5), 0, char(0x34), char(0x12)} + "trace";
    receive(ax, 3002);
    const synch_peer& p = synch().peers[1];
    EXPECT_EQ(p.status_byte, 5);
    EXPECT_EQ(p.status_word, 0x1234);
    EXPECT_EQ(std::string(p.data.begin(), p.data.end()), "trace");
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[0].bytes, msg('M', 'A'));
    EXPECT_EQ(g_sent[0].port, 3001);
    EXPECT_EQ(g_sent[1].port, 3002);
    EXPECT_EQ(synch().run_state, synch_released);
}

TEST_F(synch_rig, SlaveAcknowledgesTheMasterWhateverItsSettings) {
    synch().enabled = true;  // SlaveGo and SlaveBreak are off
    // No peers are connected here, so the answer must go to the port the message came from.
    // Clearing the list each round makes the size check count one letter at a time.
    for (char letter : std::string("GTBX")) {
        g_sent.clear();
        receive(msg('M', letter), 5005);
        ASSERT_EQ(g_sent.size(), 1u) << letter;
        EXPECT_EQ(g_sent[0].bytes, msg('A', letter));
        EXPECT_EQ(g_sent[0].port, 5005);
    }
    // Not ours: another class, an 8-byte 'C' message, a short one.
    g_sent.clear();
    receive(std::string{char(16), char(3), 'M', 'G'}, 5005);
    receive(std::string{char(16), char(2), 'C', 'G', 0, 0, 0, 0}, 5005);
    receive(std::string{char(16), char(2), 'M'}, 5005);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(synch_rig, StoreLinesAndSettingsText) {
    synch().master_go = 1;
    synch().slave_break = 1;
    // The text names the settings that are on, each followed by a space, so it ends in one too.
    EXPECT_EQ(synch_settings_text(), "synch: MasterGo SlaveBreak ");
    connect({3001, 3002});
    const std::vector<std::string> expected = {
        "SYNCH.MASTERGO ON",  "SYNCH.MASTERBREAK OFF", "SYNCH.MASTERSTEP OFF",
        "SYNCH.SLAVEGO OFF",  "SYNCH.SLAVEBREAK ON",   "SYNCH.SLAVESTEP OFF",
        "SYNCH.CONNECT localhost:3001 localhost:3002", "SYNCH.ON", "",
    };
    EXPECT_EQ(synch_store_lines(), expected);
}

}  // namespace
}  // namespace ksx::test
