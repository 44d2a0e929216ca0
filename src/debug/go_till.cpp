/*
 * Moves the target by instruction, by source line, or up to a return, a next line or a caller. The
 * commands at the end check their arguments, return early for exec_preview and call the step
 * functions, which choose target addresses by decoding or by analysing the current line.
 * run_to_targets then plants temporary breakpoints and starts the target, or single-steps when
 * they can't be planted. All functions share the register image, the last line walk and the run
 * flags in debugger_state. After a started run the stop must be awaited and the registers read
 * again before the PC is used.
 */
#include "debug/go_till.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/bp_commit.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/code_walk.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"

namespace ksx {
namespace {

constexpr const char* stepping_text = "Stepping...";
constexpr int return_points_max = 1024;
constexpr size_t replay_return_points_max = 32;

// Taken from the register image, so it is current only if the registers were read after the last
// stop.
uint32_t pc_of(const debugger_state& d) { return d.registers.words[regw::pc]; }
uint32_t code_class(const debugger_state& d) { return d.registers.words[regw::program_class]; }

address_value code_address(const debugger_state& d, uint32_t offset) {
    address_value a{};
    a.offset = offset;
    a.mode = code_class(d);
    return a;
}

bool registers_valid(const debugger_state& d) { return d.registers.words[regw::valid] != 0; }

// A negative validity from either source refuses the step before anything moves. The callers go on
// as if all is well, so they rely on raise_message not returning.
void require_valid_breakpoints(debugger_state& d) {
    if (d.run.bp_validity(d) < 0 || d.bp.validity < 0) raise_message("#emu_bpinvalid");
}

// The order of the tests matters: the registers are read only once the target is known to be
// stopped, and the valid word is looked at only after that read succeeded.
void require_stopped_registers(debugger_state& d) {
    if (d.target.run_state != run_stopped || register_file_read(d, false) != 1 || !registers_valid(d))
        raise_message("#emu_errrun");
}

// The registers of the target after a stop.
void read_registers(debugger_state& d) { register_file_read(d, false); }

// Waits for the stop of a go: true when stopped (the breakpoints are out
// again and the registers read).
bool wait_stop(debugger_state& d, uint32_t ms) {
    // A nonzero result means no stop within the time. The run is then not closed and the register
    // image is still the old one, so callers must return without judging the PC.
    if (emu_wait_stopped(d, ms)) return false;
    debugger_run_end(d);
    read_registers(d);
    return true;
}

// Closes the step with debugger_run_end just as wait_stop closes a go, and reads the registers, so
// pc_of gives the new PC directly afterwards.
void single_step(debugger_state& d, uint32_t mode = go_mode_asm_step) {
    emu_break_step(d, mode);
    d.runs.go_pending = true;
    debugger_run_end(d);
    read_registers(d);
}

}  // namespace

// Reads eight code bytes and decodes one instruction. Every failure raises, so callers get a
// length above zero and may add it to the address to find the following instruction.
step_decoded step_decode_at(debugger_state& d, uint32_t address) {
    uint8_t bytes[8] = {};
    const int r = mem_read_code_checked(d, code_address(d, address), bytes, sizeof bytes);
    if (r != 1) {
        // An error already noted with a code above 1 is kept. Otherwise a read result above 1
        // becomes the code, and 0 or less becomes a bus error.
        if (d.error.code <= 1) emu_set_error(d, r > 1 ? r : emu_err_bus_error);
        emu_raise_pending_error(d);
        raise_quiet();
    }
    const step_decoded x = d.steps.decode(d, address, code_class(d), bytes, int(sizeof bytes));
    // Without this check a target computed as PC plus length could be the PC itself or lie before
    // it.
    if (x.length <= 0) {
        if (d.error.code <= 1) emu_set_error(d, emu_err_bus_error);
        emu_raise_pending_error(d);
        raise_quiet();
    }
    return x;
}

namespace {

bool program_breakpoint_at(debugger_state& d, uint32_t address) {
    return (bp_types_at(d, code_address(d, address)) & bpt_program) != 0;
}

bool line_starts_at(debugger_state& d, uint32_t address) {
    return d.steps.line_starts_at(d, address, code_class(d));
}

// Callers do this before add_target_breakpoints, because the failure path there is what brings the
// suspended breakpoints back when no run starts.
void suspend_for_step(debugger_state& d) {
    if (d.setup.step_no_break) bp_suspend_all(d);
    else bp_suspend_spot(d);
}

// Adds the temporary breakpoints (and commits them): false when one could
// not be added, with the temporaries removed and suspended ones restored.
bool add_target_breakpoints(debugger_state& d, const std::vector<uint32_t>& targets, bool skip_disabled_groups) {
    bool ok = true;
    for (const uint32_t t : targets) {
        const address_value at = code_address(d, t);
        // A skipped target doesn't count as a failure: the loop goes on with the next one and the
        // result can still be true.
        if (skip_disabled_groups && !d.steps.address_group_enabled(d, at)) continue;
        if (!d.steps.temporary_add(d, at)) {
            ok = false;
            break;
        }
    }
    // The commit comes once, after all temporaries are added. Its outcome is read from the
    // validity, where a negative value means the set could not be applied.
    if (ok) {
        bp_apply(d, bcm_quiet);
        ok = d.bp.validity >= 0;
    }
    if (!ok) bp_resume_after_stop(d);
    return ok;
}

void art_hand_over(debugger_state& d) {
    if (!d.walk.saved.empty()) d.steps.art_record(d, d.walk.saved.data(), d.walk.saved.size());
}

// The target list of a single address.
std::vector<uint32_t> one_target(uint32_t a) { return std::vector<uint32_t>{a}; }

// How a run of single steps ended.
enum stepping_end { se_reached, se_interrupted, se_retry };

// Single steps ("Stepping..." shown) until `reached` holds at the PC or the
// user breaks. Under FLASH.AUTO, after every hundred steps of a procedure
// that allowed only on-chip breakpoints, it ends so that the caller tries
// breakpoints again, no longer only on-chip.
template <class Reached>
stepping_end step_until(debugger_state& d, Reached reached) {
    // One step is made before the first test, so starting on an address that satisfies `reached`
    // doesn't end the loop at once. Counting from 1 keeps the retry test from firing before a full
    // batch of steps.
    for (int n = 1;; ++n) {
        if (check_user_break()) {
            print_interrupted();
            return se_interrupted;
        }
        progress_show(-2, stepping_text);
        single_step(d);
        if (reached(pc_of(d))) return se_reached;
        if (n % stepping_retry_steps == 0 && d.steps.flash_auto_active(d) && d.runs.stepping) {
            // Clearing the flag makes the condition above false from now on, so the loop doesn't
            // keep asking for retries if the second attempt at breakpoints fails too.
            d.runs.stepping = false;
            return se_retry;
        }
    }
}

}  // namespace

// Decides whether a line step may run to temporary breakpoints. On false the callers fall back to
// single steps.
bool hll_by_breakpoints(const debugger_state& d) {
    if (d.setup.step_by_step) return false;
    // On these cores bit 0x2 of the MSR must be set unless so_brknomsk is on: an MSR of 0x1000
    // gives false, 0x1002 gives true.
    if (cpu_has(d.cpu, cff_5xx | cff_8xx) && !(d.registers.words[regw::msr] & 0x2) &&
        !sys_on(d.system, so_brknomsk))
        return false;
    return true;
}

// On rtr_went the target is still running and the caller decides whether to wait. On the other two
// results it was single-stepped, is stopped, and its registers are read.
int run_to_targets(debugger_state& d, const std::vector<uint32_t>& targets, uint32_t go_mode,
                   bool skip_disabled_groups) {
    d.runs.stepping = true;
    for (;;) {
        if (add_target_breakpoints(d, targets, skip_disabled_groups)) {
            emu_go(d, go_mode);
            return rtr_went;
        }
        // Stepping also ends at a program breakpoint or at a target of the last walk, so
        // rtr_reached alone doesn't prove that the PC is in `targets`. Callers that need one
        // address compare the PC themselves, and those without a walk of their own clear or
        // replace the old one first.
        const stepping_end e = step_until(d, [&](uint32_t pc) {
            return program_breakpoint_at(d, pc) || is_run_target(d.walk, pc) ||
                   std::find(targets.begin(), targets.end(), pc) != targets.end();
        });
        if (e == se_reached) return rtr_reached;
        if (e == se_interrupted) return rtr_interrupted;
    }
}

// --- Step.Over -----------------------------------------------------------------------------------

void step_over_asm(debugger_state& d) {
    // In this mode no breakpoint is planted here: a call is passed by vm_run_to with the address
    // behind it, any other instruction by one plain step.
    if (d.run.vm_mode_active(d)) {
        const step_decoded x = step_decode_at(d, pc_of(d));
        if (x.flow & sfl_call) {
            const uint32_t after = pc_of(d) + uint32_t(x.length);
            d.steps.vm_run_to(d, &after, 1);
        } else {
            emu_step_once(d);
        }
        return;
    }
    if (d.run.cts_replay_active(d)) {
        d.steps.replay_step_over(d, false);
        d.steps.replay_refresh(d);
        return;
    }
    // From here on the live target is moved, so the breakpoint check comes first, and the PC is
    // taken only after the swap back and a fresh read.
    require_valid_breakpoints(d);
    d.run.register_swap_back(d);
    compute_pc_track_lookahead(d);
    d.runctl.run_kind = 2;
    read_registers(d);
    const uint32_t pc = pc_of(d);
    const step_decoded x = step_decode_at(d, pc);
    // An instruction that is no call can't leave for a subroutine, so one step is enough and no
    // breakpoint needs to be suspended.
    if (!(x.flow & sfl_call)) {
        single_step(d);
        return;
    }
    suspend_for_step(d);
    // For a call at 0x2000 that is 4 bytes long the target is 0x2004. The lookahead is computed
    // again only once a stop is certain, since after a timeout the register image is old.
    if (run_to_targets(d, one_target(pc + uint32_t(x.length)), go_mode_go) == rtr_went) {
        if (wait_stop(d, step_over_wait_ms)) compute_pc_track_lookahead(d);
    } else {
        compute_pc_track_lookahead(d);
    }
}

namespace {

// Step 7 of the analysed step over: one step into the call at the PC,
// then back to the noted function. False ends the step.
bool follow_call_site(debugger_state& d) {
    // The function's range is noted before the step, because afterwards the PC may lie in the
    // called code.
    uint32_t fn_start = 0, fn_end = 0;
    const bool in_function = d.steps.function_at(d, pc_of(d), code_class(d), &fn_start, &fn_end);
    single_step(d, step_enter_call);
    const uint32_t pc = pc_of(d);
    if (program_breakpoint_at(d, pc)) return false;
    // Without a known function there is nothing to return to, and if the PC is still in range the
    // step did not leave. In both cases the caller just analyses again from the new PC.
    if (!in_function || (pc >= fn_start && pc <= fn_end)) return true;
    step_frame f;
    if (!d.steps.frame_of_pc(d, &f)) return false;
    // A return address follows a call, so it can't be the function's first address, hence the
    // strict comparison. With a function at 0x1000 to 0x10ff, 0x1024 is accepted and 0x1000 is
    // not.
    if (!(f.return_address > fn_start && f.return_address <= fn_end)) return false;
    const int r = run_to_targets(d, one_target(f.return_address), go_mode_hll_step);
    if (r == rtr_interrupted) return false;
    if (r == rtr_went && !wait_stop(d, step_over_wait_ms)) return false;
    // A breakpoint hit inside the call ends the step, but one that sits on the return address does
    // not.
    return !program_breakpoint_at(d, pc_of(d)) || pc_of(d) == f.return_address;
}

// A call the line step entered whose code lies in a hidden group is run
// through: the step goes on at the return address in the calling line.
// False ends the step (no frame, a break or a breakpoint inside the call).
bool run_through_hidden_call(debugger_state& d) {
    step_frame f;
    // This has to be called right after the call was entered, while the frame at the PC is that of
    // the called function.
    if (!d.steps.frame_of_pc(d, &f)) return false;
    const int r = run_to_targets(d, one_target(f.return_address), go_mode_hll_step);
    if (r == rtr_interrupted) return false;
    if (r == rtr_went && !wait_stop(d, step_over_wait_ms)) return false;
    return pc_of(d) == f.return_address;
}

}  // namespace

namespace {

// File names are compared by text, so records with separate copies of one name still match. A
// record without a file name matches nothing.
bool same_line(const step_line& a, const step_line& b) {
    return a.number == b.number && a.file && b.file && std::strcmp(a.file, b.file) == 0;
}

}  // namespace

// Returns 1 when the step is finished or was broken off, and 0 when step_over_hll has to carry on
// with single steps. Each round analyses from the PC to the end of the line, runs to an exit or a
// call site, passes the call, and starts again from where it returned.
int step_over_hll_by_analysis(debugger_state& d) {
    const uint32_t cls = code_class(d);
    step_line line;
    if (!d.steps.line_at(d, pc_of(d), cls, &line)) {
        step_over_asm(d);
        return 1;
    }
    if (!hll_by_breakpoints(d)) return 0;
    for (bool first = true;; first = false) {
        const uint32_t pc = pc_of(d);
        // After the first round the PC may have come to code without line records; the step then
        // counts as done.
        if (!d.steps.line_at(d, pc, cls, &line)) return (d.setup.step_auto_asm || !first) ? 1 : 0;
        // The end is inclusive, so a following record must start at end + 1. With a line at 0x100
        // to 0x10f and an inlined record at 0x110 to 0x11f, the end becomes 0x11f. Asking for a
        // larger end each time guarantees that the loop finishes.
        uint32_t end = line.end;
        step_line more;
        // The line runs on over inlined code and over further records of
        // the same line (the code after a call returns, with multi-line
        // records kept), so the step ends where another line begins.
        while (d.steps.line_at(d, end + 1, cls, &more) && more.start == end + 1 && more.end > end &&
               (d.steps.in_inline_block(d, more.start, cls) || same_line(more, line)))
            end = more.end;
        if (end < line.start) return first ? 0 : 1;
        const int r = analyse_line_exits(d, pc, end, walk_step_over, cls);
        // A failed analysis can still be handed to the single-step loop in the first round. Later
        // the target has already moved, so the step ends where it is.
        if (r < 0) return first ? 0 : 1;
        // With no call, skipped code or call site found in the first round, the line is left to
        // the single-step loop before any breakpoint is suspended.
        if (first && d.walk.calls == 0 && d.walk.skipped == 0 && d.walk.call_sites.empty()) return 0;
        // When the PC already stands on a call site there is nothing to run to, and the call is
        // followed directly below.
        if (!is_call_site(d.walk, pc)) {
            suspend_for_step(d);
            d.runs.stepping = true;
            const std::vector<uint32_t> targets = d.walk.targets;
            bool went = add_target_breakpoints(d, targets, false);
            if (went) {
                emu_go(d, go_mode_hll_step);
            } else {
                // Only the first round falls back to stepping. In later rounds part of the line
                // has already run, and the step ends here.
                if (!first) return 1;
                const stepping_end e = step_until(d, [&](uint32_t pc) { return is_run_target(d.walk, pc); });
                if (e == se_interrupted) return 1;
                if (e == se_retry) {
                    // The single retry after a batch of steps. If it fails as well, the caller's
                    // loop goes on from the PC reached so far.
                    if (!add_target_breakpoints(d, targets, false)) return 0;
                    emu_go(d, go_mode_hll_step);
                    went = true;
                }
            }
            if (went) {
                if (!wait_stop(d, step_over_wait_ms)) return 1;
                art_hand_over(d);
            }
            // Any stop that is not on a call site, be it a line exit or a user's breakpoint,
            // completes the step.
            if (!is_call_site(d.walk, pc_of(d))) {
                compute_pc_track_lookahead(d);
                return 1;
            }
        }
        if (!follow_call_site(d)) return 1;
        progress_show(-2, stepping_text);
        if (check_user_break()) {
            print_interrupted();
            return 1;
        }
        // Back from the call, the PC is usually in the middle of the line. Only a line start ends
        // the step here, otherwise the next round analyses the rest.
        if (line_starts_at(d, pc_of(d))) {
            compute_pc_track_lookahead(d);
            return 1;
        }
    }
}

// Tries the analysis first and uses the loop below only when that returns 0. The loop makes one
// step at a time and, when the step entered a call, runs to the return address.
void step_over_hll(debugger_state& d) {
    if (d.run.vm_mode_active(d)) emu_raise_vm_active(d);
    if (d.run.cts_replay_active(d)) {
        d.steps.replay_step_over(d, true);
        d.steps.replay_refresh(d);
        return;
    }
    require_valid_breakpoints(d);
    d.run.register_swap_back(d);
    compute_pc_track_lookahead(d);
    d.runctl.run_kind = 2;
    d.run.step_start_notify(d);
    read_registers(d);
    if (step_over_hll_by_analysis(d)) return;
    const uint32_t cls = code_class(d);
    // A line ends where another line's record starts: a further record of
    // the line stepped from (its code after a call, a loop's condition)
    // does not end it.
    step_line from;
    const bool from_known = d.steps.line_at(d, pc_of(d), cls, &from);
    // If no line was known at the start, `from` can't be compared and any line start ends the
    // step.
    const auto other_line_starts = [&](uint32_t pc) {
        step_line here;
        return line_starts_at(d, pc) &&
               !(from_known && d.steps.line_at(d, pc, cls, &here) && same_line(here, from));
    };
    do {
        const uint32_t old_pc = pc_of(d);
        uint32_t fn_start = 0, fn_end = 0;
        const bool in_function = d.steps.function_at(d, old_pc, cls, &fn_start, &fn_end);
        step_frame before;
        if (!d.steps.frame_of_pc(d, &before)) return;
        single_step(d);
        if (d.target.run_state != run_stopped) return;
        const uint32_t pc = pc_of(d);
        // The comparison with the start is strict: landing exactly on the first address is treated
        // as a recursive call, not as a move within the function.
        if (in_function && pc > fn_start && pc <= fn_end) {
            if (other_line_starts(pc)) break;
            // In a do loop this jumps to the condition below, which holds here because no other
            // line starts at this PC.
            continue;
        }
        step_frame after;
        if (!d.steps.frame_of_pc(d, &after)) return;
        const uint32_t ra = after.return_address;
        // With a known function, a return address inside it shows that a call was entered;
        // otherwise the function was left and the step ends. Without one, the stack must have
        // changed and the return address must lie at most 100 bytes past the old PC: from 0x3000,
        // 0x3004 passes and 0x3065 does not.
        if (in_function) {
            if (!(ra >= fn_start && ra <= fn_end)) return;
        } else if (after.stack == before.stack || ra < old_pc || ra > old_pc + 100) {
            return;
        }
        const int r = run_to_targets(d, one_target(ra), go_mode_hll_step);
        if (r == rtr_interrupted) return;
        if (r == rtr_went && !wait_stop(d, step_over_wait_ms)) return;
        // Stopping anywhere but at the return address, for example at a breakpoint in the called
        // code, ends the step.
        if (pc_of(d) != ra) return;
    } while (!other_line_starts(pc_of(d)));
    compute_pc_track_lookahead(d);
}

// --- the HLL line step ---------------------------------------------------------------------------

namespace {

// Single steps until a breakpoint stops it or a line starts at the PC.
void step_hll_fallback(debugger_state& d) {
    for (;;) {
        progress_show(-2, stepping_text);
        if (check_user_break()) {
            print_interrupted();
            return;
        }
        single_step(d);
        const uint32_t pc = pc_of(d);
        if (program_breakpoint_at(d, pc)) return;
        // Code of hidden groups is stepped through.
        if (line_starts_at(d, pc) && d.steps.address_group_enabled(d, code_address(d, pc))) return;
    }
}

}  // namespace

// Steps to the next line start, going into calls. The address serves only the first lookup, after
// which the loop follows the PC, so callers pass an address where the target already stands.
void step_hll_line(debugger_state& d, uint32_t address) {
    const uint32_t cls = code_class(d);
    step_line line;
    if (!d.steps.line_at(d, address, cls, &line)) {
        single_step(d);
        return;
    }
    if (!hll_by_breakpoints(d)) return step_hll_fallback(d);
    for (;;) {
        const uint32_t pc = pc_of(d);
        // The PC can reach code without line records in a later round. With step_auto_asm the step
        // stops there, otherwise single steps look for the next line.
        if (!d.steps.line_at(d, pc, cls, &line)) {
            if (d.setup.step_auto_asm) return;
            return step_hll_fallback(d);
        }
        if (line.end < line.start) return step_hll_fallback(d);
        if (analyse_line_exits(d, pc, line.end, walk_step_into, cls) < 0) return step_hll_fallback(d);
        if (!is_call_site(d.walk, pc)) {
            suspend_for_step(d);
            d.runs.stepping = true;
            const std::vector<uint32_t> targets = d.walk.targets;
            bool went = false;
            // With `true`, exits into disabled groups get no breakpoint, so the run doesn't stop
            // in code that is hidden.
            if (add_target_breakpoints(d, targets, true)) {
                emu_go(d, go_mode_hll_step);
                went = true;
            } else {
                // The same batch-and-retry scheme as step_until, but ending at a breakpoint or any
                // line start. Both return at once, so the code below the loop is reached only
                // after a successful retry.
                for (int n = 1;; ++n) {
                    single_step(d);
                    const uint32_t now = pc_of(d);
                    if (program_breakpoint_at(d, now) || line_starts_at(d, now)) return;
                    progress_show(-2, stepping_text);
                    if (check_user_break()) {
                        print_interrupted();
                        return;
                    }
                    if (n % stepping_retry_steps == 0 && d.steps.flash_auto_active(d) && d.runs.stepping) {
                        d.runs.stepping = false;
                        if (!add_target_breakpoints(d, targets, true)) return step_hll_fallback(d);
                        emu_go(d, go_mode_hll_step);
                        went = true;
                        break;
                    }
                }
            }
            if (went) {
                if (!wait_stop(d, hll_line_wait_ms)) return;
                art_hand_over(d);
            }
            // If no line starts here, the stop is either on a call site, on another target in
            // mid-line, or somewhere unplanned. The tests below separate these.
            if (line_starts_at(d, pc_of(d))) return;
        }
        const uint32_t now = pc_of(d);
        if (is_call_site(d.walk, now)) {
            single_step(d, step_enter_call);
            const uint32_t after = pc_of(d);
            if (program_breakpoint_at(d, after)) return;
            // Hidden code is run through and the line continues behind the call. In visible code a
            // line start ends the step, and otherwise the next round goes on inside the called
            // function.
            if (!d.steps.address_group_enabled(d, code_address(d, after))) {
                if (!run_through_hidden_call(d)) return;
            } else if (line_starts_at(d, after)) {
                return;
            }
        } else if (!is_run_target(d.walk, now)) {
            return;
        }
        progress_show(-2, stepping_text);
        if (check_user_break()) {
            print_interrupted();
            return;
        }
    }
}

// The registers are read first because step_hll_line takes both the PC and the code class from the
// image.
void step_hll_line_at_pc(debugger_state& d) {
    read_registers(d);
    step_hll_line(d, pc_of(d));
}

// --- go-till ---------------------------------------------------------------------------------------

namespace {
// The replay runs to instruction addresses: one execution stop each.
void replay_run_to_addresses(debugger_state& d, const uint32_t* targets, size_t count, bool backward) {
    std::vector<replay_stop> stops;
    for (size_t i = 0; i < count; ++i) stops.push_back({targets[i], targets[i], rsk_execute});
    d.steps.replay_run_to(d, stops.data(), stops.size(), backward);
}
}  // namespace

// Collects the function's return points, then runs to whichever comes first. It doesn't wait for
// the stop, so the command ends while the target may still be running.
void go_return(debugger_state& d) {
    require_valid_breakpoints(d);
    require_stopped_registers(d);
    const uint32_t pc = pc_of(d);
    const uint32_t cls = code_class(d);
    uint32_t fn_start = 0, fn_end = 0;
    if (!d.steps.function_at(d, pc, cls, &fn_start, &fn_end)) raise_message("#emu_nofunc");
    std::vector<uint32_t> points;
    switch (d.steps.return_points(d, pc, cls, points)) {
    case sra_list:
        if (points.size() > size_t(return_points_max)) raise_message("#emu_nogoret");
        break;
    case sra_search:
        // The list is emptied and replaced by the exits that a walk from the PC to the function's
        // end finds.
        points.clear();
        if (analyse_line_exits(d, pc, fn_end, walk_return_search, cls) < 0) raise_message("#emu_nogoret");
        points = d.walk.targets;
        break;
    case sra_single: {
        // Exactly one point is required before points[0] is used, and the instruction there must
        // be a branch to be accepted.
        if (points.size() != 1) raise_message("#emu_nogoret");
        const step_decoded x = step_decode_at(d, points[0]);
        if (!(x.flow & sfl_branch)) raise_message("#emu_nogoret");
        break;
    }
    default: raise_message("#emu_nofunc");
    }
    if (points.empty()) raise_message("#emu_nogoret2");
    // The replays run to at most so many points at once.
    const bool replayed = d.run.cts_replay_active(d) || d.run.vm_mode_active(d);
    // A function with 33 return points is refused in a replay, while a live target takes a list of
    // up to 1024.
    if (replayed && points.size() > replay_return_points_max) raise_message("#emu_nogoret");
    if (d.run.cts_replay_active(d)) return replay_run_to_addresses(d, points.data(), points.size(), false);
    if (d.run.vm_mode_active(d)) return d.steps.vm_run_to(d, points.data(), points.size());
    // The single-step fallback also stops at the walk's targets, so they are set to these points
    // instead of those of an earlier walk.
    d.walk.targets = points;
    if (run_to_targets(d, points, go_mode_go) == rtr_went) compute_pc_track_lookahead(d);
}

void go_next(debugger_state& d) {
    require_valid_breakpoints(d);
    require_stopped_registers(d);
    const uint32_t pc = pc_of(d);
    const uint32_t cls = code_class(d);
    uint32_t target = 0;
    step_line next;
    // In HLL mode the target is the start of the next line if one is found. Otherwise it is the
    // next instruction, such as 0x1004 for 4 bytes at 0x1000.
    if (d.runs.debug_mode == debug_mode_hll && d.steps.next_line_after(d, pc, cls, &next)) target = next.start;
    else target = pc + uint32_t(step_decode_at(d, pc).length);
    if (d.run.cts_replay_active(d)) return replay_run_to_addresses(d, &target, 1, false);
    if (d.run.vm_mode_active(d)) return d.steps.vm_run_to(d, &target, 1);
    // Targets left from an earlier line step would otherwise end the single-step fallback at the
    // wrong place.
    code_walk_clear(d.walk);
    run_to_targets(d, one_target(target), go_mode_go);
}

void go_up(debugger_state& d, int levels, uint32_t address) {
    if (d.run.cts_replay_active(d)) emu_raise_cts_active(d);
    require_valid_breakpoints(d);
    require_stopped_registers(d);
    const uint32_t cls = code_class(d);
    uint32_t ra = address;
    // With levels above 0 the unwinding replaces `ra`; with 0 the given address is used as it is.
    if (levels > 0 && !d.steps.unwind_level(d, levels, &ra)) raise_message("#emu_nofunc");
    step_line line;
    const bool hll = d.runs.debug_mode == debug_mode_hll;
    // This path is for a return address in the middle of a line, where stopping at once would
    // leave the caller's line half executed.
    if (hll && hll_by_breakpoints(d) && !d.run.vm_mode_active(d) && d.steps.line_at(d, ra, cls, &line) &&
        line.end >= line.start && line.start != ra) {
        // Run to the return address, then on to the next line start.
        code_walk_clear(d.walk);
        const int r = run_to_targets(d, one_target(ra), go_mode_go);
        if (r == rtr_went && !wait_stop(d, step_over_wait_ms)) return;
        // If something else stopped the target first, it is left there and no line step follows.
        if (pc_of(d) == ra) step_hll_line(d, ra);
        return;
    }
    if (d.run.vm_mode_active(d)) return d.steps.vm_run_to(d, &ra, 1);
    code_walk_clear(d.walk);
    const int r = run_to_targets(d, one_target(ra), go_mode_go);
    if (r == rtr_went && !wait_stop(d, step_over_wait_ms)) return;
    if (pc_of(d) == ra && hll && !line_starts_at(d, ra) && d.steps.line_at(d, ra, cls, &line)) single_step(d);
}

// Runs the replay backward to the function's first address. It needs an active replay, as a live
// target can't go back.
void go_back_entry(debugger_state& d) {
    if (!d.run.cts_replay_active(d)) raise_cmd_error("##cbf_lockcomm");
    require_stopped_registers(d);
    uint32_t fn_start = 0, fn_end = 0;
    if (!d.steps.function_at(d, pc_of(d), code_class(d), &fn_start, &fn_end)) raise_message("#emu_nofunc");
    replay_run_to_addresses(d, &fn_start, 1, true);
}

// --- commands ----------------------------------------------------------------------------------------

void step_over_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    // In a preview the arguments are only checked, so the return has to come before anything that
    // touches the target.
    if (args_end() == exec_preview) return;
    // As every go: not while the target runs.
    if (d.target.run_state != run_stopped) emu_raise_error(d, emu_err_running);
    if (d.run.java_vm_step_over(d)) {
        change_mask_add_steps(d, change_one_step);
        return;
    }
    if (d.runs.debug_mode == debug_mode_hll) step_over_hll(d);
    else step_over_asm(d);
    change_mask_add_steps(d, change_one_step);
}

