// Typed values of the HLL evaluator: the one record every evaluation
// produces and consumes. A value knows its type, where it lives (nowhere
// but in itself, target memory, a register or a list of register pieces,
// or a host item) and keeps a window of at most 128 of its bytes in a cache
// inside the record. The raw conversions read the bytes of a value in its
// own byte order as integers, addresses and floating-point numbers.
#pragma once
#include <cstdint>

#include "base/softfloat.h"
#include "hll/hll_state.h"
#include "symbols/symtext.h"

namespace ksx {

enum hll_location : uint32_t {
    hll_loc_constant = 0,  // the bytes live only in the cache
    hll_loc_memory = 1,
    hll_loc_register = 2,  // a register, or a list of register pieces
    hll_loc_host = 3,      // a host item (\NAME)
};

// Fetch status of the cached bytes: the emulator error codes a read may
// leave, and two of the evaluator's own.
enum hll_value_status : uint8_t {
    hvs_good = 0,
    hvs_list_read = 1,       // a register list was read whole
    hvs_bus_error = 16,
    hvs_dtack = 17,
    hvs_no_memory = 22,
    hvs_not_valid = 37,
    hvs_not_available = 46,
};

// Render hints a value takes from the display rule of its symbol.
enum hll_display_flag : uint8_t {
    hdf_string = 0x08,
    hdf_cast = 0x10,
    hdf_scaled = 0x20,
};

inline constexpr int hll_cache_size = 128;
// Register numbers from here on name a list of register pieces.
inline constexpr int32_t hll_register_list_base = 0x10000000;

struct hll_address {
    uint32_t offset;
    uint32_t access_class;
};

struct hll_value {
    uint32_t location;        // hll_location
    hll_address address;      // memory: first byte; host: the item
    int32_t size;             // bytes, from the type
    int32_t window_start;     // position of the first cached byte
    int32_t window_length;    // valid cached bytes
    int32_t offset;           // added to the address / item data / register pieces
    int32_t bit_width;        // width word of a bit-field (0: not one)
    int32_t bit_position;     // bit position of a bit-field in its first byte
    symdb_type* type;         // resolved: never a typedef or modifier
    int32_t register_number;  // -1 when none
    uint8_t stale;            // the window must be fetched before use
    uint8_t status;           // hll_value_status
    uint8_t little_endian;
    uint8_t display_flags;    // hll_display_flag bits
    uint8_t cache[hll_cache_size];
};

// A host item's value (location kind 3) keeps the item in its address
// record, so members and elements taken from it carry it along.
struct hll_host_item;
hll_address hll_host_address(const hll_host_item* item);
const hll_host_item* hll_value_host_item(const hll_value* v);
// Bytes of a host item's storage that [offset, offset + length) may use:
// null when the range leaves the storage (or the item has none).
uint8_t* hll_host_item_bytes(const hll_host_item* item, int32_t offset, int32_t length);

// --- types as values read them ------------------------------------------------
// The type behind typedefs and modifiers.
symdb_type* hll_resolve_type(symdb_type* type);
uint8_t hll_kind_of(const symdb_type* type);
// Size in bytes: arrays without a stored size are counted from their bounds.
int32_t hll_type_size(const symdb_type* type);
// Kinds 2, 3, 9, 14, 18, 19 and 30.
bool hll_kind_integer_like(uint8_t kind);
// Reads as an unsigned number (1, 3, 17, 20, unsigned enumerations).
bool hll_type_reads_unsigned(const symdb_type* type);
// The target type of a pointer-like type (null when none).
symdb_type* hll_target_type(const symdb_type* type);

// --- constructors ---------------------------------------------------------------
void hll_value_init(hll_state& h, hll_value* v, symdb_type* type);
hll_value* hll_value_new(hll_state& h, symdb_type* type);
hll_value* hll_value_new_zero(hll_state& h, symdb_type* type, uint32_t location);
hll_value* hll_value_at(hll_state& h, symdb_type* type, hll_address address);
hll_value* hll_value_new_int(hll_state& h, symdb_type* type, int32_t number);
hll_value* hll_value_new_integer(hll_state& h, symdb_type* type, uint32_t low, uint32_t high);
hll_value* hll_value_new_float(hll_state& h, symdb_type* type, fp_value number);
hll_value* hll_value_new_from_words(hll_state& h, symdb_type* type, const uint32_t* words);
// adjust -1: the type is the pointer type; otherwise a pointer to the type
// is made and adjust added to the offset.
hll_value* hll_value_new_pointer(hll_state& h, symdb_type* type, hll_address address, int32_t adjust);
void hll_value_store_pointer(hll_state& h, hll_value* v, symdb_type* type, hll_address address, int32_t adjust);
hll_value* hll_value_new_pair(hll_state& h, symdb_type* type, int32_t first, int32_t second);
// A copy of the record (same location, same cached bytes).
hll_value* hll_value_copy(hll_state& h, const hll_value* v);

// --- cache window ----------------------------------------------------------------
// Fills the value's cache window from `position` on: as much as the cache
// holds, or the readable prefix with the failure kept as the status.
void hll_value_fetch_window(hll_state& h, hll_value* v, int32_t position);
// The cached bytes [position, position + length) of the value, fetched
// when stale or not covered; null when they cannot all be read (the
// status tells why).
const uint8_t* hll_value_bytes(hll_state& h, hll_value* v, int32_t position, int32_t length);

// --- raw conversions (bytes in the value's own order) -----------------------------
int32_t hll_value_to_int32(hll_state& h, const symdb_type* type, const uint8_t* bytes, bool little_endian);
int64_t hll_value_to_int64(hll_state& h, const symdb_type* type, const uint8_t* bytes, bool little_endian);
hll_address hll_value_to_integer(hll_state& h, const symdb_type* type, const uint8_t* bytes, bool little_endian,
                                 uint32_t access_class);
void hll_value_to_fp(hll_state& h, fp_value& out, const symdb_type* type, const uint8_t* bytes, bool little_endian);
void hll_value_store_integer(hll_state& h, hll_value* v, const symdb_type* type, uint32_t number);
void hll_value_store_int64(hll_state& h, hll_value* v, const symdb_type* type, uint32_t low, uint32_t high);

// --- whole values (promoted first; refetched when stale) ------------------------------
int32_t hll_value_as_int32(hll_state& h, hll_value* v);
int64_t hll_value_as_int64(hll_state& h, hll_value* v);
hll_address hll_value_as_address(hll_state& h, hll_value* v);
void hll_value_as_fp(hll_state& h, fp_value& out, hll_value* v);
// A set's bytes from `position` on, always little-endian in the destination:
// `length` bytes, those the value does not hold as zeros.
void hll_value_read_set(hll_state& h, hll_value* v, uint8_t* destination, int32_t position, int32_t length);
void hll_value_read_pair(hll_state& h, hll_value* v, int32_t* first, int32_t* second);

// The fields of the value that the location texts read: where it lives,
// the displacement, the bit field, the type and the register word.
value_location hll_value_location(const hll_value& v);

// The promotions before a whole value is read as a number: based
// pointers replaced, arrays and functions to pointers, ranges, bits and
// enumerations to unsigned int, characters to the character result type.
hll_value* hll_value_promote(hll_state& h, hll_value* v);

}  // namespace ksx
