// The OSE back-end as the program installs it: its requests go through the
// OSE debug client over the host's sockets to a stand-in server on
// loopback, and the client's callbacks come back to the back-end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/ose_client_bridge.h"
#include "base/bytes.h"
#include "debug/debug_fixture.h"
#include "debug/ose_backend.h"
#include "ose_standin.h"

namespace ksx::test {
namespace {

standin_script answer(const osedb_signal& s) { return {send_sig(s)}; }

struct ose_bridge_test : debug_test {
    ose_standin server;
    ose_backend o;
    link_request r{};

    void SetUp() override {
        debug_test::SetUp();
        // The base SetUp has to come first, since the back-end is given the debugger d of the base
        // fixture.
        o.debugger = &d;
        o.client = ose_client_bridge();
        server.respond([](const osedb_fields& f) -> standin_script {
            switch (f.signo) {
                case ose_sig_set_scope: return answer(osedb_build(ose_sig_set_scope_reply, {0}));
                case ose_sig_resume: return answer(osedb_build(ose_sig_resume_reply, {0}));
                case ose_sig_read_memory: {
                    // Each byte its address's low byte.
                    std::vector<uint8_t> b(f.fixed[2]);
                    // fixed[1] is the address and fixed[2] the length, so a read of 4 bytes at
                    // 0x4010 gives 10 11 12 13.
                    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(f.fixed[1] + i);
                    return answer(osedb_build(ose_sig_memory_data, {1, 0, 0, 0},
                                              {osedb_part::of_bytes(b.data(), b.size())}));
                }
                case ose_sig_read_registers: {
                    // Register n holds 0x100 + n; register 5 is marked invalid.
                    std::vector<uint32_t> w(f.count(0) / 4);
                    // The part is a row of word pairs, register number and value. The requested
                    // numbers are kept and the values filled in; 0xFFFFFFFF in place of the number
                    // marks a pair invalid.
                    for (size_t i = 0; i + 1 < w.size(); i += 2) {
                        const uint32_t n = f.word(0, i);
                        w[i] = n == 5 ? 0xFFFFFFFFu : n;
                        w[i + 1] = 0x100 + n;
                    }
                    return answer(osedb_build(ose_sig_read_registers_reply, {0},
                                              {osedb_part::of_bytes(w.data(), 4 * w.size())}));
                }
                default: return {};
            }
        });
    }
    void TearDown() override {
        // A test that closed the connection, or never got one, leaves handle.client null, and
        // there is nothing to end.
        if (o.handle.client) o.client.osedb_end(&o.handle);
        debug_test::TearDown();
    }
    int request(uint8_t code, uint32_t send = 16) {
        link_set_request_code(r, code);
        return ose_link_request(&o, r, request_length(send), 0);
    }
    int open(uint16_t mode, const std::string& text) {
        // Clears what an earlier reply left, so that text() can't read old bytes. Mode 2 connects
        // to the host:port in text, mode 0 closes; the length sent includes the NUL.
        std::memset(r.bytes, 0, 1024);
        link_set_mode_code(r, mode);
        std::memcpy(link_data(r), text.c_str(), text.size() + 1);
        return request(link_code_system_mode, uint32_t(link_field::data + text.size() + 1));
    }
    std::string text() { return reinterpret_cast<const char*>(link_data(r)); }
};

TEST_F(ose_bridge_test, attaches_reads_memory_and_registers_and_lets_the_system_run_at_the_end) {
    open(2, server.host() + ":" + std::to_string(server.port()));
    ASSERT_EQ(link_result(r), link_result_done) << text();
    EXPECT_TRUE(o.connected);
    EXPECT_TRUE(o.running);

    link_request_fill(r, link_code_read_memory, 0, 0x4010, 0, 4, 1);
    EXPECT_EQ(request(link_code_read_memory), 148);
    EXPECT_EQ(get_u32be(link_data(r)), 0x10111213u);

    EXPECT_EQ(request(link_code_read_registers), 288);
    EXPECT_EQ(get_u32be(link_data(r) + 4 * 3), 0x103u);
    EXPECT_EQ(get_u32be(link_data(r) + 4 * 5), 0u);  // marked invalid
    // Slot 33 shows register 96, so the slots are mapped to OSE register numbers and not copied
    // one to one.
    EXPECT_EQ(get_u32be(link_data(r) + 4 * 33), 0x100u + 96);

    // Closing resumes the whole system before the client ends.
    open(0, "");
    EXPECT_EQ(link_result(r), link_result_done);
    EXPECT_EQ(o.handle.client, nullptr);
    // The last signals may still be on their way when open() returns, so the list is read only
    // after six have arrived.
    server.wait_received(6);
    const auto got = server.received_numbers();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), ose_sig_connect_request);
    EXPECT_NE(std::find(got.begin(), got.end(), ose_sig_resume), got.end());
}

TEST_F(ose_bridge_test, a_server_that_refuses_the_connection_is_a_failed_open) {
    // Has to be set before the open, because the refusal is part of the connect handshake.
    server.accepted = 0;
    EXPECT_EQ(open(2, server.host() + ":" + std::to_string(server.port())), 200);
    EXPECT_EQ(link_result(r), 149);
    EXPECT_EQ(text(), "Cannot connect to target " + server.host() + ":" + std::to_string(server.port()));
    EXPECT_EQ(o.handle.client, nullptr);
}

}  // namespace
}  // namespace ksx::test
