#include "debug/run_commands.h"

#include "cli/args.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/mainloop.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/bp_commit.h"
#include "debug/bp_query.h"
#include "debug/bp_run.h"
#include "debug/break_commands.h"
#include "debug/breakpoints.h"
#include "debug/debugger_device.h"
#include "debug/debugger_events.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/go_till.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/system_modes.h"
#include "expr/evaluator.h"

namespace ksx {
namespace {

constexpr const char* mode_messages[] = {"debugmode : ASM", "debugmode : MIX", "debugmode : HLL"};

// The parameter word of Go.Back.
constexpr uint32_t go_back = run_param_plain | 4;

constexpr uint32_t step_wait_ms = 100;

// The PC tracking look-ahead: lines kept ahead of the PC, and more for each
// queued key of the kind at the head of the input queue (the keys that
// will step again; items from the user break on are no keys). A queued 0x2012 counts together with three others.
constexpr int lookahead_base = 16;
constexpr int lookahead_per_key = 17;
constexpr uint16_t lookahead_joined_key = 0x2012;
constexpr uint16_t lookahead_joined_companions[] = {0x2016, 0x2013, 0x2014};

}  // namespace

const char* debug_mode_message(int mode) {
    return mode >= 0 && mode <= 2 ? mode_messages[mode] : mode_messages[0];
}

void debug_mode_set(debugger_state& d, int kind) {
    run_command_state& r = d.runs;
    int mode = kind;
    if (kind == debug_mode_cycle) mode = r.debug_mode == debug_mode_mix ? debug_mode_hll : debug_mode_mix;
    if (mode < debug_mode_asm || mode > debug_mode_hll) mode = debug_mode_asm;
    r.debug_mode = int8_t(mode);
    if (!interp_executed_by_program()) msg_show_info(debug_mode_message(mode));
    r.change_mask |= change_mode;
}

void debug_mode_from_param(debugger_state& d, uint32_t param) {
    const uint32_t m = param & run_param_mode;
    if (m >= 1 && m <= 3) debug_mode_set(d, int(m) - 1);
}

int pc_track_lookahead_for_queue() {
    const uint16_t head = queue_front();
    if (head == 0 || head >= item_user_break) return lookahead_base;
    int keys = queue_count_key(head);
    if (head == lookahead_joined_key)
        for (uint16_t k : lookahead_joined_companions) keys += queue_count_key(k);
    return lookahead_base + lookahead_per_key * keys;
}

void compute_pc_track_lookahead(debugger_state& d) {
    d.runs.pc_track_lookahead = pc_track_lookahead_for_queue();
    change_mask_add_steps(d, change_one_step);
}

void change_mask_add_steps(debugger_state& d, uint32_t steps) {
    uint32_t& m = d.runs.change_mask;
    m = (m & ~0xFFu) | ((m + steps) & 0xFFu);
}

int emu_go(debugger_state& d, uint32_t flags) {
    const int mode = int(flags & go_mode_mask);
    if (d.target.run_state != run_stopped) emu_raise_error(d, emu_err_running);
    if (d.target.system_state == system_down) emu_raise_error(d, emu_err_reset);
    if (cpu_has(d.cpu, cff_5xx | cff_8xx) && !(d.backend.flags & (bf_simulator | bf_forward)) &&
        d.registers.words[regw::valid] && !(d.registers.words[regw::msr] & 0x2) && !sys_on(d.system, so_brknomsk))
        raise_message("#emu_mpcnri");
    bp_go_check(d);
    if (mode == go_mode_go) {
        d.run.step_start_notify(d);
        d.run.recent_pcs_clear(d);
    }
    int step = bp_go_step_flag(flags);
    if (const uint32_t ended = bp_go_software(d, flags, step)) return int(ended);
    // A step off a breakpoint at the PC may have landed on one with a
    // command: only the stop of this go names the command to run.
    d.runs.hit_command = -1;
    if (mode != go_mode_step_variant_7 && mode != go_mode_step_variant_8 && mode != go_mode_step_variant_9)
        d.run.flash_auto_flush(d);
    bp_go_onchip(d, flags, step);
    if (cpu_has(d.cpu, cff_83xx)) {
        const uint32_t pc = d.registers.words[regw::pc];
        for (size_t i = 0; i < bp_count(d.bp.onchip); ++i) {
            const breakpoint_record& r = *d.bp.onchip.sorted[i];
            if ((r.types & bpt_program) && !(r.options & bpo_actions) && r.start.offset == pc) {
                stop_reevaluate(d);
                return 1;
            }
        }
    }
    d.run.cache_access_restore(d);
    if (mode == go_mode_go || mode == go_mode_continue) d.run.task_cache_invalidate(d);
    if ((mode == go_mode_go || mode == go_mode_hll_step || mode == go_mode_continue) &&
        d.target.run_state == run_stopped && d.run.prolog_sequence_run(d))
        onchip_breakpoints_refresh(d);
    d.runs.go_pending = true;
    return emu_go_request(d, flags);
}

void debugger_run_end(debugger_state& d) {
    run_command_state& r = d.runs;
    if (!r.go_pending || d.target.run_state != run_stopped) return;
    r.go_pending = false;
    d.runctl.run_kind = 0;
    const int32_t command = r.hit_command;
    r.hit_command = -1;
    bp_out_at_stop(d, true);
    if (command >= 0 && size_t(command) < d.bp.commands.size() && d.bp.commands[size_t(command)].in_use) {
        const bp_text_entry e = d.bp.commands[size_t(command)];
        if (bp_run_commands(d, e.text, e.resume) && d.target.run_state == run_stopped) {
            emu_go(d, go_mode_go);
            return;
        }
        // The command restarted the target itself: the run goes on.
        if (d.target.run_state != run_stopped) return;
    }
    raise_stop_events(d);
}

void debugger_run_pass(debugger_state& d) {
    if (d.target.system_state >= system_state_access_from && d.target.run_state != run_stopped) {
        // Input waits for this pass: a target that runs only inside the
        // polls (the simulator) runs no longer than to the next tick, so a
        // typed line is not held up by a whole update period per pass.
        if (main_loop_input_waiting()) d.run.look_within(d, 0);
        emu_poll_state_throttled(d);
    }
    debugger_run_end(d);
    // The trace units, the simulator models and the APU do their share.
    d.device.services.units_per_step(d);
    // Power and reset of the target as the last poll saw them.
    if (d.startup_complete) power_watch(d);
}

void locked_command(const cmd_call&) { raise_cmd_error("##cbf_lockcomm"); }

void go_java_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    if (d.target.run_state != run_stopped) emu_raise_error(d, emu_err_running);
    if (!d.run.java_go(d)) raise_cmd_error("##cbf_lockcomm");
}

