// The GDB remote client against real stubs: qemu-ppc's GDB stub running a
// program cross-compiled at test time (over TCP and a Unix-domain socket),
// and tools/gdb-mock on a pseudo-terminal for the protocol's faults.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/host_lines.h"
#include "debug/debug_fixture.h"
#include "debug/debugger_start.h"
#include "debug/gdb_client.h"
#include "debug/peer_process.h"
#include "debug/remote_debug.h"

namespace ksx::test {
namespace {

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream f(path);
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

int count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

struct gdb_rig : debug_test {
    std::unique_ptr<gdb_client> client = std::make_unique<gdb_client>();
    gdb_client& c = *client;
    std::unique_ptr<link_request> record = std::make_unique<link_request>();
    link_request& r = *record;
    scratch_dir dir;

    void SetUp() override {
        debug_test::SetUp();
        c.debugger = &d;
        c.lines = posix_host_lines();
    }
    void TearDown() override {
        gdb_client_reset(c);
        debug_test::TearDown();
    }

    int send(uint8_t code, uint8_t option = 0, uint32_t address = 0, uint32_t length = 0) {
        link_request_fill(r, code, option, address, 0, length, 0);
        return gdb_link_request(&c, r, request_length(16, 16400), 0);
    }
    int open(const std::string& connection, int mode) {
        std::memset(r.bytes, 0, sizeof r.bytes);
        link_request_fill(r, link_code_system_mode);
        link_set_mode_code(r, uint16_t(mode));
        std::memcpy(link_data(r), connection.c_str(), connection.size() + 1);
        return gdb_link_request(&c, r, request_length(16, 16400), 0);
    }
    std::string text() const { return reinterpret_cast<const char*>(link_data(r)); }
    uint32_t reg_word(int w) const { return get_u32be(link_data(r) + 4 * w); }
    // Polls the state until the target stopped (or ended), up to 30 s: far
    // above what qemu needs on an idle machine, for a loaded one.
    int poll_until_stopped() {
        for (int i = 0; i < 3000; ++i) {
            send(link_code_status);
            if (link_result(r) != 1 || link_data(r)[0] == 0) return link_result(r);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::vector<uint8_t> read(uint32_t address, uint32_t n) {
        send(link_code_read_memory, 0, address, n);
        return std::vector<uint8_t>(link_data(r), link_data(r) + n);
    }

    // tools/gdb-mock on a pseudo-terminal with the given fault options.
    child_process mock;
    std::string mock_log;
    std::string start_mock(std::vector<std::string> options) {
        mock_log = dir / "mock.log";
        std::vector<std::string> argv = {python3_path(), std::string(KESTREL_SOURCE_TREE) + "/tools/gdb-mock", "--pty",
                                         "--log", mock_log, "--lifetime", "30"};
        argv.insert(argv.end(), options.begin(), options.end());
        mock.start(argv, true);
        return mock.first_line;
    }
    std::vector<std::string> mock_packets() { return lines_of(mock_log); }
};

// --- qemu-ppc ---------------------------------------------------------------------

struct qemu_target {
    std::string error;
    std::string elf;
    uint32_t entry = 0, target = 0, data_start = 0;
    std::vector<uint8_t> data;  // objcopy -O binary -j .data
};

const qemu_target& qemu_program(const std::string& dir) {
    static qemu_target t;
    static bool built = false;
    if (built) return t;
    built = true;
    if (!have_tool("qemu-ppc") || !have_tool("powerpc-linux-gnu-gcc")) {
        t.error = "qemu-ppc or powerpc-linux-gnu-gcc missing";
        return t;
    }
    t.elf = dir + "/gdb_exit.elf";
    const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/debug/programs/gdb_exit.S";
    if (system(("python3 '" + std::string(KESTREL_SOURCE_TREE) + "/tools/ppcref.py' build '" + src + "' -o '" + t.elf +
                "' >/dev/null 2>&1").c_str()) != 0) {
        t.error = "build failed";
        return t;
    }
    std::istringstream h(run_output("powerpc-linux-gnu-readelf -h '" + t.elf + "'"));
    for (std::string l; std::getline(h, l);)
        if (l.find("Entry point address:") != std::string::npos) t.entry = uint32_t(std::stoul(l.substr(l.find("0x")), nullptr, 16));
    std::istringstream nm(run_output("powerpc-linux-gnu-nm '" + t.elf + "'"));
    for (std::string l; std::getline(nm, l);) {
        if (l.size() > 11 && l.substr(11) == "target") t.target = uint32_t(std::stoul(l.substr(0, 8), nullptr, 16));
        if (l.size() > 11 && l.substr(11) == "counter") t.data_start = uint32_t(std::stoul(l.substr(0, 8), nullptr, 16));
    }
    const std::string bin = dir + "/data.bin";
    system(("powerpc-linux-gnu-objcopy -O binary -j .data '" + t.elf + "' '" + bin + "'").c_str());
    std::ifstream f(bin, std::ios::binary);
    t.data.assign(std::istreambuf_iterator<char>(f), {});
    if (t.data.size() < 4096) t.error = "short .data";
    return t;
}

bool wait_unix_listening(const std::string& path);

// Opens the client on the stub at connection, retrying while qemu starts
// (up to 30 s: a loaded machine starts it slowly).
int open_retrying(gdb_rig& g, const std::string& connection, int mode) {
    for (int i = 0; i < 1500; ++i) {
        g.open(connection, mode);
        if (link_result(g.r) != 149) return link_result(g.r);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return link_result(g.r);
}

TEST_F(gdb_rig, qemu_stub_over_tcp_runs_the_program_to_its_exit) {
    static scratch_dir build_dir;
    const qemu_target& t = qemu_program(build_dir.path);
    if (!t.error.empty()) GTEST_SKIP() << t.error;
    const int port = free_tcp_port();
    child_process qemu;
    ASSERT_TRUE(qemu.start({"qemu-ppc", "-g", std::to_string(port), t.elf}, false));
    ASSERT_EQ(open_retrying(*this, "127.0.0.1:" + std::to_string(port), 4), 1) << text();

    // Registers: the pc is the entry, no length warning.
    d.backend.diag_option = true;
    ASSERT_EQ(send(link_code_read_registers), 144 + 184);
    ASSERT_EQ(link_result(r), 1);
    EXPECT_EQ(reg_word(33), t.entry);
    for (const auto& l : shown) EXPECT_EQ(l.find("register bytes"), std::string::npos) << l;

    // 4,096 bytes of .data in 21 m packets.
    size_t from = shown.size();
    EXPECT_EQ(send(link_code_read_memory, 0, t.data_start, 4096), 144 + 4096);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(std::vector<uint8_t>(link_data(r), link_data(r) + 4096),
              std::vector<uint8_t>(t.data.begin(), t.data.begin() + 4096));
    EXPECT_EQ(count_prefix(shown_since(from), "Sending packet: $m"), 21);

    // r3 through P (qemu answers it empty), then G; read back.
    send(link_code_read_registers);
    uint8_t image[39 * 4];
    std::memcpy(image, link_data(r), sizeof image);
    from = shown.size();
    link_request_fill(r, link_code_write_register, 0, 3 * 4, 0, 4, 0);
    put_u32be(link_data(r), 0xCAFEF00Du);
    std::memcpy(link_data(r) + 16, image, sizeof image);
    gdb_link_request(&c, r, request_length(144 + 16 + sizeof image), 0);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(c.p_method, gdb_method_fails);
    EXPECT_EQ(count_prefix(shown_since(from), "Sending packet: $G"), 1);
    send(link_code_read_registers);
    EXPECT_EQ(reg_word(3), 0xCAFEF00Du);
    EXPECT_EQ(reg_word(33), t.entry);

    // A .data write reads back.
    link_request_fill(r, link_code_write_memory, 0, t.data_start + 8, 0, 6, 0);
    std::memcpy(link_data(r), "\x11\x22\x33\x44\x55\x66", 6);
    gdb_link_request(&c, r, request_length(150), 0);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(read(t.data_start + 8, 6), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));

    // A breakpoint at target goes in with Z0 at go; the stop is there.
    c.wanted.count = 1;
    c.wanted.entries[0] = {t.target, 4};
    from = shown.size();
    EXPECT_EQ(send(link_code_go), 16);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(count_prefix(shown_since(from), "Sending packet: $Z0,"), 1);
    EXPECT_EQ(poll_until_stopped(), 1);
    send(link_code_read_registers);
    EXPECT_EQ(reg_word(33), t.target);
    EXPECT_EQ(read(t.data_start, 4), (std::vector<uint8_t>{0, 0, 0, 100}));
    // Request 29: the pc from the register image (a "?" would make qemu
    // drop its breakpoints).
    EXPECT_EQ(send(link_code_read_stop_registers), 148);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(get_u32le(link_data(r)), t.target);

    // A step adds 4.
    send(link_code_single_step);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(poll_until_stopped(), 1);
    send(link_code_read_registers);
    EXPECT_EQ(reg_word(33), t.target + 4);

    // Going on ends the program.
    send(link_code_go);
    EXPECT_EQ(poll_until_stopped(), 153);
    EXPECT_EQ(text(), "debuggee exited with 7");
}

TEST_F(gdb_rig, qemu_stub_over_a_unix_socket) {
    static scratch_dir build_dir;
    const qemu_target& t = qemu_program(build_dir.path);
    if (!t.error.empty()) GTEST_SKIP() << t.error;
    const std::string sock = dir / "gdb.sock";
    child_process qemu;
    ASSERT_TRUE(qemu.start({"qemu-ppc", "-g", sock, t.elf}, false));
    ASSERT_TRUE(wait_unix_listening(sock));
    ASSERT_EQ(open_retrying(*this, sock, 4), 1) << text();
    send(link_code_read_registers);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(reg_word(33), t.entry);
    open("", 0);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(c.line, -1);
}

// --- the protocol's faults on a pseudo-terminal --------------------------------------

TEST_F(gdb_rig, silent_stub_gets_four_transmissions_then_151) {
    const std::string tty = start_mock({"--silent"});
    ASSERT_FALSE(tty.empty());
    ASSERT_EQ(open(tty, 4), 16);
    // The attach asks "?" four times and gives up.
    EXPECT_EQ(link_result(r), 151);
    EXPECT_EQ(count_prefix(mock_packets(), "?"), 4);
    EXPECT_EQ(mock_packets().size(), 4u);
}

TEST_F(gdb_rig, packet_instead_of_ack_is_dropped) {
    const std::string tty = start_mock({"--packet-first"});
    ASSERT_EQ(open(tty, 4), 16);
    EXPECT_EQ(link_result(r), 1);
    send(link_code_read_registers);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(reg_word(33), 0x10000000u);
}

TEST_F(gdb_rig, run_length_and_bad_checksums) {
    const std::string tty = start_mock({"--rle-at", "0x3000", "--bad-checksum", "1"});
    ASSERT_EQ(open(tty, 4), 16);
    // The first reply came with a bad checksum: "-" and the stub's resend.
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(read(0x3000, 3), (std::vector<uint8_t>{0, 0, 1}));
    EXPECT_EQ(link_result(r), 1);
    // Request 29: the pc of the register image, least significant byte
    // first.
    EXPECT_EQ(send(link_code_read_stop_registers), 148);
    EXPECT_EQ(get_u32le(link_data(r)), 0x10000000u);
    std::string body;
    EXPECT_TRUE(gdb_expand(reinterpret_cast<const uint8_t*>("0*!"), 3, 4096, body, nullptr));
    EXPECT_EQ(body, "00000");
    // Repeat rules: no previous character, a count below 1, overflow.
    EXPECT_FALSE(gdb_expand(reinterpret_cast<const uint8_t*>("*!"), 2, 4096, body, nullptr));
    EXPECT_FALSE(gdb_expand(reinterpret_cast<const uint8_t*>("0*\x1d"), 3, 4096, body, nullptr));
    std::string error;
    EXPECT_FALSE(gdb_expand(reinterpret_cast<const uint8_t*>("0*~"), 3, 16, body, &error));
    EXPECT_EQ(error.rfind("Repeat count 97 too large for buffer", 0), 0u) << error;
}

TEST_F(gdb_rig, three_bad_checksums_are_ignored_and_the_request_fails) {
    const std::string tty = start_mock({"--bad-checksum", "3"});
    d.backend.diag_option = true;
    ASSERT_EQ(open(tty, 4), 16);
    // Three tries of the attach's "?", each answered "-"; then "+" and the
    // "ETT" reply, which is no stop reply.
    EXPECT_EQ(link_result(r), 151);
    int bad = 0, ignored = 0;
    for (const auto& l : shown) {
        bad += l.rfind("Bad checksum, sentsum=", 0) == 0;
        ignored += l == "Ignoring packet error, continuing...";
    }
    EXPECT_EQ(bad, 3);
    EXPECT_EQ(ignored, 1);
    // The stub is in step again.
    send(link_code_read_registers);
    EXPECT_EQ(link_result(r), 1);
}

TEST_F(gdb_rig, refused_z0_writes_the_trap_and_restores_it) {
    const std::string tty = start_mock({"--refuse-z0"});
    ASSERT_EQ(open(tty, 4), 16);
    ASSERT_EQ(link_result(r), 1);
    link_request_fill(r, link_code_write_memory, 0, 0x2000, 0, 4, 0);
    std::memcpy(link_data(r), "\x38\x60\x00\x01", 4);
    gdb_link_request(&c, r, request_length(148), 0);
    c.wanted.count = 1;
    c.wanted.entries[0] = {0x2000, 4};
    send(link_code_go);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(c.z_method, gdb_method_fails);
    send(link_code_break);
    EXPECT_EQ(poll_until_stopped(), 1);
    // Stopped without Z: the trap is gone, the instruction back.
    EXPECT_EQ(c.placed_count, 0);
    EXPECT_EQ(read(0x2000, 4), (std::vector<uint8_t>{0x38, 0x60, 0x00, 0x01}));
    send(link_code_go);
    send(link_code_break);
    poll_until_stopped();
    const auto p = mock_packets();
    EXPECT_EQ(count_prefix(p, "Z0,2000,4"), 1);
    EXPECT_EQ(count_prefix(p, "z0,2000,4"), 1);
    EXPECT_EQ(count_prefix(p, "M2000,4:7d821008"), 2);
    EXPECT_EQ(count_prefix(p, "M2000,4:38600001"), 3);  // the write and two restores
    EXPECT_EQ(count_prefix(p, "^C"), 2);
}

TEST_F(gdb_rig, failed_read_rule) {
    const std::string tty = start_mock({"--fail-read", "0x1000:16"});
    ASSERT_EQ(open(tty, 4), 16);
    send(link_code_read_memory, 0, 0x1000, 16);
    EXPECT_EQ(link_result(r), 16);
    const size_t asked = mock_packets().size();
    send(link_code_read_memory, 0, 0x1004, 4);
    EXPECT_EQ(link_result(r), 16);
    EXPECT_EQ(mock_packets().size(), asked);  // failed at once
    send(link_code_read_memory, 0, 0x1000, 16);
    EXPECT_EQ(link_result(r), 16);
    EXPECT_EQ(mock_packets().size(), asked + 1);  // asked again
    send(link_code_read_memory, 0, 0x1010, 4);
    EXPECT_EQ(link_result(r), 1);
}

TEST_F(gdb_rig, up_without_application_control_and_failure_replies) {
    const std::string tty = start_mock({"--g-error"});
    EXPECT_EQ(open(tty, 8), 200);
    EXPECT_EQ(link_result(r), 149);
    EXPECT_EQ(text(), "SYStem.Up not available.");
    ASSERT_EQ(open(tty, 4), 16);
    EXPECT_EQ(send(link_code_read_registers), 200);
    EXPECT_EQ(link_result(r), 120);
    EXPECT_EQ(text(), "gdb-stub-error:Remote failure reply: E01");
    // Codes it does not serve, and lengths above 4,096.
    EXPECT_EQ(send(link_code_vco), 16);
    EXPECT_EQ(link_result(r), 255);
    EXPECT_FALSE(gdb_link_serves(&c, link_code_vco));
    send(link_code_read_memory, 0, 0, 4097);
    EXPECT_EQ(link_result(r), 255);
}

TEST_F(gdb_rig, open_failures_answer_149_with_the_message) {
    EXPECT_EQ(open("/nonexistent/tty9", 4), 200);
    EXPECT_EQ(link_result(r), 149);
    EXPECT_EQ(text(), "Cannot open communication port");
    const std::string tty = start_mock({});
    EXPECT_EQ(open(tty + " baud=123", 4), 200);
    EXPECT_EQ(text(), "Cannot set communication parameters");
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// The interface line "GDB ..." installs the filled slot with 4 KB transfers.
TEST_F(gdb_rig, interface_line_selects_the_gdb_slot_with_4k_transfers) {
    d.backend.slots[slot_gdb] = {gdb_link_request, &c, gdb_link_serves, "gdb"};
    EXPECT_EQ(interface_line_parse(d, "GDB 127.0.0.1:1234"), 1);
    d.ring.max_transfer_length = 0;
    debugger_start(d, 0, true);
    EXPECT_EQ(d.backend.flags & bf_gdb, uint32_t(bf_gdb));
    EXPECT_EQ(d.backend.installed.fn, &gdb_link_request);
    EXPECT_EQ(d.backend.interface_text, "127.0.0.1:1234");
    EXPECT_EQ(d.ring.max_transfer_length, 4096u);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST_F(gdb_rig, application_control_attach_spawn_files_and_down) {
    const std::string tty = start_mock({});
    d.system.app_control = 1;
    d.system.process_id = 0x42;
    d.setup.timeout_factor = 3;
    ASSERT_EQ(open(tty, 4), 16);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(c.timeout_factor, 3);  // SETUP.TIMEOUT reaches the client
    EXPECT_EQ(c.epoc_text_base, 0x1000u);
    EXPECT_EQ(c.epoc_data_base, 0x2000u);
    EXPECT_EQ(open(tty, 8), 200);
    EXPECT_EQ(text(), "EPOC application not defined");
    d.system.process_name = "app.exe";
    ASSERT_EQ(open(tty, 8), 16);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(c.epoc_entry, 0x10000100u);
    // File data in pieces within the packet budget.
    link_request_fill(r, link_code_backend_command, 2, 0x500000, 0, 300, 0);
    for (int i = 0; i < 300; ++i) link_data(r)[i] = uint8_t(i);
    gdb_link_request(&c, r, request_length(444), 0);
    EXPECT_EQ(link_result(r), 1);
    link_request_fill(r, link_code_backend_command, 3);
    std::memcpy(link_data(r), "lib.dll", 8);
    gdb_link_request(&c, r, request_length(152), 0);
    EXPECT_EQ(link_result(r), 1);
    EXPECT_EQ(c.epoc_text_base, 0x3000u);
    // A query with a '#' is refused before anything is sent.
    link_request_fill(r, link_code_backend_command, 1, 0x10);
    std::memcpy(link_data(r), "bad#name", 9);
    EXPECT_EQ(gdb_link_request(&c, r, request_length(153), 0), 200);
    EXPECT_EQ(link_result(r), 120);
    EXPECT_EQ(text(), "gdb-stub-error:illegal characters in query string");
    open("", 0);
    const auto p = mock_packets();
    EXPECT_EQ(count_prefix(p, "qepoc.attach 42"), 1);
    EXPECT_EQ(count_prefix(p, "qepoc.spawn app.exe;"), 1);
    EXPECT_EQ(count_prefix(p, "qepoc.loaddll lib.dll;"), 1);
    EXPECT_EQ(count_prefix(p, "qepoc.rcopyd "), 2);
    EXPECT_EQ(count_prefix(p, "qepoc.rcopyd 500000,b9:"), 1);  // (399 - 6 - 3 - 19) / 2 = 185 bytes
    EXPECT_EQ(count_prefix(p, "k"), 1);
    for (const auto& l : p) EXPECT_LE(l.size(), 399u) << l;
}

}  // namespace
}  // namespace ksx::test

// --- through kestrel-headless ------------------------------------------------------------

namespace ksx::test {
namespace {

// A class-0x74 request as a headless @item line: the item word, then the
// payload (code, message id, parameters) as little-endian words.
std::string debug_item(uint8_t code, uint8_t id, const std::vector<uint8_t>& params = {}) {
    std::vector<uint8_t> p = {code, id};
    p.insert(p.end(), params.begin(), params.end());
    char buf[16];
    std::snprintf(buf, sizeof buf, "@item 74%02x", unsigned(p.size()));
    std::string line = buf;
    if (p.size() % 2) p.push_back(0);
    for (size_t i = 0; i < p.size(); i += 2) {
        std::snprintf(buf, sizeof buf, " %04x", unsigned(p[i] | p[i + 1] << 8));
        line += buf;
    }
    return line;
}

std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Memory request parameters: address, class code 0 (data), length.
std::vector<uint8_t> memory_params(uint32_t address, uint16_t length, const std::vector<uint8_t>& data = {}) {
    std::vector<uint8_t> p = le32(address);
    p.insert(p.end(), {0, 0, uint8_t(length), uint8_t(length >> 8)});
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

std::string data_text(const std::vector<uint8_t>& bytes) {
    std::string s = "status 00 data";
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, " %02X", unsigned(v));
        s += b;
    }
    return s;
}

// Waits until a socket listens on the TCP port of the loopback (read from
// /proc/net/tcp, so the stub's one connection stays unused).
bool wait_listening(int port) {
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", unsigned(port));
    for (int i = 0; i < 1500; ++i) {  // 30 s: qemu starts slowly on a loaded machine
        std::ifstream f("/proc/net/tcp");
        for (std::string l; std::getline(f, l);) {
            // sl local_address rem_address st: state 0A is LISTEN.
            std::istringstream w(l);
            std::string sl, address, remote, state;
            w >> sl >> address >> remote >> state;
            if ((address + " ").find(local) != std::string::npos && state == "0A") return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Waits until a Unix socket bound to path listens (read from /proc/net/unix,
// where the flag 0x10000 marks a listening socket: the stub's one connection
// stays unused).
bool wait_unix_listening(const std::string& path) {
    for (int i = 0; i < 1500; ++i) {  // 30 s: qemu starts slowly on a loaded machine
        std::ifstream f("/proc/net/unix");
        for (std::string l; std::getline(f, l);) {
            std::istringstream w(l);
            std::string num, refs, protocol, flags, type, state, inode, bound;
            w >> num >> refs >> protocol >> flags >> type >> state >> inode >> bound;
            if (bound == path && (std::stoul(flags, nullptr, 16) & 0x10000)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Runs kestrel-headless in dir with the configuration and the input lines;
// its standard output as lines.
std::vector<std::string> run_headless(const std::string& dir, const std::string& config,
                                      const std::vector<std::string>& input) {
    std::ofstream(dir + "/config.ksx") << config;
    std::ofstream in(dir + "/input.txt");
    for (const auto& l : input) in << l << "\n";
    in.close();
    mkdir((dir + "/tmp").c_str(), 0700);
    const std::string cmd = "cd '" + dir + "' && KSXSYS='" + std::string(KESTREL_SOURCE_TREE) +
                            "/share' KSXTMP='" + dir + "/tmp' timeout -k 5 60 '" + KESTREL_HEADLESS_BIN +
                            "' -c config.ksx < input.txt > output.txt 2> errors.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << lines_of(dir + "/errors.txt").size();
    return lines_of(dir + "/output.txt");
}

TEST(gdb_headless, attach_reads_steps_runs_and_goes_down_against_qemu) {
    static scratch_dir build_dir;
    const qemu_target& t = qemu_program(build_dir.path);
    if (!t.error.empty()) GTEST_SKIP() << t.error;
    scratch_dir dir;
    // One stub for Up (the program waits at its entry until a debugger
    // attaches) on a Unix socket, one for the attach on TCP.
    const std::string sock = dir / "up.sock";
    child_process up_stub, stub;
    ASSERT_TRUE(up_stub.start({"qemu-ppc", "-g", sock, t.elf}, false));
    const int port = free_tcp_port();
    ASSERT_TRUE(stub.start({"qemu-ppc", "-g", std::to_string(port), t.elf}, false));
    ASSERT_TRUE(wait_unix_listening(sock));
    ASSERT_TRUE(wait_listening(port));

    const std::vector<uint8_t> pattern = {0xA5, 0x5A, 0xC3, 0x3C};
    const uint32_t block = t.data_start + 4;
    const std::vector<std::string> out = run_headless(dir.path, "QXI=\nGDB " + sock + "\n", {
        "SYStem.Mode",
        "SYStem.Up",
        "SYStem.PORT 127.0.0.1:" + std::to_string(port),
        "SYStem.Mode Attach",
        debug_item(rdc_state, 1),
        debug_item(rdc_read_pc, 2),
        debug_item(rdc_read_memory, 3, memory_params(block, 8)),
        debug_item(rdc_write_memory, 4, memory_params(block, 4, pattern)),
        debug_item(rdc_read_memory, 5, memory_params(block, 4)),
        debug_item(rdc_step, 6),
        debug_item(rdc_step, 7),
        // r4 (word 4) and the pc (word 33).
        debug_item(rdc_read_registers, 8, {0x10, 0, 0, 0, 0x02, 0, 0, 0}),
        debug_item(rdc_go, 9),
        "@wait 1s",
        debug_item(rdc_state, 10),
        "SYStem.Down",
        debug_item(rdc_state, 11),
    });
    // r4 (after lis and addi: the address of counter) and the pc after two
    // steps.
    std::vector<uint8_t> regs = le32(t.data_start);
    const std::vector<uint8_t> pc = le32(t.entry + 8);
    regs.insert(regs.end(), pc.begin(), pc.end());
    const std::vector<std::string> expected = {
        "emulation mode: Down",
        // Up on a plain GDB stub is refused with the client's text; the
        // system stays down.
        "SYStem.Up not available.",
        // Attach: up (state 11), the target stopped at its entry.
        "emulation mode: Up",
        "remote reply id 1 " + data_text({rts_stopped}),
        "remote reply id 2 " + data_text(le32(t.entry)),
        "remote reply id 3 " + data_text(std::vector<uint8_t>(t.data.begin() + 4, t.data.begin() + 12)),
        "remote reply id 4 status 00",
        "remote reply id 5 " + data_text(pattern),
        "remote reply id 6 status 00",
        "remote reply id 7 status 00",
        "remote reply id 8 " + data_text(regs),
        "remote reply id 9 status 00",
        // The program ran to its end; that takes the system down.
        "debuggee exited with 7",
        "remote reply id 10 " + data_text({rts_down}),
        "emulation mode: Down",
        "remote reply id 11 " + data_text({rts_down}),
    };
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace ksx::test
