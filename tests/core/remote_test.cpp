/*
 * Feeds encoded remote and InterCom requests into the input queue and checks what comes back. The
 * builders request and intercom pack bytes into 16-bit queue words, queue_deliver puts them in,
 * and serve takes the front event and dispatches it. Answers arrive through hooks in
 * replies::seen, or for InterCom in sent::messages, and cmd_world::ran lists the commands that
 * ran. The logs and counters are static and outlive a test, so they are cleared before use.
 */
#include <cstdio>

#include "base/bytes.h"
#include "core/recovery.h"
#include "core/remote.h"
#include "interp_fixture.h"

namespace ksx::test {
namespace {

// Replies as "[slot S ]ID:SS[ data...]", ID decimal, status and data in hex.
struct replies {
    static inline std::vector<std::string> seen;
    static void capture(int slot, uint16_t code, const uint8_t* data, size_t n) {
        // Holds one short piece at a time while the text grows in s, so the number of data bytes
        // is not bounded by these 32 characters.
        char b[32];
        std::string s;
        if (slot >= 0) {
            std::snprintf(b, sizeof b, "slot %d ", slot);
            s += b;
        }
        // The identifier is the high byte of the code and the status the low one: 0x0CFF prints as
        // "12:FF".
        std::snprintf(b, sizeof b, "%u:%02X", unsigned(code >> 8), unsigned(code & 0xFF));
        s += b;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, " %02X", unsigned(data[i]));
            s += b;
        }
        seen.push_back(s);
    }
};

// A remote request item: class, argument, identifier and the bytes behind.
std::vector<uint16_t> request(uint8_t cls, uint8_t arg, uint8_t id, const std::vector<uint8_t>& rest = {}) {
    // Argument and identifier count in the length: a bare request has 2 payload bytes, one with
    // text("FIN") has 6. The length must fit in a byte.
    std::vector<uint8_t> p{arg, id};
    p.insert(p.end(), rest.begin(), rest.end());
    std::vector<uint16_t> w{remote_item(cls, uint8_t(p.size()))};
    // The first byte of a pair goes into the low half. An odd last byte gets a zero high half that
    // the length does not count: {1, 4, 0x55} becomes 0x0401, 0x0055 with length 3.
    for (size_t i = 0; i < p.size(); i += 2) w.push_back(uint16_t(p[i] | ((i + 1 < p.size() ? p[i + 1] : 0) << 8)));
    return w;
}

std::vector<uint8_t> text(const std::string& t) {
    std::vector<uint8_t> v(t.begin(), t.end());
    // The terminating zero travels as part of the payload, so "FIN" takes 4 bytes.
    v.push_back(0);
    return v;
}