void run_condition_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const uint32_t mode = call.rec.value;
    interp_state& st = interp();
    skip_blanks();
    // The position is noted before parsing moves it, because the condition is later armed as text
    // and not as the value computed here.
    const int from = st.scan;
    const uint32_t type = args_value_checked((mode & rcm_change) ? (tm_hex | tm_integer) : tm_boolean);
    if (args_end() == exec_preview) return;
    // Without a condition the old one is disarmed with mode 0, and the target is not started.
    if (type & tm_empty) {
        d.run.run_condition_arm(d, 0, "");
        return;
    }
    // Takes the rest of the line and drops blanks and tabs at its end, so "a>5  " is armed as
    // "a>5".
    std::string text(st.buffer + from);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    // These refusals come before the arming, so a command that can't run leaves the present
    // condition as it was.
    if (mode & rcm_go) {
        if (d.run.vm_mode_active(d)) emu_raise_vm_active(d);
        if (d.run.cts_replay_active(d)) emu_raise_cts_active(d);
    }
    if ((mode & rcm_step_back) && !d.run.cts_replay_active(d)) raise_cmd_error("##cbf_lockcomm");
    if (!d.run.run_condition_arm(d, mode, text.c_str())) raise_cmd_error("##cbf_valtoolarge");
    // With this bit the condition is only armed, and a later command has to move the target.
    if (mode & rcm_pass) return;
    if (mode & rcm_step) {
        step_and_end(d);
    } else if (mode & rcm_step_back) {
        d.steps.replay_step_back(d, false, d.runs.debug_mode == debug_mode_hll);
    } else {
        d.runctl.run_kind = 1;
        emu_go(d, go_mode_go);
    }
}

