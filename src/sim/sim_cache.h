// The first-level caches of a simulated core, as a debugger sees them: an
// instruction and a data cache with sets, ways, lines, tags, valid, dirty
// and an age per way, filled by the core's fetches and data accesses while
// the core's own cache-enable bits are on.
//
// The data cache is write-back with allocation on a store miss: a store
// into a cached line changes only the line, which becomes dirty, and
// memory receives the bytes when the line is evicted, flushed or the cache
// is invalidated by a flush command; dcbz allocates its line without
// reading memory (sim_cache_zero_block). The debugger's own memory accesses
// are bus accesses (memory as it is), except on the MPC5xx/8xx, whose
// debug port reads and writes through the core: there an enabled data
// cache answers the debugger's reads of the lines it holds. A debugger
// write reaches memory and every cached copy of the bytes, so neither the
// core nor the next read sees stale bytes.
//
// The caches stay off the hot path: only while a cache is enabled does the
// back-end give the engine no direct memory (data cache) or run every
// instruction through the per-instruction check (instruction cache). Only
// plain memory (the models' direct pages) is cacheable.
//
// Enable bits per family:
// - 6xx class (603e, 7xx, 74xx, 82xx, e300): HID0 ICE 0x8000, DCE 0x4000;
//   the flash-invalidate bits ICFI 0x800 and DCFI 0x400 empty the cache;
// - e500: L1CSR0 CE 0x1 (data), L1CSR1 ICE 0x1 (instructions, SPR 1011);
//   CFI 0x2 empties the cache;
// - e200 (MPC55xx): one unified cache (the CPU's instruction-cache
//   geometry) for fetches and data, L1CSR0 CE 0x1 on, CINV 0x2 empties it;
//   the way-disable bits WID (0x80000000 >> way, ways 4-7 0x00800000) and
//   WDD (0x08000000 >> way, ways 4-7 0x00400000) keep fetches or data
//   from filling a way;
// - PPC440: both caches on from reset for plain memory; a page of its TLB
//   with the I attribute is cache-inhibited (below); the debug port reads
//   and writes through the core as on the other PPC4xx;
// - PPC4xx: DCCR (1018) and ICCR (1019), a bit per 128 MB region (the most
//   significant bit the region at 0), cacheable where the bit is set; the
//   debug port reads and writes through the core, as on the MPC5xx/8xx;
//   the register block carries DCCR and ICCR in words 61 and 62;
// - MPC5xx/8xx: IC_CST (560) and DC_CST (568), bit 0x80000000 enabled,
//   written as commands: 0x02000000 enable, 0x04000000 disable,
//   0x0C000000 invalidate all (the data cache writes its dirty lines back
//   first); IC_ADR/IC_DAT and DC_ADR/DC_DAT read a way's tag word or (with
//   the array bit) an instruction word; MD_CTR (792) bit 0x20000000 makes
//   data accesses cache-inhibited.
// The 6xx-class cores with a second-level cache (74xx, 750CX/FX/GX) have
// it behind both first-level caches: L2CR (1017) L2E 0x80000000 on, L2I
// 0x00200000 empties it. The e500 cores (MPC85xx) have theirs behind the
// same way, switched through the memory-mapped L2CTL of their
// configuration space (the bus model of simul/simul_ccsr.h): L2E
// 0x80000000 on, L2I 0x40000000 empties it. A first-level line is filled through it and a
// dirty line written back into it; its own dirty lines reach memory when
// it evicts them.
// The debugger's writes through the core's port (MPC5xx/8xx, PPC4xx) with
// the data cache on leave the lines they change dirty, as the core's own
// stores would.
// The array of the 6xx class and Book E is read by the debugger in the
// cache-array space (class 0xC0000 plus the cache code), that of the
// PPC4xx in the spaces 0xA (instructions) and 0xB (data): per way a header
// word (the tag bits above the set index; valid 0x10, dirty 0x20, locked
// 0x40, the way's age in the low three bits) and the line's bytes; the
// second-level cache has the code 2. The PPC440's header is two words: the
// tag bits with valid 0x80, then dirty 0xF0 and the way's age in the low
// four bits. The e200's unified cache is the instruction array (code 0).
#pragma once
#include <cstdint>
#include <vector>

