/*
 * Turns the arrays named on a command line into start and end addresses of traces and hands them
 * to graph_open in a single call. The line is parsed to its end first, keeping just the position
 * and format of each expression, so nothing is evaluated until the options have been read. A
 * second pass gives each expression a context of its own and appends its traces to one channel
 * list. Element size, stride and sample format exist once for the whole graph, which is why
 * element sizes are compared from trace to trace.
 */
#include "hll/var_draw.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/softfloat.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "expr/access_classes.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/std_address.h"
#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "hll/hll_eval.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "symbols/type_complete.h"

namespace ksx {
namespace {

constexpr int draw_expressions_max = 6;
constexpr int struct_channels_max = 3;

// Values 0 to 3 are drawing styles that reach o.style through the default case of the option
// switch; those from 0x10 on are handled by cases of their own. A new style needs no case, a new
// switch does.
enum : uint32_t {
    vd_points = 0,
    vd_vector = 1,
    vd_steps = 2,
    vd_impulses = 3,
    vd_alternate = 0x10,
    vd_xy = 0x11,
    vd_yx = 0x12,
    vd_log = 0x13,
};

constexpr command_record draw_options[] = {
    cmd_header(),
    cmd_value({"P", "POINTS"}, vd_points),
    cmd_value({"V", "VECTOR"}, vd_vector),
    cmd_value({"S", "STEPS"}, vd_steps),
    cmd_value({"I", "IMPULSES"}, vd_impulses),
    cmd_value({"A", "ALTERNATE"}, vd_alternate),
    cmd_value("XY", vd_xy),
    cmd_value("YX", vd_yx),
    cmd_value("LOG", vd_log),
    cmd_end(),
};

// When several style options are typed the last one wins. xy is 0 without an axis option, 1 for XY
// and 2 for YX.
struct draw_settings {
    int style = vd_vector;
    bool alternate = false;
    bool log = false;
    int xy = 0;
};

// start and length locate the text in the interpreter's buffer, from which the second pass copies
// it, so the buffer has to stay unchanged between the passes.
struct expression_extent {
    int start = 0;
    int length = 0;
    var_display_format format{};
};

// One trace: where its first element lies.
struct channel {
    // Both ends are inclusive: a 16-byte array at 0x1000 has start 0x1000 and end 0x100F.
    address_value start{};
    address_value end{};
};

bool numeric(const symdb_type* t) { return var_draw_sample_format(t) >= 0; }

// An optional float argument (an integer counts as one); false when left
// out.
bool read_float(fp_value* out) {
    // The end of the line and a slash are tested before the number is parsed, so options may
    // follow directly where the number is left out.
    const char c = skip_blanks();
    if (c == 0 || c == '/') return false;
    const uint32_t type = args_value_checked(tm_float | tm_int | tm_empty | av_options);
    if (type == tm_float) *out = par_result().value.f;
    else if (type & tm_int) *out = fp_from_i64(par_result().value.i);
    else return false;
    return true;
}

}  // namespace

int var_draw_sample_format(const symdb_type* type) {
    const symdb_type* t = hll_resolve_type(const_cast<symdb_type*>(type));
    if (!t) return -1;
    switch (t->code) {
        case hll_kind_pointer: return 0;
        case hll_kind_signed:
        case hll_kind_enum:
        case hll_kind_char:
        case hll_kind_boolean: return 2;
        case hll_kind_unsigned: return 5;
        // The float format is taken from the low byte of count alone: a count of 3 gives 0x103.
        case hll_kind_real: return 0x100 | (t->count & 0xFF);
        default: return -1;
    }
}

void var_draw_command(hll_state& h, const cmd_call& call) {
    var_format_guard keep_format(h);
    draw_settings o;
    var_format_reset(h);
    interp_state& ip = interp();
    std::vector<expression_extent> found;
    while (int(found.size()) < draw_expressions_max) {
        if (var_parse_format_options(h, var_options_slash) == 0) break;
        const char c = ip.buffer[ip.scan];
        // A digit ends the list because it begins the scale: "a b 2 5" draws a and b with scale 2
        // and offset 5.
        if (c == 0 || c == '/' || (c >= '0' && c <= '9')) break;
        expression_extent e;
        e.length = hll_expression_end(h, &e.start);
        if (e.length == 0) break;
        var_mark_expression_argument();
        e.format = h.formats.current;
        found.push_back(e);
    }
    fp_value scale = fp_nan, offset = fp_zero;
    // The offset is looked for only after a scale was found. Without one, graph_open receives NaN
    // as the scale and zero as the offset.
    if (read_float(&scale)) read_float(&offset);
    while (skip_blanks() == '/') {
        ++ip.scan;
        args_need_keyword(draw_options);
        const uint32_t v = cmd_last_match()->value;
        switch (v) {
            case vd_alternate: o.alternate = true; break;
            case vd_xy: o.xy = 1; break;
            case vd_yx: o.xy = 2; break;
            case vd_log: o.log = true; break;
            default: o.style = int(v); break;
        }
    }
    if (args_end() == exec_preview || found.empty()) return;

    std::vector<channel> channels;
    int32_t element_size = 0, stride = 0;
    int format = -1;
    for (const expression_extent& e : found) {
        auto context = std::make_unique<hll_expression_context>();
        std::memcpy(context->text, call.interp.buffer + e.start, size_t(e.length));
        context->text[e.length] = 0;
        context->format = e.format;
        hll_context_owner owner(*context);
        hll_context_guard current(h, *context);
        if (!hll_init_context(h)) raise_cmd_error("!FATAL ERROR: out of memory");
        try {
            h.current->result = hll_evaluate_text(h);
            uint32_t at = 0, access_class = 0;
            int32_t size = 0;
            symdb_type* t = hll_resolve_type(h.current->result ? h.current->result->type : nullptr);
            // A scalar or a plain structure is refused here, and so is an array without an
            // address, since the graph is described to graph_open by addresses.
            if (!t || (t->code != hll_kind_array && t->code != hll_kind_extract) ||
                !hll_result_address(h, &at, &access_class, &size))
                hll_raise(h, "#hll_noarray");
            // The end is computed as at + size - 1, so a size of 0 would put it before the start.
            if (size < 1) size = 1;
            symdb_type* element = hll_resolve_type(hll_target_type(t));
            if (element && element->code == hll_kind_struct) {
                // The numeric members of an array of structures, each a trace.
                if (found.size() != 1) hll_raise(h, "#hll_noarray");
                // Must come before the member table, base count and member count are read, as a
                // lazy type may not have them filled in yet.
                if ((element->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, element);
                const symdb_member* members = symdb_members_of(element);
                int first = 0;
                // Base classes occupy the first entries of the member table, so with two bases the
                // scan begins at index 2. Members inherited from them give no trace.
                if (element->flags & symtf_class_header) first = symdb_class_header_of(element)->base_count;
                for (int i = first; members && i < element->count && int(channels.size()) < struct_channels_max;
                     ++i) {
                    const symdb_member& m = members[i];
                    if (m.flags & symmf_static) continue;
                    const int f = var_draw_sample_format(m.type);
                    if (f < 0) continue;
                    const int32_t msize = hll_type_size(hll_resolve_type(m.type));
                    // The first numeric member fixes the size. A later one of another size raises
                    // an error and is not skipped, unlike static and non-numeric members.
                    if (element_size && msize != element_size) hll_raise(h, "#hll_noarray");
                    element_size = msize;
                    format = f;
                    channel c;
                    // bit_offset counts bits from the start of the structure. For ten 12-byte
                    // elements at 0x1000, a member at bit 32 starts at 0x1004; its trace ends with
                    // the whole array at 0x1077 and advances by the stride of 12.
                    c.start = std_address(at + m.bit_offset / 8, access_class);
                    c.end = std_address(at + uint32_t(size) - 1, access_class);
                    channels.push_back(c);
                }
                if (channels.empty()) hll_raise(h, "#hll_nonumber");
                stride = hll_type_size(element);
            } else {
                if (!numeric(element)) hll_raise(h, "#hll_nonumber");
                const int32_t esize = hll_type_size(element);
                if (element_size && esize != element_size) hll_raise(h, "#hll_nonumber");
                element_size = esize;
                stride = esize;
                // The first array decides the format for the traces of later ones, which have to
                // match it in element size only.
                if (format < 0) format = var_draw_sample_format(element);
                channel c;
                c.start = std_address(at, access_class);
                c.end = std_address(at + uint32_t(size) - 1, access_class);
                channels.push_back(c);
            }
        } catch (const hll_error&) {
            // An error without a key means that the evaluation was broken off, so there is no
            // message to show.
            if (!h.error.key) raise_quiet();
            hll_rethrow_error(h, e.start);
            return;
        }
    }
    // Splits one array into two interleaved traces. Eight 2-byte samples at 0x100 end at 0x10F:
    // the first trace becomes 0x100 to 0x10D, the second 0x102 to 0x10F, and the stride doubles
    // from 2 to 4.
    if (o.alternate) {
        if (channels.size() != 1) raise_syntax_error();
        channel second = channels[0];
        second.start.offset += uint32_t(element_size);
        channels[0].end.offset -= uint32_t(element_size);
        channels.push_back(second);
        stride *= 2;
    }
    // Checked after the split above, so a single array of alternating samples can supply both
    // axes.
    if (o.xy && channels.size() != 2) raise_syntax_error();
    address_value starts[draw_expressions_max]{}, ends[draw_expressions_max]{};
    const int n = std::min<int>(int(channels.size()), draw_expressions_max);
    for (int i = 0; i < n; ++i) {
        starts[i] = channels[size_t(i)].start;
        ends[i] = channels[size_t(i)].end;
    }
    // Stride and element size are raised to at least 1, so a type of size zero does not reach the
    // graph as a zero step.
    h.services.graph_open(starts, ends, n, scale, offset, uint32_t(std::max(stride, 1)), std::max(element_size, 1),
                          uint32_t(format < 0 ? 0 : format), o.style, o.log, o.xy);
}

}  // namespace ksx
