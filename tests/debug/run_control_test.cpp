// Run control on scripted back-ends (the status reply and its items, the
// step that answers with its register block, break, sampling, the refusals)
// and on the simulator with SYStem.CPU 7400: a C program built by the
// reference harness is written, stepped against objdump, run and sampled
// in its text, stopped, and its store area compared with what qemu-ppc
// -cpu 7400 writes.
#include <cstring>
#include <map>

#include "app/debugger_install.h"
#include "app/system_record.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/link_sampler.h"
#include "core/message.h"
#include "core/recovery.h"
#include "core/services.h"
#include "cpuviews/register_images.h"
#include "cpuviews/register_names.h"
#include "cpuviews/register_window.h"
#include "debug/break_commands.h"
#include "debug/bp_query.h"
#include "debug/bp_run.h"
#include "debug/breakpoints.h"
#include "debug/state_line.h"
#include "debug/debugger_start.h"
#include "debug/jtag_pins.h"
#include "debug/link_requests.h"
#include "debug/register_transfer.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "debug/system_modes.h"
#include "debug/target_memory.h"
#include "debug/step_prepare.h"
#include "debug_fixture.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

struct seen_modes {
    static inline int downs = 0, standbys = 0;
    static void down(debugger_state& d) {
        ++downs;
        d.target.system_state = system_down;
    }
    static void standby(debugger_state& d) {
        ++standbys;
        d.target.system_state = system_standby;
    }
};

// A status reply: status byte, trace byte, content flags, then the items.
std::vector<uint8_t> status_reply(uint8_t status, uint8_t content = 0, std::vector<uint8_t> items = {}) {
    std::vector<uint8_t> r = {status, 0, 0, content};
    r.insert(r.end(), items.begin(), items.end());
    return r;
}

struct run_fake : debug_test {
    fake_backend fake;
    void SetUp() override {
        debug_test::SetUp();
        seen_modes::downs = seen_modes::standbys = 0;
        d.services.system_down_on_error = seen_modes::down;
        d.services.enter_standby = seen_modes::standby;
    }
    void select(uint32_t flags) {
        backend_select(d, flags);
        d.backend.installed = fake.handler();
        d.target.system_state = system_state_up;
        d.target.run_state = run_stopped;
        d.target.registers_in_sync = true;
    }
    std::vector<uint8_t> codes() const {
        std::vector<uint8_t> out;
        for (const recorded_request& e : fake.seen) out.push_back(e.code);
        return out;
    }
    int count(uint8_t code) const {
        int n = 0;
        for (const recorded_request& e : fake.seen) n += e.code == code;
        return n;
    }
};

TEST_F(run_fake, AStatusInTheMonitorIsAStopAndTheSavedBlockIsRead) {
    select(bf_controller);
    d.target.run_state = run_running;
    fake.answer(link_code_status, {1, status_reply(0x09)});
    emu_poll_state(d, 0);
    EXPECT_EQ(d.target.run_state, run_stopped);
    EXPECT_TRUE(d.target.in_monitor);
    EXPECT_FALSE(d.target.power_present);
    const std::vector<uint8_t> c = codes();
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[0], link_code_status);
    EXPECT_EQ(c[1], link_code_read_stop_registers);
    // The running bit out of the monitor.
    fake.script.clear();
    fake.answer(link_code_status, {1, status_reply(0x1A)});
    emu_poll_state(d, 0);
    EXPECT_EQ(d.target.run_state, run_running);
    EXPECT_TRUE(d.target.registers_in_sync);
}

TEST_F(run_fake, PendingErrorsGoToStandByOrDownAndTheDownWins) {
    select(bf_controller);
    d.target.standby_watch = true;
    fake.answer(link_code_status, {1, status_reply(0x02, status_item_errors, {0x05, 0x80, 0x00})});
    emu_poll_state(d, 0);
    EXPECT_EQ(seen_modes::standbys, 1);
    EXPECT_EQ(seen_modes::downs, 0);

    select(bf_controller);
    d.target.standby_watch = true;
    fake.script.clear();
    fake.answer(link_code_status, {1, status_reply(0x02, status_item_errors, {0xA1, 0x83, 0x00})});
    emu_poll_state(d, 0);
    EXPECT_EQ(seen_modes::standbys, 1);
    EXPECT_EQ(seen_modes::downs, 1);
    EXPECT_EQ(d.target.system_state, system_down);
}

TEST_F(run_fake, StatusItemsInTheirOrder) {
    select(bf_controller);
    std::vector<uint8_t> items = {0, 0, 0, 7};                  // trace word
    items.insert(items.end(), {0x06, 0x00});                    // errors
    for (char c : std::string("MPC7400-VERY-LONG-NAME")) items.push_back(uint8_t(c));
    items.push_back(0);
    for (char c : std::string("first\nsecond")) items.push_back(uint8_t(c));
    items.push_back(0);
    fake.answer(link_code_status, {1, status_reply(0x02, 0x0F, items)});
    const size_t from = shown.size();
    emu_poll_state(d, 0);
    EXPECT_STREQ(d.runctl.cpu_name, "MPC7400-VERY-LO");
    const std::vector<std::string> lines = shown_since(from);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "first");
    EXPECT_EQ(lines.back(), "second");
    EXPECT_EQ(d.error.code, emu_err_timeout);
}

// A controller that answers the single step with its register block.
struct step_answerer {
    static int handle(void* self, link_request& r, request_length_word length, uint32_t) {
        auto& f = *static_cast<fake_backend*>(self);
        f.seen.push_back(record_of(r, length));
        link_set_result(r, link_result_done);
        if (link_request_code(r) == link_code_single_step) {
            const std::vector<uint8_t> b = [] {
                std::vector<uint8_t> v(87 * 4);
                put_u32be(v.data() + 4 * regw::pc, 0x3004);
                return v;
            }();
            std::memcpy(link_data(r), b.data(), b.size());
            link_set_reply_data_length(r, uint16_t(b.size()));
        }
        return int(request_reply_limit(length));
    }
};

TEST_F(run_fake, AStepAnsweredWithItsRegisterBlockEndsWithoutAStatusPoll) {
    select(bf_controller);
    d.backend.installed = {step_answerer::handle, &fake, nullptr, "step"};
    d.registers.words[regw::pc] = 0x3000;
    d.registers.words[regw::valid] = 1;
    emu_go_request(d, go_mode_asm_step | go_step_variant);
    EXPECT_EQ(d.target.run_state, run_stopped);
    EXPECT_EQ(d.registers.words[regw::pc], 0x3004u);
    EXPECT_EQ(d.registers.words[regw::valid], 1u);
    EXPECT_EQ(d.runctl.last_stop_pc, 0x3004u);
    EXPECT_EQ(count(link_code_status), 0);
    ASSERT_EQ(count(link_code_single_step), 1);
    EXPECT_EQ(fake.seen.back().option, go_option_step_variant);
}

