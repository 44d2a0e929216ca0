// The callbacks of the channel columns (see channel_columns.h).
#include "trace/channel_columns.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/win_put.h"

namespace ksx {

namespace {

// The fallback services ignore their context, so default_services can carry a null one. Their
// results follow what the printers expect: a group of -1 is negative and leaves the group column
// empty, and a null cycle name becomes "undef" in cycle_kind_text. The energy fallback gives 0,
// which print_energy prints as a value, because only -1 leaves that column empty.
int no_address(void*, const trace_address& a) { return win_put_hex32(a.offset); }
std::string no_symbol(void*, const trace_address&, bool) { return {}; }
std::string no_variable(void*, const trace_address&, int, bool) { return {}; }
int no_group(void*, const trace_address&, std::string*) { return -1; }
const char* no_cycle_name(void*, int) { return nullptr; }
const char* no_art_text(void*, const trace_record&) { return ""; }
int64_t no_energy(void*, int64_t) { return 0; }

constexpr column_services default_services{nullptr, no_address, no_symbol, no_variable, no_group,
                                           no_cycle_name, no_art_text, no_energy};

void put(const char* s) { out_cstring(s); }
void put_n(const char* s, int n) { out_text(s, n); }
void blanks(int n) {
    for (int i = 0; i < n; ++i) out_char(' ');
}
// Writes text into a field of `width` columns (cut or padded).
void field(const char* s, int width) {
    // The text must end in a zero byte, and the width counts bytes. A name as long as the field
    // takes the first branch, so no blank separates it from the next column.
    const int n = int(std::strlen(s));
    if (n >= width) {
        put_n(s, width);
    } else {
        put_n(s, n);
        blanks(width - n);
    }
}
// Puts a raw character code under the high byte of the attribute in force at that moment. Codes
// below 0x20 are passed on unchanged, which is why the timing and run columns use this instead of
// out_char.
void glyph(uint8_t code) { out_cell((output().attribute & 0xFF00) | code); }
// Prints exactly the given number of digits, the highest first, and drops the bits above them:
// 0x12345 in four digits gives 2345. More than 16 digits would shift past the 64-bit value.
void hex_digits(uint64_t v, int digits) {
    static const char d[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) out_char(uint8_t(d[(v >> (4 * i)) & 15]));
}

// Bit 31 of the lanes word says that the data bytes are not known. The lane bits below it still
// tell which lanes took part, so the printers can put XX in the right places.
bool unknown_data(const trace_record& r) { return (r.lanes & 0x80000000u) != 0; }
uint32_t lane_mask(const trace_record& r) { return r.lanes & 0xFFFF; }
// Lanes from 8 upward count as absent even when their mask bit is set, because the record holds
// data for lanes 0-7. The lane columns rely on this when a group starts near the end, such as two
// bytes from lane 7.
bool lane_present(const trace_record& r, int lane) { return lane < 8 && (r.lanes >> lane) & 1; }
bool no_bus_cycle(const trace_record& r) { return (r.status & 0x02) != 0; }
// Leaves the chosen attribute in force after the call. Each data printer that calls it must set
// column_attr_plain again before it returns, or the next column would be dimmed too.
void dim_if_needed(const trace_record& r) {
    out_attribute((r.cycle & column_dim_status) ? column_attr_dim : column_attr_plain);
}
// The lowest lane becomes the most significant byte: data 12 34 from lane 0 with n = 2 gives
// 0x1234. There is no bounds check, so the caller must keep from + n within the eight data bytes.
uint64_t bytes_msb(const trace_record& r, int from, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | r.data[from + i];
    return v;
}
// The first f for which the mask is exactly `pattern << f` (f up to max), or -1.
int shifted_form(uint32_t mask, uint32_t pattern, int max) {
    // The comparison is exact, so additional lanes count as a different form: pattern 3 against
    // mask 0x0C gives 2, against 0x0E it gives -1. The caller's max keeps the group within eight
    // lanes, for instance 6 for two bytes and 4 for four.
    for (int f = 0; f <= max; ++f)
        if (mask == (pattern << f)) return f;
    return -1;
}

// --- search-value readers ----------------------------------------------------

int parse_numeric(channel_match_value& out, const trace_list_item&) {
    const uint32_t t = args_value_checked(tm_int | tm_range | tm_bitmask);
    const expr_value& v = par_result().value;
    out = channel_match_value{};
    // The range is tested before the bit mask and the plain value. A range holding one element
    // gets equal limits, so it matches that single value, and an empty one becomes 0 to 0.
    if (t & tm_range) {
        out.kind = cmk_range;
        out.a = v.r.elnumber > 0 ? v.r.elemente[0] : 0;
        out.b = v.r.elnumber > 1 ? v.r.elemente[1] : out.a;
    } else if (t & tm_bitmask) {
        out.kind = cmk_mask;
        out.a = v.bitmask.value_bits;
        out.b = v.bitmask.mask_bits;
    } else {
        out.kind = cmk_value;
        out.a = uint64_t(v.i);
    }
    return 4;
}

// The kinds carry other meanings here than in parse_numeric: cmk_mask is an address range,
// cmk_range a single address and cmk_value a class without an address. Only match_address_value
// reads them this way; passing such a value to match_numeric_value would give wrong matches.
int parse_address(channel_match_value& out, const trace_list_item&) {
    const uint32_t t = args_value_checked(av_address | av_addressrange | tm_bitmask | tm_empty);
    const expr_value& v = par_result().value;
    out = channel_match_value{};
    if (t & tm_addressrange) {
        out.kind = cmk_mask;  // a range
        // Only the upper half of the mode word is kept as the class, in the form in which the
        // records' access_class is compared. A class of 0 later means that the user's address does
        // not restrict the class.
        out.address_class = v.adrr.elemente[0].mode & 0xFFFF0000u;
        out.b = v.adrr.elemente[0].offset;
        out.c = v.adrr.elnumber > 1 ? v.adrr.elemente[1].offset : out.b;
    } else if (t & tm_bitmask) {
        out.kind = cmk_address_mask;
        out.b = v.bitmask.value_bits;
        out.c = v.bitmask.mask_bits;
    } else if (t & tm_address) {
        out.kind = cmk_range;  // one address
        out.address_class = v.adr.mode & 0xFFFF0000u;
        out.b = v.adr.offset;
    } else {
        out.kind = cmk_value;  // the class alone
        out.address_class = v.adr.mode & 0xFFFF0000u;
    }
    out.a = out.address_class;
    return 4;
}

int parse_time_range(channel_match_value& out, const trace_list_item&) {
    const uint32_t t = args_value_checked(tm_timerange | tm_time | av_time);
    const expr_value& v = par_result().value;
    out = channel_match_value{};
    out.kind = cmk_range;
    if (t & tm_timerange) {
        out.a = uint64_t(v.tr.from);
        out.b = uint64_t(v.tr.to);
    } else {
        // A single time becomes a range of zero length, so match_time_back then accepts nothing
        // but a difference equal to it.
        out.a = out.b = uint64_t(v.i);
    }
    return 2;
}

// Reads no argument and leaves the default value behind. That is enough for match_time_zero, which
// ignores the search value.
int parse_none(channel_match_value& out, const trace_list_item&) {
    out = channel_match_value{};
    return 1;
}

// A name read as a word; longer than `max` raises `too_long`.
void read_name(channel_match_value& out, const char* prompt, int max, bool value_error) {
    out = channel_match_value{};
    args_word(prompt, 255, nullptr);
    const char* w = args_token();
    // The length is tested before the copy because snprintf would cut a word that is too long
    // without any message. The raise functions are relied on not to return: otherwise the second
    // one would follow the first, and the word would be stored anyway.
    if (int(std::strlen(w)) > max) {
        if (value_error) raise_value_too_large();
        raise_invalid_command();
    }
    std::snprintf(out.text, sizeof out.text, "%s", w);
    out.kind = cmk_value;
}

}  // namespace

const column_services& column_services_default() { return default_services; }

std::string channel_plain_name(const channel_record& r) {
    // The name array need not end in a zero byte, so the end pointer bounds both loops. Leading
    // blanks are skipped and the name ends at a zero, a blank or a byte of value 1: "  CLK 1"
    // gives "CLK".
    const char* p = r.name;
    const char* end = r.name + sizeof r.name;
    while (p < end && *p == ' ') ++p;
    std::string s;
    while (p < end && *p && *p != ' ' && *p != 1) s += *p++;
    return s;
}

// Gives the record a flat byte numbering from 0 to 255 that does not depend on the struct's
// layout. Column items and channel maps hold these numbers, so moving a case changes what they
// read. An index above 255 reads as 0, which lets the callers add offsets without a check of their
// own.
uint8_t trace_record_byte(const trace_record& r, unsigned i) {
    switch (i) {
        case 0: return r.status;
        case 1: return r.record_class;
        case 2: return r.transfer;
        case 3: return r.sub_kind;
        case 4: return r.level;
        case 5: return r.flags;
        case 6: return r.format;
        case 7: return r.sample_flags;
        case 28: return r.size;
        case 29: return r.width;
        case 30: return r.byte_offset;
        case 31: return r.cycle_source;
        default: break;
    }
    if (i >= 8 && i < 16) return r.data[i - 8];
    // The access offset appears with its low byte first: for 0x12345678, byte 16 is 0x78 and byte
    // 17 is 0x56.
    if (i >= 16 && i < 20) return uint8_t(r.access.offset >> (8 * (i - 16)));
    if (i >= 20 && i < 28) return r.bus_data[i - 20];
    if (i >= 32 && i < 256) return r.signals[i - 32];
    return 0;
}

// --- shared printers ------------------------------------------------------------

void print_numeric(uint32_t low, int32_t high, int size, uint8_t format, bool big_endian) {
    // For values under eight bytes a negative high word means that there is nothing to show, as
    // with the all-ones result of a word that could not be evaluated. With eight bytes the top bit
    // is ordinary data, so the test must not apply.
    if (size < 8 && high < 0) return;
    const uint64_t v = (uint64_t(uint32_t(high)) << 32) | low;
    switch (format & 0x0F) {
        case cnf_decimal:
            if (format & cnf_signed) {
                if (size >= 8) win_put_i64_decimal(int64_t(v));
                else {
                    // Sign-extend from the value's size.
                    const int bits = size * 8;
                    // Moves the value's top bit up to bit 63 and back with an arithmetic shift.
                    // For one byte 0xF0 the shift is 56 and the result -16; without it the column
                    // would show 240.
                    int64_t s = int64_t(v << (64 - bits)) >> (64 - bits);
                    win_put_i64_decimal(s);
                }
            } else {
                if (size >= 8) win_put_u64_decimal(v);
                else win_put_unsigned_decimal(low);
            }
            return;
        case cnf_binary:
            for (int i = size - 1; i >= 0; --i) win_put_binary8(uint32_t(v >> (8 * i)) & 0xFF);
            return;
        case cnf_ascii: {
            out_char('\'');
            for (int k = 0; k < size; ++k) {
                // The index counts from the least significant byte, so the order of the characters
                // follows the target's byte order: 0x4142 in two bytes prints 'AB' on a big-endian
                // target and 'BA' on a little-endian one.
                const int i = big_endian ? size - 1 - k : k;
                const uint8_t b = uint8_t(v >> (8 * i));
                out_char(b >= 0x20 && b < 0x7F ? b : '.');
            }
            out_char('\'');
            return;
        }
        default:
            if (size == 2) win_put_hex16(low & 0xFFFF);
            else if (size == 4) win_put_hex32(low);
            else if (size == 8) win_put_hex64(v);
            else win_put_hex8(low & 0xFF);
            return;
    }
}

void print_byte_field(uint8_t byte, uint8_t format) { print_numeric(byte, 0, 1, format); }

uint64_t numeric_field_value(const column_context&, const trace_record& r, const trace_list_item& item) {
    uint64_t v = 0;
    // The limit of eight keeps the loop from pushing the first bytes out at the top of the 64-bit
    // value.
    const int n = item.size > 8 ? 8 : item.size;
    // The byte with the lowest index becomes the most significant one, whatever the target's byte
    // order: 12 followed by 34 gives 0x1234.
    for (int i = 0; i < n; ++i) v = (v << 8) | trace_record_byte(r, unsigned(item.byte_index + i));
    return v;
}

void print_numeric_field(const column_context& c, const trace_record& r, const trace_list_item& item,
                         const column_line&) {
    const uint64_t v = numeric_field_value(c, r, item);
    // The high word is cleared for items under eight bytes. A field read from the record therefore
    // never runs into print_numeric's test for a negative high word, which would suppress it.
    print_numeric(uint32_t(v), int32_t(uint32_t(v >> 32) & (item.size >= 8 ? 0xFFFFFFFFu : 0)), item.size,
                  item.bit_mask, c.big_endian);
}

// Returns 0 for a match and 1 for none, like the other match callbacks. Set bits in b are "don't
// care" and must be clear in a: value 0x1F with a = 0x10 and b = 0x0F matches, since 0x1F & ~0x0F
// is 0x10. Range limits are inclusive and compared as unsigned numbers.
int match_numeric_value(uint64_t value, const channel_match_value& v) {
    switch (v.kind) {
        case cmk_value: return value == v.a ? 0 : 1;
        case cmk_mask: return (value & ~v.b) == v.a ? 0 : 1;
        case cmk_range: return v.a <= value && value <= v.b ? 0 : 1;
        default: return 1;
    }
}

namespace {
int match_numeric_field(const column_context& c, const trace_record& r, const trace_list_item& item,
                        const channel_match_value& v) {
    return match_numeric_value(numeric_field_value(c, r, item), v);
}
int numeric_field_differs(const column_context& c, const trace_record& r, const trace_list_item& item,
                          const trace_record& o) {
    return numeric_field_value(c, r, item) != numeric_field_value(c, o, item);
}
}  // namespace

uint64_t trace_record_field_value(const trace_record& r) {
    // Read as a signed number, the lanes word is negative when the data is unknown and zero when
    // no lane took part, so one comparison covers both cases. All ones is the mark for "no value"
    // that the matchers test.
    if (int32_t(r.lanes) <= 0) return ~uint64_t(0);
    uint64_t v = 0;
    // Absent lanes leave no gap: with lanes 1 and 3 present and holding 12 and 34 the result is
    // 0x1234.
    for (int i = 0; i < 8; ++i)
        if ((r.lanes >> i) & 1) v = (v << 8) | r.data[i];
    return v;
}

// --- one-bit channels -----------------------------------------------------------

namespace {

// A map entry holds a byte index above its low eight bits and a bit mask in them: 0x0304 tests bit
// 2 of record byte 67. Entry -1 means that the channel has no place in the record and gives 2.
int mapped_bit(const trace_record& r, int32_t entry, bool glitches, bool* glitch) {
    if (entry == -1) return 2;
    const unsigned index = unsigned(entry) >> 8;
    const uint8_t mask = uint8_t(entry);
    // The glitch bytes 66 and 67 belong to the level bytes 64 and 65, so entries with a higher
    // index have no glitch information. The caller's flag is then left as it was.
    if (glitches && index < 2 && glitch) *glitch = (trace_record_byte(r, 66 + index) & mask) != 0;
    return (trace_record_byte(r, 64 + index) & mask) ? 1 : 0;
}

// A missing map and a key outside it give the same -1 as an entry marked unused, so the callers
// need a single test.
int32_t map_entry(const column_context& c, const int32_t* map, int64_t key) {
    if (!map || key < 0 || key >= c.map_size) return -1;
    return map[key];
}

}  // namespace

// Returns 0 for low, 1 for high, 2 when the record does not hold the channel and 3 when both
// levels occurred. The glitch flag is written only on some paths, so callers must preset it to
// false. Results above 1 are no levels and each caller has to handle them.
int eval_trace_channel_bit(const column_context& c, const trace_record& r, const trace_list_item& item,
                           bool* glitch) {
    if (item.byte_index != channel_byte_by_key)
        return (trace_record_byte(r, item.byte_index) & item.bit_mask) ? 1 : 0;
    const int64_t key = item.key;
    const uint8_t f = r.format;
    const int format = f & 0x0F;
    const bool second = (f & 0x80) != 0;
    const bool both_levels = (f & 0x40) != 0;
    const bool glitches = (f & 0x10) != 0;
    int32_t entry = -1;
    switch (format) {
        case 0: {
            if (key < channel_key_presence) return 2;
            // The key's low three bits select the bit and the next eight the byte: a key ending in
            // 0x0D gives byte 1 and mask 0x20. The bytes from 48 hold an inverted presence mark,
            // where a set bit means that the level in the bytes from 32 must not be used.
            const unsigned i = unsigned(key >> 3) & 0xFF;
            const uint8_t mask = uint8_t(1u << (key & 7));
            if (trace_record_byte(r, 48 + i) & mask) return 2;
            return (trace_record_byte(r, 32 + i) & mask) ? 1 : 0;
        }
        case 1:
        case 6: {
            const int32_t* const* maps = format == 1 ? c.port_map : c.probe_map;
            entry = map_entry(c, maps[second ? 1 : 0], key & 0xFFFF);
            if (!second && both_levels) {
                if (entry == -1) return 2;
                // The bytes from 248 run parallel to the level bytes from 64: entry 0x0102 has its
                // level in byte 65 and its mark in byte 249, both under mask 2. A set mark
                // overrides the level, and it is looked at only for records of the first half.
                if (trace_record_byte(r, 248 + (unsigned(entry) >> 8)) & uint8_t(entry)) return 3;
            }
            break;
        }
        case 15: entry = map_entry(c, second ? c.port_map_alt[1] : c.port_map[1], key & 0xFFFF); break;
        case 5: {
            entry = map_entry(c, c.kordian_map[second ? 1 : 0], key & 0xFFFF);
            if (entry == -1) return 2;
            // This format returns here and does not go through mapped_bit, so bit 0x10 of the
            // format has no effect and the glitch flag stays untouched.
            return (trace_record_byte(r, 64 + (unsigned(entry) >> 8)) & uint8_t(entry)) ? 1 : 0;
        }
        case 10:
        // No map is involved in these two formats: the key itself gives the place, for example key
        // 0x13 is bit 3 of byte 66. Every channel therefore counts as recorded.
        case 11: return (trace_record_byte(r, 64 + (unsigned(key >> 3) & 0xFF)) >> (key & 7)) & 1;
        default: return 2;
    }
    return mapped_bit(r, entry, glitches, glitch);
}

// Passes the results 2 and 3 on as plain numbers, so a caller sees an unrecorded channel as 2 and
// not as the all-ones mark of the word channels.
uint64_t eval_channel_bit_value(const column_context& c, const trace_record& r, const trace_list_item& item) {
    return uint64_t(eval_trace_channel_bit(c, r, item));
}

void print_channel_bit(const column_context& c, const trace_record& r, const trace_list_item& item,
                       const column_line&) {
    bool g = false;
    const int v = eval_trace_channel_bit(c, r, item, &g);
    // A glitch puts cell 0 in front of the name, and it does so even when the name itself is not
    // printed because the channel is inactive.
    if (g) out_cell(0);
    // The name appears while the channel is at its active level, which is 0 for an active-low
    // item. The results 2 and 3 equal neither level and leave the column empty.
    if (v == (item.active_low ? 0 : 1)) {
        std::string n = channel_plain_name(item);
        field(n.c_str(), item.width);
    }
}

void print_channel_timing(const column_context& c, const trace_record& r, const trace_list_item& item,
                          const column_line& line) {
    bool g = false;
    const int v = eval_trace_channel_bit(c, r, item, &g);
    // Without a previous record the present level stands for the earlier one too, so the first
    // line shows a steady level and not an edge. The earlier record's glitch is not asked for.
    const int p = line.previous_record ? eval_trace_channel_bit(c, *line.previous_record, item) : v;
    if (v > 1 || p > 1) return;
    static const uint8_t plain[4][2] = {{0x0A, 0x20}, {0x09, 0x06}, {0x03, 0x0C}, {0x2E, 0x0A}};
    static const uint8_t glitched[4][2] = {{0x0B, 0x05}, {0x09, 0x0E}, {0x0B, 0x0C}, {0x05, 0x0E}};
    // The row is the present level plus twice the earlier one: 0 is steady low, 1 a rise, 2 a fall
    // and 3 steady high. The return above keeps both levels at 0 or 1, so the index stays within
    // the four rows.
    const uint8_t* cells = (g ? glitched : plain)[v + 2 * p];
    glyph(cells[0]);
    glyph(cells[1]);
}

void print_channel_highlow(const column_context& c, const trace_record& r, const trace_list_item& item,
                           const column_line&) {
    bool g = false;
    const int v = eval_trace_channel_bit(c, r, item, &g);
    if (v == 3) {
        put("HILO");
        return;
    }
    if (v == 2) return;
    if (g) out_cell(0);
    // This column shows the electrical level and takes no account of active_low, unlike
    // print_channel_bit. The blank after LOW keeps both texts at four columns.
    put(v ? "HIGH" : "LOW ");
}

int parse_channel_bit_value(channel_match_value& out, const trace_list_item& item) {
    out = channel_match_value{};
    static constexpr command_record levels[] = {
        cmd_header(),
        cmd_value("OFF", 0),
        cmd_value("ON", 1),
        cmd_value({"L", "LOW"}, 2),
        cmd_value("0", 2),
        cmd_value({"H", "HIGH"}, 3),
        cmd_value("1", 3),
        cmd_end(),
    };
    // Leaving the keyword out means ON.
    int choice = 1;
    if (args_try_keyword(levels)) choice = int(cmd_last_match()->value);
    int level;
    // LOW and HIGH name the electrical level and are used directly. ON and OFF name the logical
    // state and are turned round for active-low channels: ON becomes 0 there and OFF becomes 1.
    // The matcher then compares electrical levels only.
    if (choice == 2) level = 0;
    else if (choice == 3) level = 1;
    else level = (choice == 1) != (item.active_low != 0) ? 1 : 0;
    out.kind = cmk_value;
    out.a = uint64_t(level);
    return 1;
}

int match_channel_bit(const column_context& c, const trace_record& r, const trace_list_item& item,
                      const channel_match_value& v) {
    // The parser produces 0 or 1, so a channel that was not recorded (2) or had both levels (3)
    // matches neither search.
    return eval_trace_channel_bit(c, r, item) != int(v.a) ? 1 : 0;
}

int channel_bit_differs(const column_context& c, const trace_record& r, const trace_list_item& item,
                        const trace_record& other) {
    return eval_trace_channel_bit(c, r, item) != eval_trace_channel_bit(c, other, item);
}

// --- word channels --------------------------------------------------------------

uint64_t eval_trace_channel_word(const column_context& c, const trace_record& r, const trace_list_item& item) {
    uint64_t v = 0;
    if (!item.keys) return 0;
    // The key list starts with the least significant bit and must end with channel_key_end. One
    // channel without a value makes the whole word all ones, since a partly known number would
    // mislead. Keys after the 64th are still checked but add no bit.
    for (int i = 0; item.keys[i] != channel_key_end; ++i) {
        const int64_t key = item.keys[i];
        int bit;
        if (key < channel_key_kordian) {
            const int32_t* map = nullptr;
            bool mapped = false;
            if (c.port_analyzer && c.port_map[0]) {
                mapped = true;
                // The mask keeps the low four bits and bit 7 and ignores the flags between them,
                // so format 0x51 is treated as 0x01. A record of another format has no such
                // channels and gives no value.
                switch (r.format & 0x8F) {
                    case 0x01: map = c.port_map[0]; break;
                    case 0x81: map = c.port_map_alt[0]; break;
                    case 0x0F: map = c.port_map[1]; break;
                    case 0x8F: map = c.port_map_alt[1]; break;
                    default: return ~uint64_t(0);
                }
            } else if (c.sx_probe && (c.probe_map[0] || c.probe_map[1])) {
                mapped = true;
                // Bit 5 marks a MUX recording's records; the map is the same.
                switch (r.format & 0xDF) {
                    case 0x06: map = c.probe_map[0]; break;
                    case 0x86: map = c.probe_map[1]; break;
                    default: return ~uint64_t(0);
                }
            }
            if (mapped) {
                const int32_t e = map_entry(c, map, key);
                if (e == -1) return ~uint64_t(0);
                bit = (trace_record_byte(r, 64 + (unsigned(e) >> 8)) & uint8_t(e)) ? 1 : 0;
            } else {
                // Without a map both halves of the key range reach the same bytes: key 9 is bit 1
                // of byte 64 + 1, and key 265 has 265 >> 3 = 33 and is bit 1 of byte 32 + 33, also
                // byte 65.
                const unsigned base = key < 256 ? 64 : 32;
                bit = (trace_record_byte(r, base + (unsigned(key >> 3) & 63)) >> (key & 7)) & 1;
            }
        } else if (key >= channel_key_presence && key < channel_key_dorvak) {
            const unsigned b = unsigned(key >> 3) & 63;
            // The same inverted presence mark as in eval_trace_channel_bit: a set bit in the bytes
            // from 48 means not recorded, and here it costs the whole word its value.
            if ((trace_record_byte(r, 48 + b) >> (key & 7)) & 1) return ~uint64_t(0);
            bit = (trace_record_byte(r, 32 + b) >> (key & 7)) & 1;
        } else {
            bit = (trace_record_byte(r, 64 + (unsigned(key >> 3) & 63)) >> (key & 7)) & 1;
        }
        if (i < 64 && bit) v |= uint64_t(1) << i;
    }
    return v;
}

void print_channel_word(const column_context& c, const trace_record& r, const trace_list_item& item,
                        const column_line&) {
    const uint64_t v = eval_trace_channel_word(c, r, item);
    if (v == ~uint64_t(0)) return;
    print_numeric(uint32_t(v), int32_t(v >> 32), item.size, item.bit_mask, c.big_endian);
}

int parse_channel_word_value(channel_match_value& out, const trace_list_item& item) {
    return parse_numeric(out, item);
}

int match_channel_word(const column_context& c, const trace_record& r, const trace_list_item& item,
                       const channel_match_value& v) {
    const uint64_t value = eval_trace_channel_word(c, r, item);
    // The test must come before the comparison, because a wide range or a mask could otherwise
    // accept the all-ones mark as a number.
    if (value == ~uint64_t(0)) return 1;
    return match_numeric_value(value, v);
}

int channel_word_differs(const column_context& c, const trace_record& r, const trace_list_item& item,
                         const trace_record& other) {
    return eval_trace_channel_word(c, r, item) != eval_trace_channel_word(c, other, item);
}

// --- address columns ---------------------------------------------------------------

namespace {

// The column's address, or false when the record has none.
bool column_address(const column_context& c, const trace_record& r, int field, trace_address& a) {
    switch (field) {
        case caf_address:
            if (r.cycle & tcy_no_address) return false;
            a = r.address;
            return true;
        case caf_access:
            if (r.cycle & tcy_no_address) return false;
            a = r.access;
            return true;
        case caf_branch: a = r.branch; return true;
        case caf_second:
            // Bit 0x10000 of the cycle word says that the record carries a second address. The
            // flow length column depends on the same bit.
            if (!(r.cycle & 0x10000)) return false;
            a = r.second;
            return true;
        case caf_flow_target:
            // The flow target needs both a context that provides target addresses and a record
            // whose physical address has a class; either one missing leaves the column empty.
            if (!c.target_addresses || r.physical.access_class == trace_class_none) return false;
            a = r.physical;
            return true;
        default: return false;
    }
}

// Looks at bits 16-19 of the class word. For the kinds 1 and 2 eval_address_col divides the byte
// offset by 4, so offset 0x100 evaluates to 0x40.
bool word_addressed(uint32_t cls) {
    const uint32_t k = (cls >> 16) & 0xF;
    return k == 1 || k == 2;
}

void print_address_col(const column_context& c, const trace_record& r, const trace_list_item& item,
                       const column_line&) {
    trace_address a;
    if (!column_address(c, r, int(item.key), a)) return;
    c.services->print_address(c.services->ctx, a);
}
uint64_t eval_address_col(const column_context& c, const trace_record& r, const trace_list_item& item) {
    trace_address a;
    // A missing second address evaluates to 0, the other missing addresses to all ones. An
    // expression using the second address must therefore not expect the usual mark.
    if (!column_address(c, r, int(item.key), a)) return item.key == caf_second ? 0 : ~uint64_t(0);
    return word_addressed(a.access_class) ? a.offset / 4 : a.offset;
}

// The two program-space classes compare as one.
uint32_t class_for_compare(uint32_t cls) {
    // Both program classes become 0, so a search for one also finds records of the other. Records
    // whose class is 0 fall into the same group.
    return cls == trace_class_program || cls == 0x11000000u ? 0 : cls;
}

// Reads the kinds as parse_address sets them and returns 0 for a match. The class alone is handled
// first; the other kinds check the class and then the offset.
int match_address_value(const trace_address& a, const channel_match_value& v, bool class_as_mask) {
    if (v.kind == cmk_value) {
        // With a mask comparison the record's class may have more bits set than the search class,
        // but none of the search bits may be missing. Bit 0x100000 in the search class asks for
        // this in every address column, and the access column always compares so.
        if (class_as_mask || (v.address_class & 0x100000))
            return (a.access_class & v.address_class) == v.address_class ? 0 : 1;
        return a.access_class == v.address_class ? 0 : 1;
    }
    // A search class of 0 was not restricted by the user and accepts records of every class.
    if (v.address_class && class_for_compare(v.address_class) != class_for_compare(a.access_class)) return 1;
    switch (v.kind) {
        case cmk_range: return a.offset == v.b ? 0 : 1;
        case cmk_mask: return v.b <= a.offset && a.offset <= v.c ? 0 : 1;
        // The bits set in c are ignored and must be clear in b: with b = 0x1000 and c = 0xFF,
        // offset 0x10AB matches because the masked offset is 0x1000.
        case cmk_address_mask: return (a.offset & ~uint32_t(v.c)) == uint32_t(v.b) ? 0 : 1;
        default: return 1;
    }
}

int match_address_col(const column_context& c, const trace_record& r, const trace_list_item& item,
                      const channel_match_value& v) {
    trace_address a;
    if (!column_address(c, r, int(item.key), a)) return 1;
    return match_address_value(a, v, item.key == caf_access);
}

int address_col_differs(const column_context& c, const trace_record& r, const trace_list_item& item,
                        const trace_record& o) {
    trace_address a, b;
    const bool ha = column_address(c, r, int(item.key), a), hb = column_address(c, o, int(item.key), b);
    // Two records without an address count as equal, while one with and one without an address
    // differ. The offsets are compared only when both were filled in.
    if (!ha || !hb) return ha != hb;
    return a.offset != b.offset || a.access_class != b.access_class;
}

// Serves both symbol columns; the flag is handed to the symbol service. The text is not padded,
// and a width of 0 or less switches the cut off. A cut keeps the end: "buffer_end" in four columns
// shows "_end".
void print_symbol_col(const column_context& c, const trace_record& r, const trace_list_item& item, bool offset) {
    trace_address a;
    if (!column_address(c, r, int(item.key), a)) return;
    const std::string s = c.services->symbol_text(c.services->ctx, a, offset);
    // Cut from the left so that the end of a long name stays visible.
    if (int(s.size()) > item.width && item.width > 0) put_n(s.c_str() + s.size() - size_t(item.width), item.width);
    else put(s.c_str());
}
void print_symbol(const column_context& c, const trace_record& r, const trace_list_item& item, const column_line&) {
    print_symbol_col(c, r, item, true);
}
void print_symbol_n(const column_context& c, const trace_record& r, const trace_list_item& item,
                    const column_line&) {
    print_symbol_col(c, r, item, false);
}

void print_var(const column_context& c, const trace_record& r, const trace_list_item&, const column_line&) {
    if (!r.size || (r.cycle & tcy_no_address)) return;
    trace_address a = r.address;
    // The byte offset is added to a copy, so the variable is looked up at the byte that was
    // accessed and the record keeps its address.
    a.offset += r.byte_offset;
    put(c.services->variable_text(c.services->ctx, a, r.size, (r.cycle & tcy_write) != 0).c_str());
}

void print_flen(const column_context&, const trace_record& r, const trace_list_item&, const column_line&) {
    if (r.cycle & 0x10000) hex_digits(r.flow_values[0], 4);
}
uint64_t eval_flen(const column_context&, const trace_record& r, const trace_list_item&) {
    return (r.cycle & 0x10000) ? r.flow_values[0] : ~uint64_t(0);
}

// --- data columns --------------------------------------------------------------------

void print_data_any(const column_context&, const trace_record& r, const trace_list_item& item, const column_line&) {
    dim_if_needed(r);
    const bool unknown = unknown_data(r);
    const int w = item.width;
    for (int lane = 0; lane < 8; ++lane) {
        // The width decides which lanes have a place: 2 columns show lane 1 alone, 4 show lanes 0
        // and 1, 8 show lanes 0-3 and anything wider all eight. A lane with a place but no data
        // prints two blanks, so bytes of different records stay below each other.
        const bool shown = lane == 1 || (lane == 0 && w > 2) || ((lane == 2 || lane == 3) && w > 4) ||
                           (lane >= 4 && w > 8);
        if (!shown) continue;
        if (!lane_present(r, lane)) blanks(2);
        else if (unknown) put("XX");
        else hex_digits(r.data[lane], 2);
    }
    out_attribute(column_attr_plain);
}
uint64_t eval_data_any(const column_context&, const trace_record& r, const trace_list_item&) {
    if (unknown_data(r) || lane_mask(r) == 0) return ~uint64_t(0);
    return trace_record_field_value(r);
}

int single_lane(const trace_record& r) {
    const uint32_t m = lane_mask(r);
    // Clearing the lowest set bit leaves something when two or more lanes are present, so 0x04
    // gives lane 2 and 0x06 gives -1. The upper limit rejects lanes for which the record has no
    // data byte.
    if (m == 0 || (m & (m - 1)) || m > 0x80) return -1;
    return __builtin_ctz(m);
}
void print_data_byte(const column_context& c, const trace_record& r, const trace_list_item& item,
                     const column_line&) {
    // Shows byte accesses only: a record with several lanes leaves the column empty, and the word
    // and long columns take it if its lanes are adjacent.
    const int lane = single_lane(r);
    if (lane < 0) return;
    dim_if_needed(r);
    if (unknown_data(r)) put("XX");
    else print_numeric(r.data[lane], 0, 1, item.bit_mask, c.big_endian);
    out_attribute(column_attr_plain);
}
uint64_t eval_data_byte(const column_context&, const trace_record& r, const trace_list_item&) {
    const int lane = single_lane(r);
    return lane < 0 || unknown_data(r) ? ~uint64_t(0) : r.data[lane];
}

void print_data_word(const column_context&, const trace_record& r, const trace_list_item&, const column_line&) {
    // Any two adjacent lanes qualify, including a pair that starts at an odd lane: mask 0x06 gives
    // the word in lanes 1 and 2.
    const int f = shifted_form(lane_mask(r), 3, 6);
    if (f < 0) return;
    dim_if_needed(r);
    if (unknown_data(r)) put("XXXX");
    else hex_digits(bytes_msb(r, f, 2), 4);
    out_attribute(column_attr_plain);
}
uint64_t eval_data_word(const column_context&, const trace_record& r, const trace_list_item&) {
    const int f = shifted_form(lane_mask(r), 3, 6);
    if (f < 0) return ~uint64_t(0);
    // Unknown data gives 0x10000, a number that no 16-bit word can have, while a record that is
    // not a word access gives all ones. A caller can tell the two apart.
    return unknown_data(r) ? 0x10000 : bytes_msb(r, f, 2);
}

void print_data_long(const column_context&, const trace_record& r, const trace_list_item&, const column_line&) {
    const int f = shifted_form(lane_mask(r), 15, 4);
    if (f < 0) return;
    dim_if_needed(r);
    if (unknown_data(r)) put("XXXXXXXX");
    else hex_digits(bytes_msb(r, f, 4), 8);
    out_attribute(column_attr_plain);
}
uint64_t eval_data_long(const column_context&, const trace_record& r, const trace_list_item&) {
    const int f = shifted_form(lane_mask(r), 15, 4);
    if (f < 0 || unknown_data(r)) return ~uint64_t(0);
    return bytes_msb(r, f, 4);
}

// Lane groups of the capital-letter data columns (key bits 3-7).
int group_bytes(int group) {
    // The key's bits 3-7 name a group, with two codes for each size from one to four bytes. For
    // data_match_value the first code fixes the lane through the key's low three bits and the
    // second accepts any lane. Another code has size 0 and prints no digits.
    switch (group) {
        case 16: case 24: return 1;
        case 32: case 40: return 2;
        case 48: case 56: return 3;
        case 64: case 72: return 4;
        case 128: return 8;
        default: return 0;
    }
}

void print_data_lane(const column_context& c, const trace_record& r, const trace_list_item& item,
                     const column_line&) {
    const int L = int(item.key & 7), n = group_bytes(int(item.key & 0xF8));
    // All lanes of the group must be present, but further lanes do not matter. Key 0x22 (group 32,
    // lane 2) prints lanes 2 and 3 of a four-byte access with mask 0x0F, whereas data_match_value
    // accepts that key only for mask 0x0C.
    for (int i = 0; i < n; ++i)
        if (!lane_present(r, L + i)) return;
    dim_if_needed(r);
    if (unknown_data(r)) {
        for (int i = 0; i < n; ++i) put("XX");
    } else if (n == 1) {
        print_numeric(r.data[L], 0, 1, item.bit_mask, c.big_endian);
    } else {
        hex_digits(bytes_msb(r, L, n), 2 * n);
    }
    out_attribute(column_attr_plain);
}
uint64_t eval_data_lane(const column_context&, const trace_record& r, const trace_list_item& item) {
    const int L = int(item.key & 7), n = group_bytes(int(item.key & 0xF8));
    // A one-byte column answers 256 when its lane is missing, which no byte can equal. Wider
    // groups use the all-ones mark.
    for (int i = 0; i < n; ++i)
        if (!lane_present(r, L + i)) return n == 1 ? 256 : ~uint64_t(0);
    if (unknown_data(r)) return n == 1 ? 256 : ~uint64_t(0);
    return bytes_msb(r, L, n);
}

// The value the capital data columns compare, or false when the record's
// lane mask has not the form the column asks.
bool data_match_value(const trace_record& r, int64_t key, uint64_t& value) {
    if (unknown_data(r)) return false;
    int group = int(key & 0xF8);
    int L = int(key & 7);
    const uint32_t m = lane_mask(r);
    // A key without a group takes the size from the record's width and accepts any lane, so the
    // search follows whatever access was made. Eight bytes can only start at lane 0, and other
    // widths never match.
    if (group == 0) {
        switch (r.width) {
            case 1: group = 24; break;
            case 2: group = 40; break;
            case 3: group = 56; break;
            case 4: group = 72; break;
            case 8: group = 128; L = 0; break;
            default: return false;
        }
    }
    int first;
    switch (group) {
        // The fixed groups require the mask to be exactly this group. A byte search on one lane
        // therefore does not hit a word or long access that happens to include the lane.
        case 16: if (m != (1u << L)) return false; first = L; break;
        case 24: first = single_lane(r); if (first < 0) return false; break;
        case 32: if (m != (3u << L)) return false; first = L; break;
        case 40: first = shifted_form(m, 3, 6); if (first < 0) return false; break;
        case 48: if (m != (7u << L)) return false; first = L; break;
        case 56: first = shifted_form(m, 7, 5); if (first < 0) return false; break;
        case 64: if (m != (15u << L)) return false; first = L; break;
        case 72: first = shifted_form(m, 15, 4); if (first < 0) return false; break;
        case 128: if (m != (255u << L)) return false; first = L; break;
        default: return false;
    }
    const int n = group_bytes(group);
    // Keeps bytes_msb within the record. The mask has 16 bits, so group 32 at lane 7 can be
    // satisfied by mask 0x180, but 7 + 2 = 9 would read past the eight data bytes.
    if (first + n > 8) return false;
    value = bytes_msb(r, first, n);
    return true;
}
int match_data_capital(const column_context&, const trace_record& r, const trace_list_item& item,
                       const channel_match_value& v) {
    uint64_t value;
    if (!data_match_value(r, item.key, value)) return 1;
    return match_numeric_value(value, v);
}
int data_differs(const column_context&, const trace_record& r, const trace_list_item&, const trace_record& o) {
    // Different lane masks are a difference whatever the data is. With equal masks only the
    // present lanes are compared, so leftover bytes in unused lanes cause no false change.
    if (lane_mask(r) != lane_mask(o)) return 1;
    for (int i = 0; i < 8; ++i)
        if (lane_present(r, i) && r.data[i] != o.data[i]) return 1;
    return 0;
}

void print_bus_data(const column_context&, const trace_record& r, const trace_list_item& item, const column_line&) {
    const int n = int(item.key);
    // Key 1 stands for the single byte in lane 1, and any other key is the number of lanes shown
    // from lane 0.
    const int from = n == 1 ? 1 : 0;
    const int count = n == 1 ? 1 : n;
    const bool unknown = unknown_data(r);
    for (int i = from; i < from + count && i < 8; ++i) {
        const bool carried = lane_present(r, i);
        if (unknown) {
            if (carried) put("XX");
            else blanks(2);
            continue;
        }
        // The bus bytes of lanes that took no part in the access are printed dimmed and not left
        // out, since bus_data has a value for them as well. For unknown data such lanes become
        // blanks.
        out_attribute(carried ? column_attr_plain : column_attr_dim);
        hex_digits(r.bus_data[i], 2);
    }
    out_attribute(column_attr_plain);
}
uint64_t eval_bus_data(const column_context&, const trace_record& r, const trace_list_item& item) {
    if (unknown_data(r)) return ~uint64_t(0);
    if (item.width <= 2 && item.key == 1) return r.bus_data[1];
    const int n = item.key == 2 ? 2 : 4;
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | r.bus_data[i];
    return v;
}
// Serves columns whose search can be answered by their evaluate callback. A column without one and
// a record without a value both count as no match, so ranges and masks never see the all-ones
// mark.
int match_evaluated(const column_context& c, const trace_record& r, const trace_list_item& item,
                    const channel_match_value& v) {
    if (!item.evaluate) return 1;
    const uint64_t value = item.evaluate(c, r, item);
    if (value == ~uint64_t(0)) return 1;
    return match_numeric_value(value, v);
}
int evaluated_differs(const column_context& c, const trace_record& r, const trace_list_item& item,
                      const trace_record& o) {
    if (!item.evaluate) return 0;
    return item.evaluate(c, r, item) != item.evaluate(c, o, item);
}

void print_record_byte(const column_context& c, const trace_record& r, const trace_list_item& item,
                       const column_line&) {
    print_numeric(trace_record_byte(r, item.byte_index), 0, 1, item.bit_mask, c.big_endian);
}
uint64_t eval_record_byte(const column_context&, const trace_record& r, const trace_list_item& item) {
    return trace_record_byte(r, item.byte_index);
}

// --- cycle ----------------------------------------------------------------------------

void print_cycle(const column_context& c, const trace_record& r, const trace_list_item&, const column_line&) {
    char t[8];
    cycle_kind_text(c, r, t);
    // The error attribute takes precedence over dimming when both bits are set.
    out_attribute((r.cycle & 0x400) ? column_attr_error
                                    : (r.cycle & column_dim_status) ? column_attr_dim : column_attr_plain);
    put_n(t, 7);
    out_attribute(column_attr_plain);
}

int parse_cycle_value(channel_match_value& out, const trace_list_item&) {
    read_name(out, " <cycle> ", 9, false);
    // Words of up to seven letters are put in lower case and filled with blanks to seven, the form
    // in which cycle_kind_text delivers its names: "Fetch" becomes "fetch  ". Longer words are
    // stored unfilled, and the matcher compares their first seven letters.
    char t[8] = "       ";
    for (int i = 0; i < 7 && out.text[i]; ++i) t[i] = char(std::tolower(uint8_t(out.text[i])));
    const bool long_word = std::strlen(out.text) > 7;
    std::string full(out.text);
    for (char& ch : full) ch = char(std::tolower(uint8_t(ch)));
    std::snprintf(out.text, sizeof out.text, "%s", long_word ? full.c_str() : t);
    return 9;
}

int match_cycle(const column_context& c, const trace_record& r, const trace_list_item&,
                const channel_match_value& v) {
    if (no_bus_cycle(r)) return 1;
    const std::string w(v.text);
    const bool valid = r.status & trs_valid;
    const bool write = r.cycle & tcy_write;
    // The general words are tested before the names because they cover several of them: "read"
    // finds every valid record that is not a write. They are written with their filling blanks,
    // since parse_cycle_value stores them so.
    if (w == "r      " || w == "read   ") return valid && !write ? 0 : 1;
    if (w == "rw     ") return (r.cycle & 1) ? 1 : 0;
    if (w == "w      " || w == "write  ") return valid && write ? 0 : 1;
    if (w == "p      " || w == "program") return (r.cycle & (tcy_fetch | tcy_flow)) ? 0 : 1;
    char t[8];
    cycle_kind_text(c, r, t);
    // The name must be the one shown in the column, including its size: "wr-long" finds four-byte
    // writes, while "wr-data" finds only writes whose text was left without a size.
    return std::strncmp(t, v.text, 7) == 0 ? 0 : 1;
}

int cycle_differs(const column_context& c, const trace_record& r, const trace_list_item&, const trace_record& o) {
    char a[8], b[8];
    cycle_kind_text(c, r, a);
    cycle_kind_text(c, o, b);
    return std::strncmp(a, b, 7) != 0;
}

// --- run ------------------------------------------------------------------------------

void print_run(const column_context&, const trace_record& r, const trace_list_item&, const column_line&) {
    char t[3];
    // The three characters have no zero byte at the end, so they are printed one by one. Codes
    // below 0x20 stand for glyphs and go out as raw cells.
    run_column_text(r, t);
    for (char ch : t) {
        if (uint8_t(ch) < 0x20) glyph(uint8_t(ch));
        else out_char(uint8_t(ch));
    }
}

// --- times ----------------------------------------------------------------------------

void put_time(int64_t t, int width) {
    if (width >= 20) win_put_time_seconds20(t);
    else win_put_time10(t);
}

// Stands in the place of a zero difference when the source cannot tell equal times from close
// ones. Each text fills the 10 or 20 columns of the time format it replaces.
void resolution_text(const column_context& c, int width) {
    const char* t10;
    const char* t20;
    switch (c.source_kind) {
        case tsk_kordian: t10 = "  <0.004us"; t20 = "       <0.000000004s"; break;
        case tsk_probe: t10 = "  <0.020us"; t20 = "       <0.000000020s"; break;
        case tsk_fdx: t10 = "   0.000us"; t20 = "        0.000000000s"; break;
        case tsk_la: t10 = "   0.001us"; t20 = "        0.000000001s"; break;
        default: t10 = "  <0.100us"; t20 = "       <0.000000100s"; break;
    }
    put(width >= 20 ? t20 : t10);
}

void print_difference(const column_context& c, int64_t from, int64_t to, bool this_valid, bool other_valid,
                      int width, bool dummy) {
    // A line without a time of its own prints ERROR, but a missing neighbour only leaves the
    // column empty, as at the ends of a list. The order of the two tests decides which is shown
    // when both are missing.
    if (!this_valid) {
        put("ERROR");
        return;
    }
    if (!other_valid) return;
    out_attribute(dummy ? column_attr_dim : column_attr_plain);
    const int64_t d = to - from;
    if (d == 0 && !c.exact_zero) resolution_text(c, width);
    else put_time(d, width);
    out_attribute(column_attr_plain);
}

void print_time_back(const column_context& c, const trace_record&, const trace_list_item& item,
                     const column_line& line) {
    print_difference(c, line.previous, line.time, trace_time_valid(line.time), trace_time_valid(line.previous),
                     item.width, line.dummy);
}
void print_time_fore(const column_context& c, const trace_record&, const trace_list_item& item,
                     const column_line& line) {
    print_difference(c, line.time, line.next, trace_time_valid(line.time), trace_time_valid(line.next), item.width,
                     line.dummy);
}
// A record without a valid time falls back to the time of its list line, which may be invalid too;
// print_time_from and print_energy check the result again.
int64_t record_time(const trace_record& r, const column_line& line) {
    return trace_time_valid(r.time) ? r.time : line.time;
}
void print_time_from(int64_t t, int64_t origin, int width) {
    if (!trace_time_valid(t) || !trace_time_valid(origin)) return;
    put_time(t - origin, width);
}
void print_time_zero(const column_context& c, const trace_record& r, const trace_list_item& item,
                     const column_line& line) {
    print_time_from(record_time(r, line), c.zero_time, item.width);
}
void print_time_trigger(const column_context& c, const trace_record& r, const trace_list_item& item,
                        const column_line& line) {
    print_time_from(record_time(r, line), c.trigger_time, item.width);
}
void print_time_ref(const column_context& c, const trace_record& r, const trace_list_item& item,
                    const column_line& line) {
    print_time_from(record_time(r, line), c.reference_time, item.width);
}
uint64_t eval_time_zero(const column_context& c, const trace_record& r, const trace_list_item&) {
    return trace_time_valid(r.time) ? uint64_t(r.time - c.zero_time) : uint64_t(trace_no_time);
}
uint64_t eval_time_trigger(const column_context& c, const trace_record& r, const trace_list_item&) {
    return trace_time_valid(r.time) && trace_time_valid(c.trigger_time) ? uint64_t(r.time - c.trigger_time)
                                                                         : uint64_t(trace_no_time);
}
uint64_t eval_time_ref(const column_context& c, const trace_record& r, const trace_list_item&) {
    return trace_time_valid(r.time) && trace_time_valid(c.reference_time) ? uint64_t(r.time - c.reference_time)
                                                                           : uint64_t(trace_no_time);
}
void print_energy(const column_context& c, const trace_record& r, const trace_list_item& item,
                  const column_line& line) {
    const int64_t t = record_time(r, line);
    if (!trace_time_valid(t) || !c.services->energy_at) return;
    const int64_t e = c.services->energy_at(c.services->ctx, t);
    if (e == -1) return;  // no energy known at that time
    if (item.width >= 20) win_put_energy_joules20(e);
    else win_put_energy10(e);
}

int match_time_back(const column_context& c, const trace_record& r, const trace_list_item&,
                    const channel_match_value& v) {
    if (no_bus_cycle(r) || !trace_time_valid(r.time) || !trace_time_valid(c.match_previous_time)) return 1;
    const int64_t d = r.time - c.match_previous_time;
    // The limits are compared as signed numbers, so a range with a negative start works. Both ends
    // are included.
    return int64_t(v.a) <= d && d <= int64_t(v.b) ? 0 : 1;
}
int match_time_zero(const column_context& c, const trace_record& r, const trace_list_item&,
                    const channel_match_value&) {
    if (no_bus_cycle(r)) return 1;
    // Finds the places where the time base starts anew: a record without a valid time, one with a
    // negative time, or one that is earlier than the record before it. Records without a bus cycle
    // are left out first.
    if (!trace_time_valid(r.time) || r.time < 0) return 0;
    return trace_time_valid(c.match_previous_time) && r.time < c.match_previous_time ? 0 : 1;
}

// --- group, level, flags, marks -----------------------------------------------------

void print_group(const column_context& c, const trace_record& r, const trace_list_item& item, const column_line&) {
    if (r.cycle & tcy_no_address) return;
    std::string name;
    if (c.services->group_of(c.services->ctx, r.address, &name) < 0) return;
    field(name.c_str(), item.width);
}
uint64_t eval_group(const column_context& c, const trace_record& r, const trace_list_item&) {
    if (r.cycle & tcy_no_address) return ~uint64_t(0);
    // The service's -1 for an address outside all groups becomes all ones here, the usual mark for
    // no value. A null name pointer asks for the number alone.
    return uint64_t(int64_t(c.services->group_of(c.services->ctx, r.address, nullptr)));
}
int parse_group_value(channel_match_value& out, const trace_list_item&) {
    read_name(out, " <group> ", 67, true);
    return 9;
}
int match_group(const column_context& c, const trace_record& r, const trace_list_item&,
                const channel_match_value& v) {
    if (r.cycle & tcy_no_address) return 1;
    std::string name;
    if (c.services->group_of(c.services->ctx, r.address, &name) < 0) return 1;
    return name == v.text ? 0 : 1;
}

void print_level(const column_context& c, const trace_record& r, const trace_list_item& item,
                 const column_line&) {
    // Six bits give 0-63, which is the length the level name table must have.
    const int level = r.level & 0x3F;
    const char* name = c.level_names ? c.level_names[level] : nullptr;
    const int source = r.cycle_source & 0x0F;
    // Records decoded from raw or data messages show the number even if a name exists. The number
    // is printed with two digits in brackets, so level 5 reads (05).
    if (name && *name && source != tcs_decoded_raw && source != tcs_decoded_data) {
        field(name, item.width);
        return;
    }
    char t[8];
    std::snprintf(t, sizeof t, "(%02d)", level);
    put(t);
}
uint64_t eval_level(const column_context&, const trace_record& r, const trace_list_item&) { return r.level & 0x3F; }
int parse_level_value(channel_match_value& out, const trace_list_item&) {
    read_name(out, " <level> ", 63, false);
    return 9;
}
// Resolves a level search word against the context: the level or -1.
int level_of_word(const column_context& c, const char* w) {
    // A single digit from 0 to 7 is taken as a number and never as a name. With the extended
    // trigger only 0-3 are levels, and 4-7 give -1, which matches no record.
    if (w[0] >= '0' && w[0] <= '7' && !w[1]) {
        const int n = w[0] - '0';
        return c.extended_trigger && n > 3 ? -1 : n;
    }
    if (c.level_names)
        for (int i = 0; i < 64; ++i)
            if (c.level_names[i] && strcasecmp(c.level_names[i], w) == 0) return i;
    return -1;
}
int match_level(const column_context& c, const trace_record& r, const trace_list_item&,
                const channel_match_value& v) {
    // The word is resolved at the time of the match because the parser has no context and thus no
    // name table. This repeats for each record tested.
    const int level = level_of_word(c, v.text);
    return level >= 0 && (r.level & 0x3F) == level ? 0 : 1;
}

void print_flag(const column_context& c, const trace_record& r, const trace_list_item& item, const column_line&) {
    if (!c.extended_trigger) return;
    const int n = int(item.key);
    // Key 1 tests bit 5 and every other key bit 7 of the item's byte. eval_flag makes the same
    // choice and must be changed together with this line, or display and search would disagree.
    const uint8_t bit = n == 1 ? 0x20 : 0x80;
    if (!(trace_record_byte(r, item.byte_index) & bit)) return;
    const char* name = c.flag_names && c.flag_names[n] ? c.flag_names[n] : "";
    field(name, item.width);
}
uint64_t eval_flag(const column_context&, const trace_record& r, const trace_list_item& item) {
    const uint8_t bit = item.key == 1 ? 0x20 : 0x80;
    return (trace_record_byte(r, item.byte_index) & bit) ? 1 : 0;
}
void print_flag_all(const column_context& c, const trace_record& r, const trace_list_item& item,
                    const column_line&) {
    if (!c.extended_trigger) return;
    for (int i = 0; i < 23; ++i) {
        // The 23 flags are packed from the low bit upward over three bytes: flag 10 is bit 2 of
        // the second byte. A clear flag prints "-" in the same four columns, so the positions stay
        // fixed.
        const bool set = (trace_record_byte(r, unsigned(item.byte_index + i / 8)) >> (i % 8)) & 1;
        const char* name = c.flag_names && c.flag_names[i] ? c.flag_names[i] : "";
        field(set ? name : "-", 4);
    }
}

void print_mark(const column_context& c, const trace_record& r, const trace_list_item&, const column_line&) {
    const char letters[] = "ABCD";
    for (int i = 0; i < 4; ++i) {
        // An absent mark takes no column at all, so the following letter moves to the left.
        // eval_mark still returns all four bits, with A in bit 0.
        if ((i == 2 && c.mark_c_absent) || (i == 3 && c.mark_d_absent)) continue;
        out_char(uint8_t((r.status >> (4 + i)) & 1 ? letters[i] : '-'));
    }
}
uint64_t eval_mark(const column_context&, const trace_record& r, const trace_list_item&) { return r.status >> 4; }

// --- samples ---------------------------------------------------------------------------

void print_spare(const column_context&, const trace_record& r, const trace_list_item& item, const column_line&) {
    const bool b1 = r.status & 0x02, b3 = r.status & 0x08;
    // The same test as in list_blank_filler: the column is drawn when bit 1 of the class is clear
    // and the two status bits agree.
    if ((r.record_class & 0x02) || b1 != b3) return;
    for (int i = 0; i < item.width; ++i) glyph(5);
}
uint64_t eval_zero(const column_context&, const trace_record&, const trace_list_item&) { return 0; }
uint64_t eval_one(const column_context&, const trace_record&, const trace_list_item&) { return 1; }
void print_nothing(const column_context&, const trace_record&, const trace_list_item&, const column_line&) {}
void print_sample_bit(const column_context&, const trace_record& r, const trace_list_item& item,
                      const column_line&) {
    if (r.sample_flags & item.bit_mask) field(channel_plain_name(item).c_str(), item.width);
}
uint64_t eval_sample_bit(const column_context&, const trace_record& r, const trace_list_item& item) {
    return (r.sample_flags & item.bit_mask) ? 1 : 0;
}

// --- on-chip transactions and signals ---------------------------------------------------

void print_tsource(const column_context&, const trace_record& r, const trace_list_item& item, const column_line&) {
    field(tsource_text(r), item.width);
}
void print_ttype(const column_context& c, const trace_record& r, const trace_list_item& item, const column_line&) {
    char t[12];
    // The upper five bits of the byte hold the transaction type; its lower three belong to the
    // source number read by tsource_text.
    field(ttype_text(c.ttype_set, r.transaction[1] / 8, t), item.width);
}
void print_tsiz(const column_context&, const trace_record& r, const trace_list_item&, const column_line&) {
    static const char* const sizes[16] = {"8   ", "1   ", "2   ", "3   ", "4   ", "5   ", "6   ", "7   ",
                                          "(8) ", "16  ", "24  ", "(11)", "(12)", "(13)", "(14)", "(15)"};
    // Bit 0x10 of the sample flags means 32 bytes and overrides the size code.
    put((r.sample_flags & 0x10) ? "32  " : sizes[r.sub_kind & 15]);
}
// This is the size code and not the number of bytes: code 0 prints as 8 and code 9 as 16. The
// 32-byte flag is not included, so a search cannot see it.
uint64_t eval_tsiz(const column_context&, const trace_record& r, const trace_list_item&) { return r.sub_kind & 15; }
void print_tt(const column_context&, const trace_record& r, const trace_list_item&, const column_line&) {
    for (int i = 4; i >= 0; --i) out_char(uint8_t('0' + ((r.transfer >> i) & 1)));
}
uint64_t eval_tt(const column_context&, const trace_record& r, const trace_list_item&) { return r.transfer & 0x1F; }
void print_stream(const column_context&, const trace_record& r, const trace_list_item&, const column_line&) {
    hex_digits(r.cycle, 8);
}
uint64_t eval_stream(const column_context&, const trace_record& r, const trace_list_item&) { return r.cycle; }
void print_cshow(const column_context& c, const trace_record& r, const trace_list_item& item, const column_line&) {
    const uint8_t b = trace_record_byte(r, item.byte_index);
    out_char((b & 0x80) ? 'C' : '-');
    out_char('.');
    // The two settings read the byte differently. For 0xC4 the cycle modes give C.08, from bits
    // 3-6, and the normal form gives C.L.02, with bit 6 as a letter and bits 1-5 as the number.
    if (c.show_cycle_modes) {
        hex_digits((b >> 3) & 0x0F, 2);
        return;
    }
    out_char((b & 0x40) ? 'L' : 'R');
    out_char('.');
    hex_digits((b >> 1) & 0x1F, 2);
}
void print_ptrace(const column_context& c, const trace_record& r, const trace_list_item&, const column_line&) {
    if (!(c.source_flags & 4)) return;
    put(((r.cycle & 4) || (r.record_class & 4)) ? "ptrace" : "      ");
}

// KORDIAN analog channels: the reading of the pod's sample word in
// millionths of the channel's unit, -1 when the word holds another range.
uint64_t eval_analog(const column_context& c, const trace_record& r, const trace_list_item& item) {
    const unsigned selector = unsigned(item.key) & 0xFF;
    const unsigned word_index = selector >> 4;
    unsigned range = selector & 0x0F;
    // The selector's low nibble names a range; values above 7 are moved down by 4 to fit the
    // three-bit range field in the sample word. Selector 0x2A means word 2 and range 6.
    if (range > 7) range -= 4;
    const uint16_t word = uint16_t(r.samples[(2 * word_index) % 64] | (r.samples[(2 * word_index + 1) % 64] << 8));
    // A sample word holds one range at a time, so a word tagged with another range has no reading
    // for this channel and the column stays empty.
    if (((word >> 12) & 7) != range) return ~uint64_t(0);
    const int64_t factor = c.analog_calibration ? c.analog_calibration[range * 16 + (selector & 0x0F)] : 1000000;
    // The 12-bit reading is a fraction of 4096. With the default factor of 1000000 a reading of
    // 2048 gives 500000 millionths, which print_analog shows as 0.500000. Multiplying first keeps
    // the precision that an early division would lose.
    return uint64_t(int64_t(word & 0xFFF) * factor / 4096);
}
void print_analog(const column_context& c, const trace_record& r, const trace_list_item& item, const column_line&) {
    const uint64_t v = eval_analog(c, r, item);
    if (v == ~uint64_t(0)) return;
    char t[24];
    std::snprintf(t, sizeof t, "%9.6f", double(int64_t(v)) * 1e-6);
    field(t, item.width);
}

}  // namespace

// --- texts -------------------------------------------------------------------------------

// A DMA cycle (in decoded flow records: an access of the DMA engine's
// Nexus client).
constexpr uint32_t cycle_dma = 0x100;

// Fills the buffer with exactly seven characters and a zero byte, for both the display and the
// comparisons. The name depends on the record's source first and then on the cycle bits, where the
// first matching bit wins. A write is therefore named as such only if neither the blank, flow,
// fetch nor DMA bits apply.
const char* cycle_kind_text(const column_context& c, const trace_record& r, char out[8]) {
    const uint32_t s = r.cycle;
    const char* t;
    bool sized = true;
    const int source = r.cycle_source & 0x0F;
    auto flow_text = [&]() -> const char* {
        if (s & 0x8) return "       ";
        if (s & 0x1000000) return (c.source_flags & 4) ? "ptrace " : "execute";
        if (s & 0x2) return "fetch  ";
        if (s & cycle_dma) return (s & 0x40) ? "wr-dma " : "rd-dma ";
        if (s & 0x40) return "wr-data";
        return "rd-data";
    };
    switch (source) {
        case tcs_snoop: t = "snoop  "; break;
        case tcs_decoded_raw:
        case tcs_decoded_data: {
            int type = r.transfer;
            if (type == 0) type = 3;
            const char* n = c.services->bus_cycle_name(c.services->ctx, type);
            // A type that the service does not know gives a null pointer and is shown as
            // undefined.
            t = n ? n : "undef  ";
            break;
        }
        case tcs_flow:
        case tcs_flow2: t = flow_text(); break;
        case tcs_art: t = c.services->art_step_text(c.services->ctx, r); break;
        default:
            // Bit 0x1000 keeps the plain "data" ending for cycles of this branch. The other
            // sources always allow the size to be filled in.
            sized = !(s & 0x1000);
            if (s & 0x1000000) {
                if (r.lanes & 0x40000000u) t = (r.lanes & 0x20000000u) ? "exes   " : "execute";
                else t = flow_text();
            } else if (s & 0x8) t = "       ";
            else if (s & 0x2) t = "fetch  ";
            else if (s & cycle_dma) t = (s & 0x40) ? "wr-dma " : "rd-dma ";
            else if (s & 0x40) t = "wr-data";
            else t = "rd-data";
            break;
    }
    // Pads or cuts to seven characters, so match_cycle and cycle_differs may compare seven bytes
    // whatever the length of a service's text.
    std::snprintf(out, 8, "%-7.7s", t ? t : "");
    // Replaces the ending "data" by the access size: "wr-data" with width 4 becomes "wr-long". The
    // DMA names also have the dash but end differently and stay as they are. Four bytes are
    // replaced by four, so the zero byte survives.
    if (out[2] == '-' && sized && std::strncmp(out + 3, "data", 4) == 0) {
        const char* w;
        switch (r.width) {
            case 1: w = "byte"; break;
            case 2: w = "word"; break;
            case 3: w = "trip"; break;
            case 4: w = "long"; break;
            case 8: w = "quad"; break;
            default: w = "err "; break;
        }
        std::memcpy(out + 3, w, 4);
    }
    return out;
}

void run_column_text(const trace_record& r, char out[3]) {
    const int cls = r.record_class & 7;
    const bool b1 = r.status & 0x02, b2 = r.status & 0x04, b3 = r.status & 0x08;
    // A character code below 0x20 that print_run sends out as a glyph. Status bit 2 decides first,
    // then bit 2 of the class.
    const char g = b2 ? 7 : (cls < 4 ? 3 : 10);
    const int k = cls & 3;
    out[0] = out[1] = out[2] = ' ';
    // Status bits 1 and 3 select the event and the low two class bits its text. Status 0 with
    // class 0 gives GO and a glyph, status 0x0A with class 0 gives BRK. Combinations without a
    // text, such as bit 3 alone, keep the three blanks set above.
    if (!b1 && !b3) {
        if (k <= 1) {
            out[0] = 'G';
            out[1] = 'O';
        } else if (k == 2) {
            out[1] = 't';
        }
        out[2] = g;
    } else if (b1 && !b3) {
        if (k >= 2) {
            out[0] = 'b';
            out[1] = k == 2 ? 't' : ' ';
            out[2] = g;
        }
    } else if (b1 && b3) {
        if (k <= 1) {
            out[0] = 'B';
            out[1] = 'R';
            out[2] = 'K';
        }
    }
}

const char* tsource_text(const trace_record& r) {
    static const char* const names[32] = {
        "PCI",    "res(1)", "res(2)", "res(3)",  "LocalBus", "res(5)",  "res(6)",   "res(7)",
        "ConfSpace", "res(9)", "BootSeq", "res(11)", "RapidIO", "res(13)", "res(14)", "LocalSpace",
        "CPU(i)", "CPU(d)", "res(18)", "res(19)", "CPM",      "DMA",     "res(22)",  "SAP",
        "ETH0",   "ETH1",   "ETH2",   "res(27)", "RIO(mu)",  "RIO(du)", "RIO(pwu)", "invalid"};
    // The five-bit source number lies across two bytes: the low three bits of one and the top two
    // of the next. Values 5 and 0x40 give 5 * 4 + 1 = 21, "DMA". The largest index is 31, so the
    // table needs no bounds check.
    return names[(r.transaction[1] & 7) * 4 + r.transaction[2] / 64];
}

// Returns either a constant text or the caller's buffer, so the buffer must live as long as the
// result is used.
const char* ttype_text(int set, int type, char out[12]) {
    if (set < 0 || set > 4) return "";
    struct named {
        int type;
        const char* text;
    };
    static const named set0[] = {{0, "wr_loc_snoop"}, {1, "wr_no_loc_snoop"}, {2, "wr_alloc"}, {3, "wr_alloc_lock"},
                                 {8, "rd_loc_snoop"}, {9, "rd_no_loc_snoop"}, {10, "rd_unlock"},
                                 {16, "atomic_clear"}, {17, "atomic_set"}, {18, "atomic_dec"}, {19, "atomic_inc"}};
    static const named set1[] = {{0, "wr"}, {1, "res(01)"}, {2, "wr_alloc"}, {3, "wr_alloc_lock"}, {8, "rd"},
                                 {9, "res(09)"}, {10, "rd_unlock"}, {16, "atomic_clear"}, {17, "atomic_set"},
                                 {18, "atomic_dec"}, {19, "atomic_inc"}};
    static const named set2[] = {{0, "mem_wr"}, {1, "IO wr"}, {8, "mem_rd"}, {9, "IO rd"}};
    static const named set3[] = {{0, "NWRITE"}, {1, "NWRITE_R"}, {2, "SWRITE"}, {3, "FLUSH with data"},
                                 {8, "NREAD"}, {9, "IO_READ_HOME"}, {16, "atomic_clear"}, {17, "atomic_set"},
                                 {18, "atomic_dec"}, {19, "atomic_inc"}, {28, "MAINT wr"}, {29, "MAINT rd"},
                                 {30, "DOORBELL"}, {31, "MESSAGE"}};
    const named* table = nullptr;
    size_t n = 0;
    switch (set) {
        case 0: table = set0; n = std::size(set0); break;
        case 1: table = set1; n = std::size(set1); break;
        case 2: table = set2; n = std::size(set2); break;
        case 3: table = set3; n = std::size(set3); break;
        // Set 4 is accepted but has no names, so all of its types get the numbered form below.
        default: break;
    }
    for (size_t i = 0; i < n; ++i)
        if (table[i].type == type) return table[i].text;
    // The mask limits the number to three digits, so the text always fits into the twelve bytes.
    // Type 20 in set 0 gives "res(20)".
    std::snprintf(out, 12, "res(%02d)", type & 0xFF);
    return out;
}

// --- columns of the list's evaluation ----------------------------------------------

void print_eval_column(const column_context& c, const trace_record& r, const trace_list_item& item,
                       const column_line& line) {
    // Without an evaluation, or with one that has no print function, the column stays empty;
    // match_eval_column reports no match in the same case.
    if (c.eval && c.eval->print) c.eval->print(c.eval_ctx, c, r, item, line);
}
int match_eval_column(const column_context& c, const trace_record& r, const trace_list_item& item,
                      const channel_match_value& v) {
    return c.eval && c.eval->match ? c.eval->match(c.eval_ctx, c, r, item, v) : 1;
}
// IGNORE reads no value; the time columns a time range.
int parse_eval_column(channel_match_value& out, const trace_list_item& item) {
    return item.key == cek_ignore ? parse_none(out, item) : parse_time_range(out, item);
}

const column_callbacks& column_family_callbacks(column_family f) {
    // The entries stand in the order of the column_family values and are indexed by them, so a new
    // family needs its row at the same position. A row holds print, evaluate, parse, match and
    // differs; null means that the column lacks the ability. Parse and match must come from the
    // same pair, since the address, time and name readers store their values in different forms.
    static const column_callbacks table[cf_family_count] = {
        /* cf_address */ {print_address_col, eval_address_col, parse_address, match_address_col, address_col_differs},
        /* cf_symbol */ {print_symbol, eval_address_col, parse_address, match_address_col, address_col_differs},
        /* cf_symbol_n */ {print_symbol_n, eval_address_col, nullptr, nullptr, address_col_differs},
        /* cf_var */ {print_var, nullptr, nullptr, nullptr, nullptr},
        /* cf_flen */ {print_flen, eval_flen, parse_numeric, match_evaluated, evaluated_differs},
        /* cf_data_any */ {print_data_any, eval_data_any, parse_numeric, match_data_capital, data_differs},
        /* cf_data_byte */ {print_data_byte, eval_data_byte, parse_numeric, match_data_capital, data_differs},
        /* cf_data_word */ {print_data_word, eval_data_word, parse_numeric, match_data_capital, data_differs},
        /* cf_data_long */ {print_data_long, eval_data_long, parse_numeric, match_data_capital, data_differs},
        /* cf_data_lane */ {print_data_lane, eval_data_lane, parse_numeric, match_data_capital, data_differs},
        /* cf_bus_data */ {print_bus_data, eval_bus_data, parse_numeric, match_evaluated, evaluated_differs},
        /* cf_record_byte */ {print_record_byte, eval_record_byte, parse_numeric, match_numeric_field,
                              numeric_field_differs},
        /* cf_cycle */ {print_cycle, nullptr, parse_cycle_value, match_cycle, cycle_differs},
        /* cf_run */ {print_run, nullptr, nullptr, nullptr, nullptr},
        /* cf_time_zero */ {print_time_zero, eval_time_zero, parse_none, match_time_zero, nullptr},
        /* cf_time_back */ {print_time_back, nullptr, parse_time_range, match_time_back, nullptr},
        /* cf_time_fore */ {print_time_fore, nullptr, nullptr, nullptr, nullptr},
        /* cf_time_trigger */ {print_time_trigger, eval_time_trigger, nullptr, nullptr, nullptr},
        /* cf_time_ref */ {print_time_ref, eval_time_ref, nullptr, nullptr, nullptr},
        /* cf_energy */ {print_energy, nullptr, nullptr, nullptr, nullptr},
        /* cf_group */ {print_group, eval_group, parse_group_value, match_group, evaluated_differs},
        /* cf_level */ {print_level, eval_level, parse_level_value, match_level, evaluated_differs},
        /* cf_flag */ {print_flag, eval_flag, parse_channel_bit_value, match_evaluated, evaluated_differs},
        /* cf_flag_all */ {print_flag_all, nullptr, nullptr, nullptr, nullptr},
        /* cf_mark */ {print_mark, eval_mark, parse_numeric, match_evaluated, evaluated_differs},
        /* cf_spare */ {print_spare, eval_zero, nullptr, nullptr, nullptr},
        /* cf_sample */ {print_nothing, eval_one, nullptr, nullptr, nullptr},
        /* cf_sample_bit */ {print_sample_bit, eval_sample_bit, parse_channel_bit_value, match_evaluated,
                             evaluated_differs},
        /* cf_tsource */ {print_tsource, nullptr, nullptr, nullptr, nullptr},
        /* cf_ttype */ {print_ttype, nullptr, nullptr, nullptr, nullptr},
        /* cf_tsiz */ {print_tsiz, eval_tsiz, parse_numeric, match_evaluated, evaluated_differs},
        /* cf_tt */ {print_tt, eval_tt, parse_numeric, match_evaluated, evaluated_differs},
        /* cf_stream */ {print_stream, eval_stream, nullptr, nullptr, nullptr},
        /* cf_cshow */ {print_cshow, nullptr, nullptr, nullptr, nullptr},
        /* cf_ptrace */ {print_ptrace, nullptr, nullptr, nullptr, nullptr},
        /* cf_analog */ {print_analog, eval_analog, nullptr, nullptr, nullptr},
        /* cf_nexus_56x */ {print_nexus_message_56x, nullptr, nullptr, nullptr, nullptr},
        /* cf_nexus_55xx */ {print_nexus_message_55xx, nullptr, nullptr, nullptr, nullptr},
        /* cf_diag */ {print_diag_record, nullptr, nullptr, nullptr, nullptr},
        /* cf_bit */ {print_channel_bit, eval_channel_bit_value, parse_channel_bit_value, match_channel_bit,
                      channel_bit_differs},
        /* cf_word */ {print_channel_word, eval_trace_channel_word, parse_channel_word_value, match_channel_word,
                       channel_word_differs},
        /* cf_list_option */ {list_blank_filler, nullptr, nullptr, nullptr, nullptr},
        /* cf_eval */ {print_eval_column, nullptr, parse_eval_column, match_eval_column, nullptr},
    };
    // The index is not checked, so the family must be below cf_family_count.
    return table[f];
}

// The list's filler of columns that do not apply to a record: a row of
// rule glyphs where the record carries no bus cycle of its own, else a
// single '/'.
void list_blank_filler(const column_context&, const trace_record& r, const trace_list_item& item,
                       const column_line&) {
    const bool fetch = (r.status & 0x2) != 0, dummy = (r.status & 0x8) != 0;
    // With bit 1 of the class clear, the status values 0x00 and 0x0A draw the full row, while 0x02
    // and 0x08 give the slash. The slash is one cell whatever the width and is not padded here.
    if (!(r.record_class & 0x2) && fetch == dummy) {
        for (int i = 0; i < item.width; ++i) out_cell(list_cell_blank_fill);
        return;
    }
    out_cell(list_cell_blank_slash);
}

}  // namespace ksx
