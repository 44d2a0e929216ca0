// Function entries and exits recognised from executed instructions: an
// instruction at a function's first address enters it, a return (or an
// indirect jump out of a function) leaves it, with the level counters that
// keep local calls and code outside any function from ending a function.
// The instruction walkers (teval_flow_walk.cpp) feed it.
#include <algorithm>

#include "ppc/ppc_insn.h"
#include "ppc/ppc_lists.h"
#include "symbols/symdb_lookup.h"
#include "traceview/eval/teval.h"

namespace ksx {

namespace {

enum pending_bit : uint8_t {
    pb_jumped_out = 0x1,       // the previous instruction jumped out of its function
    pb_call_outside = 0x2,     // the previous instruction was a call from outside any function
};

// Branch kinds of an instruction (the flow flags of the instruction table).
enum branch_kind : uint32_t {
    bk_direct = pfl_direct | pfl_direct_cond,
    bk_indirect = pfl_indirect | pfl_indirect_cond,
    bk_return = pfl_return,
    bk_call = pfl_link,
};


bool function_at(teval_state& s, uint32_t address, uint32_t cls, teval_function_range* out) {
    if (s.function_at) return s.function_at(s.function_context, address, cls, out);
    if (!s.symbols) return false;
    const symdb_function_range* f = find_function_at_address(*s.symbols, address, cls);
    if (!f) return false;
    *out = {f->start, f->end, 0};
    return true;
}

int emit(teval_state& s, uint32_t address, uint32_t cls, uint32_t flags, int64_t position, int64_t time) {
    const trace_source* src = teval_source(s);
    if ((flags & tef_both) && s.use_marks && src && teval_mark_test(*src, teval_record_of(position)) == 1) flags = 0;
    return teval_event(s, {address, cls}, flags, position, time);
}

}  // namespace

teval_branch teval_decode_branch(uint32_t word, uint32_t address) {
    teval_branch b;
    const ppc_family* f = ppc_classic_family(word >> 26, cpu_feature_flags{});
    const ppc_insn_desc* d = f ? ppc_family_find(*f, word, cpu_feature_flags{}) : nullptr;
    if (!d) return b;
    b.kind = d->flow & (bk_direct | bk_indirect | bk_return | bk_call);
    // The link bit makes any branch a call (and a return through the link
    // register a call through it).
    if ((d->suffix & sx_lk) && (word & 1)) b.kind = (b.kind | bk_call) & ~uint32_t(bk_return);
    const uint32_t primary = word >> 26;
    if (primary == 18) {
        int32_t li = int32_t(word & 0x03FFFFFCu);
        if (li & 0x02000000) li -= 0x04000000;
        b.target = (word & 2) ? uint32_t(li) : address + uint32_t(li);
        b.has_target = true;
    } else if (primary == 16) {
        int32_t bd = int32_t(word & 0xFFFCu);
        if (bd & 0x8000) bd -= 0x10000;
        b.target = (word & 2) ? uint32_t(bd) : address + uint32_t(bd);
        b.has_target = true;
    }
    return b;
}

int teval_flow_instruction(teval_state& s, const teval_instruction& in) {
    teval_function_range fn{};
    const bool in_function = function_at(s, in.address, in.access_class, &fn);
    // 1. A pending exit is decided by where this instruction lies.
    if (s.pending_exit) {
        teval_function_range pf{};
        const bool pending_in = function_at(s, s.pending_exit_address.offset, s.pending_exit_address.access_class, &pf);
        s.pending_exit = 0;
        if (in_function && (!pending_in || pf.start != fn.start) && in.address != fn.start) {
            const int r = emit(s, s.pending_exit_address.offset, s.pending_exit_address.access_class, tef_exit,
                               s.pending_exit_position, s.pending_exit_time);
            if (r < 0) return r;
        }
    }
    // 2.
    const uint8_t pending = s.pending_branch;
    s.pending_branch = 0;
    uint32_t kind = (in.decoder_flags & 2) ? 0 : in.kind;
    // 3.
    const bool entry = in_function && in.address == fn.start && !s.branch_to_own_start;
    s.branch_to_own_start = 0;
    teval_frame* top = teval_mode_has(s, &teval_mode_row::stacks) ? &teval_top_frame(s) : nullptr;
    // 4.
    if (top) {
        if ((pending & pb_jumped_out) && !in_function) ++top->level_counter;
        if (!entry && (pending & pb_call_outside) && top->level_counter != 0) ++top->level_counter;
    }
    // 5.
    if (!in_function && (kind & bk_call)) s.pending_branch |= pb_call_outside;
    // 6.
    bool exit = false;
    auto make_pending = [&] {
        s.pending_exit = 1;
        s.pending_exit_position = in.position;
        s.pending_exit_time = in.time;
        s.pending_exit_address = {in.address, in.access_class};
    };
    if (kind & bk_return) {
        exit = true;
    } else if ((kind & bk_indirect) && !(kind & (bk_return | bk_call))) {
        if (in_function) {
            if (uint64_t(in.address) + in.length <= fn.end && !entry)
                make_pending();
            else
                exit = true;
        } else if (top && top->level_counter != 0) {
            make_pending();
        }
    }
    // 7.
    if (in_function && (kind & bk_direct) && in.has_target) {
        if (kind & bk_call) {
            // A call of the very next instruction only reads the program
            // counter into the link register (position-independent code's
            // "bcl 20,31,$+4"): nothing returns from it, so it is no local
            // call, whose return would otherwise end the function.
            const bool reads_pc = in.target == in.address + (in.length ? in.length : 4);
            if (top && !reads_pc && in.target > fn.start && in.target <= fn.end)
                top->level_counter = std::max(top->level_counter, 1) + 1;
        } else if (in.target < fn.start || in.target > fn.end) {
            s.pending_branch |= pb_jumped_out;
        } else if (in.target == fn.start) {
            s.branch_to_own_start = 1;
        }
    }
    // 8.
    uint32_t extra = 0;
    if (entry && (pending & pb_jumped_out)) extra |= tef_jump;
    // 9.
    if (exit && top) {
        if (top->level_counter == 0 && !in_function) {
            exit = false;
        } else if (top->level_counter >= 1) {
            const int was = top->level_counter--;
            if (was != 1) exit = false;
        }
    }
    // 10.
    if (!entry && !exit && !s.first_event) return tsr_ok;
    uint32_t flags = (uint32_t(entry) | uint32_t(exit) << 1) << 4;
    if (entry && s.interrupt_entry_next) {
        flags |= tef_interrupt;
        s.interrupt_entry_next = 0;
    }
    if (flags) flags |= extra;
    const int r = emit(s, in.address, in.access_class, flags, in.position, in.time);
    s.first_event = 0;
    return r;
}

}  // namespace ksx