TEST_F(run_fake, GoCodesOptionsAndRefusals) {
    select(bf_local_10000);
    struct row {
        uint32_t flags;
        uint8_t code, option;
        int run_state;
    } rows[] = {
        {go_mode_go, link_code_go, 0, run_running},
        {go_mode_go | go_no_step_over, link_code_go_no_step_over, 0, run_running},
        // A synchronous go answered without status runs as a plain go.
        {go_mode_go | go_synchronous, link_code_go_synch, 0, run_running},
        {go_mode_asm_step, link_code_single_step, 0, run_running},
        {go_mode_asm_step | go_synchronous, link_code_single_step_synch, 0, run_running},
        {go_mode_step_variant_7, link_code_go, go_option_step_trace, run_running},
    };
    for (const row& r : rows) {
        d.target.run_state = run_stopped;
        emu_go_request(d, r.flags);
        ASSERT_FALSE(fake.seen.empty());
        EXPECT_EQ(fake.seen.back().code, r.code) << r.flags;
        EXPECT_EQ(fake.seen.back().option, r.option) << r.flags;
        EXPECT_EQ(request_send_length(fake.seen.back().length), 40u);
        EXPECT_EQ(d.target.run_state, r.run_state) << r.flags;
        EXPECT_EQ(d.registers.words[regw::read_status], uint32_t(emu_err_timeout));
    }
    // Interrupts masked for the step: EE cleared in the MSR sent, kept for
    // the stop.
    d.run.step_interrupt_mask = [](debugger_state&, int) { return true; };
    d.target.run_state = run_stopped;
    d.registers.words[regw::msr] = 0x9032;
    d.last_written_msr = 0x9032;
    emu_go_request(d, go_mode_asm_step);
    EXPECT_EQ(fake.seen.back().option, go_option_mask_interrupts);
    EXPECT_EQ(d.runctl.masked_interrupt_bits, 0x8000u);
    const recorded_request& msr_write = fake.seen[fake.seen.size() - 2];
    EXPECT_EQ(msr_write.code, link_code_write_register);
    EXPECT_EQ(get_u32be(msr_write.data.data()), 0x1032u);
    // Errors 2 (running) and 4 (down) are raised.
    d.run.step_interrupt_mask = run_no_int;
    d.target.run_state = run_running;
    EXPECT_THROW(emu_go_request(d, go_mode_go), command_abort);
    EXPECT_EQ(d.error.code, emu_err_running);
    d.target.run_state = run_stopped;
    d.target.system_state = system_down;
    EXPECT_THROW(emu_go_request(d, go_mode_go), command_abort);
    EXPECT_EQ(d.error.code, emu_err_reset);
}

// Another simulator instance asks this one to start (SYnch SlaveGo): the
// program's debugger goes in normal mode when it is stopped and up, and is
// left alone while it runs or is down.
TEST_F(run_fake, AnotherInstancesStartRequestGoesOnlyFromAStoppedTargetThatIsUp) {
    debugger_install();
    debugger_state& g = system_state().debugger;
    const simul_neighbours& n = system_state().simulator.neighbours;
    backend_select(g, bf_local_10000);
    g.backend.installed = fake.handler();
    g.target.system_state = system_state_up;
    g.target.run_state = run_stopped;
    g.target.registers_in_sync = true;
    n.start_target(n.context);
    ASSERT_EQ(count(link_code_go), 1);
    EXPECT_EQ(g.target.run_state, run_running);
    n.start_target(n.context);
    EXPECT_EQ(count(link_code_go), 1);
    g.target.run_state = run_stopped;
    g.target.system_state = system_down;
    n.start_target(n.context);
    EXPECT_EQ(count(link_code_go), 1);
    EXPECT_EQ(g.target.run_state, run_stopped);
}

// The program's request slots sample the link statistics first while a view
// has a sampler record, like driver requests; a refresh that allocates a
// slot itself does not sample again.
TEST_F(run_fake, RequestSlotsRunTheLinkSamplerWhileARecordExists) {
    static int refreshes;
    refreshes = 0;
    debugger_install();
    driver_table_reset();
    link_sampler& sampler = drivers().sampler;
    sampler.now_ms = [] { return uint32_t(5000); };
    sampler.services.refresh = [](link_stats& st) {
        ++refreshes;
        link_request_alloc(system_state().debugger);
        st.stat[2] = 7;
        return 1;
    };
    debugger_state& g = system_state().debugger;
    link_request_alloc(g);
    EXPECT_EQ(refreshes, 0) << "no record: no sampler";
    link_sample_record shown;
    shown.kind = 2;
    link_sampler_add(sampler, shown);
    link_request_alloc(g);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(shown.next_ms, 6000u) << "the first run schedules the record";
    EXPECT_EQ(shown.last, 7u);
    link_sampler_remove(sampler, shown);
    link_request_alloc(g);
    EXPECT_EQ(refreshes, 1);
    driver_table_reset();
}

TEST_F(run_fake, BreakSendsItsRequestOnlyWhenTheTargetDoesNotStopByItself) {
    select(bf_local_10000);
    d.target.run_state = run_running;
    fake.answer(link_code_status, {1, {0}});  // stopped at the first look
    emu_break(d, 0);
    EXPECT_EQ(d.target.run_state, run_stopped);
    EXPECT_EQ(count(link_code_break), 0);

    fake.script.clear();
    fake.seen.clear();
    fake.answer(link_code_status, {1, {1}});  // runs on
    d.target.run_state = run_running;
    const uint32_t start = debug_clock::now;
    emu_break(d, 0);
    EXPECT_EQ(count(link_code_break), 1);
    EXPECT_GE(debug_clock::now - start, 10u);
    EXPECT_TRUE(d.runctl.break_sent);
    // Inside a fast-poll window the wait is 100 ms.
    fake.seen.clear();
    fast_poll_open(d, fast_poll_access);
    const uint32_t start2 = debug_clock::now;
    emu_break(d, 0);
    EXPECT_GE(debug_clock::now - start2, 100u);
    // A stopped target: error 3, unless a spot stop is pending.
    d.target.run_state = run_stopped;
    EXPECT_THROW(emu_break(d, 0), command_abort);
    EXPECT_EQ(d.error.code, emu_err_not_running);
    d.runctl.spot_stop = true;
    emu_break(d, 0);
    EXPECT_FALSE(d.runctl.spot_stop);
}

// A simulated target runs only inside the status polls: each poll of the
// wait for a stop is told to run no longer than what is left of the wait.
TEST_F(run_fake, TheWaitForAStopLetsNoPollOutlastIt) {
    select(bf_local_10000);
    static std::vector<uint32_t> looks;
    looks.clear();
    d.run.look_within = [](debugger_state&, uint32_t ms) { looks.push_back(ms); };
    d.target.run_state = run_running;
    fake.answer(link_code_status, {1, {1}});  // runs on
    EXPECT_EQ(emu_wait_stopped(d, 10), 1);
    ASSERT_FALSE(looks.empty());
    EXPECT_EQ(looks.front(), 10u);
    for (size_t i = 1; i < looks.size(); ++i) EXPECT_LE(looks[i], looks[i - 1]) << i;
    EXPECT_EQ(int(looks.size()), count(link_code_status)) << "one look before every poll";
}

