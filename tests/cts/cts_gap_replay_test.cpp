// Gap closing on the replay's own state: a real program's recorded flow
// loses a stretch of instructions, the walk of the flow meets the gap item
// and the closer steps the simulator through CTS from the program counter
// at the gap to where the recording resumes. The instructions it fills in
// must be the ones the program ran, so the state CTS rebuilds inside and
// after the hole is the program's. Skipped without the cross compiler.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cts/cts_events.h"
#include "cts/cts_feed.h"
#include "cts/cts_gap_replay.h"
#include "cts/cts_replay.h"
#include "cts_recording.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "flow/decode/type256.h"
#include "flow/flow_setup.h"
#include "trace/nexus_pins.h"
#include "flow/default_flow.h"
#include "flow/flow_fixture.h"
#include "flow/t256_encoder.h"
#include "flow/record_expand.h"

namespace ksx::test {
namespace {

// The recorded flow with records first..first+length-1 lost: record first
// becomes the gap item (lost messages: the taken changes of flow of the
// hole), the others are gone.
struct lossy_flow {
    const recording* rec = nullptr;
    int32_t first = 0, length = 0;
    uint32_t source_flags = cgf_messages;
    int closer_calls = 0;
};
lossy_flow g_flow;

bool fetch_recorded_code(void* ctx, uint32_t address, uint32_t, gap_fetch* out) {
    const recording& r = *static_cast<lossy_flow*>(ctx)->rec;
    if (address + 4 > rec_memory_size) return false;
    *out = gap_fetch{};
    std::memcpy(out->opcode, &r.final_memory[address], 4);
    const uint32_t word = get_u32be(out->opcode);
    const uint32_t b = rec_branch_flags(word);
    // Outside the program's code the words are zero: not an instruction.
    if (word == 0) out->klass = gcl_invalid;
    if (b & cbf_target) out->klass = gcl_direct;
    if (b & cbf_target_cond) out->klass = gcl_conditional;
    if (b & (cbf_return | cbf_jump)) out->klass = gcl_indirect;
    if (b & cbf_target) out->target = (word & 2) ? (word & 0x03FFFFFC) : address + (word & 0x03FFFFFC);
    if (b & cbf_target_cond) out->target = (word & 2) ? (word & 0xFFFC) : address + int16_t(word & 0xFFFC);
    return true;
}

int process_lossy(cts_state& c, int32_t first, int32_t last) {
    lossy_flow& g = g_flow;
    const recording& rec = *g.rec;
    const int32_t n = int32_t(rec.entries.size());
    for (int32_t i = std::max(first, 0); i <= last && i < n; ++i) {
        if (i == g.first) {
            cts_gap_item item;
            item.position = cts_at_record(i);
            item.target = rec.entries[size_t(g.first + g.length)].address;
            item.access_class = sim_class_program;
            for (int32_t k = g.first; k < g.first + g.length; ++k)
                if (rec.entries[size_t(k)].flow_flags & cff_taken) ++item.gap_word;
            const cts_gap_walker w{&g, fetch_recorded_code, nullptr};
            ++g.closer_calls;
            if (cts_close_gap(c, w, g.source_flags, item, cts_at_record(int64_t(last) + 1)) == 0) return 0;
        }
        if (i >= g.first && i < g.first + g.length) continue;
        if (cts_execute_instruction(c, rt_flow_entry(rec.entries[size_t(i)], i)) == 0) return 0;
    }
    return 0;
}

bool smart_trace_off(cts_state&) { return false; }

class cts_gap_replay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::filesystem::temp_directory_path() / ("cts_gap_replay_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        rec_ = new recording;
        have_ = record_program(dir_.string(), *rec_, {});
    }
    static void TearDownTestSuite() {
        delete rec_;
        rec_ = nullptr;
        std::filesystem::remove_all(dir_);
    }
    void SetUp() override {
        if (!have_) GTEST_SKIP() << "powerpc-linux-gnu-gcc not installed (tools/install-deps.sh)";
        sim_services_reset();
        sim_engine_reset();
        sim_configure(sim_cpu_config{0, false, 0x000C0209});
        rt_install(c, t, *rec_);
        c.services.process_records = process_lossy;
        replay_registers = t.registers;
        sim_debugger_services d = sim_default_debugger_services();
        d.register_file = replay_register_file;
        sim_install_debugger_services(d);
        c.settings.use_sim = true;
        c.settings.incremental = false;
        cts_apply_settings(c);
        g_flow = lossy_flow{};
        g_flow.rec = rec_;
    }
    void TearDown() override {
        cts_shutdown(c);
        cts_module_reset();
        sim_services_reset();
        sim_engine_reset();
    }

