// The replay of a real program's recorded flow: a C program cross-compiled
// at test time runs on the simulator, its flow is recorded instruction by
// instruction, and CTS, starting from nothing but the program's end state
// and the recording, rebuilds the registers and memory the program had at
// earlier records. Every register and byte CTS claims to know must be what
// the program had. Skipped without the cross compiler.
#include <gtest/gtest.h>

#include <filesystem>

#include "cts/cts_cache.h"
#include "cts/cts_events.h"
#include "cts/cts_list.h"
#include "cts_recording.h"

namespace ksx::test {
namespace {

// Compares a CTS replay with one recorded run, and checks event pages, lists, undo, folding and
// the cache model on the same run. The suite records the program once; each test gets its own CTS
// state and replay target, wired to that shared recording through the rt_ services. A goto or step
// makes CTS pull records through rt_process and hand its registers to rt_show, whose copy in
// t.shown the register check reads, while the memory check reads the pages of the state. Event
// nodes exist only after a find or fill of their page, so tests that inspect pages do that first.
class cts_program : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test processes that run at the same time from
        // overwriting each other's program and symbol listing.
        dir_ = std::filesystem::temp_directory_path() / ("cts_replay_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        rec_ = new recording;
        // Each listed record costs a full copy of the 1 MiB program memory, so only a few are
        // kept. check_memory works for these four record numbers alone; a test that checks memory
        // elsewhere has to add its record here. A false result makes SetUp skip each test of the
        // fixture.
        have_ = record_program(dir_.string(), *rec_, {100, 5000, 9000, 17000});
    }
    static void TearDownTestSuite() {
        delete rec_;
        rec_ = nullptr;
        std::filesystem::remove_all(dir_);
    }
    void SetUp() override {
        if (!have_) GTEST_SKIP() << "powerpc-linux-gnu-gcc not installed (tools/install-deps.sh)";
        // The recorder and earlier tests used the same process-wide simulator, so it is reset
        // here. The configuration has the same values record_program used: a different one could
        // make the replay compute something else than the recording holds.
        sim_services_reset();
        sim_engine_reset();
        sim_configure(sim_cpu_config{0, false, 0x000C0209});
        rt_install(c, t, *rec_);
        // The simulator's register_file service takes no argument, so it reaches the target
        // through this global. It has to be the array rt_show writes, so that the simulator's
        // debugger side and CTS see the same registers, both during a replayed view and after it.
        replay_registers = t.registers;
        sim_debugger_services d = sim_default_debugger_services();
        d.register_file = replay_register_file;
        sim_install_debugger_services(d);
        c.settings.use_sim = true;
        c.settings.incremental = false;
        cts_apply_settings(c);
    }
    // googletest runs this after a SetUp that skipped as well, so it also meets a state on which
    // rt_install was never called. The CTS state goes first, and the simulator it replays on is
    // reset after it.
    void TearDown() override {
        cts_shutdown(c);
        cts_module_reset();
        sim_services_reset();
        sim_engine_reset();
    }

    // Every register CTS shows as known equals the program's at record n;
    // returns how many of r0-r31 are known.
    int check_registers(int32_t n) {
        // A fatal assertion cannot be used in a function that returns a value, hence the
        // expectation followed by an explicit return. t.shown is null until rt_show has been given
        // registers, and again once the view has ended.
        EXPECT_NE(t.shown, nullptr);
        if (!t.shown) return 0;
        const auto& ref = rec_->registers[size_t(n)];
        int known_gprs = 0;
        for (int w = 0; w < rw::exchanged; ++w) {
            if (w == rw::stop_cause || w == rw::dec || w == rw::tbl || w == rw::tbu) continue;
            // Only the bits CTS claims to know are compared. With a known mask of 0xFFFF0000, a
            // shown 0x12340000 agrees with a recorded 0x12345678, because both give 0x12340000
            // under the mask. A mask of 0 agrees with anything, which is why callers also look at
            // the returned count.
            const uint32_t k = t.shown->known[w];
            if ((t.shown->reg[w] & k) != (ref[size_t(w)] & k))
                ADD_FAILURE() << "record " << n << " word " << w << ": " << std::hex << t.shown->reg[w] << " known "
                              << k << ", the program had " << ref[size_t(w)];
            // Words 0 to 31 are the general registers. A partly known one is compared above but
            // does not count here.
            if (w < 32 && k == sim_known) ++known_gprs;
        }
        // The masked comparison would accept an unknown program counter or stack pointer, so these
        // two are required to be fully known at each checked record.
        EXPECT_EQ(t.shown->known[rw::pc], sim_known) << "record " << n;
        EXPECT_EQ(t.shown->reg[rw::pc], rec_->entries[size_t(n)].address) << "record " << n;
        EXPECT_EQ(t.shown->known[1], sim_known) << "the stack pointer at record " << n;
        return known_gprs;
    }

