#include "hll/var_format.h"

#include "cli/args.h"
#include "cli/interp.h"

namespace ksx {

const command_record var_format_arguments[] = {
    cmd_header(),
    cmd_symbol("%", " formats "),
    cmd_prompt("  <var>  "),
    cmd_symbol("/", " options ", "_cbf_options"),
    cmd_end(),
};

namespace {
constexpr int prompt_row = 2;  // "  <var>  " in var_format_arguments
}

void var_format_apply_default(hll_state& h) {
    var_display_format a = h.formats.default_format;
    a.type = a.decimal = a.hex = a.ascii = a.string = a.symbol = 1;
    a.open = 1;
    a.index = a.name = a.scaled = 1;
    a.recursive = 1;
    a.inherited = a.methods = a.compact = 1;
    h.formats.all = a;
}

void var_format_defaults_init(hll_state& h) {
    h.formats.default_format = var_format_standard;
    var_format_apply_default(h);
    h.formats.current = h.formats.default_format;
}

void var_format_reset(hll_state& h) { h.formats.current = h.formats.default_format; }

void var_format_normalize(var_display_format& f) {
    f.natural = !(f.decimal || f.hex || f.binary || f.ascii);
    if (f.spotlight) f.tree = 1;
    if (f.tree) f.compact = 1;
}

void var_mark_expression_argument() { parse_set_matched_record(&var_format_arguments[prompt_row]); }

int var_parse_format_options(hll_state& h, int flags) {
    interp_state& s = interp();
    parse_push(var_format_arguments);
    (void)flags;
    if (skip_blanks() == 0) return 0;
    while (s.buffer[s.scan] == '%') {
        ++s.scan;
        parse_set_matched_record(&var_format_arguments[1]);
        var_display_format& f = h.formats.current;
        if (f.runtime_access) f.runtime_access = 1;
        if (skip_blanks() == 0) {
            // A "%" at the end of the line selects everything.
            f = h.formats.all;
            break;
        }
        // The option keywords are not built yet.
        raise_not_implemented();
    }
    skip_blanks();
    var_format_normalize(h.formats.current);
    return 1;
}

}  // namespace ksx
