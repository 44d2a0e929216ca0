// Flow decoder for instruction-queue status traces of MPC5xx and MPC8xx
// cores. Each record holds the queue status of one bus clock: how many
// instructions left the queue and of which kind, and how many reported
// instructions were flushed again. Program addresses appear only in show
// cycles, so the decoder follows the program through the code-line cache
// and synchronises at show cycles.
#include "flow/decode/decode_common.h"

namespace ksx {

namespace {

// The numeric order matters: tests for kind >= qk_exception decide whether the next record may
// hold a take-back count, and they include 7.
enum queue_kind : uint32_t {
    qk_none = 0,
    qk_sequential = 1,
    qk_not_taken = 2,
    qk_vsync = 3,
    qk_exception = 4,
    qk_indirect = 5,
    qk_direct = 6,
    qk_not_taken2 = 7,
};

constexpr uint32_t unknown = 0xFFFFFFFFu;
// Limits of one pass of the address search: 200 records read, or a budget used up by the sizes of
// show cycles without the address flag. With a size of 4, the ninth such cycle ends the pass.
constexpr int search_reads = 200;
constexpr int search_budget = 33;
constexpr int max_retries = 10;
// Bits of the parent record's sample status. With both flush bits set the queue is lost.
constexpr uint8_t st_burst_end = 0x80, st_address = 0x40, st_continues = 0x20, st_flush_bits = 0x18;

// k is the record being decoded and lookahead the bus record where the next address search starts.
// Show cycles come later than the queue status they explain, so the two move separately.
struct qs_decoder {
    flow_layer& f;
    trace_source& s;
    flow_decoder_state& st;
    int32_t end;
    // The call's starting point (for the retries of an unsynchronised start).
    flow_decoder_state initial;
    int32_t first = 0;
    uint8_t initial_sync = 0;
    int retries = 0;
    int errors = 0;
    // Working state.
    uint8_t sync = 0;
    int32_t k = 0;
    int32_t lookahead = -1;
    uint32_t pc = unknown, pc_class = code_target_class;
    // Ring of the last eight instruction addresses; index is the slot to be written next. Flushes
    // and take-backs step index back and continue from the address found there.
    uint32_t history[8] = {};
    uint32_t index = 0;
    // Instructions flushed since the last one executed.
    uint32_t pending = 0;
    uint8_t mode = 0;
    uint32_t burst = 32;

    qs_decoder(flow_layer& fl, trace_source& so, flow_decoder_state& state, int32_t e)
        : f(fl), s(so), st(state), end(e), initial(state) {
        first = state.next();
        initial_sync = state.sync();
        load(state);
        mode = f.settings.show_cycle_mode;
        // Burst length in bytes. It has to be a power of two, because skip_burst() makes an
        // address mask of it.
        burst = (f.services.core(f.services.context) & fcb_mpc5xx) ? 32 : 16;
    }

    // Also used to go back to the initial state on a retry, so it leaves errors and retries alone.
    void load(const flow_decoder_state& x) {
        sync = x.sync();
        k = x.next();
        lookahead = int32_t(x.w[2]);
        pc = x.w[3];
        pc_class = x.w[4];
        for (int i = 0; i < 8; ++i) history[i] = x.w[7 + i];
        index = x.w[15] & 7;
        pending = x.w[18] & 0xFF;
    }
    void store() {
        st.set_sync(sync);
        st.set_next(k);
        st.w[2] = uint32_t(lookahead);
        st.w[3] = pc;
        st.w[4] = pc_class;
        for (int i = 0; i < 8; ++i) st.w[7 + i] = history[i];
        st.w[15] = index;
        st.w[18] = (st.w[18] & ~0xFFu) | (pending & 0xFF);
    }
    flow_entry& entry(int32_t r) { return flow_entry_at(f, s, r); }
    bool has(int32_t r) const { return r >= 0 && r < s.record_count; }
    // Called before pc moves on, so that stepping back by one gives the address of the last
    // instruction itself.
    void push() {
        history[index] = pc;
        index = (index + 1) & 7;
    }

