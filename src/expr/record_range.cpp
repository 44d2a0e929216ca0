/*
 * Reads an optional record number or range at the scan position and returns its ends in first and
 * last.
 */
#include "expr/record_range.h"

#include <utility>

#include "cli/args.h"
#include "cli/interp.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"

namespace ksx {

void args_record_range(int32_t none, bool single_sets_last, int32_t& first, int32_t& last) {
    interp_state& in = interp();
    first = last = none;
    if (skip_blanks() == ',') ++in.scan;
    const char ch = skip_blanks();
    if (!ch || ch == '/') return;
    const uint32_t type = args_value_checked(tm_range | tm_int | tm_empty | av_options);
    const expr_result& res = par_result();
    if (type == tm_range && res.value.r.elnumber >= 2) {
        first = int32_t(int64_t(res.value.r.elemente[0]));
        last = int32_t(int64_t(res.value.r.elemente[1]));
        // Ranges are ordered as unsigned values, records as signed ones: bounds 3 and 2^64-5
        // convert to 3 and -5, and the swap makes that -5 to 3.
        if (first > last) std::swap(first, last);
    } else if (type != tm_empty) {
        first = int32_t(args_value_number());
        if (single_sets_last) last = first;
    }
}

}  // namespace ksx