// --- Go ------------------------------------------------------------------------------------------

static_assert(uint32_t(rsk_execute) == bpt_program && uint32_t(rsk_read) == bpt_read &&
                  uint32_t(rsk_write) == bpt_write,
              "a replay stop's kinds are the breakpoint types it stands for");

void replay_go(debugger_state& d, std::vector<replay_stop> stops, bool backward) {
    breakpoint_list& main = d.bp.main;
    if (main.dirty || main.sorted.empty()) bp_sort_main(d, false);
    for (size_t i = 0; i < bp_count(main); ++i) {
        const breakpoint_record* r = main.sorted[i];
        if (!r || bp_disabled(*r) || !(r->types & replay_break_types)) continue;
        const uint32_t end = r->is_range ? r->end.offset : r->start.offset;
        stops.push_back({r->start.offset, end, r->types & replay_break_types});
    }
    if (stops.size() > replay_stops_max) raise_message("#emu_ctsmanystops");
    d.runctl.run_kind = 1;
    d.steps.replay_run_to(d, stops.data(), stops.size(), backward);
    d.steps.replay_refresh(d);
}

void go_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const uint32_t p = call.rec.value;
    const bp_address_arguments a = bp_read_address_arguments(d, arg_mask_go);
    break_set_block b;
    parse_break_set_options(d, bp_address_kind_of(a.type), a.first(), a.last(), bpm_set, b);
    if (args_end() == exec_preview) return;
    debug_mode_from_param(d, p);
    if (d.run.cts_replay_active(d)) {
        // Through the recorded history: to the addresses given (the types
        // of the options, program by default) and every enabled breakpoint.
        const uint32_t given = (b.types & replay_break_types) ? (b.types & replay_break_types) : bpt_program;
        std::vector<replay_stop> stops;
        for (const auto& pair : a.pairs) {
            const address_value* end = a.end_of(pair);
            stops.push_back({pair.first.offset, end ? end->offset : pair.first.offset, given});
        }
        replay_go(d, std::move(stops), p == go_back);
        return;
    }
    if (p == go_back) raise_cmd_error("##cbf_lockcomm");
    if (d.run.vm_mode_active(d)) {
        // The simulation runs on the host till one of the addresses given
        // or an enabled program breakpoint.
        std::vector<uint32_t> stops;
        for (const auto& pair : a.pairs) stops.push_back(pair.first.offset);
        breakpoint_list& main = d.bp.main;
        if (main.dirty || main.sorted.empty()) bp_sort_main(d, false);
        for (size_t i = 0; i < bp_count(main); ++i) {
            const breakpoint_record* r = main.sorted[i];
            if (r && (r->types & bpt_program) && !bp_disabled(*r)) stops.push_back(r->start.offset);
        }
        d.runctl.run_kind = 1;
        d.steps.vm_run_to(d, stops.data(), stops.size());
        return;
    }
    for (const auto& pair : a.pairs) bp_add_parsed(d, b, pair.first, a.end_of(pair), bpo_temporary);
    d.runctl.run_kind = 1;
    emu_go(d, go_mode_go);
    compute_pc_track_lookahead(d);
}

