// The trace methods' state panels (ANALYZER, FDX, LOGGER, ONCHIP, ART, SNOOPer, LA;
// KORDIAN's and PROBE's through their hooks): the panel of each method, and the
// items the methods' sources share.
#pragma once

#include "cli/state_panel.h"

namespace ksx {

// A method's state panel: its elements and what they read. The Trace state
// window shows it below its choice of method.
struct state_panel_method {
    const panel_element* elements = nullptr;
    const state_panel_source* source = nullptr;
    // The view's owner the source reads (the methods above the trace layer).
    void* owner = nullptr;
};
state_panel_method analyzer_state_panel_method();
state_panel_method onchip_state_panel_method();
state_panel_method logger_state_panel_method();
state_panel_method fdx_state_panel_method();
state_panel_method art_state_panel_method();
state_panel_method snoop_state_panel_method();
state_panel_method la_state_panel_method();

// --- the state and command groups the trace methods share ------------------------------

// Items every method's source answers.
enum state_panel_common_item : int {
    spi_state = 0,
    spi_auto_arm,
    spi_auto_init,
    spi_auto_test,
    spi_records,  // text: the number of records
    spi_size,     // text: SIZE
    spi_used,     // bar
    spi_method_base = 16,  // the method's own items from here
};

}  // namespace ksx