// Makes one delivery of several items, so that they are in the queue together when the first is
// served.
std::vector<uint16_t> join(std::initializer_list<std::vector<uint16_t>> parts) {
    std::vector<uint16_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The two statics are there for the hooks set in SetUp, which capture nothing and so cannot reach
// a fixture object.
struct remote_test : core_test {
    static inline bool script = false;
    static inline int passes = 0;
    void SetUp() override {
        core_test::SetUp();
        cmd_world::setup();
        replies::seen.clear();
        script = false;
        passes = 0;
        host().remote_reply = replies::capture;
        services().script.running = [] { return script; };
        // Event 5 counts as taken and is answered with status 00, another code gives 0 here and
        // leads to status 02.
        cmd_world::dbg.on_event = [](int32_t code) { return code == 5 ? 1 : 0; };
        cmd_world::dbg.on_pass_begin = [] { ++passes; };
        // Leaves 500 ms of fake time. Requests behind the front one are served in the same call
        // only while this deadline has not passed.
        mainloop().pass_deadline = fake_clock::now + 500;
    }
    // Serves what is queued, as the main loop's dispatcher does.
    static void serve() {
        // The item has to be taken before it can be served. Tests that expect an exception write
        // out both calls to tie the throw to the second.
        event_take();
        remote_request_serve(1);
    }
};

struct class_case {
    const char* what;
    std::vector<uint16_t> item;
    std::vector<std::string> replies;
};

TEST_F(remote_test, EveryRequestClassGetsItsOneReply) {
    // The item of length 1 holds just the argument 2, so its answer carries identifier 0. In the
    // slot row the length field carries slot 3 and no payload follows. The last row has 5 bytes,
    // 02 0C 46 49 4E: argument 2, identifier 12 and "FIN" without a zero, so the text must end
    // with the length.
    const class_case cases[] = {
        {"nothing", request(rq_nop, 0, 1), {"1:00"}},
        {"device event taken", request(rq_event, 5, 2), {"2:00"}},
        {"device event not taken", request(rq_event, 6, 3), {"3:02"}},
        {"script state", request(rq_command, 3, 4), {"4:00 00"}},
        {"command ok", request(rq_command, 2, 5, text("FIN")), {"5:00"}},
        {"command fails", request(rq_command, 2, 6, text("NOSUCH")), {"6:FF"}},
        {"ping", request(rq_ping, 0, 7), {"7:00"}},
        {"no debug handler", request(rq_debug, 0, 8), {"8:03"}},
        {"command with screen context", request(rq_command_ctx, 2, 9, {1, 2, 3, 4, 0, 0, 0, 0, 'F', 'I', 'N', 0}), {"9:00"}},
        {"unknown class", request(rq_slot + 1, 0, 10), {"10:03"}},
        {"too short to carry its identifier", {remote_item(rq_command, 1), 0x0002}, {"0:FF"}},
        {"slot for the request behind", join({{remote_item(rq_slot, 3)}, request(rq_nop, 0, 11)}), {"slot 3 11:00"}},
        {"command text cut at the payload's end", {remote_item(rq_command, 5), 0x0C02, 0x4946, 0x004E}, {"12:00"}},
    };
    for (const class_case& c : cases) {
        SCOPED_TRACE(c.what);
        replies::seen.clear();
        queue_deliver(c.item);
        serve();
        // Comparing the whole list catches a second answer as well as a missing one.
        EXPECT_EQ(replies::seen, c.replies);
        EXPECT_TRUE(queue_empty());
        // Both must be back at -1, or the slot or identifier of one row would leak into the next.
        EXPECT_EQ(queue().pending_reply, -1);
        EXPECT_EQ(queue().pending_slot, -1);
    }
    // The three rows with "FIN" each ran FINAL; "NOSUCH" left no entry.
    EXPECT_EQ(cmd_world::ran, (std::vector<std::string>{"FINAL", "FINAL", "FINAL"}));
}

TEST_F(remote_test, ScriptStateWhileAScriptRuns) {
    script = true;
    queue_deliver(request(rq_command, 3, 1));
    serve();
    EXPECT_EQ(replies::seen, std::vector<std::string>{"1:00 01"});
}

TEST_F(remote_test, MessageLineRequestCarriesTextAndClass) {
    msg_show_notice("Hi");
    queue_deliver(request(rq_message, 0, 1));
    serve();
    // The text comes with its zero, then four bytes that begin with the class 0x40.
    EXPECT_EQ(replies::seen, std::vector<std::string>{"1:00 48 69 00 40 00 00 00"});
}

TEST_F(remote_test, ScreenContextIsSetForTheCommandAndClearedAfter) {
    static std::vector<std::vector<uint8_t>> contexts;
    contexts.clear();
    services().screen.remote_context = [](const uint8_t* c) { contexts.emplace_back(c, c + 4); };
    queue_deliver(request(rq_command_ctx, 2, 1, {9, 8, 7, 6, 0, 0, 0, 0, 'F', 'I', 'N', 0}));
    serve();
    // The second call with zeros keeps the context of one request from applying to later commands.
    EXPECT_EQ(contexts, (std::vector<std::vector<uint8_t>>{{9, 8, 7, 6}, {0, 0, 0, 0}}));
}

TEST_F(remote_test, DebugHandlerRepliesItselfAndEventZeroUnregistersIt) {
    static std::vector<uint8_t> got;
    remote_set_debug_handler([](const uint8_t* p, int n) {
        got.assign(p, p + n);
        // pending_reply already has the identifier in its high byte, so OR with a status completes
        // the code: 0x0400 | 0x00 reads "4:00". The handler's bytes start with argument and
        // identifier, hence the data at p + 2.
        remote_reply_send(uint16_t(queue().pending_reply | 0x00), p + 2, 1);
        return 0;
    });
    queue_deliver(request(rq_debug, 1, 4, {0x55}));
    serve();
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 4, 0x55}));
    EXPECT_EQ(replies::seen, std::vector<std::string>{"4:00 55"});
    queue_deliver(request(rq_event, 0, 5));
    serve();
    EXPECT_EQ(remote().debug_handler, nullptr);
}

