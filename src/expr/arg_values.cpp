/*
 * Reads command arguments through the expression language and turns the results into what commands
 * need: checked values, integers, byte lists and frequencies. A reader usually pushes its argument
 * element, looks at the character under the scan position for '/' or '%', lets par_expect evaluate
 * the rest, and then notes the record that matched. Evaluated values stay in the shared
 * par_result(), which conversions rewrite in place, so a caller has to take its value before the
 * next expression. Data items collect in g_arg_values instead, which each args_data_list call
 * starts afresh.
 */
#include "expr/arg_values.h"

#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "base/softfloat.h"
#include "expr/evaluator.h"
#include "expr/par_expect.h"

namespace ksx {
namespace {

// The one data list, handed out by reference through data_list(). Its contents last only until the
// next args_data_list or arg_values_reset.
arg_values_state g_arg_values;

// Positions outside the buffer read as 0, so look-ahead scans stop at its end without bounds
// checks of their own.
char at(int pos) { return pos >= 0 && pos < cmd_buffer_size ? interp().buffer[pos] : 0; }
char cur() { return at(interp().scan); }
bool blank(char c) { return c == ' ' || c == '\t'; }

// The general value element: one prompt per type, each offered only when
// the caller's flags name its type.
struct value_prompt {
    uint32_t flags;  // the args_value_checked flags that offer it
    command_record record;
};
// The prompt table below refers to the text of these two buffers, so they are declared before it.
// arg_values_reset empties them by assignment, which leaves their addresses as they are.
arg_buffer g_arg_values_last_range, g_arg_values_last_address;
// Entry 0 is the header and carries no flags; value_element keeps it active by its index. The
// order here fixes the record positions in g_arg_values_element.
constexpr value_prompt value_prompts[] = {
    {0,                 cmd_header()},
    {tm_string,         cmd_prompt("<string> ")},
    {av_addressrange,   cmd_prompt(" <range> ").with_default(g_arg_values_last_range.text)},
    {av_address,        cmd_prompt("<address>").with_default(g_arg_values_last_address.text)},
    {av_time,           cmd_prompt(" <time>  ")},
    {tm_range,          cmd_prompt(" <range> ")},
    {tm_hex | tm_integer, cmd_prompt(" <value> ")},
    {tm_float,          cmd_prompt(" <float> ")},
    {tm_bitmask,        cmd_prompt(" <mask>  ")},
    {av_format,         cmd_symbol("%", " format  ")},
    {av_options,        cmd_symbol("/", " options ", "_cbf_options")},
};
constexpr size_t value_prompt_count = sizeof value_prompts / sizeof value_prompts[0];
// The element as a table: the records above and the end record.
command_record g_arg_values_element[value_prompt_count + 1];

// Rebuilds the shared table in place, so a pointer from an earlier call shows the flags of the
// latest one.
const command_record* value_element(uint32_t flags) {
    for (size_t i = 0; i < value_prompt_count; ++i) {
        const command_record& r = value_prompts[i].record;
        // Prompts that are not wanted are made inactive instead of being left out. That keeps
        // every index equal to its index in value_prompts, which value_record relies on.
        g_arg_values_element[i] = i > 0 && !(value_prompts[i].flags & flags) ? r.starts_inactive() : r;
    }
    g_arg_values_element[value_prompt_count] = cmd_end();
    return g_arg_values_element;
}

// Flags must match an entry exactly: the " <value> " record is found by tm_hex | tm_integer
// together, not by either one alone. The pointer leads into the table value_element filled last.
const command_record* value_record(uint32_t flags) {
    for (size_t i = 1; i < value_prompt_count; ++i)
        if (value_prompts[i].flags == flags) return &g_arg_values_element[i];
    return nullptr;
}

void set_result(int code, const expr_value& v) {
    expr_result& r = par_result();
    r.type = type_mask(code);
    // v may be the result's own value, in which case the copy is skipped. The length is then taken
    // from the stored value, so it has to follow this step.
    if (&v != &r.value) r.value = v;
    r.length = expr_value_length(code, r.value);
}

// A float rounded to a 64-bit integer; "##conv_ovf" when it is infinite,
// not a number or too large for 64 bits.
int64_t float_to_i64_checked(fp_value f) {
    if (fp_is_special(f) && !fp_is_zero(f)) raise_cmd_error_at_element("##conv_ovf");
    // float_normalize changes its argument, so the size test works on a copy and the rounding
    // below still gets the value as given.
    fp_value n = f;
    float_normalize(n);
    if (!fp_is_zero(n) && n.e >= 0) raise_cmd_error_at_element("##conv_ovf");
    return fp_round_i64(f);
}

// A time from seconds in software floating point, rounded.
int64_t seconds_to_time(fp_value seconds) {
    return float_to_i64_checked(fp_mul(seconds, fp_from_i64(time_units_per_second)));
}

// Range to Addressrange: one interval only.
void range_to_addressrange() {
    expr_result& r = par_result();
    if (r.type == tm_range) {
        // Two elements make one interval, its start and its end. Both must fit the 32-bit offset,
        // since the casts below would otherwise drop the high bits without notice.
        if (r.value.r.elnumber != 2 || r.value.r.elemente[0] > 0xFFFFFFFFu || r.value.r.elemente[1] > 0xFFFFFFFFu)
            raise_cmd_error_at_element("##cbf_simplerange");
        expr_value v;
        v.adrr.elnumber = 2;
        v.adrr.pad = 0;
        v.adrr.elemente[0] = address_value{0, uint32_t(r.value.r.elemente[0]), 0, {}};
        v.adrr.elemente[1] = address_value{0, uint32_t(r.value.r.elemente[1]), 0, {}};
        set_result(ty_addressrange, v);
    } else if (r.type == tm_addressrange && r.value.adrr.elnumber != 2) {
        // An Addressrange that needs no conversion is still held to the single-interval rule.
        raise_cmd_error_at_element("##cbf_simplerange");
    }
}

bool is_int(uint32_t t) { return t == tm_binary || t == tm_hex || t == tm_integer; }

}  // namespace

uint32_t args_value_checked(uint32_t flags) {
    const command_record* element = value_element(flags);
    // What the caller named, and what converts into it.
    uint32_t asked = flags & (tm_any_value | tm_empty);
    // Empty is accepted in every case, so a missing argument comes back as tm_empty. asked stays
    // separate from mask because a type the caller named is left alone: with av_address only, an
    // integer becomes an address, but with tm_integer named as well it stays an integer.
    uint32_t mask = asked | tm_empty;
    if (flags & av_addressrange) mask |= tm_addressrange | tm_range;
    if (flags & av_address) mask |= tm_address | tm_binary | tm_hex | tm_integer;
    if (flags & av_time) mask |= tm_time | tm_binary | tm_hex | tm_integer | tm_float;
    if (flags & av_to_addressrange) mask |= tm_range;
    if (!(flags & av_no_push) && !parse_push(element)) {
        parse_set_matched_record(element);
        set_result(ty_empty, expr_value{});
        return tm_empty;
    }
    // This test comes before par_expect so that '/' or '%' is not read as part of an expression.
    // The character is not consumed; the scan position stays on it for the caller.
    if (((flags & av_options) && cur() == '/') || ((flags & av_format) && cur() == '%')) {
        if (!(flags & av_no_push)) parse_set_matched_record(value_record(cur() == '/' ? av_options : av_format));
        set_result(ty_empty, expr_value{});
        return tm_empty;
    }
    const uint32_t t = par_expect(mask, sw_consume_end);
    // r refers to the live result. The conversions below change r.type, so the later tests and the
    // return value use it and not t, which keeps the type as it was read.
    expr_result& r = par_result();
    if (t == tm_empty) {
        if (!(flags & av_no_push)) parse_set_matched_record(element);
        return tm_empty;
    }
    if (flags & av_to_addressrange) range_to_addressrange();
    if (is_int(r.type) && !(asked & r.type)) {
        expr_value v;
        if (flags & av_time) {
            // Seconds.
            const int64_t n = r.value.i;
            // Tested before multiplying, because signed overflow is undefined. The division
            // truncates, so the limit is the largest whole number of seconds whose product still
            // fits.
            if (n > INT64_MAX / time_units_per_second || n < INT64_MIN / time_units_per_second)
                raise_cmd_error_at_element("##conv_ovf");
            v.i = n * time_units_per_second;
            set_result(ty_time, v);
        } else if (flags & av_address) {
            const int64_t n = r.value.i;
            // Negative numbers down to INT32_MIN are taken as 32-bit patterns: -1 becomes offset
            // 0xFFFFFFFF, while 0x100000000 is refused.
            if (n > int64_t(0xFFFFFFFFu) || n < INT32_MIN) raise_cmd_error_at_element("##cbf_valtoolarge");
            v.adr = address_value{0, uint32_t(n), 0, {}};
            set_result(ty_address, v);
        }
    } else if (r.type == tm_float && !(asked & tm_float)) {
        // The mask lets in a float the caller did not name only for av_time, so seconds is the
        // only reading left here.
        expr_value v;
        v.i = seconds_to_time(r.value.f);
        set_result(ty_time, v);
    }
    if (!(flags & av_no_push)) {
        // The record follows the type after conversion: an integer turned into an address notes
        // the address prompt, not " <value> ". A type without a record falls back to the header.
        const command_record* noted = nullptr;
        if (r.type == tm_address)
            noted = value_record(av_address);
        else if (r.type == tm_addressrange)
            noted = value_record(av_addressrange);
        else if (r.type == tm_time)
            noted = value_record(av_time);
        else if (is_int(r.type) || r.type == tm_ascii)
            noted = value_record(tm_hex | tm_integer);
        else if (r.type == tm_string)
            noted = value_record(tm_string);
        else if (r.type == tm_float)
            noted = value_record(tm_float);
        else if (r.type == tm_range)
            noted = value_record(tm_range);
        else if (r.type == tm_bitmask)
            noted = value_record(tm_bitmask);
        parse_set_matched_record(noted ? noted : element);
    }
    return r.type;
}

namespace {

// The integer reader behind args_value and its forms.
uint32_t integer_value(const command_record* element, uint32_t mask, int64_t default_value) {
    const bool left = parse_push(element);
    expr_result& r = par_result();
    if (!left || cur() == '/') {
        // Left out, or options follow.
        parse_set_matched_record(element);
        // The default goes into the value while the type stays Empty. args_value_number gives 0
        // for Empty, so a caller with a default other than 0 must read par_result().value.i
        // itself.
        expr_value v;
        v.i = default_value;
        r.type = tm_empty;
        r.value = v;
        r.length = 0;
        return tm_empty;
    }
    const uint32_t t = par_expect(mask | tm_empty, sw_consume_end);
    if (t == tm_empty) {
        parse_set_matched_record(element);
        r.value.i = default_value;
        return tm_empty;
    }
    // element is the header and element + 1 the prompt. Noting one or the other tells a missing
    // argument from a given one.
    parse_set_matched_record(element + 1);
    return t;
}

constexpr uint32_t integer_mask = tm_binary | tm_hex | tm_integer;

}  // namespace

uint32_t args_value(const char* prompt) { return integer_value(arg_element(prompt, nullptr), integer_mask, 0); }

uint32_t args_value_prompted(const char* prompt, int64_t default_value) {
    return integer_value(arg_element(prompt, nullptr), integer_mask, default_value);
}

uint32_t args_value_typed(uint32_t mask, const char* prompt) {
    return integer_value(arg_element(prompt, nullptr), mask, 0);
}

uint32_t args_count_value(const char* prompt, int64_t default_value) {
    // An element of its own: the count prompt keeps no default text.
    static arg_buffer count_default;
    return integer_value(arg_element(prompt, &count_default), integer_mask, default_value);
}

uint32_t args_value_end(const char* prompt) {
    const uint32_t t = args_value(prompt);
    args_end();
    return t;
}

uint32_t args_plain_value() { return args_value(" <value> "); }

// 0x100000002 gives out[0] = 2 and out[1] = 1. An Empty result gives 0 in both, since args_value
// uses 0 as its default.
uint32_t args_value_pair(uint32_t out[2]) {
    const uint32_t t = args_value(" <value> ");
    const uint64_t v = uint64_t(par_result().value.i);
    out[0] = uint32_t(v);
    out[1] = uint32_t(v >> 32);
    return t;
}

uint32_t args_value_in_element(uint32_t mask, const char* prompt) {
    const command_record* element = arg_element(prompt, nullptr);
    // Nothing is stored in par_result() on this path, so the caller must go by the returned
    // tm_empty and not by the value found there.
    if (!parse_push(element)) return tm_empty;
    const uint32_t t = par_expect(mask | tm_empty, sw_consume_end);
    if (t != tm_empty) parse_set_matched_record(element + 1);
    return t;
}

int64_t args_value_number() {
    const expr_result& r = par_result();
    return r.type == tm_empty ? 0 : r.value.i;
}

// --- data lists ---------------------------------------------------------------

arg_values_state& data_list() { return g_arg_values; }

void arg_values_reset() {
    g_arg_values = arg_values_state{};
    g_arg_values_last_range = arg_buffer{};
    g_arg_values_last_address = arg_buffer{};
}

namespace {

// Item formats behind '%': the width in bytes, or a byte order.
enum : uint32_t {
    // These share one number space with the widths 1, 2 and 4 in the table below, so they must
    // differ from every width: args_data_list takes any other match value as a width.
    format_big_endian = 0x10,
    format_little_endian = 0x20,
};
constexpr command_record data_formats[] = {
    cmd_header(),
    cmd_value({"B", "BYTE"}, 1),
    cmd_value({"W", "WORD"}, 2),
    cmd_value({"L", "LONG"}, 4),
    cmd_value("BE", format_big_endian),
    cmd_value("LE", format_little_endian),
    cmd_end(),
};

// The data element, with and without the options symbol.
constexpr command_record data_element[] = {
    cmd_header(),
    cmd_symbol("%", " formats "),
    cmd_prompt(" <data>  "),
    cmd_prompt("<string> "),
    cmd_symbol("/", " options ", "_cbf_options"),
    cmd_end(),
};
// Records 0 to 3 sit at the same indexes as in data_element, so args_data_list can note element[1]
// to element[3] with either table.
constexpr command_record data_element_no_options[] = {
    data_element[0], data_element[1], data_element[2], data_element[3], cmd_end(),
};

void store_item(uint64_t value, int width) {
    // Checked before the first byte is written, so an item is stored whole or not at all.
    if (g_arg_values.count + width > data_list_max) raise_cmd_error_at_element("##cbf_toolongspec");
    for (int i = 0; i < width; ++i) {
        // With width 2, 0x1234 is stored as 34 12 in little-endian order and as 12 34 in
        // big-endian order.
        const int shift = 8 * (g_arg_values.big_endian ? width - 1 - i : i);
        g_arg_values.bytes[g_arg_values.count + i] = uint8_t(value >> shift);
    }
    g_arg_values.count += width;
    // The first item sets used_width and a different width later turns it to 0. It then stays 0,
    // because no item has width 0.
    if (g_arg_values.used_width < 0)
        g_arg_values.used_width = width;
    else if (g_arg_values.used_width != width)
        g_arg_values.used_width = 0;
}

}  // namespace

int args_data_list(int flags) {
    interp_state& s = interp();
    g_arg_values = arg_values_state{};
    g_arg_values.big_endian = (flags & dl_big_endian) != 0;
    const command_record* element = (flags & dl_options) ? data_element : data_element_no_options;
    for (;;) {
        if (!parse_push(element)) break;
        const char c = cur();
        if (c == '\n') break;
        if (c == '/') {
            // '/' ends the list with or without dl_options; the flag only decides whether the
            // options record is noted.
            if (flags & dl_options) parse_set_matched_record(&data_element[4]);
            break;
        }
        if (c == '%') {
            parse_set_matched_record(&element[1]);
            ++s.scan;
            args_need_keyword(data_formats);
            const uint32_t v = cmd_last_match()->value;
            if (v == format_big_endian)
                g_arg_values.big_endian = true;
            else if (v == format_little_endian)
                g_arg_values.big_endian = false;
            else
                g_arg_values.width = int(v);
            // A format stores nothing. It applies to the items after it, and bytes already in the
            // list keep their width and order.
            continue;
        }
        const uint32_t t = par_expect(tm_empty | tm_string | tm_ascii | tm_integer | tm_hex | tm_binary, sw_consume_end);
        if (t == tm_empty) break;
        const expr_result& r = par_result();
        if (t == tm_string) {
            parse_set_matched_record(&element[3]);
            // The last element counted in length is left out, and writing i + 1 avoids an unsigned
            // wrap when length is 0. Each character fills a whole item: "AB" with length 3 at
            // width 2, little-endian, gives 41 00 42 00.
            for (uint32_t i = 0; i + 1 < r.length; ++i) store_item(uint8_t(r.value.s[i]), g_arg_values.width);
        } else {
            parse_set_matched_record(&element[2]);
            // A number must fit its item, as a signed or as an unsigned value.
            const int64_t v = r.value.i;
            const int bits = 8 * g_arg_values.width;
            // Width 1 accepts -128 to 255, so -1 and 255 both store FF, while 256 and -129 are
            // refused. The test on bits keeps the shift below 64.
            if (bits < 64 && (v >= (int64_t(1) << bits) || v < -(int64_t(1) << (bits - 1))))
                raise_cmd_error_at_element("##cbf_valtoolarge");
            store_item(uint64_t(v), g_arg_values.width);
        }
        if (flags & dl_skip_blanks) skip_blanks();
    }
    return g_arg_values.count;
}

// --- frequencies ----------------------------------------------------------------

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// A literal frequency at the scan position: digits with at most one '.',
// then 'M' or 'K', then an optional "HZ". Returns false when the text is no
// literal (an expression follows).
bool frequency_literal(uint64_t* out) {
    interp_state& s = interp();
    // p runs ahead while s.scan stays put until the literal is complete, so a false return leaves
    // the text untouched for par_expect.
    int p = s.scan;
    while (is_digit(at(p)) || at(p) == '.') ++p;
    const char unit = upper(at(p));
    // A number without a unit, such as "100", is no literal and goes to the expression reader.
    if (p == s.scan || (unit != 'M' && unit != 'K' && unit != 'H')) return false;
    uint64_t n = 0;
    int fraction = -1;  // digits behind the '.', -1 without one
    for (int q = s.scan; q < p; ++q) {
        if (at(q) == '.') {
            if (fraction >= 0) raise_cmd_error_at_element("##cbf_serror");
            fraction = 0;
            continue;
        }
        // Below this limit n * 10 + 9 still fits in 64 bits, so the next digit cannot overflow.
        if (n > (UINT64_MAX - 9) / 10) raise_cmd_error_at_element("##cbf_valtoolarge");
        n = n * 10 + uint64_t(at(q) - '0');
        if (fraction >= 0) ++fraction;
    }
    uint64_t scale = 1;
    if (unit == 'M') scale = 1000000;
    if (unit == 'K') scale = 1000;
    // 'M' and 'K' are stepped over, but a bare 'H' is left in place so that the "HZ" check below
    // serves all three units.
    if (unit != 'H') ++p;
    if (n > UINT64_MAX / scale) raise_cmd_error_at_element("##cbf_valtoolarge");
    n *= scale;
    // Scaling comes before this division so that the decimals survive: "1.5M" collects n = 15 with
    // one fraction digit, becomes 15000000 and ends as 1500000. What is left below 1 Hz is cut
    // off, so "0.5HZ" gives 0.
    for (int i = 0; i < fraction; ++i) n /= 10;
    if (upper(at(p)) == 'H') {
        if (upper(at(p + 1)) != 'Z') raise_cmd_error_at_element("##cbf_serror");
        p += 2;
    }
    const char end = at(p);
    // Only a blank or the end of the text may follow: "10KX" is an error and is not retried as an
    // expression.
    if (end && !blank(end)) raise_cmd_error_at_element("##cbf_serror");
    s.scan = p;
    skip_blanks();
    *out = n;
    return true;
}

}  // namespace