    // A hole of `length` records from about `from` that holds at least one
    // taken conditional branch.
    int32_t hole_with_taken_branch(int32_t from, int32_t length) {
        for (int32_t i = from; i + length < int32_t(rec_->entries.size()); ++i) {
            bool taken = false;
            for (int32_t k = i; k < i + length; ++k)
                taken |= (rec_->entries[size_t(k)].branch_flags & cbf_target_cond) &&
                         (rec_->entries[size_t(k)].flow_flags & cff_taken);
            if (taken) return i;
        }
        return -1;
    }

    // The registers CTS shows equal the program's at record n (those it
    // knows), the program counter included.
    void expect_program_registers(int32_t n) {
        ASSERT_NE(t.shown, nullptr);
        const auto& ref = rec_->registers[size_t(n)];
        for (int w = 0; w < 32; ++w) {
            const uint32_t k = t.shown->known[w];
            EXPECT_EQ(t.shown->reg[w] & k, ref[size_t(w)] & k) << "record " << n << " r" << w;
        }
        EXPECT_EQ(t.shown->known[rw::pc], sim_known);
        EXPECT_EQ(t.shown->reg[rw::pc], rec_->entries[size_t(n)].address) << "record " << n;
    }

    static inline std::filesystem::path dir_;
    static inline recording* rec_ = nullptr;
    static inline bool have_ = false;
    cts_state c;
    replay_target t;
};

TEST_F(cts_gap_replay, TheCloserFillsTheHoleWithTheInstructionsTheProgramRan) {
    const int32_t length = 12;
    g_flow.first = hole_with_taken_branch(6000, length);
    g_flow.length = length;
    ASSERT_GT(g_flow.first, 0);
    // Past the hole: the recorded flow goes on where the filled path ended.
    const int32_t after = g_flow.first + length + 40;
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(after), 0), 1);
    EXPECT_GE(g_flow.closer_calls, 1);
    ASSERT_NE(c.run, nullptr);
    EXPECT_EQ(c.run->context.gaps, 0) << "no flow was lost";
    EXPECT_EQ(c.run->context.mismatches, 0);
    for (const std::string& n : c.notices) EXPECT_EQ(n.find("could not close gap"), std::string::npos) << n;
    expect_program_registers(after);
    // Inside the hole: the filled instructions sit at the sub-indices after
    // the gap position and each shows the state the program had there.
    for (int32_t j : {0, 5, length - 1}) {
        ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(g_flow.first) + 1 + j, 0), 1) << j;
        expect_program_registers(g_flow.first + j);
    }
}

std::vector<std::string>& diag_lines() {
    static std::vector<std::string> l;
    return l;
}

