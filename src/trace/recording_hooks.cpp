// The installed recording hooks.
#include "trace/recording_hooks.h"

namespace ksx {

namespace {
recording_flow_hooks g_flow;
recording_range_hooks g_range;
}  // namespace

const recording_flow_hooks& recording_flow() { return g_flow; }
void recording_flow_install(const recording_flow_hooks& h) { g_flow = h; }
const recording_range_hooks& recording_range() { return g_range; }
void recording_range_install(const recording_range_hooks& h) { g_range = h; }

}  // namespace ksx
