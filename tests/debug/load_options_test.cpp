// The options of Data.LOAD and Data.SAVE and the address arguments of the
// format loaders, read from command texts through the real argument reader
// with the debugger device current: the settings each option leaves, the
// errors of out-of-range values, and the default load address that the
// single-address loaders keep between loads.
#include <cstdio>
#include <functional>
#include <string>

#include "app/debugger_install.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/debugger_device.h"
#include "debug/debugger_start.h"
#include "debug_fixture.h"
#include "sim_device_fixture.h"
#include "expr/evaluator.h"
#include "hostcmd/os_device.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace ksx::test {
namespace {

struct load_options : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    device_record* dev = nullptr;
    void* saved_state = nullptr;
    load_job job;

    void SetUp() override {
        debug_test::SetUp();
        dev = sim_debugger_device_up(d, *target, saved_state, false);
        debugger_startup(d);
        d.target.system_state = system_state_up;
        new_job();
    }
    void TearDown() override {
        dev->state = saved_state;
        sim_services_reset();
        debug_test::TearDown();
    }
    // A new load: its settings from their start, the frame kept.
    void new_job() {
        job.debugger = &d;
        load_settings_reset(job.settings);
        load_job_init(job, false, 0);
    }

    static inline load_job* g_job = nullptr;
    static inline void (*g_step)(load_job&) = nullptr;
    // Reads the text with the step as a command would; "" or the message
    // key of the error raised.
    std::string read(const std::string& text, void (*step)(load_job&)) {
        interp_state& ip = interp();
        std::snprintf(ip.buffer, sizeof ip.buffer, "%s", text.c_str());
        ip.scan = 0;
        ip.execute_mode = exec_run;
        msg_state().last_key.clear();
        interp().cmd_error = false;
        g_job = &job;
        g_step = step;
        const int done = cmd_guarded_call([](const command_record*) { g_step(*g_job); }, nullptr);
        return done ? "" : msg_state().last_key;
    }
    std::string options(const std::string& text) {
        return read(text, [](load_job& j) { load_parse_options(j, load_option_table); });
    }
};

TEST_F(load_options, EachOptionLeavesItsSetting) {
    struct row {
        const char* text;
        const char* key;
        std::function<bool(const load_settings&)> holds;
    };
    const std::string long_text = "/STRIPPART \"" + std::string(256, 'x') + "\"";
    const row rows[] = {
        {"/ALIGN 0x800", "##cbf_valtoolarge", nullptr},
        {"/ALIGN -1", "##cbf_valtoosmall", nullptr},
        {"/ALIGN 0x400", "", [](const load_settings& s) { return s.access_width == 1024; }},
        {"/LONG /ALIGN", "", [](const load_settings& s) { return s.access_width == 4; }},
        {"/WORD /ALIGN 8", "", [](const load_settings& s) { return s.access_width == 8; }},
        {"/BSPLIT 4 1", "",
         [](const load_settings& s) { return s.split_factor == 4 && s.split_offset == 1 && !s.swap; }},
        {"/BSPLIT 4 1 /SWAP", "",
         [](const load_settings& s) { return s.split_factor == 2 && s.split_offset == 0 && s.swap; }},
        {"/BSPLIT 4 1 /BSPLIT", "", [](const load_settings& s) { return s.split_factor == 4 && s.split_offset == 1; }},
        {"/BSPLIT 4 1 /BSPLIT 8", "",
         [](const load_settings& s) { return s.split_factor == 8 && s.split_offset == 1; }},
        {"/NOSYMBOL", "", [](const load_settings& s) { return !s.load_symbols && !s.clear_symbols && s.load_code; }},
        {"/NY", "", [](const load_settings& s) { return !s.load_symbols && !s.clear_symbols; }},
        {"/NOCLEAR", "", [](const load_settings& s) { return s.load_symbols && !s.clear_symbols; }},
        {"/STRIPPART 2", "",
         [](const load_settings& s) { return s.strip_part_count == 2 && s.strip_part_text.empty(); }},
        {"/SPART \"src/lib/\"", "",
         [](const load_settings& s) { return s.strip_part_text == "src/lib/" && s.strip_part_count == 0; }},
        {"/STRIPPART \"a/\" /STRIPPART 3", "",
         [](const load_settings& s) { return s.strip_part_count == 3 && s.strip_part_text.empty(); }},
        {long_text.c_str(), "##cbf_valtoolarge", nullptr},
        {"/NOVERIFY", "",
         [](const load_settings& s) { return s.verify == load_verify_off && s.verify_explicitly_off; }},
        {"/COMPARE", "", [](const load_settings& s) { return s.verify == load_verify_compare; }},
        {"/PLUSVM", "", [](const load_settings& s) { return s.vm_mode == 2; }},
        {"/TB", "", [](const load_settings& s) { return s.access_width == 3; }},
        {"/TASK", "", [](const load_settings& s) { return s.task_magic == 0; }},
        {"/TASK 0x55", "", [](const load_settings& s) { return s.task_magic == 0x55; }},
        {"/GO", "", [](const load_settings& s) { return s.go; }},
        {"/NOMAP", "", [](const load_settings& s) { return s.map_mode == 2; }},
    };
    for (const row& r : rows) {
        new_job();
        EXPECT_EQ(options(r.text), r.key) << r.text;
        if (r.holds) {
            EXPECT_TRUE(r.holds(job.settings)) << r.text;
        }
    }
}

