// The debugger as a device, through the command language on the simulator
// back-end (SYStem.CPU 7400): the state line's fields, the debugger's
// functions, the ON events of a stop, the saved settings of the
// breakpoint and SYStem groups (written, replayed after RESet, written
// again: the same lines), the Break.List lines and RESet.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/debugger_install.h"
#include "app/system_record.h"
#include "cli/help_files.h"
#include "cli/interp.h"
#include "debug/break_list.h"
#include "debug/breakpoints.h"
#include "debug/core_backend.h"
#include "debug/debugger_device.h"
#include "debug/debugger_events.h"
#include "debug/debugger_functions.h"
#include "debug/debugger_start.h"
#include "debug/jtag_pins.h"
#include "debug/register_transfer.h"
#include "debug/run_commands.h"
#include "debug/settings_writers.h"
#include "debug/state_line.h"
#include "debug/step_services.h"
#include "debug/system_modes.h"
#include "debug/target_memory.h"
#include "debug_fixture.h"
#include "hostcmd/os_device.h"
#include "hostcmd/version_report.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace ksx::test {
namespace {

struct device_cmds : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    device_record* dev = nullptr;
    void* saved_state = nullptr;
    static inline std::vector<std::string> events;
    static inline std::string handled_event;

    void SetUp() override {
        debug_test::SetUp();
        sim_services_reset();
        sim_install_model_services(simul_sim_services(*target));
        sim_engine_reset();
        sim_backend_reset();
        debugger_backends_install(d);
        interface_line_parse(d, "SIM");
        events.clear();
        handled_event.clear();
        d.services.script_event = [](debugger_state&, const char* name) { events.push_back(name); };
        d.services.script_event_handled = [](debugger_state&, const char* name) {
            events.push_back(name);
            return handled_event == name;
        };
        dev = debugger_device();
        saved_state = dev->state;
        dev->state = &d;
        device_register(os_device());
        device_register(dev);
        dev->commands = debugger_top_table();
        device_registry_setup();
        install_command_language();
        cmd_interpreter_init();
        device_activate_tables(dev);
    }
    void start() {
        debugger_device_start();
        ASSERT_EQ(run("SYStem.CPU MPC7400"), "");
        // The simulator of this test is not configured for the CPU (no
        // debug unit of its family): the simulator's own handler.
        d.core_backend.onchip = onchip_simulator;
        core_backend_install(d);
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
    // What PRINT shows for an expression.
    std::string print(const std::string& expression) {
        const size_t before = area_lines().size();
        const std::string key = run("PRINT " + expression);
        if (!key.empty()) return key;
        const std::vector<std::string> lines = shown_since(before);
        return lines.empty() ? "" : lines.back();
    }
    state_line_fields fields() { return state_line_build(d); }
    std::string field(int index) {
        const state_line_fields f = fields();
        size_t at = 0;
        for (int i = 0; i < index; ++i) at += f.widths[size_t(i)];
        return f.texts.substr(at, f.widths[size_t(index)]);
    }
    void set_pc(uint32_t pc) {
        ASSERT_EQ(register_file_read(d, true), 1);
        reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, pc);
        ASSERT_EQ(register_file_read(d, true), 1);
    }
    void write_u32(uint32_t address, uint32_t value) {
        address_value at{};
        at.offset = address;
        at.mode = class_d;
        const uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        ASSERT_EQ(mem_write(d, at, 4, 0, b, mwm_write), 1);
    }
};

// --- state line ---------------------------------------------------------------------------------

