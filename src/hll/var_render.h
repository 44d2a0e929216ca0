// The value renderer: one typed HLL value as text at the current output
// position of the current output sink (a window line, a line of cells, a
// buffer of lines), under the current display format. Scalars show in
// their representations (natural, decimal, hex, ascii, binary, scaled,
// dump) separated by a blank, the cell 0x1B and a blank; pointers, arrays,
// sets, strings, structures and unions render their parts through the same
// entry, on one line or one element a line as the open level and the
// item's line marks say. Values wholly outside the visible lines are
// skipped by their line counts.
#pragma once
#include <cstdint>

#include "hll/hll_value.h"

namespace ksx {

// Render flags.
enum var_render_flag : uint32_t {
    vrf_inherited = 0x0001,
    vrf_through_pointer = 0x0002,
    vrf_string_descriptor = 0x0004,
    vrf_string_rule = 0x0008,
    vrf_cast_rule = 0x0010,
    vrf_scaled = 0x0020,
    vrf_no_mark = 0x0100,
    vrf_base_part = 0x1000,
    vrf_anonymous_union = 0x2000,
};

// Line kinds of a line mark (bits 0-5) and the number bases (bits 6-7).
enum var_line_kind : uint8_t {
    vlk_untouched = 0,
    vlk_opened = 1,
    vlk_closed = 2,
    vlk_string = 4,
    vlk_dump = 8,
    vlk_content_line = 10,
    vlk_first5 = 12,
    vlk_derived = 13,
    vlk_first100 = 14,
    vlk_kind_mask = 0x3F,
    vlk_base_decimal = 0x40,
    vlk_base_hex = 0x80,
    vlk_base_ascii = 0xC0,
    vlk_base_mask = 0xC0,
};

// Cells with a meaning of their own.
enum : uint8_t {
    var_cell_separator = 0x1B,
    var_cell_continuation = 0x1D,
    var_cell_arrow_shaft = 0x05,
    var_cell_arrow_head = 0x01,
};

inline constexpr int var_array_time_limit_ms = 250;
inline constexpr int var_dump_max = 32;
inline constexpr int var_string_piece = 256;
inline constexpr int var_spotlight_levels = 32;

// The spotlight record of one display line: an age and the last value
// seen per nesting level.
struct var_spotlight_record {
    uint8_t age[var_spotlight_levels];
    uint64_t value[var_spotlight_levels];
};

// The walks over a value's type (drawing, line counts, measures, type
// descriptions) stop where a damaged file's type reaches itself: a type
// met again inside itself by value (a class that is its own base, an array
// of itself, a member of its own type, a typedef loop) is a cycle, and so
// is a walk nested deeper than var_type_depth_max (a pointer type that
// points at itself leads on without end). There the walk shows
// var_cycle_text. A type met again behind a pointer is no cycle: a list in
// memory is walked as deep as the open levels say.
inline constexpr int var_type_depth_max = 256;
inline constexpr const char* var_cycle_text = "<cycle>";
// One level of such a walk over `type` (resolved); `cycle` when it must stop.
// `beside`: a measure of the value the walk's last level stands at (the
// renderer counting the lines of the value it draws), so that level is
// the value itself, not one it lies inside.
struct var_type_walk {
    hll_state& h;
    bool cycle = false;
    var_type_walk(hll_state& state, const symdb_type* type, bool beside = false);
    ~var_type_walk();
    var_type_walk(const var_type_walk&) = delete;
    var_type_walk& operator=(const var_type_walk&) = delete;
};

// The type's name (a nameless type by its generated name).
void var_put_type_name(hll_state& h, symdb_type* type);
// The attribute set of one-shot output (message line, AREA): plain.
void var_load_plain_attributes(hll_state& h);

// Renders the part of the value that starts `offset` bytes into it.
void var_render_value(hll_state& h, hll_value* v, int32_t offset, int open, int recursion, uint32_t flags);
// The same with the member-path prefix emptied and flag 0x0100 added.
void var_render_value_nested(hll_state& h, hll_value* v, int32_t offset, int open, int recursion, uint32_t flags);
void var_render_set(hll_state& h, hll_value* v, int32_t offset, int open, int recursion);

// --- arrays and extracts ------------------------------------------------------------
// The elements an array or extract type shows: the array's lower bound, the
// first and last element shown (an extract's selection), the element and
// index types (resolved). False when the type has no body or no element.
struct var_array_view {
    int32_t lower = 0, first = 0, last = -1;
    symdb_type* element = nullptr;
    symdb_type* index = nullptr;
};
bool var_array_of(symdb_type* t, var_array_view* a);

// --- line counts -----------------------------------------------------------------
// Lines a value of the type occupies from `line` (relative to the item):
// mode 0 as the line marks say, 1 opened one level, 2 closed.
int var_value_line_count(hll_state& h, symdb_type* type, int line, int mode, int open, uint32_t flags);
// Whether a class's base entry is a non-virtual part that shows nothing in
// the current format (no member but hidden ones, no methods shown): the
// renderer, the measure and the hit test pass over it without a separator.
bool var_base_part_empty(hll_state& h, const symdb_member& base);
// At least 1, from scope depth 0 with the format's open level.
int var_item_line_count(hll_state& h, symdb_type* type, int line);
// Reserves the lines of a value that is not drawn (blank lines below the
// current one); 1 when lines were reserved.
int var_skip_value_lines(hll_state& h, symdb_type* type, bool nesting_step, int open, uint32_t flags);

// --- number writers: the text into buf (at least 80 bytes), its length ---------------
int var_format_hex32(char* buf, uint32_t value, int size, bool fixed);
int var_format_hex64(char* buf, uint32_t low, uint32_t high, int size, bool fixed);
int var_format_unsigned32(char* buf, uint32_t value, int size, bool fixed);
int var_format_unsigned64(char* buf, uint32_t low, uint32_t high, int size, bool fixed);
int var_format_signed32(char* buf, int32_t value, int size, bool fixed);
int var_format_signed64(char* buf, uint32_t low, uint32_t high, int size, bool fixed);
// The same through the output sink; each returns the new column.
int var_put_hex32(uint32_t value, int size, bool fixed);
int var_put_hex64(uint32_t low, uint32_t high, int size, bool fixed);
int var_put_unsigned32(uint32_t value, int size, bool fixed);
int var_put_unsigned64(uint32_t low, uint32_t high, int size, bool fixed);
int var_put_signed32(int32_t value, int size, bool fixed);
int var_put_signed64(uint32_t low, uint32_t high, int size, bool fixed);

// The scaled value of a raw number under the current scaling rule.
void var_put_scaled(hll_state& h, fp_value raw, int size);
// At most 32 bytes as "HH " cells; bytes whose change-mask word has the
// mask bit are drawn in the changed state.
void var_put_dump_bytes(hll_state& h, const uint8_t* bytes, const uint32_t* change_mask, int count,
                        uint32_t mask_bit);
// Spotlight of a number just read (tree on, nesting level below 32).
void var_spotlight_word(hll_state& h, uint32_t value, int open);
void var_spotlight_dword(hll_state& h, uint32_t low, uint32_t high, int open);
// Grows the item's line state to cover `line`: false when it cannot.
bool var_grow_line_state(hll_state& h, int line);
// The width of the current fixed field, or -1.
int var_fixed_field_width(hll_state& h);
// A string read from target memory (character size 1, 2 or 3).
void var_put_target_string(hll_state& h, hll_address address, int field_width, int char_size, int32_t limit);
// Whether SETUP.VARPTR lets the renderer follow a pointer of this value.
bool var_pointer_valid(const hll_state& h, uint32_t pointer);
// 1 when the member type is the container type or an array of it.
int var_same_type_check(symdb_type* container, symdb_type* member);

}  // namespace ksx
