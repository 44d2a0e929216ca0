/*
 * Keeps track of whether the target runs and controls it: polls the probe, sends go, step and
 * break requests, and decides whether a stop stands. A poll that finds a running target stopped
 * goes through `stop_seen` to `stop_handle`, which decodes the cause, asks `stop_evaluate` and,
 * when the stop does not stand, restarts through `emu_go`, which leads back to `emu_go_request`
 * here. The parts share `target.run_state` and the break and hit flags in `runctl`:
 * `emu_go_request` clears them for a new run, `emu_break` marks the user's break, and the stop
 * handling uses them up. Waiting is done by polling, so the stop handling and its restarts run
 * inside `emu_wait_stopped`.
 */
#include "debug/run_control.h"

#include "debug/run_commands.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "core/message.h"
#include "core/recovery.h"
#include "debug/debugger_state.h"
#include "debug/register_transfer.h"
#include "debug/step_prepare.h"
#include "debug/system_modes.h"
#include "debug/target_memory.h"
#include "expr/std_address.h"

namespace ksx {
namespace {

// Probes that answer the stopped-target poll with request 3.
constexpr uint32_t bf_state_poll_probes = bf_adapter_80 | bf_module | bf_gdi | bf_adapter_1000 | bf_local_80000;
// Back-ends whose stop asks for the run state in the poll.
constexpr uint32_t bf_stop_query = bf_simulator | bf_gdi | bf_forward | bf_local_10000 | bf_local_40000 |
                                   bf_local_100000;
// Back-ends that answer request 38.
constexpr uint32_t bf_sample_pc = bf_any_controller | bf_module | bf_simulator;
// Probes that talk to a target monitor.
constexpr uint32_t bf_monitor_probe = bf_monitor_module | bf_link_monitor;

// Requests of this module.
constexpr int status_request_bytes = 16;
// Both the reply limit of the request and the size of the local copy in `poll_controller`, so a
// change moves the two together.
constexpr uint32_t status_reply_accept_controller = 1168;
constexpr uint32_t status_reply_accept = 192;
constexpr uint32_t go_reply_accept = 1168;
// The bytes of a go record that carries no register block; with a block, the length sent is the
// data offset plus the block.
constexpr int go_header_length = 40;
constexpr uint32_t synch_reply_max = 1024;
constexpr uint32_t routine_wait_ms = 10000;
// Must stay within 24 bits: some callers put a poll mode into the top byte of the same limit word.
constexpr uint32_t step_wait_ms = 100;
constexpr uint32_t throttle_ms = 100;

bool is_controller(const debugger_state& d) { return (d.backend.flags & bf_any_controller) != 0; }
bool stopped(const debugger_state& d) { return d.target.run_state == run_stopped; }

// The error is taken from the record before its code is cleared, and the code is cleared before
// the raise, which leaves the caller's path.
void raise_from_reply(debugger_state& d, uint8_t result, link_request& r) {
    emu_set_error_from_reply(d, result, &r);
    link_set_request_code(r, 0);
    emu_raise_pending_error(d);
}

// A step that masked the interrupts gives them back at its stop.
void interrupt_mask_restore(debugger_state& d) {
    // Nonzero only after `emu_go_request` masked bits for this run. Bits that were already off in
    // the program's MSR are not in the mask and so are not switched on here.
    if (!d.runctl.masked_interrupt_bits) return;
    d.registers.words[regw::msr] |= d.runctl.masked_interrupt_bits;
    // Cleared so that a later stop does not set the bits again after the program itself turned
    // them off.
    d.runctl.masked_interrupt_bits = 0;
}

// The target stopped: the state, the registers and the stop handling.
void stop_seen(debugger_state& d, int poll_mode, int trace_status, bool read_stop_block, bool query) {
    target_state& t = d.target;
    // Set before the handlers run, because `stop_handle` tests it; a restart in there changes it
    // back.
    t.run_state = run_stopped;
    interrupt_mask_restore(d);
    d.run.stop_notify(d, true);
    // Controllers ask for this block only when the core is in the monitor; the other back-ends
    // read it at every stop seen here.
    if (read_stop_block) stop_registers_read(d);
    if (query) d.run.run_state_query(d);
    register_file_read(d, false);
    const uint32_t* w = d.registers.words;
    // Noted before `stop_handle`, which may start the target again and invalidate the registers.
    d.runctl.last_stop_pc = w[regw::pc];
    stop_handle(d, w[regw::pc], w[regw::program_class], poll_mode, trace_status);
    // Tested again because `stop_handle` may have restarted the target; such a passing stop gets
    // no register update and no log entry.
    if (stopped(d)) {
        d.run.registers_stopped(d);
        d.run.variable_log_event(d, d.runctl.spot_stop ? run_log_spot : run_log_stopped);
    }
}

// Called when a poll reports running for a target held as stopped. Only the state is taken over:
// the break flags, hit flags and run kind stay as they were, unlike in `emu_go_request`.
void running_seen(debugger_state& d) {
    target_state& t = d.target;
    t.run_state = run_running;
    t.registers_in_sync = true;
    d.run.run_notify(d, run_notify_poll_running);
    d.run.memory_views_refresh(d);
}

// The optional items of a status reply; returns what the pending errors ask
// for: 0 nothing, 1 StandBy, 2 Down, 3 a StandBy power-up.
int status_items(debugger_state& d, const uint8_t* data, uint32_t reply_bytes) {
    // The content byte tells which items follow. They are packed from byte 4 in the order tested
    // below, each starting where the one before ended, so an item that is read must move `at` by
    // its full length.
    const uint8_t content = data[3];
    uint32_t at = 4;
    int ask = 0;
    const auto available = [&](uint32_t n) { return at + n <= reply_bytes; };
    if ((content & status_item_trace_word) && available(4)) {
        d.run.trace_word(d, get_u32be(data + at));
        at += 4;
    }
    // A list of result codes closed by a zero byte. The ask is ranked: Down (2) is never lowered,
    // StandBy (1) replaces a power-up (3), and a power-up counts only while nothing else is asked.
    if (content & status_item_errors) {
        while (available(1) && data[at] != 0) {
            const uint8_t code = data[at++];
            if (code == link_result_done) {
                if (d.target.system_state == system_standby && ask == 0) ask = 3;
                continue;
            }
            emu_set_error(d, code);
            emu_error_show(d);
            if (code >= link_result_fatal_from) {
                // With the standby watch on, a power failure asks for StandBy, any other fatal
                // code for Down. Power failure followed by another fatal code gives 1 and then 2;
                // in the opposite order the ask stays 2.
                const bool standby = d.target.standby_watch &&
                                     (code == emu_err_power_fail || code == emu_err_target_reset_fail);
                if (!standby) ask = 2;
                else if (ask != 2) ask = 1;
            }
        }
        // Steps over the closing zero. If the reply ended without one, `at` lies one past the end
        // and the tests below find nothing to read.
        ++at;
    }
    if ((content & status_item_cpu_name) && at < reply_bytes) {
        size_t n = 0;
        while (at + n < reply_bytes && data[at + n] != 0) ++n;
        // A long name is cut in the copy only; `at` still moves by the whole name and its zero, or
        // the message text would start in the middle of the name. `cpu_name` needs room for the
        // maximum plus the closing zero.
        const size_t kept = n < size_t(status_cpu_name_max) ? n : size_t(status_cpu_name_max);
        std::memcpy(d.runctl.cpu_name, data + at, kept);
        d.runctl.cpu_name[kept] = 0;
        at += uint32_t(n) + 1;
    }
    // Takes one zero-terminated text and shows it line by line, dropping empty lines: "a\n\nb"
    // shows "a" and "b". The scan stops at the end of the reply when the zero is missing.
    const auto lines = [&](bool fatal) {
        std::string text;
        while (at < reply_bytes && data[at] != 0) text += char(data[at++]);
        ++at;
        size_t from = 0;
        while (from < text.size()) {
            size_t end = text.find('\n', from);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(from, end - from);
            if (!line.empty()) {
                if (fatal) msg_show_fatal(line.c_str());
                else emu_diag_printf(d, "%s", line.c_str());
            }
            // Behind the last line this passes the size of the text, which ends the loop.
            from = end + 1;
        }
    };
    if (content & status_item_messages) lines(true);
    if (content & status_item_diag) lines(false);
    return ask;
}

// Request 2 of controller probes.
void poll_controller(debugger_state& d, int mode) {
    target_state& t = d.target;
    // Relies on the order of the run states: `run_running_coupled` and the states above it are not
    // polled here.
    if (d.runctl.jtag_open || t.run_state >= run_running_coupled) return;
    link_request& r = link_request_new(d, link_code_status);
    link_set_core_select(r, d.regxfer.core_select);
    const uint8_t result = link_request_send(
        d, r, request_length(status_request_bytes, status_reply_accept_controller), status_request_bytes);
    if (result != link_result_done) {
        // A failed poll is reported, not raised, and leaves the run state as it was last known.
        emu_set_error_from_reply(d, result, &r);
        emu_error_report(d);
        link_set_request_code(r, 0);
        return;
    }
    uint8_t data[status_reply_accept_controller];
    const int reply = link_reply_length(d, r);
    // The reply length counts the header too. A reply no longer than the header gives 0, with
    // which `status_items` finds no item to read.
    const uint32_t reply_bytes = reply > int(link_field::data) ? uint32_t(reply) - uint32_t(link_field::data) : 0;
    // The data is copied and the record cleared first, because the handlers below may send
    // requests of their own, up to a new go.
    std::memcpy(data, link_data(r), sizeof data);
    link_set_request_code(r, 0);

    const uint8_t s = data[0];
    t.power_present = (s & status_power) != 0;
    t.thermal_overload = (s & status_thermal) != 0;
    t.in_monitor = (s & status_in_monitor) != 0;
    t.monitor_set = (s & status_monitor_set) != 0;
    t.reset_active = (s & status_reset) != 0;
    // Starts from the known state, so that in Down the status bits cause no change. Otherwise one
    // bit decides: the other-core bit for a selected core other than 0, and for core 0 the
    // monitor's running bit while in the monitor, else the plain one.
    bool running = t.run_state != run_stopped;
    if (t.system_state != system_down) {
        if (d.regxfer.core_select != 0) running = (s & status_other_core_running) != 0;
        else running = (s & (t.in_monitor ? status_monitor_running : status_running)) != 0;
    }
    const int ask = status_items(d, data, reply_bytes < sizeof data ? reply_bytes : uint32_t(sizeof data));
    d.run.trace_status(d, data[1]);
    // Each of the three asks ends the poll: the change of system state goes first, and no stop or
    // start is looked for in the same reply.
    if (ask == 2) {
        d.services.system_down_on_error(d);
        return;
    }
    if (ask == 1) {
        d.services.enter_standby(d);
        return;
    }
    if (ask == 3) {
        standby_to_up(d);
        return;
    }
    // While the recorded history is replayed, a halted core is not taken as a stop.
    if (t.run_state != run_stopped && !running && !d.run.cts_replay_active(d)) {
        stop_seen(d, mode, data[1], t.in_monitor, true);
    } else if (t.run_state == run_stopped && running) {
        running_seen(d);
    }
}

// The other back-ends.
void poll_other(debugger_state& d, int mode) {
    target_state& t = d.target;
    const uint32_t hw = d.backend.flags;
    // Power is taken as present unless one of the probes asked below denies it.
    t.power_present = true;
    // Asks for power only while the status request further down is not due or the system is
    // locked; a running target under debug control goes straight to that request.
    if (t.run_state != run_running || d.system.lock || t.system_state < system_state_access_from) {
        if (hw & bf_state_poll_probes) {
            link_request& r = link_request_new(d, link_code_state_poll);
            link_set_request_option(r, 0);
            run_options_fill(d, r);
            const uint8_t result = link_request_send(d, r, request_length(run_options_length, 16), run_options_length);
            link_set_request_code(r, 0);
            if (result != link_result_done) t.power_present = false;
        } else if (hw & bf_monitor_module) {
            link_request& r = link_request_new(d, link_code_monitor_status);
            const uint8_t result = monitor_link_request(d, r, request_length(16, 16));
            const uint8_t* data = link_data(r);
            t.power_present = result == link_result_done && data[2] != 0;
            // Power counts as lost only on a good reply that says so. A failed request clears
            // `power_present` but does not bring the system down.
            const bool lost = result == link_result_done && data[1] == 0;
            link_set_request_code(r, 0);
            if (lost && t.system_state > system_standby) {
                if (t.standby_watch) d.services.enter_standby(d);
                else d.services.system_down_on_error(d);
                emu_set_error(d, emu_err_power_fail);
                emu_error_show(d);
                return;
            }
        }
    }
    // Both services stand before the return below, so they are also served while the target is
    // stopped.
    d.services.watchdog_service(d);
    d.services.data_timer_service(d);
    // Without debug control (Down, StandBy, NoDebug) a target that runs is
    // not the debugger's to stop: no stop is looked for.
    if (t.run_state != run_running || t.system_state < system_state_access_from) return;
    // When the terminal was served, this poll is used up and the run state is asked for next time,
    // unless the target waits for the terminal.
    if ((hw & bf_monitor_probe) && d.run.terminal_serve(d) && !t.terminal_wait) return;
    link_request& r = link_request_new(d, link_code_status);
    link_set_request_option(r, t.terminal_wait ? 1 : 0);
    link_set_core_select(r, d.regxfer.core_select);
    run_options_fill(d, r);
    const uint8_t result =
        link_request_send(d, r, request_length(run_options_length, status_reply_accept), run_options_length);
    if (result != link_result_done && result != emu_err_timeout) {
        emu_set_error_from_reply(d, result, &r);
        link_set_request_code(r, 0);
        emu_error_report(d);
        return;
    }
    const uint8_t* data = link_data(r);
    // The state and the counter are taken out before the record's code is cleared, as `stop_seen`
    // may send new requests.
    const bool running = data[0] != 0;
    if ((hw & bf_gdi) && data[4] != 0) d.run.memory_views_refresh(d);
    const uint32_t counter = get_u16be(data + 4);
    link_set_request_code(r, 0);
    if (!running && !d.run.cts_replay_active(d)) {
        // Measured before `stop_seen`, which may start the next run.
        d.run.runtime_measure(d, counter, d.services.ticks_ms());
        stop_seen(d, mode, 0, true, (hw & bf_stop_query) != 0);
    }
}

}  // namespace

// Opens a time window that `emu_poll_state` closes once it has run out. While it is open,
// `emu_break` gives the target 100 ms instead of 10 to stop before it sends a break request.
void fast_poll_open(debugger_state& d, int kind) {
    d.runctl.fast_poll = kind;
    d.runctl.fast_poll_end = d.services.ticks_ms() + fast_poll_window_ms;
}

// Bit 0 of `mode` asks for a quiet stop: `stop_handle` then neither looks for the cause nor
// restarts. The result is always 0; callers read `target.run_state`.
int emu_poll_state(debugger_state& d, int mode) {
    if (is_controller(d)) poll_controller(d, mode);
    else poll_other(d, mode);
    // The signed difference holds across a wrap of the tick counter: with the end at 0x10 and the
    // time at 0xFFFFFFF0 it is -32, so the window is still open.
    if (d.runctl.fast_poll != fast_poll_none && int32_t(d.services.ticks_ms() - d.runctl.fast_poll_end) >= 0)
        d.runctl.fast_poll = fast_poll_none;
    return 0;
}

int emu_poll_state_within(debugger_state& d, uint32_t ms) {
    d.run.look_within(d, ms);
    return emu_poll_state(d, 0);
}

// Polls over the auxiliary link. The run state and power flags are not touched and the ask
// returned by `status_items` is dropped, so a fatal code is shown here but takes nothing down.
void aux_status_poll(debugger_state& d) {
    link_request& r = aux_link_request_alloc(d);
    link_set_request_code(r, link_code_status);
    link_set_result(r, link_result_pending);
    uint8_t result =
        aux_link_request_send(d, r, request_length(status_request_bytes, status_reply_accept_controller),
                              status_request_bytes);
    // The send may come back with the reply still outstanding; only then is the request waited
    // for.
    if (result == link_result_pending) result = link_request_finish(d, r);
    if (result != link_result_done) {
        emu_set_error_from_reply(d, result, &r);
        emu_error_report(d);
        return;
    }
    const uint8_t* data = link_data(r);
    // Only the results, message lines and diagnostic lines count here.
    status_items(d, data, status_reply_accept_controller);
}

int emu_poll_state_throttled(debugger_state& d) {
    const uint32_t now = d.services.ticks_ms();
    // Only a stopped target with no request marked as sent is held back; a running one is polled
    // at each call.
    if (!d.target.request_sent && stopped(d) && int32_t(now - d.runctl.throttle_until) < 0) return 0;
    d.runctl.throttle_until = now + throttle_ms;
    emu_poll_state(d, 0);
    // Cleared after the poll, so a mark set while it ran is dropped too.
    d.target.request_sent = false;
    return 0;
}

// Returns 1 when the target is left stopped, 0 when the stop did not stand or a run condition took
// over. `pc` is the PC at the stop, kept by value so that a change made by the handlers can be
// seen.
int stop_handle(debugger_state& d, uint32_t pc, uint32_t program_class, int poll_mode, int trace_status) {
    (void)program_class;
    d.run.access_log_stop(d, pc);
    // A quiet stop ends here. The break flags stay set and no breakpoint is evaluated; the
    // `emu_go_request` that resumes the run clears the flags.
    if (poll_mode & 1) return 1;
    d.run.stop_sequences(d);
    d.run.stop_notify(d, false);
    // Cleared before the decoding, so that hits of an earlier stop do not count for this one.
    d.runctl.bp_hit = d.runctl.data_bp_hit = false;
    d.run.stop_cause_decode(d, trace_status);
    // Has to stand between the decoding, which settles the hit flags, and `stop_evaluate`, which
    // clears the break flags: `stop_without_break` reads both.
    d.runctl.stop_without_break_seen = stop_without_break(d) != 0;
    // The run kind counts from 1, the condition service from 0: a go (1) is passed as 0 and a step
    // (2) as 1.
    if (stop_evaluate(d)) {
        // A stop that stands: a run condition may start the target again.
        return d.run.run_condition_on_stop(d, d.runctl.run_kind - 1) == 0 ? 1 : 0;
    }
    fast_poll_open(d, fast_poll_restart);
    if (stopped(d)) {
        // A handler may have moved the PC. With the stop at 0x1000 and the PC now 0x1004, the flag
        // is set and a breakpoint at 0x1004 is not stepped over.
        const bool pc_changed = d.registers.words[regw::pc] != pc;
        // Through the breakpoint side: the patches go in again, and a
        // breakpoint at an unchanged PC is stepped over first.
        emu_go(d, go_mode_continue | (pc_changed ? uint32_t(go_no_step_over_bp) : 0u));
    }
    return 0;
}

// Returns 1 when the stop stands and 0 when the target is to go on. The order of the tests is the
// priority: terminal, FDX, the user's break, breakpoint hits, spot. The caller does the restart.
int stop_evaluate(debugger_state& d) {
    run_control_state& rc = d.runctl;
    const auto clear_break = [&] {
        rc.break_asked = rc.break_sent = false;
        rc.spot_stop = false;
        rc.task_stop = false;
    };
    if (d.run.terminal_channels_open(d)) {
        d.run.run_state_query(d);
        // A stop made for the terminal is passed over only if nobody else wants it: with a break
        // under way or in a single step it falls through to the tests below.
        if (d.run.terminal_consume_stop(d, rc.single_step) && !rc.break_asked && !rc.break_sent &&
            !rc.single_step) {
            // The breakpoints are taken out before the 0 is returned, since `stop_handle` restarts
            // through `emu_go`, which puts the patches in again.
            d.run.bp_remove_at_stop(d, true);
            return 0;
        }
    }
    if (d.run.fdx_active(d)) {
        d.run.run_state_query(d);
        if (d.run.fdx_consume_stop(d) && !rc.break_sent) {
            // The break was asked for but not yet sent, so this stop serves as the user's break
            // and no break request is needed.
            if (rc.break_asked) {
                rc.break_asked = rc.break_sent = false;
                return 1;
            }
            if (!rc.single_step) {
                d.run.bp_remove_at_stop(d, true);
                return 0;
            }
        }
    }
    // The user's break comes before breakpoint hits, so a hit at the same stop is not evaluated
    // and cannot restart the target.
    if (rc.break_asked) {
        clear_break();
        return 1;
    }
    if (rc.bp_hit || rc.data_bp_hit) return d.run.bp_hit_evaluate(d) ? 1 : 0;
    // The spot flag stays set: `stop_seen` picks the log event by it, and `emu_break` clears it to
    // turn a spot stop into a lasting one.
    if (rc.spot_stop) {
        fast_poll_open(d, fast_poll_restart);
        d.run.memory_views_refresh(d);
        return 1;
    }
    // A stop with no known cause stands.
    return 1;
}

// Only ever sets `single_step`; a go of another mode leaves it as it is, whereas `emu_go_request`
// sets it both ways.
void run_start_notify(debugger_state& d, uint32_t flags) {
    const int mode = int(flags & go_mode_mask);
    if (mode == go_mode_step || mode == go_mode_asm_step) d.runctl.single_step = true;
    d.runctl.go_flags = flags;
    d.run.run_notify(d, run_notify_go);
}

// Sends one go or step request, without the breakpoint work of `emu_go`. The target must be
// stopped and under debug control. Order matters: the registers are written back before their
// images are invalidated, and the run state changes before the send. Returns `link_result_done`;
// failures are raised.
int emu_go_request(debugger_state& d, uint32_t flags) {
    target_state& t = d.target;
    run_control_state& rc = d.runctl;
    const int mode = int(flags & go_mode_mask);
    rc.bp_hit = rc.data_bp_hit = false;
    rc.stop_without_break_seen = false;
    rc.stop_message.clear();
    rc.break_asked = rc.break_sent = false;
    t.not_yet_run = false;
    rc.single_step = mode == go_mode_step || mode == go_mode_asm_step;
    // A go unless a step (or step-over) already named the run.
    if (!rc.run_kind) rc.run_kind = 1;
    rc.go_flags = flags;
    d.run.run_notify(d, run_notify_go);
    d.run.variable_log_event(d, run_log_started);
    uint8_t option = 0;
    if (mode != go_mode_step_variant_8 && d.run.step_interrupt_mask(d, mode)) {
        // Remembers only the bits that were set. With MSR 0x9032 and the mask 0x28000, 0x8000 is
        // kept, the step runs with 0x1032, and the stop gives 0x9032 back.
        const uint32_t bits = register_traits_of(d).ce_interrupts ? 0x28000u : 0x8000u;
        uint32_t& msr = d.registers.words[regw::msr];
        rc.masked_interrupt_bits = msr & bits;
        msr &= ~bits;
        option |= go_option_mask_interrupts;
    }
    // Must follow the masking, which so far changed only the register image.
    registers_write_back(d);
    t.terminal_wait = false;
    if (t.run_state != run_stopped) emu_raise_error(d, emu_err_running);
    if (t.system_state < system_state_access_from) emu_raise_error(d, emu_err_reset);
    if (!(flags & (go_no_synch_notify | go_no_synch_notify_2))) {
        // Zeroed first so that only flags set during this notification are merged. The merge
        // precedes the test of `go_synchronous`, so the notification can turn this go into a
        // synchronous one.
        rc.synch_go_flags = 0;
        d.run.synch_notify_slaves(d, mode == go_mode_hll_step ? 1 : rc.single_step ? 2 : 0);
        flags |= rc.synch_go_flags;
    }
    d.run.synch_go(d, int(flags));
    const bool synchronous = (flags & go_synchronous) != 0;
    uint8_t code;
    // The mode is looked at before the flags: a step and the two variants ignore
    // `go_no_step_over`, and for the other modes that flag wins over `go_synchronous`.
    if (mode == go_mode_asm_step) {
        code = synchronous ? link_code_single_step_synch : link_code_single_step;
        if (flags & go_step_variant) option |= go_option_step_variant;
    } else if (mode == go_mode_step_variant_7 || mode == go_mode_step_variant_8) {
        code = synchronous ? link_code_go_synch : link_code_go;
        if (mode == go_mode_step_variant_7) option |= go_option_step_trace;
    } else if (flags & go_no_step_over) {
        code = link_code_go_no_step_over;
    } else {
        code = synchronous ? link_code_go_synch : link_code_go;
    }

    d.run.access_log_go(d, int(flags));
    d.run.mmu_views_refresh(d);
    uint32_t* w = d.registers.words;
    // From here on the core changes its registers, so the images are void; the status words hold a
    // timeout code in place of an old value.
    register_images_invalidate(d.registers);
    w[regw::read_status] = w[regw::fpu_status] = w[regw::vector_status] = emu_err_timeout;
    const int previous_state = t.run_state;
    // Set before the send, so that the views refreshed next already see a running target. A failed
    // send puts the old state back.
    t.run_state = (code == link_code_go_synch || code == link_code_single_step_synch) ? run_running_coupled
                                                                                      : run_running;
    d.run.memory_views_refresh(d);

    link_request& r = link_request_new(d, code);
    // The run options ride in every run-control record: a probe's debug
    // module programs the 4xx and Book E debug control words (DBCR0-2)
    // from them as the core starts.
    run_options_fill(d, r);
    // 0 means that no registers travel with the go; the record is then sent with its plain header
    // length.
    const int block = go_register_block_fill(d, r);
    link_set_param(r, 1, uint32_t(block));
    link_set_core_select(r, d.regxfer.core_select);
    link_set_request_option(r, option);
    const uint32_t sent = block ? uint32_t(link_field::data) + uint32_t(block) : uint32_t(go_header_length);
    const uint8_t result = link_request_send(d, r, request_length(sent, go_reply_accept), go_header_length);
    if (result != link_result_done) {
        // The target did not start.
        t.run_state = previous_state;
        raise_from_reply(d, result, r);
    }
    const uint16_t reply_data = link_reply_data_length(r);
    // No poll will see this stop, so its handling is done here. `stop_evaluate` is not asked: the
    // stop of such a step stands.
    if (is_controller(d) && code == link_code_single_step && reply_data != 0) {
        // The step already ended: its reply carries the register block.
        t.run_state = run_stopped;
        interrupt_mask_restore(d);
        if (!(flags & go_no_stop_notify)) d.run.stop_notify(d, true);
        d.run.stop_sequences(d);
        register_block_decode(d, link_data(r));
        // `w` points at the register words that the decoding has just filled, so this is the PC
        // after the step.
        rc.last_stop_pc = w[regw::pc];
        d.run.stop_cause_decode(d, 0);
        if (!(flags & go_no_stop_notify)) d.run.stop_notify(d, false);
    } else if (code == link_code_go_synch || code == link_code_single_step_synch) {
        if (reply_data > synch_reply_max) {
            link_set_request_code(r, 0);
            emu_raise_error(d, emu_err_fatal_memory);
        }
        // A reply without status leaves a plain run.
        if (reply_data != 0) d.run.synch_status(d, link_data(r), reply_data);
        else t.run_state = run_running;
    }
    link_set_request_code(r, 0);
    d.run.synch_wait(d);
    if (mode == go_mode_go) d.run.snooper_start(d);
    return link_result_done;
}

// The low 24 bits of `limit` are milliseconds, the top byte is the poll mode: 0x01000064 waits 100
// ms with quiet stops. Returns 0 once stopped and 1 when the time is up. Even a limit of 0 polls
// once.
int emu_wait_stopped(debugger_state& d, uint32_t limit) {
    const uint32_t ms = limit & 0xFFFFFFu;
    const int poll_mode = int(limit >> 24);
    const uint32_t start = d.services.ticks_ms();
    for (;;) {
        // A simulated target runs inside the polls: none outlasts the wait.
        const uint32_t spent = d.services.ticks_ms() - start;
        d.run.look_within(d, spent < ms ? ms - spent : 0);
        emu_poll_state(d, poll_mode);
        // A stop that the poll evaluated and restarted shows as running here, so the wait goes on
        // until a stop stands.
        if (d.target.run_state == run_stopped) return 0;
        if (d.services.ticks_ms() - start >= ms) return 1;
        d.services.link_poll();
        d.services.sleep_ms(0);
    }
}

// On a timeout the breakpoints are left in, as the target still runs.
int emu_wait_stopped_and_finish(debugger_state& d, uint32_t limit) {
    if (emu_wait_stopped(d, limit)) return 1;
    d.run.bp_remove_at_stop(d, false);
    d.run.run_state_query(d);
    return 0;
}

// Breaks in two stages: it first waits briefly for the target to stop by itself, then sends the
// request. It does not wait for the stop after sending, so callers follow with `emu_wait_stopped`.
// Mode -1 makes the stop a quiet one.
void emu_break(debugger_state& d, int mode) {
    target_state& t = d.target;
    run_control_state& rc = d.runctl;
    // A pending break is turned into a stop without any request.
    if (t.run_state == run_break_pending) {
        t.run_state = run_stopped;
        return;
    }
    if (t.run_state == run_running_coupled) d.run.synch_release_master(d);
    if (d.run.hll_take_break(d) || d.run.terminal_take_break(d)) return;
    if (t.system_state < system_state_access_from) emu_raise_error(d, emu_err_reset);
    if (t.run_state == run_stopped) {
        // The user's break holds a target that a trace source would
        // restart after its own stop.
        rc.stop_without_break_seen = false;
        // The target already stands at a spot or task stop: dropping the flags is all the break
        // has to do. Any other stopped target raises an error.
        if (rc.spot_stop || rc.task_stop) {
            rc.spot_stop = rc.task_stop = false;
            return;
        }
        emu_raise_error(d, emu_err_not_running);
    }
    // Set before the wait, so that a stop seen during it counts as the user's and `stop_evaluate`
    // lets it stand.
    rc.break_asked = true;
    uint32_t limit;
    if (mode == -1) limit = 10u | (1u << 24);
    else limit = rc.fast_poll != fast_poll_none ? 100u : 10u;
    if (emu_wait_stopped(d, limit) == 0) {
        rc.task_stop = rc.spot_stop = false;
        return;
    }
    // Set before the send, so that polls after the request no longer take the stop for one without
    // a break.
    rc.break_sent = true;
    if (d.backend.flags & bf_monitor_probe) d.run.monitor_break_logic(d);
    link_request& r = link_request_new(d, link_code_break);
    link_set_core_select(r, d.regxfer.core_select);
    run_options_fill(d, r);
    const uint8_t result = link_request_send(d, r, request_length(run_options_length, 16), run_options_length);
    if (result != link_result_done) raise_from_reply(d, result, r);
    link_set_request_code(r, 0);
}

// One instruction step including the wait for its stop. When the instruction runs from a copy
// elsewhere, the PC is corrected and the work area put back afterwards. Errors are gathered and
// raised at the end.
void emu_break_step(debugger_state& d, uint32_t flags) {
    run_control_state& rc = d.runctl;
    // Cleared first, as the test at the end would otherwise raise an error left from earlier.
    emu_set_error(d, link_result_done);
    if (stopped(d)) d.run.soft_prolog_sequences(d);
    uint32_t copy_end = 0, next_address = 0;
    const bool relocated = d.run.flash_step_relocation(d, &copy_end, &next_address);
    step_prepare(d, flags);
    // Read by `stop_evaluate` during the wait: a terminal or FDX stop is then not passed over.
    rc.single_step = true;
    rc.spot_stop = false;
    // Only noted, not raised: a raise here would skip putting the work area back.
    if (emu_wait_stopped(d, step_wait_ms)) emu_set_error(d, emu_err_running);
    if (!(flags & go_no_stop_notify)) d.run.stop_notify(d, false);
    if (relocated) {
        d.run.run_state_query(d);
        register_file_read(d, false);
        // A PC at the end of the copy means the instruction ran straight through: with `copy_end`
        // 0x2004 and `next_address` 0x1004, PC 0x2004 becomes 0x1004. Any other PC, as after a
        // taken branch, is kept.
        if (d.registers.words[regw::pc] == copy_end) reg_write(d, regset_main, regw::pc, 0xFFFFFFFFu, next_address);
        // The work area is put back whatever the step did: an instruction
        // that raised an exception leaves the PC elsewhere.
        d.run.flash_work_area_restore(d);
    }
    if (d.error.code > link_result_done) {
        d.services.synch_ack_flush(d);
        emu_raise_pending_error(d);
    }
}

void emu_step_once(debugger_state& d) {
    run_control_state& rc = d.runctl;
    // Replay and simulation step without a request to the target; an HLL debug mode is passed on.
    if (d.run.cts_replay_active(d) || d.run.vm_mode_active(d)) {
        d.run.replay_step(d, d.run.debug_mode_hll(d));
        rc.run_kind = 2;
        return;
    }
    if (d.run.bp_validity(d) < 0) raise_message("#emu_bpinvalid");
    d.run.register_swap_back(d);
    // Named before the step starts, because `emu_go_request` calls a run a go only when the kind
    // is still 0.
    rc.run_kind = 2;
    d.run.step_start_notify(d);
    if (d.run.java_vm_step(d)) return;
    if (d.run.debug_mode_hll(d)) d.run.hll_line_step(d);
    else emu_break_step(d, go_mode_asm_step);
}

namespace {

// A value at an address while the target runs (class bit 0x80000000).
int runtime_value_read(debugger_state& d, uint32_t address, uint32_t access_class, int width, uint32_t* value) {
    // The result is gathered in 32 bits, so at most four bytes are read.
    if (width < 1 || width > 4) return emu_err_not_implemented;
    link_request& r = link_request_new(d, link_code_read_memory);
    link_set_param(r, 1, address);
    link_set_param(r, 2, access_class | acc_runtime);
    link_set_param(r, 3, uint32_t(width));
    // There is no three-byte access: width 3 is read as single bytes, the others in one unit of
    // their width.
    link_set_param(r, 4, uint32_t(width == 3 ? 1 : width));
    link_set_param(r, 5, 0);
    const uint8_t result = link_request_send(d, r, request_length(36, uint32_t(link_field::data) + 4), 36);
    if (result == link_result_done) {
        uint32_t v = 0;
        // The first byte is the highest: 0x12, 0x34 gives 0x1234.
        for (int i = 0; i < width; ++i) v = (v << 8) | link_data(r)[i];
        *value = v;
    } else {
        emu_set_error_from_reply(d, result, &r);
    }
    link_set_request_code(r, 0);
    return result;
}

}  // namespace

// Samples the PC or a value of a running target. Returns 1 when sampled, 2 on failure and 0 when
// the target did not stop in time. A nonzero `option` rules out stopping it; with 0 the last
// resort is to stop, read and go on.
int emu_sample_running_target(debugger_state& d, uint32_t* pc_out, uint32_t* class_out, int option, int flag,
                              uint32_t* value_out, uint32_t source_address, uint32_t source_class, int width) {
    const uint32_t hw = d.backend.flags;
    if (!option) fast_poll_open(d, fast_poll_access);
    // The request returns a PC and nothing else, so calls with a value or the flag take the ways
    // below.
    if ((hw & bf_sample_pc) && !flag && !value_out) {
        link_request& r = link_request_new(d, link_code_sample_pc);
        link_set_request_option(r, uint8_t(option));
        run_options_fill(d, r);
        const uint8_t result = link_request_send(
            d, r, request_length(run_options_length, uint32_t(link_field::data) + 12), run_options_length);
        if (result == link_result_done) {
            if (pc_out) *pc_out = get_u32be(link_data(r) + 8);
            if (class_out) *class_out = class_p;
            d.run.runtime_measure(d, get_u16be(link_data(r) + 4), d.services.ticks_ms());
            d.run.memory_views_refresh(d);
            link_set_request_code(r, 0);
            return 1;
        }
        link_set_request_code(r, 0);
        // A timeout gives no sample but is not shown as an error.
        if (result == emu_err_timeout) return 2;
        emu_set_error_from_reply(d, result, &r);
        emu_error_report(d);
        return 2;
    }
    if ((hw & bf_simulator) && (flag || value_out)) {
        // Let the simulated target run on for about 9.5 ms before the look.
        const uint32_t us = 9488u + uint32_t(std::rand() % 1024);
        const uint32_t start = d.services.ticks_ms();
        const uint32_t run_ms = (us + 999) / 1000;
        while (d.target.run_state != run_stopped) {
            const uint32_t spent = d.services.ticks_ms() - start;
            if (spent >= run_ms) break;
            emu_poll_state_within(d, run_ms - spent);
            d.services.sleep_ms(0);
        }
    }
    if (option) {
        // Without stopping the target, only the request above can give a PC.
        if (pc_out) {
            emu_set_error(d, emu_err_not_implemented);
            emu_error_report(d);
            return 2;
        }
        if (value_out) {
            if (runtime_value_read(d, source_address, source_class, width, value_out) != link_result_done) {
                emu_error_report(d);
                return 2;
            }
        }
        return 1;
    }
    if (d.system.cpu_access == cpu_access_nonstop) {
        msg_show_warning("#emu_nonstop");
        return 2;
    }
    if (d.target.run_state != run_stopped) {
        // A quiet stop, so that neither a breakpoint evaluation nor a restart comes between the
        // stop and the reading.
        emu_break(d, -1);
        if (emu_wait_stopped(d, step_wait_ms | (1u << 24))) return 0;
    }
    register_file_read(d, false);
    if (pc_out) *pc_out = d.registers.words[regw::pc];
    if (class_out) *class_out = d.registers.words[regw::program_class];
    if (value_out) {
        if (runtime_value_read(d, source_address, source_class & ~acc_runtime, width, value_out) !=
            link_result_done) {
            emu_error_report(d);
            return 2;
        }
    }
    // The quiet stop left the breakpoints alone, so the plain request is enough to resume. It is
    // sent whatever the state was on entry, so the target must be one that is meant to run.
    emu_go_request(d, go_mode_continue);
    return 1;
}

namespace {

// The return of a routine run that is waited for: a breakpoint word
// planted where the target stopped, with LR pointing at it, so a routine
// that ends with a plain return stops there. The code it replaced goes
// back after the stop.
struct routine_return_trap {
    address_value at{};
    // The original code under the trap, valid only while `planted` is set.
    uint8_t saved[4] = {};
    bool planted = false;
};

// Any failure to read or patch the code returns an unplanted trap: the routine still runs, LR
// stays as it is, and the routine must stop by other means or run into the timeout.
routine_return_trap routine_trap_plant(debugger_state& d, uint32_t entry) {
    routine_return_trap t;
    const uint32_t pc = d.registers.words[regw::pc];
    // A trap at the entry itself would stop the routine before it ran;
    // no breakpoint instruction, no trap.
    if (pc == entry || d.cpu.soft_bp_pattern_word == 0) return t;
    t.at = std_address(pc, d.registers.words[regw::program_class]);
    if (mem_read(d, t.at, 4, 4, t.saved) != link_result_done) return t;
    if (mem_write(d, t.at, 4, 4, d.cpu.soft_bp_pattern, mwm_write) != link_result_done) return t;
    t.planted = true;
    reg_write_raise(d, regset_main, regw::lr, 0xFFFFFFFFu, pc);
    return t;
}

void routine_trap_remove(debugger_state& d, routine_return_trap& t) {
    if (!t.planted) return;
    // Cleared before the write, so a second call from the error path does nothing.
    t.planted = false;
    if (mem_write(d, t.at, 4, 4, t.saved, mwm_write) != link_result_done) emu_error_report(d);
}

}  // namespace

// Runs target code at `entry`. With a null `status` it waits up to 10 s and puts code and
// registers back; otherwise it stores the run state and leaves the routine running.
void target_routine_run(debugger_state& d, uint32_t entry, int* status) {
    // Code left running gets only its PC: nothing would put registers
    // back, and its interrupts stay as the program had them.
    if (!status) d.run.routine_registers_prepare(d);
    // Declared outside the try block so that the handler can still take the trap out.
    routine_return_trap trap;
    try {
        if (!status) trap = routine_trap_plant(d, entry);
        reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, entry);
        emu_go_request(d, go_mode_go);
        if (status) {
            *status = d.target.run_state;
            return;
        }
        const bool timed_out = emu_wait_stopped(d, routine_wait_ms) != 0;
        if (timed_out) {
            // The routine did not stop: it is stopped, and the target gets
            // its code and registers back all the same.
            emu_break(d, 0);
            emu_wait_stopped(d, step_wait_ms);
        }
        register_file_read(d, true);
        routine_trap_remove(d, trap);
        if (d.target.run_state == run_stopped) d.run.routine_registers_restore(d);
        // Raised only after code and registers are back. The handler below then finds the trap
        // already removed.
        if (timed_out) emu_raise_error(d, emu_err_timeout);
    } catch (const command_abort&) {
        if (d.target.run_state == run_stopped) routine_trap_remove(d, trap);
        throw;
    }
}

