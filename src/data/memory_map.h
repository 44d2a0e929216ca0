// The memory map: which blocks of the target's address space have which
// attributes (bus width, emulation memory, flag memory, deny access, byte
// order ...), and where a block of emulation memory lies in the memory
// modules of the map hardware.
//
// Every target memory access of the debugger asks `map_lookup_block` for the
// attributes of the block holding the address and the bytes left in it; with
// map hardware, `map_translate_address` turns an address inside an emulation
// block into a module address. Lookups are answered from a one-entry cache
// (repeated accesses into one block), a cursor (the next block) or a binary
// search over a sorted index. Blocks carry the class word of their space: a
// block is valid for an address when its class is 0, has the all-spaces bit
// 0x100000, or names the address's space; each space with blocks of its own
// gets its own index of the blocks valid for it, so that a search never
// lands on a block of another space.
//
// The MAP command group builds the blocks; until it exists the map keeps its
// reset state (one block over the whole space, valid for every space,
// attributes 0), and `map_add_block` builds other maps.
#pragma once
#include <cstdint>
#include <vector>

#include "debug/link_request.h"
#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;

// Attribute bits of a block, named after the MAP keywords that set them.
enum map_attribute : uint32_t {
    map_bus_width = 0x00000007,  // BUS8 = 1, BUS16 = 2, BUS24 = 3, BUS32 = 4
    map_rom = 0x00000008,        // emulation memory mapped
    map_word = 0x00000010,
    map_page = 0x00000020,
    map_frag = 0x00000040,
    map_gap = 0x00000080,
    map_bonchip = 0x00000100,
    map_ram = 0x00000200,
    map_intern = 0x00000400,
    map_read_flag = 0x00002000,
    map_write_flag = 0x00004000,
    map_flag = map_read_flag | map_write_flag,
    map_update_once = 0x00008000,
    map_dmux = 0x00010000,
    map_deny_burst = 0x00040000,
    map_opfetch = 0x00200000,
    map_volatile = 0x00400000,
    map_protect = 0x00800000,
    map_initvar = 0x08000000,
    map_const = 0x20000000,
    map_deny_access = 0x40000000,
    map_le = 0x80000000,  // accesses use the byte order opposite to the target's
    map_cs = 0x00020000,
    map_monitor = 0x00100000,
    map_onchip_kinds = 0x03080000,  // set by the on-chip memory setup
    map_rom_kinds = map_word | map_page | map_frag | map_gap,
};

// Class-word bits the map reads.
inline constexpr uint32_t map_class_space = 0x3FFF0000u;     // the space of an address
inline constexpr uint32_t map_class_all_spaces = 0x100000u;  // a block valid for every space
inline constexpr uint32_t map_class_module = 0x200000u;      // a module address (with a module number)
inline constexpr uint32_t map_class_reset = 0x3F100000u;     // the block of the reset map
// The longest piece one lookup answers.
inline constexpr uint32_t map_length_max = 0x40000000u;

// Bits of the translation's result.
enum map_translate_bit : int {
    map_translated = 0x1,  // the address became a module address
    map_onchip = 0x2,      // the block has BOnchip
};

// Descriptor bits of a memory module.
enum map_module_bit : uint32_t {
    map_module_bus_address = 0xFFFF,
    map_module_512k = 0x10000,
    map_module_width8 = 0x20000,      // the half works 8 bits wide
    map_module_control_20 = 0x40000,  // control value 0x20 (else 0x40) in emulation mode
    map_module_width16 = 0x40000,     // the same bit: the half works 16 bits wide
    map_module_1m = 0x200000,
    map_module_control_in_request = 0x400000,
    map_module_8m = 0x800000,
};
// The second module of a pair is addressed with this bit.
inline constexpr uint32_t map_module_pair_bit = 0x80000u;

