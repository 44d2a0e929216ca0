/*
 * Checks the driver table: starting and closing slots, turning a caller's packet into the form a
 * driver sees, the screen shortcut, and copying replies out. The fixture empties the table, then
 * puts recorders in slots 0 to 3 and the scripted screen in slot 4. Requests enter through
 * driver_request_send, driver_call or, once the packet is in the shared request area,
 * driver_request_in_place; the reply is then read from the shared reply area or copied out. The
 * log is static, so set-up clears it, and tests clear it again to look at one phase alone.
 */
#include <cstring>

#include "base/bytes.h"
#include "core/driver_shortcut.h"
#include "core/recovery.h"
#include "core_fixture.h"

namespace ksx::test {
namespace {

struct driver_test : core_test {
    static inline std::vector<std::string> log;
    static inline const char* fail_text = nullptr;
    static inline int fail_slot = -1;
    // The template argument gives each slot a function of its own, so the log can tell them apart.
    // An entry reads slot:operation, and a close adds its exit code: "3:1/7" is slot 3, operation
    // 1, code 7.
    template <int N>
    static void recorder(const driver_request& req, driver_reply& reply, uint32_t& state) {
        reply.set_length(0);
        log.push_back(std::to_string(N) + ":" + std::to_string(req.op()) +
                      (req.op() == drv_op_close ? "/" + std::to_string(req.operands()[0]) : ""));
        if (req.op() == drv_op_start) {
            state = 100 + N;
            // Text in the reply to a start request counts as a failure, and that text ends up in
            // the error box.
            if (N == fail_slot) reply.set_text(fail_text);
        }
    }
    static inline std::string box;
    void SetUp() override {
        core_test::SetUp();
        log.clear();
        box.clear();
        fail_slot = -1;
        host().config_error_box = [](const char* t) { box = t; };
        // Clears the drivers the base set-up installed, so that a start meets just the five slots
        // filled below.
        for (int i = 0; i < driver_slots; ++i) drivers().table[i] = nullptr;
        driver_install(0, recorder<0>);
        driver_install(1, recorder<1>);
        driver_install(2, recorder<2>);
        driver_install(3, recorder<3>);
        driver_install(4, scripted_screen::driver);
    }
};

TEST_F(driver_test, StartAllThenCloseInReverseOrder) {
    drivers_start_all();
    EXPECT_EQ(drivers().started, 5);
    EXPECT_EQ(drivers().state[2], 102u);
    log.clear();
    drivers_close_all(7);
    // Slot 4 counts among the five started, but the scripted screen writes no log, so the entries
    // begin with slot 3.
    EXPECT_EQ(log, (std::vector<std::string>{"3:1/7", "2:1/7", "1:1/7", "0:1/7"}));
    EXPECT_EQ(drivers().started, 0);
}

TEST_F(driver_test, StartErrorEndsTheProcessWithExitCodeTwo) {
    fail_slot = 2;
    fail_text = "no probe";
    try {
        drivers_start_all();
        // The exit arrives as a thrown process_exit, so this line is reached only if
        // drivers_start_all returns despite the failure.
        FAIL() << "the start went on";
    } catch (const process_exit& e) {
        EXPECT_EQ(e.code, 2);
    }
    EXPECT_EQ(box, "FATAL ERROR from device-driver: no probe");
    // Slots 0 and 1 had started and are closed again, in reverse order.
    EXPECT_EQ(log, (std::vector<std::string>{"0:0", "1:0", "2:0", "1:1/0", "0:1/0"}));
}

TEST_F(driver_test, CallerFormBecomesDriverForm) {
    static std::vector<uint8_t> seen;
    driver_install(5, [](const driver_request& req, driver_reply& reply, uint32_t&) {
        seen.assign(req.bytes, req.bytes + 2 + req.length());
        reply.set_text("ok");
    });
    // The caller form is a 16-bit length, the slot, the operation and the data; the length 5
    // covers slot, operation and three bytes. The driver sees the slot byte removed and the length
    // lowered to 4.
    const uint8_t packet[] = {5, 0, 5, 42, 'a', 'b', 'c'};
    driver_request_send(packet);
    EXPECT_EQ(seen, (std::vector<uint8_t>{4, 0, 42, 'a', 'b', 'c'}));
    // The length of a text reply includes the terminating zero: "ok" counts 3.
    EXPECT_EQ(driver_reply_length(), 3);
    EXPECT_EQ(std::memcmp(driver_reply_area() + 2, "ok", 3), 0);
}

// The screen packet goes straight to the named routine only while the host
// and screen slots hold the named pair; everything else, and every packet
// once a slot holds another driver, goes through the host driver.
TEST_F(driver_test, ScreenShortcutOnlyWhileItsPairHoldsTheSlots) {
    static std::vector<std::string> calls;
    static std::vector<uint8_t> seen;
    calls.clear();
    const driver_fn host = [](const driver_request& req, driver_reply& reply, uint32_t&) {
        calls.push_back("host:" + std::to_string(req.op()));
        // Forwards to whatever the screen slot holds at that moment, which is how other_screen
        // gets its packet later on.
        if (req.op() == host_op_screen_packet) drivers().table[drv_screen](req, reply, drivers().state[drv_screen]);
    };
    const driver_fn screen = [](const driver_request& req, driver_reply& reply, uint32_t&) {
        calls.push_back("screen:" + std::to_string(req.op()));
        reply.set_text("S");
    };
    const driver_fn other_screen = [](const driver_request&, driver_reply& reply, uint32_t&) {
        calls.push_back("other");
        reply.set_text("O");
    };
    driver_install(drv_host, host);
    driver_install(drv_screen, screen);
    driver_screen_shortcut_set({host, screen, [](const driver_request& req, driver_reply& reply) {
                                    // Even on the direct route, calling names the host slot while
                                    // the routine runs, the request is counted, and calling is
                                    // back at -1 afterwards.
                                    calls.push_back("direct:" + std::to_string(drivers().calling));
                                    seen.assign(req.bytes, req.bytes + 2 + req.length());
                                    reply.set_text("D");
                                }});
    const auto send = [](uint8_t op) {
        const uint8_t packet[] = {3, 0, uint8_t(drv_host), op, 7};
        std::memcpy(driver_request_area(), packet, sizeof packet);
        driver_request_in_place();
        return std::string(reinterpret_cast<const char*>(driver_reply_area() + 2));
    };
    const uint32_t requests = drivers().requests;
    EXPECT_EQ(send(host_op_screen_packet), "D");
    EXPECT_EQ(seen, (std::vector<uint8_t>{2, 0, host_op_screen_packet, 7}));
    EXPECT_EQ(drivers().requests, requests + 1);
    EXPECT_EQ(drivers().calling, -1);
    // The named pair is still in place here, but this is no screen packet, so it goes to the host
    // driver.
    send(host_op_time);
    driver_install(drv_screen, other_screen);
    EXPECT_EQ(send(host_op_screen_packet), "O");
    driver_install(drv_screen, screen);
    // Now the screen slot matches and the host slot does not. The recorder takes the packet
    // without forwarding it, so it shows up in log and adds nothing to calls.
    driver_install(drv_host, recorder<0>);
    send(host_op_screen_packet);
    EXPECT_EQ(calls, (std::vector<std::string>{"direct:" + std::to_string(drv_host), "host:" + std::to_string(host_op_time),
                                               "host:" + std::to_string(host_op_screen_packet), "other"}));
    EXPECT_EQ(log, (std::vector<std::string>{"0:" + std::to_string(host_op_screen_packet)}));
    // The table's reset lets the shortcut go.
    driver_table_reset();
    // The same pair is back in its slots, yet the packet passes through host and screen, because
    // the reset dropped the registration itself.
    driver_install(drv_host, host);
    driver_install(drv_screen, screen);
    calls.clear();
    EXPECT_EQ(send(host_op_screen_packet), "S");
    EXPECT_EQ(calls, (std::vector<std::string>{"host:" + std::to_string(host_op_screen_packet), "screen:" + std::to_string(host_op_screen_packet)}));
}

TEST_F(driver_test, ReplyCopyRespectsTheCapacity) {
    driver_install(5, [](const driver_request&, driver_reply& reply, uint32_t&) {
        uint8_t d[20];
        for (int i = 0; i < 20; ++i) d[i] = uint8_t(i);
        reply.set_data(d, 20);
    });
    driver_call(5, 9, nullptr, 0);
    uint8_t buf[2 + 20] = {};
    // The first word of the buffer is the capacity on entry and the result on return. With room
    // for 10 of 20 bytes the result is -1, yet the first 10 bytes are still copied.
    put_u16le(buf, 10);
    EXPECT_EQ(driver_reply_copy(buf), -1);
    EXPECT_EQ(get_i16le(buf), -1);
    EXPECT_EQ(buf[2 + 9], 9);
    EXPECT_EQ(buf[2 + 10], 0);  // nothing beyond the capacity
    // The call overwrote the capacity with -1, so it must be set again; the reply itself is still
    // there for a second copy.
    put_u16le(buf, 20);
    EXPECT_EQ(driver_reply_copy(buf), 20);
}

TEST_F(driver_test, EmptySlotsAnswerEmpty) {
    driver_table_reset();
    EXPECT_EQ(drivers().table[9], empty_driver);
    // After a reset a slot can hold a null pointer instead of empty_driver, so code that reads the
    // table directly must allow for both.
    EXPECT_EQ(drivers().table[10], nullptr);
    const uint8_t hello[] = "x";
    EXPECT_EQ(driver_call(1, 3, hello, 2), 0);
}

}  // namespace
}  // namespace ksx::test
