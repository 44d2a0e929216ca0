// The ONCHIP trace method: the trace memory inside the target instead of an
// external probe.
//
// The target's side is a ring of bus cycles behind `onchip_target_services`:
// the built-in simulator records the cycles of its bus (instruction fetches,
// data reads and writes, with their simulated time) into such a ring while
// the method is armed. The method presents the ring as a `trace_source`
// (kind 4) that the trace views read like any other, numbers its records as
// MODE says (FIFO: -n..-1, the newest -1; STACK and LEASH: 0..n-1) and is
// driven by its command group ("Onchip", help prefix "emu:o"), by the
// debugger's run hooks (AutoInit before a go or step, AutoArm at the start
// and stop of the target, AutoTEST once per pass) and by the generic Trace
// group (trace_methods.h).
//
// State: OFF (0), Arm (1), break (2), trigger (3), DISable (4) and 5 when
// the target has no on-chip trace. Every change goes through
// `onchip_program`, the one place that touches the target's buffer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

struct trace_store;

enum onchip_state_value : int8_t {
    ocs_off = 0,
    ocs_arm = 1,
    ocs_break = 2,
    ocs_trigger = 3,
    ocs_disable = 4,
    ocs_none = 5,
};

// Arguments of onchip_program besides a state: keep the state; keep it and
// initialise the buffer (two forms).
enum onchip_program_arg : int {
    ocp_keep = -1,
    ocp_init = -2,
    ocp_init_hook = -3,
};

enum onchip_availability : uint8_t {
    oca_none = 0,
    oca_default = 1,   // usable, and made the default method
    oca_explicit = 2,  // present, selected only explicitly
};

enum onchip_mode : uint8_t {
    ocm_fifo = 0,   // the ring wraps, the newest records stay
    ocm_stack = 1,  // recording stops when the ring is full
    ocm_leash = 2,  // the target also stops shortly before the ring is full
};

enum onchip_interface : uint8_t { oci_ecm = 0, oci_dram = 1, oci_pci = 2, oci_rio = 3 };

// What kind of on-chip trace the target has.
enum onchip_family : int {
    ocf_none = 0,
    ocf_simulator = 1,  // the simulator's bus-cycle ring
};

// Cycle codes of the ring's entries.
enum onchip_cycle : uint32_t {
    occ_fetch = 2,
    occ_read = 4,
    occ_write = 5,
    occ_model_read = 8,
    occ_model_write = 9,
    occ_failed = 0x10,  // added when the access failed
};

// One entry of the target's ring.
struct onchip_entry {
    uint64_t time_ps = 0;
    uint32_t address = 0;
    uint32_t data = 0;
    uint32_t width = 0;  // bytes
    uint32_t cycle = 0;  // onchip_cycle
};

struct onchip_ring_status {
    uint32_t size = 0;            // entries of the ring
    uint32_t write_position = 0;  // the entry written next
    bool wrapped = false;
};

// The target side. The defaults answer "no on-chip trace".
struct onchip_target_services {
    void* context;
    int (*family)(void* context);
    // The system is up and the target stopped with valid registers (the
    // buffer may be asked).
    bool (*accessible)(void* context);
    bool (*running)(void* context);
    // Recording on (a ring of `size` entries in the mode's behaviour; a ring
    // of another size is made anew, else the ring goes on where it stopped)
    // or off (the entries stay).
    void (*record)(void* context, bool on, uint32_t size, int mode);
    // Write position 0, not wrapped.
    void (*clear)(void* context);
    onchip_ring_status (*status)(void* context);
    // Entry i of the ring; false when there is none.
    bool (*entry)(void* context, uint32_t index, onchip_entry* out);
    // The breakpoint marks of the bytes an access touched (Alpha, Beta and
    // Charly as the status byte's marks a, b and c); null: none.
    uint8_t (*bp_marks)(void* context, uint32_t address, uint32_t width);
};
onchip_target_services onchip_no_target();

// The method's settings and state (all reset by RESet).
struct onchip_method {
    int8_t state = ocs_none;
    uint8_t availability = oca_none;
    uint8_t mode = ocm_fifo;
    uint8_t flowtrace = 0;
    uint8_t flow_active = 0;
    uint8_t ifsel = oci_ecm;
    uint32_t size = 0;
    uint32_t tdelay = 0;
    uint8_t auto_arm = 1, auto_init = 0, auto_test = 0;
    uint8_t reread = 0;
    bool armed_written = false;
    int32_t first = 0, last = -1, reference = 0;
    int32_t poll_countdown = 0;
    uint32_t write_position = 0;
    uint32_t stop_offset = 0;
    bool via_trace = false;
    trace_source live;
    trace_source* cells[5] = {};  // the method's own cells
    onchip_target_services target = onchip_no_target();
};

// The largest SIZE a command accepts.
inline constexpr uint32_t onchip_size_max = 0x1000000;
// The simulator's ring when nothing else was asked.
inline constexpr uint32_t onchip_simulator_size = 4096;

void onchip_method_init(trace_store& t);
void onchip_program(trace_store& t, int state);
void onchip_reset(trace_store& t);
void onchip_off(trace_store& t, int from_hook);
void onchip_init(trace_store& t, int flag);
void onchip_arm(trace_store& t, int arg);
void onchip_test(trace_store& t, int flag);
void onchip_select_sources(trace_store& t);
// count = records the buffer holds; -1 when the target cannot be asked.
int onchip_read_status(trace_store& t, uint32_t* count);
int onchip_source_state(trace_source& s, int* argument);
int onchip_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags);
// TDELAY's argument text as a percentage of SIZE: false when it holds no
// '%'; raises "##cbf_serror" for a malformed one.
bool onchip_tdelay_percent(const char* text, uint32_t size, uint32_t* out);

// The STOre lines that set the method up again (none while the target has
// no on-chip trace); SIZE, TDELAY and IFSEL are the target's and are not
// stored.
std::vector<std::string> onchip_store_lines(const onchip_method& m);

// The debugger's run hooks.
void onchip_before_go_hook(trace_store& t);
void onchip_go_hook(trace_store& t);
void onchip_break_hook(trace_store& t);
void onchip_poll_hook(trace_store& t);
// Whether the poll hook has work: not while the method is disabled or absent.
inline bool onchip_polling(const onchip_method& m) { return m.state != ocs_disable && m.state != ocs_none; }

}  // namespace ksx