TEST_F(cts_gap_replay, TheSearchWritesItsDiagnosticLinesOnlyWhenAsked) {
    const int32_t length = 12;
    g_flow.first = hole_with_taken_branch(6000, length);
    g_flow.length = length;
    ASSERT_GT(g_flow.first, 0);
    diag_lines().clear();
    c.services.diag_line = [](cts_state&, const std::string& l) { diag_lines().push_back(l); };
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(g_flow.first + length + 5), 0), 1);
    EXPECT_TRUE(diag_lines().empty()) << diag_lines().front();
    cts_invalidate_sources(c);
    c.services.gap_diagnostics = [](cts_state&) { return true; };
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(g_flow.first + length + 6), 0), 1);
    ASSERT_FALSE(diag_lines().empty());
    int messages = 0;
    for (int32_t k = g_flow.first; k < g_flow.first + length; ++k)
        if (rec_->entries[size_t(k)].flow_flags & cff_taken) ++messages;
    char first[100];
    std::snprintf(first, sizeof first, ".. trying at %08x to reach %08x (%d messages) 0",
                  rec_->entries[size_t(g_flow.first)].address, rec_->entries[size_t(g_flow.first + length)].address,
                  messages);
    EXPECT_EQ(diag_lines().front(), first);
}

TEST_F(cts_gap_replay, WithSmartTraceOffTheHoleIsMarkedAsLostFlow) {
    c.services.smart_trace = smart_trace_off;
    g_flow.first = hole_with_taken_branch(6000, 8);
    g_flow.length = 8;
    ASSERT_GT(g_flow.first, 0);
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(g_flow.first + 30), 0), 1);
    ASSERT_NE(c.run, nullptr);
    EXPECT_EQ(c.run->context.gaps, 1);
    // "could not close gap" is counted as an inconsistency (shown only
    // while warnings are sought).
    EXPECT_GE(c.run->context.mismatches, 1);
}

TEST_F(cts_gap_replay, SourcesWithoutACloserFlagAreNotClosed) {
    g_flow.source_flags = 0;
    g_flow.first = hole_with_taken_branch(6000, 8);
    g_flow.length = 8;
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(g_flow.first + 30), 0), 1);
    ASSERT_NE(c.run, nullptr);
    EXPECT_EQ(c.run->context.gaps, 0);
    // Nothing fills the hole: the replay meets the recorded flow where the
    // simulated one does not lead (what the closer spares the first case).
    EXPECT_GT(c.run->context.mismatches, 0);
    for (const std::string& n : c.notices) EXPECT_EQ(n.find("could not close gap"), std::string::npos) << n;
}

// The walk of a flow source's records: a record the decoder marked as the
// item after a hole reaches the closer through the expansion, and the
// closer's instructions land between the recorded ones.
struct gap_feed : core_test {
    flow_memory mem;
    flow_layer f;
    flow_vector_source vs;
    cts_state c;
    uint32_t registers[rw::count] = {};

    static gap_feed*& self() {
        static gap_feed* s = nullptr;
        return s;
    }
    void SetUp() override {
        core_test::SetUp();
        self() = this;
        sim_services_reset();
        sim_engine_reset();
        sim_configure(sim_cpu_config{0, false, 0x000C0209});
        flow_layer_init(f);
        f.services = mem.services();
        ASSERT_EQ(flow_buffers_prepare(f), 1);
        // addi r3,r3,1; addi r4,r4,2; addi r5,r5,3; addi r6,r6,4; nop; nop
        mem.put_words(0x1000, {0x38630001, 0x38840002, 0x38A50003, 0x38C60004});
        for (uint32_t a = 0x1010; a < 0x1080; a += 4) mem.put_words(a, {0x60000000});
        // Record 1 stands for the lost run of 0x1004 and 0x1008: the flow
        // resumes at 0x100C, no message was lost.
        trace_record gap;
        gap.cycle = record_gap_mark;
        gap.flow_byte = 0x40;
        gap.second = {0x100C, trace_class_program};
        vs.init();
        vs.set({run(0x1000), gap, run(0x100C), run(0x1010), run(0x1014)});
        vs.source.flags = cgf_messages;
        c.services.source_bounds = [](cts_state&, int32_t* first, int32_t* last, int32_t* generation) {
            *first = 0;
            *last = self()->vs.last + 1;
            *generation = 1;
            return true;
        };
        c.services.process_records = [](cts_state& cs, int32_t first, int32_t last) {
            return cts_feed_records(cs, self()->f, self()->vs.source, first, last);
        };
        c.services.register_file = [](cts_state&) { return self()->registers; };
        replay_registers = registers;
        sim_debugger_services d = sim_default_debugger_services();
        d.register_file = replay_register_file;
        sim_install_debugger_services(d);
        c.settings.use_sim = true;
        c.settings.incremental = false;
        cts_apply_settings(c);
    }
    void TearDown() override {
        cts_shutdown(c);
        cts_module_reset();
        sim_services_reset();
        sim_engine_reset();
        self() = nullptr;
        core_test::TearDown();
    }
    // The list's nodes of the gap record (record 3) after a page fill:
    // position, and the instruction's address or the event code.
    std::vector<std::pair<cts_position, uint32_t>> gap_nodes() {
        std::vector<std::pair<cts_position, uint32_t>> out;
        if (!cts_event_node_find(c, cts_at_record(3), 2)) return out;
        for (const cts_event_node* n = cts_events(c).pages[0].first; n; n = n->next)
            if (cts_record_of(n->position) == 3)
                out.emplace_back(n->position, (n->event_bits & ceb_code_mask) ? uint32_t(n->event_bits & ceb_code_mask)
                                                                               : n->address);
        return out;
    }
    static trace_record run(uint32_t at) {
        trace_record r;
        r.cycle = fcy_executed;
        r.program = {at, trace_class_program};
        r.second = r.program;
        r.instruction_bytes = 4;
        return r;
    }
};

