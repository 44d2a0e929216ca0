// The Sornix probe: its file readers, start-up and self test, the analyser's
// settings, setup image, state changes and the upload of a recording, over
// the simulated probe.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/deflate.h"
#include "sxprobe/sx_analyzer.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_files.h"
#include "sxprobe/sx_sim.h"

namespace ksx::test {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The stream comes out in two parts, what gzip_write hands back and what gzip_end adds, and both
// are joined here. An empty result means gzip_begin failed.
std::vector<uint8_t> gzip_mem(const uint8_t* data, size_t n) {
    gzip_writer z;
    std::vector<uint8_t> out;
    if (!gzip_begin(z, 6)) return out;
    codec_bytes b = gzip_write(z, data, n);
    out.insert(out.end(), b.data, b.data + b.size);
    b = gzip_end(z);
    out.insert(out.end(), b.data, b.data + b.size);
    return out;
}

// --- programming hex files ----------------------------------------------------------

struct hex_case {
    const char* name;
    std::string text;
    sx_hex_status status;
    // Compared only as the start of the image that was read, which is as long as half the file and
    // so usually longer.
    std::vector<uint8_t> image;
    int checksum_errors;
};

TEST(sx_hex, RecordsLandInTheImageOrFailWithTheRightMessage) {
    // 36 characters of file: room for an image of 18 bytes.
    const std::string pad(6, '\n');
    // The first row's bytes add up to 03 + 01 + 02 + 03 = 09, so its checksum is F7; F6 in the
    // second row is counted as an error, yet the data stays. The failing rows separate the two
    // statuses: a bad digit or the file's end among the data bytes is sx_hex_illegal, the same in
    // the address or the checksum is sx_hex_illegal_field. The mark 0x1A ends the text, so the
    // JUNK after it is not taken for stray characters.
    const std::vector<hex_case> cases = {
        {"data", ":03000000010203F7\n" + pad, sx_hex_ok, {1, 2, 3}, 0},
        {"wrong checksum still used", ":03000000010203F6\n" + pad, sx_hex_ok, {1, 2, 3}, 1},
        {"lower-case data digit", ":030000000a0203F0\n" + pad, sx_hex_illegal, {}, 0},
        {"lower-case address digit", ":03000a00010203F0\n" + pad, sx_hex_illegal_field, {}, 0},
        {"end inside the checksum", ":0100000001F", sx_hex_illegal_field, {}, 0},
        {"end among the data", ":02000000AB", sx_hex_illegal, {}, 0},
        {"stray character", "X:0100000001FE\n", sx_hex_illegal, {}, 0},
        {"comment lines and end mark", " note\n$skip\n:0100000007F8\n\x1AJUNK", sx_hex_ok, {7}, 0},
        {"other types ignored", ":0100000107F7\n:0100000007F8\n", sx_hex_ok, {7}, 0},
    };
    for (const hex_case& c : cases) {
        const auto b = bytes_of(c.text);
        const sx_hex_result r = sx_read_hex(b.data(), b.size());
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.checksum_errors, c.checksum_errors) << c.name;
        if (c.status == sx_hex_ok) {
            // This has to stop the test for a short image, because the next line builds a range of
            // c.image.size() bytes from it.
            ASSERT_GE(r.image.size(), c.image.size()) << c.name;
            EXPECT_EQ(std::vector<uint8_t>(r.image.begin(), r.image.begin() + long(c.image.size())), c.image) << c.name;
        }
    }
    EXPECT_STREQ(sx_hex_message(sx_hex_illegal), "!!illegal file");
    EXPECT_STREQ(sx_hex_message(sx_hex_illegal_field), "illegal file");
}

TEST(sx_hex, TheImageEndsAtHalfTheFileSize) {
    // 13 bytes of record plus 11 line ends: 24 bytes, room for 12.
    std::string ok = ":01000B0001F3" + std::string(11, '\n');
    // The record puts one byte at address 0x0B = 11, the last place in an image of 12 bytes. The
    // second file is equally long but aims at 0x0C = 12, one past the end, and fails.
    auto b = bytes_of(ok);
    sx_hex_result r = sx_read_hex(b.data(), b.size());
    ASSERT_EQ(r.status, sx_hex_ok);
    EXPECT_EQ(r.image.size(), 12u);
    std::string over = ":01000C0001F2" + std::string(11, '\n');
    b = bytes_of(over);
    EXPECT_EQ(sx_read_hex(b.data(), b.size()).status, sx_hex_illegal);
    // The extended linear address moves the base by 64 K.
    std::string ext = ":020000040001F9\n:0100000055AA\n";
    // The type 04 record holds 0001, so the byte after it goes to 0x10000, while this file of 30
    // characters has room for 15 bytes.
    b = bytes_of(ext);
    EXPECT_EQ(sx_read_hex(b.data(), b.size()).status, sx_hex_illegal);
}