    // The next record after K: K + 2 when a change of flow is followed by
    // a take-back count.
    int32_t next_of(int32_t r, uint32_t kind) {
        // Low bits of 7 in the following record mean that it is not a take-back count but a record
        // of its own.
        if (kind >= qk_exception && has(r + 1) && (entry(r + 1).raw_status & 7) != 7) return r + 2;
        return r + 1;
    }

    // run() reacts to fatal and end_call alone; otherwise the state of sync chooses the next step.
    enum class step { go_on, search, error, fatal, end_call };

    // Step 10: a failed classification or a class that contradicts the status.
    step fail(bool lookup_failed) {
        if (lookup_failed && flow_code_fatal(f)) return step::fatal;
        return step::error;
    }

    // Returns true when the call must end (state stored by the caller).
    step handle_error() {
        // With a synchronised start, or after ten retries, the contradiction is reported and sync
        // is lost.
        if (initial_sync == fsy_synchronised || retries >= max_retries) {
            entry(k).flow |= fw_flow_error;
            ++errors;
            sync = fsy_lost;
            return step::search;
        }
        // The start itself may have been wrong: the entries written so far are cleared and
        // decoding begins again at first. Keeping lookahead makes the next search go on after the
        // address that failed.
        ++retries;
        if (k > first) flow_clear_entries(s, first, k);
        const int32_t keep = lookahead;
        load(initial);
        lookahead = keep;
        return step::search;
    }

    // The address search of a change of flow (with flag F) or of a plain
    // instruction's fetch.
    step address_search(bool with_flag, uint32_t kind, int32_t l) {
        pending = 0;
        // A plain instruction looks for its fetch from the record after k; a change of flow may
        // have its address in record k itself.
        const int32_t least = (with_flag || kind == qk_direct) ? k : k + 1;
        if (lookahead < least) lookahead = least;
        for (int attempt = 0;; ++attempt) {
            int budget = search_budget;
            int32_t found = -1;
            trace_record r;
            for (int reads = 0; reads < search_reads && budget > 0; ++reads) {
                // The trace has no more records, so the call ends with k at the end of the range.
                if (!has(lookahead)) {
                    k = end;
                    return step::end_call;
                }
                const int32_t at = lookahead++;
                flow_read_parent(s, at, r, frf_decode | frf_parent_status);
                const bool show = r.cycle & tcy_fetch;
                if ((r.sample_status & st_flush_bits) == st_flush_bits) {
                    sync = fsy_lost;
                    lookahead = -1;
                    k = l;
                    return step::search;
                }
                // A change of flow needs a cycle with the address flag; for the other kinds any
                // fetch show cycle will do.
                if ((r.sample_status & st_address) || (show && !with_flag)) {
                    found = at;
                    break;
                }
                if (show && with_flag) budget -= r.size;
            }
            if (found < 0) {
                // lookahead may already have passed the wanted cycle, so a flagged search is
                // repeated once from k.
                if (with_flag && attempt == 0) {
                    lookahead = k;
                    continue;
                }
                lookahead = -1;
                // Without sync a failed search ends the call quietly. In sync it is an error, and
                // following goes on with the old pc.
                if (sync == fsy_none) {
                    k = end;
                    return step::end_call;
                }
                entry(k).flow |= fw_flow_error;
                ++errors;
                k = l;
                sync = fsy_synchronised;
                return step::go_on;
            }
            pc = r.second.offset;
            pc_class = r.second.access_class;
            // With compressed code the bus address is not yet the program address and has to be
            // translated.
            if (f.services.core(f.services.context) & fcb_ccomp) {
                if (!ccomp_address_translate(f.pool, f.services, &pc, &pc_class, r.sample_status)) {
                    if (flow_code_fatal(f)) return step::fatal;
                    return handle_error();
                }
            }
            sync = fsy_synchronised;
            // Otherwise the remaining flagged cycles of the same burst would be taken for the next
            // change of flow.
            if (with_flag && !(r.sample_status & st_burst_end)) skip_burst(found);
            k = l;
            return step::go_on;
        }
    }