void step_back_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    if (!d.run.cts_replay_active(d)) raise_cmd_error("##cbf_lockcomm");
    d.steps.replay_step_back(d, call.rec.value != 0, d.runs.debug_mode == debug_mode_hll);
}

void go_return_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    go_return(d);
}

void go_next_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    go_next(d);
}

void go_up_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const uint32_t type = parse_argument(d, arg_mask_go_up);
    const expr_value v = par_result().value;
    // A count of levels is 1 or more: level 0 would run to address 0.
    const int64_t levels = (type == tm_address || (type & tm_empty)) ? 1 : v.i;
    if (levels < 1) raise_value_too_small();
    // The parsed count has 64 bits, so it is limited here before the conversion to int below.
    if (levels > INT32_MAX) raise_value_too_large();
    if (args_end() == exec_preview) return;
    // Level 0 tells go_up to take the address itself as its target instead of unwinding.
    if (type == tm_address) go_up(d, 0, v.adr.offset);
    else go_up(d, int(levels), 0);
}

void go_back_entry_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    go_back_entry(d);
}

void go_till_violation_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    if (!d.run.cts_replay_active(d)) raise_cmd_error("##cbf_lockcomm");
    // The second argument is what separates this command from go_till_warning_command, which
    // passes true; the table value goes through as the third.
    d.steps.replay_till(d, false, call.rec.value != 0);
}

void go_till_warning_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    if (!d.run.cts_replay_active(d)) raise_cmd_error("##cbf_lockcomm");
    d.steps.replay_till(d, true, call.rec.value != 0);
}

}  // namespace ksx
