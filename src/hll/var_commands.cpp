/*
 * Runs one-shot source-language expressions and changes the settings that the Var commands share.
 * An expression command first parses options and extent from the command line, then copies the
 * text into a context of its own, where it is evaluated or merely checked. Errors are passed on
 * with the expression's offset, so that the mark lands in the command line. The SETUP handlers
 * parse all their arguments before they touch the shared formats, and a preview ends them without
 * a change.
 */
#include "hll/var_commands.h"

#include <cstring>
#include <memory>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hll/var_format_dialog.h"
#include "hll/var_item.h"
#include "hll/var_render.h"
#include "screen/window_marks.h"

namespace ksx {

void var_not_built_command(hll_state&, const cmd_call&) { raise_not_implemented(); }

namespace {

// The expression of a one-shot command: options, extent, mark. Empty
// (length 0) when nothing was given or in a preview.
struct expression_text {
    int start = 0;
    int length = 0;
};

expression_text read_expression(hll_state& h) {
    expression_text e;
    var_format_reset(h);
    var_parse_format_options(h, 0);
    e.length = hll_expression_end(h, &e.start);
    var_mark_expression_argument();
    // Callers test only the length, so clearing it in a preview also keeps assignments and target
    // calls from being carried out.
    if (args_end() == exec_preview) e.length = 0;
    return e;
}

}  // namespace

// One handler for three records: the record value decides whether the result is drawn in call or
// plain form, or not shown at all.
void var_call_command(hll_state& h, const cmd_call& call) {
    const int kind = int(call.rec.value);
    var_format_guard keep_format(h);
    const expression_text e = read_expression(h);
    if (e.length == 0) return;
    // The context is large (its text holds 4,096 characters): on the heap.
    auto context = std::make_unique<hll_expression_context>();
    std::memcpy(context->text, call.interp.buffer + e.start, size_t(e.length));
    // The expression is a piece of the command line without an end of its own, so the terminator
    // is added here.
    context->text[e.length] = 0;
    context->format = h.formats.current;
    // Declared after the context, the owner and the guard are destroyed before the memory they
    // refer to.
    hll_context_owner owner(*context);
    hll_context_guard current(h, *context);
    if (!hll_init_context(h)) raise_cmd_error("!out of memory");
    var_load_plain_attributes(h);
    h.formats.current.open = kind == var_call_call ? var_open_call : var_open_plain;
    h.formats.current.spotlight = 0;
    uint32_t cells[var_line_cells];
    int n = 0;
    try {
        hll_value* v = hll_evaluate_text(h);
        h.current->result = v;
        // The assignment has been written by the evaluation above, so nothing is left to do.
        if (kind == var_call_assign) return;
        n = var_draw_context_line(h, cells);
    } catch (const hll_error&) {
        // Positions in the error count from the expression; its start turns them into command line
        // positions.
        hll_rethrow_error(h, e.start);
        return;
    }
    msg_show_drawn(cells, n, msg_class_info);
}

// Prepares the context as for an evaluation but stops at the syntax check, so no assignment or
// call takes effect.
void var_shadow_command(hll_state& h, const cmd_call& call) {
    var_format_guard keep_format(h);
    const expression_text e = read_expression(h);
    if (e.length == 0) return;
    auto context = std::make_unique<hll_expression_context>();
    std::memcpy(context->text, call.interp.buffer + e.start, size_t(e.length));
    context->text[e.length] = 0;
    context->format = h.formats.current;
    hll_context_owner owner(*context);
    hll_context_guard current(h, *context);
    if (!hll_init_context(h)) raise_cmd_error("!out of memory");
    h.formats.current.open = var_open_plain;
    // The owner frees the context's heap on every way out.
    try {
        hll_check_text_syntax(h);
    } catch (const hll_error&) {
        hll_rethrow_error(h, e.start);
    }
}

// --- SETUP --------------------------------------------------------------------------------

void setup_var_command(hll_state& h, const cmd_call&) {
    var_format_reset(h);
    const int given = var_parse_format_options(h, var_options_no_expression);
    // The preview leaves before the dialog could open or the default format change.
    if (args_end() == exec_preview) return;
    if (!given) {
        var_format_dialog(h, &h.formats.default_format, nullptr);
        return;
    }
    h.formats.default_format = h.formats.current;
    var_format_apply_default(h);
}

void setup_varptr_command(hll_state& h, const cmd_call&) {
    // Ranges one after the other (blanks or commas between them); a range
    // value with several intervals counts each of them.
    uint32_t ranges[var_pointer_range_max][2] = {};
    // Ranges are gathered locally, so an error in a later argument leaves the active ranges as
    // they were.
    int count = 0;
    bool given = false;
    for (;;) {
        const uint32_t type = args_value_checked(av_addressrange | av_to_addressrange);
        if (type == tm_empty) break;
        given = true;
        if (type == tm_addressrange) {
            const adrrange_value& r = par_result().value.adrr;
            // Elements come in pairs of start and end: four elements give two ranges, and an odd
            // last one is ignored.
            for (int i = 0; i + 1 < r.elnumber; i += 2) {
                if (count == var_pointer_range_max) raise_cmd_error("##cbf_valtoolarge");
                ranges[count][0] = r.elemente[i].offset;
                ranges[count][1] = r.elemente[i + 1].offset;
                ++count;
            }
        }
        interp_state& st = interp();
        // The comma is optional; without one the loop simply tries the next value.
        if (st.buffer[st.scan] == ',') {
            ++st.scan;
            skip_blanks();
        }
    }
    if (args_end() == exec_preview) return;
    // A command without arguments keeps the present ranges rather than clearing them.
    if (!given) return;
    std::memcpy(h.formats.pointer_ranges, ranges, sizeof ranges);
    h.formats.pointer_range_count = count;
}

void setup_varcall_command(hll_state& h, const cmd_call&) {
    const uint32_t type = args_value_checked(av_address);
    // Taken by value before the arguments are closed, so later parsing cannot change it.
    const address_value a = par_result().value.adr;
    if (args_end() == exec_preview) return;
    if (type == tm_empty) {
        h.formats.call_area_set = false;
        return;
    }
    h.formats.call_area_set = true;
    h.formats.call_area_offset = a.offset;
    h.formats.call_area_class = a.mode;
}

void hll_take_marked_text(hll_state& h, const window_record* w) {
    std::string text = win_get_marked_text(w);
    // One character less than the text size leaves room for the terminator.
    if (text.size() >= size_t(hll_text_size)) text.resize(size_t(hll_text_size) - 1);
    h.selection.text = std::move(text);
}

// --- run conditions -------------------------------------------------------------------------

bool var_condition_true(int64_t value, bool negate) {
    // The whole 64-bit value counts: 0x100000000 is true although its lower 32 bits are zero. With
    // negate set, only 0 gives true.
    const bool set = value != 0;
    return negate ? !set : set;
}

}  // namespace ksx
