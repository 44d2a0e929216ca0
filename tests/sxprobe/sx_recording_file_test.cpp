// Recording files of the SX analyser: the layout SAVE writes, the reader
// (plain and packed, both magics, damaged files), 2x/4x samples of a file
// record, and the VHDL test bench of EXPORT.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/bytes.h"
#include "cli/interp.h"
#include "codec/lzw.h"
#include "core/message.h"
#include "debug/debug_fixture.h"
#include "hostcmd/os_device.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/views/sx_recording_file.h"
#include "sxprobe/sx_test_setup.h"

namespace ksx::test {
namespace {

// A file of `count` records: record i has time 1000 * i, channel byte 0 = i.
std::vector<uint8_t> make_file(uint32_t count, int32_t last, const char* magic = "kestrel sornix data", uint8_t x4 = 0) {
    // Builds a file in memory for the reader: the fixed header and channel map fill the first
    // sx_file_records_at bytes, and the records follow. Bytes that are not set below stay zero.
    std::vector<uint8_t> d(sx_file_records_at, 0);
    // The blanks go in before the magic, so a magic shorter than 30 bytes ends in blanks and not
    // in zeros.
    std::memset(d.data(), ' ', 30);
    std::memcpy(d.data(), magic, std::strlen(magic));
    d[30] = 0x1A;
    d[58] = x4;
    put_u32le(d.data() + 64, 17);
    put_u32le(d.data() + 68, count);
    put_u32le(d.data() + 72, uint32_t(last));
    // Channels 0 to 63 map to themselves. The others hold 0xFFFF, which the reader must turn into
    // -1.
    for (int ch = 0; ch < 1056; ++ch) put_u16le(d.data() + 80 + 2 * ch, ch < 64 ? uint16_t(ch) : 0xFFFF);
    // With x4 set, count is in samples and four of them share one file record, rounded up: 8
    // samples need 2 records, 10 need 3.
    const uint32_t records = x4 ? (count + 3) / 4 : count;
    for (uint32_t i = 0; i < records; ++i) {
        uint8_t r[17] = {};
        put_u64le(r, 1000 * uint64_t(i));
        // The high digit tells the record and the low digit the byte, so byte 0 of record 2 is 32.
        // This is unique for up to 16 records.
        for (int b = 0; b < 8; ++b) r[8 + b] = uint8_t(i * 16 + b);
        r[16] = 2;
        d.insert(d.end(), r, r + 17);
    }
    return d;
}

TEST(sx_recording_file, ReaderTakesBothMagicsAndRefusesDamage) {
    sx_file_recording f;
    ASSERT_EQ(sx_recording_parse(make_file(10, 4), true, f), nullptr);
    // first follows from the header's last record and count: 4 - 10 + 1 = -5.
    EXPECT_EQ(f.first, -5);
    EXPECT_EQ(f.last, 4);
    EXPECT_EQ(f.format, 134);
    EXPECT_EQ(f.map[3], sx_map_entry(1 << 3, 0, 3));
    EXPECT_EQ(f.map[64], -1);
    sx_record r;
    // Record -3 is the third in the file, as -3 - (-5) = 2, hence time 2000 and byte 0 of 2 * 16 =
    // 32.
    ASSERT_TRUE(sx_file_read_record(f, -3, r));
    EXPECT_EQ(r.time(), 2000);
    EXPECT_EQ(r.bytes[0], 32);
    EXPECT_EQ(r.kind(), 1);
    EXPECT_FALSE(sx_file_read_record(f, 5, r));
    EXPECT_EQ(sx_recording_parse(make_file(3, 2, "kestrel port analyzer2 data"), false, f), nullptr);
    EXPECT_EQ(f.format, 6);
    // Damage.
    std::vector<uint8_t> bad = make_file(10, 4);
    bad[5] = 'X';
    EXPECT_STREQ(sx_recording_parse(bad, false, f), "#ana_invmagic");
    bad = make_file(10, 4);
    // One byte less cuts the last record, so the file no longer holds the 10 records its header
    // states.
    bad.resize(bad.size() - 1);
    EXPECT_STREQ(sx_recording_parse(bad, false, f), "#ana_invformat");
    bad = make_file(10, 4);
    // A count far beyond the file's size must be refused from the header, before any record is
    // read.
    put_u32le(bad.data() + 68, 0xFFFFFFFF);
    EXPECT_STREQ(sx_recording_parse(bad, false, f), "#ana_invformat");
    bad = make_file(10, 4);
    // The field at 64 is the length of a record, 17 bytes: 8 of time, 8 of channels and 1 more.
    put_u32le(bad.data() + 64, 3);
    EXPECT_STREQ(sx_recording_parse(bad, false, f), "#ana_invformat");
    // Packed: the same contents behind the packed header; a cut stream fails.
    const std::vector<uint8_t> plain = make_file(10, 4);
    std::vector<uint8_t> packed(packed_header_size);
    packed_header_write(packed.data(), uint32_t(plain.size()));
    lzw_encoder e;
    // The encoder takes the first byte at its start, so the encode call below begins at the second
    // byte and gets one byte less.
    ASSERT_TRUE(lzw_encode_init(e, plain[0]));
    std::vector<uint8_t> buf(lzw_encode_bound(plain.size()) + 8);
    size_t k = lzw_encode(e, plain.data() + 1, buf.data(), plain.size() - 1);
    // The finish call writes what the encoder still holds. Its bytes go behind the first k and
    // must be counted, or the stream would lack its end.
    k += lzw_encode_finish(e, buf.data() + k);
    packed.insert(packed.end(), buf.begin(), buf.begin() + long(k));
    ASSERT_EQ(sx_recording_parse(packed, false, f), nullptr);
    EXPECT_EQ(f.bytes, plain);
    // The header still states the full size but the stream ends early. This has to be reported as
    // an unpack error, not as a bad format.
    packed.resize(packed.size() / 2);
    EXPECT_STREQ(sx_recording_parse(packed, false, f), "#com_unpackf");
}

TEST(sx_recording_file, FourTimesRecordsGiveTheirSamples) {
    sx_file_recording f;
    // Eight samples ending at record 7 give first = 0, stored in two file records.
    ASSERT_EQ(sx_recording_parse(make_file(8, 7, "kestrel sornix data", 1), false, f), nullptr);
    // Record n is sample 3 - ((n - first) & 3) of file record (n - first) >> 2.
    sx_record r;
    ASSERT_TRUE(sx_file_read_record(f, 3, r));  // file record 0, sample 0
    EXPECT_EQ(r.bytes[0], 0x00);
    EXPECT_EQ(r.time(), 0);
    ASSERT_TRUE(sx_file_read_record(f, 0, r));  // file record 0, sample 3
    // Each sample takes two of the eight channel bytes, so sample 3 starts at byte 6. It lies 3 *
    // 32 = 96 ticks before the time of its file record.
    EXPECT_EQ(r.bytes[0], 0x06);
    EXPECT_EQ(r.bytes[1], 0x07);
    EXPECT_EQ(r.time(), -96);
    ASSERT_TRUE(sx_file_read_record(f, 5, r));  // file record 1, sample 2
    // n = 5 gives file record 5 >> 2 = 1 and sample 3 - (5 & 3) = 2, so the data starts at byte 4:
    // 16 + 4 = 0x14.
    EXPECT_EQ(r.bytes[0], 0x14);
    EXPECT_EQ(r.time(), 1000 - 64);
}

struct sx_file_commands_test : debug_test {
    void SetUp() override {
        debug_test::SetUp();
        sx_device_test_setup();
        sx_module_reset(0);
        dir = ::testing::TempDir();
    }
    void TearDown() override {
        sx_recording_files_reset();
        sx_device_reset();
        debug_test::TearDown();
    }
    bool run(const std::string& line) {
        // The result is read from the last message key, so a key left by an earlier command must
        // go first. Any message the command leaves counts as failure.
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key.empty();
    }
    void record() {
        sx_copy& c = sx_device_copy();
        sx_device_sim().trigger_after = 100;
        sx_device_sim().records_per_poll = 30;
        c.set.trigger_delay_mode = sx_delay_time;
        c.set.trigger_delay_time = 10 * 128 * 40;
        sx_analyzer_apply(c);
        sx_analyzer_arm(c);
        // The limit of 10 polls makes an analyser that never stops fail the check below and not
        // hang the test.
        for (int i = 0; i < 10 && (c.set.state == sxs_armed || c.set.state == sxs_triggered); ++i) sx_idle(c);
        ASSERT_EQ(c.set.state, sxs_break);
    }
    static std::string read_text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
};

TEST_F(sx_file_commands_test, SaveWritesTheLayoutAndExportTheTestBench) {
    const std::string vhd = dir + "sx_tb.vhd", ad = dir + "sx_rec.ad";
    EXPECT_FALSE(run("ANALYZER.SAVE " + ad));  // nothing recorded: disabled
    EXPECT_EQ(msg_state().last_key, "#ana_isarmed");
    record();
    ASSERT_TRUE(run("ANALYZER.SAVE " + ad + " 0.--9.")) << msg_state().last_key;
    const std::string bytes = read_text(ad);
    // The length is checked first because substr throws when its start lies beyond the end of the
    // string.
    ASSERT_GT(bytes.size(), 80u + 2112u + 170u);
    EXPECT_EQ(bytes.substr(80 + 2112 + 170, 4), "((((");
    EXPECT_EQ(bytes.substr(0, 19), "kestrel sornix data");
    ASSERT_TRUE(run("ANALYZER.EXPORT " + vhd + " X.0 X.1 0.--2.")) << msg_state().last_key;
    const std::string tb = read_text(vhd);
    const std::string head =
        "library ieee, std;\nuse std.textio.all;\nuse ieee.std_logic_1164.all;\n\nentity testbench is\n\tport(\n"
        "\tX_0 : out std_logic;\n\tX_1 : out std_logic\n\t    );\nend testbench;\n\narchitecture test of testbench "
        "is\nbegin\n\n\tprocess\n\tbegin\n";
    // With the head matched, the rest can be compared from a known offset. A step writes only the
    // signals that changed: from 101 to 102 both bits change, from 100 to 101 only bit 0 does, so
    // X_1 is left out there. The last step has no wait.
    ASSERT_EQ(tb.substr(0, head.size()), head);
    // Record 0 holds 100 (x.0 and x.1 low), 1 holds 101, 2 holds 102; 10 ns apart.
    EXPECT_EQ(tb.substr(head.size()),
              "\t\tX_0 <= '0';\n\t\tX_1 <= '0';\n\t\twait for 10 ns;\n\n\t\tX_0 <= '1';\n\t\twait for 10 ns;\n\n"
              "\t\tX_0 <= '0';\n\t\tX_1 <= '1';\n\tend process;\n\nend test;\n");
}

}  // namespace
}  // namespace ksx::test