#include "sim/sim_context.h"

namespace ksx {

struct sim_core;

enum sim_cache_family : uint8_t {
    scf_none,
    scf_6xx,
    scf_e500,
    scf_8xx,
    scf_4xx,
    scf_e200,
    scf_440,
};

struct sim_cache_geometry {
    uint16_t sets = 0;  // 0: no cache
    uint8_t ways = 0;
    uint8_t line = 0;   // bytes
};

struct sim_cache {
    sim_cache_geometry g;
    int log2_line = 0;
    bool enabled = false;
    // Per way (set * ways + way): the line address, state, age; the bytes.
    std::vector<uint32_t> tags;
    std::vector<uint8_t> state;  // valid 0x1, dirty 0x2, locked 0x4
    std::vector<uint8_t> age;    // 0 most recently used
    std::vector<uint8_t> bytes;
    // Kept in step with tags and state for the lookups: per way the line
    // address while the way is valid, else no_line (which no line address
    // is: a line is at least four bytes).
    static constexpr uint32_t no_line = 1;
    std::vector<uint32_t> held;
    // A guess of the way of each line, by the low bits of its line number:
    // the way index a lookup last found or a fill took for a line with
    // those bits (a lookup takes it when held says the way holds the line,
    // and scans the set otherwise). Nothing but held decides.
    mutable std::vector<uint32_t> hint;
    uint32_t hint_mask = 0;
};

inline constexpr uint8_t sim_line_valid = 0x1, sim_line_dirty = 0x2, sim_line_locked = 0x4;

// The PPC440's TLB: 64 entries of the three words tlbwe writes (word 0
// EPN 0xFFFFFC00, V 0x200, TS 0x100, SIZE 0xF0 for 1 KB << 2 * SIZE; word
// 1 RPN 0xFFFFFC00 and ERPN; word 2 the storage attributes U0-U3, W 0x800,
// I 0x400, M 0x200, G 0x100, E 0x80 and the access permissions), each with
// the TID that MMUCR's STID gave it at the word-0 write. A data access in
// a page of a valid entry (TS equal to MSR[DS], TID 0 or PID's) goes to
// the entry's real address, and past the data cache when the page is
// cache-inhibited; a fetch (TS equal to MSR[IS]) reads the entry's real
// address, and does not fill the instruction cache in such a page. While
// no entry is valid the address is its own real address and cacheable,
// the core's state after reset here; once one is, a fetch or data access
// that no valid entry maps takes the instruction or data TLB error
// interrupt, one its page does not permit the instruction or data storage
// interrupt (the debugger's accesses of an address no entry maps, and its
// reads of a page that permits no read, fail as a bus error; sim_backend).
// The G attribute (guarded) is kept and shown: this core model fetches and
// loads nothing ahead of the instruction that needs it, so no access is
// speculative and guarded pages behave as the others; a fetch from a
// guarded page with execute permission runs.
struct sim_tlb440 {
    static constexpr int entries = 64;
    uint32_t word[entries][3] = {};
    uint8_t tid[entries] = {};
    uint32_t mmucr = 0;
    int valid = 0;  // number of valid entries
    // After a reset the core fetches from the last 4 KB page (0xFFFFF000 ..
    // 0xFFFFFFFF) at its own real address, as through the shadow entry the
    // reset leaves, whatever the entries map, until the first tlbwe: the
    // reset vector runs before the boot code has mapped its page.
    bool boot_page = false;
    // A data access of the running instruction that no entry maps, or
    // whose page does not permit it: the first one's fault, address and
    // whether it stores (the step loop then takes the data TLB error or
    // the data storage interrupt instead of completing the instruction).
    uint8_t data_fault = 0;  // a sim_tlb440_result other than mapped
    bool miss_store = false;
    uint32_t miss_address = 0;
    // The last translations of the decoded code's fetches and of compiled
    // data accesses (sim_tlb440_code_page, sim_tlb440_data_real), each for
    // the MSR bits and PID it was made with; every tlbwe forgets both.
    // What one entry maps of an effective page of code (64 KB, or a 4 KB
    // part of one).
    struct code_translation {
        bool valid = false;
        uint32_t msr = 0, pid = 0;
        uint32_t key = 0;        // the effective page
        bool mapped = false;     // one entry maps it whole, executable in MSR[PR]'s mode
        uint32_t real = 0;       // the real page it maps
        bool inhibited = false;  // the entry's I attribute
    };
    struct data_translation {
        bool valid = false;
        uint32_t msr = 0, pid = 0;
        uint32_t base = 0, mask = 0;  // the effective range the entry is the first to map
        uint32_t real = 0;            // the real address of base
        bool read = false, write = false;  // the accesses it permits in MSR[PR]'s mode
        bool inhibited = false, write_through = false;
    };
    // The last 4 KB part of sim_tlb440_code_part, the same way.
    mutable code_translation code_cache;  // 64 KB pages
    // The data translations by the effective 4 KB page's low bits mixed
    // with its high ones (an operating system's stack and data pages, each
    // under its own entry, keep theirs).
    static constexpr uint32_t data_slots = 64;
    mutable data_translation data_cache[data_slots];
    mutable code_translation part_cache;  // 4 KB parts
    // Counts the writes of the entries (kept over a reset of the caches):
    // decoded code of pages that smaller entries map is checked again when
    // it moved on (sim_tlb440_code_part).
    uint32_t generation = 0;
};

// What a core's access finds in the PPC440's TLB.
enum sim_tlb440_result : uint8_t {
    sim_tlb440_mapped = 0,
    sim_tlb440_miss = 1,    // no valid entry maps the address
    sim_tlb440_denied = 2,  // the page does not permit the access in MSR[PR]'s mode
};
enum sim_tlb440_access : uint8_t { sim_tlb440_reading = 0, sim_tlb440_writing = 1, sim_tlb440_executing = 2 };

struct sim_cache_unit {
    uint8_t family = scf_none;
    sim_cache ic, dc, l2;
    // The e200: data and fetches share dc.
    bool unified = false;
    // e200: L1CSR0 as the core has it (the way-disable bits); the 6xx
    // class: L2CR; the e500: L2CTL.
    uint32_t l1csr0 = 0, l2cr = 0;
    // MPC5xx/8xx registers.
    uint32_t ic_adr = 0, dc_adr = 0, md_ctr = 0;
    // The 6xx class: HID0 (kept here: the core's other HID0 bits change
    // nothing in the simulation).
    uint32_t hid0 = 0;
    // PPC4xx: the cacheable regions.
    uint32_t dccr = 0, iccr = 0;
    // The MPC745x: L2CR is the register block's L2 configuration word.
    bool l2_config_word = false;
    // The PPC440's TLB.
    sim_tlb440 tlb;
    // Derived at each back-end request and after every enable change.
    bool data_on = false;   // data accesses go through the data cache
    bool fetch_on = false;  // fetches fill the instruction cache
};

// The caches of a core for its family and geometry, empty and disabled.
void sim_cache_configure(sim_core& core, uint8_t family, sim_cache_geometry ic, sim_cache_geometry dc,
                         sim_cache_geometry l2 = {});
// A reset: the caches empty and disabled, their registers cleared.
void sim_cache_reset(sim_core& core);
// Takes the enable bits from the core's registers (HID0, L1CSR0) and sets
// data_on and fetch_on; the flash-invalidate bits empty a cache.
void sim_cache_derive(sim_core& core, const sim_context& ctx);

// The core's data access of width bytes (1-4) at a cacheable address while
// data_on: true when the cache served it (the value read, or the store
// kept in the line), false when the access is the bus's. served: the
// access is one sim_cache_serves just said the cache serves (its bytes
// not looked up in the memory map again).
bool sim_cache_load(sim_core& core, uint32_t address, int width, uint32_t* value, bool served = false);
bool sim_cache_store(sim_core& core, uint32_t address, int width, uint32_t value, bool write_through = false,
                     bool served = false);
// dcbz's block of length bytes at address (aligned to its length, a
// whole number of data cache lines): each line allocated as a store miss
// allocates it (the oldest unlocked way the e200's way-disable bits leave
// to data, its dirty line written back first) but without a fill, so
// memory is not read and a second-level cache takes nothing; the line's
// bytes zeroed, the line valid, dirty and the most recently used of its
// set (a line already held is zeroed in its way). Memory is untouched
// until the line is written back. False, with nothing changed, when the
// data cache is off or any of the block's lines is not the cache's to
// take (bytes that are not cacheable, a set whose ways are all locked or
// disabled, a block smaller than a line): the caller stores the zeroes.
bool sim_cache_zero_block(sim_core& core, uint32_t address, uint32_t length);
// Whether the core's own aligned data access of width bytes at address
// is the data cache's alone, as sim_cache_load and sim_cache_store then
// serve it: the data cache on, no data comparator watching, no TLB entry
// valid (the address its own real one), the bytes cacheable and within
// one line, and that line cached or a way of its set free to take it.
// Nothing changes.
bool sim_cache_serves(sim_core& core, uint32_t address, int width);
// The load or store of compiled code when the data cache alone serves it
// and already holds its line: as sim_cache_serves and then sim_cache_load
// or sim_cache_store (served) would make it, true; false when it does
// not, with nothing changed (a miss, an access past the cache: the caller
// takes the full path).
bool sim_cache_hit_load(sim_core& core, uint32_t address, int width, uint32_t* value);
bool sim_cache_hit_store(sim_core& core, uint32_t address, int width, uint32_t value);
// sim_cache_serves for the real address of a translated access of the
// PPC440.
bool sim_cache_serves_real(sim_core& core, uint32_t real, int width);
// sim_cache_hit_load and sim_cache_hit_store for that real address (of a
// page whose entry permits the access, neither inhibited nor, for a store,
// write-through: sim_tlb440_data_real), or for the address itself while
// no TLB translates: as sim_cache_serves_real and then sim_cache_load or
// sim_cache_store (served) would make it when the line is cached, true;
// false with nothing changed otherwise.
bool sim_cache_hit_load_real(sim_core& core, uint32_t real, int width, uint32_t* value);
bool sim_cache_hit_store_real(sim_core& core, uint32_t real, int width, uint32_t value);
// A fetch at pc while fetch_on: the line is filled when it is not cached.
void sim_cache_fetch(sim_core& core, uint32_t pc);
// The e500's L2CTL as its bus register reads and takes it (0 on a core
// without the e500's second-level cache, whose writes change nothing).
uint32_t sim_cache_l2ctl_read(const sim_core& core);
void sim_cache_l2ctl_write(sim_core& core, uint32_t value);

// The debugger's accesses: a read on the MPC5xx/8xx with the data cache on
// takes the bytes of the cached lines; a write updates every cached copy.
void sim_cache_debugger_read(sim_core& core, uint32_t address, uint8_t* data, uint32_t length);
void sim_cache_debugger_write(sim_core& core, uint32_t address, const uint8_t* data, uint32_t length);
// The register block's words of the caches (PPC4xx: DCCR, ICCR; the
// MPC745x: L2CR).
void sim_cache_register_words(sim_core& core, uint32_t* words, int count);
// The array read of the cache-array space (code 0 instructions, 1 data,
// 2 the second-level cache);
// a cache the core does not model reads as an empty array.
void sim_cache_array_read(sim_core& core, int code, uint32_t offset, uint8_t* data, uint32_t length);
// The PPC440's tlbwe and tlbre (ws 0-2, the entry index taken modulo 64):
// false on another core or for another ws.
bool sim_tlb440_write(sim_core& core, uint32_t index, uint32_t ws, uint32_t value);
bool sim_tlb440_read(sim_core& core, uint32_t index, uint32_t ws, uint32_t* value);
// tlbsx: the entry that maps ea in MMUCR's search space (STS) for its
// STID (or with TID 0), -1 when none; false on another core.
bool sim_tlb440_search(sim_core& core, uint32_t ea, int* index);
// The TLB as the debugger reads and writes it (class 0xC0000): 16 bytes
// per entry, big-endian words TID, word 0, word 2, word 1.
void sim_tlb440_image_read(sim_core& core, uint32_t offset, uint8_t* data, uint32_t length);
void sim_tlb440_image_write(sim_core& core, uint32_t offset, const uint8_t* data, uint32_t length);
// The real address of a data access (instruction false) or fetch at ea,
// and whether its page is cache-inhibited.
uint32_t sim_tlb440_translate(const sim_core& core, uint32_t ea, bool instruction, bool* inhibited);
// The same while some entry is valid, as the core's own accesses see it,
// with the page's permission for the access (UR, UW, UX in user mode,
// SR, SW, SX in supervisor mode).
sim_tlb440_result sim_tlb440_lookup(const sim_core& core, uint32_t ea, sim_tlb440_access access, uint32_t* real,
                                    bool* inhibited);
// Whether the page of a core's data access at ea is write-through (the W
// attribute of the entry that maps it).
bool sim_tlb440_write_through(const sim_core& core, uint32_t ea);
// Whether the PPC440's fetches go through its TLB (some entry is valid).
inline bool sim_tlb440_fetch_translated(const sim_cache_unit& u) { return u.family == scf_440 && u.tlb.valid; }
// While they do: whether one entry is the first to map every address of
// the effective 64 KB page of ea for fetches (TS MSR[IS], PID's TID or
// 0) and permits execution in MSR[PR]'s mode, and the real 64 KB page it
// maps there (the decoded code of the page is the real page's). False
// for a page of smaller entries, of none, or without the permission: its
// fetches are translated one by one.
bool sim_tlb440_code_page(const sim_core& core, uint32_t ea, uint32_t* real_key);
// The same for the effective 4 KB part of ea, for a page that one entry
// does not map whole: the real 4 KB page (its real address >> 12) the
// first entry of every address of the part maps it to, when that entry
// maps the whole part and permits execution in MSR[PR]'s mode, and its I
// attribute. False for a part of 1 KB entries, of none, or without the
// permission.
bool sim_tlb440_code_part(const sim_core& core, uint32_t ea, uint32_t* real_part, bool* inhibited = nullptr);
// What decides the fetches' translation besides the entries: MSR[IS],
// MSR[PR] and PID, as one word.
uint32_t sim_tlb440_fetch_space(const sim_core& core);
// While they do: the real address of a data access of a compiled block
// at ea (TS MSR[DS]) when its entry permits it and the page is neither
// cache-inhibited nor (for a store) write-through; false for any other
// access, which the records make.
bool sim_tlb440_data_real(const sim_core& core, uint32_t ea, bool store, uint32_t* real);

// The cache SPRs (the program's and the debugger's moves): true when the
// SPR belongs to the caches of this core.
bool sim_cache_spr_read(sim_core& core, uint32_t spr, uint32_t* value);
bool sim_cache_spr_write(sim_core& core, uint32_t spr, uint32_t value);

}  // namespace ksx
