// The trace cable between the analyser and the target's Nexus message
// port, as the simulated probe has it: which port it samples (the pin
// levels each record holds) and the capture faults a bad cable or a bad
// sample point shows, so that the focus tests have something to find.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "trace/trace_source.h"

namespace ksx {

struct anahw_trace_cable {
    int type = 0;        // the debug cable's type: 0 none, 1 the wide port, 2 the eight-pin port
    // Pin pairs that carry one level: pin `to` shows the level of pin `from`
    // (indices within a sample, 0.. MDO, then MSEO0 and MSEO1).
    struct tie {
        int from = 0, to = 0;
    };
    std::vector<tie> ties;
    // Every n-th data cycle is captured with data bit 0 wrong (0: none).
    uint32_t data_fault_every = 0;
    // Every n-th fetch cycle is captured at a wrong address (address bit 4
    // flipped): the program flow the recording shows breaks there (0: none).
    uint32_t fetch_fault_every = 0;
};

// Reads a cable description:
// "<type>[,tie=<pin>:<pin>]...[,faults=<n>][,fetchfaults=<n>]",
// pins by name ("MDO3", "MSEO1"). False (and the cable unchanged) when the
// text does not describe a cable.
bool anahw_cable_from_text(anahw_trace_cable& c, const char* text);
// The message-port kind of the cable's port (nexus_port_kind).
int anahw_cable_port(const anahw_trace_cable& c);
// Fills the port's pin samples of record n from the sampled bus cycle and
// applies the cable's faults.
void anahw_cable_sample(const anahw_trace_cable& c, int32_t n, trace_record& r);

}  // namespace ksx
