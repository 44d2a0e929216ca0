// STATistic.SORT: the default order of the statistic and chart windows.
#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/interp.h"
#include "trace/trace_methods.h"
#include "traceview/chart/tchart_window.h"
#include "traceview/eval/teval.h"

namespace ksx {

namespace {

// The scope words share the value column of sort_table with the tsc_ criteria, so these two
// numbers must differ from every criterion: tchart_parse_sort tells the two kinds apart by value
// alone.
enum : uint32_t { sort_scope_window = 100, sort_scope_global = 101 };

constexpr command_record sort_table[] = {
    cmd_header(),
    cmd_value({"OFF", "OFF"}, tsc_off),
    cmd_value({"N", "NESTING"}, tsc_nesting),
    cmd_value({"A", "ADDRESS"}, tsc_address),
    cmd_value({"Y", "SYMBOL"}, tsc_symbol),
    cmd_value({"IR", "INTERNALRATIO"}, tsc_internal_ratio),
    cmd_value({"OR", "OWNRATIO"}, tsc_own_ratio),
    cmd_value({"TIR", "TIMERATIO"}, tsc_time_ratio),
    cmd_value({"R", "RATIO"}, tsc_ratio),
    cmd_value({"C", "COUNT"}, tsc_count),
    cmd_value({"W", "WINDOW"}, sort_scope_window),
    cmd_value({"G", "GLOBAL"}, sort_scope_global),
    cmd_end(),
};

}  // namespace

// Takes at most one scope and one criterion. The second pass exists so that a criterion can follow
// a scope; a criterion ends the loop, so a word after it is pattern text or stays unread. A
// negative field in the result means not given.
tchart_sort_request tchart_parse_sort(bool pattern_allowed) {
    tchart_sort_request r;
    for (int i = 0; i < 2; ++i) {
        const char ch = skip_blanks();
        if (!ch || ch == '/') break;
        if (!args_try_keyword(sort_table)) break;
        const uint32_t v = cmd_last_match()->value;
        if (v == sort_scope_window || v == sort_scope_global) {
            // Reached by two scope words in a row, as in WINDOW GLOBAL.
            if (r.scope >= 0) raise_cmd_error_at_element("##cbf_invcomm");
            r.scope = v == sort_scope_window ? 1 : 0;
            continue;  // the criterion may follow the scope
        }
        r.criterion = int32_t(v);
        if (pattern_allowed) {
            // The rest of the line is the name pattern.
            interp_state& in = interp();
            std::string rest = in.buffer + in.scan;
            const size_t a = rest.find_first_not_of(" \t");
            rest = a == std::string::npos ? "" : rest.substr(a);
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\n')) rest.pop_back();
            r.pattern = rest;
            // Moves the scan to the terminating zero, so the pattern is not taken for further
            // arguments.
            in.scan += int(std::strlen(in.buffer + in.scan));
        }
        break;
    }
    return r;
}

void tstat_sort_command(trace_store& t, const cmd_call&) {
    const tchart_sort_request r = tchart_parse_sort(true);
    // A preview parses the line but must leave the settings untouched.
    if (args_end() == exec_preview) return;
    if (r.criterion < 0 && r.scope < 0) return;
    teval_globals& g = teval_settings();
    // A criterion always brings its pattern along, so ADDRESS alone clears an earlier pattern,
    // while a scope alone keeps both.
    if (r.criterion >= 0) {
        g.sort = r.criterion;
        g.sort_pattern = r.pattern;
    }
    if (r.scope >= 0) g.sort_visible_first = r.scope == 1;
    g.recompute = true;
    trace_mark_changed(t);
}

}  // namespace ksx
