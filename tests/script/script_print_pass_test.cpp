// PRINT in a running script with SCREEN ON: the screen pass that follows
// every PRINT. The screen side here reads each packet into a model as the
// real one does, so the tests see what a user would see after each PRINT;
// its replies carry input items between the PRINTs (a user break, a remote
// request), and each packet lets 20 ms pass on the fake clock.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/remote.h"
#include "proto/input_items.h"
#include "proto/screen_decode.h"
#include "script_fixture.h"

namespace ksx::test {
namespace {

struct print_pass_test : script_test {
    static inline proto::ScreenModel model;
    // The message line after each screen update that changed it.
    static inline std::vector<std::string> shown;
    static inline int packets = 0;
    static inline int reply_at = -1;
    static inline std::vector<uint16_t> reply_items;
    // Remote replies and the lines area 0 held when each was sent.
    static inline std::vector<uint16_t> remote_codes;
    static inline std::vector<size_t> lines_at_reply;

    static std::string message_text() {
        std::string t;
        for (const proto::model_cell& c : model.message) t += char(c.ch);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }
    static void driver(const driver_request& req, driver_reply& reply, uint32_t&) {
        reply.set_length(0);
        if (req.op() != 32 && req.op() != 33 && req.op() != 35) return;
        ++packets;
        fake_clock::now += 20;
        if (req.op() == 35) {
            const std::string before = message_text();
            const proto::decode_result r = proto::screen_decode(model, req.operands(), req.operand_size());
            EXPECT_TRUE(r.ok) << r.what;
            if (message_text() != before) shown.push_back(message_text());
        }
        if (packets == reply_at) {
            for (size_t i = 0; i < reply_items.size(); ++i) put_u16le(reply.data() + 2 * i, reply_items[i]);
            reply.set_length(2 * reply_items.size());
        }
    }
    static void capture(int, uint16_t code, const uint8_t*, size_t) {
        remote_codes.push_back(code);
        lines_at_reply.push_back(area0_lines().size());
    }

    void SetUp() override {
        script_test::SetUp();
        model = proto::ScreenModel{};
        shown.clear();
        packets = 0;
        reply_at = -1;
        reply_items.clear();
        remote_codes.clear();
        lines_at_reply.clear();
        driver_install(drv_screen, driver);
        host().remote_reply = capture;
    }
    static std::string loop(int n, const char* mode) {
        return std::string("SCREEN.") + mode + "\n&i=0\nWHILE &i<" + std::to_string(n) +
               ".\n(\n  PRINT \"line \" &i\n  &i=&i+1\n)\nPRINT \"done\"\nENDDO\n";
    }
};

TEST_F(print_pass_test, EveryPrintShowsItsLineWithScreenOnAndAlways) {
    // ON and ALways: each PRINT's line reaches the screen side before the
    // next line runs; OFF: the script's lines are not sent one by one.
    for (const char* mode : {"ON", "ALways"}) {
        shown.clear();
        const std::vector<std::string> out = run("each.cmm", loop(40, mode));
        ASSERT_EQ(out.size(), 41u) << mode;
        EXPECT_EQ(out[10], "line 0x0A");
        EXPECT_EQ(out.back(), "done");
        ASSERT_GE(shown.size(), out.size()) << mode;
        EXPECT_EQ(std::vector<std::string>(shown.end() - std::ptrdiff_t(out.size()), shown.end()), out) << mode;
    }
    shown.clear();
    const int before = packets;
    EXPECT_EQ(run("off.cmm", loop(40, "OFF")).size(), 41u);
    EXPECT_LT(packets - before, 10);
    EXPECT_LT(shown.size(), 5u);
}

TEST_F(print_pass_test, AUserBreakArrivingBetweenPrintsStopsTheLoop) {
    reply_at = 30;
    reply_items = {item_user_break};
    const std::vector<std::string> out = run("brk.cmm", loop(1000, "ON"));
    EXPECT_FALSE(script_running());
    // Stopped within the next few lines (the break is looked at every few
    // lines), long before the end.
    ASSERT_GE(out.size(), 20u);
    EXPECT_LT(out.size(), 100u);
    EXPECT_NE(out.back(), "done");
    type("END");
}

TEST_F(print_pass_test, ARemoteRequestIsServedWhileThePrintsGoOn) {
    // A ping (class 0x73) in the reply to one PRINT's pass: answered (its
    // notice lands in area 0) while the loop runs, which then goes on to
    // its end.
    reply_at = 30;
    reply_items = {remote_item(0x73, 2), uint16_t(0 | (9 << 8))};
    std::vector<std::string> out = run("ping.cmm", loop(400, "ON"));
    ASSERT_EQ(remote_codes.size(), 1u);
    EXPECT_EQ(remote_codes[0] >> 8, 9);
    EXPECT_EQ(remote_codes[0] & 0xFF, 0);
    EXPECT_GT(lines_at_reply[0], 20u);
    EXPECT_LT(lines_at_reply[0], 100u);
    ASSERT_EQ(out.size(), 402u);
    EXPECT_EQ(out[lines_at_reply[0] - 1], "remote PING received");
    out.erase(out.begin() + std::ptrdiff_t(lines_at_reply[0] - 1));
    for (size_t i = 0; i < 400; ++i) EXPECT_EQ(out[i].rfind("line 0x", 0), 0u) << i;
    EXPECT_EQ(out[400], "done");
}

}  // namespace
}  // namespace ksx::test