    // Every byte known in reconstructed memory equals the program's memory
    // at record n; returns the number of known bytes.
    int check_memory(int32_t n) {
        // at() throws for a record that has no snapshot, so n must be one of the numbers given to
        // record_program in SetUpTestSuite.
        const std::vector<uint8_t>& ref = rec_->memory_at.at(n);
        int known = 0;
        for (uint32_t a = 0; a < rec_memory_size; a += 64) {
            // Reconstructed memory is kept in pieces of 64 bytes, which sets the step of the loop.
            // A null result means nothing is known about the piece; that is no error, it just adds
            // nothing to the count.
            const cts_page* p = cts_page_lookup(c, a, false);
            if (!p) continue;
            for (uint32_t i = 0; i < 64; ++i) {
                if (!(p->access[i] & cab_known)) continue;
                ++known;
                if (p->data[i] != ref[a + i]) {
                    ADD_FAILURE() << "record " << n << " byte " << std::hex << a + i << ": " << int(p->data[i])
                                  << ", the program had " << int(ref[a + i]);
                    // One wrong store can spoil many bytes, so the first difference ends the
                    // check. The count returned is then only what was seen up to that byte.
                    return known;
                }
            }
        }
        return known;
    }

    // Reads a big-endian word the way a debugger read would reach CTS. The value means something
    // only when *result is cts_read_done, so callers look at the result first.
    uint32_t read_word(uint32_t address, int* result) {
        uint8_t b[4] = {};
        *result = cts_memory_read(c, address, cts_class_data, b, 4);
        return get_u32be(b);
    }

    static inline std::filesystem::path dir_;
    // The recording is shared by the whole suite and must stay unchanged; a test that needs
    // different data works on a copy. c and t below are ordinary members and therefore new for
    // each test, since googletest builds a fresh fixture object every time.
    static inline recording* rec_ = nullptr;
    static inline bool have_ = false;
    cts_state c;
    replay_target t;
};

TEST_F(cts_program, TheRecordingSpansSeveralCheckpointIntervals) {
    // The other tests rely on this length: they use fixed record numbers up to 17000 and intervals
    // of 4096 records. More than 20480 records means that five whole intervals exist.
    EXPECT_GT(rec_->entries.size(), 5u * 4096) << "the program runs long enough for several checkpoints";
}

TEST_F(cts_program, GotoRebuildsRegistersAndMemoryTheProgramHad) {
    // The order mixes directions on purpose: far forward, back to near the start, forward again,
    // then back. A seek that worked only from the state left by the previous one would show up
    // here.
    for (int32_t n : {17000, 100, 9000, 5000}) {
        ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(n), 0), 1);
        EXPECT_EQ(c.current, cts_at_record(n));
        EXPECT_TRUE(c.view_active);
        const int gprs = check_registers(n);
        EXPECT_GE(gprs, 10) << "record " << n << ": most of what the program computed is known";
        // After 100 instructions the program has touched little memory, so the bound is lower
        // there. The bounds keep the check from passing with next to nothing known.
        EXPECT_GT(check_memory(n), n < 1000 ? 60 : 200) << "record " << n;
    }
    EXPECT_TRUE(c.notices.empty()) << c.notices.front();
    EXPECT_EQ(c.run->context.mismatches, 0) << "replay and recording agree";
    // Checkpoints exist for the intervals that were passed.
    ASSERT_NE(c.run, nullptr);
    // Reaching record 17000 passes the interval starts 0, 4096, 8192, 12288 and 16384, which gives
    // the five expected below. Entries of the vector may be null, so the non-null ones are counted
    // instead of taking its size.
    int checkpoints = 0;
    for (cts_context* x : c.run->checkpoints) checkpoints += x != nullptr;
    EXPECT_GE(checkpoints, 5);
}

TEST_F(cts_program, ReconstructedMemoryAnswersTheDebuggersReads) {
    const uint32_t rounds = rec_->symbols.at("rounds_done");
    const int32_t n = 9000;
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(n), 0), 1);
    int result = 0;
    const uint32_t value = read_word(rounds, &result);
    ASSERT_EQ(result, cts_read_done);
    EXPECT_EQ(value, get_u32be(&rec_->memory_at.at(n)[rounds])) << "the count as it was then, not the end value";
    // Without this difference the test could not tell a reconstructed value from one simply read
    // out of the end state.
    EXPECT_NE(value, get_u32be(&rec_->final_memory[rounds]));
    // Without the target's memory a byte the replay does not know is not
    // answered; with it the target's bytes fill in.
    c.run->use_memory = false;
    const uint32_t unknown_area = 0x80000;  // never touched by the program
    // Only the result matters in these two reads. With use_memory on, the bytes come from rt_read,
    // which serves 64 bytes at a time out of final_memory; 0x80000 lies well inside the 0x100000
    // bytes it can answer for.
    read_word(unknown_area, &result);
    EXPECT_EQ(result, cts_read_unknown);
    c.run->use_memory = true;
    read_word(unknown_area, &result);
    EXPECT_EQ(result, cts_read_done);
}

