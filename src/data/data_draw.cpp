/*
 * Reads a graph command into a graph_request and opens the window on it. data_draw_command takes
 * the format, the ranges, the scale and the offset in that order, then the slash options through
 * take_option. graph_request_apply_options turns the combination into traces or refuses it, and
 * graph_open gets the request after that. The profile command hands over to a handler held in the
 * data state.
 */
#include "data/data_draw.h"

#include "cli/args.h"
#include "cli/interp.h"
#include "data/data_state.h"
#include "data/graph_window.h"
#include "data/range_access.h"
#include "data/view_format.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "expr/evaluator.h"

namespace ksx {
namespace {

// The option state of one Data.DRAW.
struct draw_options {
    int mode = gm_vector;
    bool log = false;
    bool alternate = false;
    int xy = gx_index;
};

// The drawing modes keep their gm_ values, so take_option can store them unchanged in its default
// case; the other options start at 0x100 and have cases of their own.
enum : uint32_t {
    do_track = 0x100,
    do_points = gm_points,
    do_vector = gm_vector,
    do_steps = gm_steps,
    do_impulses = gm_impulses,
    do_alternate = 0x200,
    do_xy = 0x300,
    do_yx = 0x400,
    do_log = 0x500,
};

constexpr command_record draw_options_table[] = {
    cmd_header(),
    cmd_value({"T", "TRACK"}, do_track),
    cmd_value({"P", "POINTS"}, do_points),
    cmd_value({"V", "VECTOR"}, do_vector),
    cmd_value({"S", "STEPS"}, do_steps),
    cmd_value({"I", "IMPULSES"}, do_impulses),
    cmd_value({"A", "ALTERNATE"}, do_alternate),
    cmd_value("XY", do_xy),
    cmd_value("YX", do_yx),
    cmd_value("LOG", do_log),
    cmd_end(),
};

void take_option(void* context, uint32_t v) {
    draw_options& o = *static_cast<draw_options*>(context);
    switch (v) {
        case do_track: break;  // accepted; the windows that track reset it themselves
        case do_alternate: o.alternate = true; break;
        case do_xy: o.xy = gx_xy; break;
        case do_yx: o.xy = gx_yx; break;
        case do_log: o.log = true; break;
        default: o.mode = int(v); break;
    }
}

// Argument kinds: the first range, the ranges after it (a float ends them:
// it is the scale), and the scale and offset.
constexpr uint32_t first_range_kinds = arg_data_space | arg_format_prefix | arg_simple_range | tm_addressrange;
constexpr uint32_t next_range_kinds =
    arg_data_space | tm_empty | arg_simple_range | arg_slash_ends | tm_addressrange | tm_float;
constexpr uint32_t number_kinds = tm_empty | arg_slash_ends | tm_float;

// An optional "%" format at the scan position: only the numeric formats.
void read_format(uint32_t* format) {
    interp_state& ip = interp();
    if (scan_char() != '%') return;
    const int at = ip.scan;
    const int used = view_parse_format(ip.buffer + ip.scan + 1, true, format);
    if (used < 0) {
        // The scan goes back to just after the percent sign, so the error points at the format
        // word.
        ip.scan = at + 1;
        raise_cmd_error("##cbf_invkeyw");
    }
    ip.scan += 1 + used;
    skip_blanks();
}

}  // namespace

bool graph_request_apply_options(graph_request& r, bool alternate) {
    if (alternate) {
        if (r.traces != 1) return false;
        const address_value start = r.starts[0], end = r.ends[0];
        r.starts[0] = start;
        r.ends[0] = end;
        // With 2-byte elements in 0x100 to 0x107, trace 0 runs from 0x100 to 0x105 and trace 1
        // from 0x102 to 0x107, both with stride 4, so each takes every second element.
        r.ends[0].offset = end.offset - uint32_t(r.element_size);
        r.starts[1] = start;
        r.starts[1].offset = start.offset + uint32_t(r.element_size);
        r.ends[1] = end;
        r.stride *= 2;
        r.traces = 2;
    }
    // Checked after the split, so ALTERNATE together with XY passes: one range has become two
    // traces.
    return r.xy == gx_index || r.traces == 2;
}

void data_draw_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    draw_options o;
    graph_request r;
    uint32_t format = view_format_default;
    read_format(&format);
    bool have_scale = false;
    int count = 0;
    while (count < graph_traces_max) {
        const uint32_t type = parse_argument(d, count == 0 ? first_range_kinds : next_range_kinds);
        if (type == tm_float) {
            r.scale = par_result().value.f;
            have_scale = true;
            break;
        }
        if (type != tm_addressrange) break;
        const adrrange_value& range = par_result().value.adrr;
        if (range.elnumber < 2) break;
        // Copies, because resolving changes them while `range` refers to the shared parse result.
        address_value s = range.elemente[0], e = range.elemente[1];
        resolve_data_address(d, s);
        resolve_data_address(d, e);
        r.starts[count] = s;
        r.ends[count] = e;
        ++count;
    }
    // Reached without a scale when the ranges fill graph_traces_max or something other than a
    // float ended them.
    if (!have_scale && scan_char() != '/' && scan_char() != 0) {
        if (parse_argument(d, number_kinds) == tm_float) {
            r.scale = par_result().value.f;
            have_scale = true;
        }
    }
    if (have_scale && scan_char() != '/' && scan_char() != 0)
        if (parse_argument(d, number_kinds) == tm_float) r.offset = par_result().value.f;
    r.traces = count;
    r.element_size = view_unit_size(format);
    r.stride = uint32_t(r.element_size);
    r.format = view_format_code(format);
    read_slash_options(draw_options_table, take_option, &o);
    r.draw_mode = o.mode;
    r.log = o.log;
    r.xy = o.xy;
    // A line without a range is refused here, before the preview test, so a preview reports it
    // too.
    if (count == 0 || !graph_request_apply_options(r, o.alternate)) raise_syntax_error();
    if (args_end() == exec_preview) return;
    graph_open(st, d, r);
}

void data_profile_command(data_state& st, const cmd_call&) {
    if (!st.open_profile) raise_not_implemented();
    st.open_profile(st);
}

}  // namespace ksx
