// Program-flow reconstruction from recorded bus cycles: a real program's
// execution (compiled with the cross compiler, run under qemu-ppc) recorded
// as the fetch and data cycles a bus with and without a prefetch queue
// shows, reconstructed back to qemu's executed addresses; the decode flags
// checked against the cross objdump; and the error and restart rules on
// small hand-made streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "flow/traced_program.h"
#include "traceview/eval/tchart_buffer.h"
#include "traceview/eval/tchart_flow.h"

namespace ksx::test {
namespace {

struct flow_world {
    static inline bool queue = false;
    static inline uint32_t code_start = 0xFFFFFFFFu;
    static inline std::vector<std::string> errors;
    static bool prefetch(void*) { return queue; }
    static uint32_t start_after(void*, uint32_t, uint32_t) { return code_start; }
    static void error(void*, const std::string& t) { errors.push_back(t); }
    static tchart_services make() {
        tchart_services s = tchart_services_default();
        s.prefetch_queue_cpu = prefetch;
        s.code_start_after = start_after;
        s.flow_error = error;
        return s;
    }
};

trace_record bus_cycle(uint32_t cycle, uint32_t address, uint32_t lanes, uint64_t bytes, uint8_t size = 4) {
    trace_record r;
    r.status = trs_valid;
    r.cycle = cycle;
    r.address = {address, cycle & tcy_fetch ? trace_class_program : trace_class_data};
    r.lanes = lanes;
    r.size = size;
    for (int i = 0; i < 8; ++i) r.data[i] = uint8_t(bytes >> (56 - 8 * i));
    r.data_present = 0xFF;
    r.time = 0;
    return r;
}

// Bus cycles in the order a trace records them.
struct bus_stream {
    std::vector<trace_record> records;
    void fetch(uint32_t address, uint32_t word) {
        records.push_back(bus_cycle(tcy_fetch, address, 0x0F, uint64_t(word) << 32));
    }
    // A data cycle of width bytes (reads 0x1, writes 0x41).
    void data(bool write, uint32_t address, int width, uint32_t value = 0) {
        for (int done = 0; done < width; done += 4) {
            const int n = std::min(4, width - done);
            records.push_back(bus_cycle(write ? tcy_data : tcy_read, address + uint32_t(done), (1u << n) - 1,
                                        uint64_t(value) << 32, uint8_t(n)));
        }
    }
};

struct walk_result {
    int score = 0;
    std::vector<uint32_t> executed;
    std::vector<trace_sub_entry> entries;
    int count = 0;
};

// Expands the whole stream and runs one reconstruction over it.
walk_result reconstruct(const tchart_services& sv, std::vector<trace_record>& records, uint32_t mode_flags = 0,
                        bool real_run = true) {
    walk_result w;
    flow_vector_source src;
    src.init();
    src.source.mode_flags = mode_flags;
    w.entries.resize(records.size() * 8 + 16);
    std::vector<uint8_t> bytes(records.size() * 8 + 64);
    tchart_expand_bus_cycles(sv, nullptr, src.source, 0, records.data(), int(records.size()), w.entries.data(),
                             int(w.entries.size()) - 2, bytes.data(), int(bytes.size()), &w.count);
    int budget = 200;
    tchart_reconstruction rc;
    rc.entries = w.entries.data();
    rc.count = w.count;
    rc.capacity = int(w.entries.size()) - 8;
    rc.window_start = w.entries.data();
    rc.real_run = real_run;
    rc.trial_budget = &budget;
    rc.services = &sv;
    rc.source = &src.source;
    rc.diagnostics = true;
    w.score = tchart_reconstruct_flow(sv.ctx, rc);
    for (int i = 0; i < w.count; ++i)
        if (w.entries[size_t(i)].flags & tsb_executed) w.executed.push_back(w.entries[size_t(i)].address);
    // Entries point into the local byte area: only what was kept is read.
    for (auto& e : w.entries) e.bytes = nullptr;
    return w;
}

struct tchart_flow_test : ::testing::Test {
    tchart_services sv = flow_world::make();
    void SetUp() override {
        flow_world::queue = false;
        flow_world::code_start = 0xFFFFFFFFu;
        flow_world::errors.clear();
    }
};

constexpr uint32_t nop = 0x60000000u;
constexpr uint32_t lwz_r3 = 0x80640000u;   // lwz r3,0(r4)
constexpr uint32_t stw_r3 = 0x90640000u;   // stw r3,0(r4)
constexpr uint32_t blr = 0x4E800020u;
constexpr uint32_t bctr = 0x4E800420u;
uint32_t b_to(uint32_t from, uint32_t to, bool link = false) { return 0x48000000u | ((to - from) & 0x03FFFFFCu) | (link ? 1 : 0); }
uint32_t beq_to(uint32_t from, uint32_t to) { return 0x41820000u | ((to - from) & 0xFFFCu); }

// --- the real program -------------------------------------------------------------------

const traced_program& program() {
    static const traced_program p = trace_program();
    return p;
}

// The same program running its loop long enough to fill several blocks.
const traced_program& long_program() {
    static const traced_program p = [] {
        std::string source = traced_program_source;
        source.replace(source.find("i < 10"), 6, "i < 60");
        return trace_program(source);
    }();
    return p;
}

// The bus cycles of the program's execution: one fetch per executed
// instruction, `prefetch` words of the sequential path fetched and thrown
// away at each change of flow, and each load's or store's data cycle one
// instruction later.
bus_stream program_stream(const traced_program& p, int prefetch) {
    bus_stream s;
    bool pending = false;
    bool pending_write = false;
    int pending_width = 0;
    for (size_t k = 0; k < p.pcs.size(); ++k) {
        const uint32_t pc = p.pcs[k];
        const uint32_t w = p.word(pc);
        s.fetch(pc, w);
        // A taken branch (also one to the next word) flushes the queue.
        const bool taken = k + 1 < p.pcs.size() && (p.pcs[k + 1] != pc + 4 || (insn_is_branch(w) && insn_always(w)));
        if (taken)
            for (int q = 1; q <= prefetch; ++q) s.fetch(pc + 4u * uint32_t(q), p.word(pc + 4u * uint32_t(q)));
        if (pending) s.data(pending_write, 0x7000, pending_width, 0x11223344);
        uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
        const tflow_instruction ins = tflow_decode_instruction(b, 4, pc, false);
        pending = ins.access_kind != 0 && ins.access_width != 0;
        pending_write = ins.access_kind == 2;
        pending_width = ins.access_width;
    }
    return s;
}

TEST_F(tchart_flow_test, RealProgramWithoutPrefetchReconstructsEveryExecutedInstruction) {
    const traced_program& p = program();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    bus_stream s = program_stream(p, 0);
    const walk_result w = reconstruct(sv, s.records);
    EXPECT_EQ(first_difference(w.executed, p.pcs), "");
    EXPECT_EQ(w.score, 0);
}

TEST_F(tchart_flow_test, RealProgramWithPrefetchDropsThePrefetchedWordsAndLinksTheData) {
    const traced_program& p = program();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    flow_world::queue = true;
    bus_stream s = program_stream(p, 2);
    walk_result w = reconstruct(sv, s.records);
    EXPECT_EQ(first_difference(w.executed, p.pcs), "");
    EXPECT_EQ(w.score, 0);
    // Every data cycle belongs to the load or store executed one
    // instruction before it.
    int data = 0;
    for (int i = 0; i < w.count; ++i) {
        const trace_sub_entry& e = w.entries[size_t(i)];
        if (!(e.flags & tcy_read) || (e.flags & tcy_fetch)) continue;
        ++data;
        ASSERT_NE(e.link, nullptr) << "data entry " << i;
        const tflow_instruction& ins = [&] {
            static tflow_instruction x;
            const uint32_t word = p.word(e.link->address);
            uint8_t b[4] = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
            x = tflow_decode_instruction(b, 4, e.link->address, false);
            return x;
        }();
        EXPECT_EQ(ins.access_kind, (e.flags & 0x41) == 0x41 ? 2 : 1) << std::hex << e.link->address;
    }
    EXPECT_GT(data, 0);
}

// The fetches as the simulated analyser's bus shows them with the
// instruction cache off: three queued words past a taken branch (MPC5xx/8xx),
// and 64-bit beats whose second word is a record of its own at the beat's
// address (60x bus). With the CPU's flag the prefetched words are not
// executed; without it they are listed as executed code.
TEST_F(tchart_flow_test, SimulatedBusShapesNeedTheirCpuFlags) {
    const std::vector<uint32_t> ran = {0x1000, 0x1004, 0x1100, 0x1104};
    {
        bus_stream s;
        s.fetch(0x1000, nop);
        s.fetch(0x1004, b_to(0x1004, 0x1100));
        for (uint32_t a = 0x1008; a <= 0x1010; a += 4) s.fetch(a, nop);  // queued, never executed
        s.fetch(0x1100, nop);
        s.fetch(0x1104, nop);
        flow_world::queue = true;
        std::vector<trace_record> on = s.records;
        EXPECT_EQ(reconstruct(sv, on).executed, ran);
        flow_world::queue = false;
        std::vector<trace_record> off = s.records;
        const walk_result w = reconstruct(sv, off);
        EXPECT_NE(std::find(w.executed.begin(), w.executed.end(), 0x1008u), w.executed.end());
    }
    {
        auto beat = [](uint32_t beat_address, uint32_t first, uint32_t second) {
            std::vector<trace_record> r;
            r.push_back(bus_cycle(tcy_fetch, beat_address, 0x0F, uint64_t(first) << 32));
            trace_record b = bus_cycle(tcy_fetch | tsb_fetch_qualifier, beat_address, 0xF0, second);
            b.transfer = 0x80;
            r.push_back(b);
            return r;
        };
        std::vector<trace_record> records = beat(0x1000, nop, b_to(0x1004, 0x1100));
        for (const trace_record& r : beat(0x1100, nop, nop)) records.push_back(r);
        static bool wide = false;
        tchart_services bus = sv;
        bus.bus_64bit = [](void*) { return wide; };
        wide = true;
        std::vector<trace_record> on = records;
        EXPECT_EQ(reconstruct(bus, on).executed, ran);
        wide = false;
        std::vector<trace_record> off = records;
        const walk_result w = reconstruct(bus, off);
        EXPECT_EQ(std::find(w.executed.begin(), w.executed.end(), 0x1004u), w.executed.end());
        EXPECT_EQ(std::count(w.executed.begin(), w.executed.end(), 0x1000u), 2);
    }
}

TEST_F(tchart_flow_test, RealProgramAcrossBlocksOfTheBufferReportsEachInstructionOnce) {
    const traced_program& p = long_program();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    flow_world::queue = true;
    flow_vector_source src;
    src.init();
    src.set(program_stream(p, 2).records);
    ASSERT_GT(src.last, 2 * tchart_block_records) << "the program should span several blocks";
    struct seen {
        std::vector<uint32_t> addresses;
        int64_t last = -1;
    } got;
    tchart_buffer b;
    tchart_alloc_state(b, src.source);
    b.window = b.restart = b.committed = trace_position(0);
    for (int32_t cursor = 0; cursor <= src.last; cursor += tchart_block_records) {
        const int32_t end = std::min(cursor + tchart_block_records - 1, src.last);
        const int st = tchart_fill_block(
            b, sv, src.source, cursor, end, 0, 0xFF,
            [](void* ctx, const trace_sub_entry& e) {
                auto& g = *static_cast<seen*>(ctx);
                if (e.position > g.last) g.addresses.push_back(e.address);
                g.last = std::max(g.last, e.position);
                return 1;
            },
            nullptr, &got);
        ASSERT_TRUE(st == 0 || st == tchart_status_full) << st;
    }
    EXPECT_EQ(first_difference(got.addresses, p.pcs), "");
    EXPECT_EQ(b.score, 0);
}

// The decode flags of every executed instruction against the cross
// objdump's disassembly of the same code.
TEST_F(tchart_flow_test, DecodeFlagsAgreeWithTheCrossObjdump) {
    const traced_program& p = program();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    int status = 0;
    traced_run("powerpc-linux-gnu-objdump --version", &status);
    if (status != 0) GTEST_SKIP() << "powerpc-linux-gnu-objdump not installed";
    scratch_dir dir;
    {
        std::ofstream out(dir / "text.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(p.text.data()), std::streamsize(p.text.size()));
    }
    const std::string listing = traced_run("powerpc-linux-gnu-objdump -D -b binary -m powerpc -EB --adjust-vma=0x10000000 '" +
                                               (dir / "text.bin") + "'",
                                           &status);
    ASSERT_EQ(status, 0) << listing;
    // "10000010:	48 00 00 21 	bl      0x10000030"
    const std::regex line(R"(^ *([0-9a-f]+):\s+(?:[0-9a-f]{2} ){4}\s*(\S+)\s*(\S*))");
    struct row {
        std::string mnemonic, operands;
    };
    std::map<uint32_t, row> rows;
    std::istringstream in(listing);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line)) rows[uint32_t(std::stoul(m[1], nullptr, 16))] = {m[2], m[3]};
    }
    ASSERT_FALSE(rows.empty());
    int branches = 0;
    for (uint32_t pc : std::set<uint32_t>(p.pcs.begin(), p.pcs.end())) {
        ASSERT_TRUE(rows.count(pc)) << std::hex << pc;
        const row& r = rows[pc];
        const uint32_t w = p.word(pc);
        uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
        const tflow_instruction ins = tflow_decode_instruction(b, 4, pc, false);
        const bool branch = r.mnemonic[0] == 'b' || r.mnemonic == "sc";
        EXPECT_EQ((ins.decode & tfd_branch_kinds) != 0, branch) << std::hex << pc << " " << r.mnemonic;
        if (!branch) continue;
        ++branches;
        std::string base = r.mnemonic;
        while (!base.empty() && (base.back() == '+' || base.back() == '-')) base.pop_back();
        // "bcl 20,..." (branch always, the position-independent code's way
        // to read its address) is unconditional as well.
        const bool always_bc = base.rfind("bc", 0) == 0 && r.operands.rfind("20,", 0) == 0;
        const bool unconditional = base == "b" || base == "bl" || base == "blr" || base == "blrl" || base == "bctr" ||
                                   base == "bctrl" || base == "sc" || always_bc;
        EXPECT_EQ((ins.decode & (tfd_direct_cond | tfd_indirect_cond)) == 0, unconditional) << std::hex << pc << " " << base;
        const bool links = base == "bl" || base == "blrl" || base == "bctrl" || (base.size() > 2 && base.back() == 'l' &&
                                                                                   base.rfind("bc", 0) == 0);
        EXPECT_EQ((ins.decode & tfd_saves_return) != 0, links)
            << std::hex << pc << " " << base;
        // A direct branch's target is the one objdump prints.
        const std::string& ops = r.operands;
        const size_t at = ops.rfind("0x");
        if (ins.has_target) {
            ASSERT_NE(at, std::string::npos) << base << " " << ops;
            EXPECT_EQ(ins.target, uint32_t(std::stoul(ops.substr(at), nullptr, 16))) << std::hex << pc;
        }
    }
    EXPECT_GT(branches, 5);
}

