// Access sequences: short lists of memory operations (write a value, write
// an incrementing value, save a value, restore a saved value) that run on an
// event of the debugger: periodically (TIMER), before the stopped target
// runs (PROLOG), when it has stopped (EPILOG), when the system comes up
// (STARTUP), around the write of a software breakpoint (SOFTPROLOG,
// SOFTEPILOG) and around flash operations (FLASH.PROLOG, FLASH.EPILOG).
// A sequence may be guarded by a condition on a memory location and may end
// with a routine run in the target.
//
// The first four kinds are handed to the probe (request 59) when the
// hardware can run them; otherwise the host runs them at the event. After
// every command of a kind the kind is transferred again.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "debug/link_request.h"
#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;

enum seq_kind : int {
    seq_timer = 0,
    seq_prolog,
    seq_epilog,
    seq_startup,
    seq_softprolog,
    seq_softepilog,
    seq_flash_prolog,
    seq_flash_epilog,
    seq_kind_count,
};

// One row per kind: the command prefix of its window, the state field's
// label, the kind code of the probe transfer (0: host only) and whether a
// target routine may end it.
struct seq_kind_row {
    const char* prefix;
    const char* label;
    uint8_t code;
    bool has_target;
};
extern const seq_kind_row seq_kind_rows[seq_kind_count];

enum seq_state_code : uint8_t { seq_off = 0, seq_on = 1, seq_stopped = 2 };
enum seq_executor : uint32_t { seq_by_host = 0, seq_by_probe = 1, seq_by_probe_timer = 2 };

enum seq_op_type : uint8_t { seq_op_end = 0, seq_op_set = 1, seq_op_seti = 2, seq_op_sets = 3, seq_op_gets = 4 };

inline constexpr int seq_operations_max = 255;
inline constexpr int seq_saved_max = 32;
inline constexpr size_t seq_text_max = 4199;
// Request 59 (the probe runs a sequence; with the query bit its state) and
// its layout.
inline constexpr uint8_t seq_request_code = 59;
inline constexpr size_t seq_req_kind = 9;
inline constexpr size_t seq_req_count = 16;
inline constexpr size_t seq_req_period = 24;
inline constexpr size_t seq_req_payload = 144;
inline constexpr size_t seq_req_operations = 176;
inline constexpr size_t seq_req_operation_size = 40;
inline constexpr uint8_t seq_query_bit = 0x80;
// Hardware-flag bits: probes that run sequences themselves, and probes
// with the simple timer.
inline constexpr uint32_t seq_hw_probe_runs = 0x8060;
inline constexpr uint32_t seq_hw_simple_timer = 0x400;
// The run-time access bit of a class word: the TIMER may access while the
// target runs.
inline constexpr uint32_t seq_class_runtime = 0x80000000u;
// The class bits compared when a write updates saved values.
inline constexpr uint32_t seq_saved_class_mask = 0xC08FFFFFu;
// Time units per millisecond; the TIMER period's limits.
inline constexpr int64_t seq_units_per_ms = 12'800'000;
inline constexpr int64_t seq_period_max_ms = 10'000;
// How long a TARGET routine may run.
inline constexpr uint32_t seq_routine_wait_ms = 2000;

struct seq_operation {
    uint8_t type = seq_op_end;
    uint8_t width = 0;
    uint8_t masked = 0;
    address_value address{};
    uint8_t data[8] = {};
    uint8_t mask[8] = {};
    uint8_t increment[8] = {};
};

struct seq_condition {
    address_value address{};
    uint32_t mask = 0;
    uint32_t value = 0;
    uint8_t width = 0;  // 0 no condition
    uint8_t sense = 1;  // 1 run when equal, 0 when not equal
};

struct seq_target {
    address_value code{};
    uint32_t code_size = 0;
    address_value work{};
    uint32_t work_size = 0;
    bool set() const { return code.mode != 0; }
};

struct access_sequence {
    uint8_t state = seq_off;
    uint32_t executor = seq_by_host;
    uint32_t runs = 0;
    uint32_t result = 0;
    std::string text;       // the SEQuence arguments as typed
    std::string display;    // one operation per line
    std::string condition_text;
    seq_condition condition;
    seq_target target;
    std::vector<seq_operation> operations;
};

