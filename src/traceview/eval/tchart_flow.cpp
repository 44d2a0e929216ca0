// Program-flow reconstruction from recorded bus cycles: the walk over the
// fetch stream, data-cycle matching, branch following, restart search and
// trial runs.
#include "traceview/eval/tchart_flow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "disasm/dis_decode.h"
#include "disasm/dis_format.h"

namespace ksx {

namespace {

// Trial runs: entries copied and fetch bytes followed at most.
constexpr int trial_entries_max = 110;
constexpr int trial_fetch_bytes = 64;

// Score of the errors the walk finds.
constexpr int score_unmatched = 1;
constexpr int score_trial_left = 5;
constexpr int score_unexpected_fetch = 10;
constexpr int score_target_missing = 30;
constexpr int score_lost = 100;

// Source mode bits the walk reads.
constexpr uint32_t mode_no_prefetch_search = 0x800084;
constexpr uint32_t mode_no_branch_window = 0x800080;
constexpr uint32_t mode_short_branch_window = 0x4;
constexpr uint32_t mode_reads_16 = 0x8;
constexpr uint32_t mode_reads_32 = 0x10;
// A flow source's entry whose branch was recorded as taken.
constexpr uint32_t entry_taken_recorded = 0x4000000;

constexpr uint32_t no_address = 0xFFFFFFFFu;


bool ask(bool (*fn)(void*), void* ctx) { return fn && fn(ctx); }

bool classic_always(uint32_t w) { return ((w >> 21) & 0x14) == 0x14; }

// The trap conditions of tw and twi: all five bits set, the trap is taken
// whatever the operands.
constexpr uint32_t trap_always = 31;
constexpr uint32_t primary_twi = 3, primary_x = 31, extended_tw = 4;

// The first word of an exception handler: a vector offset from 0x100 to
// 0xF00, at 0 or behind the high vector prefix.
constexpr uint32_t high_vector_prefix = 0xFFF00000u;
bool exception_vector(uint32_t address) {
    const uint32_t base = address & 0xFFFFF000u;
    return (base == 0 || base == high_vector_prefix) && (address & 0xFF) == 0 && (address & 0xF00) != 0;
}

// A classic word that always enters the program exception's handler (a
// system call's vector is its known branch target).
bool classic_always_exception(uint32_t w) {
    const uint32_t primary = w >> 26;
    const uint32_t to = (w >> 21) & 31;
    if (primary == primary_twi) return to == trap_always;
    return primary == primary_x && ((w >> 1) & 0x3FF) == extended_tw && to == trap_always;
}

struct held_instruction {
    tflow_instruction ins;
    int first = 0, last = 0;  // the entries that hold its bytes
    uint32_t address = 0;
    uint8_t bytes[8] = {};
    int have = 0;
    int discontinuity = -1;   // a fetch at another address while bytes were missing
    bool ran_out = false;     // the entries ended while bytes were missing
};

struct flow_walk {
    const tchart_services& sv;
    tchart_reconstruction& r;
    const tflow_settings& st;
    bool trial;
    int score = 0;
    uint32_t saved_return = 0;
    bool have_return = false;
    bool vle = false;

    trace_sub_entry& at(int i) { return r.entries[i]; }
    static bool usable(const trace_sub_entry& e) {
        return e.flags != 0 && e.flags != tsb_processed && e.flags != tsb_gap;
    }
    static bool is_fetch(const trace_sub_entry& e) { return usable(e) && (e.flags & tsb_fetch); }
    // A data cycle: a read, or a write (recorded with the write bit, with
    // or without the read bit beside it).
    static bool is_data(const trace_sub_entry& e) { return usable(e) && !(e.flags & tsb_fetch) && (e.flags & tcy_data); }
    static bool is_write(const trace_sub_entry& e) { return (e.flags & tcy_write) != 0; }
    int next_fetch(int from) {
        for (int k = std::max(from, 0); k < r.count; ++k)
            if (is_fetch(at(k))) return k;
        return -1;
    }
    void error(int i, int add) {
        score += add;
        if (trial || i < 0 || i >= r.count) return;
        if (sv.flow_error_at) sv.flow_error_at(sv.ctx, at(i).position);
        if (r.diagnostics && sv.flow_error) sv.flow_error(sv.ctx, tchart_flow_error_text(at(i)));
    }

