// One simulated target's model side: the peripheral models loaded into it
// and what they registered, its buses and memory, its simulated time with
// clocks and timers, its ports and its run state. Everything the services,
// the bus and the time work on is in one `simul_instance`, passed
// explicitly; several instances can exist in one process. A model reaches
// its instance through the processor record it was given.
//
// The instance also holds what it needs of its neighbours (the memory map,
// breakpoints, terminal and FDX channel addresses, the data-breakpoint
// check, the trace buffer sizes, the window update rate, the start of the
// target): `simul_neighbours`, empty by default, installed by the system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/library_services.h"
#include "link/sim_shared.h"
#include "sim/sim_services.h"
#include "simul/simul_api.h"

namespace ksx {

struct file_handle;
struct simul_instance;

// --- models and their registrations --------------------------------------------

inline constexpr size_t simul_file_name_size = 512;
inline constexpr size_t simul_model_text_size = 256;
inline constexpr int simul_max_arguments = 255;
inline constexpr int32_t simul_callback_budget = 10000;

struct simul_model {
    void* library = nullptr;
    // An in-process model's own state (none for a library's model), freed
    // with the model.
    std::shared_ptr<void> owned;
    char file_name[simul_file_name_size] = {};
    char model_text[simul_model_text_size] = {};
};

enum class simul_reg_kind : uint8_t { exit, reset, go, brk, command, terminal, bus, port };

struct simul_registration {
    simul_reg_kind kind;
    simul_model* model;
    simul_callback callback;
    simul_user user;
    bool wide = false;
    int terminal = 0;       // terminal
    int direction = 0;      // bus: 0 read, 1 write
    uint8_t bus = 0;        // bus number
    uint32_t first = 0;     // bus range
    uint32_t last = 0;
    int port_bit = 0;       // port: first bit of the image
    int port_width = 0;
};

struct simul_block {
    simul_model* model;
    std::unique_ptr<uint8_t[]> bytes;
};

struct simul_file {
    simul_model* model;
    file_handle* handle;
    uint32_t flags;
    char name[simul_file_name_size];
};

// --- time ---------------------------------------------------------------------------

inline constexpr int simul_clock_count = 16;
inline constexpr uint64_t simul_ps_per_second = 1000000000000ull;
inline constexpr uint64_t simul_time_never = ~uint64_t(0);

struct simul_clock {
    uint64_t frequency = 0;   // Hz
    uint64_t period = 0;      // ps
    uint64_t ratio = 0;       // cycles per ps as a fraction of 2^64: frequency * 2^64 / 10^12
    uint64_t base_time = 0;   // ps
    uint64_t base_count = 0;  // cycles at base_time
};

// A timer made by a model (callback) or by the system (internal).
struct simul_timer {
    simul_model* model = nullptr;  // null: internal
    simul_callback callback = nullptr;
    simul_user user = 0;
    sim_timer_fn internal = nullptr;
    void* internal_owner = nullptr;
    uint32_t internal_user = 0;
    // Armed-queue links; both null and armed false when not armed.
    simul_timer* prev = nullptr;
    simul_timer* next = nullptr;
    bool armed = false;
    uint32_t mode = 0;
    uint64_t due = 0;             // ps
    uint64_t interval = 0;        // ps
    uint64_t interval_given = 0;  // as passed: time or cycles
    uint64_t period = 0;          // clock period at arming (cycle timers)
};

struct simul_time_state {
    uint64_t now = 0;  // ps; only grows
    simul_clock clocks[simul_clock_count];
    uint32_t bus_ratio = 1;        // core-to-bus clock ratio, 1-256
    uint64_t wait_table[16] = {};  // 0-15 core cycles in ps
    simul_timer* first = nullptr;  // armed timers by due time
    simul_timer* last = nullptr;
    uint64_t next_due = simul_time_never;
    std::vector<std::unique_ptr<simul_timer>> timers;
    std::vector<simul_timer*> internal;  // the system's timers in creation order (never dropped)
};

// --- bus ------------------------------------------------------------------------------

inline constexpr int simul_bus_count = 256;
inline constexpr uint32_t simul_page_size = 0x10000;
inline constexpr uint32_t simul_page_count = 0x10000;
inline constexpr size_t simul_max_attributes = 65536;

struct simul_page {
    uint8_t bytes[simul_page_size];
    uint16_t index[simul_page_size];
    // Every byte has the same attribute (kept where cheap; false is safe).
    bool uniform;
};

struct simul_attribute {
    uint32_t special = 0;  // 0 plain memory, 1 slow path
    uint32_t port_width = 0;
    uint32_t read_wait = 0;  // core cycles
    uint32_t write_wait = 0;
    uint32_t read_flags = 0;   // simul_flag_* bits
    uint32_t write_flags = 0;
    uint32_t write_protect = 0;
    uint32_t first = 0, last = 0;
    const simul_registration* read = nullptr;  // read callback
    const simul_registration* write = nullptr;
};

inline constexpr uint32_t simul_flag_end_slice = 1;    // the access ends the run slice
inline constexpr uint32_t simul_flag_data_break = 2;   // the access is checked against data breakpoints
inline constexpr uint32_t simul_flag_keeps_flag = 4;   // the access sets the byte's access flag (flag memory)

// One record of the bus trace (24 bytes as the trace reads them).
struct simul_bus_trace_record {
    uint64_t time;
    uint32_t address;
    uint32_t data;
    uint32_t cycle;     // width in bytes (bits 0-7), port width (8-15), cycle code (16-23)
    int32_t port_link;  // the port history record current at this time, -1 none (filled when read out)
};

struct simul_bus_trace {
    std::vector<simul_bus_trace_record> ring;
    uint32_t next = 0;     // the next record written
    uint64_t written = 0;  // records written since the buffer was made
    bool recording = false;
    bool overflow = false;
    int mode = 0;  // 0 wraps, 1 recording off at the wrap, 2 also stops near the end
    uint32_t default_width = 4;  // bus width in bytes of a record whose port width is 0
};

struct simul_bus_state {
    // Per bus, on first use: 65,536 words by address bits 16-31, a value
    // below 0x10000 the attribute index of the whole page, else the page.
    std::unique_ptr<uintptr_t[]> tables[simul_bus_count];
    std::vector<simul_attribute> attributes;
    bool relocation_pending = false;
    // The one-page caches of bus 0 (page numbers; simul_page_count: none).
    // The fetch cache holds only a page of plain memory with one attribute.
    uint32_t fetch_key = simul_page_count;
    simul_page* fetch_page = nullptr;
    uint64_t fetch_wait = 0;  // ps
    uint32_t data_key = simul_page_count;
    simul_page* data_page = nullptr;
    uint32_t write_key = simul_page_count;
    simul_page* write_page = nullptr;
    // Direct access for the simulator (sim_fast_memory) and the pages
    // holding decoded code. The 2 MB page table is taken zeroed from the
    // system (calloc): its memory is touched only where a page is filled,
    // so start-up no longer writes it all.
    struct free_fast_pages {
        void operator()(sim_fast_page* p) const { std::free(p); }
    };
    std::unique_ptr<sim_fast_page[], free_fast_pages> fast;
    std::vector<uint32_t> fast_filled;
    std::vector<uint64_t> code_watch;  // a bit per page of bus 0
    // Whether each page of bus 0 is plain memory, as far as known
    // (sim_plain_page entries, read by the simulator's caches): filled in
    // by simul_plain_memory, set back to not known wherever the page's
    // attribute indices or the attribute records change.
    std::vector<uint8_t> plain_pages;
    std::vector<uint32_t> plain_filled;  // the pages known since the last drop of all
    sim_code_listener code_listener = nullptr;
    void* code_listener_owner = nullptr;
    simul_bus_trace trace;
    // The range counter unit (the in-circuit emulator's, stood in for):
    // while it counts, every fetch of bus 0 adds one to the counter of the
    // loaded range that holds its address, or to position 0 when none does.
    struct range_counters {
        bool present = false;
        bool counting = false;
        std::vector<uint32_t> start, end, counts;  // per position
        std::vector<uint32_t> by_start;            // the positions with a range, by start
    } counters;
    // Flag memory of bus 0: per 64 KB page a flag byte per address (bit 0
    // read, bit 1 written), made when a timed access or a flag write first
    // touches the page. Kept over resets; the flag requests clear it.
    std::map<uint32_t, std::unique_ptr<uint8_t[]>> flag_pages;
};

// --- ports and terminals -------------------------------------------------------------

inline constexpr int simul_port_bits_max = 65536;

inline constexpr uint32_t simul_port_width_max = 64;

struct simul_port_image {
    std::vector<uint8_t> bytes;  // bit b is bit b&7 of byte b>>3
    uint32_t used_bits = 0;      // highest bit ever written + 1
};

// The port-change callbacks of every field a write can name: per (start
// bit, width 1-64) the registrations whose ranges overlap it, as a run of
// the pool ended by null; equal lists are one run. Entry 0 is no list.
struct simul_port_callbacks {
    std::vector<uint32_t> entries;                // start bit * 64 + width - 1 -> run in pool
    std::vector<const simul_registration*> pool;  // pool[0] is null: the empty list
    uint32_t bits = 0;                            // start bits the entries cover
};

// One record of the port history: the time and the first bytes of the
// port image after a change.
inline constexpr uint32_t simul_port_trace_bytes_max = 65;
struct simul_port_trace_record {
    uint64_t time;
    uint32_t used;  // bytes of the image recorded, at most 65
    uint8_t bytes[68];
};
static_assert(sizeof(simul_port_trace_record) == 80, "a port history record is 80 bytes");

struct simul_port_history {
    std::vector<simul_port_trace_record> ring;
    uint32_t next = 0;
    uint64_t written = 0;
    bool recording = false;
    bool overflow = false;
    int mode = 0;        // 0 wraps, 1 recording off at the wrap (stop mode)
    int32_t last = -1;   // the record written last, -1 none since the reset
    bool linked = false; // the bus trace's records point into this history
};

// --- neighbours ----------------------------------------------------------------------------

// A block of the memory map with its bus behaviour.
struct simul_map_block {
    uint32_t first, last;
    uint32_t extra_waits;  // wait states beyond the bus cycle
    uint32_t port_width;   // bytes, 0 none (only widths below the mapper's limit are given)
    bool write_protect;
    // Flag memory: 1 the block keeps read flags, 2 write flags.
    uint32_t flags = 0;
};

struct simul_address_range {
    uint32_t first, last;
};

// A breakpoint of bus 0 with the Read or Write type bit.
struct simul_data_breakpoint {
    uint32_t first, last;
    bool read, write;
};

// What the model side needs of the rest of the system. Every function gets
// `context` first.
struct simul_neighbours {
    void* context;
    // Memory map blocks with extra waits, a port width or write protection.
    std::vector<simul_map_block> (*memory_map)(void* context);
    // Terminal channel addresses and FDX channel address pairs.
    std::vector<simul_address_range> (*channel_addresses)(void* context);
    // Breakpoints of bus 0 with the Read or Write type bit.
    std::vector<simul_data_breakpoint> (*data_breakpoints)(void* context);
    // The data-breakpoint check of a timed access: true on a hit.
    bool (*data_breakpoint_hit)(void* context, uint32_t address, uint32_t value, int width, int direction);
    // Starts the target (go in normal mode) on a start request.
    void (*start_target)(void* context);
    // The window update period in ms (SETUP.URATE), 0 unlimited.
    uint32_t (*update_period_ms)(void* context);
    // Bus trace: size in records (0 none), recording flag, full mode.
    uint32_t (*bus_trace_records)(void* context);
    bool (*bus_trace_recording)(void* context);
    int (*bus_trace_mode)(void* context);
    // Port history: size in records (0 none), recording flag, full mode
    // (0 wraps, 1 stops recording at the wrap).
    uint32_t (*port_trace_records)(void* context);
    bool (*port_trace_recording)(void* context);
    int (*port_trace_mode)(void* context);
    // SYStem.Option REALTIME: runs are paced to the host's clock.
    bool (*realtime)(void* context);
    // Busy-waits n host microseconds (the pacing).
    void (*delay_us)(void* context, uint64_t n);
    // The user's break while waiting for the shared resource.
    bool (*user_break)(void* context);
    // A text in the progress display ("Waiting for shared resource...").
    void (*progress)(void* context, const char* text);
    // Every timed bus cycle of the core, whether the bus trace records or
    // not (a trace probe watching the bus); null when none watches. Kind:
    // SIMUL_CYCLE_FETCH, _READ or _WRITE; time in ps. In compressed code
    // the code words the decompressor fetches come with
    // simul_cycle_decompressor added, and each instruction it decoded as
    // simul_cycle_compressed (address: its compressed address, data: the
    // word, width: the page in bits 0-7, bit 8 when it follows the one
    // before in the stream).
    void (*bus_cycle)(void* context, uint32_t address, uint32_t data, uint32_t width, uint32_t cycle, uint64_t time);
    // The terminal windows a model reaches by its terminal id (the port of
    // a TERM.METHOD SIM terminal; SIMUL_TerminalGetChar, PutChar, State):
    // the character typed into the window (then taken; -1 none or no such
    // window), a character handed to the window (the character, -1 when its
    // slot is busy or no such window), and the state bits (SIMUL_TERMINAL_*,
    // SIMUL_TERMINAL_NONE when no window has the id).
    int (*terminal_get)(void* context, int terminal);
    int (*terminal_put)(void* context, int terminal, int character);
    int (*terminal_state)(void* context, int terminal);
};

simul_neighbours simul_no_neighbours();

inline constexpr uint32_t simul_cycle_decompressor = 0x20;
inline constexpr uint32_t simul_cycle_compressed = 3;
// The accesses of the chip's DMA engine (not the core's): its reads of the
// source and writes of the destination.
inline constexpr uint32_t simul_cycle_dma_read = 0x0A;
inline constexpr uint32_t simul_cycle_dma_write = 0x0B;

// --- instances kept in step ---------------------------------------------------------

// The header of the area that simulator instances share, in 32-bit words
// (little-endian), and the models' data after it.
inline constexpr uint32_t simul_area_instances = 256;
enum simul_area_word : uint32_t {
    saw_size = 0,         // the area's size in bytes
    saw_count = 1,        // instance indexes handed out (the highest + 1)
    saw_stop_time = 2,    // 64-bit: the common stop time
    saw_time = 4,         // 64-bit per instance: its simulated time
    saw_waiting = 516,    // per instance: waiting for the resource
    saw_wake = 772,       // per instance: wake-up requested
    saw_start = 1028,     // per instance: start request
    saw_stop = 1284,      // per instance: stop request
    saw_running = 1540,   // per instance: running
    saw_header_end = 1796,
};
inline constexpr uint32_t simul_area_data = 7184;   // the models' shared data
inline constexpr uint32_t simul_area_extra = 7192;  // bytes added to the size asked for

// The run-control synchronisation words that SYnch sets (all off while it
// is disabled).
struct simul_synch_flags {
    bool master_go = false;
    bool master_break = false;
    bool slave_go = false;
    bool slave_break = false;
};

// --- the instance ------------------------------------------------------------------------------

// The processor record as models see it, with the way back to its instance.
struct simul_processor_host {
    simul_processor_record record;
    simul_instance* owner;
};

struct simul_instance {
    simul_processor_host processor{};
    library_services libraries = library_services_none;
    simul_neighbours neighbours;
    sim_shared_state shared;
    bool big_endian = true;  // the target's byte order (processor record word 0 at a reset)
    // Set while the instance is destroyed: unloading its models rebuilds no
    // maps (the memory map the callback map reads may be gone already).
    bool closing = false;

