// The SNOOPer on a scripted target: numbering by buffer mode and trigger,
// the sampler's STACK end, trigger delay and changes-only records, the PC
// mode, the state poll's notices, the probe-side requests over a scripted
// probe, the column coding of sample blocks, and the recording files.
#include <algorithm>
#include <cstring>
#include <map>

#include "base/bytes.h"
#include "trace_fixture.h"

namespace ksx::test {
namespace {

// A target whose memory the test sets and whose clock the test moves.
struct fake_snoop_target {
    bool running = true;
    bool little = false;
    // Bytes a test has not set read as zero, because the read goes through operator[], which
    // inserts a zero entry for an absent address.
    std::map<uint32_t, uint8_t> memory;
    uint32_t pc = 0x2000;
    // The scaled clock steps by 100 at each look, so two samples that each ask for the time get
    // different, rising stamps. The time comparisons in the tests rely on this.
    int64_t now = 1000;
    // Unlike the other two clocks, this one moves only when a test changes it, so a test decides
    // exactly when a millisecond period has passed.
    uint32_t ms = 0;
    uint32_t us = 0;
    // Counts no_wait calls. services() does not install that callback; the test that needs it adds
    // its own to a copy of the services.
    int polls = 0;
    bool hook = false;
    std::vector<std::string> notices;
    // Number of coming memory reads that fail. Each failed read counts it down, after which reads
    // succeed again without further action by the test.
    int failing_reads = 0;
    // The probe: its requests and a scripted recording of samples.
    bool buffered = false;
    // Request codes in order of arrival. A code is logged before its request is handled, so a
    // status request that is made to fail is counted too.
    std::vector<uint8_t> requests;
    // One entry per setup request, holding the header and its item entries as raw bytes, so that
    // tests can check the layout by offset.
    std::vector<std::vector<uint8_t>> setups;
    uint32_t probe_count = 0;
    uint8_t probe_state = 0;
    std::vector<snoop_sample> probe_samples;  // index 0 = newest
    // The status request's return value: 1 delivers the scripted count and state, anything else is
    // returned at once with the answer bytes left untouched.
    uint8_t status_result = 1;