TEST_F(cts_program, StepsForwardAndBackMatchTheProgram) {
    const int32_t n = 5000;
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(n), 0), 1);
    // The false argument asks for instruction steps, so each move is exactly one record: 5000,
    // 5001, 5000, 4999. Only registers are compared, because memory snapshots exist for none but
    // the first of these.
    cts_step(c, false);
    EXPECT_EQ(c.current, cts_at_record(n + 1));
    check_registers(n + 1);
    cts_step_back(c, false);
    EXPECT_EQ(c.current, cts_at_record(n));
    check_registers(n);
    cts_step_back(c, false);
    EXPECT_EQ(c.current, cts_at_record(n - 1));
    check_registers(n - 1);
    // Back across a checkpoint boundary.
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(4096), 0), 1);
    // Record 4096 is the first of the second interval, so the state at 4095 cannot come from the
    // checkpoint at 4096 and has to be replayed from an earlier one.
    cts_step_back(c, false);
    EXPECT_EQ(c.current, cts_at_record(4095));
    check_registers(4095);
}

TEST_F(cts_program, StepOverACallStopsAtItsReturnAddress) {
    // The first call of fill after record 5000.
    const uint32_t fill = rec_->symbols.at("fill");
    int32_t call = -1;
    for (size_t i = 5000; i < rec_->entries.size(); ++i)
        if ((rec_->entries[i].branch_flags & cbf_call) && rec_->entries[i].target == fill) {
            // The recorder sets cbf_call from the link bit and takes the target from the program
            // counter after the step, so this pair of conditions finds a call that really entered
            // fill.
            call = int32_t(i);
            break;
        }
    ASSERT_GT(call, 0);
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(call), 0), 1);
    // A PowerPC instruction has 4 bytes, so the call returns to its own address plus 4. Stopping
    // at that address alone would not prove much; the distance check below shows that the body of
    // the function was replayed in between.
    const uint32_t return_address = rec_->entries[size_t(call)].address + 4;
    cts_step_over(c, false);
    const int32_t at = cts_record_of(c.current);
    EXPECT_GT(at, call + 48) << "the whole call ran";
    EXPECT_EQ(rec_->entries[size_t(at)].address, return_address);
    check_registers(at);
    // Stepping back over the return lands on the call again.
    cts_back_over(c, false);
    EXPECT_EQ(c.current, cts_at_record(call));
    check_registers(call);
}

TEST_F(cts_program, LineStepsStopAtLineStarts) {
    const uint32_t search = rec_->symbols.at("search");
    // rt_line answers from this set, so these two addresses are the only line starts CTS knows in
    // this test. They must be set before the line step that uses them.
    t.line_starts = {search, search + 8};
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(5000), 0), 1);
    cts_step(c, true);
    const int32_t at = cts_record_of(c.current);
    ASSERT_GT(at, 5000);
    EXPECT_TRUE(t.line_starts.count(rec_->entries[size_t(at)].address));
    // The loop begins at 5001 because the step leaves record 5000 whatever its address is. A line
    // start between there and the stop would mean the step ran past it.
    for (int32_t i = 5001; i < at; ++i)
        EXPECT_FALSE(t.line_starts.count(rec_->entries[size_t(i)].address)) << "passed a line start at " << i;
    // One instruction forward puts the position just behind the line start, so the line step back
    // has to find the same record again and not the start before it.
    cts_step(c, false);
    cts_step_back(c, true);
    EXPECT_EQ(cts_record_of(c.current), at) << "back to the line start just left";
}

