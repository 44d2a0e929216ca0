// The target memory access layer: every read and write of target memory
// goes through here, from a memory dump to a program download.
//
// An access is an address (offset and class word), a length and a width (0
// automatic, 1, 2, 3, 4 or 8). The layer picks the width, translates the
// address through the MMU, lets the host-side providers answer first (CTS
// replay, the VM run, the core's special register spaces, the flash host
// copy, the memory cache), cuts the access at memory-map blocks, decides
// whether a running target may be accessed (and may stop it for one access
// and restart it), fills the memory requests (codes 10 and 11) and chains
// the pieces of long transfers. It also holds the host-side VM copy, the
// debug data channel, the comparator value request, the flag-memory read of
// the in-circuit emulator and the monitor's shadow.
//
// What it needs of the memory map, the MMU, CTS, the flash programming, the
// memory cache and views, the access log and the run control comes through
// `memory_neighbours`, whose defaults answer "none" (no map attributes, no
// translation, no provider answering, nothing logged).
#pragma once
#include <cstdint>

#include "debug/link_request.h"
#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;

// Memory-map attribute bits the layer reads.
inline constexpr uint32_t map_attr_breakpoints_onchip = 0x100;
inline constexpr uint32_t map_attr_runtime_read_program = 0x200;  // with 0x6000000: run-time readable
inline constexpr uint32_t map_attr_runtime_write_low = 0x400;     // with 0x80000: run-time writable
inline constexpr uint32_t map_attr_flag_memory = 0x6000;
inline constexpr uint32_t map_attr_runtime_write = 0x80000;
inline constexpr uint32_t map_attr_readable = 0x200000;           // readable physical memory
inline constexpr uint32_t map_attr_no_code = 0x400000;            // not mapped for code reads or VM copies
inline constexpr uint32_t map_attr_runtime_read = 0x6000000;
inline constexpr uint32_t map_attr_no_access = 0x40000000;
inline constexpr uint32_t map_attr_byte_swapped = 0x80000000;
inline constexpr uint32_t map_runtime_read_bits = map_attr_runtime_read | map_attr_runtime_read_program;
inline constexpr uint32_t map_runtime_write_bits = map_attr_runtime_write | map_attr_runtime_write_low;

// Class-word bits of a memory request.
inline constexpr uint32_t mem_class_runtime = 0x80000000u;     // access while the target runs
inline constexpr uint32_t mem_class_stop_cpu = 0x20000000u;    // stop the CPU for this access
inline constexpr uint32_t mem_class_map_bits = 0x700000u;      // dropped on probes with map hardware
inline constexpr uint32_t mem_class_emulation = 0x200000u;     // access to emulation memory
inline constexpr uint32_t mem_class_monitor_flushed = 0x100000u;
inline constexpr uint32_t mem_class_physical = 0x40000000u;

// mem_read_request flags.
enum mem_read_flag : int {
    mrf_pending = 0x1,      // send completion-pending (asynchronous mode)
    mrf_bypass_host = 0x2,  // CTS and the VM do not answer
};

// Write modes.
enum mem_write_mode : int {
    mwm_write = 0,
    mwm_write_verify = 1,
    mwm_verify = 2,
    mwm_compare = 3,  // the first difference is reported once, not failed
};

// Access kinds of the access log.
enum mem_access_kind : int { mak_read = 0, mak_write = 1 };

// A host-side provider: 0 when it does not answer, else the result (1 done)
// with the bytes in out (reads) or taken from data (writes).
using mem_provider_read = int (*)(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length,
                                  int width);
using mem_provider_write = int (*)(debugger_state& d, const address_value& a, const uint8_t* data,
                                   uint32_t length, int width);

