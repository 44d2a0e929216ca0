// DisConfig: how the raw pin samples of the KORDIAN and the logic-analyser
// probes become bus cycles. The user writes a table of named cycle
// definitions (which channels are strobes, which carry address and data,
// where in the record stream they are sampled, what kind of cycle results);
// `tdiscfg_decode_bus_record` applies the table to a record when a probe
// source reads it in decoding mode. Instead of the table a protocol decoder
// can be loaded that delivers the cycles itself.
//
// One definition table serves both probes; it is process state of the
// trace store (`tdiscfg_state`).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "trace/channel_tables.h"
#include "trace/protocol.h"
#include "trace/trace_source.h"

namespace ksx {

constexpr int tdiscfg_condition_max = 64;
constexpr int tdiscfg_merge_max = 8;
constexpr int tdiscfg_name_size = 16;
constexpr int tdiscfg_name_chars = 7;
constexpr int tdiscfg_alias_chars = 8;
// Bounds of the searches for samples and merge parts, and of transient windows.
constexpr int tdiscfg_search_limit = 1024;
constexpr int tdiscfg_transient_limit = 1023;

enum tdiscfg_level : int32_t {
    tdl_dont_care = -1,
    tdl_low = 0,
    tdl_high = 1,
    tdl_falling = 2,
    tdl_rising = 3,
};

// A list of channels with a level each (strobes); address and data lists
// use only the keys.
struct tdiscfg_condition {
    int32_t count = 0;
    int32_t has_edge = 0;  // the record before must be read
    int32_t keys[tdiscfg_condition_max] = {};
    int32_t levels[tdiscfg_condition_max] = {};
};

enum tdiscfg_step : int32_t { tds_last = -1, tds_at = 0, tds_next = 1 };
constexpr int32_t tdiscfg_distance_time = 0x10000;
constexpr int32_t tdiscfg_no_record = int32_t(0xEFFFF000u);

// Where a field is sampled, relative to the record being decoded; as a
// sample-cache entry it also holds the sample of the last record asked for.
struct tdiscfg_sample_rule {
    int32_t cached = tdiscfg_no_record;
    int32_t step = tds_at;
    int32_t distance = 0;     // AT <count>; tdiscfg_distance_time for AT <time>
    int64_t time_offset = 0;  // AT <time>
    tdiscfg_condition condition;  // LAST and NEXT
    trace_record sample;
};

struct tdiscfg_merge_entry {
    char name[tdiscfg_name_size] = {};
    int32_t index = -1;  // the named definition, -1 none
    int32_t offset = 0;  // byte offset of this part in the merged unit
    int32_t shift = 0;   // bit position of this part's data in the merged value
};

enum tdiscfg_type : int32_t {
    tdt_merge = -1,
    tdt_read = 0,
    tdt_write = 1,
    tdt_read_or_fetch = 2,
    tdt_read_special = 4,
    tdt_write_special = 5,
    tdt_fetch = 16,
    tdt_flow = 17,
};

// The six sample rules of a definition.
enum tdiscfg_sample_slot : int {
    tss_strobe2 = 0,
    tss_strobe3 = 1,
    tss_address = 2,
    tss_address2 = 3,
    tss_data = 4,
    tss_data2 = 5,
    tdiscfg_sample_slots = 6,
};

struct tdiscfg_cycle_definition {
    char name[tdiscfg_name_size] = {};  // 7 name characters blank-padded, then the alias
    int32_t type = tdt_merge;
    int32_t merged = 0;
    tdiscfg_condition strobe;
    tdiscfg_condition transient;
    int64_t transient_window = 0;
    tdiscfg_condition strobe2, strobe3;
    tdiscfg_condition address, address2;
    int32_t address_shift = 0, address2_shift = 0;
    uint32_t address_base = 0;
    tdiscfg_condition data, data2;
    int32_t data_offset = 0, data2_offset = 0;  // bytes
    int32_t data_width_unknown = 0;
    int32_t sample_index[tdiscfg_sample_slots] = {-1, -1, -1, -1, -1, -1};
    tdiscfg_sample_rule sample_rules[tdiscfg_sample_slots];
    int32_t merge_count = 0;
    int32_t merge_mask = 0;
    tdiscfg_merge_entry merge[tdiscfg_merge_max];
};

// Format bits the table gives the probe sources' format words.
enum tdiscfg_format_bit : uint32_t {
    tdf_read_or_fetch = 0x2,
    tdf_width_16 = 0x08,
    tdf_width_32 = 0x10,
    tdf_width_64 = 0x18,
    tdf_mask = 0x1A,
};

// A cycle a loaded protocol decoder found for a record.
struct tdiscfg_decoded_cycle {
    uint32_t flags = 0;
    uint8_t lanes = 0;
    uint32_t address = 0;
    uint32_t address_next = 0;
    uint64_t data = 0;
};

// What the decoding needs of the debugger core, the memory map, the MMU
// views and the protocol decoders. The defaults: a big-endian target, no
// memory map, no translation, no breakpoints, no decoder cycles.
struct tdiscfg_services {
    void* context = nullptr;
    bool (*target_host_order)(void* context) = [](void*) { return false; };
    bool (*map_defined)(void* context) = [](void*) { return false; };
    uint32_t (*map_attributes)(void* context, uint32_t address) = [](void*, uint32_t) { return 0u; };
    bool (*translation_active)(void* context) = [](void*) { return false; };
    int (*mmu_lookup)(void* context, const trace_address& a, trace_address* physical) =
        [](void*, const trace_address&, trace_address*) { return -1; };
    uint32_t (*bp_flags_in_range)(void* context, const trace_address& a, uint32_t length) =
        [](void*, const trace_address&, uint32_t) { return 0u; };
    // The decoder's cycle of a record (false: none), from the position of
    // the previous lookup; and the OR of all decoded cycles' flags and lanes.
    bool (*decoder_find_cycle)(void* context, protocol_context& decoder, int32_t record, int32_t* position,
                               tdiscfg_decoded_cycle* out) =
        [](void*, protocol_context&, int32_t, int32_t*, tdiscfg_decoded_cycle*) { return false; };
    void (*decoder_summary)(void* context, protocol_context& decoder, uint32_t* flags, uint32_t* lanes) =
        [](void*, protocol_context&, uint32_t* f, uint32_t* l) { *f = 0; *l = 0; };
    uint32_t (*now_ms)(void* context) = nullptr;  // null: the host's tick counter
};

// The access class of special cycles.
constexpr uint32_t tdiscfg_class_special = 0x3F100000u;
// The class bit of a decoded address that the MMU translates.
constexpr uint32_t tdiscfg_class_translated = 0x40000000u;
// The memory-map attribute of blocks that hold program code.
constexpr uint32_t tdiscfg_map_opfetch = 0x200000;

// A loaded decoder's context goes with its buffers and library.
struct tdiscfg_decoder_delete {
    void operator()(protocol_context* c) const {
        if (!c) return;
        protocol_context_free(*c);
        delete c;
    }
};

struct tdiscfg_state {
    std::vector<tdiscfg_cycle_definition> table;
    int32_t capacity = 0;
    std::vector<tdiscfg_sample_rule> cache;  // at most 2 x capacity entries
    bool decoder_loaded = false;
    std::unique_ptr<protocol_context, tdiscfg_decoder_delete> decoder;
    int32_t decoder_load_counter = -1;
    int32_t decoded_first = 0, decoded_last = -1;
    int32_t position_cache = -1;
    int32_t flow_mode = 0;      // 0 OFF, 1 BranchTrace
    int32_t channel_kind = 17;  // 33 while the logic-analyser probe's source is current
    tdiscfg_cycle_definition working;
    int32_t level = tdl_low;
    uint32_t format_bits = 0;
    // The probe sources whose format words follow the table (the logic-
    // analyser probe's three, the KORDIAN's two); null where none.
    trace_source* probe_sources[5] = {};
    uint64_t merge_value = 0;
    bool deadline_pending = false;
    uint32_t deadline = 0;
    tdiscfg_services services;
    // How LOAD opens a decoder's outside library (none: built-in ones only).
    library_services libraries = library_services_none;
};

void tdiscfg_state_reset(tdiscfg_state& d);

// --- commands (on the current command line) -----------------------------------------

// Sets the channel kind from the current source (source kind 6: 33, else 17).
void tdiscfg_command_root(tdiscfg_state& d, const trace_source* current);
void tdiscfg_cycle_command(tdiscfg_state& d, channel_state& s);
void tdiscfg_flowmode_command(tdiscfg_state& d, int32_t value);
void tdiscfg_load_command(tdiscfg_state& d, channel_state& s);
void tdiscfg_reset(tdiscfg_state& d);
// The cycles a loaded protocol decoder found, for the services above: its
// output is the last level it decoded, whose events hold a cycle each
// (after the event's 64-bit time: the status flags, the lane byte, the
// address, the word after it and the 64-bit data, low word first; a
// shorter event leaves the later fields 0).
bool tdiscfg_protocol_find_cycle(void* context, protocol_context& decoder, int32_t record, int32_t* position,
                                 tdiscfg_decoded_cycle* out);
void tdiscfg_protocol_summary(void* context, protocol_context& decoder, uint32_t* flags, uint32_t* lanes);

// --- the table ----------------------------------------------------------------------

// The name text of a cycle or merge part: 7 characters blank-padded and the
// alias behind them; false when the name or alias is too long.
bool tdiscfg_name_text(const char* typed, char out[tdiscfg_name_size]);
// Stores the working definition (replacing the one of equal name text),
// or deletes the definition of that name when the working one has no type.
void tdiscfg_store_working(tdiscfg_state& d);
void tdiscfg_finalize(tdiscfg_state& d);
void tdiscfg_sample_cache_reset(tdiscfg_state& d);
int32_t tdiscfg_register_sample(tdiscfg_state& d, tdiscfg_sample_rule& rule);
// The first 7 characters of definition n - 1 for a record's cycle number n
// ("undef  " beyond the table).
const char* tdiscfg_cycle_name(const tdiscfg_state& d, int cycle_number, char out[8]);

// --- decoding -------------------------------------------------------------------------

// A source's own reader of raw records (mode 14: no decoding).
using tdiscfg_raw_reader = int (*)(trace_source& source, int32_t n, trace_record& out, uint32_t mode);
constexpr uint32_t tdiscfg_raw_mode = 14;
constexpr uint32_t tdiscfg_mode_budget = 0x100;
enum tdiscfg_decode_error : int { tde_budget = 512, tde_decoder = 1536 };

int tdiscfg_decode_bus_record(tdiscfg_state& d, trace_source& source, int32_t n, trace_record& r,
                              tdiscfg_raw_reader reader, uint32_t mode);
int tdiscfg_decode_window(tdiscfg_state& d, trace_source& source, int32_t n, tdiscfg_raw_reader reader,
                          uint32_t mode);
int tdiscfg_match_definitions(tdiscfg_state& d, trace_source& source, trace_record& r, int32_t n,
                              tdiscfg_raw_reader reader);
const trace_record* tdiscfg_find_sample(tdiscfg_state& d, trace_source& source, int32_t n, int index,
                                        tdiscfg_raw_reader reader);
int tdiscfg_check_condition(const tdiscfg_condition& c, const trace_record& r, const trace_record& previous);
int tdiscfg_merge_collect(tdiscfg_state& d, trace_source& source, int32_t n, tdiscfg_raw_reader reader,
                          const tdiscfg_merge_entry* entries, int count, int32_t mask, int j, uint32_t base);

// The bit of a channel key in a record's sample area.
inline int tdiscfg_sample_bit(const trace_record& r, int32_t key) {
    return (r.samples[(key >> 3) & 63] >> (key & 7)) & 1;
}

}  // namespace ksx
