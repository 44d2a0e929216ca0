// The type-256 Nexus filter of MPC5xx/MPC8xx cores: a compiled program's
// branch messages (cross compiler, qemu-ppc) sampled in MDO8 and MDO2 mode
// decode into its executed runs, with an exception; the return-stack repair
// of a return that reports its own address; corrections; data placement of
// a 64-bit store; overflow gaps. The exception-vector fingerprints and the
// matching of a relocated exception against them.
#include <gtest/gtest.h>

#include "flow/decode/fingerprints.h"
#include "flow/decode/type256.h"
#include "flow/default_flow.h"
#include "t256_encoder.h"
#include "traced_program.h"

namespace ksx::test {
namespace {

struct run {
    uint32_t start, count;
    bool operator==(const run&) const = default;
};
void PrintTo(const run& r, std::ostream* os) { *os << std::hex << r.start << "+" << std::dec << r.count; }

struct type256 : core_test {
    flow_memory mem;
    flow_layer f;
    flow_vector_source raw;
    trace_source* s = nullptr;
    t256_encoder enc;
    std::vector<std::string> area;
    void SetUp() override {
        core_test::SetUp();
        mem.core = fcb_mpc5xx;
        reset();
    }
    void reset() {
        flow_layer_init(f);
        f.services = mem.services();
        f.services.area_print = [](void* c, const char* line) {
            static_cast<type256*>(static_cast<flow_memory*>(c)->owner)->area.push_back(line);
        };
        mem.owner = this;
        f.settings.nexus_width = fnw_mdo8;
        raw.init();
        flow_set_parent(f, fd_trace, &raw.source);
        s = f.cells[fd_trace];
        s->read_record = type256_flow_read;
        enc = t256_encoder{};
        area.clear();
    }
    void load() {
        raw.set(enc.records);
        ASSERT_NE(trace_source_state(*s, nullptr), tss_not_readable);
    }
    trace_record read(int32_t n) {
        trace_record r;
        EXPECT_EQ(trace_source_read(*s, n, r, frf_decode), 0);
        return r;
    }
    const flow_entry& entry(int32_t n) {
        read(n);
        static flow_entry none;
        const flow_entry* e = flow_decoded_entry(*s, n);
        return e ? *e : none;
    }
    std::vector<run> runs(std::vector<int32_t>* errors = nullptr) {
        std::vector<run> out;
        for (int32_t n = 0; n <= raw.last; ++n) {
            const trace_record r = read(n);
            if (r.cycle & fcy_executed) out.push_back({r.program.offset, r.instruction_bytes / 4u});
            if (errors && (r.cycle & fcy_flow_error)) errors->push_back(n);
        }
        return out;
    }
    void code(uint32_t at, std::initializer_list<uint32_t> words) {
        mem.put_words(at, words);
        for (uint32_t a = at + 4 * uint32_t(words.size()); a % 128; a += 4)
            if (!mem.bytes.count(a)) mem.put_words(a, {0x60000000});
    }
};

uint32_t branch(uint32_t from, uint32_t to, bool link = false) {
    return 0x48000000u | ((to - from) & 0x03FFFFFCu) | (link ? 1 : 0);
}

// The program runs at 0x10000000 under qemu; its code uses only relative
// branches, so it is placed at 0x00100000, inside the port's 25-bit
// address space, and the executed addresses are moved with it.
TEST_F(type256, CompiledProgramDecodesToItsExecutedRuns) {
    const traced_program p = trace_program();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    constexpr uint32_t base = 0x00100000;
    for (const bool two_bit : {false, true}) {
        SCOPED_TRACE(two_bit ? "MDO2" : "MDO8");
        reset();
        f.settings.nexus_width = two_bit ? fnw_mdo2 : fnw_mdo8;
        enc.two_bit = two_bit;
        mem.put_bytes(base, p.text);
        for (uint32_t a = uint32_t(p.text.size()); a % 128; ++a) mem.bytes[base + a] = 0;
        code(0x500, {0x38600001, 0x4C000064});  // li r3,1; rfi
        std::vector<uint32_t> pcs;
        for (uint32_t a : p.pcs) pcs.push_back(a - p.base + base);
        size_t at = 40;
        while (insn_is_branch(p.word(p.pcs[at])) || insn_is_branch(p.word(p.pcs[at + 1])) || pcs[at + 1] != pcs[at] + 4)
            ++at;
        std::vector<run> expected;
        std::vector<int32_t> exception_records;
        uint32_t full = pcs[0];
        enc.sync(12, 0, pcs[0]);
        size_t from = 0;
        for (size_t i = 0; i + 1 < pcs.size(); ++i) {
            const uint32_t w = p.word(p.pcs[i]);
            const uint32_t icnt = uint32_t(i - from);
            if (insn_is_indirect(w)) {
                enc.indirect(icnt, uaddr(full, pcs[i + 1]));
                full = pcs[i + 1];
            } else if (insn_is_direct(w) && (pcs[i + 1] != pcs[i] + 4 || insn_always(w))) {
                enc.direct(icnt);
            } else if (i == at) {
                // An exception after instruction i: the run ends before
                // the next one; the handler's rfi returns to it.
                expected.push_back({pcs[from], icnt + 1});
                exception_records.push_back(enc.indirect(icnt + 1, uaddr(full, 0x500)));
                expected.push_back({0x500, 2});
                enc.indirect(1, uaddr(0x500, pcs[i + 1]));
                full = pcs[i + 1];
                from = i + 1;
                continue;
            } else {
                continue;
            }
            expected.push_back({pcs[from], icnt + 1});
            from = i + 1;
        }
        ASSERT_GT(expected.size(), 30u);
        load();
        std::vector<int32_t> errors;
        EXPECT_EQ(runs(&errors), expected);
        EXPECT_TRUE(errors.empty());
        for (int32_t n = 0; n <= raw.last; ++n) {
            const bool marked = read(n).cycle & fcy_exception;
            const bool want = std::find(exception_records.begin(), exception_records.end(), n) != exception_records.end();
            EXPECT_EQ(marked, want) << n;
        }
    }
}

// A message that needs more than nine samples continues in the next record
// and is decoded where it starts.
TEST_F(type256, MessageOverTwoRecords) {
    code(0x6000, {0x38600001, 0x4BFFFFFC});
    enc.sync(12, 0, 0x6000);
    const int32_t d = enc.data(13, 0x4000, 0xAABBCCDD);  // 2 + 4 + 4 + end = 11 samples
    enc.direct(1);
    load();
    ASSERT_EQ(enc.records.size(), 4u);
    t256_message msg;
    EXPECT_EQ(message_kind_at(f, *s, d, msg), 13);
    EXPECT_EQ(msg.packets[2], 0xAABBCCDDu);
    EXPECT_EQ(message_kind_at(f, *s, d + 1, msg), -1);  // the continuation is no message
    EXPECT_EQ(runs(), (std::vector<run>{{0x6000, 2}}));
    const trace_record r = read(d);
    EXPECT_EQ(r.access.offset, 0x4000u);
    EXPECT_EQ(trace_record_data_word(r, 1), 0xAABBCCDDu);
}

// A return that reports its own address continues at the address pushed
// by the call, with one report line when diagnostics are on.
TEST_F(type256, ReturnToItselfIsRepairedFromTheReturnStack) {
    f.settings.flow_diagnostics = true;
    code(0x2000, {branch(0x2000, 0x3000, true), 0x38600001, branch(0x2008, 0x2000)});  // bl; li; b
    code(0x3000, {0x38600002, 0x4E800020});                                           // li; blr
    enc.sync(12, 0, 0x2000);
    enc.direct(0);
    const int32_t ret = enc.indirect(1, uaddr(0x2000, 0x3004));
    enc.direct(1);
    load();
    std::vector<int32_t> errors;
    EXPECT_EQ(runs(&errors), (std::vector<run>{{0x2000, 1}, {0x3000, 2}, {0x2004, 2}}));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(area, std::vector<std::string>{"fixed at " + std::to_string(ret) + ": blr targets itself"});
}

// A correction of 3 after runs of 2 and 5 leaves the second run with 2,
// marked corrected.
TEST_F(type256, CorrectionTakesInstructionsOffTheLastRun) {
    code(0x6000, {0x38600001, branch(0x6004, 0x6100)});
    code(0x6100, {0x38600001, 0x38600002, 0x38600003, 0x38600004, branch(0x6110, 0x6000)});
    enc.sync(12, 0, 0x6000);
    enc.direct(1);
    enc.direct(4);
    enc.correction(3);
    load();
    EXPECT_EQ(runs(), (std::vector<run>{{0x6000, 2}, {0x6100, 2}}));
    EXPECT_TRUE(entry(1).flow & fw_cancelled);
    EXPECT_FALSE(entry(0).flow & fw_cancelled);
}

// A 64-bit store traced as two 4-byte messages: both keep size 4 and the
// run is split after the store.
TEST_F(type256, DoublewordStoreTakesTwoMessages) {
    code(0x3000, {0x38600001, 0xD8240000, 0x38600002, 0x4E800020});  // li; stfd f1,0(r4); li; blr
    enc.sync(12, 0, 0x3000);
    const int32_t d1 = enc.data(13, 0x8000, 0x11111111);
    const int32_t d2 = enc.add({t256_encoder::head(5, 0x8004 ^ 0x8000), {0x22222222, 32}});  // U-ADDR in F1
    enc.indirect(3, uaddr(0x3000, 0x5000));
    load();
    EXPECT_EQ(runs(), (std::vector<run>{{0x3000, 2}, {0x3008, 2}}));
    for (const int32_t d : {d1, d2}) {
        const trace_record r = read(d);
        EXPECT_EQ(r.size, 4) << d;
        EXPECT_TRUE(r.cycle & fcy_write) << d;
        EXPECT_FALSE(r.cycle & fcy_unclaimed_data) << d;
    }
    EXPECT_EQ(read(d2).access.offset, 0x8004u);
}

// An overflow while synchronised: a gap entry with the overflow length + 2
// + one cycle per message before the next sync, bit 14 for an indirect sync,
// resumed at the sync's address.
TEST_F(type256, OverflowGap) {
    f.settings.overflow_length = 10;
    code(0x6000, {0x38600001, 0x4BFFFFFC});
    code(0x4000, {0x38600001, 0x4E800020});
    enc.sync(12, 0, 0x6000);
    enc.direct(1);
    const int32_t o = enc.error(1);
    enc.direct(1);
    enc.direct(1);
    enc.sync(12, 0, 0x4000);
    enc.indirect(1, uaddr(0x4000, 0x6000));
    load();
    std::vector<int32_t> errors;
    const std::vector<run> got = runs(&errors);
    EXPECT_TRUE(errors.empty());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), (run{0x6000, 2}));
    EXPECT_EQ(got.back(), (run{0x4000, 2}));
    const trace_record r = read(o);
    EXPECT_EQ(r.cycle & 0x2000004u, 0x2000004u);
    EXPECT_EQ(r.second.offset, 0x4000u);
    EXPECT_EQ(r.flow_words[0], uint16_t((10 + 2 + 2) | 0x4000));
    EXPECT_EQ(f.fifofull_count, 1u);
}