    // The bytes of the instruction at entry i, from i and the fetch
    // entries that continue it.
    held_instruction gather(int i) {
        held_instruction h;
        h.first = h.last = i;
        h.address = at(i).address;
        uint32_t expect = h.address;
        int want = 4;
        for (int j = i; j < r.count && h.have < want; ++j) {
            const trace_sub_entry& f = at(j);
            if (j != i) {
                if (!is_fetch(f)) continue;
                if (f.address != expect) {
                    h.discontinuity = j;
                    break;
                }
            }
            const int n = std::min<int>(f.size, 8 - h.have);
            if (f.bytes) std::memcpy(h.bytes + h.have, f.bytes, size_t(n));
            h.have += n;
            expect += f.size;
            h.last = j;
            // Variable-length code: the first halfword tells the length.
            if (vle && h.have >= 2) want = tflow_decode_instruction(h.bytes, h.have, h.address, true).length;
        }
        h.ins = tflow_decode_instruction(h.bytes, h.have, h.address, vle);
        if (h.have < h.ins.length) {
            if (h.discontinuity < 0) h.ran_out = true;
        } else {
            h.discontinuity = -1;
        }
        return h;
    }

    // The data cycles of an instruction after its last byte, within the
    // data window; they link to the instruction's entry.
    void match_data(held_instruction& h, std::vector<int>& matched) {
        matched.clear();
        const tflow_instruction& ins = h.ins;
        if (st.prefetch == 0 || ins.access_kind == 0 || ins.access_width == 0) return;
        const bool write = ins.access_kind == ppc_access_write;
        if (write ? st.no_writes : st.no_reads) return;
        int need = ins.access_width;
        int used = 0;
        bool first = true;
        for (int k = h.last + 1; k < r.count && need > 0; ++k) {
            trace_sub_entry& f = at(k);
            if (!usable(f)) continue;
            if (f.flags & tsb_flow_message) break;
            if (used >= st.data_window) break;
            used += f.size ? f.size : 1;
            if (!is_data(f) || f.link) continue;
            if (is_write(f) != write) continue;
            if (first && !write) {
                // A bus that reads in 16- or 32-bit units.
                if ((st.source_mode & mode_reads_16) && need == 1) need = 2;
                if ((st.source_mode & mode_reads_32) && need <= 2) need = 4;
            }
            first = false;
            matched.push_back(k);
            f.link = &at(h.first);
            need -= f.size ? f.size : 1;
        }
        if (need > 0) {
            // Nothing (or not enough) found before a flow entry or the
            // window's end; the end of the entries is not an error.
            int k = h.last + 1;
            int used2 = 0;
            for (; k < r.count; ++k) {
                if (!usable(at(k))) continue;
                if ((at(k).flags & tsb_flow_message) || used2 >= st.data_window) break;
                used2 += at(k).size ? at(k).size : 1;
            }
            if (k < r.count) error(h.first, score_unmatched);
        }
    }

    // After a discontinuity at fetch k: the entry to go on from.
    int restart(int k, uint32_t expected) {
        if (k < 0) return -1;
        if (trial) {
            score += score_trial_left;
            return -1;
        }
        if (st.prefetch < 2) return k;
        std::vector<int> next;
        for (int j = k; j >= 0 && int(next.size()) < st.prefetch; j = next_fetch(j + 1)) next.push_back(j);
        std::vector<int> candidates;
        if (expected != no_address && sv.code_start_after) {
            const uint32_t start = sv.code_start_after(sv.ctx, expected, at(k).access_class);
            if (start != no_address && start >= expected && start - expected < uint32_t(st.prefetch) * 4)
                for (int j : next)
                    if (at(j).address == start) candidates.push_back(j);
        }
        if (candidates.empty())
            for (int j : next)
                if (at(j).address % st.alignment == 0) candidates.push_back(j);
        if (candidates.empty()) return k;
        if (candidates.size() == 1) return candidates[0];
        int best = candidates[0], best_score = -1;
        for (int c : candidates) {
            const int s = trial_from(c);
            if (s == 0) return c;
            if (best_score < 0 || s < best_score) {
                best = c;
                best_score = s;
            }
        }
        return best;
    }

    int trial_from(int candidate);