// A main-loop pass that polls a running target while input waits for the
// loop (and no script runs) keeps that poll to the next tick, so that the
// input is not held up; without input, or while a script runs and takes
// the input later anyway, the poll runs its whole period.
TEST_F(run_fake, APassWithInputWaitingPollsARunningTargetOnlyToTheNextTick) {
    select(bf_local_10000);
    static std::vector<uint32_t> looks;
    static bool input = false, script = false;
    looks.clear();
    d.run.look_within = [](debugger_state&, uint32_t ms) { looks.push_back(ms); };
    const host_interface saved = host();
    host().input_waiting = [] { return input; };
    services().script.running = [] { return script; };
    d.target.run_state = run_running;
    fake.answer(link_code_status, {1, {1}});  // runs on
    struct pass_case {
        bool input, script;
        std::vector<uint32_t> looks;
    };
    const pass_case cases[] = {
        {false, false, {}},
        {true, false, {0}},
        {true, true, {}},
    };
    for (const pass_case& c : cases) {
        input = c.input;
        script = c.script;
        looks.clear();
        const int polls = count(link_code_status);
        debug_clock::now += 1000;  // past the poll throttle
        debugger_run_pass(d);
        EXPECT_EQ(looks, c.looks) << "input " << c.input << " script " << c.script;
        EXPECT_EQ(count(link_code_status), polls + 1) << "the pass polls the running target";
    }
    // A stopped target is not polled for the input's sake.
    d.target.run_state = run_stopped;
    input = true;
    script = false;
    looks.clear();
    debugger_run_pass(d);
    EXPECT_TRUE(looks.empty());
    host() = saved;
}

// A target that runs until it gets a break request.
struct breakable_target {
    static int handle(void* self, link_request& r, request_length_word length, uint32_t) {
        auto& f = *static_cast<fake_backend*>(self);
        f.seen.push_back(record_of(r, length));
        bool broken = false;
        for (const recorded_request& e : f.seen) broken |= e.code == link_code_break;
        link_set_result(r, link_result_done);
        std::memset(link_data(r), 0, 16);
        if (link_request_code(r) == link_code_status) link_data(r)[0] = broken ? 0 : 1;
        return int(request_reply_limit(length));
    }
};

TEST_F(run_fake, OneAccessStopsTheTargetAndRestartsItWithMode12) {
    select(bf_local_10000);
    d.backend.installed = {breakable_target::handle, &fake, nullptr, "breakable"};
    d.target.run_state = run_running;
    EXPECT_TRUE(run_stop_for_access(d));
    EXPECT_EQ(count(link_code_break), 1);
    EXPECT_EQ(d.target.run_state, run_stopped);
    run_restart_after_access(d);
    EXPECT_EQ(fake.seen.back().code, link_code_go);
    EXPECT_EQ(d.target.run_state, run_running);
}

TEST_F(run_fake, StepOnceRefusesAnInvalidBreakpointSet) {
    select(bf_local_10000);
    d.run.bp_validity = [](debugger_state&) { return -1; };
    msg_state().last_key.clear();
    EXPECT_THROW(emu_step_once(d), command_abort);
    EXPECT_EQ(msg_state().last_key, "#emu_bpinvalid");
    EXPECT_TRUE(fake.seen.empty());
}

struct step_seen {
    static inline int onchip_kind = -1;
    static inline uint32_t decoded = 0;
};

TEST_F(run_fake, StepPreparationSetsTheTraceBitAndRaisesFetchFailures) {
    select(bf_local_10000);
    d.registers.words[regw::pc] = 0x4000;
    d.registers.words[regw::msr] = 0x2000;
    d.registers.words[regw::valid] = 1;
    std::vector<uint8_t> insn = {0x38, 0x60, 0x00, 0x01};
    fake.answer(link_code_read_memory, {1, insn});
    d.run.onchip_bp_handler = [](debugger_state&, int kind) { step_seen::onchip_kind = kind; };
    d.run.instruction_decode = [](debugger_state&, uint32_t, uint32_t insn) {
        step_seen::decoded = insn;
        return uint8_t(7);
    };
    emu_break_step(d, go_mode_asm_step | go_no_stop_notify);
    EXPECT_EQ(step_seen::onchip_kind, 2);
    EXPECT_EQ(step_seen::decoded, 0x38600001u);
    EXPECT_EQ(d.step_decoded, 7);
    ASSERT_GE(fake.seen.size(), 3u);
    EXPECT_EQ(fake.seen[0].code, link_code_read_memory);
    EXPECT_EQ(fake.seen[0].params[0], 0x4000u);
    // The trace bit went to the target before the step.
    const recorded_request& msr = fake.seen[1];
    EXPECT_EQ(msr.code, link_code_write_register);
    EXPECT_EQ(get_u32be(msr.data.data()), 0x2400u);
    EXPECT_EQ(fake.seen[2].code, link_code_single_step);
    // A fetch that fails with a bus error still steps; another code raises.
    fake.seen.clear();
    d.target.run_state = run_stopped;
    fake.script.clear();
    fake.answer(link_code_read_memory, {emu_err_bus_error, {}});
    emu_break_step(d, go_mode_asm_step);
    EXPECT_EQ(count(link_code_single_step), 1);
    d.target.run_state = run_stopped;
    fake.script.clear();
    fake.answer(link_code_read_memory, {emu_err_memory_not_valid, {}});
    fake.seen.clear();
    EXPECT_THROW(emu_break_step(d, go_mode_asm_step), command_abort);
    for (const recorded_request& e : fake.seen) EXPECT_NE(e.code, link_code_single_step);
    // The simulator steps without the trace bit.
    select(bf_simulator);
    d.registers.words[regw::msr] = 0x2000;
    fake.script.clear();
    fake.answer(link_code_read_memory, {1, insn});
    emu_break_step(d, go_mode_asm_step);
    EXPECT_EQ(d.registers.words[regw::msr] & 0x400u, 0u);
}

// Before a step of a 6xx-class core behind a controller the comparators are
// cleared and then programmed without breakpoints, which puts the trap
// vector back into the IABR; elsewhere they are only cleared.
TEST_F(run_fake, A6xxStepBehindAControllerPutsTheVectorBack) {
    static std::vector<int> kinds;
    struct {
        const char* what;
        uint32_t hw;
        onchip_variant onchip;
        std::vector<int> kinds;
    } cases[] = {
        {"MPC7xx, controller", bf_controller, onchip_7xx, {bhk_clear, bhk_program}},
        {"e300, in-circuit emulator", bf_ice, onchip_e300, {bhk_clear, bhk_program}},
        {"MPC7xx, debug module", bf_module, onchip_7xx, {bhk_clear}},
        {"MPC8540, controller", bf_controller, onchip_e500, {bhk_clear}},
    };
    for (const auto& c : cases) {
        select(c.hw);
        d.core_backend.onchip = c.onchip;
        d.cpu.flags = c.onchip == onchip_e500 ? cff_85xx : cff_74xx;
        d.registers.words[regw::pc] = 0x4000;
        d.registers.words[regw::msr] = 0x2002;
        d.registers.words[regw::valid] = 1;
        fake.script.clear();
        fake.seen.clear();
        fake.answer(link_code_read_memory, {1, {0x38, 0x60, 0x00, 0x01}});
        kinds.clear();
        d.run.onchip_bp_handler = [](debugger_state&, int kind) { kinds.push_back(kind); };
        d.run.instruction_decode = [](debugger_state&, uint32_t, uint32_t) { return uint8_t(0); };
        try {
            emu_break_step(d, go_mode_asm_step | go_no_stop_notify);
        } catch (...) {
            ADD_FAILURE() << c.what << ": the step raised";
        }
        EXPECT_EQ(kinds, c.kinds) << c.what;
        d.core_backend.onchip = onchip_none;
    }
}