// Evaluates the present PC as if the target had just stopped there; `emu_go` uses it when an
// on-chip breakpoint sits at the PC it would start from. The restart uses `emu_go_request`, since
// `emu_go` would find the same breakpoint and come back here.
void stop_reevaluate(debugger_state& d) {
    d.runctl.bp_hit = d.runctl.data_bp_hit = false;
    d.run.stop_cause_decode(d, 0);
    if (stop_evaluate(d)) {
        d.run.bp_remove_at_stop(d, true);
        return;
    }
    fast_poll_open(d, fast_poll_restart);
    if (stopped(d)) emu_go_request(d, go_mode_continue);
}

int stop_without_break(debugger_state& d) {
    const run_control_state& rc = d.runctl;
    return d.run.trace_state_word(d) == 2 && !rc.bp_hit && !rc.data_bp_hit && !rc.break_asked && !rc.break_sent
               ? 1
               : 0;
}

// Like `fast_poll_open`, but with a window length of the caller's choice.
void run_fast_poll_for_access(debugger_state& d, int kind, uint32_t ms) {
    d.runctl.fast_poll = kind;
    d.runctl.fast_poll_end = d.services.ticks_ms() + ms;
}

// Returns false if the target did not stop in time; the break request may then still be
// outstanding.
bool run_stop_for_access(debugger_state& d) {
    if (stopped(d)) return true;
    emu_break(d, -1);
    return emu_wait_stopped(d, step_wait_ms | (1u << 24)) == 0;
}

