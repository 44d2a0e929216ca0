// The SYStem group on the simulator back-end as the program installs it,
// through the command interpreter: start-up defaults, Up and Down with the
// requests they send, CPU changes, options per family, the clock, modes,
// reset, the JTAG chain and the texts of the external back-ends.
#include <algorithm>
#include <cstring>
#include <vector>

#include "app/debugger_install.h"
#include "app/system_record.h"
#include "cli/interp.h"
#include "core/recovery.h"
#include "debug/debugger_device.h"
#include "debug/debugger_start.h"
#include "debug/system_commands.h"
#include "debug/system_modes.h"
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

// Recorders for two service hooks. The members are static because the hooks are given no pointer
// to the test object; what they hold therefore outlives a test, and a fixture clears what it is
// going to read.
struct sim_seen {
    static inline std::vector<simulator_setup> setups;
    static inline std::vector<std::string> events;
    static void configure(debugger_state&, const simulator_setup& s) { setups.push_back(s); }
    static void event(debugger_state&, const char* name) { events.push_back(name); }
};

// Runs command lines against the real simulator back-end. The simulated target belongs to the
// fixture, while the device record only borrows the debugger state for the length of a test.
struct system_commands : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    device_record* dev = nullptr;
    void* saved_state = nullptr;

    void SetUp() override {
        debug_test::SetUp();
        sim_seen::setups.clear();
        sim_seen::events.clear();
        // The hooks go in before the device comes up and the debugger starts, because the start-up
        // test reads the simulator setup recorded during that start without running a command of
        // its own.
        d.services.configure_simulator = sim_seen::configure;
        d.services.script_event = sim_seen::event;
        dev = sim_debugger_device_up(d, *target, saved_state, false);
        debugger_startup(d);
    }
    void TearDown() override {
        // Gives the device back the state pointer it had before SetUp, ahead of the base fixture's
        // own clean-up, so it does not go on pointing at this test's debugger.
        dev->state = saved_state;
        sim_services_reset();
        debug_test::TearDown();
    }

    // Runs a command line; "" when it worked, else the error's key.
    std::string run(const char* line) {
        // Without this a line that leaves no message would return the key of an earlier one. A
        // line that works but leaves a notice also returns a key: changing to a CPU without VLE
        // gives #emu_dismodereset although the change is made.
        msg_state().last_key.clear();
        cmd_execute(line);
        // The key of the message the line left in the message line.
        return msg_state().last_key;
    }
};

TEST_F(system_commands, StartUpLeavesThe860DownWithCpuAccessAndTheSimulatorConfigured) {
    EXPECT_EQ(d.system.cpu_code, 17u);
    EXPECT_EQ(cpu_get_display_name(d), "MPC860");
    EXPECT_EQ(d.cpu.descriptor, "  MPC860  860");
    EXPECT_EQ(d.system.clock, 1000000u);
    EXPECT_EQ(d.system.mem_access, mem_access_cpu);
    EXPECT_EQ(d.target.system_state, system_down);
    EXPECT_EQ(d.cpu.processor_class, cpu_class_8xx);
    // The simulated core carries the MPC8xx debug unit: its handler is the
    // family's.
    EXPECT_EQ(d.core_backend.onchip, onchip_mpc5xx);
    // The feature word follows from the CPU chosen at start-up; no command has set it.
    EXPECT_EQ(d.cpu.bp_feature_word, 0x2401002u);
    EXPECT_EQ(sim_seen::setups.back().onchip, uint8_t(onchip_mpc5xx));
    ASSERT_FALSE(sim_seen::setups.empty());
    EXPECT_EQ(sim_seen::setups.back().pvr, 0x00500000u);
    EXPECT_EQ(sim_seen::setups.back().core_flags, uint32_t(simc_immr_638));
    // The list offers every keyword by its full name.
    const std::string& list = cpu_list_text(d);
    // A list of n keywords has n - 1 commas between them, so a dropped or doubled entry changes
    // the count.
    EXPECT_EQ(std::count(list.begin(), list.end(), ','), cpu_entry_count - 1);
    // 18 characters cover two whole names, two commas and the first two letters of the third name
    // (8 + 1 + 6 + 1 + 2), which pins the order at the head of the list.
    EXPECT_EQ(list.substr(0, 18), "PPC401GF,IOP480,PP");
}

TEST_F(system_commands, UpSendsTheClockRequestThenOneModeRequest) {
    request_recorder rec;
    // The recorder sits around the simulator's handler and still lets requests through: the target
    // really comes up and its registers can be read afterwards.
    rec.wrap(d);
    ASSERT_EQ(run("SYStem.Up"), "");
    ASSERT_GE(rec.log.size(), 2u);
    // Request 8 with the option bytes and the clock, then probe mode 8.
    const recorded_request& clock = rec.log[0];
    EXPECT_EQ(clock.code, link_code_run_options);
    // One length field carries both the size sent and the size accepted back. The data starts
    // after 144 bytes, so 12 data bytes make 156.
    EXPECT_EQ(request_send_length(clock.length), 156u);
    // The accepted size is the 46 that run_options_fill returns for the bytes it has filled.
    EXPECT_EQ(request_accept_length(clock.length), 46u);
    const uint8_t option_bytes[6] = {0, 1, 1, 0, 0, 0};  // TURBO on; 8xx; SLOWLOAD off
    EXPECT_EQ(std::memcmp(clock.head, option_bytes, 6), 0);
    ASSERT_GE(clock.data.size(), 12u);
    EXPECT_EQ(clock.data[0], 0);                     // clock mode
    EXPECT_EQ(get_u16le(clock.data.data() + 4), 10);  // 10 MHz / 1 MHz
    EXPECT_EQ(get_u32le(clock.data.data() + 8), 1000000u);
    EXPECT_EQ(clock.head[31], 0);     // down: no target access
    EXPECT_EQ(clock.head[32], 0x81);  // TON BREAK off, NOTRAP off
    // Counts over the whole log, so a second mode request further on is caught as well as a wrong
    // one in second place.
    int modes = 0;
    for (const recorded_request& e : rec.log)
        if (e.code == link_code_system_mode) {
            ++modes;
            EXPECT_EQ(request_recorder::mode_of(e), 8);
        }
    EXPECT_EQ(modes, 1);
    EXPECT_EQ(rec.log[1].code, link_code_system_mode);
    EXPECT_EQ(d.target.system_state, system_state_up);
    // Up leaves the register file unread on the simulator, so PC can be checked only after this
    // read.
    EXPECT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[regw::pc], 0x100u);
    EXPECT_EQ(sim_seen::events.back(), "SYSUP");
}

