// Host-side caches of target memory, so that repeated reads need no link
// traffic.
//
// The byte cache keeps the contents of map blocks with UpdateOnce, byte by
// byte with a state (0 not cached, 1 cached, 2 cached and kept when the
// target runs: the block is also CONST), in pages of 256 data and 256 state
// bytes under a three-level table per space (the space and the offset are
// the key: P: and D: never share bytes). Tables and pages come from a pool
// of 64 KB chunks; an exhausted pool raises "memory overflow".
//
// The line cache keeps 64-byte lines of the stopped target for readers that
// read the same structures again and again (task lists, graph windows, MMU
// table walks, breakpoint code reads); a line expires about two seconds
// after it was read. A write drops the lines it overlaps; a run, a reset and
// Data.UPDATE drop them all.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;
struct memory_map;
struct link_request;

inline constexpr uint32_t cache_line_size = 64;
inline constexpr uint32_t cache_line_count = 2048;
inline constexpr uint32_t cache_pool_chunk = 0x10000;
// Line expiry: 2,000 ms plus a random part below 1,023 ms.
inline constexpr uint32_t cache_line_life_ms = 2000;
inline constexpr uint32_t cache_line_life_spread = 1023;

enum cache_byte_state : uint8_t {
    cbs_none = 0,
    cbs_cached = 1,
    cbs_kept = 2,  // CONST: survives a run
};

struct cache_page {
    uint8_t data[256];
    uint8_t state[256];
};

struct cache_line {
    uint32_t offset = 0;  // 64-byte aligned
    uint32_t cls = 0;
    uint8_t result = 0;   // 1 or the emulator error of the read
    uint32_t expiry = 0;  // ms
    uint8_t data[cache_line_size] = {};
};

struct memory_cache {
    // Set by the map group when it applies a map.
    bool byte_cache_enabled = false;
    // The pool: 64 KB chunks up to the limit.
    std::vector<std::unique_ptr<uint8_t[]>> chunks;
    uint32_t chunk_used = cache_pool_chunk;
    uint32_t chunk_limit = 1024;
    // One root table per space: (space, table of 256 entries).
    struct root {
        uint32_t space;
        void** table;
    };
    std::vector<root> roots;
    // The line cache.
    std::vector<cache_line> lines;
    uint32_t replacement = 0;
    uint32_t random = 0x2545F491u;
    // While nonzero, line-cache reads go to the target directly.
    int direct_read = 0;
};

// Every class except the register and special spaces.
bool mem_cache_class_cacheable(uint32_t cls);

// The memory layer's hooks: answers a read from cached bytes (0 when no
// byte of the range is cached, else 1 or the failed read's result, the
// bytes in out), stores read bytes of UpdateOnce blocks, forgets written
// bytes and lines.
int mem_cache_lookup_read(debugger_state& d, memory_cache& c, memory_map& m, const address_value& a, uint8_t* out,
                          uint32_t length, int width);
void mem_cache_store(debugger_state& d, memory_cache& c, memory_map& m, const address_value& a, const uint8_t* data,
                     uint32_t length);
void mem_cache_write_invalidate(debugger_state& d, memory_cache& c, const address_value& a, uint32_t length);
// The target ran: cached bytes are forgotten unless kept (CONST), lines
// are dropped; with nothing kept the byte cache is freed.
void mem_cache_invalidate(memory_cache& c);
// Empties both caches (Data.UPDATE).
void mem_cache_reset(memory_cache& c);
// The number of bytes the byte cache holds with a state (tests, views).
uint32_t mem_cache_bytes_cached(const memory_cache& c, const address_value& a, uint32_t length);

// Reads through the line cache: 1 or the emulator error of a line.
int line_cache_read(debugger_state& d, memory_cache& c, const address_value& a, uint8_t* buffer, uint32_t length);
// Values in the target's byte order.
int line_cache_read_u8(debugger_state& d, memory_cache& c, const address_value& a, uint32_t* out);
int line_cache_read_u16(debugger_state& d, memory_cache& c, const address_value& a, uint32_t* out);
int line_cache_read_u24(debugger_state& d, memory_cache& c, const address_value& a, uint32_t* out);
int mem_cache_read_u32(debugger_state& d, memory_cache& c, const address_value& a, uint32_t* out);
int line_cache_read_u64(debugger_state& d, memory_cache& c, const address_value& a, uint64_t* out);
// Through the MMU; VOLATILE blocks are refused with error 22; whole aligned
// words are read.
int line_cache_read_translated(debugger_state& d, memory_cache& c, memory_map& m, const address_value& a,
                               uint8_t* buffer, uint32_t length);
// A VM page for the translated address of every cached line.
void line_cache_to_vm(debugger_state& d, memory_cache& c);

}  // namespace ksx
