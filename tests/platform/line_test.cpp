// Lines of the stub and monitor back-ends: device-control strings, port
// names, terminals set up on a pseudo-terminal (read back with tcgetattr),
// refusal of what is not a terminal, stream sockets with time-outs, UDP.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "platform/posix_line.h"
#include "platform/posix_signals.h"

namespace ksx::test {
namespace {

TEST(line_settings, words_later_win_and_bad_words_fail) {
    line_settings s;
    // Keys and values are matched without regard to case, and repeated spaces between words do no
    // harm. A null last argument is allowed when the caller does not want the bad word.
    ASSERT_TRUE(line_settings_parse("baud=38400 parity=N data=8 stop=1 dtr=on rts=on  baud=115200 PARITY=e stop=2", s,
                                    nullptr));
    EXPECT_EQ(s.baud, 115200);
    EXPECT_EQ(s.parity, parity_even);
    // Stop bits are stored doubled, so stop=2 becomes 4.
    EXPECT_EQ(s.stop_bits_x2, 4);
    EXPECT_EQ(s.dtr, control_on);
    struct bad_case {
        const char* text;
        const char* word;
    } cases[] = {
        {"baud=12345", "baud=12345"}, {"parity=X", "parity=X"}, {"data=9", "data=9"},
        {"stop=3", "stop=3"},         {"dtr=maybe", "dtr=maybe"}, {"baud=9600 fast", "fast"},
        {"speed=9600", "speed=9600"}, {"baud=", "baud="},
    };
    for (const auto& c : cases) {
        line_settings t;
        std::string bad;
        // The whole offending word is handed back, not just its value: "baud=9600 fast" passes the
        // first word and reports "fast".
        EXPECT_FALSE(line_settings_parse(c.text, t, &bad)) << c.text;
        EXPECT_EQ(bad, c.word) << c.text;
    }
}

TEST(line_target, port_name_forms) {
    line_target t = line_target_of("COM3");
    EXPECT_EQ(t.kind, line_kind_serial);
    // COM ports count from one and ttyS devices from zero, hence COM3 becomes ttyS2.
    EXPECT_EQ(t.path, "/dev/ttyS2");
    t = line_target_of("localhost:1234");
    EXPECT_EQ(t.kind, line_kind_stream);
    EXPECT_EQ(t.host, "localhost");
    EXPECT_EQ(t.port, 1234);
    t = line_target_of(":2000");
    EXPECT_EQ(t.kind, line_kind_stream);
    // The missing host stays empty in the target; the stream tests below open such a word to reach
    // a loopback listener.
    EXPECT_EQ(t.host, "");
    t = line_target_of("/dev/pts/7");
    EXPECT_EQ(t.kind, line_kind_serial);
    EXPECT_EQ(t.path, "/dev/pts/7");
}

TEST(line_open, pseudo_terminal_takes_the_settings) {
    std::string path;
    // The test holds the master end and opens the other end by its path, as a real line would be
    // opened.
    int master = posix_pty_open(&path);
    ASSERT_GE(master, 0);
    int kind = -1;
    line_settings s;
    std::string error;
    int fd = posix_line_open(path.c_str(), "baud=38400 parity=N data=8 stop=1 baud=19200 parity=O data=7 stop=2",
                             &kind, &s, &error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(kind, line_kind_serial);
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // The speed was given twice, 38400 and then 19200; reading back the second shows that the last
    // word reached the terminal itself.
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    // Pseudo-terminals keep 8 bits without parity whatever is asked; the
    // speed and the stop bits read back.
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // In canonical mode a read would hold bytes back until a line end came.
    EXPECT_FALSE(t.c_lflag & ICANON);
    // Bytes both ways, and a time-out when nothing comes.
    const uint8_t out[] = {'$', 0x00, 0xFF, '#'};
    // The zero and 0xFF bytes check that the line carries binary data unchanged.
    EXPECT_EQ(posix_line_write(fd, out, 4, 100), 4);
    uint8_t in[8];
    EXPECT_EQ(posix_line_read(master, in, 8, 500), 4);
    EXPECT_EQ(memcmp(in, out, 4), 0);
    auto t0 = std::chrono::steady_clock::now();
    // A time-out returns 0, not an error. The check below allows 5 ms less than the 50 ms asked
    // for.
    EXPECT_EQ(posix_line_read(fd, in, 8, 50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));
    // Pseudo-terminals have no modem lines.
    EXPECT_EQ(posix_line_modem_set(fd, modem_dtr, modem_dtr), -1);
    posix_line_close(fd);
    posix_line_close(master);
}

TEST(line_open, refusals_by_message) {
    std::string error;
    int kind;
    // /dev/null can be opened but is not a terminal, and it gets the same message as a path that
    // does not exist.
    EXPECT_EQ(posix_line_open("/dev/null", "", &kind, nullptr, &error), -1);
    EXPECT_EQ(error, "Cannot open communication port");
    EXPECT_EQ(posix_line_open("/nonexistent/tty", "", &kind, nullptr, &error), -1);
    EXPECT_EQ(error, "Cannot open communication port");
    std::string path;
    int master = posix_pty_open(&path);
    ASSERT_GE(master, 0);
    // Here the device is a proper terminal and only the settings are bad, which gives a message of
    // its own.
    EXPECT_EQ(posix_line_open(path.c_str(), "baud=38400 parity=Q", &kind, nullptr, &error), -1);
    EXPECT_EQ(error, "Cannot set communication parameters");
    posix_line_close(master);
}

TEST(line_open, tcp_stream_with_time_outs_and_peer_close) {
    int srv = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    // The socket was bound to port 0, so the kernel picked a free port; it has to be read back
    // before the port name can be built.
    getsockname(srv, reinterpret_cast<sockaddr*>(&sa), &len);
    listen(srv, 1);
    std::string word = ":" + std::to_string(ntohs(sa.sin_port));
    int kind = -1;
    std::string error;
    // The kernel completes the connection from the listen queue before accept is called, so one
    // thread can play both sides. Serial settings are accepted for a stream too.
    int fd = posix_line_open(word.c_str(), "baud=38400", &kind, nullptr, &error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(kind, line_kind_stream);
    int peer = accept(srv, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    uint8_t buf[16];
    EXPECT_EQ(posix_line_read(fd, buf, 16, 20), 0);
    ASSERT_EQ(write(peer, "+$", 2), 2);
    EXPECT_EQ(posix_line_read(fd, buf, 16, 500), 2);
    close(peer);
    // A closed peer gives -1 where a plain read would give 0, because 0 already means that the
    // time ran out.
    EXPECT_EQ(posix_line_read(fd, buf, 16, 500), -1);
    posix_line_close(fd);
    close(srv);
    // Nobody listening.
    EXPECT_EQ(posix_line_open(word.c_str(), "", &kind, nullptr, &error), -1);
    EXPECT_EQ(error, "Cannot open communication port");
}

// Every wait on a peer is a user-break point: a signal that came while a
// read, a write or a connect waits ends it at once, whatever time-out it was
// given; without one, a port whose listener never accepts fails within the
// connect limit.
TEST(line_open, waits_end_at_a_signal_and_connects_have_a_limit) {
    int srv = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(srv, reinterpret_cast<sockaddr*>(&sa), &len);
    listen(srv, 1);
    const std::string word = ":" + std::to_string(ntohs(sa.sin_port));
    int kind = -1;
    std::string error;
    const int fd = posix_line_open(word.c_str(), "", &kind, nullptr, &error);
    ASSERT_GE(fd, 0) << error;
    const int peer = accept(srv, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    posix_signals_install();
    // Clears any signal noted earlier, which would otherwise end the first wait before the break
    // comes.
    posix_signals_reset();
    using clock = std::chrono::steady_clock;
    // A break comes while a read waits for a peer that sends nothing.
    std::thread breaker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The signal goes to the whole process and either thread may run the handler, so the read
        // has to end even when its own thread is not the one interrupted.
        kill(getpid(), SIGINT);
    });
    uint8_t buf[16];
    auto start = clock::now();
    // An interrupted read returns 0 just like a time-out; posix_signal_pending tells the two
    // apart. The 20-second bound lies far below the 60-second time-out, so passing means the
    // signal ended the wait.
    EXPECT_EQ(posix_line_read(fd, buf, sizeof buf, 60000), 0);
    breaker.join();
    EXPECT_LT(clock::now() - start, std::chrono::seconds(20));
    // While it is not taken, every wait ends at once.
    ASSERT_TRUE(posix_signal_pending());
    start = clock::now();
    EXPECT_EQ(posix_line_read(fd, buf, sizeof buf, 60000), 0);
    uint8_t big[65536] = {};
    int sent = 0;
    // Writes succeed while the socket buffers have room, and partial counts are added up. Once the
    // buffers are full a write would have to wait, and the pending signal turns that into -1. The
    // cap of 1024 blocks, 64 MiB, keeps the loop finite if data keeps being accepted.
    while (sent >= 0 && sent < 1024 * int(sizeof big)) {
        const int n = posix_line_write(fd, big, int(sizeof big), 60000);
        sent = n < 0 ? -1 : sent + n;
    }
    EXPECT_EQ(sent, -1);  // the peer reads nothing: the full socket's wait ended
    EXPECT_LT(clock::now() - start, std::chrono::seconds(20));
    // The waits above left the signal pending; taking it is what consumes it.
    EXPECT_EQ(posix_signal_take(), host_signal::user_break);
    posix_signals_reset();
    close(peer);
    posix_line_close(fd);
    close(srv);
    // A listener whose queue is full never accepts: the connect gives up.
    int full = socket(AF_INET, SOCK_STREAM, 0);
    // The address still holds the first listener's port; zero asks for a new one.
    sa.sin_port = 0;
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    len = sizeof sa;
    getsockname(full, reinterpret_cast<sockaddr*>(&sa), &len);
    listen(full, 0);
    const std::string full_word = ":" + std::to_string(ntohs(sa.sin_port));
    std::vector<int> queued;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking sockets let these connects fill the queue without holding up the test
        // itself.
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        queued.push_back(c);
    }
    start = clock::now();
    // No signal is pending now, so only the connect limit can end this wait.
    const int late = posix_line_open(full_word.c_str(), "", &kind, nullptr, &error);
    if (late >= 0) posix_line_close(late);
    EXPECT_EQ(late, -1);
    EXPECT_LT(clock::now() - start, std::chrono::seconds(30));
    for (int c : queued) close(c);
    close(full);
    // Signal handlers belong to the whole process, so the defaults are put back for whatever runs
    // next.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
}

TEST(line_resolve, numbers_names_and_failures) {
    uint32_t a = 0;
    std::string suffix;
    ASSERT_TRUE(posix_resolve("127.0.0.2", &a, &suffix));
    // The address comes back in host byte order, with the first number in the top byte.
    EXPECT_EQ(a, 0x7F000002u);
    ASSERT_TRUE(posix_resolve("localhost", &a, &suffix));
    // Only the top byte is compared, since a system may map localhost to another address in 127/8.
    EXPECT_EQ(a >> 24, 127u);
    EXPECT_FALSE(posix_resolve("no-such-host.invalid", &a, &suffix));
    // The .invalid domain is reserved and never resolves, but the error depends on the resolver:
    // without a network it may be a temporary failure.
    EXPECT_TRUE(suffix == " (HOST_NOT_FOUND)" || suffix == " (TRY_AGAIN)" || suffix == " (NO_DATA)") << suffix;
    EXPECT_STREQ(posix_error_suffix(EMFILE), " (WSAEMFILE)");
    // An error without a listed name yields an empty string, not null, so the result can be
    // appended directly.
    EXPECT_STREQ(posix_error_suffix(ENOENT), "");
}

TEST(line_udp, connected_socket_hears_only_its_peer) {
    std::string error;
    int port_a = 0, port_b = 0, port_c = 0;
    int a = posix_udp_open(0x7F000001u, 0, 6000, &port_a, &error);
    // A different loopback address sets the peer apart from the stranger c, which shares its
    // address with a.
    int b = posix_udp_open(0x7F000002u, 0, 6000, &port_b, &error);
    int c = posix_udp_open(0x7F000001u, 0, 6000, &port_c, &error);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(posix_udp_route_address(0x7F000002u, port_b) >> 24, 127u);
    ASSERT_EQ(posix_udp_connect(a, 0x7F000002u, port_b), 0);
    const uint8_t x[] = {1, 2, 3};
    // The stranger sends first and sends 3 bytes against the peer's 2, so receiving 2 below proves
    // that its datagram was filtered and not merely late.
    EXPECT_EQ(posix_udp_send(c, 0x7F000001u, port_a, x, 3), 3);  // a stranger
    EXPECT_EQ(posix_udp_send(b, 0x7F000001u, port_a, x, 2), 2);  // the peer
    uint8_t buf[16];
    uint32_t from = 0;
    int from_port = 0;
    EXPECT_EQ(posix_udp_receive(a, buf, 16, 500, &from, &from_port), 2);
    EXPECT_EQ(from, 0x7F000002u);
    // Nothing else is queued: the stranger's datagram was dropped, not kept for a later receive.
    EXPECT_EQ(posix_udp_receive(a, buf, 16, 20, &from, &from_port), 0);
    posix_line_close(a);
    posix_line_close(b);
    posix_line_close(c);
}

}  // namespace
}  // namespace ksx::test