TEST_F(load_options, SavesTakeTheSplitAndWidthOptionsOnly) {
    EXPECT_EQ(read("/BSPLIT 4 1 /SWAP /QUAD", [](load_job& j) { load_parse_options(j, save_option_table); }), "");
    EXPECT_EQ(job.settings.split_factor, 2);
    EXPECT_EQ(job.settings.split_offset, 0);
    EXPECT_EQ(job.settings.access_width, 8);
    new_job();
    EXPECT_NE(read("/NOSYMBOL", [](load_job& j) { load_parse_options(j, save_option_table); }), "");
    EXPECT_TRUE(job.settings.load_symbols);
}

TEST_F(load_options, TheAddressArgumentOfALoad) {
    const auto arg = [](load_job& j) { load_parse_address_arg(j); };
    ASSERT_EQ(read("0x1000--0x1FFF", arg), "");
    EXPECT_TRUE(job.range_given);
    EXPECT_EQ(job.address.offset, 0x1000u);
    EXPECT_EQ(job.limit, 0x1FFFu);
    // A range ending below its start is refused and sets nothing: the
    // expression language refuses an address range so, and a plain one
    // wraps round into two pieces (a number range ending just below its
    // start is the full range).
    const struct {
        const char* text;
        const char* key;
    } refused[] = {{"P:0x1000--0x800", "##PAR_255"}, {"0x1000--0x800", "##cbf_simplerange"}};
    for (const auto& r : refused) {
        new_job();
        EXPECT_EQ(read(r.text, arg), r.key) << r.text;
        EXPECT_FALSE(job.range_given) << r.text;
        EXPECT_EQ(job.limit, 0xFFFFFFFFu) << r.text;
    }
    new_job();
    ASSERT_EQ(read("P:0x2000 /NOCODE", arg), "");
    EXPECT_FALSE(job.range_given);
    EXPECT_TRUE(job.address_given);
    EXPECT_EQ(job.address.offset, 0x2000u);
    EXPECT_EQ(class_part_of(job.address.mode), class_part_of(class_p));
    EXPECT_EQ(interp().buffer[interp().scan], '/');  // the options follow
    // Left out: the default load address.
    new_job();
    ASSERT_EQ(read("", arg), "");
    EXPECT_FALSE(job.address_given);
    EXPECT_EQ(job.address.offset, 0u);
}

TEST_F(load_options, SingleAddressLoadersKeepTheDefaultLoadAddress) {
    const auto single = [](load_job& j) { load_parse_single_address_arg(j); };
    const auto class_only = [](load_job& j) { load_parse_address_class_arg(j); };
    // An address becomes the default load address.
    ASSERT_EQ(read("P:0x3000", single), "");
    EXPECT_TRUE(job.address_given);
    EXPECT_EQ(job.address.offset, 0x3000u);
    EXPECT_EQ(job.frame.default_address.offset, 0x3000u);
    const uint32_t program = job.frame.default_address.mode;
    EXPECT_EQ(class_part_of(program), class_part_of(class_p));
    // The next load without an address goes there too, by any format.
    new_job();
    EXPECT_EQ(job.address.offset, 0x3000u);
    ASSERT_EQ(read("", single), "");
    EXPECT_FALSE(job.address_given);
    EXPECT_EQ(job.address.offset, 0x3000u);
    EXPECT_EQ(job.address.mode, program);
    new_job();
    ASSERT_EQ(read("/NOCODE", [](load_job& j) { load_parse_address_arg(j); }), "");
    EXPECT_EQ(job.address.offset, 0x3000u);
    // Only the class counts: the offset stays.
    new_job();
    ASSERT_EQ(read("D:0x5000", class_only), "");
    EXPECT_EQ(job.frame.default_address.offset, 0x3000u);
    EXPECT_EQ(class_part_of(job.frame.default_address.mode), class_part_of(class_d));
    EXPECT_EQ(job.address.offset, 0x3000u);
    EXPECT_EQ(job.address.mode, job.frame.default_address.mode);
    // Nothing given: the default stays as it is.
    const address_value before = job.frame.default_address;
    new_job();
    ASSERT_EQ(read("", class_only), "");
    EXPECT_EQ(job.frame.default_address.offset, before.offset);
    EXPECT_EQ(job.frame.default_address.mode, before.mode);
    // A range is no single address.
    new_job();
    EXPECT_NE(read("0x1000--0x2000", single), "");
}

}  // namespace
}  // namespace ksx::test