// --- fingerprints ---------------------------------------------------------

struct fingerprints : type256 {
    std::shared_ptr<vector_fingerprint_set> build(std::vector<flow_address_range> ranges, int64_t* failed = nullptr) {
        int64_t fail = 0;
        auto set = build_vector_fingerprints(f, ranges, &fail);
        if (failed) *failed = fail;
        else EXPECT_EQ(fail, -1);
        return set;
    }
};

TEST_F(fingerprints, ShapesQuestionableVectorsAndClashes) {
    // 0x8000: b 0x9000 (li; li; blr); 0x8008: b 0xA000 (li; li; blr, the same
    // shape); 0x8010: li (questionable) then b 0xB000 (blr).
    code(0x8000, {branch(0x8000, 0x9000), 0x60000000, branch(0x8008, 0xA000), 0x60000000, 0x38600001,
                  branch(0x8014, 0xB000)});
    code(0x9000, {0x38600001, 0x38600002, 0x4E800020});
    code(0xA000, {0x38600003, 0x38600004, 0x4E800020});
    code(0xB000, {0x4E800020});
    auto set = build({{0x8000, 0x8010}});
    ASSERT_EQ(set->records.size(), 3u);
    ASSERT_EQ(set->vectors, (std::vector<uint32_t>{0x8000, 0x8008, 0x8010}));
    for (const vector_fingerprint& r : set->records) {
        ASSERT_EQ(r.step_count, 2);
        EXPECT_EQ(r.steps[1].kind, 1u);
        EXPECT_EQ(r.steps[1].target, 0u);
    }
    EXPECT_EQ(set->warnings.size(), 2u);
    EXPECT_NE(std::find(set->warnings.begin(), set->warnings.end(), "vector at 0x8010 questionable"),
              set->warnings.end());
    EXPECT_NE(std::find(set->warnings.begin(), set->warnings.end(),
                        "vectors at 0x8008(0xA000) and 0x8000(0x9000) have same fingerprint"),
              set->warnings.end());
}

