// Run control: the debugger core's side of running the target.
//
// The go and step requests, the break request, the waits for a stop, the
// status poll that notices a stop (or a power loss, a reset, a pending
// error) and the stop handling that decides whether a stop stands or the
// target goes on. Run control commands and the breakpoint side call it; the
// debugger device polls through it.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct debugger_state;

// Go modes: the low four bits of emu_go_request's flags, and its flag bits.
enum go_flag : uint32_t {
    go_mode_go = 0,
    go_mode_hll_step = 1,
    go_mode_step = 2,
    go_mode_asm_step = 3,
    go_mode_step_variant_7 = 7,
    go_mode_step_variant_8 = 8,
    go_mode_step_variant_9 = 9,  // the second special step mode of the breakpoint side
    go_mode_continue = 12,  // after a stop evaluation
    go_mode_mask = 0xF,
    go_no_synch_notify = 0x100,
    go_synchronous = 0x200,
    go_no_synch_notify_2 = 0x400,
    go_slaves_notified = 0x1000,
    go_step_variant = 0x2000,
    go_no_step_over = 0x4000,
    go_no_stop_notify = 0x8000,
    go_no_step_over_bp = 0x40000,  // passed to the breakpoint side: do not step over the PC's breakpoint
    go_soft_program_only = 0x80000,  // the software-breakpoint type mask becomes Program
};
// request_option bits of a go request.
enum go_option_bit : uint8_t {
    go_option_mask_interrupts = 0x01,
    go_option_step_variant = 0x10,
    go_option_step_trace = 0x80,
};

// Bits of the status reply's first byte.
enum status_bit : uint8_t {
    status_running = 0x01,
    status_power = 0x02,
    status_thermal = 0x04,
    status_in_monitor = 0x08,
    status_monitor_running = 0x10,  // the running bit while in_monitor
    status_reset = 0x20,
    status_monitor_set = 0x40,
    status_other_core_running = 0x80,
};
// Content flags (byte 3) of the optional items that follow from byte 4.
enum status_item : uint8_t {
    status_item_trace_word = 0x01,
    status_item_errors = 0x02,
    status_item_cpu_name = 0x04,
    status_item_messages = 0x08,
    status_item_diag = 0x10,
    status_item_further = 0x20,
};
inline constexpr int status_cpu_name_max = 15;

// Fast-poll window kinds.
enum fast_poll_kind : int { fast_poll_none = 0, fast_poll_restart = 1, fast_poll_access = 2 };
inline constexpr uint32_t fast_poll_window_ms = 1000;

struct run_control_state {
    // The fast-poll window: its kind and end time.
    int fast_poll = fast_poll_none;
    uint32_t fast_poll_end = 0;
    uint32_t last_stop_pc = 0;
    uint32_t go_flags = 0;  // the flags of the go or step being started
    // A benchmark measures run times: the probe keeps its run-time support on.
    bool benchmark_active = false;
    // RunTime windows open: the probe keeps its run-time counters going.
    int runtime_windows = 0;
    // The probe's event counter on the trace port: its input (run option
    // byte 30: 0 the module-bus signal, 1 CLOCK, 2 another trace-port
    // signal) and the trace-port signals it counts (the source mask of the
    // counter's selection), which request 58 carries in its first
    // parameter word.
    uint8_t counter_input = 0;
    uint32_t counter_source_mask = 0;
    // A break was asked for / its request was sent.
    bool break_asked = false;
    bool break_sent = false;
    // A spot breakpoint's stop, and a task breakpoint's stop, are pending.
    bool spot_stop = false;
    bool task_stop = false;
    // The coming (or last) stop is a single step.
    bool single_step = false;
    // A breakpoint hit that the stop-cause decoding recorded (program or
    // data).
    bool bp_hit = false;
    bool data_bp_hit = false;
    // What stop_without_break answered when the last stop's cause was
    // decoded (the stop evaluation forgets a user break afterwards): the
    // trace sources follow a stop of their own (a LEASH recording's) only
    // when it was set. A go, and a Break on the stopped target, clear it.
    bool stop_without_break_seen = false;
    // The interrupt enable bits a masked step cleared, for restoring.
    uint32_t masked_interrupt_bits = 0;
    // What telling the SYnch slaves of a go adds to its flags: 0x200 when
    // the probes release the go together, 0x1000 when the slaves were told.
    uint32_t synch_go_flags = 0;
    // The throttled poll's next time.
    uint32_t throttle_until = 0;
    // How the target was started for the pending run: 1 by a go, 2 by a
    // step or step-over; 0 once the run's end was handled (none recorded).
    int run_kind = 0;
    // A JTAG access of the debug cable is open (no status polls).
    bool jtag_open = false;
    // The CPU name of the last status reply.
    char cpu_name[status_cpu_name_max + 1] = {};
    // What the stop-cause decoding made of the core's debug cause register
    // ("stopped by ebrk" and the like, 21 characters); empty when the
    // stop needs no text. Cleared by every go and mode change.
    std::string stop_message;
};