// A probe's clock settles for 50 ms after the clock request; the
// simulator has no clock to wait for.
TEST_F(system_commands, OnlyAProbeWaitsForItsClockToSettle) {
    // Static, because the lambda below has no capture through which it could reach a local vector.
    static std::vector<int> sleeps;
    d.services.sleep_ms = [](int ms) { sleeps.push_back(ms); };
    struct row {
        const char* name;
        uint32_t flags;
        bool waits;
    };
    for (const row& r : {row{"simulator", d.backend.flags, false}, row{"debug module", uint32_t(bf_module), true}}) {
        SCOPED_TRACE(r.name);
        // Only the flags change between the rows while the simulator stays installed, so the wait
        // is decided by the flags and not by the handler behind them.
        d.backend.flags = r.flags;
        sleeps.clear();
        apply_system_settings(d);
        // Sleeps of other lengths are ignored; the one that matters is the single 50 ms wait.
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 50) == 1, r.waits);
    }
}

TEST_F(system_commands, ADownOfTheMachineSendsOnlyTheModeRequest) {
    ASSERT_EQ(run("SYStem.Up"), "");
    // Wrapped after the Up, so its clock and mode requests stay out of the log and the size check
    // sees the Down alone.
    request_recorder rec;
    rec.wrap(d);
    sim_seen::events.clear();
    system_mode_machine(d, mode_down);
    // Unlike an Up, a Down is not preceded by the clock and option request.
    ASSERT_EQ(rec.log.size(), 1u);
    EXPECT_EQ(rec.log[0].code, link_code_system_mode);
    EXPECT_EQ(request_recorder::mode_of(rec.log[0]), 0);
    EXPECT_EQ(sim_seen::events, (std::vector<std::string>{"SYSDOWN"}));
    EXPECT_EQ(d.target.system_state, system_down);
}

TEST_F(system_commands, SystemDownWhileUpGoesDownOnce) {
    ASSERT_EQ(run("SYStem.Up"), "");
    request_recorder rec;
    rec.wrap(d);
    sim_seen::events.clear();
    ASSERT_EQ(run("SYStem.Down"), "");
    // The command goes through more layers than the direct call in the test above, so this checks
    // that they do not send a second Down.
    int modes = 0;
    for (const recorded_request& e : rec.log)
        if (e.code == link_code_system_mode) {
            ++modes;
            EXPECT_EQ(request_recorder::mode_of(e), 0);
        }
    EXPECT_EQ(modes, 1);
    EXPECT_EQ(sim_seen::events, (std::vector<std::string>{"SYSDOWN"}));
    EXPECT_EQ(d.target.system_state, system_down);
    // Up while up still goes down first: a Down, then the Up.
    ASSERT_EQ(run("SYStem.Up"), "");
    sim_seen::events.clear();
    ASSERT_EQ(run("SYStem.Up"), "");
    // The order matters: SYSDOWN must come before SYSUP, since scripts hooked to these events run
    // in that order.
    EXPECT_EQ(sim_seen::events, (std::vector<std::string>{"SYSDOWN", "SYSUP"}));
}

// The simulator locks SYStem.Mode StandBy; the mode change itself is what
// a back-end with StandBy runs: it watches the power and raises neither
// SYSUP nor SYSDOWN.
TEST_F(system_commands, StandByRaisesNeitherSysupNorSysdown) {
    ASSERT_EQ(run("SYStem.Up"), "");
    sim_seen::events.clear();
    system_mode_change(d, mode_standby);
    EXPECT_TRUE(sim_seen::events.empty());
    // The mode change leaves a mark that the power is being watched; the Down that follows still
    // raises its one SYSDOWN.
    EXPECT_TRUE(d.target.standby_watch);
    ASSERT_EQ(run("SYStem.Down"), "");
    EXPECT_EQ(sim_seen::events, (std::vector<std::string>{"SYSDOWN"}));
}

// Reset values pass through two flags: Up marks them as pending, and the first register read
// copies PC, MSR and PVR and marks them as known. The test follows that path, then shows the two
// cases in which a read must not take values.
TEST_F(system_commands, UpKeepsTheResetValuesFromTheFirstReadBeforeAGo) {
    ASSERT_EQ(run("SYStem.Up"), "");
    // The simulator leaves the file unread: the first read supplies them.
    EXPECT_FALSE(d.target.reset_values_known);
    EXPECT_TRUE(d.target.reset_values_pending);
    ASSERT_EQ(register_file_read(d, false), 1);
    EXPECT_TRUE(d.target.reset_values_known);
    EXPECT_EQ(d.target.reset_pc, 0x100u);
    EXPECT_EQ(d.target.reset_msr, d.registers.words[regw::msr]);
    EXPECT_EQ(d.target.reset_pvr, d.registers.words[regw::pvr]);
    // Later reads do not move them.
    d.registers.words[regw::pc] = 0x2000;
    // The file now holds a PC the target does not have, and the flag says so. The write-back
    // carries 0x2000 to the simulator, as the read after it proves, while the kept reset PC stays
    // at 0x100.
    d.target.registers_in_sync = false;
    ASSERT_EQ(registers_write_back(d), 1);
    ASSERT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[regw::pc], 0x2000u);
    EXPECT_EQ(d.target.reset_pc, 0x100u);
    // A target that ran before the first read gives none.
    ASSERT_EQ(run("SYStem.Down"), "");
    ASSERT_EQ(run("SYStem.Up"), "");
    // Sets up by hand a target that has already run since its Up: nothing is known yet, but what a
    // read would find are no longer reset values.
    d.target.reset_values_known = false;
    d.target.not_yet_run = false;
    ASSERT_EQ(register_file_read(d, false), 1);
    EXPECT_FALSE(d.target.reset_values_known);
    // The read also ends the pending state, so a later read does not take values either.
    EXPECT_FALSE(d.target.reset_values_pending);
}

// Keeps the menu file name and the reload flag of each call, in order, so a test can look at the
// latest one.
struct menus {
    static inline std::vector<std::pair<std::string, bool>> seen;
    static void file(debugger_state&, const char* f, bool reload) { seen.emplace_back(f, reload); }
};

TEST_F(system_commands, ACpuChangeReloadsTheMenusOfEitherCpu) {
    menus::seen.clear();
    d.services.cpu_menu_file = menus::file;
    ASSERT_EQ(run("SYStem.CPU 7450"), "");
    ASSERT_FALSE(menus::seen.empty());
    EXPECT_EQ(menus::seen.back(), std::make_pair(std::string("menmpc74xx.men"), true));
    // Neither the 505 nor the 509 has a menu file.
    ASSERT_EQ(run("SYStem.CPU 505"), "");
    // The flag is still true with an empty name: the 7450 being left has menus that must go,
    // though the 505 brings none of its own.
    EXPECT_EQ(menus::seen.back(), std::make_pair(std::string(""), true));
    ASSERT_EQ(run("SYStem.CPU 509"), "");
    // From one CPU without a menu file to another there is nothing to drop or load, so the flag is
    // false.
    EXPECT_EQ(menus::seen.back(), std::make_pair(std::string(""), false));
}