// On a return of 0, *out is not written; out may be null when only the kind is wanted.
int args_frequency(uint64_t* out) {
    const command_record* element = arg_element(" <freq>  ", nullptr);
    if (!parse_push(element)) {
        parse_set_matched_record(element);
        return 0;
    }
    uint64_t hz = 0;
    // The literal is tried first, so text with a unit never reaches the expression reader.
    if (frequency_literal(&hz)) {
        parse_set_matched_record(element + 1);
        if (out) *out = hz;
        return 1;
    }
    const uint32_t t = par_expect(tm_empty | tm_binary | tm_hex | tm_integer | tm_float, sw_consume_end);
    const expr_result& r = par_result();
    if (t == tm_empty) {
        parse_set_matched_record(element);
        return 0;
    }
    parse_set_matched_record(element + 1);
    if (t == tm_float) {
        const uint64_t hz = uint64_t(float_to_i64_checked(r.value.f));
        if (out) *out = hz;
        return 3;
    }
    if (out) *out = uint64_t(r.value.i);
    return 2;
}

int args_frequency_in_range(uint64_t* out, uint64_t min, uint64_t max) {
    uint64_t v = 0;
    const int kind = args_frequency(&v);
    if (kind == 0) {
        if (out) *out = 0;
        return 0;
    }
    // Only expression values are rescaled; a literal already names its unit. With 1000000 to
    // 50000000 allowed, 10 becomes 10000000 as MHz, while 2000 is too large as MHz and becomes
    // 2000000 as kHz.
    if (kind >= 2 && (v < min || v > max)) {
        // A plain number outside the range is read as MHz, else as kHz.
        auto inside = [&](uint64_t scale) { return v <= UINT64_MAX / scale && v * scale >= min && v * scale <= max; };
        // MHz is tried first, so it wins when both scales would land inside the range.
        if (inside(1000000))
            v *= 1000000;
        else if (inside(1000))
            v *= 1000;
    }
    // Applies to literals as well, and to expression values that neither scale brought inside;
    // those are still unscaled here.
    if (v < min) raise_value_too_small();
    if (v > max) raise_value_too_large();
    if (out) *out = v;
    return kind;
}

}  // namespace ksx
