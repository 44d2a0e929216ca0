// The flow block cache: a flow source decodes its parent's records in
// blocks of 1,024 and keeps decoded blocks in 257 slots (slot 256 is the
// spare for look-ahead copies). Decoding is sequential, so every block's
// index entry keeps the decoder state at its end; a block far into the
// trace is decoded by walking back to the nearest block with a saved state
// and decoding forward from there. Every flow filter drives the cache with
// three callbacks of its own: fill, begin and decode.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

struct flow_layer;

inline constexpr int32_t flow_block_records = 1024;
inline constexpr int flow_slot_count = 257;
inline constexpr int flow_spare_slot = 256;

// Bits of a flow word (the top byte is copied to the record's flow byte).
enum flow_word_bit : uint32_t {
    fw_executed = 0x80000000u,
    fw_port_error = 0x40000000u,
    fw_flow_error = 0x20000000u,
    fw_data_assigned = 0x10000000u,
    fw_exception = 0x08000000u,
    fw_data_write = 0x04000000u,
    fw_data_address = 0x02000000u,
    fw_data_access = 0x01000000u,
    fw_overflow_mark = 0x00400000u,
    fw_gap = 0x00200000u,
    fw_unclaimed_data = 0x00100000u,
    fw_cancelled = 0x00004000u,
    fw_not_taken = 0x00002000u,
    fw_flushed = 0x00001000u,
};

// The decoded flow of one record.
struct flow_entry {
    uint32_t flow = 0;        // flow_word_bit; 0 = nothing decoded here
    uint32_t raw_status = 0;  // written by the fill callback
    uint16_t count = 0;       // instructions (the ONCHIP filter: bytes)
    uint16_t decoder_word = 0;
    uint8_t size_code = 0;    // 1-4 for a synthesized data access (low 7 bits)
    uint32_t program = 0;
    uint32_t program_class = 0;
    uint32_t data_address = 0;
    uint32_t data_class = 0;
    uint32_t data_value = 0;
    uint32_t decoder[2] = {};
};

enum flow_slot_state : uint8_t { fss_filled = 0, fss_decoded = 1, fss_provisional = 2, fss_decoding = 3 };

struct flow_cache_slot {
    uint8_t state = fss_filled;
    uint8_t locks = 0;
    int32_t first = -1;   // first record of the block held, -1 none
    uint32_t load_stamp = 0;
    flow_entry* entries = nullptr;
    std::vector<uint8_t>* pool = nullptr;  // a decoder's attachment, emptied on reassignment
};

enum flow_sync : uint8_t { fsy_none = 0, fsy_synchronised = 1, fsy_lost = 2 };

inline constexpr int flow_decoder_words = 21;

// The decoder state carried across blocks: word 0's low byte the sync
// state, then next record, look-ahead record, program address and class;
// words 5-20 belong to the decoder.
struct flow_decoder_state {
    uint32_t w[flow_decoder_words] = {};
    uint8_t sync() const { return uint8_t(w[0]); }
    void set_sync(uint8_t s) { w[0] = (w[0] & ~0xFFu) | s; }
    int32_t next() const { return int32_t(w[1]); }
    void set_next(int32_t n) { w[1] = uint32_t(n); }
    int32_t lookahead() const { return int32_t(w[2]); }
    uint32_t& pc() { return w[3]; }
    uint32_t& pc_class() { return w[4]; }
};

struct flow_block_entry {
    uint8_t anchored = 0;
    uint8_t synchronised = 0;
    uint8_t saved = 0;
    uint8_t unsure = 0;
    flow_cache_slot* slot = nullptr;
    flow_decoder_state state;
};

// The callbacks of a flow filter.
using flow_begin_fn = void (*)(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t record);
using flow_decode_fn = int (*)(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end);
using flow_fill_fn = void (*)(flow_layer& f, trace_source& parent, flow_entry* entries, int32_t first);

// A flow source's decoding store: the block index (index -1 exists), the
// slots and their data, in one allocation.
struct flow_store {
    std::vector<flow_block_entry> index_storage;  // capacity / 1,024 + 3 entries
    flow_block_entry* index = nullptr;            // &index_storage[1]
    int32_t block_count = 0;                      // capacity / 1,024
    flow_cache_slot slots[flow_slot_count];
    std::unique_ptr<flow_entry[]> data;           // 257 x 1,024 entries
    int32_t lowest_touched = 0;                   // block numbers
    int32_t highest_touched = 0;
    uint32_t load_counter = 0;
    uint32_t capacity = 0;
    // Per-call state of range decoding.
    bool small_mode = false;
    flow_fill_fn fill = nullptr;
    flow_block_entry& block(int32_t b) { return index[b]; }
};

struct flow_filter {
    flow_begin_fn begin;
    flow_decode_fn decode;
    flow_fill_fn fill;
};

// Results of range decoding.
enum flow_range_result : int { frr_done = 0, frr_timeout = 512, frr_failed = 1536 };

// Read flags the flow layer looks at.
enum flow_read_flag : uint32_t {
    frf_decode = 0x1,
    frf_parent_status = 0x8,
    frf_time_limited = 0x100,
    frf_quiet = 0x800,
    frf_small = 0x2000,
    frf_quiet_mask = 0x900,
};

int flow_decode_range(flow_layer& f, trace_source& s, int32_t record, uint32_t flags, const flow_filter& filter);
// The common start of a flow source's read: the parent's record into `out`,
// then the decoded entry of record n (its range decoded with `filter` when
// needed). Returns the entry, or null with *result set to what the read
// answers (a record the parent could not give is passed on as it answered).
const flow_entry* flow_read_entry(trace_source& s, int32_t n, trace_record& out, uint32_t flags,
                                  const flow_filter& filter, int* result);
int flow_decode_blocks(flow_layer& f, trace_source& s, int32_t start, int32_t limit, uint32_t flags,
                       const flow_filter& filter);
// The entries of the record's block, assigning and filling a slot when it
// has none.
flow_entry* flow_cache_get_block(flow_layer& f, trace_source& s, int32_t record);
// The entries of the record's block when a slot holds it in a state other
// than 0, else null.
flow_entry* flow_block_entries(trace_source& s, int32_t record);
// The entry of a record whose block is decoded (state 1), else null.
flow_entry* flow_decoded_entry(trace_source& s, int32_t record);
void flow_clear_entries(trace_source& s, int32_t start, int32_t end);
void flow_mark_taken_back(trace_source& s, int32_t record, int n);
void flow_mark_flushed(trace_source& s, int32_t record, int n);
int flow_lookahead_count(const flow_layer& f);

}  // namespace ksx