struct seq_saved_value {
    address_value address{};
    uint32_t length = 0;
    uint8_t value[8] = {};
};

// What a TARGET routine run needs of the register views: the registers
// saved and set for the routine, and restored afterwards. The default sets
// only the program counter and restores nothing.
struct seq_routine_services {
    void (*setup)(debugger_state& d, uint32_t entry, uint32_t return_address, uint32_t work_area,
                  uint32_t area_size, uint32_t extra_size);
    void (*restore)(debugger_state& d);
};
void seq_routine_pc_only(debugger_state& d, uint32_t entry, uint32_t return_address, uint32_t work_area,
                         uint32_t area_size, uint32_t extra_size);
void seq_routine_no_restore(debugger_state& d);
inline constexpr seq_routine_services default_seq_routine_services{seq_routine_pc_only, seq_routine_no_restore};

struct access_state {
    std::array<std::unique_ptr<access_sequence>, seq_kind_count> kinds;
    std::vector<seq_saved_value> saved;
    int64_t timer_period = 1000 * seq_units_per_ms;
    uint32_t timer_due = 0;  // 0: not scheduled
    // SOFTPROLOG, SOFTEPILOG, FLASH.PROLOG, FLASH.EPILOG: copied from the
    // record's state at each transfer.
    std::array<bool, seq_kind_count> enabled{};
    // The SYStem options ask the host to run the sequences.
    bool host_only = false;
    // A sequence is running (events inside it do not run sequences again).
    bool running = false;
    seq_routine_services routine = default_seq_routine_services;
};

// Every kind reset (debugger initialisation); the period back to 1 s.
void access_state_reset(access_state& s);

// --- parsing (the record stays as it was when an argument fails) ---
// Reads operations at the scan position up to the first word that is no
// operation keyword; the text read is returned in `text`.
std::vector<seq_operation> seq_parse_operations(debugger_state& d, std::string* text);
// The condition text; raises "##cbf_serror" on another form.
seq_condition seq_parse_condition(debugger_state& d, const char* text);
// The display text: a line break in front of each operation after the first.
std::string seq_display_text(const std::string& text);

// --- running on the host ---
// Runs one record as the host (nothing unless on and run by the host).
void seq_run(access_state& s, debugger_state& d, access_sequence* r);
void seq_run_kind(access_state& s, debugger_state& d, seq_kind k);
void seq_timer_tick(access_state& s, debugger_state& d);
void prolog_run(access_state& s, debugger_state& d);
void epilog_run(access_state& s, debugger_state& d);
void startup_run(access_state& s, debugger_state& d);
// SOFTPROLOG/SOFTEPILOG and the two flash kinds: run when enabled.
void seq_enabled_run(access_state& s, debugger_state& d, seq_kind k);
bool seq_soft_enabled(const access_state& s);
void seq_saved_update_on_write(access_state& s, const address_value& a, uint32_t length, const uint8_t* data);
bool epilog_probe_active(const access_state& s);

// --- transfer to the probe ---
// Fills request 59 for a record (null: none); returns the request length.
uint32_t seq_request_build(link_request& r, debugger_state& d, const access_sequence* rec, uint8_t code,
                           int64_t period);
bool seq_timer_short_form(const access_state& s, debugger_state& d);
void seq_timer_short_build(link_request& r, const access_sequence& rec, int64_t period);
void seq_send(access_state& s, debugger_state& d, seq_kind k);
void seq_send_timer(access_state& s, debugger_state& d);
int seq_query_state(access_state& s, debugger_state& d, seq_kind k);
void seq_resend_all(access_state& s, debugger_state& d);

// --- commands ---
// The sub-commands that change a record (the state window is opened by
// seq_window_command).
void seq_command(access_state& s, debugger_state& d, seq_kind k, int sub);

enum seq_sub_command : int {
    seq_cmd_state = 0,
    seq_cmd_sequence,
    seq_cmd_condition,
    seq_cmd_target,
    seq_cmd_on,
    seq_cmd_off,
    seq_cmd_time,
    seq_cmd_reset,
};

}  // namespace ksx
