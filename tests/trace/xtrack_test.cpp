// Cross-tracking without a peer: what goes out when the track time or the
// zero point moves, and what a received message changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/services.h"
#include "expr/host_queries.h"
#include "trace/trace_tracking.h"

namespace ksx::test {
namespace {

// The lambda put in services().intercom.send goes into a plain function pointer and cannot
// capture, so sent messages and hook values live at namespace scope. SetUp clears them, which
// keeps the tests independent of their order.
std::vector<std::string> g_sent;
int64_t g_zero = 0;
int64_t g_reference = 0;

// A message is exactly 12 bytes: 16, 1, the code, 'T', then the time as a 64-bit little-endian
// value. Time 77 gives 4D followed by seven zero bytes; negative times go as two's complement.
std::string message(char code, int64_t time) {
    std::string m{char(16), char(1), code, 'T'};
    uint8_t v[8];
    put_u64le(v, uint64_t(time));
    m.append(reinterpret_cast<const char*>(v), 8);
    return m;
}

struct xtrack_rig : ::testing::Test {
    void (*earlier_send)(const intercom_sender&, const uint8_t*, int) = nullptr;
    void SetUp() override {
        g_sent.clear();
        g_zero = 0;
        g_reference = 0;
        trace_tracking().hooks = {[] { return g_reference; }, nullptr, [](int64_t t) { g_zero = t; },
                                  [] { return g_zero; }};
        trace_tracking_reset();
        host_queries().track_time = 0;
        // The services table outlives the test, so the real sender is kept here and TearDown puts
        // it back.
        earlier_send = services().intercom.send;
        services().intercom.send = [](const intercom_sender&, const uint8_t* m, int n) {
            g_sent.emplace_back(reinterpret_cast<const char*>(m), size_t(n));
        };
    }
    void TearDown() override {
        services().intercom.send = earlier_send;
        trace_tracking().hooks = {};
        trace_tracking_reset();
        host_queries().track_time = 0;
    }
    static void receive(const std::string& m) {
        xtrack_receive(reinterpret_cast<const uint8_t*>(m.data()), int(m.size()), intercom_sender{});
    }
};

TEST_F(xtrack_rig, ATrackTimeGoesOutOnceAndOnlyWhileOn) {
    trace_set_track_time(500);
    EXPECT_TRUE(g_sent.empty());  // off
    EXPECT_EQ(trace_track_time(), 500);
    EXPECT_TRUE(trace_tracking().track_changed);
    trace_tracking().xtrack_on = true;
    // 500 was already stored while tracking was off, so switching on does not send it afterwards.
    trace_set_track_time(500);  // unchanged: nothing to tell
    EXPECT_TRUE(g_sent.empty());
    trace_set_track_time(-7000);
    trace_set_track_time(-7000);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], message('T', -7000));
    // Relative to the analyser's reference time.
    g_reference = 1000;
    // The reference is subtracted on the way out: 4000 - 1000 = 3000.
    trace_set_track_time(4000);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1], message('T', 3000));
    // The common time base: times go as they are.
    trace_tracking().hooks.common_time_base = [] { return true; };
    // The reference is still 1000, but with a common time base it is not subtracted, so 4500 goes
    // out and not 3500.
    trace_set_track_time(4500);
    EXPECT_EQ(g_sent.back(), message('T', 4500));
}

TEST_F(xtrack_rig, TheZeroPointGoesOutWhileOn) {
    g_zero = 123456;
    xtrack_send_zero();
    EXPECT_TRUE(g_sent.empty());
    trace_tracking().xtrack_on = true;
    xtrack_send_zero();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0], message('Z', 123456));
}

TEST_F(xtrack_rig, ReceivedMessagesMoveTheTrackTimeOrTheZeroPoint) {
    trace_tracking().xtrack_on = true;
    trace_tracking().cursor_placed = true;
    g_reference = 100;
    // Receiving adds the local reference, the inverse of sending: 900 + 100 = 1000.
    receive(message('T', 900));
    EXPECT_EQ(trace_track_time(), 1000);
    EXPECT_TRUE(trace_tracking().track_changed);
    EXPECT_FALSE(trace_tracking().cursor_placed);
    EXPECT_TRUE(g_sent.empty());  // not echoed back to the peer
    // The sign turns round: -50 received with the zero point at 0 leaves it at 50. The track time
    // stays as it was.
    receive(message('Z', -50));
    EXPECT_EQ(g_zero, 50);
    EXPECT_EQ(trace_track_time(), 1000);
    EXPECT_TRUE(g_sent.empty());
}

TEST_F(xtrack_rig, MalformedMessagesAreIgnored) {
    struct bad {
        const char* why;
        std::string bytes;
    };
    // The cut and the extended copy are 11 and 13 bytes, one off the valid length on either side.
    const std::string good = message('T', 77);
    const bad cases[] = {
        {"short", good.substr(0, 11)},
        {"long", good + "x"},
        {"unknown code", message('Q', 77)},
        {"lower-case code", message('t', 77)},
        {"empty", ""},
    };
    for (const bad& c : cases) {
        // Both values differ from the 77 in the messages and are set again for each case, so an
        // accepted message shows up under its own label.
        host_queries().track_time = 5;
        g_zero = 6;
        receive(c.bytes);
        EXPECT_EQ(trace_track_time(), 5) << c.why;
        EXPECT_EQ(g_zero, 6) << c.why;
    }
}

}  // namespace
}  // namespace ksx::test
