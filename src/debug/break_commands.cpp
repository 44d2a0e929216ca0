/*
 * Turns the text of a Break command into breakpoint list changes, in two stages. The option
 * handlers never return a result: each writes into the one shared block `d.breaks.parsing` and
 * locks the options that no longer fit, so the order of options on the line matters.
 * `parse_break_set_options` clears block and locks, runs the handlers, fills in defaults and
 * copies the block out. The commands read the addresses first, then the options, and stop at
 * `args_end` in preview before they change anything. What remains goes to `bp_add`, the range
 * functions for delete and enable, or the dialog.
 */
#include "debug/break_commands.h"

#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/bp_commit.h"
#include "debug/bp_query.h"
#include "debug/bp_run.h"
#include "debug/break_list.h"
#include "debug/core_backend.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/go_till.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "debug/system_modes.h"
#include "expr/evaluator.h"

namespace ksx {

bool no_task_resolve(debugger_state&, uint64_t, uint32_t*) { return false; }
bool no_task_pc(debugger_state&, uint32_t, address_value*) { return false; }
bool no_task_variable(debugger_state&, address_value*, int*) { return false; }
bool no_task_name_of(debugger_state&, uint32_t, std::string*) { return false; }
uint32_t no_task_space_id(debugger_state&, uint32_t) { return 0; }
bool no_task_register_list(debugger_state&, uint32_t, std::vector<task_register_location>*) { return false; }

namespace {

// Peeks at the character under the scan position without consuming it; at the end of the line it
// is 0, which the callers test as false.
char cur() { return interp().buffer[interp().scan]; }

// An integer argument behind an option keyword.
int64_t args_value_number_after(debugger_state& d) {
    // With `arg_slash_ends` a '/' closes the argument, so the option that follows is not taken
    // into the number.
    parse_argument(d, tm_int | arg_slash_ends);
    return par_result().value.i;
}

// Positions of the option records (the header is record 0).
enum option_index : int {
    // These positions index `break_set_options` directly, so both lists must change together and
    // in the same order. The range locks also depend on neighbours staying adjacent: an entry
    // inserted between `oi_memory_read_write` and `oi_var_write`, for instance, is locked with the
    // watches.
    oi_program = 1,
    oi_read_write,
    oi_read,
    oi_write,
    oi_memory_read_write,
    oi_memory_read,
    oi_memory_write,
    oi_register_read_write,
    oi_register_read,
    oi_register_write,
    oi_var_read_write,
    oi_var_read,
    oi_var_write,
    oi_all,
    oi_alpha,
    oi_beta,
    oi_charly,
    oi_delta,
    oi_echo,
    oi_spot,
    oi_watch,
    oi_trace_enable,
    oi_trace_data,
    oi_trace_on,
    oi_trace_off,
    oi_trace_trigger,
    oi_bus_trigger,
    oi_bus_count,
    oi_onchip,
    oi_hard,
    oi_soft,
    oi_disable,
    oi_disable_hit,
    oi_nomark,
    oi_exclude,
    oi_data,
    oi_task,
    oi_count,
    oi_condition,
    oi_var_condition,
    oi_cmd,
    oi_resume,
    oi_dialog,
    oi_all_not_hll,
    oi_hll,
    oi_end,
};

// Locks are marks on the shared option table, not on the block. They outlast the command that set
// them and go away when `parse_break_set_options` clears them for the next one.
void lock(int index) { cmd_table_set_locked_at(break_set_options, index, 1); }
void deactivate(int index) { cmd_table_set_invalid_at(break_set_options, index, 1); }
void lock_range(int from, int to) {
    for (int i = from; i <= to; ++i) lock(i);
}
void lock_markers() { lock_range(oi_alpha, oi_echo); }
void lock_actions() { lock_range(oi_spot, oi_bus_count); }
// The range spans three groups in a row: memory watches, register watches and the Var kinds.
void lock_watches() { lock_range(oi_memory_read_write, oi_var_write); }
void lock_texts() {
    lock(oi_condition);
    lock(oi_var_condition);
    lock(oi_cmd);
    lock(oi_resume);
}

break_set_block& block_of(const cmd_call& call) { return debugger_for_call(call).breaks.parsing; }

// Program, ReadWrite, Read, Write.
void opt_access(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    break_set_block& b = d.breaks.parsing;
    const uint32_t caps = d.cpu.bp_feature_word;
    const char c = cur();
    // When the target can watch registers, text after the option is read as a register number. The
    // end of the line, a tab, a newline or a '/' means that none was given and the plain access
    // path below applies. This branch adds the register write bit only, not the read and write
    // bits of the table entry.
    if (call.rec.value == (bpt_read | bpt_write) && (caps & bp_cap_register_watch) && c && c != '\t' && c != '\n' &&
        c != '/') {
        // "/RW r3": a register write watch.
        b.types |= bpt_register_write;
        const uint64_t reg = uint64_t(args_value_number_after(d));
        // Register watches keep the register number in the offset field of the data address. The
        // class is set to 0 because a register number belongs to no address space.
        b.data_start.offset = b.data_end.offset = uint32_t(reg);
        b.data_start.mode = b.data_end.mode = 0;
        b.data_address = true;
        lock_range(oi_program, oi_write);
        return;
    }
    b.types |= call.rec.value;
    // Program and data access exclude each other, while /R and /W can still follow one another and
    // add up. After /P the three access entries are locked; after /R or /W only Program is.
    if (b.types & (bpt_read | bpt_write)) lock(oi_program);
    else lock_range(oi_read_write, oi_write);
    // Unless the target can combine access types with markers, choosing an access type rules out
    // Alpha to Echo and both ALL forms.
    if (!(caps & bp_cap_markers_combined)) {
        lock_markers();
        lock(oi_all);
        lock(oi_all_not_hll);
    }
    lock_watches();
}

// Several markers may be given together, since their own range stays open. Conditions and commands
// are locked because they cannot go with a marker; `opt_condition` and `opt_cmd` lock the markers
// in return.
void opt_marker(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    d.breaks.parsing.types |= call.rec.value;
    lock_actions();
    if (!(d.cpu.bp_feature_word & bp_cap_markers_combined)) lock_range(oi_program, oi_write);
    lock_texts();
}

// Actions go into `options`, not into `types`, so they leave the type open and the defaults may
// still choose it. The lock covers the whole action range including the entry just used, which
// leaves one action per command.
void opt_action(const cmd_call& call) {
    break_set_block& b = block_of(call);
    b.options |= call.rec.value;
    lock_actions();
    lock_markers();
    lock(oi_all);
    lock(oi_all_not_hll);
    lock_texts();
}

void opt_flag(const cmd_call& call) { block_of(call).options |= call.rec.value; }

void opt_all(const cmd_call& call) { block_of(call).types |= bpt_all; }
void opt_nothing(const cmd_call&) {}

// The watched place is kept in `data_start` and `data_end`, apart from the breakpoint address in
// `start` and `end`, so both can be given in one command. A single address gives a start equal to
// the end. `data_address` tells `bp_add_parsed` to pass the pair on.
void opt_memory(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    break_set_block& b = d.breaks.parsing;
    b.types |= call.rec.value;
    const uint32_t type = parse_argument(d, tm_address | tm_addressrange | arg_slash_ends | arg_data_space);
    const expr_value v = par_result().value;
    if (type == tm_addressrange && v.adrr.elnumber >= 2) {
        b.data_start = v.adrr.elemente[0];
        b.data_end = v.adrr.elemente[1];
    } else {
        b.data_start = b.data_end = v.adr;
    }
    b.data_address = true;
    lock_range(oi_program, oi_write);
}

void opt_register(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    break_set_block& b = d.breaks.parsing;
    b.types |= call.rec.value;
    const uint32_t reg = uint32_t(args_value_number_after(d));
    b.data_start.offset = b.data_end.offset = reg;
    b.data_start.mode = b.data_end.mode = 0;
    b.data_address = true;
    lock_range(oi_program, oi_write);
}

// VarReadWrite, VarRead, VarWrite: the watched place is the HLL
// expression's variable, a register variable watched as a register.
void opt_variable(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    break_set_block& b = d.breaks.parsing;
    int kind = bp_variable_memory;
    address_value start{}, last{};
    // The locks are set before the lookup, so they hold even if no variable is found. In that case
    // the handler adds no type, and with none given elsewhere the defaults apply.
    lock_range(oi_program, oi_write);
    if (!d.bp.services.hll_variable(d, d.registers.words[regw::pc], &kind, &start, &last)) return;
    b.options |= bpo_hll_data_address;
    // The table entries of the Var kinds carry the register read and write bits. Multiplying by 4
    // moves them up two bit positions onto the memory read and write bits, so the `bpt_` values
    // must keep that distance.
    b.types |= kind == bp_variable_register ? call.rec.value : call.rec.value * 4;
    // For a based variable on such a target the watch is widened to offsets 0 to 0xFFFFFFFF; the
    // access class found for the variable is kept.
    if (kind == bp_variable_based && (d.cpu.bp_feature_word & bp_cap_var_whole_space)) {
        start.offset = 0;
        last.offset = 0xFFFFFFFFu;
    }
    b.data_start = start;
    b.data_end = last;
    b.data_address = true;
}

void opt_count(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    d.breaks.parsing.options |= bpo_count;
    d.breaks.parsing.counter_start = uint32_t(args_value_number_after(d));
}

void opt_task(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const uint64_t v = uint64_t(args_value_number_after(d));
    uint32_t magic = 0;
    // The hook translates the argument into the magic that identifies the task. The option bit is
    // set only after it succeeds, so `bpo_task` comes with a resolved magic.
    if (!d.breaks.tasks.resolve(d, v, &magic)) raise_message("#task_noway");
    d.breaks.parsing.options |= bpo_task;
    d.breaks.parsing.task = magic;
}

// The text up to the next '/' outside quotes and brackets, blanks trimmed.
std::string option_text() {
    interp_state& s = interp();
    const int from = s.scan;
    int depth = 0;
    char quote = 0;
    int i = from;
    // For `(a/b)==2 /CMD` the first '/' is passed over at depth 1, the second is met at depth 0
    // and ends the text. The result is `(a/b)==2`, with the scan left on the '/' of the next
    // option. Inside quotes neither brackets nor slashes count. An unclosed quote or bracket takes
    // the text to the end of the line.
    for (; s.buffer[i]; ++i) {
        const char c = s.buffer[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        else if (c == '(' || c == '[') ++depth;
        else if ((c == ')' || c == ']') && depth) --depth;
        else if (c == '/' && !depth) break;
    }
    int end = i;
    while (end > from && (s.buffer[end - 1] == ' ' || s.buffer[end - 1] == '\t')) --end;
    std::string text(s.buffer + from, size_t(end - from));
    // The scan moves to the stopping character, not to the trimmed end, so the blanks are consumed
    // as well.
    s.scan = i;
    return text;
}

// Whether the '(' at the text's start is closed by its last character (in
// "(a)==(b)" it is not).
bool enclosed_in_parentheses(const std::string& text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // The depth first returns to 0 at the partner of the opening bracket. In `(a==b)` that is
        // index 5, and 6 equals the length, so the result is true; in `(a)==(b)` it is index 2,
        // and 3 is not 8.
        if (text[i] == '(') ++depth;
        else if (text[i] == ')' && --depth == 0) return i + 1 == text.size();
    }
    return false;
}

void opt_condition(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    break_set_block& b = d.breaks.parsing;
    lock_markers();
    lock(oi_all);
    lock(oi_all_not_hll);
    std::string text;
    bool hll = call.rec.value == 1;
    if (b.mode & bpm_hll) {
        // In HLL syntax the condition is the HLL expression, checked in the
        // scope of the breakpoint's address (the PC without one).
        while (cur() == ' ' || cur() == '\t') ++interp().scan;
        // An `address_kind` of 0 means that the command had no address. This is why the parser
        // stores the address in the block before it runs the option handlers.
        const uint32_t scope = b.address_kind ? b.start.offset : d.registers.words[regw::pc];
        int start = 0;
        const int length = d.bp.services.hll_condition_text(d, scope, &start);
        text.assign(interp().buffer + start, size_t(length));
        while (cur() == ' ' || cur() == '\t') ++interp().scan;
        hll = true;
    } else {
        text = option_text();
    }
    // One outer pair is removed, and from HLL conditions only: `((a))` becomes `(a)`. The empty
    // check has to come afterwards, because `()` leaves nothing.
    if (hll && enclosed_in_parentheses(text)) text = text.substr(1, text.size() - 2);
    if (text.empty()) raise_cmd_error("##cbf_serror");
    // A text of exactly `bp_text_max` characters is refused too, since the copy below also needs
    // room for the terminating 0. A second condition overwrites the first.
    if (text.size() >= size_t(bp_text_max)) raise_cmd_error("##cbf_valtoolarge");
    std::memcpy(b.condition.text, text.c_str(), text.size() + 1);
    b.condition.hll = hll ? 1 : 0;
}

void opt_cmd(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    break_set_block& b = d.breaks.parsing;
    lock_markers();
    lock(oi_all);
    lock(oi_all_not_hll);
    parse_argument(d, tm_string | arg_slash_ends);
    const std::string line = par_result().value.s;
    // Repeated /CMD options add up to one text with a line for each. Two options with `a` and `b`
    // store `a`, a newline and `b`. The length check is made on the joined text, so each single
    // line may fit and the sum still be refused.
    std::string text = b.command.text;
    if (!text.empty()) text += '\n';
    text += line;
    if (text.size() >= size_t(bp_text_max)) raise_cmd_error("##cbf_valtoolarge");
    std::memcpy(b.command.text, text.c_str(), text.size() + 1);
}

void opt_resume(const cmd_call& call) { block_of(call).command.resume = 1; }
void opt_dialog(const cmd_call& call) { block_of(call).dialog = true; }

// DATA[.width] values...
void opt_data(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    break_set_block& b = d.breaks.parsing;
    // The width in bytes comes from the matching keyword entry; 0 stands for automatic and can be
    // replaced later by a width derived from the address range.
    b.data.width = int32_t(call.rec.value);
    if (b.mode & bpm_hll) {
        // HLL expressions, each ended by a blank or ';'.
        for (;;) {
            while (cur() == ' ' || cur() == '\t' || cur() == ';') ++interp().scan;
            if (cur() == 0 || cur() == '/' || cur() == '\n') break;
            int64_t v = 0;
            if (!d.bp.services.hll_data_value(d, &v)) break;
            // The check comes before the add, so exactly `datacond_items_max` items are accepted
            // and the next one raises the error.
            if (b.data.count == datacond_items_max) raise_cmd_error("##cbf_toolongspec");
            datacond_add_item(b.data, {dck_value, 0, uint64_t(v), 0});
        }
        return;
    }
    // A leading '!' is handled here only in list mode. Otherwise it stays in the text and is left
    // to the argument parser.
    const bool list = b.mode & bpm_list_data;
    for (;;) {
        while (cur() == ' ' || cur() == '\t' || cur() == ',') ++interp().scan;
        if (cur() == 0 || cur() == '/' || cur() == '\n') break;
        bool negated = false;
        if (list && cur() == '!') {
            negated = true;
            ++interp().scan;
        }
        const uint32_t type = parse_argument(d, tm_int | tm_bitmask | tm_range | arg_slash_ends);
        const expr_value v = par_result().value;
        if (b.data.count == datacond_items_max) raise_cmd_error("##cbf_toolongspec");
        if (negated) {
            datacond_add_not(b.data, uint64_t(v.i));
        } else if (type & tm_bitmask) {
            datacond_add_item(b.data, {dck_value, 0, v.bitmask.value_bits, v.bitmask.mask_bits});
        } else if (type & tm_range) {
            // One argument may hold several ranges as start and end pairs: with four elements, 0
            // and 1 form the first item and 2 and 3 the second. The limit is therefore checked
            // again for each pair, as the check above covers just one item.
            for (int k = 0; k + 1 < v.r.elnumber; k += 2) {
                if (b.data.count == datacond_items_max) raise_cmd_error("##cbf_toolongspec");
                datacond_add_item(b.data, {dck_range, 0, v.r.elemente[k], v.r.elemente[k + 1]});
            }
        } else if (type & tm_int) {
            datacond_add_item(b.data, {dck_value, 0, uint64_t(v.i), 0});
        } else {
            // An argument of no usable type ends the list; without this the loop could go round
            // again at the same place.
            break;
        }
    }
}

}  // namespace

// The parameter is the width in bytes, and the keywords share one handler that reads it from the
// matched record.
constexpr command_record data_width_keywords[] = {
    cmd_command({"A", "AUTO"}, opt_data).param(0),
    cmd_command({"B", "BYTE"}, opt_data).param(1),
    cmd_command({"W", "WORD"}, opt_data).param(2),
    cmd_command({"TB", "TBYTE"}, opt_data).param(3),
    cmd_command({"L", "LONG"}, opt_data).param(4),
    cmd_command({"TW", "TWORD"}, opt_data).param(6),
    cmd_command({"Q", "QUAD"}, opt_data).param(8),
    cmd_end(),
};

// The order is that of `option_index`. The parameter means what its handler makes of it: type bits
// for access, watches and markers, option bits for actions and flags, and for the two conditions
// whether the text is HLL. The action bits are also compared with the feature word of the target.
constexpr command_record break_set_options[] = {
    cmd_header(),
    cmd_final({"P", "PROGRAM"}, opt_access).param(bpt_program),
    cmd_final({"RW", "READWRITE"}, opt_access).param(bpt_read | bpt_write),
    cmd_final({"R", "READ"}, opt_access).param(bpt_read),
    cmd_final({"W", "WRITE"}, opt_access).param(bpt_write),
    cmd_final({"MRW", "MEMORYREADWRITE"}, opt_memory).param(bpt_memory_read | bpt_memory_write),
    cmd_final({"MR", "MEMORYREAD"}, opt_memory).param(bpt_memory_read),
    cmd_final({"MW", "MEMORYWRITE"}, opt_memory).param(bpt_memory_write),
    cmd_final({"RRW", "REGISTERREADWRITE"}, opt_register).param(bpt_register_read | bpt_register_write),
    cmd_final({"RR", "REGISTERREAD"}, opt_register).param(bpt_register_read),
    cmd_final({"RW", "REGISTERWRITE"}, opt_register).param(bpt_register_write),
    cmd_final({"VRW", "VARREADWRITE"}, opt_variable).param(bpt_register_read | bpt_register_write),
    cmd_final({"VR", "VARREAD"}, opt_variable).param(bpt_register_read),
    cmd_final({"VW", "VARWRITE"}, opt_variable).param(bpt_register_write),
    cmd_final("ALL", opt_all),
    cmd_final({"A", "ALPHA"}, opt_marker).param(bpt_alpha),
    cmd_final({"B", "BETA"}, opt_marker).param(bpt_beta),
    cmd_final({"C", "CHARLY"}, opt_marker).param(bpt_charly),
    cmd_final({"D", "DELTA"}, opt_marker).param(bpt_delta),
    cmd_final({"E", "ECHO"}, opt_marker).param(bpt_echo),
    cmd_final({"S", "SPOT"}, opt_action).param(bpo_spot),
    cmd_final("WATCH", opt_action).param(bpo_watch),
    cmd_final({"TE", "TRACEENABLE"}, opt_action).param(bpo_trace_enable),
    cmd_final({"TD", "TRACEDATA"}, opt_action).param(bpo_trace_data),
    cmd_final({"TON", "TRACEON"}, opt_action).param(bpo_trace_on),
    cmd_final({"TOFF", "TRACEOFF"}, opt_action).param(bpo_trace_off),
    cmd_final({"TT", "TRACETRIGGER"}, opt_action).param(bpo_trace_trigger),
    cmd_final({"BT", "BUSTRIGGER"}, opt_action).param(bpo_bus_trigger),
    cmd_final({"BC", "BUSCOUNT"}, opt_action).param(bpo_bus_count),
    cmd_final({"O", "ONCHIP"}, opt_flag).param(bpo_onchip),
    cmd_final("HARD", opt_flag).param(bpo_hard),
    cmd_final("SOFT", opt_flag).param(bpo_soft),
    cmd_final({"DIS", "DISABLE"}, opt_flag).param(bpo_disable),
    cmd_final({"DISHIT", "DISABLEHIT"}, opt_flag).param(bpo_disable_hit),
    cmd_final({"NM", "NOMARK"}, opt_flag).param(bpo_nomark),
    cmd_final({"EX", "EXCLUDE"}, opt_flag).param(bpo_exclude),
    cmd_group("DATA", data_width_keywords),
    cmd_final("TASK", opt_task),
    cmd_final("COUNT", opt_count),
    cmd_final({"COND", "CONDITION"}, opt_condition).param(0),
    cmd_final({"VCOND", "VARCONDITION"}, opt_condition).param(1),
    cmd_final("CMD", opt_cmd),
    cmd_final("RESUME", opt_resume),
    cmd_final("DIALOG", opt_dialog),
    cmd_final("ALLNOTHLL", opt_all),
    cmd_final("HLL", opt_nothing),
    cmd_end(),
};
// These checks catch an entry added or dropped in just one of the two lists. Two entries swapped
// within a group still pass, so the order has to be compared by eye.
static_assert(break_set_options[oi_hll].handler == opt_nothing && break_set_options[oi_end].at_end());
static_assert(break_set_options[oi_data].kind() == ck_group);

uint32_t parse_break_set_options(debugger_state& d, int address_kind, const address_value* start,
                                 const address_value* end, int mode, break_set_block& out) {
    break_set_block& b = d.breaks.parsing;
    // The handlers work on the block inside `d`, so it is cleared in place. Mode and address must
    // be stored before the options are parsed, as `opt_condition` and `opt_data` read them.
    b = break_set_block{};
    b.mode = mode;
    b.address_kind = address_kind;
    if (start) b.start = *start;
    if (end) b.end = *end;
    // Marks of the previous command are removed first, as the table is shared by set, delete and
    // enable. Record 0 is the header and is left out.
    for (int i = 1; i < oi_end; ++i) {
        cmd_table_set_invalid_at(break_set_options, i, 0);
        cmd_table_set_locked_at(break_set_options, i, 0);
    }
    if (!(mode & bpm_reduced)) {
        // Setting needs a definite type, so both ALL forms are taken out; delete and enable keep
        // them.
        if (mode & bpm_set) {
            deactivate(oi_all);
            deactivate(oi_all_not_hll);
        }
    } else {
        // The reduced set has no markers, trace or bus actions, condition or command. Access
        // types, watches, realisation flags, DATA, TASK and COUNT remain.
        for (int i : {oi_alpha, oi_beta, oi_charly, oi_delta, oi_echo, oi_spot, oi_all, oi_all_not_hll, oi_disable,
                      oi_disable_hit, oi_condition, oi_var_condition, oi_cmd, oi_resume, oi_trace_enable,
                      oi_trace_data, oi_trace_on, oi_trace_off, oi_trace_trigger, oi_bus_trigger, oi_bus_count,
                      oi_dialog})
            deactivate(i);
    }
    const uint32_t caps = d.cpu.bp_feature_word;
    if (!(mode & bpm_set) || !(caps & bp_cap_data_with_range)) lock(oi_data);
    if (!(mode & bpm_set)) lock_texts();
    const int action_index[] = {oi_trace_enable, oi_trace_data, oi_trace_on, oi_trace_off,
                                oi_trace_trigger, oi_watch,      oi_bus_trigger, oi_bus_count};
    // The table value of an action serves as option bit and as feature bit at once, so the `bpo_`
    // bits of these actions must match their positions in the feature word.
    for (int i : action_index)
        if (!(caps & break_set_options[i].value)) lock(i);
    if (!(caps & bp_cap_memory_watch)) lock_range(oi_memory_read_write, oi_memory_write);
    // The Var kinds need memory watches and the HLL evaluator's variable
    // places.
    if (!(caps & bp_cap_memory_watch) || d.bp.services.hll_variable == bp_no_hll_variable)
        lock_range(oi_var_read_write, oi_var_write);
    if (!(caps & bp_cap_register_watch)) lock_range(oi_register_read_write, oi_register_write);

    cmd_parse_options(break_set_options);

    // Without a type, the trace options and the data list form take read and write, other set
    // commands take program, and delete or enable take all types. In reduced mode nothing is
    // filled in and the result can be 0. The flag records that the user named no type.
    if (!b.types && !(mode & bpm_reduced)) {
        b.types_defaulted = true;
        if (b.options & (bpo_trace_enable | bpo_trace_data)) b.types = bpt_read | bpt_write;
        else if ((mode & (bpm_set | bpm_list_data)) == (bpm_set | bpm_list_data)) b.types = bpt_read | bpt_write;
        else if (mode & bpm_set) b.types = bpt_program;
        else b.types = bpt_all;
    }
    // In list mode a missing width is derived from the watched length: 0x100 to 0x101 gives 2,
    // while 0x100 to 0x103 gives 4, which is outside 1 to 3 and leaves the width automatic. A
    // memory watch range goes before the breakpoint address. The 64-bit sum keeps the full range 0
    // to 0xFFFFFFFF from wrapping to 0.
    if ((mode & bpm_list_data) && !b.data.width && !(b.types & (bpt_register_read | bpt_register_write))) {
        uint64_t length = 0;
        if (b.types & (bpt_memory_read | bpt_memory_write)) length = uint64_t(b.data_end.offset) - b.data_start.offset + 1;
        else if (address_kind == bp_address_kind_range) length = uint64_t(b.end.offset) - b.start.offset + 1;
        else if (address_kind == bp_address_kind_single) length = 1;
        if (length >= 1 && length <= 3) b.data.width = int32_t(length);
    }
    // These three bits follow from the content once all options are read. `bp_add_parsed` passes a
    // part on only if its bit is set, so a /RESUME without command text does not reach `bp_add`.
    if (b.data.count) b.options |= bpo_data;
    if (b.condition.text[0]) b.options |= bpo_condition;
    if (b.command.text[0]) b.options |= bpo_cmd;
    out = b;
    return b.types;
}

// --- the commands -------------------------------------------------------------------------------

bp_address_arguments bp_read_address_arguments(debugger_state& d, uint32_t mask) {
    bp_address_arguments a;
    a.type = parse_argument(d, mask | arg_slash_ends);
    a.own_class = d.argument_read.own_class;
    const expr_value v = par_result().value;
    if (a.type == tm_address) {
        // A single address is stored as a pair of equal ends, so callers can loop over pairs in
        // both cases. Any other type leaves the list empty, which is how they recognise a missing
        // address.
        a.pairs.push_back({v.adr, v.adr});
    } else if (a.type == tm_addressrange) {
        for (int i = 0; i + 1 < v.adrr.elnumber; i += 2) a.pairs.push_back({v.adrr.elemente[i], v.adrr.elemente[i + 1]});
    }
    return a;
}

int bp_address_kind_of(uint32_t type) {
    if (type == tm_addressrange) return bp_address_kind_range;
    if (type == tm_address) return bp_address_kind_single;
    return 0;
}

int bp_add_parsed(debugger_state& d, const break_set_block& b, const address_value& start,
                  const address_value* end, uint32_t extra_options) {
    // The arguments hold pointers into `b` and to `end`, so both must stay alive until `bp_add`
    // returns. A null pointer marks a part that was not given.
    bp_add_args x;
    x.start = start;
    x.end = end;
    x.types = b.types;
    x.options = b.options | extra_options;
    x.data_condition = (b.options & bpo_data) ? &b.data : nullptr;
    x.condition = (b.options & bpo_condition) ? &b.condition : nullptr;
    x.command = (b.options & bpo_cmd) ? &b.command : nullptr;
    if (b.data_address) {
        x.data_start = &b.data_start;
        x.data_end = &b.data_end;
    }
    x.task = b.task;
    x.counter_start = b.counter_start;
    // A breakpoint the target refuses is not kept.
    if (!(extra_options & bpo_temporary)) x.flags = baf_try;
    return bp_add(d, x);
}

void break_set_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const uint32_t param = call.rec.value;
    const bp_address_arguments a = bp_read_address_arguments(d, break_address_mask);
    const bool has_address = !a.pairs.empty();
    break_set_block b;
    parse_break_set_options(d, bp_address_kind_of(a.type), a.first(), a.last(), bpm_set, b);
    // Preview still runs the whole parse, so errors and locks show while the line is being typed,
    // but nothing below may take effect.
    if (args_end() == exec_preview) return;
    const bool plain = param & run_param_plain;
    if (d.run.cts_replay_active(d)) {
        // The plain Break leaves the replay as it is.
        if (!(plain && !has_address)) emu_raise_cts_active(d);
        return;
    }
    if (d.run.vm_mode_active(d)) {
        if (!(plain && !has_address)) emu_raise_vm_active(d);
        return;
    }
    // With an address, plain Break sets temporary breakpoints and Break.Set lasting ones; plain
    // Break without an address stops the target instead. The same options apply to each address
    // pair.
    if ((has_address || plain) && !b.dialog) {
        debug_mode_from_param(d, param);
        if (has_address) {
            const uint32_t extra = plain ? uint32_t(bpo_temporary) : 0u;
            for (const auto& pair : a.pairs) bp_add_parsed(d, b, pair.first, a.end_of(pair), extra);
        } else {
            if (d.system.cpu_access == cpu_access_nonstop) raise_message("#emu_nonstop");
            emu_break(d, 0);
        }
        return;
    }
    // Break.Set without an address, or with /DIALOG: the dialog, preset
    // with the address and what the options gave.
    const uint32_t mode = param & run_param_mode;
    // The mode is held in the parameter plus one, so 0 means that the command names none and the
    // current debug mode decides.
    const bool hll = mode ? mode - 1 == uint32_t(debug_mode_hll) : d.runs.debug_mode == debug_mode_hll;
    std::string text;
    if (const address_value* at = a.first()) {
        char buf[address_text_max + 1] = {};
        const int n = a.type == tm_addressrange ? format_address_range(d.addresses, buf, *at, *a.last())
                                                : format_address(d.addresses, buf, *at);
        text.assign(buf, size_t(n > 0 ? n : 0));
    }
    // Types that came only from the defaults are passed as 0, so the dialog can tell them from a
    // choice of the user.
    break_set_dialog_open(d, hll, text, a.first(), b.types_defaulted ? 0 : b.types, b.options, nullptr, &b);
}

