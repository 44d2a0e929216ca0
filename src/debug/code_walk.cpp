/*
 * Works out where a source-line step or a return search has to stop, by decoding the machine code
 * of the line. analyse_line_exits empties d.walk and starts walk_code_flow, which decodes one
 * range in address order and calls itself for direct branches that land in the middle of a line.
 * Nested walks share d.walk, so visited starts, depth, targets and saved instructions build up
 * over the whole analysis. A result of -1 ends it at once and leaves those lists partly filled.
 */
#include "debug/code_walk.h"

#include <algorithm>
#include <cstring>

#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

// Code classes decoded through the disassembler's page decoder (compressed
// code): there is none on these cores.
constexpr uint32_t class_group_mask = 0xFFFF0000u;
constexpr uint32_t class_group_compressed = 0x11070000u;

// Bytes past the range's end that a block may still read (the last
// instruction and the look-ahead of the decoder), and how close to a
// block's end an instruction makes the walker read the next block.
constexpr uint32_t block_reach = 81;
constexpr uint32_t block_margin = 66;
// Windows after the first begin 64 bytes before the instruction's 8-byte boundary. A full block of
// 256 still leaves at least 185 bytes from the instruction on, well above block_margin.
constexpr uint32_t block_back = 64;

bool contains(const std::vector<uint32_t>& v, uint32_t a) { return std::find(v.begin(), v.end(), a) != v.end(); }

// The search comes before the size test, so an address already in a full list still gives its
// index and not -1.
int add_unique(std::vector<uint32_t>& v, size_t max, uint32_t a) {
    const auto it = std::find(v.begin(), v.end(), a);
    if (it != v.end()) return int(it - v.begin());
    if (v.size() >= max) return -1;
    v.push_back(a);
    return int(v.size() - 1);
}

// The code of one range, read in aligned blocks.
struct code_window {
    uint8_t bytes[walk_block_max] = {};
    uint32_t start = 0;
    uint32_t length = 0;
    bool fetched = false;
};

// Makes the instruction at `a` readable: false after a read error (shown).
bool fetch(debugger_state& d, code_window& c, uint32_t a, uint32_t end, uint32_t access_class) {
    const bool inside = c.fetched && a >= c.start && a + 4 <= c.start + c.length;
    if (inside && (a + block_margin <= c.start + c.length || c.start + c.length >= end + block_reach - 8)) return true;
    uint32_t from = a & ~7u;
    if (c.fetched && from >= block_back) from -= block_back;
    // For the range 0x1000..0x100F this gives (0x100F + 81) & ~7 = 0x1060, so a first read at
    // 0x1000 takes 96 bytes and serves the whole range.
    uint64_t limit = (uint64_t(end) + block_reach) & ~uint64_t(7);
    if (limit < uint64_t(a) + 8) limit = (uint64_t(a) + 8 + 7) & ~uint64_t(7);
    uint32_t length = uint32_t(std::min<uint64_t>(walk_block_max, limit - from));
    if (from + length < a + 4) {
        from = a & ~7u;
        length = uint32_t(std::min<uint64_t>(walk_block_max, limit - from));
    }
    address_value at{};
    at.offset = from;
    at.mode = access_class;
    const int r = mem_read_aligned_checked(d, at, c.bytes, length);
    if (r != 1) {
        // An error code above 1 that is already recorded is kept; otherwise the read's own result
        // is used, or a bus error when that result is below 1.
        if (d.error.code <= 1) emu_set_error(d, r > 1 ? r : emu_err_bus_error);
        emu_error_report(d);
        c.fetched = false;
        return false;
    }
    c.start = from;
    c.length = length;
    c.fetched = true;
    return true;
}

void add_target_from_hook(debugger_state& d, uint32_t address) { add_run_target(d.walk, address); }
void add_nothing(debugger_state&, uint32_t) {}

}  // namespace

int add_run_target(code_walk_state& w, uint32_t address) { return add_unique(w.targets, run_target_max, address); }
int add_call_site(code_walk_state& w, uint32_t address) { return add_unique(w.call_sites, call_site_max, address); }
bool is_run_target(const code_walk_state& w, uint32_t address) { return contains(w.targets, address); }
bool is_call_site(const code_walk_state& w, uint32_t address) { return contains(w.call_sites, address); }

// access_class and end_after are not reset here, so analyse_line_exits sets both right after this
// call.
void code_walk_clear(code_walk_state& w) {
    w.targets.clear();
    w.call_sites.clear();
    w.saved.clear();
    w.visited.clear();
    w.saving = true;
    w.depth = 0;
    w.ended_on_branch = false;
    w.calls = 0;
    w.skipped = 0;
}

