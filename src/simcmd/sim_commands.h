// The SIM command group of the debugger: loads peripheral models into the
// simulated target, offers them command lines, unloads them, chooses the
// message area of their output, lists them and raises the simulated core's
// external interrupt.
//
// The group works on one simulated target and the debugger that drives
// it, bound when the table is made: `sim_tables<target>` is the group for
// the `sim_target` that the function `target` returns (the composition
// root passes the system record's; tests their own). The group starts
// locked and is unlocked when the model side is reset while the simulator
// is the back-end (`sim_models_reset`); with another back-end it stays
// locked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "simul/simul_api.h"

namespace ksx {

struct simul_instance;
struct debugger_state;

struct sim_target {
    simul_instance* models = nullptr;
    debugger_state* debugger = nullptr;
    // Whether CTS is replaying the past (SIM.INTerrupt refuses then).
    bool (*cts_active)() = nullptr;
    // The simulator's external interrupt: the pin raised, the vector kept
    // for its next entry (0: the standard offset).
    void (*raise_interrupt)(uint32_t level, uint32_t vector) = nullptr;
};
using sim_target_source = sim_target& (*)();
using sim_command = void (*)(sim_target& t, const cmd_call& call);

// Whether the simulator is the debugger's installed back-end.
bool sim_is_backend(const sim_target& t);
// The reset of the model side (the debugger's reset list, SIM.RESet):
// with the simulator as the back-end every model is unloaded, the timers
// emptied, output goes to area 0 and the group (`group`, the table that
// holds the SIM record) is unlocked; otherwise nothing.
void sim_models_reset(sim_target& t, const command_record* group);

// A model command line as SIM.LOAD and SIM.COMMAND hand it over: the line,
// the argument texts and the value arrays, and the record that points at
// them. Argument 0 is the file name or the command word; each array has
// one entry per argument.
struct sim_model_line {
    std::string line;  // the command line from argument 0 to its end
    std::string cut;   // the same with a NUL behind each argument's text
    std::vector<char*> argv;
    std::vector<simul_word> value32, address32, integer32, zero32, number32;
    std::vector<uint64_t> address64, number64, time64;
    simul_callback_record record{};

    // Argument kinds.
    enum kind { integer, address, text, time };
    // Starts the line at text (argument 0 begins there).
    explicit sim_model_line(const char* text);
    // An argument that begins at offset `at` of the line, with its value.
    void add(size_t at, kind k, uint64_t value);
    // Cuts the texts and points the record at everything.
    void finish();
    sim_model_line(const sim_model_line&) = delete;
    sim_model_line& operator=(const sim_model_line&) = delete;

private:
    std::vector<size_t> starts;
};

// The commands, each with the target it works on. SIM.LOAD and
// SIM.COMMAND share one handler (the record's value: 0 LOAD, 1 COMMAND).
void sim_load_command(sim_target& t, const cmd_call& call);
void sim_list_command(sim_target& t, const cmd_call& call);
void sim_area_command(sim_target& t, const cmd_call& call);
void sim_unload_command(sim_target& t, const cmd_call& call);
void sim_interrupt_command(sim_target& t, const cmd_call& call);
void sim_reset_command(sim_target& t, const cmd_call& call);

template <sim_target_source target, sim_command command>
void sim_bound(const cmd_call& call) {
    command(target(), call);
}

template <sim_target_source target>
struct sim_tables {
    template <sim_command command>
    static constexpr cmd_handler bind = &sim_bound<target, command>;

    static constexpr command_record root[] = {
        cmd_header(),
        cmd_command({"", "COMMAND"}, bind<sim_load_command>, "emu:sim.").param(1),
        cmd_command({"L", "LIST"}, bind<sim_list_command>, "emu:sim.l"),
        cmd_command("AREA", bind<sim_area_command>, "emu:sim.area"),
        cmd_command("LOAD", bind<sim_load_command>, "emu:sim.load"),
        cmd_command("UNLOAD", bind<sim_unload_command>, "emu:sim.unload"),
        cmd_command({"INT", "INTERRUPT"}, bind<sim_interrupt_command>, "emu:sim.int"),
        cmd_command({"RES", "RESET"}, bind<sim_reset_command>, "emu:a.res"),
        cmd_end(),
    };
    // The group record for the debugger's top table, locked until the
    // model side is reset under the simulator back-end.
    static constexpr command_record group[] = {
        cmd_subtable("SIM", root, "emu:sim").starts_locked(),
        cmd_end(),
    };
    static void reset() { sim_models_reset(target(), group); }
};

}  // namespace ksx
