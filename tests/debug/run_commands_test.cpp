// Breakpoints that stop the running simulator, through the command
// language: Break.Set, Go, Step, Mode and SETUP on SYStem.CPU 7400 with a C
// program built by the cross compiler. Where a breakpoint stops is checked
// against gdb-multiarch driving the same program under qemu-ppc's GDB stub
// (break *A, continue, $pc $r3 $lr); the software patch against objdump.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/debugger_install.h"
#include "app/system_record.h"
#include "cli/interp.h"
#include "core/recovery.h"
#include "debug/bp_query.h"
#include "debug/bp_run.h"
#include "debug/break_commands.h"
#include "debug/breakpoints.h"
#include "debug/core_backend.h"
#include "debug/debugger_device.h"
#include "debug/debugger_setup.h"
#include "debug/debugger_start.h"
#include "debug/address_classes.h"
#include "debug/register_transfer.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "debug/sim_breakpoints.h"
#include "debug/system_commands.h"
#include "debug/system_modes.h"
#include "debug/target_memory.h"
#include "debug_fixture.h"
#include "core/input_queue.h"
#include "hostcmd/os_device.h"
#include "hostcmd/setup.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"
#include "simul/simul_bus.h"

namespace ksx::test {
namespace {

struct gdb_stop {
    uint32_t pc, r3, lr;
};

// The first `stops` stops of gdb-multiarch at `break *at` in the program
// under qemu-ppc -cpu 7400 (its stub on a Unix socket); empty when a tool
// is missing.
std::vector<gdb_stop> gdb_stops(const std::string& elf, uint32_t at, int stops) {
    if (std::system("command -v qemu-ppc >/dev/null && command -v gdb-multiarch >/dev/null") != 0) return {};
    scratch_dir dir;
    const std::string sock = dir / "stub.sock";
    const std::string qemu = "qemu-ppc -cpu 7400 -g '" + sock + "' '" + elf + "' >/dev/null 2>&1 & ";
    std::string gdb = "for i in 1 2 3 4 5 6 7 8 9 10; do [ -S '" + sock + "' ] && break; sleep 0.2; done; " +
                      "timeout 60 gdb-multiarch -nx -batch -ex 'set architecture powerpc:common' -ex 'target remote " +
                      sock + "'";
    char brk[64];
    std::snprintf(brk, sizeof brk, " -ex 'break *0x%x'", at);
    gdb += brk;
    for (int i = 0; i < stops; ++i) gdb += " -ex continue -ex 'printf \"STOP %x %x %x\\n\", $pc, $r3, $lr'";
    gdb += " -ex kill '" + elf + "'";
    const std::string out = tool_output(qemu + gdb);
    std::vector<gdb_stop> r;
    for (size_t p = out.find("STOP "); p != std::string::npos; p = out.find("STOP ", p + 1)) {
        unsigned pc = 0, r3 = 0, lr = 0;
        if (std::sscanf(out.c_str() + p, "STOP %x %x %x", &pc, &r3, &lr) == 3) r.push_back({pc, r3, lr});
    }
    return r;
}

struct run_cmds : debug_test {
    static inline simul_instance* watched = nullptr;
    static inline debugger_state* watched_state = nullptr;
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    device_record* dev = nullptr;
    void* saved_state = nullptr;
    request_recorder rec;
    scratch_dir dir;
    std::string elf;
    uint32_t a = 0, start = 0;  // the bl to leaf inside callee; _start