// One block of the map. The MAP group owns the fields beyond these.
struct map_block {
    uint32_t first = 0, first_class = 0;
    uint32_t last = 0, last_class = 0;  // inclusive
    uint32_t target_base = 0;           // the module offset of the first byte
    uint32_t attributes = 0;
    uint32_t adelay = 0, wait = 0;
    uint32_t bank = 0;                  // with PAGE
    uint8_t module_count = 0;           // interleaved modules (0 or 1: one)
    uint8_t first_module = 0;           // 1-based; 0 none
    uint8_t module_size_index = 0;      // 0 = 4 KB per half, doubling; 64 + bank class for paged halves
    uint32_t module_config = 0;         // the configuration word of its halves
    bool in_use = true;
    // The MAP group's own fields.
    uint32_t pool = 0;      // bit 0: POOL
    uint32_t changed = 0;   // attributes changed since the hardware was programmed
    uint32_t cs = 0;        // one bit per chip-select line
    uint32_t group_id = 0;  // ROM group, FRAG or GAP id
};

// One memory module of the map hardware.
struct map_module {
    uint32_t descriptor = 0;
    uint8_t control = 0;       // the control value last sent to the module
    uint32_t programming = 0;  // the configuration word the allocation gave the half
};

// The block settings published by the last translation (read by the trace
// and probe set-up).
struct map_block_settings {
    uint32_t adelay = 0, wait = 0;
    bool dmux = false;
    uint32_t bus_width = 0;
    bool protect = false;
};

// Settings of the map hardware (the EXCEPTION group sets them).
struct map_hardware {
    uint8_t reset_polarity = 1, nmi_polarity = 1;
    bool nmi_break = false;
    // Pulse widths in units of 1/12,800,000 ms.
    uint64_t reset_width = 10ull * 12800000u, nmi_width = 10ull * 12800000u;
    uint32_t comstart = 0x1000;    // MAP.COMSTART
    bool comarea_1k = false;
    bool swap = false;             // interleaved modules in reversed order
    bool refresh_lines = false;    // the hardware wants its lines re-sent
    uint32_t controller_bus_address = 0xFFFFFFFFu;
    int mode = 0;                  // 0 idle
    bool active = false;           // some module was programmed for emulation
};

// The sorted blocks valid for one space (space 0xFFFFFFFF: every space that
// has no blocks of its own).
struct map_index {
    uint32_t space = 0xFFFFFFFFu;
    std::vector<uint32_t> firsts;  // search keys, ascending
    std::vector<uint32_t> blocks;  // record numbers, in the same order
    // The last offsets and attributes of the same blocks: a lookup reads
    // these small arrays instead of the block records.
    std::vector<uint32_t> lasts;
    std::vector<uint32_t> attributes;
};

// What the MAP command group keeps beside the blocks.
struct map_group_state {
    uint32_t default_bus_width = 1;     // given to blocks that become ROM or RAM
    uint32_t next_group_id = 0xFFFFFFFFu;  // counts down
    bool monitor_set = false;
    uint32_t monitor_first = 0, monitor_last = 0;
    bool flag_present = true;           // flag memory present
    // Which attributes and pool bits some block uses (the optional List
    // columns and the hardware features).
    uint32_t features = 0, pool_features = 0, cs_features = 0;
    // Where the last allocation put the communication area: its first
    // half (0 none), its address in module memory and its length.
    int comm_half = 0;
    uint32_t comm_address = 0, comm_length = 0;
};

struct memory_map {
    std::vector<map_block> records;
    map_group_state group;
    std::vector<map_index> indexes;  // [0]: the blocks valid for every space
    uint32_t address_mask = 0xFFFFFFFFu;
    // The index entry used last.
    int cursor_index = -1;
    uint32_t cursor = 0;
    // The last lookup: class, first and last offset, attributes; a gap
    // answers its block start as the lookup of a miss does.
    struct {
        uint32_t cls = 0xFFFFFFFFu;
        uint32_t first = 0, last = 0, attributes = 0;
        bool gap = false;
    } cache;
    bool any_volatile = false;
    std::vector<map_module> modules;
    map_hardware hardware;
    map_block_settings published;
};

