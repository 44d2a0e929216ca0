// The per-core debug back end: the three breakpoint handler slots that the
// CPU selection fills for the selected core family, the host images of the
// debug control registers, whether the comparators hold a programmed set,
// and the table of program breakpoints a remote back-end (GDB stub, OSE
// debug server) places itself.
//
// The breakpoint commit is written once for every family: it hands the
// lists that need comparators to `onchip_bp_handler` and `hard_bp_handler`,
// and the whole list to `soft_bp_handler` when a remote back-end takes the
// software breakpoints. Every handler is called as (list, kind, step state):
// the list a null-terminated array of records sorted by type then address,
// the kind 0 check (assign comparators, write nothing), 1 check and program,
// 2 clear; the step state an int of the caller that lets the handler step
// the target once off the PC only while it is 0 (it then sets it to 1).
#pragma once
#include <cstdint>

#include "debug/remote_bp.h"

namespace ksx {

struct debugger_state;
struct breakpoint_record;

// The handler kinds.
enum bp_handler_kind : int {
    bhk_check = 0,
    bhk_program = 1,
    bhk_clear = 2,
};

// Handler results; the commit shows the message of each (core_backend.cpp
// holds the two tables).
enum bp_handler_result : int {
    bhr_done = 1,
    bhr_again = 2,           // a range was narrowed or widened: check again
    bhr_no_comparator = -1,
    bhr_too_many = -2,
    bhr_data_value = -3,
    bhr_switched_off = -4,
    bhr_type = -5,
    bhr_none = -6,
    bhr_range_convert = -7,
    bhr_value_convert = -8,
    bhr_illegal_address = -9,
};

// The step state the commit and the go pass.
enum bp_step_state : int {
    bss_may_step = 0,      // the handler may step once off the PC
    bss_stopped = 1,       // the target is stopped normally (or a check)
    bss_commit_stopped = 2,// the commit stopped the running target for the change
    bss_running = 3,       // the target runs
};

using bp_handler_fn = int (*)(debugger_state& d, breakpoint_record* const* list, int kind, int* step_state);

// The on-chip and hard handler variants of the CPU families.
enum onchip_variant : uint8_t {
    onchip_none,
    onchip_ppc403,
    onchip_ppc405,
    onchip_booke,
    onchip_e500,
    onchip_603e,
    onchip_g2,
    onchip_e300,
    onchip_mgt5100,
    onchip_7xx,
    onchip_mpc5xx,
    onchip_mpc55xx,
    onchip_simulator,
    onchip_variant_count,
};
enum hard_variant : uint8_t {
    hard_none,
    hard_bus_comparator,
    hard_trace_pair_attr,
    hard_trace_pair,
    hard_mpc55xx,
    hard_variant_count,
};

// Where a variant's handler lives: the name and the function (null until
// that family's comparators are built; on-chip breakpoints there are refused
// by the commit with "#emu_noonchip").
struct onchip_variant_row {
    const char* name;
    bp_handler_fn handler;
};
extern const onchip_variant_row onchip_variant_table[onchip_variant_count];
extern const onchip_variant_row hard_variant_table[hard_variant_count];

// What the back end needs of the system around it.
struct core_backend_services {
    // The remote back-ends' tables follow `remote_bp_table`.
    void (*remote_table_changed)(debugger_state& d);
    // The simulator rebuilds the callback address map of its bus (data
    // breakpoints).
    void (*sim_callback_map_rebuild)(debugger_state& d);
};
void no_remote_table(debugger_state& d);
void no_callback_map(debugger_state& d);
inline constexpr core_backend_services default_core_backend_services{no_remote_table, no_callback_map};

inline constexpr int onchip_image_words = 6;

// The trace actions of breakpoints, as the trace-action masks index them.
enum onchip_trace_mask : int { otm_enable, otm_on, otm_off, otm_trigger, otm_bus_trigger, otm_bus_count, otm_count };

// The register images of the comparators that the handlers keep beside the
// control words: 4xx/Book E/MPC55xx IAC1-4, DAC1-2, DVC1-2, DBCR3, DBCNT;
// MPC5xx/8xx CMPA-CMPH, COUNTA/B, LCTRL1, LCTRL2, ICTRL and the count-table
// entries tied to the two counters (-1 none).
struct onchip_register_images {
    uint32_t iac[4] = {}, dac[2] = {}, dvc[2] = {};
    uint32_t dbcr3 = 0, dbcnt = 0;
    uint32_t cmp[8] = {}, count[2] = {};
    uint32_t lctrl1 = 0, lctrl2 = 0, ictrl = 0;
    int32_t counter_tie[2] = {-1, -1};
    // MPC5xx/8xx: the watchpoints (LW0 0x1, LW1 0x2, IW0 0x4 ... IW3 0x20)
    // that carry each trace action of their breakpoints, and the masks
    // last handed to the trace hardware.
    uint32_t trace_masks[otm_count] = {};
    uint32_t trace_masks_sent[otm_count] = {};
    // MPC55xx: the Nexus unit's two data trace windows (start -1: unused;
    // access 1 reads, 2 writes, 3 both) and its data trace control word,
    // with those last sent.
    struct data_trace_window {
        uint32_t start = 0xFFFFFFFFu, end = 0;
        uint8_t access = 0;
        bool operator==(const data_trace_window&) const = default;
    } data_windows[2], data_windows_sent[2];
    uint32_t data_trace_control = 0, data_trace_control_sent = 0;
    // MPC55xx: the two data trace windows of the DMA's Nexus unit and its
    // data trace control word, with those last sent.
    data_trace_window dma_windows[2], dma_windows_sent[2];
    uint32_t dma_trace_control = 0, dma_trace_control_sent = 0;
    // MPC565 emulation module: the data trace mode of its two windows
    // (1 trace data, 2 enable the trace), whether a Program breakpoint
    // enables the program trace, those last sent, and the event counter
    // code BusCount last selected (0: none, so that the counter keeps the
    // user's source until a BusCount breakpoint takes it).
    uint32_t emu_trace_mode = 0, emu_trace_mode_sent = 0;
    bool emu_program_trace = false, emu_program_trace_sent = false;
    int emu_counter_code = 0;
    // MPC55xx: the comparators (watchpoint message bits) that feed each of
    // the four watchpoint groups of the marker kinds, and the marker kinds
    // (type bits Alpha .. Echo) each group serves.
    uint32_t watch_group_mask[4] = {};
    uint32_t watch_group_types[4] = {};
};

// The comparator tables of the hard handlers (sent by the trace hardware's
// setup): the comparator pair of the MPC5xx/8xx and 82xx/83xx trace
// modules, the bus comparator of the 6xx probes, and the two channels of
// the MPC55xx emulation module.
struct hard_comparator_tables {
    struct pair_entry {
        uint32_t marker = 0, address = 0, mask = 0xFFFFFFFFu, attributes = 0;
    } pair[2];
    uint32_t bus_mode = 0x03, bus_address = 0, bus_mask = 0;
    struct channel_entry {
        bool in_use = false, range = false, data = false;
        uint8_t access = 0;
        uint32_t start = 0, end = 0, marker = 0, value = 0, value_mask = 0;
    } channel[2];
    // The MPC55xx emulation module's unit numbers (0..15): DTM0, DTM1 (the
    // channels) and WTM0-WTM3 (the watchpoint groups).
    uint8_t units[6] = {};
    // Set whenever the tables change; the trace hardware's setup sends them.
    bool changed = false;
};

struct core_debug_backend {
    core_backend_services services = default_core_backend_services;
    onchip_variant onchip = onchip_none;
    hard_variant hard = hard_none;
    bool soft_remote = false;  // the GDB and OSE clients take the software breakpoints
    bp_handler_fn onchip_bp_handler = nullptr;
    bp_handler_fn hard_bp_handler = nullptr;
    bp_handler_fn soft_bp_handler = nullptr;
    // DBCR0-2 (4xx, Book E) or IABR, DABR, IABR2, DABR2, IBCR, DBCR (6xx).
    uint32_t debug_control_images[onchip_image_words] = {};
    int onchip_programmed = -1;  // 0 nothing, 1 a set, 2 the default value, -1 unknown
    // The program breakpoints a remote back-end places itself.
    remote_bp_table remote_bps;
    onchip_register_images registers;
    hard_comparator_tables hard_tables;
};

// Fills the slots from the variants the CPU selection chose (all null
// first; the GDB and OSE clients get `soft_bp_remote` and no on-chip
// handler).
void core_backend_install(debugger_state& d);

// The next commit sends the images again even when they are all zero.
void onchip_forget(debugger_state& d);

// Sends the first `words` images with request 66 on in-circuit-emulator
// hardware: when any is non-zero or something may be programmed. Raises the
// pending emulator error when the request fails; returns 1.
int onchip_images_send(debugger_state& d, int words);
// The on-chip debug request with a payload of length bytes; a failure
// raises the pending emulator error.
void onchip_request_send(debugger_state& d, const uint8_t* payload, uint32_t length);

// The soft handler of the GDB and OSE back-ends: the software Program
// breakpoints of the list into `remote_bp_table` (-1 for a range, another
// type, or more than 256).
int soft_bp_remote(debugger_state& d, breakpoint_record* const* list, int kind, int* step_state);

// The message of a handler result for the on-chip and the hard handler.
const char* onchip_result_message(int result);
const char* hard_result_message(int result);

}  // namespace ksx