// --- the rules on small streams ----------------------------------------------------------------

TEST_F(tchart_flow_test, TakenBranchSkipsTwoPrefetchesAndContinuesAtItsTarget) {
    flow_world::queue = true;
    bus_stream s;
    s.fetch(0x1000, nop);
    s.fetch(0x1004, b_to(0x1004, 0x1100));
    s.fetch(0x1008, nop);   // prefetched
    s.fetch(0x100C, nop);   // prefetched
    s.fetch(0x1100, nop);
    s.fetch(0x1104, nop);
    const walk_result w = reconstruct(sv, s.records);
    EXPECT_EQ(w.executed, (std::vector<uint32_t>{0x1000, 0x1004, 0x1100, 0x1104}));
    EXPECT_EQ(w.score, 0);
    // The branch entry carries its flags and the target it went to.
    const trace_sub_entry& branch = w.entries[1];
    EXPECT_EQ(branch.decode & tfd_branch_kinds, uint32_t(tfd_direct));
    EXPECT_EQ(branch.target, 0x1100u);
}

TEST_F(tchart_flow_test, ConditionalBranchPathsAreDecidedByTheirTrials) {
    flow_world::queue = true;
    struct row {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> fetches;
        std::vector<uint32_t> executed;
    };
    const std::vector<row> rows = {
        // Not taken: the sequential path goes on past the prefetches.
        {"not taken",
         {{0x1000, beq_to(0x1000, 0x1008)}, {0x1004, nop}, {0x1008, nop}, {0x100C, nop}},
         {0x1000, 0x1004, 0x1008, 0x100C}},
        // Taken to the word after the next: the prefetched target word is
        // fetched again after the prefetches.
        {"taken short forward",
         {{0x1000, beq_to(0x1000, 0x1008)}, {0x1004, nop}, {0x1008, nop}, {0x1008, nop}, {0x100C, nop}},
         {0x1000, 0x1008, 0x100C}},
        // Taken backward.
        {"taken backward",
         {{0x1010, beq_to(0x1010, 0x1000)}, {0x1014, nop}, {0x1018, nop}, {0x1000, nop}, {0x1004, nop}},
         {0x1010, 0x1000, 0x1004}},
    };
    for (const row& r : rows) {
        bus_stream s;
        for (auto [a, w] : r.fetches) s.fetch(a, w);
        const walk_result w = reconstruct(sv, s.records);
        EXPECT_EQ(w.executed, r.executed) << r.name;
        EXPECT_EQ(w.score, 0) << r.name;
    }
}

