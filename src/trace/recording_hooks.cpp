// The installed recording hooks.
#include "trace/recording_hooks.h"

namespace ksx {

namespace {
// Keeps the program's single set of hooks, copied in by value on install and handed out by
// reference, so a later install or reset also shows through a reference a caller already holds.
struct recording_hooks_state {
    recording_flow_hooks flow;
    recording_range_hooks range;
};
recording_hooks_state g_recording_hooks;
}  // namespace

const recording_flow_hooks& recording_flow() { return g_recording_hooks.flow; }
void recording_flow_install(const recording_flow_hooks& h) { g_recording_hooks.flow = h; }
const recording_range_hooks& recording_range() { return g_recording_hooks.range; }
void recording_range_install(const recording_range_hooks& h) { g_recording_hooks.range = h; }
void recording_hooks_reset() { g_recording_hooks = recording_hooks_state{}; }

}  // namespace ksx