namespace {

void select_breakpoints(const cmd_call& call, bool enable_kind) {
    debugger_state& d = debugger_for_call(call);
    bp_address_arguments a = bp_read_address_arguments(d, break_address_mask);
    break_set_block b;
    parse_break_set_options(d, bp_address_kind_of(a.type), a.first(), a.last(), 0, b);
    if (args_end() == exec_preview) return;
    // The option bits are used directly as filter bits, so the `bpf_` values for onchip, soft and
    // hard must equal their `bpo_` counterparts.
    uint32_t filter = b.options & (bpf_onchip | bpf_soft | bpf_hard);
    if (a.own_class) filter |= bpf_same_space;
    // Without an address the command covers offsets 0 to 0xFFFFFFFF, so Break.Delete alone works
    // on the whole list, limited by types and filter only.
    if (a.pairs.empty()) {
        address_value lo{}, hi{};
        hi.offset = 0xFFFFFFFFu;
        a.pairs.push_back({lo, hi});
        a.type = tm_addressrange;
    }
    for (const auto& pair : a.pairs) {
        const address_value* end = a.end_of(pair);
        // The table gives DISABLE the parameter 1 and ENABLE 0, and this comparison turns it into
        // the disable flag.
        if (enable_kind) bp_enable_range(d, pair.first, end, b.types, filter, call.rec.value == 1);
        else bp_delete_range(d, pair.first, end, b.types, filter);
    }
}

}  // namespace

