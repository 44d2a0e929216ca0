// Flow sources and the block cache: the decoding store's allocation and
// reset, the walk back to a saved decoder state, provisional blocks of the
// look-ahead, slot locks, the marking operations, the default filter's
// overlay and fills, and the processing pass.
#include <gtest/gtest.h>

#include "core/recovery.h"
#include "flow/decode/nexus_flow.h"
#include "flow/decode/type256.h"
#include "flow/default_flow.h"
#include "flow/logger_flow.h"
#include "flow_fixture.h"

namespace ksx::test {
namespace {

// Sample status bits of the test decoder's records.
constexpr uint8_t sync_mark = 0x40, error_mark = 0x80;

// A decoder over fetch records: synchronised at a record with the sync
// mark; then every fetch record executed one instruction at its address.
struct fetch_decoder {
    static inline std::vector<int32_t> starts;  // the next record of each decode call
    static void begin(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t record) {
        flow_begin_state(f, s, st, record);
    }
    static int decode(flow_layer&, trace_source& s, flow_decoder_state& st, int32_t end) {
        starts.push_back(st.next());
        int errors = 0;
        for (int32_t i = st.next(); i < end; ++i) {
            trace_record r;
            trace_source_read(*s.parent, trace_source_first(s) + i, r, 0);
            flow_entry* e = flow_block_entries(s, i);
            if (!e) e = s.flow->block(i / flow_block_records).slot->entries;
            flow_entry& x = e[i % flow_block_records];
            if (r.sample_status & error_mark) {
                x.flow = fw_flow_error;
                st.set_sync(fsy_lost);
                ++errors;
                continue;
            }
            if (r.sample_status & sync_mark) st.set_sync(fsy_synchronised);
            if (st.sync() == fsy_synchronised && (r.cycle & tcy_fetch)) {
                x.flow = fw_executed;
                x.program = r.address.offset;
                x.program_class = r.address.access_class;
                x.count = 1;
            }
        }
        st.set_next(end);
        return errors;
    }
    static void fill(flow_layer& f, trace_source& p, flow_entry* e, int32_t first) { flow_fill_block(f, p, e, first); }
    static flow_filter filter() { return {begin, decode, fill}; }
};

std::vector<trace_record> fetches(int n, int sync_at = -1) {
    std::vector<trace_record> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        v[size_t(i)].cycle = tcy_fetch;
        v[size_t(i)].address = {0x1000 + 4 * uint32_t(i), trace_class_program};
        if (i == sync_at) v[size_t(i)].sample_status = sync_mark;
    }
    return v;
}

struct flow_cache : core_test {
    flow_memory mem;
    flow_layer f;
    flow_vector_source raw;
    trace_source* s = nullptr;
    void SetUp() override {
        core_test::SetUp();
        flow_layer_init(f);
        f.services = mem.services();
        raw.init();
        flow_set_parent(f, fd_trace, &raw.source);
        s = f.cells[fd_trace];
        fetch_decoder::starts.clear();
    }
    int state() { return trace_source_state(*s, nullptr); }
    int decode(int32_t i, uint32_t flags = 0) { return flow_decode_range(f, *s, i, flags, fetch_decoder::filter()); }
    uint8_t slot_state(int32_t block) {
        const flow_cache_slot* c = s->flow->block(block).slot;
        return c ? c->state : 0xFF;
    }
};

TEST_F(flow_cache, TheStoreFollowsTheParentsStampAndCapacity) {
    raw.set(fetches(100, 0));
    ASSERT_EQ(state(), tss_renumbered);
    ASSERT_NE(s->flow, nullptr);
    // Below 1,024 records: an index of 3 entries and every slot.
    EXPECT_EQ(s->flow->index_storage.size(), 3u);
    EXPECT_EQ(s->record_count, 100);
    for (const flow_cache_slot& c : s->flow->slots) EXPECT_NE(c.entries, nullptr);
    EXPECT_EQ(decode(50), frr_done);
    ASSERT_NE(flow_decoded_entry(*s, 50), nullptr);
    // Asking again without a change keeps the decoded flow.
    EXPECT_EQ(state(), tss_unchanged);
    EXPECT_NE(flow_decoded_entry(*s, 50), nullptr);
    // A new recording resets it; a larger one makes a new store, a smaller
    // one keeps the store.
    // (The new store may take the freed one's address: its capacity shows it.)
    raw.set(fetches(5000, 0));
    const uint32_t small_capacity = s->flow->capacity;
    EXPECT_EQ(state(), tss_renumbered);
    EXPECT_GT(s->flow->capacity, small_capacity);
    EXPECT_GE(s->flow->capacity, 5000u);
    EXPECT_EQ(s->flow->index_storage.size(), 4u + 3u);
    EXPECT_EQ(flow_decoded_entry(*s, 50), nullptr);
    flow_store* before = s->flow;
    raw.set(fetches(200, 0));
    EXPECT_EQ(state(), tss_renumbered);
    EXPECT_EQ(s->flow, before);
    EXPECT_EQ(s->record_count, 200);
    // A parent that cannot be read: -1, and the next good answer resets.
    raw.records.clear();
    EXPECT_EQ(state(), tss_not_readable);
    EXPECT_EQ(s->state_stamp, -1);
}

TEST_F(flow_cache, ModeFlagsMarkCoresWithSeveralInstructionsPerRecord) {
    raw.set(fetches(10, 0));
    raw.source.mode_flags = tmf_no_loads;
    mem.core = fcb_ppc4xx;
    ASSERT_EQ(state(), tss_renumbered);
    EXPECT_EQ(s->mode_flags, tmf_no_loads | tmf_multi_instruction);
    trace_source& plain = f.descriptors[fd_trace_second];
    flow_set_parent(f, fd_trace_second, &raw.source);
    ASSERT_EQ(trace_source_state(plain, nullptr), tss_renumbered);
    EXPECT_EQ(plain.mode_flags, tmf_no_loads);
}

// The filter in place decides which gap closer the source's gaps call
// for: the Nexus filter's gap word counts lost clocks, the type-256
// filter's lost messages; the other filters mark no gaps. A filter put in
// place directly takes effect at the next state query.
TEST_F(flow_cache, TheFilterChoosesTheGapCloser) {
    struct row {
        trace_read_fn read;
        uint32_t closer;
    };
    const row rows[] = {
        {nexus_flow_read, tsf_gap_cycles},
        {type256_flow_read, tsf_gap_messages},
        {default_flow_read, 0},
        {logger_flow_read, 0},
        {nullptr, 0},
    };
    raw.set(fetches(10, 0));
    for (const row& r : rows) {
        flow_set_filter(f, fd_trace, r.read);
        EXPECT_EQ(s->flags & tsf_gap_closers, r.closer);
        EXPECT_NE(s->flags & tsf_flow_source, 0u) << "the descriptor stays a flow source";
    }
    s->read_record = type256_flow_read;
    state();
    EXPECT_EQ(s->flags & tsf_gap_closers, uint32_t(tsf_gap_messages));
    s->read_record = default_flow_read;
    state();
    EXPECT_EQ(s->flags & tsf_gap_closers, 0u);
    // The descriptors as the layer lays them out: none of their filters
    // marks gaps.
    flow_layer_init(f);
    for (const trace_source& d : f.descriptors) EXPECT_EQ(d.flags, uint32_t(tsf_flow_source));
}

TEST_F(flow_cache, AFarReadWalksBackOneBlockPerRoundUntilASavedStateIsFound) {
    raw.set(fetches(5 * 1024));  // no sync mark: only the anchored run from record 0 decodes
    ASSERT_EQ(state(), tss_renumbered);
    EXPECT_EQ(decode(4 * 1024 + 5), frr_done);
    // Rounds start at blocks 3, 2, 1 and 0; each stops at the block decoded
    // before; the anchored run from 0 then goes through.
    std::vector<int32_t> firsts;
    for (int32_t v : fetch_decoder::starts)
        if (v % 1024 == 0 && (firsts.empty() || v < firsts.back())) firsts.push_back(v);
    EXPECT_EQ(firsts, (std::vector<int32_t>{3072, 2048, 1024, 0}));
    for (int b = 0; b < 5; ++b) EXPECT_EQ(slot_state(b), fss_decoded) << b;
    // Unsynchronised flow from record 0 has no executed instructions.
    EXPECT_EQ(flow_decoded_entry(*s, 4 * 1024 + 5)->flow, 0u);
}

TEST_F(flow_cache, ASyncInThePreviousBlockDecodesInOneRound) {
    raw.set(fetches(5 * 1024, 3 * 1024 + 7));
    ASSERT_EQ(state(), tss_renumbered);
    EXPECT_EQ(decode(4 * 1024 + 5), frr_done);
    EXPECT_EQ(fetch_decoder::starts, (std::vector<int32_t>{3072, 4096}));
    const flow_entry* e = flow_decoded_entry(*s, 4 * 1024 + 5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->flow, fw_executed);
    EXPECT_EQ(e->program, 0x1000u + 4 * (4 * 1024 + 5));
    // The block before keeps its saved, synchronised state.
    EXPECT_TRUE(s->flow->block(3).saved);
    EXPECT_TRUE(s->flow->block(3).synchronised);
    EXPECT_EQ(f.error_count, 0u);
}

TEST_F(flow_cache, FlowErrorsAreCountedAndTheFlowStartSynchronisesRecordZero) {
    std::vector<trace_record> r = fetches(3000);
    r[10].sample_status = error_mark;
    r[20].sample_status = sync_mark;
    raw.set(r);
    ASSERT_EQ(state(), tss_renumbered);
    f.flow_start = {0x1000, trace_class_program};
    EXPECT_EQ(decode(5), frr_done);
    EXPECT_EQ(flow_decoded_entry(*s, 5)->flow, fw_executed);  // synchronised by the flow start
    EXPECT_EQ(flow_decoded_entry(*s, 10)->flow, fw_flow_error);
    EXPECT_EQ(flow_decoded_entry(*s, 15)->flow, 0u);           // lost until the next sync
    EXPECT_EQ(flow_decoded_entry(*s, 25)->flow, fw_executed);
    EXPECT_EQ(f.error_count, 1u);
    EXPECT_GE(mem.changes, 1);
}

TEST_F(flow_cache, LookAheadBlocksStayProvisionalUntilTheNextBlockIsDecoded) {
    mem.core = fcb_mpc5xx;  // 100 records of look-ahead
    raw.set(fetches(3 * 1024, 0));
    ASSERT_EQ(state(), tss_renumbered);
    EXPECT_EQ(flow_lookahead_count(f), 100);
    EXPECT_EQ(decode(5), frr_done);
    EXPECT_EQ(slot_state(0), fss_decoded);
    EXPECT_EQ(slot_state(1), fss_provisional);
    EXPECT_EQ(slot_state(2), 0xFF);
    // Asking for the provisional block decodes the block after it, which
    // completes it.
    fetch_decoder::starts.clear();
    EXPECT_EQ(decode(1024 + 5), frr_done);
    EXPECT_EQ(slot_state(1), fss_decoded);
    EXPECT_EQ(slot_state(2), fss_decoded);
    EXPECT_EQ(fetch_decoder::starts.front(), 2048);
    EXPECT_EQ(flow_decoded_entry(*s, 1024 + 5)->program, 0x1000u + 4 * (1024 + 5));
}

TEST_F(flow_cache, AllSlotsLockedAbortsTheCommand) {
    raw.generate(300 * 1024);
    ASSERT_EQ(state(), tss_renumbered);
    for (int i = 4; i < flow_spare_slot; ++i) s->flow->slots[i].locks = 1;
    EXPECT_THROW(decode(0), command_abort);
    for (int i = 4; i < flow_spare_slot; ++i) s->flow->slots[i].locks = 0;
    // Small mode uses slots 0-3 alone.
    for (int i = 0; i < 4; ++i) s->flow->slots[i].locks = 1;
    EXPECT_THROW(decode(0, frf_small), command_abort);
    for (int i = 0; i < 4; ++i) s->flow->slots[i].locks = 0;
    EXPECT_EQ(decode(0, frf_small), frr_done);
    EXPECT_EQ(s->flow->block(0).slot, &s->flow->slots[0]);
    // Slots are reused by oldest load: 300 blocks through 252 slots.
    s->flow->small_mode = false;
    for (int32_t b = 0; b < 300; ++b) ASSERT_NE(flow_cache_get_block(f, *s, b * 1024), nullptr);
    EXPECT_EQ(s->flow->block(1).slot, nullptr);
    EXPECT_NE(s->flow->block(299).slot, nullptr);
}

TEST_F(flow_cache, MarkingWalksBackThroughDecodedBlocksOnly) {
    raw.set(fetches(3 * 1024, 0));
    ASSERT_EQ(state(), tss_renumbered);
    flow_entry* e = flow_cache_get_block(f, *s, 1024);
    s->flow->block(1).slot->state = fss_decoded;
    for (int i = 0; i < 1024; ++i) e[i].flow = (i % 2) ? fw_executed : 0;
    flow_mark_flushed(*s, 1024 + 10, 100);  // block 0 has no slot: the walk stops there
    int flushed = 0;
    for (int i = 0; i < 10; ++i) flushed += (e[i].flow & fw_flushed) != 0;
    EXPECT_EQ(flushed, 5);
    EXPECT_EQ(e[9].flow, fw_flushed);
    EXPECT_EQ(e[11].flow, fw_executed);
    flow_mark_taken_back(*s, 1024 + 20, 2);
    EXPECT_EQ(e[19].flow, fw_cancelled);
    EXPECT_EQ(e[17].flow, fw_cancelled);
    EXPECT_EQ(e[15].flow, fw_executed);
    flow_clear_entries(*s, 1024 + 15, 1024 + 20);
    EXPECT_EQ(e[15].flow, 0u);
    EXPECT_EQ(e[21].flow, fw_executed);
}

TEST_F(flow_cache, TheDefaultFilterWithoutADecoderPassesRecordsThrough) {
    raw.set(fetches(3000, 0), -100);
    ASSERT_EQ(state(), tss_renumbered);
    trace_record r;
    // Without bit 0 nothing is decoded.
    EXPECT_EQ(trace_source_read(*s, 2400, r, 0), 0);
    EXPECT_EQ(s->flow->block(2).slot, nullptr);
    EXPECT_EQ(trace_source_read(*s, -100, r, frf_decode), 0);
    EXPECT_EQ(f.error_count, 1u);
    EXPECT_EQ(trace_source_read(*s, 2400, r, frf_decode), 0);
    EXPECT_EQ(r.address.offset, 0x1000u + 4 * 2500);
    EXPECT_EQ(r.cycle, uint32_t(tcy_fetch));
    EXPECT_EQ(r.flow_byte, 0);
    EXPECT_EQ(f.error_count, 3u);  // one per block decoded without a decoder
    EXPECT_EQ(slot_state(2), fss_decoded);
    // Beyond the records: the parent's answer.
    EXPECT_EQ(trace_source_read(*s, 5000, r, frf_decode), int(trr_no_access));
}

TEST_F(flow_cache, TheOverlayTurnsFlowWordsIntoCycleFlags) {
    trace_record r;
    r.status = trs_valid | 0x30;
    r.cycle = fcy_data_cycle | fcy_no_address;
    flow_entry e;
    e.flow = fw_executed | fw_not_taken;
    e.program = 0x2000;
    e.program_class = trace_class_program;
    e.count = 3;
    mem.markers = 0x60;  // types 0x20 and 0x40 in use
    mem.marker_address = 0x2000;
    mem.markers_here = 0x80;
    flow_overlay_entry(f, e, r);
    EXPECT_EQ(r.cycle, uint32_t(fcy_executed | fcy_not_taken | fcy_fetch));
    EXPECT_EQ(r.address.offset, 0x2000u);
    EXPECT_EQ(r.second.offset, 0x2000u);
    EXPECT_EQ(r.program.offset, 0x2000u);
    EXPECT_EQ(r.instruction_bytes, 12);
    EXPECT_EQ(r.flow_byte, 0x80);
    // Bit 0 cleared, the marker bits of the types in use replaced by the
    // types covering the address.
    EXPECT_EQ(r.status, 0x40);

    trace_record d;
    d.cycle = 0x8000 | tcy_no_address;
    flow_entry w;
    w.flow = fw_data_access | fw_data_write | fw_data_address | fw_flow_error;
    w.size_code = 2;
    w.data_value = 0x1234ABCD;
    w.data_address = 0x3000;
    w.data_class = trace_class_data;
    flow_overlay_entry(f, w, d);
    EXPECT_EQ(d.cycle, uint32_t(fcy_flow_error | fcy_write | 0x1));
    EXPECT_EQ(d.lanes, 0xCu);
    EXPECT_EQ(d.size, 2);
    EXPECT_EQ(trace_record_data_word(d, 0), 0x1234ABCDu);
    EXPECT_EQ(d.address_word, 0x3000u);
    EXPECT_EQ(d.second.offset, 0x3000u);
    EXPECT_EQ(d.instruction_bytes, 0);
}

TEST_F(flow_cache, FillsTakeTheStatusFromTheHardwareSamples) {
    raw.set(fetches(64, 0));
    ASSERT_EQ(state(), tss_renumbered);
    std::vector<flow_entry> e(flow_block_records);
    mem.samples = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0, 0, 0, 0, 0, 0, 0},
                   {0x01, 0x80, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}};
    mem.sample_layout = fsl_words16;
    flow_fill_block(f, raw.source, e.data(), 0);
    EXPECT_EQ(e[0].raw_status, 0x2211u);
    EXPECT_EQ(e[4].raw_status, 0x4433u);
    EXPECT_EQ(e[8].raw_status, 0x7766u);
    EXPECT_EQ(e[12].raw_status, 0x9988u);
    EXPECT_EQ(e[1].raw_status, 0u);
    EXPECT_EQ(e[16].raw_status, 0x8001u);
    EXPECT_EQ(e[32].raw_status, 0u);  // no third sample
    mem.sample_layout = fsl_words8;
    flow_fill_block(f, raw.source, e.data(), 0);
    EXPECT_EQ(e[2].raw_status, 0x4433u);
    EXPECT_EQ(e[8].raw_status, 0x8001u);
    EXPECT_EQ(e[3].raw_status, 0u);
    mem.sample_layout = fsl_bytes8;
    flow_fill_block(f, raw.source, e.data(), 0);
    EXPECT_EQ(e[0].raw_status, 0x44u);  // 0x11: low 7 bits reversed
    EXPECT_EQ(e[2].raw_status, 0x22u);
    EXPECT_EQ(e[10].raw_status, 0x80u);  // sample 1 byte 1: bit 7 kept
    mem.sample_layout = fsl_parent;
    std::vector<trace_record> r = fetches(64, 0);
    r[5].sample_status = 0x2A;
    raw.set(r, -10);
    flow_fill_block(f, raw.source, e.data(), 0);
    EXPECT_EQ(e[5].raw_status, 0x2Au);
    EXPECT_EQ(e[0].raw_status, uint32_t(sync_mark));
}

TEST_F(flow_cache, FlowProcessDecodesEveryBlockAndFlowStartOnlyResets) {
    raw.set(fetches(4 * 1024 + 10, 0));
    EXPECT_EQ(flow_process_pass(nullptr, 1), 0);
    EXPECT_EQ(flow_process_pass(&raw.source, 1), 0);  // not a flow source
    EXPECT_EQ(flow_process_pass(s, 1), 1);
    for (int b = 0; b < 5; ++b) EXPECT_EQ(slot_state(b), fss_decoded) << b;
    EXPECT_EQ(f.error_count, 5u);
    EXPECT_EQ(flow_process_pass(s, 0), 1);
    for (int b = 0; b < 5; ++b) EXPECT_EQ(s->flow->block(b).slot, nullptr) << b;
    EXPECT_EQ(f.error_count, 0u);
    raw.records.clear();
    EXPECT_EQ(flow_process_pass(s, 1), -1);
}

}  // namespace
}  // namespace ksx::test
