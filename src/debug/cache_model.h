// The cache model of the debugger core: host images of the target's
// instruction, data and second-level caches, read set by set from the
// cores' cache arrays, and the per-address cache state that the memory
// views' cache columns and the CACHE lists show.
//
// A set is read as ways x (header + line) bytes from the cache-array
// access class of the core; the header's first word holds the tag and the
// state bits in a layout per core family (PPC440 has a second header word).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "debug/address_classes.h"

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
    bool physical = false;  // tags are physical addresses: the MMU translates ours first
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
// non-zero sector count makes the lines split-valid. 0 when the geometry
// was already this one, else 1 (the rows are dropped either way).
int cache_descriptor_set_geometry(cache_descriptor& c, int sets, int ways, int line_bytes, int sectors = 0,
                                  bool physical = false);
// Row buffers for every set (kept when they exist).
void cache_descriptor_alloc(cache_descriptor& c);

struct cache_model_state {
    cache_descriptor caches[cache_code_count];
};
cache_model_state& cache_model();
void cache_model_reset();
// The geometry of the selected CPU (the profile's caches).
void cache_views_configure(const debugger_state& d);
// Frees the row buffers (the CPU selection).
void cache_views_free();
// Marks every image stale (CACHE.RELOAD, a flush).
void cache_views_invalidate();

// The header bytes before each line's data.
int cache_header_bytes(cache_family f);
// The cache-array access class of a cache on the core.
// Cache-array classes: the 6xx class (plus the cache code) and Book E,
// else the PPC4xx and MPC5xx/8xx instruction, data and L2 arrays.
inline constexpr uint32_t cache_array_class_6xx = 0xC0000;
inline constexpr uint32_t cache_array_class_ic = 0xA0000;
inline constexpr uint32_t cache_array_class_dc = 0xB0000;
inline constexpr uint32_t cache_array_class_l2 = 0x8A0000;
uint32_t cache_array_class(cache_family f, const cpu_profile& p, int code);
// Decodes one set as read from the array: ways x (header + line) bytes.
// `ic_ways` and `dc_ways` are the MPC55xx way masks of L1CSR0 (bit n: way n).
void cache_decode_set(cache_descriptor& c, cache_family f, int code, int set, const uint8_t* bytes,
                      uint32_t ic_ways = 0, uint32_t dc_ways = 0);
// The MPC55xx way masks of L1CSR0 (SPR 1010): ways 0-3 locked for
// instructions by bits 0x80000000 >> n, ways 4-7 by 0x00800000; for data by
// 0x08000000 >> n and 0x00400000.
inline constexpr uint32_t spr_l1csr0 = 1010;
void cache_55xx_way_masks(uint32_t l1csr0, uint32_t& ic_ways, uint32_t& dc_ways);
// Reads a set from the target when its row is not read or stale (on the
// MPC55xx with the way masks of L1CSR0); the result (1 or the emulator
// error).
int cache_read_set(debugger_state& d, int code, int set);

// The MPC5xx/8xx cache SPRs. Without an emulator a set is read through
// them: the tag of way w of a set at IC_ADR/DC_ADR (set | w << 8) << 4;
// instruction words with the array bit (0x4000 on the large-cache 8xx);
// data lines from physical memory, with the data cache enabled and MD_CTR
// bit 0x20000000 cleared for the read. Every SPR changed is restored.
inline constexpr uint32_t spr_8xx_ic_adr = 561;
inline constexpr uint32_t spr_8xx_ic_dat = 562;
inline constexpr uint32_t spr_8xx_dc_cst = 568;
inline constexpr uint32_t spr_8xx_dc_adr = 569;
inline constexpr uint32_t spr_8xx_dc_dat = 570;
inline constexpr uint32_t spr_8xx_md_ctr = 792;
inline constexpr uint32_t spr_8xx_ic_array = 0x2000;
inline constexpr uint32_t spr_8xx_ic_array_large = 0x4000;
inline constexpr uint32_t dc_cst_enable = 0x02000000;
inline constexpr uint32_t dc_cst_disable = 0x04000000;
// Physical memory, around the caches (the lines compared and read).
inline constexpr uint32_t cache_line_memory_class = 0x40060000;
int cache_read_set_sprs(debugger_state& d, int code, int set);

// --- the cache state of addresses ---------------------------------------------

// The status word of one address (cache_mark_range): the way in bits 0-7.
enum cache_mark_bit : uint32_t {
    cache_mark_way = 0xFFu,
    cache_mark_locked = 0x100u,
    cache_mark_dirty = 0x200u,
    cache_mark_cached = 0x400u,
    cache_mark_not_cache = 0x1000000u,  // not an IC, DC or L2 address
    cache_mark_no_access = 0x2000000u,
    cache_mark_error = 0x80000000u,     // the set could not be read
};

// The cache an address class names (IC, DC, L2), or -1.
int cache_code_of_class(uint32_t access_class);
// The class of a cache's addresses with the low 16 bits of `access_class`.
uint32_t cache_class_of(int code, uint32_t access_class);

// Cached line addresses around a range that holds none (the lists skip
// the space between): found when the range has at least 4096 addresses.
struct cache_neighbours {
    bool searched = false;  // the range had no cached address and was long enough
    bool below_found = false, above_found = false;
    uint32_t below = 0;  // the last address of the nearest cached line below the range
    uint32_t above = 0;  // the first address of the nearest cached line above it
};

// One status word per address of [a, a + count): modes 2 and -2 start from
// the breakpoint types of the addresses. Addresses of another class than
// IC, DC and L2 give cache_mark_not_cache. The result is 1, or the error
// of a set read (the words of that set's addresses then hold
// cache_mark_error).
int cache_mark_range(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode,
                     cache_neighbours* around = nullptr);
// cache_mark_range with the class forced to IC, DC or L2.
int cache_mark_ic(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode);
int cache_mark_dc(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode);
int cache_mark_l2(debugger_state& d, const address_value& a, uint32_t count, uint32_t* words, int mode);
// The 10-character cell of `count` status words (cell: 10 characters).
void cache_mark_text(int count, const uint32_t* words, char* cell);

// Statistics of a range: counters the accumulation adds to.
struct cache_statistics {
    uint32_t total = 0, not_cache = 0, no_access = 0, valid = 0, dirty = 0, locked = 0, errors = 0;
};
// Adds [a, a + count) to the counters; the result of the reads.
int cache_stat_range(debugger_state& d, const address_value& a, uint32_t count, cache_statistics& s);
// The statistics columns: the header ("  valid   dirty   locked  ") or a row.
std::string cache_stat_text(bool header, const cache_statistics& s);

}  // namespace ksx
