/*
 * Holds the single table of system option hooks, which starts as the defaults and is replaced
 * whole, never merged.
 */
#include "debug/system_option_hooks.h"

namespace ksx {

namespace {
system_option_hooks g_system_option_hooks = default_system_option_hooks;
}  // namespace

void no_option_follow_up(debugger_state&, sys_option) {}

void system_option_hooks_reset() { g_system_option_hooks = default_system_option_hooks; }
void system_option_hooks_install(const system_option_hooks& hooks) { g_system_option_hooks = hooks; }
// The reference stays bound to the live table, so later installs show through it.
const system_option_hooks& system_option_hooks_installed() { return g_system_option_hooks; }

}  // namespace ksx
