// The analyser's second-channel messages against the simulated probe: the
// word code of table downloads, the byte-plane code of record uploads, the
// set-up body, the buffer capacity, the record count and counters, and the
// alternative sources that read the uploaded raw records.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "debug/emu_errors.h"
#include "core/core_fixture.h"
#include "hostcmd/diag_commands.h"
#include "trace/analyzer/anahw.h"
#include "trace/analyzer/anahw_messages.h"
#include "trace/analyzer/anahw_sim.h"

namespace ksx::test {
namespace {

uint32_t header(uint32_t w) {
    uint8_t b[4];
    std::memcpy(b, &w, 4);
    return get_u32be(b);
}

TEST(AnahwWordCode, RunsOfThreeRepeatAndShorterRunsStayLiteral) {
    const uint32_t in[] = {5, 5, 7, 9, 9, 9, 1};
    uint32_t out[16] = {};
    const size_t n = anahw_encode_words(in, 7, out);
    // [3][5 5 7] [0x8003][9] [1][1]
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(header(out[0]), 3u);
    EXPECT_EQ(out[1], 5u);
    EXPECT_EQ(out[2], 5u);
    EXPECT_EQ(out[3], 7u);
    EXPECT_EQ(header(out[4]), 0x8003u);
    EXPECT_EQ(out[5], 9u);
    EXPECT_EQ(header(out[6]), 1u);
    EXPECT_EQ(out[7], 1u);

    // A run first: the header slot becomes the repeat block; a new slot
    // opened after it stays 0 when nothing follows.
    const uint32_t run[] = {4, 4, 4};
    const size_t m = anahw_encode_words(run, 3, out);
    ASSERT_EQ(m, 3u);
    EXPECT_EQ(header(out[0]), 0x8003u);
    EXPECT_EQ(out[1], 4u);
    EXPECT_EQ(out[2], 0u);
}

TEST(AnahwWordCode, RoundTripsThroughTheProbeDecoder) {
    std::mt19937 g(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<uint32_t> in(size_t(g() % 3000) + 1);
        for (auto& w : in) w = (g() % 4 == 0) ? uint32_t(g()) : uint32_t(g() % 3);
        std::vector<uint32_t> coded(in.size() + in.size() / 0x7FFF + 2), back;
        coded.resize(anahw_encode_words(in.data(), in.size(), coded.data()));
        ASSERT_TRUE(anahw_decode_words(coded.data(), coded.size(), back, in.size()));
        EXPECT_EQ(back, in);
        // One word more than allowed is refused.
        std::vector<uint32_t> short_of_room;
        EXPECT_FALSE(anahw_decode_words(coded.data(), coded.size(), short_of_room, in.size() - 1));
    }
    const uint32_t bad[] = {0x05000000u};  // five literals announced, none there
    std::vector<uint32_t> out;
    EXPECT_FALSE(anahw_decode_words(bad, 1, out, 100));
    const uint32_t repeat[] = {0x03800000u};  // a repeat block without its word
    EXPECT_FALSE(anahw_decode_words(repeat, 1, out, 100));
}

TEST(AnahwBytePlane, ControlsAndBounds) {
    // Two columns of four records. Column 0: literals 1 2, then repeat the
    // 2 twice. Column 1 starts with a repeat: the value left from column 0.
    const uint8_t code[] = {0x01, 1, 2, 0x81, 0x83};
    uint8_t out[8] = {};
    ASSERT_TRUE(anahw_unpack_columns(code, sizeof code, 2, 4, out));
    const uint8_t want[8] = {1, 2, 2, 2, 2, 2, 2, 2};
    EXPECT_EQ(std::memcmp(out, want, 8), 0);

    // 0xC0 form: (c & 3) + 1 literals, then the last repeated ((c >> 2) & 15) + 1 times.
    const uint8_t c0[] = {0xC5, 7, 8, 0x80};
    uint8_t one[5] = {};
    ASSERT_TRUE(anahw_unpack_columns(c0, sizeof c0, 1, 5, one));
    const uint8_t want_c0[5] = {7, 8, 8, 8, 8};
    EXPECT_EQ(std::memcmp(one, want_c0, 5), 0);

    // A run longer than its column goes no further than the column.
    uint8_t guarded[4 + 16] = {};
    std::memset(guarded + 4, 0xEE, 16);
    const uint8_t longrun[] = {0x00, 3, 0xBF};
    ASSERT_TRUE(anahw_unpack_columns(longrun, sizeof longrun, 1, 4, guarded));
    EXPECT_EQ(guarded[3], 3);
    for (int i = 4; i < 20; ++i) EXPECT_EQ(guarded[i], 0xEE) << i;

    // Input that ends before the columns are full.
    EXPECT_FALSE(anahw_unpack_columns(code, 3, 2, 4, out));
}

TEST(AnahwBytePlane, PackedRecordsUnpackAgain) {
    std::mt19937 g(11);
    std::vector<uint8_t> recs(128 * 32);
    for (size_t i = 0; i < recs.size(); ++i) recs[i] = (i % 32 < 8) ? uint8_t(g()) : uint8_t(i % 32 == 21 ? g() % 2 : 0);
    const std::vector<uint8_t> code = anahw_pack_columns(recs.data(), 32, 128);
    std::vector<uint8_t> back(recs.size());
    ASSERT_TRUE(anahw_unpack_columns(code.data(), code.size(), 32, 128, back.data()));
    EXPECT_EQ(back, recs);
    EXPECT_LT(code.size(), recs.size());  // the constant columns shrink
}

TEST(AnahwMessages, ModeFlags) {
    anahw_message_options o;
    EXPECT_EQ(anahw_compute_mode_flags(o), 0u);
    o.port_kind = 1;
    o.port_width = 3;
    EXPECT_EQ(anahw_compute_mode_flags(o), 0x1020u);
    o.port_extended = true;
    o.port_width = 4;
    EXPECT_EQ(anahw_compute_mode_flags(o), 0x3060u);
    o.port_kind = 2;
    o.port_width = 2;
    o.port_option[0] = o.port_option[2] = true;
    EXPECT_EQ(anahw_compute_mode_flags(o), 0x800u | 0x40u | 0x100u | 0x400u);
}

struct messages_test : core_test {
    anahw_state a;
    anahw_sim_probe p;
    anahw_upload u;