    // Passes over the rest of the fetch burst that carried the address.
    void skip_burst(int32_t at) {
        const uint32_t burst_mask = ~(burst - 1);
        // The cycle that carried the address is counted too: a burst of 32 bytes in cycles of 4
        // ends after eight.
        int32_t remaining = int32_t(burst);
        trace_record r;
        for (int32_t j = at; j < at + search_reads; ++j) {
            if (!has(j)) break;
            flow_read_parent(s, j, r, frf_decode | frf_parent_status);
            if (r.cycle & tcy_fetch) {
                if ((r.sample_status & st_address) && !(r.sample_status & st_burst_end) &&
                    (r.second.offset & burst_mask) == (pc & burst_mask)) {
                    remaining -= r.size;
                    if (remaining <= 0) {
                        lookahead = j + 1;
                        return;
                    }
                    continue;
                }
                // This fetch belongs to another burst or ends one. It is left for the next search,
                // which starts right at it.
                lookahead = j;
                return;
            }
            if (r.sample_status & st_continues) continue;
            lookahead = j + 1;
            return;
        }
        lookahead = at + 1;
    }

    // Follows one record in sync. Corrections come first (cancel, take-back, flush), and only then
    // are the address and kind entered, so that the entry shows the corrected pc.
    step follow() {
        flow_entry& e = entry(k);
        const uint32_t kind = e.raw_status & 7, flush = (e.raw_status >> 3) & 3;
        int32_t l = k + 1;
        if (flush == 3) {
            e.flow |= fw_cancelled;
            k = l;
            sync = fsy_lost;
            return step::search;
        }
        if (kind >= qk_exception && has(k + 1)) {
            const uint32_t d = entry(k + 1).raw_status & 7;
            if (d != 7) {
                l = k + 2;
                if (d > 0) {
                    // A count of 6 stands for two instructions; 1 to 5 are meant as they are.
                    const uint32_t n = d == 6 ? 2 : d;
                    flow_mark_taken_back(s, k, int(n));
                    // The mask makes the step wrap: index 2 less 3 gives 7.
                    index = (index - n) & 7;
                    pc = history[index];
                    // The history does not reach back that far. A call that started without sync
                    // searches for a new address instead of reporting an error.
                    if (pc == unknown) {
                        if (initial_sync == fsy_none) {
                            sync = fsy_none;
                            return step::search;
                        }
                        return handle_error();
                    }
                }
                // The record with the count is skipped by l, so it gets its address here.
                flow_entry& after = entry(k + 1);
                after.program = pc;
                after.program_class = pc_class;
            }
        }
        if (flush == 1 || flush == 2) {
            // Flushes add up until an instruction is executed, so the marking reaches past entries
            // flushed before.
            pending += flush;
            flow_mark_flushed(s, k, int(pending));
            index = (index - flush) & 7;
            pc = history[index];
        }
        flow_entry& x = entry(k);
        x.program = pc;
        x.program_class = pc_class;
        switch (kind) {
            case qk_none:
                k = l;
                return step::go_on;
            case qk_sequential: {
                x.flow |= fw_executed;
                x.count = 1;
                pending = 0;
                push();
                // Compressed instructions have no fixed length, so the lookup has to supply the
                // next address.
                if (flow_class_compressed(pc_class)) {
                    uint32_t next = 0;
                    if (code_list_lookup(f.pool, f.services, pc, pc_class, nullptr, &next, nullptr, nullptr) < 0)
                        return fail(true) == step::fatal ? step::fatal : handle_error();
                    pc = next;
                } else {
                    pc += 4;
                }
                k = l;
                return step::go_on;
            }
            case qk_not_taken:
            case qk_not_taken2: {
                x.flow |= fw_executed | fw_not_taken;
                x.count = 1;
                pending = 0;
                push();
                uint32_t next = 0;
                const bool compressed = flow_class_compressed(pc_class);
                const int32_t c = compressed
                                      ? code_list_lookup(f.pool, f.services, pc, pc_class, nullptr, &next, nullptr, nullptr)
                                      : code_line_lookup(f.pool, f.services, pc, pc_class, nullptr, nullptr, nullptr);
                if (c < 0) return fail(true) == step::fatal ? step::fatal : handle_error();
                // These classes are not branches, so the code contradicts a report of a branch not
                // taken.
                if (c == ccl_plain || c == ccl_rfi || c == ccl_isync) return handle_error();
                pc = compressed ? next : pc + 4;
                k = l;
                return step::go_on;
            }
            case qk_direct: {
                x.flow |= fw_executed;
                x.count = 1;
                pending = 0;
                push();
                uint32_t target = 0, target_class = 0, next = 0;
                const bool compressed = flow_class_compressed(pc_class);
                const int32_t c =
                    compressed ? code_list_lookup(f.pool, f.services, pc, pc_class, &target, &next, nullptr, nullptr)
                               : code_line_lookup(f.pool, f.services, pc, pc_class, &target, &target_class, nullptr);
                if (c < 0) return fail(true) == step::fatal ? step::fatal : handle_error();
                // A direct branch must have its target in the code; otherwise pc does not match
                // the trace.
                if (c & ccl_no_target) return handle_error();
                pc = target;
                // The lookup for compressed code gives no target class, so the present one is
                // kept.
                if (!compressed) pc_class = target_class;
                k = l;
                return step::go_on;
            }
            // No instruction left the queue, so nothing is counted or put into the history.
            case qk_exception:
                x.flow |= fw_exception;
                return address_search(true, kind, l);
            case qk_indirect:
                x.flow |= fw_executed;
                x.count = 1;
                pending = 0;
                push();
                return address_search(true, kind, l);
            default:  // VSYNC
                return address_search(true, kind, l);
        }
    }

