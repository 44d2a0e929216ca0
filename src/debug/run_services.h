// What the register transfer and the run control need of the parts of the
// system around them: the breakpoint side, the stop-cause decoding, the
// access log and access sequences of the memory views, the replay of past
// target state, the task awareness, the terminal and FDX channels, the SYnch
// coupling, the trace sources, the HLL evaluator and the disassembler. Each
// is a named function in one record whose defaults answer "none": nothing
// replayed, no task, no channel, no breakpoint hit, a valid breakpoint set,
// no instruction decoded. The program installs the real ones as their parts
// arrive; tests install their own.
#pragma once
#include <cstdint>

namespace ksx {

struct debugger_state;
struct register_file;

// Kinds of the run notification of the debugger device.
enum run_notify_kind : int {
    run_notify_go = 0,
    run_notify_poll_running = 11,  // the status poll saw the target run
    run_notify_mode_change = 12,   // a mode change reset, started or released the target
};

// The events of the variable log the run control reports (the same
// numbers as the log's own events).
enum run_log_event : int {
    run_log_stopped = 1,
    run_log_started = 3,
    run_log_spot = 4,
};

struct run_services {
    // --- registers ---
    // Past target state is being replayed: registers and steps come from
    // the replay.
    bool (*cts_replay_active)(debugger_state& d);
    // The host VM or a running target call owns the registers.
    bool (*registers_owned_elsewhere)(debugger_state& d);
    // The VM mode of the memory views is on (steps run in the VM).
    bool (*vm_mode_active)(debugger_state& d);
    // The Java VM debugging looks whether the PC lies in its machine.
    void (*java_vm_pc_check)(debugger_state& d);
    // A changed L2 cache configuration reconfigures the cache views.
    void (*cache_views_reconfigure)(debugger_state& d);
    // The task awareness names the current task: true and the address of
    // the word that holds its space identifier (0: a null task).
    bool (*task_space_address)(debugger_state& d, uint32_t* address);
    // The space number the task awareness derives from that word.
    uint32_t (*task_space_id)(debugger_state& d, uint32_t word);
    // The space number the VM's MMU tables give for the MMU register word;
    // -1 when none.
    int32_t (*mmu_space_of)(debugger_state& d, uint32_t mmu_word);
    // The disassembler is told the code-compression page of the program
    // class.
    void (*disasm_page_changed)(debugger_state& d, uint32_t program_class);
    // The stack-frame unwinder is told an image's new registers (its
    // virtual frame pointer follows them).
    void (*unwinder_registers_changed)(debugger_state& d, register_file& rf);
    // The PC was written: the breakpoint side must not step over a
    // breakpoint at the old PC.
    void (*bp_pc_changed)(debugger_state& d);

