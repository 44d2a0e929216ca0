// The CACHE mode's hooks into the simulator: around every replayed
// instruction the fetches through the instruction cache, the branch
// prediction of e200 cores (branch target address cache, static
// prediction, a six-entry prefetch queue), the clocks from the trace's time
// stamps and the chart points; the memory callbacks that feed every load
// and store to the cache model; and the per-record cache marks.
#include <cstring>
#include <initializer_list>

#include "cts/cts_cache.h"
#include "cts/cts_events.h"
#include "sim/sim_core.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {

// Set in an access class when the code there is VLE. It selects 2-byte instead of 4-byte fetch
// units and becomes bit 0 of the prefetch queue's addresses.
constexpr uint32_t vle_class_bit = 0x400000;
// Shares branch_state with the branch kind in the low four bits: cts_step_hook builds 0x80000001
// for a taken branch of kind 1, 0x00000001 for the same branch not taken, and 0 for anything that
// is no branch.
constexpr uint32_t branch_taken_bit = 0x80000000u;
constexpr uint32_t branch_kind_bits = 0xF;
// A kind with one of these bits set takes part in prediction: cts_flow_hook judges it and keeps it
// for training. Other kinds are counted as taken or not taken and go no further.
constexpr uint32_t branch_direct_bits = 0x3;
// These two bits restrict which branches cts_btb_update may learn: one alone admits a single
// direction, both together stop learning altogether.
constexpr uint32_t hid0_backward_only = 0x2000000;
constexpr uint32_t hid0_forward_only = 0x1000000;
constexpr uint32_t idle_threshold = 1000;
constexpr int chart_records = 256;

// A queue entry's flags tell how the address before it was looked up, so the entry after a branch
// carries that branch's prediction. judge_prediction tests 0x80, 0x100 and 0x200 to tell the cases
// apart; 0x2 marks an entry that follows its predecessor in sequence.
enum queue_flag : uint32_t {
    cqf_sequential = 0x2,
    cqf_predicted_taken = 0x80,
    cqf_predicted_not_taken = 0x82,
    cqf_not_found = 0x102,
    cqf_unknown = 0x202,
};

sim_engine& engine() { return sim_selected_core().engine; }

bool mpc55xx(const cts_state& c) { return c.cache.mmu_architecture == cma_mpc55xx; }

void fetch(cts_state& c, cts_cache_state* ic, uint32_t address, uint32_t bytes, uint32_t flags) {
    if (ic) cts_cache_fetch_access(c, *ic, address, bytes, flags);
}

// The head entry's prediction, judged once the flow shows where the
// branch went.
void judge_prediction(cts_state& c, bool failed) {
    cts_cache_context& x = c.run->context.cache;
    cts_branch_state* btac = cts_branch_block(c, cbu_btac);
    cts_branch_state* fixed = cts_branch_block(c, cbu_static);
    // By the time of judgement the step of the branch has shifted its own entry out, so slot 0 is
    // the entry behind it and holds the prediction made for it. Flags of 0, as after a refill,
    // count nowhere.
    const uint32_t head = x.queue_flags[0];
    if (head & 0x80) {
        if (btac) ++(failed ? btac->n.fails : btac->n.hits);
        if (failed) x.work_clocks += 2;
    } else if (head & 0x100) {
        // Without a table entry the prefetch simply went on in sequence, so the outcome also
        // counts for the static unit, whose hit means that going on was right.
        if (btac) ++btac->n.misses;
        if (fixed) ++(failed ? fixed->n.fails : fixed->n.hits);
        if (failed) x.work_clocks += 2;
    } else if (head & 0x200) {
        if (btac) ++btac->n.unknown;
    }
}

}  // namespace

// --- branch target address cache -------------------------------------------------------------