    void SetUp() override {
        core_test::SetUp();
        diag_hooks_reset();
        anahw_init_state(a);
        p.aux = true;
        p.aux_capacity = 2048;
        a.probe = anahw_sim_interface(p);
        anahw_upload_init(u, a);
    }
    void TearDown() override {
        diag_hooks_reset();
        core_test::TearDown();
    }
    void cycles(int n) {
        for (int i = 0; i < n; ++i)
            anahw_sim_capture(p, 0x2000 + 4 * uint32_t(i), 0x11223300u + uint32_t(i), i % 3 == 0 ? asc_fetch : i % 3 == 1 ? asc_read : asc_write,
                              uint64_t(i) * 10'000);
    }
};

// The second channel's recorder keeps to the mode and SIZE of the set-up
// body: FIFO records on, STACK stops at SIZE, LEASH stops and asks the
// target's break; its state (the status poll's trace byte) stays BREAK
// when the host then stops it, till a reset or a new start.
TEST_F(messages_test, StackAndLeashRecordingsStopAtSize) {
    a.settings.size = 40;
    for (uint8_t mode : {anm_fifo, anm_stack, anm_leash}) {
        SCOPED_TRACE(int(mode));
        a.settings.mode = mode;
        a.state = ans_off;
        anahw_send_statistic_setup(a, u, 1);
        EXPECT_EQ(p.aux_written, 0u);
        a.state = ans_arm;
        anahw_send_statistic_setup(a, u, 0);
        EXPECT_EQ(p.aux_state, ans_arm);
        p.break_requested = false;
        cycles(100);
        EXPECT_EQ(p.aux_written, mode == anm_fifo ? 100u : 40u);
        EXPECT_EQ(p.aux_running, mode == anm_fifo);
        EXPECT_EQ(p.break_requested, mode == anm_leash);
        EXPECT_EQ(p.aux_state, mode == anm_fifo ? ans_arm : ans_break);
        a.state = ans_off;
        anahw_send_statistic_setup(a, u, 0);
        EXPECT_EQ(p.aux_state, mode == anm_fifo ? ans_off : ans_break);
        anahw_send_statistic_setup(a, u, 1);
        EXPECT_EQ(p.aux_state, ans_off);
    }
}

// A beat is one transfer: a LEASH recording that reaches SIZE on a beat's
// first word keeps its second word and stops after it; one that has room
// for a single record when a beat starts stops before the beat.
TEST_F(messages_test, LeashRecordingKeepsABeatWhole) {
    a.settings.mode = anm_leash;
    struct beat_case {
        uint32_t size, capacity;
        uint64_t written;
    };
    // Three single fetches, then a beat at 0x100C: SIZE 4 is met on the
    // beat's first word; a memory of 4 records has no room for the beat.
    for (const beat_case c : {beat_case{4, 2048, 5}, beat_case{6, 2048, 5}, beat_case{8, 4, 3}}) {
        SCOPED_TRACE(c.size);
        a.settings.size = c.size;
        p.aux_capacity = c.capacity;
        a.state = ans_off;
        anahw_send_statistic_setup(a, u, 1);
        a.state = ans_arm;
        anahw_send_statistic_setup(a, u, 0);
        p.break_requested = false;
        for (uint32_t i = 0; i < 3; ++i) anahw_sim_capture(p, 0x1000 + 4 * i, 0x60000000, asc_fetch, i * 10'000);
        anahw_sim_capture(p, 0x1010, 0x60000000, asc_fetch, 40'000, 4 | anahw_width_beat_continues);
        anahw_sim_capture(p, 0x1010, 0x60000000, asc_fetch, 40'000, 4 | anahw_width_second_word);
        EXPECT_EQ(p.aux_written, c.written);
        EXPECT_EQ(p.aux_running, c.size == 6);
        EXPECT_EQ(p.break_requested, c.size != 6);
    }
}

// The set-up body carries the HT mode to the second channel's recorder,
// which keeps its HT recording while it records (the newest 4,096 cycles
// in TRACE, nothing when OFF); the host uploads it in pieces of 128, the
// oldest first. A new start begins the HT recording anew.
TEST_F(messages_test, SecondChannelKeepsAndUploadsTheHtRecording) {
    a.settings.mode = anm_fifo;
    for (uint8_t mode : {ahm_off, ahm_trace}) {
        SCOPED_TRACE(int(mode));
        u.options.ht_mode = mode;
        a.state = ans_off;
        anahw_send_statistic_setup(a, u, 1);
        a.state = ans_arm;
        anahw_send_statistic_setup(a, u, 0);
        EXPECT_EQ(p.aux_ht_mode, mode);
        cycles(5000);
        a.state = ans_off;
        anahw_send_statistic_setup(a, u, 0);
        std::vector<std::array<uint8_t, 32>> got;
        ASSERT_TRUE(anahw_upload_ht(a, got));
        if (mode == ahm_off) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), size_t(anahw_ht_depth));
        const auto cycle = [](uint32_t i) {
            return anahw_sim_raw32(0x2000 + 4 * i, 0x11223300u + i,
                                   i % 3 == 0 ? asc_fetch : i % 3 == 1 ? asc_read : asc_write, uint64_t(i) * 10'000);
        };
        EXPECT_EQ(got.front(), cycle(5000 - anahw_ht_depth));
        EXPECT_EQ(got[200], cycle(5000 - anahw_ht_depth + 200));
        EXPECT_EQ(got.back(), cycle(4999));
        // Started again: the HT recording holds the new cycles only.
        a.state = ans_arm;
        anahw_send_statistic_setup(a, u, 0);
        cycles(3);
        a.state = ans_off;
        anahw_send_statistic_setup(a, u, 0);
        ASSERT_TRUE(anahw_upload_ht(a, got));
        EXPECT_EQ(got.size(), 3u);
    }
}

// PRESTORE keeps the sampled cycles and the one before each (unless it was
// kept already); SELECTIVE the sampled ones only.
TEST(AnahwHtRecorder, PrestoreAndSelectiveKeepBySelection) {
    const bool selected[] = {false, false, true, true, false, true};
    for (uint8_t mode : {ahm_selective, ahm_prestore}) {
        anahw_ht_recorder h;
        for (uint8_t i = 0; i < 6; ++i) {
            std::array<uint8_t, 32> rec{};
            rec[0] = i;
            anahw_ht_cycle(h, mode, rec, selected[i]);
        }
        std::vector<int> kept;
        for (uint32_t i = 0; i < anahw_ht_stored(h); ++i) kept.push_back(anahw_ht_record(h, i)[0]);
        EXPECT_EQ(kept, mode == ahm_selective ? std::vector<int>({2, 3, 5}) : std::vector<int>({1, 2, 3, 4, 5}));
    }
}

TEST_F(messages_test, SetupBodyCarriesTheSettingsAndClampsTheDelay) {
    a.settings.size = 1000;
    a.settings.tdelay = 5000;  // beyond SIZE
    a.settings.mode = anm_stack;
    a.settings.trace_kind = ank_flowtrace;
    u.options.record_divider = 4;
    u.options.auto_arm = true;
    u.options.options_36[2] = 0x5A;
    a.state = ans_arm;
    uint8_t body[24];
    ASSERT_EQ(anahw_setup_body(a, u, 7, body), 24u);
    EXPECT_EQ(body[0], 7);
    EXPECT_EQ(body[1], 1);
    EXPECT_EQ(body[2], anm_stack);
    EXPECT_EQ(body[5], 1);
    EXPECT_EQ(body[8], 1);
    EXPECT_EQ(body[10], 1);
    EXPECT_EQ(get_u32le(body + 12), 250u);
    EXPECT_EQ(get_u32le(body + 16), 249u);  // SIZE / d - 1
    EXPECT_EQ(u.delay_count, 249u);
    EXPECT_EQ(body[22], 0x5A);
    a.settings.tdelay = 403;  // rounded down to a multiple of d first
    anahw_setup_body(a, u, 0, body);
    EXPECT_EQ(get_u32le(body + 16), 100u);
    a.state = ans_disable;
    a.env.hw_flags = amf_short_setup;
    EXPECT_EQ(anahw_setup_body(a, u, 0, body), 16u);
    EXPECT_EQ(body[8], 0);
    EXPECT_EQ(body[10], 0);
}

TEST_F(messages_test, RecordsUploadThroughTheAlternativeSource) {
    anahw_request_buffer_info(a, u);
    EXPECT_TRUE(u.buffer_known);
    EXPECT_EQ(u.capacity, 2048u);
    a.state = ans_arm;
    anahw_send_statistic_setup(a, u, 0);
    EXPECT_TRUE(p.aux_running);
    EXPECT_EQ(p.setup_body.size(), 24u);
    cycles(300);
    trace_source& s = u.sources[0];
    // While recording the source is not readable and ends at -1.
    EXPECT_EQ(trace_source_state(s), tss_not_readable);
    EXPECT_EQ(a.first_record, -300);
    EXPECT_EQ(a.last_record, -1);
    a.state = ans_break;
    anahw_send_statistic_setup(a, u, 0);
    EXPECT_FALSE(p.aux_running);
    EXPECT_EQ(trace_source_state(s), tss_renumbered);
    EXPECT_EQ(trace_source_state(s), tss_unchanged);
    for (int i : {0, 1, 2, 127, 128, 299}) {
        trace_record r;
        trace_source_read(s, -300 + i, r, trf_all);
        EXPECT_EQ(r.address_word, 0x2000u + 4 * uint32_t(i)) << i;
        EXPECT_EQ(trace_record_data_word(r, 0), 0x11223300u + uint32_t(i)) << i;
        EXPECT_EQ(r.time, int64_t(uint64_t(i) * 10'000 * 128 / 10000)) << i;
        // A read's class byte loses bit 0x4 (cycle flag 0x2), which adds 4 to its kind.
        const uint32_t want = i % 3 == 0 ? tcy_fetch : i % 3 == 1 ? tcy_read + 4 : tcy_write;
        EXPECT_EQ(r.cycle, want) << i;
        EXPECT_EQ(r.access.access_class, i % 3 == 0 ? trace_class_program : trace_class_data) << i;
    }
    // 1,024 records are loaded together: eight messages 80, one group.
    EXPECT_EQ(u.upload_requests, 8u);
    // The stubs read nothing.
    trace_record untouched;
    untouched.address_word = 0x77;
    trace_source_read(u.sources[3], -1, untouched, trf_all);
    EXPECT_EQ(untouched.address_word, 0x77u);
    // The new-data flag is the hardware's: taken by the first source.
    EXPECT_EQ(trace_source_state(u.sources[3]), tss_unchanged);
}

TEST_F(messages_test, CompletionTranslatesAndFoldsBreakpointMarksWhenAsked) {
    anahw_request_buffer_info(a, u);
    p.aux_running = true;
    cycles(3);  // a fetch at 0x2000, a read at 0x2004, a write at 0x2008
    a.state = ans_break;
    // The MMU maps 0x2000.. to 0x8000..; Alpha covers physical 0x8004, Beta 0x8008.
    u.target.translate = [](void*, uint32_t address, uint32_t, uint32_t* physical) {
        *physical = address - 0x2000 + 0x8000;
        return true;
    };
    u.target.bp_types = [](void*, uint32_t address, uint32_t size) -> uint32_t {
        uint32_t t = 0;
        if (0x8004 >= address && 0x8004 < address + size) t |= 0x20;
        if (0x8008 >= address && 0x8008 < address + size) t |= 0x40;
        return t;
    };
    trace_source& s = u.sources[0];
    ASSERT_EQ(trace_source_state(s), tss_renumbered);
    struct {
        uint32_t flags;
        int32_t n;
        uint32_t physical;
        uint8_t marks;
    } const cases[] = {
        {trf_all, -3, 0x8000, 0x00},
        {trf_all, -2, 0x8004, 0x10},
        {trf_all, -1, 0x8008, 0x20},
        {trf_time_only, -2, 0x2004, 0x00},  // without bit 0: neither
    };
    for (const auto& c : cases) {
        trace_record r;
        trace_source_read(s, c.n, r, c.flags);
        EXPECT_EQ(r.physical.offset, c.physical) << c.n;
        EXPECT_EQ(r.status & 0x70, c.marks) << c.n;
        EXPECT_EQ(r.access.offset, 0x2000u + 4 * uint32_t(c.n + 3)) << c.n;
    }
}

TEST_F(messages_test, CountAndCounters) {
    u.capacity = 2048;
    p.aux_running = true;
    cycles(2100);  // wrapped: the count is the capacity
    uint32_t count = 0;
    anahw_query_count(a, u, &count);
    EXPECT_EQ(count, 2048u);
    uint32_t extra = 0;
    ASSERT_EQ(anahw_read_statistic_counters(a, u, &extra), link_result_done);
    EXPECT_EQ(u.counters.counter[0], 2100u);
    EXPECT_EQ(u.counters.counter[1], 700u);
    EXPECT_EQ(u.counters.counter[2], 700u);
    EXPECT_EQ(u.counters.counter[3], 700u);
    EXPECT_EQ(u.counters.status_a, 1);
    EXPECT_EQ(extra, 2100u);
}

TEST_F(messages_test, TablesDownloadInCodedPiecesOrAsOneBlock) {
    std::vector<uint32_t> table(5000);
    for (size_t i = 0; i < table.size(); ++i) table[i] = i < 3000 ? 0 : uint32_t(i * 2654435761u);
    const uint32_t bytes = uint32_t(table.size() * 4);
    EXPECT_EQ(anahw_download_table(a, u, true, reinterpret_cast<const uint8_t*>(table.data()), bytes), int(bytes));
    EXPECT_EQ(p.bad_pieces, 0u);
    EXPECT_EQ(p.table_words, table);
    uint8_t block[56];
    for (int i = 0; i < 56; ++i) block[i] = uint8_t(i * 3);
    EXPECT_EQ(anahw_download_table(a, u, false, block, 56), link_result_done);
    ASSERT_EQ(p.params56.size(), 56u);
    EXPECT_EQ(std::memcmp(p.params56.data(), block, 56), 0);
    EXPECT_EQ(anahw_download_table(a, u, false, block, 40), 40);  // nothing sent
}

// A bus analyzer program of one level: data cycles are sampled (reads
// also trigger when `trigger_on_read`), fetches are not; hit line 0 watches
// 0x2000-0x2003.
anahw_sim_trigger_unit data_cycles_program(bool trigger_on_read) {
    anahw_sim_trigger_unit t;
    t.kind = atk_bus;
    t.ram.assign(16384, 0x00F00100u);
    // Status line 0: a data cycle; 1: a read. The multiplexer outputs
    // (the trigger line among them) make no difference.
    for (uint32_t i = 0; i < t.ram.size(); ++i) {
        if (i & 1) t.ram[i] |= 1;
        if ((i & 3) == 3 && trigger_on_read) t.ram[i] |= 2;
    }
    t.comparators[0].push_back({0x2000, 0x2003, 7});
    t.setup[20] = 0x5A;
    return t;
}

// The trigger program goes to the second channel's recorder as two tables
// of messages 83 and the block of message 84; the recorder there decides
// with it what the host's simulated analyser decides with the same program.
TEST_F(messages_test, TriggerProgramReachesTheSecondChannelsRecorder) {
    const anahw_sim_trigger_unit t = data_cycles_program(false);
    ASSERT_TRUE(anahw_send_trigger_program(a, u, t));
    EXPECT_EQ(p.programs_taken, 1u);
    EXPECT_EQ(p.bad_pieces, 0u);
    ASSERT_TRUE(p.program_downloaded);
    EXPECT_EQ(p.trigger.kind, atk_bus);
    EXPECT_EQ(p.trigger.ram, t.ram);
    EXPECT_EQ(p.trigger.setup, t.setup);
    ASSERT_EQ(p.trigger.comparators[0].size(), 1u);
    EXPECT_EQ(p.trigger.comparators[0][0].end, 0x2003u);

    a.settings.mode = anm_fifo;
    a.settings.size = 1000;
    anahw_send_statistic_setup(a, u, 1);
    a.state = ans_arm;
    anahw_send_statistic_setup(a, u, 0);
    cycles(30);
    anahw_sim_trigger_unit host = t;
    anahw_sim_trigger_restart(host);
    uint64_t sampled = 0;
    for (uint32_t i = 0; i < 30; ++i)
        sampled += anahw_sim_trigger_cycle(host, 0x2000 + 4 * i, 0x11223300u + i, int(i % 3), 4, uint64_t(i) * 10'000)
                       .sample;
    EXPECT_EQ(sampled, 20u);  // the reads and writes
    EXPECT_EQ(p.aux_written, sampled);

    // No program: the recorder lets the images go and samples every cycle.
    ASSERT_TRUE(anahw_send_trigger_program(a, u, anahw_sim_trigger_unit{}));
    EXPECT_EQ(p.trigger.kind, atk_none);
    EXPECT_TRUE(p.table_words.empty());
}

// The program's trigger ends the second channel's recording TDELAY records
// later, and the status poll then reports the recorder stopped.
TEST_F(messages_test, TriggerOnTheSecondChannelStopsAfterTheDelay) {
    ASSERT_TRUE(anahw_send_trigger_program(a, u, data_cycles_program(true)));
    for (uint32_t delay : {0u, 2u}) {
        SCOPED_TRACE(delay);
        a.settings.mode = anm_fifo;
        a.settings.size = 1000;
        a.settings.tdelay = delay;
        a.state = ans_off;
        anahw_send_statistic_setup(a, u, 1);
        a.state = ans_arm;
        anahw_send_statistic_setup(a, u, 0);
        cycles(30);
        // Cycle 1 is the first read: the trigger record, then the write of
        // cycle 2 and the read of cycle 4.
        EXPECT_EQ(p.aux_written, 1u + delay);
        EXPECT_FALSE(p.aux_running);
        EXPECT_EQ(p.aux_state, ans_break);
    }
}

// What the probe refuses gets the decoding error, and the host says so:
// a piece cut short, one beyond its table's room, an unknown table, a
// header whose hit lines run past its end. A user break ends a download.
TEST_F(messages_test, MalformedTriggerDownloadsAreRefused) {
    std::vector<std::string> said;
    a.host.context = &said;
    a.host.message = [](void* c, int, const char* text) { static_cast<std::vector<std::string>*>(c)->push_back(text); };
    ASSERT_TRUE(anahw_send_trigger_program(a, u, data_cycles_program(false)));
    const auto piece = [&](uint32_t offset, uint32_t table, uint32_t bytes, std::vector<uint32_t> code) {
        link_request& r = *a.request;
        std::memset(r.bytes, 0, link_field::data);
        link_set_request_code(r, aam_table);
        link_set_param(r, 1, offset);
        link_set_param(r, 2, table);
        link_set_param(r, 3, bytes);
        std::memcpy(link_data(r), code.data(), code.size() * 4);
        a.probe.send(a.probe.context, r, request_length(uint32_t(link_field::data + 4 * code.size()), 28), anc_aux);
        return link_result(r);
    };
    const uint32_t four = 0x04000000u;  // literal header 4, big-endian
    EXPECT_EQ(piece(0, apt_images, 16, {four, 1, 2}), emu_err_decompress);            // cut short
    EXPECT_EQ(piece(0, apt_images, 32, {four, 1, 2, 3, 4}), emu_err_decompress);      // not the length named
    EXPECT_EQ(piece(0x7FFFFFF0u, apt_images, 16, {four, 1, 2, 3, 4}), emu_err_decompress);  // beyond the room
    EXPECT_EQ(piece(0, 5, 16, {four, 1, 2, 3, 4}), emu_err_decompress);               // no such table
    EXPECT_EQ(p.bad_pieces, 4u);
    EXPECT_EQ(p.trigger.ram.size(), 16384u);  // the program taken before stays

    std::vector<uint32_t> header = anahw_trigger_header_table(data_cycles_program(false));
    header.resize(13);  // line 0 announces one range, none follows
    EXPECT_EQ(anahw_download_table(a, u, true, reinterpret_cast<const uint8_t*>(header.data()), 13 * 4, apt_header),
              13 * 4);
    const uint8_t block[56] = {};
    EXPECT_EQ(anahw_download_table(a, u, false, block, 56), emu_err_decompress);
    EXPECT_EQ(p.programs_refused, 1u);
    EXPECT_EQ(p.programs_taken, 1u);
    EXPECT_EQ(p.trigger.kind, atk_bus);  // the program taken before
    EXPECT_EQ(p.trigger.setup[20], 0x5A);

    const uint32_t words[4] = {1, 2, 3, 4};
    said.clear();
    EXPECT_EQ(anahw_download_table(a, u, true, reinterpret_cast<const uint8_t*>(words), 16, 9), -1);
    EXPECT_EQ(said, std::vector<std::string>({"#ana_tablefail"}));
    a.host.user_break = [](void*) { return true; };
    said.clear();
    const uint32_t refused = p.bad_pieces;
    EXPECT_EQ(anahw_download_table(a, u, true, reinterpret_cast<const uint8_t*>(words), 16), -1);
    EXPECT_EQ(said, std::vector<std::string>({"#ana_tablebreak"}));
    EXPECT_EQ(p.bad_pieces, refused);
    EXPECT_EQ(p.table_words.size(), 16384u);  // nothing sent
}

}  // namespace
}  // namespace ksx::test
