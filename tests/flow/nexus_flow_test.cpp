// The Nexus message flow filter: the branch messages a compiled program's
// execution (cross compiler, qemu-ppc) would send, sampled in 4-bit and
// 12-bit port modes, decode into exactly the runs the program executed, with
// an exception and its return; message starts and sources; the ending
// instruction rules; overflow gaps and their estimate; a branch-history
// walk; data messages placed on the store that made them.
#include <gtest/gtest.h>

#include "flow/decode/nexus_flow.h"
#include "flow/default_flow.h"
#include "traced_program.h"

namespace ksx::test {
namespace {

// A message as packets of (value, bits).
struct packet {
    uint64_t value;
    int bits;
};

// Samples the messages the way the trace hardware records them: each
// message starts a record; 4-bit mode 12 samples a record, 12-bit mode 4.
struct nexus_encoder {
    bool wide = false;
    std::vector<trace_record> records;
    std::vector<int32_t> starts;   // record of each message
    std::vector<int> lengths;      // samples of each message

    int32_t add(std::vector<packet> packets) {
        const int w = wide ? 12 : 4;
        std::vector<std::pair<uint32_t, uint8_t>> samples;
        for (size_t p = 0; p < packets.size(); ++p) {
            const int n = std::max(1, (packets[p].bits + w - 1) / w);
            for (int i = 0; i < n; ++i) {
                const uint32_t v = uint32_t(packets[p].value >> (w * i)) & ((1u << w) - 1);
                uint8_t pair = 0;
                if (i == n - 1) pair = p + 1 == packets.size() ? 3 : 1;
                samples.push_back({v, pair});
            }
        }
        starts.push_back(int32_t(records.size()));
        lengths.push_back(int(samples.size()));
        const int per = wide ? 4 : 12;
        for (size_t at = 0; at < samples.size(); at += size_t(per)) {
            trace_record r;
            uint8_t* b = r.samples;
            uint32_t mseo = 0;
            for (int i = 0; i < per; ++i) {
                uint32_t v = 0;
                uint8_t pair = 3;  // idle after the message
                if (at + size_t(i) < samples.size()) v = samples[at + size_t(i)].first, pair = samples[at + size_t(i)].second;
                mseo |= uint32_t(pair) << (2 * i);
                if (!wide) {
                    b[i / 2] |= uint8_t(v << (4 * (i % 2)));
                } else if (i == 0) {
                    b[0] = uint8_t(v), b[1] |= uint8_t(v >> 8 & 0xF);
                } else if (i == 1) {
                    b[1] |= uint8_t((v & 0xF) << 4), b[2] = uint8_t(v >> 4);
                } else if (i == 2) {
                    b[3] = uint8_t(v), b[4] |= uint8_t(v >> 8 & 0xF);
                } else {
                    b[4] |= uint8_t((v & 0xF) << 4), b[5] = uint8_t(v >> 4);
                }
            }
            b[6] = uint8_t(mseo), b[7] = uint8_t(mseo >> 8), b[8] = uint8_t(mseo >> 16);
            b[9] = 1;
            if (wide && at + size_t(per) >= samples.size()) b[9] |= 2;
            records.push_back(r);
        }
        return starts.back();
    }
    static packet header(int tcode, uint64_t fields, int field_bits, int source = 0) {
        return {uint64_t(tcode) | uint64_t(source) << 6 | fields << 10, 10 + field_bits};
    }
    static int bits_of(uint64_t v) {
        int n = 1;
        while (v >> n) ++n;
        return n;
    }
    int32_t direct(uint32_t icnt) { return add({header(3, icnt, bits_of(icnt))}); }
    int32_t indirect(uint32_t icnt, uint32_t uaddr) {
        return add({header(4, icnt, bits_of(icnt)), {uaddr, bits_of(uaddr)}});
    }
    int32_t sync(int tcode, uint32_t icnt, uint32_t faddr) {
        return add({header(tcode, icnt, bits_of(icnt)), {faddr, 32}});
    }
    int32_t history(int tcode, uint32_t icnt, uint32_t addr, uint64_t hist) {
        return add({header(tcode, icnt, bits_of(icnt)), {addr, tcode == 29 ? 32 : bits_of(addr)}, {hist, bits_of(hist)}});
    }
    int32_t data(int tcode, int dsz, uint32_t address, uint64_t value, int source = 0) {
        return add({header(tcode, uint64_t(dsz) | uint64_t(address) << 3, 35, source), {value, 64}});
    }
    int32_t error(uint32_t ecode) { return add({header(8, ecode, 5)}); }
};

struct run {
    uint32_t start, bytes;
    bool operator==(const run&) const = default;
};
void PrintTo(const run& r, std::ostream* os) { *os << std::hex << r.start << "+" << std::dec << r.bytes; }

struct nexus_flow : core_test {
    flow_memory mem;
    flow_layer f;
    flow_vector_source raw;
    trace_source* s = nullptr;
    nexus_encoder enc;
    void SetUp() override {
        core_test::SetUp();
        mem.core = fcb_mpc5xx | fcb_nexus_port;
        reset();
    }
    void reset() {
        flow_layer_init(f);
        f.services = mem.services();
        f.settings.nexus_width = fnw_mdo4;
        raw.init();
        flow_set_parent(f, fd_trace, &raw.source);
        s = f.cells[fd_trace];
        s->read_record = nexus_flow_read;
        enc = nexus_encoder{};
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
        const flow_entry* e = flow_decoded_entry(*s, n);
        EXPECT_NE(e, nullptr);
        static flow_entry none;
        return e ? *e : none;
    }
    std::vector<run> runs(std::vector<int32_t>* errors = nullptr) {
        std::vector<run> out;
        for (int32_t n = 0; n <= raw.last; ++n) {
            const trace_record r = read(n);
            if (r.cycle & fcy_executed) out.push_back({r.program.offset, r.instruction_bytes});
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

uint32_t branch_to(uint32_t from, uint32_t to) { return 0x48000000u | ((to - from) & 0x03FFFFFCu); }

// The program's execution as branch-trace messages: a sync message on the
// first instruction, a direct-branch message at every taken direct branch
// and an indirect one at every indirect change of flow; an exception to
// 0x500 is taken after the `at`-th instruction.
TEST_F(nexus_flow, CompiledProgramDecodesToItsExecutedRuns) {
    // Enough iterations that the messages fill several blocks of records.
    std::string source = traced_program_source;
    source.replace(source.find("i < 10"), 6, "i < 400");
    const traced_program p = trace_program(source);
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "12-bit samples" : "4-bit samples");
        reset();
        f.settings.nexus_width = wide ? fnw_mdo12 : fnw_mdo4;
        f.settings.vectors = {{0x500, 0x5FF}};
        enc.wide = wide;
        p.place(mem);
        code(0x500, {0x38600001, 0x4C000064});  // li r3,1; rfi
        // An exception after a plain instruction whose successor is plain too.
        size_t at = 40;
        while (insn_is_branch(p.word(p.pcs[at])) || insn_is_branch(p.word(p.pcs[at + 1])) ||
               p.pcs[at + 1] != p.pcs[at] + 4)
            ++at;
        std::vector<run> expected;
        std::vector<int32_t> exception_runs;
        uint32_t full = p.pcs[0];
        enc.sync(12, 0, p.pcs[0]);
        size_t from = 0;
        for (size_t i = 0; i + 1 < p.pcs.size(); ++i) {
            const uint32_t w = p.word(p.pcs[i]);
            const uint32_t icnt = uint32_t(i - from);
            if (insn_is_indirect(w)) {
                enc.indirect(icnt, full ^ p.pcs[i + 1]);
                full = p.pcs[i + 1];
            } else if (insn_is_direct(w) && (p.pcs[i + 1] != p.pcs[i] + 4 || insn_always(w))) {
                enc.direct(icnt);
            } else if (i == at) {
                expected.push_back({p.pcs[from], 4 * (icnt + 1)});
                enc.sync(12, icnt + 1, 0x500);
                exception_runs.push_back(enc.starts.back());
                expected.push_back({0x500, 8});
                enc.indirect(1, 0x500 ^ p.pcs[i + 1]);
                full = p.pcs[i + 1];
                from = i + 1;
                continue;
            } else {
                continue;
            }
            expected.push_back({p.pcs[from], 4 * (icnt + 1)});
            from = i + 1;
        }
        ASSERT_GT(enc.records.size(), size_t(flow_block_records));
        load();
        std::vector<int32_t> errors;
        EXPECT_EQ(runs(&errors), expected);
        EXPECT_TRUE(errors.empty());
        // The run into the handler is marked as ended by the exception; no
        // other run is.
        for (int32_t n = 0; n <= raw.last; ++n) {
            const bool marked = read(n).cycle & fcy_exception;
            const bool want = std::find(exception_runs.begin(), exception_runs.end(), n) != exception_runs.end();
            EXPECT_EQ(marked, want) << n;
        }
        // Executed instructions add up to the program's up to its last branch.
        uint32_t total = 0;
        for (const run& r : expected) total += r.bytes / 4;
        EXPECT_EQ(total, uint32_t(from) + 2);
    }
}

// Message starts: the header's source bits 7-9 mean "not a start";
// source 1 with a program message loses the flow.
TEST_F(nexus_flow, MessageStartsAndSources) {
    struct row {
        uint8_t b0, b1;
        int tcode;   // expected result of the read
        int source;
    };
    for (const row& t : {row{0x03, 0x0C, 3, 0}, row{0x83, 0x0C, -1, 0}, row{0x03, 0x0D, -1, 0}, row{0x43, 0x0C, 3, 1}}) {
        SCOPED_TRACE(int(t.b0) * 256 + t.b1);
        reset();
        trace_record r;
        r.samples[0] = t.b0, r.samples[1] = t.b1;
        r.samples[6] = 0xC0;  // sample 3 ends the message, the rest idle
        r.samples[7] = 0xFF, r.samples[8] = 0xFF;
        r.samples[9] = 1;
        raw.set({r});
        ASSERT_NE(trace_source_state(*s, nullptr), tss_not_readable);
        nexus_message m;
        EXPECT_EQ(nexus_read_message(f, *s, 0, m), t.tcode);
        if (t.tcode >= 0) {
            EXPECT_EQ(m.source, t.source);
            EXPECT_EQ(m.packets[0] >> 10, 3u);
            EXPECT_EQ(m.samples, 4);
        }
    }
    // A source-1 direct-branch message after a sync: flow lost at the run.
    reset();
    code(0x1000, {0x38600001, 0x38600002, 0x38600003, 0x4BFFFFF4});
    enc.sync(11, 0, 0x1000);
    enc.add({nexus_encoder::header(3, 3, 2, 1)});
    load();
    std::vector<int32_t> errors;
    EXPECT_TRUE(runs(&errors).empty());
    EXPECT_EQ(errors, std::vector<int32_t>{0});
    EXPECT_EQ(f.error_count, 1u);
    // A record without its valid bit is no message; a message cut off by the
    // end of the records is incomplete.
    reset();
    enc.sync(11, 0, 0x1000);
    enc.records[0].samples[9] = 0;
    enc.add({{0x3 | 3u << 10, 60}});  // 15 samples without an end
    enc.records.pop_back();
    load();
    nexus_message m;
    EXPECT_EQ(nexus_read_message(f, *s, 0, m), -1);
    EXPECT_EQ(nexus_read_message(f, *s, 1, m), -2);
}

// The ending instruction of a direct-branch message, with and without the
// count including the branch.
TEST_F(nexus_flow, DirectBranchRunLength) {
    struct row {
        bool counts;
        uint32_t bytes, branch_at;
    };
    for (const row& t : {row{false, 16, 0x100C}, row{true, 12, 0x1008}}) {
        SCOPED_TRACE(t.counts);
        reset();
        mem.bytes.clear();
        f.settings.icnt_includes_branch = t.counts;
        code(0x1000, {0x38600001, 0x38600002, 0x38600003, 0x38600004});
        mem.put_words(t.branch_at, {branch_to(t.branch_at, 0x2000)});
        code(0x2000, {0x4BFFF000});  // b 0x1000
        enc.sync(11, 0, 0x1000);
        enc.direct(3);
        enc.direct(t.counts ? 1 : 0);
        load();
        EXPECT_EQ(runs(), (std::vector<run>{{0x1000, t.bytes}, {0x2000, 4}}));
    }
}

// An indirect message whose ending instruction is a plain instruction: an
// exception without vector ranges, a counted flow error with them.
TEST_F(nexus_flow, IndirectMessageOnAPlainInstruction) {
    for (const bool ranges : {false, true}) {
        SCOPED_TRACE(ranges);
        reset();
        if (ranges) f.settings.vectors = {{0x500, 0x5FF}};
        code(0x1000, {0x38600001, 0x38600002, 0x38600003, 0x38600004});
        code(0x3000, {0x38600001, 0x4E800020});
        enc.sync(11, 0, 0x1000);
        const int32_t m = enc.indirect(2, 0x1000 ^ 0x3000);
        enc.indirect(1, 0x3000 ^ 0x1000);
        load();
        std::vector<int32_t> errors;
        EXPECT_EQ(runs(&errors), (std::vector<run>{{0x1000, 8}, {0x3000, 8}}));
        EXPECT_EQ(bool(entry(m).flow & fw_exception), !ranges);
        EXPECT_EQ(bool(entry(m).flow & fw_flow_error), ranges);
        EXPECT_EQ(f.error_count, ranges ? 1u : 0u);
    }
}

// An overflow: error mark, gap from the lost clocks (messages before the
// error and up to the next sync, times the clock factor), the resume
// address, resynchronisation on the indirect sync.
TEST_F(nexus_flow, OverflowGapEstimateAndResynchronisation) {
    struct row {
        uint8_t factor;
    };
    for (const row& t : {row{2}, row{8}}) {
        SCOPED_TRACE(int(t.factor));
        reset();
        f.settings.mcko_factor = t.factor;
        code(0x1000, {0x38600001, 0x4BFFFFFC});  // li; b 0x1000
        code(0x4000, {0x38600001, 0x4E800020});  // li; blr
        enc.sync(11, 0, 0x1000);
        enc.direct(1);
        enc.direct(1);
        const int32_t overflow = enc.error(1);
        enc.direct(1);  // lost: not synchronised
        const int32_t resync = enc.sync(12, 5, 0x4000);
        enc.indirect(1, 0x4000 ^ 0x1000);
        load();
        uint32_t before = 0, after = 0;
        for (size_t i = 0; i < enc.starts.size(); ++i) {
            if (enc.starts[i] < overflow) before += uint32_t(enc.lengths[i]);
            else if (enc.starts[i] > overflow && enc.starts[i] < resync) after += uint32_t(enc.lengths[i]);
        }
        std::vector<int32_t> errors;
        EXPECT_EQ(runs(&errors), (std::vector<run>{{0x1000, 8}, {0x1000, 8}, {0x4000, 8}}));
        EXPECT_TRUE(errors.empty());
        const flow_entry& e = entry(overflow);
        EXPECT_EQ(e.flow & (fw_port_error | fw_gap), fw_port_error | fw_gap);
        EXPECT_EQ(e.program, 0x4000u);
        EXPECT_EQ(e.decoder_word, uint16_t((before + after) * t.factor | 0x4000));
        const trace_record r = read(overflow);
        EXPECT_EQ(r.cycle & 0x2000004u, 0x2000004u);
        EXPECT_EQ(r.second.offset, 0x4000u);
        EXPECT_EQ(r.flow_words[0], e.decoder_word);
        EXPECT_EQ(f.fifofull_count, 1u);
    }
}

// A history message with HIST 0b1101: three conditional branches taken,
// not taken, taken; the ending blr is included with its history bit.
TEST_F(nexus_flow, BranchHistoryWalk) {
    f.settings.htm = true;
    code(0x2000, {0x41820010});              // beq 0x2010 (taken)
    code(0x2010, {0x40820030, 0x4182000C});  // bne 0x2040 (not taken); beq 0x2020 (taken)
    code(0x2020, {0x38600001, 0x4E800020});  // li; blr
    enc.history(29, 0, 0x2000, 1);
    enc.history(28, 1, 0x2000 ^ 0x3000, 0b1101);
    load();
    std::vector<int32_t> errors;
    EXPECT_EQ(runs(&errors), (std::vector<run>{{0x2000, 20}}));
    EXPECT_TRUE(errors.empty());
    const trace_record r = read(0);
    EXPECT_EQ(uint32_t(r.flow_words[1]) | uint32_t(r.flow_words[2]) << 16, 0b11101u);
    // A history of 0 loses the flow.
    reset();
    enc.history(29, 0, 0x2000, 1);
    enc.history(28, 1, 0, 0);
    load();
    errors.clear();
    EXPECT_TRUE(runs(&errors).empty());
    EXPECT_EQ(errors, std::vector<int32_t>{0});
}

// A store's data message is placed on the store and splits the run; a
// message of the wrong direction undoes the whole assignment.
TEST_F(nexus_flow, DataMessagesOnTheirStore) {
    for (const bool wrong : {false, true}) {
        SCOPED_TRACE(wrong);
        reset();
        code(0x3000, {0x38600001, 0x90640000, 0x38600002, 0x4E800020});  // li; stw r3,0(r4); li; blr
        enc.sync(12, 0, 0x3000);
        const int32_t d = enc.data(wrong ? 14 : 13, 2, 0x8000, 0x1234);
        enc.indirect(3, 0x3000 ^ 0x5000);
        load();
        if (wrong) {
            EXPECT_EQ(runs(), (std::vector<run>{{0x3000, 16}}));
            EXPECT_FALSE(entry(d).flow & 0x800000u);
        } else {
            EXPECT_EQ(runs(), (std::vector<run>{{0x3000, 8}, {0x3008, 8}}));
            EXPECT_TRUE(entry(d).flow & 0x800000u);
        }
        const trace_record r = read(d);
        EXPECT_EQ(r.size, 4);
        EXPECT_EQ(r.address.offset, 0x8000u);
        EXPECT_EQ(trace_record_data_word(r, 1), 0x1234u);
        EXPECT_EQ(bool(r.cycle & fcy_write), !wrong);
        EXPECT_EQ(bool(r.cycle & 0x400u), wrong);  // shown without an instruction
    }
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// A watchpoint hit shows the watchpoint's address as a one-instruction
// entry; a stop watchpoint leaves the decoder unsynchronised until the next
// sync message; an unknown WPHIT loses the flow.
TEST_F(nexus_flow, WatchpointHits) {
    code(0x1000, {0x38600001, 0x4BFFFFFC});
    f.settings.watchpoints[1] = {0x1234, 0x21100000u, true};
    enc.sync(11, 0, 0x1000);
    const int32_t w = enc.add({nexus_encoder::header(15, 2, 2)});
    enc.direct(1);                         // not counted: stopped
    const int32_t again = enc.sync(12, 0, 0x1000);
    enc.direct(1);
    enc.add({nexus_encoder::header(15, 3, 2)});
    load();
    std::vector<int32_t> errors;
    EXPECT_EQ(runs(&errors), (std::vector<run>{{0x1234, 4}, {0x1000, 8}}));
    EXPECT_EQ(entry(w).flow & 0xC0400000u, 0x80400000u);
    EXPECT_EQ(entry(w).decoder[1], 0xFFFFFFFFu);
    EXPECT_TRUE(read(w).cycle & 0x20000000u);
    EXPECT_EQ(errors, std::vector<int32_t>{again + 1});  // the run entry of the bad WPHIT
}

}  // namespace
}  // namespace ksx::test
