// Flow decoder for show-cycle address traces of MPC5xx and MPC8xx cores
// (system option CLOCKX2, where the queue status is not usable). The flow
// is rebuilt from the fetch addresses the core shows on the external bus:
// the decoder follows the program from a known address and, at every
// instruction that may change the flow, looks ahead for the show cycle
// that tells where execution went. Where both outcomes of a conditional
// branch remain possible it follows each for a window of records and keeps
// the one that stays consistent longer.
#include <algorithm>

#include "flow/decode/decode_common.h"

namespace ksx {

namespace {

// Both searches for show cycles give up 500 records past their start, so a trace without matching
// fetches costs a bounded scan per instruction.
constexpr int32_t search_limit = 500;
// A trial of one outcome of a conditional branch covers 100 records from its own start. The two
// trials may start at different records, so their results are compared as distances, not as record
// numbers.
constexpr int32_t trial_window = 100;
// A return to this address ends synchronisation like an exception.
constexpr uint32_t debug_return = 0x2F2C;
// The flow-target mark and the burst-end mark of a sample's status. They steer every decision
// below: an unmarked sample may just be the next part of a sequential fetch.
constexpr uint8_t st_target = 0x40, st_burst_end = 0x80;
// Both are negative, so a test for sc >= 0 covers both, but they mean different things: not_found
// is a result the decoder acts on, while trace_end says that the records ran out before anything
// could be decided.
constexpr int32_t not_found = -1, trace_end = -2;

// What a look ahead found. The position is the first record at which the wanted address was seen
// inside a burst, where it proves nothing by itself; it stays -1 when there was no such record. A
// continuation is an unmarked sample at the start of a burst, which sequential fetching could have
// produced as well.
struct shown {
    uint32_t address = 0, access_class = 0;
    bool target = false;
    int32_t position = -1;
    bool continuation = false;
};

// Holds the searches over the show cycles and the trial of one path. It keeps no decoding position
// of its own, so a trial can run in the middle of the main loop without disturbing it.
struct as_decoder {
    flow_layer& f;
    trace_source& s;
    uint32_t burst;
    int errors = 0;

    as_decoder(flow_layer& fl, trace_source& so) : f(fl), s(so) {
        // The burst length must be a power of two, because block() and aligned() use it as a mask:
        // with 16, address 0x100C belongs to block 0x1000.
        burst = (f.services.core(f.services.context) & fcb_mpc5xx) ? 32 : 16;
    }

    uint32_t block(uint32_t a) const { return a & ~(burst - 1); }
    bool aligned(uint32_t a) const { return (a & (burst - 1)) == 0; }
    bool vector(uint32_t a) const { return flow_is_exception_vector(f.settings, a); }

    struct sample {
        bool show = false;
        uint16_t status = 0;
        uint8_t size = 0;
        uint32_t address = 0, access_class = 0;
    };
    // The record number is not checked here; callers compare it with record_count or stay below a
    // record known to exist.
    sample read(int32_t r) {
        trace_record t;
        flow_read_parent(s, r, t, frf_decode | frf_parent_status);
        return {bool(t.cycle & tcy_fetch), t.sample_status, t.size, t.second.offset, t.second.access_class};
    }

    // 1 when the record starts a run: a flow-target or burst-end sample
    // whose predecessor is no flow target.
    bool start_at(int32_t r, uint32_t* address, uint32_t* access_class) {
        const sample x = read(r);
        // Both marks lie at bit 6 or above, so a status below 64 carries neither. The outputs are
        // written only on success, which leaves the caller's address alone while it searches.
        if (x.status < 64) return false;
        if (r > 0 && (read(r - 1).status & st_target)) return false;
        *address = x.address, *access_class = x.access_class;
        return true;
    }

    // The record whose show cycle fetched A, -1 or -2.
    int32_t find_address_sample(int32_t r, uint32_t a) {
        // Only the burst that the first show cycle belongs to is searched. With 16-byte bursts and
        // 4-byte samples, a search for 0x1000 that meets 0x1008, 0x100C, 0x1000 succeeds at the
        // third, since a burst may wrap within its block. If 16 bytes pass without a match, the
        // address was not fetched here.
        int32_t j = r;
        for (; j < r + search_limit; ++j) {
            if (j >= s.record_count) return trace_end;
            const sample x = read(j);
            if (!x.show) continue;
            if (x.address == a) return j;
            // This sample closes its burst, so no later show cycle can belong to it.
            if (x.status & st_burst_end) return not_found;
            const uint32_t b = block(x.address);
            uint32_t used = x.size;
            for (++j; j < r + search_limit; ++j) {
                if (j >= s.record_count) return trace_end;
                const sample y = read(j);
                if (!y.show) continue;
                if (block(y.address) != b) return not_found;
                if (y.address == a) return j;
                used += y.size;
                if (used >= burst) return not_found;
            }
            return not_found;
        }
        return not_found;
    }

