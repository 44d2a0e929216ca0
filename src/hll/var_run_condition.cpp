#include "hll/var_run_condition.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/command_table.h"
#include "core/message.h"
#include "core/recovery.h"
#include "core/user_break.h"
#include "core/timing.h"
#include "debug/debugger_state.h"
#include "debug/go_till.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "debug/target_state.h"
#include "expr/evaluator.h"
#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"

namespace ksx {

// The debugger's run commands arm conditions by the same mode words.
static_assert(uint32_t(var_condition_till) == rcm_till && uint32_t(var_condition_pass) == rcm_pass &&
              uint32_t(var_condition_change) == rcm_change && uint32_t(var_condition_command) == rcm_command &&
              uint32_t(var_condition_go) == rcm_go && uint32_t(var_condition_step) == rcm_step &&
              uint32_t(var_condition_step_back) == rcm_step_back);

namespace {

// One reading of the condition's expression: its 64-bit value, and for a
// change of a source-language expression its bytes.
struct reading {
    bool ok = false;
    int64_t number = 0;
    std::vector<uint8_t> bytes;
};

// The source-language expression in a private context under the
// condition's format, without side effects on the target.
reading read_hll(hll_state& h, const var_run_condition& c, bool want_bytes) {
    reading r;
    var_format_guard keep_format(h);
    h.formats.current = c.format;
    h.formats.current.open = var_open_no_effects;
    h.formats.current.spotlight = 0;
    auto context = std::make_unique<hll_expression_context>();
    hll_context_owner owner(*context);
    hll_context_guard current(h, *context);
    if (!hll_set_text(h, c.text.c_str()) || !hll_init_context(h)) return r;
    try {
        hll_value* v = hll_evaluate_text(h);
        h.current->result = v;
        if (want_bytes) {
            r.bytes.resize(size_t(std::max(v->size, 0)));
            for (int32_t at = 0; at < v->size; at += hll_cache_size) {
                const int32_t n = std::min<int32_t>(hll_cache_size, v->size - at);
                const uint8_t* b = hll_value_bytes(h, v, at, n);
                if (!b) hll_raise(h, "#emu_errnomem");
                std::memcpy(r.bytes.data() + at, b, size_t(n));
            }
        } else {
            r.number = hll_value_as_int64(h, v);
        }
        r.ok = true;
    } catch (const hll_error&) {
        r.ok = false;
    } catch (const command_abort&) {
        r.ok = false;
    }
    hll_reset_context(h);
    return r;
}

// The command-language expression, evaluated as in a running command (a
// failure is an Error result, not a raise).
reading read_command(const var_run_condition& c) {
    reading r;
    interp_state& st = interp();
    const int saved_mode = st.execute_mode;
    st.execute_mode = exec_run;
    try {
        const uint32_t type = par_interpret(c.text.c_str(), sw_soft);
        const expr_result& e = par_result();
        if (!(type & tm_error)) {
            r.ok = true;
            r.number = (type & tm_address) ? int64_t(e.value.adr.offset) : e.value.i;
        }
    } catch (const command_abort&) {
        r.ok = false;
    }
    st.execute_mode = saved_mode;
    return r;
}

reading read_condition(hll_state& h, const var_run_condition& c, bool want_bytes) {
    return (c.mode & var_condition_command) ? read_command(c) : read_hll(h, c, want_bytes);
}

// Whether the target goes on (1) or the condition is met (0).
bool goes_on(hll_state& h, const var_run_condition& c) {
    if (c.mode & var_condition_change) {
        if (c.mode & var_condition_command) {
            const reading r = read_command(c);
            return r.ok && r.number == c.reference;
        }
        const reading r = read_hll(h, c, true);
        return r.ok && r.bytes == c.bytes;
    }
    const reading r = read_condition(h, c, false);
    // Any of the 64 bits counts.
    const bool set = r.number != 0;
    return r.ok && ((c.mode & var_condition_till) ? !set : set);
}

// The marker that says the check itself is starting the target.
class reentry_marker {
public:
    explicit reentry_marker(var_run_condition& c) : c_(c) { c_.reentry = true; }
    ~reentry_marker() { c_.reentry = false; }
    reentry_marker(const reentry_marker&) = delete;
    reentry_marker& operator=(const reentry_marker&) = delete;

private:
    var_run_condition& c_;
};

bool target_stopped(const debugger_state& d) { return d.target.run_state == run_stopped; }

}  // namespace

bool var_run_condition_arm(hll_state& h, uint32_t mode, const char* text) {
    var_run_condition& c = h.run_condition;
    c = var_run_condition{};
    if (std::strlen(text) >= size_t(hll_text_size)) return false;
    c.text = text;
    c.format = h.formats.current;
    c.mode = mode;
    if (mode & var_condition_change) {
        reading r = read_condition(h, c, true);
        if (!r.ok) {
            c = var_run_condition{};
            return false;
        }
        c.reference = r.number;
        c.bytes = std::move(r.bytes);
    }
    return true;
}

int var_run_condition_finish(hll_state& h) {
    var_run_condition& c = h.run_condition;
    if (!c.mode) return 0;
    c = var_run_condition{};
    if (!h.debugger) return 0;
    emu_poll_state(*h.debugger, 0);
    return target_stopped(*h.debugger) ? 1 : 0;
}

int var_run_condition_on_stop(hll_state& h, int not_after_go) {
    var_run_condition& c = h.run_condition;
    if (!c.mode || !h.debugger) return 0;
    debugger_state& d = *h.debugger;
    // A stop inside a start of this check (a step, or the step off a
    // breakpoint at the PC): the check that started it decides.
    if (c.reentry) return 0;
    const bool by_steps = (c.mode & (var_condition_step | var_condition_step_back)) != 0;
    // The user's own single step is never turned into a go.
    if (not_after_go && !by_steps) return 0;
    for (;;) {
        if (!goes_on(h, c)) {
            if (c.mode & var_condition_till) var_run_condition_finish(h);
            return 0;
        }
        if (!by_steps) {
            reentry_marker marker(c);
            d.runctl.run_kind = 1;
            // As a breakpoint that does not stand: its patches come out
            // and go in again with the go, stepped over first.
            d.run.run_state_query(d);
            d.run.bp_remove_at_stop(d, true);
            emu_go(d, go_mode_continue);
            return 1;
        }
        // Steps go on here until the condition is met, the user breaks or
        // a step leaves the target running.
        {
            reentry_marker marker(c);
            if (c.mode & var_condition_step_back) {
                if (!d.run.cts_replay_active(d)) {
                    var_run_condition_finish(h);
                    return 0;
                }
                d.steps.replay_step_back(d, false, d.runs.debug_mode == debug_mode_hll);
            } else {
                emu_step_once(d);
            }
        }
        if (!target_stopped(d)) return 2;
        if (check_user_break_unending()) {
            var_run_condition_finish(h);
            return 0;
        }
    }
}

// --- the arming commands ----------------------------------------------------------------------

namespace {

// The condition's expression from the command line ("%"options first):
// empty when none was given or in a preview (`preview` set then).
std::string read_condition_text(hll_state& h, const cmd_call& call, int* start, bool* preview) {
    var_format_reset(h);
    var_parse_format_options(h, 0);
    const int length = hll_expression_end(h, start);
    var_mark_expression_argument();
    *preview = args_end() == exec_preview;
    if (*preview || length <= 0) return {};
    return std::string(call.interp.buffer + *start, size_t(length));
}

// Evaluates the condition once as the stops will: an error comes back as
// the command's error with the mark on its character. A change condition's
// value must fit the reference. False after a user break (no key stored):
// nothing is armed then.
bool check_condition(hll_state& h, const std::string& text, int start, bool change) {
    auto context = std::make_unique<hll_expression_context>();
    hll_context_owner owner(*context);
    hll_context_guard current(h, *context);
    if (!hll_set_text(h, text.c_str())) raise_cmd_error("##cbf_valtoolarge");
    context->format = h.formats.current;
    if (!hll_init_context(h)) raise_cmd_error("!out of memory");
    h.formats.current.open = var_open_no_effects;
    h.formats.current.spotlight = 0;
    try {
        hll_value* v = hll_evaluate_text(h);
        h.current->result = v;
        if (change) {
            if (v->size > var_change_bytes_max) hll_raise(h, "#hll_restool");
            if (v->size > 0 && !hll_value_bytes(h, v, 0, std::min<int32_t>(v->size, hll_cache_size)))
                hll_raise(h, "#emu_errnomem");
        } else {
            (void)hll_value_as_int64(h, v);
        }
    } catch (const hll_error&) {
        hll_rethrow_error(h, start);
        return false;
    }
    return true;
}

// Arms the condition and starts the target as the mode says.
void arm_and_start(hll_state& h, uint32_t mode, const std::string& text) {
    debugger_state* d = h.debugger;
    const bool back = (mode & var_condition_step_back) != 0;
    if (back && (!d || !d->run.cts_replay_active(*d))) raise_cmd_error("##cbf_lockcomm");
    if (!var_run_condition_arm(h, mode, text.c_str())) raise_cmd_error("##cbf_valtoolarge");
    if (!d || (mode & var_condition_pass)) return;
    if (mode & var_condition_step) {
        step_and_end(*d);
    } else if (back) {
        d->steps.replay_step_back(*d, false, d->runs.debug_mode == debug_mode_hll);
    } else {
        d->runctl.run_kind = 1;
        emu_go(*d, go_mode_go);
    }
}

void arm_command(hll_state& h, const cmd_call& call, uint32_t mode, bool change) {
    var_format_guard keep_format(h);
    int start = 0;
    bool preview = false;
    const std::string text = read_condition_text(h, call, &start, &preview);
    if (preview) return;
    h.run_condition = var_run_condition{};
    if (text.empty()) return;
    if (!check_condition(h, text, start, change)) return;
    arm_and_start(h, mode, text);
}

}  // namespace

void var_till_command(hll_state& h, const cmd_call& call) {
    static constexpr uint32_t modes[] = {
        var_condition_hll | var_condition_pass,
        var_condition_hll | var_condition_go | var_condition_till,
        var_condition_hll | var_condition_step | var_condition_till,
        var_condition_hll | var_condition_step_back | var_condition_till,
    };
    const size_t kind = size_t(call.rec.value);
    arm_command(h, call, modes[kind < std::size(modes) ? kind : 0], false);
}

void var_change_command(hll_state& h, const cmd_call& call) {
    const uint32_t by = call.rec.value == var_arm_go_change ? var_condition_go : var_condition_step;
    arm_command(h, call, var_condition_hll | var_condition_change | by, true);
}

}  // namespace ksx