struct memory_neighbours {
    // MMU (register and MMU views): translation on, and the translation of
    // an address with the length cut at its boundary (false: untranslatable).
    bool (*mmu_on)(debugger_state& d);
    bool (*mmu_translate)(debugger_state& d, address_value& a, uint32_t* length);
    void (*mmu_views_invalidate)(debugger_state& d);
    // Memory map: the attributes of the block holding the address, the
    // length cut to the bytes left in it; whether a map is active; whether
    // an access goes to emulation memory; a write into emulation memory
    // through the map hardware.
    uint32_t (*map_lookup)(debugger_state& d, const address_value& a, uint32_t* length);
    bool (*map_active)(debugger_state& d);
    bool (*map_emulation)(debugger_state& d, const address_value& a);
    mem_provider_write map_emulation_write;
    // CTS replay: active, and the memory it answers.
    bool (*cts_active)(debugger_state& d);
    mem_provider_read cts_read;
    // The VM run (target code on the host): active; its memory.
    bool (*vm_run_active)(debugger_state& d);
    // The core's special register spaces (read and write).
    mem_provider_read core_space_read;
    mem_provider_write core_space_write;
    // The flash programming's host copy.
    mem_provider_read flash_copy_read;
    mem_provider_write flash_copy_write;
    // The memory cache: answers reads, takes read bytes, forgets written
    // ranges.
    mem_provider_read cache_read;
    void (*cache_store)(debugger_state& d, const address_value& a, const uint8_t* data, uint32_t length);
    void (*cache_invalidate)(debugger_state& d, const address_value& a, uint32_t length);
    // The memory views see bytes read and written.
    void (*views_update)(debugger_state& d, const address_value& a, const uint8_t* data, uint32_t length);
    // The user access routine of class USR.
    mem_provider_read user_read;
    mem_provider_write user_write;
    // Data.LOG: an access is recorded before its request goes out and
    // completed with its data; an emulator error may stop the log.
    void (*access_log)(debugger_state& d, const address_value& a, uint32_t length, int width, int kind);
    void (*access_log_complete)(debugger_state& d, const uint8_t* data, uint32_t length);
    void (*access_log_error)(debugger_state& d, int code);
    // Run control: opens a fast-poll window (kind, ms); stops the running
    // target for one access (break, wait up to 100 ms with poll mode 1;
    // true when it stopped); restarts it afterwards (go with mode 12).
    void (*fast_poll_open)(debugger_state& d, int kind, uint32_t ms);
    bool (*stop_for_access)(debugger_state& d);
    void (*restart_after_access)(debugger_state& d);
    // The probe's address mask (flag memory).
    uint32_t (*probe_address_mask)(debugger_state& d);
    // The address mask of the MMU settings (all ones: none): addresses
    // the MMU leaves untranslated are masked with it.
    uint32_t (*mmu_address_mask)(debugger_state& d);
};

bool no_mmu(debugger_state& d);
bool mmu_identity(debugger_state& d, address_value& a, uint32_t* length);
void no_views_invalidate(debugger_state& d);
uint32_t no_map_lookup(debugger_state& d, const address_value& a, uint32_t* length);
bool no_map(debugger_state& d);
bool no_map_emulation(debugger_state& d, const address_value& a);
int no_read_provider(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length, int width);
int no_write_provider(debugger_state& d, const address_value& a, const uint8_t* data, uint32_t length, int width);
bool no_cts(debugger_state& d);
bool no_vm_run(debugger_state& d);
void no_cache_store(debugger_state& d, const address_value& a, const uint8_t* data, uint32_t length);
void no_cache_invalidate(debugger_state& d, const address_value& a, uint32_t length);
void no_views_update(debugger_state& d, const address_value& a, const uint8_t* data, uint32_t length);
void no_access_log(debugger_state& d, const address_value& a, uint32_t length, int width, int kind);
void no_access_log_complete(debugger_state& d, const uint8_t* data, uint32_t length);
void no_access_log_error(debugger_state& d, int code);
void no_fast_poll(debugger_state& d, int kind, uint32_t ms);
// The least run control: request 45, then status polls (request 2) for up
// to 100 ms; the restart is request 44 without a register block.
bool stop_for_access_least(debugger_state& d);
void restart_after_access_least(debugger_state& d);
uint32_t all_address_bits(debugger_state& d);

inline constexpr memory_neighbours default_memory_neighbours{
    no_mmu,           mmu_identity,          no_views_invalidate,        no_map_lookup,     no_map,
    no_map_emulation, no_write_provider,     no_cts,                     no_read_provider,  no_vm_run,
    no_read_provider, no_write_provider,     no_read_provider,           no_write_provider, no_read_provider,
    no_cache_store,   no_cache_invalidate,   no_views_update,            no_read_provider,  no_write_provider,
    no_access_log,    no_access_log_complete, no_access_log_error,
    no_fast_poll,     stop_for_access_least, restart_after_access_least,
    all_address_bits, all_address_bits,
};

