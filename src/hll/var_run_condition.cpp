#include "hll/var_run_condition.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cli/interp.h"
#include "core/message.h"
#include "core/recovery.h"
#include "core/timing.h"
#include "debug/debugger_state.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "debug/target_state.h"
#include "expr/evaluator.h"
#include "hll/hll_context.h"
#include "hll/hll_value.h"

namespace ksx {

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
            emu_go(d, go_mode_go);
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
        if (check_user_break_quiet()) {
            var_run_condition_finish(h);
            return 0;
        }
    }
}

}  // namespace ksx