TEST_F(tchart_flow_test, ReturnContinuesAtTheSavedReturnAddress) {
    flow_world::queue = true;
    bus_stream s;
    s.fetch(0x1000, b_to(0x1000, 0x2000, true));
    s.fetch(0x1004, nop);  // prefetched
    s.fetch(0x1008, nop);  // prefetched
    s.fetch(0x2000, nop);
    s.fetch(0x2004, blr);
    s.fetch(0x2008, nop);  // prefetched
    s.fetch(0x200C, nop);  // prefetched
    s.fetch(0x1004, nop);
    const walk_result w = reconstruct(sv, s.records);
    EXPECT_EQ(w.executed, (std::vector<uint32_t>{0x1000, 0x2000, 0x2004, 0x1004}));
    EXPECT_EQ(w.score, 0);
    EXPECT_EQ(w.entries[4].decode & (tfd_indirect | tfd_target_from_data), uint32_t(tfd_indirect | tfd_target_from_data));
    EXPECT_EQ(w.entries[4].target, 0x1004u);
}

TEST_F(tchart_flow_test, IndirectBranchWithoutKnownTargetFollowsTheFetchThatLeavesTheSequence) {
    bus_stream s;
    s.fetch(0x1000, bctr);
    s.fetch(0x3000, nop);
    s.fetch(0x3004, nop);
    const walk_result w = reconstruct(sv, s.records);
    EXPECT_EQ(w.executed, (std::vector<uint32_t>{0x1000, 0x3000, 0x3004}));
    EXPECT_EQ(w.score, 0);
    EXPECT_EQ(w.entries[0].target, 0x3000u);
}