    // The services carry a bare pointer to this object as their context, so it must stay alive and
    // at the same address for as long as they are in use.
    static fake_snoop_target& of(void* c) { return *static_cast<fake_snoop_target*>(c); }
    void set_long(uint32_t a, uint32_t v) {
        // Stores most significant byte first whatever `little` says: 0x12345678 puts 0x12 at the
        // lowest address. Tests that need the other order write the bytes themselves.
        for (int i = 0; i < 4; ++i) memory[a + i] = uint8_t(v >> (24 - 8 * i));
    }
    snoop_target_services services() {
        // Starting from the no-target set leaves each service that is not replaced below with its
        // default, among them the screen interval and the no-wait call.
        snoop_target_services s = snoop_no_target();
        s.context = this;
        s.running = [](void* c) { return of(c).running; };
        s.little_endian = [](void* c) { return of(c).little; };
        s.read_memory = [](void* c, const address_value& a, bool, uint8_t* out, uint32_t n) {
            fake_snoop_target& f = of(c);
            // A failing read returns 2 and leaves the output buffer alone; 1 means success. The
            // sampler has to look at the result before it uses the bytes.
            if (f.failing_reads > 0) {
                --f.failing_reads;
                return 2;
            }
            for (uint32_t i = 0; i < n; ++i) out[i] = f.memory[a.offset + i];
            return 1;
        };
        s.sample_pc = [](void* c, bool, uint32_t* pc, uint32_t* cls) {
            *pc = of(c).pc;
            *cls = trace_class_program;
            return 1;
        };
        s.ticks_ms = [](void* c) { return of(c).ms; };
        // Every look at the microsecond clock takes 100 us.
        s.time_us = [](void* c) { return of(c).us += 100; };
        s.time_scaled = [](void* c) { return of(c).now += 100; };
        s.poll_hook = [](void* c, bool on) { of(c).hook = on; };
        s.notice = [](void* c, const char* text) { of(c).notices.push_back(text); };
        s.buffered_link = [](void* c) { return of(c).buffered; };
        s.request = [](void* c, link_request& r, uint32_t, uint32_t) { return of(c).answer(r); };
        return s;
    }
    // Plays the probe's side of the link: the answer is written over the request's own data area,
    // and the return value is the link result, 1 for success. A code that is neither control nor
    // status is treated as a block read.
    uint8_t answer(link_request& r) {
        const uint8_t code = r.bytes[link_field::request_code];
        requests.push_back(code);
        uint8_t* d = r.bytes + link_field::data;
        if (code == snr_control) {
            const uint8_t sub = r.bytes[link_field::request_option];
            // The first data byte is the item count, so the packet's length is the fixed header
            // plus that many item entries. Copying just this part keeps leftover bytes of the
            // request buffer out of the checks. Other control options are acknowledged and change
            // nothing here.
            if (sub == 0xFF) setups.emplace_back(d, d + snoop_setup_size + snoop_item_setup_size * d[0]);
            return 1;
        }
        if (code == snr_status) {
            if (status_result != 1) return status_result;
            // Clearing the answer first gives the bytes not set below a defined value of zero.
            std::memset(d, 0, snoop_status_answer_size);
            put_u32le(d, probe_count);
            d[5] = probe_state;
            put_u32le(d + 8, 0xFFFFFFFFu);
            return 1;
        }
        // A block of 128 samples from the index asked, coded by columns.
        const uint32_t from = get_u32le(r.bytes + link_field::param1);
        // The block is transposed: byte b of all 128 samples lies together, which gives the run
        // coding long runs where neighbouring samples agree. Columns 0 to 7 are the data, 8 to 14
        // the time, 15 the item.
        uint8_t matrix[16 * snoop_block_records] = {};
        for (uint32_t k = 0; k < snoop_block_records; ++k) {
            // Samples past the end of the recording stay zero. With 1,500 samples, the block from
            // index 1408 holds 92 real ones and 36 zero ones.
            if (from + k >= probe_samples.size()) break;
            const snoop_sample& s = probe_samples[from + k];
            for (int b = 0; b < 8; ++b) matrix[b * snoop_block_records + k] = s.data[b];
            // The low seven bytes of the time, least significant first. A time of 100000 (0x186A0)
            // puts 0xA0 in column 8, 0x86 in column 9 and 0x01 in column 10.
            for (int b = 0; b < 7; ++b) matrix[(8 + b) * snoop_block_records + k] = uint8_t(uint64_t(s.time) >> (8 * b));
            matrix[15 * snoop_block_records + k] = s.item;
        }
        const std::vector<uint8_t> coded = snoop_encode_columns(matrix);
        std::memcpy(d, coded.data(), coded.size());
        return 1;
    }
};

// Fixture that runs the SNOOPer of `t` on the fake target. GoogleTest builds a new fixture for
// each test, so clocks, memory and request logs start afresh, and the target lives as long as the
// services that point to it.
struct snoop : trace_test {
    fake_snoop_target target;
    void SetUp() override {
        trace_test::SetUp();
        // Installed after the base set-up, so nothing done there can replace these services.
        t.snoop.target = target.services();
    }
    // One 4-byte item at 0x100 (as SELect D:0x100 %Long would give).
    void select_long(uint32_t address = 0x100, uint32_t size = 4) {
        snoop_method& m = t.snoop;
        m.items[0] = snoop_item{};
        m.items[0].logical.offset = address;
        // The logical, translated and access addresses are all equal, so the offset a test writes
        // to is also the one it expects in the records.
        m.items[0].translated = m.items[0].access = m.items[0].logical;
        m.items[0].size = size;
        m.item_count = 1;
        m.has_selection = true;
        m.selection = "D:0x100";
        // The setup must follow the item fields, since it works from them. The clear then drops
        // what was recorded under an earlier selection.
        snoop_control(t, snc_setup);
        snoop_clear(t);
    }
    // n samples while the value counts up from `from`.
    void sample(int n, uint32_t from = 1) {
        // Calls the sampler directly, so neither the timer nor the rate plays a part: n calls are
        // n attempts, of which failed reads or a full STACK ring may store fewer.
        for (int i = 0; i < n; ++i) {
            target.set_long(0x100, from + uint32_t(i));
            snoop_sample_all(t);
        }
    }
    // Reads the data most significant byte first, matching set_long. Tests that store the value in
    // the other order have to decode the record themselves.
    uint32_t value(int32_t n) { return get_u32be(read(t.snoop.live, n).data); }
};

TEST_F(snoop, StartsDisabledAndArmsOnlyWithItemsAndARing) {
    EXPECT_EQ(t.snoop.state, sns_disable);
    EXPECT_EQ(t.snoop.size, 0u);
    EXPECT_EQ(t.snoop.rate, 1u);
    // Neither OFF nor Arm change a SNOOPer without items or ring.
    snoop_stop(t);
    snoop_arm(t);
    EXPECT_EQ(t.snoop.state, sns_disable);
    snoop_set_size(t.snoop, 10);
    select_long();
    snoop_arm(t);
    EXPECT_EQ(t.snoop.state, sns_arm);
    EXPECT_TRUE(target.hook);  // one sample a second: the poll hook
    // While armed, the recording cannot be read; tests therefore stop the SNOOPer, or let it end,
    // before they look at records.
    EXPECT_EQ(trace_source_state(t.snoop.live), tss_not_readable);
    snoop_stop(t);
    EXPECT_EQ(t.snoop.state, sns_off);
    EXPECT_FALSE(target.hook);
}

TEST_F(snoop, FifoKeepsTheNewestAndStackStopsAtTheFullRing) {
    snoop_set_size(t.snoop, 8);
    select_long();
    snoop_arm(t);
    sample(11);
    snoop_stop(t);
    // The first state query after a recording has ended is what renumbers it, so it has to come
    // before first, last or a record is used.
    ASSERT_EQ(trace_source_state(t.snoop.live), tss_renumbered);
    EXPECT_EQ(t.snoop.first, -8);
    EXPECT_EQ(t.snoop.last, -1);
    EXPECT_EQ(value(-1), 11u);
    // Eleven samples in a ring of eight lose the values 1 to 3, so the records -8 to -1 hold 4 to
    // 11.
    EXPECT_EQ(value(-8), 4u);
    const trace_record r = read(t.snoop.live, -2);
    EXPECT_EQ(r.address.offset, 0x100u);
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.lanes, 0xFu);
    EXPECT_EQ(r.cycle, uint32_t(tcy_data));
    EXPECT_EQ(r.record_class, trace_class_method);
    EXPECT_EQ(r.format, tsk_snooper);
    EXPECT_LT(r.time, read(t.snoop.live, -1).time);
    // Outside the recording: a cleared record.
    EXPECT_EQ(read(t.snoop.live, 0).status, 0);
    // A second reading changes nothing.
    EXPECT_EQ(trace_source_state(t.snoop.live), tss_unchanged);