    // Fills in the deciding sample but leaves the position alone, so that an earlier sighting of
    // the wanted address survives the decision.
    int32_t decide(int32_t j, const sample& x, shown& out) {
        out.address = x.address;
        out.access_class = x.access_class;
        out.target = x.status & st_target;
        out.continuation = !(x.status & (st_target | st_burst_end)) && aligned(x.address);
        return j;
    }

    // Scans the show cycles of block b from record j on.
    int32_t block_scan(int32_t j, int32_t limit, uint32_t b, bool has_e, uint32_t e, shown& out) {
        uint32_t used = 0;
        bool used_up = false;
        for (; j < limit; ++j) {
            if (j >= s.record_count) return trace_end;
            const sample x = read(j);
            if (!x.show) continue;
            // The sample that completes the burst still belongs to it; used_up therefore takes
            // effect only at the following show cycle, which decides even if it lies in the same
            // block again.
            if (used_up || (x.status & (st_target | st_burst_end)) || block(x.address) != b) return decide(j, x, out);
            if (has_e && x.address == e && out.position < 0) out.position = j;
            used += x.size;
            used_up = used >= burst;
        }
        return not_found;
    }

    // The show cycle after record k that decides where execution went.
    int32_t next_show_cycle(int32_t k, bool has_e, uint32_t e, shown& out) {
        out = shown{};
        const int32_t limit = k + search_limit;
        const sample at = read(k);
        // With a known destination the address is looked for; without one, as after bclr or rfi,
        // any flow-target sample will do.
        auto wanted = [&](const sample& x) { return has_e ? x.address == e : bool(x.status & st_target); };
        int32_t j = k + 1;
        // Record k ended its burst, so the next show cycle already opens a new one. If it is not
        // the wanted one, its block is scanned from that same record on.
        if (at.status & st_burst_end) {
            for (; j < limit; ++j) {
                if (j >= s.record_count) return trace_end;
                const sample x = read(j);
                if (!x.show) continue;
                if (wanted(x)) return decide(j, x, out);
                return block_scan(j, limit, block(x.address), has_e, e, out);
            }
            return not_found;
        }
        const uint32_t own = block(at.address);
        uint32_t used = at.size;
        for (; j < limit; ++j) {
            if (j >= s.record_count) return trace_end;
            const sample x = read(j);
            if (!x.show) continue;
            // The comparison works both ways: after an unmarked record k a flow target decides,
            // and after a flow target an unmarked sample does.
            if ((x.status & st_burst_end) || ((x.status & st_target) != (at.status & st_target)))
                return decide(j, x, out);
            if (has_e && x.address == e && !(x.status & st_target) && out.position < 0) out.position = j;
            if (used >= burst || block(x.address) != own) {
                // Sequential fetching enters a new burst at its start, so the wanted address in
                // the middle of one can only be a jump.
                if (wanted(x) && !aligned(x.address)) return decide(j, x, out);
                // For an aligned match the scan is given the sequentially next block. From block
                // 0x1000 with 16-byte bursts, a match at 0x1010 is in that block and is merely
                // noted as a position, while a match at 0x1040 is outside it and decides at once.
                const uint32_t b = wanted(x) ? own + burst : block(x.address);
                return block_scan(j, limit, b, has_e, e, out);
            }
            used += x.size;
        }
        return not_found;
    }