TEST_F(gap_feed, TheGapRecordOfTheFlowIsClosedBetweenTheRecordedInstructions) {
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(4), 0), 1);
    ASSERT_NE(c.run, nullptr);
    EXPECT_EQ(c.run->context.gaps, 0);
    EXPECT_EQ(c.run->context.mismatches, 0);
    // 0x1000, the two filled ones, 0x100C, 0x1010 (the target at 0x1014
    // is not executed).
    EXPECT_EQ(c.run->context.instructions, 5);
    // The filled instructions stand at the sub-indices after the gap item.
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(1) + 2, 0), 1);
    EXPECT_EQ(c.current, cts_at_record(1) + 2);
    sim_address pc{};
    ASSERT_EQ(sim_get_pc(&pc), 1);
    EXPECT_EQ(pc.offset, 0x1008u);
}

TEST_F(gap_feed, ABranchTheSimulatorCannotDecideIsDecidedByTheSearch) {
    // lis r9,0x9000; lwz r3,0(r9); cmpwi r3,0; beq 0x1014; addi r4,r4,1;
    // then a loop: addi r5,r5,1; b 0x1014. The loaded word is not known,
    // so the simulator cannot tell the beq. The way taken reaches 0x1014
    // at once; the way not taken reaches it too but goes round the loop
    // onto it again with no message left, which makes it ambiguous: the
    // search takes the branch, and the closer fills in the beq alone,
    // forced taken, with no speculation to frame.
    mem.put_words(0x1000, {0x3D209000, 0x80690000, 0x2C030000, 0x41820008, 0x38840001, 0x38A50001, 0x4BFFFFFC});
    for (uint32_t a = 0x101C; a < 0x1080; a += 4) mem.put_words(a, {0x60000000});
    trace_record gap;
    gap.cycle = record_gap_mark;
    gap.flow_byte = 0x40;
    gap.second = {0x1014, trace_class_program};
    std::vector<trace_record> records{run(0x1000), run(0x1004), run(0x1008), gap};
    for (uint32_t k = 0; k < 70; ++k) records.push_back(run(0x1014 + 4 * (k % 2)));
    const int32_t last = int32_t(records.size()) - 1;
    // The replay of the flow as the program ran it (the beq recorded)...
    std::vector<trace_record> whole = records;
    whole[3] = run(0x100C);
    vs.set(whole);
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(last), 0), 1);
    ASSERT_NE(c.run, nullptr);
    const int64_t instructions = c.run->context.instructions;
    const int32_t mismatches = c.run->context.mismatches;
    EXPECT_EQ(instructions, 3 + 1 + (last - 4));
    // ... and with the beq lost: the same instructions, nothing more to
    // complain about, no flow lost.
    vs.set(records);
    cts_invalidate_sources(c);
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(last), 0), 1);
    ASSERT_NE(c.run, nullptr);
    EXPECT_EQ(c.run->context.gaps, 0);
    EXPECT_EQ(c.run->context.instructions, instructions);
    EXPECT_EQ(c.run->context.mismatches, mismatches);
    using node = std::pair<cts_position, uint32_t>;
    EXPECT_EQ(gap_nodes(), (std::vector<node>{{cts_at_record(3) + 1, 0x100C}}));
    // The beq stands at the gap's first sub-index and went to 0x1014.
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(3) + 1, 0), 1);
    sim_address pc{};
    ASSERT_EQ(sim_get_pc(&pc), 1);
    EXPECT_EQ(pc.offset, 0x100Cu);
    cts_step(c, false);
    ASSERT_EQ(sim_get_pc(&pc), 1);
    EXPECT_EQ(pc.offset, 0x1014u);
}