TEST_F(device_cmds, StateLineFollowsStartUpModesAndRuns) {
    // Before the debugger started.
    EXPECT_EQ(field(0), "selftest             ");
    start();
    const state_line_fields f = fields();
    EXPECT_EQ(f.widths, (std::vector<uint8_t>{21, 1, 5, 7, 3, 4, 2}));
    EXPECT_EQ(f.texts.size(), 43u);
    EXPECT_EQ(field(0), "system down          ");
    EXPECT_EQ(field(6), "R ");
    // Start-up sets the mixed debug mode.
    EXPECT_EQ(field(5), "MIX ");
    ASSERT_EQ(run("SYStem.Up"), "");
    EXPECT_EQ(field(0), "stopped              ");
    EXPECT_EQ(field(6), "UP");
    // Running: code 5 (no trace records the run).
    d.target.run_state = run_running;
    uint8_t code = 0;
    EXPECT_EQ(state_line_text(d, &code), "running              ");
    EXPECT_EQ(code, slc_running);
    d.target.run_state = run_stopped;
    d.runctl.bp_hit = true;
    EXPECT_EQ(field(0), "stopped at breakpoint");
    d.runctl.bp_hit = false;
    // The eXception unit's letter, which "reset" replaces.
    EXPECT_EQ(field(2), "     ");
    d.device.services.exception_indicator = [](debugger_state&) { return true; };
    EXPECT_EQ(field(2), "X    ");
    d.target.reset_active = true;
    d.system.lock = 1;
    EXPECT_EQ(field(2), "reset");
    EXPECT_EQ(field(3), "LOCKED ");
    EXPECT_EQ(fields().codes[2], slc_alert);
    d.target.system_state = system_up_from_standby;
    EXPECT_EQ(field(6), "US");
}

// The texts of a stopped target's states, each in the order of its rules:
// a rule that applies hides the ones below it.
TEST_F(device_cmds, StateLineTellsPendingRunsAndOverload) {
    start();
    ASSERT_EQ(run("SYStem.Up"), "");
    struct row {
        bool thermal;
        int run_state;
        bool go_pending;
        int run_kind;
        bool bp_hit;
        const char* text;
        uint8_t code;
    };
    const row rows[] = {
        {false, run_stopped, true, 1, false, "going                ", slc_normal},
        {false, run_stopped, true, 2, false, "stepping             ", slc_normal},
        {false, run_stopped, true, 2, true, "stepping             ", slc_normal},  // before the breakpoint
        {false, run_stopped, false, 2, true, "stopped at breakpoint", slc_normal},
        {false, run_running, true, 1, false, "running              ", slc_running},
        {true, run_running, true, 2, true, "THERMAL OVERLOAD     ", slc_alert},
        {true, run_stopped, false, 0, false, "THERMAL OVERLOAD     ", slc_alert},
    };
    for (const row& r : rows) {
        d.target.thermal_overload = r.thermal;
        d.target.run_state = r.run_state;
        d.runs.go_pending = r.go_pending;
        d.runctl.run_kind = r.run_kind;
        d.runctl.bp_hit = r.bp_hit;
        uint8_t code = 0xFF;
        EXPECT_EQ(state_line_text(d, &code), r.text) << r.text;
        EXPECT_EQ(code, r.code) << r.text;
    }
    // The overload is told even before the debugger started, and with the
    // system down.
    d.start_count = 0;
    d.target.system_state = system_down;
    EXPECT_EQ(field(0), "THERMAL OVERLOAD     ");
    EXPECT_EQ(fields().codes[0], slc_alert);
}

TEST_F(device_cmds, StateLineShowsStoppedOnceAStepsEndIsHandled) {
    start();
    ASSERT_EQ(run("SYStem.Up"), "");
    ASSERT_EQ(run("Step"), "");
    EXPECT_EQ(d.runctl.run_kind, 0);
    EXPECT_EQ(field(0), "stopped              ");
    // A go's end pending: "going" until the pass hook handles it.
    d.runs.go_pending = true;
    d.runctl.run_kind = 1;
    EXPECT_EQ(field(0), "going                ");
    debugger_run_end(d);
    EXPECT_EQ(d.runctl.run_kind, 0);
    EXPECT_EQ(field(0), "stopped              ");
}

// A line 0x1000--0x100b of the program (the step services' line table).
bool line_0x1000(debugger_state&, uint32_t address, uint32_t, step_line* out) {
    if (address < 0x1000 || address > 0x100B) return false;
    *out = step_line{0x1000, 0x100B, 7, "main.c"};
    return true;
}
bool starts_at_0x1000(debugger_state&, uint32_t address, uint32_t) { return address == 0x1000; }

