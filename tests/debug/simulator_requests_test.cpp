// Requests through the real simulator back-end as the program installs it:
// the mode request and the register block, a program built at test time
// written in pieces and read back against objcopy's image, unserved codes,
// the SPR read the simulator asks the debugger for, the QXI= line of the
// configuration choosing the back-end, and the function and command the
// debugger device has.
#include "app/debugger_install.h"
#include "cli/interp.h"
#include "expr/evaluator.h"
#include "expr/parser_state.h"
#include "hostcmd/os_device.h"
#include "core/recovery.h"
#include "core/services.h"
#include "debug/debugger_device.h"
#include "debug/debugger_functions.h"
#include "debug/debugger_start.h"
#include "debug/spr_read.h"
#include "debug_fixture.h"
#include "expr/functions.h"
#include "sim/sim_backend.h"
#include "sim/sim_core.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace ksx::test {
namespace {

// Sends link requests through emu_request to the simulator back-end and checks the results, the
// reply data and, through a recorder, which codes got as far as the back-end. A request is
// allocated from the debugger's ring, filled, sent and finished, and its data is read before the
// next one is allocated. The second fixture stays in front of that path: it feeds configuration
// text to the reader and watches which back-end is chosen and which lines reach a probe driver.
// The last test reaches the same debugger state through the global device and the command
// interpreter.
struct simulator_requests : debug_test {
    // The simulated target: memory on the models' bus.
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();

    void SetUp() override {
        debug_test::SetUp();
        // The services are emptied before the model's are installed; the other way round the reset
        // would drop them again.
        sim_services_reset();
        sim_install_model_services(simul_sim_services(*target));
        sim_engine_reset();
        sim_backend_reset();
        debugger_backends_install(d);
        interface_line_parse(d, "SIM");
        // Startup comes last because it acts on what the two calls before it left in d: the known
        // back-ends and the chosen interface.
        debugger_startup(d);
    }
    void TearDown() override {
        // The installed services refer to *target, so they are dropped here while that object
        // still exists.
        sim_services_reset();
        debug_test::TearDown();
    }