TEST_F(remote_test, RequestsBackToBackAreServedInOneCallWithLightPasses) {
    queue_deliver(join({request(rq_nop, 0, 1), request(rq_ping, 0, 2), request(rq_command, 2, 3, text("FIN"))}));
    serve();
    EXPECT_EQ(replies::seen, (std::vector<std::string>{"1:00", "2:00", "3:00"}));
    // A pass runs between two requests, not after the last: three requests give two.
    EXPECT_EQ(passes, 2);
    EXPECT_TRUE(queue_empty());
}

TEST_F(remote_test, AfterThePassDeadlineOnlyTheFrontRequestIsServed) {
    queue_deliver(join({request(rq_nop, 0, 1), request(rq_nop, 0, 2)}));
    fake_clock::now = mainloop().pass_deadline + 1;
    serve();
    EXPECT_EQ(replies::seen, std::vector<std::string>{"1:00"});
    // The second request is still whole in the queue; its first word gives a payload of 2 bytes.
    EXPECT_EQ(queue_front(), remote_item(rq_nop, 2));
}

TEST_F(remote_test, RequestArrivingDuringALongCommandIsServedAtOnce) {
    // LONG polls the user break while it works. The screen side delivers a
    // typed line and a remote request behind it: the request runs nested
    // inside LONG, the typed line waits for the main loop.
    static constexpr command_record table[] = {
        cmd_command("LONG", [](const cmd_call&) {
             args_end();
             cmd_world::ran.push_back("LONG begins");
             // Four turns add up to 1000 ms, enough for the break check to reach its interval and
             // poll the screen.
             for (int i = 0; i < 4; ++i) {
                 fake_clock::now += 250;
                 check_user_break();
             }
             cmd_world::ran.push_back("LONG ends");
         }).label("  Long   "),
        cmd_include(cmd_world::dbg_table),
        cmd_end(),
    };
    cmd_world::dbg.commands = table;
    scripted_screen::type("FIN");
    const auto rq = request(rq_command, 2, 7, text("VALUE"));
    scripted_screen::pending.insert(scripted_screen::pending.end(), rq.begin(), rq.end());
    EXPECT_EQ(cmd_world::type("LONG"), 1);
    EXPECT_EQ(cmd_world::ran, (std::vector<std::string>{"LONG begins", "VALUE", "LONG ends"}));
    EXPECT_EQ(replies::seen, std::vector<std::string>{"7:00"});
    EXPECT_EQ(queue_front(), item_command_text);  // the typed line is still queued
    // dbg outlives this test, so it must not keep pointing at the local table.
    cmd_world::dbg.commands = cmd_world::dbg_table;
}

TEST_F(remote_test, LongRemoteCommandSendsHeartbeatsEveryTwoSeconds) {
    static constexpr command_record table[] = {
        cmd_command("SLOW", [](const cmd_call&) {
             args_end();
             fake_clock::now += 2500;
             screen_poll();
             fake_clock::now += 100;
             screen_poll();  // not yet two seconds after the last heartbeat
         }).label("  Slow   "),
        cmd_end(),
    };
    cmd_world::dbg.commands = table;
    const uint32_t start = fake_clock::now;
    queue_deliver(request(rq_command, 2, 9, text("SLOW")));
    serve();
    EXPECT_EQ(replies::seen, (std::vector<std::string>{"9:FE", "9:00"}));
    // The mark moves on by the interval, not to the time of the poll. The poll at start + 2500
    // sends FE and leaves start + 2000; at start + 2600 only 600 ms have passed, so no second FE
    // goes out.
    EXPECT_EQ(queue().last_heartbeat, start + 2000);
    cmd_world::dbg.commands = cmd_world::dbg_table;
}

TEST_F(remote_test, RaiseOutsideACommandStillAnswersOnceWithFailure) {
    remote_set_debug_handler([](const uint8_t*, int) -> int { raise_message("#notimp"); });
    queue_deliver(request(rq_debug, 0, 3));
    event_take();
    // The abort still reaches the caller, but the failure is sent and the pending reply cleared on
    // the way.
    EXPECT_THROW(remote_request_serve(1), command_abort);
    EXPECT_EQ(replies::seen, std::vector<std::string>{"3:FF"});
    EXPECT_EQ(queue().pending_reply, -1);
}

