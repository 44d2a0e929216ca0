// What the simulator needs from its neighbours, as three tables of function
// pointers that the neighbours install when they start:
//
// - `sim_debugger_services`: the debugger core's register file, disassembly
//   mode, special-register reads and error reporting;
// - `sim_model_services`: the simulated target's bus, clocks, timers, input
//   lines and run control, as the simulated target's model side provides
//   them, and its plain memory for direct access;
// - `sim_flow_hooks`: the calls into trace replay (CTS, gap closing) and the
//   two replay entries that CTS may replace with its own.
//
// Each table is never half-filled: a reset installs complete defaults (a
// register file of the simulator's own, models that answer bus errors,
// no-op replay hooks) and an install replaces the whole table. The processor description (`sim_cpu_config`) is given once per CPU
// selection; it rebuilds the dispatch tables (sim_dispatch.h).
#pragma once
#include <cstdint>

#include "sim/sim_context.h"

namespace ksx {

struct sim_core;

// --- the debugger core -------------------------------------------------

// Core-family flags as the simulator uses them (the CPU selection maps its
// own flag bytes onto these bits).
enum sim_cpu_flag : uint32_t {
    sim_cpu_altivec = 1u << 0,        // AltiVec present
    sim_cpu_spe = 1u << 1,            // SPE present: Book E with IVORs
    sim_cpu_booke_prefix = 1u << 2,   // Book E with a vector prefix: fixed offsets unless booke_ivor
    sim_cpu_mpc5xx_reloc = 1u << 3,   // MPC5xx exception and external-interrupt relocation
    sim_cpu_immr_638 = 1u << 4,       // internal memory map register at SPR 638
    sim_cpu_immr_745 = 1u << 5,       // internal memory map register at SPR 745
    sim_cpu_intc_hw_vector = 1u << 6, // MPC55xx interrupt controller in hardware-vector mode
    sim_cpu_vle = 1u << 7,            // VLE-capable
    sim_cpu_booke_ivor = 1u << 8,     // Book E without SPE that vectors through IVPR and the IVORs (PPC440)
};

// The result of a block transfer that reached no memory: a bus access
// failed, or (the PPC440's debug port) no TLB entry maps the address or
// its page permits no read.
inline constexpr int sim_block_bus_error = 16;

struct sim_cpu_config {
    uint32_t flags = 0;          // sim_cpu_flag bits
    bool little_endian = false;  // target byte order
    uint32_t pvr = 0;            // processor version of the selected CPU
    uint8_t debug_unit = 0;      // the family of the core's debug unit (sim_debug_family)
    // The first-level caches (sim_cache.h): the family of their enable
    // registers (sim_cache_family), sets, ways and line bytes.
    uint8_t cache_family = 0;
    uint16_t icache_sets = 0, dcache_sets = 0;
    uint8_t icache_ways = 0, dcache_ways = 0, icache_line = 0, dcache_line = 0;
    // The second-level cache, where the core has one.
    uint16_t l2cache_sets = 0;
    uint8_t l2cache_ways = 0, l2cache_line = 0;
    // The MPC745x: the register block carries L2CR as its L2 configuration
    // word (word 61).
    bool l2_config_word = false;
};

struct sim_debugger_services {
    // The current register set: 302 words in the layout of sim_context.
    uint32_t* (*register_file)();
    // SYStem.Option DisMode: 0 AUTO, 1 ACCESS, 2 FLE, 3 VLE.
    int (*dismode)();
    // Reads one 32-bit word of the target's SPR space (address = SPR * 4);
    // 1 on success, otherwise the debugger's error state is set.
    int (*read_spr_word)(uint32_t address, uint32_t* out);
    // Reports the debugger's current error state without raising.
    void (*report_error_state)();
};

// --- the simulator models ----------------------------------------------

// Bus access kinds (the cycle codes of the models' bus).
inline constexpr int sim_access_debugger = 0;
inline constexpr int sim_access_fetch = 2;
inline constexpr int sim_access_data_read = 4;
inline constexpr int sim_access_data_write = 5;

// Values of the models' run-state word (their continue word): keep
// stepping; end the slice after this instruction; end it and look at the
// input lines again.
inline constexpr uint32_t sim_run_stopped = 0;
inline constexpr uint32_t sim_run_running = 1;
inline constexpr uint32_t sim_run_stop_requested = 2;

// The trap word executed when an instruction fetch fails.
inline constexpr uint32_t sim_fetch_fail_word = 0x7FE00008u;

// Relative start time in ticks of clock 2 (start_timer mode).
inline constexpr int sim_timer_relative_clock2 = 0x502;
// The same in ticks of clock n: sim_timer_relative_clock0 + n.
inline constexpr int sim_timer_relative_clock0 = 0x500;

// A timer's callback: the owner and user word given when it was made.
using sim_timer_fn = void (*)(void* owner, uint32_t user);

// An entry of the models' plain-page table (sim_model_services).
enum sim_plain_page : uint8_t {
    sim_plain_ask = 0,   // not known: ask plain_memory
    sim_plain_all = 1,   // every byte of the page is plain memory
    sim_plain_none = 2,  // no byte of the page is
};

// Plain memory of bus 0 for direct use, one entry per 64 KB page (address
// bits 16-31). An entry has a read pointer (reads and fetches) and a write
// pointer only while every byte of the page is plain memory with one wait
// (no model callback, data-breakpoint check, run-slice end, port width or
// write protection) and the bus trace is off; anything mapped over the page,
// a map rebuild, a relocation, a clock change or a reset takes them away,
// and the full bus path (the services above) fills them in again when the
// page qualifies. A page marked as holding decoded code has no write
// pointer. Bytes are in the target's byte order; waits in picoseconds.
struct sim_fast_page {
    const uint8_t* read;
    uint8_t* write;
    uint64_t read_wait;
    uint64_t write_wait;
};

// What a direct access must charge so that time runs exactly as on the
// full path: see sim_fast_charge.
struct sim_fast_memory {
    const sim_fast_page* pages;  // 65,536 entries; null: no direct access at all
    uint64_t* time;              // simulated time, ps
    const uint64_t* next_due;    // due time of the first armed timer (all ones: none)
    uint32_t* pending_cycle;     // the instruction's pending core cycles (the fetch-mode word)
    const uint64_t* cycle_time;  // one core cycle, ps
    int32_t* callback_budget;    // reset by every completed timed access
    int32_t budget_full;
    const bool* big_endian;      // the byte order of the pages' bytes
    // A bit per page marked as holding decoded code (null: none), and what
    // tells the bus's code listener of a direct write to such a page.
    const uint64_t* code_watch;
    void (*code_written)(void* context, uint32_t address, uint32_t length);
    void* code_context;
};

// Charges a direct access with the page's wait: the larger of the wait and
// the instruction's pending cycle, when that reaches no timer. false: the
// access must take the full path (a timer comes due), nothing charged.
inline bool sim_fast_charge(const sim_fast_memory& f, uint64_t wait) {
    const uint64_t pending = uint64_t(*f.pending_cycle) * *f.cycle_time;
    const uint64_t t = *f.time + (wait > pending ? wait : pending);
    if (t > *f.next_due) return false;
    *f.time = t;
    *f.pending_cycle = 0;
    *f.callback_budget = f.budget_full;
    return true;
}

// After a direct write of length bytes at address: a page holding decoded
// code hears of it as of a write through the bus.
inline void sim_fast_wrote(const sim_fast_memory& f, uint32_t address, uint32_t length) {
    if (f.code_watch && ((f.code_watch[address >> 22] >> ((address >> 16) & 63)) & 1))
        f.code_written(f.code_context, address, length);
}

// Told of every write that reaches a page marked as holding decoded code,
// by any path (core store, block write, model write, reset): the range of
// bytes that changed.
using sim_code_listener = void (*)(void* owner, uint32_t address, uint32_t length);

struct sim_model_services {
    // Handed back as the first argument of every function below.
    void* context;
    // Negative on a bus error. space 0 memory, 1 SPR, 2 DCR; width 1-4.
    int (*bus_read)(void* context, int space, uint32_t address, int width, int access, uint32_t* value);
    int (*bus_write)(void* context, int space, uint32_t address, int width, int access, uint32_t value);
    // Instruction fetches in the target's byte order; a failed fetch gives
    // the trap word 0x7FE00008.
    uint32_t (*fetch32)(void* context, uint32_t address);
    uint32_t (*fetch16)(void* context, uint32_t address);
    // Block transfers in width-sized pieces, bytes in target order; 1, or
    // sim_block_bus_error when a bus access fails.
    int (*read_block)(void* context, uint8_t* buffer, int space, uint32_t address, uint32_t length, int width);
    int (*write_block)(void* context, const uint8_t* buffer, int space, uint32_t address, uint32_t length,
                       int width);
    void (*clock_read)(void* context, int clock, uint64_t* count);
    // Returns a timer handle (>= 0); the callback gets owner and user.
    int (*timer_create)(void* context, sim_timer_fn callback, void* owner, uint32_t user);
    // 0 when started; negative when refused (a time in the past).
    int (*start_timer)(void* context, int timer, int mode, int64_t time);
    // Port -1 to -8 drives CPU input line 0 to 7 and asks the run to stop.
    void (*set_port)(void* context, int port, int width, const uint32_t* value);
    // The port byte of the CPU input lines (bit 0 reset, 1 external
    // interrupt, 2 system reset request).
    uint8_t (*input_lines)(void* context);
    void (*start)(void* context);
    void (*stop)(void* context);
    // The tick count at which the current execution slice must end.
    uint32_t (*poll)(void* context, int flags);
    void (*pace)(void* context);
    void (*reset)(void* context, int flag);
    void (*call_reset_callbacks)(void* context);
    // Marks (or unmarks) a 64 KB page of bus 0 as holding decoded code.
    void (*watch_code)(void* context, uint32_t page, bool on);
    void (*set_code_listener)(void* context, sim_code_listener listener, void* owner);
    // Words the engine reads and writes directly on its hot path.
    uint32_t* run_state;   // sim_run_* values
    uint32_t* running;     // 1 while the simulated target runs
    uint32_t* fetch_mode;  // set to 1 before each simulator fetch: the pending instruction cycle
    sim_fast_memory fast;
    // Whether the byte at address of bus 0 is plain memory (no peripheral
    // behind it): the caches hold only such bytes. Null: none is.
    bool (*plain_memory)(void* context, uint32_t address);
    // What the models already know of each 64 KB page of bus 0 (65,536
    // sim_plain_page entries, null: nothing): a page whose every byte is
    // plain memory, or none is, answers without the call above; an entry
    // of sim_plain_ask asks it (the call fills the entry in where the
    // whole page answers alike). The models set entries back to
    // sim_plain_ask wherever the map or its records change.
    const uint8_t* plain_pages = nullptr;
    // Compressed code: the decompressor starts reading an instruction's
    // code words (phase 0), then has decoded it (phase 1: its compressed
    // address, word, and flags: the page in bits 0-7, bit 8 when it
    // follows the instruction decoded before in the stream). Null: no one
    // watches.
    void (*compressed_fetch)(void* context, int phase, uint32_t address, uint32_t word, uint32_t flags) = nullptr;
    // Flag memory (the access flags of the bytes the memory map gives
    // flags): the flag bytes of a range, and setting or clearing the flag
    // bits of mask over count addresses. Null: no flag memory.
    void (*flag_read)(void* context, uint32_t address, uint32_t length, uint8_t* out);
    void (*flag_write)(void* context, uint32_t address, uint32_t count, uint8_t value, uint8_t mask);
    // The range counter unit (fetches counted per loaded address range):
    // op 0 clear, 1 load positions first.. with {start, end} pairs from
    // words, 2 start counting, 3 read (and restart) the counters of the
    // positions into words. False: no counter unit, or a bad position.
    // Null: none.
    bool (*range_counters)(void* context, int op, uint32_t first, uint32_t count, uint32_t* words);
    // The emulator's statistic counters: the trigger unit's four counters
    // and the level it stands in (0xFFFFFFFF: none). False: no counter
    // unit. Null: none.
    bool (*statistic_counters)(void* context, uint64_t counters[4], uint32_t* level);
};

// The models' services without models: every bus access fails, fetches
// give the trap word, clocks stand at 0, timers are refused, the run state
// is stopped. Clients install the simulated target's services over it.
sim_model_services sim_no_model_services(sim_core& core);

// --- trace replay --------------------------------------------------------

// The CTS memory-management setting that decides whether the cache and TLB
// model hears about maintenance instructions (sim_flow_hooks.mmu_architecture).
inline constexpr int sim_mmu_none = 0;
inline constexpr int sim_mmu_mpc55xx = 1;

// Cache sides of the cache-model calls: the instruction side 0, the data
// side 1, the second-level cache 2 (the CT field of the instruction is not 0).
inline constexpr int sim_cache_instruction = 0;
inline constexpr int sim_cache_data = 1;
inline constexpr int sim_cache_level2 = 2;

// One TLB entry as tlbwe writes it from the MAS registers.
struct sim_tlb_entry {
    int tlb;                  // 2 TLB0, 3 TLB1 (MAS0[TLBSEL] + 2)
    uint32_t known;           // AND of the MAS1-MAS3 known masks: all ones when the entry is known
    uint32_t entry;           // MAS0[ESEL]
    uint32_t address_space;   // MAS1[TS]
    uint32_t global;          // 1 when MAS1[TID] is 0: the entry matches every PID
    uint32_t tid;             // MAS1[TID]
    uint32_t effective_page;  // MAS2 without the low 12 bits
    uint32_t real_page;       // MAS3 without the low 12 bits
    uint32_t real_page_high;  // low four bits of register word 87
    uint32_t page_size;       // bytes: 1 << (2 * MAS1[TSIZE] + 10)
    uint32_t valid;           // MAS1[V]
    uint32_t attributes;      // MAS2 AND 0x18 (write-through 0x10, cache-inhibited 0x08)
};

struct sim_flow_hooks {
    // Consistency report of a replay: text, traced value, simulated value.
    void (*report_mismatch)(const char* text, uint32_t value, uint32_t expected);
    // A stack frame of length bytes at address was released.
    void (*mark_stack_released)(uint32_t address, uint32_t length);
    // A stack frame of length bytes at address was allocated.
    void (*mark_stack_allocated)(uint32_t address, uint32_t length);
    // Empties replay's current context (a new replay segment starts).
    void (*reset_context_state)();
    // Turns the state of the preparing passes into the start state.
    void (*reset_memory_marks)();
    // The replay entries. Replay clients call these, never the simulator's
    // functions directly, so that a cache model can wrap them.
    void (*set_flow_target)(sim_address target, const uint8_t* opcode);
    int (*step_instruction)(sim_address at, const uint8_t* opcode, int length);