TEST_F(device_cmds, StateLineTellsAStopInsideAnHllLine) {
    start();
    ASSERT_EQ(run("SYStem.Up"), "");
    d.steps.line_at = line_0x1000;
    d.steps.line_starts_at = starts_at_0x1000;
    struct row {
        const char* mode;
        uint32_t pc;
        const char* text;
    };
    const row rows[] = {
        {"Mode.Hll", 0x1004, "stopped (inside line)"},
        {"Mode.Hll", 0x1000, "stopped              "},  // at the line's start
        {"Mode.Hll", 0x2000, "stopped              "},  // in no line
        {"Mode.Mix", 0x1004, "stopped              "},
        {"Mode.Asm", 0x1004, "stopped              "},
    };
    for (const row& r : rows) {
        ASSERT_EQ(run(r.mode), "");
        set_pc(r.pc);
        EXPECT_EQ(field(0), r.text) << r.mode << " " << r.pc;
    }
    // A breakpoint's stop is told first.
    ASSERT_EQ(run("Mode.Hll"), "");
    set_pc(0x1004);
    d.runctl.bp_hit = true;
    EXPECT_EQ(field(0), "stopped at breakpoint");
    d.runctl.bp_hit = false;
}

TEST_F(device_cmds, StateLineAddressIsThePcInCommandTextForm) {
    start();
    EXPECT_EQ(state_line_address(d, d.device.line), "");
    ASSERT_EQ(run("SYStem.Up"), "");
    set_pc(0x1234);
    EXPECT_EQ(state_line_address(d, d.device.line), "SP:0x1234");
    set_pc(0x2000);
    EXPECT_EQ(state_line_address(d, d.device.line), "SP:0x2000");

    // The task awareness names the current and the selected task; the
    // views may show a record instead of the target.
    static std::string current, selected;
    static int32_t indicator = 0;
    d.device.services.current_task_name = [](debugger_state&, std::string* name) {
        *name = current;
        return !current.empty();
    };
    d.device.services.selected_task_name = [](debugger_state&, std::string* name) {
        *name = selected;
        return !selected.empty();
    };
    d.device.services.record_indicator = [](debugger_state&) { return indicator; };
    struct row {
        const char* current;
        const char* selected;
        int32_t indicator;
        const char* text;
    };
    const row rows[] = {
        {"main", "", 0, "SP:0x2000@main"},
        {"idle", "", 0, "SP:0x2000@idle"},  // the task changed: rebuilt
        {"idle", "idle", 0, "SP:0x2000@idle (task=idle)"},
        {"", "", 12, "SP:0x2000 (12)"},
        {"", "", -3, "SP:0x2000 (Temporary)"},
        {"", "", -1, "SP:0x2000 (skipped)"},
        {"main", "main", -2, "SP:0x2000@main (task=main) (skipped)"},
    };
    for (const row& r : rows) {
        current = r.current;
        selected = r.selected;
        indicator = r.indicator;
        EXPECT_EQ(state_line_address(d, d.device.line), r.text);
    }
}

// A run the trace units describe: "running (" description ")", cut at the
// field's width, coloured by the trace state; without a description the
// plain texts.
TEST_F(device_cmds, StateLineTellsTheTraceUnitsRunDescription) {
    start();
    ASSERT_EQ(run("SYStem.Up"), "");
    static std::string description;
    static int trace_state = 0;
    d.device.services.run_description = [](debugger_state&, std::string* text) {
        *text = description;
        return !description.empty();
    };
    d.device.services.trace_state = [](debugger_state&) { return trace_state; };
    struct row {
        int run_state;
        const char* description;
        int trace_state;
        const char* text;
        uint8_t code;
    };
    const row rows[] = {
        {run_running, "", 0, "running              ", slc_running},
        {run_running_coupled, "", 0, "waiting for sync     ", slc_running},
        {run_running, "ARM", 1, "running (ARM)        ", slc_active},
        {run_running, "TRACE0123456", 3, "running (TRACE0123456", slc_running_traced},  // 12 characters
        {run_running_coupled, "x", 2, "running (x)          ", slc_running},
        {run_stopped, "ARM", 1, "stopped              ", slc_normal},
    };
    for (const row& r : rows) {
        d.target.run_state = r.run_state;
        description = r.description;
        trace_state = r.trace_state;
        uint8_t code = 0xFF;
        EXPECT_EQ(state_line_text(d, &code), r.text) << r.description;
        EXPECT_EQ(code, r.code) << r.description;
    }
    d.target.run_state = run_stopped;
}