void cts_btb_update(cts_state&, cts_branch_state& b, uint32_t branch, uint32_t target, uint32_t state) {
    // Works on one resolved branch: filters it by direction, moves the state of a matching entry,
    // or else enters a taken branch in the next slot. A branch to its own address passes neither
    // single-direction filter.
    const uint32_t hid0 = engine().ctx.reg[rw::hid0] & (hid0_forward_only | hid0_backward_only);
    if (hid0 == (hid0_forward_only | hid0_backward_only)) return;
    if (hid0 == hid0_forward_only && !(target > branch)) return;
    if (hid0 == hid0_backward_only && !(target < branch)) return;
    const bool taken = (state & branch_taken_bit) != 0;
    for (int e = 0; e < b.d.total; ++e) {
        uint8_t& f = b.flags[e];
        if ((f & (cbt_known | cbt_valid)) != (cbt_known | cbt_valid) || b.tags[e] != branch) continue;
        // The state is a two-step counter over 0x00, 0x10, 0x20 and 0x30. A new entry starts at
        // 0x20; taken moves it to 0x30, a following not taken back to 0x20, and another one to
        // 0x00. From 0x00 two taken branches in a row are needed to reach 0x30.
        const uint8_t s = f & cbt_state;
        uint8_t next = s;
        if (taken)
            next = s == 0x00 ? 0x10 : 0x30;
        else
            next = (s == 0x10 || s == 0x20) ? 0x00 : s == 0x30 ? 0x20 : 0x00;
        f = uint8_t((f & ~cbt_state) | next);
        return;
    }
    // Slots are replaced in turn. The mask wraps the index, which needs a power of two as total:
    // with 8 entries slot 7 is followed by 0. The index moves before the taken test, so an
    // unmatched branch that was not taken advances it too but leaves the entry there alone.
    b.next_slot = (b.next_slot + 1) & (b.d.total - 1);
    if (!taken) return;
    b.tags[b.next_slot] = branch;
    b.targets[b.next_slot] = target;
    b.flags[b.next_slot] = cbt_known | cbt_valid | 0x20;
}

// Advances the queue by one fetch unit: sends the head through the instruction cache, shifts the
// rest, enters next_fetch at the tail and looks that address up to choose the one after it.
// Callers make one call per unit of an instruction.
void cts_prefetch_step(cts_state& c, cts_branch_state* btac, cts_cache_state* ic) {
    cts_cache_context& x = c.run->context.cache;
    if (x.queue_flags[0]) {
        const uint32_t a = x.queue_address[0];
        // Bit 0 marks a VLE entry and is no part of the address: 0x1001 is fetched as 2 bytes at
        // 0x1000, and the next in sequence is 0x1003. An even entry takes 4 bytes.
        fetch(c, ic, a & ~1u, (a & 1) ? 2 : 4, x.queue_flags[0]);
    }
    for (int i = 0; i < 5; ++i) {
        x.queue_address[i] = x.queue_address[i + 1];
        x.queue_flags[i] = x.queue_flags[i + 1];
    }
    x.queue_address[5] = x.next_fetch;
    x.queue_flags[5] = x.next_flags;
    x.next_fetch += (x.next_fetch & 1) ? 2 : 4;
    x.next_flags = cqf_sequential;
    const uint32_t entered = x.queue_address[5] & ~1u;
    bool unknown = false;
    if (btac) {
        for (int e = 0; e < btac->d.total; ++e) {
            const uint8_t f = btac->flags[e];
            if (!(f & cbt_known)) {
                // An entry of unknown content might have matched, but a later one may still match
                // for certain, so the search goes on and the doubt counts only if nothing is
                // found.
                unknown = true;
                continue;
            }
            if (!(f & cbt_valid) || btac->tags[e] != entered) continue;
            if (f & cbt_taken) {
                x.next_fetch = btac->targets[e];
                x.next_flags = cqf_predicted_taken;
            } else {
                x.next_flags = cqf_predicted_not_taken;
            }
            return;
        }
    }
    // Without a btac block the result is cqf_not_found, which leaves the judgement to the static
    // unit.
    x.next_flags = unknown ? cqf_unknown : cqf_not_found;
}