// The layer's state, kept in the debugger state.
struct target_memory {
    memory_neighbours services = default_memory_neighbours;
    // SYStem.AUTOACCESS of the emulator line.
    bool autoaccess = false;
    // The core the requests select.
    uint8_t core_select = 0;
    // Data.ALLOCLIST's last walk: the blocks with a damaged guard
    // (D.AL.ERRORS).
    uint32_t alloc_list_errors = 0;
    // Memory was written since the flag was cleared (views, VM, CTS).
    bool written = false;
    // Counts the writes sent to the target (a cache of target values
    // compares it with the count it saw).
    uint32_t write_count = 0;
    // Compare mode (3): the first difference was reported.
    bool compare_reported = false;
    address_value compare_difference{};
    // The monitor's own memory (probes whose monitor runs in the target):
    // [start, end] of the class; none while end < start.
    uint32_t monitor_start = 1, monitor_end = 0;
    uint32_t monitor_class = 0;
    // The lowest and highest addresses the last flag-memory read touched.
    uint32_t flag_low = 0xFFFFFFFFu, flag_high = 0;
    // The target was stopped for the access of the record being sent.
    bool stopped_for_access = false;
    // Nonzero when flag memory was configured (flag_memory_present).
    uint32_t flag_memory_word = 0;
    // The FLAG commands set flags (until FLAG.Init): the in-circuit
    // emulator's breakpoint memory cannot take breakpoints then.
    bool flag_memory_in_use = false;
};

// The marker class bits of a CPU-mode class (the monitor's shadow applies
// to every class with it).
inline constexpr uint32_t mem_cpu_mode_marker = 0x00100000u;

// --- widths and byte order ----------------------------------------------------------

// The widest access the alignment allows: 8, 4, 1 or 2.
int mem_auto_width(uint32_t address, uint32_t length);
// 0 big-endian, 1 little-endian.
int target_byte_order(const debugger_state& d);

// --- reads -----------------------------------------------------------------------------

link_request* mem_read_request(debugger_state& d, const address_value& a, uint32_t length, int width, int flags);
link_request* mem_read_dispatch(debugger_state& d, const address_value& a, uint32_t length, int width,
                                bool pending);
link_request* link_read_request(debugger_state& d, const address_value& a, uint32_t length, int width,
                                bool pending);
// Waits, copies the delivered bytes into buffer, feeds the views and the
// cache, and reads the rest while fewer bytes came than asked. 1 or the
// failing result.
int mem_read_request_finish(debugger_state& d, const address_value& a, uint32_t length, link_request* r,
                            uint8_t* buffer);
int mem_read(debugger_state& d, const address_value& a, uint32_t length, int width, uint8_t* buffer);
int mem_read_block(debugger_state& d, const address_value& a, uint8_t* buffer, uint32_t length);
int mem_read_into(debugger_state& d, const address_value& a, uint8_t* buffer, uint32_t length, int width);
// CTS's own reads: the host providers do not answer.
int mem_read_cts(debugger_state& d, const address_value& a, uint8_t* buffer, uint32_t length, int width);
// Null when done, else the failed record.
link_request* mem_read_and_cache(debugger_state& d, const address_value& a, uint32_t length, int width,
                                 uint8_t* buffer);
int mem_read_addr_copy(debugger_state& d, address_value a, uint32_t length, int width, uint8_t* buffer);
int mem_read_block_remote(debugger_state& d, const address_value& a, uint32_t length, uint8_t* buffer);
// One status byte per byte read: 1, or the result of the unit that failed
// with 16, 17, 22 or 37. Returns 1 or the result that ended the walk.
int mem_read_with_status(debugger_state& d, const address_value& a, uint32_t length, int width, uint8_t* buffer,
                         uint8_t* status);
int mem_read_u8(debugger_state& d, const address_value& a, uint32_t* out);
int mem_read_u16(debugger_state& d, const address_value& a, uint32_t* out);
int mem_read_u24(debugger_state& d, const address_value& a, uint32_t* out);
int mem_read_u32(debugger_state& d, const address_value& a, uint32_t* out);
int mem_read_u64(debugger_state& d, const address_value& a, uint32_t* low, uint32_t* high);
int mem_read_aligned_checked(debugger_state& d, const address_value& a, uint8_t* buffer, uint32_t length);
int mem_read_code_checked(debugger_state& d, const address_value& a, uint8_t* buffer, uint32_t length);
// The bytes in host order (reversed for a big-endian target).
int mem_read_float_bytes(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length);

