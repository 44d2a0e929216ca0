/*
 * Handlers of the SETUP commands, which the record table at the end binds to their names. Handlers
 * read their arguments, call args_end(), and only then write to the debugger's `setup` record, so
 * a preview pass or a rejected argument leaves the settings as they were. The on/off, mask and
 * prefetch handlers also show the setting before and after the change. EMUPATH additionally builds
 * a command table at run time, which emulate_table() hands out. ALIST goes to a handler that
 * another layer installs.
 */
#include "debug/debugger_setup.h"
#include "debug/setup_alist_hook.h"

#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/argument_reader.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/run_commands.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/expr_result.h"

namespace ksx {

// The text brings its own trailing space: "step before go on breakpoint " with true ends in
// "breakpoint ON".
std::string setup_on_off_message(const char* text, bool on) { return std::string(text) + (on ? "ON" : "OFF"); }

std::string setup_imask_message(bool asm_mask, bool hll_mask) {
    return std::string("software interrupt mask ASM:") + (asm_mask ? "ON" : "OFF") + " HLL:" + (hll_mask ? "ON" : "OFF");
}

std::string setup_prefetch_message(uint32_t prefetch, uint32_t alignment) {
    return "Prefetch: " + std::to_string(prefetch) + ". Alignment: " + std::to_string(alignment) + ".";
}

// Centres the bracketed text over nine columns: "abc" gets (7 - 3) / 2 = 2 leading spaces, giving
// "  [abc]". The size test also keeps the unsigned subtraction from wrapping for longer texts. The
// result is exactly cmd_label_size characters, so a long text can lose its closing bracket.
std::string emupath_label(const std::string& text) {
    std::string label;
    if (text.size() <= 7) label.assign((7 - text.size()) / 2, ' ');
    label += "[" + text + "]";
    if (label.size() > size_t(cmd_label_size)) label.resize(size_t(cmd_label_size));
    label.resize(size_t(cmd_label_size), ' ');
    return label;
}

namespace {

// Can still be null when neither device has a debugger state, so callers test the result.
debugger_state* state_of(const cmd_call& call) {
    debugger_state* d = debugger_of(call.device);
    return d ? d : debugger_of(debugger_device());
}

void show(const std::string& text) {
    if (!interp_executed_by_program()) msg_show_info(text.c_str());
}

// The ON/OFF settings: the field and the message text of each.
struct on_off_setting {
    uint8_t debugger_setup::*field;
    const char* text;
};
// The command records' param() values index this array, so its order must match them: 0 StepBreak,
// 1 StepByStep, 2 StepNoBreak, 3 StepAutoAsm.
constexpr on_off_setting on_off_settings[] = {
    {&debugger_setup::step_break, "step before go on breakpoint "},
    {&debugger_setup::step_by_step, "stepping HLL lines by steps "},
    {&debugger_setup::step_no_break, "stepping HLL lines without breakpoints "},
    {&debugger_setup::step_auto_asm, "stepping HLL lines stops at assembler "},
};

void setup_on_off_command(const cmd_call& call) {
    debugger_state* d = state_of(call);
    const on_off_setting& s = on_off_settings[call.rec.value];
    uint8_t v = d ? d->setup.*s.field : 0;
    show(setup_on_off_message(s.text, v));
    args_on_off(&v);
    // args_end() stands first so that the end of the line is handled even without a debugger
    // state.
    if (args_end() == exec_preview || !d) return;
    d->setup.*s.field = v;
    show(setup_on_off_message(s.text, v));
}

// Parameter 0 selects the ASM mask and any other value the HLL mask; the message shows both.
void setup_imask_command(const cmd_call& call) {
    debugger_state* d = state_of(call);
    if (!d) return;
    debugger_setup& s = d->setup;
    uint8_t v = call.rec.value ? s.imask_hll : s.imask_asm;
    show(setup_imask_message(s.imask_asm, s.imask_hll));
    args_on_off(&v);
    if (args_end() == exec_preview) return;
    (call.rec.value ? s.imask_hll : s.imask_asm) = v;
    show(setup_imask_message(s.imask_asm, s.imask_hll));
}

// One optional number under a prompt, between 1 and max; false when left
// out.
bool optional_number(const char* prompt, uint32_t max, uint32_t* out, bool zero_allowed) {
    const uint32_t type = args_value(prompt);
    // `out` stays untouched here, so callers preload it with the present value.
    if (type & tm_empty) return false;
    const int64_t v = args_value_number();
    // The limits are tested on the signed 64-bit value, before narrowing could turn -1 into a
    // large number. A max of 0 means no upper limit.
    if (v < (zero_allowed ? 0 : 1)) raise_value_too_small();
    if (max && v > int64_t(max)) raise_value_too_large();
    *out = uint32_t(v);
    return true;
}

void setup_prefetch_command(const cmd_call& call) {
    debugger_state* d = state_of(call);
    if (!d) return;
    debugger_setup& s = d->setup;
    show(setup_prefetch_message(s.prefetch, s.alignment));
    // Work on copies, so that an error in the alignment does not leave a new prefetch value
    // behind.
    uint32_t prefetch = s.prefetch, alignment = s.alignment;
    optional_number(" <fetch> ", 0, &prefetch, true);
    if (interp().buffer[interp().scan] == ',') ++interp().scan;
    optional_number(" <align> ", setup_alignment_max, &alignment, false);
    if (args_end() == exec_preview) return;
    s.prefetch = prefetch;
    s.alignment = alignment;
    show(setup_prefetch_message(s.prefetch, s.alignment));
}

void setup_listclick_command(const cmd_call& call) {
    debugger_state* d = state_of(call);
    // An empty argument yields an empty text, which clears the click command.
    const uint32_t type = d ? parse_argument(*d, tm_string | tm_empty) : tm_empty;
    std::string text = (type & tm_string) ? par_result().value.s : "";
    if (text.size() > setup_click_max) raise_cmd_error("##cbf_serror");
    if (args_end() == exec_preview || !d) return;
    d->setup.click_command = text;
}

void setup_emupath_command(const cmd_call& call) {
    debugger_state* d = state_of(call);
    if (!d) return;
    std::vector<std::string> texts;
    // Stops at the first argument that is no string or after ten texts; anything further is left
    // to args_end().
    while (texts.size() < size_t(setup_emupath_max)) {
        const uint32_t type = parse_argument(*d, tm_string | tm_empty);
        if (!(type & tm_string)) break;
        std::string t = par_result().value.s;
        if (t.size() > setup_emupath_text_max) raise_cmd_error("##cbf_valtoolarge");
        texts.push_back(t);
        if (interp().buffer[interp().scan] == ',') ++interp().scan;
    }
    if (args_end() == exec_preview) return;
    debugger_setup& s = d->setup;
    // Texts and labels in one block; the records point into it.
    std::vector<char> block;
    // Offsets rather than pointers, because the block may reallocate while it grows. For a first
    // text "ab" the text is at 0, its zero byte at 2 and its label at 3.
    std::vector<size_t> text_at, label_at;
    for (const std::string& t : texts) {
        text_at.push_back(block.size());
        block.insert(block.end(), t.begin(), t.end());
        block.push_back(0);
        const std::string l = emupath_label(t);
        label_at.push_back(block.size());
        block.insert(block.end(), l.begin(), l.end());
        block.push_back(0);
    }
    // The block must reach its final place before the records take addresses in it. The old
    // records refer to the replaced block and are cleared next.
    s.emupath_block = std::move(block);
    s.emulate.clear();
    for (size_t i = 0; i < texts.size(); ++i) {
        command_record r = cmd_menu(s.emupath_block.data() + text_at[i], "", nullptr);
        r.set_label(s.emupath_block.data() + label_at[i]);
        s.emulate.push_back(r);
    }
    // Added even when no text was given, so that the table is always terminated.
    s.emulate.push_back(cmd_end());
    cmd_tables_changed();
}

}  // namespace

// Without an argument the present factor is kept; 15 is accepted and 16 raises an error.
void setup_timeout_command(const cmd_call& call) {
    debugger_state* d = debugger_of(call.device);
    const uint32_t type = args_value("<factor> ");
    uint32_t factor = d ? d->setup.timeout_factor : 1;
    if (!(type & tm_empty)) {
        const int64_t v = args_value_number();
        if (v < 1) raise_value_too_small();
        if (v > int64_t(setup_timeout_factor_max)) raise_value_too_large();
        factor = uint32_t(v);
    }
    if (args_end() == exec_preview || !d) return;
    d->setup.timeout_factor = factor;
}

// The returned pointer refers to the vector's storage, so it holds only until EMUPATH rebuilds the
// table or the setup record is reset.
const command_record* emulate_table() {
    static constexpr command_record empty[] = {cmd_end()};
    debugger_state* d = debugger_of(debugger_device());
    if (!d || d->setup.emulate.empty()) return empty;
    return d->setup.emulate.data();
}

namespace {
// The handlers other layers install.
struct debugger_setup_hooks {
    cmd_handler alist = nullptr;
};
debugger_setup_hooks g_debugger_setup;

// Until a handler is installed the command raises the locked-command error.
void setup_alist_command(const cmd_call& call) {
    if (!g_debugger_setup.alist) raise_cmd_error("##cbf_lockcomm");
    g_debugger_setup.alist(call);
}
}  // namespace

void setup_alist_install(cmd_handler handler) { g_debugger_setup.alist = handler; }
// Drops only the installed ALIST handler; the preferences in the debugger state are not touched.
void debugger_setup_reset() { g_debugger_setup = debugger_setup_hooks{}; }

// The header's extern declaration gives this constexpr array external linkage, so other units can
// include the table.
constexpr command_record debugger_setup_commands[] = {
    cmd_command({"Y", "SYMBOL"}, locked_command, "emu:setup.y").starts_locked(),
    cmd_command({"SB", "STEPBREAK"}, setup_on_off_command, "emu:setup.sb").param(0),
    cmd_command({"SNB", "STEPNOBREAK"}, setup_on_off_command, "emu:setup.snb").param(2),
    cmd_command({"SBS", "STEPBYSTEP"}, setup_on_off_command, "emu:setup.sbs").param(1),
    cmd_command({"SAA", "STEPAUTOASM"}, setup_on_off_command, "emu:setup.saa").param(3),
    cmd_command("IMASKASM", setup_imask_command, "emu:setup.imaskasm").param(0),
    cmd_command("IMASKHLL", setup_imask_command, "emu:setup.imaskhll").param(1),
    cmd_command("EMUPATH", setup_emupath_command, "emu:setup.emupath"),
    cmd_command("ALIST", setup_alist_command, "emu:setup.alist"),
    cmd_command({"PF", "PREFETCH"}, setup_prefetch_command, "emu:setup.pf"),
    cmd_command("TIMEOUT", setup_timeout_command, "emu:setup.timeout"),
    cmd_command("LISTCLICK", setup_listclick_command, "emu:setup.listclick"),
    cmd_end(),
};

}  // namespace ksx
