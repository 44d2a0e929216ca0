// A started OSE debug client on the host's sockets whose callbacks are
// written down, for the tests against the stand-in server.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ose_sockets.h"
#include "osedb/osedb_client.h"
#include "osedb/osedb_services.h"
#include "ose_standin.h"

namespace ksx::test {

// Writes down as text what the client reports, so that a test can compare strings in the order
// they came. osedb_start gets the callbacks, start() hangs the fixture's log on the handle, and a
// callback finds it again through host_data. start() must therefore come before connect_to().
struct osedb_log {
    std::vector<std::string> errors;   // "op|text|detail"
    std::vector<std::string> events;   // "new 0 name", "gone 0", "bp 0 7 9", ...
};

inline osedb_log& log_of(osedb_handle* h) { return *static_cast<osedb_log*>((*h)->host_data); }

inline void cb_error(osedb_handle* h, const char* op, const char* text, const char* detail) {
    log_of(h).errors.push_back(std::string(op) + "|" + text + "|" + detail);
}
inline void cb_new(osedb_handle* h, int id, const char* name) {
    log_of(h).events.push_back("new " + std::to_string(id) + " " + name);
}
inline void cb_gone(osedb_handle* h, int id) {
    // The entry is still there while the host is told.
    EXPECT_NE(osedb_find_target(**h, id), nullptr);
    log_of(h).events.push_back("gone " + std::to_string(id));
}
inline void cb_bp(osedb_handle* h, int id, uint32_t bp, uint32_t pid) {
    log_of(h).events.push_back("bp " + std::to_string(id) + " " + std::to_string(bp) + " " + std::to_string(pid));
}
inline void cb_step(osedb_handle* h, int id, uint32_t a, uint32_t b, uint32_t c) {
    log_of(h).events.push_back("step " + std::to_string(id) + " " + std::to_string(a) + " " + std::to_string(b) +
                               " " + std::to_string(c));
}
inline void cb_note(osedb_handle* h, int id, uint32_t w) {
    log_of(h).events.push_back("note " + std::to_string(id) + " " + std::to_string(w));
}
// The strings arrive as second, first, third; the log puts them back as first/second/third.
inline int cb_debug(osedb_handle* h, int id, uint32_t w, const char* second, const char* first, const char* third) {
    log_of(h).events.push_back("debug " + std::to_string(id) + " " + std::to_string(w) + " " + first + "/" +
                               second + "/" + third);
    return -1;
}

inline constexpr osedb_callbacks logging_callbacks{cb_error, cb_new, cb_gone, cb_bp, cb_step, cb_note, cb_debug};

class OsedbTest : public ::testing::Test {
protected:
    void start(int timeout = 1, ose_socket_services net = posix_ose_sockets()) {
        ASSERT_EQ(osedb_start(&handle, timeout, logging_callbacks, net), 0);
        // This has to follow osedb_start, which fills in the handle. A callback that ran before
        // this line would find no log.
        handle->host_data = &log;
    }
    void TearDown() override { osedb_end(&handle); }

    // Defines the stand-in as a target and connects to it.
    int connect_to(ose_standin& server) {
        const int id = osedb_define_target(&handle, nullptr, server.host().c_str(), server.port());
        // EXPECT, as ASSERT needs a void function: a failed connect marks the test as failed but
        // still returns the id.
        EXPECT_GE(id, 0);
        EXPECT_TRUE(osedb_connect(&handle, id).has_value());
        return id;
    }
    std::string last_error() const { return log.errors.empty() ? "" : log.errors.back(); }

    osedb_handle handle = nullptr;
    osedb_log log;
};

}  // namespace ksx::test