// SYStem.Option IBUS reaches the MPC5xx/8xx core at once: the mode in
// ICTRL while the target is stopped; the MPC565 emulation module with
// branch trace raises it to what the trace needs (PTM allows 2 in the low
// bits, else 1); nothing while the target runs, nor on other cores.
TEST_F(run_fake, TheShowCycleModeGoesToIctrl) {
    struct {
        const char* what;
        uint64_t cpu;
        bool emulation, btm, ptm, running;
        uint8_t ibus;
        int written;  // -1: no write
    } cases[] = {
        {"MPC860, NONE", cff_8xx, false, false, false, false, 7, 7},
        {"MPC860, SERIND", cff_8xx, false, false, false, false, 2, 2},
        {"MPC565 pod, BTM, NONE", cff_5xx, true, true, false, false, 7, 5},
        {"MPC565 pod, BTM and PTM, NONE", cff_5xx, true, true, true, false, 7, 6},
        {"MPC565 pod, BTM, SERALL", cff_5xx, true, true, false, false, 0, 0},
        {"MPC860 running", cff_8xx, false, false, false, true, 7, -1},
        {"MPC7400", cff_74xx, false, false, false, false, 7, -1},
    };
    for (const auto& c : cases) {
        select(c.emulation ? bf_ice : bf_controller);
        d.system.emulator.pod = c.emulation ? epk_mpc565 : 0;
        d.cpu.flags = c.cpu;
        d.system.on_off[so_btm] = c.btm;
        d.system.on_off[so_ptm] = c.ptm;
        d.system.ibus = c.ibus;
        d.target.run_state = c.running ? run_running : run_stopped;
        fake.seen.clear();
        core_apply_debug_mode(d);
        int written = -1;
        for (const recorded_request& e : fake.seen)
            if (e.code == link_code_write_memory && e.params[0] == 158 * 4) written = int(get_u32be(e.data.data()));
        EXPECT_EQ(written, c.written) << c.what;
        if (c.written >= 0) EXPECT_EQ(d.system.ibus, uint8_t(c.written)) << c.what << ": the option keeps the mode";
    }
}

// An MPC8xx behind a probe with MSR[RI] clear: the moves to and from SRR0
// and SRR1 and rfi are done on the host (SRR0/SRR1 hold what an interrupt
// saved, which the debug entry of a step would overwrite); no step runs.
// With RI set, or on the simulator, the instruction is stepped.
TEST_F(run_fake, StepWithRiClearDoesTheSrrMovesAndRfiOnTheHost) {
    struct {
        const char* what;
        uint32_t hw;
        uint32_t msr;
        uint32_t instruction;
        bool stepped;
        int changed;  // register entry that takes `value`
        uint32_t value, pc_after;
    } cases[] = {
        {"mtspr SRR1,r5", bf_controller, 0x1000, 0x7CBB03A6, false, regw::srr1, 0x55, 0x4004},
        {"mfspr r3,SRR0", bf_controller, 0x1000, 0x7C7A02A6, false, 3, 0x7000, 0x4004},
        {"rfi", bf_controller, 0x1000, 0x4C000064, false, regw::msr, 0x1032, 0x7000},
        {"mfspr r3,SRR0 with RI set", bf_controller, 0x1002, 0x7C7A02A6, true, -1, 0, 0},
        {"another instruction", bf_controller, 0x1000, 0x38600001, true, -1, 0, 0},
        {"the simulator", bf_simulator, 0x1000, 0x7C7A02A6, true, -1, 0, 0},
    };
    for (const auto& c : cases) {
        select(c.hw);
        d.cpu.flags = cff_8xx;
        fake.script.clear();
        fake.seen.clear();
        d.registers.words[regw::pc] = 0x4000;
        d.registers.words[regw::msr] = c.msr;
        d.registers.words[regw::srr0] = 0x7000;
        d.registers.words[regw::srr1] = 0xABCD1032;
        d.registers.words[3] = 0;
        d.registers.words[5] = 0x55;
        d.registers.words[regw::valid] = 1;
        std::vector<uint8_t> insn(4);
        put_u32be(insn.data(), c.instruction);
        fake.answer(link_code_read_memory, {1, insn});
        d.run.onchip_bp_handler = [](debugger_state&, int) {};
        d.run.instruction_decode = [](debugger_state&, uint32_t, uint32_t) { return uint8_t(0); };
        emu_break_step(d, go_mode_asm_step | go_no_stop_notify);
        const bool stepped = count(link_code_single_step) + count(link_code_go) > 0;
        EXPECT_EQ(stepped, c.stepped) << c.what;
        if (c.stepped) continue;
        EXPECT_EQ(d.registers.words[c.changed], c.value) << c.what;
        EXPECT_EQ(d.registers.words[regw::pc], c.pc_after) << c.what;
        EXPECT_GE(count(link_code_write_register), 1) << c.what << ": the target takes the registers";
    }
}

TEST_F(run_fake, TheStepOfCoresThatStepByTheDecodingCarriesItsFirstByte) {
    const std::vector<uint8_t> insn = {0x38, 0x60, 0x00, 0x01};
    d.run.instruction_decode = [](debugger_state&, uint32_t, uint32_t) { return uint8_t(0x5A); };
    struct {
        const char* what;
        uint32_t backend;
        uint64_t cpu;
        uint32_t block;  // go block bytes sent
    } cases[] = {
        {"e500 on the simulator", bf_simulator, cff_85xx | cff_e200_e500, 4},
        {"e200 on a controller probe", bf_controller, cff_55xx | cff_e200_e500, 4},
        {"7447 through a GDB stub", bf_gdb, cff_74xx | cff_7447_7448, 4},
        {"7400: no block", bf_simulator, cff_74xx, 0},
        {"e500 on an adapter probe: the adapter's registers", bf_adapter_1000, cff_85xx | cff_e200_e500, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        select(c.backend);
        d.cpu.flags = c.cpu;
        d.registers.words[regw::pc] = 0x4000;
        d.registers.words[regw::msr] = 0x2000;
        d.registers.words[regw::valid] = 1;
        d.step_decoded = 0;
        fake.seen.clear();
        fake.script.clear();
        fake.answer(link_code_read_memory, {1, insn});
        fake.answer(link_code_single_step, {1, {}, 16});
        emu_break_step(d, go_mode_asm_step | go_no_stop_notify);
        const recorded_request* step = nullptr;
        for (const recorded_request& e : fake.seen)
            if (e.code == link_code_single_step) step = &e;
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->params[0], c.block);
        EXPECT_EQ(request_send_length(step->length), c.block ? 144 + c.block : 40u);
        if (c.block == 4) {
            EXPECT_EQ(step->data, (std::vector<uint8_t>{0x5A, 0, 0, 0}));
        }
    }
}

