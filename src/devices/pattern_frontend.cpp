#include "devices/pattern_frontend.h"

#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/recovery.h"
#include "core/timing.h"
#include "expr/evaluator.h"
#include "expr/program_text.h"
#include "hostcmd/prog_loader.h"

namespace ksx {

const char* pattern_evaluate_expression(void*, std::string_view piece_view, pattern_value& out) {
    const std::string piece(piece_view);
    expr_result& r = par_result();
    if (!expr_evaluate_program_text(piece)) return "##cbf_serror";
    if (r.type == tm_error) return "##cbf_serror";
    if (!r.p_ib || r.p_ib != piece.c_str() + piece.size()) return "##cbf_serror";
    const uint32_t t = r.type;
    if (t & tm_int) {
        out.kind = pattern_value::number;
        out.value = r.value.i;
    } else if (t & tm_string) {
        out.kind = pattern_value::string;
        out.text.assign(r.value.s, strnlen(r.value.s, expr_string_max));
    } else if (t & tm_bitmask) {
        out.kind = pattern_value::bitmask;
        out.value = int64_t(r.value.bitmask.value_bits);
        out.dont_care = r.value.bitmask.mask_bits;
    } else if (t & tm_time) {
        out.kind = pattern_value::time;
        out.value = r.value.i;
    } else {
        out.kind = pattern_value::other;
    }
    return nullptr;
}

void pattern_poll_link(void*) {
    static uint32_t last = 0;
    const uint32_t now = ticks_ms();
    if (now - last < 200) return;
    last = now;
    link_poll_throttled();
}

void pattern_raise_at(const std::string& text, const pattern_error& e) {
    const size_t at = e.position < text.size() ? e.position : text.size();
    size_t line_start = 0;
    int line = 1;
    for (size_t i = 0; i < at; ++i)
        if (text[i] == '\n') ++line, line_start = i + 1;
    size_t line_end = line_start;
    while (line_end < text.size() && text[line_end] != '\n') ++line_end;
    prog_scan_line(text.substr(line_start, line_end - line_start), line);
    interp().scan = int(at - line_start);
    raise_cmd_error(e.key.c_str());
}

}  // namespace ksx
