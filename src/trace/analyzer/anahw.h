// The trace analyser back-end: the hardware layer behind the ANALYZER trace
// method.
//
// The trace memory lives in the probe: a bus-trace module on the probe's
// module bus (module A with a filter memory, module B, or a pair of module
// B's) or a second-channel trace probe that delivers compressed blocks of
// 20-byte records. This layer detects which one is there, configures it for
// the selected processor family and adapter, arms and stops the recorder,
// turns the hardware's write counter into record numbers, uploads records
// on demand, converts the hardware's time counters into the system's time
// unit (78.125 ps) and decodes the sampled bus signals into bus cycles.
//
// Everything reaches the hardware through `anahw_probe`: one send of a
// `link_request` to a channel (the first trace module, the second module of
// a pair, or the probe's second request channel) and the module bus's
// identification list. On this machine the probe is `anahw_sim_probe`
// (analyzer/anahw_sim.h), which records the cycles it is fed into a module
// memory and answers the same requests a real module does.
//
// The state is one `anahw_state`, passed explicitly. Settings that the
// ANALYZER commands write live in `settings`; what the debugger core tells
// (hardware-flag word, cores, processor family) lives in `env`.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debug/link_request.h"
#include "trace/analyzer/anahw_cable.h"
#include "trace/trace_source.h"