TEST_F(cts_program, ARecordingThatDisagreesIsReported) {
    // A recorded load of rounds_done gets a wrong data byte late in the run,
    // after the value was learned from earlier reads and writes.
    const uint32_t rounds = rec_->symbols.at("rounds_done");
    recording bad = *rec_;
    int32_t changed = -1;
    for (size_t i = 12000; i < bad.entries.size() && changed < 0; ++i)
        for (cts_bus_cycle& y : bad.entries[i].cycles)
            if (!(y.flags & ccf_write) && y.address == rounds + 3) {
                // Flipping one bit guarantees a different value, for example 0x05 becomes 0x45.
                // The address rounds + 3 is the lowest byte of the big-endian count, and writes
                // are passed over because the test wants a read that contradicts what the replay
                // already knows.
                y.data ^= 0x40;
                changed = int32_t(i);
                break;
            }
    if (changed < 0) {
        // The program stores the count without reading it back: disturb a
        // table read instead.
        const uint32_t table = rec_->symbols.at("table");
        for (size_t i = 12000; i < bad.entries.size() && changed < 0; ++i)
            for (cts_bus_cycle& y : bad.entries[i].cycles)
                if (!(y.flags & ccf_write) && y.address >= table && y.address < table + 48 * 8 && y.first) {
                    // The first flag limits the change to the leading byte of an access, and the
                    // address range to the first 384 bytes of the table. As above, the first match
                    // ends both loops, so exactly one byte of the copy differs.
                    y.data ^= 0x40;
                    changed = int32_t(i);
                    break;
                }
    }
    ASSERT_GT(changed, 0);
    t.rec = &bad;
    c.check_mode = 0;
    // Going ten records further makes sure the altered record is replayed on the way and not
    // merely the place where the replay stops.
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(changed + 10), 0), 1);
    EXPECT_GT(c.run->context.mismatches, 0) << "the disagreement is counted";
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST_F(cts_program, AnEventPageHoldsEveryInstructionOfItsInterval) {
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(5000), 0), 1);
    // The last argument picks the direction: 0 finds the node at the position itself, while 1 and
    // 2, used further down, search backwards and forwards from it.
    const cts_event_node* n = cts_event_node_find(c, cts_at_record(5000), 0);
    ASSERT_NE(n, nullptr) << "finding the node fills its page";
    EXPECT_EQ(n->address, rec_->entries[5000].address);
    ASSERT_NE(n->code, nullptr);
    EXPECT_EQ(std::memcmp(n->code, rec_->entries[5000].bytes, 4), 0);
    EXPECT_EQ(c.current, cts_at_record(5000)) << "a fill leaves the shown position alone";
    // One node per instruction, in position order, over the whole interval.
    const cts_event_page& pg = cts_events(c).pages[1];
    // Record 5000 belongs to page 1 because 5000 / 4096 is 1; the page covers records 4096 to
    // 8191. The find above has filled it.
    EXPECT_EQ(pg.load_state, 1);
    int count = 0, calls = 0, returns = 0, with_access = 0;
    cts_position last = -1;
    for (const cts_event_node* x = pg.first; x; x = x->next) {
        EXPECT_GT(x->position, last);
        last = x->position;
        ++count;
        const size_t r = size_t(cts_record_of(x->position));
        EXPECT_EQ(x->address, rec_->entries[r].address);
        if (x->access_list) {
            ++with_access;
            // The list holds record numbers closed by an end mark. In this recording an
            // instruction's accesses are in its own record, so there is one entry, equal to the
            // node's record.
            EXPECT_EQ(x->access_list[0], uint32_t(r));
            EXPECT_EQ(x->access_list[1], cts_access_list_end);
            EXPECT_FALSE(rec_->entries[r].cycles.empty());
        }
    }
    EXPECT_EQ(count, 4096);
    EXPECT_GT(with_access, 500);
    // Calls and returns come from the function entries recorded while the
    // checkpoint interval was built: the first interval was.
    ASSERT_NE(cts_event_node_find(c, cts_at_record(100), 0), nullptr);
    for (const cts_event_node* x = cts_events(c).pages[0].first; x; x = x->next) {
        if (x->event_bits & ceb_call) {
            ++calls;
            EXPECT_EQ(rec_->functions.count(x->address), 1u) << "a call node is a function's first instruction";
        }
        if (x->event_bits & ceb_return) {
            ++returns;
            EXPECT_NE(rec_->entries[size_t(cts_record_of(x->position))].branch_flags & cbf_return, 0u);
        }
    }
    EXPECT_GT(calls, 10);
    EXPECT_GT(returns, 10);
    // Searching backwards and forwards across pages.
    const cts_event_node* before = cts_event_node_find(c, cts_at_record(4096), 1);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->position, cts_at_record(4095)) << "the last node of the page before";
    // A position is finer than a record: one unit past record 8191 is still before record 8192.
    // The forward search therefore finds nothing left in page 1 and has to go on to the first node
    // of page 2.
    const cts_event_node* after = cts_event_node_find(c, cts_at_record(8191) + 1, 2);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->position, cts_at_record(8192));
    EXPECT_TRUE(c.notices.empty());
}

TEST_F(cts_program, RefillingAPageKeepsTheNodesDisplayFlags) {
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(5000), 0), 1);
    cts_event_node* n = cts_event_node_find(c, cts_at_record(5000), 0);
    ASSERT_NE(n, nullptr);
    n->display = uint16_t(cdf_node | cdf_instructions | cdf_lines | cdf_functions);
    // The fill replaces the nodes of the page, so afterwards n serves only as an address to
    // compare with. Anything kept from a node has to be looked up again, and the display bits
    // survive only because the fill carries them over.
    ASSERT_EQ(cts_event_page_fill(c, 1), 1);
    const cts_event_node* again = cts_event_node_find(c, cts_at_record(5000), 0);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, n) << "new nodes";
    EXPECT_EQ(again->display, uint16_t(cdf_node | cdf_instructions | cdf_lines | cdf_functions));
}

TEST_F(cts_program, AMarkOutsideAFillOnlyFlagsTheInterval) {
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(17000), 0), 1);
    cts_mark_interrupt(c, cts_at_record(13000), 0, 0);
    // Record 13000 is in interval 3, records 12288 to 16383. The goto to 17000 passed that
    // interval and left its checkpoint, but no find has filled its page, so the mark can only be
    // noted in the checkpoint.
    EXPECT_EQ(cts_events(c).pages[3].first, nullptr) << "no node outside a fill";
    ASSERT_NE(c.run->checkpoints[3], nullptr);
    EXPECT_EQ(c.run->checkpoints[3]->has_events, 1);
}