    // The target of an indirect branch: from the data it read, else the
    // saved return address.
    bool indirect_target(const held_instruction& h, const std::vector<int>& matched, uint32_t* target) {
        if (!matched.empty() && h.ins.access_kind == ppc_access_read) {
            uint8_t b[4];
            int n = 0;
            for (int k : matched)
                for (int q = 0; q < at(k).size && n < 4; ++q) b[n++] = at(k).bytes ? at(k).bytes[q] : at(k).data;
            if (n == 4 || n == 2) {
                *target = n == 4 ? uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3] : uint32_t(b[0]) << 8 | b[1];
                return true;
            }
        }
        if ((h.ins.decode & tfd_target_from_data) && have_return) {
            *target = saved_return;
            return true;
        }
        return false;
    }

    // The entry of the next executed instruction after h (-1: the walk ends).
    int follow(held_instruction& h, const std::vector<int>& matched) {
        const tflow_instruction& ins = h.ins;
        const uint32_t seq = h.address + uint32_t(ins.length);
        const int after = h.last + 1;
        const uint32_t kinds = ins.decode & tfd_branch_kinds;
        if ((ins.decode & tfd_undecodable) && next_fetch(after) >= 0) error(h.first, score_lost);
        if (ins.decode & tfd_always_exception) {
            // The words fetched after it (a 64-bit beat's second word, the
            // queue's words) were fetched, not executed: the flow goes on
            // at an exception vector (the program exception's, or an
            // interrupt's that came first). A stream that leaves the
            // sequence elsewhere went on unseen (a debugger took the trap).
            uint32_t chain = seq;
            int k = next_fetch(after);
            for (; k >= 0 && at(k).address == chain; k = next_fetch(k + 1)) chain += at(k).size ? at(k).size : 1;
            if (k < 0 || exception_vector(at(k).address)) return k;
            error(k, score_lost);
            return restart(k, no_address);
        }
        if (kinds == 0 || (ins.decode & tfd_undecodable)) {
            const int k = next_fetch(after);
            if (k < 0) return -1;
            const trace_sub_entry& f = at(k);
            if ((f.flags & tsb_fetch_qualifier) && (f.first & 1)) return restart(k, seq);
            if (f.address == seq) return k;
            if (exception_vector(f.address)) {
                // An exception entered before it completed (an interrupt,
                // or its own fault): it was fetched, not executed, and the
                // flow goes on in the handler.
                if (!trial) {
                    trace_sub_entry& e = at(h.first);
                    e.flags &= ~uint32_t(tsb_executed);
                    e.link = nullptr;
                }
                return k;
            }
            error(k, score_unexpected_fetch);
            return restart(k, seq);
        }
        if (st.flow_source && (at(h.first).flags & entry_taken_recorded)) return next_fetch(after);
        uint32_t target = ins.target;
        bool known = ins.has_target;
        if (!known) known = indirect_target(h, matched, &target);
        if (ins.decode & tfd_saves_return) {
            saved_return = seq;
            have_return = true;
        }
        const bool conditional = (kinds & (tfd_direct_cond | tfd_indirect_cond)) != 0;
        // The fetches after the branch: the sequential chain (fall-through)
        // and the first fetch that leaves it (the taken branch's fetch).
        int fall = -1, on_chain_target = -1, leave = -1;
        uint32_t chain = seq;
        int bytes = 0;
        bool window_full = false;
        for (int k = next_fetch(after); k >= 0; k = next_fetch(k + 1)) {
            const trace_sub_entry& f = at(k);
            if (f.address != chain) {
                leave = k;
                break;
            }
            if (fall < 0) fall = k;
            if (known && f.address == target && on_chain_target < 0) on_chain_target = k;
            bytes += f.size ? f.size : 1;
            chain += f.size ? f.size : 1;
            if (bytes > st.branch_window) {
                window_full = true;
                break;
            }
        }
        // A target taken from data or a saved return address is a guess:
        // the fetch stream decides where it is not found.
        const bool guessed = known && !ins.has_target;
        int taken = -1;
        if (leave >= 0 && (!known || at(leave).address == target)) taken = leave;
        else if (on_chain_target >= 0) taken = on_chain_target;
        else if (guessed && leave >= 0) taken = leave;
        else if ((guessed || !known) && !conditional && fall >= 0) taken = fall;
        if (taken >= 0 && !trial) at(h.first).target = at(taken).address;
        if (!conditional) {
            // Where it went is not known and the sequence goes on as well
            // as leaving it: the trials decide (the leaving fetch on equals).
            if (!known && taken >= 0 && fall >= 0 && taken != fall && !trial)
                return trial_from(fall) < trial_from(taken) ? fall : taken;
            if (taken >= 0) return taken;
            const int k = next_fetch(after);
            if (k < 0) return -1;
            // The entries end inside the window (the fetches read ahead
            // of the branch run to their end): where it went is not seen.
            if (leave < 0 && !window_full) return -1;
            error(h.first, known ? score_target_missing : score_lost);
            return restart(k, known ? target : seq);
        }
        if (taken >= 0 && fall >= 0 && taken != fall) {
            // Trials do not nest: inside one, a stream that leaves the
            // sequence exactly at the target says the branch was taken.
            if (trial) return taken == leave ? taken : fall;
            const int s_fall = trial_from(fall);
            const int s_taken = trial_from(taken);
            return s_taken < s_fall ? taken : fall;
        }
        if (taken >= 0) return taken;
        if (fall >= 0) return fall;
        const int k = next_fetch(after);
        if (k < 0) return -1;
        error(h.first, score_lost);
        return restart(k, seq);
    }