TEST_F(tchart_flow_test, UnexpectedFetchScoresTenAndRestartsAtTheNearestCodeStart) {
    flow_world::queue = true;
    auto stream = [] {
        bus_stream s;
        s.fetch(0x1000, nop);
        s.fetch(0x1004, nop);
        s.fetch(0x100C, nop);  // 0x1008 is missing from the trace
        s.fetch(0x1010, nop);
        s.fetch(0x1014, nop);
        return s;
    };
    // A function starts at 0x1010: the walk goes on there.
    flow_world::code_start = 0x1010;
    bus_stream a = stream();
    walk_result w = reconstruct(sv, a.records);
    EXPECT_EQ(w.executed, (std::vector<uint32_t>{0x1000, 0x1004, 0x1010, 0x1014}));
    EXPECT_EQ(w.score, 10);
    ASSERT_EQ(flow_world::errors.size(), 1u);
    EXPECT_EQ(flow_world::errors[0], "0x0000100c 2");
    // No code start known: the first candidate whose trial follows without
    // error.
    flow_world::code_start = 0xFFFFFFFFu;
    bus_stream b = stream();
    w = reconstruct(sv, b.records);
    EXPECT_EQ(w.executed, (std::vector<uint32_t>{0x1000, 0x1004, 0x100C, 0x1010, 0x1014}));
    EXPECT_EQ(w.score, 10);
}

