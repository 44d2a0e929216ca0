// The simulated probe's Nexus message port against the two Nexus flow
// filters: a compiled program's execution (qemu-ppc's instruction log),
// with an exception and its return, encoded on each port and sample width
// decodes back to exactly the addresses it executed, also with frequent
// sync messages; a straight run of more than 256 instructions goes through
// a resource-full message; a loop that fills the message FIFO leaves an
// overrun gap after which the flow resumes with no flow error.
#include <gtest/gtest.h>

#include "flow/decode/nexus_flow.h"
#include "flow/decode/type256.h"
#include "flow/default_flow.h"
#include "trace/nexus_encoder.h"
#include "traced_program.h"

namespace ksx::test {
namespace {

struct port_case {
    uint8_t port;
    uint8_t width;
    const char* name;
};
constexpr port_case port_cases[] = {
    {nep_message_4bit, fnw_mdo4, "message port, 4-bit"},
    {nep_message_12bit, fnw_mdo12, "message port, 12-bit"},
    {nep_eight_mdo8, fnw_mdo8, "eight-pin port, MDO8"},
    {nep_eight_mdo2, fnw_mdo2, "eight-pin port, MDO2"},
};

bool eight_pin(uint8_t port) { return port == nep_eight_mdo8 || port == nep_eight_mdo2; }

struct nexus_encoding : core_test {
    flow_memory mem;
    flow_layer f;
    flow_vector_source raw;
    trace_source* s = nullptr;
    nexus_encoder enc;
    std::vector<uint32_t> executed;