// --- the flow and step hooks ------------------------------------------------------------------

void cts_flow_hook(cts_state& c, uint32_t address, uint32_t access_class, const uint8_t* bytes) {
    if (!c.run) return;
    cts_cache_context& x = c.run->context.cache;
    const sim_address target{address, access_class};
    // fetch_size doubles as the state of the flow: -1 means the way to the next instruction is
    // already handled, 0 means there is no predecessor to continue from, and 2 or 4 is the unit of
    // the last step. In state -1 a repeated call, such as the one cts_step_hook makes, just passes
    // the target on and counts nothing twice.
    if (x.fetch_size == -1) {
        sim_set_flow_target(target, bytes);
        return;
    }
    if (!bytes) {
        sim_address pc{};
        if (sim_get_pc(&pc)) {
            static constexpr uint8_t zeros[4] = {};
            // A null bytes pointer breaks the flow. The open step is first closed against the
            // current PC; the zero bytes are not null, so this nests one level deep. The queue
            // flags are then cleared so that the leftover entries are not fetched when later steps
            // push them out.
            cts_flow_hook(c, pc.offset, pc.access_class, zeros);
            for (uint32_t& f : x.queue_flags) f = 0;
        }
        x.branch_state = 0;
        // Must follow the nested call, which leaves -1 here; 0 makes the next target start with a
        // fresh fetch.
        x.fetch_size = 0;
        return;
    }
    sim_set_flow_target(target, bytes);
    cts_cache_state* ic = cts_ic_state(c);
    const bool branch = (x.branch_state & branch_kind_bits) != 0;
    const bool taken = branch && (x.branch_state & branch_taken_bit);
    if (branch) ++(taken ? x.taken : x.not_taken);
    if (!mpc55xx(c)) {
        // Straight-line flow needs no fetch here, because cts_step_hook already reads two units
        // ahead. Any other flow reloads two words: the target and the one behind it.
        if (!taken && x.fetch_size != 0 && address == x.last_fetch + uint32_t(x.fetch_size)) {
            x.fetch_size = -1;
            return;
        }
        fetch(c, ic, address, 4, 0);
        fetch(c, ic, address + 4, 4, cff_sequential);
        x.fetch_size = -1;
        return;
    }
    // Instruction addresses are even, so bit 0 is free to carry the VLE mark that
    // cts_prefetch_step reads.
    const uint32_t flow_target = address | ((access_class & vle_class_bit) ? 1 : 0);
    const bool direct = (x.branch_state & branch_direct_bits) != 0;
    if (flow_target != x.next_fetch || x.fetch_size == 0) {
        // Has to come before the refill below, which overwrites the head entry being judged.
        if (direct) judge_prediction(c, true);
        x.next_fetch = flow_target;
        x.next_flags = 0;
        cts_branch_state* btac = cts_branch_block(c, cbu_btac);
        // The first step enters flow_target at the tail, and it takes all six to bring it to slot
        // 0.
        for (int i = 0; i < 6; ++i) cts_prefetch_step(c, btac, ic);
        x.work_clocks += 3;
    } else if (direct) {
        judge_prediction(c, false);
    }
    // Training lags by one flow: a branch noted at the end of this function reaches the table on
    // the next call, so lookups made while refilling for its target still see the old state.
    if (x.pending_branch) {
        if (cts_branch_state* btac = cts_branch_block(c, cbu_btac))
            cts_btb_update(c, *btac, x.branch_address, x.branch_target, x.pending_branch);
        x.pending_branch = 0;
    }
    if (!direct) {
        x.fetch_size = -1;
        return;
    }
    // last_fetch is the last unit of the branch. A 4-byte VLE branch at 0x1000 is therefore tagged
    // 0x1002, the address its second queue entry is looked up by.
    x.branch_address = x.last_fetch;
    x.branch_target = address;
    x.pending_branch = x.branch_state;
    x.fetch_size = -1;
}