void break_delete_command(const cmd_call& call) { select_breakpoints(call, false); }
void break_enable_command(const cmd_call& call) { select_breakpoints(call, true); }

void break_set_task_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    parse_argument(d, tm_int | tm_string);
    const expr_result r = par_result();
    if (args_end() == exec_preview) return;
    uint32_t magic = 0;
    const uint64_t value = (r.type & tm_int) ? uint64_t(r.value.i) : 0;
    if (!d.breaks.tasks.resolve(d, value, &magic)) raise_message("#task_noway");
    address_value at{};
    bp_add_args x;
    // If the place where the task's PC is saved is known, a read breakpoint there is enough and
    // needs no data value. Otherwise the variable holding the current task is watched for a write
    // of this task's magic, in the width of that variable.
    if (d.breaks.tasks.saved_pc_location(d, magic, &at)) {
        x.start = at;
        x.types = bpt_read;
        bp_add(d, x);
        return;
    }
    int size = 0;
    if (!d.breaks.tasks.current_task_variable(d, &at, &size)) raise_message("#task_noway");
    data_value_condition c{};
    c.width = size;
    datacond_add_item(c, {dck_value, 0, magic, 0});
    x.start = at;
    x.types = bpt_write;
    x.options = bpo_data;
    x.data_condition = &c;
    bp_add(d, x);
}