int walk_code_flow(debugger_state& d, uint32_t start, uint32_t end, uint32_t stop, int mode) {
    code_walk_state& w = d.walk;
    // Only the start address is compared. Branches that lead round in a circle end here with 0,
    // which the recursive calls accept as success.
    if (contains(w.visited, start)) return 0;
    w.visited.push_back(start);
    // Only the successful exits count the depth down again; after -1 the analysis is over and
    // code_walk_clear resets it.
    if (++w.depth > walk_depth_max) return -1;
    const uint32_t cls = w.access_class;
    if ((cls & class_group_mask) == class_group_compressed) {
        emu_set_error(d, emu_err_decompress);
        emu_error_report(d);
        return -1;
    }
    uint32_t fn_start = 0, fn_end = 0;
    const bool in_function = d.steps.function_at(d, start, cls, &fn_start, &fn_end);
    // Each nested walk has its own window, so the caller's block is still valid when the recursion
    // returns.
    code_window code;
    uint32_t a = start;
    uint32_t last_flow = 0;
    bool walked = false;
    while (uint64_t(a) <= end) {
        // A nested walk gets the address of the branch that led into it as `stop`; from there on
        // the code is the caller's to walk.
        if (a == stop) {
            --w.depth;
            return 1;
        }
        const int consumed = d.steps.pre_analysis(d, a, mode == walk_return_search ? add_nothing : add_target_from_hook);
        if (consumed < 0 && mode != walk_return_search) return -1;
        if (consumed > 0) {
            a += uint32_t(consumed);
            ++w.skipped;
            // The skipped instructions are not in the saved list, so recording ends here rather
            // than leave a gap in it.
            w.saving = false;
            continue;
        }
        if (!fetch(d, code, a, end, cls)) return -1;
        const uint32_t off = a - code.start;
        const step_decoded x = d.steps.decode(d, a, cls, code.bytes + off, int(code.length - off));
        if (x.length <= 0) return -1;
        const uint32_t flow = x.flow;
        const uint32_t next = a + uint32_t(x.length);
        walked = true;
        last_flow = flow;
        // Indirect branches are not recorded. At most 4 bytes are copied, which fetch guarantees
        // at `a`, while length keeps the full count; the 101st instruction ends the recording.
        if (!(flow & (sfl_indirect | sfl_indirect_cond)) && w.saving) {
            if (w.saved.size() < saved_instruction_max) {
                step_saved_instruction s;
                s.address = a;
                s.length = uint8_t(x.length);
                std::memcpy(s.bytes, code.bytes + off, size_t(std::min(x.length, 4)));
                w.saved.push_back(s);
            } else {
                w.saving = false;
            }
        }
        if (flow & (sfl_direct_cond | sfl_indirect_cond)) w.saving = false;
        if (flow & sfl_unknown) return -1;
        if (!(flow & sfl_branch)) {
            a = next;
            continue;
        }
        if (w.targets.size() >= run_target_max) return -1;
        const bool plain = !(flow & sfl_call);  // "G": not a call
        if (mode == walk_return_search) {
            if (flow & sfl_return) add_run_target(w, a);
            if ((flow & (sfl_direct_cond | sfl_direct)) && plain) {
                step_line tl;
                // A target at a line start needs no walk of its own; one inside a line is followed
                // to that line's end, to find returns there.
                if (d.steps.line_at(d, x.target, cls, &tl) && tl.start != x.target) {
                    if (walk_code_flow(d, x.target, tl.end, a, mode) < 0) return -1;
                }
            }
            if ((flow & (sfl_direct | sfl_indirect)) && plain) {
                // Code after an unconditional branch is reached only by
                // another branch: go on at the next line start.
                step_line nl;
                if (d.steps.line_starts_at(d, next, cls) || !d.steps.next_line_after(d, next, cls, &nl)) {
                    a = next;
                } else {
                    a = nl.start;
                }
                continue;
            }
            a = next;
            continue;
        }
        // A branch in the function's last instruction is both call site and target, whatever its
        // kind: with fn_end 0x10FF, a 4-byte branch at 0x10FC gives next 0x1100.
        if (in_function && uint64_t(next) == uint64_t(fn_end) + 1) {
            if (add_call_site(w, a) < 0 || add_run_target(w, a) < 0) return -1;
        } else if (mode == walk_step_over && (flow & sfl_call)) {
            ++w.calls;
        } else if (flow & (sfl_indirect | sfl_indirect_cond)) {
            if (add_call_site(w, a) < 0 || add_run_target(w, a) < 0) return -1;
            if (flow & sfl_indirect) {
                w.end_after = next;
                w.ended_on_branch = plain;
                --w.depth;
                return 1;
            }
        } else {
            step_line tl;
            const bool has_line = d.steps.line_at(d, x.target, cls, &tl);
            const bool inline_target = has_line && mode == walk_step_over && d.steps.in_inline_block(d, x.target, cls);
            if (!has_line || inline_target) {
                // A call into code without a line is passed over and the walk goes on behind it; a
                // plain branch there cannot be followed, so the analysis fails.
                if (plain) return -1;
            } else if (tl.start == x.target) {
                if (add_run_target(w, x.target) < 0) return -1;
            } else {
                if (add_run_target(w, tl.end + 1) < 0) return -1;
                if (walk_code_flow(d, x.target, tl.end, a, mode) < 0) return -1;
            }
            if ((flow & (sfl_direct | sfl_indirect)) && plain) {
                w.end_after = next;
                w.ended_on_branch = true;
                --w.depth;
                return 1;
            }
        }
        a = next;
    }
    // When nothing was decoded, end_after keeps the value set before the walk.
    if (walked) {
        w.end_after = a;
        w.ended_on_branch = (last_flow & (sfl_direct | sfl_indirect)) && !(last_flow & sfl_call);
    }
    --w.depth;
    return 1;
}

int analyse_line_exits(debugger_state& d, uint32_t start, uint32_t end, int mode, uint32_t access_class) {
    code_walk_state& w = d.walk;
    code_walk_clear(w);
    w.access_class = access_class;
    w.end_after = end + 1;
    // An empty range has end == start - 1. For start 0 that end wraps to 0xFFFFFFFF, and only
    // `stop` == start keeps the walker from going through the whole address space.
    const int r = walk_code_flow(d, start, end, start - 1 == end ? start : 0xFFFFFFFFu, mode);
    if (r >= 0 && mode != walk_return_search) {
        if (add_run_target(w, w.end_after) < 0) return -1;
    }
    return r;
}

}  // namespace ksx
