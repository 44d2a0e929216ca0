#include "cts/cts_feed.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "cts/cts_gap_replay.h"
#include "cts/cts_replay.h"
#include "flow/code_lines.h"
#include "flow/flow_source.h"
#include "flow/record_expand.h"
#include "sim/sim_core.h"
#include "sim/sim_services.h"
#include "trace/art.h"
#include "trace/trace_source.h"

namespace ksx {

namespace {
constexpr int32_t block_records = 64;
constexpr size_t block_entries = 8192;
constexpr size_t block_code = 65536;

// A sub-entry's number holds the record number's 32 bits above the
// sub-index: recordings numbered below 0 (the analyser's) keep their sign.
cts_position position_of(uint64_t number) {
    return cts_at_record(int32_t(uint32_t(number >> 16))) + cts_position(number & 0xFFFF);
}

// Walks the expanded records first..last of the source: the visitor gets
// every sub-entry and, for an executed instruction, its flow entry (null
// for the others). The data byte lanes of a record go with the record's
// first instruction. A visitor answer of 0 ends the walk with 0; 1 at the
// end.
template <typename Visit>
int walk_flow(flow_layer& f, trace_source& s, int32_t first, int32_t last, Visit visit) {
    std::vector<trace_record> records;
    std::vector<expand_sub_entry> entries(block_entries);
    std::vector<uint8_t> code(block_code);
    std::vector<cts_bus_cycle> cycles;
    // A flow source overlays the flow it decoded only when asked to.
    const uint32_t read_flags = flow_is_flow_source(s) ? uint32_t(frf_decode) : 0;
    int32_t at = first;
    while (at <= last) {
        const int32_t to = std::min(last, at + block_records - 1);
        records.assign(size_t(to - at + 1), trace_record{});
        for (int32_t r = at; r <= to; ++r)
            if (trace_source_read(s, r, records[size_t(r - at)], read_flags) != trr_ok)
                records[size_t(r - at)] = trace_record{};
        const expand_result x = expand_trace_record(f, s, at, to, entries, records, code, 0);
        if (x.count == 0 && x.next_record <= at) return 1;
        int32_t record = -1;
        bool lanes_taken = false;
        for (uint32_t i = 0; i < x.count; ++i) {
            const expand_sub_entry& e = entries[i];
            const int32_t rec = int32_t(e.number >> 16);
            if (rec != record) {
                record = rec;
                lanes_taken = false;
                cycles.clear();
                for (uint32_t j = i; j < x.count && int32_t(entries[j].number >> 16) == rec; ++j) {
                    const expand_sub_entry& l = entries[j];
                    if (l.kind == sek_instruction) continue;
                    cts_bus_cycle y;
                    y.flags = l.cycle & 0x40;
                    y.first = l.kind == sek_first ? 1 : 0;
                    y.data = l.data;
                    y.address = l.address;
                    cycles.push_back(y);
                }
            }
            if (e.kind != sek_instruction) {
                if (!visit(e, static_cast<const cts_flow_entry*>(nullptr))) return 0;
                continue;
            }
            cts_flow_entry fe;
            fe.address = e.address;
            fe.access_class = e.access_class;
            fe.length = e.length & 0xF;
            fe.bytes = e.code;
            fe.position = position_of(e.number);
            fe.time = e.time;
            if (!lanes_taken) {
                fe.cycles = cycles.data();
                fe.cycle_count = int(cycles.size());
                lanes_taken = true;
            }
            if (e.length & sel_taken) fe.flow_flags |= cff_taken;
            if (e.length & sel_not_taken) fe.flow_flags |= cff_not_taken;
            // The instruction's branch kind: the replay recognises calls
            // and returns by it.
            if (fe.length == 4) {
                uint8_t raw[4] = {};
                uint32_t target = 0;
                const int kind = code_fetch_info(f.pool, f.services, e.address, e.access_class, raw, nullptr, &target);
                if (kind >= 0) {
                    fe.branch_flags = uint32_t(kind) & (uint32_t(cff_change_mask) | cff_return | cff_link);
                    fe.branch_target = target;
                }
            }
            if (!visit(e, &fe)) return 0;
        }
        at = x.next_record > at ? x.next_record : to + 1;
    }
    return 1;
}

// What the gap closer asks of the recorded flow.
struct gap_walk {
    cts_state& c;
    flow_layer& f;
    trace_source& s;
    cts_position gap = 0;
    bool cycles = false;  // the cycle variant fetches VLE-capable lines
};

bool gap_fetch_code(void* ctx, uint32_t address, uint32_t access_class, gap_fetch* out) {
    gap_walk& g = *static_cast<gap_walk*>(ctx);
    *out = gap_fetch{};
    int data_words = 0, length = 4, third = 0;
    uint32_t target = 0;
    const int flags = g.cycles ? code_fetch_info_vle(g.f.pool, g.f.services, address, access_class, out->opcode,
                                                     &length, &data_words, &third, &target)
                               : code_fetch_info(g.f.pool, g.f.services, address, access_class, out->opcode,
                                                 &data_words, &target);
    if (flags < 0) return false;
    out->klass = uint8_t(uint32_t(flags) & (uint32_t(cff_change_mask) | uint32_t(gcl_invalid)));
    out->length = length == 2 ? 2 : 4;
    out->target = target;
    out->messages = data_words > 0 ? 1 : 0;
    out->units = data_words > 1 ? data_words : 1;
    return true;
}

}  // namespace

int cts_gap_match_count(cts_state& c, flow_layer& f, trace_source& s, cts_position gap, cts_position window_end) {
    int disagreements = 0;
    int result = -1;
    const int32_t last = std::min(cts_record_of(window_end), trace_source_last(s));
    walk_flow(f, s, cts_record_of(gap), last, [&](const expand_sub_entry& e, const cts_flow_entry* fe) {
        if (position_of(e.number) <= gap || !fe) return true;
        if (fe->position > window_end) return false;
        // The simulated flow leads elsewhere: the path does not fit.
        sim_address pc{};
        if (sim_get_pc(&pc) && pc.offset != fe->address) {
            result = cts_match_diverges;
            return false;
        }
        const int32_t reports = c.report_suppression;
        if (cts_check_flow_item(c, *fe) == 0) {
            result = cts_match_diverges;
            return false;
        }
        if (c.report_suppression != reports) ++disagreements;
        return true;
    });
    return result >= 0 ? result : disagreements;
}

namespace {

int gap_match_count(void* ctx, cts_position window_end) {
    gap_walk& g = *static_cast<gap_walk*>(ctx);
    return cts_gap_match_count(g.c, g.f, g.s, g.gap, window_end);
}

}  // namespace

int cts_feed_records(cts_state& c, flow_layer& f, trace_source& s, int32_t first, int32_t last) {
    walk_flow(f, s, first, last, [&](const expand_sub_entry& e, const cts_flow_entry* fe) {
        if (e.gap && (s.flags & (cgf_messages | cgf_cycles | cgf_single))) {
            gap_walk g{c, f, s, position_of(e.number), !(s.flags & cgf_single) && (s.flags & cgf_cycles)};
            const cts_gap_walker w{&g, gap_fetch_code, gap_match_count};
            cts_gap_item item;
            item.position = position_of(e.number);
            item.target = e.gap_target;
            item.access_class = e.gap_target_class;
            item.gap_word = e.gap_word;
            // The single-step variant resumes at the gap record's own
            // program address.
            if (s.flags & cgf_single) item.target = e.record ? e.record->program.offset : e.gap_target;
            if (cts_close_gap(c, w, s.flags, item, cts_at_record(int64_t(last) + 1)) == 0) return false;
        }
        if (!fe) return true;
        return cts_execute_instruction(c, *fe) != 0;
    });
    return 0;
}

namespace {

// One record of the step history as a flow entry.
struct art_item {
    trace_record record;
    uint8_t code[4] = {};
    cts_flow_entry fe;
    bool gap = false;
};

// False for a record that executes nothing (a register change) or whose
// instruction cannot be read.
bool art_entry(flow_layer& f, trace_source& s, int32_t n, art_item& it) {
    it.record = trace_record{};
    if (trace_source_read(s, n, it.record, trf_all) != trr_ok || !(it.record.status & trs_valid)) return false;
    const trace_record& r = it.record;
    if (r.transfer == ark_register_set) return false;
    it.fe = cts_flow_entry{};
    it.fe.address = r.address.offset;
    it.fe.access_class = r.address.access_class;
    it.fe.length = 4;
    it.fe.position = cts_at_record(n);
    it.fe.time = r.time;
    uint8_t raw[4] = {};
    uint32_t target = 0;
    const int kind = code_fetch_info(f.pool, f.services, r.address.offset, r.address.access_class, raw, nullptr, &target);
    // An assembler step recorded the instruction it executed.
    if ((r.transfer == ark_step || r.transfer == ark_asm_step) && r.width == 4) {
        std::memcpy(it.code, r.data, 4);
    } else {
        if (kind < 0) return false;
        std::memcpy(it.code, raw, 4);
    }
    it.fe.bytes = it.code;
    if (kind >= 0) {
        it.fe.branch_flags = uint32_t(kind) & (uint32_t(cff_change_mask) | cff_return | cff_link);
        it.fe.branch_target = target;
    }
    it.gap = (r.cycle & record_gap_mark) == record_gap_mark;
    return true;
}

// The records from the gap's own on (its register snapshot tells how well
// a path arrived) up to the window end, replayed on the trial state.
int art_match_count(void* ctx, cts_position window_end) {
    gap_walk& g = *static_cast<gap_walk*>(ctx);
    int disagreements = 0;
    const int32_t last = std::min(cts_record_of(window_end), trace_source_last(g.s));
    for (int32_t n = cts_record_of(g.gap); n <= last; ++n) {
        art_item it;
        if (!art_entry(g.f, g.s, n, it)) continue;
        sim_address pc{};
        if (sim_get_pc(&pc) && pc.offset != it.fe.address) return cts_match_diverges;
        const int32_t reports = g.c.report_suppression;
        if (cts_check_flow_item(g.c, it.fe) == 0) return cts_match_diverges;
        if (g.c.report_suppression != reports) ++disagreements;
    }
    return disagreements;
}

}  // namespace

int cts_art_feed_records(cts_state& c, flow_layer& f, trace_source& s, int32_t first, int32_t last) {
    // The code lines the closer fetches from.
    if (art_flow_prepare(f, s) < 0) return 0;
    const int32_t source_first = trace_source_first(s);
    for (int32_t n = first; n <= last; ++n) {
        art_item it;
        if (!art_entry(f, s, n, it)) continue;
        // What ran unrecorded started at the record before: a run or an HLL
        // step. After a register change (or at the first record) nothing
        // ran; the record's registers carry the change.
        art_item before;
        if (it.gap && n > source_first && (s.flags & cgf_single) && art_entry(f, s, n - 1, before)) {
            gap_walk g{c, f, s, it.fe.position, false};
            const cts_gap_walker w{&g, gap_fetch_code, art_match_count};
            cts_gap_item item;
            item.position = it.fe.position;
            item.target = it.fe.address;
            item.access_class = it.fe.access_class;
            if (cts_close_gap(c, w, s.flags, item, cts_at_record(int64_t(last) + 1)) == 0) return 0;
        }
        if (!cts_execute_instruction(c, it.fe)) return 0;
    }
    return 0;
}

}  // namespace ksx