    void commit(held_instruction& h) {
        trace_sub_entry& e = at(h.first);
        e.flags |= tsb_executed;
        e.link = &e;
        e.decode = h.ins.decode | (h.have == 0 ? tfd_no_bytes : 0);
        if (!(h.ins.decode & tfd_branch_kinds)) e.target = 0;
        else if (h.ins.has_target && e.target == 0) e.target = h.ins.target;
    }

    int run(int i, bool search_first) {
        std::vector<int> matched;
        if (search_first) i = restart(next_fetch(i), no_address);
        while (i >= 0 && i < r.count) {
            trace_sub_entry& e = at(i);
            if (!is_fetch(e) || e.address % st.alignment) {
                i = next_fetch(i + 1);
                continue;
            }
            if (!trial && r.real_run && r.buffer && e.position >= r.buffer->block_end) {
                r.buffer->window = r.buffer->restart = e.position;
                break;
            }
            held_instruction h = gather(i);
            if (h.ran_out) {
                if (!trial && r.buffer) r.buffer->window = r.buffer->restart = e.position;
                break;
            }
            if (h.discontinuity >= 0) {
                error(h.discontinuity, score_unexpected_fetch);
                i = restart(h.discontinuity, h.address + uint32_t(h.have));
                continue;
            }
            match_data(h, matched);
            if (!trial) {
                commit(h);
                if (r.buffer) r.buffer->committed = e.position + 1;
            }
            i = follow(h, matched);
        }
        return score;
    }
};

int flow_walk::trial_from(int candidate) {
    if (trial || !r.trial_budget || *r.trial_budget <= 0) return 1;
    --*r.trial_budget;
    std::vector<trace_sub_entry> local;
    local.reserve(trial_entries_max + 1);
    int bytes = 0;
    for (int k = candidate; k < r.count && int(local.size()) < trial_entries_max; ++k) {
        const trace_sub_entry& e = at(k);
        if (k > candidate && usable(e) && (e.flags & tsb_fetch_qualifier)) break;
        local.push_back(e);
        if (is_fetch(e) && (bytes += e.size) >= trial_fetch_bytes) break;
    }
    local.push_back(trace_sub_entry{});
    tchart_reconstruction t = r;
    t.entries = local.data();
    t.count = int(local.size()) - 1;
    t.real_run = false;
    t.buffer = nullptr;
    flow_walk w{sv, t, st, true};
    w.saved_return = saved_return;
    w.have_return = have_return;
    w.vle = vle;
    return w.run(0, false);
}

}  // namespace

tflow_settings tflow_settings_for(const tchart_services& sv, const trace_source& s) {
    tflow_settings st;
    st.source_mode = s.mode_flags;
    st.flow_source = (s.flags & tsf_flow) != 0;
    const bool queue = ask(sv.prefetch_queue_cpu, sv.ctx);
    st.prefetch = queue && !(s.mode_flags & mode_no_prefetch_search) ? 8 : 0;
    st.data_window = ask(sv.bus_64bit, sv.ctx) && ask(sv.deep_prefetch_mode, sv.ctx) ? 64 : 32;
    st.alignment = ask(sv.variable_length_code, sv.ctx) ? 1 : 4;
    st.no_reads = (s.mode_flags & tmf_no_loads) != 0;
    st.no_writes = (s.mode_flags & tmf_no_stores) != 0;
    if (s.mode_flags & mode_no_branch_window) st.branch_window = 0;
    else if (!queue || (s.mode_flags & mode_short_branch_window)) st.branch_window = 8;
    else st.branch_window = 60;
    return st;
}