// --- Step ----------------------------------------------------------------------------------------

namespace {

// The command of a breakpoint the step stopped at may have let the target
// go on (RESUME): the next step waits until that run has ended, its own
// breakpoint's command included. False when the user broke it.
bool step_wait_for_commands(debugger_state& d) {
    while (d.runs.go_pending && d.target.run_state != run_stopped) {
        if (check_user_break()) {
            emu_break(d, 0);
            emu_wait_stopped(d, step_wait_ms);
            debugger_run_end(d);
            print_interrupted();
            return false;
        }
        emu_wait_stopped(d, step_wait_ms);
        debugger_run_end(d);
    }
    return true;
}

}  // namespace

void step_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const uint32_t p = call.rec.value;
    const uint32_t type = parse_argument(d, arg_mask_step);
    const int64_t count = (type & tm_empty) ? 1 : par_result().value.i;
    if (args_end() == exec_preview) return;
    if (p) debug_mode_set(d, int(p) - 1);
    if (count <= 0) return;
    for (int64_t i = 0; i < count; ++i) {
        if (check_user_break()) {
            print_interrupted();
            break;
        }
        if (!step_and_end(d)) break;
    }
    change_mask_add_steps(d, count == 1 ? change_one_step : change_steps);
}

bool step_and_end(debugger_state& d) {
    compute_pc_track_lookahead(d);
    d.runs.hit_command = -1;
    emu_step_once(d);
    emu_wait_stopped(d, step_wait_ms);
    d.runs.go_pending = true;
    debugger_run_end(d);
    return step_wait_for_commands(d);
}

// --- Mode ----------------------------------------------------------------------------------------

void mode_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) {
        msg_show_info(debug_mode_message(d.runs.debug_mode));
        return;
    }
    debug_mode_set(d, int(call.rec.value));
}

// --- tables --------------------------------------------------------------------------------------

