/*
 * Keeps one screen state for the process; a reset restores its declared initial values.
 */
#include "core/screen_state.h"

namespace ksx {
namespace {
screen_state g_screen_state;
}

screen_state& screen() { return g_screen_state; }
void screen_state_reset() { g_screen_state = screen_state{}; }
int screen_version() { return g_screen_state.version; }

}  // namespace ksx