namespace ksx {

struct anahw_upload;

// --- recorder state and settings ------------------------------------------------

// The HT recording's modes (anahw_sim.h keeps one) and its depth.
enum anahw_ht_mode : uint8_t { ahm_off = 0, ahm_trace = 1, ahm_prestore = 2, ahm_selective = 3 };
inline constexpr uint32_t anahw_ht_depth = 4096;

enum anahw_state_value : uint8_t {
    ans_off = 0,
    ans_arm = 1,
    ans_break = 2,
    ans_trigger = 3,
    ans_disable = 4,
};
inline bool anahw_is_disabled(uint8_t s) { return s == ans_disable || s == 5; }

enum anahw_mode : uint8_t { anm_fifo = 0, anm_stack = 1, anm_leash = 2 };
enum anahw_trace_kind : uint8_t { ank_bustrace = 0, ank_clocktrace = 1, ank_flowtrace = 2 };

// Channels of a probe send.
enum anahw_channel : int { anc_module = 0, anc_module2 = 1, anc_aux = 2 };

// Hardware-flag word bits the layer tests.
enum anahw_hw_flag : uint32_t {
    ahf_simulator = 0x10,
    ahf_emulator = 0x40,
    ahf_bus_analyser = 0x400,
    ahf_backend_200 = 0x200,
    ahf_aux_probe = 0x8000,
    ahf_backend_10000 = 0x10000,
    ahf_backend_100000 = 0x100000,
    ahf_async_bits = 0x8060,
};

// Processor families as the CPU selection flags them.
enum anahw_family : uint8_t {
    anf_bus = 0,      // the bus-trace family and every other family: the neutral decoder
    anf_nexus = 1,    // the Nexus-port family
    anf_second = 2,   // the second family of the second-channel probe
    anf_c = 3,        // family C (flag of the further families)
    anf_d = 4,        // family D
};

// Time unit, 12,800,000 per millisecond.
inline constexpr uint64_t anahw_units_per_second = 12'800'000'000ull;
inline constexpr uint64_t anahw_units_per_ms = 12'800'000ull;

// Module request codes (byte 8 of the request).
enum anahw_module_request : uint8_t {
    amr_counter_a = 2,
    amr_counter_b = 3,
    amr_filter = 7,
    amr_clock = 8,
    amr_control = 9,
    amr_start_a = 10,
    amr_upload = 11,
    amr_config = 12,
    amr_mem_write = 13,
    amr_mem_read = 14,
    amr_address_a = 15,
    amr_address_b19 = 16,
    amr_adapter = 17,
    amr_setup = 18,
    amr_status = 19,
    amr_address_b = 20,
    amr_tdelay = 21,
};

// Second-channel messages.
enum anahw_aux_message : uint8_t {
    aam_upload = 80,
    aam_control = 81,
    aam_counter = 82,
    aam_table = 83,
    aam_params = 84,
};
enum anahw_aux_subcode : uint8_t {
    aas_port_setup = 1,
    aas_fpga_kind = 2,
    aas_logic_piece = 3,
    aas_adapter = 4,
    aas_logic_start = 5,
    aas_block = 6,
    aas_block_flag = 7,
    aas_status = 8,
    aas_capacity = 9,
};

// Settings written by the ANALYZER commands.
struct anahw_settings {
    uint8_t mode = anm_fifo;
    uint8_t trace_kind = ank_bustrace;
    bool slave = false;
    uint32_t size = 0;            // records; 0 = the capacity
    uint32_t tdelay = 0;          // records after the trigger
    uint64_t clock = 0;           // sampling clock in Hz (0 none)
    bool clockx2 = false;
    bool double_rate = false;
    bool prestore = false;
    uint8_t port_mode = 0;
    bool post_trace = false;
    // Threshold: mode 0 explicit, 1 VCC, 2 CLOCK, 3 and 4 explicit forms.
    uint8_t threshold_mode = 0;
    double threshold[2] = {NAN, NAN};
    bool termination = false;
    uint32_t statistic_trigger_count = 0;
};

// The chip-select registers of a family-C memory controller, as the CPU
// selection holds them: on that bus the upper address lines double as
// chip-select pins, so the trace adapter rebuilds them from the base
// register of the chip select that was driven.
struct anahw_chip_selects {
    uint32_t boot_base = 0xFFF00000u;      // the boot chip select (chip select 0)
    uint32_t boot_option = 0x9507A001u;
    uint32_t boot_sub_base = 0, boot_sub_option = 0;
    uint32_t base[6] = {};                 // [1] to [5]: chip selects 1 to 5
    uint32_t option[12] = {};              // chip selects 0 to 11
    uint32_t pin_assignment = 0xFFFF0000u; // which upper pins are address lines
};
// Option-register bit (of its second byte) that makes a chip select's port
// 32 bits wide (else 16).
inline constexpr uint32_t anahw_cs_option_port32 = 0x40u << 8;
// Chip-select code 14: the internal memory, placed at this base.
inline constexpr uint32_t anahw_cs_internal_base = 0x80070000u;
// Whether address bit `bit` (20 to 31) leaves the chip as an address line:
// its two-bit field of the pin assignment (bit 20's at bits 8-9, up to bit
// 31's at bits 30-31), moved to 0x1800, has both bits set.
inline bool anahw_cs_address_line(uint32_t pin_assignment, int bit) {
    constexpr uint32_t both = 0x1800;
    const uint32_t field = ((pin_assignment >> (8 + 2 * (bit - 20))) & 3u) << 11;
    return (field & both) == both;
}
// The base and port width (2 or 4 bytes) that chip-select code `code`
// stands for; `address` is the sampled address (codes 0 and 8 choose by
// its bits 30 to 26).
void anahw_cs_lookup(const anahw_chip_selects& cs, uint32_t code, uint32_t address, uint32_t* base, uint32_t* width);

// The SDRAM controller behind a module pair on a DRAM bus: the bank base
// registers (chip selects 0 to 7), the controller's address-multiplexing
// type (0 to 10) and its port width in bits (32 or 64).
struct anahw_dram_controller {
    uint32_t bank_base[8] = {};
    uint8_t type_code = 3;
    uint8_t port_bits = 64;
};
// How a type places its row bits, bank bit and column bits above the byte
// offset of the port: the bank bit between row and column, above the row,
// or none.
enum anahw_dram_bank_place : uint8_t { adb_between = 0, adb_above = 1, adb_none = 2 };
struct anahw_dram_layout {
    uint8_t row_bits, column_bits;
    anahw_dram_bank_place bank;
};
inline constexpr anahw_dram_layout anahw_dram_layouts[11] = {
    {11, 8, adb_between}, {11, 9, adb_between}, {12, 8, adb_between}, {12, 9, adb_between},
    {11, 8, adb_above},   {11, 9, adb_above},   {12, 8, adb_above},   {12, 9, adb_above},
    {11, 8, adb_none},    {12, 8, adb_none},    {12, 9, adb_none},
};
// The PowerQUICC II memory controller's registers that give the layout:
// the base register (BRx) and option register (ORx) of the chip select
// the SDRAM sits on, and the SDRAM mode register of its bus (PSDMR for
// the 60x bus, LSDMR for the local bus).
enum anahw_pq2_br_field : uint32_t {
    pq2_br_valid = 0x00000001u,      // V: the chip select is in use
    pq2_br_machine = 0x000000E0u,    // MS: the machine that serves it
    pq2_br_port_size = 0x00001800u,  // PS: 00 64-bit, 11 32-bit
};
enum anahw_pq2_machine : uint32_t { pq2_machine_sdram_60x = 0x40u, pq2_machine_sdram_local = 0x60u };
enum anahw_pq2_port_size : uint32_t { pq2_port_64 = 0x0000u, pq2_port_32 = 0x1800u };
enum anahw_pq2_or_field : uint32_t {
    pq2_or_banks_per_device = 0x00006000u,  // BPD: 00 two, 01 four, 10 eight
    pq2_or_row_start = 0x00001E00u,         // ROWST: the row's top line, A0 to A15
    pq2_or_row_count = 0x000001C0u,         // NUMR: row lines less 9
};
enum anahw_pq2_sdmr_field : uint32_t { pq2_sdmr_page_interleave = 0x80000000u };  // PBI
// Where the registers sit above the internal-register base.
enum anahw_pq2_register_offset : uint32_t {
    pq2_br0_offset = 0x10100u,  // BRn at +8n, ORn 4 above it
    pq2_or_from_br = 4u,
    pq2_cs_stride = 8u,
    pq2_psdmr_offset = 0x10190u,
    pq2_lsdmr_offset = 0x10194u,
};
inline constexpr int pq2_chip_selects = 12;
// The type code (the index in anahw_dram_layouts, 0xFF for a layout the
// pair cannot rebuild) and port width that a chip select's BR and OR and
// its bus's mode register give; false when the chip select is not an SDRAM
// one.
bool anahw_dram_from_registers(uint32_t br, uint32_t option, uint32_t mode, anahw_dram_controller* out);
// The row/column flags of a sample: the cycle carries only a column (a
// page hit or a burst's next beat), placed on the bank's base.
enum anahw_dram_flag : uint32_t { adf_column_only = 1, adf_burst_beat = 2 };
// The byte address a row, column and bank bit of the sampled DRAM bus
// stand for, on the bank whose base is `bank_value`; 0 for a type outside
// 0 to 10.
uint32_t trace_dram_address(const anahw_dram_controller& c, uint32_t row, uint32_t column, uint32_t bank_bit,
                            uint32_t bank_value, uint32_t flags);
// The bytes of one bank of a controller (its address span).
uint32_t anahw_dram_bank_span(const anahw_dram_controller& c);
// The address bit that row bit, column bit or the bank bit carries (as a
// one-bit mask; 0 when the layout has no such bit).
enum anahw_dram_half : uint8_t { adh_row = 0, adh_column = 1, adh_bank = 2 };
uint32_t anahw_dram_address_bit(const anahw_dram_controller& c, anahw_dram_half half, int index);


// Bus options of the debugger core that the family-C4 decoding reads.
enum anahw_bus_option : uint32_t {
    abo_data_flag_r3 = 0x400,       // the data-cycle flag is sampled in r3 bit 5
    abo_class_r3 = 0x200000,        // the class index is taken from r3
    abo_data_flag_r2 = 0x80000,     // the data-cycle flag is sampled in r2 bit 5
    abo_no_class_add = 0x60000,     // every cycle's class gets the +32/+96
    abo_continue = 0x600000,        // fetch continuation by r1 bit 5 (and class h from r3 when it holds 2)
};

// What the debugger core tells the layer.
struct anahw_environment {
    uint32_t hw_flags = 0;
    uint32_t module_slot_mask = 0xFFFF;
    int cores = 1;
    uint32_t core_module_address = 0xFFFFFFFF;
    bool multi_buffering = false;
    uint8_t family = anf_bus;
    bool family_c4 = false;
    bool wide_port = false;        // the wide Nexus port flag
    bool two_pin_port = false;     // the 2-pin Nexus port form
    bool mmu_active = false;
    bool system_up = false;
    uint32_t trace_bus[3] = {};    // three trace-bus settings (control bits 9, 10, 2)
    uint32_t core_trace_option = 0;
    uint32_t nexus_option_a = 0;
    int probe_interface_kind = 0;
    uint32_t link_stream_capacity = 0;
    uint32_t transfer_size = 16384;
    int cached_adapter_code = -1;
    int emulator_depth = 65536;
    bool breakpoint_marks = false;
    std::string firmware_file;     // the second controller's firmware (trace-logic table)
    // Breakpoint flags of a physical range (0 when none).
    uint32_t (*bp_flags)(void* context, uint32_t address, uint32_t size) = nullptr;
    void* bp_context = nullptr;
    uint32_t mark_mask = 0;
    // Family C: the memory controller's chip selects, the core's bus
    // options, its lane-swap and back-trace options, and the memory map's
    // port width of an address (1, 2 or 4; 0 unknown; null: no map).
    anahw_chip_selects chip_selects;
    // The chip selects as set at the moment (null: `chip_selects` holds).
    void (*chip_selects_now)(void* context, anahw_chip_selects* out) = nullptr;
    void* chip_selects_context = nullptr;
    uint32_t bus_options = 0;
    bool lane_swap = false;
    bool back_trace = false;
    uint32_t (*port_width)(void* context, uint32_t address) = nullptr;
    void* map_context = nullptr;
    // The module pair on a DRAM bus (the CPU's address-reconstruction
    // flag): the addresses are rebuilt from the sampled row and column.
    bool dram_address = false;
    anahw_dram_controller dram;
    // The pair's row and column lines are wired in order (else the low 13
    // bits of the trigger list's row and column words are sent reversed).
    bool dram_wiring = true;
    // Family C4 with the alternate decode: the four region bases the first
    // clear bit among r11 bits 4 to 7 selects (upper 17 bits used).
    uint32_t region_base[4] = {};
};

// --- the probe -------------------------------------------------------------------

struct anahw_probe {
    void* context = nullptr;
    // Answers the request in place and returns the reply length; the
    // result byte carries 1 for done.
    int (*send)(void* context, link_request& r, request_length_word length, int channel) = nullptr;
    // The module bus's identification list: one code per slot, 0xFF ends;
    // empty when the adapter does not answer.
    std::vector<uint8_t> (*identify)(void* context) = nullptr;
    // Streamed uploads over the second channel (absent: no streams). The
    // stream request is sent like any other; its packets arrive through the
    // callback while the link is polled. A poll answers false when it
    // failed (a packet was lost or the link timed out).
    using stream_callback = void (*)(void* owner, const uint8_t* packet, size_t length);
    void (*set_stream_callback)(void* context, stream_callback callback, void* owner) = nullptr;
    bool (*stream_poll)(void* context) = nullptr;
};

// Host services: time, waits and messages. Defaults work without a core.
struct anahw_host {
    void* context = nullptr;
    uint32_t (*ticks_ms)(void* context) = nullptr;
    void (*wait_ms)(void* context, uint32_t ms) = nullptr;
    // level 0 notice, 1 warning, 2 information; text is a message key or text
    void (*message)(void* context, int level, const char* text) = nullptr;
    void (*poll_link)(void* context) = nullptr;
    // A recording is armed (true): the target's state it starts from is
    // kept; the recording is cleared (false): that state is let go.
    void (*arm_snapshot)(void* context, bool arm) = nullptr;
    // A user break (end of input, a signal) ends a long exchange with the probe.
    bool (*user_break)(void* context) = nullptr;
    // A recording is armed on the probe's second channel: the trigger
    // program goes to its recorder first.
    void (*send_program)(void* context) = nullptr;
    void* program_context = nullptr;
    // The second channel's message wrappers failed with this result: the
    // debugger's emulator error is set from it and reported (absent: the
    // generic hardware error is shown).
    void (*emulator_error)(void* context, int result) = nullptr;
};

// --- hardware description ----------------------------------------------------------

struct anahw_hardware {
    bool present = false;
    bool module_path = false;      // records come from a module on the probe's bus
    int module_b_code = 0;
    int module_pair = 0;           // 2 for a pair
    bool module_a_filter = false;
    bool aux_probe = false;
    bool multicore_trace = false;
    bool logic_probe_module = false;
    bool sx_module = false;
    bool jam_reload_allowed = false;
    uint32_t module_address[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    uint32_t logic_probe_address = 0xFFFFFFFF;
    uint32_t second_core_address = 0xFFFFFFFF;
    uint32_t depth = 0;
    uint32_t entry_size = 0;
    uint32_t capacity = 0;
    uint32_t filter_size = 0;
    uint32_t record_format_code = 0;
    uint32_t width_code = 0;
    uint32_t ratio = 1;
    uint32_t port_class = 0;
    uint32_t setup_variant = 0;
    uint32_t setup_kind = 0;
    int adapter_code = -1;
    int configuration_name = 0;    // 0 none, else the configuration file 1-4
    bool trigger_scan = false;
    bool flow_variant = false;
    bool alt_decode = false;
    uint32_t sample_shift = 0;
    int hw_kind_code = 3;
    int loaded_config_variant = -1;
    int loaded_fpga_index = 0;
    bool setup_dirty = false;
    bool async_link = false;
    int fpga_kind = 0;
    int fpga_info = 0;
    bool reset_on_change = false;
    bool first_init_done = false;
};

// Which reader serves the active source.
enum anahw_active : uint8_t {
    ana_src_none = 0,
    ana_src_a = 1,
    ana_src_b = 2,
    ana_src_b2 = 3,
    ana_src_aux = 4,
    ana_src_backend = 5,
};

// --- second-channel storage ------------------------------------------------------------

inline constexpr uint32_t anahw_block_records = 512;
inline constexpr uint32_t anahw_raw_record_size = 20;
inline constexpr uint32_t anahw_block_bytes = anahw_block_records * anahw_raw_record_size;  // 10,240
inline constexpr int anahw_cache_slots = 256;
inline constexpr uint32_t anahw_aux_capacity_max = 16'777'216;

struct anahw_aux_storage {
    bool allocated = false;
    uint32_t capacity = 16'777'216;                 // C
    std::vector<std::vector<uint8_t>> blocks;       // compressed data per block (empty: absent)
    std::vector<uint8_t> status;                    // 0 absent, 1 stored, 2 requested
    size_t pool_used = 0;
    size_t pool_limit = 64u << 20;                  // bytes of compressed data kept
    struct slot {
        int64_t block = -1;
        bool valid = false;
        std::vector<uint8_t> buffer;
    };
    std::array<slot, anahw_cache_slots> slots;
    uint32_t compression_mode = 1;
    uint32_t cluster_size = 1;
    uint32_t stream_blocks = 0;
    uint32_t lost_count = 0, ok_count = 0;
    uint32_t outstanding = 0;
    uint32_t stream_start = 0;
    uint32_t uploads = 0;                           // single-block uploads sent
};

// --- setup and comparators ----------------------------------------------------------------

struct anahw_comparators {
    bool cmp_any = true;
    bool cmp_enable[2] = {};
    uint32_t cmp_cycle[2] = {1, 1};
    uint32_t cmp_addr[2] = {};
    uint32_t cmp_addr_mask[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    uint32_t cmp_data[2] = {};
    uint32_t cmp_data_mask[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    uint32_t cmp_aux[2] = {};
    uint32_t cmp_aux_mask[2] = {0xFF, 0xFF};
    uint32_t cmp_count[2] = {};
    uint32_t cmp_flag = 0;
    uint32_t cmp_extra = 0;
    uint32_t cmp_select = 0;
};

// --- the whole state ------------------------------------------------------------------------

struct anahw_state {
    anahw_settings settings;
    anahw_environment env;
    anahw_probe probe;
    // The trace cable of the simulated probe (null: none); its pins and
    // faults go into every record read.
    const anahw_trace_cable* cable = nullptr;
    // The simulated probe records a Nexus port's messages instead of bus
    // cycles (nexus_encoder_port + 1; 0: bus cycles): a module entry then
    // holds the port's 12-byte raw record and the low 32 bits of the
    // Gray-coded time.
    uint8_t message_records = 0;
    // The simulated probe records a core's trace status port instead
    // (status_port_kind; 0: none): a module entry then holds the port's
    // 12-byte record (status_port.h) and the low 32 bits of the time.
    uint8_t status_records = 0;
    anahw_host host;
    anahw_hardware hw;
    // The probe messages' set-up (anahw_messages.h) whose body the
    // statistic setup of emulator hardware and the second channel sends.
    anahw_upload* upload = nullptr;
    uint8_t state = ans_off;
    uint8_t active = ana_src_none;
    uint32_t effective_depth = 0;     // the capacity less one sample
    // Recorder bookkeeping.
    uint32_t write_index = 0;
    uint32_t write_position = 0;
    uint32_t count_at_prepare = 0;
    int32_t first_record = 0, last_record = -1, trigger_record = -1, reference = 0;
    bool prepare_pending = true;
    bool target_running = false;
    bool run_bit = false;
    uint32_t arm_time = 0, stop_time = 0;
    int64_t snapshot_pc = -1, last_stop_pc = -1;
    uint32_t refresh = 0;             // bit 0x20: the views redraw
    bool count_dimmed = false;
    // Time base.
    uint32_t time_unit = 1280;
    uint8_t gray_table[512] = {};
    bool time_base_running = false;
    uint32_t time_base_start = 0;
    uint64_t period_base_late = 0, period_base_early = 0;
    uint64_t sample_period = 0;
    uint64_t sample_offset[16] = {};
    uint32_t timestamp_shift = 0;
    std::string resolution_text[2] = {"       <0.000000100s", "  <0.100us"};
    // Module memory image and its loaded flags (one per 128 entries).
    std::vector<uint8_t> image;
    std::vector<uint8_t> loaded;
    std::vector<int32_t> sel_index, sel_next;
    bool selective_index_allocated = false;
    anahw_aux_storage aux;
    // Filter and trigger.
    std::vector<uint8_t> filter;      // image then shadow, 2 x filter_size
    bool filter_changed = false;
    uint8_t selective_trace = 0;
    bool filter_in_use = false;
    anahw_comparators cmp;
    // Thresholds and sampling delays.
    int threshold_kind = 0;
    int threshold_code = -1;
    int last_threshold_code = -1;
    int threshold_upper = 0, threshold_lower = 0;
    int32_t sample_delay[64] = {};
    int32_t sample_delay_max = 0;
    int32_t sample_step = 0, sample_scale = 0;
    bool sample_measured = false;
    // Diagnostics.
    struct {
        bool counter = false, memory_access = false, raw_time = false, selective = false, pod_disable = false,
             bugfix = false, flow_file = false, smart = false, nesting = false, logic_test = false;
        uint32_t head_id = 0;
    } diag;
    // Statistic counters: five pairs (pair 4: state word and flag word).
    uint32_t counters[10] = {};
    struct counter_name {
        std::string name;
        int kind = 0;  // 304 event, 375 ..., 402 time
    };
    std::vector<counter_name> counter_names;   // second channel: pairs 0-2; emulator: its table
    std::vector<counter_name> flag_names;      // second channel: flags 0 and 1
    // The simulated probe's own trigger unit: its counter units (pairs 0-3)
    // and flags (indexes 4 and 5) go by the names the loaded trigger
    // program gave them, which the reader below also refreshes.
    bool trigger_unit_counters = false;
    bool (*read_statistic_counters)(void* context, uint32_t out[10]) = nullptr;
    void* statistic_context = nullptr;
    uint32_t source_flags = 0;                 // the active source's flags word (bit 1: on-chip trace options)
    bool register_diag = true;                 // initialisation registers the DIAG handler
    // One request record, reused.
    std::unique_ptr<link_request> request = std::make_unique<link_request>();
    // The live sources.
    trace_source source;
    // The loaded recording whose records the decoders are reading (they
    // read neighbouring records through it); null outside such a read.
    void* file_reading = nullptr;
};

// --- 13.101: recorder control -------------------------------------------------------------

void anahw_init_state(anahw_state& a);
void trace_analyzer_arm(anahw_state& a, int automatic);
void trace_analyzer_break(anahw_state& a, int automatic);
void trace_analyzer_stop(anahw_state& a, int automatic);
int trace_analyzer_abort(anahw_state& a);
void trace_hw_reset_recording(anahw_state& a);
void trace_hw_restore_write_position(anahw_state& a);
void trace_analyzer_disable(anahw_state& a);
void trace_analyzer_stop_to_break(anahw_state& a);
void trace_analyzer_set_trigger(anahw_state& a);
void trace_analyzer_state_event(anahw_state& a, int code);
void trace_analyzer_poll(anahw_state& a);
void trace_target_started(anahw_state& a);
void trace_target_stopped(anahw_state& a);
// Hardware state byte, plus 0x100 when wrapped.
int trace_hw_read_counter(anahw_state& a, uint32_t* count, int module);
void trace_hw_control_bit(anahw_state& a, int bit, int value);
void trace_hw_set_write_address(anahw_state& a, uint32_t address);
// The state callback of the active source.
int trace_source_prepare(anahw_state& a);
void trace_source_changed(anahw_state& a);
// 1 with the address of the newest program fetch, 0 none.
int trace_sample_program_counter(anahw_state& a, uint32_t* offset, uint32_t* access_class);
uint32_t anahw_ms_since_start(const anahw_state& a);
// The first module's request sent; the result byte.
uint8_t anahw_send(anahw_state& a, link_request& r, uint32_t send, uint32_t accept, int channel);
link_request& anahw_request(anahw_state& a, uint8_t code);

// --- 13.102: upload and the raw-record cache ---------------------------------------------------

// Module A (identification code 18): 5-byte entries (a 32-bit data word
// and a status byte), four to a record, uploaded into the image through
// the block cache in blocks of 128 entries, each block in pieces of at
// most 819 entries (one request 11 a block).
inline constexpr int anahw_module_a_code = 18;
inline constexpr uint32_t anahw_a_entry_size = 5;
inline constexpr uint32_t anahw_a_entries_per_record = 4;
inline constexpr uint32_t anahw_cache_block = 128;
inline constexpr uint32_t anahw_a_piece_max = 819;
// Loads the block of the entry; false when its upload failed (the block
// stays unloaded, nothing of it is shown).
bool trace_cache_load_block(anahw_state& a, uint32_t index);
// Record k of the recording (0 the oldest kept): its four entries, the
// block loaded first when needed; false outside the depth or when the
// upload failed.
bool trace_a_record(anahw_state& a, uint32_t record, uint8_t out[20]);

const uint8_t* trace_b_entry(anahw_state& a, uint32_t index);
bool trace_b2_entry(anahw_state& a, uint32_t index, uint8_t out[32]);
void trace_b_load_block(anahw_state& a, uint32_t index, int module);
void trace_clear_loaded_flags(anahw_state& a);
uint32_t trace_a_selective_index(anahw_state& a, uint32_t n);
const uint8_t* trace_raw_record_lookup(anahw_state& a, uint32_t index);
const uint8_t* trace_aux_cached_record(anahw_state& a, uint32_t index, uint32_t flags);
void trace_aux_ensure_block(anahw_state& a, uint32_t index);
void trace_aux_upload_block(anahw_state& a, uint32_t first);
void trace_aux_storage_reset(anahw_state& a);
void trace_aux_storage_alloc(anahw_state& a);
// Plain copy when compression is 0, else decompression; false when the
// compressed data does not end on exactly 512 records.
bool trace_aux_expand_block(anahw_state& a, uint8_t* out, const uint8_t* data, size_t length);
// Decompresses one block of `records` records; returns the records written
// (the caller warns when it is not `records`). Never reads past `length`.
uint32_t trace_aux_decompress(uint8_t* out, const uint8_t* in, size_t length, uint32_t records);
uint8_t trace_aux_hash(uint32_t x);
int trace_aux_read_counter(anahw_state& a, uint32_t* count, int32_t* trigger);
int trace_hw_read_last_records(anahw_state& a, trace_record* out, uint32_t n);
int trace_aux_read_last_records(anahw_state& a, trace_record* out, uint32_t n);
// The stream callback: a packet of one block (word 0 its first record),
// or null for the end of the stream.
void trace_aux_stream_received(anahw_state& a, const uint8_t* packet, size_t length);
// ANALYZER.UPLOADTEST: uploads 1,048,576 records and names the rate
// ("%d msec, %d records/sec"); raises "!!WARP packet missed" when a block is
// not answered.
std::string trace_upload_test(anahw_state& a);

// --- 13.103: detection and configuration ------------------------------------------------------

void trace_hw_detect(anahw_state& a);
void trace_analyzer_init(anahw_state& a);
void trace_hw_configure(anahw_state& a);
void trace_hw_select_variant(anahw_state& a);
void trace_hw_apply_setup(anahw_state& a);
void trace_hw_reload_config(anahw_state& a, int variant);
void trace_hw_send_config_data(anahw_state& a, const uint8_t* data, size_t length);
void trace_hw_set_clock(anahw_state& a, uint32_t frequency);
int trace_hw_status(anahw_state& a);
std::string trace_hw_version_line(const anahw_state& a);
void trace_aux_init(anahw_state& a);
int trace_aux_config_index(anahw_state& a);
int trace_aux_load_logic(anahw_state& a, int index);
void trace_hw_send_port_setup(anahw_state& a);
// Second-channel message wrappers for the probe boot and the on-chip
// trigger compiler: the result byte (1 done); a failure sets and reports
// the emulator error (anahw_host::emulator_error).
// trace_aux_send_table: the on-chip unit's four level images (1,024 bytes
// each) as message 83 under the sub-code (the reset flag: 1 while the
// default program is loaded), P0 0, P1 0, P2 4096.
// trace_aux_send_params: the counter set-up as message 84: values 0-2 the
// counter units' event flags (bytes 0-2), 3-8 their 64-bit values as six
// 32-bit words (payload 4-24), 9-13 the start state and four zero bytes
// (payload 28-32).
void trace_hw_strobe_on(anahw_state& a);
int trace_aux_logic_start(anahw_state& a);
int trace_aux_send_block(anahw_state& a, const uint8_t* record, uint32_t length, bool flag);
int trace_aux_send_table(anahw_state& a, const uint8_t table[4096], uint8_t subcode);
int trace_aux_send_params(anahw_state& a, const uint32_t values[14]);
// The compressed configuration image n (1-5) held in the program.
const std::vector<uint8_t>& anahw_config_image(int n);

// --- 13.104: time -------------------------------------------------------------------------------

void trace_build_gray_table(anahw_state& a);
void trace_time_base_start(anahw_state& a);
uint64_t trace_module_time(const anahw_state& a, const uint8_t b[5]);
void trace_time_base_update(anahw_state& a);
void trace_sample_offsets_update(anahw_state& a);
void anahw_set_resolution(anahw_state& a, int ns);

// --- 13.105: diagnostics, self test, memory access ---------------------------------------------

// Lines for the DIAG area (code 1 and 0x1131).
std::vector<std::string> trace_diag(anahw_state& a, uint32_t code, uint32_t argument);
// Registers trace_diag with the DIAG command (its lines go to the DIAG area).
void trace_diag_register(anahw_state& a);
int trace_memory_test(anahw_state& a, uint32_t base, uint32_t entries, int mode, int module);
int trace_module_self_test(anahw_state& a, int module);
int trace_counter_test(anahw_state& a, int module);
void trace_memory_access(anahw_state& a, bool write, uint32_t address, uint32_t length, uint8_t* buffer);
extern const uint8_t trace_self_test_pattern[80];

// --- 13.106: readers and decoding ----------------------------------------------------------------

// Fills only the raw bytes of another record: false when there is none.
using anahw_neighbour_fn = bool (*)(anahw_state& a, int32_t n, trace_record& out);
int trace_read_record(anahw_state& a, int32_t n, trace_record& out, uint32_t flags);
uint32_t trace_bus_decode(anahw_state& a, int32_t n, trace_record& r, anahw_neighbour_fn neighbour, uint32_t flags);
// A record of the simulated probe's trace status port from its raw bytes.
void trace_status_record_decode(anahw_state& a, trace_record& r);
// The bit of a source's mode word that says its records are trace status
// records (a saved recording keeps the word).
inline constexpr uint32_t anahw_status_records_word = 1u << 14;
uint32_t trace_aux_decode(anahw_state& a, int32_t n, trace_record& r, anahw_neighbour_fn neighbour, uint32_t flags);
uint32_t trace_aux_nexus_decode_a(anahw_state& a, int32_t n, trace_record& r, anahw_neighbour_fn neighbour,
                                  uint32_t flags);
uint32_t trace_aux_nexus_decode_b(anahw_state& a, int32_t n, trace_record& r, anahw_neighbour_fn neighbour,
                                  uint32_t flags);
uint32_t trace_pair_decode(anahw_state& a, int32_t n, trace_record& r, anahw_neighbour_fn neighbour, uint32_t flags);
uint8_t anahw_rev8(uint8_t x);
inline uint8_t anahw_rev5(uint8_t x) { return uint8_t(anahw_rev8(x) >> 3); }
// Raw byte 6 of the 60x-style bus sample: bit 0 the valid bit; the
// simulator's bus also samples its data lanes (bytes 7, 8, 9 and 4, low
// byte first) and its transfer size (bits 4-7), which bit 1 announces.
inline constexpr uint8_t anahw_sim_data_sampled = 0x02;
// Raw byte 5 bit 7 of the simulator's 64-bit bus: the cycle is the second
// data word of a fetch beat (the beat's address, the word in the upper
// lanes). The decoder marks it as the reconstruction of 64-bit beats
// expects: the fetch qualifier in the cycle and bit 7 of the transfer.
inline constexpr uint8_t anahw_sim_second_word = 0x80;
inline constexpr uint32_t anahw_cycle_fetch_qualifier = 0x4;

// Where an analyser record's fields lie in a trace_record. The first six
// bytes keep their record-byte positions: kind (record byte 0: 1, or 11
// with an empty continuation; channel and breakpoint bits 4-6), the class
// byte (111, 109), the direction and the three status bytes aux3-aux5.
//   aux6, aux7, class_code   -> transaction[0], [1], [2]
//   class_flags (two bytes)  -> extension (first byte low)
//   channels, mode, 4 bytes  -> bus_data[0..5]
//   data_copy                -> extra[0], extra[1]
//   address_bytes            -> address_word (lowest byte first)
//   address_copy             -> access; program_address -> program
//   raw bytes r0-r27         -> samples[0..27]
//   byte_enables             -> lanes
inline uint8_t& ana_kind(trace_record& r) { return r.status; }
inline uint8_t& ana_status(trace_record& r) { return r.record_class; }
inline uint8_t& ana_direction(trace_record& r) { return r.transfer; }
inline uint8_t& ana_aux3(trace_record& r) { return r.sub_kind; }
inline uint8_t& ana_aux4(trace_record& r) { return r.level; }
inline uint8_t& ana_aux5(trace_record& r) { return r.flags; }
inline uint8_t& ana_aux6(trace_record& r) { return r.transaction[0]; }
inline uint8_t& ana_aux7(trace_record& r) { return r.transaction[1]; }
inline uint8_t& ana_class_code(trace_record& r) { return r.transaction[2]; }
inline uint8_t& ana_channels(trace_record& r) { return r.bus_data[0]; }
inline uint8_t& ana_mode(trace_record& r) { return r.bus_data[1]; }
inline uint8_t* anahw_raw(trace_record& r) { return r.samples; }
inline const uint8_t* anahw_raw(const trace_record& r) { return r.samples; }
inline void ana_set_class_flags(trace_record& r, uint8_t first, uint8_t second) {
    r.extension = uint16_t(first | (second << 8));
}

// --- 13.107: saved-record layouts ----------------------------------------------------------------

struct anahw_saved_header {
    uint8_t port_mode = 0;
    uint8_t time_stamps = 1;
    uint8_t prestore = 0;
    uint32_t hw_flags = 0;
};
// Writes the record for the current hardware; the number of bytes (at most 48).
size_t trace_saved_record_pack(const anahw_state& a, uint8_t* out, const trace_record& r);
// The record size the layout of `format` has (0 when it varies: format 0).
size_t trace_saved_record_size(int format, const anahw_saved_header& h);
// Unpacks a stored record of `format`; false when `length` is too short.
bool trace_saved_record_unpack(int format, const anahw_saved_header& h, const uint8_t* in, size_t length,
                               trace_record& out);

// --- 13.108: thresholds and sampling delays -------------------------------------------------------

int anahw_threshold_code(double volts);
double anahw_threshold_volts(int code);
void trace_hw_set_threshold(anahw_state& a);
void trace_sample_reset(anahw_state& a);
void trace_sample_measure(anahw_state& a, int mode);
void trace_sample_set(anahw_state& a, int channel, int32_t picoseconds);
int64_t trace_sample_delay(const anahw_state& a, int channel);
std::string trace_sample_format(int32_t picoseconds);
void trace_sample_edit_all(anahw_state& a, int32_t value, int used_channels);

// --- 13.109: setup, trigger, filter ---------------------------------------------------------------

size_t trace_serial_field(uint8_t* out, uint32_t value, int width, int reg);
size_t trace_setup_list(anahw_state& a, uint8_t* out);
size_t trace_comparator_list(const anahw_state& a, uint8_t* out);
// Module B's DRAM trigger list (the row and column words of both
// comparators); the number of entries.
size_t trace_dram_trigger_list(const anahw_state& a, uint8_t* out);
// Module B's compare-record trigger list (the trigger scan without a DRAM
// bus): each comparator's address value and care word over the whole
// address, so a comparator matches the aligned block its mask leaves
// open; the number of entries.
size_t trace_compare_record_list(const anahw_state& a, uint8_t* out);
void trace_hw_send_setup(anahw_state& a, int run_bit_only);
void trace_hw_send_trigger(anahw_state& a);
void trace_aux_send_trigger(anahw_state& a);
void trace_hw_send_trigger_delay(anahw_state& a);
void trace_filter_clear(anahw_state& a);
void trace_filter_download(anahw_state& a);
void trace_filter_alloc(anahw_state& a);

// --- 13.110: counters, script values, PLOAD ------------------------------------------------------

enum anahw_counter_kind : int { ack_event = 1, ack_time = 2, ack_extern = 3, ack_flag = 4, ack_none = -1 };
// Kind in the low word, the value's high word in the high word.
uint64_t trace_counter_value(anahw_state& a, int index, uint64_t* value);
int trace_counter_lookup(anahw_state& a, const std::string& name, uint64_t* value);
int trace_counter_code(const anahw_state& a, const std::string& name);
// Reads the counters, and with them the names the loaded trigger program
// declared (a lookup by name before any read finds none).
void trace_counters_read(anahw_state& a);
uint32_t trace_counter_state(const anahw_state& a);
uint32_t trace_counter_flags(const anahw_state& a);
// A.COUNTER.EVENT/TIME/EXTERN and A.FLAG: raises "##ANA_CTRNFD".
uint64_t trace_counter_function(anahw_state& a, const std::string& name, int kind);
// PLOAD: loads the file's bytes into the filter image; raises on errors.
void trace_pload_bytes(anahw_state& a, const uint8_t* data, size_t length);
void trace_pload(anahw_state& a, const std::string& path);

}  // namespace ksx