TEST_F(system_commands, TheOptionRecordsNameTheirHelpFile) {
    // Counts the option records themselves. An include record stands for a whole table, so it is
    // followed one level down and its entries are counted in its place.
    int records = 0;
    for (const command_record* r = system_option_command_table(); !r->at_end(); ++r) {
        if (r->kind() == ck_include) {
            // Tables carry no length; the walk relies on the closing record that at_end
            // recognises.
            for (const command_record* c = r->table(); !c->at_end(); ++c, ++records)
                EXPECT_EQ(std::string(c->help).rfind("bdmppc:+sys_o_", 0), 0u) << c->abbrev;
            continue;
        }
        ++records;
        // This must stop the test before the next line, since building a std::string from a null
        // pointer is undefined.
        ASSERT_NE(r->help, nullptr);
        EXPECT_EQ(std::string(r->help).rfind("bdmppc:+sys_o_", 0), 0u) << r->abbrev;
    }
    // Ties the tables to the enumerations: adding an option or chip select without its command
    // record, or the other way round, breaks the sum.
    EXPECT_EQ(records, so_count + cs_count);
}

TEST_F(system_commands, ACpuChangeGoesDownAndRestartsOnAnotherFirmware) {
    ASSERT_EQ(run("SYStem.CPU 750A2"), "");
    // The 750A2 runs on firmware family 7 and the 7400 on family 4. That difference is what makes
    // the change below start the debugger again.
    EXPECT_EQ(d.system.firmware_family, 7);
    ASSERT_EQ(run("SYStem.Up"), "");
    // Taken after the Up, so the comparison below measures the CPU change alone.
    const int starts = d.start_count;
    request_recorder rec;
    // The recorder goes on the simulator's slot here, since the command under test starts the
    // debugger again while the recorder is in place.
    rec.wrap_slot(d, slot_simulator);
    ASSERT_EQ(run("SYStem.CPU 7400"), "");
    EXPECT_EQ(d.system.firmware_family, 4);
    EXPECT_EQ(d.start_count, starts + 1);
    EXPECT_EQ(d.target.system_state, system_down);
    int downs_for_cpu = 0;
    for (const recorded_request& e : rec.log)
        if (e.code == link_code_system_mode && request_recorder::mode_of(e) == mode_down_for_cpu) ++downs_for_cpu;
    // A change to another firmware family takes the target down twice, both times with the mode
    // meant for a CPU change and not with the plain Down, mode 0.
    EXPECT_EQ(downs_for_cpu, 2);
    EXPECT_EQ(sim_seen::setups.back().core_flags, uint32_t(simc_altivec));
    EXPECT_EQ(sim_seen::setups.back().pvr, 0x000C0000u);
    // The same CPU again: nothing.
    rec.log.clear();
    ASSERT_EQ(run("SYStem.CPU 7400"), "");
    EXPECT_TRUE(rec.log.empty());
    ASSERT_EQ(run("SYStem.CPU 740"), "");
    EXPECT_EQ(d.system.cpu_code, 95u);
    // The name shown can be that of a group: keyword 740 has its own code, 95, but is displayed as
    // MPC7X0.
    EXPECT_EQ(cpu_get_display_name(d), "MPC7X0");
    EXPECT_EQ(run("SYStem.CPU 9999"), "##cbf_invcomm");
}

TEST_F(system_commands, OptionsFollowTheFamily) {
    ASSERT_EQ(run("SYStem.CPU 555"), "");
    // An option the chosen CPU lacks is refused as an unknown word. ICFLUSH fails on the 555 and
    // its alias CFLUSH works on the 8260 below; SIUMCR goes the other way round.
    EXPECT_EQ(run("SYStem.Option ICFLUSH OFF"), "##cbf_invcomm");
    ASSERT_EQ(run("SYStem.Option SIUMCR 0x1234"), "");
    EXPECT_EQ(d.system.siumcr, 0x1234u);
    // The simulator adds REALTIME and VECTORS on the 5xx.
    ASSERT_EQ(run("SYStem.Option REALTIME ON"), "");
    EXPECT_TRUE(sys_on(d.system, so_realtime));
    // A single address is stored as a range whose start and end are equal, so both forms fill the
    // same pair of arrays.
    ASSERT_EQ(run("SYStem.Option VECTORS 0x100 0x200--0x2FF"), "");
    EXPECT_EQ(d.system.vector_count, 2);
    EXPECT_EQ(d.system.vector_start[0], 0x100u);
    EXPECT_EQ(d.system.vector_end[0], 0x100u);
    EXPECT_EQ(d.system.vector_start[1], 0x200u);
    EXPECT_EQ(d.system.vector_end[1], 0x2FFu);
    // Valid on every CPU; aliases are names of the same record.
    ASSERT_EQ(run("SYStem.Option DisMode VLE"), "");
    EXPECT_EQ(d.system.dismode, 3);
    // The option reaches the simulator as a new setup at once, without an Up.
    EXPECT_EQ(sim_seen::setups.back().dismode, 3);
    // A core without VLE does not keep VLE decoding.
    ASSERT_EQ(run("SYStem.CPU 8260"), "#emu_dismodereset");
    ASSERT_EQ(run("SYStem.Option CFLUSH OFF"), "");
    EXPECT_FALSE(sys_on(d.system, so_icflush));
    EXPECT_EQ(run("SYStem.Option SIUMCR 1"), "##cbf_invcomm");
    ASSERT_EQ(run("SYStem.Option BASE AUTO"), "");
    EXPECT_EQ(d.system.base, sys_auto);
    // The option is known and the value is not, so the key differs from that of an unknown option.
    EXPECT_EQ(run("SYStem.Option WATCHDOG MAYBE"), "##cbf_onlyonoff");
}

// A CPU without VLE does not keep VLE decoding; one with VLE does.
TEST_F(system_commands, CpuChangeDropsVleDecodingTheCoreLacks) {
    ASSERT_EQ(run("SYStem.CPU 5533"), "");
    ASSERT_EQ(run("SYStem.Option DisMode VLE"), "");
    ASSERT_EQ(run("SYStem.CPU 55XX"), "");
    EXPECT_EQ(d.system.dismode, dismode_vle);
    ASSERT_EQ(run("SYStem.CPU 8540"), "#emu_dismodereset");
    EXPECT_EQ(d.system.dismode, dismode_auto);
    EXPECT_EQ(sim_seen::setups.back().dismode, dismode_auto);
    // The drop concerns VLE alone: fixed FLE decoding is kept when the CPU changes to one that
    // could do VLE.
    ASSERT_EQ(run("SYStem.Option DisMode FLE"), "");
    ASSERT_EQ(run("SYStem.CPU 5533"), "");
    EXPECT_EQ(d.system.dismode, dismode_fle);
}

