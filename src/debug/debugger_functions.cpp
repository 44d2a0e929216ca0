#include "debug/debugger_functions.h"

#include "core/devices.h"
#include "debug/address_classes.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/sim_breakpoints.h"
#include "expr/host_queries.h"

namespace ksx {
namespace {

// ERROR.ADDRESS(): the address the last failing target request was about.
void fn_error_address(expr_value* r, void* const*) {
    const debugger_state* d = debugger_of(device_current());
    r->adr = d ? emu_error_address(*d) : address_value{};
    r->adr.kind = adr_kind_std;
}

// TRIGGER.OFFSET(): the address of the last simulated data access that hit
// a breakpoint.
void fn_trigger_offset(expr_value* r, void* const*) {
    const debugger_state* d = debugger_of(device_current());
    r->i = d ? sim_trigger_offset(*d) : 0;
}

constexpr expr_function_record functions[] = {
    {0, "_SYMBOL", fn_symbol_not_available, ty_address, 1, 0, {ty_string}},
    {0, "_ACCESS", nullptr, ty_address, 1, 0, {ty_string}, &debugger_access_mode},
    {0, "_SEGMENT", fn_segment_not_available, ty_address, 1, 0, {ty_string}},
    {0, "CPUHELP", fn_empty_string, ty_string, 0, 0, {}},
    {0, "CPUDERIVATE", fn_empty_string, ty_string, 0, 0, {}},
    {0, "ERROR.ADDRESS", fn_error_address, ty_address, 0, 0, {}},
    {0, "TRIGGER.OFFSET", fn_trigger_offset, ty_hex, 0, 0, {}},
    {},
};

}  // namespace

const expr_function_record* debugger_function_table() { return functions; }
const access_mode_descriptor* debugger_access_descriptor() { return &debugger_access_mode; }

}  // namespace ksx