tflow_instruction tflow_decode_instruction(const uint8_t* bytes, int count, uint32_t address, bool vle) {
    tflow_instruction out;
    dis_config config;
    config.isa = vle ? dis_isa::vle : dis_isa::ppc;
    const dis_decoded d = dis_decode_word(config, std::span<const uint8_t>(bytes, size_t(std::max(count, 0))));
    out.length = d.length ? d.length : 4;
    if (d.undefined || count < out.length) {
        out.decode = tfd_undecodable;
        return out;
    }
    const uint32_t w = d.word;
    const uint32_t primary = w >> 26;
    if (!vle && out.length == 4 && classic_always_exception(w)) {
        out.decode = tfd_always_exception;
        return out;
    }
    const bool direct = (d.flow & (pfl_direct | pfl_direct_cond)) != 0;
    const bool indirect = (d.flow & (pfl_indirect | pfl_indirect_cond)) != 0;
    bool conditional = (d.flow & (pfl_direct_cond | pfl_indirect_cond)) != 0;
    const bool system_call = !vle && primary == 17;
    if (!vle) {
        if (primary == 18 || system_call) conditional = false;
        else if (primary == 16 || primary == 19) conditional = !classic_always(w);
    }
    if (direct) {
        out.decode = conditional ? tfd_direct_cond : tfd_direct;
        for (int k = 0; k < d.operand_count; ++k) {
            if (d.ops[k].fmt == ppc_opnd::target) {
                dis_branch_target(d.ops[k].value, address, &out.target);
                out.has_target = true;
            } else if (d.ops[k].fmt == ppc_opnd::rel) {
                out.target = address + d.ops[k].value;
                out.has_target = true;
            }
        }
        if (!out.has_target && !vle && (primary == 16 || primary == 18)) {
            dis_branch_target(w, address, &out.target);
            out.has_target = true;
        }
    } else if (indirect) {
        out.decode = conditional ? tfd_indirect_cond : tfd_indirect;
        if (d.flow & pfl_return) out.decode |= tfd_target_from_data;
    }
    if ((d.flow & pfl_link) && !system_call && (direct || indirect)) out.decode |= tfd_saves_return;
    out.access_kind = d.note.kind;
    out.access_width = d.note.width;
    return out;
}

int tchart_trial_reconstruct(const tchart_services& sv, tchart_reconstruction& r, int candidate, bool in_trial) {
    static const trace_source no_source{};
    const trace_source& s = r.source ? *r.source : r.buffer && r.buffer->source ? *r.buffer->source : no_source;
    const tflow_settings st = tflow_settings_for(sv, s);
    flow_walk w{sv, r, st, in_trial};
    w.vle = st.alignment == 1;
    return w.trial_from(candidate);
}

std::string tchart_flow_error_text(const trace_sub_entry& e) {
    char text[48];
    if (e.first & 1)
        std::snprintf(text, sizeof text, "0x%08x %d", e.address, int(trace_position_record(e.position)));
    else
        std::snprintf(text, sizeof text, "0x%08x", e.address);
    return text;
}

int tchart_reconstruct_flow(void*, tchart_reconstruction& r) {
    if (!r.entries || r.count <= 0) return 0;
    static const trace_source no_source{};
    const tchart_services& sv = r.services ? *r.services : tchart_services_default();
    const trace_source& s = r.source ? *r.source : r.buffer && r.buffer->source ? *r.buffer->source : no_source;
    const tflow_settings st = tflow_settings_for(sv, s);
    flow_walk w{sv, r, st, false};
    w.vle = st.alignment == 1;
    if (r.buffer) {
        w.saved_return = r.buffer->saved_return;
        w.have_return = r.buffer->have_return;
    }
    int start = r.window_start ? int(r.window_start - r.entries) : 0;
    if (start < 0 || start > r.count) start = 0;
    const int score = w.run(start, !r.real_run && st.prefetch >= 2);
    if (r.buffer) {
        r.buffer->saved_return = w.saved_return;
        r.buffer->have_return = w.have_return;
    }
    return score;
}

}  // namespace ksx
