// Data-value conditions of breakpoints and their comparator encodings.
//
// A breakpoint with the DATA option hits only when the accessed data matches
// its condition: a list of at most ten items, each a value under a mask of
// don't-care bits or an inclusive range, with an access width. A condition
// is stored once per breakpoint list and referred to by index. The core's
// comparators compare a value under a mask or check bounds in the byte lanes
// of the data bus; the encoders here turn a condition into those words and
// say whether that was exact (1), needed widening (2: the handler asks the
// commit to check again) or is impossible (-8).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

inline constexpr int datacond_items_max = 10;

enum datacond_item_kind : uint32_t {
    dck_value = 0,  // value under a mask of don't-care bits
    dck_range = 1,  // value .. second, inclusive
};

struct datacond_item {
    uint32_t kind = dck_value;
    uint32_t unused = 0;
    uint64_t value = 0;
    uint64_t second = 0;  // don't-care mask (value) or upper bound (range)
};

inline constexpr uint8_t datacond_normalised = 0x40;  // one inverted value/mask item

// One stored condition; count 0 is a free entry.
struct data_value_condition {
    int32_t count = 0;
    int32_t width = 0;  // bytes: 0 automatic, 1, 2, 3, 4, 6, 8
    uint8_t flags = 0;
    uint8_t spare = 0;
    uint8_t used = 0;
    uint8_t realised = 0;
    uint32_t spare_word = 0;
    datacond_item items[datacond_items_max];
};

// A table of conditions, owned by one breakpoint list.
struct datacond_table {
    std::vector<data_value_condition> entries;
};

// Adds an item; false (nothing stored) when the condition is full.
bool datacond_add_item(data_value_condition& c, const datacond_item& item);
// The negated value v: the ranges 0..v-1 and v+1..max (either omitted at
// the ends).
void datacond_add_not(data_value_condition& c, uint64_t v);
// Stores a copy in the first free entry (growth 2n + 16); its index.
int datacond_store(datacond_table& t, const data_value_condition& c);
// Reuses an entry with the same count and equal items, else stores a copy.
int datacond_store_shared(datacond_table& t, const data_value_condition& c);
bool datacond_items_equal(const data_value_condition& a, const data_value_condition& b);

// The text of the list window and the dialog ("BYTE 0x1 0x2", "!0x5").
std::string bp_format_datacond(const data_value_condition& c, bool with_width);

// The shape of a comparator.
struct comparator_shape {
    int lane_bits = 8;        // 0: the comparator compares exactly only
    int bus_bits = 32;
    uint32_t address = 0;     // the access's address (its offset in the bus word counts)
    bool approximate = false; // TrOnchip.CONVert allows widening
    bool little_endian = false;
};

struct datacond_value_mask {
    uint64_t value = 0;
    uint64_t mask = 0;       // 1 bits are not compared
    uint32_t lanes = 0;      // one bit per lane not compared
};
struct datacond_bounds {
    uint64_t lower = 0;      // exclusive
    uint64_t upper = 0;      // exclusive
    uint32_t lanes = 0;
    uint32_t end_flags = 0;  // bit 1: starts at 0; bit 2: ends at the all-ones value
};
inline constexpr uint32_t bounds_from_zero = 0x2;
inline constexpr uint32_t bounds_to_max = 0x4;

// Encoder results.
inline constexpr int enc_exact = 1;
inline constexpr int enc_widened = 2;
inline constexpr int enc_impossible = -8;

// One item as value and mask in the lanes of the shape.
int datacond_encode_item(const datacond_item& item, int width, const comparator_shape& s, datacond_value_mask& out);
// Entries of at most one item (an empty entry compares nothing).
int datacond_encode_value_mask(const data_value_condition& c, const comparator_shape& s, datacond_value_mask& out);
// Entries of exactly two / three items.
int datacond_encode_values(const data_value_condition& c, int n, const comparator_shape& s,
                           datacond_value_mask* out);
// Bounds of an entry of at most one item (a range or an exact value).
int datacond_encode_bounds(const data_value_condition& c, const comparator_shape& s, datacond_bounds& out);
// The width of an entry; -1 for the index -1.
int datacond_width(const datacond_table& t, int index);
// Normalisation for comparators that can invert: 1 when the entry became
// one inverted value item (flag 0x40), else 0.
int datacond_normalise(data_value_condition& c);

// Whether a value satisfies one of the items (no items: any value).
bool datacond_matches(const data_value_condition& c, uint64_t value);

}  // namespace ksx