TEST_F(remote_test, QuitRequestIsAnsweredBeforeTheSystemEnds) {
    queue_deliver(request(rq_command, 1, 2, text("")));
    event_take();
    // The end arrives as an exception, so a reply found afterwards was sent before it.
    EXPECT_THROW(remote_request_serve(1), process_exit);
    EXPECT_EQ(replies::seen, std::vector<std::string>{"2:00"});
}

TEST_F(remote_test, PromotionWalksItemsByTheirLength) {
    // A typed line whose text words look like a remote request code must
    // not be taken for one.
    std::vector<uint16_t> typed = {item_command_text, 4, 4, 1, remote_item(rq_nop, 0), remote_item(rq_nop, 0), 0};
    queue_deliver(join({typed, request(rq_nop, 0, 1)}));
    queue_promote_remote();
    // The lookalike words carry length 0 and the real request 2, so this value shows which one was
    // moved to the front.
    EXPECT_EQ(queue_front(), remote_item(rq_nop, 2));
    EXPECT_EQ(queue().words[2 + 2], item_command_text);
}

// --- InterCom ---------------------------------------------------------------

struct sent {
    static inline std::vector<std::vector<uint8_t>> messages;
    static void send(const intercom_sender& to, const uint8_t* m, int n) {
        EXPECT_EQ(to.address[0], 127);
        messages.emplace_back(m, m + n);
    }
};

std::vector<uint16_t> intercom(uint8_t type, const std::string& t, int slot = -1) {
    // Four address bytes, then the port with its low byte first: 0x10, 0x27 is 0x2710, or 10000. A
    // slot of 0 or more adds two bytes before the type and selects the other request class.
    std::vector<uint8_t> p{127, 0, 0, 1, 0x10, 0x27};
    if (slot >= 0) p.insert(p.end(), {uint8_t(slot), 0});
    p.push_back(type);
    p.insert(p.end(), t.begin(), t.end());
    p.push_back(0);
    std::vector<uint16_t> w{remote_item(slot >= 0 ? rq_intercom_slot : rq_intercom, uint8_t(p.size()))};
    for (size_t i = 0; i < p.size(); i += 2) w.push_back(uint16_t(p[i] | ((i + 1 < p.size() ? p[i + 1] : 0) << 8)));
    return w;
}

TEST_F(remote_test, InterComMessagesAreAnsweredByType) {
    sent::messages.clear();
    services().intercom.send = sent::send;
    static int slot_calls = 0;
    slot_calls = 0;
    remote().slot_handlers[0] = [](const uint8_t* m, int, const intercom_sender& from) {
        EXPECT_EQ(m[0], 20);
        EXPECT_EQ(from.port, 10000);
        ++slot_calls;
    };
    for (const auto& item : {intercom(0, ""), intercom(8, "FIN"), intercom(8, "NOSUCH"), intercom(6, ""),
                             intercom(2, "VALUE"), intercom(20, "x")}) {
        queue_deliver(item);
        serve();
    }
    // Types 0, 8 and 6 are answered with the type plus one, and 8 adds 0 for success or 1 for
    // failure. Types 2 and 20 get no answer: one runs its command, the other goes to the slot
    // handler.
    EXPECT_EQ(sent::messages, (std::vector<std::vector<uint8_t>>{{1}, {9, 0}, {9, 1}, {7}}));
    EXPECT_EQ(cmd_world::ran, (std::vector<std::string>{"FINAL", "VALUE"}));
    EXPECT_EQ(slot_calls, 1);
    EXPECT_TRUE(replies::seen.empty());  // InterCom has its own answers
    EXPECT_NE(std::find(area0_lines().begin(), area0_lines().end(), "InterCom PING received"), area0_lines().end());
}

TEST_F(remote_test, InterComSlotMakesItsDeviceCurrent) {
    cmd_world::os.remote_slot = ~2;
    device_activate_tables(&cmd_world::os);
    intercom_register([](const uint8_t*, int, const intercom_sender&) {});
    // Makes another device current, so the final check holds only if the message for slot 2
    // switched back to os.
    device_activate_tables(&cmd_world::dbg);
    queue_deliver(intercom(20, "", 2));
    serve();
    EXPECT_EQ(device_current(), &cmd_world::os);
}

}  // namespace
}  // namespace ksx::test
