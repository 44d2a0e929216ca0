// The trace list's reconstruction from fetch cycles takes its CPU facts from
// the selected CPU: the prefetch queue of the MPC5xx/8xx, the 64-bit data
// beats of the 60x-bus and e200 cores, and the VLE code of the MPC55xx.
#include <gtest/gtest.h>

#include "app/system_record.h"
#include "app/tlist_install.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "traceview/eval/tchart_buffer.h"
#include "traceview/eval/tchart_flow.h"
#include "traceview/list/tlist_window.h"

namespace ksx::test {
namespace {

struct selected_cpu {
    uint32_t saved;
    explicit selected_cpu(uint32_t code) : saved(system_debugger().system.cpu_code) { select(code); }
    ~selected_cpu() { select(saved); }
    static void select(uint32_t code) {
        system_debugger().system.cpu_code = code;
        cpu_profile_select(system_debugger());
    }
};

// One 64-bit fetch beat whose upper lanes are the second word's: the
// address the expansion gives its first sub-entry.
uint32_t second_word_address(const tchart_services& sv) {
    trace_record r;
    trace_record_clear(r);
    r.status = trs_valid;
    r.cycle = tsb_fetch | tsb_fetch_qualifier;
    r.transfer = 0x80;
    r.address = {0x1000, trace_class_program};
    r.lanes = 0xF0;
    r.size = 4;
    r.data_present = 0xFF;
    trace_source s;
    std::vector<trace_sub_entry> out(16);
    uint8_t bytes[64] = {};
    int n = 0;
    tchart_expand_bus_cycles(sv, nullptr, s, 0, &r, 1, out.data(), int(out.size()), bytes, int(sizeof bytes), &n);
    return n > 0 ? out[0].address : 0;
}

TEST(tlist_chart_cpu, TheInstalledChartServicesFollowTheSelectedCpu) {
    tlist_install();
    struct row {
        const char* name;
        uint32_t code;
        bool queue, bus64, vle;
    };
    const row rows[] = {
        {"MPC860", 17, true, false, false},
        {"MPC555", 8, true, false, false},
        {"MPC7400", 128, false, true, false},
        {"MPC5554", 160, false, true, true},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        selected_cpu cpu(c.code);
        const tchart_services& sv = tlist_current_services().chart;
        trace_source s;
        const tflow_settings st = tflow_settings_for(sv, s);
        // A prefetch queue: a restart search over 8 fetches and the long
        // branch window that passes the fetches queued past a branch.
        EXPECT_EQ(st.prefetch, c.queue ? 8 : 0);
        EXPECT_EQ(st.branch_window, c.queue ? 60 : 8);
        // VLE code: restart candidates need not be word-aligned.
        EXPECT_EQ(st.alignment, c.vle ? 1u : 4u);
        // On a 64-bit bus a beat's upper lanes hold the word at address + 4.
        EXPECT_EQ(second_word_address(sv), c.bus64 ? 0x1004u : 0x1000u);
    }
}

}  // namespace
}  // namespace ksx::test