    // The ring is cleared after the mode change, so the FIFO recording does not count towards
    // filling the STACK one.
    t.snoop.buffer_mode = snb_stack;
    snoop_clear(t);
    snoop_arm(t);
    sample(11);
    // The sampler ended by itself; the poll makes it OFF without a notice.
    EXPECT_EQ(t.snoop.status, sss_stopped);
    snoop_poll_state(t, false);
    EXPECT_EQ(t.snoop.state, sns_off);
    EXPECT_TRUE(target.notices.empty());
    ASSERT_EQ(trace_source_state(t.snoop.live), tss_renumbered);
    // STACK numbers upwards from 0. The ring was full after eight samples, so the values 9 to 11
    // were not stored and record 7 holds 8.
    EXPECT_EQ(t.snoop.first, 0);
    EXPECT_EQ(t.snoop.last, 7);
    EXPECT_EQ(value(0), 1u);
    EXPECT_EQ(value(7), 8u);
}

TEST_F(snoop, TheTriggerRecordIsZeroAndTheDelayEndsWithBreak) {
    snoop_set_size(t.snoop, 100);
    select_long();
    snoop_item& it = t.snoop.items[0];
    // Trigger on the value 5 (32 bits compared).
    put_u32le(it.trigger_value, 5);
    std::memset(it.trigger_mask, 0, 4);
    it.trigger_enable = 1;
    target.little = false;
    t.snoop.trigger_delay = 3;
    snoop_arm(t);
    // The value as the target holds it, least significant byte first.
    for (uint32_t v = 1; v <= 20; ++v) {
        for (int i = 0; i < 4; ++i) target.memory[0x100 + i] = uint8_t(v >> (8 * i));
        snoop_sample_all(t);
    }
    EXPECT_EQ(t.snoop.status, sss_delay_done);
    // The sampler sets only its status when the delay runs out. The poll turns that into BREAK and
    // gives the notice, unlike the full STACK ring, which ends silently as OFF.
    snoop_poll_state(t, false);
    EXPECT_EQ(t.snoop.state, sns_break);
    ASSERT_EQ(target.notices.size(), 1u);
    EXPECT_EQ(target.notices[0], "snoop stopped");
    ASSERT_EQ(trace_source_state(t.snoop.live), tss_renumbered);
    // 1 to 7 stored: the trigger (5) and three after it, of which the
    // last ended the delay unstored.
    EXPECT_EQ(t.snoop.first, -4);
    EXPECT_EQ(t.snoop.last, 2);
    EXPECT_EQ(get_u32le(read(t.snoop.live, 0).data), 5u);
    EXPECT_EQ(get_u32le(read(t.snoop.live, 2).data), 7u);
    EXPECT_EQ(get_u32le(read(t.snoop.live, -4).data), 1u);
}

TEST_F(snoop, ChangesOnlyKeepsTheLastSightOfAValueBeforeTheNext) {
    snoop_set_size(t.snoop, 50);
    select_long();
    t.snoop.changes = 1;
    snoop_arm(t);
    for (uint32_t v : {7u, 7u, 7u, 9u, 9u, 4u}) {
        target.set_long(0x100, v);
        snoop_sample_all(t);
    }
    snoop_stop(t);
    trace_source_state(t.snoop.live);
    // 7 (first sight), 7 (last sight), 9, 9 (last sight), 4.
    ASSERT_EQ(t.snoop.first, -5);
    const uint32_t want[] = {7, 7, 9, 9, 4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(value(-5 + i), want[i]) << i;
    // The old value carries the time of its last sample (the third).
    EXPECT_LT(read(t.snoop.live, -5).time, read(t.snoop.live, -4).time);
    EXPECT_LT(read(t.snoop.live, -4).time, read(t.snoop.live, -3).time);
}

TEST_F(snoop, FailedReadsSkipTheItemAndPcModeRecordsThePc) {
    snoop_set_size(t.snoop, 10);
    select_long();
    snoop_arm(t);
    target.failing_reads = 2;
    sample(5);
    snoop_stop(t);
    trace_source_state(t.snoop.live);
    // Five samples less two failed reads leave three records; a failure neither stores a
    // placeholder nor ends the sampling.
    EXPECT_EQ(t.snoop.first, -3);

    t.snoop.source_mode = snm_pc;
    // The source mode takes effect through a new setup, which in PC mode gives a single four-byte
    // item for the program counter.
    snoop_control(t, snc_setup);
    EXPECT_EQ(t.snoop.item_count, 1);
    EXPECT_EQ(t.snoop.items[0].size, 4u);
    snoop_clear(t);
    snoop_arm(t);
    target.pc = 0x2468;
    snoop_sample_all(t);
    // The byte order changes along with the PC, so this checks that a sampled PC comes back as the
    // same number on a little-endian target.
    target.little = true;
    target.pc = 0x1357;
    snoop_sample_all(t);
    snoop_stop(t);
    trace_source_state(t.snoop.live);
    const trace_record r = read(t.snoop.live, -1);
    EXPECT_EQ(r.address.offset, 0x1357u);
    EXPECT_EQ(r.address.access_class, trace_class_program);
    // In PC mode the sampled value becomes the record's address, with a fetch cycle and no data,
    // hence the width of zero.
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.cycle, uint32_t(tcy_fetch));
}

TEST_F(snoop, PollHookSamplesAtTheRateOnlyWhileTheTargetRuns) {
    snoop_set_size(t.snoop, 100);
    select_long();
    snoop_set_rate(t.snoop, 100);
    snoop_arm(t);
    EXPECT_EQ(t.snoop.timer_kind, stk_poll);
    // The loop variable is the target's clock itself. At 100 samples a second the period is 10 ms,
    // so the calls at 0, 10 and so on up to 90 take a sample.
    for (target.ms = 0; target.ms < 100; ++target.ms) snoop_poll_hook(t);
    // Slave: nothing while stopped.
    target.running = false;
    for (; target.ms < 200; ++target.ms) snoop_poll_hook(t);
    target.running = true;
    snoop_stop(t);
    trace_source_state(t.snoop.live);
    EXPECT_EQ(t.snoop.last - t.snoop.first + 1, 10);
}

TEST_F(snoop, ShortPeriodsSampleOnTheMicrosecondClockWithoutHoldingTheMainLoop) {
    snoop_set_size(t.snoop, 5000);
    select_long();
    snoop_set_rate(t.snoop, 1000);
    target.set_long(0x100, 3);
    // Arm returns at once: the main loop's hook samples, one step a call.
    snoop_arm(t);
    EXPECT_EQ(t.snoop.timer_kind, stk_busy);
    EXPECT_TRUE(target.hook);
    trace_source_state(t.snoop.live);
    // An empty recording has `last` one below `first`, so this difference comes to zero.
    EXPECT_EQ(t.snoop.last - t.snoop.first + 1, 0);
    // Every look at the clock takes 100 us: a sample at the first call,
    // then at every tenth.
    for (int i = 0; i < 1000; ++i) snoop_poll_hook(t);
    // Slave: nothing while the target is stopped.
    target.running = false;
    for (int i = 0; i < 1000; ++i) snoop_poll_hook(t);
    target.running = true;
    snoop_stop(t);
    EXPECT_FALSE(target.hook);
    trace_source_state(t.snoop.live);
    // A thousand calls at 100 us each span a hundred periods of 1000 us; with the sample at the
    // very first call that makes 101. The ring of 5000 is large enough to lose none.
    EXPECT_EQ(t.snoop.last - t.snoop.first + 1, 101);
    EXPECT_EQ(t.snoop.largest_interval, 1000u);
    // A full STACK ring stops the sampling.
    t.snoop.buffer_mode = snb_stack;
    snoop_set_size(t.snoop, 50);
    snoop_clear(t);
    snoop_arm(t);
    // At about ten calls a sample, the 50 entries are filled roughly halfway through this loop;
    // the remaining calls must leave the status stopped.
    for (int i = 0; i < 1000; ++i) snoop_poll_hook(t);
    EXPECT_EQ(t.snoop.status, sss_stopped);
}

TEST_F(snoop, PeriodsShorterThanTheScreenIntervalKeepTheMainLoopFromWaiting) {
    snoop_set_size(t.snoop, 100);
    select_long();
    snoop_target_services s = target.services();
    s.screen_update_interval = [](void*) { return uint32_t(100); };
    s.no_wait = [](void* c) { ++fake_snoop_target::of(c).polls; };
    t.snoop.target = s;
    const struct {
        uint32_t rate;
        int kind;
    } cases[] = {{5, stk_poll}, {10, stk_poll}, {20, stk_poll_no_wait}, {100, stk_poll_no_wait}, {101, stk_busy}};
    for (const auto& c : cases) {
        snoop_set_rate(t.snoop, c.rate);
        snoop_arm(t);
        EXPECT_EQ(t.snoop.timer_kind, c.kind) << c.rate;
        target.polls = 0;
        snoop_poll_hook(t);
        EXPECT_EQ(target.polls, c.kind == stk_poll ? 0 : 1) << c.rate;
        snoop_stop(t);
    }
}

TEST_F(snoop, ProbeSideSetsUpTheProbeAndReadsBlocksLazily) {
    // The link type is set before the size and the selection, so that their setup goes to the
    // probe rather than to the local sampler.
    target.buffered = true;
    snoop_set_size(t.snoop, 2000);
    select_long();
    ASSERT_TRUE(t.snoop.probe_side);
    ASSERT_FALSE(target.setups.empty());
    // This reference is valid only until another setup is logged, which is why the packet is
    // checked before anything is armed.
    const std::vector<uint8_t>& setup = target.setups.back();
    EXPECT_EQ(setup[0], 1);
    EXPECT_EQ(get_u32le(setup.data() + 8), 2000u);
    EXPECT_EQ(get_u32le(setup.data() + 12), 1u);
    EXPECT_EQ(setup[16], 4);  // the item's size
    EXPECT_EQ(get_u32le(setup.data() + 16 + 4), 0x100u);

    snoop_arm(t);
    EXPECT_EQ(t.snoop.state, sns_arm);
    // The probe does the sampling, so the main loop's hook stays out of use.
    EXPECT_FALSE(target.hook);
    // The probe stored 1,500 samples and stopped.
    target.probe_count = 1500;
    target.probe_state = 3;
    target.probe_samples.resize(1500);
    for (uint32_t i = 0; i < 1500; ++i) {
        // Index 0 is the newest sample, so values and times fall as the index rises. Record n
        // corresponds to index -n - 1.
        snoop_sample& s = target.probe_samples[i];
        put_u32be(s.data, 1500 - i);  // the newest holds 1500
        s.time = int64_t(100000 - i);
        s.item = 0;
    }
    snoop_poll_state(t, false);
    EXPECT_EQ(t.snoop.state, sns_break);
    // Emptied so that the counts below cover just the requests made for reading, not those of
    // setup, arming and polling.
    target.requests.clear();
    ASSERT_EQ(trace_source_state(t.snoop.live), tss_renumbered);
    EXPECT_EQ(t.snoop.first, -1500);
    EXPECT_EQ(t.snoop.last, -1);
    EXPECT_EQ(value(-1), 1500u);
    EXPECT_EQ(read(t.snoop.live, -1).time, 100000);
    // The first 1,024 samples came in eight requests; reading within them
    // asks nothing more.
    const size_t after_first = target.requests.size();
    EXPECT_EQ(std::count(target.requests.begin(), target.requests.end(), snr_read_block), 8);
    // Record -1024 is index 1023, the last of the eight blocks: 1500 - 1023 = 477. Record -1025 is
    // the first that needs another block.
    EXPECT_EQ(value(-1024), 477u);
    EXPECT_EQ(target.requests.size(), after_first);
    EXPECT_EQ(value(-1025), 476u);
    EXPECT_EQ(value(-1500), 1u);
    EXPECT_GT(target.requests.size(), after_first);

    // An unsuccessful status request reads as OFF.
    snoop_arm(t);
    // The probe still reports its stopped state, but a failed status request carries no usable
    // answer, so the result is OFF and not BREAK.
    target.status_result = 0;
    snoop_poll_state(t, false);
    EXPECT_EQ(t.snoop.state, sns_off);
}

TEST_F(snoop, ColumnCodingRoundTripsAndRefusesShortOrOverlongRuns) {
    uint8_t matrix[16 * snoop_block_records];
    // The first four columns are constant and give long runs. After them, neighbouring bytes
    // differ by 2 or 3, so there is nothing to repeat and they have to be coded as literals.
    for (size_t i = 0; i < sizeof matrix; ++i) matrix[i] = uint8_t(i < 512 ? 0x11 : (i * 7) / 3);
    const std::vector<uint8_t> coded = snoop_encode_columns(matrix);
    uint8_t back[16 * snoop_block_records];
    ASSERT_TRUE(snoop_decode_columns(coded.data(), coded.size(), back));
    EXPECT_EQ(std::memcmp(matrix, back, sizeof matrix), 0);
    EXPECT_FALSE(snoop_decode_columns(coded.data(), coded.size() - 1, back));
    // The three run forms: 0xC1 = two literals, the second repeated once
    // more; 0x80 repeats the last byte (carried over from the column
    // before) once.
    std::vector<uint8_t> forms = {0xC1, 0x05, 0x06};
    // The first form yields three bytes (5, 6, 6); 125 single repeats complete the column of 128.
    for (int i = 0; i < 125; ++i) forms.push_back(0x80);
    // 0x80 | 63 repeats the last byte 64 times, so two of them fill each of the 15 remaining
    // columns.
    for (int c = 1; c < 16; ++c) forms.push_back(0x80 | 63), forms.push_back(0x80 | 63);
    ASSERT_TRUE(snoop_decode_columns(forms.data(), forms.size(), back));
    EXPECT_EQ(back[0], 5);
    EXPECT_EQ(back[1], 6);
    EXPECT_EQ(back[2], 6);
    EXPECT_EQ(back[127], 6);
    EXPECT_EQ(back[128], 6);
    EXPECT_EQ(back[16 * 128 - 1], 6);
    // A run past the column's end: 64 repeats, then 128 literals.
    std::vector<uint8_t> o = {0x7F};
    o.resize(1 + 128, 1);
    o.push_back(0xBF);
    o.push_back(0x7F);
    o.resize(o.size() + 128, 2);
    EXPECT_FALSE(snoop_decode_columns(o.data(), o.size(), back));
}

TEST_F(snoop, FilesRoundTripAndExportIsNotLoadable) {
    snoop_set_size(t.snoop, 16);
    select_long();
    snoop_arm(t);
    sample(5, 0x40);
    snoop_stop(t);
    trace_source_state(t.snoop.live);
    t.snoop.reference = -2;
    struct context {
        bool export_form;
    } c{false};
    // Called for each record to be written. It captures nothing and gets its state through the
    // context pointer, so changing c.export_form later switches the format for any request that
    // holds &c.
    auto convert = [](void* p, trace_source& s, int32_t n, uint8_t* out) {
        trace_record r;
        trace_source_read(s, n, r, trf_all);
        if (static_cast<context*>(p)->export_form)
            export_record(out, r, 0);
        else
            snoop_save_record(out, r);
    };
    method_save_request q{snoop_magic_text, snoop_record_size, convert, &c};
    bool interrupted = false;
    std::vector<uint8_t> plain = method_file_build(t.snoop.live, -5, -1, q, &interrupted);
    // A 64-byte header followed by five records of 32 bytes.
    ASSERT_EQ(plain.size(), 64u + 5 * 32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data()), 30), "kestrel snoop data            ");
    EXPECT_EQ(plain[30], 0x1A);
    EXPECT_EQ(plain[31], 0);
    EXPECT_EQ(plain[34], 1);
    EXPECT_EQ(plain[38], 6);
    EXPECT_EQ(get_u32le(plain.data() + 40), 32u);
    EXPECT_EQ(get_u32le(plain.data() + 44), 5u);
    // The header holds the last record's number and the count, not the first number: -1 with five
    // records gives back -5 on loading.
    EXPECT_EQ(int32_t(get_u32le(plain.data() + 48)), -1);
    EXPECT_EQ(int32_t(get_u32le(plain.data() + 52)), -2);

    q.packed = true;
    const std::vector<uint8_t> packed = method_file_build(t.snoop.live, -5, -1, q, &interrupted);
    EXPECT_EQ(std::memcmp(packed.data(), "KSX\0", 4), 0);
    // The unpacked size: magic, header and records.
    EXPECT_EQ(get_u32le(packed.data() + 4), 64u + 32 * 5);

    const std::vector<uint8_t>* files[] = {&plain, &packed};
    for (const std::vector<uint8_t>* file : files) {
        // A null result means the file was taken; otherwise the result is a message name. Plain
        // and packed files go through the same call.
        ASSERT_EQ(method_file_take(t.snoop_file, *file, snoop_magic_text, snoop_record_size), nullptr);
        trace_source& f = t.snoop_file.source;
        EXPECT_EQ(trace_source_first(f), -5);
        EXPECT_EQ(trace_source_last(f), -1);
        EXPECT_EQ(trace_source_reference(f), -2);
        for (int32_t n = -5; n <= -1; ++n) {
            const trace_record a = read(t.snoop.live, n), b = read(f, n);
            EXPECT_EQ(get_u32be(b.data), get_u32be(a.data)) << n;
            EXPECT_EQ(b.time, a.time) << n;
            EXPECT_EQ(b.address.offset, 0x100u);
            EXPECT_EQ(b.width, 4);
            EXPECT_EQ(b.format, 0x82);
        }
    }
    c.export_form = true;
    // A new request also switches packing off again, so the export can be checked at fixed
    // offsets: its first record starts at 64, with the address at 8 and the time at 24 within it.
    q = method_save_request{snoop_export_magic_text, export_record_size, convert, &c};
    const std::vector<uint8_t> exported = method_file_build(t.snoop.live, -5, -1, q, &interrupted);
    EXPECT_EQ(get_u32le(exported.data() + 64 + 8), 0x100u);
    // Nanoseconds from 1/12,800 us: ticks / 64 * 5.
    const int64_t ticks = read(t.snoop.live, -5).time;
    // 64 ticks are 5 ns, so 1280 ticks give 20 * 5 = 100 ns. Shifting first drops any remainder
    // below 64 ticks, and the expected value must round the same way.
    EXPECT_EQ(int64_t(get_u32le(exported.data() + 64 + 24)), (ticks >> 6) * 5);
    EXPECT_STREQ(method_file_take(t.snoop_file, exported, snoop_magic_text, snoop_record_size), "#ana_invmagic");
    // The packed file was loaded before this attempt, so a refused file also takes away the
    // recording that was there.
    EXPECT_EQ(trace_source_state(t.snoop_file.source), tss_not_readable);
    // A header that claims more records than the file holds.
    std::vector<uint8_t> cut(plain.begin(), plain.end() - 1);
    EXPECT_STREQ(method_file_take(t.snoop_file, cut, snoop_magic_text, snoop_record_size), "#ana_invformat");
}