TEST(cts_event_pages, EvictionSparesThePagesOfTheCurrentBuild) {
    cts_state c;
    c.services.source_bounds = [](cts_state&, int32_t* first, int32_t* last, int32_t* generation) {
        *first = 0;
        *last = 130 << 12;
        *generation = 1;
        return true;
    };
    // There is no program here: the bounds alone give 130 intervals of 4096 records, and nodes are
    // made by hand. The run has to be prepared before the pages can be set up to match it.
    cts_run_prepare(c);
    cts_event_pages_setup(c);
    cts_event_state& ev = cts_events(c);
    ASSERT_EQ(ev.pages.size(), 130u);
    for (int32_t i = 0; i < 125; ++i) {
        cts_event_node* n = cts_event_node_create(c, cts_at_record(int64_t(i) << 12));
        ASSERT_NE(n, nullptr);
        ev.pages[size_t(i)].load_state = 1;
    }
    EXPECT_EQ(ev.loaded, 125);
    // A page is in use when its stamp equals the build counter. Raising the counter first leaves
    // page 0 as the only one with the current stamp.
    ++ev.build_counter;
    ev.pages[0].build_stamp = ev.build_counter;  // the oldest, but in use
    cts_event_pages_evict(c);
    // Eviction brings 125 loaded pages down to 100. Page 0 would be the first to go by age, but
    // its stamp protects it, so the removal starts at page 1.
    EXPECT_EQ(ev.loaded, 100);
    EXPECT_NE(ev.pages[0].first, nullptr) << "the page of the current build stays";
    EXPECT_EQ(ev.pages[1].first, nullptr) << "the least recently used go";
    EXPECT_EQ(ev.pages[1].load_state, 0);
    EXPECT_NE(ev.pages[124].first, nullptr);
    // Nodes created out of order end up sorted, equal positions in order.
    cts_event_node* a = cts_event_node_create(c, cts_at_record(126 << 12) + 5);
    ev.pages[126].load_state = 1;
    // Traced through: a sits at offset 5, b at offset 2 goes in front of it, and d, again at
    // offset 5, goes behind a. The order is then b, a, d, with both link directions checked below.
    cts_event_node* b = cts_event_node_create(c, cts_at_record(126 << 12) + 2);
    cts_event_node* d = cts_event_node_create(c, cts_at_record(126 << 12) + 5);
    const cts_event_page& pg = ev.pages[126];
    ASSERT_EQ(pg.first, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, d);
    EXPECT_EQ(pg.last, d);
    EXPECT_EQ(d->previous, a);
    cts_shutdown(c);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST_F(cts_program, TheAnnotatedListShowsInstructionsWithTheirCodeAndDataRecords) {
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(5000), 0), 1);
    ASSERT_NE(cts_event_node_find(c, cts_at_record(5000), 0), nullptr);
    bool shown = false;
    cts_list_more_less(c, 0, &shown);  // functions and lines are shown: instructions come next
    EXPECT_TRUE(shown);
    std::vector<cts_list_item> items;
    ASSERT_EQ(cts_list_build(c, items, 400, cts_at_record(5000), 6, 6), 0);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().kind, cik_end);
    // Each instruction: its record line, then its code, then its data
    // records; around record 5000 in order.
    int32_t last = -1;
    bool saw_5000 = false;
    // The bound leaves out the closing cik_end item, which has no record to compare.
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        const cts_list_item& it = items[i];
        if (it.kind == cik_code) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(items[i - 1].record, it.record) << "the record line comes first";
            EXPECT_GT(it.record, last);
            last = it.record;
            const rec_entry& e = rec_->entries[size_t(it.record)];
            // The text of a code item holds the raw instruction bytes, not characters, so it is
            // compared as four bytes and may contain zeros.
            EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(it.text), e.bytes, 4), 0);
            EXPECT_EQ(it.address, e.address);
            saw_5000 = saw_5000 || it.record == 5000;
            if (!e.cycles.empty()) {
                ASSERT_LT(i + 1, items.size());
                EXPECT_EQ(items[i + 1].kind, cik_call_return_record)
                    << "the data record of a load or store: a second line of the record";
                EXPECT_EQ(items[i + 1].record, it.record);
            }
        }
    }
    EXPECT_TRUE(saw_5000);
    // An instruction takes up to three lines here: record, code and data. Six lines on either side
    // therefore reach at least two records, 4998 and 5002.
    EXPECT_LE(items.front().record, 4998);
    EXPECT_GE(last, 5002);
}