TEST_F(gap_feed, TwoWaysAreWeighedAgainstTheRecordedFlowAfterTheGap) {
    // The program of the previous case with two messages lost: both ways
    // of the beq reach 0x1014 and use them up going round the loop, so the
    // first search finds two ways and the closer compares the recorded
    // flow of the next 50 records with each; both fit it, the way not
    // taken wins, framed as speculation.
    mem.put_words(0x1000, {0x3D209000, 0x80690000, 0x2C030000, 0x41820008, 0x38840001, 0x38A50001, 0x4BFFFFFC});
    for (uint32_t a = 0x101C; a < 0x1080; a += 4) mem.put_words(a, {0x60000000});
    trace_record gap;
    gap.cycle = record_gap_mark;
    gap.flow_byte = 0x40;
    gap.second = {0x1014, trace_class_program};
    gap.flow_words[0] = 2;
    std::vector<trace_record> records{run(0x1000), run(0x1004), run(0x1008), gap};
    for (uint32_t k = 0; k < 70; ++k) records.push_back(run(0x1014 + 4 * (k % 2)));
    vs.set(records);
    const int32_t last = vs.last;
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(last), 0), 1);
    ASSERT_NE(c.run, nullptr);
    EXPECT_EQ(c.run->context.gaps, 0);
    EXPECT_EQ(c.run->context.instructions, 3 + 6 + (last - 4));
    // The beq not taken, addi, and the loop twice, which uses up the two
    // messages; framed as speculation.
    const cts_position g = cts_at_record(3);
    using node = std::pair<cts_position, uint32_t>;
    EXPECT_EQ(gap_nodes(), (std::vector<node>{{g + 1, ceb_speculation_start},
                                              {g + 2, 0x100C},
                                              {g + 3, 0x1010},
                                              {g + 4, 0x1014},
                                              {g + 5, 0x1018},
                                              {g + 6, 0x1014},
                                              {g + 7, 0x1018},
                                              {g + 8, ceb_speculation_end}}));
}

// The match cost of a path: the recorded flow after the gap is replayed
// on the state the path left. A path the recorded flow does not follow
// costs 256; otherwise every recorded item that disagrees with the replay
// counts once, and each of its reports once more (the closer counts them
// through the report-suppression counter). The disagreements here are
// register snapshots of the recording that differ from the replay's r4.
struct gap_cost : gap_feed {
    std::vector<int32_t> flipped;  // records whose snapshot disagrees
    uint32_t snapshot[79] = {};
    void SetUp() override {
        gap_feed::SetUp();
        c.services.register_snapshot = [](cts_state&, int32_t record) -> const uint32_t* {
            gap_cost& g = static_cast<gap_cost&>(*self());
            if (std::find(g.flipped.begin(), g.flipped.end(), record) == g.flipped.end()) return nullptr;
            const sim_engine& e = sim_selected_core().engine;
            std::copy(e.ctx.reg, e.ctx.reg + 79, g.snapshot);
            g.snapshot[4] ^= 0x100;
            return g.snapshot;
        };
    }
};