    // The CTS cache and TLB model. The handlers call these only outside the
    // back-end and only while mmu_architecture() is sim_mmu_mpc55xx. A
    // `valid` argument is the address's known mask: all ones when known,
    // anything else makes the model leave the operation.
    int (*mmu_architecture)();
    void (*cache_invalidate_all)(int side);
    void (*cache_lock_flash_clear)(int side);
    void (*cache_way_lock)(int side, int way, int bits);  // bits: 1 instruction, 2 data allocation disabled
    void (*cache_line_lock)(int side, uint32_t address, uint32_t valid, int data_access, int allocate, int lock);
    void (*cache_line_invalidate)(int side, uint32_t address, uint32_t valid);
    void (*cache_line_flush)(int side, uint32_t address, uint32_t valid);
    void (*cache_setway_invalidate)(int side, uint32_t set, uint32_t way, uint32_t valid);
    void (*cache_setway_flush)(int side, uint32_t set, uint32_t way, uint32_t valid);
    void (*tlb_write_entry)(const sim_tlb_entry& entry);
    void (*branch_buffers_invalidate)();
};

struct sim_services_state {
    sim_cpu_config cpu;
    sim_debugger_services debugger;
    sim_model_services models;
    sim_flow_hooks hooks;
    uint32_t own_register_file[rw::count];  // used until a debugger installs its own
    // The words of the model services without models.
    uint32_t no_models_run_state;
    uint32_t no_models_running;
    uint32_t no_models_fetch_mode;
};

// Every table back to its defaults, CPU description back to a classic
// big-endian core; rebuilds the dispatch tables.
void sim_services_reset(sim_core& core);
inline void sim_services_reset() { sim_services_reset(sim_selected_core()); }
// Selects the processor: rebuilds the dispatch tables.
void sim_configure(sim_core& core, const sim_cpu_config& cpu);
inline void sim_configure(const sim_cpu_config& cpu) { sim_configure(sim_selected_core(), cpu); }
void sim_install_debugger_services(sim_core& core, const sim_debugger_services& s);
inline void sim_install_debugger_services(const sim_debugger_services& s) {
    sim_install_debugger_services(sim_selected_core(), s);
}
void sim_install_model_services(sim_core& core, const sim_model_services& s);
inline void sim_install_model_services(const sim_model_services& s) {
    sim_install_model_services(sim_selected_core(), s);
}
void sim_install_flow_hooks(sim_core& core, const sim_flow_hooks& h);
inline void sim_install_flow_hooks(const sim_flow_hooks& h) { sim_install_flow_hooks(sim_selected_core(), h); }
// The default tables, for clients that replace only some entries.
sim_debugger_services sim_default_debugger_services();
sim_flow_hooks sim_default_flow_hooks();

}  // namespace ksx
