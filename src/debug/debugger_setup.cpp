#include "debug/debugger_setup.h"

#include "cli/args.h"
#include "cli/interp.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "expr/arg_values.h"
#include "expr/expr_result.h"

namespace ksx {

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

constexpr command_record debugger_setup_commands[] = {
    cmd_command("TIMEOUT", setup_timeout_command, "emu:setup.timeout"),
    cmd_end(),
};

}  // namespace ksx