TEST_F(run_fake, SamplingInNonstopModeWarnsAndRequest38AnswersThePc) {
    select(bf_gdb);
    d.system.cpu_access = cpu_access_nonstop;
    d.target.run_state = run_running;
    uint32_t pc = 0, klass = 0;
    msg_state().last_key.clear();
    EXPECT_EQ(emu_sample_running_target(d, &pc, &klass, 0, 0, nullptr, 0, 0, 0), 2);
    EXPECT_EQ(msg_state().last_key, "#emu_nonstop");
    EXPECT_EQ(count(link_code_break), 0);

    select(bf_simulator);
    d.target.run_state = run_running;
    std::vector<uint8_t> sample(12);
    put_u32be(sample.data() + 8, 0x10000040);
    fake.answer(link_code_sample_pc, {1, sample});
    EXPECT_EQ(emu_sample_running_target(d, &pc, &klass, 0, 0, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(pc, 0x10000040u);
    EXPECT_EQ(klass, 0x11100000u);
    EXPECT_EQ(d.runctl.fast_poll, fast_poll_access);
    fake.script.clear();
    fake.answer(link_code_sample_pc, {emu_err_timeout, {}});
    EXPECT_EQ(emu_sample_running_target(d, &pc, &klass, 0, 0, nullptr, 0, 0, 0), 2);
    // With the option, asking for the PC is error 10.
    EXPECT_EQ(emu_sample_running_target(d, &pc, &klass, 1, 1, nullptr, 0, 0, 0), 2);
    EXPECT_EQ(d.error.code, emu_err_not_implemented);
}

TEST_F(run_fake, TheThrottledPollSkipsWhileNothingWasSent) {
    select(bf_local_10000);
    d.target.run_state = run_running;
    fake.answer(link_code_status, {1, {0}});
    emu_poll_state_throttled(d);
    EXPECT_EQ(count(link_code_status), 1);
    EXPECT_EQ(d.target.run_state, run_stopped);
    emu_poll_state_throttled(d);
    EXPECT_EQ(count(link_code_status), 1);
    debug_clock::now += 100;
    d.target.run_state = run_running;
    emu_poll_state_throttled(d);
    EXPECT_EQ(count(link_code_status), 2);
}

TEST_F(run_fake, AStopEvaluationThatRestartsGoesOnWithMode12) {
    select(bf_local_10000);
    d.target.run_state = run_running;
    d.runctl.break_asked = false;
    d.run.stop_cause_decode = [](debugger_state& dd, int) { dd.runctl.bp_hit = true; };
    d.run.bp_hit_evaluate = [](debugger_state&) { return false; };
    fake.answer(link_code_status, {1, {0}});
    emu_poll_state(d, 0);
    // The evaluation restarted the target: a fast-poll window and a go.
    EXPECT_EQ(d.runctl.fast_poll, fast_poll_restart);
    EXPECT_EQ(d.target.run_state, run_running);
    EXPECT_EQ(fake.seen.back().code, link_code_go);
    // A break that was asked for ends the evaluation: the stop stands.
    d.runctl.break_asked = true;
    EXPECT_EQ(stop_evaluate(d), 1);
    EXPECT_FALSE(d.runctl.break_asked);
    EXPECT_EQ(stop_without_break(d), 0);
}

// A stop the trace side made (its state word 2) with no breakpoint hit and
// no user break is remembered as such at the stop's decoding, although the
// stop evaluation forgets a user break afterwards; a go and a Break on the
// stopped target clear it.
TEST_F(run_fake, TheStopsOwnAnswerOfStopWithoutBreakIsKeptTillTheNextGo) {
    select(bf_local_10000);
    d.run.trace_state_word = [](debugger_state&) { return 2; };
    static bool hit;
    d.run.stop_cause_decode = [](debugger_state& dd, int) { dd.runctl.bp_hit = hit; };
    d.run.bp_hit_evaluate = [](debugger_state&) { return true; };
    struct {
        const char* what;
        bool hit, user_break, seen;
    } cases[] = {
        {"the trace side's own stop", false, false, true},
        {"a breakpoint hit", true, false, false},
        {"a user break", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hit = c.hit;
        d.target.run_state = run_running;
        d.runctl.break_asked = c.user_break;
        d.runctl.stop_without_break_seen = !c.seen;
        fake.script.clear();
        fake.answer(link_code_status, {1, {0}});
        emu_poll_state(d, 0);
        EXPECT_EQ(d.target.run_state, run_stopped);
        EXPECT_FALSE(d.runctl.break_asked);
        EXPECT_EQ(d.runctl.stop_without_break_seen, c.seen);
    }
    hit = false;
    d.target.run_state = run_running;
    fake.answer(link_code_status, {1, {0}});
    emu_poll_state(d, 0);
    ASSERT_TRUE(d.runctl.stop_without_break_seen);
    EXPECT_THROW(emu_break(d, 0), command_abort);  // not running
    EXPECT_FALSE(d.runctl.stop_without_break_seen);
}

// --- the simulator ----------------------------------------------------------------------------

struct run_sim : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    request_recorder rec;
    void SetUp() override {
        debug_test::SetUp();
        sim_services_reset();
        sim_install_model_services(simul_sim_services(*target));
        sim_engine_reset();
        sim_backend_reset();
        debugger_backends_install(d);
        interface_line_parse(d, "SIM");
        debugger_startup(d);
        system_cpu_select(d, 128);  // MPC7400
        ASSERT_EQ(system_up(d), 1);
        rec.wrap(d);
    }
    void TearDown() override {
        sim_services_reset();
        debug_test::TearDown();
    }
    static address_value data_at(uint32_t offset) {
        address_value a{};
        a.offset = offset;
        a.mode = class_d;
        return a;
    }
    static std::string run_tool(const std::string& cmd) {
        FILE* f = popen((cmd + " 2>/dev/null").c_str(), "r");
        std::string out;
        if (!f) return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        pclose(f);
        return out;
    }
};

TEST_F(run_sim, AProgramIsSteppedRunSampledAndStoppedAndItsStoreAreaMatchesQemu) {
    const ppc_program& p = ppc_program::get("store_area.c");
    if (!p.error.empty()) GTEST_SKIP() << p.error;
    const uint32_t main_at = p.symbols.at("main"), start = p.symbols.at("_start");
    const uint32_t area = p.symbols.at("ksx_store_area"), area_end = p.symbols.at("ksx_store_area_end");
    ASSERT_EQ(p.base, main_at);
    // The program goes in through the memory layer, in its pieces.
    link_request* w = mem_write_request(d, data_at(p.base), uint32_t(p.image.size()), 0, p.image.data(), mwm_write,
                                        false);
    ASSERT_EQ(link_request_finish(d, *w), 1);
    ASSERT_EQ(register_file_read(d, true), 1);
    reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, start);
    reg_write_raise(d, regset_main, 1, 0xFFFFFFFFu, 0x10080000);
    ASSERT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[regw::pc], start);
    EXPECT_EQ(d.registers.words[1], 0x10080000u);

    // One step: the PC goes where objdump says the instruction at _start
    // leads (a bl to main).
    emu_step_once(d);
    EXPECT_EQ(d.target.run_state, run_stopped);
    ASSERT_EQ(register_file_read(d, false), 1);
    EXPECT_EQ(rec.log.back().code, link_code_read_registers);
    bool stepped = false;
    for (const recorded_request& e : rec.log) stepped |= e.code == link_code_single_step;
    EXPECT_TRUE(stepped);
    scratch_dir dir;
    const std::string elf = dir / "prog.elf";
    run_tool("python3 '" + std::string(KESTREL_SOURCE_TREE) + "/tools/ppcref.py' build '" + KESTREL_SOURCE_TREE +
             "/tests/debug/programs/store_area.c' -o '" + elf + "'");
    const std::string dis = run_tool("powerpc-linux-gnu-objdump -d '" + elf + "'");
    char needle[32];
    std::snprintf(needle, sizeof needle, "%x:", start);
    const size_t line = dis.find(needle);
    ASSERT_NE(line, std::string::npos);
    const size_t bl = dis.find("bl", line);
    ASSERT_NE(bl, std::string::npos);
    const uint32_t target_pc = uint32_t(std::stoul(dis.substr(bl + 2), nullptr, 16));
    EXPECT_EQ(target_pc, main_at);
    EXPECT_EQ(d.registers.words[regw::pc], target_pc);

    // Go; samples lie in the text until the program leaves it at its sc.
    rec.log.clear();
    emu_go_request(d, go_mode_go);
    int inside = 0;
    bool left = false;
    for (int i = 0; i < 20000 && !left; ++i) {
        uint32_t pc = 0, klass = 0;
        ASSERT_EQ(emu_sample_running_target(d, &pc, &klass, 0, 0, nullptr, 0, 0, 0), 1);
        EXPECT_EQ(klass, 0x11100000u);
        if (pc >= main_at && pc < start + 0x20) ++inside;
        else left = true;
        emu_poll_state(d, 0);
    }
    EXPECT_TRUE(left);
    EXPECT_GT(inside, 0);
    // Break: request 45 only when the target still runs.
    const bool running = d.target.run_state != run_stopped;
    if (running) emu_break(d, 0);
    bool sent45 = false;
    for (const recorded_request& e : rec.log) sent45 |= e.code == link_code_break;
    EXPECT_EQ(sent45, running);
    EXPECT_EQ(emu_wait_stopped(d, 100), 0);

    std::vector<uint8_t> back(area_end - area);
    ASSERT_EQ(mem_read(d, data_at(area), uint32_t(back.size()), 0, back.data()), 1);
    const std::string qemu = run_tool("qemu-ppc -cpu 7400 '" + elf + "'");
    if (qemu.empty()) GTEST_SKIP() << "qemu-ppc gave no output";
    ASSERT_EQ(qemu.size(), back.size());
    EXPECT_TRUE(std::memcmp(qemu.data(), back.data(), back.size()) == 0);
}

