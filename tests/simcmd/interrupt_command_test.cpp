// SIM.INTerrupt typed on the debugger's command line (the real interpreter)
// with the group bound to a target of the test: locked until the model side
// is reset under the simulator back-end, the level and vector handed to the
// simulator, error 38 while CTS replays, "##notimp" once another back-end is
// installed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "debug/backend_select.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "script/script_fixture.h"
#include "simcmd/sim_commands.h"
#include "simul/simul_instance.h"

namespace ksx::test {
namespace {

// Both handlers have the same empty body. What tells them apart is their address, which install()
// puts either in both places or in the installed place alone.
int simulator_backend(void*, link_request&, request_length_word, uint32_t) { return 0; }
int other_backend(void*, link_request&, request_length_word, uint32_t) { return 0; }

struct sim_interrupt_test : script_test {
    // Static because the_target is a template argument of sim_tables and so can't reach a fixture
    // instance. SetUp must point it at t before a line is typed, since the_target dereferences it
    // unchecked.
    static inline sim_target* target = nullptr;
    static sim_target& the_target() { return *target; }
    static constexpr command_record top[] = {
        cmd_include(sim_tables<the_target>::group),
        cmd_end(),
    };
    static inline std::vector<std::pair<uint32_t, uint32_t>> raised;
    static inline bool cts = false;

    std::unique_ptr<debugger_state> d = std::make_unique<debugger_state>();
    std::unique_ptr<simul_instance> models = std::make_unique<simul_instance>();
    sim_target t;
    const command_record* saved = nullptr;

    void SetUp() override {
        script_test::SetUp();
        raised.clear();
        cts = false;
        t.models = models.get();
        t.debugger = d.get();
        t.cts_active = [] { return cts; };
        t.raise_interrupt = [](uint32_t level, uint32_t vector) { raised.push_back({level, vector}); };
        target = &t;
        // The command table is static and outlives a test, so the lock is set again here.
        // Otherwise a reset in an earlier test could leave the group unlocked.
        cmd_table_set_locked(sim_tables<the_target>::group, "SIM", 1);
        saved = debugger_device()->commands;
        debugger_device()->commands = top;
    }
    void TearDown() override {
        debugger_device()->commands = saved;
        script_test::TearDown();
        target = nullptr;
    }
    // The key is cleared first, so an empty result means that this line raised no message.
    static std::string key_of(const std::string& line) {
        msg_state().last_key.clear();
        type(line);
        return msg_state().last_key;
    }
    void install(target_handler_fn fn) {
        d->backend.slots[slot_simulator] = {simulator_backend, nullptr, nullptr, "simulator"};
        d->backend.installed = {fn, nullptr, nullptr, "installed"};
    }
};

TEST_F(sim_interrupt_test, LockedUntilTheModelSideIsResetUnderTheSimulator) {
    EXPECT_EQ(key_of("SIM.INTerrupt"), "##cbf_lockcomm");
    install(other_backend);
    sim_tables<the_target>::reset();
    EXPECT_EQ(key_of("SIM.INTerrupt"), "##cbf_lockcomm");
    install(simulator_backend);
    sim_tables<the_target>::reset();
    EXPECT_EQ(key_of("SIM.INTerrupt 0 0x900"), "");
    // The short form without arguments passes level 0 and vector 0, which is the second pair {0,
    // 0} expected below.
    EXPECT_EQ(key_of("SIM.INT"), "");
    EXPECT_EQ(raised, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0x900}, {0, 0}}));
}

TEST_F(sim_interrupt_test, CtsActiveAndAnotherBackEndRefuse) {
    install(simulator_backend);
    sim_tables<the_target>::reset();
    cts = true;
    EXPECT_EQ(key_of("SIM.INTerrupt 1 0x900"), "#emu_errctsact");
    cts = false;
    // There is no reset after this change, so the group stays unlocked and the refusal is
    // "##notimp" instead of "##cbf_lockcomm".
    install(other_backend);
    EXPECT_EQ(key_of("SIM.INTerrupt 1 0x900"), "##notimp");
    EXPECT_TRUE(raised.empty());
}

}  // namespace
}  // namespace ksx::test