void break_reset_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    bp_reset_all(d);
    // The preferences set by Break.SELect are dropped too, so later breakpoints are realised
    // automatically again.
    d.bp.select_onchip = d.bp.select_hard = d.bp.select_soft = 0;
}

void break_init_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    // Init resets the run-time state and keeps the list, unlike Reset. The patches come out with
    // `resume` set, which frees temporaries and brings suspended breakpoints back; then the
    // counters start afresh.
    onchip_forget(d);
    bp_uninstall_after_stop(d, true);
    bp_resume_after_stop(d);
    bp_init_counters(d);
}

namespace {

constexpr command_record select_types[] = {
    cmd_value({"P", "PROGRAM"}, bpt_program),
    cmd_value({"H", "HLL"}, bpt_hll),
    cmd_value({"S", "SPOT"}, bpt_spot),
    cmd_value({"R", "READ"}, bpt_read),
    cmd_value({"W", "WRITE"}, bpt_write),
    cmd_value({"A", "ALPHA"}, bpt_alpha),
    cmd_value({"B", "BETA"}, bpt_beta),
    cmd_value({"C", "CHARLY"}, bpt_charly),
    cmd_value({"D", "DELTA"}, bpt_delta),
    cmd_value({"E", "ECHO"}, bpt_echo),
    cmd_end(),
};
// The values 0, 1, 2 and 4 are shared with `bp_select_preference` and `bp_select_dialog_command`,
// so all three must change together.
constexpr command_record select_realisations[] = {
    cmd_value("AUTO", 0),
    cmd_value("SOFT", 1),
    cmd_value("HARD", 2),
    cmd_value({"O", "ONCHIP"}, 4),
    cmd_end(),
};

}  // namespace