TEST_F(system_commands, NotrapPatternByFamily) {
    ASSERT_EQ(run("SYStem.CPU 7450"), "");
    // With NOTRAP off the breakpoint pattern is the trap instruction; with it on, the 7450 uses
    // all ones and the 860 zero.
    EXPECT_EQ(d.cpu.soft_bp_pattern_word, 0x7FE00008u);
    ASSERT_EQ(run("SYStem.Option NOTRAP ON"), "");
    EXPECT_EQ(d.cpu.soft_bp_pattern_word, 0xFFFFFFFFu);
    ASSERT_EQ(run("SYStem.CPU 860"), "");
    ASSERT_EQ(run("SYStem.Option NOTRAP ON"), "");
    EXPECT_EQ(d.cpu.soft_bp_pattern_word, 0u);
    ASSERT_EQ(run("SYStem.Option NOTRAP OFF"), "");
    ASSERT_EQ(run("SYStem.Option LITTLEEND ON"), "");
    // The word 0x7FE00008 in memory order for little endian, lowest byte first. The byte array is
    // checked here because byte order doesn't show in the word.
    const uint8_t trap_le[4] = {0x08, 0x00, 0xE0, 0x7F};
    EXPECT_EQ(std::memcmp(d.cpu.soft_bp_pattern, trap_le, 4), 0);
}

// On the simulator a frequency becomes 10 MHz divided by a whole number, rounded so as not to
// exceed the request. 3 MHz gives 2.5 MHz, because 10 / 3 would be 3.33; 7 MHz gives 5 MHz. Small
// values are dividers and are stored as both clock and mode.
TEST_F(system_commands, BdmClock) {
    struct row {
        const char* line;
        const char* key;
        uint32_t clock;
        uint8_t mode;
    };
    const row rows[] = {
        {"SYStem.BdmClock 3000000.", "", 2500000, 0},  // 10 MHz / 4 off the debug cable
        {"SYStem.BdmClock 999.", "##cbf_valtoosmall", 2500000, 0},
        {"SYStem.BdmClock 20000000.", "##cbf_valtoolarge", 2500000, 0},
        {"SYStem.BdmClock", "", 2500000, 0},
        {"SYStem.BdmClock 4.", "", 4, 4},                // always a divider
        {"SYStem.BdmClock 8.", "", 8, 8},                // on the 8xx a divider
        {"SYStem.BdmClock EXT/8", "", 8, 8},
        {"SYStem.BdmClock 7000000.", "", 5000000, 0},    // 10 MHz / 2
    };
    // The rows build on each other: a refused value, or a command without one, must leave the
    // clock of the row before, which is why 2500000 is repeated.
    for (const row& r : rows) {
        EXPECT_EQ(run(r.line), r.key) << r.line;
        EXPECT_EQ(d.system.clock, r.clock) << r.line;
        EXPECT_EQ(d.system.clock_mode, r.mode) << r.line;
    }
    // The external-clock families: clock modes by frequency; no EXT/8.
    ASSERT_EQ(run("SYStem.CPU 7450"), "");
    // Any error will do here; the test does not fix its key.
    EXPECT_NE(run("SYStem.BdmClock EXT/8"), "");
    ASSERT_EQ(run("SYStem.BdmClock 5000000."), "");
    EXPECT_EQ(d.system.clock_mode, 1);
    ASSERT_EQ(run("SYStem.BdmClock EXT"), "");
    // EXT and 5 MHz end in the same clock mode, so only the stored clock, 1 here, tells them
    // apart.
    EXPECT_EQ(d.system.clock, 1u);
    EXPECT_EQ(d.system.clock_mode, 1);
}

TEST_F(system_commands, ModesWhileUpAndFromDown) {
    ASSERT_EQ(run("SYStem.CPU 5554"), "");  // StandBy is offered on the 55xx
    ASSERT_EQ(run("SYStem.Up"), "");
    request_recorder rec;
    // Wrapped after the Up: what follows must show that StandBy, entered while up, sends no mode
    // request of its own.
    rec.wrap(d);
    ASSERT_EQ(run("SYStem.Mode StandBy"), "");
    EXPECT_EQ(d.target.system_state, system_up_from_standby);
    EXPECT_TRUE(d.target.standby_watch);
    for (const recorded_request& e : rec.log) EXPECT_NE(e.code, link_code_system_mode);
    // NoDebug while up: no Down first.
    rec.log.clear();
    system_mode_change(d, mode_nodebug);
    ASSERT_FALSE(rec.log.empty());
    for (const recorded_request& e : rec.log)
        if (e.code == link_code_system_mode) {
            // A Down on the way would show as mode 0 and fail this check.
            EXPECT_EQ(request_recorder::mode_of(e), 1);
        }
    EXPECT_EQ(d.target.system_state, system_nodebug);
    // NoDebug gives up control of the target, so it counts as running although no Go was given.
    EXPECT_EQ(d.target.run_state, run_running);
    // UP(StandBy) from Down: up, then watched (state 12), never Down.
    ASSERT_EQ(run("SYStem.Down"), "");
    ASSERT_EQ(run("SYStem.Mode UP(StandBy)"), "");
    EXPECT_EQ(d.target.system_state, system_up_from_standby);
    // The 860 on the simulator offers neither StandBy nor NoDebug.
    ASSERT_EQ(run("SYStem.CPU 860"), "");
    EXPECT_EQ(run("SYStem.Mode StandBy"), "##cbf_lockcomm");
    // The word is known but locked for this CPU and back-end, hence another key than for the
    // meaningless mode on the next line.
    EXPECT_EQ(run("SYStem.Mode NoDebug"), "##cbf_lockcomm");
    EXPECT_EQ(run("SYStem.Mode Sideways"), "##cbf_invcomm");
}

// Each setting is first moved off its default, so that the reset has something to restore. The CPU
// choice is the exception: it must still be the 8260, code 96, afterwards.
TEST_F(system_commands, ResetKeepsTheCpuAndRestoresTheDefaults) {
    ASSERT_EQ(run("SYStem.CPU 8260"), "");
    ASSERT_EQ(run("SYStem.Option ICFLUSH OFF"), "");
    ASSERT_EQ(run("SYStem.Option IP BOTH"), "");
    ASSERT_EQ(run("SYStem.MultiCore TAPSTATE 3"), "");
    ASSERT_EQ(run("SYStem.MultiCore IRPRE 5"), "");
    ASSERT_EQ(run("SYStem.Up"), "");
    ASSERT_EQ(run("SYStem.RESet"), "");
    EXPECT_EQ(d.system.cpu_code, 96u);
    EXPECT_EQ(d.target.system_state, system_down);
    // The on/off options come first in the option table, so one index serves both the stored
    // values and their defaults.
    for (int o = 0; o < so_on_off_count; ++o)
        EXPECT_EQ(d.system.on_off[o], sys_option_table[o].default_on) << sys_option_table[o].keyword;
    EXPECT_EQ(d.system.ip, 2);
    EXPECT_EQ(d.system.multicore.tapstate, 7);
    EXPECT_EQ(d.system.multicore.irpre, 0u);
    EXPECT_EQ(d.system.chip_select[cs_csbtor], 0x9507A001u);
}

