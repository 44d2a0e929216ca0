// The model services through the tests' models: where each service may be
// called and what it reports otherwise, registries in order, blocks, files
// and their open flags, terminals, commands, loading, unloading and reset,
// where a running target's poll ends, and the callback budget.
#include <filesystem>
#include <fstream>

#include "core/host.h"
#include "simul_fixture.h"

namespace ksx::test {
namespace {

using services = simul_test;

// --- where services may be called ------------------------------------------------

enum class phase { init, outside, stopped };

// One row of the table below. A non-empty message means the call must fail, show exactly that text
// and stop the simulation, and `refused` is then not looked at. With an empty message nothing may
// be shown and the run state must not change, and `refused` says whether failure is expected.
struct service_check {
    const char* service;
    phase when;
    bool (*fails)(simul_processor_record* p);  // true when the call answered failure
    const char* message;                       // "" none
    bool refused = true;                       // without a message: whether it answers failure
};

int nop_cb(simul_processor_record*, simul_callback_record*, simul_user) { return 0; }
// The services take their addresses and values by pointer, and the table's lambdas capture nothing
// so that they convert to plain function pointers. The operands therefore have to live at
// namespace scope. They are not const, since the read services store into value and v64, so no row
// may rely on what these hold.
simul_word a0 = 0x1000, a1 = 0x10FF, value = 5;
uint64_t v64 = 5;

// Each lambda turns its service's own failure answer into true: a null pointer or handle for
// allocation, registration and opening, -1 for the rest. The 64-bit port services are expected to
// report under the names SIMUL_GetPort and SIMUL_SetPort. The untimed read is the one row that
// must succeed, so its lambda tests for anything other than 1.
const service_check checks[] = {
    {"SIMUL_Alloc", phase::outside, [](simul_processor_record* p) { return SIMUL_Alloc(p, 16) == nullptr; },
     "Warning: SIMUL_Alloc called from outside SIMUL_Init"},
    {"RegisterExit", phase::outside, [](simul_processor_record* p) { return !SIMUL_RegisterExitCallback(p, nop_cb, 0); },
     "Warning: SIMUL_RegisterExitCallback called from outside SIMUL_Init"},
    {"RegisterReset", phase::outside,
     [](simul_processor_record* p) { return !SIMUL_RegisterResetCallback(p, nop_cb, 0); },
     "Warning: SIMUL_RegisterResetCallback called from outside SIMUL_Init"},
    {"RegisterGo", phase::outside, [](simul_processor_record* p) { return !SIMUL_RegisterGoCallback(p, nop_cb, 0); },
     "Warning: SIMUL_RegisterGoCallback called from outside SIMUL_Init"},
    {"RegisterBreak", phase::outside,
     [](simul_processor_record* p) { return !SIMUL_RegisterBreakCallback(p, nop_cb, 0); },
     "Warning: SIMUL_RegisterBreakCallback called from outside SIMUL_Init"},
    {"RegisterCommand", phase::outside,
     [](simul_processor_record* p) { return !SIMUL_RegisterCommandCallback(p, nop_cb, 0, 4); },
     "Warning: SIMUL_RegisterCommandCallback called from outside SIMUL_Init"},
    {"RegisterTimer", phase::outside,
     [](simul_processor_record* p) { return !SIMUL_RegisterTimerCallback(p, nop_cb, 0); },
     "Warning: SIMUL_RegisterTimerCallback called from outside SIMUL_Init"},
    {"RegisterBusRead", phase::outside,
     [](simul_processor_record* p) { return !SIMUL_RegisterBusReadCallback(p, nop_cb, 0, 0, &a0, &a1, 4); },
     "Warning: SIMUL_RegisterBusReadCallback called from outside SIMUL_Init"},
    {"RegisterBusWrite", phase::outside,
     [](simul_processor_record* p) { return !SIMUL_RegisterBusWriteCallback(p, nop_cb, 0, 0, &a0, &a1, 4); },
     "Warning: SIMUL_RegisterBusWriteCallback called from outside SIMUL_Init"},
    {"RegisterTerminal", phase::outside,
     [](simul_processor_record* p) { return !SIMUL_RegisterTerminalCallback(p, nop_cb, 0, 1); },
     "Warning: SIMUL_RegisterTerminalCallback called from outside SIMUL_Init"},
    {"OpenFile", phase::outside, [](simul_processor_record* p) { return !SIMUL_OpenFile(p, "x", 0); },
     "Warning: SIMUL_OpenFile called from outside SIMUL_Init"},
    {"ReadMemory", phase::init,
     [](simul_processor_record* p) { return SIMUL_ReadMemory(p, 0, &a0, 32, 0, &value) == -1; },
     "Warning: SIMUL_ReadMemory called from SIMUL_Init"},
    {"GetMemory", phase::init, [](simul_processor_record* p) { return SIMUL_GetMemory(p, 0, &a0, 32, 0, &v64) == -1; },
     "Warning: SIMUL_GetMemory called from SIMUL_Init"},
    {"WriteMemory", phase::init,
     [](simul_processor_record* p) { return SIMUL_WriteMemory(p, 0, &a0, 32, 0, &value) == -1; },
     "Warning: SIMUL_WriteMemory called from SIMUL_Init"},
    {"SetMemory", phase::init, [](simul_processor_record* p) { return SIMUL_SetMemory(p, 0, &a0, 32, 0, &v64) == -1; },
     "Warning: SIMUL_SetMemory called from SIMUL_Init"},
    {"ReadMemory bus cycle", phase::stopped,
     [](simul_processor_record* p) { return SIMUL_ReadMemory(p, 0, &a0, 32, 1, &value) == -1; },
     "Warning: SIMUL_ReadMemory called while stopped"},
    {"GetMemory bus cycle", phase::stopped,
     [](simul_processor_record* p) { return SIMUL_GetMemory(p, 0, &a0, 32, 1, &v64) == -1; },
     "Warning: SIMUL_GetMemory called while stopped"},
    {"WriteMemory bus cycle", phase::stopped,
     [](simul_processor_record* p) { return SIMUL_WriteMemory(p, 0, &a0, 32, 1, &value) == -1; },
     "Warning: SIMUL_WriteMemory called while stopped"},
    {"SetMemory bus cycle", phase::stopped,
     [](simul_processor_record* p) { return SIMUL_SetMemory(p, 0, &a0, 32, 1, &v64) == -1; },
     "Warning: SIMUL_SetMemory called while stopped"},
    {"ReadMemory untimed", phase::stopped,
     [](simul_processor_record* p) { return SIMUL_ReadMemory(p, 0, &a0, 32, 0, &value) != 1; }, "", false},
    {"Stall in init", phase::init, [](simul_processor_record* p) { return SIMUL_Stall(p, 0x100, &v64) == -1; },
     "Warning: SIMUL_Stall called from SIMUL_Init"},
    {"Stall stopped", phase::stopped, [](simul_processor_record* p) { return SIMUL_Stall(p, 0x100, &v64) == -1; },
     "Warning: SIMUL_Stall called while stopped"},
    {"GetPort", phase::init, [](simul_processor_record* p) { return SIMUL_GetPort(p, 0, 8, &value) == -1; },
     "Warning: SIMUL_GetPort called from SIMUL_Init"},
    {"GetPort64", phase::init, [](simul_processor_record* p) { return SIMUL_GetPort64(p, 0, 8, &v64) == -1; },
     "Warning: SIMUL_GetPort called from SIMUL_Init"},
    {"SetPort", phase::init, [](simul_processor_record* p) { return SIMUL_SetPort(p, 0, 8, &value) == -1; },
     "Warning: SIMUL_SetPort called from SIMUL_Init"},
    {"SetPort64", phase::init, [](simul_processor_record* p) { return SIMUL_SetPort64(p, 0, 8, &v64) == -1; },
     "Warning: SIMUL_SetPort called from SIMUL_Init"},
    {"StartTimer zero", phase::outside, [](simul_processor_record* p) { return SIMUL_StartTimer(p, nullptr, 0x100, &v64) == -1; },
     "Warning: SIMUL_StartTimer called with zero timer id"},
    {"StopTimer zero", phase::outside, [](simul_processor_record* p) { return SIMUL_StopTimer(p, nullptr) == -1; },
     "Warning: SIMUL_StopTimer called with zero timer id"},
    {"RelocateBus zero", phase::outside,
     [](simul_processor_record* p) { return SIM_RelocateBus(p, nullptr, 0, &a0, &a1) == -1; },
     "Warning: SIM_RelocateBus with zero id"},
    {"file services, null handle", phase::outside,
     [](simul_processor_record* p) {
         char b[4];
         // The calls are joined by &&, so the row counts as refused only if all six answer -1. One
         // different answer ends the chain, makes the result false and fails the comparison with
         // `refused`.
         return SIMUL_CloseFile(p, nullptr) == -1 && SIMUL_ReadFile(p, nullptr, b, 4) == -1 &&
                SIMUL_WriteFile(p, nullptr, b, 4) == -1 && SIMUL_ReadLine(p, nullptr, b, 4) == -1 &&
                SIMUL_WriteLine(p, nullptr, "x") == -1 && SIMUL_SeekFile(p, nullptr, 0, 0) == -1;
     },
     "", true},
};

// Runs the rows one after another on the same instance. Each turn clears the message and starts
// the target again, because the row before may have left a warning behind and the target stopped.
TEST_F(services, EachServiceIsRefusedWhereItMayNotBeCalled) {
    simul_model model;
    for (const service_check& c : checks) {
        SCOPED_TRACE(c.service);
        msg_reset();
        // Running, so that a failure visibly stops the simulation (the
        // "stopped" phase stops first).
        simul_go(*s);
        if (c.when == phase::stopped) simul_stop(*s);
        // Pointing `initialising` at a local model makes the instance look as if it were inside
        // SIMUL_Init without loading a library. It is cleared straight after the call, so the
        // expectations and the next row's go run in the ordinary state.
        s->initialising = c.when == phase::init ? &model : nullptr;
        const bool failed = c.fails(proc());
        s->initialising = nullptr;
        if (*c.message) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(msg_current_text(), c.message);
            EXPECT_EQ(s->running, 0u) << "a service error stops the simulation";
        } else {
            EXPECT_EQ(failed, c.refused);
            EXPECT_EQ(msg_current_text(), "") << "refused without a message";
            // The rows without a message must leave the run state as the phase set it: 0 for the
            // untimed read, which runs while stopped, and 1 for the null file handles, which are
            // tried on a running target.
            EXPECT_EQ(s->running, c.when == phase::stopped ? 0u : 1u);
        }
    }
    // The model is a local variable, so whatever the instance recorded for it has to go before the
    // test returns, or the instance would keep pointers to a dead object.
    simul_drop_model_records(*s, &model);
}

TEST_F(services, BusCycleAccessesWorkWhileRunning) {
    simul_go(*s);
    simul_word v = 0xA5;
    ASSERT_EQ(SIMUL_WriteMemory(proc(), 0, &a0, 8, 1, &v), 1);
    // The mark is taken after the write, so only the read is measured. Time counts in picoseconds:
    // one cycle at 10 MHz is 100 ns, or 100,000. The stall below adds its 2,000,000 on top, which
    // gives 2,100,000 from the same mark.
    const uint64_t before = s->time.now;
    ASSERT_EQ(SIMUL_ReadMemory(proc(), 0, &a0, 8, 1, &value), 1);
    EXPECT_EQ(value, 0xA5u);
    EXPECT_EQ(s->time.now - before, 100000u) << "one bus cycle at 10 MHz";
    uint64_t ns = 2000000;
    ASSERT_EQ(SIMUL_Stall(proc(), 0x100, &ns), 1);
    EXPECT_EQ(s->time.now - before, 2100000u);
    EXPECT_EQ(s->running, 1u);
}

// --- output ------------------------------------------------------------------------

TEST_F(services, PrintGoesToTheSimAreaAndWarningsStop) {
    simul_go(*s);
    EXPECT_GE(SIMUL_PrintToArea(proc(), "value %d\n", 42), 0);
    EXPECT_EQ(last_area0(), "value 42") << "one trailing line feed dropped";
    // With 5,000 characters the text is longer than the 4,096-byte buffer, so at most 4,095 of
    // them can be printed beside the terminating zero.
    const std::string long_text(5000, 'x');
    SIMUL_PrintToArea(proc(), "%s", long_text.c_str());
    EXPECT_LE(last_area0().size(), 4095u) << "formatted into 4,096 bytes";
    // A model's warning does two things: it becomes the current message with the "Warning: "
    // prefix, and it stops the target, just as the services' own errors do.
    SIMUL_PrintWarning(proc(), "model says %s", "no");
    EXPECT_EQ(msg_current_text(), "Warning: model says no");
    EXPECT_EQ(s->running, 0u);
    EXPECT_EQ(SIMUL_EndRunSlice(proc()), 1);
    EXPECT_EQ(s->continue_word, 0u);
}

// --- loading, registries, unloading ------------------------------------------------------

TEST_F(services, AModelRegistersInOrderAndWritesItsText) {
    // The probe does one thing for each argument and passes the argument's position, counted from
    // 0, as the user value: the resets get 0 and 2, go gets 1 and break gets 3. The log's argc is
    // 6 because the model's name comes before the five arguments. In the log, event 64 is a reset,
    // 512 a go and 1024 a break.
    simul_model* m = load("probe_model", {"reset", "go", "reset", "break", "text:hello"});
    ASSERT_NE(m, nullptr);
    probe p{m};
    EXPECT_STREQ(m->model_text, "hello");
    EXPECT_TRUE(p.logged("init type 0 one 1 argc 6;"));
    ASSERT_EQ(s->resets.size(), 2u);
    EXPECT_EQ(s->resets[0]->user, 0u);
    EXPECT_EQ(s->resets[1]->user, 2u);
    simul_reset(*s, true);
    const std::string log = p.log();
    // The log is one string, so comparing the positions of the two entries gives the order in
    // which the callbacks ran.
    EXPECT_LT(log.find("event 64 user 0"), log.find("event 64 user 2")) << "in registration order";
    simul_go(*s);
    simul_stop(*s);
    EXPECT_TRUE(p.logged("event 512 user 1")) << log;
    EXPECT_TRUE(p.logged("event 1024 user 3"));
    EXPECT_EQ(s->initialising, nullptr);
}

// Gives one model a callback, an armed timer, a block, a bus range and an open file, then checks
// each registry after the unload. The timer has to be started first, because only an armed timer
// shows that unloading also takes it out of the queue and puts next_due back to never.
TEST_F(services, UnloadingCallsExitFirstThenDropsEverythingTheModelOwned) {
    const std::string file = dir / "model.log";
    simul_model* m = load("probe_model", {"exit", "timer", "alloc:32", "read:0:2000:20ff", "file:11:" + file});
    ASSERT_NE(m, nullptr);
    probe p{m};
    uint64_t t = 1000000;
    ASSERT_EQ(SIMUL_StartTimer(proc(), p.timer(), 0x100, &t), 1);
    const uint8_t* block = static_cast<const uint8_t*>(p.block());
    ASSERT_NE(block, nullptr);
    // The block has 32 bytes, so index 31 is its last one.
    EXPECT_EQ(block[31], 0) << "zeroed";
    EXPECT_NE(simul_map_lookup(*s, 0, 0x2080), 0u);
    // The handle is copied out before the unload because the instance's file record is gone
    // afterwards, and the last check still needs the handle to ask the file layer about it.
    file_handle* h = s->files.at(0)->handle;
    simul_model_unload(*s, m);
    EXPECT_TRUE(s->models.empty());
    EXPECT_TRUE(s->exits.empty());
    EXPECT_TRUE(s->buses.empty());
    EXPECT_TRUE(s->files.empty());
    EXPECT_TRUE(s->blocks.empty());
    EXPECT_TRUE(s->time.timers.empty());
    EXPECT_EQ(s->time.first, nullptr);
    EXPECT_EQ(s->time.next_due, simul_time_never);
    EXPECT_EQ(simul_map_lookup(*s, 0, 0x2080), 0u) << "its range is gone from the map";
    EXPECT_FALSE(file_is_open(h)) << "its file is closed";
}

// A model whose callbacks are compiled into the test instead of a library. Callbacks are plain
// functions, so what they share with the test is kept in static members. `file` must be set before
// the model is attached, since init opens it.
struct exit_probe {
    static inline simul_handle timer;
    static inline bool armed_at_exit;
    static inline std::string file;
    static int on_exit(simul_processor_record* p, simul_callback_record*, simul_user) {
        // The state is noted here because the unload has removed the timer and the file by the
        // time the test can look. The flag becomes true only if the timer is still armed and
        // exactly one file is still open.
        armed_at_exit = static_cast<simul_timer*>(timer)->armed && simul_of(p).files.size() == 1;
        return 0;
    }
    // Answers 0 when the file cannot be opened, which makes the attach fail, so the test ends at
    // its null check instead of running without the file.
    static int init(simul_processor_record* p, simul_callback_record*) {
        timer = SIMUL_RegisterTimerCallback(p, nop_cb, 0);
        SIMUL_RegisterExitCallback(p, on_exit, 0);
        return SIMUL_OpenFile(p, file.c_str(), SIMUL_FILE_CREATE | SIMUL_FILE_WRITE) ? 1 : 0;
    }
};

TEST_F(services, TheExitCallbackStillSeesWhatTheModelOwns) {
    // The exit callback runs first: the model's timer is still armed then.
    exit_probe::file = dir / "exit.txt";
    simul_model* m = attach_model(*s, exit_probe::init);
    ASSERT_NE(m, nullptr);
    uint64_t t = 5;
    ASSERT_EQ(SIMUL_StartTimer(proc(), exit_probe::timer, 0x100, &t), 1);
    simul_model_unload(*s, m);
    EXPECT_TRUE(exit_probe::armed_at_exit);
}

TEST_F(services, UnloadingOneModelLeavesTheOthersAlone) {
    // A second copy of the probe is a library of its own.
    const std::string copy = dir / "probe_copy.so";
    // Loading the same path twice would give the same library with one set of static data, and the
    // two models would share a log. A copy under another path gets its own, and it must exist
    // before the load below.
    std::filesystem::copy_file(model_path("probe_model"), copy);
    simul_model* a = load("probe_model", {"timer", "read:0:3000:30ff", "command"});
    std::vector<std::string> args = {copy, "timer", "read:0:4000:40ff", "command"};
    load_record r(args);
    simul_model* b = simul_model_load(*s, copy.c_str(), r.record);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    uint64_t t = 7;
    ASSERT_EQ(SIMUL_StartTimer(proc(), probe{b}.timer(), 0x100, &t), 1);
    simul_model_unload(*s, a);
    ASSERT_EQ(s->models.size(), 1u);
    EXPECT_EQ(s->models[0].get(), b);
    EXPECT_EQ(simul_map_lookup(*s, 0, 0x3000), 0u);
    EXPECT_NE(simul_map_lookup(*s, 0, 0x4000), 0u);
    EXPECT_EQ(s->commands.size(), 1u);
    EXPECT_EQ(s->time.timers.size(), 1u);
    // Only b's timer was started, with a delay of 7 from time 0. Unloading a must drop a's timer
    // record and leave b's entry in the queue, so the next due time stays 7.
    EXPECT_EQ(s->time.next_due, 7u) << "b's timer stays armed";
    // The answer tells whether a model was unloaded: 0 when no loaded model has the name, 1 when
    // the copy is found by the path it was loaded with.
    EXPECT_EQ(simul_unload_named(*s, "nothing.so"), 0);
    EXPECT_EQ(simul_unload_named(*s, copy.c_str()), 1);
    EXPECT_TRUE(s->models.empty());
}

// The "fail" argument comes last, so the probe has already registered or opened everything else
// when its initialisation answers failure. The loader then has to undo each of these itself, as
// the caller gets only a null pointer.
TEST_F(services, AFailingInitialisationLeavesNothingBehind) {
    const std::string file = dir / "failing.log";
    simul_model* m = load("probe_model", {"exit", "reset", "timer", "alloc:8", "read:0:5000:50ff", "command",
                                          "file:11:" + file, "fail"});
    EXPECT_EQ(m, nullptr);
    EXPECT_TRUE(s->models.empty());
    EXPECT_TRUE(s->exits.empty());
    EXPECT_TRUE(s->resets.empty());
    EXPECT_TRUE(s->commands.empty());
    EXPECT_TRUE(s->buses.empty());
    EXPECT_TRUE(s->files.empty());
    EXPECT_TRUE(s->blocks.empty());
    EXPECT_TRUE(s->time.timers.empty());
    EXPECT_EQ(simul_map_lookup(*s, 0, 0x5000), 0u);
    // The library was freed with no exit callback run: a new load starts
    // with an empty log.
    simul_model* again = load("probe_model", {});
    ASSERT_NE(again, nullptr);
    // Event 32 is the exit callback. Had the library stayed loaded after the failure, its static
    // log would still be there and could show an exit call made during the clean-up.
    EXPECT_FALSE(probe{again}.logged("event 32"));
}

TEST_F(services, LoadFailuresAreReportedByTheLoader) {
    EXPECT_EQ(load("no_entry"), nullptr);
    EXPECT_NE(msg_current_text().find("SIMUL_Interface"), std::string::npos) << msg_current_text();
    EXPECT_EQ(load("missing_model"), nullptr);
    EXPECT_NE(msg_current_text().find("missing_model"), std::string::npos) << msg_current_text();
    EXPECT_TRUE(s->models.empty());
}

// The dispatcher asks the models in load order and stops at the first answer other than 0, which
// becomes its result. With 0 from both, both logs hold the command. The "wide" argument makes the
// copy log 64-bit values where the first model logs 32-bit ones.
TEST_F(services, CommandsGoToTheFirstModelThatAnswers) {
    const std::string copy = dir / "probe_copy.so";
    std::filesystem::copy_file(model_path("probe_model"), copy);
    simul_model* a = load("probe_model", {"command"});
    load_record r({copy, "wide", "command"});
    simul_model* b = simul_model_load(*s, copy.c_str(), r.record);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    load_record cmd({"poke", "1"});
    EXPECT_EQ(simul_command_dispatch(*s, cmd.record), 0) << "nobody answers";
    EXPECT_TRUE(probe{a}.logged("command user 0 argc 2 argv0 poke values 32;"));
    EXPECT_TRUE(probe{b}.logged("command user 257 argc 2 argv0 poke values 64;")) << probe{b}.log();
    EXPECT_EQ(cmd.record.type, uint32_t(SIMUL_TYPE_COMMAND));
    // Both logs still hold the first dispatch. Without clearing them, the check that b was not
    // asked the second time would find the old entry.
    probe{a}.clear();
    probe{b}.clear();
    probe{a}.command_answer(3);
    EXPECT_EQ(simul_command_dispatch(*s, cmd.record), 3);
    EXPECT_FALSE(probe{b}.logged("command")) << "the first answer ends the search";
}

// --- blocks, files, terminals ---------------------------------------------------------------

TEST_F(services, BlocksAreFreedOnce) {
    simul_model* m = load("probe_model", {"alloc:64"});
    ASSERT_NE(m, nullptr);
    void* b = probe{m}.block();
    EXPECT_EQ(SIMUL_FreeBlock(proc(), b), 1);
    // The first call has already released the block, so the same pointer now answers -1, as a null
    // pointer does, and nothing is freed twice.
    EXPECT_EQ(SIMUL_FreeBlock(proc(), b), -1);
    EXPECT_EQ(SIMUL_FreeBlock(proc(), nullptr), -1);
}

TEST(simul_files, OpenFlagsMapOntoTheFileLayer) {
    // The low digit selects access, and 1, 2 and 3 all open for reading and writing. 0x10 creates
    // and empties the file, and implies writing even without a low digit. 0x20 appends and cancels
    // 0x10, so 0x31 gives the same mode as 0x21. 0x100 adds text mode: 0x112 is text, create and
    // truncate, read and write.
    const struct {
        uint32_t flags, mode;
        bool appends;
    } table[] = {
        {0x000, FILE_READ, false},
        {0x001, FILE_READ | FILE_WRITE, false},
        {0x002, FILE_READ | FILE_WRITE, false},
        {0x003, FILE_READ | FILE_WRITE, false},
        {0x100, FILE_READ | FILE_TEXT, false},
        {0x011, FILE_READ | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE, false},
        {0x010, FILE_READ | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE, false},
        {0x021, FILE_READ | FILE_WRITE, true},
        {0x031, FILE_READ | FILE_WRITE, true},
        {0x112, FILE_READ | FILE_WRITE | FILE_TEXT | FILE_CREATE | FILE_TRUNCATE, false},
    };
    for (const auto& t : table) {
        EXPECT_EQ(simul_file_open_flags(t.flags), t.mode) << std::hex << t.flags;
        EXPECT_EQ(simul_file_appends(t.flags), t.appends) << std::hex << t.flags;
    }
}

TEST_F(services, FilesOpenWithTheirFlagsOnTemporaryFiles) {
    const std::string f = dir / "data.txt";
    // Loads the probe with an argument such as "file:11:" and the path, where the flags are
    // hexadecimal digits. The null check is an EXPECT because ASSERT returns without a value and
    // cannot be used in a lambda that returns a probe. Callers unload everything before the next
    // open, which also closes the file.
    auto open_with = [&](const char* flags) -> probe {
        simul_model* m = load("probe_model", {std::string("file:") + flags + ":" + f});
        EXPECT_NE(m, nullptr);
        return probe{m};
    };
    // Reads the file past the services, so it is called only after the model's file was closed.
    // Binary mode keeps the line ends as they are on disk.
    auto contents = [&] {
        std::ifstream in(f, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Create: a new file.
    probe p = open_with("11");
    ASSERT_NE(p.file(), nullptr);
    EXPECT_EQ(SIMUL_WriteFile(proc(), p.file(), "abc", 3), 3);
    EXPECT_EQ(SIMUL_CloseFile(proc(), p.file()), 0);
    simul_unload_all(*s);
    EXPECT_EQ(contents(), "abc");
    // Append (without create): writes at the end.
    p = open_with("21");
    EXPECT_EQ(SIMUL_WriteFile(proc(), p.file(), "de", 2), 2);
    simul_unload_all(*s);
    EXPECT_EQ(contents(), "abcde");
    // Read: seek from each origin.
    p = open_with("0");
    char b[8] = {};
    // The file holds "abcde", 5 bytes. Origin 2 is the end, so -2 leads to position 3, and a read
    // of 8 bytes gets only the 2 that are left. The zeroed buffer terminates them for the string
    // comparison. Origin 0 is the start, and origin 1 the current position: 1 and then 1 more
    // gives 2.
    EXPECT_EQ(SIMUL_SeekFile(proc(), p.file(), -2, 2), 3);
    EXPECT_EQ(SIMUL_ReadFile(proc(), p.file(), b, 8), 2);
    EXPECT_STREQ(b, "de");
    EXPECT_EQ(SIMUL_SeekFile(proc(), p.file(), 1, 0), 1);
    EXPECT_EQ(SIMUL_SeekFile(proc(), p.file(), 1, 1), 2);
    EXPECT_EQ(SIMUL_SeekFile(proc(), p.file(), 0, 3), -1) << "no such origin";
    simul_unload_all(*s);
    // Create again empties it; text mode writes lines.
    p = open_with("111");
    // The line goes in without a line feed. WriteLine adds it, as the contents show, and ReadLine
    // takes it off again below.
    EXPECT_GE(SIMUL_WriteLine(proc(), p.file(), "line one"), 0);
    simul_unload_all(*s);
    EXPECT_EQ(contents(), "line one\n");
    p = open_with("100");
    char line[32] = {};
    EXPECT_GT(SIMUL_ReadLine(proc(), p.file(), line, sizeof line), 0);
    EXPECT_STREQ(line, "line one");
    simul_unload_all(*s);
    // Append with create does not create: a missing file fails to open.
    std::filesystem::remove(f);
    // Clears earlier text so that the "file not found" message can only come from this open. The
    // model itself still loads when its file does not open, and merely has a null file handle.
    msg_reset();
    EXPECT_EQ(open_with("31").file(), nullptr);
    EXPECT_NE(msg_current_text().find("file not found"), std::string::npos) << msg_current_text();
}

// A stand-in for TERM's SIM terminals: one window on id 3 with an input
// and an output slot, present while `open` is set.
struct terminal_window {
    static inline bool open = false;
    static inline int input = -1, output = -1;
    // The neighbour table holds plain function pointers, so the window's state is static and
    // outlives a test. Installing it therefore closes the window and empties both slots, where -1
    // stands for an empty slot.
    static void install(simul_neighbours& n) {
        open = false;
        input = output = -1;
        // Reading takes the character: the slot is set back to -1, so a second read answers -1
        // until the test puts in another character.
        n.terminal_get = [](void*, int id) {
            if (!open || id != 3) return -1;
            const int c = input;
            input = -1;
            return c;
        };
        // The output slot holds one character. While it is full, further characters are refused
        // with -1 and the first one is kept, until the test empties the slot in the window's
        // place.
        n.terminal_put = [](void*, int id, int c) {
            if (!open || id != 3 || output >= 0) return -1;
            output = c;
            return c;
        };
        n.terminal_state = [](void*, int id) {
            if (!open || id != 3) return int(SIMUL_TERMINAL_NONE);
            return (input >= 0 ? SIMUL_TERMINAL_INPUT : 0) | (output < 0 ? SIMUL_TERMINAL_OUTPUT_FREE : 0);
        };
    }
};

TEST_F(services, TerminalsOfBoundWindows) {
    terminal_window::install(s->neighbours);
    simul_model* m = load("probe_model", {"terminal:3", "terminal:4"});
    ASSERT_NE(m, nullptr);
    probe p{m};
    EXPECT_EQ(SIMUL_TerminalState(proc(), 3), SIMUL_TERMINAL_NONE);
    EXPECT_EQ(SIMUL_TerminalGetChar(proc(), 3), -1);
    EXPECT_EQ(SIMUL_TerminalPutChar(proc(), 3, 'a'), -1);
    terminal_window::open = true;
    EXPECT_EQ(SIMUL_TerminalState(proc(), 3), SIMUL_TERMINAL_OUTPUT_FREE);
    EXPECT_EQ(SIMUL_TerminalPutChar(proc(), 3, 'a'), 'a');
    // 0 is not the same as SIMUL_TERMINAL_NONE: the window is open, but it has no input waiting
    // and its output slot is full.
    EXPECT_EQ(SIMUL_TerminalState(proc(), 3), 0);
    EXPECT_EQ(SIMUL_TerminalPutChar(proc(), 3, 'b'), -1) << "the slot is busy";
    EXPECT_EQ(terminal_window::output, 'a');
    terminal_window::output = -1;
    // Sending calls the callbacks registered for the id directly, here the one from "terminal:3"
    // with 'x' as 120. It does not fill the window's input slot, which the test sets by hand
    // further down for GetChar.
    EXPECT_EQ(simul_terminal_send(*s, 3, 'x'), 1);
    EXPECT_TRUE(p.logged("terminal user 0 char 120;"));
    EXPECT_FALSE(p.logged("terminal user 1")) << "only the callbacks of that id";
    EXPECT_EQ(simul_terminal_send(*s, 9, 'x'), -1) << "no model has id 9";
    terminal_window::input = 'x';
    EXPECT_EQ(SIMUL_TerminalState(proc(), 3), SIMUL_TERMINAL_INPUT | SIMUL_TERMINAL_OUTPUT_FREE);
    EXPECT_EQ(SIMUL_TerminalGetChar(proc(), 3), 'x');
    EXPECT_EQ(SIMUL_TerminalGetChar(proc(), 3), -1);
    terminal_window::open = false;
    EXPECT_EQ(SIMUL_TerminalState(proc(), 3), SIMUL_TERMINAL_NONE);
}

// --- reset and idle ----------------------------------------------------------------------------

TEST_F(services, ResetFreesMemoryAndPortsAndWithCallbacksSetsTheRecord) {
    simul_model* m = load("probe_model", {"reset", "timer"});
    ASSERT_NE(m, nullptr);
    probe p{m};
    EXPECT_EQ(proc()->big_endian, 0u) << "0 before the first reset";
    simul_bus_write(*s, 0, 0x1234, 4, 0, 0xCAFEF00D);
    simul_set_port_simple(*s, 3, 8, 0x5A);
    uint64_t t = 1000;
    ASSERT_EQ(SIMUL_StartTimer(proc(), p.timer(), 0x100, &t), 1);
    simul_reset(*s, false);
    // This and the port variable start at 1, so the 0 expected afterwards must have been stored by
    // the read and cannot be left over from the initial value.
    uint32_t v = 1;
    simul_bus_read(*s, 0, 0x1234, 4, 0, &v);
    EXPECT_EQ(v, 0u) << "memory is gone";
    uint64_t port = 1;
    simul_get_port(*s, 3, 8, 32, &port);
    EXPECT_EQ(port, 0u);
    EXPECT_FALSE(p.logged("event 64"));
    EXPECT_EQ(s->time.next_due, 1000u) << "timers stay armed without callbacks";
    simul_reset(*s, true);
    EXPECT_TRUE(p.logged("event 64"));
    EXPECT_EQ(proc()->big_endian, 1u);
    const simul_word info[7] = {4, 4, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(proc()->info, info, sizeof info), 0);
    EXPECT_EQ(s->time.next_due, simul_time_never) << "a full reset disarms every timer";
}

TEST_F(services, IdleRebuildsAfterARelocationAndTakesAStartRequest) {
    simul_model* m = load("probe_model", {"read:0:6000:60ff"});
    ASSERT_NE(m, nullptr);
    simul_go(*s);
    simul_word f = 0x7000, l = 0x70ff;
    // Relocation changes only the registered range and clears the continue word. The address map
    // is rebuilt in the idle pass, so until then lookups still find the range at 0x6000.
    ASSERT_EQ(SIM_RelocateBus(proc(), probe{m}.last_handle(), 0, &f, &l), 1);
    EXPECT_EQ(s->continue_word, 0u);
    EXPECT_NE(simul_map_lookup(*s, 0, 0x6000), 0u) << "until the next idle pass";
    simul_idle(*s);
    EXPECT_EQ(simul_map_lookup(*s, 0, 0x6000), 0u);
    EXPECT_NE(simul_map_lookup(*s, 0, 0x7000), 0u);
    // A start request is used up by the idle pass that serves it: the first pass starts the target
    // once, and the second leaves the count at 1.
    s->start_request = true;
    simul_idle(*s);
    EXPECT_EQ(test_neighbours::starts, 1);
    simul_idle(*s);
    EXPECT_EQ(test_neighbours::starts, 1);
}

// A running target's poll ends at the window update period (10 ms when
// that is unlimited), or sooner at a sampler's next look, which only the
// next poll heeds; a look that is due already still runs to the next tick.
TEST_F(services, APollEndsAtTheUpdatePeriodOrASamplersNextLook) {
    // Static because the lambda that reports the period goes into a plain function pointer and
    // cannot capture a local.
    static uint32_t period = 0;
    s->neighbours.update_period_ms = [](void*) { return period; };
    // The host table is shared by the whole test program, so its clock is saved here and put back
    // at the end. Otherwise later tests would run with a clock frozen at 5000.
    uint32_t (*const saved_ticks)() = host().ticks_ms;
    host().ticks_ms = [] { return uint32_t(5000); };
    simul_go(*s);
    const struct {
        uint32_t period;
        std::vector<uint32_t> looks;
        uint32_t end;
    } cases[] = {
        {100, {}, 5100},      {0, {}, 5010},        {1000, {}, 6000},     {100, {7}, 5007},
        {100, {0}, 5001},     {100, {30, 5}, 5005}, {100, {5, 30}, 5005}, {100, {500}, 5100},
        {0, {25}, 5010},      {0, {3}, 5003},
    };
    for (const auto& c : cases) {
        period = c.period;
        // The nearest look wins whatever the order of asking: 30 then 5 and 5 then 30 both end at
        // 5005. A look beyond the period changes nothing, so 25 with an unlimited period still
        // ends at 5010. A look of 0 is raised to one tick and ends at 5001.
        for (uint32_t ms : c.looks) simul_look_within(*s, ms);
        EXPECT_EQ(simul_poll(*s, 0), c.end) << "period " << c.period << ", " << c.looks.size() << " looks";
        EXPECT_EQ(simul_poll(*s, 0), 5000 + (c.period ? c.period : 10)) << "the look is taken by one poll";
    }
    simul_stop(*s);
    simul_look_within(*s, 3);
    EXPECT_EQ(simul_poll(*s, 0), 0u) << "a stopped target has no slice";
    simul_go(*s);
    // The last case left the period at 0, so a plain poll ends at 5010. Had the look of 3 survived
    // the stop, this would be 5003.
    EXPECT_EQ(simul_poll(*s, 0), 5010u) << "nor does a look asked while it was stopped reach the next run";
    host().ticks_ms = saved_ticks;
}

TEST_F(services, UnloadAllEmptiesTheQueueAndResetsTheArea) {
    simul_model* m = load("probe_model", {"exit", "timer"});
    ASSERT_NE(m, nullptr);
    // An internal timer belongs to no model, so dropping the models' own timers would leave it
    // armed. The next due time of never shows that unloading everything empties the queue of such
    // timers too.
    simul_timer* internal = simul_timer_new_internal(*s, [](void*, uint32_t) {}, nullptr, 0);
    ASSERT_EQ(simul_timer_start(*s, *internal, 0x100, 50), 1);
    s->area = 3;
    simul_unload_all(*s);
    EXPECT_TRUE(s->models.empty());
    EXPECT_EQ(s->time.next_due, simul_time_never);
    EXPECT_EQ(s->area, 0);
}

// --- the callback budget -----------------------------------------------------------------------

struct chain {
    // A model with one timer callback that only counts. The counter is static and survives a test,
    // so it has to be set to 0 before use.
    static inline int calls = 0;
    static int tick(simul_processor_record*, simul_callback_record*, simul_user) {
        ++calls;
        return 0;
    }
    static inline simul_handle timer;
    static int init(simul_processor_record* p, simul_callback_record*) {
        timer = SIMUL_RegisterTimerCallback(p, tick, 0);
        return 1;
    }
};

TEST_F(services, ARunawayChainOfCallbacksEndsAt10000) {
    chain::calls = 0;
    ASSERT_NE(attach_model(*s, chain::init), nullptr);
    simul_go(*s);
    uint64_t one = 1;
    ASSERT_EQ(SIMUL_StartTimer(proc(), chain::timer, SIMUL_TIME_PERIODIC, &one), 1);
    uint64_t far = 50000;
    // The timer repeats every unit of time and the stall covers 50,000 of them, so one call would
    // have to run about 50,000 callbacks. The budget cuts this short: 9,999 run, then the warning
    // appears and the target stops.
    SIMUL_Stall(proc(), 0x100, &far);
    EXPECT_EQ(chain::calls, 9999);
    EXPECT_EQ(msg_current_text(), "Warning: too many callbacks, possible callback recursion");
    EXPECT_EQ(s->running, 0u);
    // A timed access refills the budget.
    simul_go(*s);
    uint32_t v;
    // The cycle type makes this a timed access, unlike the reads with type 0 in the reset test.
    // Afterwards the budget is back at its full value, so the limit applies to callbacks between
    // timed accesses and not to a whole run.
    simul_bus_read(*s, 0, 0, 4, SIMUL_CYCLE_READ, &v);
    EXPECT_EQ(s->budget, simul_callback_budget);
}

}  // namespace
}  // namespace ksx::test
