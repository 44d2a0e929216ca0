/*
 * Turns a list of expressions into one line of text and shows it as a notice. For each item
 * script_output_text first takes the "%" options, then has par_expect evaluate the expression into
 * the shared parser result, which put_item appends in the form its type calls for. The chosen
 * number format lives in the loop's caller scope, so it carries over to later items until another
 * option replaces it.
 */
#include "expr/script_output.h"

#include "core/args.h"
#include "core/float_text.h"
#include "core/interp.h"
#include "core/message.h"
#include "core/numfmt.h"
#include "core/scaled_fmt.h"
#include "expr/evaluator.h"
#include "expr/par_expect.h"

namespace ksx {
namespace {

constexpr int max_items = 64;
constexpr size_t max_text = 4200;

// Number formats of the "%" options.
enum : uint32_t {
    fmt_none = 0,
    fmt_decimal = 1,
    fmt_hex = 2,
    fmt_ascii = 3,
    fmt_binary = 4,
};

constexpr command_record format_options[] = {
    // kind      abbr   full name    softkey      param
    {ck_header, "[ok]", nullptr, "  [ok]   ", 0, nullptr, nullptr, "_cbf_entryok", nullptr},
    {ck_value, "D", "DECIMAL", " Decimal ", fmt_decimal, nullptr, nullptr, ":print", nullptr},
    {ck_value, "H", "HEX", "   Hex   ", fmt_hex, nullptr, nullptr, ":print", nullptr},
    {ck_value, "A", "ASCII", "  Ascii  ", fmt_ascii, nullptr, nullptr, ":print", nullptr},
    {ck_value, "BIN", "BINARY", " BINary  ", fmt_binary, nullptr, nullptr, ":print", nullptr},
    {},
};

// The element of one item: a value, or a "%" that introduces an option.
constexpr command_record item_element[] = {
    {ck_header, "[ok]", nullptr, "  [ok]   ", 0, nullptr, nullptr, "_cbf_entryok", nullptr},
    {ck_symbol, "%", nullptr, " format  ", 0, nullptr, nullptr, ":print", nullptr},
    {ck_argument, "", nullptr, " <items> ", 0, nullptr, nullptr, ":print", nullptr},
    {},
};

void put_number(std::string& out, const expr_result& r, uint32_t format, int type) {
    char b[80];
    const int64_t v = r.value.i;
    int n;
    // Without an option the value's own type picks the format; an option overrides it, so a
    // hexadecimal 0x10 under Decimal is written as 16.
    if (format == fmt_none) format = type == ty_hex ? fmt_hex : type == ty_binary ? fmt_binary : type == ty_ascii ? fmt_ascii : fmt_decimal;
    switch (format) {
        case fmt_hex: n = format_hex_0x_u64(b, uint64_t(v)); break;
        case fmt_binary: n = format_binary_0y_u64(b, uint64_t(v)); break;
        case fmt_ascii:
            // Only the low byte counts, and a zero byte adds nothing: 0x141 gives "A", 0x100 gives
            // no character.
            if (char(v)) out += char(v);
            return;
        default: n = format_i64_decimal(b, v); break;
    }
    out.append(b, size_t(n));
}

void put_item(std::string& out, const expr_result& r, uint32_t format) {
    char b[80];
    switch (r.type) {
        // The blank after TRUE makes both words five characters wide.
        case tm_boolean: out += r.value.i ? "TRUE " : "FALSE"; return;
        case tm_binary: return put_number(out, r, format, ty_binary);
        case tm_hex: return put_number(out, r, format, ty_hex);
        case tm_integer: return put_number(out, r, format, ty_integer);
        case tm_ascii: return put_number(out, r, format, ty_ascii);
        case tm_float: out.append(b, size_t(format_float_default(b, r.value.f))); return;
        case tm_time: out.append(b, size_t(format_time_seconds_compact(b, r.value.i))); return;
        case tm_bitmask: {
            const bitmask_value m = r.value.bitmask;
            // Of the number formats only Hex affects a bit mask; with the others it is written in
            // binary.
            const int n = format == fmt_hex ? format_hex_mask_u64(b, m.value_bits, m.mask_bits)
                                            : format_binary_mask_0y_u64(b, m.value_bits, m.mask_bits);
            out.append(b, size_t(n));
            return;
        }
        // The length counts the terminating zero, so "abc" has length 4 and adds 3 characters. The
        // test for 0 keeps the subtraction from wrapping round.
        case tm_string: out.append(r.value.s, r.length ? r.length - 1 : 0); return;
        default: return;
    }
}

}  // namespace

std::string script_output_text() {
    interp_state& ip = interp();
    std::string out;
    uint32_t format = fmt_none;
    for (int n = 0; n < max_items; ++n) {
        if (!parse_push(item_element)) break;
        // Several options may precede one item, and the last one wins.
        while (ip.buffer[ip.scan] == '%') {
            // The indexes 1 and 2 used in this loop are positions in item_element, so reordering
            // that table means changing them too.
            parse_set_matched_record(&item_element[1]);
            ++ip.scan;
            args_need_keyword(format_options);
            format = cmd_last_match()->value;
            // Leaves only the option loop; par_expect below still runs.
            if (!parse_push(item_element)) break;
        }
        const uint32_t t = par_expect(script_item_mask, sw_consume_end);
        if (t == tm_empty) break;
        parse_set_matched_record(&item_element[2]);
        put_item(out, par_result(), format);
        skip_blanks();
    }
    args_end();
    // The cut comes after the whole list has been parsed, so long output does not hide an error in
    // a later item.
    if (out.size() > max_text) out.resize(max_text);
    return out;
}

void print_cmd(const command_record&) {
    // Built even when the command is not executing, so the arguments are still parsed then; only
    // the notice is held back.
    const std::string text = script_output_text();
    if (cmd_executing()) msg_show_notice(text.c_str());
}

}  // namespace ksx