void run_restart_after_access(debugger_state& d) {
    // Starts a stopped target whoever stopped it, so callers use it only if the target ran before
    // `run_stop_for_access`.
    if (stopped(d)) emu_go_request(d, go_mode_continue);
}

// --- the defaults of the neighbours' services ----------------------------------------------

bool run_no(debugger_state&) { return false; }
// The code above calls its `d.run` services without a null test, so a service with nothing to do
// still needs a function like these.
void run_nothing(debugger_state&) {}
void run_no_unwinder(debugger_state&, register_file&) {}
void run_nothing_int(debugger_state&, int) {}
void run_nothing_u32(debugger_state&, uint32_t) {}
void run_nothing_bool(debugger_state&, bool) {}
bool run_no_bool(debugger_state&, bool) { return false; }
bool run_no_int(debugger_state&, int) { return false; }
// The output pointer is left unwritten, so callers may use it only after a true answer.
bool run_no_task(debugger_state&, uint32_t*) { return false; }
// Keeps the low half of the word: 0x12345678 gives 0x5678.
uint32_t run_space_id_low(debugger_state&, uint32_t word) { return word & 0xFFFFu; }
int32_t run_no_mmu_space(debugger_state&, uint32_t) { return -1; }
bool run_stop_stands(debugger_state&) { return true; }
int run_bp_set_valid(debugger_state&) { return 0; }
// Not an empty default: it carries out a real instruction step, with the wait and the errors of
// `emu_break_step`.
void run_step_one_instruction(debugger_state& d) { emu_break_step(d, go_mode_asm_step); }
void run_no_replay_step(debugger_state&, bool) {}
void run_no_synch_status(debugger_state&, const uint8_t*, int) {}
int run_trace_state_none(debugger_state&) { return 0; }
void run_no_runtime_measure(debugger_state&, uint32_t, uint32_t) {}
// False leaves both addresses unwritten; `emu_break_step` presets them and skips the PC
// correction.
bool run_no_relocation(debugger_state&, uint32_t*, uint32_t*) { return false; }
uint8_t run_no_decode(debugger_state&, uint32_t, uint32_t) { return 0; }
void run_no_trace_record(debugger_state&, const uint8_t*) {}
int run_no_sequence(debugger_state&) { return 0; }
// `stop_handle` reads a 0 from its run condition as a stop that stands.
int run_no_condition(debugger_state&, int) { return 0; }
bool run_no_condition_arm(debugger_state&, uint32_t, const char*) { return false; }

}  // namespace ksx