    void setup(const port_case& c, nexus_encoder_config config = {}) {
        flow_layer_init(f);
        mem.core = eight_pin(c.port) ? fcb_mpc5xx | fcb_nexus_port : fcb_mpc55xx | fcb_nexus_port | fcb_nexus_port2;
        f.services = mem.services();
        f.settings.nexus_width = c.width;
        // The message filter knows the vectors from the VECTORS ranges; the
        // type-256 filter from their addresses.
        if (!eight_pin(c.port)) f.settings.vectors = {{0x500, 0x5FF}};
        raw.init();
        flow_set_parent(f, fd_trace, &raw.source);
        s = f.cells[fd_trace];
        s->read_record = eight_pin(c.port) ? type256_flow_read : nexus_flow_read;
        config.port = c.port;
        enc = nexus_encoder{};
        nexus_encoder_start(enc, config);
        executed.clear();
    }
    uint32_t word(uint32_t a) const {
        uint32_t w = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            auto it = mem.bytes.find(a + i);
            w = w << 8 | (it == mem.bytes.end() ? 0 : it->second);
        }
        return w;
    }
    void fetch(uint32_t a) {
        nexus_encoder_fetch(enc, a, word(a));
        executed.push_back(a);
    }
    void load() {
        std::vector<trace_record> records;
        for (const nexus_port_record& b : enc.records) {
            trace_record r;
            std::copy(b.begin(), b.end(), r.samples);
            records.push_back(r);
        }
        raw.set(records);
        ASSERT_NE(trace_source_state(*s, nullptr), tss_not_readable);
    }
    // The decoded flow as executed addresses; each gap shows as one
    // 0xFFFFFFFF; flow errors are counted.
    std::vector<uint32_t> decoded(int* errors, int* gaps = nullptr) {
        std::vector<uint32_t> out;
        *errors = 0;
        if (gaps) *gaps = 0;
        for (int32_t n = 0; n <= raw.last; ++n) {
            trace_record r;
            EXPECT_EQ(trace_source_read(*s, n, r, frf_decode), 0);
            const flow_entry* e = flow_decoded_entry(*s, n);
            if (e && (e->flow & fw_gap)) {
                out.push_back(0xFFFFFFFFu);
                if (gaps) ++*gaps;
            }
            if (r.cycle & fcy_flow_error) ++*errors;
            if (r.cycle & fcy_executed)
                for (uint32_t b = 0; b < r.instruction_bytes; b += 4) out.push_back(r.program.offset + b);
        }
        return out;
    }
    void code(uint32_t at, std::initializer_list<uint32_t> words) {
        mem.put_words(at, words);
        for (uint32_t a = at + 4 * uint32_t(words.size()); a % 128; a += 4)
            if (!mem.bytes.count(a)) mem.put_words(a, {0x60000000});
    }
};

// The instructions up to and including the last one that ended a run with
// a message: the decoder cannot know the ones after it.
size_t reported_prefix(const std::vector<uint32_t>& pcs, const nexus_encoding& t) {
    size_t last = 0;
    for (size_t i = 0; i + 1 < pcs.size(); ++i) {
        const uint32_t w = t.word(pcs[i]);
        if (pcs[i + 1] != pcs[i] + 4 || (insn_is_direct(w) && insn_always(w))) last = i + 1;
    }
    return last;
}

TEST_F(nexus_encoding, CompiledProgramDecodesToTheAddressesItExecuted) {
    const traced_program p = trace_program();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    // Inside the eight-pin port's 25-bit address space; the code's branches
    // are relative, so the program moves there with its addresses.
    constexpr uint32_t base = 0x00100000;
    for (const port_case& c : port_cases)
        for (const uint32_t period : {255u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + (period == 3 ? ", sync every 3 messages" : ""));
            nexus_encoder_config config;
            config.sync_period = period;
            config.fifo_samples = 0;
            setup(c, config);
            mem.put_bytes(base, p.text);
            for (uint32_t a = uint32_t(p.text.size()); a % 128; ++a) mem.bytes[base + a] = 0;
            code(0x500, {0x38600001, 0x4C000064});  // li r3,1; rfi
            // An external exception after a plain instruction.
            size_t at = 40;
            while (insn_is_branch(p.word(p.pcs[at])) || p.pcs[at + 1] != p.pcs[at] + 4) ++at;
            for (size_t i = 0; i < p.pcs.size(); ++i) {
                fetch(p.pcs[i] - p.base + base);
                // The program's loads and stores (all of the D form) made
                // their access.
                const uint32_t primary = p.word(p.pcs[i]) >> 26;
                if (primary >= 32 && primary <= 55) nexus_encoder_data(enc, 0x100, 0, 4, false);
                if (i == at) fetch(0x500), fetch(0x504);
            }
            load();
            int errors = 0;
            const std::vector<uint32_t> got = decoded(&errors);
            const std::vector<uint32_t> want(executed.begin(),
                                             executed.begin() + std::ptrdiff_t(reported_prefix(executed, *this)));
            ASSERT_GT(want.size(), 200u);
            EXPECT_EQ(first_difference(got, want), "");
            EXPECT_EQ(errors, 0);
            if (period == 3) {
                EXPECT_GT(enc.messages, 30u);
            }
        }
}

// Where the run into an exception stops: a system call completes; a trap,
// and a load that made no access, do not; a load that did completes.
TEST_F(nexus_encoding, ExceptionRunStopsBeforeTheInstructionThatDidNotComplete) {
    struct row {
        uint32_t word;
        bool access;
        bool completes;
    };
    const row rows[] = {
        {0x44000002, false, true},   // sc
        {0x7FE00008, false, false},  // trap
        {0x80640000, false, false},  // lwz r3,0(r4): faulted
        {0x80640000, true, true},    // lwz r3,0(r4): an interrupt after it
        {0x38600001, false, true},   // li r3,1
    };
    for (const port_case& c : port_cases)
        for (const row& t : rows) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(t.word) + (t.access ? " with access" : ""));
            setup(c);
            code(0x4000, {0x38600000, t.word, 0x60000000, 0x4BFFFFF4});
            code(0x500, {0x38600001, 0x4C000064});  // li r3,1; rfi
            fetch(0x4000), fetch(0x4004);
            if (t.access) nexus_encoder_data(enc, 0x100, 0, 4, false);
            fetch(0x500), fetch(0x504);
            fetch(t.completes ? 0x4008 : 0x4004);
            load();
            int errors = 0;
            std::vector<uint32_t> want = {0x4000};
            if (t.completes) want.push_back(0x4004);
            want.push_back(0x500), want.push_back(0x504);
            EXPECT_EQ(first_difference(decoded(&errors), want), "");
            EXPECT_EQ(errors, 0);
        }
}