// --- firmware file --------------------------------------------------------------------

TEST(sx_firmware, EntriesAndImagesAreReadFromTheHeader) {
    // 256 bytes is the shortest header accepted: the same call with 255 fails below, although the
    // entry it asks for lies well inside. The entries are pairs of little-endian words, so 00 01
    // at 128 reads as offset 256 and the length follows four bytes later.
    std::vector<uint8_t> header(256, 0);
    std::memcpy(header.data() + 64, "SET-2006-04-15  ", 16);
    header[128] = 0x00, header[129] = 0x01;  // entry 1: offset 256
    header[132] = 20;                        // length 20
    sx_firmware_entry e;
    ASSERT_TRUE(sx_firmware_entry_at(header.data(), header.size(), sx_entry_pattern, &e));
    EXPECT_EQ(e.offset, 256u);
    EXPECT_EQ(e.length, 20u);
    // An entry of zeros is still read successfully; the caller has to look at the offset and
    // length to see that it is empty.
    ASSERT_TRUE(sx_firmware_entry_at(header.data(), header.size(), sx_entry_plain, &e));
    EXPECT_EQ(e.offset, 0u);
    EXPECT_FALSE(sx_firmware_entry_at(header.data(), 255, 0, &e));
    // The version is the 16 bytes at offset 64 as they stand, with the trailing spaces kept.
    EXPECT_EQ(sx_firmware_version(header.data(), header.size()), "SET-2006-04-15  ");

    const std::vector<uint8_t> logic(5000, 0x3C);
    const std::vector<uint8_t> gz = gzip_mem(logic.data(), logic.size());
    std::vector<uint8_t> out;
    ASSERT_TRUE(sx_firmware_inflate(gz.data(), gz.size(), out));
    EXPECT_EQ(out, logic);
    std::vector<uint8_t> bad = gz;
    // Flipping a byte in the middle damages the compressed data, which then either no longer
    // decodes or no longer agrees with the check values at the end of a gzip stream.
    bad[bad.size() / 2] ^= 0xFF;
    EXPECT_FALSE(sx_firmware_inflate(bad.data(), bad.size(), out));
    // An image above 1 MB is refused.
    const std::vector<uint8_t> big(sx_firmware_image_max + 1, 0);
    // Zeros compress to far less than the limit, so it is the inflated size, one byte too many,
    // that causes the refusal.
    const std::vector<uint8_t> gbig = gzip_mem(big.data(), big.size());
    EXPECT_FALSE(sx_firmware_inflate(gbig.data(), gbig.size(), out));
}

// --- run-length decoding ----------------------------------------------------------------

TEST(sx_rle, ControlBytesRepeatAndCopyColumnByColumn) {
    // Column 0: literal 5, repeat once (0x80), 0xC4: literal 9 and two repeats.
    const uint8_t in[] = {0x00, 5, 0x80, 0xC4, 9};
    uint8_t out[5] = {};
    ASSERT_TRUE(sx_rle_decode(in, sizeof in, out, 5, 1));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{5, 5, 9, 9, 9}));
    // A repeat at the very start repeats 0; a column start repeats the
    // previous column's last byte.
    const uint8_t in2[] = {0x81, 0x00, 7, 0x82};
    uint8_t out2[6] = {};
    ASSERT_TRUE(sx_rle_decode(in2, sizeof in2, out2, 3, 2));
    // Decoding fills column by column but stores row by row. 0x81 gives 0, 0 and the literal 7
    // completes column 0 as 0, 0, 7; 0x82 then repeats that 7 three times for column 1. Read by
    // rows this is 0 7, 0 7, 7 7.
    EXPECT_EQ(std::vector<uint8_t>(out2, out2 + 6), (std::vector<uint8_t>{0, 7, 0, 7, 7, 7}));
    // Short input fails.
    EXPECT_FALSE(sx_rle_decode(in, 3, out, 5, 1));
}

