// The options of the search, compare and record commands (see search_options.h).
#include "traceview/search/search_options.h"

#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "expr/arg_values.h"

namespace ksx {

namespace {

// The codes are unique across the option tables below, so one handler can serve them all. They
// start at 1 and reach it as the value of the matched record.
enum option_code : uint32_t {
    oc_file = 1,
    oc_ht,
    oc_flow,
    oc_bus,
    oc_back,
    oc_nofind,
    oc_list,
    oc_track,
    oc_tolerance,
};

// The -1 for a code that names no source fits search_option_source, which takes a negative cell as
// no choice made.
int cell_of(uint32_t code) {
    switch (code) {
        case oc_file: return tc_secondary;
        case oc_ht: return tc_ht;
        case oc_flow: return tc_flow;
        case oc_bus: return tc_primary;
        default: return -1;
    }
}

// Results go into the shared search_opts(), so search_options_clear has to run before a line's
// options are read: while the store is null, a source option raises an error. When several source
// options are given, the last one wins, since each overwrites the cell.
void option_handler(const cmd_call& call) {
    const uint32_t code = call.rec.value;
    switch (code) {
        case oc_file:
        case oc_ht:
        case oc_flow:
        case oc_bus: {
            const int cell = cell_of(code);
            // A source the method does not have cannot be chosen.
            if (!search_opts().store || !trace_cell_source(*search_opts().store, cell)) raise_invalid_command();
            search_opts().cell = cell;
            break;
        }
        case oc_back: search_opts().back = true; break;
        case oc_nofind: search_opts().nofind = true; break;
        case oc_track: search_opts().track = true; break;
        case oc_list: {
            // The rest of the line is the list window's column items.
            search_opts().list = true;
            interp_state& in = interp();
            const size_t len = std::strlen(in.buffer);
            // The items are kept as raw text. With the scan at 10 in a line of 25 characters, the
            // last 15 are stored; with the scan at the end, list_items stays as it was.
            if (size_t(in.scan) < len) search_opts().list_items.assign(in.buffer + in.scan, len - size_t(in.scan));
            // Moving the scan to the end stops the column items from being read as further
            // options. LIST therefore has to come last: a /BACK typed after it becomes part of the
            // items.
            in.scan = int(len);
            break;
        }
        case oc_tolerance: {
            const uint32_t t = args_value("<records>");
            // The option without a value means a tolerance of one record.
            if (t & tm_empty) {
                search_opts().tolerance = 1;
                break;
            }
            const int64_t v = args_value_number();
            // The range is checked in 64 bits, before the cast to int could cut the value: 0 is
            // too small, 1 and 1000 pass, 1001 is too large.
            if (v <= 0) raise_value_too_small();
            if (v > 1000) raise_value_too_large();
            search_opts().tolerance = int(v);
            break;
        }
        default: break;
    }
}

// The last entry has no trailing comma, because each table writes its own after the macro.
#define SOURCE_OPTIONS                                                   \
    cmd_value("FILE", oc_file).calls(option_handler),                    \
        cmd_value("HT", oc_ht).calls(option_handler),                    \
        cmd_value({"FT", "FLOWTRACE"}, oc_flow).calls(option_handler),   \
        cmd_value({"BT", "BUSTRACE"}, oc_bus).calls(option_handler)

constexpr command_record find_options[] = {
    cmd_header(),
    SOURCE_OPTIONS,
    cmd_value({"B", "BACK"}, oc_back).calls(option_handler),
    cmd_value({"NF", "NOFIND"}, oc_nofind).calls(option_handler),
    cmd_end(),
};
constexpr command_record findall_options[] = {
    cmd_header(),
    SOURCE_OPTIONS,
    cmd_value({"B", "BACK"}, oc_back).calls(option_handler),
    cmd_value({"NF", "NOFIND"}, oc_nofind).calls(option_handler),
    cmd_value({"L", "LIST"}, oc_list).calls(option_handler),
    cmd_end(),
};
// FILE is the one source accepted here; the other source options are not in this table.
constexpr command_record compare_options[] = {
    cmd_header(),
    cmd_value("FILE", oc_file).calls(option_handler),
    cmd_value({"B", "BACK"}, oc_back).calls(option_handler),
    cmd_value({"T", "TOLERANCE"}, oc_tolerance).calls(option_handler),
    cmd_end(),
};
constexpr command_record record_options[] = {
    cmd_header(),
    SOURCE_OPTIONS,
    cmd_end(),
};
constexpr command_record view_options[] = {
    cmd_header(),
    SOURCE_OPTIONS,
    cmd_value({"TR", "TRACK"}, oc_track).calls(option_handler),
    cmd_end(),
};

#undef SOURCE_OPTIONS

}  // namespace

// Assigning a fresh object keeps flags and list items of an earlier command from leaking into the
// next. The store is held as a plain pointer, so it must outlive the option reading.
void search_options_clear(trace_store& t) {
    search_opts() = search_options{};
    search_opts().store = &t;
}

const command_record* search_option_table(search_option_set set) {
    switch (set) {
        case sot_find: return find_options;
        case sot_findall: return findall_options;
        case sot_compare: return compare_options;
        case sot_record: return record_options;
        case sot_view: return view_options;
    }
    // Reached only by a value outside the enumerators handled above.
    return find_options;
}

// Takes at most one comma, with the blanks around it; of two in a row, the second stays at the
// scan position.
void search_skip_comma() {
    if (skip_blanks() == ',') {
        ++interp().scan;
        skip_blanks();
    }
}

// Raises when the current cell is empty, so callers need no null check.
trace_source* search_current_source(trace_store& t) {
    trace_source* s = trace_cell_source(t, tc_current);
    if (!s) raise_not_implemented();
    return s;
}

// Without a source option, or when the chosen cell holds no source in this store, the caller's
// source is returned, which may be null if the caller passed null.
trace_source* search_option_source(trace_store& t, trace_source* s) {
    if (search_opts().cell < 0) return s;
    trace_source* o = trace_cell_source(t, search_opts().cell);
    return o ? o : s;
}

}  // namespace ksx