// The reset map: one block from 0 to the address mask, valid for every
// space, attributes 0.
void map_reset(memory_map& m);
// Empties the map (no block at all).
void map_clear(memory_map& m);
// Adds a block (the builder the MAP group and tests use); the index is
// rebuilt by map_rebuild_index.
void map_add_block(memory_map& m, const map_block& b);
// Sorts the live blocks into the indexes; empties the cache and the cursor.
void map_rebuild_index(memory_map& m);

// The attributes of the block holding the address; bytes_left (to the
// block's last byte, at most 0x40000000) and block_start may be null. An
// address in a gap answers 0 with the bytes left to the next block.
uint32_t map_lookup_block(memory_map& m, const address_value& a, uint32_t* bytes_left, uint32_t* block_start);
// The first block with emulation memory mapped (ROM) that starts at or
// after the address, and the end of the run of mapped blocks that follow
// it: true with its first and last offset.
bool map_next_mapped(const memory_map& m, uint32_t address, uint32_t* start, uint32_t* end);
// Translates an address in an emulation-memory block into a module address;
// map_translate_bit bits. The length is the number of bytes the answer holds
// for.
int map_translate_address(memory_map& m, const address_value& in, address_value& out, uint32_t* length);
// 1 when the address lies in a VOLATILE block.
int map_is_volatile(memory_map& m, const address_value& a);
// The module-local bus address of an address that translates into emulation
// memory (0 for one that does not).
uint32_t map_module_local_address(memory_map& m, const address_value& a);

// Fields of a memory request to the modules (beyond the memory request's
// address, class and length).
namespace map_request_field {
inline constexpr size_t control = link_field::further_params;  // u8
inline constexpr size_t step = link_field::further_params + 1;
inline constexpr size_t stride = link_field::further_params + 2;
inline constexpr size_t phase = link_field::further_params + 3;
}  // namespace map_request_field

// One request of a module access: the module half (1-based), its local
// address, the phase of its first byte in the caller's data (every `stride`-th
// byte from there is this half's) and the bytes from that phase on.
struct map_module_lane {
    uint32_t number = 0;
    uint32_t local = 0;
    uint8_t phase = 0;
    uint32_t length = 0;
};
// The requests of an access at `offset` (the address within the module
// memory) of `length` bytes: one half (n 0) or n interleaved halves
// from `first`, in the swapped order with `swap`; `small` modules (no
// 512 KB halves) start at 0x20000.
std::vector<map_module_lane> map_module_lanes(uint32_t first, uint32_t n, uint32_t offset, uint32_t length,
                                              bool swap, bool small);

// Sends a memory request (code 10 or 11) whose class is a module address to
// the module or interleaved modules that hold it; the result stays in the
// request (and is returned).
uint8_t map_module_access(debugger_state& d, memory_map& m, link_request& r);

// The map hardware's modes and lines.
void map_hardware_set_mode(debugger_state& d, memory_map& m, int mode);
void map_hardware_program_modules(debugger_state& d, memory_map& m, int mode);
void map_hardware_set_lines(debugger_state& d, memory_map& m, int mode, bool reset, bool nmi);
void map_hardware_wait(debugger_state& d, memory_map& m, int which);  // 0 reset width, 1 NMI width
int map_nmi_break_pulse(debugger_state& d, memory_map& m);
int map_nmi_out_pulse(debugger_state& d, memory_map& m);
void map_reset_out_pulse(debugger_state& d, memory_map& m);
void map_lines_refresh(debugger_state& d, memory_map& m);

// The module-bus request codes of the map hardware.
enum map_bus_code : uint8_t {
    map_bus_control = 1,        // code of the control and programming requests
    map_bus_lines_sub = 0x10,   // sub-code of the control lines
};

}  // namespace ksx
