// The SYStem window on the simulator back-end: its groups by the CPU's
// window group mask, its elements running SYStem commands (mode buttons,
// access radios, option check boxes, the CPU choice), the Option group of
// what the CPU offers, and the rebuild when another CPU changes the mask.
#include <memory>
#include <string>

#include "app/debugger_install.h"
#include "app/system_record.h"
#include "cli/interp.h"
#include "debug/debugger_device.h"
#include "debug/debugger_start.h"
#include "debug/system_window.h"
#include "debug_fixture.h"
#include "sim_device_fixture.h"
#include "hostcmd/os_device.h"
#include "screen/panel.h"
#include "screen/window.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace ksx::test {
namespace {

struct system_window_cmds : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    device_record* dev = nullptr;
    void* saved_state = nullptr;

    void SetUp() override {
        debug_test::SetUp();
        dev = sim_debugger_device_up(d, *target, saved_state, true);
        debugger_device_start();
    }
    void TearDown() override {
        dev->state = saved_state;
        sim_services_reset();
        debug_test::TearDown();
    }
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    window_record* window() const {
        for (window_record* w : windows().list)
            if (w->view.panel_list && w->view.panel_list == d.device.system_window.elements.data()) return w;
        return nullptr;
    }
    // The shown element with that label.
    static const panel_element* labelled(window_record* w, const std::string& label) {
        for (int n = 0; n < 256; ++n)
            if (const panel_element* e = panel_element_at(w, n); e && e->label && label == e->label) return e;
        return nullptr;
    }
    static std::string text_of(window_record* w, const panel_element* e) {
        windows().current = w;
        char text[256] = {};
        e->callback(e, text, 255, panel_cb_text);
        return text;
    }
    static int state_of(window_record* w, const panel_element* e) {
        windows().current = w;
        return e->callback(e, nullptr, 0, panel_cb_state);
    }
};

TEST_F(system_window_cmds, elements_run_system_commands) {
    ASSERT_EQ(run("SYStem.CPU 7400"), "");
    ASSERT_EQ(run("SYStem.VIEW"), "");
    window_record* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->view.panel_mode, 11);
    // The CPU field shows the display name; its choices are the CPU list.
    const panel_element* cpu = nullptr;
    for (const panel_element& e : d.device.system_window.elements)
        if (e.command && std::string(e.command) == "SYS.CPU ") cpu = &e;
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(text_of(w, cpu), "MPC7400");
    EXPECT_NE(std::string(cpu->label).find("7400"), std::string::npos);
    // Up, then the option and access elements, then Down.
    panel_activate(w, labelled(w, "Up"));
    EXPECT_EQ(d.target.system_state, int(system_state_up));
    const panel_element* up_standby = labelled(w, "Up (StandBy)");
    ASSERT_NE(up_standby, nullptr);
    EXPECT_EQ(state_of(w, up_standby), 2);
    const panel_element* imask = labelled(w, "IMASKASM");
    ASSERT_NE(imask, nullptr);
    EXPECT_EQ(d.system.on_off[so_imaskasm], 0);
    panel_activate(w, imask);
    EXPECT_EQ(d.system.on_off[so_imaskasm], 1);
    panel_activate(w, imask);
    EXPECT_EQ(d.system.on_off[so_imaskasm], 0);
    const panel_element* nonstop = labelled(w, "Nonstop");
    ASSERT_NE(nonstop, nullptr);
    panel_activate(w, labelled(w, "Down"));
    EXPECT_EQ(d.target.system_state, int(system_down));
    panel_activate(w, nonstop);
    EXPECT_EQ(d.system.cpu_access, cpu_access_nonstop);
    EXPECT_EQ(state_of(w, nonstop), 1);
    // NoDebug is not offered on the simulator: the button looks disabled.
    EXPECT_EQ(state_of(w, labelled(w, "NoDebug")), 2);
    // The GDB port field is greyed under the simulator.
    const panel_element* port = nullptr;
    for (const panel_element& e : d.device.system_window.elements)
        if (e.command && std::string(e.command) == "SYS.PORT ") port = &e;
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(state_of(w, port), 2);
}

// An edit field's value is the text capacity the panel gives it (0 the
// default): each field's whole text fits.
TEST_F(system_window_cmds, fields_show_their_whole_text) {
    ASSERT_EQ(run("SYStem.CPU 860"), "");
    ASSERT_EQ(run("SYStem.Option SIUMCR 0x12345678"), "");
    ASSERT_EQ(run("SYStem"), "");
    window_record* w = window();
    ASSERT_NE(w, nullptr);
    int fields = 0;
    for (const panel_element& e : d.device.system_window.elements) {
        if (e.kind != 10 || !e.callback) continue;
        ++fields;
        const std::string text = text_of(w, &e);
        SCOPED_TRACE(e.command ? e.command : "");
        EXPECT_TRUE(e.value == 0 || e.value >= int(text.size()));
    }
    EXPECT_GT(fields, 0);
    const panel_element* siumcr = nullptr;
    for (const panel_element& e : d.device.system_window.elements)
        if (e.command && std::string(e.command) == "SYS.O SIUMCR ") siumcr = &e;
    ASSERT_NE(siumcr, nullptr);
    EXPECT_EQ(text_of(w, siumcr), "0x12345678");
}

TEST_F(system_window_cmds, another_cpu_rebuilds_the_window) {
    ASSERT_EQ(run("SYStem.CPU 860"), "");
    ASSERT_EQ(run("SYStem"), "");
    window_record* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->view.panel_mode, 131);
    EXPECT_NE(labelled(w, "SIUMCR"), nullptr);
    EXPECT_NE(labelled(w, "BdmClock"), nullptr);
    // The clock field: a frequency, or the divider keyword.
    d.system.clock = 10000000;
    d.system.clock_mode = 0;
    EXPECT_EQ(system_window_clock_text(d), "10.0MHz");
    d.system.clock_mode = 4;
    EXPECT_EQ(system_window_clock_text(d), "EXT/4");
    ASSERT_EQ(run("SYStem.CPU 7450"), "");
    system_window_update(d, w);
    EXPECT_EQ(w->view.panel_mode, 11);
    EXPECT_EQ(w->view.panel_list, d.device.system_window.elements.data());
    EXPECT_EQ(labelled(w, "SIUMCR"), nullptr);
    EXPECT_NE(labelled(w, "IMASKHLL"), nullptr);
    EXPECT_EQ(run("SYStem.VIEW x"), "##cbf_nomorearg");
}

}  // namespace
}  // namespace ksx::test
