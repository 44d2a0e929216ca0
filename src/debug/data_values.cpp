/*
 * Turns command-line text into target bytes for commands that take a list of data values, and
 * parses single decimal float arguments. parse_data_value_list walks the interpreter's shared
 * buffer through its scan position: a '%' prefix changes the format or byte order held in the
 * data_value_buffer, and other items go to the expression evaluator and are appended in the
 * current format. Integers, characters, addresses and bitmasks go through store_data_value, floats
 * through float_to_format_bytes and store_bytes. Since the state lives in the buffer, a prefix
 * affects only the values after it, and a later call can continue the same list.
 */
#include "debug/data_values.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/float_text.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "debug/debugger_state.h"
#include "expr/evaluator.h"
#include "expr/par_expect.h"

namespace ksx {

namespace {

// A null full name is allowed, because find_keyword_record tests both names for null before
// comparing them.
constexpr command_record float_entry(const char* abbrev, const char* full, uint32_t parameter) {
    return cmd_command({abbrev, full}, nullptr).param(parameter);
}

// Types a value of the list may have.
constexpr uint32_t value_types = tm_empty | tm_binary | tm_hex | tm_integer | tm_float | tm_ascii | tm_string |
                                 tm_address;

constexpr command_record value_list_prompts[] = {
    cmd_header(),
    cmd_prompt(" <value> "),
    cmd_symbol("%", " format  "),
    cmd_end(),
};

// Moving the scan position first makes the error refer to the offending text instead of to
// wherever parsing had stopped.
[[noreturn]] void raise_here(int at, const char* key) {
    interp().scan = at;
    raise_cmd_error(key);
}

// A keyword of letters and digits at the scan position, upper-cased.
int read_keyword(char* out, int max) {
    interp_state& ip = interp();
    int n = 0;
    while (std::isalnum(static_cast<unsigned char>(ip.buffer[ip.scan])) && n < max) {
        out[n++] = char(std::toupper(static_cast<unsigned char>(ip.buffer[ip.scan])));
        ++ip.scan;
    }
    out[n] = 0;
    return n;
}

// '%' and one keyword of the format table (FLOAT takes '.' and a format).
void read_format_prefix(data_value_buffer& buf) {
    interp_state& ip = interp();
    const int at = ip.scan;
    ++ip.scan;  // '%'
    char word[32];
    read_keyword(word, int(sizeof word) - 1);
    const command_record* r = find_keyword_record(data_format_table, word);
    if (!r) raise_here(at, "##cbf_invkeyw");
    // Only a row with a nested table needs the second keyword: "%FLOAT.IEEE" ends with format
    // 0x4101. A missing '.' is reported where it was expected, and an unknown float name at that
    // name, not at the '%'.
    if (r->table()) {
        if (ip.buffer[ip.scan] != '.') raise_here(ip.scan, "##cbf_invkeyw");
        ++ip.scan;
        const int float_at = ip.scan;
        read_keyword(word, int(sizeof word) - 1);
        r = find_keyword_record(r->table(), word);
        if (!r) raise_here(float_at, "##cbf_invkeyw");
        buf.format = r->value;
    } else if (r->value == data_format_big_endian) {
        buf.byte_order = 0;
    } else if (r->value == data_format_little_endian) {
        buf.byte_order = 1;
    } else {
        buf.format = r->value;
    }
    skip_blanks();
}

// Expects the bytes most significant first and reverses them when byte_order is 1: 3F C0 00 00 is
// then stored as 00 00 C0 3F. The size check precedes the first write, so a value that does not
// fit leaves the buffer unchanged.
void store_bytes(data_value_buffer& buf, const uint8_t* bytes, int n, int at) {
    if (buf.length + uint32_t(n) > uint32_t(data_value_max)) raise_here(at, "##cbf_toolongspec");
    for (int i = 0; i < n; ++i) {
        buf.data[buf.length + uint32_t(i)] = buf.byte_order ? bytes[n - 1 - i] : bytes[i];
        buf.mask[buf.length + uint32_t(i)] = 0;
    }
    if (buf.first_width < 0) buf.first_width = n;
    buf.length += uint32_t(n);
}

}  // namespace

// Reached through the FLOAT row of data_format_table. The rows have no handler; read_format_prefix
// copies the value of the matching row into the buffer's format.
constexpr command_record float_format_table[] = {
    float_entry("I", "IEEE", 0x4101),
    float_entry("ID", "IEEEDBL", 0x8102),
    float_entry("IX", "IEEEEXT", 0xC104),
    float_entry("IX10", "IEEEEXT10", 0xA10D),
    float_entry("IR", "IEEEREV", 0x4105),
    float_entry("IS", "IEEES", 0x4107),
    float_entry("IDS", "IEEEDBLS", 0x8108),
    float_entry("IDT", "IEEEDBLT", 0x8111),
    float_entry("MFFP", nullptr, 0x4103),
    float_entry("P11", "PDP11", 0x4109),
    float_entry("P11D", "PDP11DBL", 0x810A),
    float_entry("RTOSUH", nullptr, 0x4116),
    float_entry("RTOSUHD", nullptr, 0x8117),
    float_entry("D16", "DSP16", 0x4106),
    float_entry("D16C", "DSP16C", 0x4118),
    float_entry("D16F", "DSP16FIX", 0x210B),
    float_entry("D32F", "DSP32FIX", 0x410C),
    float_entry("M56", nullptr, 0x610E),
    float_entry("M560", nullptr, 0x6114),
    float_entry("M561", nullptr, 0x4115),
    float_entry("SFRACT", nullptr, 0x2119).no_softkey(),
    float_entry("FRACT", nullptr, 0x411A).no_softkey(),
    float_entry("LACCUM", nullptr, 0x811B),
    float_entry("F16", "FRACT16", 0x2112),
    float_entry("F24", "FRACT24", 0x310F),
    float_entry("F32", "FRACT32", 0x4113),
    float_entry("F48", "FRACT48", 0x6110),
    float_entry("F64", "FRACT64", 0x811C),
    float_entry("MICRO", nullptr, 0x411D),
    cmd_end(),
};

// The byte order rows share this table with the widths, so their marker values must differ from
// every real format, or the prefix reader would take one for the other. UP and DOWN are synonyms
// for BE and LE.
constexpr command_record data_format_table[] = {
    cmd_command({"B", "BYTE"}, nullptr).param(0x1000),
    cmd_command({"W", "WORD"}, nullptr).param(0x2000),
    cmd_command({"L", "LONG"}, nullptr).param(0x4000),
    cmd_command({"Q", "QUAD"}, nullptr).param(0x8000),
    cmd_command({"TB", "TBYTE"}, nullptr).param(0x3000),
    cmd_command({"TW", "TWORD"}, nullptr).param(0x6000),
    cmd_group({"F", "FLOAT"}, float_format_table),
    cmd_command("BE", nullptr).param(data_format_big_endian),
    cmd_command("LE", nullptr).param(data_format_little_endian),
    cmd_command({"U", "UP"}, nullptr).param(data_format_big_endian),
    cmd_command({"D", "DOWN"}, nullptr).param(data_format_little_endian),
    cmd_end(),
};

// Matches whole names only: "ieee" finds IEEE, but "iee" finds nothing. Only the word is
// upper-cased, so table names must be upper case already. Included tables are searched at their
// place in the list, and the first match wins.
const command_record* find_keyword_record(const command_record* table, const char* word) {
    if (!table) return nullptr;
    char upper[64];
    size_t n = 0;
    for (; word[n] && n + 1 < sizeof upper; ++n) upper[n] = char(std::toupper(static_cast<unsigned char>(word[n])));
    upper[n] = 0;
    for (const command_record* r = table; !r->at_end(); ++r) {
        if (r->kind() == ck_include) {
            if (const command_record* found = find_keyword_record(r->table(), upper)) return found;
            continue;
        }
        if (r->kind() != ck_group) continue;
        if ((r->abbrev && std::strcmp(r->abbrev, upper) == 0) || (r->full_name && std::strcmp(r->full_name, upper) == 0))
            return r;
    }
    return nullptr;
}

// Writes float_format_size(code) bytes, most significant first, so out must have that much room.
// For a format without a valid float code it returns false and leaves out untouched.
bool float_to_format_bytes(uint32_t format, fp_value value, uint8_t* out) {
    const int code = data_format_float_code(format);
    if (code < ffc_ieee || code >= ffc_count) return false;
    // The format's bytes come least significant first.
    const int n = float_format_size(code);
    uint8_t raw[16];
    float_encode_format(code, raw, value);
    for (int i = 0; i < n; ++i) out[i] = raw[n - 1 - i];
    return true;
}

// The flip by exclusive-or relies on the order being 0 or 1. The map is consulted only while it is
// active.
int byte_order_for_address(debugger_state& d, const address_value& address) {
    int order = target_byte_order(d);
    const memory_neighbours& m = d.memory.services;
    if (m.map_active(d) && (m.map_lookup(d, address, nullptr) & map_attr_byte_swapped)) order ^= 1;
    return order;
}

// Emits the low bytes of the value and drops higher bits without an error. With a two-byte format
// 0x1234 becomes 12 34 in byte order 0 and 34 12 in order 1; 0x12345 in one byte becomes 45. A
// mask byte other than FF sets masked for the whole buffer.
void store_data_value(data_value_buffer& buf, uint32_t value_low, uint32_t value_high, uint32_t mask_low,
                      uint32_t mask_high) {
    const int w = data_format_width(buf.format);
    if (buf.length + uint32_t(w) > uint32_t(data_value_max)) raise_cmd_error("##cbf_toolongspec");
    const uint64_t v = uint64_t(value_high) << 32 | value_low;
    const uint64_t m = uint64_t(mask_high) << 32 | mask_low;
    if (w == 1 || w == 2 || w == 3 || w == 4 || w == 6 || w == 8) {
        for (int i = 0; i < w; ++i) {
            const int shift = buf.byte_order ? 8 * i : 8 * (w - 1 - i);
            buf.data[buf.length + uint32_t(i)] = uint8_t(v >> shift);
            buf.mask[buf.length + uint32_t(i)] = uint8_t(m >> shift);
            if (uint8_t(m >> shift) != 0xFF) buf.masked = true;
        }
    }
    if (buf.first_width < 0) buf.first_width = w;
    buf.length += uint32_t(w);
}

void parse_data_value_list(debugger_state& d, data_value_buffer& buf, const address_value& address, int flags) {
    interp_state& ip = interp();
    // With dlf_continue the order, format, length and masks of the earlier call stay, and new
    // values are appended. Otherwise everything restarts; big endian wins if both order flags are
    // given.
    if (!(flags & dlf_continue)) {
        buf.byte_order = (flags & dlf_big_endian) ? 0 : (flags & dlf_little_endian) ? 1 : int(target_byte_order(d));
        buf.format = class_word_addressed(address.mode) ? 0x4000 : 0x1000;
        buf.first_width = -1;
        buf.masked = false;
        buf.length = 0;
    }
    const uint32_t types = value_types | ((flags & dlf_bitmasks) ? uint32_t(tm_bitmask) : 0u);
    for (;;) {
        parse_push(value_list_prompts);
        skip_blanks();
        const char c = ip.buffer[ip.scan];
        if (c == 0) break;
        if (c == '/' && (flags & dlf_slash_ends)) break;
        if (c == '%') {
            read_format_prefix(buf);
            continue;
        }
        // Tested after the '%' branch, so a prefixes-only call consumes all leading prefixes and
        // leaves the scan at the first value.
        if (flags & dlf_prefixes_only) break;
        const int at = ip.scan;
        const uint32_t type = par_expect(types, sw_interpret_only | sw_consume_end);
        const expr_result& r = par_result();
        // Stores raise their errors at the value's start.
        const int after = ip.scan;
        ip.scan = at;
        switch (type) {
            case tm_float: {
                uint32_t format = buf.format;
                // The fallback is local to this value: a float under an integer format is stored
                // as IEEE, and buf.format still applies to the next integer.
                if (!data_format_float_code(format)) format = float_format_ieee;
                uint8_t bytes[12];
                if (!float_to_format_bytes(format, r.value.f, bytes)) raise_here(at, "##emu_nofloatfmt");
                store_bytes(buf, bytes, data_format_width(format), at);
                break;
            }
            case tm_string:
                // Each character takes a full element and no terminator is stored: "AB" with a
                // two-byte format in order 0 gives 00 41 00 42.
                for (const char* s = r.value.s; *s; ++s)
                    store_data_value(buf, static_cast<unsigned char>(*s), 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
                break;
            case tm_address:
                store_data_value(buf, r.value.adr.offset, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
                break;
            case tm_bitmask: {
                // The evaluator's mask marks don't-care bits; the buffer's
                // mask marks the bits compared.
                const uint64_t care = ~r.value.bitmask.mask_bits;
                store_data_value(buf, uint32_t(r.value.bitmask.value_bits), uint32_t(r.value.bitmask.value_bits >> 32),
                                 uint32_t(care), uint32_t(care >> 32));
                break;
            }
            case tm_empty:
                break;
            default:
                // Going through uint64_t keeps the sign bits in the high half, so -1 fills any
                // stored width with FF.
                store_data_value(buf, uint32_t(uint64_t(r.value.i)), uint32_t(uint64_t(r.value.i) >> 32), 0xFFFFFFFFu,
                                 0xFFFFFFFFu);
                break;
        }
        // Must come before the progress test below, which would otherwise always see the start
        // position and end the list after one value.
        ip.scan = after;
        if (flags & dlf_one_value) break;
        // An item that consumed no text would be parsed again forever.
        if (ip.scan == at) break;
    }
    // Without any stored value the width of the current format stands in, so first_width is not
    // left at -1.
    if (buf.first_width < 0) buf.first_width = data_format_width(buf.format);
}

// Returns tm_empty and leaves *out untouched for a missing argument, and tm_integer once a number
// was stored. One comma is consumed per call, so "1,,2" yields 1, then empty, then 2.
uint32_t parse_float_argument(fp_value* out) {
    interp_state& ip = interp();
    skip_blanks();
    const char c = ip.buffer[ip.scan];
    if (c == 0 || c == '/') return tm_empty;
    if (c == ',') {
        ++ip.scan;
        skip_blanks();
        return tm_empty;
    }
    const char* start = ip.buffer + ip.scan;
    const char* end = nullptr;
    fp_value value{};
    const char* bad = float_parse_decimal(start, &value, &end);
    if (bad || !end || end == start) raise_here(int((bad ? bad : start) - ip.buffer), "##emu_floatsy");
    // The number must end at a separator: "1.5x" raises the error at the x instead of accepting
    // 1.5.
    if (*end != 0 && *end != ',' && *end != ' ' && *end != '/') raise_here(int(end - ip.buffer), "##emu_floatsy");
    ip.scan = int(end - ip.buffer);
    if (*end == ',') ++ip.scan;
    skip_blanks();
    *out = value;
    return tm_integer;
}

}  // namespace ksx
