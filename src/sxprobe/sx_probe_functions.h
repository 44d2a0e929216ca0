// The debugger's functions of the PROBE trace method: PROBE(),
// PROBE.RECORDS(), PROBE.STATE(), PROBE.REF(), PROBE.TRACK.RECORD() and
// PROBE.GET("name"), over the method's analyser copy, and PATTERN(); and
// the STOre item PROBE's writer.
#pragma once
#include "core/command_table.h"
#include "expr/functions.h"

namespace ksx {

void fn_probe_present(expr_value* r, void* const* a);
void fn_probe_records(expr_value* r, void* const* a);
void fn_probe_state(expr_value* r, void* const* a);
void fn_probe_ref(expr_value* r, void* const* a);
void fn_probe_track(expr_value* r, void* const* a);
void fn_probe_get(expr_value* r, void* const* a);
// PATTERN(): the probe has its pattern logic.
void fn_probe_pattern(expr_value* r, void* const* a);

// The rows, then `rest`'s.
template <const expr_function_record* (*rest)()>
struct sx_probe_function_rows {
    static inline const expr_function_record rows[] = {
        {0, "PROBE", fn_probe_present, ty_boolean, 0, 0, {}},
        {0, "PROBE.RECORDS", fn_probe_records, ty_integer, 0, 0, {}},
        {0, "PROBE.STATE", fn_probe_state, ty_hex, 0, 0, {}},
        {0, "PROBE.REF", fn_probe_ref, ty_integer, 0, 0, {}},
        {0, "PROBE.TRACK.RECORD", fn_probe_track, ty_integer, 0, 0, {}},
        {0, "PROBE.GET", fn_probe_get, ty_hex, 1, 1, {ty_string}},
        {0, "PATTERN", fn_probe_pattern, ty_boolean, 0, 0, {}},
        {0, "", nullptr, 0, 0, 0, {}, rest()},
    };
};

// The debugger's STOre item PROBE (nothing without a probe).
void store_sx_probe_settings(const cmd_call& call);

}  // namespace ksx