// The processor-unit display's three fields or the APU's one stand in front
// of the state text and make the line 52 wide.
TEST_F(device_cmds, UnitFieldsMakeTheStateLine52Wide) {
    start();
    static state_line_units_kind kind = slu_none;
    d.device.services.state_line_units = [](debugger_state&, state_line_unit_fields* out) {
        out->kind = kind;
        if (kind == slu_processor_units) {
            out->texts = {"C", "U1", "TOOLONG"};
            out->codes = {2, 0, 1};
        } else if (kind == slu_apu) {
            out->texts = {"APU run"};
            out->codes = {4};
        }
    };
    struct row {
        state_line_units_kind kind;
        std::vector<uint8_t> widths;
        const char* front;  // the unit fields' texts
        std::vector<uint8_t> codes;
    };
    const row rows[] = {
        {slu_none, {21, 1, 5, 7, 3, 4, 2}, "", {}},
        {slu_processor_units, {1, 4, 4, 21, 1, 5, 7, 3, 4, 2}, "CU1  TOOL", {2, 0, 1}},
        {slu_apu, {9, 21, 1, 5, 7, 3, 4, 2}, "APU run  ", {4}},
    };
    for (const row& r : rows) {
        kind = r.kind;
        const state_line_fields f = fields();
        EXPECT_EQ(f.widths, r.widths);
        const size_t front = std::string(r.front).size();
        EXPECT_EQ(f.texts.size(), r.kind == slu_none ? 43u : size_t(state_line_units_total_width));
        EXPECT_EQ(f.texts.substr(0, front), r.front);
        EXPECT_EQ(f.texts.substr(front, 21), "system down          ");
        EXPECT_EQ(std::vector<uint8_t>(f.codes.begin(), f.codes.begin() + long(r.codes.size())), r.codes);
        EXPECT_EQ(f.codes.size(), f.widths.size());
    }
}

// A task breakpoint's stop names the task in the stop message, which the
// state line shows in place of "stopped at breakpoint".
TEST_F(device_cmds, ATaskBreakpointsStopNamesTheTask) {
    start();
    ASSERT_EQ(run("SYStem.Up"), "");
    d.breaks.tasks.resolve = [](debugger_state&, uint64_t value, uint32_t* magic) {
        *magic = uint32_t(value);
        return true;
    };
    d.breaks.tasks.name_of = [](debugger_state&, uint32_t magic, std::string* name) {
        if (magic != 0x20) return false;
        *name = "idle";
        return true;
    };
    // nop nop nop nop, b .
    for (uint32_t a = 0x1000; a < 0x1010; a += 4) write_u32(a, 0x60000000u);
    write_u32(0x1010, 0x48000000u);
    const auto go_to_breakpoint = [&](const std::string& set) {
        ASSERT_EQ(run("Break.Delete"), "");
        ASSERT_EQ(run(set), "");
        set_pc(0x1000);
        ASSERT_EQ(run("Go"), "");
        for (int i = 0; i < 100 && d.target.run_state != run_stopped; ++i) emu_wait_stopped(d, 1000);
        ASSERT_EQ(d.target.run_state, run_stopped);
        debugger_run_end(d);
        ASSERT_EQ(register_file_read(d, false), 1);
        EXPECT_EQ(d.registers.words[regw::pc], 0x1008u);
    };
    go_to_breakpoint("Break.Set 0x1008 /TASK 0x20");
    EXPECT_EQ(field(0), "task 0x20 idle       ");
    // A task the awareness cannot name: the number alone.
    go_to_breakpoint("Break.Set 0x1008 /TASK 0x31");
    EXPECT_EQ(field(0), "task 0x31            ");
    // Without the option the breakpoint is told; the next go clears the
    // message.
    go_to_breakpoint("Break.Set 0x1008");
    EXPECT_EQ(field(0), "stopped at breakpoint");
}

// Start-up registers the target driver's help files, then the units'.
TEST_F(device_cmds, StartUpRegistersTheDriversHelpFiles) {
    d.device.services.unit_help_files = [](debugger_state&) { return std::string("sx;tp"); };
    start();
    EXPECT_EQ(help_files().files, (std::vector<std::string>{"simppc", "tpu", "sx", "tp"}));
    EXPECT_EQ(print("CPUHELP()"), "sppc");
}

// --- functions ----------------------------------------------------------------------------------