// A breakpoint's trap word fetched in place of the instruction, then the
// instruction itself when the target goes on: the address runs once.
TEST_F(nexus_encoding, RefetchedInstructionRunsOnce) {
    for (const port_case& c : port_cases) {
        SCOPED_TRACE(c.name);
        setup(c);
        code(0x6000, {0x38600000, 0x38630001, 0x38630001, 0x4BFFFFF4});  // li; addi; addi; b 0x6000
        fetch(0x6000);
        nexus_encoder_fetch(enc, 0x6004, 0x7FE00008);  // the breakpoint
        for (uint32_t a = 0x6004; a <= 0x600C; a += 4) fetch(a);
        fetch(0x6000);
        load();
        int errors = 0;
        EXPECT_EQ(first_difference(decoded(&errors), {0x6000, 0x6004, 0x6008, 0x600C}), "");
        EXPECT_EQ(errors, 0);
    }
}

// A pause in the trace (the recorder stopped and started again): where the
// flow goes straight on, the messages go on as if there had been none;
// where it does not, the pause is a gap and the flow resumes at a sync.
TEST_F(nexus_encoding, PauseIsSeamlessOrAGap) {
    for (const port_case& c : port_cases) {
        SCOPED_TRACE(c.name);
        setup(c);
        code(0x6000, {0x38600001, 0x4BFFFFFC});  // li r3,1; b 0x6000
        code(0x7000, {0x38800002, 0x4BFFFFFC});  // li r4,2; b 0x7000
        fetch(0x6000), fetch(0x6004), fetch(0x6000);
        nexus_encoder_resume(enc);
        nexus_encoder_fetch(enc, 0x6000, word(0x6000));  // stopped on it, not run
        fetch(0x6004), fetch(0x6000), fetch(0x6004);
        nexus_encoder_resume(enc);
        fetch(0x7000), fetch(0x7004), fetch(0x7000), fetch(0x7004), fetch(0x7000);
        load();
        int errors = 0, gaps = 0;
        const std::vector<uint32_t> got = decoded(&errors, &gaps);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(gaps, 1);
        // Before the gap the executed flow (the type-256 filter closes the
        // run the gap cut with a guess of its own); after it, the executed.
        const auto gap = std::find(got.begin(), got.end(), 0xFFFFFFFFu);
        ASSERT_NE(gap, got.end());
        const std::vector<uint32_t> before(got.begin(), gap), after(gap + 1, got.end());
        const std::vector<uint32_t> want_before = {0x6000, 0x6004, 0x6000, 0x6004};
        ASSERT_GE(before.size(), 4u);
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 4, want_before.begin()));
        EXPECT_EQ(after, (std::vector<uint32_t>{0x7000, 0x7004, 0x7000, 0x7004}));
    }
}

// 300 instructions without a branch: a resource-full message carries the
// first 256, the branch message the rest.
TEST_F(nexus_encoding, LongStraightRunGoesThroughResourceFull) {
    for (const port_case& c : port_cases) {
        SCOPED_TRACE(c.name);
        setup(c);
        std::vector<uint32_t> nops(299, 0x60000000);
        for (size_t i = 0; i < nops.size(); ++i) mem.put_words(0x2000 + 4 * uint32_t(i), {nops[i]});
        code(0x2000 + 4 * 299, {0x4BFFFB54});  // b 0x2000
        for (int pass = 0; pass < 2; ++pass)
            for (uint32_t a = 0x2000; a < 0x2000 + 4 * 300; a += 4) fetch(a);
        fetch(0x2000);
        load();
        int errors = 0;
        EXPECT_EQ(first_difference(decoded(&errors), std::vector<uint32_t>(executed.begin(), executed.end() - 1)), "");
        EXPECT_EQ(errors, 0);
    }
}