constexpr command_record go_command_table[] = {
    cmd_header(),
    cmd_direct(go_command, run_param_plain, "emu:g."),
    cmd_command({"A", "ASM"}, go_command, "emu:g.a").param(run_param_with_mode(debug_mode_asm)),
    cmd_command({"H", "HLL"}, go_command, "emu:g.h").param(run_param_with_mode(debug_mode_hll)),
    cmd_command({"M", "MIX"}, go_command, "emu:g.m").param(run_param_with_mode(debug_mode_mix)),
    cmd_command({"R", "RETURN"}, go_return_command, "emu:g.r"),
    cmd_command({"N", "NEXT"}, go_next_command, "emu:g.n"),
    cmd_command({"U", "UP"}, go_up_command, "emu:g.u"),
    cmd_command({"T", "TILL"}, run_condition_command, "emu:g.t").param(rcm_go_till),
    cmd_command({"C", "CHANGE"}, run_condition_command, "emu:g.c").param(rcm_go_change),
    cmd_command({"J", "JAVA"}, go_java_command, "emu:g.j"),
    // Neither the SYStem settings of these cores nor the probe's answer
    // to them report a target monitor, so Go.MONitor, Break.MONitor and
    // Break.SetMONitor stay locked ("##cbf_lockcomm").
    cmd_command({"MON", "MONITOR"}, locked_command, "emu:g.mon").starts_locked(),
    cmd_command({"B", "BACK"}, go_command, "emu:g.b").param(go_back),
    cmd_command({"BE", "BACKENTRY"}, go_back_entry_command, "emu:g.be"),
    cmd_command({"TV", "TILLVIOLATION"}, go_till_violation_command, "emu:g.tv").no_softkey(),
    cmd_command({"BTV", "BACKTILLVIOLATION"}, go_till_violation_command, "emu:g.btv").param(1).no_softkey(),
    cmd_command({"TW", "TILLWARNING"}, go_till_warning_command, "emu:g.tw").no_softkey(),
    cmd_command({"BTW", "BACKTILLWARNING"}, go_till_warning_command, "emu:g.btw").param(1).no_softkey(),
    cmd_end(),
};

constexpr command_record step_command_table[] = {
    cmd_header(),
    cmd_direct(step_command, 0, "emu:s."),
    cmd_command({"A", "ASM"}, step_command, "emu:s.a").param(1),
    cmd_command({"M", "MIX"}, step_command, "emu:s.m").param(2),
    cmd_command({"H", "HLL"}, step_command, "emu:s.h").param(3),
    cmd_command({"O", "OVER"}, step_over_command, "emu:s.o"),
    cmd_command({"B", "BACK"}, step_back_command, "emu:s.b"),
    cmd_command({"BO", "BACKOVER"}, step_back_command, "emu:s.bo").param(1),
    cmd_command({"T", "TILL"}, run_condition_command, "emu:s.t").param(rcm_step_till),
    cmd_command({"C", "CHANGE"}, run_condition_command, "emu:s.c").param(rcm_step_change),
    cmd_command({"BT", "BACKTILL"}, run_condition_command, "emu:s.bt").param(rcm_step_back_till),
    cmd_command({"BC", "BACKCHANGE"}, run_condition_command, "emu:s.bc").param(rcm_step_back_change).no_softkey(),
    cmd_end(),
};

constexpr command_record debug_mode_table[] = {
    cmd_header(),
    cmd_direct(mode_command, debug_mode_cycle, "emu:m."),
    cmd_command({"A", "ASM"}, mode_command, "emu:m.a").param(debug_mode_asm),
    cmd_command({"M", "MIX"}, mode_command, "emu:m.m").param(debug_mode_mix),
    cmd_command({"H", "HLL"}, mode_command, "emu:m.h").param(debug_mode_hll),
    cmd_end(),
};

constexpr command_record run_command_groups[] = {
    // Typed only for now: the debugger's softkey line stays as the menus
    // and end-to-end cases know it.
    cmd_group({"G", "GO"}, go_command_table, "emu:g").no_softkey(),
    cmd_group({"S", "STEP"}, step_command_table, "emu:s").no_softkey(),
    cmd_group({"M", "MODE"}, debug_mode_table, "emu:m").no_softkey(),
    cmd_include(break_group),
    cmd_end(),
};

}  // namespace ksx