TEST_F(system_commands, MultiCoreRanges) {
    // The key tells which side of the range was missed. CORE starts at 1, while TAPSTATE is
    // refused from 16 and TCKLEVEL from 2.
    EXPECT_EQ(run("SYStem.MultiCore CORE 11"), "##cbf_valtoolarge");
    EXPECT_EQ(run("SYStem.MultiCore CORE 0"), "##cbf_valtoosmall");
    EXPECT_EQ(run("SYStem.MultiCore TAPSTATE 16"), "##cbf_valtoolarge");
    EXPECT_EQ(run("SYStem.MultiCore TCKLEVEL 2"), "##cbf_valtoolarge");
    ASSERT_EQ(run("SYStem.MultiCore CORE 2 3"), "");
    // One command sets two fields: the first number is the core, the second the chip.
    EXPECT_EQ(d.system.multicore.core, 2u);
    EXPECT_EQ(d.system.multicore.chip, 3u);
    ASSERT_EQ(run("SYStem.MultiCore TS ON"), "");
    EXPECT_EQ(d.system.multicore.tristate, 1);
    // The chain's hidden records stay hidden.
    EXPECT_EQ(run("SYStem.MultiCore DEBUGTAP 3"), "##cbf_invcomm");
}

TEST_F(system_commands, LockSendsOnlyOnAChangeAndTextsOfTheBackEnds) {
    fake_backend f;
    // The scripted back-end replaces the simulator here, so requests can be counted and need no
    // target to answer them.
    d.backend.installed = f.handler();
    ASSERT_EQ(run("SYStem.LOCK ON"), "");
    ASSERT_EQ(run("SYStem.LOCK ON"), "");
    // The second ON finds the lock already set and sends nothing.
    ASSERT_EQ(f.seen.size(), 1u);
    EXPECT_EQ(f.seen[0].code, link_code_access_lock);
    EXPECT_EQ(f.seen[0].option, 1);
    EXPECT_EQ(d.system.lock, 1);
    // Texts: hidden until the back-end asks for them.
    EXPECT_EQ(run("SYStem.PORT COM1"), "##cbf_invcomm");
    d.backend.flags |= bf_link_monitor;
    d.backend.interface_kind = iface_nex;
    // Fits the command records to the back-end's new flags and interface. It follows each change
    // of flags in this test; PORT, refused a moment ago, is accepted after it.
    system_records_by_hardware(d);
    ASSERT_EQ(run("SYStem.PORT COM1 115200"), "");
    EXPECT_STREQ(d.system.port_name, "COM1 115200");
    // A text that is too long is refused as a whole: it is not cut to fit, and the earlier port
    // name stays.
    const std::string long_text = "SYStem.PORT " + std::string(80, 'x');
    EXPECT_EQ(run(long_text.c_str()), "##cbf_toolongspec");
    EXPECT_STREQ(d.system.port_name, "COM1 115200");
    f.seen.clear();
    ASSERT_EQ(run("SYStem.DLLCommand reset all"), "");
    ASSERT_EQ(f.seen.size(), 1u);
    EXPECT_EQ(f.seen[0].code, link_code_backend_command);
    EXPECT_EQ(f.seen[0].option, 1);
    // "reset all" has 9 characters and travels with its closing zero, so 10 data bytes follow the
    // 144 before them: 154 in all.
    EXPECT_EQ(request_send_length(f.seen[0].length), 145u + 9u);
    EXPECT_EQ(request_accept_length(f.seen[0].length), 20u);
    // The explicit length of 10 takes the closing zero into the expected string; without it the
    // comparison would see 9 characters.
    EXPECT_EQ(std::string(f.seen[0].data.begin(), f.seen[0].data.end()), std::string("reset all", 10));
    // Assigned and not added, so the link monitor flag set above is gone and this is purely the
    // OSE client.
    d.backend.flags = bf_ose;
    system_records_by_hardware(d);
    ASSERT_EQ(run("SYStem.PROCESS server"), "");
    ASSERT_EQ(run("SYStem.PID 5"), "");
    EXPECT_TRUE(d.system.process_name.empty());
    EXPECT_EQ(d.system.process_id, 5u);
    EXPECT_NE(run("SYStem.APPControl ON"), "");  // the OSE client has no application control
    EXPECT_EQ(d.system.app_control, 0);
    // The GDB client takes the process and application control.
    d.backend.flags = bf_gdb;
    system_records_by_hardware(d);
    ASSERT_EQ(run("SYStem.PROCESS app.exe"), "");
    EXPECT_EQ(d.system.process_name, "app.exe");
    ASSERT_EQ(run("SYStem.APPControl ON"), "");
    EXPECT_EQ(d.system.app_control, 1);
    ASSERT_EQ(run("SYStem.APPControl"), "");  // toggles
    EXPECT_EQ(d.system.app_control, 0);
}

TEST_F(system_commands, SetupTimeoutTakesOneToFifteen) {
    // The program's top table, where SETUP lives.
    dev->commands = debugger_top_table();
    // Replacing the table pointer is followed by this call, which makes the interpreter use the
    // new table.
    device_activate_tables(dev);
    EXPECT_EQ(d.setup.timeout_factor, 1u);
    ASSERT_EQ(run("SETUP.TIMEOUT 4"), "");
    EXPECT_EQ(d.setup.timeout_factor, 4u);
    EXPECT_EQ(run("SETUP.TIMEOUT 16"), "##cbf_valtoolarge");
    EXPECT_EQ(run("SETUP.TIMEOUT 0"), "##cbf_valtoosmall");
    // Without a number the command works but changes nothing, so the factor stays at 4.
    ASSERT_EQ(run("SETUP.TIMEOUT"), "");
    EXPECT_EQ(d.setup.timeout_factor, 4u);
    ASSERT_EQ(run("SETUP.TIMEOUT 15."), "");
    EXPECT_EQ(d.setup.timeout_factor, 15u);
}

