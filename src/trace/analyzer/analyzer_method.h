// The ANALYZER trace method: the settings the ANALYZER commands keep beside
// the hardware layer's own (anahw.h), the simulated probe this build
// installs, the recording loaded with ANALYZER.LOAD, and the cells the
// group points the views at.
//
// The probe is started on first use (the first ANALYZER command or script
// question): the simulated module on the probe's bus is detected and
// initialised, and from then on the simulator's bus cycles are fed to it,
// so that the recorder records what the simulated target does.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/analyzer/anahw.h"
#include "trace/analyzer/anahw_messages.h"
#include "trace/analyzer/analyzer_file.h"
#include "trace/analyzer/analyzer_focus.h"
#include "trace/analyzer/anahw_sim.h"
#include "trace/nexus_encoder.h"
#include "trace/status_port.h"
#include "trace/snoop.h"
#include "trace/trace_source.h"

namespace ksx {

inline constexpr const char* analyzer_magic_text = trace_file_analyzer_text;
inline constexpr const char* analyzer_export_magic_text = trace_file_analyzer_export_text;

// What the target side tells the method.
struct analyzer_target_services {
    void* context = nullptr;
    // The recording is armed (true) or cleared (false): the target's state
    // the recording starts from is kept or let go.
    void (*arm_snapshot)(void* context, bool arm) = nullptr;
    // A second-channel message failed with this result: the debugger's
    // emulator error is set from it and reported.
    void (*emulator_error)(void* context, int result) = nullptr;
    bool (*running)(void* context) = nullptr;
    // Restarts the target (LEASH with AutoArm).
    void (*restart)(void* context) = nullptr;
    // While on, the target's bus cycles come to analyzer_bus_cycle (the
    // simulator then takes every access the full way).
    void (*watch_bus)(void* context, bool on) = nullptr;
    // Lets the running target go on for a while inside a command (the
    // focus tests record the running application).
    void (*advance)(void* context) = nullptr;
    // The focus test program on a stopped target: whether the target can
    // run it (big-endian), its start (the code and data areas saved, the
    // program and the stop word written, the registers set for its run and
    // the target started; false when it stopped at once), and its end (the
    // target stopped, with `restore` the memory and registers written back).
    bool (*big_endian)(void* context) = nullptr;
    // A place for the program and its data when none was given: `size`
    // bytes near the program counter or below the stack whose memory can
    // be written; false when neither can.
    bool (*program_place)(void* context, uint32_t size, focus_area& out) = nullptr;
    bool (*program_start)(void* context, const focus_area& code, const focus_area& data,
                          const std::vector<uint8_t>& program) = nullptr;
    void (*program_end)(void* context, bool restore) = nullptr;
    // Stops the program's run before its recording is checked.
    void (*program_stop)(void* context) = nullptr;
    // Puts a bookmark on a record of a source (the focus test's failing
    // records under KEEP).
    void (*mark_record)(void* context, const trace_source* source, int32_t record) = nullptr;
    // The program flow the trace views reconstruct from the bus cycles of
    // records from..to: the executed instructions and the flow errors
    // (the focus test's flow check of a bus recording).
    focus_flow_count (*bus_flow)(void* context, trace_source& source, int32_t from, int32_t to) = nullptr;
    // The trigger program the probe holds when a recording begins: the
    // downloaded tables and the breakpoint comparators' address ranges
    // (left empty when no program was downloaded).
    void (*trigger_program)(void* context, anahw_sim_trigger_unit& out) = nullptr;
    // The start found the probe's second channel: the trigger compiler's
    // downloads of the program compiled before go there.
    void (*compiled_trigger_to_probe)(void* context) = nullptr;
    // The number of trigger-program downloads so far: a program loaded
    // while the recorder runs takes effect from the next cycle.
    uint32_t (*trigger_downloads)(void* context) = nullptr;
    // The trigger unit's counters and flags for the counter functions
    // (anahw_state::read_statistic_counters).
    bool (*statistic_counters)(void* context, uint32_t out[10]) = nullptr;
    // Stops the target program (the trigger program's break).
    void (*break_program)(void* context) = nullptr;
    // The link and count registers of the running core (the status ports
    // send the values moved into them).
    void (*link_count)(void* context, uint32_t* lr, uint32_t* ctr) = nullptr;
    // General register n of the running core (the values an mtmsr or an
    // mtspr moved).
    uint32_t (*gpr)(void* context, int n) = nullptr;
    // The completion of the alternative sources' records: the MMU's
    // physical address and the breakpoint types over a range.
    bool (*translate)(void* context, uint32_t address, uint32_t access_class, uint32_t* physical) = nullptr;
    uint32_t (*bp_types)(void* context, uint32_t address, uint32_t size) = nullptr;
    // The processor family the CPU selection flags for the bus decoding
    // (anahw_family; with family C, whether it is a C4 part) and, for
    // family C, the memory controller's chip selects as set now.
    // The pair family's address reconstruction: whether the CPU's bus has
    // an SDRAM controller whose multiplexed addresses the pair samples.
    uint8_t (*bus_family)(void* context, bool* c4) = nullptr;
    bool (*dram_bus)(void* context) = nullptr;
    // The memory map's port width in bytes of an address (1, 2 or 4; 0
    // when the map gives none), which narrows a C4 part's sized cycles.
    uint32_t (*port_width)(void* context, uint32_t address) = nullptr;
    // The simulated probe's bus adapter for the CPU: "c4" an MPC5xx's
    // family-C4 adapter, "dram" a module pair on a PowerQUICC II's SDRAM
    // bus (else the family's own, or the 60x-style one).
    const char* (*bus_adapter)(void* context) = nullptr;
    // For the DRAM pair: the SDRAM controller's bank bases and layout.
    void (*dram_controller)(void* context, anahw_dram_controller* out) = nullptr;
    void (*chip_selects)(void* context, anahw_chip_selects* out) = nullptr;
};

// The simulated target's second record interface: the bus cycles of the
// recording as raw upload records, oldest first, up to SIZE.
struct analyzer_second_records {
    std::vector<std::array<uint8_t, 32>> ring;
    uint64_t written = 0;
    uint32_t size = 0;
};

struct analyzer_method {
    anahw_state hw;
    anahw_sim_probe sim;
    bool started = false;
    // Settings that the hardware layer does not keep.
    uint8_t ht_mode = 0;
    uint8_t prepost = 1, master_break = 0, slave_break = 0, ht_diag = 0;
    uint8_t skip_mask = 2;
    uint8_t program_address_valid = 0;
    uint32_t max_records = 0, half_records = 0;
    uint8_t autoarm = 1, autoinit = 0, autotest = 0, autostart = 0;
    uint8_t pc = 0;
    uint32_t access = 0;
    uint8_t access_choice = 0, vm_access = 0;
    int32_t flow_start_kind = -1;
    uint32_t flow_start_flags = 0;
    bool via_trace_method = false;
    bool auto_arm_pending = false;
    bool target_running = false;
    // The probe is the simulated one of this build (no probe on the link).
    bool simulated_probe = false;
    // The recorder's state as the target's stop found it, before the stop
    // hooks moved it on: `ans_break` when the recorder had stopped by
    // itself (a LEASH recording that stopped the target). The debugger
    // core asks it at the stop (the trace side's state word).
    uint8_t state_at_stop = ans_off;
    // The LEASH recording reached SIZE and holds the target (till the next go).
    bool leash_held = false;
    // A LEASH stop waits for the main loop's next pass to be followed up
    // (analyzer_leash_follow): the stop's own handling ends first.
    bool leash_follow_pending = false;
    // A trace view broke the recorder for AutoTEST while the target ran
    // (till the next go).
    bool view_broke_recorder = false;
    bool first_reset_pending = true;
    // The loaded recording (the secondary cell).
    analyzer_file file;
    focus_state focus;
    trace_source* cells[5] = {};
    // ANALYZER2's cells: the second trace flow (the trace set-up's) is its
    // flow and current source, the others are ANALYZER's.
    trace_source* cells2[5] = {};
    analyzer_target_services target;
    // The simulated probe's trace cable (hardware: kept across resets).
    anahw_trace_cable cable;
    // The simulated probe's Nexus message port (kept across resets too):
    // while on, a recording holds the messages the target's program flow
    // makes instead of its bus cycles (the focus tests' recordings keep
    // their bus cycles); a recording begun anew starts the messages with a
    // sync message, one that goes on after a stop goes on with them.
    bool message_port = false;
    nexus_encoder_config message_config;
    nexus_encoder messages;
    bool focus_test = false;            // a focus test records
    uint32_t recording_seen = 0;        // the probe's recording the cycles go to (recording_clears)
    uint32_t recording_resumed = 0;     // and its last start (recording_starts)
    bool recording_messages = false;    // it holds messages
    bool messages_paused = false;       // the trigger program left the last cycle out
    uint32_t trigger_downloads = 0;     // the downloads seen when the trigger program was taken
    // The trigger program's tables as last sent to the probe's second
    // channel (sent again only when they change); empty: none sent yet.
    std::vector<uint32_t> sent_header, sent_images;
    std::array<uint8_t, 56> sent_setup{};
    // The simulated probe's trace status port (status_port_kind, kept
    // across resets like the message port): while set, a recording holds
    // the core's status records (the focus tests' recordings keep their
    // bus cycles; the message port goes first).
    uint8_t status_port = spk_none;
    status_port_encoder status;
    bool recording_status = false;      // the recording holds status records
    // The second-channel messages and the five alternative sources over
    // them (A the probe's upload, B the second record interface, C to E
    // empty); the one ANALYZER.SOURCE selected stands in the live cells
    // (-1: the analyser's own).
    anahw_upload upload;
    int upload_source = -1;
    analyzer_second_records second;
    // The HT (history) recording by ht_mode (anahw_ht_recorder): the
    // simulated analyser keeps it here while it records; the second
    // channel's recorder keeps it on the probe, and it is uploaded here
    // once after each go (ht_uploaded).
    anahw_ht_recorder ht;
    bool ht_uploaded = false;
    int32_t ht_first = 0, ht_last = -1, ht_reference = -1;
    uint64_t ht_ranged = ~uint64_t(0);
    trace_source ht_source;
};

inline constexpr uint32_t analyzer_ht_depth = anahw_ht_depth;
// The analyser keeps an HT recording: the simulated one, and the second
// trace channel's recorder.
bool analyzer_has_ht(const analyzer_method& m);
// ANALYZER.SOURCE: 0 to 4 an alternative source, -1 the analyser's own.
void analyzer_select_upload_source(analyzer_method& m, int source);
// The live source the views read.
trace_source* analyzer_live_source(analyzer_method& m);

// The family the CPU selection flags and what goes with it: the decoder's
// family, and the simulated probe's bus adapter for it (a family-C part
// gets its family's adapter, whose samples carry the chip selects).
void analyzer_bus_environment(analyzer_method& m);

// Back to the state of a new process (the probe not started).
void analyzer_method_reset(analyzer_method& m);
// Detects and initialises the simulated probe once; RESet's settings.
void analyzer_start(analyzer_method& m);
// The trace module of a probe on the probe link, as the program finds it
// when the analyser starts: false when the target is reached through none
// (the simulated probe in the program then answers), else the probe
// interface whose requests go to that module, with what the link tells
// the trace set-up (a second request channel, the blocks one streamed
// upload may carry) in the environment.
using analyzer_link_probe_fn = bool (*)(anahw_probe* out, anahw_environment* env);
void analyzer_set_link_probe(analyzer_link_probe_fn fn);
// The module's reset: the installed link probe stays.
void analyzer_method_module_reset();
// The bus is watched while the recorder records.
void analyzer_watch_update(analyzer_method& m);
// The Nexus message port of the simulated probe (null: the recorder records
// bus cycles), from the next recording on.
void analyzer_set_message_port(analyzer_method& m, const nexus_encoder_config* config);
// The trace status port of the simulated probe (spk_none: the recorder
// records bus cycles), from the next recording on.
void analyzer_set_status_port(analyzer_method& m, uint8_t kind);
// One bus cycle of the simulated target: kind 0 fetch, 1 read, 2 write.
void analyzer_bus_cycle(analyzer_method& m, uint32_t address, uint32_t data, int kind, uint64_t time_ps,
                        uint32_t width = 4);
// A fetch the bus carries that the core may not execute: a word its
// prefetch queue read ahead of a taken branch, or the second word of a
// 64-bit fetch beat (second_word: address is the beat's). Only a recording
// of bus cycles records it: the status and message ports report the
// executed code.
void analyzer_bus_prefetch(analyzer_method& m, uint32_t address, uint32_t word, bool second_word, uint64_t time_ps);
// One instruction of compressed code the simulated core decompressed (its
// compressed address and word; sequential: it follows the one before in
// the stream): seen by the Nexus message port only.
void analyzer_compressed_fetch(analyzer_method& m, uint32_t address, uint32_t word, bool sequential, uint64_t time_ps);
// Whether the recorder records the Nexus message port's samples.
bool analyzer_messages_recording(const analyzer_method& m);
// The DMA engine's Nexus client on the message port (the client decided
// what it reports): a read or write of the engine as its data-trace
// message, or its watchpoint message with the watchpoints hit. Nothing
// while the port is not recording, paused by the trigger program, or
// before the core's first traced instruction. Of the watchpoints hit,
// those of trace_trigger trigger the recording after their message, those
// of bus_trigger pulse the trigger bus (the recorder on it triggers), as
// the core's TraceTrigger and BusTrigger watchpoints do, whenever it
// records.
void analyzer_dma_data(analyzer_method& m, uint32_t address, uint32_t data, uint32_t width, bool write,
                       uint64_t time_ps);
void analyzer_dma_watchpoint(analyzer_method& m, uint32_t hits, uint32_t trace_trigger, uint32_t bus_trigger,
                             uint64_t time_ps);

// The recorder as the trigger front ends stop, discard and re-arm it
// around a compile (nothing happens before the probe is started).
bool analyzer_recorder_armed(const analyzer_method& m);
void analyzer_recorder_stop(analyzer_method& m);
void analyzer_recorder_abort(analyzer_method& m);
// The program may have set the memory controller up since the start: the
// SDRAM layout of a module pair on its bus is read again at each arm.
void analyzer_dram_refresh(analyzer_method& m);
void analyzer_recorder_arm(analyzer_method& m);

// SIZE's rounding: a multiple of the records-per-sample ratio, at least
// one ratio; remembered as the maximum (or half) size.
uint32_t analyzer_set_size(analyzer_method& m, uint32_t records);
// RESet: every setting back to its start, the recording initialised.
void analyzer_reset(analyzer_method& m);
// The largest SIZE the hardware takes.
uint32_t analyzer_size_limit(const analyzer_method& m);
// Program address valid and the skip mask from prestore and slave.
void analyzer_update_derived(analyzer_method& m);
// The records recorded (last - first + 1 of the live source).
int32_t analyzer_records(analyzer_method& m);

// Target hooks of the debugger core's go, stop and step paths.
void analyzer_before_go(analyzer_method& m);
void analyzer_at_go(analyzer_method& m);
void analyzer_after_go(analyzer_method& m);
void analyzer_at_break(analyzer_method& m);
void analyzer_after_stop(analyzer_method& m, uint32_t view_hold_count, bool leash_restart_allowed);
// Whether the stop just seen is one a LEASH recording made, which the
// main loop follows up once the stop's handling has ended; the follow-up
// itself is analyzer_after_stop with what the debugger core allows.
bool analyzer_leash_stop(const analyzer_method& m);
// The trace status byte of the probe's status poll: the state of a
// recorder that reports its stops this way only (the second channel).
void analyzer_trace_status(analyzer_method& m, int code);
// Around a trace list's reading of the recorder.
void analyzer_list_begin(analyzer_method& m);
void analyzer_list_end(analyzer_method& m);

// The STOre lines of ANALYZER (none without the analyser).
std::vector<std::string> analyzer_store_lines(const analyzer_method& m);

// ACCESS: access_choice and vm_access from the access word.
void analyzer_update_access_choice(analyzer_method& m);

// The focus tests' helpers: settings changed for the test and restored.
struct analyzer_focus_saved {
    uint8_t autoarm = 0;
    uint32_t access = 0, size = 0, tdelay = 0;
};
void analyzer_focus_access_begin(analyzer_method& m, analyzer_focus_saved& s);
void analyzer_focus_access_end(analyzer_method& m, const analyzer_focus_saved& s);
void analyzer_focus_size_begin(analyzer_method& m, analyzer_focus_saved& s);
void analyzer_focus_size_end(analyzer_method& m, const analyzer_focus_saved& s);

}  // namespace ksx
