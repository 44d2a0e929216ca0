// SETUP.DIS, SETUP.StepTrace and Java.VMTYPE.
#include "lists/list_commands.h"

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "expr/arg_values.h"
#include "expr/host_queries.h"
#include "expr/expr_result.h"

namespace ksx {

namespace {

// One keyword of each pair, in any order.
constexpr command_record setup_dis_keywords[] = {
    cmd_header(),
    cmd_value({"H", "HEX"}, uint32_t(dis_setup_keyword::hex)),
    cmd_value({"D", "DECIMAL"}, uint32_t(dis_setup_keyword::decimal)),
    cmd_value({"S", "SIGNED"}, uint32_t(dis_setup_keyword::is_signed)),
    cmd_value({"U", "UNSIGNED"}, uint32_t(dis_setup_keyword::is_unsigned)),
    cmd_value({"A", "ABSOLUT"}, uint32_t(dis_setup_keyword::absolut)),
    cmd_value({"Y", "SYMBOL"}, uint32_t(dis_setup_keyword::symbol)),
    cmd_value("SIMPLE", uint32_t(dis_setup_keyword::simple)),
    cmd_value({"G", "GENERIC"}, uint32_t(dis_setup_keyword::generic)),
    cmd_end(),
};

constexpr command_record vm_type_keywords[] = {
    cmd_header(),
    cmd_value("J2ME", uint32_t(vm_machine::j2me)),
    cmd_value("PEARL90", uint32_t(vm_machine::pearl90)),
    cmd_end(),
};

// The pair a keyword belongs to (Hex/Decimal, Signed/Unsigned,
// Absolut/sYmbol, Simple/Generic).
constexpr int keyword_pair(dis_setup_keyword k) { return int(k) / 2; }
// Sized by the pair of generic, so generic must stay in the highest pair; a keyword numbered
// beyond it would index past pair_seen in setup_dis_command.
constexpr int keyword_pairs = keyword_pair(dis_setup_keyword::generic) + 1;

}  // namespace

const char* step_trace_message(bool on) {
    return on ? "show stepping trace in list window ON" : "show stepping trace in list window OFF";
}

void setup_dis_command(code_lists& l, const cmd_call&) {
    // Edits gather in this copy and reach the shared setup only after args_end, so a preview run
    // changes nothing.
    dis_setup n = l.setup.setup;
    int field = 0;
    // The numbers: an empty place keeps its setting; a keyword ends them.
    for (; field < dsf_count; ++field) {
        // The keyword is tried before the number at each place; a match leaves field below
        // dsf_count, which later tells that a keyword is already taken.
        if (args_try_keyword(setup_dis_keywords)) break;
        const dis_setup_field_info& info = dis_setup_fields[field];
        const uint32_t type = args_value(info.prompt);
        if (type & tm_empty) continue;
        const int64_t v = args_value_number();
        // Compared as 64-bit against the field's own limits, before the narrowing to int could
        // wrap a large number into range.
        if (v < info.min) raise_value_too_small();
        if (v > info.max) raise_value_too_large();
        n.field[field] = int(v);
    }
    // The keywords, at most one of each pair.
    bool pair_seen[keyword_pairs] = {};
    // A keyword found at field 3, say, ended the loop with 3 < dsf_count and is the last match
    // already, so no second try is made. When the numbers filled every field, the first keyword
    // still has to be looked for.
    bool matched = field < dsf_count || args_try_keyword(setup_dis_keywords);
    while (matched) {
        const auto k = dis_setup_keyword(cmd_last_match()->value);
        // Repeating a keyword fails just like naming its opposite, since both halve to the same
        // pair index.
        if (pair_seen[keyword_pair(k)]) raise_cmd_error_at_element("##cbf_nomorearg");
        pair_seen[keyword_pair(k)] = true;
        dis_setup_apply_keyword(n, k);
        matched = args_try_keyword(setup_dis_keywords);
    }
    if (args_end() == exec_preview) return;
    l.setup.setup = n;
}

void setup_step_trace_command(code_lists& l, const cmd_call&) {
    step_trace_ring& r = l.setup.ring;
    // Starts from the present state, which is therefore kept if args_on_off writes nothing.
    uint8_t v = r.enabled ? 1 : 0;
    // Shown before the argument is read, in a preview run too; the second message reports the
    // state after the change.
    msg_show_info(step_trace_message(r.enabled));
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    r.enabled = v != 0;
    msg_show_info(step_trace_message(r.enabled));
}

void java_vm_type_command(code_lists& l, const cmd_call&) {
    args_need_keyword(vm_type_keywords);
    // Taken from the last match, so it depends on the keyword call just above.
    const auto machine = vm_machine(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    l.disasm.vm_type = machine;
}

void list_open_command(code_lists& l, symdb_state& st, const cmd_call& call) {
    debugger_state* d = debugger_of(call.device);
    // The device of the call comes first; the debugger device is the fallback when that one has no
    // debugger state.
    if (!d) d = debugger_of(debugger_device());
    if (!d) raise_cmd_error_key("#emu_errnoacc");
    list_open_request r;
    // The record's parameter holds the view kind in bits 0 to 7, the family in bits 8 to 15 and
    // the APU flag in bit 16.
    r.view_kind = list_param_view_kind(call.rec.value);
    r.family = list_param_family(call.rec.value);
    r.apu = list_param_apu(call.rec.value);
    // Data.List packs 0 here, so its view follows the debug mode at the time of the call.
    if (r.view_kind == 0) r.view_kind = list_view_kind_for_mode(d->runs.debug_mode);
    list_window_open(l, *d, st, r);
}

}  // namespace ksx