    // The value returned is that of link_request_finish, with 1 for success. The tests still read
    // the record's data after the finish.
    uint8_t send(link_request& r, request_length_word length, int header_length) {
        emu_request(d, r, length, header_length);
        return link_request_finish(d, r);
    }
    // Memory request of the data layout: address, class, length, width.
    link_request& memory_request(uint8_t code, uint32_t address, uint32_t length) {
        link_request& r = link_request_alloc(d);
        link_set_request_code(r, code);
        link_set_param(r, 1, address);
        // The data class is only the default; a caller may set parameter 2 again before sending,
        // as the SPR test does to reach class_spr.
        link_set_param(r, 2, class_d);
        link_set_param(r, 3, length);
        link_set_param(r, 4, 4);
        link_set_param(r, 5, 0);
        return r;
    }
};

TEST_F(simulator_requests, TheSimulatorIsSelectedFromTheInterfaceLine) {
    EXPECT_EQ(d.backend.flags, uint32_t(bf_simulator));
    EXPECT_STREQ(d.backend.installed.name, "simulator");
    EXPECT_TRUE(d.backend.runtime_access);
    EXPECT_EQ(d.ring.count, 1);
    // The write test below uses this limit as the size of its pieces.
    EXPECT_EQ(d.ring.max_transfer_length, link_transfer_max);
}

TEST_F(simulator_requests, UpThenTheRegisterBlockShowsTheResetVector) {
    request_recorder rec;
    // The recorder sees only what is sent after it is wrapped round the back-end, so it goes in
    // before the first request.
    rec.wrap(d);
    link_request& mode = link_request_alloc(d);
    link_set_request_code(mode, link_code_system_mode);
    link_set_mode_code(mode, 8);
    ASSERT_EQ(send(mode, request_length(46), 46), 1);
    link_request& regs = link_request_alloc(d);
    link_set_request_code(regs, link_code_read_registers);
    link_set_param(regs, 1, 0);
    link_set_param(regs, 3, 116);
    ASSERT_EQ(send(regs, request_length(28, 1168), 28), 1);
    // The block holds big-endian 32-bit words, so a register's byte offset is four times its
    // index.
    EXPECT_EQ(get_u32be(link_data(regs) + 4 * regw::pc), 0x100u);
    EXPECT_EQ(rec.codes(), (std::vector<uint8_t>{1, 30}));
    // The reply is as long as the block, 144 + 316 = 460 bytes, and not the 1,168 bytes the
    // request left room for.
    EXPECT_EQ(rec.log[1].reply_length, 144 + 4 * 79);
}

TEST_F(simulator_requests, AProgramWrittenInPiecesReadsBackAsObjcopyMadeIt) {
    const ppc_program& p = ppc_program::get("target.S");
    // Without a built program there is nothing to compare, so the test is skipped and shows the
    // build error.
    if (!p.error.empty()) GTEST_SKIP() << p.error;
    ASSERT_EQ(p.base, 0x10000000u);
    ASSERT_GT(p.image.size(), 0x10000u) << "the image spans a 64 KB boundary";
    const uint32_t piece = d.ring.max_transfer_length;
    request_recorder rec;
    rec.wrap(d);
    for (uint32_t at = 0; at < p.image.size(); at += piece) {
        // The last piece is cut to what remains, so nothing is read past the end of the image.
        const uint32_t n = std::min<uint32_t>(piece, uint32_t(p.image.size()) - at);
        link_request& w = memory_request(link_code_write_memory, p.base + at, n);
        std::memcpy(link_data(w), p.image.data() + at, n);
        ASSERT_EQ(send(w, request_length(144 + n, 36), 36), 1) << at;
    }
    // Taken before the reads begin, since they go into the same log.
    const size_t writes = rec.log.size();
    // Division rounded up: 4,097 bytes in pieces of 4,096, for example, would give 8,192 / 4,096 =
    // 2 writes.
    EXPECT_EQ(writes, (p.image.size() + piece - 1) / piece);
    std::vector<uint8_t> back;
    for (uint32_t at = 0; at < p.image.size(); at += 4096) {
        const uint32_t n = std::min<uint32_t>(4096, uint32_t(p.image.size()) - at);
        link_request& r = memory_request(link_code_read_memory, p.base + at, n);
        ASSERT_EQ(send(r, request_length(36, 144 + n), 36), 1) << at;
        back.insert(back.end(), link_data(r), link_data(r) + n);
    }
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing both images byte by
    // byte.
    EXPECT_TRUE(back == p.image);
    // A symbol's bytes as the program holds them.
    const uint32_t table = p.symbols.at("table");
    link_request& r = memory_request(link_code_read_memory, table, 8);
    ASSERT_EQ(send(r, request_length(36, 152), 36), 1);
    EXPECT_EQ(get_u32be(link_data(r)), 0x11223344u);
    EXPECT_EQ(get_u32be(link_data(r) + 4), 0x55667788u);
    const uint32_t message = p.symbols.at("message");
    link_request& m = memory_request(link_code_read_memory, message, 22);
    // The text is 22 characters without its terminating zero, which makes the reply 144 + 22 = 166
    // bytes.
    ASSERT_EQ(send(m, request_length(36, 166), 36), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(link_data(m)), 22), "KESTREL target program");
}

TEST_F(simulator_requests, AnUnservedCodeNeverReachesTheSimulator) {
    request_recorder rec;
    rec.wrap(d);
    // Set by hand so that the check after the refusal can tell that the state was left alone.
    d.target.system_state = system_state_up;
    link_request& r = link_request_alloc(d);
    link_set_request_code(r, 99);
    // Called directly and not through send(), because the refusal is the return value of
    // emu_request itself.
    EXPECT_EQ(emu_request(d, r, request_length(16), 16), emu_err_not_implemented);
    EXPECT_TRUE(rec.log.empty());
    EXPECT_EQ(d.error.code, emu_err_not_implemented);
    EXPECT_EQ(d.target.system_state, system_state_up);
    // Served codes go through.
    link_request& s = link_request_alloc(d);
    link_set_request_code(s, link_code_no_operation);
    EXPECT_EQ(emu_request(d, s, request_length(16, 128), 16), 1);
    EXPECT_EQ(rec.codes(), (std::vector<uint8_t>{19}));
}