    // Follows the program from address a at record r: 0 when it stays
    // consistent up to the limit or the trace end, -1 on a memory error,
    // else the record where it fails.
    int32_t trial_follow(uint32_t a, uint32_t a_class, int32_t r, int32_t fallback, int32_t limit) {
        while (r < limit) {
            int32_t c = find_address_sample(r, a);
            if (c == trace_end) return 0;
            // The instruction came with an earlier burst, so the look ahead starts from the
            // fallback record instead of the current one.
            if (c == not_found) c = fallback;
            else if (c > r) {
                r = c;
                continue;
            }
            uint32_t target = 0, target_class = 0;
            const int32_t k = code_line_lookup(f.pool, f.services, a, a_class, &target, &target_class, nullptr);
            if (k < 0) return -1;
            // From here on the address is that of the next instruction, which is the path of a
            // branch not taken.
            a += 4;
            shown x;
            switch (k & ~ccl_link) {
                case ccl_cond: {
                    const int32_t sc = next_show_cycle(c, true, target, x);
                    if (sc == trace_end) return 0;
                    if (sc >= 0 && ((x.address == target && !x.target) || (vector(x.address) && x.target))) {
                        // Taking at least one record per instruction makes the trial end; the main
                        // loop has no such guarantee and needs its step limit.
                        a = x.address, r = std::max(sc, r + 1);
                        continue;
                    }
                    // The nested branch is itself ambiguous. The trial ends here rather than
                    // starting further trials, so the work per branch stays bounded.
                    if (x.position >= 0) return x.position;
                    ++r;
                    continue;
                }
                case ccl_branch: {
                    const int32_t sc = next_show_cycle(c, true, target, x);
                    if (sc == trace_end) return 0;
                    if (sc >= 0 && ((x.address == target && !x.target) ||
                                    ((vector(x.address) || x.address == debug_return) && x.target))) {
                        a = x.address, r = std::max(sc, r + 1);
                        continue;
                    }
                    if (x.position < 0) return r;
                    // A sighting inside a burst is enough here, because an unconditional branch
                    // has no other outcome.
                    a = target, r = std::max(x.position, r + 1);
                    continue;
                }
                case ccl_bclr:
                case ccl_bcctr:
                case ccl_rfi: {
                    const int32_t sc = next_show_cycle(c, false, 0, x);
                    if (sc == trace_end) return 0;
                    // The destination is not in the code, so only a flow-target sample can supply
                    // it.
                    if (sc < 0 || !x.target) return r;
                    a = x.address, r = std::max(sc, r + 1);
                    continue;
                }
                case ccl_mtmsr:
                case ccl_mtspr_ictrl: {
                    const int32_t sc = next_show_cycle(c, true, a, x);
                    if (sc == trace_end) return 0;
                    if (sc < 0 || !(x.address == a || vector(x.address) || x.address == debug_return)) return r;
                    a = x.address, r = std::max(sc, r + 1);
                    continue;
                }
                default:
                    ++r;
                    continue;
            }
        }
        return 0;
    }
};

}  // namespace

// Writes a flow entry for each instruction it follows and returns the number of flow errors, or -1
// on a fatal code read. Record l is where the next instruction is entered, k the show cycle last
// matched; k is kept in w[5] because a burst may span two calls. A return of -1 leaves the state
// as it was on entry.
int address_sample_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end) {
    as_decoder d(f, s);
    uint8_t sync = st.sync();
    int32_t l = st.next(), k = int32_t(st.w[5]);
    uint32_t pc = st.pc(), pc_class = st.pc_class();
    // Marks the current record, steps past it and drops synchronisation, so the search for a new
    // start begins at the following record.
    auto flow_error = [&] {
        flow_entry_at(f, s, l).flow |= fw_flow_error;
        ++d.errors;
        ++l;
        sync = fsy_lost;
    };
    // The deciding show cycle may lie before L when the current address was
    // matched long ago, so decoding can go back; a bound on the steps keeps
    // a trace that leads in a circle from hanging the call.
    const int64_t step_limit = 64 * (int64_t(end) - l + 1) + 1024;
    int64_t steps = 0;
    while (l < end) {
        // With 100 records to go the bound is 64 * 101 + 1024 = 7488 steps. Reaching it counts as
        // one flow error and gives up the rest of the range.
        if (++steps > step_limit) {
            flow_error();
            l = end;
            break;
        }
        if (sync != fsy_synchronised) {
            if (!d.start_at(l, &pc, &pc_class)) {
                ++l;
                continue;
            }
            k = l;
            sync = fsy_synchronised;
        }
        const int32_t m = d.find_address_sample(l, pc);
        if (m == trace_end) break;
        if (m >= 0 && l < m) {
            l = m;
            continue;
        }
        // Here m equals l. Without a match k stays at the older record, whose burst already
        // brought this instruction.
        if (m >= 0) k = m;
        flow_entry& e = flow_entry_at(f, s, l);
        e.program = pc;
        e.program_class = pc_class;
        e.flow |= fw_executed;
        e.count = 1;
        uint32_t target = 0, target_class = 0;
        const int32_t c = code_line_lookup(f.pool, f.services, pc, pc_class, &target, &target_class, nullptr);
        if (c < 0) {
            if (flow_code_fatal(f)) return -1;
            flow_error();
            continue;
        }
        pc += 4;
        shown x;
        // Record r can lie before l, since the look ahead starts at k; l then moves back.
        auto continue_at = [&](int32_t r, uint32_t a, uint32_t a_class) {
            k = r, l = r, pc = a, pc_class = a_class;
        };
        // The exception is marked on the record before the one that shows its address. At
        // debug_return the program cannot be followed on, so a new start is sought after it.
        auto exception_at = [&](int32_t r) {
            if (r > 0) flow_entry_at(f, s, r - 1).flow |= fw_exception;
            pc = x.address, pc_class = x.access_class, k = r;
            if (x.address == debug_return) {
                sync = fsy_lost;
                l = r + 1;
            } else {
                l = r;
            }
        };
        bool stop = false;
        // Clearing the link bit lets forms with and without link share a case: 2 becomes 0, 6
        // becomes 4, 19 becomes 17.
        switch (c & ~ccl_link) {
            case ccl_cond: {
                const int32_t sc = d.next_show_cycle(k, true, target, x);
                if (sc == trace_end) {
                    stop = true;
                    break;
                }
                if (sc >= 0 && x.address == target && !x.target) {
                    // The target was fetched in a way that sequential code would not produce, so
                    // the branch was taken and no trials are needed.
                    if (!x.continuation) {
                        continue_at(sc, target, target_class);
                        break;
                    }
                    const int32_t f1 = d.trial_follow(pc, pc_class, l, k, l + trial_window);
                    const int32_t f2 = d.trial_follow(target, target_class, sc, sc, sc + trial_window);
                    if ((f1 < 0 || f2 < 0) && flow_code_fatal(f)) return -1;
                    // Zero means that a path held throughout. Otherwise the longer distance wins
                    // and a tie goes to the target: with l = 200, sc = 204, f1 = 230 and f2 = 234
                    // both cover 30 records, and the branch counts as taken.
                    if (f2 == 0 || (f1 != 0 && f2 - sc >= f1 - l)) continue_at(sc, target, target_class);
                    else ++l;
                    break;
                }
                if (sc >= 0 && x.target && d.vector(x.address)) {
                    if (sc > 0) flow_entry_at(f, s, sc - 1).flow |= fw_exception;
                    continue_at(sc, x.address, x.access_class);
                    break;
                }
                // The target was neither decided on nor seen in a burst, so the branch fell
                // through to the address already in pc.
                if (x.position < 0) {
                    ++l;
                    break;
                }
                const int32_t p = x.position;
                const int32_t f1 = d.trial_follow(pc, pc_class, l, k, l + trial_window);
                const int32_t f2 = d.trial_follow(target, target_class, p, p, p + trial_window);
                if ((f1 < 0 || f2 < 0) && flow_code_fatal(f)) return -1;
                // A mere sighting is weaker evidence, so here a tie goes to the fall-through: the
                // target must hold strictly longer, and it loses whenever the fall-through held to
                // its limit.
                if (f1 != 0 && (f2 == 0 || f2 - p > f1 - l)) continue_at(p, target, target_class);
                else ++l;
                break;
            }
            case ccl_branch: {
                const int32_t sc = d.next_show_cycle(k, true, target, x);
                if (sc == trace_end) {
                    stop = true;
                    break;
                }
                if (sc >= 0 && x.address == target && !x.target) {
                    continue_at(sc, target, target_class);
                } else if (sc >= 0 && x.target && (d.vector(x.address) || x.address == debug_return)) {
                    exception_at(sc);
                } else if (x.position >= 0) {
                    continue_at(x.position, target, target_class);
                } else {
                    flow_error();
                }
                break;
            }
            case ccl_bclr:
            case ccl_bcctr:
            case ccl_rfi: {
                const int32_t sc = d.next_show_cycle(k, false, 0, x);
                if (sc == trace_end) {
                    stop = true;
                    break;
                }
                if (sc < 0 || !x.target) {
                    flow_error();
                } else if (d.vector(x.address) || x.address == debug_return) {
                    exception_at(sc);
                } else {
                    continue_at(sc, x.address, x.access_class);
                }
                break;
            }
            case ccl_mtmsr:
            case ccl_mtspr_ictrl: {
                // The address looked for is the next instruction, since pc has already advanced;
                // the shown flow target must be that instruction or an exception.
                const int32_t sc = d.next_show_cycle(k, true, pc, x);
                if (sc == trace_end) {
                    stop = true;
                    break;
                }
                if (sc < 0 || !x.target) flow_error();
                else if (x.address == pc) continue_at(sc, x.address, x.access_class);
                else if (d.vector(x.address) || x.address == debug_return) exception_at(sc);
                else flow_error();
                break;
            }
            default:
                ++l;
                break;
        }
        if (stop) break;
    }
    // The next call starts at end or later even when the trace ran out early; a jump may have
    // carried l past end, and that position is kept.
    st.set_next(l < end ? end : l);
    st.w[5] = uint32_t(k);
    st.pc() = pc;
    st.pc_class() = pc_class;
    st.set_sync(sync);
    return d.errors;
}

}  // namespace ksx
