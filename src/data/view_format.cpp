/*
 * Parses the text after a '%' into a format word, turns the bytes of one memory unit into display
 * text, and builds the start of a memory write command. The parser combines a code from one
 * keyword table with a size from another, while float words come whole from a separate table. The
 * value text uses only the code and gets the unit size as an argument; the command text reads both
 * from the word. Nothing is kept between calls.
 */
#include "data/view_format.h"

#include <cctype>
#include <cstring>

#include "base/float_formats.h"
#include "base/float_text.h"
#include "data/range_access.h"
#include "debug/data_values.h"
#include "debug/emu_errors.h"

namespace ksx {
namespace {

// `numeric` marks the words still accepted under `numeric_only`: D, DU and H with their long
// forms.
struct keyword {
    const char* abbrev;
    const char* full;
    uint32_t code;
    bool numeric;
};
constexpr keyword formats[] = {
    {"D", "DECIMAL", vf_decimal, true},  {"DU", "DECIMALU", vf_decimalu, true}, {"H", "HEX", vf_hex, true},
    {"O", "OCTAL", vf_octal, false},     {"A", "ASCII", vf_ascii, false},       {"BIN", "BINARY", vf_binary, false},
    {"DUMP", "DUMP", vf_dump, false},    {"Y", "SYMBOL", vf_symbol, false},     {"V", "VAR", vf_var, false},
};
// The size is stored already shifted, so it can be ORed into a format word: 0x2000 is two bytes.
// DEF adds 0, which view_unit_size() later reads as one byte.
struct width_word {
    const char* abbrev;
    const char* full;
    uint32_t size;  // bits 12-15
};
constexpr width_word widths[] = {
    {"DEF", "DEFAULT", 0},   {"B", "BYTE", 0x1000},  {"W", "WORD", 0x2000},  {"L", "LONG", 0x4000},
    {"Q", "QUAD", 0x8000},   {"TB", "TBYTE", 0x3000}, {"TW", "TWORD", 0x6000},
};

// Matches whole words only: DEC is neither D nor DECIMAL. The tables are upper case, so `w` must
// be too; word_at() sees to that.
bool names(const std::string& w, const char* abbrev, const char* full) { return w == abbrev || w == full; }

// Stops at the first other character, the terminating zero included. An empty word gives *used 0
// and matches no table entry, so the parser rejects it.
std::string word_at(const char* text, int* used) {
    std::string w;
    int i = 0;
    while (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')
        w += char(std::toupper(static_cast<unsigned char>(text[i++])));
    *used = i;
    return w;
}

// Fills from the last digit backwards, which keeps leading zeros; bits beyond `digits` digits are
// dropped.
std::string octal(uint64_t v, int digits) {
    std::string s(size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 3) s[size_t(i)] = char('0' + (v & 7));
    return s;
}

}  // namespace

int view_unit_size(uint32_t format) {
    const int size = int((format >> 12) & 0xF);
    return size == 0 ? 1 : size;
}

// *format is written only on success. Text after the format is left to the caller, who continues
// at the returned count.
int view_parse_format(const char* text, bool numeric_only, uint32_t* format) {
    int used = 0;
    const std::string w = word_at(text, &used);
    int at = used;
    uint32_t word = 0;
    bool found = false;
    // A float needs a name after the dot. `numeric_only` is not consulted here, so floats pass
    // under it.
    if (names(w, "F", "FLOAT")) {
        if (text[at] != '.') return -1;
        int n = 0;
        const std::string f = word_at(text + at + 1, &n);
        const command_record* r = find_keyword_record(float_format_table, f.c_str());
        if (!r) return -1;
        *format = r->value;
        return at + 1 + n;
    }
    for (const keyword& k : formats)
        if (names(w, k.abbrev, k.full)) {
            if (numeric_only && !k.numeric) return -1;
            word = k.code;
            found = true;
            break;
        }
    // DEF is skipped in this search because its size is 0; it counts only after a dot.
    if (!found) {
        // A plain width: hexadecimal of that width.
        for (const width_word& k : widths)
            if (k.size && names(w, k.abbrev, k.full)) {
                *format = vf_hex | k.size;
                return at;
            }
        return -1;
    }
    // For "D.W" the code 2 is ORed with 0x2000 to give 0x2002, and 3 characters are used. A dot
    // without a known width fails the whole format.
    if (text[at] == '.') {
        int n = 0;
        const std::string ws = word_at(text + at + 1, &n);
        bool width_found = false;
        for (const width_word& k : widths)
            if (names(ws, k.abbrev, k.full)) {
                word |= k.size;
                width_found = true;
                break;
            }
        if (!width_found) return -1;
        at += 1 + n;
    }
    *format = word;
    return at;
}

std::string view_value_text(uint32_t format, const uint8_t* bytes, int size, int order, const uint8_t* status) {
    // The first failed byte in address order decides the text, even if later bytes failed
    // differently.
    if (status)
        for (int i = 0; i < size; ++i)
            if (status[i] != emu_ok)
                return status[i] == emu_err_bus_error ? "BUSERR" : status[i] == emu_err_dtack ? "DTACKERR" : "???";
    const uint32_t code = view_format_code(format);
    const uint64_t v = bytes_value(bytes, size, order);
    char buf[96];
    if (code & vf_float) {
        const int index = int(code & 0xFF);
        if (index < ffc_ieee || index >= ffc_count || size != float_format_size(index)) return "no float";
        // The format's bytes least significant first.
        uint8_t raw[16];
        for (int i = 0; i < size; ++i) raw[i] = bytes[order ? i : size - 1 - i];
        fp_value x{};
        float_decode_format(x, index, raw);
        char text[float_text_max];
        format_float_default(text, x);
        return text;
    }
    switch (code) {
    case vf_hex:
    case vf_symbol: {
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
        // A leading letter gets a 0 in front so that the text reads as a number: 0xAB gives "0AB",
        // 0x1F gives "1F".
        return (buf[0] >= 'A' ? "0" : "") + std::string(buf);
    }
    // Characters follow address order, whatever `order` says.
    case vf_ascii: {
        std::string s = "'";
        for (int i = 0; i < size; ++i) s += char(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
        return s + "'";
    }
    case vf_decimal: {
        const int bits = 8 * size;
        // Moves the unit's sign bit to bit 63 and shifts back arithmetically: the single byte 0xFF
        // is shifted by 56 both ways and gives -1.
        const int64_t sv = bits >= 64 ? int64_t(v) : int64_t(v << (64 - bits)) >> (64 - bits);
        return std::to_string(sv);
    }
    case vf_decimalu: return std::to_string(v);
    case vf_octal:
        switch (size) {
        case 1: return octal(v, 3);
        case 2: return octal(v, 6);
        case 3:
        case 4: return octal(v, 11);
        // 21 digits hold 63 bits, so bit 63 is printed separately as a group of three: eight bytes
        // of 0xFF give "001" followed by 21 sevens.
        default: return octal(v >> 63, 3) + octal(v, 21);
        }
    // Bytes appear in address order with the high bit first, so a little-endian unit is not turned
    // round.
    case vf_binary: {
        std::string s;
        for (int i = 0; i < size; ++i)
            for (int b = 7; b >= 0; --b) s += char('0' + ((bytes[i] >> b) & 1));
        return s;
    }
    default: return "";
    }
}

std::string view_set_here_text(uint32_t format, const std::string& address) {
    static const char* const floats[] = {nullptr,     "%F.I ",     "%F.ID ",     "%F.MFFP ",   "%F.IX ",
                                         "%F.IR ",    "%F.D16 ",   "%F.IS ",     "%F.IDS ",    "%F.P11 ",
                                         "%F.P11D ",  "%F.D16F ",  "%F.D32F ",   "%F.IX10 ",   "%F.M56 ",
                                         "%F.F24 ",   "%F.F48 ",   "%F.IDT ",    "%F.F16 ",    "%F.F32 ",
                                         "%F.M560 ",  "%F.M561 ",  "%F.RTOSUH ", "%F.RTOSUHD ", "%F.D16C ",
                                         "%F.F16 ",   "%F.F32 ",   "%F.LACCUM ", "%F.F64 ",    "%F.MICRO "};
    const uint32_t code = view_format_code(format);
    std::string prefix;
    if (code & vf_float) {
        const uint32_t index = code & 0xFF;
        // Index 0 has no prefix and 29 is the last table entry; other values leave the prefix
        // empty.
        if (index >= 1 && index <= 29) prefix = floats[index];
    } else if (code != vf_ascii && code != vf_dump) {
        // Only the width is carried over, not the number base: a two-byte decimal unit (0x2002)
        // gives "%W ".
        switch (view_unit_size(format)) {
        case 1: prefix = "%B "; break;
        case 2: prefix = "%W "; break;
        case 3: prefix = "%TB "; break;
        case 4: prefix = "%L "; break;
        case 6: prefix = "%TW "; break;
        case 8: prefix = "%Q "; break;
        default: break;
        }
    }
    return "D.S " + address + " " + prefix;
}

}  // namespace ksx