    step search() {
        flow_entry& e = entry(k);
        const uint32_t kind = e.raw_status & 7;
        const int32_t l = next_of(k, kind);
        // A call that starts within the trace passes over its first record without searching.
        if (k == first && first != 0) {
            k = l;
            return step::go_on;
        }
        switch (kind) {
            case qk_none:
                k = l;
                return step::go_on;
            case qk_sequential:
            case qk_not_taken:
            case qk_not_taken2:
                // The mode sets which records can start a search: plain instructions below 1,
                // direct branches below 2, indirect ones and exceptions below 3. A VSYNC starts
                // one in any mode.
                if (mode < 1) return address_search(false, kind, l);
                break;
            case qk_vsync:
                return address_search(true, kind, l);
            case qk_exception:
                e.flow |= fw_exception;
                [[fallthrough]];
            case qk_indirect:
                if (mode < 3) return address_search(true, kind, l);
                break;
            case qk_direct:
                if (mode < 2) return address_search(false, kind, l);
                break;
        }
        k = l;
        return step::go_on;
    }

    int run() {
        // Each step advances k, retries from the start or ends the call. A fatal error returns
        // before store(), so the caller's state stays unchanged.
        while (k < end) {
            const step r = sync == fsy_synchronised ? follow() : search();
            if (r == step::fatal) return -1;
            if (r == step::end_call) break;
        }
        // k can already be past end when the last record had a take-back count after it.
        if (k < end) k = end;
        store();
        return errors;
    }
};

}  // namespace

int queue_status_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end) {
    qs_decoder d(f, s, st, end);
    return d.run();
}

}  // namespace ksx
