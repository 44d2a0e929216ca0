// Analyser channels: the record that names one channel of a trace record
// (a bus field, a data lane, a processor pin, a probe input, a time column,
// a list option) with the callbacks that print, evaluate, search and compare
// it, and the context those callbacks read.
//
// A parsed list column (`trace_list_item`) is a copy of its channel's record
// with the width and output style the command line chose; `template_` keeps
// the address of the static record it came from.
#pragma once
#include <cstdint>
#include <string>

#include "trace/trace_source.h"

namespace ksx {

// --- flags ----------------------------------------------------------------------

// A record whose whole flags word equals one of these is a control record.
enum channel_kind : uint32_t {
    CHANNEL_KIND_END = 0,
    CHANNEL_KIND_FORMATS = 1,
    CHANNEL_KIND_HEADER = 2,
    CHANNEL_KIND_OPTIONS = 3,
    CHANNEL_KIND_RANGE = 4,
    CHANNEL_KIND_SET = 5,
    CHANNEL_KIND_OPERATOR = 6,
    CHANNEL_KIND_SUBTABLE = 7,
    CHANNEL_KIND_INCLUDE = 8,
    CHANNEL_KIND_RANGE_PROMPT = 9,
    CHANNEL_KIND_RECORD_PROMPT = 10,
    CHANNEL_KIND_SCALE_PROMPT = 11,
    CHANNEL_KIND_EXTRA_PROMPT = 12,
};

// Attribute bits of the channels (the low four bits are 0).
enum channel_flag : uint32_t {
    CHF_DEFAULT_LIST = 0x10,
    CHF_DEFAULT_EVAL = 0x20,
    CHF_ALL_LIST = 0x100,
    CHF_ALL_EVAL = 0x200,
    CHF_DEFINABLE = 0x400,
    CHF_TIME = 0x800,
    CHF_CPU_SET = 0x1000,
    CHF_LINES_SET = 0x2000,
    CHF_SRC_PATTERN = 0x4000,
    CHF_NUMERIC = 0x10000,
    CHF_BIT = 0x20000,
    CHF_VAR_WIDTH = 0x40000,
    CHF_HIDDEN = 0x80000,
    CHF_LIST_MODE = 0x100000,
    CHF_SRC_KORDIAN = 0x200000,
    CHF_SRC_LA = 0x400000,
    CHF_SRC_ONCHIP = 0x800000,
    CHF_WIDE_DATA = 0x1000000,
    CHF_SRC_GENERIC = 0x2000000,
    CHF_SRC_SXPROBE = 0x4000000,
    CHF_ALWAYS_PRINT = 0x8000000,
    CHF_SRC_PORT = 0x10000000,
    CHF_SRC_DORVAK = 0x20000000,
    CHF_NEEDS_TRIGGER_UNIT = 0x40000000,
    CHF_BUS_COLUMN = 0x80000000,
    CHF_CONTROL_MASK = 0xF,
};

// Probe/processor variant bits of `variant_mask`.
enum channel_variant : uint32_t {
    chv_4xx = 0x1,
    chv_5xx_ice = 0x2,
    chv_default = 0x4,
    chv_5xx_8xx = 0x8,
    chv_bus_generic = 0x10,
    chv_8xx_ice = 0x20,
    chv_555_ice = 0x40,
    chv_bus_config = 0x80,
    chv_824x = 0x100,
    chv_405 = 0x200,
    chv_nexus_56x = 0x400,
    chv_simulator = 0x800,
    chv_440 = 0x1000,
    chv_nexus_55xx = 0x2000,
    chv_55xx = 0x4000,
};

// `byte_index` values that are not record offsets.
inline constexpr uint8_t channel_byte_by_key = 255;
inline constexpr uint8_t channel_byte_analog = 254;
// `bit_mask` of address columns whose width follows the address mode.
inline constexpr uint8_t channel_mask_address = 255;
// Number formats of numeric columns (`bit_mask`).
enum channel_number_format : uint8_t {
    cnf_hex = 0,
    cnf_decimal = 1,
    cnf_binary = 2,
    cnf_ascii = 3,
    cnf_signed = 0x10,
};

// Key spaces of `key`.
inline constexpr int64_t channel_key_kordian = 0x10000;
inline constexpr int64_t channel_key_presence = 0x20000;
inline constexpr int64_t channel_key_dorvak = 0x30000;
inline constexpr int64_t channel_key_end = -1;

// --- search values ------------------------------------------------------------

// What a channel's parse_value read for a search.
enum channel_match_kind : uint32_t {
    cmk_value = 1,  // numeric: one value; address: the class only
    cmk_range = 2,  // numeric: low..high; address: one address
    cmk_mask = 3,   // numeric: value with mask; address: a range
    cmk_address_mask = 4,
};

struct channel_match_value {
    uint32_t kind = 0;
    uint32_t reserved = 0;
    uint64_t a = 0;  // value, lower bound or access class
    uint64_t b = 0;  // upper bound, mask, or the address
    uint64_t c = 0;  // address upper bound or mask
    uint32_t address_class = 0;  // address kinds: the class (kind 4 too)
    char text[72] = {};          // name channels (GROUP, LeVel, CYcle)
};

// --- the context the callbacks read -------------------------------------------

struct column_context;
struct column_line;
struct channel_match_value;
struct channel_record;

// The evaluation behind a list's function-nesting, partner, time and marker
// columns: the list that owns the evaluation fills these in (null: the
// columns print nothing and match nothing). `key` of the item tells the
// column (column_eval_key).
struct column_eval_hooks {
    void (*print)(void* ctx, const column_context& c, const trace_record& r, const channel_record& item,
                  const column_line& line) = nullptr;
    int (*match)(void* ctx, const column_context& c, const trace_record& r, const channel_record& item,
                 const channel_match_value& v) = nullptr;
};
enum column_eval_key : int64_t {
    cek_func = 1,
    cek_func_var = 2,
    cek_func_partner = 3,
    cek_ignore = 4,
    cek_call_time = 5,
    cek_callee_time = 6,
    cek_internal_time = 7,
    cek_marker_back = 8,    // active_mask: the marker
    cek_marker_fore = 9,
};

// What the columns ask of the symbol database, the HLL layer, the flow
// layer and the profile layer. The defaults know nothing.
struct column_services {
    void* ctx = nullptr;
    // The address in the address-column form; writes and returns the new
    // column.
    int (*print_address)(void* ctx, const trace_address& a) = nullptr;
    // The symbolic form of an address (with or without its offset), empty
    // when nothing is known.
    std::string (*symbol_text)(void* ctx, const trace_address& a, bool with_offset) = nullptr;
    // The variable accessed at an address with a size.
    std::string (*variable_text)(void* ctx, const trace_address& a, int size, bool write) = nullptr;
    // The address group that holds an address: its index (-1 none) and name.
    int (*group_of)(void* ctx, const trace_address& a, std::string* name) = nullptr;
    // The bus-cycle decoding's name of a cycle type (null beyond the
    // defined types).
    const char* (*bus_cycle_name)(void* ctx, int type) = nullptr;
    // The text of an ART step record.
    const char* (*art_step_text)(void* ctx, const trace_record& r) = nullptr;
    // The energy consumed up to a time, in picojoules.
    int64_t (*energy_at)(void* ctx, int64_t time) = nullptr;
};
const column_services& column_services_default();

// The context of the column callbacks: the source the list shows and the
// settings of the hardware that recorded it. A view fills it once per
// paint; the parse fills the source part.
struct column_context {
    const column_services* services = &column_services_default();
    const column_eval_hooks* eval = nullptr;
    void* eval_ctx = nullptr;
    int source_kind = tsk_analyzer;
    uint32_t source_flags = 0;  // set_channel_table_flags: bit 4 flow records
    int hardware_type = 0;      // the trace hardware type (DIAG)
    bool port_extension = false;
    bool big_endian = true;
    bool exact_zero = false;       // a time difference of 0 prints as 0
    bool target_addresses = false; // the hardware records flow targets (PAddress)
    bool extended_trigger = false; // the extended trigger unit's names
    bool mark_c_absent = false, mark_d_absent = false;
    bool sync_count = false;       // Nexus: S= instead of C=
    bool reduced_port = false;     // Nexus: the reduced message port
    bool show_cycle_modes = false; // CSHOW
    int ttype_set = 0;             // on-chip bus setting of TTYPE
    int64_t zero_time = 0;
    int64_t trigger_time = trace_no_time;
    int64_t reference_time = trace_no_time;
    // The time of the record before the one a search tests (ti.Back, ti.Zero).
    int64_t match_previous_time = trace_no_time;
    // The record number of the record a search tests.
    int32_t match_record = int32_t(0xEFFFF000u);
    const char* const* level_names = nullptr;  // 64 entries (null entries: none)
    const char* const* flag_names = nullptr;   // 23 entries
    // The mapping tables of the trace hardware for one-bit key channels:
    // (byte index << 8) | mask, or -1; indexed by key & 0xFFFF.
    const int32_t* port_map[2] = {};
    const int32_t* port_map_alt[2] = {};
    const int32_t* probe_map[2] = {};
    const int32_t* kordian_map[2] = {};
    int map_size = 0;
    bool port_analyzer = false;
    bool sx_probe = false;
    // Calibration of the KORDIAN analog ranges (millionths per count, by
    // range code 0-7 and selector 0-15).
    const int32_t* analog_calibration = nullptr;
};

// --- the record ---------------------------------------------------------------

struct channel_record;
using trace_list_item = channel_record;

// The times of the line a column prints on, and the record of the line
// before (the TIMING style draws the edge between them).
struct column_line {
    int64_t time = trace_no_time;
    int64_t previous = trace_no_time;
    int64_t next = trace_no_time;
    const trace_record* previous_record = nullptr;
    bool dummy = false;  // a dummy-cycle line
    // The line's position (record << 16 | sub-entry) and record number.
    int64_t position = 0;
    int32_t record = int32_t(0xEFFFF000u);
};

using channel_print_fn = void (*)(const column_context& c, const trace_record& r, const trace_list_item& item,
                                  const column_line& line);
using channel_evaluate_fn = uint64_t (*)(const column_context& c, const trace_record& r, const trace_list_item& item);
// 0 when the record matches.
using channel_match_fn = int (*)(const column_context& c, const trace_record& r, const trace_list_item& item,
                                 const channel_match_value& v);
// Reads the search value from the command line; the size in 8-byte units.
using channel_parse_fn = int (*)(channel_match_value& out, const trace_list_item& item);
using channel_differs_fn = int (*)(const column_context& c, const trace_record& r, const trace_list_item& item,
                                   const trace_record& other);

struct channel_table_ref;

struct channel_record {
    uint32_t flags = 0;
    uint32_t variant_mask = 0;
    char name[16] = {};
    int32_t width = 0;
    channel_print_fn print = nullptr;
    const channel_record* nested = nullptr;  // kinds 7 and 8: the nested table
    int32_t size = 0;
    channel_evaluate_fn evaluate = nullptr;
    uint8_t byte_index = 0;
    uint8_t bit_mask = 0;
    uint8_t active_mask = 1;
    channel_match_fn match = nullptr;
    channel_parse_fn parse_value = nullptr;
    channel_differs_fn differs = nullptr;
    int64_t key = 0;
    const int64_t* keys = nullptr;  // word channels: keys ended by -1
    const channel_record* template_ = nullptr;
    uint8_t active_low = 0;
    uint8_t generated = 0;
    // Group records (kind 4 built at run time): the members.
    const channel_record* const* members = nullptr;

    constexpr bool control() const { return flags != 0 && flags <= CHANNEL_KIND_EXTRA_PROMPT; }
    constexpr uint32_t kind() const { return control() ? flags : 0; }
};

// The display name without the centring blanks (the text up to a blank or
// the alias mark).
std::string channel_plain_name(const channel_record& r);

// --- record bytes ---------------------------------------------------------------

// The record as the byte offsets of `byte_index` see it: 0 status, 1 class,
// 2 transfer type, 3 sub-kind (size code), 4 level, 5 flags, 6 format,
// 7 sample flags, 8-15 data bytes 0-7, 16-19 the access address (least
// significant first), 20-27 the bus data bytes, 28-31 the record's size,
// width, byte offset and cycle source, 32-255 the signal bytes.
uint8_t trace_record_byte(const trace_record& r, unsigned index);

}  // namespace ksx