TEST_F(gap_cost, TheCostCountsTheItemsThatDisagreeAndTheirReports) {
    struct row {
        const char* what;
        uint32_t pc;
        bool pc_known;
        std::vector<int32_t> flipped;
        cts_position window_end;
        int count, reports;
    };
    const cts_position to_end = cts_at_record(5);
    const row rows[] = {
        {"the path ends where the recording resumes", 0x100C, true, {}, to_end, 0, 0},
        {"one recorded item disagrees", 0x100C, true, {2}, to_end, 1, 1},
        {"two recorded items disagree", 0x100C, true, {2, 4}, to_end, 2, 2},
        {"the window ends before the second", 0x100C, true, {2, 4}, cts_at_record(3), 1, 1},
        {"the path ends elsewhere", 0x1010, true, {2}, to_end, cts_match_diverges, 0},
        {"the path loses the program counter", 0x1010, false, {}, to_end, 0, 0},
    };
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(0), 0), 1);
    ASSERT_NE(c.run, nullptr);
    for (const row& r : rows) {
        cts_trial_buffer saved;
        cts_trial_save(c, saved);
        sim_context& x = sim_selected_core().engine.ctx;
        x.reg[rw::pc] = r.pc;
        x.known[rw::pc] = r.pc_known ? sim_known : 0;
        x.reg[4] = 5;
        x.known[4] = sim_known;
        flipped = r.flipped;
        c.report_suppression = 1;
        const int count = cts_gap_match_count(c, f, vs.source, cts_at_record(1), r.window_end);
        const int reports = c.report_suppression - 1;
        c.report_suppression = 0;
        cts_trial_end(c, saved);
        EXPECT_EQ(count, r.count) << r.what;
        EXPECT_EQ(reports, r.reports) << r.what;
    }
    EXPECT_EQ(c.run->context.mismatches, 0) << "reports during the matching are counted, not shown";
}

// The flow a decoder makes: type-256 port messages of a program whose
// trace FIFO overflowed after the cmpwi; the decoder marks the gap (two
// messages lost: the taken beq and the b), the flow layer gives the
// source the closer of lost messages, and the replay closes the gap with
// the path the program ran (beq taken, li r5,9, b), not with the loop
// beside it.
struct decoded_gap : gap_feed {
    t256_encoder enc;
    trace_source* flow = nullptr;
    void SetUp() override {
        gap_feed::SetUp();
        // Debugged through its Nexus port: a record's run expands into
        // one line per instruction.
        mem.core = fcb_mpc5xx | fcb_nexus_port;
        f.settings.nexus_width = fnw_mdo8;
        f.settings.overflow_length = 0;
        // 0x6000 li r3,1; b 0x6010; 0x6010 cmpwi r3,1; beq 0x6020;
        // 0x6018 li r4,7; b 0x6018; 0x6020 li r5,9; b 0x6030;
        // 0x6030 li r6,3; b 0x6030.
        for (uint32_t a = 0x6000; a < 0x6080; a += 4) mem.put_words(a, {0x60000000});
        mem.put_words(0x6000, {0x38600001, 0x4800000C});
        mem.put_words(0x6010, {0x2C030001, 0x4182000C, 0x38800007, 0x4BFFFFFC, 0x38A00009, 0x4800000C});
        mem.put_words(0x6030, {0x38C00003, 0x4BFFFFFC});
        enc.sync(12, 0, 0x6000);
        enc.direct(1);
        enc.error(1);
        enc.sync(12, 0, 0x6030);
        for (int k = 0; k < 70; ++k) enc.direct(1);
        vs.init();
        vs.set(enc.records);
        install();
        flow = f.cells[fd_trace];
        c.services.process_records = [](cts_state& cs, int32_t first, int32_t last) {
            gap_feed& g = *self();
            return cts_feed_records(cs, g.f, *g.f.cells[fd_trace], first, last);
        };
    }
    virtual void install() {
        flow_set_parent(f, fd_trace, &vs.source);
        flow_set_filter(f, fd_trace, type256_flow_read);
    }
    void expect_gap_closed();
};

