/*
 * Holds one shared hook table whose reset nulls every entry.
 */
#include "core/hooks.h"

namespace ksx {
namespace {
core_hooks g_hooks{};
}
core_hooks& core_hooks_get() { return g_hooks; }
void core_hooks_reset() { g_hooks = core_hooks{}; }
}  // namespace ksx