TEST(sx_rle, TheProbesEncodingDecodesBack) {
    std::mt19937 gen(7);
    for (size_t width : {4u, 5u, 12u}) {
        std::vector<uint8_t> data(1024 * width);
        // About a quarter of the bytes are random and break the runs; the others change value only
        // every 300 bytes, which gives long runs. The encoder thus has to use both literals and
        // repeats. The fixed seed makes a failure repeatable.
        for (size_t i = 0; i < data.size(); ++i) data[i] = (gen() % 4 == 0) ? uint8_t(gen()) : uint8_t(i / 300);
        const auto enc = sx_rle_encode(data.data(), 1024, width);
        std::vector<uint8_t> back(data.size());
        ASSERT_TRUE(sx_rle_decode(enc.data(), enc.size(), back.data(), 1024, width)) << width;
        EXPECT_EQ(back, data) << width;
    }
}

// --- the probe and the analyser -----------------------------------------------------------

struct probe_fixture : ::testing::Test {
    sx_sim_probe sim;
    sx_copy c;
    void SetUp() override { attach(); }
    // Gives the test a new copy on the same simulated probe, so what a test has set in sim stays.
    // It also undoes changes a test made to c.bus, such as a slot mask.
    void attach() {
        c = sx_copy{};
        c.bus = sx_sim_bus(sim);
        c.id.load_image_at_start = false;
    }
    void reset(int mode = 0) { sx_init_defaults(c, mode); }
    // Arms and polls until the analyser leaves the armed and triggered states. The limit of ten
    // polls keeps a recording that does not end from hanging the test; nothing is checked here, so
    // the caller has to notice it from the state or the source.
    void record_to_end() {
        sx_analyzer_arm(c);
        for (int i = 0; i < 10 && (c.set.state == sxs_armed || c.set.state == sxs_triggered); ++i) sx_idle(c);
    }
};

TEST_F(probe_fixture, StartUpFindsTheProbeAndItsDepth) {
    sim.slot = 1;
    sim.depth_code = 2;
    reset();
    EXPECT_EQ(c.id.module_address, 0xBFFF);
    EXPECT_EQ(c.id.trace_depth, 131072u);
    EXPECT_TRUE(c.id.program_logic_present);
    EXPECT_FALSE(c.id.multiplexer_present);
    EXPECT_EQ(c.set.state, sxs_disabled);
    // The size setting starts at the depth less one: 131072 - 1.
    EXPECT_EQ(c.set.size, 131071);
    // A slot mask without the probe's position finds nothing.
    c.bus.slot_word_a = 1;
    // 0xFFFD has every bit set but bit 1, the position of the simulated probe in slot 1.
    c.bus.slot_word_b = 0xFFFD;
    reset();
    EXPECT_EQ(c.id.module_address, -1);
    EXPECT_EQ(c.set.state, sxs_no_probe);
    sim.present = false;
    // The new copy brings back the untouched slot words, so that NO PROBE now comes from the
    // missing probe and not from the mask above.
    attach();
    reset();
    EXPECT_EQ(c.set.state, sxs_no_probe);
}

TEST_F(probe_fixture, TheMultiplexerCountsOnlyWithTheLogicAndADeepMemory) {
    sim.multiplexer = true;
    sim.depth_code = 4;
    reset();
    EXPECT_TRUE(c.id.multiplexer_present);
    EXPECT_EQ(c.d.channel_count, 32);
    // The multiplexer stays fitted and only the depth changes, so the return from 32 to 64
    // channels is due to the depth alone.
    sim.depth_code = 2;
    reset();
    EXPECT_FALSE(c.id.multiplexer_present);
    EXPECT_EQ(c.d.channel_count, 64);
}

TEST_F(probe_fixture, LogicImagesGoInPiecesOf4096) {
    reset();
    // Sub code 1 goes with the first piece, 2 with a middle one and 4 with the last, but an image
    // that fits in one piece is sent with 1 only. 8193 bytes are 4096 + 4096 + 1 and give 1, 2, 4.
    // An empty image sends nothing and still counts as loaded.
    const std::vector<std::pair<size_t, std::vector<uint8_t>>> cases = {
        {0, {}}, {4096, {1}}, {4097, {1, 4}}, {8193, {1, 2, 4}}};
    for (const auto& [length, subs] : cases) {
        // The simulated probe adds each sub code to this list, so the codes of the case before
        // have to go first.
        sim.sub_codes.clear();
        std::vector<uint8_t> image(length);
        for (size_t i = 0; i < length; ++i) image[i] = uint8_t(i * 7);
        EXPECT_EQ(probe_load_image(c, image.data(), image.size()), 1);
        EXPECT_EQ(sim.sub_codes, subs) << length;
        if (length) EXPECT_EQ(sim.logic, image) << length;
    }
}