TEST_F(decoded_gap, TheDecodersGapIsClosedWithThePathTheProgramRan) { expect_gap_closed(); }

void decoded_gap::expect_gap_closed() {
    ASSERT_NE(trace_source_state(*flow, nullptr), tss_not_readable);
    EXPECT_EQ(flow->flags & tsf_gap_closers, uint32_t(tsf_gap_messages));
    trace_record gap;
    ASSERT_EQ(trace_source_read(*flow, 2, gap, frf_decode), 0);
    ASSERT_EQ(gap.cycle & record_gap_mark, record_gap_mark);
    EXPECT_EQ(gap.second.offset, 0x6030u);
    EXPECT_EQ(gap.flow_words[0], uint16_t(2 | 0x4000));
    const int32_t last = vs.last;
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(last), 0), 1);
    ASSERT_NE(c.run, nullptr);
    EXPECT_EQ(c.run->context.gaps, 0) << "no flow was lost";
    EXPECT_EQ(c.run->context.mismatches, 0);
    for (const std::string& n : c.notices) ADD_FAILURE() << n;
    // The instructions of the gap record: the path the program ran.
    std::vector<uint32_t> filled;
    ASSERT_NE(cts_event_node_find(c, cts_at_record(2), 2), nullptr);
    for (const cts_event_node* n = cts_events(c).pages[0].first; n; n = n->next)
        if (cts_record_of(n->position) == 2 && !(n->event_bits & ceb_code_mask)) filled.push_back(n->address);
    EXPECT_EQ(filled, (std::vector<uint32_t>{0x6014, 0x6020, 0x6024}));
    // r5 is set only on that path; r4 only in the loop beside it.
    const sim_context& x = sim_selected_core().engine.ctx;
    EXPECT_EQ(x.known[5], sim_known);
    EXPECT_EQ(x.reg[5], 9u);
    EXPECT_FALSE(x.known[4] == sim_known && x.reg[4] == 7u);
}

// The same recording with the filter the trace set-up installs: an MPC565
// debugged through its eight-pin Nexus port (the cable's flag), NEXUS MDO8
// and the overflow settings of the SYStem options; the core bits the
// decoders and the expansion follow are those of the CPU selection.
struct installed_gap : decoded_gap {
    std::unique_ptr<debugger_state> dbg = std::make_unique<debugger_state>();
    void install() override {
        debugger_state& d = *dbg;
        debugger_state_reset(d);
        d.cpu.flags = cff_56x_nexus;
        d.system.cpu_code = 28;  // 565
        cpu_setup(d);
        d.system.nexus = 0;
        flow_trace_setup setup;
        setup.parent = &vs.source;
        setup.core = flow_core_bits(d.cpu, d.system);
        setup.nexus_port = npk_eight;
        setup.system = &d.system;
        mem.core = setup.core;
        f.settings.nexus_width = fnw_mdo2;  // the option's MDO8 replaces it
        ASSERT_EQ(flow_trace_setup_apply(f, setup), ffk_type256);
        ASSERT_EQ(f.settings.nexus_width, fnw_mdo8);
    }
};

TEST_F(installed_gap, TheInstalledFiltersGapIsClosedWithThePathTheProgramRan) { expect_gap_closed(); }

TEST_F(gap_feed, WithoutACloserFlagTheHoleStaysEmpty) {
    vs.source.flags = 0;
    ASSERT_EQ(cts_goto(c, csk_goto, cts_at_record(4), 0), 1);
    ASSERT_NE(c.run, nullptr);
    EXPECT_EQ(c.run->context.instructions, 3);
}

}  // namespace
}  // namespace ksx::test
