// The serial monitor client against tools/mon-emu on a pseudo-terminal and
// over UDP (emulator on 127.0.0.2, client on the address that routes
// there), and the reset and break pulses through a recording modem-line
// layer.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/host_lines.h"
#include "debug/debug_fixture.h"
#include "debug/peer_process.h"
#include "debug/serial_monitor.h"

namespace ksx::test {
namespace {

// Runs serial_monitor against an emulator child process and checks what each link request returns.
// A fixture test starts the emulator, opens a connection to it and then sends requests through one
// shared record, which holds the request on the way in and the reply on the way out. The function
// value is the reply's length, while the result code and the data are read from the record. What
// went over the line is checked separately, from the packet log the emulator writes. A new request
// overwrites the record, so a reply must be examined before the next send.
struct monitor_rig : debug_test {
    std::unique_ptr<serial_monitor> mon = std::make_unique<serial_monitor>();
    serial_monitor& m = *mon;
    std::unique_ptr<link_request> record = std::make_unique<link_request>();
    link_request& r = *record;
    scratch_dir dir;
    child_process emu;
    std::string emu_log;

    void SetUp() override {
        debug_test::SetUp();
        m.debugger = &d;
        // The line layer is a set of replaceable functions, so a test can swap a single one after
        // SetUp and leave the data path as it is.
        m.lines = posix_host_lines();
    }
    void TearDown() override {
        // The reset comes first, while the debugger state that the monitor points to is still set
        // up.
        serial_monitor_reset(m);
        debug_test::TearDown();
    }
    // Returns the first line the emulator prints, which with --pty is the terminal's name and goes
    // straight into open(). The log path is set here, so packets() has nothing to read before this
    // call.
    std::string start_emu(std::vector<std::string> options) {
        emu_log = dir / "emu.log";
        std::vector<std::string> argv = {python3_path(), std::string(KESTREL_SOURCE_TREE) + "/tools/mon-emu", "--log",
                                         emu_log, "--lifetime", "30"};
        argv.insert(argv.end(), options.begin(), options.end());
        emu.start(argv, true);
        return emu.first_line;
    }
    // Reads the whole log again at each call, one packet in hex per line, so back() is the latest
    // one. A log that cannot be opened gives an empty list.
    std::vector<std::string> packets() {
        std::vector<std::string> out;
        std::ifstream f(emu_log);
        for (std::string l; std::getline(f, l);) out.push_back(l);
        return out;
    }
    // The connection text travels in the data area with its terminating zero, hence size() + 1. In
    // lines_config the low byte describes the reset line and the next byte the break line. The
    // reply is 16 bytes long on success and longer when it carries an error text.
    int open(const std::string& connection, uint32_t lines_config = 0) {
        std::memset(r.bytes, 0, 1024);
        link_request_fill(r, link_code_system_mode, 1);
        link_set_param(r, 1, lines_config);
        std::memcpy(link_data(r), connection.c_str(), connection.size() + 1);
        return serial_monitor_request(&m, r, request_length(16, 16400), 0);
    }
    int send(uint8_t code, uint8_t option = 0, uint32_t address = 0, uint32_t length = 0, int width = 4) {
        link_request_fill(r, code, option, address, 0, length, width);
        return serial_monitor_request(&m, r, request_length(16, 16400), 0);
    }
    // The record holds a 16-bit byte count and the items themselves at a separate offset; the copy
    // stays valid when the record is used again.
    std::vector<uint8_t> items() {
        const int n = link_u16(r, link_field::diag_length);
        return std::vector<uint8_t>(r.bytes + link_field::diag_items, r.bytes + link_field::diag_items + n);
    }
};

TEST(monitor_packets, header_check_and_status_codes) {
    const uint8_t h[8] = {1, 0, 4, 0x00, 0x00, 0x10, 0x00, 0x10};
    // The eight header bytes add up to 0x25, and 0x25 + 9 = 0x2E. The 9 is the packet's length
    // with the check byte included.
    EXPECT_EQ(monitor_header_check(h, 9), 0x2E);
    const struct {
        uint8_t status, result;
    } cases[] = {{0x10, 6}, {0x20, 25}, {0x30, 23}, {0x40, 24}, {0x50, 29}, {0x60, 30}, {0x70, 26}, {0x00, 26}};
    // The cast makes a failure print the status as a number, since a uint8_t would be streamed as
    // a character.
    for (const auto& c : cases) EXPECT_EQ(monitor_status_result(c.status), c.result) << int(c.status);
}

TEST_F(monitor_rig, memory_in_pieces_of_240_on_a_pseudo_terminal) {
    const std::string tty = start_emu({"--pty"});
    ASSERT_FALSE(tty.empty());
    ASSERT_EQ(open(tty + " baud=115200"), 16) << reinterpret_cast<const char*>(link_data(r));
    EXPECT_EQ(link_result(r), 1);
    // Reply data starts at offset 144, so the length of a good read is 144 plus the bytes asked
    // for.
    EXPECT_EQ(send(link_code_read_memory, 0, 0x1000, 500), 144 + 500);
    ASSERT_EQ(link_result(r), 1);
    // The emulator's memory holds the low byte of each address. A second piece read from the wrong
    // address would show at i = 240, where 0xF0 is expected.
    for (int i = 0; i < 500; ++i) ASSERT_EQ(link_data(r)[i], uint8_t(0x1000 + i)) << i;
    // 240 + 240 + 20, each header with its check.
    auto p = packets();
    ASSERT_EQ(p.size(), 3u);
    // The sum is 0x01 + 0x04 + 0x10 + 0xF0 = 0x105; with 9 added it is 0x10E, of which the low
    // byte 0x0E is sent.
    EXPECT_EQ(p[0], "01000400001000f00e");  // 1, class 0, width 4, 0x1000, 240, check
    EXPECT_EQ(p[2].substr(14, 2), "14");          // 20 bytes
    // 16 bytes at 0x1000, width 4: check 0x2E.
    send(link_code_read_memory, 0, 0x1000, 16);
    EXPECT_EQ(packets().back(), "0100040000100010" "2e");
    // A write reads back; registers by offset.
    link_request_fill(r, link_code_write_memory, 0, 0x2000, 0, 3, 1);
    // The data is copied after the fill and without the literal's terminating zero; the request is
    // then 144 + 3 = 147 bytes long.
    std::memcpy(link_data(r), "\x01\x02\x03", 3);
    serial_monitor_request(&m, r, request_length(147), 0);
    EXPECT_EQ(link_result(r), 1);
    send(link_code_read_memory, 0, 0x2000, 3, 1);
    EXPECT_EQ(std::vector<uint8_t>(link_data(r), link_data(r) + 3), (std::vector<uint8_t>{1, 2, 3}));
    // For registers the address field is a byte offset into the block, so 8 means the third 32-bit
    // word.
    link_request_fill(r, link_code_write_register, 0, 8, 0, 4, 0);
    std::memcpy(link_data(r), "\xDE\xAD\xBE\xEF", 4);
    serial_monitor_request(&m, r, request_length(148), 0);
    send(link_code_read_registers, 0, 8, 4);
    EXPECT_EQ(get_u32be(link_data(r)), 0xDEADBEEFu);
    // The status command; lengths above 4,096.
    EXPECT_EQ(send(link_code_mode_state), 16);
    EXPECT_EQ(link_result(r), 1);
    send(link_code_read_memory, 0, 0, 4097);
    EXPECT_EQ(link_result(r), 255);
}

TEST_F(monitor_rig, go_then_the_poll_sees_running_then_stopped) {
    const std::string tty = start_emu({"--pty", "--run-ms", "150"});
    ASSERT_EQ(open(tty), 16);
    link_request_fill(r, link_code_go);
    link_set_param(r, 1, 0);
    serial_monitor_request(&m, r, request_length(16), 0);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(packets().back(), "05");
    // A running target gives one data byte, 144 + 1 = 145; the longer reply of 150 bytes marks the
    // stop.
    EXPECT_EQ(send(link_code_status, 1), 145);
    EXPECT_EQ(link_data(r)[0], 1);
    int length = 0;
    // The bound ends the loop if no stop is ever reported; length is then still 145 and the check
    // below fails.
    for (int i = 0; i < 100; ++i) {
        length = send(link_code_status, 1);
        if (length != 145) break;
    }
    EXPECT_EQ(length, 150);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(link_data(r)[0], 0);
}

TEST_F(monitor_rig, zero_check_is_accepted_and_a_bad_check_is_asked_again) {
    const std::string tty = start_emu({"--pty", "--zero-check"});
    ASSERT_EQ(open(tty), 16);
    send(link_code_read_memory, 0, 0x40, 8);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(link_data(r)[7], 0x47);
    // The monitor is reset before its emulator stops, and the second emulator is then opened as a
    // new connection.
    serial_monitor_reset(m);
    m.debugger = &d;
    m.lines = posix_host_lines();
    emu.stop();
    const std::string tty2 = start_emu({"--pty", "--bad-check", "2"});
    ASSERT_EQ(open(tty2), 16);
    send(link_code_read_memory, 0, 0x40, 8);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(link_data(r)[7], 0x47);
}

TEST_F(monitor_rig, failure_statuses_map_to_result_codes) {
    const struct {
        const char* status;
        uint8_t result;
    } cases[] = {{"0x10", 6}, {"0x20", 25}, {"0x30", 23}, {"0x40", 24}, {"0x50", 29}, {"0x60", 30}};
    for (const auto& c : cases) {
        // On the first round nothing is open or running yet, so both the reset and the stop must
        // accept an idle object.
        serial_monitor_reset(m);
        emu.stop();
        const std::string tty = start_emu({"--pty", "--status", c.status});
        ASSERT_EQ(open(tty), 16);
        // A refused read answers with the bare 16 bytes, where a good one would give 144 + 4 =
        // 148.
        EXPECT_EQ(send(link_code_read_memory, 0, 0x1000, 4), 16) << c.status;
        EXPECT_EQ(link_result(r), c.result) << c.status;
    }
}

TEST_F(monitor_rig, silence_gives_three_passes_then_6_with_items) {
    const std::string tty = start_emu({"--pty", "--silent"});
    ASSERT_EQ(open(tty), 16);
    const int length = send(link_code_read_memory, 0, 0x1000, 4);
    EXPECT_EQ(link_result(r), 6);
    const auto it = items();
    // The items follow a fixed part of 162 bytes; with the eight bytes expected below the reply is
    // 170 long.
    EXPECT_EQ(length, 162 + int(it.size()));
    EXPECT_EQ(it, (std::vector<uint8_t>{8, 0, 8, 0, 8, 0, 10, 0}));
}

TEST_F(monitor_rig, garbage_before_ready_is_dumped_and_the_next_pass_works) {
    const std::string tty = start_emu({"--pty", "--garbage"});
    ASSERT_EQ(open(tty), 16);
    send(link_code_read_memory, 0, 0x10, 2);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(link_data(r)[1], 0x11);
}

TEST_F(monitor_rig, net_form_over_udp_hears_only_the_monitor) {
    const int port = free_tcp_port();
    const std::string p = start_emu({"--udp", "127.0.0.2:" + std::to_string(port)});
    ASSERT_FALSE(p.empty());
    ASSERT_EQ(open("NET 127.0.0.2:" + std::to_string(port)), 16) << reinterpret_cast<const char*>(link_data(r));
    send(link_code_read_memory, 0, 0x3000, 300);
    EXPECT_EQ(link_result(r), 1);
    // 0x3000 + 299 is 0x312B, so the last byte must be 0x2B. The 300 bytes take two packets, 240 +
    // 60.
    EXPECT_EQ(link_data(r)[299], uint8_t(0x3000 + 299));
    EXPECT_EQ(packets().size(), 2u);
    // Names under .invalid are reserved and do not resolve, so the failure does not depend on the
    // network.
    EXPECT_EQ(open("NET no-such-host.invalid"), 200);
    EXPECT_EQ(link_result(r), 149);
    // rfind with position 0 matches only at the start of the text; what follows the word "unknown"
    // is left open.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(link_data(r))).rfind("node name (no-such-host.invalid) unknown", 0),
              0u);
}

// Reset and break on the modem lines: a line layer that records them over
// a pseudo-terminal's data.
struct modem_log {
    // Static because set is a plain function without a context argument. The list outlives a test,
    // so it is cleared before use.
    static inline std::vector<std::pair<int, int>> calls;  // (mask, bits)
    static int set(int, int mask, int bits) {
        calls.push_back({mask, bits});
        return 0;
    }
};

TEST_F(monitor_rig, reset_and_break_pulses_on_rts_and_dtr) {
    const std::string tty = start_emu({"--pty"});
    m.lines.modem_set = modem_log::set;
    modem_log::calls.clear();
    // Reset on RTS active high, break on DTR active low.
    const uint32_t config = uint32_t(mon_line_rts | mon_line_active_high) | uint32_t(mon_line_dtr) << 8;
    const uint32_t t0 = debug_clock::now;
    ASSERT_EQ(open(tty, config), 16);
    // The time is taken from the debug clock, and the unsigned difference stays right even if the
    // counter wraps.
    EXPECT_GE(debug_clock::now - t0, 201u);
    // Inactive levels (RTS off, DTR on), then the reset pulse: RTS on, off.
    const std::vector<std::pair<int, int>> want_open = {
        {line_modem_rts, 0}, {line_modem_dtr, line_modem_dtr}, {line_modem_rts, line_modem_rts}, {line_modem_rts, 0}};
    EXPECT_EQ(modem_log::calls, want_open);
    modem_log::calls.clear();
    send(link_code_break);
    EXPECT_EQ(link_result(r), 1);
    // Active low turns the pulse round: DTR goes off for the break and back on afterwards.
    const std::vector<std::pair<int, int>> want_break = {{line_modem_dtr, 0}, {line_modem_dtr, line_modem_dtr}};
    EXPECT_EQ(modem_log::calls, want_break);
    // Without a break line: the byte 0x00.
    m.break_config = 0;
    send(link_code_break);
    EXPECT_EQ(link_result(r), 1);
}

}  // namespace
}  // namespace ksx::test
