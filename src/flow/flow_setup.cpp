// The trace set-up's choice of flow filter, the core bits and decoder
// settings from the CPU selection and the SYStem options, and the
// EXTVECTORS fingerprints.
#include "flow/flow_setup.h"

#include <cstdio>

#include "core/message.h"
#include "debug/cpu_profile.h"
#include "debug/system_settings.h"
#include "flow/decode/fingerprints.h"
#include "flow/decode/nexus_flow.h"
#include "flow/decode/type256.h"
#include "flow/default_flow.h"
#include "trace/nexus_pins.h"

namespace ksx {

const flow_filter_row flow_filter_rows[flow_filter_kind_count] = {
    {default_flow_read, "default"},
    {type256_flow_read, "type 256"},
    {nexus_flow_read, "Nexus messages"},
};

namespace {

// The profile's family flags and the core bits each gives.
struct core_family_row {
    uint64_t family;
    uint32_t core;
};
constexpr core_family_row core_family_rows[] = {
    {cff_5xx, fcb_mpc5xx},
    {cff_8xx, fcb_mpc8xx},
    {cff_4xx, fcb_ppc4xx},
    {cff_405, fcb_ppc405},
    {cff_440, fcb_ppc440},
    {cff_85xx, fcb_mpc85xx},
    {cff_55xx, fcb_mpc55xx},
    // The VLE-capable MPC55xx parts.
    {cff_55xx_small, fcb_vle},
    // Cores debugged through their Nexus port (the cable's flags): the
    // MPC56x port, and the MPC55xx port whose lines may hold VLE code.
    {cff_56x_nexus, fcb_nexus_port},
    {cff_55xx_nexus, fcb_nexus_port | fcb_nexus_port2},
};

struct option_row {
    sys_option option;
    uint32_t core;
};
constexpr option_row option_rows[] = {
    {so_clockx2, fcb_clockx2},
    {so_ccomp, fcb_ccomp},
    {so_datatrace, fcb_datatrace},
};

// The message-clock factors of SYStem.Option MCKO 1/8, 1/4, 1/2.
constexpr uint8_t mcko_factors[] = {8, 4, 2, 1};

std::vector<flow_address_range> ranges_of(const uint32_t* start, const uint32_t* end, int count, int max) {
    std::vector<flow_address_range> out;
    for (int i = 0; i < count && i < max; ++i) out.push_back({start[i], end[i]});
    return out;
}

bool same_ranges(const std::vector<flow_address_range>& a, const std::vector<flow_address_range>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].end != b[i].end) return false;
    return true;
}

// Whether two settings decode alike (the fields the SYStem options feed).
bool same_decoding(const flow_settings& a, const flow_settings& b) {
    return a.show_cycle_mode == b.show_cycle_mode && same_ranges(a.vectors, b.vectors) &&
           same_ranges(a.ext_vectors, b.ext_vectors) && a.nexus_width == b.nexus_width && a.ptsm == b.ptsm &&
           a.mcko_factor == b.mcko_factor && a.htm == b.htm && a.dismode == b.dismode;
}

std::string hex_text(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

}  // namespace

flow_filter_kind flow_filter_choice(uint32_t core, int nexus_port) {
    // The eight-pin port of the MPC5xx and MPC8xx cores records type-256
    // samples; the message port of the other Nexus cores records MDO/MSEO
    // samples for the message filter.
    if (nexus_port == npk_eight && (core & (fcb_mpc5xx | fcb_mpc8xx))) return ffk_type256;
    if (nexus_port == npk_wide) return ffk_nexus;
    return ffk_default;
}

flow_filter_kind flow_filter_of(trace_read_fn read) {
    for (int k = 0; k < flow_filter_kind_count; ++k)
        if (flow_filter_rows[k].read == read) return flow_filter_kind(k);
    return ffk_default;
}

uint32_t flow_core_bits(const cpu_profile& cpu, const system_settings& system) {
    uint32_t core = 0;
    for (const core_family_row& r : core_family_rows)
        if (cpu.flags & r.family) core |= r.core;
    for (const option_row& r : option_rows)
        if (sys_on(system, r.option)) core |= r.core;
    return core;
}

void flow_settings_from_system(flow_settings& out, const system_settings& system, uint32_t core) {
    out.show_cycle_mode = uint8_t(system.ibus & 3);
    out.vectors = ranges_of(system.vector_start, system.vector_end, system.vector_count, sys_vectors_max);
    out.ext_vectors =
        ranges_of(system.ext_vector_start, system.ext_vector_end, system.ext_vector_count, sys_ext_vectors_max);
    // NEXUS: 1 the narrow form (MDO2, or MDO4 on the MPC55xx port), 0 the
    // wide one (MDO8, or MDO12 there).
    const bool port_55xx = core & fcb_mpc55xx;
    if (system.nexus)
        out.nexus_width = port_55xx ? fnw_mdo4 : fnw_mdo2;
    else
        out.nexus_width = port_55xx ? fnw_mdo12 : fnw_mdo8;
    out.ptsm = sys_on(system, so_ptsm);
    out.mcko_factor = mcko_factors[system.mcko & 3];
    out.htm = sys_on(system, so_htm);
    out.dismode = system.dismode;
}

flow_filter_kind flow_trace_setup_apply(flow_layer& f, const flow_trace_setup& setup) {
    trace_source& s = f.descriptors[fd_trace];
    const flow_filter_kind kind = flow_filter_choice(setup.core, setup.nexus_port);
    flow_settings next = f.settings;
    if (setup.system) flow_settings_from_system(next, *setup.system, setup.core);
    // Fingerprints belong to the ranges they were built for (SYStem.RESet
    // drops the ranges; EXTVECTORS builds them for its new ones).
    if (!same_ranges(next.ext_vectors, f.settings.ext_vectors)) next.fingerprints.reset();
    const bool changed = s.read_record != flow_filter_rows[kind].read || s.parent != setup.parent ||
                         !same_decoding(next, f.settings);
    f.settings = std::move(next);
    if (s.parent != setup.parent) flow_set_parent(f, fd_trace, setup.parent);
    flow_set_filter(f, fd_trace, flow_filter_rows[kind].read);
    // The loaded recording decodes through the same filter.
    trace_source& file = f.descriptors[fd_trace_file];
    if (file.parent != setup.file_parent) flow_set_parent(f, fd_trace_file, setup.file_parent);
    if (changed || file.read_record != s.read_record) file.state_stamp = -1;
    flow_set_filter(f, fd_trace_file, flow_filter_rows[kind].read);
    // The next state query reallocates, which drops the decoded flow.
    if (changed) s.state_stamp = -1;
    return kind;
}

void flow_ext_vectors_build(flow_layer& f) {
    // Whatever was built for the ranges before goes first.
    f.settings.fingerprints.reset();
    if (f.settings.ext_vectors.empty()) return;
    int64_t failed = -1;
    std::shared_ptr<vector_fingerprint_set> set = build_vector_fingerprints(f, f.settings.ext_vectors, &failed);
    if (failed >= 0) {
        msg_show_fatal(("cannot create fingerprint for vector " + hex_text(uint32_t(failed))).c_str());
        raise_abort();
    }
    for (const std::string& w : set->warnings) msg_show_fatal(w.c_str());
    f.settings.fingerprints = std::move(set);
    // Flow decoded without them matched no relocated exception.
    f.descriptors[fd_trace].state_stamp = -1;
}

}  // namespace ksx
