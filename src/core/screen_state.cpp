#include "core/screen_state.h"

namespace ksx {
namespace {
screen_state g_scr;
}

screen_state& screen() { return g_scr; }
void screen_state_reset() { g_scr = screen_state{}; }
int screen_version() { return g_scr.version; }

}  // namespace ksx
