// The operators of search expressions (see search_operators.h).
#include "trace/search_operators.h"

#include <cctype>

#include "cli/args.h"
#include "cli/interp.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "trace/channel_parse.h"

namespace ksx {

namespace {

// Whether the source of the running parse carries time stamps.
bool parse_source_has_time() {
    const channel_parse& p = channel_parse_state();
    if (!p.chan) return false;
    const int kind = int((p.mode & tim_kind_mask) >> tim_kind_shift);
    switch (kind) {
        case tsk_analyzer: return p.chan->hw.time_stamps;
        case tsk_onchip: return p.chan->hw.onchip_time_stamps;
        case tsk_logger: return p.chan->hw.logger_time_stamps;
        case tsk_art: return false;
        default: return true;
    }
}

// Reads the operator's value: a count or a time.
void read_value(channel_match_value& out) {
    const uint32_t t = args_value_checked(tm_int | tm_time);
    const expr_value& v = par_result().value;
    out.reserved = 0;
    if (t & tm_time) {
        if (!parse_source_has_time()) raise_invalid_command();
        out.kind = sov_time;
        out.a = uint64_t(v.i);
    } else if (t & tm_int) {
        out.kind = sov_records;
        out.a = uint64_t(v.i);
    } else {
        raise_invalid_command();
    }
}

}  // namespace

int search_operator_match(const column_context&, const trace_record&, const trace_list_item&,
                          const channel_match_value&) {
    return 0;
}

int search_operator_parse_none(channel_match_value& out, const trace_list_item&) {
    out.kind = sov_none;
    return 0;
}

int tsearch_parse_at(channel_match_value& out, const trace_list_item&) {
    read_value(out);
    return 2;
}

int tsearch_parse_within(channel_match_value& out, const trace_list_item&) {
    // A value starts with a digit, a sign or a parenthesis; a word is the
    // next item.
    const char c = skip_blanks();
    if (!(std::isdigit(uint8_t(c)) || c == '(' || c == '-' || c == '+')) {
        out.kind = sov_none;
        out.a = 0;
        return 2;
    }
    read_value(out);
    return 2;
}

}  // namespace ksx