TEST_F(simulator_requests, TheSimulatorReadsSprsThroughTheDebugger) {
    link_request& mode = link_request_alloc(d);
    link_set_request_code(mode, link_code_system_mode);
    link_set_mode_code(mode, 8);
    ASSERT_EQ(send(mode, request_length(46), 46), 1);
    uint32_t pvr = 0;
    // SPRs are addressed in bytes, four to a register: PVR is SPR 287, at 1,148, and SPRG0 is SPR
    // 272, at 1,088.
    ASSERT_EQ(spr_word_read(d, 287 * 4, &pvr), 1);
    // The expected value comes from the simulator's own register image, so the test holds for
    // whichever core is selected.
    EXPECT_EQ(pvr, sim_selected_core().backend.image.reg[rw::pvr]);
    uint32_t sprg0 = 0;
    link_request& w = memory_request(link_code_write_memory, 272 * 4, 4);
    link_set_param(w, 2, class_spr);
    put_u32be(link_data(w), 0xFEEDF00D);
    ASSERT_EQ(send(w, request_length(148, 36), 36), 1);
    ASSERT_EQ(spr_word_read(d, 272 * 4, &sprg0), 1);
    EXPECT_EQ(sprg0, 0xFEEDF00Du);
}

// --- the configuration and the device -----------------------------------------------------

struct interface_configuration : debug_test {
    scratch_dir dir;
    // Both statics exist because the driver and the interface_line handler are functions without a
    // captured state. They last from test to test, so SetUp sets them afresh.
    static inline std::vector<std::string> probe_lines;
    static inline debugger_state* current = nullptr;
    static void probe_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
        reply.set_length(0);
        // Every operation gets an empty reply, but only configuration lines are kept. The text is
        // built from pointer and size and needs no terminating zero.
        if (req.op() == drv_op_config)
            probe_lines.emplace_back(reinterpret_cast<const char*>(req.operands()), req.operand_size());
    }
    void SetUp() override {
        debug_test::SetUp();
        probe_lines.clear();
        current = &d;
        services().debugger.interface_line = [](const char* line) { return interface_line_parse(*current, line); };
    }
    void read(const std::string& text) {
        // Each call starts from a clean choice and puts the probe driver back, since a plain SIM
        // line in an earlier text removes it. The collected probe_lines are not cleared here; the
        // tests do that between reads.
        debugger_state_reset(d);
        driver_install(drv_probe, probe_driver);
        dir.write("test.ksx", text);
        file_handle* h = file_open((dir / "test.ksx").c_str(), FILE_READ | FILE_TEXT);
        // ASSERT_NE needs a function that returns void, and on failure it leaves only read(), not
        // the calling test.
        ASSERT_NE(h, file_none);
        config_read_file(h);
        file_close(h);
    }
};

TEST_F(interface_configuration, TheFirstLineOfTheSectionNamesTheBackEnd) {
    read("QXI=\nSIM\nNODE=probe\n");
    EXPECT_EQ(d.backend.interface_kind, iface_sim);
    // A plain SIM clears the driver table, so NODE=probe finds no driver to go to.
    EXPECT_EQ(drivers().table[drv_probe], empty_driver);
    EXPECT_TRUE(probe_lines.empty());
    read("QXI=\n+SIM\nNODE=probe\n");
    EXPECT_EQ(d.backend.interface_kind, iface_sim);
    // With the leading + the drivers stay installed and the rest of the section is passed on to
    // them.
    EXPECT_EQ(drivers().table[drv_probe], probe_driver);
    EXPECT_EQ(probe_lines, (std::vector<std::string>{"NODE=probe"}));
    probe_lines.clear();
    read("QXI=\nNODE=probe\nSIM\n");
    EXPECT_EQ(d.backend.interface_kind, iface_none);
    EXPECT_EQ(probe_lines, (std::vector<std::string>{"NODE=probe", "SIM"})) << "only the first line is looked at";
    probe_lines.clear();
    // DEB uses up the first line of its section, so SIM goes to the driver as ordinary text. The
    // second section then selects GDB, and its line does not reach the driver.
    read("QXI=\nDEB\nSIM\n\nQXI=\nGDB :1234\n");
    EXPECT_TRUE(d.backend.debug_trace_flag);
    EXPECT_EQ(d.backend.interface_kind, iface_gdb) << "each section's first line";
    EXPECT_EQ(probe_lines, (std::vector<std::string>{"SIM"}));
}

