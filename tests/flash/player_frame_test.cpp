// The host frame: the cycle buffer, shifts with capture, waits, messages and
// the report of a run.
#include <gtest/gtest.h>

#include "flash/player_fixture.h"
#include "flash/player_frame.h"

namespace ksx {
namespace {

using test::player_fixture;
using test::rec;

// A port that returns every TDI level as TDO (a wire from TDI to TDO).
void loopback_io(void*, int32_t, uint8_t* bytes, int count, bool read_back) {
    rec().transfer_sizes.push_back(count);
    rec().transfer_reads.push_back(read_back);
    // Recorded before the loop below changes bit 0, so the record holds the cycles as sent.
    rec().cycles.insert(rec().cycles.end(), bytes, bytes + count);
    // Bit 2 carries the TDI level and is copied to bit 0, where the player looks for TDO; the
    // other bits stay.
    if (read_back)
        for (int i = 0; i < count; ++i) bytes[i] = uint8_t((bytes[i] & ~1u) | ((bytes[i] >> 2) & 1));
}

// A full buffer is not sent at once. It goes out when one more cycle needs room, which is why
// nothing has been transferred after the loop.
TEST(PlayerFrame, CyclesGoOutInFullBuffers) {
    player_fixture fx;
    fx.player.hooks.port_io = loopback_io;
    for (int i = 0; i < jtag_cycle_buffer_size; ++i) jtag_clock(fx.player, 0, 1, false);
    EXPECT_TRUE(rec().transfer_sizes.empty());
    jtag_clock(fx.player, 1, 0, false);  // the 15,361st cycle
    ASSERT_EQ(rec().transfer_sizes, std::vector<int>{jtag_cycle_buffer_size});
    // The last byte sent is TDI alone, from the arguments 0, 1, so TMS comes before TDI in the
    // call. The cycle with TMS 1 is still held back.
    EXPECT_EQ(rec().cycles.back(), jtag_bit_tdi);
    // A read sends what is buffered first, then its own cycle.
    EXPECT_EQ(jtag_clock(fx.player, 0, 1, true), 1);
    EXPECT_EQ(rec().transfer_sizes, (std::vector<int>{jtag_cycle_buffer_size, 1, 1}));
    EXPECT_EQ(rec().cycles[jtag_cycle_buffer_size], jtag_bit_tms);
    jtag_port_close(fx.player);
    EXPECT_EQ(rec().transfer_sizes.size(), 3u);  // nothing left to send
}

TEST(PlayerFrame, ShiftWithCaptureCostsOneTransferPerBuffer) {
    player_fixture fx;
    fx.player.hooks.port_io = loopback_io;
    // More than one buffer and less than two, so the capture has to be joined across a transfer
    // boundary.
    const long n = 20000;
    // The 0xAA fill makes a bit that the shift fails to write show up in the comparison.
    std::vector<uint8_t> tdi(size_t(n) / 8 + 1), got(size_t(n) / 8 + 1, 0xAA);
    // i * 7 % 3 equals i % 3, so bits 1, 4, 7 and so on are set. A period of three does not line
    // up with bytes, so a capture off by one bit or one byte would differ.
    for (long i = 0; i < n; ++i)
        if ((i * 7) % 3 == 1) tdi[size_t(i / 8)] |= uint8_t(1u << (i % 8));
    jtag_clock(fx.player, 0, 0, false);  // something buffered before
    jtag_shift_buffered(fx.player, tdi.data(), got.data(), n);
    // The earlier cycle leaves first as a plain write, then the shift takes 15,360 and 4,640
    // cycles, both read back.
    EXPECT_EQ(rec().transfer_sizes, (std::vector<int>{1, jtag_cycle_buffer_size, int(n) - jtag_cycle_buffer_size}));
    EXPECT_EQ(rec().transfer_reads, (std::vector<bool>{false, true, true}));
    for (long i = 0; i < n; ++i) ASSERT_EQ((got[size_t(i / 8)] >> (i % 8)) & 1, (tdi[size_t(i / 8)] >> (i % 8)) & 1) << i;
    // TMS only on the last bit, then one cycle with TMS 0 (still buffered).
    jtag_flush(fx.player);
    const std::string tms = fx.tms_trail();
    // One cycle before the shift, n in it and one after it. The earlier cycle has index 0, so the
    // last data bit has index n.
    EXPECT_EQ(tms.size(), size_t(n) + 2);
    EXPECT_EQ(tms.find('1'), size_t(n));
    EXPECT_EQ(tms.back(), '0');
}

TEST(PlayerFrame, ShiftWithoutHooksOrCapture) {
    player_fixture fx;
    fx.player.hooks = jtag_no_port;
    const uint8_t tdi[2] = {0xFF, 0xFF};
    uint8_t got[2] = {0x55, 0x55};
    jtag_shift_buffered(fx.player, tdi, got, 12);
    EXPECT_EQ(got[0], 0);  // no port: TDO reads 0
    // With no port the cycles are dropped, not kept for a later transfer.
    EXPECT_EQ(fx.player.fill, 0);
    jtag_port_open(fx.player);
    jtag_port_close(fx.player);
    // The counters move only in rec_port_setup, so zero shows that opening and closing without
    // hooks called nothing.
    EXPECT_EQ(fx.chain.opens + fx.chain.closes, 0);
}

TEST(PlayerFrame, DelaysBusyWaitUpTo20msElseSleep) {
    player_fixture fx;
    jtag_clock(fx.player, 0, 0, false);
    // 20,000 us is the last value that is waited out busily; one microsecond more goes to sleep.
    player_delay_us(fx.player, 20000);
    EXPECT_EQ(rec().transfer_sizes, std::vector<int>{1});  // the buffer went out first
    player_delay_us(fx.player, 20001);
    player_delay_us(fx.player, 1500000);
    EXPECT_EQ(rec().busy_waits, std::vector<int>{20000});
    // Sleeps are in whole milliseconds with the rest cut off: 20,001 us becomes 20.
    EXPECT_EQ(rec().sleeps, (std::vector<int>{20, 1500}));
}

TEST(PlayerFrame, MessagesWithBellAreFatal) {
    player_fixture fx;
    // Bells count only at the start of the text, and all leading ones are stripped. A bell further
    // in stays in the notice.
    player_message(fx.player, "\a\aboard not found");
    player_message(fx.player, "plain \a text");
    EXPECT_EQ(rec().fatals, std::vector<std::string>{"board not found"});
    EXPECT_EQ(rec().notices, std::vector<std::string>{"plain \a text"});
}

TEST(PlayerFrame, ReportTexts) {
    EXPECT_STREQ(player_error_text(pe_out_of_memory), "out of memory");
    EXPECT_STREQ(player_error_text(pe_action_not_found), "action not found");
    // Codes outside the table give null, so a caller has to test the result before printing it.
    EXPECT_EQ(player_error_text(25), nullptr);
    EXPECT_EQ(player_error_text(-1), nullptr);
    // The same exit code reads differently by format version: 1 is a chain failure in version 2
    // and bad initial values in version 1. The rows also sit on the table ends, 17 and 18 for
    // version 2, 7 and 8 for version 1.
    struct row {
        int code, version;
        const char* text;
    } rows[] = {
        {0, 2, "Success"}, {1, 2, "Checking chain failure"}, {17, 2, "Performing system test failure"},
        {18, 2, "Unknown exit code"}, {-1, 2, "Unknown exit code"}, {1, 1, "Illegal initialization values"},
        {7, 1, "SRAM configuration failure"}, {8, 1, "Unknown exit code"}, {6, 0, "Device verify failure"},
    };
    for (const row& r : rows) EXPECT_STREQ(player_exit_text(r.code, r.version), r.text) << r.code << "/" << r.version;
}

TEST(PlayerFrame, ExportsAndExitCodeOfRuns) {
    player_fixture fx;
    EXPECT_EQ(fx.player.last_exit_code, -1);
    fx.play_source("ACTION A = P;\nPROCEDURE P;\nEXPORT \"ONE\", 1;\nEXPORT \"TWO\", 2;\nEXIT 17;\nENDPROC;\n",
                   player_fixture::action("A"));
    EXPECT_EQ(fx.player.last_exit_code, 17);
    EXPECT_EQ(fx.last_notice(), "Exit code = 17 ... Performing system test failure");
    EXPECT_EQ(player_export_value(fx.player, 0), 1);
    EXPECT_EQ(player_export_value(fx.player, 1), 2);
    // A negative index reads the first entry.
    EXPECT_EQ(player_export_string(fx.player, -5), "ONE");
    // A failed run empties the list and sets -1.
    fx.play_source("EXIT 1 / 0;\n");
    EXPECT_EQ(fx.player.last_exit_code, -1);
    EXPECT_TRUE(fx.player.exports.empty());
    // An error arrives as two warnings, a bare heading and then the full line; all_warnings puts a
    // bar behind each.
    EXPECT_EQ(fx.all_warnings(), "!!Error on line|!!Error on line 1: divide by zero.|");
}

}  // namespace
}  // namespace ksx