    // Models in load order and their registrations by kind, each list in
    // registration order.
    std::vector<std::unique_ptr<simul_model>> models;
    simul_model* initialising = nullptr;
    std::vector<std::unique_ptr<simul_registration>> exits, resets, gos, breaks, commands, terminals, buses,
        ports;
    std::vector<simul_block> blocks;
    std::vector<std::unique_ptr<simul_file>> files;
    int32_t budget = simul_callback_budget;
    int area = 0;  // message area of model output (SIM.AREA)

    // Run state: the running flag, the step loop's continue word and the
    // pending cycle of the current instruction (core cycles).
    uint32_t running = 0;
    uint32_t continue_word = 0;
    uint32_t pending_cycle = 0;
    bool decompressing = false;  // the decompressor reads an instruction's code words
    bool started_here = false;
    bool start_request = false;
    bool stopping = false;  // break callbacks are running
    uint64_t pace_base_time = 0;
    uint64_t pace_base_us = 0;
    // A sampler of the running target looks again at this host tick: the
    // next poll's slice ends then when that comes before the update period
    // is over (taken by that poll).
    uint32_t look_due = 0;
    bool look_pending = false;

    // The shared resource: this instance's index in the area (-1 before
    // the first attachment), the timer that stops it at the common stop
    // time, and the synchronisation words.
    int shared_index = -1;
    simul_timer* stop_timer = nullptr;
    simul_synch_flags synch;

    simul_time_state time;
    simul_bus_state bus;
    simul_port_image ports_image;
    simul_port_callbacks port_callbacks;
    simul_port_history port_history;

    simul_instance();
    ~simul_instance();
    simul_instance(const simul_instance&) = delete;
    simul_instance& operator=(const simul_instance&) = delete;
};

// The instance of a processor record handed to a model.
inline simul_instance& simul_of(simul_processor_record* p) {
    return *reinterpret_cast<simul_processor_host*>(p)->owner;
}

// Reports a service error: the text with "!!" in front as a warning, then
// the simulation stops.
void simul_fail(simul_instance& s, const std::string& text);

// Spends one unit of the callback budget before a callback runs; false
// (after reporting the recursion) when it is used up.
bool simul_budget_take(simul_instance& s);

// A callback record's common header.
void simul_record_header(const simul_instance& s, simul_callback_record& r, uint32_t type);

}  // namespace ksx