TEST_F(system_commands, TraceOptionsWithTheLockMarkChangeOnlyWhileDown) {
    d.cpu.flags |= cff_56x_nexus;  // a probe with the 56x Nexus trace
    ASSERT_EQ(run("SYStem.CPU 565"), "");
    EXPECT_EQ(run("SYStem.Option CLOCKX2 ON"), "##cbf_invcomm");  // the Nexus probe drops it
    ASSERT_EQ(run("SYStem.Up"), "");
    EXPECT_EQ(run("SYStem.Option PTSM OFF"), "##cbf_lockcomm");
    // The refused command must not touch the value derived from the option: 32 while PTSM is on,
    // 16 once it is off.
    EXPECT_EQ(d.system.flow_message_parameter, 32);
    ASSERT_EQ(run("SYStem.Down"), "");
    // Pretends that on-chip breakpoints are already programmed. The change of the trace port must
    // turn this to -1, so that they are programmed anew.
    d.core_backend.onchip_programmed = 1;
    // The counter is compared with a greater-than, because a change may commit more than once.
    uint32_t commits = d.bp.change_counter;
    ASSERT_EQ(run("SYStem.Option PTSM OFF"), "");
    EXPECT_FALSE(sys_on(d.system, so_ptsm));
    EXPECT_EQ(d.system.flow_message_parameter, 16);
    EXPECT_EQ(d.core_backend.onchip_programmed, -1);
    // The breakpoints are committed again for the changed trace port; a
    // data trace setting too.
    EXPECT_GT(d.bp.change_counter, commits);
    commits = d.bp.change_counter;
    ASSERT_EQ(run("SYStem.Option DTM ReadWrite"), "");
    EXPECT_EQ(d.system.dtm, 1);
    EXPECT_GT(d.bp.change_counter, commits);
    commits = d.bp.change_counter;
    // The PTSM change has already left -1 here, so the value is set again to show that the direct
    // call resets it as well.
    d.core_backend.onchip_programmed = 1;
    trace_port_force_on(d);
    EXPECT_EQ(d.core_backend.onchip_programmed, -1);
    EXPECT_GT(d.bp.change_counter, commits);
}

TEST_F(system_commands, RegistersGoBackBeforeTheTargetRunsAndStopBlocksAreNotGuessed) {
    ASSERT_EQ(run("SYStem.Up"), "");
    ASSERT_EQ(register_file_read(d, true), 1);
    d.registers.words[3] = 0x12345678;
    d.registers.words[regw::msr] = 0x2000;
    // Tells the write-back that the file has values the target lacks; afterwards the flag is true
    // again.
    d.target.registers_in_sync = false;
    EXPECT_EQ(registers_write_back(d), 1);
    EXPECT_TRUE(d.target.registers_in_sync);
    EXPECT_EQ(d.last_written_msr, 0x2000u);
    // Spoils the local copy, so the value checked after the read can have come only from the
    // simulator.
    d.registers.words[3] = 0;
    ASSERT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[3], 0x12345678u);
    EXPECT_EQ(d.registers.words[regw::msr], 0x2000u);
    EXPECT_EQ(d.registers.words[regw::valid], 1u);
    // The simulator saves no stop block: the file stays for the next full read.
    d.registers.words[regw::valid] = 0;
    // The read reports success but must not mark the file as valid, or the next full read would be
    // skipped and old values shown.
    EXPECT_EQ(stop_registers_read(d), 1);
    EXPECT_EQ(d.registers.words[regw::valid], 0u);
    // Refusals.
    d.target.run_state = run_running;
    // The error tells why the registers can't be had: a running target gives the timeout code, and
    // one that is down, further on, gives the reset code.
    EXPECT_EQ(stop_registers_read(d), emu_err_timeout);
    EXPECT_EQ(register_file_read(d, false), emu_err_timeout);
    d.target.run_state = run_stopped;
    ASSERT_EQ(run("SYStem.Down"), "");
    EXPECT_EQ(stop_registers_read(d), emu_err_reset);
}

TEST_F(system_commands, TheMulticoreWindowShowsTheChainAndRunsSysMcCommands) {
    // A value other than the default, so the text below proves that the window reads the setting.
    ASSERT_EQ(run("SYStem.MultiCore IRPRE 6"), "");
    ASSERT_EQ(run("SYStem.MultiCore"), "");
    window_record* w = windows().current;
    ASSERT_NE(w, nullptr);
    const auto* list = static_cast<const panel_element*>(w->view.panel_list);
    ASSERT_NE(list, nullptr);
    const panel_element* irpre = nullptr;
    const panel_element* tristate = nullptr;
    std::vector<std::string> labels;
    // The element list has no length; an element with an empty mode mask ends it.
    for (const panel_element* e = list; e->mode_mask; ++e) {
        if (e->label) labels.push_back(e->label);
        // The trailing blank belongs to this command, which takes a number; TRISTATE below takes
        // none and has no blank. The comparison needs the exact text.
        if (e->command && std::string(e->command) == "SYS.MC IRPRE ") irpre = e;
        if (e->command && std::string(e->command) == "SYS.MC TRISTATE") tristate = e;
    }
    EXPECT_EQ(labels.front(), "TDI");
    EXPECT_TRUE(std::find(labels.begin(), labels.end(), "TDO") != labels.end());
    ASSERT_NE(irpre, nullptr);
    ASSERT_NE(tristate, nullptr);
    char text[64] = {};
    irpre->callback(irpre, text, sizeof text, panel_cb_text);
    EXPECT_STREQ(text, "6.");
    // One callback serves several questions, chosen by its last argument. Asking for the state
    // needs no text buffer, hence the null pointer.
    EXPECT_EQ(tristate->callback(tristate, nullptr, 0, panel_cb_state), 0);
    // Activating the element runs its command, and the state asked for afterwards comes from the
    // changed setting.
    panel_activate(w, tristate);
    EXPECT_EQ(d.system.multicore.tristate, 1);
    EXPECT_EQ(tristate->callback(tristate, nullptr, 0, panel_cb_state), 1);
}

// --- settings blocks ----------------------------------------------------------------------------