// The routine runner: a routine in memory runs from its entry with EE
// cleared, RI set, R3 the work area and R1 below its end, stops at the
// return address, and the registers are put back afterwards.
TEST_F(run_sim, ARoutineRunsWithItsRegistersAndTheSavedOnesComeBack) {
    constexpr uint32_t entry = 0x00010000, back = 0x00010100, work = 0x00020000;
    // mfmsr r5; addi r4, r3, 5; blr; and "b ." at the return address.
    const uint8_t code[] = {0x7C, 0xA0, 0x00, 0xA6, 0x38, 0x83, 0x00, 0x05, 0x4E, 0x80, 0x00, 0x20};
    const uint8_t trap[] = {0x48, 0x00, 0x00, 0x00};
    ASSERT_EQ(mem_write(d, data_at(entry), sizeof code, 0, code, mwm_write), 1);
    ASSERT_EQ(mem_write(d, data_at(back), sizeof trap, 0, trap, mwm_write), 1);
    ASSERT_EQ(register_file_read(d, true), 1);
    reg_write_raise(d, regset_main, regw::msr, 0xFFFFFFFFu, 0x9030u);  // EE, ME, IR, DR; RI clear
    reg_write_raise(d, regset_main, 4, 0xFFFFFFFFu, 0x1234);
    ASSERT_EQ(register_file_read(d, true), 1);
    const register_file before = d.registers;
    const uint32_t msr = before.words[regw::msr];
    ASSERT_TRUE(msr & 0x8000u);

    ASSERT_EQ(target_routine_setup(d, entry, back, work, 0x100, 0x20), 1);
    ASSERT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[regw::msr], (msr & ~0x8000u) | 0x2u);  // EE cleared, RI set, the rest kept
    EXPECT_EQ(d.registers.words[1], work + 0x100 + 0x20 - 16);
    EXPECT_EQ(d.registers.words[3], work);
    EXPECT_EQ(d.registers.words[regw::lr], back);
    EXPECT_EQ(d.registers.words[regw::pc], entry);

    address_value at{};
    at.offset = back;
    at.mode = d.registers.words[regw::program_class];
    go_to_address(d, at);
    EXPECT_EQ(emu_wait_stopped(d, 2000), 0);
    ASSERT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[regw::pc], back);
    EXPECT_EQ(d.registers.words[4], work + 5);
    EXPECT_EQ(d.registers.words[5] & 0x8002u, 0x2u);  // as the routine saw it

    target_routine_restore(d);
    for (int i = 0; i < regw::valid; ++i) EXPECT_EQ(d.registers.words[i], before.words[i]) << "word " << i;
}

// A task's context from the OS awareness's register list: values taken as
// they are, saved registers read from memory in the target's byte order
// (1, 2 and 4 bytes), skipped entries; the view of the task shows the
// image, Register.TASK's show puts it in the file until the swap back.
namespace task_fake {
std::vector<task_register_location> list;
bool listed = true;
uint32_t space(debugger_state&, uint32_t magic) { return 0x10000 | (magic & 0xFF); }
bool registers(debugger_state&, uint32_t, std::vector<task_register_location>* out) {
    if (!listed) return false;
    *out = list;
    return true;
}
}  // namespace task_fake