// A two-instruction loop sends a message every two instructions: more than
// a 4-bit or 2-bit port clocks out, so the FIFO fills. The overrun is
// reported once the FIFO drains, the next message is a sync message, and
// the decoded flow is the executed flow with the lost part cut out.
TEST_F(nexus_encoding, FullFifoLeavesAGapAndTheFlowResumes) {
    for (const port_case& c : {port_cases[0], port_cases[2], port_cases[3]}) {
        SCOPED_TRACE(c.name);
        nexus_encoder_config config;
        config.fifo_samples = 32;
        setup(c, config);
        // addi r3,r3,1; bdnz 0x3000; 100 nops; b 0x3200; there blr (to 0x3400).
        mem.put_words(0x3000, {0x38630001, 0x4200FFFC});
        for (uint32_t a = 0x3008; a < 0x3198; a += 4) mem.put_words(a, {0x60000000});
        mem.put_words(0x3198, {0x48000068});
        code(0x3200, {0x4E800020});
        code(0x3400, {0x60000000});
        for (int i = 0; i < 200; ++i) fetch(0x3000), fetch(0x3004);
        for (uint32_t a = 0x3008; a <= 0x3198; a += 4) fetch(a);
        fetch(0x3200), fetch(0x3400);
        EXPECT_GT(enc.overruns, 0u);
        EXPECT_GT(enc.lost, 0u);
        load();
        int errors = 0, gaps = 0;
        const std::vector<uint32_t> got = decoded(&errors, &gaps);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(gaps, int(enc.overruns));
        EXPECT_EQ(f.fifofull_count, uint32_t(enc.overruns));
        // Between the gaps: consecutive pieces of the executed flow, in
        // order; the straight code after the loop lets the FIFO drain, so
        // the return at its end is decoded.
        size_t at = 0, pieces = 0;
        for (size_t i = 0; i < got.size();) {
            if (got[i] == 0xFFFFFFFFu) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < got.size() && got[j] != 0xFFFFFFFFu) ++j;
            const std::vector<uint32_t> piece(got.begin() + std::ptrdiff_t(i), got.begin() + std::ptrdiff_t(j));
            auto it = std::search(executed.begin() + std::ptrdiff_t(at), executed.end(), piece.begin(), piece.end());
            ASSERT_NE(it, executed.end()) << "piece at " << i;
            at = size_t(it - executed.begin()) + piece.size();
            ++pieces;
            i = j;
        }
        EXPECT_EQ(pieces, size_t(gaps) + 1);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), 0x3200u);
    }
}