void cts_chart_record(cts_state& c, int32_t index) {
    if (!c.run || index < 0) return;
    std::vector<cts_chart_info>& charts = c.run->charts;
    // Indexes may arrive with gaps. Skipped points stay default ones, and written tells the filled
    // ones apart; recording an index again starts from a cleared point.
    if (size_t(index) >= charts.size()) charts.resize(size_t(index) + 1);
    cts_chart_info& p = charts[size_t(index)];
    p = {};
    p.time = c.entry_time;
    for (int u = 0; u < cts_cache_count; ++u) {
        const auto* b = static_cast<const cts_cache_state*>(c.run->context.units[u]);
        if (!b) continue;
        const cts_cache_counters& n = b->n;
        // The order and the two sums are the layout of caches[u], which must have room for six
        // 32-bit values. Units without a block keep zeros.
        const uint32_t values[6] = {n.hits, n.misses, n.unknown, n.victims, n.trashes + n.nawrites, n.writes + n.reads};
        std::memcpy(p.caches[u], values, sizeof values);
    }
    const cts_cache_context& x = c.run->context.cache;
    p.total_clocks = x.total_clocks;
    p.work_clocks = x.work_clocks;
    p.further_clocks = x.further_clocks;
    for (int i = 0; i < 4; ++i) p.bus_clocks[i] = uint32_t(x.bus_clocks[i]);
    p.written = true;
    ++c.statistics.chart_records;
}

int cts_step_hook(cts_state& c, uint32_t address, uint32_t access_class, const uint8_t* bytes, int length) {
    const sim_address at{address, access_class};
    if (!c.run) return sim_step_instruction(at, bytes, length);
    cts_flow_hook(c, address, access_class, bytes);
    // Chart points of the interval being recorded.
    if (c.recording) {
        const int k = c.interval_shift;
        const int64_t offset = int64_t(cts_record_of(c.replay_position)) - cts_record_of(c.interval_base);
        // One point stands for 256 records: a shift of 12 gives 4096 / 256 = 16 points per
        // interval. If the interval starts 8192 records into the window it is number 2, and its
        // chart_index 3 is stored as point 2 * 16 + 3 = 35.
        const int32_t per_interval = int32_t((int64_t(1) << k) / chart_records);
        const int32_t interval = int32_t((int64_t(cts_record_of(c.interval_base)) - c.run->window_start) >> k);
        // Catches up when the replay moved over several point borders at once: at offset 600 the
        // points for 0, 256 and 512 are written if still due. They share the counters and time of
        // this moment.
        while (c.chart_index < per_interval && int64_t(c.chart_index) * chart_records <= offset) {
            cts_chart_record(c, interval * per_interval + c.chart_index);
            ++c.chart_index;
        }
    }
    if (!bytes) return sim_step_instruction(at, bytes, length);
    cts_cache_context& x = c.run->context.cache;
    ++x.instructions;
    c.new_instruction = true;
    // Clocks from the time stamps.
    uint32_t clocks = 0, gap = 0;
    uint64_t idle = 0;
    if (c.cache.clock_divisor > 0) {
        // Dividing before subtracting keeps remainders from getting lost between instructions.
        // With divisor 10, times 5000 and 5120 become 500 and 512, so 12 clocks. The first
        // instruction merely sets the start, and a step back in time adds nothing.
        const int64_t now = c.entry_time / c.cache.clock_divisor;
        if (x.primed) {
            const int64_t d = now - x.last_clocks;
            if (d >= 0 && d < int64_t(idle_threshold)) {
                clocks = uint32_t(d);
            } else if (d >= int64_t(idle_threshold)) {
                // A distance of 1000 clocks or more is taken as a pause: it goes to idle_clocks
                // and gaps, while clocks stays 0 and so leaves the total and work clocks alone.
                idle = uint64_t(d);
                gap = 1;
            }
        }
        x.primed = true;
        x.last_clocks = now;
    }
    // Fetch.
    const int unit = (access_class & vle_class_bit) ? 2 : 4;
    cts_cache_state* ic = cts_ic_state(c);
    if (mpc55xx(c)) {
        cts_branch_state* btac = cts_branch_block(c, cbu_btac);
        x.last_fetch = address;
        cts_prefetch_step(c, btac, ic);
        // A VLE instruction of 4 bytes occupies two 2-byte queue entries, so the queue must
        // advance twice to stay in line with the program.
        if (length > unit) {
            x.last_fetch = address + 2;
            cts_prefetch_step(c, btac, ic);
        }
    } else {
        x.last_fetch = address;
        // After a jump to 0x1000 the flow hook has fetched 0x1000 and 0x1004, so with 4-byte units
        // this step reads 0x1008 and the next one 0x100C.
        fetch(c, ic, address + 2 * uint32_t(unit), uint32_t(unit), cff_sequential);
        if (length > unit) {
            fetch(c, ic, address + 3 * uint32_t(unit), uint32_t(unit), cff_sequential);
            ++x.instructions;
        }
    }
    // Leaves state -1, so the next flow hook call handles the way out of this instruction.
    x.fetch_size = unit;
    // Cleared right before the step, since the work clocks below subtract the stalls of this one
    // instruction.
    c.step_stalls = 0;
    c.burst = false;
    engine().multiple_access = 0;
    const int result = sim_step_instruction(at, bytes, length);
    x.gaps += gap;
    // Stalls are taken out of the elapsed clocks: 12 clocks with 5 stalled give 7 of work. More
    // stalls than clocks give 0 instead of wrapping around the unsigned value.
    if (!gap) x.work_clocks += clocks > c.step_stalls ? clocks - c.step_stalls : 0;
    x.total_clocks += clocks;
    x.idle_clocks += idle;
    const uint32_t kind = c.entry_branch_flags & branch_kind_bits;
    // Kept for the next flow hook call, which learns there where the branch led.
    x.branch_state = kind == 0 ? 0 : (kind | ((c.entry_flow_flags & cff_not_taken) ? 0 : branch_taken_bit));
    return result;
}