// Each letter must be a short name in `select_types`, because the buttons send it as command text.
// The labels below are indexed 0 to 3, so Onchip stands at 3 although its realisation value is 4.
const char bp_select_dialog_types[8] = {'P', 'R', 'W', 'A', 'B', 'C', 'D', 'E'};
const char* const bp_select_dialog_labels[4] = {"  AUTO   ", "  SOFT   ", "  HARD   ", " Onchip  "};

int bp_select_preference(const debugger_state& d, uint32_t type) {
    // For a single type bit the order of the tests does not matter, since `break_select_command`
    // leaves it in at most one of the masks.
    if (d.bp.select_soft & type) return 1;
    if (d.bp.select_hard & type) return 2;
    if (d.bp.select_onchip & type) return 4;
    return 0;
}

std::string bp_select_dialog_command(char type_letter, int realisation) {
    // Letter R with realisation 4 gives `B.SEL R O`; a value other than 1, 2 or 4 gives AUTO.
    const char* name = realisation == 1 ? "SOFT" : realisation == 2 ? "HARD" : realisation == 4 ? "O" : "AUTO";
    return std::string("B.SEL ") + type_letter + " " + name;
}

void break_select_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (!args_try_keyword(select_types)) {
        // Alone: the selection dialog, whose buttons run the commands
        // below.
        if (args_end() == exec_preview) return;
        break_select_dialog_open(d);
        return;
    }
    // The match must be read before the next keyword is parsed, because `cmd_last_match` then
    // refers to the realisation.
    const uint32_t type = cmd_last_match()->value;
    args_need_keyword(select_realisations);
    const uint32_t realisation = cmd_last_match()->value;
    if (args_end() == exec_preview) return;
    breakpoint_store& s = d.bp;
    // Clearing the type in all three masks first keeps it in one at most. For AUTO this is already
    // the whole change. The commit afterwards applies the new preference to breakpoints that
    // already exist.
    s.select_soft &= ~type;
    s.select_hard &= ~type;
    s.select_onchip &= ~type;
    if (realisation == 1) s.select_soft |= type;
    else if (realisation == 2) s.select_hard |= type;
    else if (realisation == 4) s.select_onchip |= type;
    bp_commit(d);
    apply_system_settings(d);
}