TEST_F(snoop, ArgumentHelpersAndStoredSettings) {
    uint32_t v = 0;
    EXPECT_TRUE(snoop_tdelay_percent("25%", 1000, &v));
    EXPECT_EQ(v, 250u);
    EXPECT_FALSE(snoop_tdelay_percent("250", 1000, &v));
    // Without a percent sign the helper returns false and leaves the text to the caller; with one,
    // a malformed number is an error and is raised.
    EXPECT_EQ(raised([&] { snoop_tdelay_percent("2x%", 1000, &v); }), "##cbf_serror");
    snoop_set_rate(t.snoop, 101);
    // Both periods are rounded down: 1000 / 101 is 9 ms and 1000000 / 101 is 9900 us.
    EXPECT_EQ(t.snoop.period_ms, 9u);
    EXPECT_EQ(t.snoop.period_us, 9900u);
    t.snoop.size = 1000;
    t.snoop.source_mode = snm_pc;
    t.snoop.trigger_output = sto_pulse;
    t.snoop.trigger_delay = 12;
    const std::vector<std::string> lines = snoop_store_lines(t.snoop);
    // The comparison is exact, order included: RESET comes first so that the settings after it are
    // not undone, and the list ends with an empty line.
    const std::vector<std::string> want = {"SNOOP.RESET",        "SNOOP.AUTOARM ON",   "SNOOP.AUTOINIT OFF",
                                           "SNOOP.AUTOTEST OFF", "SNOOP.SIZE 1000.",    "SNOOP.RATE 101.",
                                           "SNOOP.MODE FIFO",    "SNOOP.MODE.CHANGES OFF", "SNOOP.MODE.SLAVE ON",
                                           "SNOOP.MODE PC",      "SNOOP.TOUT PULSE",   "SNOOP.TDELAY 12.",
                                           ""};
    EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace ksx::test
