/*
 * Turns an expression's result into breakpoint actions or a script branch. Both commands first
 * lift the expression text out of the command line, then evaluate it in a private context, copying
 * out an address range or a 64-bit number before that context ends. The break command hands the
 * range to the option parser and then opens the dialog, searches the replay history or works on
 * the breakpoints. Both take a format guard first, because reading and evaluating change the
 * current format.
 */
#include "hll/var_break.h"

#include <memory>
#include <string>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/command_table.h"
#include "core/message.h"
#include "debug/break_commands.h"
#include "debug/break_dialog.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "expr/std_address.h"
#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "hll/hll_eval.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "script/script_commands.h"

namespace ksx {

namespace {

// The expression of the command line ("%"options first): its text and
// start; empty when none was given.
struct command_expression {
    std::string text;
    // Position in the interpreter's buffer, kept so that an evaluation error can be marked on the
    // command line.
    int start = 0;
};

command_expression read_expression(hll_state& h) {
    var_format_reset(h);
    var_parse_format_options(h, 0);
    command_expression e;
    const int length = hll_expression_end(h, &e.start);
    var_mark_expression_argument();
    if (length > 0) e.text.assign(interp().buffer + e.start, size_t(length));
    return e;
}

// One evaluation in a private context under the current format, without
// side effects on the target; `take` reads the result while the context
// lives. An error comes back with the mark on the expression.
template <class Take>
void evaluate(hll_state& h, const command_expression& e, Take take) {
    auto context = std::make_unique<hll_expression_context>();
    hll_context_owner owner(*context);
    hll_context_guard current(h, *context);
    if (!hll_set_text(h, e.text.c_str())) raise_cmd_error("##cbf_valtoolarge");
    // Copied before the next two assignments, so the context keeps the format as parsed while the
    // current one is changed for the evaluation.
    context->format = h.formats.current;
    if (!hll_init_context(h)) raise_out_of_memory();
    h.formats.current.open = var_open_no_effects;
    h.formats.current.spotlight = 0;
    try {
        hll_value* v = hll_evaluate_text(h);
        // Stored before the callback runs, since helpers such as hll_result_address receive only
        // the state and no value.
        h.current->result = v;
        take(v);
    } catch (const hll_error&) {
        hll_rethrow_error(h, e.start);
    }
    hll_reset_context(h);
}

// The object's range: first and last address; `single` when the object is
// one element and is to be taken as one address.
struct object_range {
    address_value first{};
    address_value last{};
    bool single = false;
};

object_range object_of(hll_state& h, debugger_state& d, const command_expression& e, int kind) {
    object_range r;
    evaluate(h, e, [&](hll_value*) {
        uint32_t offset = 0, access_class = 0;
        int32_t size = 0;
        if (!hll_result_address(h, &offset, &access_class, &size)) hll_raise(h, "#hll_nolvalue");
        // Counting an empty object as one byte keeps last from falling below first.
        if (size <= 0) size = 1;
        r.first = std_address(offset, access_class);
        // Both ends are inclusive: 4 bytes at 0x1000 give 0x1000 to 0x1003.
        r.last = std_address(offset + uint32_t(size) - 1, access_class);
        // An object larger than one element, such as a 16-byte array of 4-byte elements, stays a
        // range. Deletion and replay also keep the full extent.
        r.single = size == hll_result_element_size(h) && d.breaks.element_single && kind != var_break_cmd_delete &&
                   !d.run.cts_replay_active(d);
    });
    return r;
}

}  // namespace

void var_break_command(hll_state& h, const cmd_call& call) {
    var_format_guard keep_format(h);
    const int kind = call.rec.value;
    const command_expression e = read_expression(h);
    if (!h.debugger) raise_cmd_error("#hll_notavail");
    debugger_state& d = *h.debugger;
    object_range range;
    // Without an object the option parser gets address kind 0 and null ends, and nothing is
    // evaluated.
    const bool has_object = !e.text.empty() && cmd_executing();
    if (has_object) range = object_of(h, d, e, kind);
    const int address_kind = !has_object ? 0 : range.single ? bp_address_kind_single : bp_address_kind_range;
    break_set_block b;
    const int mode = kind == var_break_cmd_delete ? bpm_hll : (bpm_set | bpm_hll);
    parse_break_set_options(d, address_kind, has_object ? &range.first : nullptr,
                            has_object ? &range.last : nullptr, mode, b);
    // A preview has parsed the options by now and must leave before anything is changed.
    if (args_end() == exec_preview) return;
    if (e.text.empty()) {
        if (kind == var_break_cmd_set) break_set_dialog_open(d, true, "", nullptr, 0, 0, nullptr, nullptr);
        return;
    }
    if (b.dialog) {
        // Defaulted types are passed as 0, which keeps them distinct from types given on the
        // command line.
        break_set_dialog_open(d, true, e.text, &range.first, b.types_defaulted ? 0 : b.types, b.options, nullptr, &b);
        return;
    }
    if (d.run.cts_replay_active(d)) {
        // Var.Go and Var.Go.Back search the recorded accesses to the
        // variable; nothing else runs or sets breakpoints in the history.
        const bool go = kind == var_break_cmd_go || kind == var_break_cmd_go_back;
        const uint32_t types = b.types & replay_break_types;
        if (!go || types == 0) emu_raise_cts_active(d);
        // object_of leaves single unset during replay, so the search normally covers the object up
        // to its last byte.
        const replay_stop stop{range.first.offset, range.single ? range.first.offset : range.last.offset, types};
        d.runctl.run_kind = 1;
        d.steps.replay_run_to(d, &stop, 1, kind == var_break_cmd_go_back);
        d.steps.replay_refresh(d);
        return;
    }
    const address_value* end = range.single ? nullptr : &range.last;
    switch (kind) {
    // Only the replay branch above runs backwards. The case has no break and relies on the raise
    // leaving the function.
    case var_break_cmd_go_back: raise_cmd_error("##cbf_lockcomm");
    case var_break_cmd_direct: bp_add_parsed(d, b, range.first, end, bpo_temporary | bpo_hll_address); break;
    case var_break_cmd_go:
        // Checked before the breakpoint is added, so a refused go leaves no temporary one behind.
        if (d.run.vm_mode_active(d)) emu_raise_vm_active(d);
        bp_add_parsed(d, b, range.first, end, bpo_temporary | bpo_hll_address);
        d.runctl.run_kind = 1;
        emu_go(d, go_mode_go);
        compute_pc_track_lookahead(d);
        break;
    case var_break_cmd_delete: bp_delete_range(d, range.first, end, b.types, 0); break;
    default: bp_add_parsed(d, b, range.first, end, bpo_hll_address); break;
    }
}

// Evaluation changes the current format and no guard is taken here; var_branch_command holds one
// around its call.
int64_t var_condition_value(hll_state& h, const char* text, int start) {
    command_expression e;
    e.text = text;
    e.start = start;
    int64_t value = 0;
    // Converted inside the callback, while the context that holds the value still lives.
    evaluate(h, e, [&](hll_value* v) { value = hll_value_as_int64(h, v); });
    return value;
}

void var_branch_command(hll_state& h, const cmd_call& call) {
    var_format_guard keep_format(h);
    const command_expression e = read_expression(h);
    if (args_end() == exec_preview || e.text.empty()) return;
    // Any of the 64 bits counts, as for the run conditions.
    const bool c = var_condition_value(h, e.text.c_str(), e.start) != 0;
    // A value of 0x100000000 arrives as true although its low 32 bits are zero.
    if (call.rec.value == 0) script_if_condition(c, false);
    else script_while_condition(c, false);
}

}  // namespace ksx
