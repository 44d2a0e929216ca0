/*
 * Gives the range commands their argument reading, checked transfers and text forms. The readers
 * consume the interpreter's shared buffer from its scan position, so they must be called in the
 * order the arguments stand in the line. Addresses leave the readers with their classes resolved,
 * ready for the transfer functions. Failures are raised instead of returned, so code after a
 * failed read or write does not run.
 */
#include "data/range_access.h"

#include <algorithm>
#include <cctype>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"

namespace ksx {

debugger_state& range_debugger(const cmd_call& call) {
    debugger_state* d = debugger_of(call.device);
    // The fallback serves lines whose own device has no debugger.
    if (!d) d = debugger_of(debugger_device());
    if (!d) raise_cmd_error_key("#emu_errnoacc");
    return *d;
}

void resolve_data_address(debugger_state& d, address_value& a) {
    resolve_data_class(a, d.registers.words[default_program_class_word], d.registers.words[default_data_class_word]);
}

std::vector<address_span> read_address_ranges(debugger_state& d, bool format_prefix) {
    std::vector<address_span> out;
    const uint32_t type = parse_argument(
        d, tm_addressrange | tm_empty | arg_slash_ends | arg_data_space | (format_prefix ? arg_format_prefix : 0));
    if (type != tm_addressrange) return out;
    const adrrange_value r = par_result().value.adrr;
    // Elements come as start and end pairs: four give two spans, and an unpaired last one is
    // ignored.
    for (int i = 0; i + 1 < r.elnumber; i += 2) {
        address_span s{r.elemente[i], r.elemente[i + 1]};
        resolve_data_address(d, s.start);
        resolve_data_address(d, s.end);
        out.push_back(s);
    }
    return out;
}

bool read_optional_address(debugger_state& d, address_value& out) {
    const uint32_t type = parse_argument(d, tm_address | tm_empty | arg_slash_ends | arg_data_space);
    // When no address was given, out keeps its value, so a caller can preset a default.
    if (type != tm_address) return false;
    out = par_result().value.adr;
    resolve_data_address(d, out);
    return true;
}

char scan_char() { return interp().buffer[interp().scan]; }

void read_slash_options(const command_record* table, void (*take)(void* context, uint32_t value), void* context) {
    interp_state& ip = interp();
    // Looking one character ahead leaves "//" unconsumed, with the scan still on its first slash.
    while (scan_char() == '/' && ip.buffer[ip.scan + 1] != '/') {
        ++ip.scan;
        skip_blanks();
        args_need_keyword(table);
        // The match belongs to the keyword just read, so it is taken before anything else is
        // parsed. A repeated option calls take again.
        take(context, cmd_last_match()->value);
    }
}

int write_mode_for_verify(int verify) {
    return verify == 1 ? mwm_write_verify : verify == 2 ? mwm_verify : mwm_write;
}

void raise_transfer_error(debugger_state& d) {
    // Raises the specific error if one is pending; the general error below covers a return from
    // here, so this function never returns.
    emu_raise_pending_error(d);
    raise_cmd_error_key("#emu_errnoacc");
}

void range_read_or_raise(debugger_state& d, const address_value& a, uint32_t length, int width, uint8_t* out) {
    // A zero length makes no transfer and leaves out untouched.
    if (length && mem_read(d, a, length, width, out) != link_result_done) raise_transfer_error(d);
}

void range_write_or_raise(debugger_state& d, const address_value& a, uint32_t length, int width, const uint8_t* data,
                    int mode) {
    if (length && mem_write(d, a, length, width, data, mode) != link_result_done) raise_transfer_error(d);
}

void stop_on_user_break() {
    if (check_user_break()) {
        print_interrupted();
        raise_message(nullptr);
    }
}

int progress_percent(uint64_t done, uint64_t total) {
    // Clamping keeps done above total at 100, and the division truncates: 3 of 8 gives 37.
    return total ? int(std::min(done, total) * 100 / total) : 0;
}

void set_tracking_address(debugger_state& d, const address_value& a) {
    remember_track_address(d.addresses, a);
    remember_last_address(d.addresses, a);
}

std::string hex_digits(uint64_t value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s(size_t(digits), '0');
    // Digits fill from the right, so high ones that do not fit are dropped: 0x1234 in 2 digits
    // gives "34", 0xA in 4 gives "000A".
    for (int i = digits - 1; i >= 0; --i, value >>= 4) s[size_t(i)] = hex[value & 15];
    return s;
}

std::string address_text(debugger_state& d, const address_value& a) {
    char buf[address_text_max + 1] = {};
    // The conversion changes its argument in place, so it works on a copy and the caller's address
    // keeps its units.
    address_value shown = a;
    address_to_display_units(shown);
    format_address(d.addresses, buf, shown);
    return buf;
}

std::string range_text(debugger_state& d, const address_value& start, const address_value& end) {
    char buf[2 * address_text_max + 4] = {};
    address_value s = start, e = end;
    address_range_to_display_units(s, e);
    format_address_range(d.addresses, buf, s, e);
    return buf;
}

bool text_names_range(const std::string& text) {
    bool quoted = false;
    // Stops one short of the end because each step looks at the next character; empty and
    // one-character texts give false. An unclosed back quote hides the rest of the text.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '`') quoted = !quoted;
        else if (!quoted && (text[i] == '-' || text[i] == '+') && text[i + 1] == text[i]) return true;
    }
    return false;
}

uint64_t bytes_value(const uint8_t* bytes, int n, int order) {
    uint64_t v = 0;
    // The most significant byte goes in first: bytes 12 34 give 0x1234 in order 0 and 0x3412 in
    // order 1. More than 8 bytes would push the first ones out.
    for (int i = 0; i < n; ++i) v = (v << 8) | bytes[order ? n - 1 - i : i];
    return v;
}

void store_value(uint8_t* out, uint64_t value, int n, int order) {
    // The inverse of bytes_value for the same n and order. n must not exceed 8, or the shift
    // reaches the width of the value.
    for (int i = 0; i < n; ++i) out[order ? i : n - 1 - i] = uint8_t(value >> (8 * i));
}

}  // namespace ksx
