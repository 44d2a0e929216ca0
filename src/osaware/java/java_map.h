// The Java map: which parts of the target's address space hold a byte-code
// machine's interpreter (VM), its dispatch points (VMSTOP, where it is
// about to execute the next byte-code instruction), byte code (BYTECODE)
// and where the machine keeps its byte-code instruction pointer (IP).
//
// The map partitions 0 .. max_address into contiguous ranges; after every
// change, neighbouring ranges with the same marks and the same IP location
// are merged. Ranges live in slots that are reused once freed; `sorted`
// lists the live slots by start address. A lookup keeps the last range it
// found and the position it reached in the sorted list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

// Access class words: map ranges carry the space-neutral class; the Java
// byte-code class is class number 0xB.
inline constexpr uint32_t java_class_neutral = 0x3F100000u;
inline constexpr uint32_t java_class_bytecode = 0x000B0000u;
inline constexpr uint32_t java_class_number_bytecode = 0xB;

enum java_mark : uint32_t {
    jmk_vm = 0x1,
    jmk_vmstop = 0x2,
    jmk_bytecode = 0x4,
    jmk_ip = 0x10,
};

enum java_ip_kind : int {
    jip_none = 0,
    jip_register = 1,
    jip_frame = 2,
    jip_static = 3,
    jip_var = 4,
};

enum java_vm_kind : int {
    jvm_j2me = 0,
    jvm_pearl90 = 1,
};

struct java_address {
    uint32_t offset = 0;
    uint32_t access_class = 0;
};

// Where the machine keeps its instruction pointer: a register, the word at
// a register plus an offset (FRAME, only the offset word is used), or the
// word at a fixed address (STATIC).
struct java_ip_location {
    int kind = jip_none;
    int reg = 0;
    java_address offset;
};

struct java_map_range {
    java_address start;
    java_address end;  // inclusive
    uint32_t flags = 0;
    int used = 0;
    java_ip_location ip;
};

struct java_map {
    uint32_t max_address = 0xFFFFFFFFu;
    std::vector<java_map_range> slots;  // free slots have used 0
    std::vector<int> sorted;            // live slots by start address
    bool any_vm = false, any_vmstop = false, any_bytecode = false;
    // The lookup cache: the last range found for a class word (cache_class
    // 0xFFFFFFFF: none) and the position in `sorted` it was found at.
    uint32_t cache_class = 0xFFFFFFFFu;
    uint32_t cache_start = 0, cache_end = 0, cache_flags = 0;
    int cache_slot = -1;
    int current = -1;
};

// The process-wide settings and the state of the last stop.
struct java_state {
    int debug_on = 0;
    int vm_type = jvm_j2me;
    int vm_ip_valid = 0;
    uint32_t vm_ip = 0;  // in the Java byte-code class
    java_map map;
};

// One unmarked range over the whole space.
void java_map_reset(java_map& m);
// Sets or clears marks on first..last (both masked to the space): new
// flags := value | (old & ~mask). Ranges without VM take neither the IP
// mark nor any mark of 0x1F0; VMSTOP brings VM with it. With the IP bit
// in `value` the ranges get the location.
void java_map_change(java_map& m, uint32_t first, uint32_t last, uint32_t mask, uint32_t value,
                     const java_ip_location& ip = {});
// Re-sorts, recomputes the any_* flags and merges equal neighbours.
void java_map_normalize(java_map& m);
// The marks at an address; *range (optional) the range found, null when
// the class is one the map never applies to.
uint32_t java_map_lookup(java_map& m, const java_address& a, const java_map_range** range = nullptr);
// The map from the symbol database's address attributes (sorted by start,
// each holding up to the next): 'JAVA' entries open byte code, any other
// attribute ends it.
struct java_attribute_entry {
    uint32_t start;
    uint32_t attribute;  // four characters, first in the top byte
};
inline constexpr uint32_t java_attribute_java = 0x4A415641u;  // "JAVA"
void java_map_load_attributes(java_map& m, const std::vector<java_attribute_entry>& entries);
// The live ranges in address order.
std::vector<const java_map_range*> java_map_ranges(const java_map& m);

// Whether an address holds byte code (always for the Java class, else by
// the map while debugging is on) or is the machine's interpreter.
bool java_is_bytecode_address(java_state& j, const java_address& a);
bool java_is_vm_address(java_state& j, const java_address& a);

}  // namespace ksx