TEST_F(system_commands, SettingsBlockLayouts) {
    // One buffer serves three layouts in turn. Cable type and CPU select the layout, and the
    // returned length tells which one was built.
    uint8_t b[128];
    // Layout B: an 8260 on cable type 3, BASE AUTO.
    d.system.cable_type = 3;
    d.system.cpu_code = 96;
    // The CPU code is written directly and not through SYStem.CPU, so the data that depends on it
    // must be set up by hand after each change.
    cpu_setup(d);
    d.system.base = sys_auto;
    d.system.clock = 0x01020304;
    ASSERT_EQ(probe_settings_build(d, b), layout_b_length);
    EXPECT_EQ(get_u16le(b), 96);
    EXPECT_EQ(get_u32le(b + 8), 0x01020304u);
    // AUTO has no address to send, so the field carries all ones.
    EXPECT_EQ(get_u32le(b + 16), 0xFFFFFFFFu);
    // The line size is sent in four-byte words: 32 / 4 = 8.
    EXPECT_EQ(b[24], 8);  // 32-byte lines
    EXPECT_EQ(b[25], 4);
    EXPECT_EQ(get_u16le(b + 26), 128);
    EXPECT_EQ(b[57], 7);  // TAPSTATE
    EXPECT_EQ(b[71], 1);  // NEXUS MDO8
    EXPECT_EQ(b[72], 1);  // FREEZE
    // Layout A: a 403GCX on cable type 0.
    d.system.cable_type = 0;
    d.system.cpu_code = 48;
    cpu_setup(d);
    d.system.multicore.irpre = 0x11223344;
    ASSERT_EQ(probe_settings_build(d, b), layout_a_length);
    // Here and in layout C the CPU code takes a single byte, with another value in the byte after
    // it; layout B uses two bytes for the code.
    EXPECT_EQ(b[0], 48);
    EXPECT_EQ(b[1], 0x10);
    EXPECT_EQ(get_u32le(b + 20), 0x11223344u);
    EXPECT_EQ(b[37], 7);
    EXPECT_EQ(b[44], 4);
    EXPECT_EQ(get_u16le(b + 46), 512);
    EXPECT_EQ(get_u16le(b + 50), 256);
    EXPECT_EQ(get_u16le(b + 54), 64);
    // Layout C: a 565 on cable type -2 with CCOMP.
    d.system.cable_type = -2;
    d.system.cpu_code = 28;
    cpu_setup(d);
    d.system.on_off[so_ccomp] = 1;
    d.system.ibus = 5;
    ASSERT_EQ(probe_settings_build(d, b), layout_c_length);
    EXPECT_EQ(b[0], 28);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(b[46], 2);  // ICFLUSH on the 565 group with CCOMP
    EXPECT_EQ(b[60], 2);
    EXPECT_EQ(get_u32le(b + 68), 5u);
    EXPECT_EQ(b[76], 4);
    EXPECT_EQ(get_u16le(b + 78), 128);
}