TEST_F(cts_program, MoreAndLessWalkTheFourLevels) {
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(5000), 0), 1);
    ASSERT_NE(cts_event_node_find(c, cts_at_record(5000), 0), nullptr);
    const cts_event_node* n = cts_event_node_find(c, cts_at_record(5000), 0);
    bool shown = false;
    const uint16_t levels = cdf_functions | cdf_lines | cdf_instructions | cdf_all_cycles;
    std::vector<uint16_t> seen;
    for (int i = 0; i < 4; ++i) {
        cts_list_more_less(c, 0, &shown);
        seen.push_back(uint16_t(n->display & levels));
    }
    EXPECT_EQ(seen, (std::vector<uint16_t>{0x49, 0xC9, 0xC9, 0xC9}));
    seen.clear();
    for (int i = 0; i < 5; ++i) {
        cts_list_more_less(c, 1, &shown);
        seen.push_back(uint16_t(n->display & levels));
    }
    // Less takes the levels away in the opposite order: cycles, instructions, lines, functions. At
    // 0x00 a further step has no effect, and shown comes back false.
    EXPECT_EQ(seen, (std::vector<uint16_t>{0x49, 0x09, 0x01, 0x00, 0x00}));
    EXPECT_FALSE(shown);
    EXPECT_EQ(n->display & (cdf_nested_functions_hidden | cdf_nested_lines_hidden),
              cdf_nested_functions_hidden | cdf_nested_lines_hidden);
    cts_list_more_less(c, 0, &shown);
    EXPECT_EQ(n->display & (cdf_functions | cdf_nested_functions_shown | cdf_nested_lines_shown),
              cdf_functions | cdf_nested_functions_shown | cdf_nested_lines_shown);
}

TEST(cts_list, WithoutEventNodesOneLinePerRecord) {
    cts_state c;
    c.services.source_bounds = [](cts_state&, int32_t* first, int32_t* last, int32_t* generation) {
        *first = 0;
        *last = 300;
        *generation = 1;
        return true;
    };
    c.settings.incremental = false;
    cts_apply_settings(c);
    ASSERT_EQ(cts_process(c, csk_goto, cts_at_record(150), 0, 0), 1);
    std::vector<cts_list_item> items;
    ASSERT_EQ(cts_list_build(c, items, 400, cts_at_record(150), 4, 4), 0);
    // Four records before, the current one and four after make nine; with no nodes each takes one
    // line. The last real line is at size() - 2, because the end item follows it.
    ASSERT_GE(items.size(), 9u);
    EXPECT_EQ(items.back().kind, cik_end);
    for (size_t i = 0; i + 1 < items.size(); ++i) {
        EXPECT_EQ(items[i].kind, cik_plain_record);
        if (i > 0) EXPECT_EQ(items[i].record, items[i - 1].record + 1);
    }
    EXPECT_LE(items.front().record, 146);
    EXPECT_GE(items[items.size() - 2].record, 154);
    cts_shutdown(c);
}

TEST(cts_list, CacheStateTexts) {
    struct row {
        int state;
        uint32_t counts[4];
        uint32_t fallback;
        const char* text;
    };
    // A state of 254 gives blanks without the label, 255 a question mark. A zero in front of other
    // counts prints as a dash, as in -/4/2. In the row with 1, 2, 3 and 4 the text is their sum,
    // 10, with a question mark. With no counts at all the fallback number is shown, or a dash when
    // it is 0 too.
    const row rows[] = {
        {254, {0, 0, 0, 0}, 0, "        "},
        {255, {0, 0, 0, 0}, 0, "I:?       "},
        {3, {0, 2, 1, 0}, 0, "I:WT 2/1  "},
        {1, {0, 0, 4, 2}, 0, "I:WB -/4/2"},
        {2, {1, 2, 3, 4}, 0, "I:NB 10?  "},
        {0, {0, 0, 0, 0}, 7, "I:NC 7    "},
        {0, {0, 0, 0, 0}, 0, "I:NC -    "},
    };
    for (const row& r : rows) EXPECT_EQ(cache_state_text("I:", r.state, r.counts, r.fallback), r.text) << r.state;
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST_F(cts_program, UndoReturnsToThePositionEachMoveLeft) {
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(5000), 0), 1);
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(100), 0), 1);
    // There is one undo position, overwritten by each move. Going from 5000 to 100 leaves 5000 in
    // it; returning there leaves 100, so a second undo goes forward again and the two places
    // alternate.
    ASSERT_EQ(cts_goto(c, csk_goto, c.undo_position, 0), 1);
    EXPECT_EQ(c.current, cts_at_record(5000));
    check_registers(5000);
    ASSERT_EQ(cts_goto(c, csk_goto, c.undo_position, 0), 1);
    EXPECT_EQ(c.current, cts_at_record(100)) << "the second undo goes back to 100";
    check_registers(100);
}

TEST_F(cts_program, ASeekIsClampedToTheRecording) {
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(0x7FFFFFFF), 0), 1);
    // The upper bound rt_bounds reports is one past the end, so the last record a seek can reach
    // is one less than the number of entries.
    const int32_t last = int32_t(rec_->entries.size()) - 1;
    EXPECT_EQ(c.current, cts_at_record(last)) << "the end lands on the last record";
    check_registers(last);
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(-50), 0), 1);
    EXPECT_EQ(c.current, cts_at_record(0));
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