// The records of single messages: what each port's filter reads back.
TEST_F(nexus_encoding, MessagesReadBackFromTheirRecords) {
    // Message port: TCODE 12 with I-CNT 5 and a full address.
    for (const port_case& c : {port_cases[0], port_cases[1]}) {
        SCOPED_TRACE(c.name);
        setup(c);
        const auto rs = nexus_encode_message(c.port, {{12u | 5u << 10, 13}, {0x40001234u, 32}});
        enc.records = rs;
        load();
        nexus_message m;
        EXPECT_EQ(nexus_read_message(f, *s, 0, m), 12);
        EXPECT_EQ(m.packets[0] >> 10, 5u);
        EXPECT_EQ(uint32_t(m.packets[1]), 0x40001234u);
        EXPECT_EQ(m.records, int(rs.size()));
    }
    // Eight-pin port: an indirect message; a message of ten samples takes a
    // continuation record, which starts no message.
    for (const port_case& c : {port_cases[2], port_cases[3]}) {
        SCOPED_TRACE(c.name);
        setup(c);
        enc.records = nexus_encode_message(c.port, {{4u | 7u << 6, 9}, {0x12345, 17}});
        const size_t one = enc.records.size();
        const auto long_one = nexus_encode_message(c.port, {{13u, 7}, {0x1234567, 25}, {0xAABBCCDD, 32}});
        enc.records.insert(enc.records.end(), long_one.begin(), long_one.end());
        load();
        t256_message m;
        EXPECT_EQ(message_kind_at(f, *s, 0, m), 4);
        EXPECT_EQ(m.f1(), 7u);
        EXPECT_EQ(m.packets[1], 0x12345u);
        if (c.port == nep_eight_mdo8) {
            EXPECT_EQ(long_one.size(), 2u);
            EXPECT_EQ(message_kind_at(f, *s, int32_t(one), m), 13);
            EXPECT_EQ(m.packets[2], 0xAABBCCDDu);
            EXPECT_EQ(message_kind_at(f, *s, int32_t(one) + 1, m), -1);
        } else {
            EXPECT_TRUE(long_one.empty());  // beyond one record of 2-bit samples
        }
    }
}

// The data trace: with writes traced, each write of the program goes as a
// data-write message (the first with its full address, the next relative
// to it) that the message filter decodes to a write record with its
// address and value between the instructions; reads stay out, and with
// the data trace off no data message is sent; the program flow decodes as
// without them.
TEST_F(nexus_encoding, DataWritesGoAsDataTraceMessages) {
    struct access {
        uint32_t address, value;
        bool write;
    };
    for (const port_case& c : port_cases) {
        if (eight_pin(c.port)) continue;
        for (const uint8_t dt : {ndt_write, ndt_off}) {
            SCOPED_TRACE(std::string(c.name) + (dt == ndt_off ? ", data trace off" : ""));
            nexus_encoder_config config;
            config.data_trace = dt;
            setup(c, config);
            // li r4,0x100; stw r4,0x2000(0); lwz r5,0x2010(0); stw r4,0x2010(0); b 0x4000
            code(0x4000, {0x38800100, 0x90802000, 0x80A02010, 0x90802010, 0x4BFFFFF0});
            const std::vector<std::pair<uint32_t, std::vector<access>>> steps = {
                {0x4000, {}}, {0x4004, {{0x2000, 0x100, true}}}, {0x4008, {{0x2010, 0x55, false}}},
                {0x400C, {{0x2010, 0x100, true}}}, {0x4010, {}}};
            for (int round = 0; round < 2; ++round)
                for (const auto& [at, accesses] : steps) {
                    fetch(at);
                    for (const access& a : accesses) nexus_encoder_data(enc, a.address, a.value, 4, a.write);
                }
            fetch(0x4000);
            load();
            int errors = 0;
            const std::vector<uint32_t> flow = decoded(&errors);
            EXPECT_EQ(first_difference(flow, std::vector<uint32_t>(executed.begin(), executed.end() - 1)), "");
            EXPECT_EQ(errors, 0);
            std::vector<uint32_t> writes;
            for (int32_t n = 0; n <= raw.last; ++n) {
                trace_record r;
                ASSERT_EQ(trace_source_read(*s, n, r, frf_decode), 0);
                const flow_entry* e = flow_decoded_entry(*s, n);
                if (!e || !(e->flow & fw_data_access)) continue;
                EXPECT_TRUE(e->flow & fw_data_write) << "a read was traced";
                EXPECT_TRUE(r.cycle & fcy_write);
                EXPECT_EQ(e->data_value, 0x100u);
                writes.push_back(r.address.offset);
            }
            if (dt == ndt_off) EXPECT_TRUE(writes.empty());
            else EXPECT_EQ(writes, (std::vector<uint32_t>{0x2000, 0x2010, 0x2000, 0x2010}));
        }
    }
}

}  // namespace
}  // namespace ksx::test