TEST_F(interface_configuration, TheDemoConfigurationSelectsTheSimulator) {
    std::ifstream f(std::string(KESTREL_SOURCE_TREE) + "/share/config.ksx");
    std::stringstream text;
    text << f.rdbuf();
    std::string config_text = text.str();
    // The screen section is the program's business here.
    config_text.replace(config_text.find("SCREEN=${KSXSCREEN}"), 19, "SCREEN=OFF");
    read(config_text);
    EXPECT_EQ(d.backend.interface_kind, iface_sim);
    // Must follow read(), which resets d and would wipe what was installed before it.
    debugger_backends_install(d);
    debugger_startup(d);
    EXPECT_EQ(d.backend.flags, uint32_t(bf_simulator));
    EXPECT_STREQ(d.backend.installed.name, "simulator");
}

TEST_F(simulator_requests, TheDeviceCarriesItsStateToCommandsAndFunctions) {
    device_record* dev = debugger_device();
    // The device record is shared by the whole program, so its former state is kept and put back
    // at the end.
    void* saved = dev->state;
    dev->state = &d;
    device_register(os_device());
    device_register(dev);
    device_registry_setup();
    install_command_language();
    cmd_interpreter_init();
    // The device's tables are activated only after it is registered and the interpreter is
    // initialised.
    device_activate_tables(dev);
    // ERROR.ADDRESS() is the failing request's address.
    address_value a;
    a.kind = adr_kind_std;
    a.offset = 0x4000;
    a.mode = class_d;
    emu_set_error_at(d, emu_err_no_memory, a);
    interp_state& ip = interp();
    // The whole buffer is cleared, so zeros follow the expression whatever was typed there before.
    std::memset(ip.buffer, 0, sizeof ip.buffer);
    std::strcpy(ip.buffer, "ERROR.ADDRESS()");
    par_state_reset();
    ip.scan = 0;
    ip.execute_mode = exec_run;
    ip.by_program = run_typed;
    uint32_t type = 0;
    try {
        // An error in the expression arrives as a command_abort exception; the handler turns it
        // into a failure that shows the message.
        type = par_interpret(ip.buffer, 0);
    } catch (const command_abort&) {
        FAIL() << msg_state().last_key << "|" << msg_state().text << "|" << ip.last_error_key;
    }
    ASSERT_EQ(type, uint32_t(tm_address));
    EXPECT_EQ(par_result().value.adr.offset, 0x4000u);
    EXPECT_EQ(par_result().value.adr.mode, class_d);
    // NTIMESCC (hidden) turns the time-outs off; it takes no arguments.
    EXPECT_EQ(cmd_execute("NTIMESCC 1"), 0);
    // The refused call returned 0 and must not have touched the setting.
    EXPECT_TRUE(d.ring.timeouts_enabled);
    EXPECT_NE(cmd_execute("NTIMESCC"), 0);
    EXPECT_FALSE(d.ring.timeouts_enabled);
    // Turning the time-outs off also changes how long a lock is waited for, to the unlimited
    // value.
    EXPECT_EQ(d.ring.lock_wait_ms, link_lock_wait_unlimited_ms);
    dev->state = saved;
}

}  // namespace
}  // namespace ksx::test
