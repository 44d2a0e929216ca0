// The flow layer's services when nothing is installed.
#include "flow/flow_services.h"

namespace ksx {

namespace {

uint32_t no_core(void*) { return 0; }
cpu_feature_flags no_features(void*) { return {}; }
// Anything but 1 counts as an emulator error, so 4 fails the read and leaves the output buffer
// unwritten.
int no_code(void*, uint32_t, uint32_t, uint8_t*, uint32_t) { return 4; }
void no_report(void*) {}
uint32_t no_markers(void*) { return 0; }
uint32_t no_markers_in_range(void*, uint32_t, uint32_t, uint32_t) { return 0; }
bool no_symbol(void*, uint32_t, const char*) { return false; }
int parent_layout(void*) { return fsl_parent; }
int one_group(void*) { return 1; }
const uint8_t* no_sample(void*, int32_t) { return nullptr; }
void no_change(void*) {}
int no_task_word(void*, uint32_t*) { return 0; }

}  // namespace

flow_services flow_no_services() {
    // Values go by member order, so a callback inserted in the struct shifts them; no_sample fills
    // both hw_sample and bus_record. The list ends at trace_changed, leaving area_print and the
    // ccomp callbacks null.
    flow_services v{nullptr,      no_core,     no_features, no_code,   no_report,  no_markers, no_markers_in_range,
                    no_symbol,    parent_layout, one_group, no_sample, no_sample, no_change};
    v.task_word = no_task_word;
    return v;
}

}  // namespace ksx
