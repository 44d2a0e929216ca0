// The OSE target back-end's callbacks driven by the client against the
// stand-in: error lines, target adoption, breakpoint hits and a lost target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ose_sockets.h"
#include "osedb/ose_backend_callbacks.h"
#include "osedb/osedb_services.h"
#include "ose_standin.h"

namespace ksx::test {
namespace {

// The host object of the back-end's two output functions: both get its address as h and only
// append, so the tests can compare whole lines in order.
struct lines {
    std::vector<std::string> shown, logged;
};
void show(void* h, const char* l) { static_cast<lines*>(h)->shown.push_back(l); }
void log_to(void* h, const char* l) { static_cast<lines*>(h)->logged.push_back(l); }

class OseBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        state.out = {show, log_to};
        state.host = &out;
        state.logging = true;
        ASSERT_EQ(osedb_start(&handle, 1, ose_backend_callbacks, posix_ose_sockets()), 0);
        // Can be set only once osedb_start has made the handle. The callbacks find the state
        // through it, so it must be in place before the first target is defined.
        handle->host_data = &state;
    }
    void TearDown() override { osedb_end(&handle); }
    osedb_handle handle = nullptr;
    ose_backend_state state;
    lines out;
};

TEST_F(OseBackendTest, AdoptsTheFirstTargetThatFitsTheConfiguration) {
    state.config_host = "10.0.0.2";
    EXPECT_EQ(osedb_define_target(&handle, "a", "10.0.0.1", 1), 0);
    EXPECT_FALSE(state.found);  // another host
    EXPECT_EQ(osedb_define_target(&handle, "b", "10.0.0.2", 7), 1);
    EXPECT_TRUE(state.found);
    EXPECT_EQ(state.target_id, 1);
    EXPECT_EQ(state.port, 7);
    EXPECT_EQ(osedb_define_target(&handle, "c", "10.0.0.2", 8), 2);
    EXPECT_EQ(state.target_id, 1);  // adopted once
    EXPECT_EQ(out.logged.front(), "OSECB new target: 0 a");

    // Host and port configured: that target is defined directly.
    ose_backend_reset(state);
    state.config_port = 99;
    // Host and port both fit, and still the callback does not adopt the target.
    EXPECT_EQ(osedb_define_target(&handle, "d", "10.0.0.2", 99), 3);
    EXPECT_FALSE(state.found);
}

TEST_F(OseBackendTest, ErrorsBreakpointsAndALostTarget) {
    ose_standin server;
    // Must equal the host defined next, or the target is not adopted and found stays false.
    state.config_host = server.host();
    const int id = osedb_define_target(&handle, nullptr, "127.0.0.1", server.port());
    ASSERT_TRUE(state.found);
    ASSERT_TRUE(osedb_connect(&handle, id).has_value());
    server.respond([](const osedb_fields& f) {
        standin_script s;
        if (f.signo == ose_sig_clear_bp) {
            // Both hits go out ahead of the reply, so osedb_clear_bp meets them while it waits and
            // hands them to the callbacks.
            s.push_back(send_sig(osedb_build(ose_sig_bp_hit, {4, 0x10005})));
            s.push_back(send_sig(osedb_build(ose_sig_bp_hit, {5, 0x10005})));
            s.push_back(send_sig(osedb_build(ose_sig_clear_bp_reply, {0})));
        }
        return s;
    });
    ASSERT_EQ(osedb_clear_bp(&handle, id, 4), 0);
    // Two hits of the same process give one line, while last_bp moves on from 4 to 5.
    EXPECT_EQ(out.shown, std::vector<std::string>{"halted at process id 0x10005"});
    EXPECT_TRUE(state.stopped);
    EXPECT_EQ(state.halted_pid, 0x10005u);
    EXPECT_EQ(state.last_bp, 5u);

    // The script for this request is empty, so the wait runs out. That drops the target and takes
    // back found and stopped, which the hits and the adoption had set.
    EXPECT_EQ(osedb_notify_request(&handle, id, 0), ose_timeout);
    EXPECT_EQ(out.shown.back(), "OSECB Error: osedb_notify_request, Target does not respond, Timeout expired.");
    EXPECT_EQ(out.logged.back(), "OSECB target terminated: 0");
    EXPECT_TRUE(state.terminated);
    EXPECT_FALSE(state.found);
    EXPECT_FALSE(state.stopped);
}

}  // namespace
}  // namespace ksx::test
