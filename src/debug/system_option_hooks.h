// What follows a SYStem.Option setting outside the debugger core: the
// program-flow decoders take their settings from the options, and setting
// EXTVECTORS builds the exception-vector fingerprints. The composition root
// installs the record once; the default does nothing.
#pragma once
#include "debug/system_settings.h"

namespace ksx {

struct debugger_state;

struct system_option_hooks {
    // Called after the option's new value is stored and applied.
    void (*option_set)(debugger_state& d, sys_option option);
};

void no_option_follow_up(debugger_state& d, sys_option option);
inline constexpr system_option_hooks default_system_option_hooks{no_option_follow_up};

// Back to the default (the module list's entry).
void system_option_hooks_reset();
void system_option_hooks_install(const system_option_hooks& hooks);
const system_option_hooks& system_option_hooks_installed();

}  // namespace ksx