TEST_F(tchart_flow_test, WordsFetchedAfterAnUnconditionalTrapAreNotExecuted) {
    constexpr uint32_t trap = 0x7FE00008u;       // tw 31,0,0
    constexpr uint32_t trap_if_eq = 0x7C800008u;  // tw 4,0,0: may fall through
    struct row {
        uint32_t word;
        bool vector;  // the program exception's handler is fetched next
        std::vector<uint32_t> executed;
        int score;
    };
    const row rows[] = {
        // The recording ends with the fetched word: the trap is the last instruction.
        {trap, false, {0x1000, 0x1004}, 0},
        {trap, true, {0x1000, 0x1004, 0x700, 0x704}, 0},
        {trap_if_eq, false, {0x1000, 0x1004, 0x1008}, 0},
    };
    for (const row& r : rows) {
        flow_world::errors.clear();
        bus_stream s;
        s.fetch(0x1000, nop);
        s.fetch(0x1004, r.word);
        s.fetch(0x1008, nop);  // fetched with the trap (a beat's second word, the queue)
        if (r.vector) {
            s.fetch(0x700, nop);
            s.fetch(0x704, nop);
        }
        const walk_result w = reconstruct(sv, s.records);
        EXPECT_EQ(w.executed, r.executed) << std::hex << r.word;
        EXPECT_EQ(w.score, r.score);
        EXPECT_TRUE(flow_world::errors.empty());
    }
    // A stream that goes on elsewhere after the trap lost its way there.
    bus_stream s;
    s.fetch(0x1000, nop);
    s.fetch(0x1004, trap);
    s.fetch(0x1008, nop);
    s.fetch(0x1004, nop);
    const walk_result w = reconstruct(sv, s.records);
    EXPECT_EQ(w.executed, (std::vector<uint32_t>{0x1000, 0x1004, 0x1004}));
    EXPECT_EQ(w.score, 100);
    EXPECT_EQ(flow_world::errors.size(), 1u);
}

