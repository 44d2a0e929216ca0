// The trace analyser back-end against the simulated probe: detection and
// configuration, the recorder's states and record numbering, upload and
// decompression, time stamps, diagnostics, decoding, saved layouts,
// thresholds, setup programming, counters and PLOAD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/inflate.h"
#include "core/core_fixture.h"
#include "core/message.h"
#include "core/recovery.h"
#include "debug/emu_errors.h"
#include "hostcmd/diag_commands.h"
#include "trace/analyzer/anahw.h"
#include "trace/analyzer/anahw_sim.h"

namespace ksx::test {
namespace {

// Stands in for the host that the analyser calls back. The callbacks get it through
// `a.host.context`, record what was asked for and do nothing more, so no test really waits and the
// order of messages and waits can be checked afterwards.
struct ana_host {
    // A clock set by hand. It stands still unless a test moves it, as with `h.now += 250`, so
    // times derived from it are exact.
    uint32_t now = 5000;
    // Requested delays in milliseconds, in call order. The threshold tests tell a long settling
    // time from a short one by the last entry.
    std::vector<uint32_t> waits;
    std::vector<std::pair<int, std::string>> messages;
    std::vector<int> emulator_errors;  // the results the second channel's wrappers failed with
};

// Joins the three parties of a test: the analyser state `a`, the simulated probe `p` and the host
// `h`. The probe interface works on `p` itself, so a test can change `p` after `start()` (stuck
// bits, dropped packets, an unplugged channel) and the next request sees it. GoogleTest builds a
// new fixture for each test, so nothing carries over except global state such as the diagnostic
// hooks.
struct anahw_test : core_test {
    anahw_state a;
    anahw_sim_probe p;
    ana_host h;

    void SetUp() override {
        core_test::SetUp();
        diag_hooks_reset();  // no hook of an earlier test's state stays
        anahw_init_state(a);
        // The callbacks are lambdas without captures, because the host holds plain function
        // pointers. The context is therefore their one way to `h` and has to be set before
        // anything is called on `a`. `emulator_error` is not set here; the test that needs it
        // installs its own.
        a.host.context = &h;
        a.host.ticks_ms = [](void* c) { return static_cast<ana_host*>(c)->now; };
        a.host.wait_ms = [](void* c, uint32_t ms) { static_cast<ana_host*>(c)->waits.push_back(ms); };
        a.host.message = [](void* c, int level, const char* text) {
            static_cast<ana_host*>(c)->messages.emplace_back(level, text);
        };
    }

    // A hook reaches the state `a` of this fixture, so the hooks are dropped while `a` still
    // exists. Otherwise a later DIAG would run on a destroyed object.
    void TearDown() override {
        diag_hooks_reset();
        core_test::TearDown();
    }