    // --- run control ---
    // The access log of the memory views: a stop and a go.
    void (*access_log_stop)(debugger_state& d, uint32_t pc);
    void (*access_log_go)(debugger_state& d, int flags);
    // ... and a mode change (the target was reset, started or released).
    void (*access_log_mode)(debugger_state& d);
    // The memory-access sequences that run at a stop, and the soft prolog
    // sequences before a single step.
    void (*stop_sequences)(debugger_state& d);
    void (*soft_prolog_sequences)(debugger_state& d);
    // The debugger device's stop and run notifications and its run-state
    // query (which reads the registers, the stop message and the views).
    void (*stop_notify)(debugger_state& d, bool begin);
    void (*run_notify)(debugger_state& d, int kind);
    void (*run_state_query)(debugger_state& d);
    // Counters, analysers and probes are told that a single step starts.
    void (*step_start_notify)(debugger_state& d);
    // The stop-cause decoding (which identifies the breakpoint that hit
    // through the breakpoint side) with the trace status byte.
    void (*stop_cause_decode)(debugger_state& d, int trace_status);
    // The breakpoint side at a stop: remove the breakpoints (resume: the
    // target goes on right after).
    void (*bp_remove_at_stop)(debugger_state& d, bool resume);
    // The breakpoint set's validity after the last commit (below 0:
    // invalid).
    int (*bp_validity)(debugger_state& d);
    // A breakpoint hit was recorded by the stop-cause decoding; the
    // evaluation of the breakpoint's options (data value, condition,
    // counter, DISableHIT) belongs to the breakpoint side: true when the
    // stop stands.
    bool (*bp_hit_evaluate)(debugger_state& d);
    // Terminal channels over the debug link.
    bool (*terminal_channels_open)(debugger_state& d);
    bool (*terminal_consume_stop)(debugger_state& d, bool single_step);
    bool (*terminal_take_break)(debugger_state& d);
    // Serves an open terminal channel while the target runs; true when the
    // monitor has one open.
    bool (*terminal_serve)(debugger_state& d);
    // FDX channels.
    bool (*fdx_active)(debugger_state& d);
    bool (*fdx_consume_stop)(debugger_state& d);
    // A call of a target function by the HLL evaluator runs; it may take a
    // break over.
    bool (*hll_call_running)(debugger_state& d);
    bool (*hll_take_break)(debugger_state& d);
    // One HLL line stepped from the PC (debug mode HLL).
    void (*hll_line_step)(debugger_state& d);
    // The debug mode: HLL steps lines.
    bool (*debug_mode_hll)(debugger_state& d);
    // The replay or the VM steps instead of the target.
    void (*replay_step)(debugger_state& d, bool hll);
    // A swapped-in register state is swapped back.
    void (*register_swap_back)(debugger_state& d);
    // The target stopped: the register views log the registers.
    void (*registers_stopped)(debugger_state& d);
    // The Java VM takes the single step.
    bool (*java_vm_step)(debugger_state& d);
    // The Java VM takes the step over.
    bool (*java_vm_step_over)(debugger_state& d);
    // Go.Java: the VM runs to its next dispatch point; false when the
    // system has no Java debugging.
    bool (*java_go)(debugger_state& d);
    // SETUP's interrupt masking for the step kind of a go mode.
    bool (*step_interrupt_mask)(debugger_state& d, int mode);
    // The MMU, cache and TLB views, and the memory views, are refreshed.
    void (*mmu_views_refresh)(debugger_state& d);
    void (*memory_views_refresh)(debugger_state& d);
    // A loaded processor-unit library is told of a reset of the target.
    void (*apu_library_reset)(debugger_state& d);
    // SYnch: the slaves are notified of a go (kind 0 go, 1 HLL step, 2
    // step); the SYnch side is told of the go; the exchange is waited for;
    // the master's coupled run is released; a SYnch go's status reply.
    void (*synch_notify_slaves)(debugger_state& d, int kind);
    void (*synch_go)(debugger_state& d, int flags);
    void (*synch_wait)(debugger_state& d);
    void (*synch_release_master)(debugger_state& d);
    void (*synch_status)(debugger_state& d, const uint8_t* data, int length);
    // The trace hardware and the trace sources: the status byte of a poll,
    // the word of content item 0x1, the SNOOPer sampling of a go, and the
    // state word the trace sources ask stop_without_break about.
    void (*trace_status)(debugger_state& d, int status_byte);
    void (*trace_word)(debugger_state& d, uint32_t word);
    void (*snooper_start)(debugger_state& d);
    int (*trace_state_word)(debugger_state& d);
    // The run-time measurement of the memory views: the target's 16-bit
    // run-time counter with the host time.
    void (*runtime_measure)(debugger_state& d, uint32_t counter, uint32_t now_ms);
    // A sampler of the running target looks again in ms host milliseconds:
    // a target that runs only inside the status polls (the simulator) ends
    // the coming poll's run by then.
    void (*look_within)(debugger_state& d, uint32_t ms);
    // The emulator's break logic of monitor probes.
    void (*monitor_break_logic)(debugger_state& d);
    // FLASH.AUTO relocates the stepped instruction: true and the end of the
    // relocated copy, the address after the instruction in its own place
    // and the class of that address.
    bool (*flash_step_relocation)(debugger_state& d, uint32_t* copy_end, uint32_t* next_address);
    void (*flash_work_area_restore)(debugger_state& d);
    // A routine run in target memory: the register views save and set the
    // entry registers, and restore them.
    void (*routine_registers_prepare)(debugger_state& d);
    void (*routine_registers_restore)(debugger_state& d);

    // --- step preparation ---
    // The on-chip breakpoint handler of the per-core back end (kind 2 clears
    // the comparators; kind 1 with no list installs the default value).
    void (*onchip_bp_handler)(debugger_state& d, int kind);
    // Disassembles the instruction at the PC: the first byte of the decoded
    // result (0: none).
    uint8_t (*instruction_decode)(debugger_state& d, uint32_t pc, uint32_t instruction);
    // The trace side records the stepped instruction.
    void (*trace_stepped_instruction)(debugger_state& d, const uint8_t* bytes);

    // --- the neighbours a go tells (emu_go, in this order) ---
    // A plain go: the disassembler forgets its recent program-counter
    // positions.
    void (*recent_pcs_clear)(debugger_state& d);
    // FLASH.AUTO writes what it collected into the flash.
    void (*flash_auto_flush)(debugger_state& d);
    // A mode change of the debug system ends the flash programming: every
    // block back to idle, without the chips' leave routines.
    void (*flash_programming_off)(debugger_state& d);
    // The per-core back end restores its cache access state.
    void (*cache_access_restore)(debugger_state& d);
    // The task awareness marks its task cache stale.
    void (*task_cache_invalidate)(debugger_state& d);
    // The Data.PROLOG access sequence of a go from a stopped target;
    // nonzero when the on-chip breakpoints must be programmed again.
    int (*prolog_sequence_run)(debugger_state& d);