TEST_F(probe_fixture, SelfTestPassesAndFindsAStuckBit) {
    reset();
    // The simulated probe's request counts keep growing, so the test compares against the count
    // before the call.
    const uint32_t writes = sim.requests[sxr_trace_write];
    EXPECT_EQ(probe_ram_test(c, false), 1);
    // Short test: one block, then the address pass at 0, 256, 512 ... below the depth.
    EXPECT_EQ(sim.requests[sxr_trace_write] - writes, 1u + 1u + 9u);
    EXPECT_FALSE(c.id.selftest_mode);
    sim.stuck_bits = 0x10;
    EXPECT_EQ(probe_ram_test(c, false), 0);
}

TEST_F(probe_fixture, WithTheMultiplexerTheShortTestWaitsForTheFirstArm) {
    sim.multiplexer = true;
    sim.depth_code = 4;
    // Taken before the reset, so that a write during the start-up itself would be noticed too.
    const uint32_t before = sim.requests[sxr_trace_write];
    reset(1);
    EXPECT_EQ(sim.requests[sxr_trace_write], before);
    EXPECT_TRUE(c.id.selftest_deferred);
    sx_analyzer_arm(c);
    EXPECT_FALSE(c.id.selftest_deferred);
    const uint32_t after_first = sim.requests[sxr_trace_write];
    EXPECT_GT(after_first, before);
    // The deferred test runs once: a second arm adds no trace writes.
    sx_analyzer_arm(c);
    EXPECT_EQ(sim.requests[sxr_trace_write], after_first);
}

TEST_F(probe_fixture, ApplyDerivesClockAndSizeRules) {
    reset();
    c.set.rate_mode = sx_rate_fix;
    c.set.sample_rate = 10'000'000;
    // A fixed rate does not go with the 4x clock, so apply changes the setting itself back to 100
    // and leaves one sample per record, shift 0.
    c.set.clock_mode = sx_clock_400;
    sx_analyzer_apply(c);
    EXPECT_EQ(c.set.clock_mode, sx_clock_100);
    EXPECT_EQ(c.d.shift, 0);
    c.set.rate_mode = sx_rate_transient;
    c.set.clock_mode = sx_clock_200;
    sx_analyzer_apply(c);
    // The shift is the power of two of samples per record, so shift 1 doubles the number of
    // records the same memory can hold.
    EXPECT_EQ(c.d.shift, 1);
    EXPECT_EQ(sx_size_limit(c), int64_t(131071) * 2);
    // Only the first 32 direct channels are recorded at 2x without the multiplexer.
    EXPECT_NE(c.live_map[31], -1);
    EXPECT_EQ(c.live_map[32], -1);
    c.set.clock_mode = sx_clock_50;
    sx_analyzer_apply(c);
    EXPECT_EQ(c.d.base_period, 256);
}

TEST_F(probe_fixture, TheSetupImageCarriesDelaysOutputsAndTheClockDivider) {
    reset();
    c.set.rate_mode = sx_rate_fix;
    c.set.sample_rate = 30'000'000;
    c.set.tout[1] = 2;
    c.set.tout[4] = 2;
    // Applied in thousandths of the size here: 131071 * 200 / 1000 = 26214 in the word at 64. The
    // delay is left at its default, a twentieth of the size, 6553 in the word at 68.
    c.set.trigger_predelay_mode = 200;
    sx_analyzer_apply(c);
    const std::vector<uint8_t>& im = sim.image;
    ASSERT_EQ(im.size(), 262u);
    EXPECT_EQ(im[0], 3);
    EXPECT_EQ(im[10], 0x02 | 0x80);
    EXPECT_EQ(im[31], 0x10);
    // 100 MHz / 30 MHz - 1 = 2: the rate becomes 33,333,333 Hz.
    EXPECT_EQ(im[59], 2);
    // Apply writes the rate really reached back into the setting, so a reader of sample_rate sees
    // what the divider allows and not what was asked for.
    EXPECT_EQ(c.set.sample_rate, 33'333'333);
    const auto word = [&](size_t at) { return uint32_t(im[at]) | uint32_t(im[at + 1]) << 8 | uint32_t(im[at + 2]) << 16 | uint32_t(im[at + 3]) << 24; };
    EXPECT_EQ(word(64), uint32_t(131071 * 200 / 1000));
    EXPECT_EQ(word(68), uint32_t(131071 / 20));
    EXPECT_EQ(im[57] & 0x0C, 0x08);
}