TEST_F(system_commands, RunOptionsAndTheMulticoreRequest) {
    link_request& r = link_request_alloc(d);
    // Fills the request with a pattern, so a byte the fill should clear but leaves alone shows as
    // 0xEE and not as a zero that happens to match.
    std::memset(r.bytes, 0xEE, link_field::data);
    d.system.cpu_code = 51;  // 440GP: FREEZE in the low byte of DBCR0
    cpu_setup(d);
    d.core_backend.debug_control_images[0] = 0x81020300;
    d.core_backend.debug_control_images[1] = 0x11223344;
    d.core_backend.debug_control_images[2] = 0x55667788;
    d.system.reset_mode = 2;
    // The bytes checked below start at 28 and are 18 long, so the filled part ends at 46.
    EXPECT_EQ(run_options_fill(d, r), 46);
    // The images go out highest byte first. The first is 0x81020300 and arrives as 81 02 03 01,
    // because FREEZE sets the lowest bit on this CPU; the other two are sent unchanged.
    const uint8_t expect[18] = {0, 0, 0, 0, 0x81, 0x02, 0x03, 0x01, 1, 2, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(std::memcmp(r.bytes + 28, expect, 18), 0);
    link_set_request_code(r, 0);
    // Request 120 on a debug cable, through a scripted back-end.
    fake_backend f;
    d.backend.flags = bf_controller;
    d.backend.installed = f.handler();
    d.system.cable_type = -9;
    d.system.cpu_code = 160;
    cpu_setup(d);
    d.system.multicore.core = 2;
    d.system.multicore.chip = 3;
    EXPECT_EQ(multicore_config_send(d), 1);
    ASSERT_EQ(f.seen.size(), 1u);
    EXPECT_EQ(f.seen[0].code, link_code_multicore_config);
    EXPECT_EQ(request_send_length(f.seen[0].length), 164u);
    const std::vector<uint8_t>& m = f.seen[0].data;
    ASSERT_EQ(m.size(), 20u);
    EXPECT_EQ(get_u32le(m.data()), 9u);
    // The chip comes before the core in the request, the reverse of their order in
    // SYStem.MultiCore CORE.
    EXPECT_EQ(get_u32le(m.data() + 4), 3u);
    EXPECT_EQ(get_u32le(m.data() + 8), 2u);
    // Three values share one word: 160 in the low half, 8 in the third byte and 9 in the top byte,
    // together 0x090800A0.
    EXPECT_EQ(get_u32le(m.data() + 12), 160u | (8u << 16) | (9u << 24));
}

// --- the mode machine on a scripted back-end -----------------------------------------------------

struct mode_machine : debug_test {
    // Gives scripted answers and records each request, so the mode machine can be taken through
    // failures that the simulator would not produce.
    fake_backend f;
    void SetUp() override {
        debug_test::SetUp();
        d.services.script_event = sim_seen::event;
        sim_seen::events.clear();
        d.backend.flags = bf_simulator;
        d.backend.installed = f.handler();
        d.system.cpu_code = 17;
        cpu_setup(d);
    }
    // The back-end sees other requests too, so the mode requests are picked out by their code.
    int modes_sent() const {
        int n = 0;
        for (const recorded_request& e : f.seen) n += e.code == link_code_system_mode;
        return n;
    }
};

TEST_F(mode_machine, WaitsWhileTheTargetIsHeldInReset) {
    f.answer(1, {emu_err_wait_for_reset});
    f.answer(1, {emu_err_wait_for_reset});
    f.answer(1, {emu_err_wait_for_reset});
    f.answer(1, {1});
    EXPECT_EQ(system_mode_machine(d, mode_up), 1);
    EXPECT_EQ(d.target.system_state, system_state_up);
    ASSERT_EQ(modes_sent(), 4);
    std::vector<int> codes;
    for (const recorded_request& e : f.seen)
        if (e.code == link_code_system_mode) codes.push_back(request_recorder::mode_of(e));
    // Three refusals make three repeats. A repeat carries the same mode with an extra bit, 0x200 +
    // 8 = 0x208, so the back-end can tell it from the first try.
    EXPECT_EQ(codes, (std::vector<int>{8, 0x208, 0x208, 0x208}));
    // The errors met while waiting must not be left behind once the target has come up.
    EXPECT_EQ(d.error.code, emu_ok);
}

TEST_F(mode_machine, ResetHeldBeyondThirtySecondsEndsUpWithTheErrorShown) {
    // A single scripted answer goes on being given, so the reset never ends however often the
    // machine tries.
    f.answer(1, {emu_err_wait_for_reset});
    // Every try costs a second of the fake clock.
    d.services.sleep_ms = [](int) { debug_clock::now += 1000; };
    const size_t lines = area_lines().size();
    EXPECT_EQ(system_mode_machine(d, mode_up), emu_err_wait_for_reset);
    // Giving up still leaves the state as up, although the call returns the error.
    EXPECT_EQ(d.target.system_state, system_state_up);
    EXPECT_EQ(d.error.code, emu_err_wait_for_reset);
    // One try per second for thirty seconds, with a little room for the tries at either end.
    EXPECT_GE(modes_sent(), 30);
    EXPECT_LE(modes_sent(), 32);
    EXPECT_GT(area_lines().size(), lines);
}

TEST_F(mode_machine, TheUserBreaksTheWait) {
    f.answer(1, {emu_err_wait_for_reset});
    // The break is reported from the start, so the machine stops after its first try and does not
    // wait for the time limit.
    d.services.user_break = [](debugger_state&) { return true; };
    EXPECT_EQ(system_mode_machine(d, mode_up), emu_err_wait_for_reset);
    EXPECT_EQ(modes_sent(), 1);
    EXPECT_EQ(area_lines().back(), "interrupted");
}

TEST_F(mode_machine, AFatalResultOnUpLeavesDownAndAbandonsTheCommand) {
    f.answer(1, {151});
    d.target.system_state = system_down;
    bool abandoned = false;
    try {
        // The failure leaves by an exception, caught here in place of the command interpreter. The
        // checks below make sure that the clean-up was done before it was thrown.
        system_mode_change(d, mode_up);
    } catch (const command_abort&) {
        abandoned = true;
    }
    EXPECT_TRUE(abandoned);
    EXPECT_EQ(d.target.system_state, system_down);
    // The Up, then one Down whose own fatal answer does not start another.
    EXPECT_EQ(modes_sent(), 2);
    // The mark that keeps a failing Down from starting another must be cleared even though the
    // command was abandoned.
    EXPECT_FALSE(d.down_in_progress);
}

TEST_F(mode_machine, StandByOnAMonitorRunsModeThreeAtPowerUp) {
    d.backend.flags = bf_monitor_module;
    d.scan.monitor_module = 5;
    // Returns the state reached and not 1 as the other modes do.
    EXPECT_EQ(system_mode_machine(d, mode_standby), system_standby);
    // -1 means that no power reading has been taken yet, so the first one is not mistaken for a
    // change.
    EXPECT_EQ(d.target.power_seen, -1);
    d.target.power_present = false;
    power_watch(d);
    EXPECT_EQ(d.target.system_state, system_standby);
    d.target.power_present = true;
    sim_seen::events.clear();
    power_watch(d);
    EXPECT_EQ(d.target.system_state, system_nodebug_from_standby);
    // A second look with the power unchanged must do nothing more.
    power_watch(d);
    EXPECT_EQ(d.target.system_state, system_nodebug_from_standby);
    EXPECT_TRUE(std::find(sim_seen::events.begin(), sim_seen::events.end(), "POWERUP") == sim_seen::events.end());
    // Elsewhere power coming on runs POWERUP.
    d.backend.flags = bf_simulator;
    d.target.system_state = system_state_up;
    // The event needs a change, so the watch first has to see the power off and then on.
    d.target.power_present = false;
    power_watch(d);
    d.target.power_present = true;
    power_watch(d);
    EXPECT_EQ(sim_seen::events.back(), "POWERUP");
}

// Counts the calls to the run hooks. The members are static and keep their values between tests,
// so the test that uses them starts by clearing them.
struct seen {
    static inline int logged = 0, memory = 0, mmu = 0, measured = 0;
    static inline std::vector<int> notified;
    static void log(debugger_state&) { ++logged; }
    static void memory_views(debugger_state&) { ++memory; }
    static void mmu_views(debugger_state&) { ++mmu; }
    static void notify(debugger_state&, int kind) { notified.push_back(kind); }
    static void measure(debugger_state&, uint32_t, uint32_t) { ++measured; }
};

TEST_F(mode_machine, ModeChangesAreLoggedAndTheViewsTold) {
    seen::logged = seen::memory = seen::mmu = seen::measured = 0;
    seen::notified.clear();
    d.run.access_log_mode = seen::log;
    d.run.memory_views_refresh = seen::memory_views;
    d.run.mmu_views_refresh = seen::mmu_views;
    d.run.run_notify = seen::notify;
    d.run.runtime_measure = seen::measure;
    EXPECT_EQ(system_mode_machine(d, mode_go), 1);
    EXPECT_EQ(seen::logged, 1);
    EXPECT_EQ(seen::mmu, 1);
    // The memory views may be refreshed more than once during a mode change, so only a lower limit
    // is checked.
    EXPECT_GE(seen::memory, 1);
    // Go starts a run.
    EXPECT_TRUE(std::find(seen::notified.begin(), seen::notified.end(), int(run_notify_poll_running)) !=
                seen::notified.end());
    seen::notified.clear();
    EXPECT_EQ(system_mode_machine(d, mode_down), 1);
    EXPECT_EQ(seen::logged, 2);
    EXPECT_TRUE(std::find(seen::notified.begin(), seen::notified.end(), int(run_notify_poll_running)) ==
                seen::notified.end());
    // The target came up while StandBy watched: a run, the views, the
    // run-time measurement.
    seen::notified.clear();
    seen::memory = seen::measured = 0;
    // Sets the state by hand as if StandBy had been watching, without going through the mode
    // machine first.
    d.target.system_state = system_standby;
    standby_to_up(d);
    EXPECT_EQ(d.target.system_state, system_up_from_standby);
    EXPECT_EQ(d.target.run_state, run_running);
    // Compares the whole list, so a second notification would fail as well as a missing one.
    EXPECT_EQ(seen::notified, (std::vector<int>{run_notify_poll_running}));
    EXPECT_EQ(seen::memory, 1);
    EXPECT_EQ(seen::measured, 1);
}

TEST_F(mode_machine, ThePassHookWatchesThePower) {
    d.startup_complete = true;
    d.target.system_state = system_state_up;
    d.target.power_present = true;
    // Drops earlier readings, so the first pass takes the present power as its starting point and
    // raises nothing.
    power_watch_reset(d);
    debugger_run_pass(d);
    EXPECT_TRUE(sim_seen::events.empty());
    d.target.power_present = false;
    debugger_run_pass(d);
    d.target.power_present = true;
    debugger_run_pass(d);
    // The full list is compared: the pass that saw the power go off raised no event of its own.
    EXPECT_EQ(sim_seen::events, (std::vector<std::string>{"POWERUP"}));
    d.target.reset_active = true;
    debugger_run_pass(d);
    EXPECT_EQ(sim_seen::events.back(), "RESET");
}

TEST_F(mode_machine, ForwardingAttachesForEveryMode) {
    d.backend.flags = bf_forward;
    f.answer(2, {1, {1}});  // the status: running
    EXPECT_EQ(system_mode_machine(d, mode_up), 1);
    EXPECT_EQ(d.target.system_state, system_state_up);
    // Attach leaves the target running (the Up branch would stop it).
    EXPECT_EQ(d.target.run_state, run_running);
    // An attached target counts as having run already, so a first register read does not take its
    // values for reset values.
    EXPECT_FALSE(d.target.not_yet_run);
}

}  // namespace
}  // namespace ksx::test