TEST_F(fingerprints, ForksLoopsAndTheStepLimit) {
    // A conditional branch first: two records for the vector.
    code(0x8000, {0x41820100, 0x4E800020});  // beq 0x8100; blr
    code(0x8100, {0x4E800020});
    auto set = build({{0x8000, 0x8000}});
    EXPECT_EQ(set->records.size(), 2u);
    // A loop back to the branch that led into it ends the path.
    mem.bytes.clear();
    for (uint32_t a = 0x7F80; a < 0x7FF8; a += 4) mem.put_words(a, {0x60000000});
    code(0x7FF8, {0x38600001, 0x38600002});  // runs on into 0x8000
    code(0x8000, {branch(0x8000, 0x7FF8)});
    set = build({{0x8000, 0x8000}});
    ASSERT_EQ(set->records.size(), 1u);
    EXPECT_EQ(set->records[0].step_count, 1);
    // Ten chained branches: eight steps kept.
    mem.bytes.clear();
    for (uint32_t k = 0; k < 10; ++k) code(0x8000 + 0x100 * k, {branch(0x8000 + 0x100 * k, 0x8100 + 0x100 * k)});
    set = build({{0x8000, 0x8000}});
    ASSERT_EQ(set->records.size(), 1u);
    EXPECT_EQ(set->records[0].step_count, 8);
    // Unreadable code on the way: the vector is named.
    mem.bytes.clear();
    code(0x8000, {branch(0x8000, 0x70000)});
    int64_t failed = 0;
    set = build({{0x8000, 0x8000}}, &failed);
    EXPECT_EQ(failed, 0x8000);
    EXPECT_TRUE(set->sorted.empty());
}