// The status poll; returns 0. Bit 0 of the mode: the stop handling only
// logs the stop.
int emu_poll_state(debugger_state& d, int mode = 0);
// The status poll of a sampler that looks at the running target again in
// ms host milliseconds: a target that runs only inside the polls (the
// simulator) runs no longer than that in this poll, so that the sampler
// keeps its rate whatever the poll period.
int emu_poll_state_within(debugger_state& d, uint32_t ms);
// The same query on the second controller channel (results, message lines
// and diagnostic lines only).
void aux_status_poll(debugger_state& d);
// The poll of the debugger device: skipped for 100 ms while the target is
// stopped and no request was sent.
int emu_poll_state_throttled(debugger_state& d);
// What a stop does: logs it, decodes its cause and evaluates it; a
// restarted target goes on. Returns 1 when the stop stands.
int stop_handle(debugger_state& d, uint32_t pc, uint32_t program_class, int poll_mode, int trace_status);
// 1 stay stopped, 0 the target was restarted.
int stop_evaluate(debugger_state& d);
// Go or step (flags: go_mode and go_flag bits); errors are raised.
int emu_go_request(debugger_state& d, uint32_t flags);
// Stops the running target; errors are raised. Mode -1: a short wait for a
// target that stops by itself.
void emu_break(debugger_state& d, int mode);
// A single step through the per-core back end.
void emu_break_step(debugger_state& d, uint32_t flags);
// Polls for up to (limit & 0xFFFFFF) ms with poll mode (limit >> 24): 1
// still running, 0 stopped.
int emu_wait_stopped(debugger_state& d, uint32_t limit);
int emu_wait_stopped_and_finish(debugger_state& d, uint32_t limit);
// One step as the debug mode asks (an instruction, or an HLL line).
void emu_step_once(debugger_state& d);
// Samples the running target: its PC (request 38 where the back-end can,
// else break and go on) or a value at an address. 1 done, 2 not possible,
// 0 the target could not be stopped.
int emu_sample_running_target(debugger_state& d, uint32_t* pc_out, uint32_t* class_out, int option, int flag,
                              uint32_t* value_out, uint32_t source_address, uint32_t source_class, int width);
// Runs a routine in target memory from its entry; with `status` it
// returns at once with the run state (only the PC set), else it waits up
// to 10 s for its stop: its registers are put aside (the run services),
// LR points at a breakpoint word planted where the target stood, and at
// the stop the code and the registers go back. A routine still running
// after 10 s is stopped, put back the same way, and error 6 is raised.
void target_routine_run(debugger_state& d, uint32_t entry, int* status);
void run_start_notify(debugger_state& d, uint32_t flags);
// At a go: evaluates a stop that is still pending.
void stop_reevaluate(debugger_state& d);
// 1 when the trace side's state word is 2 and the stop was caused neither
// by a breakpoint hit nor by a user break.
int stop_without_break(debugger_state& d);
// Opens a fast-poll window of a kind for 1,000 ms.
void fast_poll_open(debugger_state& d, int kind);

// What the memory layer asks of the run control when it must stop a
// running target for one access: a window of its own length; the break
// (true when the target stopped within 100 ms); the restart with mode 12.
void run_fast_poll_for_access(debugger_state& d, int kind, uint32_t ms);
bool run_stop_for_access(debugger_state& d);
void run_restart_after_access(debugger_state& d);

}  // namespace ksx
