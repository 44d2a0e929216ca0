// The trace set-up's part of the flow layer: which flow filter the trace
// flow source reads through for the selected CPU and the trace hardware's
// kind, the core-family bits the decoders choose by, the decoder settings
// taken from the SYStem options, and the exception-vector fingerprints that
// SYStem.Option EXTVECTORS builds.
//
// The composition root gathers what the debugger and the trace hardware
// say into a `flow_trace_setup` and applies it whenever one of them may
// have changed (a CPU selection, a system mode change, a SYStem.Option).
#pragma once
#include <cstdint>

#include "flow/flow_settings.h"
#include "flow/flow_source.h"

namespace ksx {

struct cpu_profile;
struct system_settings;

// The flow filters a trace flow source can read through.
enum flow_filter_kind : uint8_t {
    ffk_default = 0,    // the core family's block decoder over the hardware's status
    ffk_type256 = 1,    // Nexus trace type 256 of MPC5xx and MPC8xx cores (the eight-pin port)
    ffk_nexus = 2,      // Nexus messages sampled from a 4-bit or 12-bit message port
    flow_filter_kind_count = 3,
};

struct flow_filter_row {
    trace_read_fn read;
    const char* name;
};
extern const flow_filter_row flow_filter_rows[flow_filter_kind_count];

// The filter for the core family (flow_core_bit) and the trace hardware's
// message port (nexus_port_kind).
flow_filter_kind flow_filter_choice(uint32_t core, int nexus_port);
// The filter kind behind an installed read callback (ffk_default for any
// other callback).
flow_filter_kind flow_filter_of(trace_read_fn read);

// The core-family bits of the selected CPU and the SYStem options the
// decoders follow (CLOCKX2, CCOMP, DATATRACE).
uint32_t flow_core_bits(const cpu_profile& cpu, const system_settings& system);

// The decoder settings the SYStem options give: the show-cycle mode (the
// IBUS setting's low two bits), VECTORS and EXTVECTORS ranges, the Nexus
// port's sample width, PTSM, the MCKO factor, HTM and DISMODE. The other
// fields of `out` are left as they are.
void flow_settings_from_system(flow_settings& out, const system_settings& system, uint32_t core);

struct flow_trace_setup {
    trace_source* parent = nullptr;  // the active trace hardware's source
    trace_source* file_parent = nullptr;  // its loaded recording's source
    uint32_t core = 0;               // flow_core_bits
    int nexus_port = 0;              // the trace hardware's message port
    const system_settings* system = nullptr;
};

// Installs the filter the set-up calls for on the trace flow source, with
// its parent and the decoder settings. Decoded flow is dropped when the
// filter, the parent or a setting the decoders read changed. Returns the
// filter installed.
flow_filter_kind flow_trace_setup_apply(flow_layer& f, const flow_trace_setup& setup);

// SYStem.Option EXTVECTORS: the fingerprints of every vector of the
// settings' EXTVECTORS ranges built anew (none without ranges). The
// questionable vectors and clashes are shown as fatal-attribute messages;
// a path that cannot be followed shows "cannot create fingerprint for
// vector 0x..." and aborts the command.
void flow_ext_vectors_build(flow_layer& f);

}  // namespace ksx