// An exception through the external-interrupt vector with a relocated
// table: the messages after it (the table's b, the handler's blr) agree with
// the fingerprint of one vector only, and decoding goes on from that vector.
TEST_F(fingerprints, RelocatedExceptionMatchesOneVector) {
    f.settings.flow_diagnostics = true;
    f.settings.vectors = {{0x0, 0x1FFF}, {0xFFF00000, 0xFFF01FFF}};
    code(0x8000, {branch(0x8000, 0x9000), 0x60000000, branch(0x8008, 0xA000)});
    code(0x9000, {0x38600001, 0x38600002, 0x4E800020});  // two instructions before blr
    code(0xA000, {0x38600003, 0x4E800020});              // one
    code(0x2000, {0x38600001, 0x38600002, branch(0x2008, 0x2000)});
    f.settings.ext_vectors = {{0x8000, 0x8008}};
    int64_t failed = 0;
    f.settings.fingerprints = build_vector_fingerprints(f, f.settings.ext_vectors, &failed);
    ASSERT_EQ(failed, -1);
    enc.sync(12, 0, 0x2000);
    const int32_t x = enc.indirect(1, uaddr(0x2000, 0xFFF00500));
    enc.direct(0);                                      // b 0xA000 in the table
    enc.indirect(1, uaddr(0xFFF00500, 0x2004));         // blr back
    enc.direct(1);
    load();
    std::vector<int32_t> errors;
    EXPECT_EQ(runs(&errors), (std::vector<run>{{0x2000, 1}, {0x8008, 1}, {0xA000, 2}, {0x2004, 2}}));
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(read(x).cycle & fcy_exception);
    ASSERT_EQ(area.size(), 1u);
    EXPECT_EQ(area[0], "fixed at " + std::to_string(x) + ": relocated exception matched to fingerprint 0x8008 / 0xfff00500");
    // Without fingerprints the same trace has no vector to continue at.
    f.settings.fingerprints.reset();
    flow_cache_reset(f, *s);
    area.clear();
    errors.clear();
    const std::vector<run> without = runs(&errors);
    EXPECT_TRUE(area.empty());
    EXPECT_NE(without, (std::vector<run>{{0x2000, 1}, {0x8008, 1}, {0xA000, 2}, {0x2004, 2}}));
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// A debug status is accepted only when the next indirect sync goes to a
// reset vector; otherwise the flow is lost at the run.
TEST_F(type256, DebugStatusBeforeAReset) {
    for (const uint32_t to : {0x100u, 0x6000u}) {
        SCOPED_TRACE(to);
        reset();
        code(0x6000, {0x38600001, 0x4BFFFFFC});
        code(0x100, {0x38600001, 0x4BFFFFFC});
        enc.sync(12, 0, 0x6000);
        enc.direct(1);
        enc.add({t256_encoder::head(0, 0)});
        enc.sync(12, 0, to);
        load();
        std::vector<int32_t> errors;
        runs(&errors);
        EXPECT_EQ(errors.size(), to == 0x100 ? 0u : 1u);
    }
}

}  // namespace
}  // namespace ksx::test