TEST_F(device_cmds, FunctionsAnswerTheSimulatorsState) {
    start();
    struct row {
        const char* expression;
        const char* shown;
    };
    const row before_up[] = {
        {"SIMULATOR()", "TRUE"},         {"CPUHELP()", "sppc"},        {"CPUFAMILY()", "POWERPC"},
        {"CPUDERIVATE()", "MPC7400"},       {"SYSTEM.UP()", "FALSE"},   {"SYSTEM.MODE()", "0"},
        {"ADDRESS.SPACE(SPR:0x1)", "0x1"}, {"DIAG.ORVELID()", ""},       {"GDI()", "FALSE"},
        {"RUN()", "FALSE"},
    };
    for (const row& r : before_up) EXPECT_EQ(print(r.expression), r.shown) << r.expression;
    ASSERT_EQ(run("SYStem.Up"), "");
    EXPECT_EQ(print("SYSTEM.UP()"), "TRUE");
    EXPECT_EQ(print("SYSTEM.MODE()"), "11");
    EXPECT_EQ(print("SYSTEM.ACCESS.DENIED()"), "FALSE");
    ASSERT_EQ(run("SYStem.MemAccess Denied"), "");
    ASSERT_EQ(run("SYStem.CpuAccess Denied"), "");
    EXPECT_EQ(print("SYSTEM.ACCESS.DENIED()"), "TRUE");
    d.target.run_state = run_running;
    EXPECT_EQ(print("RUN()"), "TRUE");
    d.target.run_state = run_stopped;
    ASSERT_EQ(run("SYStem.Down"), "");
    EXPECT_EQ(print("SYSTEM.UP()"), "FALSE");
}

TEST_F(device_cmds, DataFloatReadsTheFormatsBytes) {
    start();
    ASSERT_EQ(run("SYStem.Up"), "");
    write_u32(0x1000, 0x3F800000);
    write_u32(0x1004, 0xC0490FDB);
    EXPECT_EQ(print("DATA.FLOAT(ieee, D:0x1000)"), "1.0");
    EXPECT_EQ(print("D.F(IEEE, D:0x1004)").substr(0, 6), "-3.141");
    // The double 2.5 in its eight bytes.
    write_u32(0x1008, 0x40040000);
    write_u32(0x100C, 0x00000000);
    EXPECT_EQ(print("DATA.FLOAT(IEEEDBL, D:0x1008)"), "2.5");
    EXPECT_EQ(print("DATA.FLOAT(NOSUCH, D:0x1000)"), "##emu_wrongreg");
    // The other formats in the target's byte order (big-endian here).
    write_u32(0x1010, 0x00004080);  // PDP-11 1.0: its raw bytes 80 40 00 00 reversed
    EXPECT_EQ(print("DATA.FLOAT(PDP11, D:0x1010)"), "1.0");
    write_u32(0x1014, 0xC0000000);
    EXPECT_EQ(print("DATA.FLOAT(D32F, D:0x1014)"), "-0.5");
    EXPECT_EQ(print("DATA.FLOAT(F16, D:0x1014)"), "-0.5");
    write_u32(0x1018, 0x0016E360);  // 1,500,000 millionths
    EXPECT_EQ(print("DATA.FLOAT(MICRO, D:0x1018)"), "1.5");
}

// --- ON events ----------------------------------------------------------------------------------

TEST_F(device_cmds, StopRaisesPbreakatThenPbreakOnlyWhenUnhandled) {
    EXPECT_EQ(pbreakat_event_name(4096), "PBREAKAT 0x1000");
    start();
    ASSERT_EQ(run("SYStem.Up"), "");
    set_pc(0x1000);
    events.clear();
    d.runs.go_pending = true;
    debugger_run_end(d);
    EXPECT_EQ(events, (std::vector<std::string>{"PBREAKAT 0x1000", "PBREAK"}));
    handled_event = "PBREAKAT 0x1000";
    events.clear();
    d.runs.go_pending = true;
    debugger_run_end(d);
    EXPECT_EQ(events, (std::vector<std::string>{"PBREAKAT 0x1000"}));
    // Down and Up raise SYSDOWN and SYSUP.
    events.clear();
    ASSERT_EQ(run("SYStem.Down"), "");
    ASSERT_EQ(run("SYStem.Up"), "");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "SYSDOWN");
    EXPECT_EQ(events.back(), "SYSUP");
}

// --- saved settings -----------------------------------------------------------------------------