    void SetUp() override {
        debug_test::SetUp();
        sim_services_reset();
        sim_install_model_services(simul_sim_services(*target));
        sim_engine_reset();
        sim_backend_reset();
        debugger_backends_install(d);
        // The simulated bus of this test's instance watches the data
        // breakpoints.
        watched = target.get();
        watched_state = &d;
        target->neighbours.data_breakpoints = [](void*) {
            std::vector<simul_data_breakpoint> out;
            for (const sim_watch_range& r : sim_watch_ranges(*watched_state))
                out.push_back({r.first, r.last, r.read, r.write});
            return out;
        };
        target->neighbours.data_breakpoint_hit = [](void*, uint32_t address, uint32_t value, int width,
                                                    int direction) {
            return sim_trigger_check(*watched_state, address, value, width, direction == 1) == 1;
        };
        d.core_backend.services.sim_callback_map_rebuild = [](debugger_state&) { simul_build_callback_map(*watched); };
        interface_line_parse(d, "SIM");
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
        debugger_startup(d);
        ASSERT_EQ(run("SYStem.CPU MPC7400"), "");
        ASSERT_EQ(run("SYStem.Up"), "");
        d.system.mem_access = mem_access_cpu;
        // The bus of this test checks the data breakpoints itself: the
        // simulator's own handler (a core without its family's debug unit).
        d.core_backend.onchip = onchip_simulator;
        core_backend_install(d);
        host().ticks_ms = [] {
            static uint32_t t = 0;
            return ++t;
        };
    }
    void TearDown() override {
        dev->state = saved_state;
        sim_services_reset();
        debug_test::TearDown();
    }
    std::string run(const char* line) {
        msg_state().last_key.clear();
        cmd_execute(line);
        return msg_state().last_key;
    }
    std::string run(const std::string& line) { return run(line.c_str()); }
    static std::string hex(uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%X", v);
        return b;
    }
    // The program written into the simulator, PC at _start, a stack.
    bool load() {
        const ppc_program& p = ppc_program::get("bp_go.c");
        if (!p.error.empty()) return false;
        address_value at{};
        at.offset = p.base;
        at.mode = class_d;
        EXPECT_EQ(mem_write(d, at, uint32_t(p.image.size()), 0, p.image.data(), mwm_write), 1);
        elf = dir / "bp_go.elf";
        EXPECT_EQ(std::system(("python3 '" + std::string(KESTREL_SOURCE_TREE) + "/tools/ppcref.py' build '" +
                               KESTREL_SOURCE_TREE + "/tests/debug/programs/bp_go.c' -o '" + elf + "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
        // A: the bl to leaf inside callee, from objdump.
        const std::string dis = tool_output("powerpc-linux-gnu-objdump -d '" + elf + "'");
        const size_t fn = dis.find("<callee>:");
        const size_t call = dis.find("<leaf>", fn);
        EXPECT_NE(call, std::string::npos);
        const size_t line = dis.rfind('\n', call) + 1;
        a = uint32_t(std::stoul(dis.substr(line), nullptr, 16));
        start = p.symbols.at("_start");
        EXPECT_EQ(register_file_read(d, true), 1);
        reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, start);
        reg_write_raise(d, regset_main, 1, 0xFFFFFFFFu, 0x10080000);
        return true;
    }
    // Waits for the stop, then the pass hook's end of the run; the
    // registers read.
    void finish() {
        for (int i = 0; i < 100 && d.target.run_state != run_stopped; ++i) emu_wait_stopped(d, 1000);
        ASSERT_EQ(d.target.run_state, run_stopped);
        debugger_run_end(d);
        ASSERT_EQ(register_file_read(d, false), 1);
    }
    uint32_t pc() const { return d.registers.words[regw::pc]; }
    uint32_t word_at(uint32_t address) {
        address_value at{};
        at.offset = address;
        at.mode = class_d;
        uint32_t v = 0;
        EXPECT_EQ(mem_read_u32(d, at, &v), 1);
        return v;
    }
};

TEST_F(run_cmds, ABreakpointStopsTheGoWhereGdbStopsAndItsPatchComesOutAgain) {
    if (!load()) GTEST_SKIP() << "no cross compiler";
    const std::vector<gdb_stop> ref = gdb_stops(elf, a, 3);
    const uint32_t original = word_at(a);
    ASSERT_EQ(run("Break.Set " + hex(a)), "");
    rec.wrap(d);
    ASSERT_EQ(run("Go"), "");
    // The trap went in at the go.
    bool patched = false;
    for (const recorded_request& e : rec.log)
        if (e.code == link_code_write_memory && e.params[0] == a && e.data.size() >= 4)
            patched |= e.data[0] == 0x7F && e.data[1] == 0xE0 && e.data[2] == 0x00 && e.data[3] == 0x08;
    EXPECT_TRUE(patched);
    finish();
    EXPECT_EQ(pc(), a);
    if (!ref.empty()) {
        EXPECT_EQ(pc(), ref[0].pc);
        EXPECT_EQ(d.registers.words[3], ref[0].r3);
        EXPECT_EQ(d.registers.words[regw::lr], ref[0].lr);
    }
    // Checked and written back at the stop: A holds objdump's word again.
    EXPECT_EQ(word_at(a), original);
    for (const recorded_request& e : rec.log) EXPECT_NE(e.code, link_code_soft_breakpoints);

    // Go again: one step off the breakpoint (41), then the go (44).
    rec.log.clear();
    ASSERT_EQ(run("Go"), "");
    std::vector<uint8_t> runs;
    for (const recorded_request& e : rec.log)
        if (e.code == link_code_single_step || e.code == link_code_go) runs.push_back(e.code);
    EXPECT_EQ(runs, (std::vector<uint8_t>{link_code_single_step, link_code_go}));
    finish();
    EXPECT_EQ(pc(), a);
    if (ref.size() >= 2) {
        EXPECT_EQ(d.registers.words[3], ref[1].r3);
    }
    EXPECT_EQ(word_at(a), original);
}

TEST_F(run_cmds, CountAndDisableHitDecideWhichHitStops) {
    if (!load()) GTEST_SKIP() << "no cross compiler";
    const std::vector<gdb_stop> ref = gdb_stops(elf, a, 3);
    ASSERT_EQ(run("Break.Set " + hex(a) + " /COUNT 3"), "");
    rec.wrap(d);
    ASSERT_EQ(run("Go"), "");
    finish();
    EXPECT_EQ(pc(), a);
    EXPECT_EQ(d.registers.words[3], ref.size() >= 3 ? ref[2].r3 : 3u);
    // The earlier hits went on with mode 12 (a go request each).
    int goes = 0;
    for (const recorded_request& e : rec.log) goes += e.code == link_code_go;
    EXPECT_EQ(goes, 3);

    ASSERT_EQ(run("Break.Delete"), "");
    ASSERT_EQ(run("Break.Set " + hex(a) + " /DISableHIT"), "");
    ASSERT_EQ(run("Go"), "");
    finish();
    EXPECT_EQ(pc(), a);
    EXPECT_EQ(d.registers.words[3], 4u);
    bp_sort_main(d, false);
    ASSERT_EQ(bp_count(d.bp.main), 1u);
    EXPECT_TRUE(bp_disabled(*d.bp.main.sorted[0]));
}

TEST_F(run_cmds, DataValuesConditionsAndCommands) {
    if (!load()) GTEST_SKIP() << "no cross compiler";
    const ppc_program& p = ppc_program::get("bp_go.c");
    const uint32_t counter = p.symbols.at("counter");
    // A write of the counter stops only once it holds 3.
    ASSERT_EQ(run("Break.Set " + hex(counter) + " /Write /DATA.Long 3"), "");
    ASSERT_EQ(run("Go"), "");
    finish();
    EXPECT_EQ(word_at(counter), 3u);
    EXPECT_GE(pc(), p.symbols.at("callee"));
    EXPECT_LE(pc(), a);
    ASSERT_EQ(run("Break.Delete"), "");

    // A false condition runs on; the program ends at _start + 4.
    ASSERT_EQ(run("Break.Set " + hex(a) + " /CONDition 1==0"), "");
    ASSERT_EQ(run("Break.Set " + hex(start + 4)), "");
    ASSERT_EQ(run("Go"), "");
    finish();
    EXPECT_EQ(pc(), start + 4);
    EXPECT_EQ(word_at(counter), 5u);

    // A command with RESUME runs at every hit and the target goes on.
    ASSERT_EQ(run("Break.Delete"), "");
    reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, start);
    ASSERT_EQ(run("Break.Set " + hex(a) + " /CMD \"PRINT \"\"hit\"\"\" /RESUME"), "");
    ASSERT_EQ(run("Break.Set " + hex(start + 4)), "");
    const size_t before = shown.size();
    ASSERT_EQ(run("Go"), "");
    // Each hit's command runs at the end of its run and starts the next.
    for (int i = 0; i < 10; ++i) {
        for (int k = 0; k < 100 && d.target.run_state != run_stopped; ++k) emu_wait_stopped(d, 1000);
        debugger_run_end(d);
        if (d.target.run_state == run_stopped) break;
    }
    ASSERT_EQ(register_file_read(d, false), 1);
    EXPECT_EQ(pc(), start + 4);
    int hits = 0;
    for (const std::string& s : shown_since(before)) hits += s == "hit";
    EXPECT_EQ(hits, 5);
}

// The HLL side answers for VarCONDition texts and Var watches; here a
// stand-in that understands "counter==N" and names one variable.
struct hll_stand_in {
    static inline uint32_t counter = 0;
    static inline std::vector<std::string> asked;
    static bool condition(debugger_state& d, const char* text, int32_t* value) {
        asked.push_back(text);
        const std::string t = text;
        if (t.rfind("counter==", 0) != 0) return false;
        address_value at{};
        at.offset = counter;
        at.mode = class_d;
        uint32_t v = 0;
        if (mem_read_u32(d, at, &v) != 1) return false;
        *value = v == std::stoul(t.substr(9)) ? 1 : 0;
        return true;
    }
    // "r5" is a register variable, "far" lives through a base register,
    // anything else is the counter.
    static bool variable(debugger_state&, uint32_t, int* kind, address_value* start, address_value* last) {
        interp_state& s = interp();
        const int from = s.scan;
        while (s.buffer[s.scan] && s.buffer[s.scan] != ' ') ++s.scan;
        const std::string name(s.buffer + from, size_t(s.scan - from));
        while (s.buffer[s.scan] == ' ') ++s.scan;
        if (name.empty()) return false;
        *start = address_value{};
        if (name == "r5") {
            *kind = bp_variable_register;
            start->offset = 5;
            *last = *start;
            return true;
        }
        *kind = name == "far" ? bp_variable_based : bp_variable_memory;
        start->offset = counter;
        start->mode = class_d;
        *last = *start;
        last->offset += 3;
        return true;
    }
};

// A hit of Go's temporary breakpoint that does not stand (its count not
// reached, its condition false) continues the same run: the temporary stays
// until the stop that stands, and goes then.
TEST_F(run_cmds, TemporaryBreakpointsOfGoStayUntilTheirStopStands) {
    if (!load()) GTEST_SKIP() << "no cross compiler";
    hll_stand_in::counter = ppc_program::get("bp_go.c").symbols.at("counter");
    hll_stand_in::asked.clear();
    d.bp.services.hll_condition = hll_stand_in::condition;
    ASSERT_EQ(run("Go " + hex(a) + " /VarCONDition counter==3"), "");
    finish();
    EXPECT_EQ(pc(), a);
    EXPECT_EQ(word_at(hll_stand_in::counter), 3u);
    EXPECT_EQ(d.registers.words[3], 3u);
    EXPECT_EQ(hll_stand_in::asked, std::vector<std::string>(3, "counter==3"));
    bp_sort_main(d, false);
    EXPECT_EQ(bp_count(d.bp.main), 0u);

    // Two more hits: the calls 4 and 5.
    ASSERT_EQ(run("Go " + hex(a) + " /COUNT 2"), "");
    finish();
    EXPECT_EQ(pc(), a);
    EXPECT_EQ(d.registers.words[3], 5u);
    bp_sort_main(d, false);
    EXPECT_EQ(bp_count(d.bp.main), 0u);
}

TEST_F(run_cmds, VarConditionsAndVariableWatchesGoThroughTheHllSide) {
    if (!load()) GTEST_SKIP() << "no cross compiler";
    const ppc_program& p = ppc_program::get("bp_go.c");
    hll_stand_in::counter = p.symbols.at("counter");
    hll_stand_in::asked.clear();
    // Without the HLL side the Var watches are not offered.
    d.cpu.bp_feature_word |= bp_cap_memory_watch;
    d.bp.services.hll_variable = bp_no_hll_variable;
    EXPECT_EQ(run("Break.Set 0x100 /VarWrite counter"), "##cbf_lockcomm");
    d.bp.services.hll_condition = hll_stand_in::condition;
    d.bp.services.hll_variable = hll_stand_in::variable;

    // Each hit asks the condition (parentheses taken off); it stops on the
    // third call.
    ASSERT_EQ(run("Break.Set " + hex(a) + " /VarCONDition (counter==3)"), "");
    ASSERT_EQ(run("Go"), "");
    finish();
    EXPECT_EQ(pc(), a);
    EXPECT_EQ(word_at(hll_stand_in::counter), 3u);
    EXPECT_EQ(hll_stand_in::asked, std::vector<std::string>(3, "counter==3"));
    // One that cannot be evaluated keeps the stop.
    ASSERT_EQ(run("Break.Delete"), "");
    ASSERT_EQ(run("Break.Set " + hex(a) + " /VarCONDition nothing"), "");
    ASSERT_EQ(run("Go"), "");
    finish();
    EXPECT_EQ(pc(), a);
    EXPECT_EQ(word_at(hll_stand_in::counter), 4u);
    ASSERT_EQ(run("Break.Delete"), "");

    // Watches on variables: memory kinds for a variable in memory, register
    // kinds for a register variable; the data address is marked as HLL.
    struct watch_case {
        const char* option;
        uint32_t types;
        uint32_t first, last;
    };
    const uint32_t c = hll_stand_in::counter;
    const watch_case cases[] = {
        {"/VarWrite counter", bpt_memory_write, c, c + 3},
        {"/VarRead counter", bpt_memory_read, c, c + 3},
        {"/VarReadWrite counter", bpt_memory_read | bpt_memory_write, c, c + 3},
        {"/VarWrite r5", bpt_register_write, 5, 5},
        {"/VarReadWrite r5", bpt_register_read | bpt_register_write, 5, 5},
        {"/VarWrite far", bpt_memory_write, c, c + 3},
    };
    // What the options gave stays in the parse block after the command
    // (whether the simulator can realise the watch does not matter here).
    const break_set_block& b = d.breaks.parsing;
    for (const watch_case& w : cases) {
        SCOPED_TRACE(w.option);
        run(std::string("Break.Set 0x100 ") + w.option);
        EXPECT_EQ(b.types, w.types);
        EXPECT_TRUE(b.options & bpo_hll_data_address);
        EXPECT_EQ(b.data_start.offset, w.first);
        EXPECT_EQ(b.data_end.offset, w.last);
        run("Break.Delete");
    }
    // A variable reached through a register watches the whole space where
    // the CPU says so.
    d.cpu.bp_feature_word |= bp_cap_var_whole_space;
    run("Break.Set 0x100 /VarWrite far");
    EXPECT_EQ(b.data_start.offset, 0u);
    EXPECT_EQ(b.data_end.offset, 0xFFFFFFFFu);
    run("Break.Delete");
    // A watch takes no Program type beside it.
    EXPECT_EQ(run("Break.Set 0x100 /VarWrite counter /Program"), "##cbf_lockcomm");
}

// The HLL side of options in HLL syntax: a data value is the number up to a
// blank or ';' (the scanner goes past the ';'); a condition runs to the
// next " /" and is remembered with the scope it was checked in.
struct hll_syntax_stand_in {
    static inline std::vector<uint32_t> scopes;
    static bool data_value(debugger_state&, int64_t* value) {
        interp_state& s = interp();
        const int from = s.scan;
        while (s.buffer[s.scan] && s.buffer[s.scan] != ' ' && s.buffer[s.scan] != ';') ++s.scan;
        if (s.scan == from) return false;
        *value = std::stoll(std::string(s.buffer + from, size_t(s.scan - from)), nullptr, 0);
        if (s.buffer[s.scan] == ';') ++s.scan;
        return true;
    }
    static int condition_text(debugger_state&, uint32_t pc, int* start) {
        interp_state& s = interp();
        scopes.push_back(pc);
        *start = s.scan;
        const char* end = std::strstr(s.buffer + s.scan, " /");
        const int length = end ? int(end - (s.buffer + s.scan)) : int(std::strlen(s.buffer + s.scan));
        s.scan += length;
        return length;
    }
};

// Options parsed in HLL syntax (mode 0x8): data values and conditions come
// from the HLL side, a condition checked in the scope of the breakpoint's
// address and kept as an HLL condition; one pair of parentheses around a
// whole VarCONDition is taken off, never two that do not match.
TEST_F(run_cmds, OptionsInHllSyntaxAskTheHllSide) {
    d.bp.services.hll_data_value = hll_syntax_stand_in::data_value;
    d.bp.services.hll_condition_text = hll_syntax_stand_in::condition_text;
    hll_syntax_stand_in::scopes.clear();
    static debugger_state* parsing = nullptr;
    static break_set_block out;
    static address_value at{};
    parsing = &d;
    at = address_value{};
    at.offset = 0x1234;
    at.mode = class_p;
    reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, 0x5678);
    auto parse = [&](const char* options, bool with_address) {
        std::snprintf(interp().buffer, sizeof interp().buffer, "%s", options);
        interp().scan = 0;
        interp().execute_mode = exec_run;
        msg_state().last_key.clear();
        out = break_set_block{};
        static bool address_given = false;
        address_given = with_address;
        const int ok = cmd_guarded_call(
            [](const command_record*) {
                parse_break_set_options(*parsing, address_given ? bp_address_kind_single : 0,
                                        address_given ? &at : nullptr, nullptr, bpm_set | bpm_hll, out);
            },
            nullptr);
        return ok == 1 ? std::string() : msg_state().last_key;
    };
    d.cpu.bp_feature_word |= bp_cap_data_with_range;
    ASSERT_EQ(parse("/DATA.Long 0x10; -2; /VCOND (count == 3) /R", true), "");
    EXPECT_EQ(out.data.width, 4);
    ASSERT_EQ(out.data.count, 2);
    EXPECT_EQ(out.data.items[0].value, 0x10u);
    EXPECT_EQ(out.data.items[1].value, uint64_t(-2));
    EXPECT_TRUE(out.options & bpo_data);
    EXPECT_STREQ(out.condition.text, "count == 3");
    EXPECT_EQ(out.condition.hll, 1);
    EXPECT_TRUE(out.options & bpo_condition);
    EXPECT_EQ(out.types, uint32_t(bpt_read));
    // A CONDition in HLL syntax is an HLL condition too; without an
    // address it is checked at the PC.
    ASSERT_EQ(parse("/CONDition (a)==(b)", false), "");
    EXPECT_STREQ(out.condition.text, "(a)==(b)");
    EXPECT_EQ(out.condition.hll, 1);
    EXPECT_EQ(hll_syntax_stand_in::scopes, (std::vector<uint32_t>{0x1234, 0x5678}));
    // Nothing to evaluate: the condition is refused.
    EXPECT_EQ(parse("/R /VCOND", true), "##cbf_serror");
    // Eleven values are too many.
    EXPECT_EQ(parse("/DATA 1;2;3;4;5;6;7;8;9;10;11", true), "##cbf_toolongspec");

