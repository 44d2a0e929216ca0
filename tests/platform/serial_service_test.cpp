// The host's serial-port service on pseudo-terminal pairs: the open and
// its settings (read back with tcgetattr), nine slots and a tenth open
// that fails, transfers both ways with the counts checked, close.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/posix_line.h"
#include "platform/posix_serial_service.h"

namespace ksx::test {
namespace {

struct serial_service_rig : ::testing::Test {
    serial_service_state s;
    std::vector<int> masters;
    std::vector<uint8_t> area = std::vector<uint8_t>(1024);

    void TearDown() override {
        serial_service_close_all(s);
        for (int m : masters) posix_line_close(m);
    }
    std::vector<uint8_t> call(const std::vector<uint8_t>& operands) {
        driver_reply reply{area.data(), area.size() - 2};
        serial_service_request(s, operands.data(), operands.size(), reply);
        return std::vector<uint8_t>(reply.data(), reply.data() + reply.length());
    }
    std::vector<uint8_t> open_request(const std::string& name, uint32_t baud, uint8_t stop, uint8_t parity) {
        std::vector<uint8_t> ops(10);
        ops[0] = serial_op_open;
        put_u32le(ops.data() + 2, baud);
        ops[6] = 8;
        ops[7] = stop;
        ops[8] = parity;
        ops[9] = 0;
        ops.insert(ops.end(), name.begin(), name.end());
        ops.push_back(0);
        return ops;
    }
    // Waits until the port's side holds n bytes from its master: the
    // terminal layer passes them on in the background, which a busy machine
    // may take long for. The limit (10 s) only ends a test whose bytes never
    // come.
    static void wait_pending(int fd, int n) {
        for (int i = 0, have = 0; i < 1000 && (ioctl(fd, FIONREAD, &have) != 0 || have < n); ++i) usleep(10000);
    }
    std::string new_pty() {
        std::string path;
        masters.push_back(posix_pty_open(&path));
        return path;
    }
};

TEST_F(serial_service_rig, open_transfer_close) {
    const std::string tty = new_pty();
    ASSERT_EQ(call(open_request(tty, 19200, 2, 0)), (std::vector<uint8_t>{1, 0}));
    termios t;
    ASSERT_EQ(tcgetattr(s.fd[1], &t), 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_lflag & ICANON);
    // Write two bytes, read what the other side sent.
    ASSERT_EQ(write(masters[0], "yo!", 3), 3);
    wait_pending(s.fd[1], 3);
    std::vector<uint8_t> ops = {serial_op_transfer, 1, 0, 0, 0, 0, 2, 0, 10, 0, 'h', 'i'};
    EXPECT_EQ(call(ops), (std::vector<uint8_t>{1, 0, 0x00, 0x10, 'y', 'o', '!'}));
    uint8_t buf[8];
    EXPECT_EQ(posix_line_read(masters[0], buf, 8, 500), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "hi");
    // A write count past the packet: no answer, nothing written.
    ops = {serial_op_transfer, 1, 0, 0, 0, 0, 9, 0, 0, 0, 'x'};
    EXPECT_TRUE(call(ops).empty());
    EXPECT_EQ(posix_line_read(masters[0], buf, 8, 20), 0);
    // A read count larger than the reply's room is cut to it.
    std::vector<uint8_t> big(900, 'z');
    ASSERT_EQ(write(masters[0], big.data(), big.size()), ssize_t(big.size()));
    wait_pending(s.fd[1], int(big.size()));
    ops = {serial_op_transfer, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const auto got = call(ops);
    EXPECT_LE(got.size(), area.size() - 2);
    EXPECT_GT(got.size(), 4u);
    EXPECT_EQ(call({serial_op_close, 1}), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(s.fd[1], -1);
    EXPECT_TRUE(call({serial_op_close, 1}).empty());
}

TEST_F(serial_service_rig, nine_slots_then_a_tenth_open_fails) {
    for (int i = 1; i <= 9; ++i) ASSERT_EQ(call(open_request(new_pty(), 9600, 1, 1)), (std::vector<uint8_t>{uint8_t(i), 0}));
    EXPECT_TRUE(call(open_request(new_pty(), 9600, 1, 1)).empty());
    // A closed slot is taken again; bad names and rates give nothing.
    call({serial_op_close, 4});
    EXPECT_EQ(call(open_request(new_pty(), 9600, 1, 1)), (std::vector<uint8_t>{4, 0}));
    call({serial_op_close, 5});
    EXPECT_TRUE(call(open_request("/nonexistent/tty", 9600, 1, 0)).empty());
    EXPECT_TRUE(call(open_request(new_pty(), 12345, 1, 0)).empty());
}

}  // namespace
}  // namespace ksx::test
