#include "debug/debugger_functions.h"

#include "debug/address_classes.h"
#include "expr/host_queries.h"

namespace ksx {
namespace {

constexpr expr_function_record functions[] = {
    {0, "_SYMBOL", fn_symbol_not_available, ty_address, 1, 0, {ty_string}},
    {0, "_ACCESS", nullptr, ty_address, 1, 0, {ty_string}, &debugger_access_mode},
    {0, "_SEGMENT", fn_segment_not_available, ty_address, 1, 0, {ty_string}},
    {0, "CPUHELP", fn_empty_string, ty_string, 0, 0, {}},
    {0, "CPUDERIVATE", fn_empty_string, ty_string, 0, 0, {}},
    {},
};

}  // namespace

const expr_function_record* debugger_function_table() { return functions; }
const access_mode_descriptor* debugger_access_descriptor() { return &debugger_access_mode; }

}  // namespace ksx