TEST_F(probe_fixture, AsyncTimeCodes) {
    reset();
    // Short times use code 3 and halve 0x7FFF once for each 72 above 89, so 89 + 72 * 3 = 305
    // gives 0x0FFF. Longer ones count down from 0xFFFF in units of 128, here 100 of them with code
    // 0. 70000 such units would not fit in 16 bits, so code 4 takes units of 1280: 7000 of them
    // give 0xFFFF - 7000 = 58535.
    const struct {
        int64_t time;
        uint32_t value;
        uint8_t code;
    } cases[] = {{0, 0x7FFF, 3}, {89 + 72 * 3, 0x7FFF >> 3, 3}, {128 * 100, 0xFFFF - 100, 0}, {int64_t(128) * 70000, uint32_t(0xFFFF - int64_t(128) * 70000 / 1280), 4}};
    for (const auto& k : cases) {
        c.set.async_time = k.time;
        uint32_t v = 0;
        uint8_t code = 0;
        sx_async_time_code(c, &v, &code);
        EXPECT_EQ(v, k.value) << k.time;
        EXPECT_EQ(code, k.code) << k.time;
    }
}

TEST_F(probe_fixture, ARecordingIsFollowedReadAndNumberedAroundTheTrigger) {
    reset();
    sim.trigger_after = 100;
    // Fewer records per poll than the 40 of the delay, so that some poll finds the analyser
    // triggered before it reaches BREAK. The roughly 140 records need about five polls, within the
    // limit of ten.
    sim.records_per_poll = 30;
    c.set.trigger_delay_mode = sx_delay_time;
    // The delay is given in a unit ten times finer than the record times, which lie 128 apart;
    // hence 10 * 128 for each record.
    c.set.trigger_delay_time = 10 * 128 * 40;  // 40 records
    sx_analyzer_apply(c);
    sx_analyzer_arm(c);
    EXPECT_EQ(c.set.state, sxs_armed);
    // The source answers -1 while it cannot be read, 1 when a new recording was uploaded and 0
    // when nothing has changed since.
    EXPECT_EQ(sx_live_source_state(c, false, nullptr), -1);
    std::vector<int> states;
    for (int i = 0; i < 10 && (c.set.state == sxs_armed || c.set.state == sxs_triggered); ++i) {
        sx_idle(c);
        states.push_back(c.set.state);
    }
    ASSERT_EQ(c.set.state, sxs_break);
    EXPECT_NE(std::find(states.begin(), states.end(), int(sxs_triggered)), states.end());
    ASSERT_EQ(sx_live_source_state(c, false, nullptr), 1);
    const uint32_t total = uint32_t(sim.written);
    EXPECT_EQ(c.rec.record_count, total);
    // The trigger record is record 0: the records after it are the delay.
    EXPECT_EQ(c.rec.last, int32_t(total - 1 - 100));
    // With 141 records in all, for example, last is 141 - 1 - 100 = 40 and first is 40 - 141 + 1 =
    // -100, so the numbers run without a gap through the trigger at 0.
    EXPECT_EQ(c.rec.first, c.rec.last - int32_t(total) + 1);
    sx_record r0, r1;
    ASSERT_TRUE(sx_live_read_record(c, 0, r0));
    ASSERT_TRUE(sx_live_read_record(c, 1, r1));
    // The simulated probe puts the running number of a record in its first channel byte, so 100
    // here shows that record 0 really is the one of the trigger.
    EXPECT_EQ(r0.bytes[0], uint8_t(100));
    EXPECT_EQ(r1.bytes[0], uint8_t(101));
    EXPECT_EQ(r0.flags() & 0x80, 0);
    EXPECT_EQ(r1.time() - r0.time(), 128);
    EXPECT_EQ(r0.format(), 6);
    sx_record before;
    ASSERT_TRUE(sx_live_read_record(c, -1, before));
    // Flag 0x80 marks the records before the trigger; the trigger record itself does not have it.
    EXPECT_EQ(before.flags() & 0x80, 0x80);
    EXPECT_FALSE(sx_live_read_record(c, c.rec.last + 1, before));
    // A second read does not upload again.
    EXPECT_EQ(sx_live_source_state(c, false, nullptr), 0);
}