// --- memory hooks ---------------------------------------------------------------------------------

void cts_cache_read_hook(uint32_t address, int kind, uint32_t* value, uint32_t address_known, uint32_t* known) {
    cts_read_hook(address, kind, value, address_known, known);
    cts_state* c = cts_bound();
    // kind packs the access width into its low four bits and the space above them. Accesses
    // outside memory or wider than 8 bytes still reach cts_read_hook but not the cache model.
    const int width = kind & 15;
    if (!c || !c->run || (kind >> 4) != sim_space_memory || width < 1 || width > 8) return;
    cts_cache_state* b = cts_data_state(*c);
    if (!b) return;
    c->burst = engine().multiple_access != 0;
    cts_cache_read_access(*c, *b, address, uint32_t(width), address_known);
}

void cts_cache_write_hook(uint32_t address, int kind, uint32_t value, uint32_t address_known, uint32_t value_known) {
    cts_write_hook(address, kind, value, address_known, value_known);
    cts_state* c = cts_bound();
    const int width = kind & 15;
    if (!c || !c->run || (kind >> 4) != sim_space_memory || width < 1 || width > 8) return;
    cts_cache_state* b = cts_data_state(*c);
    if (!b) return;
    // Refreshed for every access, as the engine's multiple-access state can change within one
    // instruction.
    c->burst = engine().multiple_access != 0;
    cts_cache_write(*c, *b, address, uint32_t(width), address_known);
}

// --- per-record marks ---------------------------------------------------------------------------