TEST_F(device_cmds, BreakpointLinesReplayToTheSameList) {
    start();
    ASSERT_EQ(run("SYStem.Up"), "");
    EXPECT_EQ(break_settings_lines(d), (std::vector<std::string>{"BREAK.RESET", ""}));
    ASSERT_EQ(run("Break.Set 0x1000"), "");
    ASSERT_EQ(run("Break.Set 0x2000 /Read /DATA.Word 0x12"), "");
    ASSERT_EQ(run("Break.Set 0x2100 /Write /DATA.Byte 7"), "");
    ASSERT_EQ(run("Break.Set 0x2200 /Write /DATA.Long 0x12345678"), "");
    ASSERT_EQ(run("Break.Set 0x2300 /Write /DATA.Quad 0x1122334455667788"), "");
    ASSERT_EQ(run("Break.Set 0x3000 /COUNT 3 /DISable"), "");
    ASSERT_EQ(run("Break.Set 0x3100 /CMD \"PRINT \"\"a\"\"\" /CMD \"PRINT 2\""), "");
    ASSERT_EQ(run("Break.SELect Program SOFT"), "");
    const std::vector<std::string> first = break_settings_lines(d);
    const std::vector<std::string> expected = {
        "BREAK.RESET",
        "BREAK.SELECT PROGRAM SOFT",
        "B.S   SP:0x1000 /P",
        "B.S   SD:0x2000 /R /DATA.WORD 0x12",
        "B.S   SD:0x2100 /W /DATA.BYTE 0x7",
        "B.S   SD:0x2200 /W /DATA.LONG 0x12345678",
        "B.S   SD:0x2300 /W /DATA.QUAD 0x1122334455667788",
        "B.S   SP:0x3000 /P /DISABLE /COUNT 3.",
        "B.S   SP:0x3100 /P /CMD \"PRINT \"\"a\"\"\" /CMD \"PRINT 2\"",
        "",
    };
    EXPECT_EQ(first, expected);
    const std::vector<std::string> system = system_settings_lines(d);
    ASSERT_EQ(run("RESet"), "");
    bp_sort_main(d, false);
    EXPECT_EQ(bp_count(d.bp.main), 0u);
    for (const std::string& line : system) ASSERT_EQ(run(line), "") << line;
    for (const std::string& line : first) ASSERT_EQ(run(line), "") << line;
    EXPECT_EQ(break_settings_lines(d), first);
    EXPECT_EQ(system_settings_lines(d), system);
}

TEST_F(device_cmds, SystemLinesStartWithResetAndEndWithTheMode) {
    start();
    const std::vector<std::string> down = system_settings_lines(d);
    EXPECT_EQ(down, (std::vector<std::string>{"SYSTEM.RESET", "SYSTEM.CPU 7400", "SYSTEM.MEMACCESS CPU",
                                              "SYSTEM.CPUACCESS DENIED", "SYSTEM.OPTION IMASKASM OFF",
                                              "SYSTEM.OPTION IMASKHLL OFF", "SYSTEM.MODE DOWN", ""}));
    ASSERT_EQ(run("SYStem.Option IMASKASM ON"), "");
    ASSERT_EQ(run("SYStem.Up"), "");
    const std::vector<std::string> up = system_settings_lines(d);
    EXPECT_EQ(up[4], "SYSTEM.OPTION IMASKASM ON");
    EXPECT_EQ(up[up.size() - 2], "SYSTEM.MODE UP");
    ASSERT_EQ(run("SYStem.RESet"), "");
    for (const std::string& line : up) ASSERT_EQ(run(line), "") << line;
    EXPECT_EQ(d.target.system_state, system_state_up);
    EXPECT_EQ(system_settings_lines(d), up);
}

// --- Break.List ---------------------------------------------------------------------------------