TEST_F(tchart_flow_test, DataCyclesMatchByDirectionUnlessTheSourceDoesNotTraceThem) {
    flow_world::queue = true;
    auto stream = [](bool with_read, bool write_bit_only) {
        bus_stream s;
        s.fetch(0x1000, lwz_r3);
        s.fetch(0x1004, stw_r3);
        s.fetch(0x1008, nop);
        if (with_read) s.data(false, 0x8000, 4);
        s.data(true, 0x8004, 4);
        // The simulator's traces mark a write by the write bit alone.
        if (write_bit_only) s.records.back().cycle = tcy_write;
        for (uint32_t a = 0x100C; a < 0x1040; a += 4) s.fetch(a, nop);
        return s;
    };
    std::vector<uint32_t> executed;
    for (uint32_t a = 0x1000; a < 0x1040; a += 4) executed.push_back(a);
    struct row {
        const char* name;
        bool with_read;
        bool write_bit_only;
        uint32_t mode;
        int score;
        bool read_linked;
    };
    const row rows[] = {
        {"both traced", true, false, 0, 0, true},
        {"read missing", false, false, 0, 1, false},
        {"reads not traced", false, false, tmf_no_loads, 0, false},
        {"write by its write bit", true, true, 0, 0, true},
    };
    for (const row& r : rows) {
        bus_stream s = stream(r.with_read, r.write_bit_only);
        const walk_result w = reconstruct(sv, s.records, r.mode);
        EXPECT_EQ(w.executed, executed) << r.name;
        EXPECT_EQ(w.score, r.score) << r.name;
        for (int i = 0; i < w.count; ++i) {
            const trace_sub_entry& e = w.entries[size_t(i)];
            if (e.flags & tcy_fetch) continue;
            const bool write = (e.flags & tcy_write) != 0;
            ASSERT_NE(e.link, nullptr) << r.name << " entry " << i;
            EXPECT_EQ(e.link->address, write ? 0x1004u : 0x1000u) << r.name;
        }
    }
}