TEST_F(run_sim, ATaskImageTakesTheRegistersOfTheTaskList) {
    constexpr uint32_t saved = 0x00030000, magic = 0x4711;
    const uint8_t frame[] = {0x11, 0x22, 0x33, 0x44, 0xAB, 0xCD, 0x7E};
    ASSERT_EQ(mem_write(d, data_at(saved), sizeof frame, 0, frame, mwm_write), 1);
    ASSERT_EQ(register_file_read(d, true), 1);
    reg_write_raise(d, regset_main, 5, 0xFFFFFFFFu, 0x5555);
    ASSERT_EQ(register_file_read(d, true), 1);
    const register_file real = d.registers;
    d.breaks.tasks.space_id = task_fake::space;
    d.breaks.tasks.register_list = task_fake::registers;
    task_fake::listed = true;
    task_fake::list = {{"pc", 0x00012340, 0}, {"R1", saved, 4}, {"LR", saved + 4, 2}, {"r31", saved + 6, 1},
                       {"R5", saved, -1}, {"R6", 7, 9}, {"", 0, 0}, {"R7", 1, 0}};
    const register_name_marks marks = register_names_mark_active(d);
    register_file image{};
    ASSERT_EQ(register_task_image(d, image, magic, marks), 1);
    EXPECT_EQ(image.words[regw::pc], 0x00012340u);
    EXPECT_EQ(image.words[1], 0x11223344u);
    EXPECT_EQ(image.words[regw::lr], 0xABCDu);
    EXPECT_EQ(image.words[31], 0x7Eu);
    EXPECT_EQ(image.words[5], 0x5555u);          // skipped: the file's
    EXPECT_EQ(image.words[6], real.words[6]);    // kind 9: skipped
    EXPECT_EQ(image.words[7], real.words[7]);    // after the end of the list
    EXPECT_EQ(image.words[regw::address_space], 0x11u);
    EXPECT_EQ(image.words[regw::valid], 1u);
    EXPECT_EQ(image.words[regw::read_status], 0u);

    // An unknown name, a name the CPU does not offer (an MPC7400 has no
    // CSRR0), and no list at all.
    for (const char* bad : {"R32", "CSRR0"}) {
        task_fake::list = {{"R3", 1, 0}, {bad, 2, 0}};
        EXPECT_EQ(register_task_image(d, image, magic, marks), 255) << bad;
        EXPECT_EQ(image.words[regw::valid], 0u);
        EXPECT_EQ(image.words[regw::read_status], 255u);
    }
    task_fake::listed = false;
    EXPECT_EQ(register_task_image(d, image, magic, marks), 14);

    // The views: a task selector shows the task's image, the foreground
    // set the file; Register.TASK's show keeps the real registers for the
    // swap back.
    task_fake::listed = true;
    task_fake::list = {{"R3", 0x3333, 0}};
    register_file buffer{};
    const register_file* shown = register_set_select(d, int32_t(magic), magic, buffer, marks);
    ASSERT_EQ(shown, &buffer);
    EXPECT_EQ(shown->words[3], 0x3333u);
    EXPECT_EQ(register_set_select(d, -1, 0, buffer, marks), &d.registers);
    register_task_show(d, magic, marks);
    EXPECT_TRUE(d.markers.task);
    EXPECT_EQ(d.markers.shown_task, magic);
    EXPECT_EQ(d.registers.words[3], 0x3333u);
    EXPECT_EQ(register_set_select(d, int32_t(magic), magic, buffer, marks), &d.registers);
    EXPECT_EQ(register_swap_back(d), 1);
    EXPECT_FALSE(d.markers.task);
    ASSERT_EQ(register_file_read(d, true), 1);
    EXPECT_EQ(d.registers.words[3], real.words[3]);
    EXPECT_EQ(register_swap_back(d), 0);
    task_fake::listed = false;
    EXPECT_THROW(register_task_show(d, magic, marks), command_abort);
    EXPECT_FALSE(d.markers.task);
    d.breaks.tasks = default_break_task_services;
}

// --- stop causes --------------------------------------------------------------------------------

struct stop_cause : run_fake {
    void SetUp() override {
        run_fake::SetUp();
        select(bf_controller);
        d.target.power_present = true;
        d.start_count = 1;
    }
    void read_breakpoint(uint32_t offset) {
        bp_add_args a;
        a.start.offset = offset;
        a.start.mode = class_d;
        a.types = bpt_read;
        bp_add(d, a);
    }
    std::string state_text() {
        uint8_t code = 0;
        return state_line_text(d, &code);
    }
};

// The cause register read through the enabled events (the MPC8xx's
// default DER 0x2082400F masks deci and rst out), the 440 and Book E bits
// and the 40x bits: the text the state line shows, or none.
TEST_F(stop_cause, CauseRegistersGiveTheStateLinesText) {
    struct row {
        uint64_t family;
        uint32_t cause;
        bool notrap, single_step;
        const char* text;
    };
    const row rows[] = {
        {cff_8xx, 0x00000002, false, false, "stopped by ebrk"},
        {cff_8xx, 0x00000003, false, false, ""},  // the debug port's own stop comes first
        {cff_5xx, 0x00004000, false, false, "stopped by sei"},
        {cff_8xx, 0x00004000, true, false, ""},  // NOTRAP: no sei text, the PC lookup finds nothing
        {cff_8xx, 0x00024000, true, false, "stopped by tri"},
        {cff_8xx, 0x00020000, false, true, ""},  // the trace event of a single step
        {cff_8xx, 0x00200000, false, false, ""},  // deci masked out
        {cff_8xx, 0x60000000, false, false, "stopped by chstp"},
        {cff_8xx, 0x00000004, false, false, ""},  // an instruction breakpoint: the PC lookup
        {cff_440 | cff_4xx, 0x02008000, false, false, "stopped by interrupt"},
        {cff_440 | cff_4xx, 0x00008000, false, false, "stopped by return"},
        {cff_440 | cff_4xx, 0x00040000, false, false, "stopped by dcomp1"},
        {cff_e200_e500 | cff_85xx, 0x00010000, false, false, "stopped by dcomp2"},
        {cff_4xx | cff_405, 0x20000000, false, false, "stopped by exception"},
        {cff_4xx | cff_405, 0x00200000, false, false, "stopped by dcomp2"},
        {cff_4xx | cff_405, 0x02008000, false, false, ""},  // the 440's bits mean nothing on a 40x
        {cff_74xx, 0xFFFFFFFF, false, false, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.family << " " << r.cause);
        d.cpu.flags = r.family;
        d.registers.words[regw::icr] = r.cause;
        d.system.on_off[so_notrap] = r.notrap;
        d.runctl.single_step = r.single_step;
        d.runctl.stop_message.clear();
        EXPECT_EQ(stop_cause_decode(d, 0), 0);
        const std::string text = std::string(r.text) + std::string(21 - std::strlen(r.text), ' ');
        EXPECT_EQ(d.runctl.stop_message, *r.text ? text : "");
        EXPECT_EQ(state_text(), *r.text ? text : "stopped              ");
    }
}

// The events are those TrOnchip.Set last wrote to DER: the system call's
// cause gives its text only while SYSIE is on.
TEST_F(stop_cause, TheEnabledEventsFollowTheTriggerSettings) {
    d.cpu.flags = cff_8xx;
    d.registers.words[regw::icr] = 0x00040000;
    EXPECT_EQ(stop_cause_decode(d, 0), 0);
    EXPECT_EQ(d.runctl.stop_message, "");
    d.tronchip.enabled_events |= 0x00040000;
    EXPECT_EQ(stop_cause_decode(d, 0), 0);
    EXPECT_EQ(state_text(), "stopped by sysi      ");
    d.runctl.stop_message.clear();
    d.tronchip.enabled_events &= ~0x00040000u;
    EXPECT_EQ(stop_cause_decode(d, 0), 0);
    EXPECT_EQ(d.runctl.stop_message, "");
}