// Breakpoints from the symbol database: the database reads the arguments.
void break_from_symbols_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    d.bp.services.from_symbols(d, call);
}

// The parameter selects the variant where entries share a handler: plain or a debug mode for
// `break_set_command`, 0 or 1 for enable and disable, and the kind of symbol for the database
// commands. The direct entry serves Break with no subcommand.
constexpr command_record break_table[] = {
    cmd_header(),
    cmd_direct(break_set_command, run_param_plain, "emu:b."),
    cmd_command({"S", "SET"}, break_set_command, "emu:b.s").param(0),
    cmd_command({"D", "DELETE"}, break_delete_command, "emu:b.d").param(0),
    cmd_command({"EN", "ENABLE"}, break_enable_command, "emu:b.en").param(0),
    cmd_command({"DIS", "DISABLE"}, break_enable_command, "emu:b.dis").param(1),
    cmd_command({"A", "ASM"}, break_set_command, "emu:b.a").param(run_param_with_mode(debug_mode_asm)),
    cmd_command({"H", "HLL"}, break_set_command, "emu:b.h").param(run_param_with_mode(debug_mode_hll)),
    cmd_command({"M", "MIX"}, break_set_command, "emu:b.m").param(run_param_with_mode(debug_mode_mix)),
    cmd_command({"L", "LIST"}, break_list_command, "emu:b.l"),
    cmd_command({"P", "PASS"}, run_condition_command, "emu:b.p").param(rcm_break_pass),
    // Locked as Go.MONitor is: no setting reports a target monitor.
    cmd_command({"MON", "MONITOR"}, locked_command, "emu:b.mon").starts_locked(),
    cmd_command({"SMON", "SETMONITOR"}, locked_command, "emu:b.smon").starts_locked().no_softkey(),
    cmd_command({"ST", "SETTASK"}, break_set_task_command, "emu:b.st"),
    cmd_command({"SH", "SETHLL"}, break_from_symbols_command, "emu:b.sh").param(bsc_hll_lines),
    cmd_command({"SF", "SETFUNC"}, break_from_symbols_command, "emu:b.sf").param(bsc_functions),
    cmd_command({"SS", "SETSEC"}, break_from_symbols_command, "emu:b.ss").param(bsc_sections),
    cmd_command({"SL", "SETLINE"}, break_from_symbols_command, "emu:b.sl").param(bsc_lines),
    cmd_command({"SEL", "SELECT"}, break_select_command, "emu:b.sel"),
    cmd_command({"I", "INIT"}, break_init_command, "emu:b.i"),
    cmd_command({"RES", "RESET"}, break_reset_command, "emu:b.res"),
    cmd_end(),
};

constexpr command_record break_group[] = {
    cmd_group({"B", "BREAK"}, break_table, "emu:b").no_softkey(),
    cmd_end(),
};

}  // namespace ksx