TEST_F(tchart_flow_test, UndecodableWordScoresAHundredAndTheWalkGoesOn) {
    bus_stream s;
    s.fetch(0x1000, nop);
    s.fetch(0x1004, 0x00000000u);
    s.fetch(0x1008, nop);
    const walk_result w = reconstruct(sv, s.records);
    EXPECT_EQ(w.executed, (std::vector<uint32_t>{0x1000, 0x1004, 0x1008}));
    EXPECT_EQ(w.score, 100);
    EXPECT_TRUE(w.entries[1].decode & tfd_undecodable);
}

TEST_F(tchart_flow_test, ListModeSearchesARestartPointFirst) {
    // The list's window starts with prefetched words of a path that is not
    // executed: with a code start known just after them, the walk begins
    // there.
    flow_world::queue = true;
    flow_world::code_start = 0x2000;
    bus_stream s;
    s.fetch(0x1FF8, nop);
    s.fetch(0x1FFC, 0x00000000u);
    s.fetch(0x2000, nop);
    s.fetch(0x2004, nop);
    const walk_result w = reconstruct(sv, s.records, 0, false);
    EXPECT_EQ(w.executed, (std::vector<uint32_t>{0x2000, 0x2004}));
}

TEST_F(tchart_flow_test, TrialsAreBoundedByTheBudget) {
    flow_world::queue = true;
    bus_stream s;
    s.fetch(0x1000, nop);
    s.fetch(0x1004, nop);
    tchart_buffer b;
    std::vector<trace_record> records = s.records;
    std::vector<trace_sub_entry> entries(16);
    std::vector<uint8_t> bytes(64);
    flow_vector_source src;
    src.init();
    int n = 0;
    tchart_expand_bus_cycles(sv, nullptr, src.source, 0, records.data(), int(records.size()), entries.data(), 14,
                             bytes.data(), 64, &n);
    int budget = 0;
    tchart_reconstruction rc;
    rc.entries = entries.data();
    rc.count = n;
    rc.trial_budget = &budget;
    rc.services = &sv;
    rc.source = &src.source;
    EXPECT_EQ(tchart_trial_reconstruct(sv, rc, 0, false), 1);  // budget spent
    budget = 1;
    EXPECT_EQ(tchart_trial_reconstruct(sv, rc, 0, true), 1);   // inside a trial
    EXPECT_EQ(budget, 1);
    EXPECT_EQ(tchart_trial_reconstruct(sv, rc, 0, false), 0);  // a clean run
    EXPECT_EQ(budget, 0);
    // Trials mark nothing.
    for (int i = 0; i < n; ++i) EXPECT_FALSE(entries[size_t(i)].flags & tsb_executed);
}

}  // namespace
}  // namespace ksx::test