TEST_F(device_cmds, BreakListLinesShowRealisationCountAndState) {
    start();
    ASSERT_EQ(run("SYStem.Up"), "");
    break_list_view v;
    EXPECT_EQ(break_list_lines(d, v), (std::vector<std::string>{""}));
    ASSERT_EQ(run("Break.Set 0x1000"), "");
    ASSERT_EQ(run("Break.Set 0x2000 /Read"), "");
    ASSERT_EQ(run("Break.Set 0x3000 /COUNT 3"), "");
    ASSERT_EQ(run("Break.Set 0x4000 /DISable"), "");
    const std::vector<std::string> lines = break_list_lines(d, v);
    ASSERT_EQ(lines.size(), 4u);
    // The count column is shown once a counter is used: 11 wide.
    EXPECT_EQ(break_list_width(v.widths[blc_count]), 11);
    const std::string header = break_list_header(d, v);
    EXPECT_NE(header.find("types        impl     count"), std::string::npos) << header;
    const size_t impl = header.find("impl");
    EXPECT_EQ(lines[0].substr(impl, 8), "SOFT    ");
    EXPECT_EQ(lines[1].substr(impl, 8), "ACCESS  ");
    EXPECT_EQ(lines[3].substr(impl, 8), "DISABLE ");
    EXPECT_EQ(lines[2].substr(header.find("count"), 11), "0/3        ");
    EXPECT_EQ(lines[0].substr(0, 9), "SP:0x1000");
    EXPECT_NE(lines[1].find("Read"), std::string::npos);
}

TEST_F(device_cmds, BreakListOptionsChooseTheList) {
    start();
    ASSERT_EQ(run("SYStem.Up"), "");
    ASSERT_EQ(run("Break.Set D:0x1000--0x10ff /Read"), "");
    ASSERT_EQ(run("Break.Set D:0x1080--0x11ff /Read /COUNT 2"), "");
    break_list_view v;
    v.kind = blk_index;
    EXPECT_EQ(break_list_lines(d, v).size(), 3u);
    v.kind = blk_main;
    EXPECT_EQ(break_list_lines(d, v).size(), 2u);
    EXPECT_EQ(run("Break.List /HARD 32"), "##cbf_valtoolarge");
    EXPECT_EQ(run("Break.List /HARD -1"), "##cbf_valtoosmall");
    EXPECT_EQ(run("Break.List /Physical"), "");
    EXPECT_EQ(d.device.break_list_kind, uint32_t(blk_index));
}

TEST_F(device_cmds, BreakListActionsBuildTheirCommands) {
    start();
    ASSERT_EQ(run("SYStem.Up"), "");
    ASSERT_EQ(run("Break.Set 0x1000"), "");
    ASSERT_EQ(run("Break.Set 0x2000 /Write"), "");
    bp_sort_main(d, false);
    EXPECT_EQ(break_list_activate_command(d, *d.bp.main.sorted[0]), "Data.List SP:0x1000");
    EXPECT_EQ(break_list_activate_command(d, *d.bp.main.sorted[1]), "Data.View %var SD:0x2000");
    EXPECT_EQ(break_list_drop_command("main\nrm -rf /", false), "b.s main");
    EXPECT_EQ(break_list_drop_command("counter", true), "v.b.s counter");
    EXPECT_EQ(break_list_drop_command("\x01x", false), "");
}

// --- RESet and the device ------------------------------------------------------------------------

TEST_F(device_cmds, ResetDeletesBreakpointsAndTakesTheSystemDown) {
    start();
    static int symbols_deleted = 0;
    symbols_deleted = 0;
    d.device.services.delete_symbols = [](debugger_state&) { ++symbols_deleted; };
    ASSERT_EQ(run("SYStem.Up"), "");
    ASSERT_EQ(run("Break.Set 0x1000"), "");
    ASSERT_EQ(run("RESet"), "");
    EXPECT_EQ(symbols_deleted, 1);
    EXPECT_EQ(d.target.system_state, system_down);
    bp_sort_main(d, false);
    EXPECT_EQ(bp_count(d.bp.main), 0u);
    EXPECT_EQ(d.runs.debug_mode, debug_mode_mix);
    // The simulator has no probe controller to dump.
    EXPECT_EQ(run("CORESCC"), "#emu_errnotdef");
    EXPECT_EQ(debugger_version_lines(d, -3), (std::vector<std::string>{"Simulator"}));
    EXPECT_EQ(target_driver_name(d).help_files, std::string("simppc;tpu"));
}


