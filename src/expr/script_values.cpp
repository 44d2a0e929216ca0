/*
 * Reads integer, time and string arguments, and the text of an assignment, from the interpreter's
 * line buffer. Each of these readers starts at the shared scan position and, on success, moves it
 * past the item and the blanks after it. A given prompt first goes to parse_push, and a refusal
 * there returns false with nothing read.
 */
#include "expr/script_values.h"

#include "core/args.h"
#include "core/interp.h"

// Interim readers until the expression language is on main: plain numbers
// and quoted strings only.

namespace ksx {
namespace {

interp_state& S() { return interp(); }
char cur() { return S().buffer[S().scan]; }

// A first character outside 0 to 9 returns false with the position unmoved, so in radix 16 a
// number needs a leading decimal digit.
bool read_number(int64_t* value) {
    if (!(cur() >= '0' && cur() <= '9')) return false;
    const char* start = S().buffer + S().scan;
    const char* p = start;
    *value = int64_t(text_scan_number(&p, cmd_radix_mode() == 10 ? 10 : 16));
    S().scan += int(p - start);
    if (!scan_at_item_end()) raise_syntax_error_at_element();
    skip_blanks();
    return true;
}

}  // namespace

bool script_arg_condition(const command_record* prompt, bool* from_variable) {
    if (prompt) parse_push(prompt);
    *from_variable = false;
    raise_not_implemented();
}

bool script_arg_integer(const command_record* prompt, int64_t* value) {
    if (prompt && !parse_push(prompt)) return false;
    return read_number(value);
}

bool script_arg_time(const command_record* prompt, int64_t* units) {
    int64_t v = 0;
    if (!script_arg_integer(prompt, &v)) return false;
    *units = v * 12'800'000'000LL;
    return true;
}

bool script_arg_string(const command_record* prompt, std::string& out) {
    if (prompt && !parse_push(prompt)) return false;
    if (cur() != '"') raise_syntax_error_at_element();
    int p = S().scan + 1;
    while (S().buffer[p] && S().buffer[p] != '"') ++p;
    out.assign(S().buffer + S().scan + 1, size_t(p - S().scan - 1));
    // Without a closing quote the text runs to the end of the buffer and the position stops on the
    // terminating null.
    S().scan = S().buffer[p] ? p + 1 : p;
    skip_blanks();
    return true;
}

bool script_arg_assignment(std::string& text, bool* from_variable) {
    *from_variable = false;
    if (!cur()) return false;
    if (cur() == '"') return script_arg_string(nullptr, text);
    int64_t v = 0;
    if (!read_number(&v)) raise_not_implemented();
    text = std::to_string(v) + ".";
    return true;
}

}  // namespace ksx