TEST_F(probe_fixture, CompressedTransfersGiveTheSameRecords) {
    reset();
    sim.trigger_after = 500;
    record_to_end();
    ASSERT_EQ(sx_live_source_state(c, false, nullptr), 1);
    std::vector<sx_record> plain;
    // Every 97th record is enough, and an odd step keeps the samples from falling on the same
    // place in each block of a power of two.
    for (int32_t n = c.rec.first; n <= c.rec.last; n += 97) {
        sx_record r;
        ASSERT_TRUE(sx_live_read_record(c, n, r));
        plain.push_back(r);
    }
    const uint32_t reads = sim.requests[sxr_trace_read];
    c.bus.compressed = true;
    // Without this the source would report no change and the old uncompressed records would be
    // compared with themselves. The read count below confirms that the transfer took place.
    c.rec.upload_needed = true;
    ASSERT_EQ(sx_live_source_state(c, false, nullptr), 1);
    EXPECT_GT(sim.requests[sxr_trace_read], reads);
    size_t k = 0;
    for (int32_t n = c.rec.first; n <= c.rec.last; n += 97, ++k) {
        sx_record r;
        ASSERT_TRUE(sx_live_read_record(c, n, r));
        EXPECT_EQ(r.bytes, plain[k].bytes) << n;
    }
}

TEST_F(probe_fixture, UnchangedChannelBytesAreNotTransferred) {
    reset();
    record_to_end();
    // Both places where a change could be noted are cleared, the copy's mask and the simulated
    // probe's report; a change left in either could have the byte transferred after all.
    c.rec.seen_mask.fill(0);
    c.rec.upload_needed = true;
    sim.changed.fill(0);
    // The status poll of the upload reports no change either.
    sx_live_source_state(c, false, nullptr);
    // 0xFF says that channel byte 0 is not among the transferred ones; the records then take its
    // value from constant_bytes.
    EXPECT_EQ(c.rec.byte_selection[0], 0xFF);
    EXPECT_EQ(c.rec.byte_selection[1], 4);
    sx_record r;
    ASSERT_TRUE(sx_live_read_record(c, c.rec.first, r));
    // The channel bytes are the current sample's.
    EXPECT_EQ(r.bytes[0], c.rec.constant_bytes[0]);
}

TEST_F(probe_fixture, In4xModeTheSamplesOfOneRecordAre32UnitsApart) {
    reset();
    c.set.clock_mode = sx_clock_400;
    sx_analyzer_apply(c);
    // Confirms that apply kept the 4x clock. Shift 2 means four samples per record, so the usual
    // 128 units between records become 128 / 4 = 32.
    ASSERT_EQ(c.d.shift, 2);
    record_to_end();
    ASSERT_EQ(sx_live_source_state(c, false, nullptr), 1);
    // Record numbers n and n-1 .. n-3 inside one cache record.
    int32_t n = c.rec.last;
    while (((int64_t(c.rec.last) - n) & 3) != 0) --n;
    sx_record a, b;
    ASSERT_TRUE(sx_live_read_record(c, n, a));
    for (int k = 1; k < 4; ++k) {
        ASSERT_TRUE(sx_live_read_record(c, n - k, b));
        EXPECT_EQ(a.time() - b.time(), 32 * k) << k;
    }
}

TEST_F(probe_fixture, StackModeStopCount) {
    sim.multiplexer = true;
    sim.depth_code = 4;
    reset();
    c.set.memory_mode = sx_memory_stack;
    c.set.size = 1000;
    // The stop count follows from depth and size when the recording is reset, no arm is needed:
    // 261120 - 1000 = 260120.
    sx_recording_reset(c);
    EXPECT_EQ(c.rec.stop_count, 261120u - 1000u);
}

TEST_F(probe_fixture, NoProbeSendsNothing) {
    sim.present = false;
    attach();
    reset();
    // Counted after the reset, so only requests from arm, off and init would show. Each of them
    // has to leave the state at NO PROBE.
    const uint32_t states = sim.requests[sxr_state];
    sx_analyzer_arm(c);
    sx_analyzer_off(c);
    sx_analyzer_init(c);
    EXPECT_EQ(sim.requests[sxr_state], states);
    EXPECT_EQ(c.set.state, sxs_no_probe);
    EXPECT_EQ(sx_live_source_state(c, false, nullptr), -1);
}