    // In Break.Set's own syntax the same parentheses rule holds.
    const break_set_block& b = d.breaks.parsing;
    run("Break.Set 0x100 /VarCONDition (a)==(b)");
    EXPECT_STREQ(b.condition.text, "(a)==(b)");
    run("Break.Set 0x100 /VarCONDition ((a)==(b))");
    EXPECT_STREQ(b.condition.text, "(a)==(b)");
    run("Break.Delete");
}

TEST_F(run_cmds, ErrorsAndMessagesOfTheCommands) {
    struct row {
        const char* line;
        const char* key;
    };
    const row rows[] = {
        {"Break.Set 0x100 /Program /Read", "##cbf_lockcomm"},
        {"Break.Set 0x100 /Alpha /CMD \"x\"", "##cbf_lockcomm"},
        {"Break.Set 0x100 /Write /DATA 1 2 3 4 5 6 7 8 9 10 11", "##cbf_toolongspec"},
        {"Break.SetTask 1", "#task_noway"},
        {"Go.Back", "##cbf_lockcomm"},
        {"Break.MONitor", "##cbf_lockcomm"},
        {"Break.SetMONitor ON", "##cbf_lockcomm"},
        {"Go.MONitor", "##cbf_lockcomm"},
        {"SETUP.TIMEOUT 16", "##cbf_valtoolarge"},
        {"SETUP.PreFetch , 64", "##cbf_valtoolarge"},
        {"SETUP.EMUPATH \"a\" \"b\" \"c\" \"d\" \"e\" \"f\" \"g\" \"h\" \"i\" \"j\" \"k\"", "##cbf_nomorearg"},
    };
    d.setup.timeout_factor = 4;
    for (const row& r : rows) EXPECT_EQ(run(r.line), r.key) << r.line;
    EXPECT_EQ(d.setup.timeout_factor, 4u);
    EXPECT_EQ(emulate_table()[0].kind(), uint32_t(ck_end));
    // EMUPATH labels: blanks before short texts, the bracket first from 6.
    EXPECT_EQ(emupath_label("abc"), "  [abc]  ");
    EXPECT_EQ(emupath_label("abcdefg"), "[abcdefg]");
    ASSERT_EQ(run("SETUP.EMUPATH \"abc\" \"abcdefg\""), "");
    EXPECT_STREQ(emulate_table()[0].softkey, "  [abc]  ");
    EXPECT_STREQ(emulate_table()[1].softkey, "[abcdefg]");
    EXPECT_TRUE(emulate_table()[2].at_end());
    ASSERT_EQ(run("SETUP.PreFetch 8 4"), "");
    EXPECT_EQ(d.setup.prefetch, 8u);
    EXPECT_EQ(d.setup.alignment, 4u);
    ASSERT_EQ(run("SETUP.IMASKHLL ON"), "");
    EXPECT_EQ(d.setup.imask_hll, 1);
    EXPECT_EQ(d.setup.imask_asm, 0);
    EXPECT_EQ(setup_imask_message(false, true), "software interrupt mask ASM:OFF HLL:ON");

    // Mode thrice from ASM: MIX, HLL, MIX.
    ASSERT_EQ(d.runs.debug_mode, debug_mode_asm);
    const int modes[] = {debug_mode_mix, debug_mode_hll, debug_mode_mix};
    for (int m : modes) {
        ASSERT_EQ(run("Mode"), "");
        EXPECT_EQ(d.runs.debug_mode, m);
    }
    ASSERT_EQ(run("Mode.Asm"), "");
    EXPECT_EQ(d.runs.debug_mode, debug_mode_asm);

    // Go with the target running: error 2; Break.RESet with breakpoints:
    // error 6; the system down: error 4.
    if (!load()) return;
    ASSERT_EQ(run("Break.Set " + hex(start + 4)), "");
    ASSERT_EQ(run("Go"), "");
    EXPECT_NE(run("Go"), "");
    EXPECT_EQ(d.error.code, emu_err_running);
    EXPECT_NE(run("Break.RESet"), "");
    EXPECT_EQ(d.error.code, emu_err_timeout);
    finish();
    EXPECT_EQ(run("Break.RESet"), "");
    EXPECT_EQ(bp_count(d.bp.main), 0u);
    ASSERT_EQ(run("SYStem.Down"), "");
    EXPECT_NE(run("Go"), "");
    EXPECT_EQ(d.error.code, emu_err_reset);
}

TEST_F(run_cmds, StepRunsTheCommandOfTheBreakpointItLandsOnAndWaitsForItsRun) {
    if (!load()) GTEST_SKIP() << "no cross compiler";
    const ppc_program& p = ppc_program::get("bp_go.c");
    const uint32_t leaf = p.symbols.at("leaf"), counter = p.symbols.at("counter");
    const auto hits_since = [](size_t from) {
        int n = 0;
        for (const std::string& s : shown_since(from)) n += s == "hit";
        return n;
    };
    // To the first call of leaf, then a step into it: the command of the
    // breakpoint at leaf runs once, the step ends there.
    ASSERT_EQ(run("Break.Set " + hex(a)), "");
    ASSERT_EQ(run("Go"), "");
    finish();
    ASSERT_EQ(pc(), a);
    ASSERT_EQ(run("Break.Delete"), "");
    ASSERT_EQ(run("Break.Set " + hex(leaf) + " /CMD \"PRINT \"\"hit\"\"\""), "");
    size_t before = shown.size();
    ASSERT_EQ(run("Step"), "");
    ASSERT_EQ(d.target.run_state, run_stopped);
    ASSERT_EQ(register_file_read(d, false), 1);
    EXPECT_EQ(pc(), leaf);
    EXPECT_EQ(hits_since(before), 1);
    // A step off the breakpoint runs no command.
    before = shown.size();
    ASSERT_EQ(run("Step"), "");
    EXPECT_EQ(hits_since(before), 0);

    // With RESUME the step lets the target go on and waits for that run:
    // the four later calls of leaf run the command, the program's end stops
    // it before Step returns.
    ASSERT_EQ(run("Break.Delete"), "");
    ASSERT_EQ(run("Break.Set " + hex(a)), "");
    ASSERT_EQ(run("Go"), "");
    finish();
    ASSERT_EQ(pc(), a);
    ASSERT_EQ(word_at(counter), 2u);
    ASSERT_EQ(run("Break.Delete"), "");
    ASSERT_EQ(run("Break.Set " + hex(leaf) + " /CMD \"PRINT \"\"hit\"\"\" /RESUME"), "");
    ASSERT_EQ(run("Break.Set " + hex(start + 4)), "");
    before = shown.size();
    ASSERT_EQ(run("Step"), "");
    ASSERT_EQ(d.target.run_state, run_stopped);
    ASSERT_EQ(register_file_read(d, false), 1);
    EXPECT_EQ(pc(), start + 4);
    EXPECT_EQ(hits_since(before), 4);
    EXPECT_EQ(word_at(counter), 5u);
}

TEST_F(run_cmds, AnAddressWithItsOwnClassSelectsOnlyBreakpointsOfThatClass) {
    address_space_mode_set(d.addresses, 1);
    ASSERT_NE(d.addresses.space_mode, 0);
    const auto set_both = [&] {
        ASSERT_EQ(run("Break.Set P:0x1000"), "");
        ASSERT_EQ(run("Break.Set D:0x1000 /Write"), "");
        bp_sort_main(d, false);
        ASSERT_EQ(bp_count(d.bp.main), 2u);
    };
    const auto remaining = [&] {
        bp_sort_main(d, false);
        return bp_count(d.bp.main);
    };
    // A plain number selects in every class.
    set_both();
    ASSERT_EQ(run("Break.Delete 0x1000"), "");
    EXPECT_EQ(remaining(), 0u);
    // D: selects only the data breakpoint; P: only the program one.
    set_both();
    ASSERT_EQ(run("Break.Delete D:0x1000"), "");
    ASSERT_EQ(remaining(), 1u);
    EXPECT_EQ(d.bp.main.sorted[0]->types, uint32_t(bpt_program));
    ASSERT_EQ(run("Break.Delete P:0x0--0xFFFF"), "");
    EXPECT_EQ(remaining(), 0u);
    // The same selection for DISable.
    set_both();
    ASSERT_EQ(run("Break.DISable P:0x1000"), "");
    bp_sort_main(d, false);
    for (size_t i = 0; i < bp_count(d.bp.main); ++i) {
        const breakpoint_record& r = *d.bp.main.sorted[i];
        EXPECT_EQ(bp_disabled(r), r.types == uint32_t(bpt_program)) << r.types;
    }
}

TEST_F(run_cmds, SetupOpensTheHostSettingsUnderOther) {
    // The debugger's SETUP table ends with the OS device's, one key.
    const command_record* setup_table = nullptr;
    for (const command_record* r = debugger_top_table(); !r->at_end(); ++r)
        if (r->kind() == ck_subtable && r->abbrev && std::strcmp(r->abbrev, "SETUP") == 0) setup_table = r->table();
    ASSERT_NE(setup_table, nullptr);
    const command_record* other = nullptr;
    for (const command_record* r = setup_table; !r->at_end(); ++r)
        if (r->kind() == ck_include && std::strcmp(r->softkey, "  other  ") == 0) other = r;
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->table(), setup_command_table);
    EXPECT_STREQ(other->help, ":setup");
    // Typed behind the debugger's prompt they reach the host's settings;
    // the debugger's own keep theirs.
    setup().sound = 4;
    ASSERT_EQ(run("SETUP.SOUND OFF"), "");
    EXPECT_EQ(setup().sound, 0);
    ASSERT_EQ(run("SETUP.SOUND ERROR"), "");
    ASSERT_EQ(run("SETUP.TIMEOUT 3"), "");
    EXPECT_EQ(d.setup.timeout_factor, 3u);
    setup_reset();
}

// The look-ahead grows with the queued keys of the kind at the head of the
// input queue; 0x2012 counts with 0x2016, 0x2013 and 0x2014.
TEST_F(run_cmds, PcTrackingLookAheadCountsTheQueuedKeysOfTheHeadsKind) {
    struct row {
        std::vector<uint16_t> queued;
        int lookahead;
    };
    const row rows[] = {
        {{}, 16},
        {{'A'}, 16 + 17},
        {{'A', 'B', 'A', 'A'}, 16 + 17 * 3},
        {{0x2012, 0x2016, 0x2013, 'A', 0x2014, 0x2012}, 16 + 17 * 5},
        {{0x2016, 0x2012, 0x2013, 0x2016}, 16 + 17 * 2},
        {{item_command_text, 2, 2, 1, 'A', 'A'}, 16},
        {{item_idle, item_idle}, 16},
    };
    const bool program = load();
    for (const row& r : rows) {
        queue_init();
        for (uint16_t w : r.queued) queue().words[queue().count++] = w;
        queue().words[queue().count] = 0;
        EXPECT_EQ(pc_track_lookahead_for_queue(), r.lookahead) << r.queued.size();
        // Every step recomputes it.
        if (!program) continue;
        ASSERT_EQ(run("Step"), "");
        EXPECT_EQ(d.runs.pc_track_lookahead, r.lookahead) << r.queued.size();
    }
    queue_init();
}

// The neighbours a go tells, in their order, by go mode: the plain go
// also tells the step notification and clears the recent positions; modes
// 0 and 12 mark the task cache stale; the prolog sequence of modes 0, 1
// and 12 asks for the on-chip breakpoints again when it answers nonzero;
// the special step modes leave FLASH.AUTO alone.
TEST_F(run_cmds, AGoTellsItsNeighboursInOrder) {
    if (!load()) GTEST_SKIP() << "no cross compiler";
    static std::vector<std::string> calls;
    static bp_handler_fn sim_onchip = nullptr;
    static int prolog_answer = 0;
    sim_onchip = d.core_backend.onchip_bp_handler;
    d.core_backend.onchip_bp_handler = [](debugger_state& s, breakpoint_record* const* l, int kind, int* step) {
        calls.push_back("onchip" + std::to_string(kind));
        return sim_onchip ? sim_onchip(s, l, kind, step) : 1;
    };
    d.run.step_start_notify = [](debugger_state&) { calls.push_back("notify"); };
    d.run.recent_pcs_clear = [](debugger_state&) { calls.push_back("recent"); };
    d.run.flash_auto_flush = [](debugger_state&) { calls.push_back("flash"); };
    d.run.cache_access_restore = [](debugger_state&) { calls.push_back("cache"); };
    d.run.task_cache_invalidate = [](debugger_state&) { calls.push_back("task"); };
    d.run.prolog_sequence_run = [](debugger_state&) {
        calls.push_back("prolog");
        return prolog_answer;
    };
    struct row {
        uint32_t flags;
        int prolog;
        std::vector<std::string> expected;
    };
    // "onchip1": the comparators programmed; "onchip2": cleared for the
    // step off the breakpoint at the PC (every go after the first starts
    // at A).
    const row rows[] = {
        {go_mode_go, 0, {"notify", "recent", "flash", "onchip1", "cache", "task", "prolog"}},
        {go_mode_go, 1, {"notify", "recent", "onchip2", "flash", "onchip1", "cache", "task", "prolog", "onchip1"}},
        {go_mode_hll_step, 1, {"onchip2", "flash", "onchip1", "cache", "prolog", "onchip1"}},
        {go_mode_continue, 0, {"onchip2", "flash", "onchip1", "cache", "task", "prolog"}},
        {go_mode_step_variant_7, 1, {"onchip2", "onchip1", "cache"}},
    };
    ASSERT_EQ(run("Break.Set " + hex(a)), "");
    for (const row& r : rows) {
        calls.clear();
        prolog_answer = r.prolog;
        emu_go(d, r.flags);
        EXPECT_EQ(calls, r.expected) << r.flags << " " << r.prolog;
        finish();
        EXPECT_EQ(pc(), a);
    }
}

TEST_F(run_cmds, TaskBreakpointsThroughTheTaskServices) {
    struct fake_tasks {
        static bool resolve(debugger_state&, uint64_t v, uint32_t* magic) {
            *magic = uint32_t(v) + 0x100;
            return true;
        }
        static bool pc_known(debugger_state&, uint32_t, address_value* at) {
            at->offset = 0x2000;
            at->mode = class_d;
            return true;
        }
        static bool variable(debugger_state&, address_value* at, int* size) {
            at->offset = 0x3000;
            at->mode = class_d;
            *size = 4;
            return true;
        }
    };
    d.breaks.tasks = {fake_tasks::resolve, fake_tasks::pc_known, fake_tasks::variable, no_task_name_of,
                      no_task_space_id, no_task_register_list};
    ASSERT_EQ(run("Break.SetTask 7"), "");
    bp_sort_main(d, false);
    ASSERT_EQ(bp_count(d.bp.main), 1u);
    EXPECT_EQ(d.bp.main.sorted[0]->start.offset, 0x2000u);
    EXPECT_EQ(d.bp.main.sorted[0]->types, uint32_t(bpt_read));
    bp_reset_all(d);
    d.breaks.tasks.saved_pc_location = no_task_pc;
    ASSERT_EQ(run("Break.SetTask 7"), "");
    bp_sort_main(d, false);
    ASSERT_EQ(bp_count(d.bp.main), 1u);
    const breakpoint_record& r = *d.bp.main.sorted[0];
    EXPECT_EQ(r.start.offset, 0x3000u);
    EXPECT_EQ(r.types, uint32_t(bpt_write));
    ASSERT_TRUE(r.options & bpo_data);
    const data_value_condition& c = d.bp.main.conditions.entries[size_t(r.data_condition)];
    EXPECT_EQ(c.width, 4);
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(c.items[0].value, 0x107u);
}

}  // namespace
}  // namespace ksx::test