TEST_F(cts_program, TheMatchingReturnOfACallAndBack) {
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(5000), 0), 1);
    ASSERT_NE(cts_event_node_find(c, cts_at_record(100), 0), nullptr);
    const uint32_t fill = rec_->symbols.at("fill");
    const cts_event_node* call = nullptr;
    for (const cts_event_node* x = cts_events(c).pages[0].first; x && !call; x = x->next)
        if ((x->event_bits & ceb_call) && x->address == fill) call = x;
    ASSERT_NE(call, nullptr);
    const cts_position ret = cts_list_matching_call(c, call->position, true);
    ASSERT_GT(ret, call->position);
    const rec_entry& r = rec_->entries[size_t(cts_record_of(ret))];
    EXPECT_NE(r.branch_flags & cbf_return, 0u);
    EXPECT_GE(r.address, fill) << "fill's own return, past the nested calls of mix";
    // The recorded function ranges exclude their end address, hence the strict comparison.
    // Together with the check above it shows that the return lies within fill and not in a
    // function it called.
    EXPECT_LT(r.address, rec_->functions.at(fill));
    // The next instruction is back in main, after the call of fill.
    EXPECT_EQ(rec_->entries[size_t(cts_record_of(ret)) + 1].address, r.target);
    EXPECT_EQ(cts_list_matching_call(c, ret, false), call->position);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// The CACHE mode replays the same program: the cache model wraps the
// simulator's steps and memory callbacks without changing what is
// reconstructed, and every data access of the program reaches the data
// cache once.
TEST_F(cts_program, CacheModeReplaysTheSameStateAndCountsEveryAccess) {
    // SetUp has already applied settings without the cache, so the mode and both cache
    // descriptions are filled in first and applied again before the first goto.
    c.settings.mode = ctm_cache;
    for (int u : {ccu_ic, ccu_dc}) {
        cts_cache_description& d = c.cache.caches[u];
        d.sets = 64;
        d.ways = 2;
        d.width = 16;
        d.replacement = crp_cyclic;
    }
    cts_apply_settings(c);
    ASSERT_TRUE(c.cache_mode);
    const int32_t n = 17000;
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(n), 0), 1);
    EXPECT_EQ(c.current, cts_at_record(n));
    EXPECT_GE(check_registers(n), 10);
    EXPECT_GT(check_memory(n), 200);
    EXPECT_EQ(c.run->context.mismatches, 0);
    // The program's accesses before record n, as the recording has them.
    uint32_t accesses = 0;
    // Each byte of an access is its own cycle, but only the first byte carries the first flag, so
    // a four-byte load counts once. The loop stops before n because the instruction at the current
    // position has not run yet.
    for (int32_t i = 0; i < n; ++i)
        for (const cts_bus_cycle& y : rec_->entries[size_t(i)].cycles) accesses += y.first ? 1 : 0;
    ASSERT_GT(accesses, 1000u);
    const auto* dc = static_cast<const cts_cache_state*>(c.run->context.units[ccu_dc]);
    ASSERT_NE(dc, nullptr);
    const cts_cache_counters& d = dc->n;
    // Each access must land in exactly one of the six counters. A larger sum would mean that
    // something was counted twice, a smaller one that an access went past the model.
    EXPECT_EQ(d.hits + d.misses + d.unknown + d.nawrites + d.reads + d.writes, accesses)
        << "hits " << d.hits << " misses " << d.misses << " unknown " << d.unknown << " nawrites " << d.nawrites;
    EXPECT_GT(d.hits, d.misses + d.unknown) << "the program's loops stay in the cache";
    // One sequential fetch per instruction at least, through the instruction cache.
    const auto* ic = static_cast<const cts_cache_state*>(c.run->context.units[ccu_ic]);
    ASSERT_NE(ic, nullptr);
    EXPECT_GE(ic->n.hits + ic->n.misses + ic->n.unknown, uint32_t(n));
    EXPECT_EQ(c.run->context.cache.instructions, uint32_t(n));
    // The event page's nodes carry the records' cache marks.
    const cts_event_node* node = cts_event_node_find(c, cts_at_record(5000), 0);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->cache_information, nullptr);
    const uint8_t* m = node->cache_information;
    EXPECT_NE(m[0], 254) << "every instruction is fetched";
    int record_accesses = 0;
    for (const cts_bus_cycle& y : rec_->entries[5000].cycles) record_accesses += y.first ? 1 : 0;
    // The value 254 stands for no access, the state the list prints as blanks. Entry 0 is the
    // instruction side and entry 6 the data side, and the five numbers after entry 6 add up to the
    // data accesses of this record.
    EXPECT_EQ(m[6] != 254, record_accesses > 0) << "the data side shows an access exactly when the record has one";
    EXPECT_EQ(m[7] + m[8] + m[9] + m[10] + m[11], record_accesses);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// The variables of the line nodes, as the HLL side would give them: one