TEST_F(probe_fixture, AutoArmAroundTargetRuns) {
    reset();
    c.set.auto_arm = 1;
    // A reset leaves the analyser disabled, so OFF is set directly to give the Go hook something
    // to arm.
    c.set.state = sxs_off;
    sx_go_hook(c);
    EXPECT_EQ(c.set.state, sxs_armed);
    sx_break_hook(c);
    EXPECT_EQ(c.set.state, sxs_off);
    // A triggered analyser keeps recording after Break.
    sx_go_hook(c);
    c.set.state = sxs_triggered;
    sx_break_hook(c);
    EXPECT_EQ(c.set.state, sxs_triggered);
}

TEST_F(probe_fixture, AutoTestRearmsAndPausesForAView) {
    reset();
    c.set.auto_test = 1;
    c.set.state = sxs_off;
    sx_step(c);
    EXPECT_EQ(c.set.state, sxs_armed);
    sx_pause_auto_test(c);
    EXPECT_EQ(c.set.state, sxs_off);
    // The value 2 stands for a paused auto test: it is still remembered as selected, but the next
    // step does not arm again.
    EXPECT_EQ(c.set.auto_test, 2);
    sx_step(c);
    EXPECT_EQ(c.set.state, sxs_off);
}

TEST_F(probe_fixture, HitRowOfTsyncStaysBlankWithoutATsyncChannel) {
    reset();
    c.hit_flags = 0x03;
    sx_update_hits(c, true);
    EXPECT_EQ(c.hits[0][9], ' ');
    EXPECT_EQ(c.hits[1][9], char(5));
    c.set.tsync_channel[0] = 3;
    c.hit_flags = 0x01;
    sx_update_hits(c, true);
    EXPECT_EQ(c.hits[0][9], char(5));
    // The rows scroll to the left with each update. The newest result stands in column 9, and the
    // hit of the second row from the first update has moved on to column 8.
    EXPECT_EQ(c.hits[1][8], char(5));
}

TEST_F(probe_fixture, TheTwoCopiesHandTheProbeOver) {
    sx_copy other;
    other.bus = sx_sim_bus(sim);
    other.id.load_image_at_start = false;
    other.device_copy = false;
    // Static so that the lambda below can write to it without a capture. It is set to -1
    // separately, a value the callback is not given here, so each check sees a real call.
    static int locked;
    locked = -1;
    other.release = [](sx_copy&, int on) { locked = on; };
    // The copies have to know each other both ways: arming c calls the release function of the
    // other copy with 1, and giving the probe back calls it with 0.
    c.other = &other;
    other.other = &c;
    reset();
    sx_init_defaults(other, 0);
    EXPECT_EQ(locked, 0);
    sx_analyzer_arm(c);
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(c.use_slot, sx_slot_in_use);
    // The other copy's reset does nothing else while this one uses the probe.
    other.set.size = 5;
    sx_init_defaults(other, 0);
    EXPECT_EQ(other.set.size, 5);
    // Sending the disabled state is what frees the probe for the other copy.
    c.set.state = sxs_disabled;
    sx_analyzer_send_state(c, 0);
    EXPECT_EQ(locked, 0);
}

TEST_F(probe_fixture, StoreLinesFollowTheSettings) {
    reset();
    auto lines = sx_store_lines(c);
    // Holds lines by reference, so after the second sx_store_lines it searches the new list.
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("A.TPREDELAY DEFAULT"));
    EXPECT_TRUE(has("A.TDELAY DEFAULT"));
    EXPECT_TRUE(has("A.AUTOARM OFF"));
    c.set.trigger_predelay_mode = 20;
    c.set.clock_mode = sx_clock_200;
    sx_analyzer_apply(c);
    // Set after apply and counted in stored records; at the 2x clock each holds two samples, so
    // the line shows 2000.
    c.set.size = 1000;
    lines = sx_store_lines(c);
    EXPECT_TRUE(has("A.TPREDELAY 20%"));
    EXPECT_TRUE(has("A.SIZE 2000."));
    sx_copy trace;
    trace.device_copy = false;
    sx_settings_defaults(trace);
    // The copy that is not the device's starts with auto arm on, whereas the device copy above
    // stores OFF.
    EXPECT_EQ(trace.set.auto_arm, 1);
}

// --- the device ------------------------------------------------------------------------------

struct sx_device_fixture : ::testing::Test {
    // The device, its copy and its simulated probe are shared by the whole program, so they are
    // reset on both sides of each test.
    void SetUp() override { sx_device_reset(); }
    void TearDown() override { sx_device_reset(); }
};