namespace {

// Both values lie outside the byte range of the marks; cts_record_marks_end maps them to 254 and
// 255, so a real outcome has to stay below 254.
constexpr uint32_t outcome_none = 0xFFFFFFFEu;
constexpr uint32_t outcome_unknown = 0xFFFFFFFFu;

// The block of a side when the context has one (copied for the generation).
cts_cache_state* present_block(cts_state& c, int side) {
    if (!c.run) return nullptr;
    // With a unified L1 the data side has no block of its own and uses the instruction side's
    // slot.
    const bool unified = side == 1 && c.cache.l1_architecture == car_unified;
    const int unit = side == 0 || unified ? ccu_ic : ccu_dc;
    if (!c.run->context.units[unit]) return nullptr;
    return side == 0 ? cts_ic_state(c) : cts_data_state(c);
}

// This order is the layout of bytes 1 to 5 of a side's marks, which cts_record_marks_column reads
// back; the three have to change together.
void baseline(const cts_cache_state& b, uint32_t out[5]) {
    out[0] = b.n.unknown;
    out[1] = b.n.hits;
    out[2] = b.n.misses;
    out[3] = b.n.nawrites + b.n.trashes;
    out[4] = b.n.reads + b.n.writes;
}

}  // namespace

// Call before a record is replayed, with cts_record_marks_end after it: the marks are the growth
// of the counters in between. Resetting last_outcome lets the end see whether the record touched
// the side at all.
void cts_record_marks_begin(cts_state& c) {
    for (int side = 0; side < 2; ++side) {
        cts_cache_state* b = present_block(c, side);
        c.mark_present[side] = b != nullptr;
        if (!b) {
            std::memset(c.mark_base[side], 0, sizeof c.mark_base[side]);
            continue;
        }
        b->last_outcome = outcome_none;
        baseline(*b, c.mark_base[side]);
    }
}

void cts_record_marks_end(cts_state& c, uint8_t* marks) {
    if (!marks) return;
    for (int side = 0; side < 2; ++side) {
        // marks holds 12 bytes, six for the instruction side and then six for the data side.
        uint8_t* m = marks + 6 * side;
        cts_cache_state* b = present_block(c, side);
        if (!b) {
            m[0] = 254;
            std::memset(m + 1, 0, 5);
            continue;
        }
        const uint32_t o = b->last_outcome;
        m[0] = o == outcome_none ? 254 : o == outcome_unknown ? 255 : uint8_t(o);
        uint32_t now[5];
        baseline(*b, now);
        const uint32_t* base = c.mark_present[side] ? c.mark_base[side] : nullptr;
        // A block that appeared during the record has no base and counts from zero. Only the low
        // eight bits of a difference are kept.
        for (int i = 0; i < 5; ++i) m[1 + i] = uint8_t(now[i] - (base ? base[i] : 0));
    }
}

std::string cts_record_marks_column(const uint8_t* marks) {
    auto side = [](const char* label, const uint8_t* m) -> std::string {
        // Both special codes must be sorted out before the bits are read, since 254 and 255 also
        // have bit 1 set. In a real outcome bit 0 means cached and bit 1 selects WT over WB, or NB
        // over NC.
        if (m[0] == 254) return "        ";
        std::string s = label;
        if (m[0] == 255) return s + "?       ";
        const bool cached = m[0] & 1, through = m[0] & 2;
        s += cached ? (through ? "WT " : "WB ") : (through ? "NB " : "NC ");
        const unsigned unknown = m[1], hits = m[2], misses = m[3], na = m[4], uncached = m[5];
        // Any unknown access makes the split uncertain, so one sum is shown: 1 unknown and 2 hits
        // give "3?". Otherwise 3 hits and 1 miss read "3/1", and 1 miss with 2 in the third
        // counter reads "-/1/2". The uncached count appears when all of these are zero.
        if (unknown) return s + std::to_string(unknown + hits + misses + na) + "?   ";
        if (hits || misses || na) {
            s += hits ? std::to_string(hits) : "-";
            s += "/";
            s += misses ? std::to_string(misses) : "-";
            s += na ? "/" + std::to_string(na) : "  ";
            return s;
        }
        return s + (uncached ? std::to_string(uncached) : "-") + "    ";
    };
    return side("I:", marks) + " " + side("D:", marks + 6);
}

}  // namespace ksx