// variable whose text is the stack pointer the replay has at the moment.
int one_variable(cts_state&, uint32_t, int which, uintptr_t* out, int max) {
    // Only the scope query gets an answer, a single variable with the handle 1. Other queries, or
    // a caller without room for an entry, get 0, and out is not written.
    if (which != chw_scope || max < 1) return 0;
    out[0] = 1;
    return 1;
}
bool always_valid(cts_state&, uintptr_t, uint32_t) { return true; }
// Register 1 is read at each call, so the same variable gives another text once a line has moved
// the stack pointer. The test below depends on that for its changed values.
bool stack_text(cts_state&, uintptr_t, int, std::string* text) {
    *text = "sp = " + std::to_string(sim_selected_core().engine.ctx.reg[1]);
    return true;
}

TEST_F(cts_program, LineNodesCarryTheValuesBeforeAndTheChangedOnes) {
    c.hll = cts_hll_services{one_variable, always_valid, stack_text};
    // Lines: each function's first instruction (its prologue moves the
    // stack pointer) and the two after its prologue's first words.
    for (const auto& f : rec_->functions)
        for (uint32_t offset : {0u, 8u, 16u}) t.line_starts.insert(f.first + offset);
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(5000), 0), 1);
    // Page 0 is filled here, with the variable services and line starts already in place. They
    // have to be set beforehand, since the line nodes get their values while the page is being
    // filled.
    ASSERT_NE(cts_event_node_find(c, cts_at_record(100), 0), nullptr);
    int lines = 0, changed = 0;
    for (const cts_event_node* n = cts_events(c).pages[0].first; n; n = n->next) {
        if (!(n->event_bits & ceb_line)) continue;
        ++lines;
        ASSERT_NE(n->values[cvl_before], nullptr) << "every line start has its values before";
        // The string is built from pointer and length, so nothing depends on a terminator after
        // the text.
        const std::string before(n->values[cvl_before]->text, n->values[cvl_before]->length);
        EXPECT_EQ(before.rfind("sp = ", 0), 0u);
        if (const cts_value_line* v = n->values[cvl_changed]) {
            ++changed;
            EXPECT_NE(std::string(v->text, v->length), before) << "only a value that differs afterwards";
        }
    }
    EXPECT_GT(lines, 0);
    EXPECT_GT(changed, 0) << "the stack pointer moves over some line (a prologue)";
    EXPECT_LT(changed, lines) << "and stays over others";
    // The list shows them around the source line item: before, source, changed.
    std::vector<cts_list_item> items;
    ASSERT_EQ(cts_list_build(c, items, 400, cts_at_record(100), 10, 10), 0);
    bool value_then_source = false;
    for (size_t i = 0; i + 1 < items.size(); ++i)
        if (items[i].kind == cik_value && items[i + 1].kind == cik_source) value_then_source = true;
    EXPECT_TRUE(value_then_source);
}

TEST_F(cts_program, FoldingACallHidesItsBodyAndTheTreeMarksFollow) {
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(5000), 0), 1);
    ASSERT_NE(cts_event_node_find(c, cts_at_record(100), 0), nullptr);
    const uint32_t fill = rec_->symbols.at("fill");
    cts_event_node* call = nullptr;
    for (cts_event_node* x = cts_events(c).pages[0].first; x && !call; x = x->next)
        if ((x->event_bits & ceb_call) && x->address == fill) call = x;
    ASSERT_NE(call, nullptr);
    const cts_position end = cts_list_matching_call(c, call->position, true);
    auto marks = [&](bool line_form) {
        char t[4];
        cts_list_tree_marker(c, call->position, line_form, t);
        // The marker fills exactly four characters and leaves no room for a terminator, so the
        // length is passed explicitly.
        return std::string(t, 4);
    };
    auto body = [&](uint16_t bits) {
        int n = 0;
        // Counting starts after the call node and stops before its matching return, so the display
        // bits of these two do not influence the result.
        for (const cts_event_node* x = cts_event_next_node(c, call); x && x->position < end; x = cts_event_next_node(c, x))
            if (x->display & bits) ++n;
        return n;
    };
    EXPECT_EQ(marks(false), "-'-'") << "lines and nested functions shown";
    EXPECT_EQ(marks(true), "    ") << "a call that starts no line has no line marks";
    ASSERT_GT(body(cdf_lines), 0);
    bool shown = true;
    struct step {
        int operation, code;
        const char* marks;
        bool body_lines;
    };
    const step steps[] = {
        {1, 7, "+'+'", false},  // Hide all
        {0, 0, "-'+'", true},   // the click on the lines mark: Show lines (the call's own)
        {1, 0, "-'-'", true},   // the click on the functions mark: Show functions
        {0, -1, "-'-'", true},  // Show nested lines
        {0, 8, "+'-'", false},  // every line of the call goes
    };
    // The steps run in sequence, each starting from the folding the one before left behind, so
    // their order in the table matters. In the marks the first character stands for lines and the
    // third for nested functions; a minus means shown, a plus folded.
    for (const step& s : steps) {
        cts_list_fold(c, call->position, s.operation, s.code, &shown);
        EXPECT_EQ(marks(false), s.marks) << s.operation << " " << s.code;
        EXPECT_EQ(body(cdf_lines) > 0, s.body_lines) << s.operation << " " << s.code;
    }
}

}  // namespace
}  // namespace ksx::test