// The version reports the VERSION commands build: every device is asked;
// the debugger adds its title line to the software report and its
// back-end's line to both hardware reports.
TEST_F(device_cmds, VersionReportsHoldTheDebuggersLines) {
    start();
    d.device.services.version_line = [](const char* text) { version_add_line(text); };
    ASSERT_EQ(run("SYStem.Up"), "");
    EXPECT_EQ(version_report_build(-3), (std::vector<std::string>{"Simulator"}));
    EXPECT_EQ(version_report_build(-2), (std::vector<std::string>{"Simulator"}));
    // The OS device (registered first) adds the host's lines and its title.
    const std::vector<std::string> software = version_report_build(-4);
    ASSERT_FALSE(software.empty());
    EXPECT_EQ(software.back(), "  Apr 15 2006   Debugger ");
    EXPECT_NE(std::find(software.begin(), software.end(), "   Apr 15 2006   Operation System"), software.end());
    // An overlong line is cut at 255 characters; a full list takes no more.
    version_report_reset();
    const std::string longer(300, 'x');
    EXPECT_EQ(version_add_indented(longer.c_str()), 1);
    EXPECT_EQ(version_report_lines()[0], "   " + std::string(252, 'x'));
    int count = 1;
    for (int i = 0; i < 300; ++i) count = version_add_line(longer.c_str());
    EXPECT_EQ(count, 65536 / 257);
}


// The debugger's InterCom messages: type 16 goes to the unit of its
// sub-type; other types, unknown sub-types and absent units are ignored.
TEST_F(device_cmds, IntercomMessagesOfType16GoToTheUnitOfTheirSubType) {
    start();
    static std::vector<int> seen;
    seen.clear();
    d.device.services.intercom_units[1] = [](const uint8_t* m, int n, const intercom_sender&) {
        seen.push_back(m[1] * 100 + n);
    };
    const intercom_sender from;
    const uint8_t synch[] = {16, 2, 'B', 0};
    const uint8_t other_type[] = {17, 2, 0};
    const uint8_t absent_unit[] = {16, 3, 0};
    const uint8_t unknown[] = {16, 9, 0};
    const uint8_t cut[] = {16};
    for (const auto& [m, n] : std::vector<std::pair<const uint8_t*, int>>{
             {synch, 4}, {other_type, 3}, {absent_unit, 3}, {unknown, 3}, {cut, 1}})
        debugger_intercom_handler(m, n, from);
    EXPECT_EQ(seen, std::vector<int>{204});
    // The reset list made it the handler of messages without a slot.
    seen.clear();
    intercom_message_dispatch(synch, 4, from, 0);
    EXPECT_EQ(seen, std::vector<int>{204});
}


// JTAG.List on the simulator, which has no JTAG port: the window opens and
// shows the error instead of pin lines.
// The simulator's back-end serves the debug cable's JTAG port: the pins
// JTAG.PIN drives read back in the levels JTAG.List shows.
TEST_F(device_cmds, JtagPinsDrivenReadBackInTheLevels) {
    start();
    ASSERT_EQ(run("SYStem.Up"), "");
    EXPECT_EQ(run("JTAG.List"), "");
    EXPECT_EQ(d.error.key, "");
    std::vector<uint8_t> levels;
    for (const char* level : {"Low", "High"}) {
        ASSERT_EQ(run(std::string("JTAG.PIN TMS ") + level + " TDI " + level), "");
        ASSERT_EQ(jtag_pin_levels(d, 3, levels), link_result_done);
        const uint8_t want = level[0] == 'H' ? 1 : 0;
        EXPECT_EQ(levels, (std::vector<uint8_t>{0, want, want})) << level;
    }
    EXPECT_EQ(run("JTAG.PIN TMS"), "##cbf_serror");
    EXPECT_EQ(run("JTAG"), "##cbf_needkeyword");
}

}  // namespace
}  // namespace ksx::test

namespace ksx {

// Every subsystem chains its rows in front of the debugger's table; a
// lookup follows at most expr_table_chain_max tables, so the composed chain
// must end within them or the functions behind the limit go unknown (the
// debugger's own rows come last but for the host table).
TEST(debugger_function_chain, EndsWithinTheLookupLimit) {
    const expr_function_record* table = debugger_functions();
    int tables = 0;
    bool reaches_debugger_table = false;
    while (table) {
        ++tables;
        if (table == debugger_function_rows()) reaches_debugger_table = true;
        const expr_function_record* r = table;
        while (r->name[0]) ++r;
        table = static_cast<const expr_function_record*>(r->data);
    }
    EXPECT_TRUE(reaches_debugger_table);
    EXPECT_LE(tables, expr_table_chain_max);
}

}  // namespace ksx