    // Detects and initialises hardware with these module codes.
    void start(std::vector<uint8_t> slots, int adapter = 33) {
        // Slots and adapter are put into the probe before detection asks for them. `a` itself is
        // not initialised again, so settings and environment made before the call, or before a
        // second `start()`, stay in force.
        p.slots = std::move(slots);
        p.adapter_code = adapter;
        a.probe = anahw_sim_interface(p);
        // Detection fills `a.hw` from the module codes, and initialisation then configures and
        // tests the hardware recorded there. The order cannot be swapped.
        trace_hw_detect(a);
        trace_analyzer_init(a);
    }
    // Gives a probe with no modules and a second channel that holds `capacity` records. Both sides
    // must agree: `p.aux` makes the probe offer the channel and the hardware flag tells the
    // analyser about it, so both are set before `start()`.
    void start_aux(uint32_t capacity = 4096) {
        p.aux = true;
        p.aux_capacity = capacity;
        a.env.hw_flags = ahf_aux_probe;
        start({});
    }
    // Records `n` word fetches at rising addresses, so that the address names the fetch: number i
    // lies at `from + 4 * i`. They are 40 ns apart. In the analyser's time units that is 40'000 *
    // 128 / 10000 = 512, or 1.6 ticks of a 320-unit module clock.
    void fetches(int n, uint32_t from = 0x1000, uint64_t t0 = 1'000'000) {
        for (int i = 0; i < n; ++i) anahw_sim_capture(p, from + 4 * uint32_t(i), 0, asc_fetch, t0 + uint64_t(i) * 40'000);
    }
    // For records that must be readable. A failure is reported with the record number but does not
    // end the test, since a function returning a value cannot use ASSERT. Tests that expect a
    // refusal call `trace_read_record` themselves.
    trace_record read(int32_t n) {
        trace_record r;
        EXPECT_EQ(trace_read_record(a, n, r, trf_all), trr_ok) << n;
        return r;
    }
    // Compares the whole text and ignores the level. The list is not emptied during a test, so a
    // negative check covers everything said since SetUp.
    bool said(const std::string& text) const {
        for (auto& m : h.messages)
            if (m.second == text) return true;
        return false;
    }
    // Runs `f` and turns a command abort into the key of its message, "(abort)" if there was none,
    // and an empty string if `f` returned normally. The last key is cleared first, or an abort
    // without a message would be credited with an older one.
    std::string raised(const std::function<void()>& f) {
        msg_state().last_key.clear();
        try {
            f();
        } catch (const command_abort&) {
            return msg_state().last_key.empty() ? "(abort)" : msg_state().last_key;
        }
        return "";
    }
};

// --- detection and configuration -----------------------------------------------------------

TEST_F(anahw_test, DetectionReadsTheModuleCodes) {
    // Capacity counts records, depth counts entries. Code 18 shows the difference: its records
    // take four entries, so 65536 / 4 = 16384. A pair has entries of 32 bytes, 16 from each
    // module. The rows share one `a`, so the rows without hardware also check that detection
    // clears what the row before had found.
    struct row {
        std::vector<uint8_t> slots;
        int cores;
        bool present;
        int pair;
        uint32_t depth, entry, capacity;
        bool aux;
    } rows[] = {
        {{21}, 1, true, 0, 131072, 16, 131072, false},
        {{19, 21}, 1, true, 2, 131072, 32, 131072, false},  // a pair takes the last module's depth
        {{18}, 1, true, 0, 65536, 5, 16384, false},
        {{37}, 1, false, 0, 0, 0, 0, false},  // a second core's module needs two cores
        {{23}, 1, true, 0, 524288, 16, 524288, false},
        {{}, 1, false, 0, 0, 0, 0, false},
    };
    for (const row& r : rows) {
        // Assigning a fresh probe drops the slots and request counts of the previous row.
        p = anahw_sim_probe{};
        p.slots = r.slots;
        a.env.cores = r.cores;
        a.probe = anahw_sim_interface(p);
        trace_hw_detect(a);
        EXPECT_EQ(a.hw.present, r.present);
        EXPECT_EQ(a.hw.module_pair, r.pair);
        EXPECT_EQ(a.hw.depth, r.depth);
        EXPECT_EQ(a.hw.entry_size, r.entry);
        EXPECT_EQ(a.hw.capacity, r.capacity);
        EXPECT_EQ(a.hw.aux_probe, r.aux);
    }
    // No answer to the identification request: no hardware.
    p = anahw_sim_probe{};
    p.slots = {21};
    p.answers = false;
    trace_hw_detect(a);
    EXPECT_FALSE(a.hw.present);
}

TEST_F(anahw_test, InitialisationLoadsTheConfigurationAndTestsTheMemory) {
    start({21});
    EXPECT_TRUE(p.modules[0].config_ok);
    // Code 21 has 131,072 entries, which puts it on the coarser side of the limit. Later tests
    // build on this value: module times are multiples of 320.
    EXPECT_EQ(a.time_unit, 320u);  // more than 65,536 entries: 25 ns ticks
    EXPECT_EQ(a.resolution_text[1], "  <0.025us");
    EXPECT_EQ(a.state, ans_off);
    EXPECT_FALSE(said("#met_selffail"));
    EXPECT_EQ(a.hw.adapter_code, 33);
    EXPECT_EQ(a.hw.hw_kind_code, 4);
    // The same configuration twice is sent once.
    const uint32_t loads = p.modules[0].config_loads;
    // Initialisation leaves configuration 0 in the module, so asking for it again must not cost a
    // load, while asking for 1 must. The load counter of the simulated module shows the
    // difference, which the analyser state alone would not.
    trace_hw_reload_config(a, 0);
    EXPECT_EQ(p.modules[0].config_loads, loads);
    trace_hw_reload_config(a, 1);
    EXPECT_EQ(p.modules[0].config_loads, loads + 1);
}

TEST_F(anahw_test, ConfigurationImagesAreGzipStreams) {
    // gzip itself expands every image to what the module receives.
    if (std::system("gzip --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no gzip";
    // The external gzip serves as an independent decoder: `inflate_mem` must give the same bytes
    // and the same length for each of the five images.
    for (int n = 1; n <= 5; ++n) {
        const std::vector<uint8_t>& img = anahw_config_image(n);
        const std::string gz = testing::TempDir() + "ana_cfg" + std::to_string(n) + ".gz";
        std::ofstream(gz, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), long(img.size()));
        const std::string plain = gz + ".out";
        ASSERT_EQ(std::system(("gzip -dc '" + gz + "' > '" + plain + "'").c_str()), 0) << n;
        std::ifstream in(plain, std::ios::binary);
        // The extra parentheses round the first iterator keep this from being parsed as a function
        // declaration.
        const std::vector<uint8_t> by_gzip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The buffer is an upper bound for the expanded size. Cutting it to the returned length
        // makes the comparison below fail on a wrong length as well as on wrong bytes.
        std::vector<uint8_t> ours(262144);
        ours.resize(inflate_mem(img.data(), img.size(), ours.data(), ours.size()));
        EXPECT_EQ(ours, by_gzip) << n;
        EXPECT_EQ(std::string(by_gzip.begin(), by_gzip.begin() + 20), "KESTREL TRACE CONFIG");
    }
}

TEST_F(anahw_test, AFaultyModuleMemoryWarnsButStaysUsable) {
    // The fault has to be in place before `start()`, because the memory is tested during
    // initialisation. The failed test leads to a warning; it does not take the module out of use.
    p.modules[0].stuck_bits = 0x10;
    start({21});
    EXPECT_TRUE(said("#met_selffail"));
    EXPECT_TRUE(a.hw.present);
}

TEST_F(anahw_test, ClockCodesUseExclusiveThresholds) {
    start({21});
    // The limits belong to the lower range: 90,000,000 Hz still gives 0x48 and 0xBA, one hertz
    // more gives 0x50 and 0xB9. The first byte is the frequency in steps of 2.5 MHz, rounded down,
    // so both of these rows give 36, and 50 MHz gives 20.
    struct row {
        uint32_t f;
        uint8_t b16, b17, b18;
    } rows[] = {{90000000, 36, 0x48, 0xBA}, {90000001, 36, 0x50, 0xB9}, {60000000, 24, 0x44, 0xBD},
                {30000000, 12, 0x42, 0xBF}, {50000000, 20, 0x44, 0xBD}};
    for (const row& r : rows) {
        trace_hw_set_clock(a, r.f);
        EXPECT_EQ(p.modules[0].clock[0], r.b16) << r.f;
        EXPECT_EQ(p.modules[0].clock[1], r.b17) << r.f;
        EXPECT_EQ(p.modules[0].clock[2], r.b18) << r.f;
    }
}

TEST_F(anahw_test, ConfiguringKeepsDisableAndAbortsOtherwise) {
    start({21});
    // Configuring while armed ends the recording and leaves the analyser off. A disabled analyser
    // stays disabled, since switching it off was the user's choice and must survive a new
    // configuration.
    trace_analyzer_arm(a, 0);
    trace_hw_configure(a);
    EXPECT_EQ(a.state, ans_off);
    trace_analyzer_disable(a);
    trace_hw_configure(a);
    EXPECT_EQ(a.state, ans_disable);
}

TEST_F(anahw_test, TraceLogicIndexFollowsKindAndInformation) {
    // The index depends on state fields alone, so no probe is started. The call has a side effect
    // that callers rely on: it also sets `timestamp_shift`, here 2 for information 16 and 1 for
    // information 7. The two-pin Nexus port overrides the information, and kind 0 gives index 0
    // whatever the rest says.
    a.hw.fpga_kind = 2;
    a.hw.fpga_info = 16;
    EXPECT_EQ(trace_aux_config_index(a), 8);
    EXPECT_EQ(a.timestamp_shift, 2u);
    a.hw.fpga_info = 3;
    EXPECT_EQ(trace_aux_config_index(a), 2);
    a.hw.fpga_info = 7;
    EXPECT_EQ(trace_aux_config_index(a), 3);
    EXPECT_EQ(a.timestamp_shift, 1u);
    a.env.family = anf_nexus;
    a.env.two_pin_port = true;
    EXPECT_EQ(trace_aux_config_index(a), 5);
    a.hw.fpga_kind = 0;
    EXPECT_EQ(trace_aux_config_index(a), 0);
}

TEST_F(anahw_test, TraceLogicLoadsFromTheFirmwareTable) {
    const std::string path = testing::TempDir() + "ana_fw.bin";
    // The table has 16 bytes for each index, with the offset at 96 + 16 * index and the length
    // four bytes behind it. Index 2 thus has its fields at 128 and 132, pointing at 3000 bytes
    // that start at 256. The fields of index 3 stay zero and form the empty entry tried below.
    std::vector<uint8_t> fw(256 + 3000, 0);
    put_u32le(&fw[96 + 16 * 2], 256);
    put_u32le(&fw[100 + 16 * 2], 3000);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(fw.data()), long(fw.size()));
    p.aux = true;
    a.probe = anahw_sim_interface(p);
    a.env.firmware_file = path;
    // 3000 is no multiple of 1024, so the final piece is a short one. The byte count in the probe
    // shows that it is neither dropped nor padded.
    a.env.transfer_size = 1024;
    EXPECT_EQ(trace_aux_load_logic(a, 2), 1);
    EXPECT_EQ(p.logic_bytes, 3000u);
    EXPECT_EQ(a.hw.loaded_fpga_index, 2);
    // An empty entry is the firmware's fault.
    EXPECT_EQ(trace_aux_load_logic(a, 3), 0);
    EXPECT_TRUE(said("!!Trace FPGA code error, contact technical support"));
    a.env.firmware_file = path + ".missing";
    EXPECT_EQ(trace_aux_load_logic(a, 2), 0);
    EXPECT_TRUE(said("#ana_fpgafile"));
}

// --- recorder states and record numbers -------------------------------------------------------

TEST_F(anahw_test, FifoRecordingNumbersTheNewestMinusOne) {
    // FIFO numbering counts back from the newest record, which is -1. With 100 fetches, record n
    // is fetch n + 100: -100 lies at 0x1000 and -1 at 0x1000 + 99 * 4. Record 0 does not exist in
    // this mode unless a trigger delay shifts the numbers.
    start({21});
    trace_analyzer_arm(a, 0);
    EXPECT_EQ(a.state, ans_arm);
    EXPECT_TRUE(p.modules[0].recording);
    fetches(100);
    // While armed the range grows but cannot be read.
    EXPECT_EQ(trace_source_prepare(a), tss_not_readable);
    EXPECT_EQ(a.first_record, -100);
    trace_analyzer_break(a, 0);
    EXPECT_EQ(a.state, ans_off);
    EXPECT_FALSE(p.modules[0].recording);
    EXPECT_EQ(trace_source_prepare(a), tss_renumbered);
    EXPECT_EQ(a.first_record, -100);
    EXPECT_EQ(a.last_record, -1);
    // Computed once per recording: the second call asks nothing.
    const uint32_t counter_reads = p.modules[0].requests[amr_counter_b];
    EXPECT_EQ(trace_source_prepare(a), tss_unchanged);
    EXPECT_EQ(p.modules[0].requests[amr_counter_b], counter_reads);
    EXPECT_EQ(read(-100).address.offset, 0x1000u);
    EXPECT_EQ(read(-1).address.offset, 0x1000u + 99 * 4);
    EXPECT_EQ(read(-1).cycle, uint32_t(tcy_fetch));
    trace_record none;
    EXPECT_EQ(trace_read_record(a, 0, none, trf_all), trr_no_access);
}

// Module A keeps a record in four entries; its entries come in blocks of
// 128 (32 records) by one request each, from the oldest kept entry, which
// follows the write position once the memory has wrapped.
TEST_F(anahw_test, ModuleARecordsComeThroughTheBlockCache) {
    start({18});
    trace_analyzer_arm(a, 0);
    fetches(100);
    trace_analyzer_break(a, 0);
    EXPECT_EQ(trace_source_prepare(a), tss_renumbered);
    EXPECT_EQ(a.first_record, -100);
    EXPECT_EQ(a.last_record, -1);
    // Uploads are counted relative to this point, as initialisation may have made some of its own.
    const uint32_t before = p.modules[0].requests[amr_upload];
    EXPECT_EQ(read(-100).address.offset, 0x1000u);
    EXPECT_EQ(read(-69).address.offset, 0x1000u + 31 * 4);
    EXPECT_EQ(p.modules[0].requests[amr_upload] - before, 1u) << "records 0-31 are one block";
    EXPECT_EQ(read(-68).address.offset, 0x1000u + 32 * 4);
    EXPECT_EQ(p.modules[0].requests[amr_upload] - before, 2u);
    EXPECT_EQ(read(-100).address.offset, 0x1000u);
    // Record -1 is number 99 from the oldest, so it begins at entry 99 * 4 = 396, which is in
    // block 3. Block 2 is never asked for, which makes three uploads in all.
    EXPECT_EQ(read(-1).cycle, uint32_t(tcy_fetch));
    EXPECT_EQ(read(-1).record_class, 'o');
    EXPECT_EQ(p.modules[0].requests[amr_upload] - before, 3u) << "a loaded block is not asked for again";

    // Wrapped: 16,394 records in a memory of 16,384 keep the newest.
    trace_analyzer_arm(a, 0);
    // Ten records more than fit: fetches 0 to 9 are overwritten and fetch 10 becomes the oldest,
    // so record -16384 lies at 0x1000 + 10 * 4.
    fetches(16394);
    trace_analyzer_break(a, 0);
    trace_source_prepare(a);
    EXPECT_EQ(a.first_record, -16384);
    EXPECT_EQ(read(-16384).address.offset, 0x1000u + 10 * 4);
    EXPECT_EQ(read(-1).address.offset, 0x1000u + 16393 * 4);
    // A failed upload shows nothing of its block.
    p.modules[0].memory.clear();
    // Without clearing the flags the blocks already loaded would answer and the emptied memory
    // would go unnoticed.
    trace_clear_loaded_flags(a);
    trace_record none;
    EXPECT_EQ(trace_read_record(a, -50, none, trf_all), trr_no_access);
    // Record -50 is number 16334 from the oldest, and 16334 * 4 / 128 gives block 510. Its flag
    // must stay clear after the failure, so that a later read asks again instead of showing stale
    // bytes.
    EXPECT_FALSE(a.loaded[(16384 - 50) * 4 / 128]) << "the block stays unloaded";
}

TEST_F(anahw_test, ANewRecordingContinuesBehindTheLastOne) {
    start({21});
    trace_analyzer_arm(a, 0);
    fetches(10, 0x1000);
    trace_analyzer_break(a, 0);
    trace_source_prepare(a);
    trace_analyzer_arm(a, 0);
    // Arming does not move the write position back. This module stores one entry for a record, so
    // ten fetches leave it at 10 and the second recording is written behind the first.
    EXPECT_EQ(p.modules[0].position, 10u);
    fetches(5, 0x8000);
    trace_analyzer_break(a, 0);
    trace_source_prepare(a);
    // Without a reset the memory holds both recordings; the newest is -1.
    EXPECT_EQ(read(-1).address.offset, 0x8000u + 16);
    EXPECT_EQ(read(a.first_record).address.offset, 0x1000u);
}

TEST_F(anahw_test, StackRecordingCountsFromOneAndStopsAtSize) {
    start({21});
    a.settings.mode = anm_stack;
    a.settings.size = 50;
    // The mode and size have to be sent to the module, since it is the recorder itself that stops
    // at the size.
    trace_hw_apply_setup(a);
    trace_analyzer_arm(a, 0);
    fetches(49);
    // The module stops by itself, but the analyser learns of it when it polls. With 49 of 50
    // records the state must stay armed; the fiftieth, at its own address 0x2000, ends it.
    trace_analyzer_poll(a);
    EXPECT_EQ(a.state, ans_arm);
    fetches(1, 0x2000);
    trace_analyzer_poll(a);
    EXPECT_EQ(a.state, ans_off);
    EXPECT_EQ(trace_source_prepare(a), tss_renumbered);
    EXPECT_EQ(a.first_record, 1);
    EXPECT_EQ(a.last_record, 50);
    EXPECT_EQ(read(1).address.offset, 0x1000u);
    EXPECT_EQ(read(50).address.offset, 0x2000u);
}

// A STACK memory with room for one record stops before a beat (its two
// words are one transfer); with room for two it takes the beat and is full.
TEST_F(anahw_test, AStackMemoryTakesABeatWholeOrStopsBeforeIt) {
    for (uint32_t room : {1u, 2u}) {
        SCOPED_TRACE(room);
        start({21});
        a.settings.mode = anm_stack;
        trace_hw_apply_setup(a);
        trace_analyzer_arm(a, 0);
        const anahw_sim_module& m = p.modules[0];
        // Leaves exactly `room` free places: the loop writes depth - room records. The assertion
        // after it makes sure that the recorder has not stopped early, which would make the rest
        // pass for the wrong reason.
        for (uint32_t i = 0; i + room < m.depth; ++i) anahw_sim_capture(p, i * 4, 0, asc_read, uint64_t(i) * 1000);
        ASSERT_TRUE(m.recording);
        // Both calls describe one transfer. The flag on the first word announces the second, so
        // the recorder can decide about the pair before it stores anything.
        anahw_sim_capture(p, 0x9000, 0x60000000, asc_fetch, 1'000'000'000, 4 | anahw_width_beat_continues);
        anahw_sim_capture(p, 0x9000, 0x60000000, asc_fetch, 1'000'000'000, 4 | anahw_width_second_word);
        EXPECT_FALSE(m.recording);
        EXPECT_TRUE(m.full);
        // With two places the pair fills the memory and the position wraps to 0. With one place
        // nothing is stored: the position stays on the last entry, yet the memory counts as full
        // because recording cannot go on.
        EXPECT_EQ(m.wrapped, room == 2);
        EXPECT_EQ(m.position, room == 2 ? 0u : m.depth - 1);
    }
}

TEST_F(anahw_test, AWrappedFifoKeepsTheNewestDepthRecords) {
    start({21});
    // Set to a valid value so that the reset to -1 by the preparation below can be seen.
    a.snapshot_pc = 0x100;
    trace_analyzer_arm(a, 0);
    const uint32_t depth = a.hw.depth;
    for (uint32_t i = 0; i < depth + 300; ++i) anahw_sim_capture(p, i * 4, 0, asc_read, uint64_t(i) * 1000);
    trace_analyzer_break(a, 0);
    trace_source_prepare(a);
    EXPECT_EQ(a.snapshot_pc, -1);
    // The visible range is taken from `effective_depth`, not from the memory depth, so the test
    // ties both ends to that value. Each record's address is its number times four: record -1 is
    // capture depth + 299, the oldest is effective_depth - 1 captures earlier.
    EXPECT_EQ(uint32_t(-a.first_record), a.effective_depth);
    // The oldest record shown is the one written effective-depth records ago.
    const uint32_t newest = depth + 299;
    EXPECT_EQ(read(-1).address.offset, newest * 4);
    EXPECT_EQ(read(a.first_record).address.offset, (newest - a.effective_depth + 1) * 4);
}

TEST_F(anahw_test, TheTriggerDelayPutsTheTriggerAtRecordZero) {
    start({21});
    // No separate set-up call follows, so arming has to carry the delay to the module.
    a.settings.tdelay = 20;
    trace_analyzer_arm(a, 0);
    fetches(100);
    anahw_sim_trigger(p);
    fetches(50, 0x9000);  // the recorder stops after 20 more
    trace_analyzer_poll(a);
    EXPECT_EQ(a.state, ans_break);
    EXPECT_EQ(trace_source_prepare(a), tss_renumbered);
    // Of the 50 fetches after the trigger 20 are kept, which makes 120 records. The newest gets
    // the delay as its number, the oldest is 20 - 120 + 1 = -99, and record 0 is the last fetch
    // before the trigger.
    EXPECT_EQ(a.last_record, 20);
    EXPECT_EQ(a.first_record, 20 - 120 + 1);
    EXPECT_EQ(read(20).address.offset, 0x9000u + 19 * 4);
    EXPECT_EQ(read(0).address.offset, 0x1000u + 99 * 4);
}

TEST_F(anahw_test, ProbeEventsMoveTheState) {
    start({21});
    // Each row forces a start state, sends one event code and checks the state after it. Code 3
    // moves an armed analyser to trigger but must not wake one that is off, and a repeated trigger
    // changes nothing. Code 1 leaves the armed state alone.
    struct row {
        uint8_t from;
        int code;
        uint8_t to;
    } rows[] = {{ans_arm, 3, ans_trigger}, {ans_trigger, 3, ans_trigger}, {ans_arm, 0, ans_off},
                {ans_trigger, 0x12, ans_break}, {ans_off, 3, ans_off}, {ans_arm, 1, ans_arm}};
    for (const row& r : rows) {
        // Arming first gives each row the same surroundings; the state is then overwritten with
        // the one under test.
        trace_analyzer_arm(a, 0);
        a.state = r.from;
        trace_analyzer_state_event(a, r.code);
        EXPECT_EQ(a.state, r.to) << int(r.from) << " " << r.code;
    }
}

TEST_F(anahw_test, ArmingFromBreakStopsFirstAndRenewsTheArmTime) {
    start({21});
    trace_analyzer_arm(a, 0);
    trace_analyzer_stop_to_break(a);
    EXPECT_EQ(a.state, ans_break);
    // Time has to pass between the two arms, otherwise the old arm time would satisfy the check as
    // well. The arm time is kept relative to `time_base_start`, not as the raw clock value.
    h.now += 250;
    trace_analyzer_arm(a, 0);
    EXPECT_EQ(a.state, ans_arm);
    EXPECT_EQ(a.arm_time, h.now - a.time_base_start);
    EXPECT_EQ(a.last_stop_pc, -1);
}

TEST_F(anahw_test, SlaveRecordsOnlyWhileTheTargetRuns) {
    start({21});
    a.settings.slave = true;
    // In slave mode arming only prepares the analyser. The module starts and stops with the
    // target, while the state stays armed throughout, so that the next start of the target records
    // again without a new arm.
    trace_analyzer_arm(a, 0);
    EXPECT_FALSE(p.modules[0].recording);
    trace_target_started(a);
    EXPECT_TRUE(p.modules[0].recording);
    fetches(3);
    trace_target_stopped(a);
    EXPECT_FALSE(p.modules[0].recording);
    EXPECT_EQ(a.state, ans_arm);
}

TEST_F(anahw_test, DisableEmptiesTheRangeUntilABreak) {
    start({21});
    trace_analyzer_arm(a, 0);
    fetches(5);
    trace_analyzer_disable(a);
    EXPECT_EQ(a.state, ans_disable);
    // An empty range is expressed as first 0 and last -1. Record -1, readable in a normal FIFO
    // recording, must be refused here although the module still holds five fetches.
    EXPECT_EQ(trace_source_prepare(a), tss_not_readable);
    EXPECT_EQ(a.first_record, 0);
    EXPECT_EQ(a.last_record, -1);
    trace_record r;
    EXPECT_EQ(trace_read_record(a, -1, r, trf_all), trr_no_access);
    trace_analyzer_break(a, 0);
    EXPECT_EQ(a.state, ans_off);
}

TEST_F(anahw_test, TheCounterDiagnosticShowsRawValues) {
    start({21});
    trace_diag(a, 0x1100, 0);
    uint32_t count = 0;
    trace_hw_read_counter(a, &count, 0);
    bool shown = false;
    // `rfind` with position 0 tests for a prefix. The values behind it are raw counter contents,
    // so they are not compared.
    for (auto& m : h.messages) shown |= m.second.rfind("cnt 1: ", 0) == 0;
    EXPECT_TRUE(shown);
}

TEST_F(anahw_test, TheProgramCounterSampleIsTheNewestFetch) {
    start({21});
    trace_analyzer_arm(a, 0);
    fetches(20, 0x4000);
    // A data read is recorded last on purpose: the sample has to pass over it and find the fetch
    // before it, 0x4000 + 19 * 4 = 0x404C.
    anahw_sim_capture(p, 0x7000, 0, asc_read, 99'000'000);
    uint32_t pc = 0, cls = 0;
    EXPECT_EQ(trace_sample_program_counter(a, &pc, &cls), 1);
    EXPECT_EQ(pc, 0x4000u + 19 * 4);
    EXPECT_EQ(cls, trace_class_program);
    EXPECT_EQ(a.state, ans_arm);  // armed again
    // Ten records or fewer: nothing.
    fetches(5);
    EXPECT_EQ(trace_sample_program_counter(a, &pc, &cls), 0);
}

// --- second channel -------------------------------------------------------------------------------

TEST_F(anahw_test, SecondChannelRecordsComeInCompressedBlocks) {
    start_aux(4096);
    EXPECT_TRUE(a.hw.aux_probe);
    EXPECT_EQ(a.active, ana_src_aux);
    EXPECT_EQ(a.aux.capacity, 4096u);
    trace_analyzer_arm(a, 0);
    EXPECT_TRUE(p.aux_running);
    // Every third record is a fetch and the addresses repeat after 300, which mixes repeated and
    // new values for the compression. The data value is the running number.
    for (int i = 0; i < 1500; ++i)
        anahw_sim_capture(p, 0x10000 + 4 * uint32_t(i % 300), uint32_t(i), i % 3 ? asc_read : asc_fetch,
                          uint64_t(i) * 20'000);
    trace_analyzer_break(a, 0);
    EXPECT_FALSE(p.aux_running);
    EXPECT_EQ(trace_source_prepare(a), tss_renumbered);
    EXPECT_EQ(a.first_record, -1500);
    // The picks lie on both sides of the block borders at 512 and 1024, plus the two ends of the
    // recording.
    for (int i : {0, 1, 511, 512, 1023, 1499}) {
        const trace_record r = read(-1500 + i);
        EXPECT_EQ(r.address.offset, 0x10000u + 4 * uint32_t(i % 300)) << i;
        EXPECT_EQ(r.cycle & tcy_fetch, i % 3 ? 0u : uint32_t(tcy_fetch)) << i;
        // 20'000 * 128 / 10000 is 256, so record i has the time i * 256. The mask states the
        // resolution of this channel: the low eight bits of a time are not recorded.
        EXPECT_EQ(r.time, int64_t(uint64_t(i) * 20'000 * 128 / 10000 & ~uint64_t(255))) << i;
    }
    EXPECT_FALSE(said("!!internal decompression error"));
    // Three blocks were uploaded, each once.
    EXPECT_EQ(p.aux_uploads, 3u);
    read(-1);
    EXPECT_EQ(p.aux_uploads, 3u);
}

TEST_F(anahw_test, StreamsFetchAClusterWithTheWantedBlockFirst) {
    p.streams = true;
    // The link's capacity of four blocks becomes the cluster size, provided the probe can stream
    // at all. Both are set before detection.
    a.env.link_stream_capacity = 4;
    start_aux(8192);
    ASSERT_EQ(a.aux.cluster_size, 4u);
    trace_analyzer_arm(a, 0);
    for (int i = 0; i < 5000; ++i) anahw_sim_capture(p, 0x20000 + 4 * uint32_t(i), 0, asc_read, uint64_t(i) * 20'000);
    trace_analyzer_break(a, 0);
    trace_source_prepare(a);
    // Block 5 belongs to the cluster of blocks 4 to 7. One stream therefore brings the three
    // neighbours too, and reading them below causes neither a new stream nor a single upload.
    EXPECT_EQ(read(a.first_record + 5 * 512 + 3).address.offset, 0x20000u + 4 * (5 * 512 + 3));
    EXPECT_EQ(p.stream_requests, 1u);
    for (int b : {4, 6, 7}) EXPECT_EQ(read(a.first_record + b * 512).address.offset, 0x20000u + 4 * uint32_t(b * 512));
    EXPECT_EQ(p.stream_requests, 1u);  // one stream brought the whole cluster
    EXPECT_EQ(p.aux_uploads, 0u);
    EXPECT_EQ(a.aux.ok_count, 4u);
}

TEST_F(anahw_test, LostPacketsShrinkTheStreamsThenSwitchThemOff) {
    p.streams = true;
    a.env.link_stream_capacity = 4;
    start_aux(16384);
    trace_analyzer_arm(a, 0);
    for (int i = 0; i < 10000; ++i) anahw_sim_capture(p, 4 * uint32_t(i), 0, asc_read, uint64_t(i) * 20'000);
    trace_analyzer_break(a, 0);
    trace_source_prepare(a);
    // The losses make a stream incomplete. The analyser halves the stream to two blocks and tries
    // again, so the read still succeeds and no single upload is needed.
    p.drop_packets = 11;
    EXPECT_EQ(read(a.first_record).address.offset, 0u);
    EXPECT_EQ(a.aux.stream_blocks, 2u);
    EXPECT_EQ(a.aux.cluster_size, 2u);
    EXPECT_EQ(p.aux_uploads, 0u);
    // A second run of losses, now at two blocks, switches streaming off. Block 12 arrives by a
    // single upload, and from then on each new block costs one, as block 14 shows. Reading must
    // give the right data through every one of these steps.
    p.drop_packets = 11;
    EXPECT_EQ(read(a.first_record + 12 * 512).address.offset, 4u * 12 * 512);
    EXPECT_EQ(a.aux.stream_blocks, 0u);
    EXPECT_EQ(p.aux_uploads, 1u);  // the block came by the single upload
    EXPECT_EQ(read(a.first_record + 14 * 512).address.offset, 4u * 14 * 512);
    EXPECT_EQ(p.aux_uploads, 2u);
}

TEST_F(anahw_test, UploadTestNamesTheRate) {
    start_aux(4096);
    const uint32_t before = p.aux_uploads;
    h.now = 10000;
    // The clock now advances by one millisecond with each question, so the start and end readings
    // differ by exactly one.
    a.host.ticks_ms = [](void* c) { return static_cast<ana_host*>(c)->now += 1; };
    // The test uploads 2048 blocks of 512 records, which is 1,048,576 records. In one millisecond
    // that makes 1,048,576,000 records a second.
    EXPECT_EQ(trace_upload_test(a), "1 msec, 1048576000 records/sec");
    EXPECT_EQ(p.aux_uploads - before, 2048u);
    p.aux = false;
    // With the second channel unplugged the upload fails. The returned key is not looked at; the
    // text left in the message state is what counts.
    raised([&] { trace_upload_test(a); });
    EXPECT_EQ(msg_state().text, "!!WARP packet missed");
}

// The on-chip compiler's level images (83 under the reset flag) and counter
// set-up (84) reach the probe as laid out; what the probe refuses, or a
// probe that does not answer, sets the emulator error through the host
// with the result.
TEST_F(anahw_test, CompilerMessagesReachTheSecondChannel) {
    start_aux();
    const std::vector<int>& errors = h.emulator_errors;
    a.host.emulator_error = [](void* c, int result) { static_cast<ana_host*>(c)->emulator_errors.push_back(result); };
    uint8_t table[4096];
    // A pattern that runs over the whole table, so a table that was cut short or shifted would
    // show at the last byte, where 4095 * 3 wraps to 253.
    for (int i = 0; i < 4096; ++i) table[i] = uint8_t(i * 3);
    EXPECT_EQ(trace_aux_send_table(a, table, 1), 1);
    EXPECT_EQ(p.table_subcode, 1);
    EXPECT_EQ(p.table[4095], uint8_t(4095 * 3));
    EXPECT_EQ(p.onchip_images_taken, 1u);
    const uint32_t v[14] = {1, 0, 1, 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x13, 0, 0, 0, 0};
    EXPECT_EQ(trace_aux_send_params(a, v), 1);
    // The six comparator words lie little-endian from byte 4 to byte 27, and the byte after them
    // carries 0x13. The total length is asserted first because the checks index into the message.
    ASSERT_EQ(p.params.size(), 33u);
    EXPECT_EQ(p.params[2], 1);
    EXPECT_EQ(p.params[3], 0);
    EXPECT_EQ(get_u32le(&p.params[4]), 0x11111111u);
    EXPECT_EQ(get_u32le(&p.params[24]), 0x66666666u);
    EXPECT_EQ(p.params[28], 0x13);
    EXPECT_TRUE(errors.empty());

    // A sub-code other than the reset flag's two values, a set-up whose
    // event flags or closing bytes are not the layout's, and no probe at all.
    EXPECT_EQ(trace_aux_send_table(a, table, 5), emu_err_decompress);
    uint32_t bad[14];
    std::copy(v, v + 14, bad);
    bad[1] = 2;
    EXPECT_EQ(trace_aux_send_params(a, bad), emu_err_decompress);
    // Each refused set-up differs from the good one in a single word. The first fault is undone
    // before the second is made, so each refusal has one possible cause.
    bad[1] = 0;
    bad[13] = 7;
    EXPECT_EQ(trace_aux_send_params(a, bad), emu_err_decompress);
    EXPECT_EQ(p.table_subcode, 1);  // what was taken before stays
    EXPECT_EQ(p.params[28], 0x13);
    // Removing the send function stands for a probe that does not answer. The result is a
    // different one from a refusal, and it must reach the host's error callback unchanged as the
    // fourth entry.
    a.probe.send = nullptr;
    EXPECT_EQ(trace_aux_send_table(a, table, 0), link_result_pending);
    EXPECT_EQ(errors, std::vector<int>({emu_err_decompress, emu_err_decompress, emu_err_decompress,
                                        int(link_result_pending)}));
    // Without the host's emulator error the generic hardware error is shown.
    a.host.emulator_error = nullptr;
    EXPECT_NE(trace_aux_send_table(a, table, 0), 1);
    EXPECT_TRUE(said("#emu_hwerr"));
}

TEST_F(anahw_test, DecompressionEdgeCases) {
    std::vector<uint8_t> in;
    // The block starts with the code 15 and four bytes, followed by four bytes for each of the 512
    // records. The first three of the four header bytes come back in bytes 17 to 19 of every
    // record, the changing byte in bytes 0 and 13.
    in.push_back(15);
    in.insert(in.end(), {0x44, 0x33, 0x22, 0x11});
    for (int i = 0; i < 512; ++i) in.insert(in.end(), {0x13, 0x00, uint8_t(i), uint8_t(i)});
    std::vector<uint8_t> out(anahw_block_bytes);
    EXPECT_EQ(trace_aux_decompress(out.data(), in.data(), in.size(), 512), 512u);
    for (int i : {0, 200, 511}) {
        const uint8_t* r = &out[size_t(i) * 20];
        EXPECT_EQ(r[0], uint8_t(i));
        EXPECT_EQ(r[13], uint8_t(i));
        EXPECT_EQ(r[17], 0x44);
        EXPECT_EQ(r[18], 0x33);
        EXPECT_EQ(r[19], 0x22);
    }
    // A dictionary code right after a reset: zero words, only the counter.
    const uint8_t hit[] = {15, 0, 0, 0, 0, 0x01, 0x34, 0x12};
    // Filled with 0xEE so that the zero words have to be written. If the decoder just left the
    // output alone on an empty dictionary slot, the old contents would show.
    std::vector<uint8_t> one(20, 0xEE);
    EXPECT_EQ(trace_aux_decompress(one.data(), hit, sizeof hit, 1), 1u);
    EXPECT_EQ(get_u32le(one.data()), 0u);
    EXPECT_EQ(get_u32le(one.data() + 8), 0u);
    EXPECT_EQ(get_u32le(one.data() + 13), 0x1234u);
    // A block of 511 records is short.
    in.resize(in.size() - 4);
    EXPECT_EQ(trace_aux_decompress(out.data(), in.data(), in.size(), 512), 511u);
    EXPECT_FALSE(trace_aux_expand_block(a, out.data(), in.data(), in.size()));
    // Compression 0 is a plain copy.
    a.aux.compression_mode = 0;
    std::vector<uint8_t> plain(anahw_block_bytes);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7);
    EXPECT_TRUE(trace_aux_expand_block(a, out.data(), plain.data(), plain.size()));
    EXPECT_EQ(out, plain);
}

TEST_F(anahw_test, CompressionRoundTripsRandomRecords) {
    // A fixed seed makes the data random in shape but the same on each run, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> recs(512 * 20);
    uint64_t t = 0;
    for (int i = 0; i < 512; ++i) {
        uint8_t* r = &recs[size_t(i) * 20];
        // Every fifth record repeats the words 0x1000 and 7 and can be found in a dictionary, the
        // others are mostly new. That drives both the short and the literal codes of the format.
        const uint32_t w0 = (i % 5 == 0) ? 0x1000 : rng();
        put_u32le(r, w0);
        put_u32le(r + 4, rng() & 0xFF00);
        put_u32le(r + 8, (i % 5 == 0) ? 7 : rng());
        // About a third of the steps are far too large for a short time difference, the rest are
        // below 4000. The factor 256 keeps the low byte of the time zero, matching the resolution
        // of the channel.
        t += (rng() % 3 == 0 ? uint64_t(rng()) << 12 : rng() % 4000) * 256;
        put_u32le(r + 12, uint32_t(t));
        // The time has 56 bits in a record, so the top byte of the sum is cut off and a long run
        // simply wraps.
        put_u32le(r + 16, uint32_t(t >> 32) & 0xFFFFFF);
    }
    const std::vector<uint8_t> packed = anahw_sim_compress(recs.data(), 512);
    std::vector<uint8_t> out(anahw_block_bytes);
    // Asserted, because comparing the contents is pointless when the record count is already
    // wrong.
    ASSERT_EQ(trace_aux_decompress(out.data(), packed.data(), packed.size(), 512), 512u);
    EXPECT_EQ(out, recs);
}

TEST_F(anahw_test, TheBlockCacheEndsAtTheCapacity) {
    start_aux(1024);
    trace_analyzer_arm(a, 0);
    fetches(1024);
    trace_analyzer_break(a, 0);
    trace_source_prepare(a);
    // The lookup takes the position from the oldest record, not a record number. The memory is
    // exactly full, so 1023 is the last valid position and 1024 must give null, not run into a
    // block that does not exist.
    EXPECT_NE(trace_raw_record_lookup(a, 1023), nullptr);
    EXPECT_EQ(trace_raw_record_lookup(a, 1024), nullptr);
}

TEST_F(anahw_test, UploadingBlocksOfAModulePairFillsBothHalves) {
    start({21, 21});
    EXPECT_EQ(a.active, ana_src_b);  // adapter 33 is not the pair's adapter
    // The probe starts afresh, so the second half sees no loads or records of the first. The same
    // two modules become a pair source only with adapter 96.
    p = anahw_sim_probe{};
    start({21, 21}, 96);
    EXPECT_EQ(a.active, ana_src_b2);
    trace_analyzer_arm(a, 0);
    fetches(10);
    trace_analyzer_break(a, 0);
    EXPECT_EQ(trace_source_prepare(a), tss_renumbered);
    // The two modules' counters must agree, or their halves would belong to different cycles. This
    // message would report such an offset.
    EXPECT_FALSE(said("#ana_cntoffs"));
    uint8_t e[32];
    ASSERT_TRUE(trace_b2_entry(a, 0, e));
    EXPECT_EQ(std::memcmp(e, e + 16, 16), 0);  // both modules saw the same cycle
    EXPECT_EQ(get_u32le(e), 0x1000u);
}

// --- time ---------------------------------------------------------------------------------------

TEST_F(anahw_test, GrayTableAndModuleTimes) {
    // Indexed by the Gray code, the table gives the binary value: 2 gives 3 and 4 gives 7. The
    // upper half, from 256, holds the inverted values for a byte whose higher neighbour ends in a
    // 1.
    const uint8_t first[8] = {0, 1, 3, 2, 7, 6, 4, 5};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a.gray_table[i], first[i]);
    EXPECT_EQ(a.gray_table[256], 255);
    EXPECT_EQ(a.gray_table[384], 0);
    a.period_base_late = 777;
    a.period_base_early = 999;
    const uint8_t zero[5] = {};
    // The two bases differ so that the choice can be seen: a counter of zero has its top bit clear
    // and takes the late one.
    EXPECT_EQ(trace_module_time(a, zero), 777u);
    // Every counter value converts back to its ticks.
    a.time_unit = 1280;
    a.period_base_late = a.period_base_early = 0;
    for (uint64_t ticks : {1ull, 255ull, 256ull, 0x12345678ull, 0x3FFFFFFFFull}) {
        // Encodes the ticks as the module would. For 256 the code is 0x180: the upper byte decodes
        // to 1, which is odd, so the lower byte 0x80 is looked up at 256 + 128 = 384 and gives 0,
        // which brings back 0x100.
        const uint64_t g = ticks ^ (ticks >> 1);
        uint8_t b[5];
        put_u32le(b, uint32_t(g));
        b[4] = uint8_t(g >> 32);
        const uint64_t base = (ticks >> 34) & 1 ? a.period_base_early : a.period_base_late;
        EXPECT_EQ(trace_module_time(a, b), base + ticks * 1280) << ticks;
    }
    trace_diag(a, 0x1102, 0);
    const uint8_t raw[5] = {1, 2, 3, 4, 0xFF};
    // With raw time switched on the five bytes are taken as they stand, with no Gray decoding,
    // unit or base. The counter has 35 bits, so 0xFF in the last byte contributes just 7.
    EXPECT_EQ(trace_module_time(a, raw), 0x704030201ull);
}

TEST_F(anahw_test, PeriodBasesPlaceTheCounter) {
    a.time_unit = 1280;
    a.first_record = -10;
    a.last_record = -1;
    a.arm_time = 10;
    // A recording that begins and ends in the counter's first period needs no offset. The bases
    // are set to 5 beforehand so that both must be written.
    a.stop_time = 20;
    a.period_base_late = a.period_base_early = 5;
    trace_time_base_update(a);
    EXPECT_EQ(a.period_base_late, 0u);
    EXPECT_EQ(a.period_base_early, 0u);
    // A recording over the counter's wrap: the early base for counters from the old period.
    const uint64_t span = uint64_t(1280) << 35;
    a.arm_time = 3'435'973 - 10;
    a.stop_time = 3'435'973 + 10;
    trace_time_base_update(a);
    EXPECT_EQ(a.period_base_early, 0u);
    EXPECT_EQ(a.period_base_late, span);
    // An empty recording leaves them.
    a.last_record = -11;
    a.period_base_late = 42;
    trace_time_base_update(a);
    EXPECT_EQ(a.period_base_late, 42u);
}

TEST_F(anahw_test, ModuleRecordTimesFollowTheCycles) {
    start({21});
    trace_analyzer_arm(a, 0);
    fetches(4, 0x1000, 8'000'000);
    trace_analyzer_break(a, 0);
    trace_source_prepare(a);
    for (int i = 0; i < 4; ++i) {
        // The division and multiplication by 320 round down to whole ticks, and their order
        // matters. The second fetch is at 102,912 units, which is 321.6 ticks, and is expected at
        // 321 * 320 = 102,720.
        const int64_t want = int64_t((8'000'000 + uint64_t(i) * 40'000) * 128 / 10000 / 320 * 320);
        EXPECT_EQ(read(-4 + i).time, want) << i;
    }
}

TEST_F(anahw_test, SampleOffsetsFollowTheClock) {
    a.hw.ratio = 8;
    a.settings.clock = 100'000'000;
    trace_sample_offsets_update(a);
    // One period of 100 MHz is 10 ns, or 128 time units. Sample 7 of the eight in an entry
    // therefore lies 7 * 128 units from the first.
    EXPECT_EQ(a.sample_period, 128u);
    EXPECT_EQ(a.sample_offset[7], 7u * 128);
    a.settings.clock = 0;
    // A marker that a recalculation would overwrite. Without a clock there is no period to divide
    // by, so the old offsets have to stay.
    a.sample_offset[7] = 1;
    trace_sample_offsets_update(a);
    EXPECT_EQ(a.sample_offset[7], 1u);  // not recomputed
}

// --- diagnostics and memory access -----------------------------------------------------------------

TEST_F(anahw_test, MemoryTestWritesDoublingAddresses) {
    start({21});
    // The baseline for counting writes, since the memory test during initialisation has already
    // made some.
    const uint32_t writes = p.modules[0].requests[amr_mem_write];
    EXPECT_EQ(trace_memory_test(a, 0x11000000, 16, 0, 0), 0);
    EXPECT_EQ(p.modules[0].requests[amr_mem_write], writes + 1);
    EXPECT_EQ(trace_memory_test(a, 0x11000000, 100, 0, 0), 0);
    EXPECT_EQ(p.modules[0].requests[amr_mem_write], writes + 1 + 4);  // 0, 16, 32, 64
    p.modules[0].stuck_bits = 0x01;
    EXPECT_EQ(trace_memory_test(a, 0x12000000, 16, 0, 0), 1);
    // Mode 2 compares only the first byte of each entry.
    p.modules[0].stuck_bits = 0x0100;
    EXPECT_EQ(trace_memory_test(a, 0x13000000, 16, 2, 0), 0);
}

TEST_F(anahw_test, DiagSwitches) {
    start({21});
    const std::vector<std::string> help = trace_diag(a, 1, 0);
    ASSERT_EQ(help.size(), 16u);
    EXPECT_EQ(help[0], "0x1100 Analyzer counter diagnostics ON");
    EXPECT_EQ(help[15], "0x1133 Nesting diagnostics");
    // Setting a cluster size through the switch also puts the stream size to zero, so the blocks
    // of the cluster then come by single uploads.
    trace_diag(a, 0x1121, 8);
    EXPECT_EQ(a.aux.cluster_size, 8u);
    EXPECT_EQ(a.aux.stream_blocks, 0u);
    trace_diag(a, 0x1120, 0);
    EXPECT_EQ(a.aux.compression_mode, 0u);
    // Memory access loads the memory-access configuration; DIAG 0 the normal one.
    const uint32_t loads = p.modules[0].config_loads;
    trace_diag(a, 0x1101, 0);
    EXPECT_EQ(p.modules[0].config_loads, loads + 1);
    trace_diag(a, 0, 0);
    EXPECT_FALSE(a.diag.memory_access);
    EXPECT_EQ(trace_diag(a, 0x1131, 0).size(), 7u);
}

TEST_F(anahw_test, DiagCommandReachesTheHandler) {
    start({21});
    EXPECT_FALSE(a.diag.raw_time);
    // Goes through the global hook list as the command does, not straight to `trace_diag`. It
    // works because initialisation has registered this fixture's state there, and the reset in
    // SetUp keeps other states out. DIAG 0 clears the switch again.
    diag_run_hooks(0x1102, 0, 0, 0);
    EXPECT_TRUE(a.diag.raw_time);
    diag_run_hooks(0, 0, 0, 0);
    EXPECT_FALSE(a.diag.raw_time);
}

TEST_F(anahw_test, MemoryAccessMovesWholeEntries) {
    start({21});
    uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Offset and length are deliberately not aligned to a module entry. The access has to widen
    // them to whole entries by itself and still hand back just the ten bytes wanted.
    trace_memory_access(a, true, 0x11000000 + 50, 10, data);
    uint8_t back[10] = {};
    trace_memory_access(a, false, 0x11000000 + 50, 10, back);
    EXPECT_EQ(std::memcmp(back, data, 10), 0);
    EXPECT_EQ(p.modules[0].scratch.count(0x11000000 + 10), 1u);
    EXPECT_EQ(p.modules[0].scratch.count(0x11000000 + 12), 0u);
    // No module: a read gives zeros.
    anahw_state none;
    // Filled with nines, so the zeros must really be written when there is no module to ask.
    uint8_t z[5] = {9, 9, 9, 9, 9};
    trace_memory_access(none, false, 0, 5, z);
    EXPECT_EQ(z[0] | z[4], 0);
}

// --- decoding -------------------------------------------------------------------------------------

TEST_F(anahw_test, NeutralDecodingByTransferType) {
    start({21});
    // Runs through all 32 values of the five-bit transfer type, which the raw byte holds with its
    // bits reversed: type 2 is stored as 8. Types outside the two lists decode to size 0, but
    // their address and data class are still filled in.
    for (int t = 0; t < 32; ++t) {
        trace_record r;
        trace_record_clear(r);
        put_u32le(anahw_raw(r), 0x12345678);
        anahw_raw(r)[5] = anahw_rev5(uint8_t(t));
        anahw_raw(r)[6] = 1;
        trace_bus_decode(a, 0, r, nullptr, trf_all);
        const bool keep = t == 10 || t == 11 || t == 14 || t == 26 || t == 30;
        const bool write = t == 2 || t == 6 || t == 18;
        EXPECT_EQ(r.size, keep || write ? 8 : 0) << t;
        EXPECT_EQ((r.cycle & tcy_write) != 0, write) << t;
        EXPECT_EQ(r.address.offset, 0x12345678u);
        EXPECT_EQ(r.address.access_class, trace_class_data);
    }
    trace_record f;
    trace_record_clear(f);
    // Bit 5 above the type marks a fetch, and the class changes from data to program with it.
    anahw_raw(f)[5] = 0x20 | anahw_rev5(10);
    trace_bus_decode(a, 0, f, nullptr, trf_all);
    EXPECT_EQ(f.cycle, uint32_t(tcy_fetch));
    EXPECT_EQ(f.address.access_class, trace_class_program);
    EXPECT_EQ(f.physical.offset, f.address.offset);
}

TEST_F(anahw_test, FamilyDDecodesReversedAddressLines) {
    a.env.family = anf_d;
    trace_record r;
    trace_record_clear(r);
    uint8_t* raw = anahw_raw(r);
    // Address 0x12345678 sampled bit-reversed, highest byte in r0.
    raw[8] = anahw_rev8(0x78);
    raw[7] = anahw_rev8(0x56);
    raw[6] = anahw_rev8(0x34);
    raw[0] = anahw_rev8(0x12);
    raw[5] = 1;     // read
    raw[2] = 0x81;  // data access, class code without the addition
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    EXPECT_EQ(r.address.offset, 0x12345678u);
    EXPECT_EQ(r.address.access_class, trace_class_data);
    EXPECT_EQ(r.cycle, uint32_t(tcy_read));
    EXPECT_EQ(r.size, 4);
    // A one-byte write: enables follow the address's low bits.
    raw[5] = 2;
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    EXPECT_EQ(r.cycle, uint32_t(tcy_data));
    // The address ends in binary 00, so the single enabled byte is lane 0.
    EXPECT_EQ(r.size, 1);
    EXPECT_EQ(r.lanes, 1u << 0);
    // Program fetch (r2 bit 0 clear); with CLOCKX2 odd records are no access.
    raw[2] = 0x80;
    raw[5] = 1;
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    EXPECT_EQ(r.cycle, uint32_t(tcy_fetch));
    // The same raw bytes are decoded again as record 1. Only its odd number makes it an empty
    // cycle.
    a.settings.clockx2 = true;
    trace_bus_decode(a, 1, r, nullptr, trf_all);
    EXPECT_EQ(r.cycle, uint32_t(tcy_no_cycle));
}

TEST_F(anahw_test, FamilyCRebuildsAddressesFromTheChipSelects) {
    a.env.family = anf_c;
    anahw_chip_selects& cs = a.env.chip_selects;
    cs.base[1] = 0x00230000;  // chip select 1, a 32-bit port
    cs.option[1] = anahw_cs_option_port32;
    cs.base[2] = 0x00410000;  // chip select 2, a 16-bit port
    const struct {
        uint32_t address, data;
        int kind;
        uint32_t width;
        uint32_t listed, cycle, lanes;
        uint8_t d[4];
    } cases[] = {
        // Upper lines 20-23 are chip-select pins: chip select 1's base
        // brings them back.
        {0x00230010, 0x11223344, asc_write, 4, 0x00230010, tcy_data, 15, {0x11, 0x22, 0x33, 0x44}},
        {0x00001000, 0x38601234, asc_fetch, 4, 0x00001000, tcy_fetch, 15, {0x38, 0x60, 0x12, 0x34}},
        // Byte and half-word cycles: the word address with the lanes.
        {0x00000203, 0xA5, asc_write, 1, 0x00000200, tcy_data, 8, {0, 0, 0, 0xA5}},
        {0x00230006, 0xBEEF, asc_read, 2, 0x00230004, tcy_read, 0xC, {0, 0, 0xBE, 0xEF}},
    };
    // Each case is turned into raw signals by the simulator and decoded back. For the byte write
    // to 0x203 the decoder lists the word address 0x200 and puts the low bits into the lanes: 3
    // becomes lane 3, mask 8. Lane 0 holds the most significant byte of the word.
    for (const auto& c : cases) {
        trace_record r;
        trace_record_clear(r);
        const auto raw = anahw_sim_raw_c(c.address, c.data, c.kind, c.width, cs, false);
        std::memcpy(anahw_raw(r), raw.data(), 12);
        trace_bus_decode(a, 0, r, nullptr, trf_all);
        EXPECT_EQ(r.address.offset, c.listed) << std::hex << c.address;
        EXPECT_EQ(r.cycle, c.cycle) << std::hex << c.address;
        EXPECT_EQ(r.size, c.width) << std::hex << c.address;
        EXPECT_EQ(r.lanes, c.lanes) << std::hex << c.address;
        for (uint32_t i = 0; i < 4; ++i)
            if (c.lanes & (1u << i)) EXPECT_EQ(r.data[i], c.d[i]) << std::hex << c.address << " lane " << i;
        EXPECT_EQ(r.address.access_class, c.kind == asc_fetch ? trace_class_program : trace_class_data);
    }
    // A 16-bit port's second half (r1 bit 5) lies two bytes on.
    trace_record r;
    trace_record_clear(r);
    auto raw = anahw_sim_raw_c(0x00410020, 0x12345678, asc_read, 4, cs, false);
    raw[1] |= 0x20;
    std::memcpy(anahw_raw(r), raw.data(), 12);
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    EXPECT_EQ(r.address.offset, 0x00410022u);
    // r1 bit 4: no access; code 14 is the internal memory.
    raw[1] |= 0x10;
    std::memcpy(anahw_raw(r), raw.data(), 12);
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    EXPECT_EQ(r.cycle, uint32_t(tcy_no_cycle));
    raw = anahw_sim_raw_c(0x00000040, 0, asc_read, 4, cs, false);
    // Replaces just the low four bits, the chip-select code. The other bits of the byte belong to
    // other signals and have to survive.
    raw[3] = uint8_t((raw[3] & 0xF0) | 14);
    std::memcpy(anahw_raw(r), raw.data(), 12);
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    EXPECT_EQ(r.address.offset, anahw_cs_internal_base | 0x40);
    // Routed upper pins keep their bits; the boot chip select's base masks
    // address bits 16-19.
    cs.pin_assignment = 0xFFFFFF00u;
    raw = anahw_sim_raw_c(0x00F5ABC0, 0, asc_read, 4, cs, false);
    std::memcpy(anahw_raw(r), raw.data(), 12);
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    // Bits 20 to 23 keep their F because the pins now carry address lines. Bits 16 to 19 come from
    // the base of the boot chip select, and the 5 is lost.
    EXPECT_EQ(r.address.offset, 0x00F0ABC0u);
}

TEST_F(anahw_test, FamilyC4CutsTheAddressAndContinuesData) {
    a.env.family = anf_c;
    a.env.family_c4 = true;
    a.env.bus_options = abo_data_flag_r2;
    const anahw_chip_selects cs;
    trace_record r;
    trace_record_clear(r);
    auto raw = anahw_sim_raw_c(0x12345678, 0xCAFEF00D, asc_read, 4, cs, true);
    std::memcpy(anahw_raw(r), raw.data(), 12);
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    // Of 0x12345678 the low 24 bits remain; the top byte is not seen by this adapter.
    EXPECT_EQ(r.address.offset, 0x00345678u);
    EXPECT_EQ(r.cycle, uint32_t(tcy_read));
    EXPECT_EQ(ana_mode(r), 4);
    EXPECT_EQ(get_u32be(r.data), 0xCAFEF00Du);
    // Without the data-cycle flag the cycle is a fetch.
    raw = anahw_sim_raw_c(0x2000, 0x60000000, asc_fetch, 4, cs, true);
    std::memcpy(anahw_raw(r), raw.data(), 12);
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    EXPECT_EQ(r.cycle, uint32_t(tcy_fetch));
    EXPECT_EQ(r.address.access_class, trace_class_program);
    // A continued data cycle (r1 bit 4, t = 4) takes its data from the next
    // record; r5 bit 6 is no access.
    a.env.bus_options = abo_data_flag_r2;
    raw = anahw_sim_raw_c(0x3000, 0x11111111, asc_write, 4, cs, true);
    raw[1] |= 0x50;
    std::memcpy(anahw_raw(r), raw.data(), 12);
    // The decoder gets a reader for neighbouring records and the record number 7. The reader
    // answers for number 8 alone, so the data 0x22334455 can only appear if the decoder asked for
    // the very next record; its own word 0x11111111 must not show.
    trace_bus_decode(a, 7, r,
                     [](anahw_state&, int32_t n, trace_record& out) {
                         trace_record_clear(out);
                         if (n != 8) return false;
                         const auto next = anahw_sim_raw_c(0x3004, 0x22334455, asc_write, 4, anahw_chip_selects{}, true);
                         std::memcpy(anahw_raw(out), next.data(), 12);
                         return true;
                     },
                     trf_all);
    EXPECT_EQ(r.cycle, uint32_t(tcy_data));
    EXPECT_EQ(get_u32be(r.data), 0x22334455u);
    raw[5] |= 0x40;
    std::memcpy(anahw_raw(r), raw.data(), 12);
    trace_bus_decode(a, 7, r, nullptr, trf_all);
    EXPECT_EQ(r.cycle, uint32_t(tcy_no_cycle));
}

TEST_F(anahw_test, AddressOnlyC4AdapterRecordsFlowWithoutOpcodes) {
    // The address-only adapter's records: every cycle strobed, no data
    // lines; its decoding (the flow variant) marks each cycle continued
    // with its bytes missing, which the trace views read from target memory.
    a.env.family = anf_c;
    a.env.family_c4 = true;
    a.env.bus_options = abo_data_flag_r2;
    a.hw.flow_variant = true;
    const anahw_chip_selects cs;
    trace_record r;
    trace_record_clear(r);
    auto raw = anahw_sim_raw_c(0x2004, 0x38601234, asc_fetch, 4, cs, true, true);
    std::memcpy(anahw_raw(r), raw.data(), 12);
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    EXPECT_EQ(r.address.offset, 0x2004u);
    EXPECT_EQ(r.address.access_class, trace_class_program);
    EXPECT_EQ(r.cycle & 0xFF, uint32_t(tcy_fetch));
    EXPECT_NE(r.cycle & 0x8000, 0u);
    // The four lanes are marked as used and the top bit says that their bytes were not recorded.
    // The data reads as all ones, so a view that ignored the flag would show FF and not a
    // plausible opcode.
    EXPECT_EQ(r.lanes, 0x8000000Fu);
    EXPECT_EQ(get_u32be(r.data), 0xFFFFFFFFu);
    raw = anahw_sim_raw_c(0x3000, 0x11111111, asc_write, 4, cs, true, true);
    std::memcpy(anahw_raw(r), raw.data(), 12);
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    EXPECT_EQ(r.address.access_class, trace_class_data);
    EXPECT_EQ(r.cycle & 0xFF, uint32_t(tcy_data));
    // Without the strobe the adapter saw no cycle.
    raw[1] &= uint8_t(~0x10);
    std::memcpy(anahw_raw(r), raw.data(), 12);
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    EXPECT_EQ(r.size, 0);
    EXPECT_EQ(r.lanes, 0u);
}

TEST_F(anahw_test, DramPairRebuildsAddressesFromRowAndColumn) {
    a.env.dram_address = true;
    anahw_dram_controller& c = a.env.dram;
    c.bank_base[0] = 0;
    c.bank_base[5] = 0x08000000;
    // Every layout, both port widths: the sampled row, bank bit and column
    // give back the address, the enables its bytes.
    for (uint8_t type = 0; type <= 10; ++type)
        for (uint8_t port : {uint8_t(32), uint8_t(64)}) {
            c.type_code = type;
            c.port_bits = port;
            const uint32_t span = anahw_dram_bank_span(c);
            // A low address in bank 0, the last word of bank 5, and an odd address two thirds into
            // bank 5. The odd one is always a single-byte access, since span / 3 * 2 is even
            // before the 1 is added.
            for (uint32_t address : {0x00000010u, 0x08000000u + span - 4, 0x08000000u + span / 3 * 2 + 1}) {
                const uint32_t width = (address & 1) ? 1 : 4;
                std::array<uint8_t, 12> first, second;
                anahw_sim_raw_dram(address, 0xA1B2C3D4, asc_write, width, c, first, second);
                trace_record r;
                trace_record_clear(r);
                std::memcpy(anahw_raw(r), first.data(), 12);
                // The pair stores one cycle in two halves, with the second module's bytes starting
                // at 16 of the raw record.
                std::memcpy(anahw_raw(r) + 16, second.data(), 12);
                trace_pair_decode(a, 0, r, nullptr, trf_all);
                EXPECT_EQ(r.address.offset, address) << int(type) << " " << int(port) << std::hex << " " << address;
                EXPECT_EQ(r.size, width);
                EXPECT_EQ(r.cycle, uint32_t(tcy_data));
                EXPECT_EQ(r.address.access_class, trace_class_data);
            }
        }
    // A column-only sample lies on its bank's base; a type outside the
    // table gives 0.
    c.type_code = 3;
    c.port_bits = 64;
    // A 64-bit port moves eight bytes for each column, so column 0x45 lies at 0x45 << 3 = 0x228
    // above the base. The row 0x123 is passed in but must have no effect.
    EXPECT_EQ(trace_dram_address(c, 0x123, 0x45, 1, 0x08000000, adf_column_only), 0x08000000u | (0x45u << 3));
    c.type_code = 11;
    EXPECT_EQ(trace_dram_address(c, 0x123, 0x45, 1, 0x08000000, 0), 0u);
}

// The chip select's BR and OR and the bus's mode register give the layout;
// a chip select another machine serves gives none, and a part the pair
// cannot rebuild (four banks a device) gives a type outside the table.
TEST(anahw_dram_registers, LayoutFromChipSelectAndModeRegister) {
    struct row {
        uint32_t br, option, mode;
        bool sdram;
        uint8_t type, port;
    };
    const row rows[] = {
        {0x04000041, 0xFE000EC0, 0x80000000, true, 3, 64},    // 12 rows from A7, page interleave
        {0x04001841, 0xFE001480, 0x80000000, true, 0, 32},    // 11 rows from A10, 32-bit port
        {0x04000041, 0xFE0010C0, 0x00000000, true, 7, 64},    // 12 rows from A8, bank lines above
        {0x04000061, 0xFE000EC0, 0x80000000, true, 3, 64},    // the local bus's machine
        {0x04000041, 0xFE002EC0, 0x80000000, true, 0xFF, 64}, // four banks a device
        {0x04000001, 0xFE000EC0, 0x80000000, false, 0, 0},    // GPCM
        {0x04000040, 0xFE000EC0, 0x80000000, false, 0, 0},    // not valid
    };
    for (const row& r : rows) {
        anahw_dram_controller c;
        // Both fields are cleared so that the refused rows can show that the structure was left
        // alone. A part with four banks is different: it is accepted as SDRAM and gets type 0xFF,
        // for which no address can be rebuilt.
        c.type_code = 0;
        c.port_bits = 0;
        EXPECT_EQ(anahw_dram_from_registers(r.br, r.option, r.mode, &c), r.sdram) << std::hex << r.br;
        EXPECT_EQ(c.type_code, r.type) << std::hex << r.option;
        EXPECT_EQ(c.port_bits, r.port) << std::hex << r.br;
    }
}

TEST_F(anahw_test, DramTriggerListCarriesRowAndColumnWords) {
    a.env.dram_address = true;
    a.env.dram.type_code = 3;  // 12 rows, the bank bit, 9 columns, 64-bit port
    a.cmp.cmp_any = false;
    a.cmp.cmp_enable[0] = true;
    a.cmp.cmp_addr[0] = 0x00012340;
    a.cmp.cmp_addr_mask[0] = 7;  // the byte lanes are not compared
    uint8_t list[512];
    const size_t n = trace_dram_trigger_list(a, list);
    // Row value 0 (register 10, 16 bits, most significant first): the
    // address bits 13 and up.
    auto field = [&](int reg, int width) {
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i)
            if ((list[i] & 0x7F) == reg) v = v << 1 | (list[i] >> 7);
        return v & ((1u << width) - 1);
    };
    // The mask registers are inverted here, so a 1 in either variable stands for a bit that is not
    // compared. That is why the checks below expect zeros in the row, column and bank bits.
    const uint32_t row_care = ~field(11, 16) & 0xFFFF, column_care = ~field(17, 14) & 0x3FFF;
    // For 0x12340 the row is 0x12340 >> 13 = 9. The column checked below is (0x12340 >> 3) & 0x1FF
    // = 0x68, and address bit 12, the bank bit, is 0.
    EXPECT_EQ(field(10, 16) & ~row_care & 0xFFF, (0x00012340u >> 13) & 0xFFF);
    EXPECT_EQ(row_care & 0xFFF, 0u);
    EXPECT_EQ(field(16, 14) & ~column_care & 0x1FF, (0x00012340u >> 3) & 0x1FF);
    EXPECT_EQ(column_care & 0x21FF, 0u);  // every column bit and the bank bit compared
    EXPECT_EQ(field(14, 1), 1u);
    EXPECT_EQ(field(15, 1), 0u);
    // Comparator 1 compares nothing; with the wiring flag clear the low 13
    // bits go reversed.
    EXPECT_EQ(~field(13, 16) & 0xFFFF, 0xFFFFu);
    a.env.dram_wiring = false;
    trace_dram_trigger_list(a, list);
    // The column register in normal order: nine column bits, four unused lines that read as ones,
    // and the bank bit on 13. The loop below mirrors bits 0 to 12, so the 0x68 and the four ones
    // become 0x2CF, while bit 13 keeps its place.
    const uint32_t straight = (0x3FFFu & ~0x21FFu) | ((0x00012340u >> 3) & 0x1FF) | ((0x00012340u >> 12) & 1) << 13;
    uint32_t reversed = 0;
    for (int i = 0; i < 13; ++i)
        if (straight & (1u << i)) reversed |= 1u << (12 - i);
    EXPECT_EQ(field(16, 14) & 0x1FFF, reversed);
}

TEST_F(anahw_test, BreakpointMarksGoIntoTheKind) {
    start({21});
    a.env.breakpoint_marks = true;
    a.env.mark_mask = 0x70;
    a.env.bp_flags = [](void*, uint32_t address, uint32_t) -> uint32_t { return address == 0x1000 ? 0x40 : 0; };
    trace_record r;
    trace_record_clear(r);
    const auto raw = anahw_sim_raw(0x1000, 0, asc_write);
    std::memcpy(anahw_raw(r), raw.data(), 12);
    ana_kind(r) = 1;
    trace_bus_decode(a, 0, r, nullptr, trf_all);
    // The mark is added to the kind and does not replace it: the 1 set before decoding is still
    // there, and the flag 0x40 of the address arrives as 0x20.
    EXPECT_EQ(ana_kind(r), 1 | 0x20);
}

TEST_F(anahw_test, RatioTwoReadsEveryEntryTwice) {
    start({21});
    trace_analyzer_arm(a, 0);
    fetches(10);
    trace_analyzer_break(a, 0);
    trace_source_prepare(a);
    // The ratio is changed after the range has been prepared, so the record numbers stay as they
    // were. Positions 4 and 5 then both halve to entry 2, at 0x1000 + 2 * 4.
    a.hw.ratio = 2;
    EXPECT_EQ(read(a.first_record + 5).address.offset, 0x1000u + 2 * 4);
    EXPECT_EQ(read(a.first_record + 4).address.offset, 0x1000u + 2 * 4);
}

TEST_F(anahw_test, PortClassTwoOddSamplesAreEmpty) {
    start({21});
    trace_analyzer_arm(a, 0);
    // The first address has four different bytes, so the check can tell which part of the entry a
    // sample was cut from. Stored with the low byte first, bytes 2 and 3 are 0x03 and 0x04.
    for (int i = 0; i < 4; ++i) anahw_sim_capture(p, 0x04030201u * uint32_t(i + 1), 0x0A0908, asc_read, uint64_t(i) * 1000);
    trace_analyzer_break(a, 0);
    trace_source_prepare(a);
    // Port class and family are switched after the recording. An ordinary module has captured the
    // data, and just the reading treats it as samples of the two-sample port.
    a.hw.port_class = 2;
    a.env.family = anf_nexus;
    const trace_record odd = read(a.first_record + 1);
    EXPECT_EQ(anahw_raw(odd)[0] | anahw_raw(odd)[1], 0);
    EXPECT_EQ(odd.cycle, uint32_t(tcy_no_cycle));
    const trace_record even = read(a.first_record + 2);  // entry 0, pair (2,3)
    EXPECT_EQ(anahw_raw(even)[0], 0x03);
    EXPECT_EQ(anahw_raw(even)[1], 0x04);
}

TEST_F(anahw_test, NexusAdapterDecoders) {
    trace_record r;
    trace_record_clear(r);
    uint8_t* raw = anahw_raw(r);
    // The record was cleared before, so each field checked below comes from these four bytes. The
    // expected status is 0x29, which is 109 without the bits of 0x44.
    raw[0] = 0;
    raw[9] = 1;
    raw[10] = 0x10 | 0x40;
    raw[11] = 0x80 | 0x40 | 0x06;
    trace_aux_nexus_decode_b(a, 0, r, nullptr, trf_all);
    EXPECT_EQ(ana_kind(r), 11 | 0x10);
    EXPECT_EQ(ana_status(r), 109 & ~0x44);
    EXPECT_EQ(ana_aux6(r), 2);
    EXPECT_EQ(ana_aux7(r), 1);
    EXPECT_EQ(r.extension & 0xFF, 3);
    EXPECT_EQ(r.cycle, uint32_t(tcy_no_cycle));
}

// --- saved layouts ----------------------------------------------------------------------------------

TEST_F(anahw_test, SavedLayoutsRoundTrip) {
    trace_record r;
    trace_record_clear(r);
    for (int i = 0; i < 28; ++i) anahw_raw(r)[i] = uint8_t(0x30 + i);
    r.time = 0x0102030405060708;
    ana_kind(r) = 0x21;
    ana_status(r) = 111;
    r.program = {0x4000, trace_class_program};
    struct row {
        uint32_t flags;
        std::vector<uint8_t> slots;
        int format;
        size_t size;
        bool aux;
    } rows[] = {{0, {21}, 4, 22, false}, {0, {21, 21}, 5, 34, false}, {0, {}, 7, 20, true}, {0, {18}, 3, 25, false}};
    for (const row& w : rows) {
        // A state built by hand is enough, because the layout is chosen from the hardware fields:
        // code 21 gives 4, a pair 5, the second channel 7, and no module B code leads to layout 3.
        anahw_state s;
        s.hw.module_b_code = w.slots.empty() || w.slots[0] == 18 ? 0 : w.slots[0];
        s.hw.module_pair = w.slots.size() == 2 ? 2 : 0;
        s.hw.aux_probe = w.aux;
        uint8_t buf[64];
        const size_t n = trace_saved_record_pack(s, buf, r);
        EXPECT_EQ(n, w.size) << w.format;
        anahw_saved_header hd;
        trace_record back;
        ASSERT_TRUE(trace_saved_record_unpack(w.format, hd, buf, n, back)) << w.format;
        EXPECT_EQ(back.time, r.time);
        EXPECT_EQ(std::memcmp(anahw_raw(back), anahw_raw(r), 12), 0);
        // Layout 7 has no room for the kind, so it cannot be expected back.
        if (w.format != 7) EXPECT_EQ(ana_kind(back), 0x21);
        EXPECT_EQ(back.program.access_class, trace_class_none);
        // One byte short must be refused, since a truncated file would otherwise be read past its
        // end.
        EXPECT_FALSE(trace_saved_record_unpack(w.format, hd, buf, n - 1, back));
        // With prestore the program address is written; layouts 4, 5 and 7 do not read it back.
        s.settings.prestore = true;
        // The program address adds eight bytes to each layout. The header has to carry the same
        // flag when reading, because the record itself does not say how long it is.
        EXPECT_EQ(trace_saved_record_pack(s, buf, r), w.size + 8);
        hd.prestore = 1;
        ASSERT_TRUE(trace_saved_record_unpack(w.format, hd, buf, w.size + 8, back));
        EXPECT_EQ(back.program.access_class, w.format == 3 ? trace_class_program : trace_class_none) << w.format;
    }
}

TEST_F(anahw_test, EmulatorLayoutKeepsTheNibbles) {
    anahw_state s;
    s.env.hw_flags = ahf_emulator;
    trace_record r;
    trace_record_clear(r);
    ana_aux3(r) = 0x5A;
    ana_aux6(r) = 0x3;
    r.address_word = 0xCAFE;
    uint8_t buf[64];
    ASSERT_EQ(trace_saved_record_pack(s, buf, r), 26u);
    trace_record back;
    ASSERT_TRUE(trace_saved_record_unpack(1, anahw_saved_header{}, buf, 26, back));
    // Just the low nibble A of 0x5A is kept in this layout. The upper nibble reads back as ones,
    // not as the 5 that was written.
    EXPECT_EQ(ana_aux3(back), 0xFA);
    EXPECT_EQ(ana_aux6(back), 0x3);
    EXPECT_EQ(back.address.offset, 0xCAFEu);
}

TEST_F(anahw_test, FormatZeroWithoutTimeHasNoTime) {
    anahw_saved_header hd;
    hd.time_stamps = 0;
    std::vector<uint8_t> in(21, 0);
    in[2] = 0x12;
    in[3] = 0x34;
    in[4] = 0x56;
    trace_record r;
    // Without time stamps 21 bytes are a complete record, and the address stands in bytes 2 to 4
    // with the highest first. As soon as the header promises times the same 21 bytes are too few.
    ASSERT_TRUE(trace_saved_record_unpack(0, hd, in.data(), in.size(), r));
    EXPECT_EQ(r.time, trace_no_time);
    EXPECT_EQ(r.address.offset, 0x123456u);
    hd.time_stamps = 1;
    EXPECT_FALSE(trace_saved_record_unpack(0, hd, in.data(), in.size(), r));
}

// --- thresholds ---------------------------------------------------------------------------------------

TEST_F(anahw_test, ThresholdCodes) {
    // The code falls as the voltage rises: (3.3 - 1.65) * 78.46 = 129.46, cut to 129. Values
    // beyond the range are held at its ends: 3.6 V would be negative and becomes 0, 0.01 V would
    // be 258 and becomes 255. A value that is not a number gives 0.
    EXPECT_EQ(anahw_threshold_code(1.65), 129);
    EXPECT_EQ(anahw_threshold_code(3.6), 0);
    EXPECT_EQ(anahw_threshold_code(0.01), 255);
    EXPECT_EQ(anahw_threshold_code(NAN), 0);
    EXPECT_NEAR(anahw_threshold_volts(129), 3.3 - 129 / 78.46, 1e-12);
    EXPECT_EQ(trace_sample_format(1234), "+1.234");
    // The sign has to be written separately, because the whole part of -50 thousandths is 0 and
    // would lose it.
    EXPECT_EQ(trace_sample_format(-50), "-0.050");
}

TEST_F(anahw_test, ThresholdProgramming) {
    start({21}, 52);
    a.env.family = anf_nexus;
    trace_hw_configure(a);
    ASSERT_EQ(a.threshold_kind, 1);
    ASSERT_EQ(a.hw.port_class, 2u);
    a.settings.threshold[0] = 1.65;
    // Emptied so that `back()` below belongs to this call.
    h.waits.clear();
    trace_hw_set_threshold(a);
    EXPECT_EQ(p.threshold_code, 129);
    EXPECT_EQ(a.last_threshold_code, 129);
    EXPECT_EQ(a.threshold_code, -1);
    EXPECT_EQ(a.settings.threshold[1], 1.65);
    // A changed code needs 50 ms to settle, a repeated one gets by with 10 ms. The remembered code
    // started at -1, so the first call always counts as a change.
    EXPECT_EQ(h.waits.back(), 50u);  // moved from -1
    trace_hw_set_threshold(a);
    EXPECT_EQ(h.waits.back(), 10u);  // the same code
    // The automatic search finds the middle of the two edges.
    a.settings.threshold_mode = 1;
    // In automatic mode the setting is a result, not an input. Starting from NAN shows that the
    // search has written it: the middle of the two edge codes, converted back to volts.
    a.settings.threshold[0] = NAN;
    trace_hw_set_threshold(a);
    EXPECT_EQ(a.threshold_upper, p.high_edge_code);
    EXPECT_EQ(a.threshold_lower, p.low_edge_code);
    const int mid = (p.high_edge_code + p.low_edge_code) / 2;
    EXPECT_EQ(a.last_threshold_code, mid);
    EXPECT_NEAR(a.settings.threshold[0], 3.3 - mid / 78.46, 1e-9);
}

TEST_F(anahw_test, ThresholdNeedsANexusAdapter) {
    start({21});
    a.settings.threshold[0] = 1.0;
    // With this adapter the call must do nothing at all: neither the analyser nor the probe may
    // take a code. The sample delay set below is dropped in the same way.
    trace_hw_set_threshold(a);
    EXPECT_EQ(a.last_threshold_code, -1);
    EXPECT_EQ(p.threshold_code, -1);
    trace_sample_set(a, 3, 500);
    EXPECT_EQ(trace_sample_delay(a, 3), 0);
}

// --- setup programming -----------------------------------------------------------------------------------

TEST_F(anahw_test, SerialFieldsAndTheComparatorList) {
    uint8_t out[64];
    // One byte for each bit, with the value in bit 7 and the register below it. A positive width
    // sends the lowest bit first, so 0b110 goes as 0, 1, 1; a negative width starts with the
    // highest bit and gives 1, 1, 0.
    ASSERT_EQ(trace_serial_field(out, 0b110, 3, 5), 3u);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 0x85);
    EXPECT_EQ(out[2], 0x85);
    ASSERT_EQ(trace_serial_field(out, 0b110, -3, 5), 3u);
    EXPECT_EQ(out[0], 0x85);
    EXPECT_EQ(out[2], 5);
    uint8_t list[512];
    a.cmp.cmp_any = true;
    a.cmp.cmp_cycle[0] = 6;
    ASSERT_EQ(trace_comparator_list(a, list), 281u);
    // cmp_any: the cycle codes go as 1.
    EXPECT_EQ(list[3], 0x80 | 12);
    // The cycle code goes lowest bit first to registers 12 and 13. As 1 it sets just register 12.
    // With `cmp_any` off the real code 6, binary 110, leaves 12 clear and sets 13.
    EXPECT_EQ(list[4], 13);
    a.cmp.cmp_any = false;
    trace_comparator_list(a, list);
    EXPECT_EQ(list[3], 12);
    EXPECT_EQ(list[4], 0x80 | 13);
}

TEST_F(anahw_test, TriggerDelayIsRoundedToTheRatio) {
    start({21});
    a.hw.ratio = 8;
    a.settings.size = 100000;
    a.settings.tdelay = 1001;
    trace_hw_send_trigger_delay(a);
    // The module counts entries of eight records, so the delay is cut to a multiple of eight and
    // sent as 1000 / 8 = 125. The setting is corrected too, so that it shows the delay really
    // used.
    EXPECT_EQ(a.settings.tdelay, 1000u);
    EXPECT_EQ(p.modules[0].tdelay, 125u);
    a.hw.ratio = 1;
    a.settings.tdelay = a.settings.size;
    trace_hw_send_trigger_delay(a);
    // The delay must stay below the recording size, or the trigger record itself would be pushed
    // out; it is therefore held at size - 1.
    EXPECT_EQ(p.modules[0].tdelay, a.settings.size - 1);
}

TEST_F(anahw_test, FilterDownloadSendsOnlyChangedPieces) {
    start({18});
    ASSERT_TRUE(a.hw.module_a_filter);
    a.filter_changed = true;
    trace_filter_download(a);
    const uint32_t all = p.modules[0].requests[amr_filter];
    // The 65,536 words go in pieces of 819, which takes 81 requests, the last one short.
    EXPECT_EQ(all, (65536 + 818) / 819);  // the shadow starts all ones: everything goes
    // Word 1700 lies in the piece of words 1638 to 2456. The flag is set by hand because writing
    // into the array does not do it, and the download is compared with the shadow copy to find the
    // one piece that differs.
    a.filter[4 * 1700] = 1;  // a word in the third piece
    a.filter_changed = true;
    trace_filter_download(a);
    EXPECT_EQ(p.modules[0].requests[amr_filter], all + 1);
    EXPECT_FALSE(a.filter_changed);
}

// --- counters and PLOAD ----------------------------------------------------------------------------------

TEST_F(anahw_test, CountersByName) {
    a.hw.aux_probe = true;
    a.counter_names = {{"events", 304}, {"cycles", 402}, {"third", 304}};
    a.flag_names = {{"armed", 0}, {"seen", 0}};
    // Two words for each counter, the low one first: "events" is 5, and "cycles" is 0x10 with a 1
    // above it, which makes 0x100000010. Word 8 is the state and word 9 the flags, where 2 means
    // bit 1, the second name, "seen". It is static because the callback below cannot capture.
    static uint32_t table[10] = {5, 0, 0x10, 1, 0, 0, 0, 0, 0x77, 2};
    a.read_statistic_counters = [](void*, uint32_t out[10]) {
        std::memcpy(out, table, sizeof table);
        return true;
    };
    uint64_t v = 0;
    EXPECT_EQ(trace_counter_lookup(a, "events", &v), ack_event);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(trace_counter_lookup(a, "cycles", &v), ack_time);
    EXPECT_EQ(v, 0x100000010ull);
    EXPECT_EQ(trace_counter_function(a, "seen", ack_flag), 1u);
    EXPECT_EQ(trace_counter_function(a, "armed", ack_flag), 0u);
    EXPECT_EQ(trace_counter_lookup(a, "EVENTS", &v), ack_none);  // case counts
    EXPECT_EQ(trace_counter_lookup(a, std::string(40, 'x'), &v), ack_none);
    // A lookup answers an unknown name quietly with `ack_none`, but the function form aborts.
    // Asking for a counter that exists under the wrong kind is treated like a name that does not
    // exist.
    EXPECT_EQ(raised([&] { trace_counter_function(a, "events", ack_time); }), "##ANA_CTRNFD");
    EXPECT_EQ(raised([&] { trace_counter_function(a, "events", ack_extern); }), "##ANA_CTRNFD");
    EXPECT_EQ(trace_counter_state(a), 0x77u);
    EXPECT_EQ(trace_counter_flags(a), 2u);
    a.counter_names = {{"c0", 304}, {"c1", 375}, {"c2", 402}};
    // The empty name has a code of its own and is no error, while a time counter and an unknown
    // name both give 0.
    EXPECT_EQ(trace_counter_code(a, ""), 261);
    EXPECT_EQ(trace_counter_code(a, "c0"), 256);
    EXPECT_EQ(trace_counter_code(a, "c1"), 513);
    EXPECT_EQ(trace_counter_code(a, "c2"), 0);
    EXPECT_EQ(trace_counter_code(a, "none"), 0);
}

TEST_F(anahw_test, PloadFillsTheFilterImage) {
    start({18});
    // Five header bytes and then the whole filter image of 65,536 four-byte words. The payload is
    // numbered by file position, so filter byte k must hold the low byte of k + 5, which would
    // reveal a wrong header length.
    std::vector<uint8_t> file(5 + 262144);
    file[0] = 1;
    file[1] = 1;
    file[2] = 0;
    for (size_t i = 5; i < file.size(); ++i) file[i] = uint8_t(i);
    trace_pload_bytes(a, file.data(), file.size());
    EXPECT_EQ(a.selective_trace, 1);
    EXPECT_EQ(p.modules[0].control[4], 1);
    EXPECT_TRUE(a.filter_changed);
    EXPECT_EQ(a.filter[262143], uint8_t(262143 + 5));
    // One byte less than a full image must be refused, and so must a file that ends inside the
    // header.
    file.pop_back();
    EXPECT_EQ(raised([&] { trace_pload_bytes(a, file.data(), file.size()); }), "#sapod_filefail");
    EXPECT_EQ(raised([&] { trace_pload_bytes(a, file.data(), 3); }), "#sapod_filefail");
}

}  // namespace
}  // namespace ksx::test