TEST_F(sx_device_fixture, VersionLineNamesDepthLogicAndMultiplexer) {
    sx_sim_probe& sim = sx_device_sim();
    sim.multiplexer = true;
    sim.depth_code = 4;
    sx_module_reset(0);
    EXPECT_EQ(sx_version_line(), "Sornix 256K LARGE SOC");
    // Changes to the simulated probe reach the version line only through a module reset. Without
    // the logic the multiplexer does not count either, so both words disappear although it is
    // still fitted.
    sim.program_logic = false;
    sx_module_reset(0);
    EXPECT_EQ(sx_version_line(), "Sornix 256K");
    sim.present = false;
    sx_module_reset(0);
    EXPECT_EQ(sx_version_line(), "");
    EXPECT_STREQ(sx_device()->title, "");
}

TEST_F(sx_device_fixture, ARefusedModuleReadShowsDE) {
    sx_module_reset(0);
    uint8_t buf[8] = {};
    const uint8_t data[4] = {1, 2, 3, 4};
    sx_module_write(0x10, data, 4);
    sx_module_read(0x10, buf, 4);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(data, data + 4));
    sx_device_sim().refuse_module_read = true;
    // The buffer still holds 1, 2, 3, 4 from the read before, so the check shows that a refused
    // read overwrites all the bytes asked for.
    EXPECT_EQ(sx_module_read(0x10, buf, 8), 0xDEDEDEDEu);
    for (uint8_t b : buf) EXPECT_EQ(b, 0xDE);
}

TEST_F(sx_device_fixture, TheCounterSelectionTakesTheCounterModule) {
    sx_module_reset(0);
    sx_copy& c = sx_device_copy();
    c.set.cselect_channel = 5;
    sx_analyzer_apply(c);
    EXPECT_STREQ(devreg().bus_label, "x.5");
    EXPECT_EQ(devreg().bus_value, 1);
    // Bit 7 says that something is selected and the lower bits say what; with no selection the
    // whole byte is 0.
    EXPECT_EQ(c.last_image[29], 0x80 | 5);
    // The counter's gate comes back.
    module_bus_owner_notify(2);
    EXPECT_EQ(c.set.counter_gate, 10);
    EXPECT_EQ(c.last_image[8], 1);
    EXPECT_EQ(devreg().bus_value, 10);
    // CLOCK counts with the value 20.
    c.set.cselect_channel = sx_special_clock;
    sx_analyzer_apply(c);
    EXPECT_EQ(devreg().bus_value, 20);
    EXPECT_EQ(c.last_image[29], 0x80 | 67);
    // Another user takes the counter: nothing is selected any more.
    module_bus_take([](int) -> void* { return nullptr; }, 0, "other");
    EXPECT_EQ(c.set.cselect_channel, -1);
    EXPECT_EQ(c.set.cselect_text, " ");
    EXPECT_EQ(c.last_image[29], 0);
    // The other user has to let go of the counter module first, so that the next selection can
    // take it again.
    module_bus_release();
    // Counting nothing again gives the module back with its own prescaler,
    // after a frequency gate had set ten.
    c.set.cselect_channel = 5;
    sx_analyzer_apply(c);
    module_bus_owner_notify(2);
    // Makes sure that the value really is ten beforehand; otherwise the 1 at the end would prove
    // nothing.
    ASSERT_EQ(devreg().bus_value, 10);
    c.set.cselect_channel = -1;
    sx_analyzer_apply(c);
    EXPECT_EQ(devreg().bus_owner, nullptr);
    EXPECT_EQ(devreg().bus_value, 1);
}

TEST_F(sx_device_fixture, StateLineFollowsTheAnalyser) {
    sx_module_reset(0);
    sx_copy& c = sx_device_copy();
    int attribute = -1;
    const struct {
        int8_t state;
        const char* text;
        int attribute;
    } cases[] = {{sxs_off, "OFF       ", 0}, {sxs_armed, "ARM       ", 2}, {sxs_break, "BREAK     ", 0},
                 {sxs_triggered, "TRIGGER   ", 1}, {sxs_disabled, "          ", 0}};
    for (const auto& k : cases) {
        c.set.state = k.state;
        // The texts are padded to ten characters, so a shorter one covers a longer one in the same
        // place.
        EXPECT_EQ(sx_state_text(&attribute), k.text);
        EXPECT_EQ(attribute, k.attribute);
    }
    c.set.state = sxs_off;
    // An upload in progress takes precedence over the state: OFF alone would show attribute 0.
    c.rec.upload_in_progress = true;
    EXPECT_EQ(sx_state_text(&attribute), "processing");
    EXPECT_EQ(attribute, 1);
}

}  // namespace
}  // namespace ksx::test