// --- writes ----------------------------------------------------------------------------

link_request* mem_write_request(debugger_state& d, const address_value& a, uint32_t length, int width,
                                const uint8_t* data, int mode, bool pending);
link_request* mem_write_dispatch(debugger_state& d, const address_value& a, uint32_t length, int width,
                                 const uint8_t* data, bool pending);
link_request* link_write_request(debugger_state& d, const address_value& a, uint32_t length, int width,
                                 const uint8_t* data, bool pending);
// Null when done, else the failed record (its result, address and class).
link_request* mem_write_checked(debugger_state& d, const address_value& a, uint32_t length, int width,
                                const uint8_t* data);
// Whether the memory map denies access to any byte of [a, a + length)
// (classes with memory of their own are never denied). A write that must
// go whole or not at all asks first: mem_write writes the pieces before a
// denied block.
bool mem_range_denied(debugger_state& d, const address_value& a, uint32_t length);
int mem_write(debugger_state& d, const address_value& a, uint32_t length, int width, const uint8_t* data,
              int mode);
int mem_write_addr_copy(debugger_state& d, address_value a, uint32_t length, int width, const uint8_t* data);
// Raises the emulator error of a failed write.
link_request* mem_write_or_raise(debugger_state& d, const address_value& a, uint32_t length, int width,
                                 const uint8_t* data, int mode);
int mem_write_u8(debugger_state& d, const address_value& a, uint32_t value);
int mem_write_u16(debugger_state& d, const address_value& a, uint32_t value);
int mem_write_u24(debugger_state& d, const address_value& a, uint32_t value);
int mem_write_u32(debugger_state& d, const address_value& a, uint32_t value);
// Fills [start, end] with a 1-, 2- or 4-byte value (unit) or an n-byte
// pattern; the width is kept only when start and length are multiples of it.
link_request* mem_fill(debugger_state& d, const address_value& start, uint32_t end, int unit, int width,
                       const uint8_t* pattern, int mode, bool pending);
// Mode 3 reports again from now on.
void mem_compare_report_reset(debugger_state& d);

// --- host VM ----------------------------------------------------------------------------

link_request* vm_read_request(debugger_state& d, const address_value& a, uint32_t length, int width);
link_request* vm_write_request(debugger_state& d, const address_value& a, uint32_t length, int width,
                               const uint8_t* data);
// Copies every page of the VM from the target (pages the map marks 0x400000
// excepted); raises the pending error of a failed piece, "interrupted" on a
// user break.
void vm_copy_to(debugger_state& d);

// --- other requests -----------------------------------------------------------------------

// Flags of a data channel transfer; the request carries them to the probe.
enum data_channel_flag : uint32_t {
    channel_through_monitor = 0x01,  // through the monitor module (probes with map hardware)
    channel_any_backend = 0x40,      // also on a back-end with neither controller nor monitor
};
// Request 55 through the debug data channel (flags: data_channel_flag
// bits): out data (reply bytes), count of them, the reply's first word. -1
// when not allowed, else the result.
int emu_data_channel_transfer(debugger_state& d, uint8_t* out, uint32_t value, uint32_t* out_count,
                              const uint8_t* data, uint32_t length, uint32_t* out_word, int selector, uint32_t flags);
// Request 55 with a 44-byte header (terminal channels).
int channel_compare_request(debugger_state& d, uint32_t address1, uint32_t address2, uint32_t flags, int option,
                            uint8_t* inout);
// Request 93 with a 42-byte header (the LOGGER).
int channel_value_request(debugger_state& d, uint32_t address, uint32_t value, uint32_t flags, uint32_t parameter,
                          uint32_t value2, int option, uint8_t* inout);
// Flag memory is there: hardware flags 0x40 or 0x400, or the presence word
// set when flag memory was configured.
bool flag_memory_present(const debugger_state& d);
// The flag bytes of [address, address + length) (in-circuit emulator).
int emu_read_flag_bytes(debugger_state& d, uint8_t* buffer, const address_value& a, uint32_t length);
// Run-length decoding of a request-70 reply: control byte with bit 7 set:
// the next byte (control & 0x7F) times; clear: that many literal bytes.
// False when the reply ends before `length` bytes or a run passes them.
bool flag_runs_decode(const uint8_t* reply, uint32_t reply_length, uint8_t* out, uint32_t length);

}  // namespace ksx