// A load/store breakpoint: BAR and the following bytes of its word name
// the read breakpoint that stopped the core; without one the text tells
// the cause.
TEST_F(stop_cause, TheLoadStoreEventLooksUpBarsWord) {
    d.cpu.flags = cff_8xx;
    d.registers.words[regw::icr] = 0x00000008;
    read_breakpoint(0x2003);
    fake.answer(link_code_read_memory, {link_result_done, {0x00, 0x00, 0x20, 0x02}});
    EXPECT_EQ(stop_cause_decode(d, 0), 0);
    EXPECT_EQ(d.runctl.stop_message, "");
    EXPECT_TRUE(d.runctl.data_bp_hit);
    ASSERT_NE(d.bp.hit, nullptr);
    EXPECT_EQ(d.bp.hit->start.offset, 0x2003u);
    EXPECT_EQ(state_text(), "stopped by r/w break ");
    // The read asked for SPR 159.
    ASSERT_EQ(count(link_code_read_memory), 1);

    d.runctl.data_bp_hit = false;
    fake.script.clear();
    fake.answer(link_code_read_memory, {link_result_done, {0x00, 0x00, 0x20, 0x04}});
    EXPECT_EQ(stop_cause_decode(d, 0), 0);
    EXPECT_EQ(d.bp.hit, nullptr);
    EXPECT_EQ(state_text(), "stopped by lbrk      ");
    // A go forgets the text.
    emu_go_request(d, go_mode_go);
    EXPECT_EQ(d.runctl.stop_message, "");
}


// --- JTAG pins -----------------------------------------------------------------------------------

// Request 112 reads one level byte per pin; a failing request sets the
// target error, and a back-end that does not serve it is "not
// implemented" without a request.
TEST_F(run_fake, JtagPinLevelsComeOneBytePerPin) {
    select(bf_controller);
    fake.answer(link_code_jtag_pins, {link_result_done, {1, 0, 7}});
    std::vector<uint8_t> levels;
    ASSERT_EQ(jtag_pin_levels(d, 3, levels), link_result_done);
    EXPECT_EQ(levels, (std::vector<uint8_t>{1, 0, 7}));
    ASSERT_EQ(count(link_code_jtag_pins), 1);
    EXPECT_EQ(jtag_pin_line(0, levels[0]), "    0HIGH");
    EXPECT_EQ(jtag_pin_line(1, levels[1]), "    1LOW ");
    EXPECT_EQ(jtag_pin_line(12345, 1), "12345HIGH");

    fake.script.clear();
    fake.answer(link_code_jtag_pins, {emu_err_timeout, {}});
    EXPECT_EQ(jtag_pin_levels(d, 3, levels), emu_err_timeout);
    EXPECT_EQ(d.error.code, emu_err_timeout);
    EXPECT_TRUE(levels.empty());

    fake.served = {link_code_status};
    EXPECT_EQ(jtag_pin_levels(d, 3, levels), emu_err_not_implemented);
    EXPECT_EQ(d.error.key, "#emu_errnotimp");
    EXPECT_EQ(count(link_code_jtag_pins), 2);
}

// The raw message of manual JTAG: the marks, the bit count, the
// operations and the terminator; the option byte and the first parameter
// carry the total length. While locked the message keeps the probe
// interface lock and has no terminator; an unlock sends the terminator
// alone.
TEST_F(run_fake, JtagOperationsGoInOneRawMessage) {
    select(bf_controller);
    struct message_case {
        std::vector<uint8_t> ops;
        bool locked;
        std::vector<uint8_t> sent;
    };
    const message_case cases[] = {
        // JTAG.PIN TMS High TCK Low
        {{jtag_op_set(jpin_tms, 1), jtag_op_set(jpin_tck, 0)}, false, {0xFF, 0xFF, 16, 0, 0, 0, 0x0B, 0x0E, 0}},
        // JTAG.PIN DISable
        {{jtag_op_set(jpin_enable, 1)}, false, {0xFF, 0xFF, 8, 0, 0, 0, 0x27, 0}},
        {{jtag_op_set(jpin_tms, 1)}, true, {0xFF, 0xFF, 8, 0, 0, 0, 0x0B}},
        // JTAG.UNLOCK
        {{}, false, {0xFF, 0xFF, 0, 0, 0, 0, 0}},
    };
    for (const message_case& c : cases) {
        fake.seen.clear();
        d.jtag.locked = c.locked;
        fake.answer(link_code_raw_probe_message, {link_result_done, {0xFF, 0xFF, 8, 0, 0, 0, 1}});
        std::vector<uint8_t> reply(c.ops.size());
        jtag_send(d, c.ops.data(), c.ops.size(), reply.data());
        ASSERT_EQ(fake.seen.size(), 1u);
        const recorded_request& e = fake.seen[0];
        EXPECT_EQ(e.data, c.sent);
        EXPECT_EQ(e.option, c.sent.size());
        EXPECT_EQ(e.params[0], c.sent.size());
        EXPECT_EQ(e.core_select, 0);
        EXPECT_EQ(e.header_length, jtag_message_header_short);
        EXPECT_EQ((e.slot_byte & link_slot_keep_lock) != 0, c.locked);
        if (!reply.empty()) EXPECT_EQ(reply[0], 1);
    }
    // A failing request raises the emulator error.
    d.jtag.locked = false;
    fake.script.clear();
    fake.answer(link_code_raw_probe_message, {emu_err_timeout, {}});
    const uint8_t op = jtag_op_read(jpin_tdo);
    uint8_t answer = 0;
    EXPECT_THROW(jtag_send(d, &op, 1, &answer), command_abort);
    EXPECT_EQ(d.error.code, emu_err_timeout);
}

// A shift: per bit a TDO read, the pin's drive and TCK away and back; a
// SHIFTREG raises TMS before its last bit. The TDO reads give the result,
// bit j from the read before bit j.
TEST_F(run_fake, JtagShiftsReadTdoBeforeEachBit) {
    EXPECT_EQ(jtag_shift_ops(jpin_tdi, {1, 0}, 0, false),
              (std::vector<uint8_t>{0x00, 0x07, 0x0F, 0x0E, 0x00, 0x06, 0x0F, 0x0E}));
    EXPECT_EQ(jtag_shift_ops(jpin_tdi, {1}, 0, true), (std::vector<uint8_t>{0x00, 0x0B, 0x07, 0x0F, 0x0E}));
    EXPECT_EQ(jtag_shift_ops(jpin_tms, {0}, 1, false), (std::vector<uint8_t>{0x00, 0x0A, 0x0E, 0x0F}));
    const std::vector<uint8_t> ops = jtag_shift_ops(jpin_tdi, {0, 0, 0}, 0, false);
    std::vector<uint8_t> reply(ops.size(), 0);
    reply[0] = 1;   // bit 0
    reply[8] = 1;   // bit 2
    EXPECT_EQ(jtag_shift_result(ops, reply.data()), 5u);
}

}  // namespace
}  // namespace ksx::test
