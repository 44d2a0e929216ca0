/*
 * Evaluates the debugger's probe functions on the PROBE method's analyser copy and writes its
 * settings for STOre. Record count and state first run the copy's live state check and give 0
 * without a probe; the other functions read stored fields directly.
 */
#include "sxprobe/sx_probe_functions.h"

#include "expr/evaluator.h"
#include "expr/par_errors.h"
#include "hostcmd/store.h"
#include "sxprobe/sx_device.h"

namespace ksx {

namespace {
sx_copy& pc() { return sx_probe_method_copy(); }
bool present() { return pc().set.state != sxs_no_probe; }
}  // namespace

void fn_probe_present(expr_value* r, void* const*) { r->i = present() ? 1 : 0; }

void fn_probe_records(expr_value* r, void* const*) {
    sx_copy& c = pc();
    r->i = 0;
    if (!present()) return;
    sx_live_source_state(c, false, nullptr);
    // Subtracts in 64 bits, both ends included: first -1000 and last 0 give 1001. A last below
    // first means no records.
    r->i = c.rec.last >= c.rec.first ? int64_t(c.rec.last) - c.rec.first + 1 : 0;
}

void fn_probe_state(expr_value* r, void* const*) {
    sx_copy& c = pc();
    r->i = 0;
    if (!present()) return;
    sx_live_source_state(c, false, nullptr);
    r->i = c.set.state;
}

// Returned as stored, with no presence check.
void fn_probe_ref(expr_value* r, void* const*) { r->i = pc().rec.reference; }
void fn_probe_track(expr_value* r, void* const*) { r->i = pc().rec.tracked; }

void fn_probe_get(expr_value* r, void* const* a) { sx_channel_level(pc(), present(), r, a); }

void fn_probe_pattern(expr_value* r, void* const*) { r->i = pc().id.program_logic_present ? 1 : 0; }

void store_sx_probe_settings(const cmd_call&) {
    for (const std::string& l : sx_probe_store_lines()) {
        if (l.empty()) store_write_empty();
        else store_write_line(l);
    }
}

}  // namespace ksx
