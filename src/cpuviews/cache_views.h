// The CACHE command group: the host images of the instruction, data and
// second-level caches (read set by set from the cores' cache arrays), their
// dump window, the comparison of cached lines with memory, the flush of the
// PPC403 caches, and the name of the cache control registers' description
// file.
//
// A set is read as ways x (header + line) bytes from the cache-array
// access class of the core; the header's first word holds the tag and the
// state bits in a layout per core family (PPC440 has a second header word).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct debugger_state;
struct cpu_profile;

// The caches the commands address.
enum cache_code : int {
    cc_instruction = 0,  // IC
    cc_data = 1,         // DC
    cc_level2 = 2,       // L2
    cache_code_count = 3,
};

// How a core lays out its cache-array headers and what the dump shows.
enum cache_family : int {
    cf_common = 0,   // e500 and the 6xx class: tag and state in one word
    cf_ppc440 = 1,   // 8-byte header
    cf_ppc4xx = 2,   // the other PPC4xx
    cf_mpc55xx = 3,  // lock bits per way
    cf_mpc5xx_8xx = 4,
};
cache_family cache_family_of(const cpu_profile& p);

// One way of a set.
struct cache_way {
    uint8_t valid = 0;   // bit 0 valid; split-valid caches: bit 0 first half, bit 1 second half
    uint8_t dirty = 0;   // bit 0 dirty, split per half as valid (PPC440 data caches: four bits 8, 4, 2, 1)
    uint8_t locked = 0;  // MPC55xx: bit 0 locked for instructions, bit 1 for data
    uint8_t lru = 0;     // the family's fourth state byte
    uint32_t extra = 0;  // PPC440: TID, TS (0x200), TD (0x100) of the instruction cache
    uint32_t tag = 0xFFFFFFFFu;  // the line's address; all ones: none
    std::vector<uint8_t> data;
};

struct cache_descriptor {
    int sets = 0;
    int ways = 0;
    int log2_line = 0;
    int sectors = 0;    // 0, or 2: split-valid lines (valid and dirty per half)
    uint32_t size = 0;  // bytes; 0: the cache does not exist
    bool loaded = false;  // false: the rows are stale
    struct row {
        bool read = false;
        std::vector<cache_way> ways;
    };
    std::vector<row> rows;  // empty until the first use
    int line_bytes() const { return 1 << log2_line; }
    bool split_valid() const { return sectors != 0; }
};

// Sets, ways and line size (16, 32 or 64 bytes); 0 sets: no cache. A
// non-zero sector count makes the lines split-valid.
void cache_descriptor_set_geometry(cache_descriptor& c, int sets, int ways, int line_bytes, int sectors = 0);
// Row buffers for every set (kept when they exist).
void cache_descriptor_alloc(cache_descriptor& c);

struct cache_views_state {
    cache_descriptor caches[cache_code_count];
};
cache_views_state& cache_views();
void cache_views_reset();
// The geometry of the selected CPU (the profile's caches).
void cache_views_configure(const debugger_state& d);
// Frees the row buffers (the CPU selection).
void cache_views_free();
// Marks every image stale (CACHE.RELOAD, a flush).
void cache_views_invalidate();

// The header bytes before each line's data.
int cache_header_bytes(cache_family f);
// The cache-array access class of a cache on the core.
uint32_t cache_array_class(cache_family f, const cpu_profile& p, int code);
// Decodes one set as read from the array: ways x (header + line) bytes.
// `ic_ways` and `dc_ways` are the MPC55xx way masks of L1CSR0 (bit n: way n).
void cache_decode_set(cache_descriptor& c, cache_family f, int code, int set, const uint8_t* bytes,
                      uint32_t ic_ways = 0, uint32_t dc_ways = 0);
// Reads a set from the target when its row is not read or stale; the
// result (1 or the emulator error).
int cache_read_set(debugger_state& d, int code, int set);

// The dump window: its content width (9 x line words + 70), header and
// the text of line e (set e / ways, way e % ways) after the address column.
int cache_dump_width(const cache_descriptor& c);
std::string cache_dump_header(const cache_descriptor& c, cache_family f, int code);
std::string cache_dump_line(const cache_descriptor& c, cache_family f, int code, int entry, bool all);
// The access class of the addresses the dump shows for the cache.
uint32_t cache_tag_class(cache_family f, int code);

// The first byte of a valid line that differs from `memory` (the line's
// bytes read at its tag): its offset in the line, or -1. Split-valid lines
// compare their valid halves only.
int cache_line_difference(const cache_way& w, const uint8_t* memory, int line_bytes, bool split_valid = false);

// CACHE.view's description file by the CPU family ("" for none).
std::string cache_description_file_name(const cpu_profile& p);
// Whether the CPU family has cache views.
bool cache_views_offered(const cpu_profile& p);

void cache_group_command(const cmd_call& call);
extern const command_record cache_commands[];

}  // namespace ksx
