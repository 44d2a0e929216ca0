/*
 * Carries the breakpoints through one run of the target: patches go into code memory and on-chip
 * triggers are programmed before a go, the patches come out after the stop, and the stop is traced
 * back to a breakpoint and judged. bp_go_prepare runs the checks, the software stage and the
 * on-chip stage in that order, and hands one step state through the last two. stop_cause_decode
 * leaves the record it found in d.bp.hit, which bp_hit_evaluate then reads to decide whether the
 * stop stands. The stages share the sorted main list and the bps_installed mark, which tells that
 * a record's patch may be in memory and has to come out.
 */
#include "debug/bp_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/interp.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/bp_commit.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/core_backend.h"
#include "debug/debugger_setup.h"
#include "debug/debugger_state.h"
#include "debug/onchip_handlers.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/run_control.h"
#include "debug/spr_read.h"
#include "debug/system_modes.h"
#include "debug/target_memory.h"
#include "expr/expr_result.h"
#include "expr/evaluator.h"
#include "cli/args.h"
#include "debug/argument_reader.h"
#include "debug/run_commands.h"

namespace ksx {
namespace {

bool soft(const breakpoint_record& r) { return bp_is(r, bps_soft); }
bool installed(const breakpoint_record& r) { return bp_is(r, bps_installed); }
// The mode counts as well as the offset: equal offsets in different classes are separate patches.
bool same_address(const breakpoint_record& a, const breakpoint_record& b) {
    return a.start.offset == b.start.offset && a.start.mode == b.start.mode;
}
// A record that only patches what the software record before it at the
// same address patched already.
bool shares_previous(const breakpoint_list& l, size_t i) {
    // Looks only at the direct neighbour, so it relies on a freshly sorted list that puts equal
    // addresses side by side. The first record has no neighbour and gives false.
    return i > 0 && soft(*l.sorted[i - 1]) && same_address(*l.sorted[i - 1], *l.sorted[i]);
}
// Software records that take part in a go: in use, not disabled.
bool live_soft(const breakpoint_record& r) { return soft(r) && !bp_disabled(r); }

// Has to run before code here indexes l.sorted, since an edit of the set leaves the order stale
// until the next sort. A clean, filled order costs nothing.
void sort_main(debugger_state& d) {
    if (d.bp.main.dirty || d.bp.main.sorted.empty()) bp_sort_main(d, false);
}

uint32_t entry_class(uint32_t cls) { return cls & ~bp_batch_class_clear; }

// One entry of a batched request at position i of the data area.
void entry_put(debugger_state& d, link_request& q, int i, const breakpoint_record& r, uint8_t option) {
    // Clearing the slot first means that status and the fields not set below go out as zero, with
    // nothing left over from an earlier use of the buffer.
    uint8_t* e = link_data(q) + bp_batch_entry_size * uint32_t(i);
    std::memset(e, 0, bp_batch_entry_size);
    e[bp_batch_field::width] = r.patch_width;
    // Resolved on a copy, so the record keeps the class it was entered with and follows later
    // changes of the class registers.
    address_value a = r.start;
    resolve_program_class(a, d.registers.words[regw::program_class], d.registers.words[regw::data_class]);
    put_u32le(e + bp_batch_field::address, a.offset);
    put_u32le(e + bp_batch_field::access_class, entry_class(a.mode));
    // No address translation on this platform's cores: the physical
    // address is the logical one.
    put_u32le(e + bp_batch_field::physical_address, a.offset);
    put_u32le(e + bp_batch_field::physical_class, entry_class(a.mode));
    // A removal carries what the planting stored in the record: the patch and the bytes it
    // replaced. The other options send the CPU's pattern and leave the saved bytes zero.
    if (option == bpb_remove) {
        std::memcpy(e + bp_batch_field::code, r.patch_code, 4);
        std::memcpy(e + bp_batch_field::saved, r.saved_code, 4);
    } else {
        std::memcpy(e + bp_batch_field::code, d.cpu.soft_bp_pattern, 4);
    }
}

// Sends one batched request of n entries; the result byte.
uint8_t batch_send(debugger_state& d, link_request& q, uint8_t option, int n) {
    // The entry count travels in the core select byte, so n must fit in 8 bits; the callers keep
    // it within bp_batch_max.
    link_request_fill(q, link_code_soft_breakpoints, option);
    link_set_core_select(q, uint8_t(n));
    const uint32_t bytes = bp_batch_entry_size * uint32_t(n);
    // The entries come back with their status and saved bytes: the reply
    // takes the whole data area.
    uint8_t result = emu_request(d, q, request_length(uint32_t(link_field::data) + bytes, uint32_t(link_field::data) + bytes),
                                 bp_batch_header_length);
    // A pending answer says nothing about the entries yet; the result that counts is the one from
    // link_request_finish.
    if (result == link_result_pending) result = link_request_finish(d, q);
    return result;
}

// Hands the code back so that a caller can record the error and return or store it in one
// statement.
int set_error_at(debugger_state& d, int code, const breakpoint_record& r) {
    emu_set_error_at(d, code, r.start);
    return code;
}

}  // namespace

// Where this is false, the three batch functions return 1 without doing anything, and the go and
// the stop handle the records one at a time instead.
bool bp_batch_available(const debugger_state& d) {
    return (d.backend.flags & bf_any_controller) && backend_serves(d, link_code_soft_breakpoints);
}

// Returns 1 on success, also when there was nothing to send, else the result byte of the failed
// request. Only one request is sent: records beyond bp_batch_max stay unmarked and are planted
// singly by bp_go_software.
int bp_install_software(debugger_state& d) {
    if (!bp_batch_available(d)) return 1;
    sort_main(d);
    breakpoint_list& l = d.bp.main;
    std::vector<breakpoint_record*> batch;
    for (size_t i = 0; i < bp_count(l) && batch.size() < size_t(bp_batch_max); ++i) {
        breakpoint_record& r = *l.sorted[i];
        // Records that share the address of the one before are left out here; bp_go_software marks
        // them later by copying the bytes of that record.
        if (!live_soft(r) || installed(r) || shares_previous(l, i)) continue;
        // Sizes the patch for this address, which must happen before entry_put sends patch_width.
        breakpoint_opcode_size(r.start, r);
        batch.push_back(&r);
    }
    if (batch.empty()) return 1;
    link_request& q = link_request_new(d, link_code_soft_breakpoints);
    for (size_t k = 0; k < batch.size(); ++k) entry_put(d, q, int(k), *batch[k], bpb_set);
    const uint8_t result = batch_send(d, q, bpb_set, int(batch.size()));
    // When the whole request fails no record gets marked, since the statuses of the entries cannot
    // be relied on.
    if (result != link_result_done) return emu_set_error(d, result), int(result);
    for (size_t k = 0; k < batch.size(); ++k) {
        const uint8_t* e = link_data(q) + bp_batch_entry_size * k;
        breakpoint_record& r = *batch[k];
        // A refused entry does not fail the call. It stays without its mark, so the single-record
        // loop of bp_go_software tries it again.
        if (e[bp_batch_field::status] != link_result_done) continue;
        // The saved bytes exist only in this reply until they are copied; without them the
        // original instruction could not be put back.
        std::memcpy(r.patch_code, e + bp_batch_field::code, 4);
        std::memcpy(r.saved_code, e + bp_batch_field::saved, 4);
        r.state |= bps_installed;
        // Each planted instruction is a target access of its own.
        address_value a = r.start;
        resolve_program_class(a, d.registers.words[regw::program_class], d.registers.words[regw::data_class]);
        d.memory.services.access_log(d, a, r.patch_width, r.patch_width, mak_softbp);
        d.memory.services.access_log_complete(d, r.patch_code, r.patch_width);
    }
    return 1;
}

// Returns 1 when every entry was confirmed or none was sent, else emu_err_bp_verify. A failure
// does not end the loop, so the remaining patches are still taken out.
int bp_remove_software(debugger_state& d) {
    if (!bp_batch_available(d)) return 1;
    sort_main(d);
    breakpoint_list& l = d.bp.main;
    std::vector<breakpoint_record*> all;
    for (size_t i = bp_count(l); i-- > 0;) {
        breakpoint_record& r = *l.sorted[i];
        // Disabled records are not filtered out, because a record disabled after planting still
        // has its patch in memory.
        if (soft(r) && installed(r)) all.push_back(&r);
    }
    int outcome = 1;
    // Sends as many requests as needed: with 2 * bp_batch_max + 1 records there are two full ones
    // and a last one with a single entry.
    for (size_t from = 0; from < all.size(); from += size_t(bp_batch_max)) {
        const size_t n = std::min(all.size() - from, size_t(bp_batch_max));
        link_request& q = link_request_new(d, link_code_soft_breakpoints);
        for (size_t k = 0; k < n; ++k) entry_put(d, q, int(k), *all[from + k], bpb_remove);
        const uint8_t result = batch_send(d, q, bpb_remove, int(n));
        for (size_t k = 0; k < n; ++k) {
            breakpoint_record& r = *all[from + k];
            const uint8_t status = link_data(q)[bp_batch_entry_size * k + bp_batch_field::status];
            // A failed request counts as a failure of each of its entries. The error keeps the
            // address of the last record that failed.
            if (result != link_result_done || status != link_result_done) outcome = set_error_at(d, emu_err_bp_verify, r);
            // The mark goes even when the entry failed, so a later removal does not send it again.
            r.state &= uint8_t(~bps_installed);
        }
    }
    return outcome;
}

// Checks only records marked bps_changed and skips ranges. It stops at the first failure: records
// already confirmed have lost the mark, while the failed one and those after it keep it for the
// next call.
int bp_verify_software(debugger_state& d) {
    if (!bp_batch_available(d)) return 1;
    sort_main(d);
    breakpoint_list& l = d.bp.main;
    std::vector<breakpoint_record*> all;
    for (size_t i = 0; i < bp_count(l); ++i) {
        breakpoint_record& r = *l.sorted[i];
        if (soft(r) && bp_is(r, bps_changed) && !r.is_range) all.push_back(&r);
    }
    for (size_t from = 0; from < all.size(); from += size_t(bp_batch_max)) {
        const size_t n = std::min(all.size() - from, size_t(bp_batch_max));
        link_request& q = link_request_new(d, link_code_soft_breakpoints);
        for (size_t k = 0; k < n; ++k) {
            // The width may not have been worked out yet for a changed record, and entry_put sends
            // it.
            breakpoint_opcode_size(all[from + k]->start, *all[from + k]);
            entry_put(d, q, int(k), *all[from + k], bpb_verify);
        }
        const uint8_t result = batch_send(d, q, bpb_verify, int(n));
        for (size_t k = 0; k < n; ++k) {
            breakpoint_record& r = *all[from + k];
            const uint8_t status = link_data(q)[bp_batch_entry_size * k + bp_batch_field::status];
            if (result != link_result_done || status != link_result_done) return set_error_at(d, emu_err_verify, r);
            r.state &= uint8_t(~bps_changed);
        }
    }
    return 1;
}

// Returns 0 when the patches are out, or the outcome of bp_resume_after_stop if resume is set;
// other values are error codes. The batch removal runs first, and the loop below handles what
// still carries the installed mark.
int bp_uninstall_after_stop(debugger_state& d, bool resume) {
    // With the system down the function leaves before any target access, and the marks stay as
    // they are.
    if (d.target.system_state == system_down) return 0;
    const int removed = bp_remove_software(d);
    if (removed != 1) return removed;
    sort_main(d);
    breakpoint_list& l = d.bp.main;
    // With a handler no code memory is written from here: only the marks that bp_go_software set
    // by the same test are dropped.
    if (d.core_backend.soft_bp_handler) {
        for (size_t i = 0; i < bp_count(l); ++i) {
            breakpoint_record& r = *l.sorted[i];
            if (soft(r) && (r.types & bpt_program)) r.state &= uint8_t(~bps_installed);
        }
    } else {
        // The walk has to go backwards. With records at positions 4, 5 and 6 on one address, 6 and
        // 5 still find their predecessor marked and skip the write, and 4 restores the bytes.
        // Going forwards, each predecessor would have lost its mark already and all three would
        // write.
        for (size_t i = bp_count(l); i-- > 0;) {
            breakpoint_record& r = *l.sorted[i];
            if (!soft(r) || !installed(r)) continue;
            r.state &= uint8_t(~bps_installed);
            // Another record at the same address patched the same bytes:
            // only the first one (lowest position) writes them back.
            if (shares_previous(l, i) && installed(*l.sorted[i - 1])) continue;
            // The saved bytes are written back only if the check for the patch succeeds. Otherwise
            // the code may have changed since planting, and old bytes would overwrite it; the
            // error is reported and the walk goes on.
            const int check = breakpoint_code_access(d, r.start, r.saved_code, r.patch_code, bcf_verify, r.patch_width);
            if (check == 1) {
                const int back = breakpoint_code_access(d, r.start, r.saved_code, r.patch_code, 0, r.patch_width);
                // A failed write ends the walk, so records at lower positions keep their installed
                // mark.
                if (back != 1) {
                    emu_set_error(d, back);
                    return back;
                }
            } else {
                emu_error_report(d);
            }
        }
    }
    if (resume) return bp_resume_after_stop(d);
    return 0;
}

void bp_out_at_stop(debugger_state& d, bool resume) {
    const int result = bp_uninstall_after_stop(d, resume);
    // Only results above 1 are error codes to report; 0 and 1 count as done.
    if (result > 1) {
        emu_set_error(d, result);
        emu_error_report(d);
    }
}

namespace {

// In these two step modes bp_go_software plants nothing, and bp_go_onchip asks its handler to
// clear instead of to program.
bool special_go_mode(uint32_t flags) {
    const int mode = int(flags & go_mode_mask);
    return mode == go_mode_step_variant_8 || mode == go_mode_step_variant_9;
}

}  // namespace

// Start value of the step state that the go stages share: bss_may_step permits one step off a
// breakpoint at the PC, bss_stopped rules it out.
int bp_go_step_flag(uint32_t flags) { return (flags & go_no_step_over_bp) ? bss_stopped : bss_may_step; }

// Comes before anything is stepped or planted, so a refused go leaves the target as it was. The
// cache check is told whether at least one enabled software record exists.
void bp_go_check(debugger_state& d) {
    sort_main(d);
    const breakpoint_list& l = d.bp.main;
    bool any_soft = false;
    for (size_t i = 0; i < bp_count(l); ++i) any_soft |= live_soft(*l.sorted[i]);
    if (soft_breakpoint_cache_check(d, any_soft) < 0) raise_quiet();
    if (d.bp.validity < 0) raise_message("#emu_bpinvalid");
}

// Returns 0 when the go may continue. A nonzero value is the type word of a Program breakpoint
// that the step off the PC landed on, and the go ends there.
uint32_t bp_go_software(debugger_state& d, uint32_t flags, int& step) {
    const bool special = special_go_mode(flags);
    sort_main(d);
    breakpoint_list& l = d.bp.main;
    const uint32_t pc = d.registers.words[regw::pc];
    // Executes one instruction before the run proper, since a go from an address with a breakpoint
    // would otherwise stop at once without moving. Setting step to bss_stopped keeps a later stage
    // from stepping again.
    const auto step_off = [&] {
        emu_break_step(d, go_mode_asm_step | go_no_synch_notify_2 | go_step_variant);
        step = bss_stopped;
    };
    // A zero pattern word means there is no instruction to plant, so the whole patch stage is
    // skipped.
    const bool pattern_defined = d.cpu.soft_bp_pattern_word != 0;
    if (pattern_defined && !special) {
        // bp_hit_lookup reads soft_types after the stop: it skips its data lookup only while the
        // value is bpt_all.
        if (flags & go_soft_program_only) d.bp.soft_types = bpt_program;
        if (const bp_handler_fn h = d.core_backend.soft_bp_handler) {
            int result = h(d, l.sorted.data(), bhk_program, &step);
            // A first call that succeeds but leaves step nonzero is followed by a second one with
            // the same list.
            if (result >= 0 && step) result = h(d, l.sorted.data(), bhk_program, &step);
            for (size_t i = 0; i < bp_count(l); ++i) {
                breakpoint_record& r = *l.sorted[i];
                if (soft(r) && (r.types & bpt_program)) r.state |= bps_installed;
            }
        } else {
            // This has to precede the planting, or the step would execute the patch and not the
            // program's own instruction. On-chip records count too, and only the offset is
            // compared with the PC.
            if (step == bss_may_step) {
                for (size_t i = 0; i < bp_count(l); ++i) {
                    const breakpoint_record& r = *l.sorted[i];
                    if ((r.types & bpt_program) && (soft(r) || bp_is(r, bps_hard)) && !bp_disabled(r) &&
                        r.start.offset == pc) {
                        step_off();
                        break;
                    }
                }
            }
            // The batch takes what it can. The loop after it covers the rest: sharing records,
            // refused entries, those beyond the batch limit, or all of them when no batch is
            // available.
            const int batch = bp_install_software(d);
            if (batch != 1) emu_raise_pending_error(d);
            for (size_t i = 0; i < bp_count(l); ++i) {
                breakpoint_record& r = *l.sorted[i];
                if (!live_soft(r) || installed(r)) continue;
                if (shares_previous(l, i)) {
                    // Same bytes as the record before: mark it only.
                    std::memcpy(r.saved_code, l.sorted[i - 1]->saved_code, sizeof r.saved_code);
                    // Removal works from each record's own fields, so the width and both byte sets
                    // must be copied before the mark is set.
                    std::memcpy(r.patch_code, l.sorted[i - 1]->patch_code, sizeof r.patch_code);
                    r.patch_width = l.sorted[i - 1]->patch_width;
                    r.state |= bps_installed;
                    continue;
                }
                breakpoint_opcode_size(r.start, r);
                // Reads the original bytes into saved_code first; once the pattern is in memory
                // they could no longer be fetched.
                int result = breakpoint_code_access(d, r.start, r.saved_code, r.patch_code, bcf_read, r.patch_width);
                if (result == 1) {
                    // Marked before the pattern is written, so a record whose write fails partway
                    // is still looked at by the removal.
                    r.state |= bps_installed;
                    result = breakpoint_code_access(d, r.start, r.saved_code, r.patch_code, bcf_pattern,
                                                    r.patch_width);
                }
                if (result != 1) {
                    emu_set_error(d, result);
                    emu_raise_pending_error(d);
                }
            }
        }
    }
    // Applies when no step was taken above. With Program breakpoints at 0x100 and 0x104 and the PC
    // at 0x100, a one-word instruction steps to 0x104, whose type word is returned so that the
    // second breakpoint is not run over.
    if (d.setup.step_break && step == bss_may_step) {
        address_value here{};
        here.offset = pc;
        here.mode = d.registers.words[regw::program_class];
        if (bp_types_at(d, here) & bpt_program) {
            step_off();
            // The local pc still holds the address before the step, so the register has to be read
            // again.
            here.offset = d.registers.words[regw::pc];
            const uint32_t again = bp_types_at(d, here);
            if (again & bpt_program) return again;
        }
    }
    return 0;
}

// The handler is called even with no on-chip records, then with a null list, so it takes part in
// each go that gets this far. Without a handler, existing on-chip records make the go fail.
void bp_go_onchip(debugger_state& d, uint32_t flags, int& step) {
    const bool special = special_go_mode(flags);
    const bp_handler_fn onchip = d.core_backend.onchip_bp_handler;
    if (onchip) {
        const int result = onchip(d, d.bp.onchip.sorted.empty() ? nullptr : d.bp.onchip.sorted.data(),
                                  special ? bhk_clear : bhk_program, &step);
        if (result < 0) {
            emu_error_report(d);
            raise_message("#emu_bpinvalid");
        }
    } else if (bp_count(d.bp.onchip)) {
        raise_message("#emu_nosonchip");
    }
}

// Returns 0 when the target is ready to run. A nonzero type word means the step already ended on a
// breakpoint; the on-chip stage is then skipped and the caller must not start the run.
uint32_t bp_go_prepare(debugger_state& d, uint32_t flags) {
    int step = bp_go_step_flag(flags);
    bp_go_check(d);
    if (const uint32_t ended = bp_go_software(d, flags, step)) return ended;
    bp_go_onchip(d, flags, step);
    return 0;
}

// Both outputs are optional and the result is 1 in each case. `physical` gets the address with its
// class resolved, `access` the same address with the class bits needed for the configured way of
// access.
int bp_access_address(debugger_state& d, const address_value& a, address_value* physical, address_value* access) {
    address_value p = a;
    resolve_program_class(p, d.registers.words[regw::program_class], d.registers.words[regw::data_class]);
    p.mode &= ~bp_batch_class_clear;
    if (physical) *physical = p;
    address_value x = p;
    const int mode = d.bp.access_mode;
    const bool runtime = mode == bp_access_by_map
                             ? (d.bp.services.map_attributes(d, p) & 0x6000200u) != 0
                             : mode != bp_access_never_runtime;
    // Without runtime access, a CPU that may be accessed still gets the runtime bit, told apart by
    // the extra bp_batch_class_clear bits. Those were stripped from p above, so they can only come
    // from here. If access is denied, both outputs are equal.
    if (runtime) x.mode |= acc_runtime;
    else if (d.system.cpu_access != cpu_access_denied) x.mode |= acc_runtime | bp_batch_class_clear;
    if (access) *access = (x.mode & acc_runtime) ? x : p;
    return 1;
}

// Gives 1 only for a condition that was evaluated and came out zero. A missing entry, an empty
// text, a failed parse or a result of another type gives 0, so a doubtful condition stops the
// target and does not hide the hit.
int bp_condition_false(debugger_state& d, int32_t index) {
    if (index < 0) return 0;
    const std::vector<bp_text_entry>& t = d.bp.conditions;
    if (size_t(index) >= t.size() || !t[size_t(index)].in_use || !t[size_t(index)].text[0]) return 0;
    const bp_text_entry& e = t[size_t(index)];
    // VarCONDition texts are HLL expressions; an evaluation that fails keeps
    // the stop.
    if (e.hll) {
        int32_t value = 0;
        if (!d.bp.services.hll_condition(d, e.text, &value)) return 0;
        return value == 0 ? 1 : 0;
    }
    if (!parse_argument_from_text(d, e.text, tm_boolean | tm_int)) return 0;
    const expr_result& r = par_result();
    if (!(r.type & (tm_boolean | tm_int))) return 0;
    return r.value.i == 0 ? 1 : 0;
}

// Runs the text line by line and returns `resume` if all lines succeed. The first failing line
// ends it with 0, so the target stays stopped after an error.
int bp_run_commands(debugger_state&, const char* text, int resume) {
    if (!text || !*text) return 0;
    // Works on a copy, so a command that edits or deletes the breakpoint cannot pull the text away
    // under the loop.
    std::string all(text);
    size_t from = 0;
    // A text ending in a newline gives one last empty line with from equal to the size; it is
    // skipped, and the next step passes the end.
    while (from <= all.size()) {
        size_t nl = all.find('\n', from);
        if (nl == std::string::npos) nl = all.size();
        const std::string line = all.substr(from, nl - from);
        if (!line.empty() && !cmd_execute(line.c_str())) return 0;
        from = nl + 1;
    }
    return resume;
}

// --- the stop -------------------------------------------------------------------------------

namespace {

// Notes the record for bp_hit_evaluate and raises one flag. A spot breakpoint raises spot_stop
// alone, not the program or data hit flag.
void record_hit(debugger_state& d, const breakpoint_record* r, bool data) {
    if (!r) return;
    d.bp.hit = r;
    if (r->options & bpo_spot) {
        d.runctl.spot_stop = true;
        return;
    }
    (data ? d.runctl.data_bp_hit : d.runctl.bp_hit) = true;
}

address_value pc_address(const debugger_state& d, int32_t offset, bool program) {
    address_value a{};
    // A negative offset works through unsigned wraparound: PC 0x1004 with offset -4 gives 0x1000.
    a.offset = d.registers.words[regw::pc] + uint32_t(offset);
    a.mode = d.registers.words[program ? regw::program_class : regw::data_class];
    return bp_canonical_address(d, a, program);
}

}  // namespace

// Tries a Program breakpoint at the PC plus its offset, then a Read or Write breakpoint at the PC
// plus the other. The address index is asked first, and the enabled record is fetched only if the
// index shows a fitting type.
const breakpoint_record* bp_hit_lookup(debugger_state& d, int32_t program_offset, int32_t data_offset) {
    const address_value p = pc_address(d, program_offset, true);
    const breakpoint_record* e = bp_find_by_address(d, p);
    if (e && (e->types & bpt_program) && !(e->types & bpi_mark_disabled)) {
        const breakpoint_record* r = bp_find_enabled_at(d, p, bpt_program);
        // The record must have been realised in some way: bps_mark alone does not make it a
        // candidate for the stop.
        if (r && (r->state & bps_realisation & ~bps_mark)) {
            record_hit(d, r, false);
            return r;
        }
    }
    if (d.bp.soft_types == bpt_all) return nullptr;
    const address_value q = pc_address(d, data_offset, false);
    e = bp_find_by_address(d, q);
    if (e && (e->types & (bpt_read | bpt_write))) {
        const breakpoint_record* r = bp_find_enabled_at(d, q, bpt_read | bpt_write);
        if (r) {
            record_hit(d, r, true);
            return r;
        }
    }
    return nullptr;
}

// Finds the main-list record behind a data stop. With key 0 the address alone decides; otherwise
// the key picks the on-chip record first, and an unknown key gives null.
const breakpoint_record* bp_hit_by_key(debugger_state& d, uint32_t key, uint32_t address) {
    uint32_t at = address;
    if (key) {
        bool found = false;
        for (size_t k = 0; k < bp_count(d.bp.onchip); ++k) {
            const breakpoint_record& r = *d.bp.onchip.sorted[k];
            // For on-chip records the first saved_code element is compared as the comparator key.
            if (r.saved_code[0] == key) {
                // A memory breakpoint's comparator watches its data address.
                const bool watch = (r.types & bpt_watch_kinds) != 0;
                const uint32_t first = watch ? r.data_start.offset : r.start.offset;
                const uint32_t last = watch ? r.data_end.offset : r.end.offset;
                // An address outside the comparator's range falls back to its start: key 1 with
                // address 0 and a range of 0x2000 to 0x2003 searches for 0x2000. An address inside
                // the range is kept.
                if (address < first || address > last) at = first;
                found = true;
                break;
            }
        }
        if (!found) return nullptr;
    }
    sort_main(d);
    const breakpoint_list& l = d.bp.main;
    for (size_t i = 0; i < bp_count(l); ++i) {
        const breakpoint_record& r = *l.sorted[i];
        if (bp_disabled(r) || !(r.types & bpt_data_access)) continue;
        const bool watch = (r.types & bpt_watch_kinds) != 0;
        // A range the comparators widened stops on any address they cover.
        const bool covered = r.converted && !watch;
        const uint32_t first = watch ? r.data_start.offset : covered ? r.covered_start : r.start.offset;
        const uint32_t last = watch ? r.data_end.offset : covered ? r.covered_end : r.end.offset;
        // Both bounds are inclusive, and the first match in sorted order wins when ranges overlap.
        if (at >= first && at <= last) {
            record_hit(d, &r, true);
            return &r;
        }
    }
    return nullptr;
}

namespace {

// Gives 1 only if a record was found and bp_hit is set. A data or spot hit is still left in
// d.bp.hit, although record_hit raises another flag for it.
int lookup_at_pc(debugger_state& d) { return bp_hit_lookup(d, 0, 0) && d.runctl.bp_hit ? 1 : 0; }

// A stop the cause register explains without a breakpoint: its text goes
// to the state line, and the decoding ends with 0.
int stop_message(debugger_state& d, const char* text) {
    d.runctl.stop_message = text;
    // The text is brought to exactly 21 characters: "stopped by ebrk" has 15 and gains 6 spaces,
    // while a long task name is cut.
    d.runctl.stop_message.resize(21, ' ');
    return 0;
}

// A task breakpoint's stop names the task: its number and, when the task
// awareness knows it, its name.
void task_stop_message(debugger_state& d, uint32_t task) {
    char number[24];
    std::snprintf(number, sizeof number, "task 0x%x", unsigned(task));
    std::string text = number;
    std::string name;
    if (d.breaks.tasks.name_of(d, task, &name) && !name.empty()) text += " " + name;
    stop_message(d, text.c_str());
}

struct cause_text {
    uint32_t bits;
    const char* text;
};

// MPC5xx/8xx interrupt cause bits after the breakpoint events, in the
// order they are tested.
constexpr uint32_t icr_development_port = 0x00000001u;
constexpr uint32_t icr_external_break = 0x00000002u;
constexpr uint32_t icr_load_store_break = 0x00000008u;
constexpr uint32_t icr_software_emulation = 0x00004000u;
constexpr uint32_t icr_trace = 0x00020000u;
constexpr cause_text icr_texts_before_sei[] = {
    {0x00000400u, "stopped by dtlber"},
    {0x00000800u, "stopped by itlber"},
    {0x00001000u, "stopped by dtlbms"},
    {0x00002000u, "stopped by itlbms"},
};
constexpr cause_text icr_texts_after_tri[] = {
    {0x00040000u, "stopped by sysi"},  {0x00200000u, "stopped by deci"}, {0x00400000u, "stopped by fpuvi"},
    {0x01000000u, "stopped by ali"},   {0x02000000u, "stopped by exti"}, {0x04000000u, "stopped by isi"},
    {0x08000000u, "stopped by dsi"},   {0x10000000u, "stopped by mci"},  {0x20000000u, "stopped by chstp"},
    {0x40000000u, "stopped by rst"},
};
constexpr uint32_t spr_bar = 159;
constexpr uint32_t spr_counta = 150;  // COUNTB follows
constexpr uint32_t spr_dbcnt = 562;

// Table order is priority: events 0x1400 match the 0x400 row before the 0x1000 row and give
// "stopped by dtlber". Null means that no row matched.
const char* first_text(uint32_t events, const cause_text* begin, const cause_text* end) {
    for (const cause_text* c = begin; c != end; ++c)
        if (events & c->bits) return c->text;
    return nullptr;
}

// The data address of the last load/store breakpoint (BAR) names the
// breakpoint: BAR and the following bytes of its word are looked up.
bool load_store_hit(debugger_state& d) {
    uint32_t bar = 0;
    // The SPR number times 4 is the read address, here 159 * 4 = 636. A failed read counts as no
    // hit, so the caller shows its text.
    if (spr_word_read(d, spr_bar * 4, &bar) != link_result_done) return false;
    // For BAR 0x1001 this tries 0x1001, 0x1002 and 0x1003. The second test ends the loop at the
    // top of memory, where a wraps from 0xFFFFFFFF to 0.
    for (uint32_t a = bar; a <= (bar | 3u) && a >= bar; ++a)
        if (bp_hit_by_key(d, 0, a)) return true;
    return false;
}

// The cause register is read through the events last written to DER from
// the on-chip trigger settings: a cause whose event is off is ignored.
int decode_mpc8xx(debugger_state& d) {
    const uint32_t events = d.registers.words[regw::icr] & d.tronchip.enabled_events;
    // A stop through the development port ends with neither a text nor a breakpoint.
    if (events & icr_development_port) return 0;
    if (events & icr_external_break) return stop_message(d, "stopped by ebrk");
    if (events & icr_load_store_break) return load_store_hit(d) ? 0 : stop_message(d, "stopped by lbrk");
    if (const char* t = first_text(events, std::begin(icr_texts_before_sei), std::end(icr_texts_before_sei)))
        return stop_message(d, t);
    // With so_notrap set, this bit is passed over and the later causes are still tested.
    if ((events & icr_software_emulation) && !sys_on(d.system, so_notrap))
        return stop_message(d, "stopped by sei");
    if (events & 0x00010000u) return stop_message(d, "stopped by fpasi");
    // In a single step the trace event is the expected end, so only a breakpoint at the new PC
    // matters. Otherwise it is reported as a cause of its own.
    if (events & icr_trace) return d.runctl.single_step ? lookup_at_pc(d) : stop_message(d, "stopped by tri");
    if (const char* t = first_text(events, std::begin(icr_texts_after_tri), std::end(icr_texts_after_tri)))
        return stop_message(d, t);
    // No known cause is left, so a patch at the PC may be what stopped the core.
    return lookup_at_pc(d);
}

// A data comparator's event: the breakpoint it was programmed for, else
// the text.
int comparator(debugger_state& d, uint32_t key, const char* text) {
    // Address 0 stands in for the unknown data address; bp_hit_by_key replaces it with the
    // comparator's start unless the range includes 0.
    return bp_hit_by_key(d, key, 0) ? 0 : stop_message(d, text);
}

// The 4xx and Book E cores: the register block carries the debug status
// (DBSR) in the cause register's word.
int decode_debug_status(debugger_state& d, bool booke_bits) {
    const uint32_t dbsr = d.registers.words[regw::icr];
    // The two layouts place the same kinds of event at different bits. Each comparator owns two
    // bits and either one is enough: 0x00040000 in the Book E layout leads to key 1. Earlier tests
    // win if several bits are set.
    if (booke_bits) {
        if (dbsr & 0x02000000u) return stop_message(d, "stopped by interrupt");
        if (dbsr & 0x00008000u) return stop_message(d, "stopped by return");
        if (dbsr & 0x000C0000u) return comparator(d, 1, "stopped by dcomp1");
        if (dbsr & 0x00030000u) return comparator(d, 2, "stopped by dcomp2");
    } else {
        if (dbsr & 0x20000000u) return stop_message(d, "stopped by exception");
        if (dbsr & 0x01800000u) return comparator(d, 1, "stopped by dcomp1");
        if (dbsr & 0x00600000u) return comparator(d, 2, "stopped by dcomp2");
    }
    return lookup_at_pc(d);
}

// The hardware counters tied to count-table entries: each entry's current
// count from what its counter has left (a failed read leaves it).
void counters_refresh(debugger_state& d) {
    const onchip_register_images& regs = d.core_backend.registers;
    auto set = [&](int32_t tie, uint32_t left) {
        // A negative tie means that the counter serves no entry; an index past the table is
        // ignored too.
        if (tie < 0 || size_t(tie) >= d.bp.counters.size()) return;
        bp_counter_entry& c = d.bp.counters[size_t(tie)];
        // The hardware counts down and the table counts up: initial 10 with 3 left gives current
        // 7. More left than initial would wrap around, so it gives 0.
        c.current = c.initial > left ? c.initial - left : 0;
    };
    uint32_t v = 0;
    // On these cores one register holds both counts: 0x00050003 means 5 left for the first tie and
    // 3 for the second.
    if (cpu_has(d.cpu, cff_55xx)) {
        if ((regs.counter_tie[0] >= 0 || regs.counter_tie[1] >= 0) && spr_word_read(d, spr_dbcnt * 4, &v) == 1) {
            set(regs.counter_tie[0], v >> 16);
            set(regs.counter_tie[1], v & 0xFFFF);
        }
        return;
    }
    // Elsewhere each counter has its own register, with the count in the upper 16 bits.
    for (int i = 0; i < 2; ++i)
        if (regs.counter_tie[i] >= 0 && spr_word_read(d, (spr_counta + uint32_t(i)) * 4, &v) == 1)
            set(regs.counter_tie[i], v >> 16);
}

}  // namespace

// Returns 1 for a Program breakpoint found at the PC. Data hits and explained causes return 0, so
// callers must look at d.bp.hit and the stop message as well.
int stop_cause_decode(debugger_state& d, int) {
    // Cleared first, so that a stop without a breakpoint is not judged by the record of the one
    // before.
    d.bp.hit = nullptr;
    const uint32_t flags = d.backend.flags;
    if (flags & bf_ose) return lookup_at_pc(d);
    // The simulator's own data-breakpoint check; a simulated core with its
    // family's debug unit reports its cause as that family's core does
    // (the 6xx class in the Book E debug-status layout).
    const bool own_check = !(flags & bf_simulator) || d.core_backend.onchip == onchip_simulator;
    if ((flags & bf_simulator) && own_check) {
        sim_trigger_state& t = d.bp.sim;
        if (t.hit_recorded) {
            // The recorded hit is used up at once; left set, it would be taken for the cause of
            // the next stop as well.
            t.hit_recorded = false;
            if (bp_hit_by_key(d, t.hit_number, t.hit_address)) return 0;
        }
        return lookup_at_pc(d);
    }
    // A comparator of the simulated trace hardware that broke names its
    // breakpoint by the address of the cycle.
    if (flags & bf_simulator) {
        sim_trigger_state& t = d.bp.sim;
        // Unlike the branch above, a recorded hit that matches no breakpoint leads on to the
        // decoding of the cause register.
        if (t.hit_recorded) {
            t.hit_recorded = false;
            if (bp_hit_by_key(d, t.hit_number, t.hit_address)) return 0;
        }
    }
    const cpu_profile& p = d.cpu;
    // Comes before the decoding, because bp_hit_evaluate does not count for entries kept by
    // hardware and depends on these values being current.
    counters_refresh(d);
    if (cpu_has(p, cff_5xx | cff_8xx)) return decode_mpc8xx(d);
    if (cpu_has(p, cff_440 | cff_e200_e500 | cff_55xx | cff_85xx)) return decode_debug_status(d, true);
    if (cpu_has(p, cff_4xx)) return decode_debug_status(d, false);
    // The simulated 6xx-class cores, reached directly or through a probe
    // (which programs their images from the go or the on-chip debug
    // request), report DABR hits in the Book E layout; a core that reports
    // none leaves the word 0 and the lookup at the PC decides.
    if ((flags & bf_simulator) || onchip_6xx_behind_probe(d)) return decode_debug_status(d, true);
    return lookup_at_pc(d);
}

namespace {

// The watched value of a data-value breakpoint.
bool data_value_differs(debugger_state& d, const breakpoint_record& r, bool* read_failed) {
    *read_failed = false;
    const breakpoint_list& owner = d.bp.main;
    // Without a valid condition entry nothing can differ, so the stop stands.
    if (r.data_condition < 0 || size_t(r.data_condition) >= owner.conditions.entries.size()) return false;
    const data_value_condition& c = owner.conditions.entries[size_t(r.data_condition)];
    int width = c.width;
    if (!width) {
        // The end is inclusive, so 0x100 to 0x101 gives width 2 and longer ranges are cut to 4. A
        // range over the whole address space wraps to length 0, which the check below rejects.
        const uint32_t length = r.end.offset - r.start.offset + 1;
        width = length >= 4 ? 4 : int(length);
    }
    if (width < 1 || width > 4) return false;
    // Memory breakpoints keep the watched address apart from the code address in `start`.
    address_value a = (r.types & bpt_watch_kinds) ? r.data_start : r.start;
    resolve_data_class(a, d.registers.words[regw::program_class], d.registers.words[regw::data_class]);
    uint8_t bytes[4] = {};
    const int result = mem_read(d, a, uint32_t(width), 0, bytes);
    // Reported through read_failed and not as a difference, so the caller keeps the stop when the
    // value is unknown.
    if (result != 1) {
        emu_set_error(d, result);
        emu_error_report(d);
        *read_failed = true;
        return false;
    }
    uint64_t value = 0;
    const bool le = target_byte_order(d) == 1;
    // Builds the value from its most significant byte down: little-endian bytes 34 12 are taken
    // from the end and give 0x1234.
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes[le ? width - 1 - i : i];
    return !datacond_matches(c, value);
}

}  // namespace

// Returns true if the stop stands and false if the run is to continue. The order matters: data
// value and condition come before the counter, so only hits that pass both are counted, and
// command, task text and disabling apply only to a stop that stands.
bool bp_hit_evaluate(debugger_state& d) {
    const breakpoint_record* hit = d.bp.hit;
    if (!hit) return true;
    breakpoint_record* r = bp_lookup_record(d, hit);
    // The record may have been deleted since the hit; with nothing left to judge by, the stop
    // stands.
    if (!r) return true;
    run_control_state& rc = d.runctl;
    // A single step ends where it ends: its stop always stands, and the
    // command of a breakpoint it landed on runs as at any stop there.
    if (rc.single_step) {
        d.runs.hit_command = (r->options & bpo_cmd) ? r->command : -1;
        return true;
    }
    // A hit that does not stand continues the same run: the patches come
    // out (they go in again with the go), but the run's temporary
    // breakpoints and suspensions stay for it.
    const auto go_on = [&] {
        d.run.run_state_query(d);
        d.run.bp_remove_at_stop(d, false);
        return false;
    };
    // A breakpoint met while an HLL function call is running does not interrupt that call.
    if (d.run.hll_call_running(d)) return go_on();
    if (r->options & bpo_data) {
        bool failed = false;
        const bool differs = data_value_differs(d, *r, &failed);
        if (failed) return true;
        if (differs) return go_on();
    }
    if (r->options & bpo_condition) {
        // The condition reads the target without the patches.
        d.run.run_state_query(d);
        d.run.bp_remove_at_stop(d, false);
        // The patches are already out at this point, so this returns directly and does not go
        // through go_on.
        if (bp_condition_false(d, r->condition)) return false;
        // (The evaluation may have run the target for a function call.)
        r = bp_lookup_record(d, hit);
        if (!r) return true;
    }
    // With initial 3 the first two hits go on, and the third stops and resets the count. With
    // initial 0 or 1 each hit stops. Entries counted by hardware skip the counting and are only
    // reset.
    if ((r->options & bpo_count) && r->counter >= 0 && size_t(r->counter) < d.bp.counters.size()) {
        bp_counter_entry& c = d.bp.counters[size_t(r->counter)];
        if (!c.by_hardware) {
            ++c.current;
            if (c.current < c.initial) return go_on();
        }
        c.current = 0;
    }
    // Stores the index of the command to run at this stop; -1 clears one left from an earlier
    // stop.
    d.runs.hit_command = (r->options & bpo_cmd) ? r->command : -1;
    if (r->options & bpo_task) task_stop_message(d, r->task);
    if (r->options & bpo_disable_hit) {
        d.run.run_state_query(d);
        // The run ends here, hence true where go_on passes false. The removal may drop records, so
        // the hit is looked up once more before it is disabled.
        d.run.bp_remove_at_stop(d, true);
        if (breakpoint_record* again = bp_lookup_record(d, hit)) bp_disable_hit(d, *again);
    }
    return true;
}

}  // namespace ksx