    // --- after a stop ---
    // The run condition of the Var views at a stop that stands (not after
    // go: the start-kind word minus 1, so 0 only after a go): 0 the target
    // stays stopped, 1 it was started again by a go, 2 by a step.
    int (*run_condition_on_stop)(debugger_state& d, int not_after_go);
    // Arms the run condition (mode word, expression text; mode 0 drops
    // it). A change condition takes its reference now. False when nothing
    // was armed.
    bool (*run_condition_arm)(debugger_state& d, uint32_t mode, const char* text);
    // Var.LOG's sample: 1 at a stop that stands, 3 when the target starts
    // running, 4 at a spot point.
    void (*variable_log_event)(debugger_state& d, int event);
};

// The defaults, one named function per kind of answer.
bool run_no(debugger_state& d);
void run_nothing(debugger_state& d);
bool run_no_condition_arm(debugger_state& d, uint32_t mode, const char* text);
void run_no_unwinder(debugger_state& d, register_file& rf);
void run_nothing_int(debugger_state& d, int value);
void run_nothing_u32(debugger_state& d, uint32_t value);
void run_nothing_bool(debugger_state& d, bool value);
bool run_no_bool(debugger_state& d, bool value);
bool run_no_int(debugger_state& d, int value);
bool run_no_task(debugger_state& d, uint32_t* address);
uint32_t run_space_id_low(debugger_state& d, uint32_t word);
int32_t run_no_mmu_space(debugger_state& d, uint32_t word);
bool run_stop_stands(debugger_state& d);
int run_bp_set_valid(debugger_state& d);
void run_step_one_instruction(debugger_state& d);
void run_no_replay_step(debugger_state& d, bool hll);
void run_no_synch_status(debugger_state& d, const uint8_t* data, int length);
int run_trace_state_none(debugger_state& d);
void run_no_runtime_measure(debugger_state& d, uint32_t counter, uint32_t now_ms);
bool run_no_relocation(debugger_state& d, uint32_t* copy_end, uint32_t* next_address);
uint8_t run_no_decode(debugger_state& d, uint32_t pc, uint32_t instruction);
void run_no_trace_record(debugger_state& d, const uint8_t* bytes);
int run_no_sequence(debugger_state& d);
int run_no_condition(debugger_state& d, int not_after_go);

inline constexpr run_services default_run_services{
    run_no,                     // cts_replay_active
    run_no,                     // registers_owned_elsewhere
    run_no,                     // vm_mode_active
    run_nothing,                // java_vm_pc_check
    run_nothing,                // cache_views_reconfigure
    run_no_task,                // task_space_address
    run_space_id_low,           // task_space_id
    run_no_mmu_space,           // mmu_space_of
    run_nothing_u32,            // disasm_page_changed
    run_no_unwinder,            // unwinder_registers_changed
    run_nothing,                // bp_pc_changed
    run_nothing_u32,            // access_log_stop
    run_nothing_int,            // access_log_go
    run_nothing,                // access_log_mode
    run_nothing,                // stop_sequences
    run_nothing,                // soft_prolog_sequences
    run_nothing_bool,           // stop_notify
    run_nothing_int,            // run_notify
    run_nothing,                // run_state_query
    run_nothing,                // step_start_notify
    run_nothing_int,            // stop_cause_decode
    run_nothing_bool,           // bp_remove_at_stop
    run_bp_set_valid,           // bp_validity
    run_stop_stands,            // bp_hit_evaluate
    run_no,                     // terminal_channels_open
    run_no_bool,                // terminal_consume_stop
    run_no,                     // terminal_take_break
    run_no,                     // terminal_serve
    run_no,                     // fdx_active
    run_no,                     // fdx_consume_stop
    run_no,                     // hll_call_running
    run_no,                     // hll_take_break
    run_step_one_instruction,   // hll_line_step
    run_no,                     // debug_mode_hll
    run_no_replay_step,         // replay_step
    run_nothing,                // register_swap_back
    run_nothing,                // registers_stopped
    run_no,                     // java_vm_step
    run_no,                     // java_vm_step_over
    run_no,                     // java_go
    run_no_int,                 // step_interrupt_mask
    run_nothing,                // mmu_views_refresh
    run_nothing,                // memory_views_refresh
    run_nothing,                // apu_library_reset
    run_nothing_int,            // synch_notify_slaves
    run_nothing_int,            // synch_go
    run_nothing,                // synch_wait
    run_nothing,                // synch_release_master
    run_no_synch_status,        // synch_status
    run_nothing_int,            // trace_status
    run_nothing_u32,            // trace_word
    run_nothing,                // snooper_start
    run_trace_state_none,       // trace_state_word
    run_no_runtime_measure,     // runtime_measure
    run_nothing_u32,            // look_within
    run_nothing,                // monitor_break_logic
    run_no_relocation,          // flash_step_relocation
    run_nothing,                // flash_work_area_restore
    run_nothing,                // routine_registers_prepare
    run_nothing,                // routine_registers_restore
    run_nothing_int,            // onchip_bp_handler
    run_no_decode,              // instruction_decode
    run_no_trace_record,        // trace_stepped_instruction
    run_nothing,                // recent_pcs_clear
    run_nothing,                // flash_auto_flush
    run_nothing,                // flash_programming_off
    run_nothing,                // cache_access_restore
    run_nothing,                // task_cache_invalidate
    run_no_sequence,            // prolog_sequence_run
    run_no_condition,           // run_condition_on_stop
    run_no_condition_arm,       // run_condition_arm
    run_nothing_int,            // variable_log_event
};

}  // namespace ksx
